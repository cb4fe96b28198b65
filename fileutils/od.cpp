// od: dump files in octal, decimal, hexadecimal, floating point or
// character form (-t), with the offset radix (-A), a start offset (-j) and a
// byte limit (-N). The inputs are read as one stream; a repeated line shows
// as "*" unless -v.
#include "common/common.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum : uint32_t {
    OD_A = 1 << 0, OD_J = 1 << 1, OD_N = 1 << 2, OD_T = 1 << 3, OD_V = 1 << 4, OD_W = 1 << 5,
    OD_LA = 1 << 6, OD_LB = 1 << 7, OD_LC = 1 << 8, OD_LD = 1 << 9, OD_LF = 1 << 10, OD_LI = 1 << 11,
    OD_LL = 1 << 12, OD_LO = 1 << 13, OD_LS = 1 << 14, OD_LX = 1 << 15,
};

struct od_spec {
    char kind;   // a c d f o u x
    unsigned size;
    int width;   // characters of one value, without the separating space
    int pad = 0; // extra blanks spread over one line
    bool dump_chars = false; // 'z': the printable bytes after the line
};

int value_width(char kind, unsigned size)
{
    switch (kind) {
    case 'a':
    case 'c':
        return 3;
    case 'o':
        return size == 1 ? 3 : size == 2 ? 6 : size == 4 ? 11 : 22;
    case 'x':
        return int(2 * size);
    case 'u':
        return size == 1 ? 3 : size == 2 ? 5 : size == 4 ? 10 : 20;
    case 'd':
        return size == 1 ? 4 : size == 2 ? 6 : size == 4 ? 11 : 20;
    default: // f
        return size == 4 ? 15 : 24;
    }
}

void parse_types(const char *text, std::vector<od_spec> &specs)
{
    const char *p = text;
    while (*p) {
        od_spec s{};
        s.kind = *p++;
        if (!strchr("acdfoux", s.kind))
            die_with_error("invalid type string '%s'", text);
        if (s.kind == 'a' || s.kind == 'c') {
            s.size = 1;
        } else if (s.kind == 'f') {
            s.size = 8;
            if (*p == 'F')
                s.size = 4, p++;
            else if (*p == 'D' || *p == 'L')
                s.size = 8, p++;
            else if (*p >= '0' && *p <= '9') {
                char *end;
                s.size = unsigned(strtoul(p, &end, 10));
                p = end;
                if (s.size != 4 && s.size != 8)
                    die_with_error("invalid type string '%s': this system has no %u-byte floating point type",
                                   text, s.size);
            }
        } else {
            s.size = 4;
            if (*p == 'C')
                s.size = 1, p++;
            else if (*p == 'S')
                s.size = 2, p++;
            else if (*p == 'I')
                s.size = 4, p++;
            else if (*p == 'L')
                s.size = 8, p++;
            else if (*p >= '0' && *p <= '9') {
                char *end;
                s.size = unsigned(strtoul(p, &end, 10));
                p = end;
                if (s.size != 1 && s.size != 2 && s.size != 4 && s.size != 8)
                    die_with_error("invalid type string '%s': this system has no %u-byte integral type", text,
                                   s.size);
            }
        }
        if (*p == 'z') {
            s.dump_chars = true;
            p++;
        }
        s.width = value_width(s.kind, s.size);
        specs.push_back(s);
    }
}

const char *const ascii_names[] = {
    "nul", "soh", "stx", "etx", "eot", "enq", "ack", "bel", "bs", "ht", "nl", "vt", "ff", "cr", "so", "si",
    "dle", "dc1", "dc2", "dc3", "dc4", "nak", "syn", "etb", "can", "em", "sub", "esc", "fs", "gs", "rs", "us", "sp"};

uint64_t load_uint(const unsigned char *p, unsigned size)
{
    uint64_t v = 0;
    for (unsigned i = size; i-- > 0;) // the host's byte order: little-endian
        v = v << 8 | p[i];
    return v;
}

// Shortest text that reads back as the same value.
void format_float(char *out, size_t n, double v, bool single)
{
    // Subnormal values carry fewer digits: start the search lower.
    double smallest = single ? FLT_MIN : DBL_MIN;
    int start = std::fabs(v) < smallest ? 1 : single ? FLT_DIG : DBL_DIG;
    for (int prec = start; prec <= (single ? 9 : 17); prec++) {
        snprintf(out, n, "%.*g", prec, v);
        if (single ? strtof(out, nullptr) == float(v) : strtod(out, nullptr) == v)
            return;
        if (std::isnan(v))
            return;
    }
}

