// tr: translate, squeeze and delete bytes. Sets know escapes (\n, \\,
// \ooo), ranges a-z, classes [:alpha:] and the rest, equivalence classes
// [=c=] and, in the second set, repeats [c*n] and [c*]. A second set
// shorter than the first is padded with its last byte (unless -t).
#include "common/common.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum : uint32_t { TR_C = 1, TR_BIGC = 2, TR_D = 4, TR_S = 8, TR_T = 16 };

struct class_name {
    const char *name;
    int (*test)(int);
};
const class_name classes[] = {
    {"alnum", isalnum}, {"alpha", isalpha}, {"blank", isblank}, {"cntrl", iscntrl},
    {"digit", isdigit}, {"graph", isgraph}, {"lower", islower}, {"print", isprint},
    {"punct", ispunct}, {"space", isspace}, {"upper", isupper}, {"xdigit", isxdigit},
};

// One element of a parsed set before expansion: a byte, or a repeat
// of a byte (count 0 = fill up to the length of the first set).
struct element {
    unsigned char c;
    uint64_t repeat; // 1 for a plain byte
    bool fill;
};

// Reads one byte of set text, decoding a backslash escape.
unsigned char next_char(const char *&p)
{
    if (*p == '\\' && p[1]) {
        p++;
        const char *q = p;
        char c = parse_escape(&q);
        if (q == p) { // not a known escape: the byte stands for itself
            c = *p;
            q = p + 1;
        }
        p = q;
        return static_cast<unsigned char>(c);
    }
    return static_cast<unsigned char>(*p++);
}

// Parses a set; in the second set of a translation only [:upper:] and
// [:lower:] name classes (to map the letters of the other case).
std::vector<element> parse_set(const char *text, bool second, bool translating, bool *has_fill)
{
    std::vector<element> v;
    const char *p = text;
    while (*p) {
        if (p[0] == '[' && p[1] == ':') {
            const char *end = strstr(p + 2, ":]");
            if (end) {
                std::string name(p + 2, end);
                const class_name *cl = nullptr;
                for (auto &k : classes)
                    if (name == k.name)
                        cl = &k;
                if (!cl)
                    die_with_error("invalid character class '%s'", name.c_str());
                if (second && translating && name != "upper" && name != "lower")
                    die_with_error("when translating, the only character classes that may appear in\n"
                                   "string2 are 'upper' and 'lower'");
                for (int c = 0; c < 256; c++)
                    if (cl->test(c))
                        v.push_back({static_cast<unsigned char>(c), 1, false});
                p = end + 2;
                continue;
            }
        }
        if (p[0] == '[' && p[1] == '=' && p[2] && p[3] == '=' && p[4] == ']') {
            if (second && translating)
                die_with_error("[=c=] expressions may not appear in string2 when translating");
            v.push_back({static_cast<unsigned char>(p[2]), 1, false});
            p += 5;
            continue;
        }
        if (second && p[0] == '[' && p[1]) {
            const char *q = p + 1;
            unsigned char c = next_char(q);
            if (*q == '*') {
                const char *close = strchr(q, ']');
                if (close) {
                    std::string count(q + 1, close);
                    uint64_t n = 0;
                    bool fill = count.empty();
                    if (!fill) {
                        // Digits only; a leading 0 makes the count octal,
                        // as POSIX says.
                        unsigned base = count[0] == '0' ? 8 : 10;
                        for (char d : count) {
                            unsigned v = unsigned(d - '0');
                            if (v >= base || n > (UINT64_MAX - 1 - v) / base)
                                die_with_error("invalid repeat count '%s' in [c*n] construct", count.c_str());
                            n = n * base + v;
                        }
                        fill = n == 0;
                    }
                    if (fill)
                        *has_fill = true;
                    v.push_back({c, n, fill});
                    p = close + 1;
                    continue;
                }
            }
        }
        unsigned char c = next_char(p);
        if (*p == '-' && p[1]) {
            const char *q = p + 1;
            unsigned char hi = next_char(q);
            if (hi < c)
                die_with_error("range-endpoints of '%c-%c' are in reverse collating sequence order", c, hi);
            for (int x = c; x <= hi; x++)
                v.push_back({static_cast<unsigned char>(x), 1, false});
            p = q;
            continue;
        }
        v.push_back({c, 1, false});
    }
    return v;
}

