// The bzip2 decoder, and bunzip2 and bzcat on the per-file driver.
//
// A stream is the header "BZh" and a block-size digit, then blocks, each
// Huffman-coded move-to-front symbols of a Burrows-Wheeler transform, then
// an end marker and the stream CRC. Several streams may follow one another
// (parallel compressors write one per chunk); each is decoded and checked.
//
// Symbols are decoded through a 10-bit lookup table per coding group, with
// a canonical walk for the longer codes. Past the end of the input the bit
// reader feeds zero bytes and counts them, so the hot loops never test for
// the end; a block that used any of them is reported as cut short.
#include "archive/archive.h"
#include "common/common.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr unsigned MAX_GROUPS = 6, MAX_ALPHA = 258, MAX_SELECTORS = 18002, MAX_LEN = 20;
constexpr unsigned FAST_BITS = 10;
constexpr size_t IN_SIZE = 32768, OUT_SIZE = 65536, OUT_ROOM = 256;

// Result codes of the stream decoder.
enum : int {
    BZ_OK = 0,
    BZ_LAST = -1,         // end-of-stream marker read
    BZ_NOT_BZIP2 = -2,
    BZ_INPUT_ENDED = -3,
    BZ_OUTPUT_FAILED = -4,
    BZ_DATA_ERROR = -5,
    BZ_CRC_ERROR = -6,
    BZ_OBSOLETE = -7,     // randomised block, written by versions before 0.9.5
    BZ_NO_MEMORY = -8,
};

struct huff_group {
    uint16_t fast[1u << FAST_BITS]; // symbol << 5 | length; 0: a longer code
    int32_t limit[MAX_LEN + 1];     // last code of each length
    int32_t base[MAX_LEN + 1];      // perm index of a code: code - base
    uint16_t perm[MAX_ALPHA];       // symbols in code order
    unsigned max_len;
};

// Reflected-free (most significant bit first) CRC-32, eight bytes a step.
struct crc_tables {
    uint32_t t[8][256];
};

const crc_tables *msb_crc_tables()
{
    static crc_tables tables;
    static bool built;
    if (!built) {
        crc32_table(tables.t[0], true);
        for (int k = 1; k < 8; k++)
            for (int i = 0; i < 256; i++)
                tables.t[k][i] = (tables.t[k - 1][i] << 8) ^ tables.t[0][tables.t[k - 1][i] >> 24];
        built = true;
    }
    return &tables;
}

inline uint32_t load_be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t crc_update(const crc_tables *t, uint32_t crc, const unsigned char *p, size_t n)
{
    while (n >= 8) {
        uint32_t a = crc ^ load_be32(p), b = load_be32(p + 4);
        crc = t->t[7][a >> 24] ^ t->t[6][(a >> 16) & 0xff] ^ t->t[5][(a >> 8) & 0xff] ^ t->t[4][a & 0xff] ^
              t->t[3][b >> 24] ^ t->t[2][(b >> 16) & 0xff] ^ t->t[1][(b >> 8) & 0xff] ^ t->t[0][b & 0xff];
        p += 8;
        n -= 8;
    }
    while (n--)
        crc = (crc << 8) ^ t->t[0][(crc >> 24) ^ *p++];
    return crc;
}

struct bz_state {
    // Input: bytes from memory or read from in_fd, taken most significant
    // bit first through a 64-bit buffer holding `nbits` bits.
    int in_fd;
    const unsigned char *ip, *iend;
    uint64_t bits;
    unsigned nbits;
    uint32_t overrun;     // zero bytes fed past the end of the input
    bool input_done;
    // Output: to out_fd, or into memory while there is room.
    int out_fd;
    unsigned char *mem;
    size_t mem_left, mem_used;
    size_t olen, crc_from;
    uint32_t block_crc;
    const crc_tables *crc;

    uint32_t *tt;         // the block, then its successor links in the upper 24 bits
    uint32_t tt_size;
    uint32_t block_limit; // entries a block may have
    unsigned n_groups, n_selectors;
    huff_group groups[MAX_GROUPS];
    uint8_t selectors[MAX_SELECTORS];
    unsigned char inbuf[IN_SIZE];
    unsigned char out[OUT_SIZE];
};

