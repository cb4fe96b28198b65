// find: walk directory trees and evaluate an expression of tests and
// actions for every file. The expression is compiled once into a list of
// alternatives (-o), each a list of terms that must all be true.
#include "common/common.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int FIND_TRUE = 1, FIND_SKIP = 2;

struct find_expr;

struct find_action {
    int (*run)(find_action *a, const char *path, const struct stat *st);
    bool invert;
    const char *text; // pattern, file name
    char prefix;      // '+', '-' or none
    unsigned long long number;
    mode_t mode;
    struct timespec time;
    char **words; // -exec: the command up to ";" or "{} +"
    int nwords;
    // -exec ... {} +: the paths gathered and their bytes.
    char **paths;
    int npaths;
    size_t bytes;
    find_expr *sub;
};

struct find_alternative {
    find_action **acts;
    int n;
};

struct find_expr {
    find_alternative *alts;
    int n;
};

struct find_state {
    bool print_default = true;
    int walk_flags = WALK_RECURSE;
    bool xdev = false;
    bool needs_stat = false; // some term looks at more than the file type
    dev_t start_dev = 0;
    time_t now = 0;
    int status = 0;
    find_expr *top = nullptr;
    find_action **batches = nullptr; // the -exec ... + actions
    int nbatches = 0;
};

find_state f;

int eval(const find_expr *e, const char *path, const struct stat *st)
{
    int skip = 0;
    for (int i = 0; i < e->n; i++) {
        const find_alternative &alt = e->alts[i];
        bool all = true;
        for (int k = 0; k < alt.n && all; k++) {
            find_action *a = alt.acts[k];
            int r = a->run(a, path, st);
            skip |= r & FIND_SKIP;
            all = ((r & FIND_TRUE) != 0) != a->invert;
        }
        if (all)
            return FIND_TRUE | skip;
    }
    return skip;
}

int act_group(find_action *a, const char *path, const struct stat *st)
{
    return eval(a->sub, path, st);
}

int act_print(find_action *a, const char *path, const struct stat *)
{
    fputs(path, stdout);
    putchar(a->text ? '\0' : '\n');
    return FIND_TRUE;
}

int act_prune(find_action *, const char *, const struct stat *)
{
    return FIND_TRUE | FIND_SKIP;
}

// The last component; a path ending in '/' keeps that slash.
const char *last_component(const char *path)
{
    size_t n = strlen(path);
    if (n > 1 && path[n - 1] == '/')
        n--;
    while (n > 0 && path[n - 1] != '/')
        n--;
    return path + n;
}

int act_name(find_action *a, const char *path, const struct stat *)
{
    return fnmatch(a->text, last_component(path), FNM_PERIOD | int(a->number)) == 0;
}

int act_path(find_action *a, const char *path, const struct stat *)
{
    return fnmatch(a->text, path, 0) == 0;
}

int act_type(find_action *a, const char *, const struct stat *st)
{
    return (st->st_mode & S_IFMT) == a->mode;
}

int act_perm(find_action *a, const char *, const struct stat *st)
{
    mode_t m = st->st_mode & 07777;
    if (a->prefix == '+')
        return (m & a->mode) != 0;
    if (a->prefix == '-')
        return (m & a->mode) == a->mode;
    return m == a->mode;
}

// -mtime (unit 86400 s) and -mmin (60 s): the age against N units.
int act_age(find_action *a, const char *, const struct stat *st)
{
    long long unit = a->text[2] == 't' ? 86400 : 60;
    long long age = (long long)f.now - (long long)st->st_mtime;
    long long low = (long long)a->number * unit;
    if (a->prefix == '+')
        return age > low + unit - 1;
    if (a->prefix == '-')
        return age < low;
    return age >= low && age <= low + unit - 1;
}

int act_newer(find_action *a, const char *, const struct stat *st)
{
    return st->st_mtim.tv_sec > a->time.tv_sec ||
           (st->st_mtim.tv_sec == a->time.tv_sec && st->st_mtim.tv_nsec > a->time.tv_nsec);
}

int act_user(find_action *a, const char *, const struct stat *st)
{
    return st->st_uid == a->number;
}

int act_group_id(find_action *a, const char *, const struct stat *st)
{
    return st->st_gid == a->number;
}

int act_size(find_action *a, const char *, const struct stat *st)
{
    return (unsigned long long)st->st_size == a->number;
}

// Runs a command; 0 when it ran and exited with status 0.
int run_command(char **argv)
{
    fflush(stdout);
    int r = command_and_wait(argv);
    if (r < 0)
        report_syserror("%s", argv[0]);
    fflush(stdout);
    return r;
}

