// Arithmetic expansion: signed 64-bit, C precedence, short-circuit && ||
// and ?: (the side not taken is parsed but not evaluated). Overflow wraps;
// INT64_MIN / -1 gives INT64_MIN and % -1 gives 0; shift counts are taken
// modulo 64.
#include "shell/shell.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
struct arith_error {
    int code;
};

enum tok {
    k_end, k_num, k_name, k_lp, k_rp, k_comma, k_quest, k_colon,
    k_lor, k_land, k_bor, k_bxor, k_band, k_eq, k_ne, k_lt, k_gt, k_le, k_ge,
    k_shl, k_shr, k_add, k_sub, k_mul, k_div, k_mod, k_pow, k_not, k_bnot, k_inc, k_dec,
    k_assign, k_add_as, k_sub_as, k_mul_as, k_div_as, k_mod_as, k_shl_as, k_shr_as,
    k_and_as, k_or_as, k_xor_as,
};

struct name_chain {
    const char *name;
    size_t len;
    name_chain *up;
};

int64_t wrap_add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t wrap_sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
int64_t wrap_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

int64_t evaluate_text(const char *text, name_chain *chain);

struct parser {
    const char *p;
    tok t = k_end;
    int64_t num = 0;
    const char *name = nullptr;
    size_t namelen = 0;
    name_chain *chain;
    int noeval = 0;
    // Nesting (parentheses, unary operators, chains of ** or of
    // assignments) recurses; an expression nested past any real use is a
    // syntax error rather than a stack overflow.
    int depth = 0;
    struct nest {
        int &d;
        explicit nest(int &depth) : d(depth)
        {
            if (d >= 3000)
                throw arith_error{-1};
            d++;
        }
        ~nest() { d--; }
    };