bool next_chunk(bz_state *s)
{
    if (s->input_done || s->in_fd < 0)
        return false;
    ssize_t n = safe_read(s->in_fd, s->inbuf, IN_SIZE);
    if (n <= 0) {
        if (n < 0)
            report_syserror("read error");
        s->input_done = true;
        return false;
    }
    s->ip = s->inbuf;
    s->iend = s->inbuf + n;
    return true;
}

// At least 57 bits in the buffer afterwards.
inline void refill(bz_state *s)
{
    if (s->nbits > 56)
        return;
    if (s->iend - s->ip >= 8) {
        uint64_t w;
        memcpy(&w, s->ip, 8);
        w = __builtin_bswap64(w);
        unsigned n = (63 - s->nbits) >> 3;
        s->bits = (s->bits << (8 * n)) | (w >> (64 - 8 * n));
        s->nbits += 8 * n;
        s->ip += n;
        return;
    }
    while (s->nbits <= 56) {
        if (s->ip == s->iend && !next_chunk(s)) {
            s->bits <<= 8;
            s->overrun++;
        } else {
            s->bits = (s->bits << 8) | *s->ip++;
        }
        s->nbits += 8;
    }
}

inline uint32_t get_bits(bz_state *s, unsigned n)
{
    if (s->nbits < n)
        refill(s);
    s->nbits -= n;
    return uint32_t(s->bits >> s->nbits) & (0xFFFFFFFFu >> (32 - n));
}

inline bool ran_out(const bz_state *s)
{
    return uint64_t(s->overrun) * 8 > s->nbits;
}

// An error met while decoding: past the end of the input it is the end.
inline int fail(const bz_state *s, int code)
{
    return ran_out(s) ? BZ_INPUT_ENDED : code;
}

int flush_output(bz_state *s)
{
    s->block_crc = crc_update(s->crc, s->block_crc, s->out + s->crc_from, s->olen - s->crc_from);
    if (s->out_fd >= 0) {
        if (full_write(s->out_fd, s->out, s->olen) != ssize_t(s->olen)) {
            report_syserror("write");
            return BZ_OUTPUT_FAILED;
        }
    } else {
        if (s->olen > s->mem_left)
            return BZ_OUTPUT_FAILED;
        memcpy(s->mem + s->mem_used, s->out, s->olen);
        s->mem_used += s->olen;
        s->mem_left -= s->olen;
    }
    s->olen = s->crc_from = 0;
    return BZ_OK;
}

// Canonical decoding tables of one group from its code lengths.
int build_group(huff_group *g, const uint8_t *len, unsigned alpha)
{
    unsigned count[MAX_LEN + 1] = {}, offs[MAX_LEN + 2];
    for (unsigned i = 0; i < alpha; i++)
        count[len[i]]++;
    int32_t code = 0;
    unsigned idx = 0;
    g->max_len = 0;
    for (unsigned l = 1; l <= MAX_LEN; l++) {
        offs[l] = idx;
        g->base[l] = code - int32_t(idx);
        code += int32_t(count[l]);
        idx += count[l];
        g->limit[l] = code - 1;
        if (code > (1 << l))
            return BZ_DATA_ERROR; // over-subscribed
        if (count[l])
            g->max_len = l;
        code <<= 1;
    }
    for (unsigned i = 0; i < alpha; i++)
        g->perm[offs[len[i]]++] = uint16_t(i);
    memset(g->fast, 0, sizeof g->fast);
    for (unsigned k = 0; k < alpha; k++) {
        unsigned sym = g->perm[k], l = len[sym];
        if (l > FAST_BITS)
            break;
        unsigned c = unsigned(int32_t(k) + g->base[l]);
        unsigned from = c << (FAST_BITS - l), n = 1u << (FAST_BITS - l);
        uint16_t e = uint16_t(sym << 5 | l);
        for (unsigned i = 0; i < n; i++)
            g->fast[from + i] = e;
    }
    return BZ_OK;
}

// The symbol of a code longer than the lookup table; -1 for none.
int slow_symbol(bz_state *s, const huff_group *g)
{
    for (unsigned l = FAST_BITS + 1; l <= g->max_len; l++) {
        int32_t v = int32_t(uint32_t(s->bits >> (s->nbits - l)) & ((1u << l) - 1));
        if (v <= g->limit[l]) {
            s->nbits -= l;
            return g->perm[v - g->base[l]];
        }
    }
    return -1;
}

