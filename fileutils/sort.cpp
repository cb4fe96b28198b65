// sort: sort, merge (-m) or check (-c, -C) lines of text. Keys (-k) select
// fields split at a separator (-t) or at blank-to-text transitions; each key
// compares as text (with -b -d -f -i), numbers (-n), general numbers (-g),
// sizes with suffixes (-h), month names (-M) or versions (-V). Unless -s or
// -u, lines whose keys tie compare whole as a last resort.
//
// Everything is read into memory first, so -o may name one of the inputs.
#include "common/common.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

enum : uint32_t {
    SORT_B = 1 << 0, SORT_D = 1 << 1, SORT_F = 1 << 2, SORT_G = 1 << 3, SORT_I = 1 << 4, SORT_M = 1 << 5,
    SORT_N = 1 << 6, SORT_R = 1 << 7, SORT_H = 1 << 8, SORT_V = 1 << 9,
    // options that are not ordering modifiers
    SORT_U = 1 << 10, SORT_K = 1 << 11, SORT_T = 1 << 12, SORT_S = 1 << 13, SORT_O = 1 << 14,
    SORT_Z = 1 << 15, SORT_C = 1 << 16, SORT_BIGC = 1 << 17, SORT_MERGE = 1 << 18,
    SORT_BIGT = 1 << 19, SORT_BIGS = 1 << 20, SORT_PARALLEL = 1 << 21,
};
constexpr uint32_t ORDERING = SORT_B | SORT_D | SORT_F | SORT_G | SORT_I | SORT_M | SORT_N | SORT_R | SORT_H | SORT_V;

struct line_rec {
    const char *p;
    size_t len;
};

// A line with order-keeping summaries of its first two keys (see
// key_prefix); `exact` bit i: summary i decides equality too.
struct prefixed_line {
    uint64_t prefix[2];
    line_rec line;
    unsigned exact;
};

struct sort_key {
    size_t field1 = 1, char1 = 1; // start: field and character, 1-based
    size_t field2 = 0, char2 = 0; // end: field 0 = end of line; char 0 = end of field
    uint32_t flags = 0;           // ordering options of this key
    bool blank_start = false, blank_end = false;
};

// Plain data only: a program-wide object with a destructor costs every
// applet's start and exit.
struct sort_config {
    sort_key *keys = nullptr;
    size_t nkeys = 0;
    int sep = -1; // -t character, -1 for blank transitions
    bool last_resort = true;
    bool global_reverse = false;
};

sort_config cfg;

// A key's ordering options must make one order: one kind of number (or
// version or month), and no ignoring of characters in numbers.
void check_key_options(uint32_t f)
{
    int kinds = !!(f & SORT_N) + !!(f & SORT_G) + !!(f & SORT_H) + !!(f & SORT_M) + !!(f & SORT_V);
    bool ignoring = f & (SORT_D | SORT_I), numeric = f & (SORT_N | SORT_G | SORT_H | SORT_M);
    if (kinds <= 1 && !(ignoring && numeric))
        return;
    static const struct {
        uint32_t bit;
        char letter;
    } shown[] = {{SORT_D, 'd'}, {SORT_F, 'f'}, {SORT_G, 'g'}, {SORT_H, 'h'}, {SORT_I, 'i'},
                 {SORT_M, 'M'}, {SORT_N, 'n'}, {SORT_V, 'V'}};
    std::string letters;
    for (auto &s : shown)
        if ((f & s.bit) && !(s.bit == SORT_I && (f & SORT_D)))
            letters += s.letter;
    die_with_error("options '-%s' are incompatible", letters.c_str());
}

void add_key(const sort_key &k)
{
    check_key_options(k.flags);
    cfg.keys = static_cast<sort_key *>(xrealloc(cfg.keys, (cfg.nkeys + 1) * sizeof *cfg.keys));
    cfg.keys[cfg.nkeys++] = k;
}

inline bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

const char *skip_blanks(const char *p, const char *e)
{
    while (p < e && is_blank(*p))
        p++;
    return p;
}

