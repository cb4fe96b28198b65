// The built-in commands and their table.
#include "shell/shell.h"
#include "common/common.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

constinit lazy<std::string> current_dir;

int sh_local(int argc, char **argv);
int sh_set(int argc, char **argv);
int sh_export(int argc, char **argv);
int sh_unset(int argc, char **argv);

namespace {
// ---- cd, pwd ----------------------------------------------------------------------
constinit lazy<std::string> physical_dir;
bool physical_valid;

std::string logical_path(const char *target)
{
    std::string base;
    if (target[0] == '/') {
        base = (target[1] == '/' && target[2] != '/') ? "//" : "/";
    } else {
        if (current_dir->empty())
            return "";
        base = *current_dir;
    }
    std::vector<std::string> parts;
    size_t root_len = target[0] == '/' ? base.size() : 0;
    std::string prefix = target[0] == '/' ? base : "/";
    if (target[0] != '/') {
        // split the current directory into components
        const char *p = base.c_str();
        if (base.compare(0, 2, "//") == 0 && base[2] != '/')
            prefix = "//";
        while (*p) {
            while (*p == '/')
                p++;
            const char *e = strchrnul(p, '/');
            if (e > p)
                parts.emplace_back(p, size_t(e - p));
            p = e;
        }
    }
    (void)root_len;
    const char *p = target;
    while (*p) {
        while (*p == '/')
            p++;
        const char *e = strchrnul(p, '/');
        std::string comp(p, size_t(e - p));
        p = e;
        if (comp.empty() || comp == ".")
            continue;
        if (comp == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(comp);
    }
    std::string r = prefix;
    for (size_t i = 0; i < parts.size(); i++) {
        if (i)
            r += '/';
        r += parts[i];
    }
    return r;
}

bool is_dir(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int cd_command(int, char **argv)
{
    bool physical = false;
    while (int c = builtin_getopt(argv, "LP"))
        physical = c == 'P';
    char **ap = builtin_argptr;
    const char *target = *ap;
    bool print = false;
    if (!target)
        target = lookup_var("HOME");
    if (!target)
        target = "";
    if (strcmp(target, "-") == 0) {
        target = lookup_var("OLDPWD");
        if (!target)
            target = "";
        print = true;
    }
    std::string dest;
    bool direct = target[0] == '/' || !strcmp(target, ".") || !strcmp(target, "..") ||
                  !strncmp(target, "./", 2) || !strncmp(target, "../", 3);
    if (!*target)
        dest = ".";
    else if (direct)
        dest = target;
    else {
        const char *cdpath = lookup_var("CDPATH");
        bool found = false;
        if (cdpath) {
            const char *p = cdpath;
            for (;;) {
                const char *e = strchrnul(p, ':');
                std::string dir(p, size_t(e - p));
                std::string cand = dir.empty() ? std::string(target) : dir + (dir.back() == '/' ? "" : "/") + target;
                if (is_dir(cand)) {
                    dest = cand;
                    found = true;
                    if (!dir.empty())
                        print = true;
                    break;
                }
                if (!*e)
                    break;
                p = e + 1;
            }
        }
        if (!found)
            dest = target;
    }
    interrupts_guard g;
    std::string newdir;
    if (!physical) {
        newdir = logical_path(dest.c_str());
        if (!newdir.empty()) {
            if (chdir(newdir.c_str()) < 0)
                raise_shell_error("can't cd to %s", target);
        } else if (chdir(dest.c_str()) < 0)
            raise_shell_error("can't cd to %s", target);
    } else if (chdir(dest.c_str()) < 0)
        raise_shell_error("can't cd to %s", target);
    if (physical || newdir.empty()) {
        char *cwd = getcwd(nullptr, 0);
        newdir = cwd ? cwd : dest;
        free(cwd);
    }
    std::string old = *current_dir;
    if (!old.empty())
        set_variable("OLDPWD", old.c_str(), var_exported);
    *current_dir = newdir;
    physical_valid = false;
    set_variable("PWD", current_dir->c_str(), var_exported);
    hash_after_cd();
    if (print)
        printf("%s\n", current_dir->c_str());
    return 0;
}

int pwd_command(int, char **argv)
{
    bool physical = false;
    while (int c = builtin_getopt(argv, "LP"))
        physical = c == 'P';
    if (physical) {
        if (!physical_valid) {
            char *cwd = getcwd(nullptr, 0);
            *physical_dir = cwd ? cwd : *current_dir;
            free(cwd);
            physical_valid = true;
        }
        printf("%s\n", physical_dir->c_str());
    } else
        printf("%s\n", current_dir->c_str());
    return 0;
}

// ---- read -------------------------------------------------------------------------------
bool is_ifs_ws(char c, const char *ifs) { return (c == ' ' || c == '\t' || c == '\n') && strchr(ifs, c); }

int read_command(int, char **argv)
{
    const char *prompt = nullptr;
    bool raw = false;
    while (int c = builtin_getopt(argv, "p:r")) {
        if (c == 'p')
            prompt = builtin_optarg;
        else
            raw = true;
    }
    char **names = builtin_argptr;
    if (!*names)
        raise_shell_error("arg count");
    if (prompt && isatty(0)) {
        out_str(2, prompt);
    }
    const char *ifs = ifs_value();
    std::string line;
    std::vector<char> esc; // per character: escaped
    int status = 1;
    for (;;) {
        char c;
        ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR) {
            check_interrupts();
            continue;
        }
        if (n <= 0)
            break;
        if (c == 0)
            continue;
        if (c == '\\' && !raw) {
            char d;
            ssize_t m;
            do
                m = read(0, &d, 1);
            while (m < 0 && errno == EINTR);
            if (m <= 0)
                break;
            if (d == '\n')
                continue;
            line += d;
            esc.push_back(1);
            continue;
        }
        if (c == '\n') {
            status = 0;
            break;
        }
        line += c;
        esc.push_back(0);
    }
    size_t i = 0, n = line.size();
    auto is_ifs = [&](size_t k) { return !esc[k] && line[k] && strchr(ifs, line[k]); };
    auto ws = [&](size_t k) { return !esc[k] && is_ifs_ws(line[k], ifs); };
    for (; *names; names++) {
        while (i < n && ws(i))
            i++;
        if (!names[1]) {
            // the last name takes the rest of the line
            size_t end = n;
            while (end > i && ws(end - 1))
                end--;
            size_t k = i;
            while (k < end && !is_ifs(k))
                k++;
            if (k < end) {
                size_t after = k;
                bool was_ws = ws(after);
                after++;
                while (after < end && ws(after))
                    after++;
                if (was_ws && after < end && is_ifs(after) && !ws(after)) {
                    after++;
                    while (after < end && ws(after))
                        after++;
                }
                if (after >= end)
                    end = k;
            }
            set_variable(*names, line.substr(i, end - i).c_str(), 0);
            i = n;
            break;
        }
        size_t k = i;
        while (k < n && !is_ifs(k))
            k++;
        set_variable(*names, line.substr(i, k - i).c_str(), 0);
        if (k < n) {
            bool was_ws = ws(k);
            k++;
            while (k < n && ws(k))
                k++;
            if (was_ws && k < n && is_ifs(k) && !ws(k)) {
                k++;
                while (k < n && ws(k))
                    k++;
            }
        }
        i = k;
    }
    return status;
}

// ---- trap -----------------------------------------------------------------------------------
int trap_command(int, char **argv)
{
    while (int c = builtin_getopt(argv, ""))
        (void)c;
    char **ap = builtin_argptr;
    if (!*ap) {
        for (int i = 0; i < 65; i++)
            if (trap_texts[i])
                printf("trap -- %s %s\n", single_quote(trap_texts[i]).c_str(), signal_name(i));
        return 0;
    }
    // a first operand that is a number resets the conditions named
    const char *action = nullptr;
    if (ap[1] && !(**ap && !(*ap)[strspn(*ap, "0123456789")]))
        action = *ap++;
    for (; *ap; ap++) {
        int sig = signal_number(*ap);
        if (sig < 0 || sig > 64) { // the trap table ends at the last real-time signal
            shell_message("%s: bad trap", *ap);
            return 1;
        }
        interrupts_guard g;
        char *t = nullptr;
        if (action && strcmp(action, "-") != 0)
            t = sh_strdup(action);
        free(trap_texts[sig]);
        trap_texts[sig] = t;
        if (sig)
            set_signal_disposition(sig);
    }
    return 0;
}

// ---- ulimit --------------------------------------------------------------------------------
struct limit_record {
    const char *name;
    int resource;
    unsigned factor;
    char letter;
};
const limit_record limits[] = {
    {"time(seconds)", RLIMIT_CPU, 1, 't'},
    {"file(blocks)", RLIMIT_FSIZE, 512, 'f'},
    {"data(kbytes)", RLIMIT_DATA, 1024, 'd'},
    {"stack(kbytes)", RLIMIT_STACK, 1024, 's'},
    {"coredump(blocks)", RLIMIT_CORE, 512, 'c'},
    {"memory(kbytes)", RLIMIT_RSS, 1024, 'm'},
    {"locked memory(kbytes)", RLIMIT_MEMLOCK, 1024, 'l'},
    {"process", RLIMIT_NPROC, 1, 'p'},
    {"nofiles", RLIMIT_NOFILE, 1, 'n'},
    {"vmemory(kbytes)", RLIMIT_AS, 1024, 'v'},
    {"locks", RLIMIT_LOCKS, 1, 'w'},
};

void print_limit(const limit_record &l, bool hard)
{
    struct rlimit rl;
    getrlimit(l.resource, &rl);
    rlim_t v = hard ? rl.rlim_max : rl.rlim_cur;
    if (v == RLIM_INFINITY)
        printf("unlimited\n");
    else
        printf("%lld\n", (long long)(v / l.factor));
}

int ulimit_command(int, char **argv)
{
    int how = 3; // 1 soft, 2 hard
    bool all = false;
    const limit_record *which = &limits[1];
    while (int c = builtin_getopt(argv, "HSatfdscmlpnvw")) {
        if (c == 'H')
            how = 2;
        else if (c == 'S')
            how = 1;
        else if (c == 'a')
            all = true;
        else
            for (auto &l : limits)
                if (l.letter == c)
                    which = &l;
    }
    char **ap = builtin_argptr;
    if (*ap) {
        if (all || ap[1])
            raise_shell_error("too many arguments");
        rlim_t val;
        if (strncmp(*ap, "unlimited", 9) == 0)
            val = RLIM_INFINITY;
        else {
            const char *p = *ap;
            if (!*p)
                raise_shell_error("bad number");
            unsigned long long v = 0;
            for (; *p; p++) {
                if (*p < '0' || *p > '9')
                    raise_shell_error("bad number");
                if (v > (ULLONG_MAX - 9) / 10)
                    raise_shell_error("bad number");
                v = v * 10 + unsigned(*p - '0');
            }
            // refuse values that overflow when scaled
            if (v > (unsigned long long)RLIM_INFINITY / which->factor ||
                v * which->factor >= (unsigned long long)RLIM_INFINITY)
                raise_shell_error("bad number");
            val = rlim_t(v * which->factor);
        }
        struct rlimit rl;
        getrlimit(which->resource, &rl);
        if (how & 2)
            rl.rlim_max = val;
        if (how & 1)
            rl.rlim_cur = val;
        if (setrlimit(which->resource, &rl) < 0)
            raise_shell_error("error setting limit (%s)", strerror(errno));
        return 0;
    }
    bool hard = how == 2;
    if (all) {
        for (auto &l : limits) {
            printf("%-20s ", l.name);
            print_limit(l, hard);
        }
        return 0;
    }
    print_limit(*which, hard);
    return 0;
}

// ---- umask ---------------------------------------------------------------------------------
int umask_command(int, char **argv)
{
    bool symbolic = false;
    while (int c = builtin_getopt(argv, "S"))
        symbolic = c == 'S';
    char **ap = builtin_argptr;
    mode_t mask = umask(0);
    umask(mask);
    if (!*ap) {
        if (!symbolic) {
            printf("%.4o\n", unsigned(mask));
            return 0;
        }
        const char *who = "ugo";
        std::string s;
        for (int i = 0; i < 3; i++) {
            if (i)
                s += ',';
            s += who[i];
            s += '=';
            int shift = 6 - 3 * i;
            if (!(mask & (4 << shift)))
                s += 'r';
            if (!(mask & (2 << shift)))
                s += 'w';
            if (!(mask & (1 << shift)))
                s += 'x';
        }
        printf("%s\n", s.c_str());
        return 0;
    }
    const char *m = *ap;
    if (*m >= '0' && *m <= '9') {
        unsigned v = 0;
        for (const char *p = m; *p; p++) {
            if (*p < '0' || *p > '7' || v > 07777)
                raise_shell_error("Illegal number: %s", m);
            v = v * 8 + unsigned(*p - '0');
        }
        umask(mode_t(v & 0777));
        return 0;
    }
    // a mode without u, g, o or a is for everyone (not less the mask);
    // an empty clause is refused (one comma may end the mode)
    mode_t mode = ~mask & 0777;
    umask(0);
    bool ok = *m != ',' && !strstr(m, ",,") && parse_mode(m, &mode);
    umask(ok ? ~mode & 0777 : mask);
    if (!ok)
        raise_shell_error("illegal mode: %s", m);
    return 0;
}

// ---- times -----------------------------------------------------------------------------------
int times_command(int, char **)
{
    struct tms t;
    times(&t);
    long hz = sysconf(_SC_CLK_TCK);
    auto p = [&](clock_t v, char sep) {
        long ms = long(v) * 1000 / hz;
        printf("%ldm%ld.%.3lds%c", ms / 60000, (ms / 1000) % 60, ms % 1000, sep);
    };
    p(t.tms_utime, ' ');
    p(t.tms_stime, '\n');
    p(t.tms_cutime, ' ');
    p(t.tms_cstime, '\n');
    return 0;
}

// ---- alias, unalias --------------------------------------------------------------------------
int alias_command(int argc, char **argv)
{
    if (argc == 1) {
        for_each_alias(print_alias);
        return 0;
    }
    int status = 0;
    for (char **ap = argv + 1; *ap; ap++) {
        const char *eq = strchr(*ap + (**ap ? 1 : 0), '=');
        if (eq && eq != *ap) {
            std::string name(*ap, size_t(eq - *ap));
            set_alias(name.c_str(), eq + 1);
        } else if (alias_entry *a = lookup_alias(*ap, false))
            print_alias(a);
        else {
            fflush(stdout);
            fprintf(stderr, "%s: %s not found\n", "alias", *ap);
            status = 1;
        }
    }
    return status;
}

int unalias_command(int, char **argv)
{
    bool all = false;
    while (int c = builtin_getopt(argv, "a"))
        all = c == 'a';
    if (all) {
        remove_all_aliases();
        return 0;
    }
    int status = 0;
    for (char **ap = builtin_argptr; *ap; ap++)
        if (remove_alias(*ap)) {
            fflush(stdout);
            fprintf(stderr, "%s: %s not found\n", "unalias", *ap);
            status = 1;
        }
    return status;
}

// ---- type ------------------------------------------------------------------------------------
int type_command_impl(int, char **argv)
{
    char **ap = argv + 1;
    bool brief = *ap && **ap == '-';
    return describe_commands(ap + brief, brief, nullptr);
}
} // namespace

int describe_commands(char **ap, bool brief, const char *search_path)
{
    int status = 0;
    for (; *ap; ap++) {
        const char *name = *ap;
        if (is_reserved_word(name)) {
            if (brief)
                printf("%s\n", name);
            else
                printf("%s is a shell keyword\n", name);
            continue;
        }
        if (alias_entry *a = lookup_alias(name, false)) {
            if (brief) {
                printf("alias ");
                print_alias(a);
            } else
                printf("%s is an alias for %s\n", name, a->value);
            continue;
        }
        command_entry e;
        bool from_hash;
        command_lookup_for_type(name, &e, &from_hash, search_path);
        switch (e.kind) {
        case cmd_external: {
            std::string path = e.index < 0 ? std::string(name) : command_full_path(name, e.index, search_path);
            if (brief)
                printf("%s\n", path.c_str());
            else
                printf("%s is%s %s\n", name, from_hash ? " a tracked alias for" : "", path.c_str());
            break;
        }
        case cmd_function:
            if (brief)
                printf("%s\n", name);
            else
                printf("%s is a shell function\n", name);
            break;
        case cmd_builtin:
            if (brief)
                printf("%s\n", name);
            else
                printf("%s is a %sshell builtin\n", name,
                       (builtin_flags(e.builtin) & builtin_special) ? "special " : "");
            break;
        default:
            if (!brief) {
                fflush(stdout);
                printf("%s: not found\n", name);
            }
            status = 127;
        }
    }
    return status;
}

namespace {
// ---- dot, eval, exec, exit, return, break, shift, let ---------------------------------------
int dot_command(int argc, char **argv)
{
    if (argc < 2)
        return 0;
    const char *file = argv[1];
    std::string path;
    if (strchr(file, '/'))
        path = file;
    else {
        const char *p = lookup_var("PATH");
        if (!p)
            p = "";
        bool found = false;
        for (;;) {
            const char *e = strchrnul(p, ':');
            std::string dir(p, size_t(e - p));
            if (dir.find('%') == std::string::npos) {
                std::string cand = dir.empty() ? std::string(file) : dir + (dir.back() == '/' ? "" : "/") + file;
                struct stat st;
                if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                    path = cand;
                    found = true;
                    break;
                }
            }
            if (!*e)
                break;
            p = e + 1;
        }
        if (!found)
            raise_shell_error("%s: not found", file);
    }
    positional_params saved = params;
    bool replaced = false;
    if (argc > 2) {
        params.count = argc - 2;
        params.params = argv + 2;
        params.owned = false;
        replaced = true;
    }
    std::string path_copy = path;
    struct restore {
        positional_params saved;
        bool replaced;
        const char *name;
        ~restore()
        {
            pop_input_source();
            if (replaced) {
                free_params(params);
                params = saved;
            }
            command_name = name;
        }
    };
    push_input_file(path_copy.c_str(), 1);
    restore r{saved, replaced, command_name};
    char *cn = arena_strdup(path_copy.c_str());
    command_name = cn;
    // the file sees the status before it; a file without commands gives 0
    unsigned before = trees_evaluated;
    bool dot = in_dot_file;
    in_dot_file = true;
    struct dot_guard {
        bool dot;
        ~dot_guard() { in_dot_file = dot; }
    } dg{dot};
    main_loop(false);
    skip_state &= ~skip_file;
    if (trees_evaluated == before)
        exit_status = 0;
    return exit_status;
}

int eval_command(int argc, char **argv)
{
    if (argc < 2)
        return 0;
    std::string text;
    if (argc == 2)
        text = argv[1];
    else
        for (int i = 1; i < argc; i++) {
            if (i > 1)
                text += ' ';
            text += argv[i];
        }
    char *t = arena_strdup(text.c_str());
    unsigned before = trees_evaluated;
    evaluate_string(t, ~skip_errexit);
    if (trees_evaluated == before)
        exit_status = 0;
    return exit_status;
}

int exec_command(int argc, char **argv)
{
    if (argc < 2)
        return 0;
    sh_opt[opt_interactive] = 0;
    sh_opt[opt_monitor] = 0;
    apply_option_changes();
    command_entry e;
    find_command(argv[1], &e, 0, nullptr);
    char **env = build_environment();
    shell_exec(argv + 1, lookup_var("PATH"), e.kind == cmd_external ? e.index : 0, env);
}

int exit_command(int, char **argv)
{
    if (stopped_jobs_warning())
        return 0;
    if (argv[1])
        exit_status = int(parse_decimal_or_die(argv[1]) & 0xff);
    raise_exception(exc_exit);
}

int return_command(int, char **argv)
{
    int st = argv[1] ? int(parse_decimal_or_die(argv[1])) : exit_status;
    skip_state = function_depth && !in_dot_file ? skip_func : skip_file;
    return st & 0xff;
}

int break_command(int, char **argv)
{
    int64_t n = 1;
    if (argv[1]) {
        n = parse_decimal_or_die(argv[1]);
        if (n <= 0)
            raise_shell_error("Illegal number: %s", argv[1]);
    }
    if (loop_depth == 0)
        return 0;
    if (n > loop_depth)
        n = loop_depth;
    skip_state = argv[0][0] == 'c' ? skip_continue : skip_break;
    skip_count = int(n);
    return 0;
}

int shift_command(int, char **argv)
{
    int64_t n = argv[1] ? parse_decimal_or_die(argv[1]) : 1;
    if (n > params.count)
        raise_shell_error("can't shift that many");
    interrupts_guard g;
    if (params.owned)
        for (int64_t i = 0; i < n; i++)
            free(params.params[i]);
    int rest = params.count - int(n);
    memmove(params.params, params.params + n, sizeof(char *) * size_t(rest + 1));
    params.count = rest;
    return 0;
}

int let_command(int argc, char **argv)
{
    if (argc < 2)
        raise_shell_error("expression expected");
    int64_t v = 0;
    for (int i = 1; i < argc; i++)
        v = arith_with_messages(argv[i]);
    return v == 0;
}

// ---- getopts ------------------------------------------------------------------------------
// OPTIND names the next argument; while the letters of one argument are
// taken, it already names the one after it and getopts_offset says where
// in the current one the next letter stands.
int getopts_command(int argc, char **argv)
{
    if (argc < 3)
        raise_shell_error("Usage: getopts optstring var [arg...]");
    const char *opts = argv[1], *name = argv[2];
    if (!is_valid_name(name, strlen(name)))
        raise_shell_error("%s: bad variable name", name);
    char **args = argc > 3 ? argv + 3 : params.params;
    int nargs = argc > 3 ? argc - 3 : params.count;
    const char *oi = lookup_var("OPTIND");
    int64_t ind = oi ? parse_decimal_or_die(oi) : 1;
    if (ind < 1)
        ind = 1;
    if (getopts_offset)
        ind--; // back to the argument being taken apart
    bool silent = *opts == ':';
    const char *arg = ind <= nargs ? args[ind - 1] : nullptr;
    char letter[2] = {'?', 0};
    const char *optarg = nullptr;
    int status = 0;
    if (!getopts_offset) {
        if (!arg || arg[0] != '-' || !arg[1] || !strcmp(arg, "--")) {
            status = 1;
            if (arg && !strcmp(arg, "--"))
                ind++;
        } else
            getopts_offset = 1;
    }
    if (!status) {
        char c = arg[getopts_offset++];
        const char *p = c == ':' ? nullptr : strchr(opts + silent, c);
        letter[0] = c;
        ind++;
        if (!p) {
            if (silent)
                optarg = arena_strdup(letter);
            else
                shell_message("Illegal option -%c", c);
            letter[0] = '?';
        } else if (p[1] == ':') {
            if (arg[getopts_offset])
                optarg = arg + getopts_offset;
            else if (ind <= nargs)
                optarg = args[ind++ - 1];
            else if (silent) {
                optarg = arena_strdup(letter);
                letter[0] = ':';
            } else {
                shell_message("No arg for -%c option", c);
                letter[0] = '?';
            }
            getopts_offset = 0;
        } else
            optarg = "";
        if (getopts_offset && !arg[getopts_offset])
            getopts_offset = 0;
    }
    set_variable("OPTARG", optarg, 0);
    set_variable(name, letter, 0);
    char num[24];
    snprintf(num, sizeof num, "%lld", (long long)ind);
    set_variable("OPTIND", num, var_no_hook);
    return status;
}

int true_command(int, char **) { return 0; }
int printf_entry(int, char **argv)
{
    fflush(stdout);
    return run_applet_in_process(find_applet("printf"), argv);
}
int false_command(int, char **) { return 1; }
int jobs_entry(int a, char **v) { return jobs_command(a, v); }
int fg_entry(int a, char **v) { return fg_command(a, v); }
int wait_entry(int a, char **v) { return wait_command(a, v); }
int kill_entry(int a, char **v) { return kill_command(a, v); }
int hash_entry_fn(int a, char **v) { return hash_command(a, v); }

const builtin_record builtin_table[] = {
    {"3.", dot_command},         {"3:", true_command},      {"2[", test_command},
    {"2[[", test_command},       {"6alias", alias_command}, {"2bg", fg_entry},
    {"3break", break_command},   {"2cd", cd_command},       {"0chdir", cd_command},
    {"2command", command_command},    {"3continue", break_command}, {"2echo", echo_command},  {"3eval", eval_command},
    {"3exec", exec_command},     {"3exit", exit_command},   {"7export", sh_export},
    {"2false", false_command},   {"2fg", fg_entry},         {"2getopts", getopts_command},
    {"0hash", hash_entry_fn},
    {"2jobs", jobs_entry},       {"2kill", kill_entry},     {"0let", let_command},
    {"4local", sh_local},        {"2printf", printf_entry},
    {"0pwd", pwd_command},     {"2read", read_command},
    {"7readonly", sh_export},    {"3return", return_command}, {"3set", sh_set},
    {"3shift", shift_command},   {"3source", dot_command},  {"2test", test_command},
    {"3times", times_command},   {"3trap", trap_command},   {"2true", true_command},
    {"0type", type_command_impl}, {"0ulimit", ulimit_command}, {"2umask", umask_command},
    {"2unalias", unalias_command}, {"3unset", sh_unset},    {"2wait", wait_entry},
};
} // namespace

const builtin_record *find_builtin(const char *name)
{
    size_t lo = 0, hi = sizeof builtin_table / sizeof builtin_table[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int r = strcmp(name, builtin_table[mid].name + 1);
        if (r == 0)
            return &builtin_table[mid];
        if (r < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

int type_command(int argc, char **argv) { return type_command_impl(argc, argv); }