// Reads one block's tables and symbols into tt; its length in *out_n and
// the origin pointer in *orig.
int read_block(bz_state *s, uint32_t *out_n, uint32_t *orig, uint32_t *counts)
{
    if (get_bits(s, 1))
        return fail(s, BZ_OBSOLETE);
    *orig = get_bits(s, 24);
    if (*orig > s->block_limit + 10)
        return fail(s, BZ_DATA_ERROR);

    // The byte values in use: 16 ranges of 16.
    unsigned char mtf[256];
    unsigned n_used = 0;
    uint32_t ranges = get_bits(s, 16);
    for (unsigned i = 0; i < 16; i++) {
        if (!(ranges & (0x8000u >> i)))
            continue;
        uint32_t m = get_bits(s, 16);
        for (unsigned j = 0; j < 16; j++)
            if (m & (0x8000u >> j))
                mtf[n_used++] = uint8_t(i * 16 + j);
    }
    if (n_used == 0)
        return fail(s, BZ_DATA_ERROR);
    unsigned alpha = n_used + 2;

    s->n_groups = get_bits(s, 3);
    if (s->n_groups < 2 || s->n_groups > MAX_GROUPS)
        return fail(s, BZ_DATA_ERROR);
    unsigned n_sel = get_bits(s, 15);
    if (n_sel == 0)
        return fail(s, BZ_DATA_ERROR);
    // Selectors, move-to-front coded; more than a block can use are read
    // and dropped.
    uint8_t order[MAX_GROUPS] = {0, 1, 2, 3, 4, 5};
    for (unsigned i = 0; i < n_sel; i++) {
        unsigned j = 0;
        while (get_bits(s, 1)) {
            if (++j >= s->n_groups)
                return fail(s, BZ_DATA_ERROR);
        }
        uint8_t v = order[j];
        for (; j > 0; j--)
            order[j] = order[j - 1];
        order[0] = v;
        if (i < MAX_SELECTORS)
            s->selectors[i] = v;
    }
    s->n_selectors = n_sel < MAX_SELECTORS ? n_sel : MAX_SELECTORS;

    // Code lengths: a start length, then per symbol up/down steps.
    for (unsigned g = 0; g < s->n_groups; g++) {
        uint8_t len[MAX_ALPHA];
        unsigned cur = get_bits(s, 5);
        for (unsigned i = 0; i < alpha; i++) {
            for (;;) {
                if (cur < 1 || cur > MAX_LEN)
                    return fail(s, BZ_DATA_ERROR);
                if (!get_bits(s, 1))
                    break;
                cur += get_bits(s, 1) ? -1u : 1u;
            }
            len[i] = uint8_t(cur);
        }
        if (build_group(&s->groups[g], len, alpha) < 0)
            return fail(s, BZ_DATA_ERROR);
    }

    // The symbols.
    uint32_t *tt = s->tt, n = 0, limit = s->block_limit;
    uint32_t run = 0, weight = 1;
    unsigned eob = n_used + 1, sel = 0, left = 0;
    const huff_group *g = nullptr;
    memset(counts, 0, 256 * sizeof *counts);
    for (;;) {
        if (left == 0) {
            if (sel >= s->n_selectors)
                return fail(s, BZ_DATA_ERROR);
            g = &s->groups[s->selectors[sel++]];
            left = 50;
        }
        left--;
        if (s->nbits < MAX_LEN)
            refill(s);
        unsigned e = g->fast[uint32_t(s->bits >> (s->nbits - FAST_BITS)) & ((1u << FAST_BITS) - 1)];
        unsigned sym;
        if (e) {
            s->nbits -= e & 31;
            sym = e >> 5;
        } else {
            int v = slow_symbol(s, g);
            if (v < 0)
                return fail(s, BZ_DATA_ERROR);
            sym = unsigned(v);
        }
        if (sym <= 1) {
            // RUNA and RUNB: a run length in bijective base 2.
            run += weight << sym;
            weight <<= 1;
            if (run > limit)
                return fail(s, BZ_DATA_ERROR);
            continue;
        }
        if (run) {
            if (run > limit - n)
                return fail(s, BZ_DATA_ERROR);
            uint32_t b = mtf[0];
            counts[b] += run;
            uint32_t *p = tt + n;
            n += run;
            for (uint32_t *end = tt + n; p < end; p++)
                *p = b;
            run = 0;
            weight = 1;
        }
        if (sym == eob)
            break;
        if (n >= limit)
            return fail(s, BZ_DATA_ERROR);
        unsigned idx = sym - 1;
        uint8_t b = mtf[idx];
        if (idx < 16) {
            for (; idx; idx--)
                mtf[idx] = mtf[idx - 1];
        } else {
            memmove(mtf + 1, mtf, idx);
        }
        mtf[0] = b;
        counts[b]++;
        tt[n++] = b;
    }
    if (ran_out(s))
        return BZ_INPUT_ENDED;
    *out_n = n;
    return BZ_OK;
}