// Start of field n (1-based) of [p, e).
const char *field_start(const char *p, const char *e, size_t n)
{
    for (size_t f = 1; f < n && p < e; f++) {
        if (cfg.sep >= 0) {
            const char *t = static_cast<const char *>(memchr(p, cfg.sep, size_t(e - p)));
            p = t ? t + 1 : e;
        } else {
            p = skip_blanks(p, e);
            while (p < e && !is_blank(*p))
                p++;
        }
    }
    return p;
}

void key_range(const line_rec &l, const sort_key &k, const char **kb, const char **ke)
{
    const char *s = l.p, *e = l.p + l.len;
    const char *b = field_start(s, e, k.field1);
    if (k.blank_start)
        b = skip_blanks(b, e);
    b = size_t(e - b) > k.char1 - 1 ? b + k.char1 - 1 : e;
    const char *end = e;
    if (k.field2) {
        const char *f = field_start(s, e, k.field2);
        if (k.char2 == 0) {
            if (cfg.sep >= 0) {
                const char *t = static_cast<const char *>(memchr(f, cfg.sep, size_t(e - f)));
                end = t ? t : e;
            } else {
                f = skip_blanks(f, e);
                while (f < e && !is_blank(*f))
                    f++;
                end = f;
            }
        } else {
            if (k.blank_end)
                f = skip_blanks(f, e);
            end = size_t(e - f) > k.char2 ? f + k.char2 : e;
        }
    }
    if (end < b)
        end = b;
    *kb = b;
    *ke = end;
}

int compare_bytes(const char *a, size_t al, const char *b, size_t bl)
{
    int r = memcmp(a, b, al < bl ? al : bl);
    if (r)
        return r;
    return al < bl ? -1 : al > bl;
}

