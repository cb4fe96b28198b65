// Formatters, the escape decoder, base64 and the CRC-32 tables.
#include "common/common.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

const char *human_size(uint64_t size, unsigned long block_size, unsigned long display_unit)
{
    static char buf[21];
    uint64_t v = size * block_size;
    if (v == 0)
        return "0";
    if (display_unit) {
        snprintf(buf, sizeof buf, "%llu", (unsigned long long)((v + display_unit / 2) / display_unit));
        return buf;
    }
    static const char units[] = {0, 'k', 'M', 'G', 'T'};
    int unit = 0;
    unsigned fraction = 0;
    while (v >= 1024 && unit < 4) {
        fraction = unsigned(((v % 1024) * 10 + 512) / 1024);
        v >>= 10;
        unit++;
    }
    if (fraction == 10) {
        v++;
        fraction = 0;
    }
    if (!unit)
        snprintf(buf, sizeof buf, "%llu", (unsigned long long)v);
    else
        snprintf(buf, sizeof buf, "%llu.%u%c", (unsigned long long)v, fraction, units[unit]);
    return buf;
}

const char *mode_string(mode_t mode)
{
    static const char table[] = "?pc?d?b?-?l?s???rwxSTst";
    static char buf[11];
    buf[0] = table[(mode >> 12) & 15];
    for (int i = 0; i < 9; i++)
        buf[1 + i] = (mode & (0400 >> i)) ? "rwx"[i % 3] : '-';
    // Set-uid, set-gid and sticky replace the x of user, group and other.
    for (int i = 0; i < 3; i++) {
        if (mode & (04000 >> i)) {
            char &x = buf[3 + 3 * i];
            bool exec = x == 'x';
            x = i < 2 ? (exec ? 's' : 'S') : (exec ? 't' : 'T');
        }
    }
    buf[10] = '\0';
    return buf;
}

char *utoa_to_buf(unsigned value, char *buf, size_t size)
{
    if (!size)
        return buf;
    char digits[12];
    int n = 0;
    do
        digits[n++] = char('0' + value % 10);
    while ((value /= 10) != 0);
    while (n && size > 1) {
        *buf++ = digits[--n];
        size--;
    }
    return buf;
}

char *itoa_to_buf(int value, char *buf, size_t size)
{
    unsigned u = unsigned(value);
    if (value < 0 && size > 1) {
        *buf++ = '-';
        size--;
        u = 0 - u;
    }
    return utoa_to_buf(u, buf, size);
}

static char number_buf[13];

const char *utoa(unsigned value)
{
    *utoa_to_buf(value, number_buf, sizeof number_buf) = '\0';
    return number_buf;
}

const char *itoa(int value)
{
    *itoa_to_buf(value, number_buf, sizeof number_buf) = '\0';
    return number_buf;
}

char *hex_encode(char *dst, const void *src, size_t count)
{
    static const char hex[] = "0123456789abcdef";
    auto *p = static_cast<const unsigned char *>(src);
    while (count--) {
        *dst++ = hex[*p >> 4];
        *dst++ = hex[*p++ & 15];
    }
    return dst;
}

char parse_escape(const char **cursor)
{
    const char *s = *cursor;
    int base = 8, max_digits = 3;
    if (*s == 'x') {
        base = 16;
        max_digits = 2;
        s++;
    }
    unsigned value = 0;
    int digits = 0;
    for (; digits < max_digits; digits++, s++) {
        unsigned d;
        char c = *s;
        if (c >= '0' && c <= '7')
            d = unsigned(c - '0');
        else if (base == 16 && c >= '8' && c <= '9')
            d = unsigned(c - '0');
        else if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            d = unsigned((c | 0x20) - 'a' + 10);
        else
            break;
        if (value * unsigned(base) + d > 255)
            break;
        value = value * unsigned(base) + d;
    }
    if (digits) {
        *cursor = s;
        return char(value);
    }
    static const char names[] = "abfnrtv\\";
    static const char codes[] = "\a\b\f\n\r\t\v\\";
    s = *cursor;
    if (*s)
        if (const char *p = strchr(names, *s)) {
            *cursor = s + 1;
            return codes[p - names];
        }
    return '\\';
}

const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

void encode_base64_table(const void *src, char *dst, size_t length, const char *alphabet)
{
    auto *s = static_cast<const unsigned char *>(src);
    for (; length >= 3; length -= 3, s += 3) {
        *dst++ = alphabet[s[0] >> 2];
        *dst++ = alphabet[((s[0] & 3) << 4) | (s[1] >> 4)];
        *dst++ = alphabet[((s[1] & 15) << 2) | (s[2] >> 6)];
        *dst++ = alphabet[s[2] & 63];
    }
    if (length) {
        unsigned char b1 = length == 2 ? s[1] : 0;
        *dst++ = alphabet[s[0] >> 2];
        *dst++ = alphabet[((s[0] & 3) << 4) | (b1 >> 4)];
        *dst++ = length == 2 ? alphabet[(b1 & 15) << 2] : alphabet[64];
        *dst++ = alphabet[64];
    }
    *dst = '\0';
}

uint32_t *crc32_table(uint32_t *table, bool msb_first)
{
    if (!table)
        table = static_cast<uint32_t *>(xmalloc(256 * sizeof(uint32_t)));
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c;
        if (msb_first) {
            c = i << 24;
            for (int k = 0; k < 8; k++)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        } else {
            c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

size_t make_printable(char *s)
{
    const char *end = s + strlen(s);
    const bool multibyte = MB_CUR_MAX > 1;
    mbstate_t ms{};
    size_t width = 0;
    char *w = s;
    for (const char *p = s; p < end;) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7f) {
            *w++ = *p++;
            width++;
            continue;
        }
        if (multibyte && c >= 0x80) {
            wchar_t wc;
            size_t n = mbrtowc(&wc, p, size_t(end - p), &ms);
            if (n < size_t(-2) && n > 0 && iswprint(wint_t(wc))) {
                int cw = wcwidth(wc);
                memmove(w, p, n);
                w += n;
                p += n;
                width += cw > 0 ? size_t(cw) : 0;
                continue;
            }
            ms = mbstate_t{};
            if (n < size_t(-2) && n > 1) {
                // A whole character that is not printable (a C1 control).
                *w++ = '?';
                p += n;
                width++;
                continue;
            }
        }
        *w++ = '?';
        p++;
        width++;
    }
    *w = '\0';
    return width;
}