// Inverts the transform of a block of n entries and writes its bytes,
// undoing the run-length stage (four equal bytes, then a repeat count).
int output_block(bz_state *s, uint32_t n, uint32_t orig, const uint32_t *counts)
{
    s->block_crc = 0xFFFFFFFFu;
    s->crc_from = s->olen;
    if (n == 0)
        return BZ_OK;
    if (orig >= n)
        return BZ_DATA_ERROR;
    uint32_t *tt = s->tt, start[256], sum = 0;
    for (unsigned b = 0; b < 256; b++) {
        start[b] = sum;
        sum += counts[b];
    }
    for (uint32_t i = 0; i < n; i++)
        tt[start[tt[i] & 0xff]++] |= i << 8;

    uint32_t pos = tt[orig] >> 8;
    int last = -1;
    unsigned same = 0;
    unsigned char *out = s->out;
    size_t o = s->olen;
    while (n) {
        // As many steps as surely fit before the buffer needs a flush.
        size_t room = (OUT_SIZE - OUT_ROOM - o) / 256 + 1;
        uint32_t steps = n < room ? n : uint32_t(room);
        n -= steps;
        while (steps--) {
            uint32_t t = tt[pos];
            unsigned b = t & 0xff;
            pos = t >> 8;
            if (same == 4) {
                memset(out + o, last, b);
                o += b;
                same = 0;
                continue;
            }
            same = int(b) == last ? same + 1 : 1;
            last = int(b);
            out[o++] = uint8_t(b);
        }
        if (o > OUT_SIZE - OUT_ROOM) {
            s->olen = o;
            int r = flush_output(s);
            if (r < 0)
                return r;
            o = 0;
        }
    }
    s->olen = o;
    s->block_crc = crc_update(s->crc, s->block_crc, out + s->crc_from, o - s->crc_from);
    s->crc_from = o;
    s->block_crc = ~s->block_crc;
    return BZ_OK;
}

// One stream from its header.
int decode_stream(bz_state *s)
{
    uint32_t magic = get_bits(s, 24), digit = get_bits(s, 8);
    if (ran_out(s))
        return BZ_INPUT_ENDED;
    if (magic != 0x425A68 || digit < '1' || digit > '9')
        return BZ_NOT_BZIP2;
    s->block_limit = (digit - '0') * 100000;
    if (s->tt_size < s->block_limit) {
        free(s->tt);
        s->tt = static_cast<uint32_t *>(malloc(s->block_limit * sizeof(uint32_t)));
        if (!s->tt) {
            s->tt_size = 0;
            report_error("memory exhausted");
            return BZ_NO_MEMORY;
        }
        s->tt_size = s->block_limit;
    }
    uint32_t stream_crc = 0, counts[256];
    for (;;) {
        uint32_t hi = get_bits(s, 24), lo = get_bits(s, 24), stored = get_bits(s, 32);
        if (ran_out(s))
            return BZ_INPUT_ENDED;
        if (hi == 0x177245 && lo == 0x385090)
            return stored == stream_crc ? BZ_LAST : BZ_CRC_ERROR;
        if (hi != 0x314159 || lo != 0x265359)
            return BZ_NOT_BZIP2;
        uint32_t n, orig;
        int r = read_block(s, &n, &orig, counts);
        if (r < 0)
            return r;
        r = output_block(s, n, orig, counts);
        if (r < 0)
            return r;
        if (s->block_crc != stored)
            return BZ_CRC_ERROR;
        stream_crc = ((stream_crc << 1) | (stream_crc >> 31)) ^ s->block_crc;
    }
}

