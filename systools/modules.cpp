// insmod, rmmod, lsmod and modprobe: load, unload and list kernel modules.
// modprobe reads the kernel's dependency and alias files and runs insmod
// and rmmod for the modules a name needs.
#include "common/common.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

constexpr int MODULE_INIT_COMPRESSED = 4; // finit_module: the kernel decompresses

struct errno_text {
    int number;
    const char *text;
};

const errno_text insert_errors[] = {
    {ENOENT, "Unknown symbol in module"},
    {ESRCH, "Module has wrong symbol version"},
    {ENOEXEC, "Invalid module format"},
    {EINVAL, "Invalid parameters"},
    {EOPNOTSUPP, "Kernel cannot decompress modules"},
};

bool has_suffix(const char *s, const char *suffix)
{
    size_t a = strlen(s), b = strlen(suffix);
    return a >= b && !strcmp(s + a - b, suffix);
}

// '-' and '_' are the same in module names: the kernel keeps '_'. Inside
// brackets of a pattern a '-' is a range and stays.
char *normalize(char *s)
{
    bool in_class = false;
    for (char *c = s; *c; c++) {
        in_class = *c == '[' ? true : *c == ']' ? false : in_class;
        if (*c == '-' && !in_class)
            *c = '_';
    }
    return s;
}

// The module name of a path: the base name up to its first '.', so that
// .o, .ko and compressed .ko.xz files all give it.
char *module_name(const char *path, size_t len)
{
    const char *base = static_cast<const char *>(memrchr(path, '/', len));
    base = base ? base + 1 : path;
    len -= size_t(base - path);
    const char *dot = static_cast<const char *>(memchr(base, '.', len));
    return normalize(xstrndup(base, dot ? size_t(dot - base) : len));
}

// 1 loaded, 0 not, -1 when /proc/modules cannot be read.
int module_loaded(const char *name)
{
    FILE *f = fopen("/proc/modules", "r");
    if (!f)
        return -1;
    char line[4096];
    size_t n = strlen(name);
    int found = 0;
    while (!found && fgets(line, sizeof line, f))
        found = strlen(line) > n && line[n] == ' ' && (line[n] = 0, !strcmp(normalize(line), name));
    fclose(f);
    return found;
}

struct module_entry {
    module_entry *next;
    char *name; // with '_' for '-'; a pattern for an alias
    char *path;
    str_list *options;
    str_list *deps; // for an alias: its target, if any
    bool is_alias;
};

// The database, in the order it was read.
module_entry *db_head, **db_tail = &db_head;
char *db_dir; // /lib/modules/RELEASE

module_entry *add_entry(char *name, char *path, bool is_alias)
{
    auto *e = static_cast<module_entry *>(xzalloc(sizeof(module_entry)));
    e->name = name;
    e->path = path;
    e->is_alias = is_alias;
    *db_tail = e;
    db_tail = &e->next;
    return e;
}

module_entry *find_module(const char *name)
{
    module_entry *e = db_head;
    while (e && fnmatch(e->name, name, 0))
        e = e->next;
    return e;
}

void strip_trailing_space(char *s)
{
    size_t n = strlen(s);
    while (n && isspace((unsigned char)s[n - 1]))
        s[--n] = '\0';
}

// The words of an options line: blanks separate words outside quotes;
// quotes group and go; a backslash keeps the next character, except that
// \0 \a \b \f \n \r \t \v stay as written; in single quotes it is literal.
void split_options(const char *text, str_list **out)
{
    char *word = static_cast<char *>(xmalloc(strlen(text) + 1));
    const char *p = skip_whitespace(text);
    while (*p) {
        char *w = word;
        char quote = 0;
        for (; *p && (quote || !isspace((unsigned char)*p)); p++) {
            if (*p == quote) {
                quote = 0;
            } else if (!quote && (*p == '"' || *p == '\'')) {
                quote = *p;
            } else if (*p == '\\' && quote != '\'' && p[1]) {
                if (strchr("0abfnrtv", p[1]))
                    *w++ = *p;
                *w++ = *++p;
            } else {
                *w++ = *p;
            }
        }
        if (quote)
            die_with_error("unterminated (single or double) quote in options list: %s", text);
        str_list_append(out, xstrndup(word, size_t(w - word)));
        p = skip_whitespace(p);
    }
    free(word);
}