void format_value(char *out, size_t n, const od_spec &s, const unsigned char *p)
{
    uint64_t u = load_uint(p, s.size);
    switch (s.kind) {
    case 'o':
        snprintf(out, n, "%0*llo", s.width, (unsigned long long)u);
        break;
    case 'x':
        snprintf(out, n, "%0*llx", s.width, (unsigned long long)u);
        break;
    case 'u':
        snprintf(out, n, "%llu", (unsigned long long)u);
        break;
    case 'd': {
        int64_t v = s.size == 8 ? int64_t(u) : int64_t(u << (64 - 8 * s.size)) >> (64 - 8 * s.size);
        snprintf(out, n, "%lld", (long long)v);
        break;
    }
    case 'f':
        if (s.size == 4) {
            uint32_t w = uint32_t(u);
            float f;
            memcpy(&f, &w, 4);
            format_float(out, n, f, true);
        } else {
            double d;
            memcpy(&d, &u, 8);
            format_float(out, n, d, false);
        }
        break;
    case 'a': {
        unsigned c = p[0] & 0x7f;
        if (c <= 32)
            snprintf(out, n, "%s", ascii_names[c]);
        else if (c == 127)
            snprintf(out, n, "del");
        else
            snprintf(out, n, "%c", c);
        break;
    }
    default: { // c
        static const char esc_from[] = "\0\a\b\f\n\r\t\v";
        static const char *const esc_to[] = {"\\0", "\\a", "\\b", "\\f", "\\n", "\\r", "\\t", "\\v"};
        unsigned c = p[0];
        const void *e = c < 32 ? memchr(esc_from, int(c), 8) : nullptr;
        if (e)
            snprintf(out, n, "%s", esc_to[static_cast<const char *>(e) - esc_from]);
        else if (c >= 32 && c < 127)
            snprintf(out, n, "%c", c);
        else
            snprintf(out, n, "%03o", c);
    }
    }
}

// The inputs as one stream.
struct od_input {
    const char *const *names;
    int fd = -1;
    const char *name = nullptr;
    bool failed = false;
    bool opened_any = false;

    bool open_next()
    {
        while (*names) {
            name = *names++;
            fd = open_input(name);
            if (fd >= 0)
                return opened_any = true;
            failed = true;
        }
        return false;
    }
    // Reads up to n bytes; fewer only at the end of the last input.
    size_t read(unsigned char *buf, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            if (fd < 0 && !open_next())
                break;
            ssize_t r = safe_read(fd, buf + got, n - got);
            if (r > 0) {
                got += size_t(r);
                continue;
            }
            if (r < 0) {
                report_syserror("%s", name);
                failed = true;
            }
            close_input(fd);
            fd = -1;
        }
        return got;
    }
    // Skips n bytes, seeking in regular files.
    uint64_t skip(uint64_t n)
    {
        unsigned char buf[64 * 1024];
        while (n) {
            if (fd < 0 && !open_next())
                break;
            off_t size;
            if (known_file_size(fd, &size)) {
                off_t here = lseek(fd, 0, SEEK_CUR);
                if (here >= 0) {
                    uint64_t left = size > here ? uint64_t(size - here) : 0;
                    if (left <= n) {
                        n -= left;
                        close_input(fd);
                        fd = -1;
                        continue;
                    }
                    lseek(fd, off_t(n), SEEK_CUR);
                    return 0;
                }
            }
            size_t r = read(buf, n < sizeof buf ? size_t(n) : sizeof buf);
            if (r == 0)
                break;
            n -= r;
        }
        return n;
    }
};

// The traditional offset operand, [+]OFFSET[.][b]: octal, decimal with a
// '.', hexadecimal after 0x, in 512-byte blocks with a 'b'.
bool parse_old_offset(const char *text, uint64_t *offset)
{
    const char *p = text + (*text == '+');
    int base = 8;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    std::string digits = p;
    uint64_t unit = 1;
    if (base != 16 && !digits.empty() && digits.back() == 'b') {
        unit = 512;
        digits.pop_back();
    }
    if (base == 8 && !digits.empty() && digits.back() == '.') {
        base = 10;
        digits.pop_back();
    }
    if (digits.empty() || strspn(digits.c_str(), base == 16 ? "0123456789abcdefABCDEF" : base == 10 ? "0123456789" : "01234567") != digits.size())
        return false;
    errno = 0;
    uint64_t v = strtoull(digits.c_str(), nullptr, base);
    if (errno || v > UINT64_MAX / unit)
        return false;
    *offset = v * unit;
    return true;
}

} // namespace