// Whether real input follows the end of a stream (after its padding bits).
bool more_input(bz_state *s)
{
    unsigned real = s->nbits - s->overrun * 8;
    s->nbits -= real % 8;
    if (s->nbits > s->overrun * 8)
        return true;
    s->nbits = 0;
    s->overrun = 0;
    s->bits = 0;
    return s->ip != s->iend || next_chunk(s);
}

// Every stream of the input; the report for a failure; 0 or negative.
int decode_all(bz_state *s)
{
    s->crc = msb_crc_tables();
    int r = decode_stream(s);
    while (r == BZ_LAST) {
        if (!more_input(s)) {
            r = BZ_OK;
            break;
        }
        // Another stream, or something else that is left alone.
        refill(s);
        bool is_stream = (uint32_t(s->bits >> (s->nbits - 24)) & 0xFFFFFF) == 0x425A68 &&
                         s->nbits - 24 >= s->overrun * 8;
        if (!is_stream) {
            report_error("trailing garbage ignored");
            r = BZ_OK;
            break;
        }
        r = decode_stream(s);
    }
    if (r == BZ_OK)
        r = flush_output(s);
    switch (r) {
    case BZ_OK:
    case BZ_OUTPUT_FAILED: // reported where it failed
    case BZ_NO_MEMORY:
        break;
    case BZ_CRC_ERROR:
        report_error("data integrity error when decompressing");
        break;
    case BZ_INPUT_ENDED:
        report_error("compressed file ends unexpectedly");
        break;
    default:
        report_error("decompression failed");
    }
    free(s->tt);
    return r;
}

bz_state *new_state()
{
    auto *s = static_cast<bz_state *>(malloc(sizeof(bz_state)));
    if (!s) {
        report_error("memory exhausted");
        return nullptr;
    }
    memset(s, 0, offsetof(bz_state, groups));
    return s;
}

int decode_fd(int in, int out, bool after_magic)
{
    bz_state *s = new_state();
    if (!s)
        return BZ_NO_MEMORY;
    s->in_fd = in;
    s->out_fd = out;
    s->ip = s->iend = s->inbuf;
    if (after_magic) {
        s->bits = 0x425A; // "BZ", read by the caller
        s->nbits = 16;
    }
    int r = decode_all(s);
    free(s);
    return r;
}

} // namespace

int bzip2_decoder(int in, int out)
{
    return decode_fd(in, out, false);
}

int bzip2_decoder_after_magic(int in, int out)
{
    return decode_fd(in, out, true);
}

long bzip2_unpack_memory(const void *in, size_t in_len, void *out, size_t out_len)
{
    bz_state *s = new_state();
    if (!s)
        return BZ_NO_MEMORY;
    s->in_fd = -1;
    s->ip = static_cast<const unsigned char *>(in);
    s->iend = s->ip + in_len;
    s->out_fd = -1;
    s->mem = static_cast<unsigned char *>(out);
    s->mem_left = out_len;
    unsigned saved = log_mode;
    log_mode = LOGMODE_NONE;
    int r = decode_all(s);
    log_mode = saved;
    long n = r < 0 ? r : long(s->mem_used);
    free(s);
    return n;
}

char *bunzip2_output_name(char *name)
{
    char *dot = strrchr(name, '.');
    if (!dot || strchr(dot, '/') || strcmp(dot + 1, "bz2") != 0)
        return nullptr;
    *dot = '\0';
    return name;
}

static int bunzip2_stream()
{
    return bzip2_decoder(STDIN_FILENO, STDOUT_FILENO);
}

int bunzip2_main(int argc, char **argv)
{
    uint32_t opts = parse_opts(argc, argv, "cf");
    if (applet_name[2] == 'c')
        opts |= UNPACK_STDOUT;
    return unpack_files(argv + optind, opts, bunzip2_output_name, bunzip2_stream);
}