    void next()
    {
        while (*p == ' ' || *p == '\t' || *p == '\n')
            p++;
        if (!*p) {
            t = k_end;
            return;
        }
        char c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
            name = p;
            while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_' ||
                   (*p >= '0' && *p <= '9'))
                p++;
            namelen = size_t(p - name);
            t = k_name;
            return;
        }
        if (c >= '0' && c <= '9') {
            char *end;
            errno = 0;
            // Out of range saturates, as strtoll does; 2^63 itself is kept
            // (it wraps to the smallest number) so that a stored
            // -9223372036854775808, read as minus 2^63, comes back as itself.
            unsigned long long u = strtoull(p, &end, 0);
            num = u > 9223372036854775808ULL ? INT64_MAX : int64_t(u);
            p = end;
            if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_' || (*p >= '0' && *p <= '9'))
                throw arith_error{-1};
            t = k_num;
            return;
        }
        // operators, longest first
        char d = p[1], e = d ? p[2] : 0;
        auto take = [&](int n, tok k) {
            p += n;
            t = k;
        };
        switch (c) {
        case '<':
            if (d == '<')
                return e == '=' ? take(3, k_shl_as) : take(2, k_shl);
            return d == '=' ? take(2, k_le) : take(1, k_lt);
        case '>':
            if (d == '>')
                return e == '=' ? take(3, k_shr_as) : take(2, k_shr);
            return d == '=' ? take(2, k_ge) : take(1, k_gt);
        case '|':
            return d == '|' ? take(2, k_lor) : d == '=' ? take(2, k_or_as) : take(1, k_bor);
        case '&':
            return d == '&' ? take(2, k_land) : d == '=' ? take(2, k_and_as) : take(1, k_band);
        case '!':
            return d == '=' ? take(2, k_ne) : take(1, k_not);
        case '=':
            return d == '=' ? take(2, k_eq) : take(1, k_assign);
        case '*':
            return d == '=' ? take(2, k_mul_as) : d == '*' ? take(2, k_pow) : take(1, k_mul);
        case '/':
            return d == '=' ? take(2, k_div_as) : take(1, k_div);
        case '%':
            return d == '=' ? take(2, k_mod_as) : take(1, k_mod);
        case '+':
            return d == '=' ? take(2, k_add_as) : d == '+' ? take(2, k_inc) : take(1, k_add);
        case '-':
            return d == '=' ? take(2, k_sub_as) : d == '-' ? take(2, k_dec) : take(1, k_sub);
        case '^':
            return d == '=' ? take(2, k_xor_as) : take(1, k_bxor);
        case '~':
            return take(1, k_bnot);
        case ',':
            return take(1, k_comma);
        case '?':
            return take(1, k_quest);
        case ':':
            return take(1, k_colon);
        case ')':
            return take(1, k_rp);
        case '(':
            return take(1, k_lp);
        }
        throw arith_error{-1};
    }

    int64_t value_of(const char *nm, size_t len)
    {
        if (noeval)
            return 0;
        std::string n(nm, len);
        const char *v = lookup_var(n.c_str());
        if (!v || !*v)
            return 0;
        for (name_chain *c = chain; c; c = c->up)
            if (c->len == len && memcmp(c->name, nm, len) == 0)
                throw arith_error{-5};
        name_chain link{nm, len, chain};
        return evaluate_text(v, &link);
    }

    void store(const char *nm, size_t len, int64_t v)
    {
        if (noeval)
            return;
        std::string n(nm, len);
        set_var_int(n.c_str(), v);
    }

    int64_t binary(tok op, int64_t a, int64_t b)
    {
        switch (op) {
        case k_add: case k_add_as: return wrap_add(a, b);
        case k_sub: case k_sub_as: return wrap_sub(a, b);
        case k_mul: case k_mul_as: return wrap_mul(a, b);
        case k_div: case k_div_as:
        case k_mod: case k_mod_as:
            if (b == 0) {
                if (noeval)
                    return 0;
                throw arith_error{-2};
            }
            if (b == -1)
                return (op == k_div || op == k_div_as) ? wrap_sub(0, a) : 0;
            return (op == k_div || op == k_div_as) ? a / b : a % b;
        case k_shl: case k_shl_as: return int64_t(uint64_t(a) << (uint64_t(b) & 63));
        case k_shr: case k_shr_as: return a >> (uint64_t(b) & 63);
        case k_band: case k_and_as: return a & b;
        case k_bor: case k_or_as: return a | b;
        case k_bxor: case k_xor_as: return a ^ b;
        case k_pow: {
            if (b < 0) {
                if (noeval)
                    return 0;
                throw arith_error{-3};
            }
            int64_t r = 1;
            while (b > 0) {
                if (b & 1)
                    r = wrap_mul(r, a);
                a = wrap_mul(a, a);
                b >>= 1;
            }
            return r;
        }
        case k_eq: return a == b;
        case k_ne: return a != b;
        case k_lt: return a < b;
        case k_gt: return a > b;
        case k_le: return a <= b;
        case k_ge: return a >= b;
        default: throw arith_error{-1};
        }
    }

    int64_t comma()
    {
        int64_t v = assignment();
        while (t == k_comma) {
            next();
            v = assignment();
        }
        return v;
    }

    int64_t assignment()
    {
        nest n(depth);
        if (t == k_name) {
            // look ahead for an assignment operator
            const char *save_p = p;
            const char *nm = name;
            size_t len = namelen;
            next();
            if (t >= k_assign) {
                tok op = t;
                next();
                int64_t v = assignment();
                if (op != k_assign)
                    v = binary(op, value_of(nm, len), v);
                store(nm, len, v);
                return v;
            }
            // not an assignment: back up
            p = save_p;
            t = k_name;
            name = nm;
            namelen = len;
        }
        return ternary();
    }

    int64_t ternary()
    {
        int64_t c = binary_level(0);
        if (t != k_quest)
            return c;
        next();
        if (!c)
            noeval++;
        int64_t a = comma();
        if (!c)
            noeval--;
        if (t != k_colon)
            throw arith_error{-1};
        next();
        if (c)
            noeval++;
        int64_t b = assignment_or_ternary();
        if (c)
            noeval--;
        return c ? a : b;
    }

    int64_t assignment_or_ternary() { return assignment(); }

    static int level_of(tok t)
    {
        switch (t) {
        case k_lor: return 0;
        case k_land: return 1;
        case k_bor: return 2;
        case k_bxor: return 3;
        case k_band: return 4;
        case k_eq: case k_ne: return 5;
        case k_lt: case k_gt: case k_le: case k_ge: return 6;
        case k_shl: case k_shr: return 7;
        case k_add: case k_sub: return 8;
        case k_mul: case k_div: case k_mod: return 9;
        default: return -1;
        }
    }

    // precedence climbing over the levels of level_of
    int64_t binary_level(int minlvl)
    {
        int64_t a = power();
        for (;;) {
            tok op = t;
            int lvl = level_of(op);
            if (lvl < minlvl)
                return a;
            next();
            if (op == k_lor || op == k_land) {
                bool skip = op == k_lor ? a != 0 : a == 0;
                if (skip)
                    noeval++;
                int64_t b = binary_level(lvl + 1);
                if (skip)
                    noeval--;
                a = op == k_lor ? (a != 0 || b != 0) : (a != 0 && b != 0);
                continue;
            }
            int64_t b = binary_level(lvl + 1);
            a = binary(op, a, b);
        }
    }

    int64_t power()
    {
        nest n(depth);
        int64_t a = unary();
        if (t == k_pow) {
            next();
            int64_t b = power();
            return binary(k_pow, a, b);
        }
        return a;
    }

    int64_t unary()
    {
        nest n(depth);
        switch (t) {
        case k_not:
            next();
            return !unary();
        case k_bnot:
            next();
            return ~unary();
        case k_add:
            next();
            return unary();
        case k_sub:
            next();
            return wrap_sub(0, unary());
        case k_inc:
        case k_dec: {
            tok op = t;
            next();
            if (t != k_name)
                throw arith_error{-1};
            const char *nm = name;
            size_t len = namelen;
            next();
            int64_t v = value_of(nm, len);
            v = op == k_inc ? wrap_add(v, 1) : wrap_sub(v, 1);
            store(nm, len, v);
            return v;
        }
        default:
            return postfix();
        }
    }

    int64_t postfix()
    {
        if (t == k_name) {
            const char *nm = name;
            size_t len = namelen;
            next();
            if (t == k_inc || t == k_dec) {
                int64_t v = value_of(nm, len);
                store(nm, len, t == k_inc ? wrap_add(v, 1) : wrap_sub(v, 1));
                next();
                return v;
            }
            return value_of(nm, len);
        }
        if (t == k_num) {
            int64_t v = num;
            next();
            return v;
        }
        if (t == k_lp) {
            next();
            int64_t v = comma();
            if (t != k_rp)
                throw arith_error{-1};
            next();
            return v;
        }
        throw arith_error{-1};
    }
};

int64_t evaluate_text(const char *text, name_chain *chain)
{
    parser ps;
    ps.p = text;
    ps.chain = chain;
    ps.next();
    if (ps.t == k_end)
        return 0;
    int64_t v = ps.comma();
    if (ps.t != k_end)
        throw arith_error{-1};
    return v;
}
} // namespace

int64_t arith_evaluate(const char *text, int *error)
{
    *error = 0;
    try {
        return evaluate_text(text, nullptr);
    } catch (const arith_error &e) {
        *error = e.code;
        return 0;
    }
}

int64_t arith_with_messages(const char *text)
{
    int err;
    int64_t v = arith_evaluate(text, &err);
    switch (err) {
    case 0:
        return v;
    case -2:
        raise_shell_error("divide by zero");
    case -3:
        raise_shell_error("exponent less than 0");
    case -5:
        raise_shell_error("expression recursion loop detected");
    default:
        raise_shell_error("syntax error: %s", text);
    }
}
