// gzip: the deflate encoder (RFC 1951) in the gzip file format (RFC 1952).
//
// Hash chains: greedy matching for the fast levels 1-3, lazy matching for
// 4-9 (the default is the strongest); blocks are ended by the literal
// buffer filling up or by a size estimate, and each is sent stored, with
// the fixed codes or with its own Huffman codes, whichever is shortest. All
// state lives in one record allocated per run.
#include "archive/archive.h"
#include "common/common.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned WSIZE = 32768, WMASK = WSIZE - 1;
constexpr unsigned MIN_MATCH = 3, MAX_MATCH = 258;
constexpr unsigned MIN_LOOKAHEAD = MAX_MATCH + MIN_MATCH + 1;
constexpr unsigned MAX_DIST = WSIZE - MIN_LOOKAHEAD;
constexpr unsigned HASH_BITS = 15, HASH_SIZE = 1u << HASH_BITS, HASH_MASK = HASH_SIZE - 1;
constexpr unsigned H_SHIFT = (HASH_BITS + MIN_MATCH - 1) / MIN_MATCH;
constexpr unsigned TOO_FAR = 4096;

// Per level: a match this long cuts the chain search to a quarter; lazy
// matching stops past max_lazy (for the fast levels: strings of a match
// longer than it are not hashed); a match of nice length ends the search;
// chain is how many candidates are tried.
struct level_setting {
    uint16_t good, max_lazy, nice, chain;
};
const level_setting level_settings[10] = {
    {0, 0, 0, 0},      {4, 4, 8, 4},       {4, 5, 16, 8},     {4, 6, 32, 32},
    {4, 4, 16, 16},    {8, 16, 32, 32},    {8, 16, 128, 128}, {8, 32, 128, 256},
    {32, 128, 258, 1024}, {32, 258, 258, 4096},
};
constexpr unsigned LIT_BUFSIZE = 0x2000, DIST_BUFSIZE = 0x2000, OUTBUF_SIZE = 8192;

constexpr int MAX_BITS = 15, MAX_BL_BITS = 7;
constexpr int LENGTH_CODES = 29, LITERALS = 256, END_BLOCK = 256;
constexpr int L_CODES = LITERALS + 1 + LENGTH_CODES, D_CODES = 30, BL_CODES = 19;
constexpr int HEAP_SIZE = 2 * L_CODES + 1;
constexpr int REP_3_6 = 16, REPZ_3_10 = 17, REPZ_11_138 = 18;

