// echo and test ([, [[): shared by the shell's built-ins and the applets.
#include "framework/applet.h"
#include "shell/shell.h"
#include "common/common.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

int echo_command(int, char **argv)
{
    char **ap = argv + 1;
    bool newline = true, escapes = false;
    for (; *ap && (*ap)[0] == '-' && (*ap)[1]; ap++) {
        const char *p = *ap + 1;
        if (strspn(p, "neE") != strlen(p))
            break;
        for (; *p; p++) {
            if (*p == 'n')
                newline = false;
            else if (*p == 'e')
                escapes = true;
            else
                escapes = false;
        }
    }
    for (bool first = true; *ap; ap++, first = false) {
        if (!first)
            fputc(' ', stdout);
        const char *p = *ap;
        if (!escapes) {
            fputs(p, stdout);
            continue;
        }
        while (*p) {
            if (*p != '\\' || !p[1]) {
                fputc(*p++, stdout);
                continue;
            }
            p++;
            if (*p == 'c') {
                return fflush(stdout) ? 1 : 0;
            }
            if (*p == '0' && p[1] >= '0' && p[1] <= '7')
                p++;
            char c = parse_escape(&p);
            fputc(c, stdout);
        }
    }
    if (newline)
        fputc('\n', stdout);
    return fflush(stdout) ? 1 : 0;
}

namespace {
struct test_error {
    std::string msg;
};

struct tester {
    char **args;
    int n;
    int pos = 0;

    [[noreturn]] void fail(const char *arg, const char *text)
    {
        if (arg)
            throw test_error{std::string(arg) + ": " + text};
        throw test_error{text};
    }

    const char *peek(int k = 0) { return pos + k < n ? args[pos + k] : nullptr; }

    static bool is_unary(const char *s)
    {
        return s && s[0] == '-' && s[1] && !s[2] && strchr("efdcbpSsugkOGhLrwxtzn", s[1]);
    }
    static bool is_binary(const char *s)
    {
        static const char *const ops[] = {"=", "==", "!=", "<", ">", "-eq", "-ne", "-ge", "-gt", "-le",
                                          "-lt", "-nt", "-ot", "-ef", nullptr};
        if (!s)
            return false;
        for (auto *o = ops; *o; o++)
            if (strcmp(s, *o) == 0)
                return true;
        return false;
    }

    long long number(const char *s)
    {
        char *end;
        errno = 0;
        long long v = strtoll(s, &end, 10);
        if (errno == ERANGE)
            fail(s, "out of range");
        if (end == s)
            fail(s, "bad number");
        while (*end == ' ' || *end == '\t')
            end++;
        if (*end)
            fail(s, "bad number");
        return v;
    }

    static bool can_access(const struct stat &st, int bit)
    {
        uid_t euid = geteuid();
        if (euid == 0) {
            if (bit != 1)
                return true;
            return (st.st_mode & 0111) != 0;
        }
        if (st.st_uid == euid)
            return st.st_mode & (mode_t(bit) << 6);
        bool in_group = st.st_gid == getegid() || st.st_gid == getgid();
        if (!in_group) {
            int ng = getgroups(0, nullptr);
            if (ng > 0) {
                std::vector<gid_t> g(size_t(ng) + 1);
                ng = getgroups(ng, g.data());
                for (int i = 0; i < ng; i++)
                    if (g[size_t(i)] == st.st_gid)
                        in_group = true;
            }
        }
        if (in_group)
            return st.st_mode & (mode_t(bit) << 3);
        return st.st_mode & mode_t(bit);
    }

    bool unary(char op, const char *arg)
    {
        switch (op) {
        case 'z':
            return !*arg;
        case 'n':
            return *arg != 0;
        case 't':
            return isatty(int(number(arg)));
        }
        struct stat st;
        if (op == 'h' || op == 'L')
            return lstat(arg, &st) == 0 && S_ISLNK(st.st_mode);
        if (stat(arg, &st) < 0)
            return false;
        switch (op) {
        case 'e': return true;
        case 'f': return S_ISREG(st.st_mode);
        case 'd': return S_ISDIR(st.st_mode);
        case 'c': return S_ISCHR(st.st_mode);
        case 'b': return S_ISBLK(st.st_mode);
        case 'p': return S_ISFIFO(st.st_mode);
        case 'S': return S_ISSOCK(st.st_mode);
        case 's': return st.st_size > 0;
        case 'u': return st.st_mode & S_ISUID;
        case 'g': return st.st_mode & S_ISGID;
        case 'k': return st.st_mode & S_ISVTX;
        case 'O': return st.st_uid == geteuid();
        case 'G': return st.st_gid == getegid();
        case 'r': return can_access(st, 4);
        case 'w': return can_access(st, 2);
        case 'x': return can_access(st, 1);
        }
        return false;
    }

