// expr: evaluate an expression given as separate arguments and print its
// value. Exit status 0 when the value is neither empty nor 0, 1 when it
// is, 2 for an invalid expression, 3 for other errors.
#include "common/common.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <regex.h>
#include <string>

namespace {

struct value {
    std::string text;
    bool is_int = false;
    long long num = 0;
};

value from_int(long long n)
{
    value v;
    v.is_int = true;
    v.num = n;
    v.text = std::to_string(n);
    return v;
}

value from_text(std::string s)
{
    value v;
    v.text = std::move(s);
    return v;
}

// An integer is an optional '-' and decimal digits, nothing else. One
// beyond 64 bits is an error, unless `quiet` (then it is no integer).
bool as_int(const value &v, long long *out, bool quiet = false)
{
    if (v.is_int) {
        *out = v.num;
        return true;
    }
    const char *s = v.text.c_str();
    const char *d = *s == '-' ? s + 1 : s;
    if (!*d || strspn(d, "0123456789") != strlen(d))
        return false;
    errno = 0;
    *out = strtoll(s, nullptr, 10);
    if (errno && quiet)
        return false;
    if (errno)
        die_with_error("integer is too large: '%s'", s);
    return true;
}

// A position or length of substr: false unless an integer; a value too
// large for 64 bits counts as the largest (it lies beyond any string),
// a negative one as 0.
bool position_of(const char *s, unsigned long long *out)
{
    const char *d = *s == '-' ? s + 1 : s;
    if (!*d || strspn(d, "0123456789") != strlen(d))
        return false;
    errno = 0;
    unsigned long long v = strtoull(d, nullptr, 10);
    *out = *s == '-' ? 0 : errno ? ULLONG_MAX : v;
    return true;
}

bool is_null(const value &v)
{
    long long n;
    return v.text.empty() || (as_int(v, &n) && n == 0);
}

struct expr_parser {
    char **args;
    int pos = 0;
    // Above 0 while a part is parsed whose value cannot matter (the right
    // side of "|" after a true left side, of "&" after a false one): its
    // arithmetic errors are none, as it is not evaluated.
    int skipping = 0;

    const char *peek() const { return args[pos]; }
    bool at(const char *op) const { return args[pos] && !strcmp(args[pos], op); }
    [[noreturn]] void syntax() const { die_with_error("syntax error"); }
    const char *take()
    {
        if (!args[pos])
            syntax();
        return args[pos++];
    }

