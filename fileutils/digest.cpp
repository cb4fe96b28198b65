// md5sum and sha1sum: print or check MD5 (RFC 1321) and SHA-1 (FIPS 180)
// digests. Both digests are computed here; the device links no crypto
// library.
#include "common/common.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace {

inline uint32_t rol(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t load_le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t load_be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The state of either digest: up to five words, the byte count and a
// partial block.
struct digest_state {
    uint32_t h[5];
    uint64_t length;
    unsigned char block[64];
    size_t fill;
};

} // namespace

// Shared with the MD5 password hash.
void md5_blocks(uint32_t *h, const unsigned char *p, size_t nblocks)
{
    uint32_t a0 = h[0], b0 = h[1], c0 = h[2], d0 = h[3];
    for (; nblocks--; p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; i++)
            x[i] = load_le32(p + 4 * i);
        uint32_t a = a0, b = b0, c = c0, d = d0;
#define F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define H(x, y, z) ((x) ^ (y) ^ (z))
#define I(x, y, z) ((y) ^ ((x) | ~(z)))
#define STEP(f, a, b, c, d, k, s, t) a = b + rol(a + f(b, c, d) + x[k] + t, s)
        STEP(F, a, b, c, d, 0, 7, 0xd76aa478); STEP(F, d, a, b, c, 1, 12, 0xe8c7b756);
        STEP(F, c, d, a, b, 2, 17, 0x242070db); STEP(F, b, c, d, a, 3, 22, 0xc1bdceee);
        STEP(F, a, b, c, d, 4, 7, 0xf57c0faf); STEP(F, d, a, b, c, 5, 12, 0x4787c62a);
        STEP(F, c, d, a, b, 6, 17, 0xa8304613); STEP(F, b, c, d, a, 7, 22, 0xfd469501);
        STEP(F, a, b, c, d, 8, 7, 0x698098d8); STEP(F, d, a, b, c, 9, 12, 0x8b44f7af);
        STEP(F, c, d, a, b, 10, 17, 0xffff5bb1); STEP(F, b, c, d, a, 11, 22, 0x895cd7be);
        STEP(F, a, b, c, d, 12, 7, 0x6b901122); STEP(F, d, a, b, c, 13, 12, 0xfd987193);
        STEP(F, c, d, a, b, 14, 17, 0xa679438e); STEP(F, b, c, d, a, 15, 22, 0x49b40821);
        STEP(G, a, b, c, d, 1, 5, 0xf61e2562); STEP(G, d, a, b, c, 6, 9, 0xc040b340);
        STEP(G, c, d, a, b, 11, 14, 0x265e5a51); STEP(G, b, c, d, a, 0, 20, 0xe9b6c7aa);
        STEP(G, a, b, c, d, 5, 5, 0xd62f105d); STEP(G, d, a, b, c, 10, 9, 0x02441453);
        STEP(G, c, d, a, b, 15, 14, 0xd8a1e681); STEP(G, b, c, d, a, 4, 20, 0xe7d3fbc8);
        STEP(G, a, b, c, d, 9, 5, 0x21e1cde6); STEP(G, d, a, b, c, 14, 9, 0xc33707d6);
        STEP(G, c, d, a, b, 3, 14, 0xf4d50d87); STEP(G, b, c, d, a, 8, 20, 0x455a14ed);
        STEP(G, a, b, c, d, 13, 5, 0xa9e3e905); STEP(G, d, a, b, c, 2, 9, 0xfcefa3f8);
        STEP(G, c, d, a, b, 7, 14, 0x676f02d9); STEP(G, b, c, d, a, 12, 20, 0x8d2a4c8a);
        STEP(H, a, b, c, d, 5, 4, 0xfffa3942); STEP(H, d, a, b, c, 8, 11, 0x8771f681);
        STEP(H, c, d, a, b, 11, 16, 0x6d9d6122); STEP(H, b, c, d, a, 14, 23, 0xfde5380c);
        STEP(H, a, b, c, d, 1, 4, 0xa4beea44); STEP(H, d, a, b, c, 4, 11, 0x4bdecfa9);
        STEP(H, c, d, a, b, 7, 16, 0xf6bb4b60); STEP(H, b, c, d, a, 10, 23, 0xbebfbc70);
        STEP(H, a, b, c, d, 13, 4, 0x289b7ec6); STEP(H, d, a, b, c, 0, 11, 0xeaa127fa);
        STEP(H, c, d, a, b, 3, 16, 0xd4ef3085); STEP(H, b, c, d, a, 6, 23, 0x04881d05);
        STEP(H, a, b, c, d, 9, 4, 0xd9d4d039); STEP(H, d, a, b, c, 12, 11, 0xe6db99e5);
        STEP(H, c, d, a, b, 15, 16, 0x1fa27cf8); STEP(H, b, c, d, a, 2, 23, 0xc4ac5665);
        STEP(I, a, b, c, d, 0, 6, 0xf4292244); STEP(I, d, a, b, c, 7, 10, 0x432aff97);
        STEP(I, c, d, a, b, 14, 15, 0xab9423a7); STEP(I, b, c, d, a, 5, 21, 0xfc93a039);
        STEP(I, a, b, c, d, 12, 6, 0x655b59c3); STEP(I, d, a, b, c, 3, 10, 0x8f0ccc92);
        STEP(I, c, d, a, b, 10, 15, 0xffeff47d); STEP(I, b, c, d, a, 1, 21, 0x85845dd1);
        STEP(I, a, b, c, d, 8, 6, 0x6fa87e4f); STEP(I, d, a, b, c, 15, 10, 0xfe2ce6e0);
        STEP(I, c, d, a, b, 6, 15, 0xa3014314); STEP(I, b, c, d, a, 13, 21, 0x4e0811a1);
        STEP(I, a, b, c, d, 4, 6, 0xf7537e82); STEP(I, d, a, b, c, 11, 10, 0xbd3af235);
        STEP(I, c, d, a, b, 2, 15, 0x2ad7d2bb); STEP(I, b, c, d, a, 9, 21, 0xeb86d391);
#undef STEP
#undef F
#undef G
#undef H
#undef I
        a0 += a;
        b0 += b;
        c0 += c;
        d0 += d;
    }
    h[0] = a0;
    h[1] = b0;
    h[2] = c0;
    h[3] = d0;
}