// Text comparison that skips bytes (-d, -i) and folds case (-f).
int compare_text(const char *a, const char *ae, const char *b, const char *be, uint32_t fl)
{
    for (;;) {
        if (fl & (SORT_D | SORT_I)) {
            auto skip = [fl](unsigned char c) {
                if (fl & SORT_D)
                    return !(isalnum(c) || is_blank(char(c)));
                return !isprint(c);
            };
            while (a < ae && skip(static_cast<unsigned char>(*a)))
                a++;
            while (b < be && skip(static_cast<unsigned char>(*b)))
                b++;
        }
        if (a == ae || b == be)
            return (a != ae) - (b != be);
        unsigned char ca = static_cast<unsigned char>(*a++), cb = static_cast<unsigned char>(*b++);
        if (fl & SORT_F) {
            ca = static_cast<unsigned char>(toupper(ca));
            cb = static_cast<unsigned char>(toupper(cb));
        }
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
}

// A decimal number as text: sign, integer digits without leading zeros,
// fraction digits without trailing zeros.
struct num_text {
    bool neg;
    const char *ip, *ie, *fp, *fe;
    const char *end; // just after the number
};

num_text scan_number(const char *p, const char *e)
{
    num_text n{};
    p = skip_blanks(p, e);
    if (p < e && *p == '-') {
        n.neg = true;
        p++;
    }
    while (p < e && *p == '0')
        p++;
    n.ip = p;
    while (p < e && *p >= '0' && *p <= '9')
        p++;
    n.ie = p;
    n.fp = n.fe = p;
    if (p < e && *p == '.') {
        n.fp = ++p;
        while (p < e && *p >= '0' && *p <= '9')
            p++;
        n.fe = p;
        while (n.fe > n.fp && n.fe[-1] == '0')
            n.fe--;
    }
    n.end = p;
    if (n.ip == n.ie && n.fp == n.fe)
        n.neg = false; // zero has no sign
    return n;
}

int compare_magnitude(const num_text &a, const num_text &b)
{
    size_t al = size_t(a.ie - a.ip), bl = size_t(b.ie - b.ip);
    if (al != bl)
        return al < bl ? -1 : 1;
    int r = memcmp(a.ip, b.ip, al);
    if (r)
        return r < 0 ? -1 : 1;
    return compare_text(a.fp, a.fe, b.fp, b.fe, 0);
}

int compare_numbers(const num_text &a, const num_text &b)
{
    if (a.neg != b.neg)
        return a.neg ? -1 : 1;
    int r = compare_magnitude(a, b);
    return a.neg ? -r : r;
}

int suffix_rank(const num_text &n, const char *e)
{
    // A unit letter counts after a number other than zero ("0K" is 0,
    // "Mar" no number).
    static const char units[] = "KMGTPEZYRQ";
    if ((n.ip != n.ie || n.fp != n.fe) && n.end < e) {
        char c = *n.end == 'k' ? 'K' : *n.end;
        if (const char *u = c ? strchr(units, c) : nullptr)
            return int(u - units) + 1;
    }
    return 0;
}

int compare_human(const char *a, const char *ae, const char *b, const char *be)
{
    num_text na = scan_number(a, ae), nb = scan_number(b, be);
    if (na.neg != nb.neg)
        return na.neg ? -1 : 1;
    int ra = suffix_rank(na, ae), rb = suffix_rank(nb, be);
    if (ra != rb)
        return (ra < rb ? -1 : 1) * (na.neg ? -1 : 1);
    return compare_numbers(na, nb);
}

// -g: strtold; text that is no number sorts first, then NaN, then numbers.
int compare_general(const char *a, const char *ae, const char *b, const char *be)
{
    auto value = [](const char *p, const char *e, long double *v) {
        std::string s(p, e);
        char *end;
        *v = strtold(s.c_str(), &end);
        return end != s.c_str();
    };
    long double va, vb;
    bool oka = value(a, ae, &va), okb = value(b, be, &vb);
    if (!oka || !okb)
        return oka - okb;
    bool nana = std::isnan(va), nanb = std::isnan(vb);
    if (nana || nanb)
        return nanb - nana;
    return va < vb ? -1 : va > vb;
}

int month_of(const char *p, const char *e)
{
    static const char months[] = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
    p = skip_blanks(p, e);
    if (e - p < 3)
        return 0;
    char m[3];
    for (int i = 0; i < 3; i++)
        m[i] = char(toupper(static_cast<unsigned char>(p[i])));
    for (int i = 0; i < 12; i++)
        if (!memcmp(months + 3 * i, m, 3))
            return i + 1;
    return 0;
}

// Version order: runs of digits compare as numbers; in the text between
// them letters sort before other bytes and '~' before everything, even the
// end of the text.
int version_order(const char *p, const char *e)
{
    if (p == e || (*p >= '0' && *p <= '9'))
        return 0;
    unsigned char c = static_cast<unsigned char>(*p);
    if (isalpha(c))
        return c;
    return c == '~' ? -1 : c + 256;
}

int compare_version(const char *a, const char *ae, const char *b, const char *be)
{
    auto digit = [](const char *p, const char *e) { return p < e && *p >= '0' && *p <= '9'; };
    while (a < ae || b < be) {
        while ((a < ae && !digit(a, ae)) || (b < be && !digit(b, be))) {
            int oa = version_order(a, ae), ob = version_order(b, be);
            if (oa != ob)
                return oa < ob ? -1 : 1;
            a += a < ae;
            b += b < be;
        }
        while (a < ae && *a == '0')
            a++;
        while (b < be && *b == '0')
            b++;
        int first_diff = 0;
        while (digit(a, ae) && digit(b, be)) {
            if (!first_diff)
                first_diff = *a - *b;
            a++;
            b++;
        }
        if (digit(a, ae))
            return 1;
        if (digit(b, be))
            return -1;
        if (first_diff)
            return first_diff < 0 ? -1 : 1;
    }
    return 0;
}

int compare_key(const char *a, const char *ae, const char *b, const char *be, uint32_t fl)
{
    if (fl & SORT_N)
        return compare_numbers(scan_number(a, ae), scan_number(b, be));
    if (fl & SORT_H)
        return compare_human(a, ae, b, be);
    if (fl & SORT_G)
        return compare_general(a, ae, b, be);
    if (fl & SORT_M) {
        int ma = month_of(a, ae), mb = month_of(b, be);
        return ma < mb ? -1 : ma > mb;
    }
    if (fl & SORT_V)
        return compare_version(a, ae, b, be);
    if (fl & (SORT_D | SORT_F | SORT_I))
        return compare_text(a, ae, b, be, fl);
    return compare_bytes(a, size_t(ae - a), b, size_t(be - b));
}

// Whether the first key has a summary that keeps its order.
bool has_key_prefix(const sort_key &k)
{
    uint32_t f = k.flags & ~SORT_R;
    return f == 0 || f == SORT_F || f == SORT_N;
}

// A 64-bit summary of a line's key, so that most comparisons need not touch
// the line text: when two summaries differ, the keys compare the same way;
// equal summaries need the full comparison. For text keys it is the first
// 8 bytes (zero-padded, case-folded for -f); for -n the value as a double,
// since correct rounding may merge two values but never inverts them.
//
// *exact is set when equal summaries also mean equal keys: numbers of at
// most 15 significant digits (which doubles keep apart), and texts of at
// most 8 bytes without NUL bytes.
uint64_t key_prefix(const line_rec &l, const sort_key &k, bool *exact)
{
    const char *b, *e;
    key_range(l, k, &b, &e);
    if (k.flags & SORT_N) {
        num_text n = scan_number(b, e);
        *exact = (n.ie - n.ip) + (n.fe - n.fp) <= DBL_DIG;
        std::string text = n.neg ? "-" : "";
        text.append(n.ip, n.ie);
        if (n.ip == n.ie)
            text += '0';
        if (n.fp < n.fe) {
            text += '.';
            text.append(n.fp, n.fe);
        }
        double d = strtod(text.c_str(), nullptr);
        if (d == 0)
            d = 0; // -0 and 0 are equal
        uint64_t bits;
        memcpy(&bits, &d, sizeof bits);
        return (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
    }
    uint64_t v = 0;
    size_t n = size_t(e - b) < 8 ? size_t(e - b) : 8;
    *exact = size_t(e - b) <= 8 && !memchr(b, 0, n);
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        if (k.flags & SORT_F)
            c = static_cast<unsigned char>(toupper(c));
        v |= uint64_t(c) << (56 - 8 * i);
    }
    return v;
}

// Comparison by the keys alone (what -u calls equal).
int compare_keys(const line_rec &x, const line_rec &y, size_t first = 0)
{
    for (size_t i = first; i < cfg.nkeys; i++) {
        const sort_key &k = cfg.keys[i];
        const char *ab, *ae, *bb, *be;
        key_range(x, k, &ab, &ae);
        key_range(y, k, &bb, &be);
        int r = compare_key(ab, ae, bb, be, k.flags);
        if (r)
            return (k.flags & SORT_R) ? -r : r;
    }
    return 0;
}

int compare_lines(const line_rec &x, const line_rec &y, size_t first_key = 0)
{
    int r = compare_keys(x, y, first_key);
    if (r || !cfg.last_resort)
        return r;
    r = compare_bytes(x.p, x.len, y.p, y.len);
    return cfg.global_reverse ? -r : r;
}

// Parses -k POS1[,POS2]; POS is F[.C][OPTS].
sort_key parse_key(const char *text, uint32_t global)
{
    sort_key k;
    const char *p = text;
    auto number = [&](size_t *out, bool allow_zero) {
        if (*p < '0' || *p > '9')
            die_with_error("invalid number in key '%s'", text);
        char *end;
        unsigned long long v = strtoull(p, &end, 10);
        if (v == 0 && !allow_zero)
            die_with_error("field number is zero: invalid field specification '%s'", text);
        *out = size_t(v);
        p = end;
    };
    auto modifiers = [&](bool *blank) {
        for (; *p && *p != ','; p++) {
            const char *opts = "bdfgiMnrhV";
            const char *o = strchr(opts, *p);
            if (!o)
                die_with_error("invalid key modifier '%c' in '%s'", *p, text);
            if (*p == 'b')
                *blank = true;
            else
                k.flags |= 1u << (o - opts);
        }
    };
    number(&k.field1, false);
    if (*p == '.') {
        p++;
        number(&k.char1, false);
    }
    modifiers(&k.blank_start);
    if (*p == ',') {
        p++;
        number(&k.field2, false);
        if (*p == '.') {
            p++;
            number(&k.char2, true);
        }
        modifiers(&k.blank_end);
    }
    // A key with no ordering options of its own takes the global ones.
    if (!k.flags && !k.blank_start && !k.blank_end) {
        k.flags = global & ORDERING & ~SORT_B;
        k.blank_start = k.blank_end = global & SORT_B;
    }
    return k;
}

void split_lines(char *buf, size_t len, char eol, std::vector<line_rec> &lines)
{
    const char *p = buf, *e = buf + len;
    while (p < e) {
        const char *nl = static_cast<const char *>(memchr(p, eol, size_t(e - p)));
        const char *le = nl ? nl : e;
        lines.push_back({p, size_t(le - p)});
        p = nl ? nl + 1 : e;
    }
}

// -m: merges inputs that are each sorted already; of equal lines, the
// one from the earlier input comes first.
void merge_inputs(std::vector<line_rec> &lines, const std::vector<size_t> &file_ends)
{
    std::vector<size_t> next, end;
    size_t start = 0;
    for (size_t e : file_ends) {
        next.push_back(start);
        end.push_back(e);
        start = e;
    }
    std::vector<line_rec> merged;
    merged.reserve(lines.size());
    for (;;) {
        size_t best = SIZE_MAX;
        for (size_t f = 0; f < next.size(); f++)
            if (next[f] < end[f] && (best == SIZE_MAX || compare_lines(lines[next[f]], lines[next[best]]) < 0))
                best = f;
        if (best == SIZE_MAX)
            break;
        merged.push_back(lines[next[best]++]);
    }
    lines.swap(merged);
}

} // namespace