int act_exec(find_action *a, const char *path, const struct stat *)
{
    char **argv = static_cast<char **>(xmalloc(sizeof(char *) * size_t(a->nwords + 1)));
    for (int i = 0; i < a->nwords; i++) {
        std::string w;
        for (const char *p = a->words[i]; *p; p++) {
            if (p[0] == '{' && p[1] == '}') {
                w += path;
                p++;
            } else {
                w += *p;
            }
        }
        argv[i] = xstrdup(w.c_str());
    }
    argv[a->nwords] = nullptr;
    int r = run_command(argv);
    for (int i = 0; i < a->nwords; i++)
        free(argv[i]);
    free(argv);
    return r == 0;
}

// Runs the command of an "-exec ... {} +" with the paths gathered so far.
void flush_batch(find_action *a)
{
    if (!a->npaths)
        return;
    char **argv = static_cast<char **>(xmalloc(sizeof(char *) * size_t(a->nwords + a->npaths + 1)));
    memcpy(argv, a->words, sizeof(char *) * size_t(a->nwords));
    memcpy(argv + a->nwords, a->paths, sizeof(char *) * size_t(a->npaths));
    argv[a->nwords + a->npaths] = nullptr;
    if (run_command(argv))
        f.status = 1;
    free(argv);
    for (int i = 0; i < a->npaths; i++)
        free(a->paths[i]);
    a->npaths = 0;
    a->bytes = 0;
}

// Bytes of paths per run of "-exec ... {} +", well below the kernel's limit.
constexpr size_t BATCH_BYTES = 128 * 1024;
constexpr int BATCH_PATHS = 4096;

int act_exec_batch(find_action *a, const char *path, const struct stat *)
{
    size_t len = strlen(path) + 1 + sizeof(char *);
    if (a->npaths && (a->bytes + len > BATCH_BYTES || a->npaths == BATCH_PATHS))
        flush_batch(a);
    if (!a->paths)
        a->paths = static_cast<char **>(xmalloc(sizeof(char *) * BATCH_PATHS));
    a->paths[a->npaths++] = xstrdup(path);
    a->bytes += len;
    return FIND_TRUE;
}

const char *need_arg(char **argv, int i)
{
    if (!argv[i + 1])
        die_with_error("%s requires an argument", argv[i]);
    return argv[i + 1];
}

// The number of an -mtime or -mmin with its optional prefix.
void parse_prefixed(find_action &a, const char *text)
{
    if (*text == '+' || *text == '-')
        a.prefix = *text++;
    a.number = xatoull(text);
}

unsigned long user_id(const char *s)
{
    return xuser_to_uid(s);
}

unsigned long group_id(const char *s)
{
    return xgroup_to_gid(s);
}

find_expr *compile(char **argv, int n);

// Compiles one term starting at argv[i] into a; returns the words it used.
int compile_term(char **argv, int n, int i, find_action &a)
{
    static const char *const names[] = {"-print", "-print0", "-prune", "-name", "-iname", "-path", "-type",
                                        "-perm", "-mtime", "-mmin", "-newer", "-user", "-group", "-size",
                                        "-exec", "(", nullptr};
    const char *w = argv[i];
    int k = index_in_list(names, w);
    if (k < 0)
        die_with_usage();
    if (k < 3) {
        a.run = k == 2 ? act_prune : act_print;
        a.text = k == 1 ? w : nullptr;
        if (k < 2)
            f.print_default = false;
        return 1;
    }
    if (k == 15) {
        int depth = 1, j = i + 1;
        for (; j < n && depth; j++)
            depth += !strcmp(argv[j], "(") ? 1 : !strcmp(argv[j], ")") ? -1 : 0;
        if (depth)
            die_with_error("unpaired '('");
        a.run = act_group;
        a.sub = compile(argv + i + 1, j - i - 2);
        return j - i;
    }
    if (k == 14) {
        f.print_default = false;
        int j = i + 1;
        bool batch = false;
        for (; j < n; j++) {
            if (!strcmp(argv[j], ";"))
                break;
            if (!strcmp(argv[j], "+") && j > i + 1 && !strcmp(argv[j - 1], "{}")) {
                batch = true;
                break;
            }
        }
        if (j >= n || j == i + 1)
            die_with_error("%s requires an argument", w);
        a.words = argv + i + 1;
        a.nwords = j - i - 1 - batch;
        a.run = batch ? act_exec_batch : act_exec;
        if (batch) {
            f.batches = static_cast<find_action **>(xrealloc(f.batches, sizeof(find_action *) * size_t(f.nbatches + 1)));
            f.batches[f.nbatches++] = &a;
        }
        return j - i + 1;
    }
    const char *arg = need_arg(argv, i);
    a.text = arg;
    f.needs_stat = f.needs_stat || k >= 7;
    switch (k) {
    case 4:
        a.number = FNM_CASEFOLD;
        [[fallthrough]];
    case 3:
        a.run = act_name;
        break;
    case 5:
        a.run = act_path;
        break;
    case 6: {
        static const char types[] = "bcdpfls";
        static const mode_t modes[] = {S_IFBLK, S_IFCHR, S_IFDIR, S_IFIFO, S_IFREG, S_IFLNK, S_IFSOCK};
        const char *t = arg[0] && !arg[1] ? strchr(types, arg[0]) : nullptr;
        if (!t)
            die_with_error("invalid argument '%s' to '%s'", arg, w);
        a.mode = modes[t - types];
        a.run = act_type;
        break;
    }
    case 7:
        if (*arg == '+' || *arg == '-')
            a.prefix = *arg++;
        a.mode = 0;
        if (!parse_mode(arg, &a.mode))
            die_with_error("invalid mode: %s", arg);
        a.run = act_perm;
        break;
    case 8:
    case 9:
        a.text = w;
        parse_prefixed(a, arg);
        a.run = act_age;
        break;
    case 10: {
        struct stat st;
        if (stat(arg, &st))
            die_with_syserror("%s", arg);
        a.time = st.st_mtim;
        a.run = act_newer;
        break;
    }
    case 11:
        a.number = id_or_lookup(arg, user_id);
        a.run = act_user;
        break;
    case 12:
        a.number = id_or_lookup(arg, group_id);
        a.run = act_group_id;
        break;
    default:
        a.number = xparse_ullong(arg, 10, 0, LLONG_MAX);
        a.run = act_size;
    }
    return 2;
}

