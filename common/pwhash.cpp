// Password hashes in the crypt(3) formats that account files hold:
// yescrypt "$y$", SHA-512 "$6$", SHA-256 "$5$", MD5 "$1$" and traditional
// DES. They are computed here because the C library's crypt would add its
// whole table of hash kinds to the device program.
#include "common/accounts.h"
#include "common/common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>

namespace {

const char crypt64[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

int crypt64_value(char c)
{
    const char *p = c ? strchr(crypt64, c) : nullptr;
    return p ? int(p - crypt64) : -1;
}

// Appends n characters of the 6-bit groups of w, lowest first.
char *put64(char *o, uint32_t w, int n)
{
    while (n-- > 0) {
        *o++ = crypt64[w & 63];
        w >>= 6;
    }
    return o;
}

inline uint32_t ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t ror64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }
inline uint32_t rol32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// SHA-512's round constants; SHA-256's are their upper halves, and the
// same holds for the initial values.
const uint64_t sha_k[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};
const uint64_t sha_init[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                              0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

uint32_t be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const unsigned char *p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

void sha256_block(void *state, const unsigned char *p)
{
    uint32_t *h = static_cast<uint32_t *>(state), w[64], v[8];
    for (int i = 0; i < 16; i++)
        w[i] = be32(p + 4 * i);
    for (int i = 16; i < 64; i++) {
        uint32_t a = w[i - 15], b = w[i - 2];
        w[i] = w[i - 16] + w[i - 7] + (ror32(a, 7) ^ ror32(a, 18) ^ (a >> 3)) + (ror32(b, 17) ^ ror32(b, 19) ^ (b >> 10));
    }
    memcpy(v, h, sizeof v);
    for (int i = 0; i < 64; i++) {
        uint32_t e = v[4], a = v[0];
        uint32_t t1 = v[7] + (ror32(e, 6) ^ ror32(e, 11) ^ ror32(e, 25)) + ((e & v[5]) ^ (~e & v[6])) +
                      uint32_t(sha_k[i] >> 32) + w[i];
        uint32_t t2 = (ror32(a, 2) ^ ror32(a, 13) ^ ror32(a, 22)) + ((a & v[1]) ^ (a & v[2]) ^ (v[1] & v[2]));
        memmove(v + 1, v, 7 * sizeof *v);
        v[4] += t1;
        v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; i++)
        h[i] += v[i];
}

void sha512_block(void *state, const unsigned char *p)
{
    uint64_t *h = static_cast<uint64_t *>(state), w[80], v[8];
    for (int i = 0; i < 16; i++)
        w[i] = uint64_t(be32(p + 8 * i)) << 32 | be32(p + 8 * i + 4);
    for (int i = 16; i < 80; i++) {
        uint64_t a = w[i - 15], b = w[i - 2];
        w[i] = w[i - 16] + w[i - 7] + (ror64(a, 1) ^ ror64(a, 8) ^ (a >> 7)) + (ror64(b, 19) ^ ror64(b, 61) ^ (b >> 6));
    }
    memcpy(v, h, sizeof v);
    for (int i = 0; i < 80; i++) {
        uint64_t e = v[4], a = v[0];
        uint64_t t1 = v[7] + (ror64(e, 14) ^ ror64(e, 18) ^ ror64(e, 41)) + ((e & v[5]) ^ (~e & v[6])) + sha_k[i] + w[i];
        uint64_t t2 = (ror64(a, 28) ^ ror64(a, 34) ^ ror64(a, 39)) + ((a & v[1]) ^ (a & v[2]) ^ (v[1] & v[2]));
        memmove(v + 1, v, 7 * sizeof *v);
        v[4] += t1;
        v[0] = t1 + t2;
    }
    for (int i = 0; i < 8; i++)
        h[i] += v[i];
}

void md5_block(void *state, const unsigned char *p) { md5_blocks(static_cast<uint32_t *>(state), p, 1); }

// The three digests behind the hashes, one streaming shape.
struct digest_kind {
    unsigned char block, size, word; // block and digest bytes, state word bytes
    bool big_endian;
    void (*compress)(void *, const unsigned char *);
};
const digest_kind md5_digest = {64, 16, 4, false, md5_block};
const digest_kind sha256_digest = {64, 32, 4, true, sha256_block};
const digest_kind sha512_digest = {128, 64, 8, true, sha512_block};

struct digest {
    const digest_kind *k;
    union {
        uint32_t w[16];
        uint64_t d[8];
    } h;
    uint64_t length;
    unsigned char buf[128];

    explicit digest(const digest_kind &kind) : k(&kind), length(0)
    {
        for (int i = 0; i < 8; i++) {
            if (k->word == 8)
                h.d[i] = sha_init[i];
            else
                h.w[i] = uint32_t(sha_init[i] >> 32);
        }
        if (!k->big_endian) {
            static const uint32_t md5_init[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
            memcpy(h.w, md5_init, sizeof md5_init);
        }
    }
    ~digest() { wipe(this, sizeof *this); }
    void add(const void *data, size_t n)
    {
        auto *p = static_cast<const unsigned char *>(data);
        while (n) {
            size_t fill = length % k->block, take = k->block - fill < n ? k->block - fill : n;
            memcpy(buf + fill, p, take);
            length += take;
            p += take;
            n -= take;
            if (fill + take == k->block)
                k->compress(&h, buf);
        }
    }
    void add(const char *s) { add(s, strlen(s)); }
    void finish(unsigned char *out)
    {
        uint64_t bits = length * 8;
        unsigned tail = k->block / 8; // bytes of the length field
        static const unsigned char one = 0x80, zero = 0;
        add(&one, 1);
        while (length % k->block != k->block - tail)
            add(&zero, 1);
        unsigned char len[16] = {};
        for (int i = 0; i < 8; i++)
            len[k->big_endian ? tail - 1 - unsigned(i) : unsigned(i)] = static_cast<unsigned char>(bits >> (8 * i));
        add(len, tail);
        for (unsigned i = 0; i < k->size; i++) {
            unsigned wi = i / k->word, bi = i % k->word;
            uint64_t word = k->word == 8 ? h.d[wi] : h.w[wi];
            out[i] = static_cast<unsigned char>(word >> (8 * (k->big_endian ? k->word - 1 - bi : bi)));
        }
    }
};

// ---- MD5 and SHA-2 crypt -------------------------------------------------

// The salt after a prefix: up to max characters, ended by '$'.
size_t salt_length(const char *s, size_t max)
{
    size_t n = strcspn(s, "$");
    return n < max ? n : max;
}

bool md5_crypt(const char *key, const char *setting, char *out)
{
    const char *salt = setting + 3;
    size_t sl = salt_length(salt, 8), kl = strlen(key);
    unsigned char f[16];
    digest alt(md5_digest);
    alt.add(key, kl);
    alt.add(salt, sl);
    alt.add(key, kl);
    alt.finish(f);
    digest d(md5_digest);
    d.add(key, kl);
    d.add("$1$", 3);
    d.add(salt, sl);
    for (size_t n = kl; n > 0; n -= n > 16 ? 16 : n)
        d.add(f, n > 16 ? 16 : n);
    for (size_t i = kl; i; i >>= 1)
        d.add(i & 1 ? "" : key, 1);
    d.finish(f);
    for (int i = 0; i < 1000; i++) {
        digest r(md5_digest);
        if (i & 1)
            r.add(key, kl);
        else
            r.add(f, 16);
        if (i % 3)
            r.add(salt, sl);
        if (i % 7)
            r.add(key, kl);
        if (i & 1)
            r.add(f, 16);
        else
            r.add(key, kl);
        r.finish(f);
    }
    char *o = out + sprintf(out, "$1$%.*s$", int(sl), salt);
    for (int i = 0; i < 5; i++)
        o = put64(o, uint32_t(f[i]) << 16 | uint32_t(f[i + 6]) << 8 | f[i == 4 ? 5 : i + 12], 4);
    o = put64(o, f[11], 2);
    *o = '\0';
    wipe(f, sizeof f);
    return true;
}

// A sequence of n bytes made of copies of a digest of size bytes.
void add_repeated(digest &d, const unsigned char *src, size_t size, size_t n)
{
    for (; n >= size; n -= size)
        d.add(src, size);
    d.add(src, n);
}

bool sha_crypt(const char *key, const char *setting, char *out)
{
    bool wide = setting[1] == '6';
    const digest_kind &k = wide ? sha512_digest : sha256_digest;
    const char *salt = setting + 3;
    unsigned long rounds = 5000;
    bool custom = false;
    if (!strncmp(salt, "rounds=", 7)) {
        const char *num = salt + 7;
        char *end;
        errno = 0;
        rounds = strtoul(num, &end, 10);
        if (*num < '1' || *num > '9' || *end != '$' || errno || rounds < 1000 || rounds > 999999999)
            return false;
        salt = end + 1;
        custom = true;
    }
    size_t sl = salt_length(salt, 16), kl = strlen(key), hs = k.size;
    unsigned char a[64], b[64], p[64], s[64];
    digest db(k);
    db.add(key, kl);
    db.add(salt, sl);
    db.add(key, kl);
    db.finish(b);
    digest da(k);
    da.add(key, kl);
    da.add(salt, sl);
    add_repeated(da, b, hs, kl);
    for (size_t n = kl; n; n >>= 1)
        if (n & 1)
            da.add(b, hs);
        else
            da.add(key, kl);
    da.finish(a);
    digest dp(k);
    for (size_t i = 0; i < kl; i++)
        dp.add(key, kl);
    dp.finish(p);
    digest ds(k);
    for (unsigned i = 0; i < 16u + a[0]; i++)
        ds.add(salt, sl);
    ds.finish(s);
    // P and S repeat their digests to the key's and the salt's length.
    char *pk = static_cast<char *>(xmalloc(kl + 1));
    for (size_t i = 0; i < kl; i++)
        pk[i] = char(p[i % hs]);
    for (unsigned long r = 0; r < rounds; r++) {
        digest c(k);
        if (r & 1)
            c.add(pk, kl);
        else
            c.add(a, hs);
        if (r % 3)
            c.add(s, sl);
        if (r % 7)
            c.add(pk, kl);
        if (r & 1)
            c.add(a, hs);
        else
            c.add(pk, kl);
        c.finish(a);
    }
    wipe(pk, kl);
    free(pk);
    char *o = out + sprintf(out, "$%c$", setting[1]);
    if (custom)
        o += sprintf(o, "rounds=%lu$", rounds);
    o += sprintf(o, "%.*s$", int(sl), salt);
    // The digest bytes go out in triples whose order rotates.
    unsigned third = wide ? 21 : 10;
    for (unsigned i = 0; i < third; i++) {
        unsigned rot = i % 3, t[3] = {i, i + third, i + 2 * third}, q[3];
        if (!wide && rot)
            rot = 3 - rot;
        for (unsigned j = 0; j < 3; j++)
            q[j] = t[(j + rot) % 3];
        o = put64(o, uint32_t(a[q[0]]) << 16 | uint32_t(a[q[1]]) << 8 | a[q[2]], 4);
    }
    o = wide ? put64(o, a[63], 2) : put64(o, uint32_t(a[31]) << 8 | a[30], 3);
    *o = '\0';
    wipe(a, sizeof a);
    wipe(b, sizeof b);
    wipe(p, sizeof p);
    return true;
}

// ---- Traditional DES crypt ---------------------------------------------

// Bit positions count from 1 at the most significant bit.
const unsigned char des_pc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                                   35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                                   46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const unsigned char des_pc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                   26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                   51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
const unsigned char des_p[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// The eight S-boxes, four rows of sixteen 4-bit values each.
const char des_s[] =
    "\xe4\xd1\x2f\xb8\x3a\x6c\x59\x07\x0f\x74\xe2\xd1\xa6\xcb\x95\x38\x41\xe8\xd6\x2b\xfc\x97\x3a\x50\xfc\x82\x49\x17\x5b\x3e\xa0\x6d"
    "\xf1\x8e\x6b\x34\x97\x2d\xc0\x5a\x3d\x47\xf2\x8e\xc0\x1a\x69\xb5\x0e\x7b\xa4\xd1\x58\xc6\x93\x2f\xd8\xa1\x3f\x42\xb6\x7c\x05\xe9"
    "\xa0\x9e\x63\xf5\x1d\xc7\xb4\x28\xd7\x09\x34\x6a\x28\x5e\xcb\xf1\xd6\x49\x8f\x30\xb1\x2c\x5a\xe7\x1a\xd0\x69\x87\x4f\xe3\xb5\x2c"
    "\x7d\xe3\x06\x9a\x12\x85\xbc\x4f\xd8\xb5\x6f\x03\x47\x2c\x1a\xe9\xa6\x90\xcb\x7d\xf1\x3e\x52\x84\x3f\x06\xa1\xd8\x94\x5b\xc7\x2e"
    "\x2c\x41\x7a\xb6\x85\x3f\xd0\xe9\xeb\x2c\x47\xd1\x50\xfa\x39\x86\x42\x1b\xad\x78\xf9\xc5\x63\x0e\xb8\xc7\x1e\x2d\x6f\x09\xa4\x53"
    "\xc1\xaf\x92\x68\x0d\x34\xe7\x5b\xaf\x42\x7c\x95\x61\xde\x0b\x38\x9e\xf5\x28\xc3\x70\x4a\x1d\xb6\x43\x2c\x95\xfa\xbe\x17\x60\x8d"
    "\x4b\x2e\xf0\x8d\x3c\x97\x5a\x61\xd0\xb7\x49\x1a\xe3\x5c\x2f\x86\x14\xbd\xc3\x7e\xaf\x68\x05\x92\x6b\xd8\x14\xa7\x95\x0f\xe2\x3c"
    "\xd2\x84\x6f\xb1\xa9\x3e\x50\xc7\x1f\xd8\xa3\x74\xc5\x6b\x0e\x92\x7b\x41\x9c\xe2\x06\xad\xf3\x58\x21\xe7\x4a\x8d\xfc\x90\x35\x6b";

// Output bit i (of n) is input bit table[i] of an in-bit word.
uint64_t permute(uint64_t in, unsigned in_bits, const unsigned char *table, unsigned n)
{
    uint64_t out = 0;
    for (unsigned i = 0; i < n; i++)
        out = out << 1 | ((in >> (in_bits - table[i])) & 1);
    return out;
}

bool des_crypt(const char *key, const char *setting, char *out)
{
    int s0 = crypt64_value(setting[0]), s1 = s0 < 0 ? -1 : crypt64_value(setting[1]);
    if (s1 < 0)
        return false;
    uint32_t salt = uint32_t(s0) | uint32_t(s1) << 6, swap = 0;
    // Each salt bit swaps two bits of the expansion, 24 apart.
    for (int i = 0; i < 12; i++)
        if (salt >> i & 1)
            swap |= 1u << (23 - i);
    uint64_t k = 0;
    for (int i = 0; i < 8; i++) {
        k <<= 8;
        if (*key)
            k |= uint64_t(static_cast<unsigned char>(*key++) << 1 & 0xff);
    }
    uint64_t cd = permute(k, 64, des_pc1, 56), sub[16];
    for (int r = 0; r < 16; r++) {
        int shift = (r < 2 || r == 8 || r == 15) ? 1 : 2;
        for (int s = 0; s < shift; s++)
            cd = ((cd << 1) & 0x00FFFFFFEFFFFFFEULL) | ((cd >> 27) & 0x10000001ULL);
        sub[r] = permute(cd, 56, des_pc2, 48);
    }
    uint32_t l = 0, rr = 0;
    for (int it = 0; it < 25; it++) {
        for (int r = 0; r < 16; r++) {
            uint64_t e = 0;
            for (int g = 0; g < 8; g++) // six bits around each nibble
                e = e << 6 | (rol32(rr, (5 + 4 * g) & 31) & 63);
            uint64_t t = ((e >> 24) ^ e) & swap;
            e ^= t | t << 24;
            e ^= sub[r];
            uint32_t f = 0;
            for (int b = 0; b < 8; b++) {
                unsigned v = unsigned(e >> (42 - 6 * b)) & 63;
                unsigned idx = b * 64 + ((v & 0x20) | (v & 1) << 4 | (v >> 1 & 15));
                f = f << 4 | ((static_cast<unsigned char>(des_s[idx / 2]) >> (idx & 1 ? 0 : 4)) & 15);
            }
            f = uint32_t(permute(f, 32, des_p, 32));
            uint32_t nl = rr;
            rr = l ^ f;
            l = nl;
        }
        uint32_t t = l;
        l = rr;
        rr = t;
    }
    // The final permutation, from the two halves.
    uint64_t pre = uint64_t(l) << 32 | rr, res = 0;
    for (unsigned i = 0; i < 64; i++) {
        unsigned row = i / 8, c = i % 8;
        unsigned bit = (c & 1 ? 8 + 4 * (c - 1) : 40 + 4 * c) - row;
        res = res << 1 | ((pre >> (64 - bit)) & 1);
    }
    out[0] = setting[0];
    out[1] = setting[1];
    for (int i = 0; i < 11; i++)
        out[2 + i] = crypt64[(i < 10 ? res >> (58 - 6 * i) : res << 2) & 63];
    out[13] = '\0';
    return true;
}

// ---- yescrypt ------------------------------------------------------------

void hmac_sha256(const void *key, size_t kl, const void *msg, size_t ml, unsigned char out[32])
{
    unsigned char k[64] = {}, pad[64];
    if (kl > 64) {
        digest d(sha256_digest);
        d.add(key, kl);
        d.finish(k);
    } else {
        memcpy(k, key, kl);
    }
    digest in(sha256_digest), outer(sha256_digest);
    for (int i = 0; i < 64; i++)
        pad[i] = k[i] ^ 0x36;
    in.add(pad, 64);
    in.add(msg, ml);
    in.finish(out);
    for (int i = 0; i < 64; i++)
        pad[i] = k[i] ^ 0x5c;
    outer.add(pad, 64);
    outer.add(out, 32);
    outer.finish(out);
    wipe(k, sizeof k);
    wipe(pad, sizeof pad);
}

// PBKDF2-HMAC-SHA256 with one iteration.
void pbkdf2_sha256(const void *pw, size_t pl, const void *salt, size_t sl, unsigned char *out, size_t n)
{
    unsigned char *msg = static_cast<unsigned char *>(xmalloc(sl + 4)), t[32];
    memcpy(msg, salt, sl);
    for (uint32_t i = 1; n; i++) {
        for (int b = 0; b < 4; b++)
            msg[sl + size_t(b)] = static_cast<unsigned char>(i >> (24 - 8 * b));
        hmac_sha256(pw, pl, msg, sl + 4, t);
        size_t take = n < 32 ? n : 32;
        memcpy(out, t, take);
        out += take;
        n -= take;
    }
    free(msg);
}

enum : uint32_t {
    YES_WORM = 1,
    YES_RW = 2,
    YES_DEFAULTS = 0xb6, // RW, 6 rounds, gather 4, simple 2, 12 KiB S-boxes
    YES_PREHASH = 0x10000000,
};
constexpr size_t SBOX_BYTES = 12288;

// Blocks are kept as 16 words in the order of the diagonals of the Salsa20
// matrix (word i holds element 5i mod 16), which is the order pwxform
// reads them in.
void salsa20(uint32_t *b, int rounds)
{
    static const unsigned char quarter[8][4] = {{0, 4, 8, 12}, {5, 9, 13, 1},  {10, 14, 2, 6}, {15, 3, 7, 11},
                                                {0, 1, 2, 3},  {5, 6, 7, 4},   {10, 11, 8, 9}, {15, 12, 13, 14}};
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i * 5 % 16] = b[i];
    for (int r = 0; r < rounds; r += 2)
        for (auto &q : quarter) {
            x[q[1]] ^= rol32(x[q[0]] + x[q[3]], 7);
            x[q[2]] ^= rol32(x[q[1]] + x[q[0]], 9);
            x[q[3]] ^= rol32(x[q[2]] + x[q[1]], 13);
            x[q[0]] ^= rol32(x[q[3]] + x[q[2]], 18);
        }
    for (int i = 0; i < 16; i++)
        b[i] += x[i * 5 % 16];
}

void xor_words(uint32_t *d, const uint32_t *s, size_t n)
{
    while (n--)
        *d++ ^= *s++;
}

struct pwx_ctx {
    uint32_t *s0, *s1, *s2;
    size_t w;
};

void pwxform(uint32_t *x, pwx_ctx &c)
{
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 4; j++) {
            uint32_t *lane = x + 4 * j;
            const uint32_t *p0 = c.s0 + (lane[0] & 0xff0) / 4, *p1 = c.s1 + (lane[1] & 0xff0) / 4;
            for (int k = 0; k < 4; k += 2) {
                uint64_t v = uint64_t(lane[k + 1]) * lane[k];
                v += uint64_t(p0[k + 1]) << 32 | p0[k];
                v ^= uint64_t(p1[k + 1]) << 32 | p1[k];
                lane[k] = uint32_t(v);
                lane[k + 1] = uint32_t(v >> 32);
            }
            if (i != 0 && i != 5)
                memcpy(c.s2 + 4 * c.w++, lane, 16);
        }
    uint32_t *t = c.s0;
    c.s0 = c.s2;
    c.s2 = c.s1;
    c.s1 = t;
    c.w &= 255;
}

// H(B) of r 128-byte blocks: scrypt's Salsa20/8 mix, or pwxform.
void block_mix(uint32_t *b, uint32_t *y, size_t r, pwx_ctx *c)
{
    uint32_t x[16];
    memcpy(x, b + (2 * r - 1) * 16, 64);
    for (size_t i = 0; i < 2 * r; i++) {
        xor_words(x, b + i * 16, 16);
        if (c)
            pwxform(x, *c);
        else
            salsa20(x, 8);
        memcpy((c ? b : y) + i * 16, x, 64);
    }
    if (c) {
        salsa20(b + (2 * r - 1) * 16, 2);
        return;
    }
    for (size_t i = 0; i < r; i++) {
        memcpy(b + i * 16, y + 2 * i * 16, 64);
        memcpy(b + (i + r) * 16, y + (2 * i + 1) * 16, 64);
    }
}

uint64_t integerify(const uint32_t *x, size_t r)
{
    const uint32_t *last = x + (2 * r - 1) * 16;
    return uint64_t(last[13]) << 32 | last[0];
}

uint64_t p2floor(uint64_t x)
{
    while (x & (x - 1))
        x &= x - 1;
    return x;
}

void load_block(uint32_t *x, const unsigned char *b, size_t r)
{
    for (size_t k = 0; k < 2 * r; k++)
        for (int i = 0; i < 16; i++)
            x[k * 16 + size_t(i)] = le32(b + 64 * k + 4 * (i * 5 % 16));
}

void store_block(unsigned char *b, const uint32_t *x, size_t r)
{
    for (size_t k = 0; k < 2 * r; k++)
        for (int i = 0; i < 16; i++) {
            uint32_t v = x[k * 16 + size_t(i)];
            unsigned char *p = b + 64 * k + 4 * (i * 5 % 16);
            p[0] = static_cast<unsigned char>(v);
            p[1] = static_cast<unsigned char>(v >> 8);
            p[2] = static_cast<unsigned char>(v >> 16);
            p[3] = static_cast<unsigned char>(v >> 24);
        }
}

void smix1(unsigned char *b, size_t r, uint64_t n, uint32_t flags, uint32_t *v, uint32_t *xy, pwx_ctx *c)
{
    size_t s = 32 * r;
    uint32_t *x = xy, *y = xy + s;
    load_block(x, b, r);
    for (uint64_t i = 0; i < n; i++) {
        memcpy(v + i * s, x, s * 4);
        if ((flags & YES_RW) && i > 1) {
            uint64_t m = p2floor(i);
            xor_words(x, v + ((integerify(x, r) & (m - 1)) + (i - m)) * s, s);
        }
        block_mix(x, y, r, c);
    }
    store_block(b, x, r);
}

void smix2(unsigned char *b, size_t r, uint64_t n, uint64_t loops, uint32_t flags, uint32_t *v, uint32_t *xy,
           pwx_ctx *c)
{
    size_t s = 32 * r;
    uint32_t *x = xy, *y = xy + s;
    load_block(x, b, r);
    for (uint64_t i = 0; i < loops; i++) {
        uint32_t *vj = v + (integerify(x, r) & (n - 1)) * s;
        xor_words(x, vj, s);
        if (flags & YES_RW)
            memcpy(vj, x, s * 4);
        block_mix(x, y, r, c);
    }
    store_block(b, x, r);
}

// The memory-hard core over p lanes of B (pwxform lanes share V).
void smix(unsigned char *b, size_t r, uint64_t n, uint32_t p, uint32_t t, uint32_t flags, uint32_t *v, uint32_t *xy,
          unsigned char *sboxes, pwx_ctx *ctx, unsigned char *sha)
{
    size_t s = 32 * r;
    uint64_t chunk = n / p, all = chunk, rw = 0;
    if (flags & YES_RW) {
        if (t <= 1) {
            if (t)
                all *= 2;
            all = (all + 2) / 3;
        } else {
            all *= t - 1;
        }
        rw = all / p;
    } else if (t) {
        if (t == 1)
            all += (all + 1) / 2;
        all *= t;
    }
    chunk &= ~uint64_t(1);
    all = (all + 1) & ~uint64_t(1);
    rw = (rw + 1) & ~uint64_t(1);
    for (uint32_t i = 0; i < p; i++) {
        uint64_t vchunk = i * chunk, np = i < p - 1 ? chunk : n - vchunk;
        unsigned char *bp = b + 128 * r * i;
        uint32_t *vp = v + vchunk * s;
        pwx_ctx *c = nullptr;
        if (flags & YES_RW) {
            c = &ctx[i];
            uint32_t *sb = reinterpret_cast<uint32_t *>(sboxes + SBOX_BYTES * i);
            smix1(bp, 1, SBOX_BYTES / 128, 0, sb, xy, nullptr);
            c->s2 = sb;
            c->s1 = sb + SBOX_BYTES / 12;
            c->s0 = sb + SBOX_BYTES / 6;
            c->w = 0;
            if (i == 0)
                hmac_sha256(bp + 128 * r - 64, 64, sha, 32, sha);
        }
        smix1(bp, r, np, flags, vp, xy, c);
        smix2(bp, r, p2floor(np), rw, flags, vp, xy, c);
    }
    if (all > rw)
        for (uint32_t i = 0; i < p; i++)
            smix2(b + 128 * r * i, r, n, all - rw, flags & ~YES_RW, v, xy, (flags & YES_RW) ? &ctx[i] : nullptr);
}

struct yes_params {
    uint32_t flags;
    uint64_t n;
    uint32_t r, p, t;
};

// One pass of the yescrypt key derivation into out (32 bytes); false when
// the memory cannot be had.
bool yescrypt_pass(const unsigned char *pw, size_t pl, const unsigned char *salt, size_t sl, const yes_params &prm,
                   unsigned char *out)
{
    uint32_t flags = prm.flags, r = prm.r, p = prm.p;
    uint64_t n = prm.n;
    size_t s = 32 * size_t(r), bsize = 128 * size_t(r) * p;
    uint32_t *v = static_cast<uint32_t *>(malloc(size_t(n) * s * 4));
    unsigned char *b = static_cast<unsigned char *>(malloc(bsize));
    uint32_t *xy = static_cast<uint32_t *>(malloc(s * 8 + 64));
    unsigned char *sboxes = static_cast<unsigned char *>(malloc((flags & YES_RW) ? SBOX_BYTES * p : 1));
    pwx_ctx *ctx = static_cast<pwx_ctx *>(calloc(p, sizeof(pwx_ctx)));
    bool ok = v && b && xy && sboxes && ctx;
    if (ok) {
        unsigned char sha[32];
        if (flags) {
            hmac_sha256(flags & YES_PREHASH ? "yescrypt-prehash" : "yescrypt", flags & YES_PREHASH ? 16 : 8, pw, pl,
                        sha);
            pw = sha;
            pl = 32;
        }
        pbkdf2_sha256(pw, pl, salt, sl, b, bsize);
        if (flags)
            memcpy(sha, b, 32);
        if (p == 1 || (flags & YES_RW)) {
            smix(b, r, n, p, prm.t, flags, v, xy, sboxes, ctx, sha);
        } else {
            for (uint32_t i = 0; i < p; i++)
                smix(b + 128 * size_t(r) * i, r, n, 1, prm.t, flags, v, xy, sboxes, ctx, sha);
        }
        pbkdf2_sha256(pw, pl, b, bsize, out, 32);
        if (flags && !(flags & YES_PREHASH)) {
            unsigned char client[32];
            hmac_sha256(out, 32, "Client Key", 10, client);
            digest d(sha256_digest);
            d.add(client, 32);
            d.finish(out);
        }
        wipe(sha, sizeof sha);
        wipe(b, bsize);
    }
    free(v);
    free(b);
    free(xy);
    free(sboxes);
    free(ctx);
    return ok;
}

// A number in yescrypt's variable-length notation, at least min.
const char *decode_yes_number(const char *src, uint32_t min, uint32_t *out)
{
    int c = crypt64_value(*src++);
    if (c < 0)
        return nullptr;
    uint32_t start = 0, end = 47, chars = 1, bits = 0, v = min;
    while (uint32_t(c) > end) {
        v += (end + 1 - start) << bits;
        start = end + 1;
        end = start + (62 - end) / 2;
        chars++;
        bits += 6;
    }
    v += (uint32_t(c) - start) << bits;
    while (--chars) {
        c = crypt64_value(*src++);
        if (c < 0)
            return nullptr;
        bits -= 6;
        v += uint32_t(c) << bits;
    }
    *out = v;
    return src;
}

// Bytes in groups of three, lowest bits first; false when the text is not
// such an encoding or is longer than max bytes.
bool decode_yes_bytes(const char *src, size_t len, unsigned char *dst, size_t max, size_t *n)
{
    *n = 0;
    while (len) {
        uint32_t v = 0, bits = 0;
        for (; len && bits < 24; len--, bits += 6) {
            int c = crypt64_value(*src++);
            if (c < 0)
                return false;
            v |= uint32_t(c) << bits;
        }
        if (bits < 12)
            return false;
        for (; bits >= 8; bits -= 8, v >>= 8) {
            if (*n == max)
                return false;
            dst[(*n)++] = static_cast<unsigned char>(v);
        }
        if (v)
            return false;
    }
    return true;
}

bool yes_crypt(const char *key, const char *setting, char *out)
{
    const char *src = setting + 3;
    uint32_t flavor, nlog;
    yes_params prm = {0, 0, 0, 1, 0};
    if (!(src = decode_yes_number(src, 0, &flavor)))
        return false;
    if (flavor < YES_RW)
        prm.flags = flavor;
    else if (flavor <= YES_RW + (0x3fc >> 2))
        prm.flags = YES_RW + ((flavor - YES_RW) << 2);
    else
        return false;
    if (prm.flags != 0 && prm.flags != YES_WORM && prm.flags != YES_DEFAULTS)
        return false;
    if (!(src = decode_yes_number(src, 1, &nlog)) || nlog > 63 || !(src = decode_yes_number(src, 1, &prm.r)))
        return false;
    prm.n = uint64_t(1) << nlog;
    if (*src != '$') {
        uint32_t have;
        if (!(src = decode_yes_number(src, 1, &have)))
            return false;
        if ((have & 1) && !(src = decode_yes_number(src, 2, &prm.p)))
            return false;
        if ((have & 2) && !(src = decode_yes_number(src, 1, &prm.t)))
            return false;
        if ((have & ~3u) || (!prm.flags && prm.t)) // hash upgrades and ROMs: not supported
            return false;
    }
    if (*src++ != '$')
        return false;
    const char *dollar = strchr(src, '$');
    size_t slen = dollar ? size_t(dollar - src) : strlen(src), sl;
    unsigned char salt[64], hash[32];
    if (!decode_yes_bytes(src, slen, salt, sizeof salt, &sl))
        return false;
    // Sizes the memory can hold; on 32-bit systems every product must fit.
    if (prm.r == 0 || prm.p == 0 || uint64_t(prm.r) * prm.p >= (1u << 30) ||
        ((prm.flags & YES_RW) && prm.n / prm.p <= 1) || prm.n > (SIZE_MAX / 128) / prm.r ||
        size_t(prm.p) > SIZE_MAX / 128 / prm.r || size_t(src - setting) + slen > 80)
        return false;
    const unsigned char *pw = reinterpret_cast<const unsigned char *>(key);
    size_t pl = strlen(key);
    unsigned char pre[32];
    if ((prm.flags & YES_RW) && prm.n / prm.p >= 0x100 && prm.n / prm.p * prm.r >= 0x20000) {
        yes_params small = prm;
        small.flags |= YES_PREHASH;
        small.n >>= 6;
        small.t = 0;
        if (!yescrypt_pass(pw, pl, salt, sl, small, pre))
            return false;
        pw = pre;
        pl = 32;
    }
    bool ok = yescrypt_pass(pw, pl, salt, sl, prm, hash);
    wipe(pre, sizeof pre);
    if (!ok)
        return false;
    size_t head = size_t(src - setting) + slen;
    memcpy(out, setting, head);
    char *o = out + head;
    *o++ = '$';
    for (size_t i = 0; i < 32; i += 3) {
        uint32_t w = 0;
        int bits = 0;
        for (size_t j = i; j < i + 3 && j < 32; j++, bits += 8)
            w |= uint32_t(hash[j]) << bits;
        o = put64(o, w, (bits + 5) / 6);
    }
    *o = '\0';
    wipe(hash, sizeof hash);
    return true;
}

} // namespace

void wipe(void *p, size_t n)
{
    explicit_bzero(p, n);
}

bool pw_crypt(const char *key, const char *setting, char *out)
{
    if (setting[0] != '$')
        return des_crypt(key, setting, out);
    if (!setting[1] || setting[2] != '$')
        return false;
    switch (setting[1]) {
    case '1':
        return md5_crypt(key, setting, out);
    case '5':
    case '6':
        return sha_crypt(key, setting, out);
    case 'y':
        return yes_crypt(key, setting, out);
    }
    return false;
}

bool make_salt(char *setting, const char *kind)
{
    static const char *const kinds[] = {"des", "md5", "sha256", "sha512", nullptr};
    static const char prefix[][4] = {"", "$1$", "$5$", "$6$"};
    static const unsigned char length[] = {2, 8, 16, 16};
    int i = 0;
    while (kinds[i] && strcasecmp(kinds[i], kind))
        i++;
    if (!kinds[i])
        return false;
    unsigned char r[16];
    size_t got = 0;
    while (got < length[i]) {
        ssize_t n = getrandom(r + got, length[i] - got, 0);
        if (n < 0 && errno != EINTR)
            die_with_syserror("getrandom");
        got += n > 0 ? size_t(n) : 0;
    }
    char *o = stpcpy(setting, prefix[i]);
    for (unsigned j = 0; j < length[i]; j++)
        *o++ = crypt64[r[j] & 63];
    *o = '\0';
    return true;
}
