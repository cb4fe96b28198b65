// seq: print a sequence of numbers from FIRST (1) by INCREMENT (1) up to
// LAST. Integers print exactly; otherwise the output has as many decimals
// as FIRST and INCREMENT have. -w pads to equal width, -s sets the
// separator, -f gives a printf format for the numbers.
//
// seq runs in-process (nofork): it allocates nothing and scans its own
// options, so that negative numbers are read as operands.
#include "common/common.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

struct seq_number {
    long double value;
    int decimals;  // digits after the decimal point, less an exponent
    bool integral; // plain integer text that fits in 64 bits
    long long ival;
};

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
    if (!dot && !exp && !strpbrk(p, "xXiInN")) {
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
    seq_number first = {1, 0, true, 1}, inc = {1, 0, true, 1};
    seq_number last = parse_seq_number(argv[argc - 1]);
    if (nargs >= 2)
        first = parse_seq_number(argv[i]);
    if (nargs == 3)
        inc = parse_seq_number(argv[i + 1]);
    if (inc.value == 0)
        die_with_error("invalid Zero increment value: '%s'", argv[i + 1]);
    const char *conv_start = nullptr;
    const char *conv = fmt ? check_format(fmt, &conv_start) : nullptr;

    bool printed = false;
    if (!fmt && first.integral && inc.integral && last.integral) {
        long long step = inc.ival, v = first.ival;
        int width = 0;
        if (equal_width) {
            char tmp[32];
            int w1 = snprintf(tmp, sizeof tmp, "%lld", first.ival), w2 = snprintf(tmp, sizeof tmp, "%lld", last.ival);
            width = w1 > w2 ? w1 : w2;
        }
        while (step > 0 ? v <= last.ival : v >= last.ival) {
            if (printed)
                fputs(sep, stdout);
            printf("%0*lld", width, v);
            printed = true;
            if (__builtin_add_overflow(v, step, &v))
                break;
        }
    } else {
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
            if (v == last.value)
                break;
        }
    }
    if (printed)
        putchar('\n');
    fflush_stdout_or_die();
    return 0;
}
