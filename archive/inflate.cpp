// Inflate (RFC 1951) and the gzip member layer (RFC 1952).
//
// The 32 KiB window is both the LZ77 history and the output buffer: it is
// written out each time it fills, so memory stays fixed whatever the length
// of the stream. Codes are decoded through a primary table and linked
// sub-tables; the common case runs in a loop that refills a 64-bit bit
// buffer once per symbol, the edges (window almost full, input almost used
// up, end of stream) go through a careful path that never asks for more
// input than the code being decoded has.
#include "archive/archive.h"
#include "common/common.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace {

constexpr unsigned WSIZE = 32768;
constexpr unsigned IN_SIZE = 32768;
constexpr unsigned KEEP = 8; // bytes kept in front of a refill, to hand back

// One table entry: op 16 literal, 15 end of block, 0..13 base plus that many
// extra bits, 99 no such code, 17..31 link to a sub-table of (op - 16) bits.
struct code {
    uint8_t op;
    uint8_t bits;
    uint16_t val;
};
enum : uint8_t { OP_LITERAL = 16, OP_END = 15, OP_INVALID = 99 };

constexpr unsigned LIT_ROOT = 9, DIST_ROOT = 6, FIXED_LIT_ROOT = 7, FIXED_DIST_ROOT = 5, CL_ROOT = 7;
constexpr unsigned LIT_ENOUGH = 852, DIST_ENOUGH = 592, CL_ENOUGH = 128;

const uint16_t length_base[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t dist_base[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
                                257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145,
                                8193, 12289, 16385, 24577};
const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t cl_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum table_kind { KIND_LITLEN, KIND_DIST, KIND_CODELEN };

code symbol_entry(table_kind kind, unsigned sym)
{
    if (kind == KIND_CODELEN)
        return {OP_LITERAL, 0, uint16_t(sym)};
    if (kind == KIND_DIST)
        return sym < 30 ? code{dist_extra[sym], 0, dist_base[sym]} : code{OP_INVALID, 0, 0};
    if (sym < 256)
        return {OP_LITERAL, 0, uint16_t(sym)};
    if (sym == 256)
        return {OP_END, 0, 0};
    if (sym < 286)
        return {length_extra[sym - 257], 0, length_base[sym - 257]};
    return {OP_INVALID, 0, 0};
}

// Builds the decoding table of a canonical code. 0: complete (or a single
// one-bit code), 1: incomplete, 2: over-subscribed or empty. An incomplete
// code is only laid out when the caller accepts it.
int build_decode_table(const uint8_t *lens, unsigned n, table_kind kind, unsigned root,
                       code *table, bool accept_incomplete)
{
    unsigned count[16] = {};
    for (unsigned i = 0; i < n; i++)
        count[lens[i]]++;
    if (count[0] == n) {
        // No distance code at all: valid for a block of literals only.
        if (kind != KIND_DIST)
            return 2;
        table[0] = {OP_INVALID, 0, 0};
        return 0;
    }
    int left = 1;
    unsigned max = 0;
    for (unsigned len = 1; len < 16; len++) {
        left = left * 2 - int(count[len]);
        if (left < 0)
            return 2;
        if (count[len])
            max = len;
    }
    int result = left > 0 && max > 1 ? 1 : 0;
    if (result && !accept_incomplete)
        return result;

    // Symbols sorted by code length, then by value: canonical order.
    uint16_t offs[16], sorted[288];
    offs[1] = 0;
    for (unsigned len = 1; len < 15; len++)
        offs[len + 1] = uint16_t(offs[len] + count[len]);
    for (unsigned i = 0; i < n; i++)
        if (lens[i])
            sorted[offs[lens[i]]++] = uint16_t(i);
    unsigned total = n - count[0];

    if (root > max)
        root = max;
    unsigned root_size = 1u << root;
    for (unsigned i = 0; i < root_size; i++)
        table[i] = {OP_INVALID, uint8_t(root), 0};
    unsigned next = root_size, low = ~0u, sub = 0, sub_bits = 0;
    uint32_t huff = 0; // current code, bit-reversed
    for (unsigned k = 0; k < total; k++) {
        unsigned sym = sorted[k], len = lens[sym];
        code e = symbol_entry(kind, sym);
        if (len <= root) {
            e.bits = uint8_t(len);
            for (unsigned i = huff; i < root_size; i += 1u << len)
                table[i] = e;
        } else {
            unsigned prefix = huff & (root_size - 1);
            if (prefix != low) {
                unsigned curr = len - root;
                int l = 1 << curr;
                while (curr + root < max) {
                    l -= int(count[curr + root]);
                    if (l <= 0)
                        break;
                    curr++;
                    l <<= 1;
                }
                sub = next;
                sub_bits = curr;
                next += 1u << curr;
                for (unsigned i = 0; i < (1u << curr); i++)
                    table[sub + i] = {OP_INVALID, uint8_t(curr), 0};
                table[prefix] = {uint8_t(16 + curr), uint8_t(root), uint16_t(sub)};
                low = prefix;
            }
            e.bits = uint8_t(len - root);
            for (unsigned i = huff >> root; i < (1u << sub_bits); i += 1u << (len - root))
                table[sub + i] = e;
        }
        count[len]--;
        uint32_t incr = 1u << (len - 1);
        while (huff & incr)
            incr >>= 1;
        huff = incr ? (huff & (incr - 1)) + incr : 0;
    }
    return result;
}

} // namespace