void read_config(const char *path, int depth = 0)
{
    FILE *f = depth < 16 ? fopen(path, "r") : nullptr;
    if (!f)
        return;
    char *line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, f) >= 0) {
        if (char *hash = strchr(line, '#'))
            *hash = '\0';
        strip_trailing_space(line);
        char *key = skip_whitespace(line);
        char *end = skip_non_whitespace(key);
        if (!*end)
            continue;
        *end = '\0';
        char *name = skip_whitespace(end + 1);
        char *rest = skip_non_whitespace(name);
        if (*rest)
            *rest++ = '\0';
        rest = skip_whitespace(rest);
        normalize(name);
        if (!strcmp(key, "alias") && *rest) {
            module_entry *a = add_entry(xstrdup(name), nullptr, true);
            *skip_non_whitespace(rest) = '\0';
            if (strcmp(rest, "off") && strcmp(rest, "null"))
                str_list_append(&a->deps, normalize(xstrdup(rest)));
        } else if (!strcmp(key, "options")) {
            module_entry *e = db_head;
            while (e && strcmp(e->name, name))
                e = e->next;
            if (e)
                split_options(rest, &e->options);
        } else if (!strcmp(key, "include")) {
            read_config(name, depth + 1);
        }
    }
    free(line);
    fclose(f);
}

void read_db()
{
    struct utsname u;
    uname(&u);
    db_dir = xasprintf("/lib/modules/%s", u.release);
    char *path = xasprintf("%s/modules.dep", db_dir);
    FILE *f = fopen(path, "r");
    if (!f)
        f = fopen("/lib/modules/modules.dep", "r");
    if (!f)
        die_with_error("cannot parse modules.dep");
    char *line = nullptr;
    size_t cap = 0;
    bool continued = false;
    module_entry *cur = nullptr;
    while (getline(&line, &cap, f) >= 0) {
        strip_trailing_space(line);
        char *p = line;
        if (!*p) {
            continued = false;
            continue;
        }
        if (!continued) {
            char *colon = strchr(p, ':');
            if (!colon)
                continue;
            *colon = '\0';
            // depmod writes paths relative to the release's directory.
            cur = add_entry(module_name(p, strlen(p)), *p == '/' ? xstrdup(p) : xasprintf("%s/%s", db_dir, p), false);
            p = colon + 1;
        }
        size_t n = strlen(p);
        if ((continued = n && p[n - 1] == '\\'))
            p[n - 1] = '\0';
        for (p = skip_whitespace(p); *p && cur; p = skip_whitespace(p)) {
            char *e = skip_non_whitespace(p);
            str_list_append(&cur->deps, module_name(p, size_t(e - p)));
            p = e;
        }
    }
    free(line);
    fclose(f);
    read_config("/etc/modprobe.conf");
    free(path);
    path = xasprintf("%s/modules.alias", db_dir);
    read_config(access(path, F_OK) == 0 ? path : "/lib/modules/modules.alias");
}

// The load list: the module a name stands for and, after it, what it
// needs; a module listed already moves behind the one that needs it.
module_entry *load_list[256];
unsigned load_count;

// false: not found.
bool build_load_list(const char *name, int depth = 0)
{
    module_entry *e = find_module(name);
    while (e && e->is_alias) {
        if (!e->deps)
            return true; // an alias to "off": nothing to do
        module_entry *target = find_module(e->deps->data);
        for (str_list *o = e->options; target && o; o = o->next)
            str_list_append(&target->options, o->data);
        e = target;
    }
    if (!e) {
        report_error("module %s not found", name);
        return false;
    }
    unsigned i = 0;
    while (i < load_count && strcmp(load_list[i]->name, e->name))
        i++;
    if (i < load_count)
        memmove(load_list + i, load_list + i + 1, (--load_count - i) * sizeof *load_list);
    if (load_count < 256)
        load_list[load_count++] = e;
    bool ok = true;
    if (depth < 64)
        for (str_list *d = e->deps; d; d = d->next)
            ok &= build_load_list(d->data, depth + 1);
    return ok;
}

} // namespace

int insmod_main(int argc, char **argv)
{
    opt_rules = "-1";
    parse_opts(argc, argv, "+");
    argv += optind;
    const char *file = *argv;
    size_t len = 1;
    for (char **a = argv + 1; *a; a++)
        len += strlen(*a) + 3;
    char *params = static_cast<char *>(xzalloc(len)), *p = params;
    for (char **a = argv + 1; *a; a++)
        p += sprintf(p, strchr(*a, ' ') ? "\"%s\" " : "%s ", *a);
    long r;
    if (has_suffix(file, ".gz") || has_suffix(file, ".xz") || has_suffix(file, ".zst")) {
        r = syscall(SYS_finit_module, xopen(file, O_RDONLY), params, MODULE_INIT_COMPRESSED);
    } else {
        size_t size = 2147483647;
        char *image = read_whole_file(file, &size);
        r = syscall(SYS_init_module, image, size, params);
    }
    if (r) {
        const char *text = strerror(errno);
        for (auto &t : insert_errors)
            if (t.number == errno)
                text = t.text;
        die_with_error("cannot insert '%s': %s (%li)", file, text, r);
    }
    return 0;
}