const int extra_lbits[LENGTH_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int extra_dbits[D_CODES] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int extra_blbits[BL_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
const uint8_t bl_order[BL_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A tree node: frequency or code in fc, parent or code length in dl.
struct tree_node {
    uint16_t fc;
    uint16_t dl;
};

struct tree_desc {
    tree_node *dyn;
    const tree_node *stat;
    const int *extra_bits;
    int extra_base;
    int elems;
    int max_length;
    int max_code;
};

} // namespace

struct deflate_state {
    // Input and matching.
    unsigned char window[2 * WSIZE + MAX_MATCH + 8]; // slack: comparisons may read past the data
    uint16_t prev[WSIZE];
    uint16_t head[HASH_SIZE];
    unsigned ins_h, strstart, lookahead, match_start, prev_length;
    level_setting level;
    long block_start;
    bool eofile, read_failed, write_failed;
    uint32_t crc, isize;
    const crc32_slices *crc_tables;

    // Block buffers.
    uint8_t l_buf[LIT_BUFSIZE];
    uint16_t d_buf[DIST_BUFSIZE];
    uint8_t flag_buf[LIT_BUFSIZE / 8];
    unsigned last_lit, last_dist, last_flags;
    uint8_t flags, flag_bit;

    // Trees.
    tree_node dyn_ltree[HEAP_SIZE], dyn_dtree[2 * D_CODES + 1], bl_tree[2 * BL_CODES + 1];
    tree_node static_ltree[L_CODES + 2], static_dtree[D_CODES];
    tree_desc l_desc, d_desc, bl_desc;
    uint16_t bl_count[MAX_BITS + 1];
    int heap[HEAP_SIZE], heap_len, heap_max;
    uint8_t depth[HEAP_SIZE];
    uint8_t length_code[MAX_MATCH - MIN_MATCH + 1];
    uint8_t dist_code[512];
    int base_length[LENGTH_CODES], base_dist[D_CODES];
    uint64_t opt_len, static_len;

    // Output.
    uint8_t outbuf[OUTBUF_SIZE];
    unsigned outcnt;
    uint16_t bi_buf;
    int bi_valid;
};

namespace {

// A failed write ends the file: it is reported once, the rest is dropped
// and the driver removes what was written.
void flush_outbuf(deflate_state *s)
{
    if (!s->write_failed && full_write(STDOUT_FILENO, s->outbuf, s->outcnt) != ssize_t(s->outcnt)) {
        report_error("short write");
        s->write_failed = true;
    }
    s->outcnt = 0;
}

inline void put_byte(deflate_state *s, unsigned c)
{
    s->outbuf[s->outcnt++] = uint8_t(c);
    if (s->outcnt == OUTBUF_SIZE)
        flush_outbuf(s);
}

inline void put_short(deflate_state *s, unsigned w)
{
    put_byte(s, w & 0xff);
    put_byte(s, (w >> 8) & 0xff);
}

void put_long(deflate_state *s, uint32_t v)
{
    put_short(s, v & 0xffff);
    put_short(s, v >> 16);
}

inline void send_bits(deflate_state *s, unsigned value, int length)
{
    if (s->bi_valid > 16 - length) {
        s->bi_buf = uint16_t(s->bi_buf | (value << s->bi_valid));
        put_short(s, s->bi_buf);
        s->bi_buf = uint16_t(value >> (16 - s->bi_valid));
        s->bi_valid += length - 16;
    } else {
        s->bi_buf = uint16_t(s->bi_buf | (value << s->bi_valid));
        s->bi_valid += length;
    }
}

void align_bits(deflate_state *s)
{
    if (s->bi_valid > 8)
        put_short(s, s->bi_buf);
    else if (s->bi_valid > 0)
        put_byte(s, s->bi_buf);
    s->bi_buf = 0;
    s->bi_valid = 0;
}

inline void send_code(deflate_state *s, int c, const tree_node *tree)
{
    send_bits(s, tree[c].fc, tree[c].dl);
}

unsigned bit_reverse(unsigned code, int len)
{
    unsigned r = 0;
    do {
        r |= code & 1;
        code >>= 1;
        r <<= 1;
    } while (--len > 0);
    return r >> 1;
}

inline unsigned d_code(const deflate_state *s, unsigned dist)
{
    return dist < 256 ? s->dist_code[dist] : s->dist_code[256 + (dist >> 7)];
}

// Canonical codes from the code lengths, stored bit-reversed for output.
void assign_codes(tree_node *tree, int max_code, const uint16_t *bl_count)
{
    uint16_t next_code[MAX_BITS + 1];
    unsigned code = 0;
    for (int bits = 1; bits <= MAX_BITS; bits++)
        next_code[bits] = uint16_t(code = (code + bl_count[bits - 1]) << 1);
    for (int n = 0; n <= max_code; n++) {
        int len = tree[n].dl;
        if (len)
            tree[n].fc = uint16_t(bit_reverse(next_code[len]++, len));
    }
}

void init_block(deflate_state *s)
{
    for (int n = 0; n < L_CODES; n++)
        s->dyn_ltree[n].fc = 0;
    for (int n = 0; n < D_CODES; n++)
        s->dyn_dtree[n].fc = 0;
    for (int n = 0; n < BL_CODES; n++)
        s->bl_tree[n].fc = 0;
    s->dyn_ltree[END_BLOCK].fc = 1;
    s->opt_len = s->static_len = 0;
    s->last_lit = s->last_dist = s->last_flags = 0;
    s->flags = 0;
    s->flag_bit = 1;
}

void init_trees(deflate_state *s)
{
    int length = 0, code;
    for (code = 0; code < LENGTH_CODES - 1; code++) {
        s->base_length[code] = length;
        for (int n = 0; n < (1 << extra_lbits[code]); n++)
            s->length_code[length++] = uint8_t(code);
    }
    // Length 258 has code 285 of its own: it overrides the last slot.
    s->length_code[length - 1] = uint8_t(code);
    s->base_length[LENGTH_CODES - 1] = MAX_MATCH - MIN_MATCH;
    int dist = 0;
    for (code = 0; code < 16; code++) {
        s->base_dist[code] = dist;
        for (int n = 0; n < (1 << extra_dbits[code]); n++)
            s->dist_code[dist++] = uint8_t(code);
    }
    dist >>= 7;
    for (; code < D_CODES; code++) {
        s->base_dist[code] = dist << 7;
        for (int n = 0; n < (1 << (extra_dbits[code] - 7)); n++)
            s->dist_code[256 + dist++] = uint8_t(code);
    }
    uint16_t bl_count[MAX_BITS + 1] = {};
    int n = 0;
    for (; n <= 143; n++, bl_count[8]++)
        s->static_ltree[n].dl = 8;
    for (; n <= 255; n++, bl_count[9]++)
        s->static_ltree[n].dl = 9;
    for (; n <= 279; n++, bl_count[7]++)
        s->static_ltree[n].dl = 7;
    for (; n <= 287; n++, bl_count[8]++)
        s->static_ltree[n].dl = 8;
    assign_codes(s->static_ltree, L_CODES + 1, bl_count);
    for (n = 0; n < D_CODES; n++) {
        s->static_dtree[n].dl = 5;
        s->static_dtree[n].fc = uint16_t(bit_reverse(unsigned(n), 5));
    }
    s->l_desc = {s->dyn_ltree, s->static_ltree, extra_lbits, LITERALS + 1, L_CODES, MAX_BITS, 0};
    s->d_desc = {s->dyn_dtree, s->static_dtree, extra_dbits, 0, D_CODES, MAX_BITS, 0};
    s->bl_desc = {s->bl_tree, nullptr, extra_blbits, 0, BL_CODES, MAX_BL_BITS, 0};
    init_block(s);
}

inline bool smaller(const deflate_state *s, const tree_node *tree, int n, int m)
{
    return tree[n].fc < tree[m].fc || (tree[n].fc == tree[m].fc && s->depth[n] <= s->depth[m]);
}

void heap_down(deflate_state *s, const tree_node *tree, int k)
{
    int v = s->heap[k];
    for (int j = k << 1; j <= s->heap_len; j <<= 1) {
        if (j < s->heap_len && smaller(s, tree, s->heap[j + 1], s->heap[j]))
            j++;
        if (smaller(s, tree, v, s->heap[j]))
            break;
        s->heap[k] = s->heap[j];
        k = j;
    }
    s->heap[k] = v;
}

// Code lengths from the tree, limited to the descriptor's longest length.
void gen_bitlen(deflate_state *s, tree_desc *desc)
{
    tree_node *tree = desc->dyn;
    const tree_node *stree = desc->stat;
    int max_code = desc->max_code, max_length = desc->max_length;
    for (auto &c : s->bl_count)
        c = 0;
    tree[s->heap[s->heap_max]].dl = 0;
    int overflow = 0, h;
    for (h = s->heap_max + 1; h < HEAP_SIZE; h++) {
        int n = s->heap[h];
        int bits = tree[tree[n].dl].dl + 1;
        if (bits > max_length) {
            bits = max_length;
            overflow++;
        }
        tree[n].dl = uint16_t(bits);
        if (n > max_code)
            continue;
        s->bl_count[bits]++;
        int xbits = n >= desc->extra_base ? desc->extra_bits[n - desc->extra_base] : 0;
        uint64_t f = tree[n].fc;
        s->opt_len += f * uint64_t(bits + xbits);
        if (stree)
            s->static_len += f * uint64_t(stree[n].dl + xbits);
    }
    if (overflow == 0)
        return;
    do {
        int bits = max_length - 1;
        while (s->bl_count[bits] == 0)
            bits--;
        s->bl_count[bits]--;
        s->bl_count[bits + 1] += 2;
        s->bl_count[max_length]--;
        overflow -= 2;
    } while (overflow > 0);
    h = HEAP_SIZE;
    for (int bits = max_length; bits != 0; bits--) {
        int n = s->bl_count[bits];
        while (n != 0) {
            int m = s->heap[--h];
            if (m > max_code)
                continue;
            if (tree[m].dl != bits) {
                s->opt_len += uint64_t(int64_t(bits - tree[m].dl) * tree[m].fc);
                tree[m].dl = uint16_t(bits);
            }
            n--;
        }
    }
}

void build_huffman_tree(deflate_state *s, tree_desc *desc)
{
    tree_node *tree = desc->dyn;
    const tree_node *stree = desc->stat;
    int elems = desc->elems, max_code = -1, node = elems;
    s->heap_len = 0;
    s->heap_max = HEAP_SIZE;
    for (int n = 0; n < elems; n++) {
        if (tree[n].fc) {
            s->heap[++s->heap_len] = max_code = n;
            s->depth[n] = 0;
        } else {
            tree[n].dl = 0;
        }
    }
    // At least two codes, so that every code has at least one bit.
    while (s->heap_len < 2) {
        int n = s->heap[++s->heap_len] = max_code < 2 ? ++max_code : 0;
        tree[n].fc = 1;
        s->depth[n] = 0;
        s->opt_len--;
        if (stree)
            s->static_len -= stree[n].dl;
    }
    desc->max_code = max_code;
    for (int n = s->heap_len / 2; n >= 1; n--)
        heap_down(s, tree, n);
    do {
        int n = s->heap[1];
        s->heap[1] = s->heap[s->heap_len--];
        heap_down(s, tree, 1);
        int m = s->heap[1];
        s->heap[--s->heap_max] = n;
        s->heap[--s->heap_max] = m;
        tree[node].fc = uint16_t(tree[n].fc + tree[m].fc);
        s->depth[node] = uint8_t((s->depth[n] >= s->depth[m] ? s->depth[n] : s->depth[m]) + 1);
        tree[n].dl = tree[m].dl = uint16_t(node);
        s->heap[1] = node++;
        heap_down(s, tree, 1);
    } while (s->heap_len >= 2);
    s->heap[--s->heap_max] = s->heap[1];
    gen_bitlen(s, desc);
    assign_codes(tree, max_code, s->bl_count);
}

// Run-length coding of a code-length list, counted (send false) or sent.
void code_lengths(deflate_state *s, tree_node *tree, int max_code, bool send)
{
    int prevlen = -1, nextlen = tree[0].dl, count = 0;
    int max_count = nextlen ? 7 : 138, min_count = nextlen ? 4 : 3;
    if (!send)
        tree[max_code + 1].dl = 0xffff; // sentinel past the last code
    for (int n = 0; n <= max_code; n++) {
        int curlen = nextlen;
        nextlen = tree[n + 1].dl;
        if (++count < max_count && curlen == nextlen)
            continue;
        if (count < min_count) {
            if (send)
                do
                    send_code(s, curlen, s->bl_tree);
                while (--count);
            else
                s->bl_tree[curlen].fc = uint16_t(s->bl_tree[curlen].fc + count);
        } else if (curlen != 0) {
            if (curlen != prevlen) {
                if (send)
                    send_code(s, curlen, s->bl_tree);
                else
                    s->bl_tree[curlen].fc++;
                count--;
            }
            if (send) {
                send_code(s, REP_3_6, s->bl_tree);
                send_bits(s, unsigned(count - 3), 2);
            } else {
                s->bl_tree[REP_3_6].fc++;
            }
        } else if (count <= 10) {
            if (send) {
                send_code(s, REPZ_3_10, s->bl_tree);
                send_bits(s, unsigned(count - 3), 3);
            } else {
                s->bl_tree[REPZ_3_10].fc++;
            }
        } else {
            if (send) {
                send_code(s, REPZ_11_138, s->bl_tree);
                send_bits(s, unsigned(count - 11), 7);
            } else {
                s->bl_tree[REPZ_11_138].fc++;
            }
        }
        count = 0;
        prevlen = curlen;
        if (nextlen == 0)
            max_count = 138, min_count = 3;
        else if (curlen == nextlen)
            max_count = 6, min_count = 3;
        else
            max_count = 7, min_count = 4;
    }
}

void compress_block(deflate_state *s, const tree_node *ltree, const tree_node *dtree)
{
    unsigned lx = 0, dx = 0, fx = 0;
    uint8_t flag = 0;
    while (lx < s->last_lit) {
        if ((lx & 7) == 0)
            flag = s->flag_buf[fx++];
        unsigned lc = s->l_buf[lx++];
        if (!(flag & 1)) {
            send_code(s, int(lc), ltree);
        } else {
            unsigned code = s->length_code[lc];
            send_code(s, int(code) + LITERALS + 1, ltree);
            if (int extra = extra_lbits[code])
                send_bits(s, lc - unsigned(s->base_length[code]), extra);
            unsigned dist = s->d_buf[dx++];
            code = d_code(s, dist);
            send_code(s, int(code), dtree);
            if (int extra = extra_dbits[code])
                send_bits(s, dist - unsigned(s->base_dist[code]), extra);
        }
        flag >>= 1;
    }
    send_code(s, END_BLOCK, ltree);
}

void emit_block(deflate_state *s, bool last)
{
    s->flag_buf[s->last_flags] = s->flags;
    build_huffman_tree(s, &s->l_desc);
    build_huffman_tree(s, &s->d_desc);
    code_lengths(s, s->dyn_ltree, s->l_desc.max_code, false);
    code_lengths(s, s->dyn_dtree, s->d_desc.max_code, false);
    build_huffman_tree(s, &s->bl_desc);
    int max_blindex;
    for (max_blindex = BL_CODES - 1; max_blindex >= 3; max_blindex--)
        if (s->bl_tree[bl_order[max_blindex]].dl)
            break;
    s->opt_len += 3 * uint64_t(max_blindex + 1) + 5 + 5 + 4;

    uint64_t opt_bytes = (s->opt_len + 3 + 7) >> 3, static_bytes = (s->static_len + 3 + 7) >> 3;
    if (static_bytes <= opt_bytes)
        opt_bytes = static_bytes;
    uint64_t stored_len = uint64_t(long(s->strstart) - s->block_start);
    if (stored_len + 4 <= opt_bytes && s->block_start >= 0) {
        // Stored, in pieces a 16-bit length can carry.
        const unsigned char *p = s->window + s->block_start;
        do {
            unsigned n = stored_len > 0xffff ? 0xffff : unsigned(stored_len);
            stored_len -= n;
            send_bits(s, last && stored_len == 0 ? 1 : 0, 3);
            align_bits(s);
            put_short(s, n);
            put_short(s, ~n & 0xffff);
            for (unsigned i = 0; i < n; i++)
                put_byte(s, p[i]);
            p += n;
        } while (stored_len);
    } else if (static_bytes == opt_bytes) {
        send_bits(s, (1 << 1) + last, 3);
        compress_block(s, s->static_ltree, s->static_dtree);
    } else {
        send_bits(s, (2 << 1) + last, 3);
        send_bits(s, unsigned(s->l_desc.max_code + 1 - 257), 5);
        send_bits(s, unsigned(s->d_desc.max_code), 5);
        send_bits(s, unsigned(max_blindex + 1 - 4), 4);
        for (int rank = 0; rank <= max_blindex; rank++)
            send_bits(s, s->bl_tree[bl_order[rank]].dl, 3);
        code_lengths(s, s->dyn_ltree, s->l_desc.max_code, true);
        code_lengths(s, s->dyn_dtree, s->d_desc.max_code, true);
        compress_block(s, s->dyn_ltree, s->dyn_dtree);
    }
    init_block(s);
    if (last)
        align_bits(s);
}

// Records a literal (dist 0) or a match; true when the block should end.
inline bool tally_symbol(deflate_state *s, unsigned dist, unsigned lc)
{
    s->l_buf[s->last_lit++] = uint8_t(lc);
    if (dist == 0) {
        s->dyn_ltree[lc].fc++;
    } else {
        dist--;
        s->dyn_ltree[s->length_code[lc] + LITERALS + 1].fc++;
        s->dyn_dtree[d_code(s, dist)].fc++;
        s->d_buf[s->last_dist++] = uint16_t(dist);
        s->flags |= s->flag_bit;
    }
    s->flag_bit = uint8_t(s->flag_bit << 1);
    if ((s->last_lit & 7) == 0) {
        s->flag_buf[s->last_flags++] = s->flags;
        s->flags = 0;
        s->flag_bit = 1;
    }
    if ((s->last_lit & 0xfff) == 0) {
        uint64_t out_length = uint64_t(s->last_lit) * 8;
        uint64_t in_length = uint64_t(long(s->strstart) - s->block_start);
        for (int d = 0; d < D_CODES; d++)
            out_length += uint64_t(s->dyn_dtree[d].fc) * uint64_t(5 + extra_dbits[d]);
        out_length >>= 3;
        if (s->last_dist < s->last_lit / 2 && out_length < in_length / 2)
            return true;
    }
    return s->last_lit == LIT_BUFSIZE - 1 || s->last_dist == DIST_BUFSIZE;
}

unsigned read_input(deflate_state *s, unsigned char *buf, unsigned size)
{
    ssize_t n = safe_read(STDIN_FILENO, buf, size);
    if (n < 0) {
        report_syserror("read error");
        s->read_failed = true;
        n = 0;
    }
    if (n == 0) {
        s->eofile = true;
        return 0;
    }
    s->crc = crc32_update(s->crc_tables, s->crc, buf, size_t(n));
    s->isize += uint32_t(n);
    return unsigned(n);
}

void refill_window(deflate_state *s)
{
    unsigned more = 2 * WSIZE - s->lookahead - s->strstart;
    if (s->strstart >= WSIZE + MAX_DIST) {
        memcpy(s->window, s->window + WSIZE, WSIZE);
        s->match_start -= WSIZE;
        s->strstart -= WSIZE;
        s->block_start -= long(WSIZE);
        for (auto &h : s->head)
            h = uint16_t(h >= WSIZE ? h - WSIZE : 0);
        for (auto &p : s->prev)
            p = uint16_t(p >= WSIZE ? p - WSIZE : 0);
        more += WSIZE;
    }
    if (!s->eofile)
        s->lookahead += read_input(s, s->window + s->strstart + s->lookahead, more);
}

inline unsigned insert_string(deflate_state *s, unsigned pos)
{
    s->ins_h = ((s->ins_h << H_SHIFT) ^ s->window[pos + MIN_MATCH - 1]) & HASH_MASK;
    unsigned head = s->head[s->ins_h];
    s->prev[pos & WMASK] = uint16_t(head);
    s->head[s->ins_h] = uint16_t(pos);
    return head;
}

// Bytes equal at the start of a and b, at most `max`, eight at a time.
inline unsigned match_length(const unsigned char *a, const unsigned char *b, unsigned max)
{
    unsigned n = 0;
    while (n + 8 <= max) {
        uint64_t x, y;
        memcpy(&x, a + n, 8);
        memcpy(&y, b + n, 8);
        if (uint64_t d = x ^ y) {
            if constexpr (std::endian::native == std::endian::little)
                return n + unsigned(std::countr_zero(d) >> 3);
            else
                return n + unsigned(std::countl_zero(d) >> 3);
        }
        n += 8;
    }
    while (n < max && a[n] == b[n])
        n++;
    return n;
}

unsigned find_longest_match(deflate_state *s, unsigned cur_match)
{
    unsigned chain = s->prev_length >= s->level.good ? s->level.chain >> 2 : s->level.chain;
    unsigned nice = s->level.nice;
    const unsigned char *scan = s->window + s->strstart;
    unsigned best_len = s->prev_length;
    unsigned limit = s->strstart > MAX_DIST ? s->strstart - MAX_DIST : 0;
    unsigned char scan_end1 = scan[best_len - 1], scan_end = scan[best_len];
    do {
        const unsigned char *match = s->window + cur_match;
        if (match[best_len] != scan_end || match[best_len - 1] != scan_end1 ||
            match[0] != scan[0] || match[1] != scan[1])
            continue;
        unsigned len = 2 + match_length(scan + 2, match + 2, MAX_MATCH - 2);
        if (len > best_len) {
            s->match_start = cur_match;
            best_len = len;
            if (len >= nice)
                break;
            scan_end1 = scan[best_len - 1];
            scan_end = scan[best_len];
        }
    } while ((cur_match = s->prev[cur_match & WMASK]) > limit && --chain != 0);
    return best_len;
}

deflate_state *encoder;
int compression_level = 9;

// Records a literal or a match and ends the block when the buffers ask.
inline void record(deflate_state *s, unsigned dist, unsigned lc, unsigned next_start)
{
    if (tally_symbol(s, dist, lc)) {
        emit_block(s, false);
        s->block_start = long(next_start);
    }
}

// Greedy matching (levels 1-3): each match is taken as found.
void deflate_fast(deflate_state *s)
{
    while (s->lookahead && !s->write_failed) {
        unsigned hash_head = insert_string(s, s->strstart);
        unsigned match_length = 0;
        s->prev_length = MIN_MATCH - 1;
        if (hash_head && s->strstart - hash_head <= MAX_DIST) {
            match_length = find_longest_match(s, hash_head);
            if (match_length > s->lookahead)
                match_length = s->lookahead;
        }
        if (match_length >= MIN_MATCH) {
            bool end = tally_symbol(s, s->strstart - s->match_start, match_length - MIN_MATCH);
            s->lookahead -= match_length;
            if (match_length <= s->level.max_lazy) {
                while (--match_length)
                    insert_string(s, ++s->strstart);
                s->strstart++;
            } else {
                // Long matches are not hashed inside: start the hash afresh.
                s->strstart += match_length;
                s->ins_h = s->window[s->strstart];
                s->ins_h = ((s->ins_h << H_SHIFT) ^ s->window[s->strstart + 1]) & HASH_MASK;
            }
            if (end) {
                emit_block(s, false);
                s->block_start = long(s->strstart);
            }
        } else {
            // The block that may end here holds this byte.
            s->strstart++;
            s->lookahead--;
            record(s, 0, s->window[s->strstart - 1], s->strstart);
        }
        while (s->lookahead < MIN_LOOKAHEAD && !s->eofile)
            refill_window(s);
    }
}

// Lazy matching (levels 4-9): a match is kept only when the next position
// does not start a longer one.
void deflate_lazy(deflate_state *s)
{
    unsigned match_length = MIN_MATCH - 1;
    bool match_available = false;
    while (s->lookahead && !s->write_failed) {
        unsigned hash_head = insert_string(s, s->strstart);
        s->prev_length = match_length;
        unsigned prev_match = s->match_start;
        match_length = MIN_MATCH - 1;
        if (hash_head && s->prev_length < s->level.max_lazy && s->strstart - hash_head <= MAX_DIST) {
            match_length = find_longest_match(s, hash_head);
            if (match_length > s->lookahead)
                match_length = s->lookahead;
            if (match_length == MIN_MATCH && s->strstart - s->match_start > TOO_FAR)
                match_length = MIN_MATCH - 1;
        }
        if (s->prev_length >= MIN_MATCH && match_length <= s->prev_length) {
            bool end = tally_symbol(s, s->strstart - 1 - prev_match, s->prev_length - MIN_MATCH);
            s->lookahead -= s->prev_length - 1;
            for (unsigned k = s->prev_length - 2; k; k--)
                insert_string(s, ++s->strstart);
            s->strstart++;
            match_available = false;
            match_length = MIN_MATCH - 1;
            if (end) {
                emit_block(s, false);
                s->block_start = long(s->strstart);
            }
        } else if (match_available) {
            record(s, 0, s->window[s->strstart - 1], s->strstart);
            s->strstart++;
            s->lookahead--;
        } else {
            match_available = true;
            s->strstart++;
            s->lookahead--;
        }
        while (s->lookahead < MIN_LOOKAHEAD && !s->eofile)
            refill_window(s);
    }
    if (match_available)
        tally_symbol(s, 0, s->window[s->strstart - 1]);
}

uint32_t compress_options;

} // namespace

char *gzip_output_name(char *name)
{
    return xasprintf("%s%s", name, unpack_setup.suffix ? unpack_setup.suffix : ".gz");
}

int gzip_compress_stream()
{
    deflate_state *s = encoder;
    s->outcnt = 0;
    s->bi_buf = 0;
    s->bi_valid = 0;
    s->crc = 0xFFFFFFFFu;
    s->isize = 0;
    s->eofile = s->read_failed = s->write_failed = false;
    s->crc_tables = crc32_slice_tables();
    s->level = level_settings[compression_level];
    // The header: the input's time (none for standard input or with -n),
    // and with -N its name.
    const char *name = unpack_setup.input_name;
    bool with_name = name && (compress_options & UNPACK_NAME);
    int status = 0;
    uint32_t mtime = 0;
    struct stat st;
    if (name && !(compress_options & UNPACK_NO_NAME) && fstat(STDIN_FILENO, &st) == 0) {
        if (st.st_mtime >= 0 && uint64_t(st.st_mtime) <= UINT32_MAX) {
            mtime = uint32_t(st.st_mtime);
        } else {
            if (!gzip_quiet)
                report_error("%s: warning: file timestamp out of range for gzip format", name);
            status = 1;
        }
    }
    for (unsigned c : {0x1fu, 0x8bu, 8u, with_name ? 8u : 0u})
        put_byte(s, c);
    put_long(s, mtime);
    put_byte(s, compression_level == 9 ? 2 : compression_level == 1 ? 4 : 0);
    put_byte(s, 3);
    if (with_name) {
        const char *base = strrchr(name, '/');
        for (const char *p = base ? base + 1 : name; *p; p++)
            put_byte(s, uint8_t(*p));
        put_byte(s, 0);
    }

    init_trees(s);
    memset(s->head, 0, sizeof s->head);
    memset(s->window, 0, sizeof s->window);
    s->strstart = 0;
    s->block_start = 0;
    s->match_start = 0;
    s->lookahead = read_input(s, s->window, 2 * WSIZE);
    while (s->lookahead < MIN_LOOKAHEAD && !s->eofile)
        refill_window(s);
    s->ins_h = 0;
    for (unsigned j = 0; j < MIN_MATCH - 1; j++)
        s->ins_h = ((s->ins_h << H_SHIFT) ^ s->window[j]) & HASH_MASK;

    if (compression_level <= 3)
        deflate_fast(s);
    else
        deflate_lazy(s);
    emit_block(s, true);
    put_long(s, ~s->crc);
    put_long(s, s->isize);
    flush_outbuf(s);
    return s->read_failed || s->write_failed ? -1 : status;
}

int gzip_main(int argc, char **argv)
{
    bool list;
    char **operands;
    uint32_t opts = parse_gzip_options(argc, argv, &compression_level, &list, &operands);
    if (opts & (UNPACK_DECOMPRESS | UNPACK_TEST) || list)
        return gunzip_files(operands, opts, list);
    compress_options = opts;
    unpack_setup.compressing = true;
    encoder = static_cast<deflate_state *>(xzalloc(sizeof(deflate_state)));
    int r = unpack_files(operands, opts, gzip_output_name, gzip_compress_stream);
    free(encoder);
    encoder = nullptr;
    return r;
}