    bool null(const value &v)
    {
        long long n;
        return v.text.empty() || (as_int(v, &n, skipping > 0) && n == 0);
    }
    value parse_or()
    {
        value l = parse_and();
        while (at("|")) {
            pos++;
            bool decided = !null(l);
            skipping += decided;
            value r = parse_and();
            skipping -= decided;
            if (!decided)
                l = null(r) ? from_int(0) : r;
        }
        return l;
    }
    value parse_and()
    {
        value l = parse_compare();
        while (at("&")) {
            pos++;
            bool decided = null(l);
            skipping += decided;
            value r = parse_compare();
            skipping -= decided;
            if (decided || null(r))
                l = from_int(0);
        }
        return l;
    }
    value parse_compare()
    {
        static const char *const ops[] = {"=", "==", "!=", "<", "<=", ">", ">=", nullptr};
        value l = parse_sum();
        for (;;) {
            int op = args[pos] ? index_in_list(ops, args[pos]) : -1;
            if (op < 0)
                return l;
            pos++;
            value r = parse_sum();
            long long a, b;
            int c;
            if (as_int(l, &a, skipping > 0) && as_int(r, &b, skipping > 0))
                c = a < b ? -1 : a > b;
            else
                c = strcoll(l.text.c_str(), r.text.c_str());
            bool t = op <= 1 ? c == 0 : op == 2 ? c != 0 : op == 3 ? c < 0 : op == 4 ? c <= 0 : op == 5 ? c > 0 : c >= 0;
            l = from_int(t);
        }
    }
    long long int_of(const value &v)
    {
        long long n;
        if (!as_int(v, &n, skipping > 0)) {
            if (skipping)
                return 0;
            die_with_error("non-integer argument");
        }
        return n;
    }
    [[noreturn]] void too_large() { die_with_error("integer result too large"); }
    value parse_sum()
    {
        value l = parse_product();
        while (at("+") || at("-")) {
            bool plus = *take() == '+';
            value r = parse_product();
            long long a = int_of(l), b = int_of(r), s;
            if ((plus ? __builtin_add_overflow(a, b, &s) : __builtin_sub_overflow(a, b, &s)) && !skipping)
                too_large();
            l = from_int(skipping ? 0 : s);
        }
        return l;
    }
    value parse_product()
    {
        value l = parse_match();
        while (at("*") || at("/") || at("%")) {
            char op = *take();
            value r = parse_match();
            long long a = int_of(l), b = int_of(r), s = 0;
            if (skipping) {
                // not evaluated
            } else if (op == '*') {
                if (__builtin_mul_overflow(a, b, &s))
                    too_large();
            } else if (b == 0) {
                die_with_error("division by zero");
            } else if (b == -1) {
                // The one quotient that does not fit; any remainder is 0.
                if (op == '/' && a == LLONG_MIN)
                    too_large();
                s = op == '/' ? -a : 0;
            } else {
                s = op == '/' ? a / b : a % b;
            }
            l = from_int(s);
        }
        return l;
    }
    value parse_match()
    {
        value l = parse_primary();
        while (at(":")) {
            pos++;
            value r = parse_primary();
            l = match(l.text, r.text);
        }
        return l;
    }
    // STRING : REGEX, anchored at the start: the text of \(...\) or the
    // length of the match.
    static value match(const std::string &s, const std::string &re)
    {
        regex_t rx;
        xregcomp(&rx, re.c_str(), 0);
        regmatch_t m[2];
        bool ok = regexec(&rx, s.c_str(), 2, m, 0) == 0 && m[0].rm_so == 0;
        value v;
        if (rx.re_nsub > 0)
            v = ok && m[1].rm_so >= 0 ? from_text(s.substr(size_t(m[1].rm_so), size_t(m[1].rm_eo - m[1].rm_so)))
                                      : from_text("");
        else
            v = from_int(ok ? m[0].rm_eo : 0);
        regfree(&rx);
        return v;
    }
    value parse_primary()
    {
        const char *t = take();
        if (!strcmp(t, "(")) {
            value v = parse_or();
            if (!at(")"))
                syntax();
            pos++;
            return v;
        }
        if (!strcmp(t, "+"))
            return from_text(take());
        if (!strcmp(t, "length"))
            return from_int((long long)strlen(take()));
        if (!strcmp(t, "match")) {
            std::string s = take();
            return match(s, take());
        }
        if (!strcmp(t, "index")) {
            std::string s = take(), chars = take();
            size_t i = s.find_first_of(chars);
            return from_int(i == std::string::npos ? 0 : (long long)i + 1);
        }
        if (!strcmp(t, "substr")) {
            std::string s = take();
            const char *p = take(), *n = take();
            // Positions and lengths in 64 bits whatever the word size: a
            // value beyond the string only reaches its end.
            unsigned long long pi, ni;
            if (!position_of(p, &pi) || !position_of(n, &ni) || pi < 1 || ni < 1 || pi > s.size())
                return from_text("");
            return from_text(s.substr(size_t(pi - 1), size_t(std::min<unsigned long long>(ni, s.size() - (pi - 1)))));
        }
        if (!strcmp(t, ")") && args[pos - 1] != args[0])
            syntax();
        return from_text(t);
    }
};

} // namespace

int expr_main(int argc, char **argv)
{
    fatal_exit_code = 2; // an invalid expression
    use_locale(LC_CTYPE);   // the characters of regular expressions
    use_locale(LC_COLLATE); // the order of strings
    if (argc > 1 && !strcmp(argv[1], "--")) {
        argv++;
        argc--;
    }
    if (argc < 2)
        die_with_error("missing operand");
    expr_parser p{argv + 1};
    value v = p.parse_or();
    if (p.peek())
        die_with_error("syntax error: unexpected argument '%s'", p.peek());
    puts(v.text.c_str());
    fflush_stdout_or_die();
    return is_null(v) ? 1 : 0;
}