int rmmod_main(int argc, char **argv)
{
    // -s (log to syslog, as modprobe -r -s asks) changes nothing here.
    uint32_t opt = parse_opts(argc, argv, "wfas");
    int flags = O_EXCL | (opt & 2 ? O_TRUNC : 0) | (opt & 1 ? 0 : O_NONBLOCK);
    if (opt & 4) {
        if (syscall(SYS_delete_module, nullptr, flags) && errno != EFAULT)
            die_with_syserror("rmmod");
        return 0;
    }
    argv += optind;
    if (!*argv)
        die_with_usage();
    int status = 0;
    for (; *argv; argv++) {
        char *name = module_name(*argv, strlen(*argv));
        if (syscall(SYS_delete_module, name, flags)) {
            report_syserror("%s", *argv);
            status = 1;
        }
        free(name);
    }
    return status;
}

int lsmod_main(int, char **)
{
    FILE *f = xfopen("/proc/modules", "r");
    fputs("Module                  Size  Used by", stdout);
    char buf[1024];
    long taint = read_small_file("/proc/sys/kernel/tainted", buf) > 0 ? atol(buf) : 0;
    if (taint)
        printf("    Tainted: %c%c%c\n", taint & 1 ? 'P' : 'G', taint & 2 ? 'F' : ' ', taint & 4 ? 'S' : ' ');
    else
        puts("    Not tainted");
    print_file_and_close(f);
    return 0;
}

namespace {

uint32_t probe_opts;
enum { P_C = 2, P_L = 16, P_DRY = 32, P_REMOVE = 128, P_SYSLOG = 256, P_T = 512, P_VERBOSE = 1024, P_CONF = 4096 };

// Runs insmod (load) or rmmod for one module and waits: its status.
int run_module_tool(bool load, module_entry *m)
{
    if (probe_opts & P_VERBOSE)
        printf("%s module %s\n", load ? "Loading" : "Unloading", m->name);
    if (probe_opts & P_DRY)
        return 0;
    fflush(stdout);
    unsigned n = 4;
    for (str_list *o = m->options; o; o = o->next)
        n++;
    char **args = static_cast<char **>(xzalloc(n * sizeof(char *))), **a = args;
    *a++ = const_cast<char *>(load ? "insmod" : "rmmod");
    if (load) {
        *a++ = m->path;
        for (str_list *o = m->options; o; o = o->next)
            *a++ = o->data;
    } else {
        *a++ = const_cast<char *>(probe_opts & P_SYSLOG ? "-s" : "--");
        *a++ = m->name;
    }
    int status = wait_for_pid(spawn(args));
    free(args);
    return status;
}

} // namespace

int modprobe_main(int argc, char **argv)
{
    const char *unused;
    opt_rules = "?V-:q-v:v-q";
    probe_opts = parse_opts(argc, argv, "acdklnqrst:vVC:", &unused, &unused);
    if (probe_opts & (P_C | P_L))
        return 0;
    if (probe_opts & (P_T | P_CONF))
        die_with_error("-t and -C not supported");
    argv += optind;
    if (!*argv && !(probe_opts & P_REMOVE))
        die_with_error("no module or pattern provided");
    read_db();

    if (!(probe_opts & P_REMOVE)) {
        if (!build_load_list(normalize(xstrdup(*argv))))
            return 1;
        if (!load_count)
            return 0;
        for (char **a = argv + 1; *a; a++)
            str_list_append(&load_list[0]->options, *a);
        int status = 0;
        for (unsigned i = load_count; i--;)
            if (module_loaded(load_list[i]->name) <= 0)
                status = run_module_tool(true, load_list[i]);
        if (status && module_loaded(load_list[0]->name) <= 0)
            die_with_error("failed to load module %s", *argv);
        return 0;
    }
    int status = 0;
    for (; *argv; argv++) {
        load_count = 0;
        bool ok = build_load_list(normalize(xstrdup(*argv)));
        for (unsigned i = 0; i < load_count; i++)
            if (module_loaded(load_list[i]->name))
                ok &= !run_module_tool(false, load_list[i]);
        if (!ok) {
            report_error("failed to remove module %s", *argv);
            status = 1;
        }
    }
    return status;
}
