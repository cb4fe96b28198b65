// printf: format and print data. The format is reused while arguments
// remain; missing arguments count as empty or zero. Numeric arguments may
// be decimal, octal (0...), hexadecimal (0x...) or 'c (a character's code);
// a bad number is reported and the exit status becomes 1.
#include "common/common.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <string>

namespace {

struct printf_state {
    char **args;
    int status = 0;
    bool stop = false; // \c seen
};

const char *next_arg(printf_state &st)
{
    if (!*st.args)
        return nullptr;
    return *st.args++;
}

// Checks how a numeric conversion ended; reports bad text.
void check_number(printf_state &st, const char *text, const char *end)
{
    if (errno == ERANGE) {
        report_syserror("%s", text);
        st.status = 1;
    } else if (end == text) {
        report_error("'%s': expected a numeric value", text);
        st.status = 1;
    } else if (*end) {
        report_error("'%s': value not completely converted", text);
        st.status = 1;
    }
}

bool char_constant(const char *text, long double *v)
{
    if (*text != '\'' && *text != '"')
        return false;
    *v = static_cast<unsigned char>(text[1]);
    return true;
}

intmax_t arg_signed(printf_state &st)
{
    const char *a = next_arg(st);
    if (!a)
        return 0;
    long double c;
    if (char_constant(a, &c))
        return intmax_t(c);
    char *end;
    errno = 0;
    intmax_t v = strtoimax(a, &end, 0);
    check_number(st, a, end);
    return v;
}

uintmax_t arg_unsigned(printf_state &st)
{
    const char *a = next_arg(st);
    if (!a)
        return 0;
    long double c;
    if (char_constant(a, &c))
        return uintmax_t(c);
    char *end;
    errno = 0;
    const char *p = a;
    while (*p == ' ' || *p == '\t')
        p++;
    uintmax_t v;
    if (*p == '-') {
        v = uintmax_t(strtoimax(a, &end, 0)); // -1 wraps, as in C
    } else {
        v = strtoumax(a, &end, 0);
    }
    check_number(st, a, end);
    return v;
}

long double arg_float(printf_state &st)
{
    const char *a = next_arg(st);
    if (!a)
        return 0;
    long double c;
    if (char_constant(a, &c))
        return c;
    char *end;
    errno = 0;
    long double v = strtold(a, &end);
    check_number(st, a, end);
    return v;
}

// Prints the text of a %b argument: escapes as in the format, octal
// written \0NNN, and \c ends all output.
void print_escaped_arg(printf_state &st, const char *s, std::string &out)
{
    while (*s) {
        if (*s != '\\') {
            out += *s++;
            continue;
        }
        s++;
        if (*s == 'c') {
            st.stop = true;
            return;
        }
        if (*s == '0') {
            // \0 followed by up to three octal digits.
            s++;
            unsigned v = 0;
            for (int i = 0; i < 3 && *s >= '0' && *s <= '7'; i++)
                v = v * 8 + unsigned(*s++ - '0');
            out += char(v);
            continue;
        }
        const char *q = s;
        char c = parse_escape(&q);
        if (q == s) { // not an escape: the backslash stands for itself
            out += '\\';
            continue;
        }
        out += c;
        s = q;
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// One pass over the format, taking arguments as its conversions ask.
void run_format(printf_state &st, const char *fmt, std::string &out)
{
    char buf[512];
    for (const char *p = fmt; *p && !st.stop;) {
        if (*p == '\\') {
            p++;
            if (*p == 'c') {
                st.stop = true;
                return;
            }
            const char *q = p;
            char c = parse_escape(&q);
            if (q == p) {
                out += '\\';
                continue;
            }
            out += c;
            p = q;
            continue;
        }
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        // %[flags][width][.precision]conversion
        std::string directive = "%";
        const char *q = p + 1;
        while (*q && strchr("-+ #0'", *q))
            directive += *q++;
        bool have_width = false, have_prec = false;
        int width = 0, prec = 0;
        if (*q == '*') {
            width = int(arg_signed(st));
            have_width = true;
            q++;
        } else {
            while (*q >= '0' && *q <= '9')
                directive += *q++;
        }
        if (*q == '.') {
            q++;
            if (*q == '*') {
                prec = int(arg_signed(st));
                have_prec = true;
                q++;
            } else {
                directive += '.';
                while (*q >= '0' && *q <= '9')
                    directive += *q++;
            }
        }
        // Length modifiers mean nothing here; skip them.
        while (*q && strchr("hlLqjzt", *q))
            q++;
        char conv = *q;
        if (!conv) {
            report_error("%s: missing conversion specifier", p);
            st.status = 1;
            return;
        }
        if (have_width && have_prec)
            directive += "*.*";
        else if (have_width)
            directive += "*";
        else if (have_prec)
            directive += ".*";
        auto emit = [&](const char *f, auto value) {
            int n;
            if (have_width && have_prec)
                n = snprintf(buf, sizeof buf, f, width, prec, value);
            else if (have_width)
                n = snprintf(buf, sizeof buf, f, width, value);
            else if (have_prec)
                n = snprintf(buf, sizeof buf, f, prec, value);
            else
                n = snprintf(buf, sizeof buf, f, value);
            if (n < 0)
                return;
            if (size_t(n) < sizeof buf) {
                out.append(buf, size_t(n));
                return;
            }
            std::string big(size_t(n) + 1, '\0');
            if (have_width && have_prec)
                snprintf(big.data(), big.size(), f, width, prec, value);
            else if (have_width)
                snprintf(big.data(), big.size(), f, width, value);
            else if (have_prec)
                snprintf(big.data(), big.size(), f, prec, value);
            else
                snprintf(big.data(), big.size(), f, value);
            out.append(big.data(), size_t(n));
        };
        switch (conv) {
        case 'd':
        case 'i':
            emit((directive + "j" + conv).c_str(), arg_signed(st));
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            emit((directive + "j" + conv).c_str(), arg_unsigned(st));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            emit((directive + "L" + conv).c_str(), arg_float(st));
            break;
        case 'c': {
            const char *a = next_arg(st);
            emit((directive + "c").c_str(), a ? int(static_cast<unsigned char>(*a)) : 0);
            break;
        }
        case 's': {
            const char *a = next_arg(st);
            emit((directive + "s").c_str(), a ? a : "");
            break;
        }
        case 'b': {
            const char *a = next_arg(st);
            std::string text;
            print_escaped_arg(st, a ? a : "", text);
            // The text may hold NUL bytes: width and precision by hand.
            const char *f = directive.c_str() + 1;
            bool left = false;
            for (; *f && strchr("-+ #0'", *f); f++)
                left |= *f == '-';
            if (!have_width)
                width = atoi(f);
            f += strspn(f, "0123456789*");
            if (*f == '.' && !have_prec) {
                have_prec = true;
                prec = atoi(f + 1);
            }
            if (width < 0) {
                left = true;
                width = -width;
            }
            if (have_prec && prec >= 0 && size_t(prec) < text.size())
                text.resize(size_t(prec));
            size_t pad = size_t(width) > text.size() ? size_t(width) - text.size() : 0;
            if (!left)
                out.append(pad, ' ');
            out += text;
            if (left)
                out.append(pad, ' ');
            break;
        }
        default:
            report_error("%.*s: invalid conversion specification", int(q - p + 1), p);
            st.status = 1;
            st.stop = true;
            return;
        }
        p = q + 1;
    }
}
#pragma GCC diagnostic pop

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
    std::string out;
    // The format is used again while it takes arguments and some remain.
    do {
        char **before = st.args;
        run_format(st, argv[1], out);
        if (st.args == before)
            break;
        if (out.size() > 65536) {
            fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    } while (*st.args && !st.stop);
    fwrite(out.data(), 1, out.size(), stdout);
    fflush_stdout_or_die();
    return st.status;
}