// The bytes of a set. No byte beyond the first `fill_to` (the length of
// the first set, when expanding the second) can matter, so a long repeat
// stops there: [a*4000000000] costs no memory.
std::string expand(const std::vector<element> &v, size_t fill_to)
{
    const uint64_t most = fill_to ? fill_to : 1;
    uint64_t fixed = 0;
    for (auto &e : v)
        if (!e.fill)
            fixed += e.repeat < most ? e.repeat : most;
    std::string s;
    for (auto &e : v) {
        if (e.fill)
            s.append(fill_to > fixed ? size_t(fill_to - fixed) : 0, char(e.c));
        else
            s.append(size_t(e.repeat < most ? e.repeat : most), char(e.c));
    }
    return s;
}

} // namespace

int tr_main(int argc, char **argv)
{
    static const struct option tr_longs[] = {
        {"complement", 0, nullptr, 'c'}, {"delete", 0, nullptr, 'd'}, {"squeeze-repeats", 0, nullptr, 's'},
        {"truncate-set1", 0, nullptr, 't'}, {nullptr, 0, nullptr, 0}};
    long_opts = tr_longs;
    opt_rules = "-1:?2";
    uint32_t opt = parse_opts(argc, argv, "+cCdst");
    argv += optind;
    argc -= optind;
    bool del = opt & TR_D, squeeze = opt & TR_S, cpl = opt & (TR_C | TR_BIGC);
    use_locale(LC_CTYPE); // the classes [:alpha:] and the others
    bool translate = !del && argc == 2;
    if (!del && !squeeze && argc < 2)
        die_with_error("missing operand after '%s'", argv[0]);
    if (del && !squeeze && argc > 1)
        die_with_error("extra operand '%s'", argv[1]);
    if (del && squeeze && argc < 2)
        die_with_error("missing operand after '%s'", argv[0]);

    bool fill1 = false, fill2 = false;
    std::string set1 = expand(parse_set(argv[0], false, false, &fill1), 0);
    if (cpl) {
        bool in[256] = {};
        for (unsigned char c : set1)
            in[c] = true;
        set1.clear();
        for (int c = 0; c < 256; c++)
            if (!in[c])
                set1.push_back(char(c));
    }
    std::string set2;
    if (argc == 2) {
        auto v = parse_set(argv[1], true, translate, &fill2);
        set2 = expand(v, set1.size());
        if (translate) {
            if (set2.empty() && !set1.empty())
                die_with_error("when not truncating set1, string2 must be non-empty");
            if (opt & TR_T) {
                if (set1.size() > set2.size())
                    set1.resize(set2.size());
            } else if (set2.size() < set1.size()) {
                set2.append(set1.size() - set2.size(), set2.back());
            }
        }
    }

    unsigned char map[256];
    bool remove[256] = {}, squeezable[256] = {};
    for (int c = 0; c < 256; c++)
        map[c] = static_cast<unsigned char>(c);
    if (translate) {
        for (size_t i = 0; i < set1.size(); i++)
            map[static_cast<unsigned char>(set1[i])] = static_cast<unsigned char>(set2[i]);
        // With -c the complement maps in ascending order; with -C the last
        // byte of set2 takes every byte outside set1 as GNU does.
    }
    if (del)
        for (unsigned char c : set1)
            remove[c] = true;
    if (squeeze)
        for (unsigned char c : (argc == 2 ? set2 : set1))
            squeezable[c] = true;

    fflush(stdout);
    out_buffer out;
    char buf[64 * 1024];
    int last = -1;
    for (;;) {
        ssize_t r = safe_read(0, buf, sizeof buf);
        if (r == 0)
            break;
        if (r < 0) {
            report_syserror("read error");
            return 1;
        }
        unsigned char *p = reinterpret_cast<unsigned char *>(buf), *e = p + r;
        if (!del && !squeeze) {
            for (unsigned char *q = p; q < e; q++)
                *q = map[*q];
            out.put(buf, size_t(r));
        } else {
            unsigned char *w = p;
            for (unsigned char *q = p; q < e; q++) {
                unsigned char c = *q;
                if (remove[c])
                    continue;
                c = map[c];
                if (squeezable[c] && c == last)
                    continue;
                last = c;
                *w++ = c;
            }
            out.put(buf, size_t(w - p));
        }
        if (out.failed)
            return 1;
    }
    return out.flush() ? 0 : 1;
}