// ---- CRC-32, eight bytes per step ----

const crc32_slices *crc32_slice_tables()
{
    static crc32_slices tables;
    static bool built;
    if (!built) {
        crc32_table(tables.t[0], false);
        for (int k = 1; k < 8; k++)
            for (int i = 0; i < 256; i++)
                tables.t[k][i] = (tables.t[k - 1][i] >> 8) ^ tables.t[0][tables.t[k - 1][i] & 0xff];
        built = true;
    }
    return &tables;
}

static inline uint32_t load_le32(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

uint32_t crc32_update(const crc32_slices *t, uint32_t crc, const unsigned char *p, size_t n)
{
    while (n >= 8) {
        uint32_t a = crc ^ load_le32(p), b = load_le32(p + 4);
        crc = t->t[7][a & 0xff] ^ t->t[6][(a >> 8) & 0xff] ^ t->t[5][(a >> 16) & 0xff] ^
              t->t[4][a >> 24] ^ t->t[3][b & 0xff] ^ t->t[2][(b >> 8) & 0xff] ^
              t->t[1][(b >> 16) & 0xff] ^ t->t[0][b >> 24];
        p += 8;
        n -= 8;
    }
    while (n--)
        crc = t->t[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
    return crc;
}

// ---- The decoder ----

struct inflate_state {
    uint64_t bytes_out;
    uint32_t crc;
    int in_fd, out_fd;
    uint64_t in_limit;         // bytes still to be read from in_fd
    bool read_failed;
    uint64_t bitbuf;
    unsigned bitcnt;
    unsigned wpos;             // window fill
    size_t inpos, inend;       // inside inbuf; KEEP bytes before a refill stay
    size_t insize;
    const crc32_slices *crc_tables;
    bool fixed_built;
    code lit[LIT_ENOUGH], dist[DIST_ENOUGH], cl[CL_ENOUGH];
    code fixed_lit[LIT_ENOUGH], fixed_dist[32];
    unsigned char window[WSIZE];
    unsigned char *inbuf;      // KEEP + insize bytes
};

namespace {

inflate_state *new_inflate_state(size_t insize, uint64_t in_limit)
{
    auto *s = static_cast<inflate_state *>(xzalloc(sizeof(inflate_state)));
    s->inbuf = static_cast<unsigned char *>(xmalloc(KEEP + insize));
    s->insize = insize;
    s->inpos = s->inend = KEEP;
    s->in_limit = in_limit;
    s->crc_tables = crc32_slice_tables();
    return s;
}

void free_inflate_state(inflate_state *s)
{
    free(s->inbuf);
    free(s);
}

// One read into the input buffer, keeping the last bytes so that whatever
// the bit buffer holds can be handed back. false at end of input.
bool refill(inflate_state *s)
{
    if (s->in_limit == 0 || s->read_failed)
        return false;
    memmove(s->inbuf, s->inbuf + s->inend - KEEP, KEEP);
    size_t want = s->insize;
    if (want > s->in_limit)
        want = size_t(s->in_limit);
    ssize_t r = safe_read(s->in_fd, s->inbuf + KEEP, want);
    if (r < 0) {
        report_syserror("read error");
        s->read_failed = true;
        return false;
    }
    s->inpos = KEEP;
    s->inend = KEEP + size_t(r);
    s->in_limit -= uint64_t(r);
    return r > 0;
}

int fail(inflate_state *, const char *msg)
{
    report_error("%s", msg);
    return -1;
}

int fail_eof(inflate_state *s)
{
    return s->read_failed ? -1 : fail(s, "unexpected end of file");
}

inline bool pull_byte(inflate_state *s)
{
    if (s->inpos == s->inend && !refill(s))
        return false;
    s->bitbuf |= uint64_t(s->inbuf[s->inpos++]) << s->bitcnt;
    s->bitcnt += 8;
    return true;
}

inline bool need(inflate_state *s, unsigned n)
{
    while (s->bitcnt < n)
        if (!pull_byte(s))
            return false;
    return true;
}

inline uint32_t take(inflate_state *s, unsigned n)
{
    uint32_t v = uint32_t(s->bitbuf) & ((1u << n) - 1);
    s->bitbuf >>= n;
    s->bitcnt -= n;
    return v;
}

// Decodes one symbol without asking for more bits than its code has.
// Returns false at end of input.
bool decode_careful(inflate_state *s, const code *t, unsigned root, code *out)
{
    code e;
    for (;;) {
        e = t[uint32_t(s->bitbuf) & ((1u << root) - 1)];
        if (e.bits <= s->bitcnt)
            break;
        if (!pull_byte(s))
            return false;
    }
    if (e.op > 16 && e.op != OP_INVALID) {
        take(s, e.bits);
        const code *sub = t + e.val;
        unsigned w = e.op - 16u;
        for (;;) {
            e = sub[uint32_t(s->bitbuf) & ((1u << w) - 1)];
            if (e.bits <= s->bitcnt)
                break;
            if (!pull_byte(s))
                return false;
        }
    }
    take(s, e.bits);
    *out = e;
    return true;
}

int flush_window(inflate_state *s)
{
    s->crc = crc32_update(s->crc_tables, s->crc, s->window, s->wpos);
    s->bytes_out += s->wpos;
    ssize_t w = full_write(s->out_fd, s->window, s->wpos);
    if (w != ssize_t(s->wpos)) {
        report_syserror("write");
        return -1;
    }
    s->wpos = 0;
    return 0;
}

// Copies a match that fits in the window; dist <= WSIZE.
inline void copy_match(unsigned char *w, unsigned &wpos, unsigned dist, unsigned len)
{
    if (dist > wpos) {
        // The source starts in the older half of the ring.
        unsigned from = wpos + WSIZE - dist;
        unsigned n = WSIZE - from < len ? WSIZE - from : len;
        memmove(w + wpos, w + from, n);
        wpos += n;
        len -= n;
    }
    unsigned char *d = w + wpos, *src = d - dist;
    wpos += len;
    if (dist >= 8) {
        while (len >= 8) {
            memcpy(d, src, 8);
            d += 8;
            src += 8;
            len -= 8;
        }
    } else if (dist == 1) {
        memset(d, *src, len);
        return;
    }
    while (len--)
        *d++ = *src++;
}

// Huffman-coded data of one block.
int inflate_codes(inflate_state *s, const code *lt, unsigned lroot, const code *dt, unsigned droot)
{
    unsigned char *w = s->window;
    const uint32_t lmask = (1u << lroot) - 1, dmask = (1u << droot) - 1;
    for (;;) {
        // Fast loop: room for the longest match and 8 input bytes per symbol.
        while (s->inend - s->inpos >= 8 && s->wpos <= WSIZE - 258) {
            uint64_t v;
            memcpy(&v, s->inbuf + s->inpos, 8);
            if constexpr (std::endian::native == std::endian::big)
                v = __builtin_bswap64(v);
            s->bitbuf |= v << s->bitcnt;
            s->inpos += (63 - s->bitcnt) >> 3;
            s->bitcnt |= 56;

            uint64_t bb = s->bitbuf;
            unsigned bc = s->bitcnt;
            code e = lt[uint32_t(bb) & lmask];
            if (e.op > 16 && e.op != OP_INVALID) {
                bb >>= e.bits;
                bc -= e.bits;
                e = lt[e.val + (uint32_t(bb) & ((1u << (e.op - 16)) - 1))];
            }
            bb >>= e.bits;
            bc -= e.bits;
            if (e.op == OP_LITERAL) {
                w[s->wpos++] = uint8_t(e.val);
                s->bitbuf = bb;
                s->bitcnt = bc;
                continue;
            }
            if (e.op == OP_END) {
                s->bitbuf = bb;
                s->bitcnt = bc;
                return 0;
            }
            if (e.op == OP_INVALID)
                return fail(s, "inflate_codes error 1");
            unsigned len = e.val + (uint32_t(bb) & ((1u << e.op) - 1));
            bb >>= e.op;
            bc -= e.op;
            code d = dt[uint32_t(bb) & dmask];
            if (d.op > 16 && d.op != OP_INVALID) {
                bb >>= d.bits;
                bc -= d.bits;
                d = dt[d.val + (uint32_t(bb) & ((1u << (d.op - 16)) - 1))];
            }
            bb >>= d.bits;
            bc -= d.bits;
            if (d.op == OP_INVALID)
                return fail(s, "inflate_codes error 2");
            unsigned dist = d.val + (uint32_t(bb) & ((1u << d.op) - 1));
            bb >>= d.op;
            bc -= d.op;
            s->bitbuf = bb;
            s->bitcnt = bc;
            if (dist > s->wpos && s->bytes_out == 0)
                return fail(s, "inflate_codes error 2");
            copy_match(w, s->wpos, dist, len);
        }

        // Careful path: one symbol, flushing the window as it fills.
        if (s->wpos == WSIZE && flush_window(s) < 0)
            return -1;
        code e;
        if (!decode_careful(s, lt, lroot, &e))
            return fail_eof(s);
        if (e.op == OP_LITERAL) {
            w[s->wpos++] = uint8_t(e.val);
            if (s->wpos == WSIZE && flush_window(s) < 0)
                return -1;
            continue;
        }
        if (e.op == OP_END)
            return 0;
        if (e.op == OP_INVALID)
            return fail(s, "inflate_codes error 1");
        if (!need(s, e.op))
            return fail_eof(s);
        unsigned len = e.val + take(s, e.op);
        code d;
        if (!decode_careful(s, dt, droot, &d))
            return fail_eof(s);
        if (d.op == OP_INVALID)
            return fail(s, "inflate_codes error 2");
        if (!need(s, d.op))
            return fail_eof(s);
        unsigned dist = d.val + take(s, d.op);
        if (dist > s->wpos && s->bytes_out == 0)
            return fail(s, "inflate_codes error 2");
        while (len) {
            unsigned n = WSIZE - s->wpos < len ? WSIZE - s->wpos : len;
            copy_match(w, s->wpos, dist, n);
            len -= n;
            if (s->wpos == WSIZE && flush_window(s) < 0)
                return -1;
        }
    }
}

int inflate_stored(inflate_state *s)
{
    take(s, s->bitcnt & 7);
    if (!need(s, 32))
        return fail_eof(s);
    unsigned len = take(s, 16), nlen = take(s, 16);
    if (((len + nlen) & 0xffff) != 0xffff)
        return fail(s, "inflate error 1");
    // Whole bytes still in the bit buffer come first.
    while (len && s->bitcnt >= 8) {
        if (s->wpos == WSIZE && flush_window(s) < 0)
            return -1;
        s->window[s->wpos++] = uint8_t(take(s, 8));
        len--;
        if (s->wpos == WSIZE && flush_window(s) < 0)
            return -1;
    }
    // The bit buffer may hold read-ahead bits of bytes copied below.
    if (len)
        s->bitbuf = 0;
    while (len) {
        if (s->wpos == WSIZE && flush_window(s) < 0)
            return -1;
        if (s->inpos == s->inend && !refill(s))
            return fail_eof(s);
        size_t n = s->inend - s->inpos;
        if (n > len)
            n = len;
        if (n > WSIZE - s->wpos)
            n = WSIZE - s->wpos;
        memcpy(s->window + s->wpos, s->inbuf + s->inpos, n);
        s->wpos += unsigned(n);
        s->inpos += n;
        len -= unsigned(n);
        if (s->wpos == WSIZE && flush_window(s) < 0)
            return -1;
    }
    return 0;
}

int inflate_fixed(inflate_state *s)
{
    if (!s->fixed_built) {
        uint8_t lens[288];
        memset(lens, 8, 144);
        memset(lens + 144, 9, 112);
        memset(lens + 256, 7, 24);
        memset(lens + 280, 8, 8);
        int r = build_decode_table(lens, 288, KIND_LITLEN, FIXED_LIT_ROOT, s->fixed_lit, false);
        if (r)
            return fail(s, r == 1 ? "inflate error 1" : "inflate error 2");
        memset(lens, 5, 30);
        r = build_decode_table(lens, 30, KIND_DIST, FIXED_DIST_ROOT, s->fixed_dist, true);
        if (r > 1)
            return fail(s, "inflate error 2");
        s->fixed_built = true;
    }
    return inflate_codes(s, s->fixed_lit, FIXED_LIT_ROOT, s->fixed_dist, FIXED_DIST_ROOT);
}

int inflate_dynamic(inflate_state *s)
{
    if (!need(s, 14))
        return fail_eof(s);
    unsigned nlit = take(s, 5) + 257, ndist = take(s, 5) + 1, ncl = take(s, 4) + 4;
    if (nlit > 286 || ndist > 30)
        return fail(s, "inflate error 1");
    uint8_t lens[286 + 30] = {};
    for (unsigned i = 0; i < ncl; i++) {
        if (!need(s, 3))
            return fail_eof(s);
        lens[cl_order[i]] = uint8_t(take(s, 3));
    }
    int r = build_decode_table(lens, 19, KIND_CODELEN, CL_ROOT, s->cl, false);
    if (r)
        return fail(s, r == 1 ? "inflate error 1" : "inflate error 2");
    unsigned clroot = CL_ROOT;
    // The table was laid out with the root cut to the longest code.
    {
        unsigned max = 0;
        for (unsigned i = 0; i < 19; i++)
            if (lens[i] > max)
                max = lens[i];
        if (max < clroot)
            clroot = max;
    }
    unsigned total = nlit + ndist, i = 0;
    memset(lens, 0, sizeof lens);
    while (i < total) {
        code e;
        if (!decode_careful(s, s->cl, clroot, &e))
            return fail_eof(s);
        unsigned sym = e.val, rep, val = 0;
        if (sym < 16) {
            lens[i++] = uint8_t(sym);
            continue;
        }
        if (sym == 16) {
            if (!need(s, 2))
                return fail_eof(s);
            rep = 3 + take(s, 2);
            val = i ? lens[i - 1] : 0;
        } else if (sym == 17) {
            if (!need(s, 3))
                return fail_eof(s);
            rep = 3 + take(s, 3);
        } else {
            if (!need(s, 7))
                return fail_eof(s);
            rep = 11 + take(s, 7);
        }
        if (i + rep > total)
            return fail(s, "inflate error 1");
        while (rep--)
            lens[i++] = uint8_t(val);
    }
    unsigned lroot = LIT_ROOT, droot = DIST_ROOT;
    r = build_decode_table(lens, nlit, KIND_LITLEN, lroot, s->lit, false);
    if (r == 1)
        return fail(s, "incomplete literal tree");
    if (r)
        return fail(s, "inflate error 2");
    r = build_decode_table(lens + nlit, ndist, KIND_DIST, droot, s->dist, false);
    if (r == 1)
        return fail(s, "incomplete distance tree");
    if (r || lens[256] == 0) // a block must be able to end
        return fail(s, "inflate error 2");
    unsigned lmax = 0, dmax = 0;
    for (unsigned k = 0; k < nlit; k++)
        lmax = lens[k] > lmax ? lens[k] : lmax;
    for (unsigned k = 0; k < ndist; k++)
        dmax = lens[nlit + k] > dmax ? lens[nlit + k] : dmax;
    return inflate_codes(s, s->lit, lroot < lmax ? lroot : lmax, s->dist, droot < dmax ? droot : dmax);
}

// A byte of the buffered input, or -1 at its end.
int next_byte(inflate_state *s)
{
    if (s->inpos == s->inend && !refill(s))
        return -1;
    return s->inbuf[s->inpos++];
}

// Reads a gzip member header after its magic from any byte source, and
// notes its name and time. 0, or -1 after a reported failure (short input,
// unknown method or flags, header CRC).
int parse_gzip_header(int (*next)(void *), void *source)
{
    const uint32_t *table = crc32_slice_tables()->t[0];
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned c : {0x1fu, 0x8bu})
        crc = table[(crc ^ c) & 0xff] ^ (crc >> 8);
    bool cut = false;
    auto get = [&]() -> int {
        int c = next(source);
        if (c < 0)
            cut = true;
        else
            crc = table[(crc ^ unsigned(c)) & 0xff] ^ (crc >> 8);
        return c;
    };
    int b[8];
    for (int &x : b)
        x = get();
    if (cut)
        return fail(nullptr, "short read");
    if (b[0] != 8) {
        report_error("unknown compression method %d", b[0]);
        return -1;
    }
    int flags = b[1];
    if (flags & 0xe0) {
        report_error("unsupported gzip flags 0x%x", flags);
        return -1;
    }
    last_gzip_header.mtime = uint32_t(b[2]) | uint32_t(b[3]) << 8 | uint32_t(b[4]) << 16 |
                             uint32_t(b[5]) << 24;
    last_gzip_header.name[0] = '\0';
    if (flags & 0x04) {
        int lo = get(), hi = get();
        for (unsigned n = cut ? 0 : unsigned(lo) | unsigned(hi) << 8; n && !cut; n--)
            get();
    }
    for (int f : {0x08, 0x10}) {
        if (!(flags & f))
            continue;
        size_t n = 0;
        for (int c; !cut && (c = get()) > 0;)
            if (f == 0x08 && n < sizeof last_gzip_header.name - 1)
                last_gzip_header.name[n++] = char(c);
        if (f == 0x08)
            last_gzip_header.name[n] = '\0';
    }
    if (flags & 0x02 && !cut) {
        uint32_t want = ~crc & 0xffff;
        int lo = get(), hi = get();
        if (!cut && (unsigned(lo) | unsigned(hi) << 8) != want) {
            report_error("header crc error");
            return -1;
        }
    }
    if (cut)
        return fail(nullptr, "short read");
    return 0;
}

} // namespace

int inflate_stream(inflate_state *s, int in, int out)
{
    s->in_fd = in;
    s->out_fd = out;
    s->bytes_out = 0;
    s->crc = 0xFFFFFFFFu;
    s->wpos = 0;
    s->bitbuf = 0;
    s->bitcnt = 0;
    int r = 0;
    for (bool last = false; !last && r == 0;) {
        if (!need(s, 3))
            return fail_eof(s);
        last = take(s, 1);
        unsigned type = take(s, 2);
        if (type == 0)
            r = inflate_stored(s);
        else if (type == 1)
            r = inflate_fixed(s);
        else if (type == 2)
            r = inflate_dynamic(s);
        else {
            report_error("bad block type %d", int(type));
            r = -1;
        }
    }
    if (r < 0 || flush_window(s) < 0)
        return -1;
    // Whole bytes read ahead go back, so what follows is read from its start.
    s->inpos -= s->bitcnt >> 3;
    s->bitbuf = 0;
    s->bitcnt = 0;
    return 0;
}

gzip_header_info last_gzip_header;
bool gzip_quiet;

int read_gzip_header(int fd)
{
    return parse_gzip_header(
        [](void *fd) -> int {
            unsigned char c;
            return safe_read(*static_cast<int *>(fd), &c, 1) == 1 ? c : -1;
        },
        &fd);
}

void skip_gzip_header(int fd)
{
    if (read_gzip_header(fd) < 0)
        die_silently();
}

int inflate_gzip_member(int in, int out)
{
    inflate_state *s = new_inflate_state(IN_SIZE, UINT64_MAX);
    int result = 0;
    for (;;) {
        if (inflate_stream(s, in, out) < 0) {
            result = -1;
            break;
        }
        unsigned char t[8];
        bool short_trailer = false;
        for (auto &c : t) {
            int b = next_byte(s);
            if (b < 0) {
                short_trailer = true;
                break;
            }
            c = uint8_t(b);
        }
        if (short_trailer) {
            if (!s->read_failed)
                report_error("short read");
            result = -1;
            break;
        }
        if (load_le32(t) != ~s->crc) {
            report_error("crc error");
            result = -1;
            break;
        }
        if (load_le32(t + 4) != uint32_t(s->bytes_out)) {
            report_error("incorrect length");
            result = -1;
            break;
        }
        // Another member, the end, or padding.
        int b = next_byte(s);
        if (b < 0)
            break;
        if (b == 0x1f && (b = next_byte(s)) == 0x8b) {
            if (parse_gzip_header([](void *st) { return next_byte(static_cast<inflate_state *>(st)); }, s) < 0) {
                result = -1;
                break;
            }
            continue;
        }
        // Zero padding (tapes, block devices) is ignored silently.
        while (b == 0)
            b = next_byte(s);
        if (b >= 0) {
            if (!gzip_quiet)
                report_error("trailing garbage ignored");
            result = 1;
        }
        break;
    }
    if (s->read_failed)
        result = -1;
    free_inflate_state(s);
    return result;
}

int inflate_zip_member(uint64_t compressed_size, int in, int out, uint64_t *bytes_out, uint32_t *crc)
{
    inflate_state *s = new_inflate_state(IN_SIZE, compressed_size);
    int r = inflate_stream(s, in, out);
    *bytes_out = s->bytes_out;
    *crc = s->crc;
    free_inflate_state(s);
    return r;
}

int gunzip_fd(int in, int out)
{
    unsigned char m[2];
    ssize_t n = full_read(in, m, 2);
    if (n < 0) {
        report_syserror("read error");
        return -1;
    }
    if (n == 0) {
        report_error("short read");
        return -1;
    }
    if (n < 2 || m[0] != 0x1f) {
        report_error("invalid magic");
        return -1;
    }
    const decompressor_format *f = find_decompressor_by_magic(m, 2);
    if (!f || !f->decode) {
        report_error("invalid magic");
        return -1;
    }
    return gunzip_after_magic(f, in, out);
}

int gunzip_after_magic(const decompressor_format *f, int in, int out)
{
    if (f->read_header && f->read_header(in) < 0)
        return -1;
    int r = f->decode(in, out);
    if (r < 0)
        report_error("error inflating");
    return r;
}
