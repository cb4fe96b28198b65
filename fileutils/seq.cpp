// seq: print a sequence of numbers from FIRST (1) by INCREMENT (1) up to
// LAST. Integers print exactly; otherwise the output has as many decimals
// as FIRST and INCREMENT have. -w pads to equal width, -s sets the
// separator, -f gives a printf format for the numbers.
//
// seq runs in-process (nofork): what it allocates is freed on every way
// out, and it scans its own options, so that negative numbers are read as
// operands.
#include "common/common.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

struct seq_number {
    long double value;
    int decimals;  // digits after the decimal point, less an exponent
    bool integral; // plain integer text that fits in 64 bits
    bool whole;    // plain integer text of any length
    long long ival;
    const char *text; // the operand, blanks skipped
};

// Integers of any length, for sequences beyond 64 bits: a sign and the
// decimal digits without leading zeros ("0" for zero).
struct big_int {
    bool neg;
    std::string digits;
};

big_int to_big(const char *text)
{
    big_int b{*text == '-', {}};
    if (*text == '-' || *text == '+')
        text++;
    text += strspn(text, "0");
    b.digits = *text ? text : "0";
    if (b.digits == "0")
        b.neg = false;
    return b;
}

int compare_magnitude(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

int compare_big(const big_int &a, const big_int &b)
{
    if (a.neg != b.neg)
        return a.neg ? -1 : 1;
    int c = compare_magnitude(a.digits, b.digits);
    return a.neg ? -c : c;
}

// a + b, by magnitudes: a sum, or the larger less the smaller.
big_int add_big(const big_int &a, const big_int &b)
{
    const bool same = a.neg == b.neg;
    const bool a_larger = compare_magnitude(a.digits, b.digits) >= 0;
    const std::string &x = same || a_larger ? a.digits : b.digits;
    const std::string &y = same || a_larger ? b.digits : a.digits;
    std::string r(x.size() + 1, '0');
    int carry = 0;
    for (size_t i = 0; i < r.size(); i++) {
        int d = (i < x.size() ? x[x.size() - 1 - i] - '0' : 0) + carry;
        int e = i < y.size() ? y[y.size() - 1 - i] - '0' : 0;
        d = same ? d + e : d - e;
        carry = same ? d / 10 : (d < 0 ? -1 : 0);
        r[r.size() - 1 - i] = char('0' + (d + 10) % 10);
    }
    big_int s{same ? a.neg : (a_larger ? a.neg : b.neg), r.substr(std::min(r.find_first_not_of('0'), r.size() - 1))};
    if (s.digits == "0")
        s.neg = false;
    return s;
}

seq_number parse_seq_number(const char *text)
{
    seq_number n{};
    char *end;
    errno = 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    n.value = strtold(p, &end);
    if (end == p || *end || std::isnan(n.value))
        die_with_error("invalid floating point argument: '%s'", text);
    const char *dot = strchr(p, '.');
    const char *exp = strpbrk(p, "eE");
    if (strpbrk(p, "xXiInN")) {
        n.decimals = 0;
    } else {
        if (dot)
            n.decimals = int((exp ? exp : p + strlen(p)) - dot - 1);
        if (exp) {
            long e = strtol(exp + 1, nullptr, 10);
            n.decimals = n.decimals - int(e) > 0 ? n.decimals - int(e) : 0;
        }
    }
    n.text = p;
    if (!dot && !exp && !strpbrk(p, "xXiInN")) {
        const char *d = *p == '-' || *p == '+' ? p + 1 : p;
        n.whole = *d && !d[strspn(d, "0123456789")];
        errno = 0;
        n.ival = strtoll(p, &end, 10);
        n.integral = errno == 0 && !*end;
    }
    return n;
}

// Checks a -f format: text with exactly one floating-point conversion.
// Returns the position of the conversion letter; *start gets its '%'.
const char *check_format(const char *fmt, const char **start)
{
    const char *conv = nullptr;
    for (const char *p = fmt; *p; p++) {
        if (*p != '%')
            continue;
        if (p[1] == '%') {
            p++;
            continue;
        }
        if (conv)
            die_with_error("format '%s' has too many %% directives", fmt);
        *start = p;
        p++;
        p += strspn(p, "-+ #0'");
        p += strspn(p, "0123456789");
        if (*p == '.') {
            p++;
            p += strspn(p, "0123456789");
        }
        if (!*p || !strchr("eEfFgGaA", *p))
            die_with_error("format '%s' has unknown %%%c directive", fmt, *p ? *p : ' ');
        conv = p;
    }
    if (!conv)
        die_with_error("format '%s' has no %% directive", fmt);
    return conv;
}

// Prints one number with the -f format: the format with 'L' put in front
// of its conversion letter, done piecewise to avoid a copy.
void print_formatted(const char *fmt, const char *start, const char *conv, long double v)
{
    for (const char *p = fmt; p < start; p++) {
        if (*p == '%' && p[1] == '%')
            p++;
        putchar(*p);
    }
    char directive[64];
    size_t len = size_t(conv - start);
    if (len > sizeof directive - 3)
        die_with_error("format '%s' is too long", fmt);
    memcpy(directive, start, len);
    directive[len] = 'L';
    directive[len + 1] = *conv;
    directive[len + 2] = '\0';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    printf(directive, v);
#pragma GCC diagnostic pop
    for (const char *p = conv + 1; *p; p++) {
        if (*p == '%' && p[1] == '%')
            p++;
        putchar(*p);
    }
}

} // namespace