namespace {

void sha1_blocks(uint32_t *h, const unsigned char *p, size_t nblocks)
{
    for (; nblocks--; p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; i++)
            w[i] = load_be32(p + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        // Fully unrolled: the five working words change roles each step
        // instead of moving; the message schedule is a ring of 16 words.
#define W(i) (w[(i) & 15] = rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
#define F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define F2(b, c, d) ((b) ^ (c) ^ (d))
#define F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define STEP(f, k, a, b, c, d, e, wi)              \
    do {                                           \
        e += rol(a, 5) + f(b, c, d) + (k) + (wi);  \
        b = rol(b, 30);                            \
    } while (0)
        STEP(F1, 0x5a827999u, a, b, c, d, e, w[0]);
        STEP(F1, 0x5a827999u, e, a, b, c, d, w[1]);
        STEP(F1, 0x5a827999u, d, e, a, b, c, w[2]);
        STEP(F1, 0x5a827999u, c, d, e, a, b, w[3]);
        STEP(F1, 0x5a827999u, b, c, d, e, a, w[4]);
        STEP(F1, 0x5a827999u, a, b, c, d, e, w[5]);
        STEP(F1, 0x5a827999u, e, a, b, c, d, w[6]);
        STEP(F1, 0x5a827999u, d, e, a, b, c, w[7]);
        STEP(F1, 0x5a827999u, c, d, e, a, b, w[8]);
        STEP(F1, 0x5a827999u, b, c, d, e, a, w[9]);
        STEP(F1, 0x5a827999u, a, b, c, d, e, w[10]);
        STEP(F1, 0x5a827999u, e, a, b, c, d, w[11]);
        STEP(F1, 0x5a827999u, d, e, a, b, c, w[12]);
        STEP(F1, 0x5a827999u, c, d, e, a, b, w[13]);
        STEP(F1, 0x5a827999u, b, c, d, e, a, w[14]);
        STEP(F1, 0x5a827999u, a, b, c, d, e, w[15]);
        STEP(F1, 0x5a827999u, e, a, b, c, d, W(16));
        STEP(F1, 0x5a827999u, d, e, a, b, c, W(17));
        STEP(F1, 0x5a827999u, c, d, e, a, b, W(18));
        STEP(F1, 0x5a827999u, b, c, d, e, a, W(19));
        STEP(F2, 0x6ed9eba1u, a, b, c, d, e, W(20));
        STEP(F2, 0x6ed9eba1u, e, a, b, c, d, W(21));
        STEP(F2, 0x6ed9eba1u, d, e, a, b, c, W(22));
        STEP(F2, 0x6ed9eba1u, c, d, e, a, b, W(23));
        STEP(F2, 0x6ed9eba1u, b, c, d, e, a, W(24));
        STEP(F2, 0x6ed9eba1u, a, b, c, d, e, W(25));
        STEP(F2, 0x6ed9eba1u, e, a, b, c, d, W(26));
        STEP(F2, 0x6ed9eba1u, d, e, a, b, c, W(27));
        STEP(F2, 0x6ed9eba1u, c, d, e, a, b, W(28));
        STEP(F2, 0x6ed9eba1u, b, c, d, e, a, W(29));
        STEP(F2, 0x6ed9eba1u, a, b, c, d, e, W(30));
        STEP(F2, 0x6ed9eba1u, e, a, b, c, d, W(31));
        STEP(F2, 0x6ed9eba1u, d, e, a, b, c, W(32));
        STEP(F2, 0x6ed9eba1u, c, d, e, a, b, W(33));
        STEP(F2, 0x6ed9eba1u, b, c, d, e, a, W(34));
        STEP(F2, 0x6ed9eba1u, a, b, c, d, e, W(35));
        STEP(F2, 0x6ed9eba1u, e, a, b, c, d, W(36));
        STEP(F2, 0x6ed9eba1u, d, e, a, b, c, W(37));
        STEP(F2, 0x6ed9eba1u, c, d, e, a, b, W(38));
        STEP(F2, 0x6ed9eba1u, b, c, d, e, a, W(39));
        STEP(F3, 0x8f1bbcdcu, a, b, c, d, e, W(40));
        STEP(F3, 0x8f1bbcdcu, e, a, b, c, d, W(41));
        STEP(F3, 0x8f1bbcdcu, d, e, a, b, c, W(42));
        STEP(F3, 0x8f1bbcdcu, c, d, e, a, b, W(43));
        STEP(F3, 0x8f1bbcdcu, b, c, d, e, a, W(44));
        STEP(F3, 0x8f1bbcdcu, a, b, c, d, e, W(45));
        STEP(F3, 0x8f1bbcdcu, e, a, b, c, d, W(46));
        STEP(F3, 0x8f1bbcdcu, d, e, a, b, c, W(47));
        STEP(F3, 0x8f1bbcdcu, c, d, e, a, b, W(48));
        STEP(F3, 0x8f1bbcdcu, b, c, d, e, a, W(49));
        STEP(F3, 0x8f1bbcdcu, a, b, c, d, e, W(50));
        STEP(F3, 0x8f1bbcdcu, e, a, b, c, d, W(51));
        STEP(F3, 0x8f1bbcdcu, d, e, a, b, c, W(52));
        STEP(F3, 0x8f1bbcdcu, c, d, e, a, b, W(53));
        STEP(F3, 0x8f1bbcdcu, b, c, d, e, a, W(54));
        STEP(F3, 0x8f1bbcdcu, a, b, c, d, e, W(55));
        STEP(F3, 0x8f1bbcdcu, e, a, b, c, d, W(56));
        STEP(F3, 0x8f1bbcdcu, d, e, a, b, c, W(57));
        STEP(F3, 0x8f1bbcdcu, c, d, e, a, b, W(58));
        STEP(F3, 0x8f1bbcdcu, b, c, d, e, a, W(59));
        STEP(F2, 0xca62c1d6u, a, b, c, d, e, W(60));
        STEP(F2, 0xca62c1d6u, e, a, b, c, d, W(61));
        STEP(F2, 0xca62c1d6u, d, e, a, b, c, W(62));
        STEP(F2, 0xca62c1d6u, c, d, e, a, b, W(63));
        STEP(F2, 0xca62c1d6u, b, c, d, e, a, W(64));
        STEP(F2, 0xca62c1d6u, a, b, c, d, e, W(65));
        STEP(F2, 0xca62c1d6u, e, a, b, c, d, W(66));
        STEP(F2, 0xca62c1d6u, d, e, a, b, c, W(67));
        STEP(F2, 0xca62c1d6u, c, d, e, a, b, W(68));
        STEP(F2, 0xca62c1d6u, b, c, d, e, a, W(69));
        STEP(F2, 0xca62c1d6u, a, b, c, d, e, W(70));
        STEP(F2, 0xca62c1d6u, e, a, b, c, d, W(71));
        STEP(F2, 0xca62c1d6u, d, e, a, b, c, W(72));
        STEP(F2, 0xca62c1d6u, c, d, e, a, b, W(73));
        STEP(F2, 0xca62c1d6u, b, c, d, e, a, W(74));
        STEP(F2, 0xca62c1d6u, a, b, c, d, e, W(75));
        STEP(F2, 0xca62c1d6u, e, a, b, c, d, W(76));
        STEP(F2, 0xca62c1d6u, d, e, a, b, c, W(77));
        STEP(F2, 0xca62c1d6u, c, d, e, a, b, W(78));
        STEP(F2, 0xca62c1d6u, b, c, d, e, a, W(79));
#undef STEP
#undef F3
#undef F2
#undef F1
#undef W
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

struct digest_kind {
    const char *name;      // for messages: "MD5", "SHA1"
    unsigned words;
    bool big_endian;
    void (*blocks)(uint32_t *, const unsigned char *, size_t);
    uint32_t init[5];
};

const digest_kind md5_kind = {"MD5", 4, false, md5_blocks,
                              {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0}};
const digest_kind sha1_kind = {"SHA1", 5, true, sha1_blocks,
                               {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}};

void digest_begin(const digest_kind &k, digest_state &s)
{
    memcpy(s.h, k.init, sizeof s.h);
    s.length = 0;
    s.fill = 0;
}

void digest_update(const digest_kind &k, digest_state &s, const unsigned char *p, size_t n)
{
    s.length += n;
    if (s.fill) {
        size_t take = 64 - s.fill < n ? 64 - s.fill : n;
        memcpy(s.block + s.fill, p, take);
        s.fill += take;
        p += take;
        n -= take;
        if (s.fill < 64)
            return;
        k.blocks(s.h, s.block, 1);
        s.fill = 0;
    }
    if (n >= 64) {
        k.blocks(s.h, p, n / 64);
        p += n & ~size_t(63);
        n &= 63;
    }
    memcpy(s.block, p, n);
    s.fill = n;
}

// Pads, runs the last blocks and writes the digest in hexadecimal.
void digest_end(const digest_kind &k, digest_state &s, char *hex)
{
    uint64_t bits = s.length * 8;
    unsigned char pad[72] = {0x80};
    size_t padlen = (s.fill < 56 ? 56 : 120) - s.fill;
    for (int i = 0; i < 8; i++)
        pad[padlen + size_t(i)] = static_cast<unsigned char>(k.big_endian ? bits >> (56 - 8 * i) : bits >> (8 * i));
    uint64_t length = s.length;
    digest_update(k, s, pad, padlen + 8);
    s.length = length;
    unsigned char out[20];
    for (unsigned w = 0; w < k.words; w++)
        for (int i = 0; i < 4; i++)
            out[4 * w + unsigned(i)] =
                static_cast<unsigned char>(k.big_endian ? s.h[w] >> (24 - 8 * i) : s.h[w] >> (8 * i));
    *hex_encode(hex, out, 4 * k.words) = '\0';
}

// The digest of a file ("-" is standard input) in hexadecimal; false when
// it cannot be opened or read (reported).
bool digest_file(const digest_kind &k, const char *name, char *hex)
{
    int fd = open_input(name);
    if (fd < 0)
        return false;
    digest_state s;
    digest_begin(k, s);
    static unsigned char buf[128 * 1024];
    bool ok = true;
    for (;;) {
        ssize_t r = safe_read(fd, buf, sizeof buf);
        if (r == 0)
            break;
        if (r < 0) {
            report_syserror("%s", name);
            ok = false;
            break;
        }
        digest_update(k, s, buf, size_t(r));
    }
    close_input(fd);
    if (ok)
        digest_end(k, s, hex);
    return ok;
}

enum : uint32_t { DG_B = 1, DG_T = 2, DG_C = 4, DG_W = 8, DG_Z = 16, DG_STATUS = 32, DG_QUIET = 64, DG_STRICT = 128, DG_TAG = 256 };

// Prints a name, with backslashes and newlines escaped when asked.
void put_name(const char *name, bool escape)
{
    if (!escape) {
        fputs(name, stdout);
        return;
    }
    for (const char *p = name; *p; p++) {
        if (*p == '\\')
            fputs("\\\\", stdout);
        else if (*p == '\n')
            fputs("\\n", stdout);
        else
            putchar(*p);
    }
}

// A name with a backslash or newline is printed escaped, and the line then
// starts with a backslash (as coreutils does, so that -c reads it back).
void print_sum(const char *hex, const char *name, bool binary)
{
    bool escape = strpbrk(name, "\\\n") != nullptr;
    if (escape)
        putchar('\\');
    printf("%s %c", hex, binary ? '*' : ' ');
    put_name(name, escape);
    putchar('\n');
}

// A result line of -c; only names with a newline are escaped there.
void print_result(const std::string &name, const char *result)
{
    bool escape = name.find('\n') != std::string::npos;
    if (escape)
        putchar('\\');
    put_name(name.c_str(), escape);
    printf(": %s\n", result);
}

// Splits a check line "HASH  NAME", "HASH *NAME" or "ALG (NAME) = HASH";
// false when it is not one.
bool parse_check_line(const digest_kind &k, std::string &line, std::string &hash, std::string &name)
{
    size_t hexlen = 8 * k.words;
    bool escaped = !line.empty() && line[0] == '\\';
    std::string_view l(line);
    if (escaped)
        l.remove_prefix(1);
    size_t alg = strlen(k.name);
    if (l.size() > alg + 2 && l.compare(0, alg, k.name) == 0 && l.substr(alg, 2) == " (") {
        size_t eq = l.rfind(") = ");
        if (eq == std::string_view::npos || eq < alg + 2)
            return false;
        name = l.substr(alg + 2, eq - alg - 2);
        hash = l.substr(eq + 4);
    } else {
        if (l.size() < hexlen + 2 || l[hexlen] != ' ' || (l[hexlen + 1] != ' ' && l[hexlen + 1] != '*'))
            return false;
        hash = l.substr(0, hexlen);
        name = l.substr(hexlen + 2);
    }
    if (hash.size() != hexlen || name.empty())
        return false;
    for (char &c : hash) {
        if (!isxdigit(static_cast<unsigned char>(c)))
            return false;
        c = char(tolower(static_cast<unsigned char>(c)));
    }
    if (escaped) {
        std::string un;
        for (size_t i = 0; i < name.size(); i++) {
            if (name[i] == '\\' && i + 1 < name.size()) {
                char n = name[++i];
                if (n == 'n')
                    un += '\n';
                else if (n == '\\')
                    un += '\\';
                else
                    return false;
            } else {
                un += name[i];
            }
        }
        name = un;
    }
    return true;
}

int check_sums(const digest_kind &k, const char *list_name, uint32_t opt)
{
    FILE *f = fopen_for_read(list_name);
    if (!f)
        return 1;
    unsigned long bad_lines = 0, mismatches = 0, unreadable = 0, good_lines = 0, line_no = 0;
    bool quiet = opt & DG_QUIET, status_only = opt & DG_STATUS;
    char *raw;
    while ((raw = read_line_chomped(f))) {
        line_no++;
        std::string line(raw), hash, name;
        free(raw);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!parse_check_line(k, line, hash, name)) {
            bad_lines++;
            if (opt & DG_W)
                report_error("%s: %lu: improperly formatted %s checksum line",
                             strcmp(list_name, "-") ? list_name : "standard input", line_no, k.name);
            continue;
        }
        good_lines++;
        char hex[41];
        if (!digest_file(k, name.c_str(), hex)) {
            unreadable++;
            if (!status_only)
                print_result(name, "FAILED open or read");
            continue;
        }
        bool ok = hash == hex;
        if (!ok)
            mismatches++;
        if (!status_only && (!ok || !quiet))
            print_result(name, ok ? "OK" : "FAILED");
    }
    fclose_unless_stdin(f);
    fflush_stdout_or_die();
    if (!good_lines) {
        report_error("%s: no properly formatted %s checksum lines found",
                     strcmp(list_name, "-") ? list_name : "standard input", k.name);
        return 1;
    }
    if (!status_only) {
        if (bad_lines)
            report_error("WARNING: %lu line%s improperly formatted", bad_lines, bad_lines > 1 ? "s are" : " is");
        if (unreadable)
            report_error("WARNING: %lu listed file%s could not be read", unreadable, unreadable > 1 ? "s" : "");
        if (mismatches)
            report_error("WARNING: %lu computed checksum%s did NOT match", mismatches,
                         mismatches > 1 ? "s" : "");
    }
    return (mismatches || unreadable || ((opt & DG_STRICT) && bad_lines)) ? 1 : 0;
}

} // namespace

int md5sum_main(int argc, char **argv)
{
    const digest_kind &k = applet_name[0] == 'm' ? md5_kind : sha1_kind;
    static const struct option digest_longs[] = {
        {"binary", 0, nullptr, 'b'}, {"text", 0, nullptr, 't'}, {"check", 0, nullptr, 'c'},
        {"warn", 0, nullptr, 'w'}, {"zero", 0, nullptr, 'z'}, {"status", 0, nullptr, 's'},
        {"quiet", 0, nullptr, 'q'}, {"strict", 0, nullptr, 256},
        {"tag", 0, nullptr, 257}, {nullptr, 0, nullptr, 0}};
    long_opts = digest_longs;
    uint32_t opt = parse_opts(argc, argv, "btcwzsq");
    argv += optind;
    const char *const *names = operands_or_stdin(argv);
    int status = 0;
    if (opt & DG_C) {
        for (; *names; names++)
            status |= check_sums(k, *names, opt);
        return status;
    }
    if (opt & (DG_W | DG_STATUS | DG_QUIET | DG_STRICT)) {
        report_error("the --warn, --status, --quiet and --strict options are meaningful only when verifying checksums");
        die_with_usage();
    }
    for (; *names; names++) {
        char hex[41];
        if (!digest_file(k, *names, hex)) {
            status = 1;
            continue;
        }
        if (opt & DG_TAG) {
            // The BSD form: "MD5 (name) = digest".
            bool escape = !(opt & DG_Z) && strpbrk(*names, "\\\n");
            if (escape)
                putchar('\\');
            printf("%s (", k.name);
            put_name(*names, escape);
            printf(") = %s%c", hex, (opt & DG_Z) ? '\0' : '\n');
        } else if (opt & DG_Z) {
            printf("%s %c%s%c", hex, (opt & DG_B) ? '*' : ' ', *names, '\0');
        } else {
            print_sum(hex, *names, opt & DG_B);
        }
    }
    fflush_stdout_or_die();
    return status;
}
