// The LZW decoder of ".Z" files (compress), reached through gunzip and zcat.
//
// Codes are read least significant bit first, 9 bits wide at the start and
// one bit wider each time the table outgrows the width, up to the maximum
// of the header. The compressor writes codes in groups of eight (as many
// bytes as the width has bits): when the width changes, or the table is
// cleared, the rest of the group is padding, so the position moves to the
// next group boundary counted from where the current width began.
#include "archive/archive.h"
#include "common/common.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr unsigned MAX_BITS = 16, INIT_BITS = 9, CLEAR = 256;
constexpr size_t IN_SIZE = 32768, OUT_SIZE = 32768;

struct lzw_state {
    uint16_t prefix[1u << MAX_BITS];
    uint8_t suffix[1u << MAX_BITS];
    uint8_t stack[(1u << MAX_BITS) + 1];
    unsigned char in[IN_SIZE + 4]; // 3 zero bytes follow what was read
    unsigned char out[OUT_SIZE + (1u << MAX_BITS) + 1];
};

} // namespace

int lzw_decoder(int in, int out)
{
    unsigned char header;
    if (safe_read(in, &header, 1) != 1) {
        report_error("short read");
        return -1;
    }
    unsigned max_bits = header & 0x1f;
    bool block_mode = header & 0x80;
    if (max_bits > MAX_BITS) {
        report_error("compressed with %d bits, can only handle %d bits", int(max_bits), int(MAX_BITS));
        return -1;
    }
    auto *s = static_cast<lzw_state *>(malloc(sizeof(lzw_state)));
    if (!s) {
        report_error("memory exhausted");
        return -1;
    }
    for (unsigned i = 0; i < 256; i++)
        s->suffix[i] = uint8_t(i);

    const uint32_t table_end = 1u << max_bits;
    unsigned bits = INIT_BITS;
    uint32_t max_code = (1u << bits) - 1, next_free = block_mode ? 257 : 256;
    int old_code = -1;
    uint8_t first_byte = 0;
    // Bit positions count from the first byte after the header; the buffer
    // holds the bytes from `base` on.
    uint64_t pos = 0, group_start = 0, base = 0;
    size_t len = 0, olen = 0;
    bool at_end = false;
    int result = 0;
    auto next_group = [&] {
        uint64_t g = uint64_t(bits) * 8;
        pos = group_start + (pos - group_start + g - 1) / g * g;
        group_start = pos;
    };
    auto flush = [&] {
        if (olen && full_write(out, s->out, olen) != ssize_t(olen)) {
            report_syserror("write");
            return false;
        }
        olen = 0;
        return true;
    };

    for (;;) {
        if (next_free > max_code && bits < max_bits) {
            next_group();
            bits++;
            max_code = (1u << bits) - 1;
        }
        // The three bytes that hold the code, or the end.
        uint64_t byte = pos >> 3;
        while (byte + 3 > base + len && !at_end) {
            if (byte >= base + len) {
                base += len;
                len = 0;
            } else if (byte > base) {
                len = size_t(base + len - byte);
                memmove(s->in, s->in + (byte - base), len);
                base = byte;
            }
            ssize_t n = safe_read(in, s->in + len, IN_SIZE - len);
            if (n < 0) {
                report_syserror("read error");
                result = -1;
                break;
            }
            at_end = n == 0;
            len += size_t(n);
            memset(s->in + len, 0, 3);
        }
        if (result < 0 || byte > base + len || pos + bits > (base + len) * 8)
            break; // no whole code left
        const unsigned char *p = s->in + (byte - base);
        uint32_t code = ((uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) >> (pos & 7)) &
                        ((1u << bits) - 1);
        pos += bits;

        if (code == CLEAR && block_mode) {
            next_group();
            bits = INIT_BITS;
            max_code = (1u << bits) - 1;
            next_free = 256; // the next code fills the unused entry 256
            continue;
        }
        uint32_t this_code = code;
        if (old_code < 0 ? code >= 256 : code > next_free) {
            size_t at = size_t(byte - base);
            auto b = [&](size_t i) { return unsigned(at + i < len ? p[i] : 0); };
            report_error("insize:%u posbits:%u inbuf:%02X %02X %02X %02X %02X (%u)", unsigned(len),
                         unsigned(pos - base * 8), b(0), b(1), b(2), b(3), b(4), unsigned(pos & 7));
            report_error("uncompress: corrupt input");
            result = -1;
            break;
        }
        // The string of the code, backwards onto the stack.
        uint8_t *sp = s->stack;
        if (code == next_free) {
            *sp++ = first_byte; // the previous string and its own first byte
            code = uint32_t(old_code);
        }
        while (code >= 256) {
            *sp++ = s->suffix[code];
            code = s->prefix[code];
        }
        first_byte = uint8_t(code);
        *sp++ = first_byte;
        unsigned char *o = s->out + olen;
        while (sp > s->stack)
            *o++ = *--sp;
        olen = size_t(o - s->out);
        if (olen >= OUT_SIZE && !flush()) {
            result = -1;
            break;
        }
        if (old_code >= 0 && next_free < table_end) {
            s->prefix[next_free] = uint16_t(old_code);
            s->suffix[next_free] = first_byte;
            next_free++;
        }
        old_code = int(this_code);
    }
    if (result == 0 && !flush())
        result = -1;
    free(s);
    return result;
}
