// printf: format and print data, as the shell's printf does. The format
// is reused while arguments remain; missing arguments count as empty or
// zero. Numeric arguments may be decimal, octal (0...), hexadecimal
// (0x...) or 'c (a character's code); a bad number is reported and the
// exit status becomes 1. The shell runs this in its own process.
#include "common/common.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <string>

namespace {

struct printf_state {
    char **args;
    int status = 0;
    bool stop = false; // \c in %b, or an error that ends the output
    std::string out;
};

const char *next_arg(printf_state &st) { return *st.args ? *st.args++ : nullptr; }

// A numeric argument: strto* over the text, or the code of the character
// after a leading quote. conv says which kind: 'd' signed, 'u' unsigned,
// 'f' floating point.
template <typename T>
T number(printf_state &st, const char *a, char conv)
{
    if (!a || !*a)
        return 0;
    if (*a == '\'' || *a == '"')
        return T((unsigned char)a[1]);
    char *end;
    errno = 0;
    T v;
    if (conv == 'f')
        v = T(strtod(a, &end));
    else if (conv == 'u' && a[strspn(a, " \t")] != '-')
        v = T(strtoumax(a, &end, 0));
    else
        v = T(strtoimax(a, &end, 0)); // (-1 wraps for %u, as in C)
    if (errno == ERANGE)
        report_syserror("%s", a);
    else if (end == a)
        report_error("%s: expected numeric value", a);
    else if (*end)
        report_error("%s: not completely converted", a);
    else
        return v;
    st.status = 1;
    return v;
}

// One escape after a backslash at *p (moved past it); pct_b: the rules of
// %b (\c ends the output, \0 takes three more octal digits). Unknown
// escapes keep their backslash.
void escape(printf_state &st, const char *&p, bool pct_b)
{
    static const char from[] = "abefnrtv\\", to[] = "\a\b\x1b\f\n\r\t\v\\";
    if (const char *k = *p ? strchr(from, *p) : nullptr) {
        st.out += to[k - from];
        p++;
    } else if (*p >= '0' && *p <= '7') {
        int v = 0, n = pct_b && *p == '0' ? 4 : 3;
        for (; n-- && *p >= '0' && *p <= '7'; p++)
            v = v * 8 + (*p - '0');
        st.out += char(v);
    } else if (pct_b && *p == 'c')
        st.stop = true;
    else
        st.out += '\\';
}

// A width or precision: digits of the format, or an argument for '*';
// out of int's range it is refused.
bool field(printf_state &st, const char *&q, int *v, const char *what)
{
    intmax_t n = 0;
    std::string text;
    if (*q == '*') {
        q++;
        const char *a = next_arg(st);
        text = a ? a : "";
        n = number<intmax_t>(st, a, 'd');
    } else {
        while (*q >= '0' && *q <= '9') {
            text += *q;
            if (n <= INT_MAX)
                n = n * 10 + (*q - '0');
            q++;
        }
    }
    if (n > INT_MAX || n < -INT_MAX) {
        report_error("invalid %s: '%s'", what, text.c_str());
        st.status = 1;
        st.stop = true;
        return false;
    }
    *v = int(n);
    return true;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename T>
void emit(printf_state &st, const std::string &f, int width, int prec, T value)
{
    int n = snprintf(nullptr, 0, f.c_str(), width, prec, value);
    if (n <= 0)
        return;
    size_t at = st.out.size();
    st.out.resize(at + size_t(n) + 1);
    snprintf(&st.out[at], size_t(n) + 1, f.c_str(), width, prec, value);
    st.out.resize(at + size_t(n));
}
#pragma GCC diagnostic pop

// One pass over the format, taking arguments as its conversions ask.
void run_format(printf_state &st, const char *fmt)
{
    for (const char *p = fmt; *p && !st.stop;) {
        if (*p == '\\') {
            escape(st, ++p, false);
            continue;
        }
        if (*p != '%') {
            st.out += *p++;
            continue;
        }
        if (p[1] == '%') {
            st.out += '%';
            p += 2;
            continue;
        }
        // %[flags][width][.precision]conversion, always printed as
        // %[flags]*.*conversion (no width: 0, no precision: -1)
        const char *q = p + 1;
        std::string f = "%";
        while (*q && strchr("-+ #0", *q))
            f += *q++;
        int width = 0, prec = -1;
        if (!field(st, q, &width, "field width"))
            return;
        if (*q == '.' && !field(st, ++q, &prec, "precision"))
            return;
        f += "*.*";
        char conv = *q;
        if (!conv) {
            report_error("missing format character");
            st.status = 2;
            st.stop = true;
            return;
        }
        const char *a = strchr("diouxXeEfFgGaAcsb", conv) ? next_arg(st) : nullptr;
        switch (conv) {
        case 'd':
        case 'i':
            emit(st, f + "j" + conv, width, prec, number<intmax_t>(st, a, 'd'));
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            emit(st, f + "j" + conv, width, prec, number<uintmax_t>(st, a, 'u'));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            use_locale(LC_NUMERIC); // the decimal point, read and printed
            emit(st, f + conv, width, prec, number<double>(st, a, 'f'));
            break;
        case 'c':
            emit(st, f + 'c', width, prec, a ? int((unsigned char)*a) : 0);
            break;
        case 's':
            emit(st, f + 's', width, prec, a ? a : "");
            break;
        case 'b': {
            // the text may hold NUL bytes: width and precision by hand
            printf_state text;
            for (const char *s = a ? a : ""; *s && !text.stop;) {
                if (*s == '\\')
                    escape(text, ++s, true);
                else
                    text.out += *s++;
            }
            st.stop = text.stop;
            if (prec >= 0 && size_t(prec) < text.out.size())
                text.out.resize(size_t(prec));
            bool left = f.find('-') != std::string::npos || width < 0;
            size_t w = size_t(width < 0 ? -width : width);
            size_t pad = w > text.out.size() ? w - text.out.size() : 0;
            if (!left)
                st.out.append(pad, ' ');
            st.out += text.out;
            if (left)
                st.out.append(pad, ' ');
            break;
        }
        default:
            report_error("%.*s: invalid directive", int(q - p + 1), p);
            st.status = 2;
            st.stop = true;
            return;
        }
        p = q + 1;
    }
}

} // namespace

int printf_main(int argc, char **argv)
{
    if (argc > 1 && !strcmp(argv[1], "--")) {
        argv++;
        argc--;
    }
    if (argc < 2)
        die_with_usage();
    printf_state st;
    st.args = argv + 2;
    // The format is used again while it takes arguments and some remain.
    do {
        char **before = st.args;
        run_format(st, argv[1]);
        if (st.args == before)
            break;
        if (st.out.size() > 65536) {
            fwrite(st.out.data(), 1, st.out.size(), stdout);
            st.out.clear();
        }
    } while (*st.args && !st.stop);
    fwrite(st.out.data(), 1, st.out.size(), stdout);
    fflush_stdout_or_die();
    return st.status;
}