int seq_main(int argc, char **argv)
{
    const char *sep = "\n", *fmt = nullptr;
    bool equal_width = false;
    int i = 1;
    for (; i < argc; i++) {
        const char *a = argv[i];
        // A leading '-' before a digit or '.' is a negative number.
        if (a[0] != '-' || !a[1] || (a[1] >= '0' && a[1] <= '9') || a[1] == '.')
            break;
        if (!strcmp(a, "--")) {
            i++;
            break;
        }
        auto value = [&](const char *inline_value) -> const char * {
            if (*inline_value)
                return inline_value;
            if (++i >= argc)
                die_with_usage();
            return argv[i];
        };
        if (!strcmp(a, "-w") || !strcmp(a, "--equal-width"))
            equal_width = true;
        else if (!strncmp(a, "-s", 2))
            sep = value(a + 2);
        else if (!strncmp(a, "--separator=", 12))
            sep = a + 12;
        else if (!strncmp(a, "-f", 2))
            fmt = value(a + 2);
        else if (!strncmp(a, "--format=", 9))
            fmt = a + 9;
        else
            die_with_usage();
    }
    int nargs = argc - i;
    if (nargs < 1 || nargs > 3)
        die_with_usage();
    if (fmt && equal_width)
        die_with_error("format string may not be specified when printing equal width strings");
    seq_number first = {1, 0, true, true, 1, "1"}, inc = {1, 0, true, true, 1, "1"};
    seq_number last = parse_seq_number(argv[argc - 1]);
    if (nargs >= 2)
        first = parse_seq_number(argv[i]);
    if (nargs == 3)
        inc = parse_seq_number(argv[i + 1]);
    if (inc.value == 0)
        die_with_error("invalid Zero increment value: '%s'", argv[i + 1]);
    const char *conv_start = nullptr;
    const char *conv = fmt ? check_format(fmt, &conv_start) : nullptr;

    // A reader that went away (with SIGPIPE ignored) ends the sequence.
    clearerr(stdout);
    bool printed = false;
    if (!fmt && first.whole && inc.whole && last.whole) {
        big_int v = to_big(first.text), step = to_big(inc.text), end = to_big(last.text);
        size_t width = 0;
        if (equal_width)
            width = std::max(v.digits.size() + v.neg, end.digits.size() + end.neg);
        const bool up = !step.neg;
        bool fast = first.integral && inc.integral && last.integral;
        long long fv = first.ival;
        for (;;) {
            if (fast) {
                // 64 bits while they last; beyond them, digit strings.
                if (up ? fv > last.ival : fv < last.ival)
                    break;
                if (printed)
                    fputs(sep, stdout);
                printf("%0*lld", int(width), fv);
                long long next;
                if (__builtin_add_overflow(fv, inc.ival, &next)) {
                    fast = false;
                    v = add_big(to_big(std::to_string(fv).c_str()), step);
                }
                fv = next;
            } else {
                int c = compare_big(v, end);
                if (up ? c > 0 : c < 0)
                    break;
                if (printed)
                    fputs(sep, stdout);
                size_t len = v.digits.size() + v.neg;
                if (v.neg)
                    putchar('-');
                for (size_t k = len; k < width; k++)
                    putchar('0');
                fputs(v.digits.c_str(), stdout);
                v = add_big(v, step);
            }
            printed = true;
            if (ferror(stdout))
                break;
        }
    } else {
        use_locale(LC_NUMERIC); // the decimal point
        int decimals = first.decimals > inc.decimals ? first.decimals : inc.decimals;
        int width = 0;
        if (equal_width) {
            char tmp[64];
            int w1 = snprintf(tmp, sizeof tmp, "%.*Lf", decimals, first.value);
            int w2 = snprintf(tmp, sizeof tmp, "%.*Lf", decimals, last.value);
            width = w1 > w2 ? w1 : w2;
        }
        // Each value is computed from the start, so steps do not drift;
        // the last one may round up to LAST within the printed precision.
        for (unsigned long long k = 0;; k++) {
            long double v = first.value + (long double)k * inc.value;
            if (inc.value > 0 ? v > last.value : v < last.value) {
                char a[64], b[64];
                snprintf(a, sizeof a, "%.*Lf", decimals, v);
                snprintf(b, sizeof b, "%.*Lf", decimals, last.value);
                if (fmt || decimals == 0 || strcmp(a, b))
                    break;
                v = last.value;
            }
            if (printed)
                fputs(sep, stdout);
            if (fmt)
                print_formatted(fmt, conv_start, conv, v);
            else
                printf("%0*.*Lf", width, decimals, v);
            printed = true;
            if (v == last.value || ferror(stdout))
                break;
        }
    }
    if (printed)
        putchar('\n');
    fflush_stdout_or_die();
    return 0;
}