find_expr *compile(char **argv, int n)
{
    auto *e = static_cast<find_expr *>(xzalloc(sizeof(find_expr)));
    bool invert = false;
    auto open_alternative = [&] {
        e->alts = static_cast<find_alternative *>(xrealloc(e->alts, sizeof(find_alternative) * size_t(e->n + 1)));
        e->alts[e->n++] = {nullptr, 0};
    };
    open_alternative();
    for (int i = 0; i < n;) {
        const char *w = argv[i];
        if (!strcmp(w, "-a")) {
            i++;
        } else if (!strcmp(w, "-o")) {
            open_alternative();
            i++;
        } else if (!strcmp(w, "!")) {
            invert = !invert;
            i++;
        } else if (!strcmp(w, "-depth")) {
            f.walk_flags |= WALK_DEPTH_FIRST;
            i++;
        } else {
            find_alternative &alt = e->alts[e->n - 1];
            // Each term stays where it is made: -exec ... + keeps a pointer.
            alt.acts = static_cast<find_action **>(xrealloc(alt.acts, sizeof(find_action *) * size_t(alt.n + 1)));
            auto *a = new find_action();
            i += compile_term(argv, n, i, *a);
            a->invert = invert;
            invert = false;
            alt.acts[alt.n++] = a;
        }
    }
    return e;
}

int visit(const char *path, struct stat *st, void *, int)
{
    if (f.xdev && S_ISDIR(st->st_mode) && st->st_dev != f.start_dev)
        return WALK_SKIP;
    int r = eval(f.top, path, st);
    if ((r & FIND_TRUE) && f.print_default)
        puts(path);
    return (r & FIND_SKIP) ? WALK_SKIP : WALK_OK;
}

} // namespace

int find_main(int, char **argv)
{
    f = find_state();
    f.now = time(nullptr);
    argv++;
    if (*argv && !strcmp(*argv, "-L")) {
        f.walk_flags |= WALK_FOLLOW_LINKS;
        argv++;
    }
    int starts = 0;
    while (argv[starts] && argv[starts][0] != '-' && strcmp(argv[starts], "!") && strcmp(argv[starts], "("))
        starts++;
    char **expr = argv + starts;
    int n = 0;
    for (int in_exec = 0; expr[n]; n++) {
        if (in_exec) {
            in_exec = strcmp(expr[n], ";") && !(strcmp(expr[n], "+") == 0 && !strcmp(expr[n - 1], "{}"));
            continue;
        }
        if (!strcmp(expr[n], "-follow")) {
            f.walk_flags |= WALK_FOLLOW_LINKS;
            expr[n] = const_cast<char *>("-a");
        } else if (!strcmp(expr[n], "-xdev")) {
            f.xdev = true;
            expr[n] = const_cast<char *>("-a");
        }
        in_exec = !strcmp(expr[n], "-exec");
    }
    // A newer term looks at its file once, before the walk, as all terms do.
    f.top = compile(expr, n);
    const char *dot[] = {".", nullptr};
    char **points = starts ? argv : const_cast<char **>(dot);
    for (int i = 0; i < (starts ? starts : 1); i++) {
        if (f.xdev) {
            struct stat st;
            // A starting point that cannot be examined records no device.
            f.start_dev = stat(points[i], &st) == 0 ? st.st_dev : dev_t(-1);
        }
        if (!walk_tree(points[i], f.walk_flags | (f.needs_stat ? 0 : WALK_TYPE_ONLY), visit, visit, nullptr, 0))
            f.status = 1;
    }
    for (int i = 0; i < f.nbatches; i++)
        flush_batch(f.batches[i]);
    return f.status;
}