int od_main(int argc, char **argv)
{
    const char *radix = nullptr, *skip_text = nullptr, *limit_text = nullptr, *width_text = nullptr;
    str_list *types = nullptr;
    static const struct option od_longs[] = {
        {"address-radix", 1, nullptr, 'A'}, {"skip-bytes", 1, nullptr, 'j'}, {"read-bytes", 1, nullptr, 'N'},
        {"format", 1, nullptr, 't'}, {"output-duplicates", 0, nullptr, 'v'}, {"width", 2, nullptr, 'w'},
        {nullptr, 0, nullptr, 0}};
    long_opts = od_longs;
    opt_rules = "t::";
    uint32_t opt = parse_opts(argc, argv, "A:j:N:t:vw::abcdfilosx", &radix, &skip_text, &limit_text, &types,
                              &width_text);
    str_list_free(&types);
    std::vector<od_spec> specs;
    // The formats in the order given, the traditional letters and -t alike:
    // the options once more, now that they are known to be good.
    static const char letters[] = "abcdfilosx";
    static const char *const letter_types[] = {"a", "o1", "c", "u2", "fF", "dI", "dL", "o2", "d2", "x2"};
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, "A:j:N:t:vw::abcdfilosx", od_longs, nullptr)) != -1;) {
        if (c == 't')
            parse_types(optarg, specs);
        else if (const char *l = c ? strchr(letters, c) : nullptr)
            parse_types(letter_types[l - letters], specs);
    }
    if (specs.empty())
        parse_types("o2", specs);

    char addr = 'o';
    if (radix) {
        if (!radix[0] || radix[1] || !strchr("doxn", radix[0]))
            die_with_error("invalid output address radix '%s'; it must be one character from [doxn]", radix);
        addr = radix[0];
    }
    uint64_t skip = skip_text ? xparse_ullong(skip_text, 0, 0, UINT64_MAX, size_suffixes) : 0;
    bool limited = limit_text != nullptr;
    uint64_t limit = limited ? xparse_ullong(limit_text, 0, 0, UINT64_MAX, size_suffixes) : 0;
    unsigned lcm = 1;
    for (auto &s : specs)
        lcm = std::max(lcm, s.size); // sizes are powers of two
    size_t per_line = 16;
    if (opt & OD_W)
        per_line = width_text ? xatou_range(width_text, 1, 1 << 16) : 32;
    if (per_line % lcm)
        die_with_error("invalid width %zu: it must be a multiple of %u", per_line, lcm);

    // Every type's line gets as wide as the widest; the extra blanks are
    // spread over its values.
    int line_width = 0;
    for (auto &s : specs)
        line_width = std::max(line_width, int(per_line / s.size) * (s.width + 1));
    for (auto &s : specs)
        s.pad = line_width - int(per_line / s.size) * (s.width + 1);

    // Without the newer options, the traditional form: od [FILE] [+]OFFSET.
    char **operands = argv + optind;
    int count = argc - optind;
    uint64_t old_offset;
    if (!(opt & (OD_A | OD_J | OD_N | OD_T | OD_V | OD_W)) &&
        ((count == 1 && operands[0][0] == '+' && parse_old_offset(operands[0], &old_offset)) ||
         (count == 2 && parse_old_offset(operands[1], &old_offset)))) {
        skip = old_offset;
        operands[count - 1] = nullptr;
    }
    od_input in{operands_or_stdin(operands)};
    uint64_t offset = skip;
    if (skip && in.skip(skip))
        die_with_error("can't skip past end of combined input");

    int addr_width = addr == 'x' ? 6 : 7;
    auto put_offset = [&](uint64_t off) {
        if (addr == 'o')
            printf("%0*llo", addr_width, (unsigned long long)off);
        else if (addr == 'd')
            printf("%0*llu", addr_width, (unsigned long long)off);
        else if (addr == 'x')
            printf("%0*llx", addr_width, (unsigned long long)off);
    };
    std::vector<unsigned char> line(per_line + 8), prev(per_line + 8);
    bool have_prev = false, starred = false;
    for (;;) {
        size_t want = per_line;
        if (limited && limit < want)
            want = size_t(limit);
        size_t n = want ? in.read(line.data(), want) : 0;
        if (n == 0)
            break;
        if (limited)
            limit -= n;
        memset(line.data() + n, 0, line.size() - n);
        if (!(opt & OD_V) && have_prev && n == per_line && !memcmp(line.data(), prev.data(), per_line)) {
            if (!starred)
                puts("*");
            starred = true;
            offset += n;
            continue;
        }
        starred = false;
        bool first_spec = true;
        for (auto &s : specs) {
            if (first_spec)
                put_offset(offset);
            else if (addr != 'n')
                printf("%*s", addr_width, "");
            first_spec = false;
            size_t fields = (n + s.size - 1) / s.size, all = per_line / s.size;
            int pad_left = s.pad;
            int used = 0;
            for (size_t i = 0; i < fields; i++) {
                int next_pad = int(s.pad * int(all - i - 1) / int(all));
                char text[64];
                format_value(text, sizeof text, s, line.data() + i * s.size);
                int w = s.width + 1 + (pad_left - next_pad);
                used += printf("%*s", w, text);
                pad_left = next_pad;
            }
            if (s.dump_chars) {
                printf("%*s  >", line_width - used, "");
                for (size_t i = 0; i < n; i++)
                    putchar(line[i] >= 32 && line[i] < 127 ? line[i] : '.');
                putchar('<');
            }
            putchar('\n');
        }
        offset += n;
        prev.swap(line);
        have_prev = true;
        if (n < want)
            break;
    }
    // With no readable input at all there is no offset to show either.
    if (addr != 'n' && (in.opened_any || !in.failed)) {
        put_offset(offset);
        putchar('\n');
    }
    fflush_stdout_or_die();
    return in.failed ? 1 : 0;
}