int sort_main(int argc, char **argv)
{
    str_list *key_texts = nullptr;
    const char *sep = nullptr, *outfile = nullptr, *ignored = nullptr;
    use_locale(LC_CTYPE);   // letters and blanks of -f, -d, -i, -b
    use_locale(LC_NUMERIC); // the decimal point of -g
    static const struct option sort_longs[] = {
        {"ignore-leading-blanks", 0, nullptr, 'b'}, {"dictionary-order", 0, nullptr, 'd'},
        {"ignore-case", 0, nullptr, 'f'}, {"general-numeric-sort", 0, nullptr, 'g'},
        {"ignore-nonprinting", 0, nullptr, 'i'}, {"month-sort", 0, nullptr, 'M'},
        {"numeric-sort", 0, nullptr, 'n'}, {"reverse", 0, nullptr, 'r'},
        {"human-numeric-sort", 0, nullptr, 'h'}, {"version-sort", 0, nullptr, 'V'},
        {"unique", 0, nullptr, 'u'}, {"key", 1, nullptr, 'k'}, {"field-separator", 1, nullptr, 't'},
        {"stable", 0, nullptr, 's'}, {"output", 1, nullptr, 'o'}, {"zero-terminated", 0, nullptr, 'z'},
        {"check", 0, nullptr, 'c'}, {"merge", 0, nullptr, 'm'}, {"temporary-directory", 1, nullptr, 'T'},
        {"buffer-size", 1, nullptr, 'S'}, {"parallel", 1, nullptr, 256}, {nullptr, 0, nullptr, 0}};
    long_opts = sort_longs;
    opt_rules = "k::";
    fatal_exit_code = 2; // sort's failures, usage included, end with 2
    uint32_t opt = parse_opts(argc, argv, "bdfgiMnrhVuk:t:so:zcCmT:S:", &key_texts, &sep, &outfile, &ignored,
                              &ignored, &ignored);
    cfg = sort_config{};
    if ((opt & SORT_C) && (opt & SORT_BIGC))
        die_with_error("options '-cC' are incompatible");
    if (sep) {
        if (!strcmp(sep, "\\0"))
            cfg.sep = 0;
        else if (strlen(sep) != 1)
            die_with_error("multi-character tab '%s'", sep);
        else
            cfg.sep = static_cast<unsigned char>(*sep);
    }
    for (str_list *l = key_texts; l; l = l->next)
        add_key(parse_key(l->data, opt));
    str_list_free(&key_texts);
    if (!cfg.nkeys) {
        sort_key whole;
        whole.flags = opt & ORDERING & ~SORT_B;
        whole.blank_start = whole.blank_end = opt & SORT_B;
        add_key(whole);
    }
    bool unique = opt & SORT_U;
    cfg.last_resort = !(opt & (SORT_S | SORT_U));
    cfg.global_reverse = opt & SORT_R;
    char eol = (opt & SORT_Z) ? '\0' : '\n';
    bool check = opt & (SORT_C | SORT_BIGC);

    char **names = argv + optind;
    if (check && names[0] && names[1])
        die_with_error("extra operand '%s' not allowed with -c", names[1]);
    std::vector<char *> buffers;
    std::vector<line_rec> lines;
    std::vector<size_t> file_ends; // where each input's lines end in `lines`
    int status = 0;
    for (const char *const *n = operands_or_stdin(names); *n; n++) {
        int fd = open_input(*n);
        if (fd < 0)
            die_with_error("can't open '%s': %s", *n, strerror(errno));
        size_t len;
        char *b = read_fd_whole(fd, *n, &len);
        close_input(fd);
        if (!b)
            return 2;
        buffers.push_back(b);
        split_lines(b, len, eol, lines);
        file_ends.push_back(lines.size());
    }

    auto less = [](const line_rec &a, const line_rec &b) { return compare_lines(a, b) < 0; };
    if (check) {
        for (size_t i = 1; i < lines.size(); i++) {
            int r = compare_lines(lines[i - 1], lines[i]);
            if (r > 0 || (unique && r == 0)) {
                if (opt & SORT_C) {
                    fflush(stdout);
                    fprintf(stderr, "%s: %s:%zu: disorder: ", applet_name,
                            names[0] && strcmp(names[0], "-") ? names[0] : "-", i + 1);
                    fwrite(lines[i].p, 1, lines[i].len, stderr);
                    fputc('\n', stderr);
                }
                status = 1;
                break;
            }
        }
    } else {
        // Ties under the last resort are identical lines, so an unstable
        // sort gives the same output; -s and -u need the input order.
        const sort_key &k0 = cfg.keys[0];
        if (opt & SORT_MERGE) {
            merge_inputs(lines, file_ends);
        } else if (has_key_prefix(k0)) {
            // Summaries of the first two keys; the text is read only when
            // they cannot decide.
            size_t nsum = cfg.nkeys > 1 && has_key_prefix(cfg.keys[1]) ? 2 : 1;
            bool rev[2] = {bool(k0.flags & SORT_R), nsum > 1 && (cfg.keys[1].flags & SORT_R)};
            std::vector<prefixed_line> pl(lines.size());
            for (size_t i = 0; i < lines.size(); i++) {
                prefixed_line &q = pl[i];
                q = {{0, 0}, lines[i], 0};
                for (size_t j = 0; j < nsum; j++) {
                    bool exact;
                    q.prefix[j] = key_prefix(lines[i], cfg.keys[j], &exact);
                    q.exact |= unsigned(exact) << j;
                }
            }
            auto pless = [&rev, nsum](const prefixed_line &a, const prefixed_line &b) {
                size_t j = 0;
                for (; j < nsum; j++) {
                    if (a.prefix[j] != b.prefix[j])
                        return (a.prefix[j] < b.prefix[j]) != rev[j];
                    if (!(a.exact & b.exact & (1u << j)))
                        break; // equal summaries, keys maybe not: compare them
                }
                return compare_lines(a.line, b.line, j) < 0;
            };
            if (cfg.last_resort)
                std::sort(pl.begin(), pl.end(), pless);
            else
                std::stable_sort(pl.begin(), pl.end(), pless);
            for (size_t i = 0; i < lines.size(); i++)
                lines[i] = pl[i].line;
        } else if (cfg.last_resort) {
            std::sort(lines.begin(), lines.end(), less);
        } else {
            std::stable_sort(lines.begin(), lines.end(), less);
        }
        int fd = 1;
        if (outfile && strcmp(outfile, "-"))
            fd = xopen(outfile, O_WRONLY | O_CREAT | O_TRUNC);
        fflush(stdout);
        out_buffer out(fd);
        const line_rec *prev = nullptr;
        for (const line_rec &l : lines) {
            if (unique && prev && compare_keys(*prev, l) == 0)
                continue;
            prev = &l;
            out.put(l.p, l.len);
            out.put(eol);
        }
        if (!out.flush())
            status = 2;
        if (fd != 1 && close(fd) != 0) {
            report_syserror("%s", outfile);
            status = 2;
        }
    }
    for (char *b : buffers)
        free(b);
    return status;
}