    bool binary(const char *a, const char *op, const char *b)
    {
        if (!strcmp(op, "=") || !strcmp(op, "=="))
            return strcmp(a, b) == 0;
        if (!strcmp(op, "!="))
            return strcmp(a, b) != 0;
        if (!strcmp(op, "<"))
            return strcmp(a, b) < 0;
        if (!strcmp(op, ">"))
            return strcmp(a, b) > 0;
        if (op[1] == 'n' && op[2] == 't') {
            struct stat s1, s2;
            if (stat(a, &s1) < 0 || stat(b, &s2) < 0)
                return false;
            return s1.st_mtim.tv_sec > s2.st_mtim.tv_sec ||
                   (s1.st_mtim.tv_sec == s2.st_mtim.tv_sec && s1.st_mtim.tv_nsec > s2.st_mtim.tv_nsec);
        }
        if (op[1] == 'o' && op[2] == 't') {
            struct stat s1, s2;
            if (stat(a, &s1) < 0 || stat(b, &s2) < 0)
                return false;
            return s1.st_mtim.tv_sec < s2.st_mtim.tv_sec ||
                   (s1.st_mtim.tv_sec == s2.st_mtim.tv_sec && s1.st_mtim.tv_nsec < s2.st_mtim.tv_nsec);
        }
        if (!strcmp(op, "-ef")) {
            struct stat s1, s2;
            if (stat(a, &s1) < 0 || stat(b, &s2) < 0)
                return false;
            return s1.st_dev == s2.st_dev && s1.st_ino == s2.st_ino;
        }
        long long x = number(a), y = number(b);
        if (!strcmp(op, "-eq")) return x == y;
        if (!strcmp(op, "-ne")) return x != y;
        if (!strcmp(op, "-ge")) return x >= y;
        if (!strcmp(op, "-gt")) return x > y;
        if (!strcmp(op, "-le")) return x <= y;
        return x < y;
    }

    // -o and -a chains and runs of ! are taken in loops (the operands are
    // evaluated either way, so the grouping does not change the result);
    // only parentheses nest, to a bounded depth.
    int depth = 0;
    bool or_expr()
    {
        bool v = and_expr();
        while (peek() && !strcmp(peek(), "-o")) {
            pos++;
            bool w = and_expr();
            v = v || w;
        }
        return v;
    }
    bool and_expr()
    {
        bool v = not_expr();
        while (peek() && !strcmp(peek(), "-a")) {
            pos++;
            bool w = not_expr();
            v = v && w;
        }
        return v;
    }
    bool not_expr()
    {
        bool negate = false;
        while (peek() && !strcmp(peek(), "!")) {
            pos++;
            negate = !negate;
        }
        return primary() != negate;
    }
    bool primary()
    {
        const char *a = peek();
        if (!a)
            return false; // an operand missing at the end is an empty one
        if (!strcmp(a, "(") && pos + 1 < n) {
            if (!strcmp(peek(1), ")")) {
                pos += 2; // an empty group
                return false;
            }
            if (depth >= 1000)
                fail(nullptr, "nested too deeply");
            pos++;
            depth++;
            bool v = or_expr();
            depth--;
            if (!peek() || strcmp(peek(), ")"))
                fail(nullptr, "closing paren expected");
            pos++;
            return v;
        }
        if (is_unary(a) && pos + 1 < n && !(pos + 2 < n && is_binary(peek(1)))) {
            pos += 2;
            return unary(a[1], args[pos - 1]);
        }
        pos++;
        if (is_binary(peek())) {
            const char *op = args[pos++];
            const char *b = peek();
            if (!b)
                fail(op, "argument expected");
            pos++;
            return binary(a, op, b);
        }
        return *a != 0;
    }

    // Up to four arguments the number of them decides how they are read
    // (POSIX); -a and -o count as two-operand operators there.
    bool counted(int from, int count)
    {
        char **a = args + from;
        bool bang = count && !strcmp(a[0], "!");
        auto logic = [](const char *op) { return !strcmp(op, "-a") || !strcmp(op, "-o"); };
        switch (count) {
        case 0:
            return false;
        case 1:
            return *a[0] != 0;
        case 2:
            if (bang)
                return !counted(from + 1, 1);
            if (is_unary(a[0]))
                return unary(a[0][1], a[1]);
            break;
        case 3:
            // (-a and -o after "(", "!" or an operator are read otherwise)
            if (logic(a[1]) && strcmp(a[0], "(") && !bang && !is_unary(a[0]))
                return !strcmp(a[1], "-a") ? *a[0] && *a[2] : *a[0] || *a[2];
            if (is_binary(a[1]))
                return binary(a[0], a[1], a[2]);
            [[fallthrough]];
        case 4:
            if (bang)
                return !counted(from + 1, count - 1);
            if (!strcmp(a[0], "(") && !strcmp(a[count - 1], ")"))
                return counted(from + 1, count - 2);
            break;
        }
        pos = from;
        bool v = or_expr();
        if (pos < n)
            fail(args[pos], "unknown operand");
        return v;
    }

    bool run() { return counted(0, n); }
};
} // namespace

int test_command(int argc, char **argv)
{
    const char *name = argv[0];
    const char *slash = strrchr(name, '/');
    if (slash)
        name = slash + 1;
    int n = argc - 1;
    auto complain = [](const std::string &m) {
        fflush(stdout);
        fprintf(stderr, "%s: %s\n", applet_name ? applet_name : "test", m.c_str());
    };
    if (!strcmp(name, "[")) {
        if (n < 1 || strcmp(argv[argc - 1], "]") != 0) {
            complain("missing ]");
            return 2;
        }
        n--;
    } else if (!strcmp(name, "[[")) {
        if (n < 1 || strcmp(argv[argc - 1], "]]") != 0) {
            complain("missing ]]");
            return 2;
        }
        n--;
    }
    tester t{argv + 1, n};
    try {
        return t.run() ? 0 : 1;
    } catch (const test_error &e) {
        complain(e.msg);
        return 2;
    }
}

int echo_main(int argc, char **argv) { return echo_command(argc, argv); }
int test_main(int argc, char **argv) { return test_command(argc, argv); }
