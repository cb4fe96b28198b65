// Shell variables (exported, read-only, unset, hooks, locals), positional
// parameters, the option table and parser, the built-ins' option scanner,
// and set, local, export, readonly, unset.
#include "shell/shell.h"
#include "common/lineedit.h"
#include "framework/applet.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>

positional_params params;
int getopts_offset;
char *arg0;
char sh_opt[opt_count];
const char opt_letters[opt_count] = {'e', 'f', 'I', 'i', 'm', 'n', 's', 'x', 'v', 'C', 'a', 'b', 'u', 0};
const char *const opt_names[opt_count] = {"errexit", "noglob", "ignoreeof", "interactive", "monitor",
                                          "noexec", "stdin", "xtrace", "verbose", "noclobber",
                                          "allexport", "notify", "nounset", "vi"};

namespace {
shell_var *var_table[39];

unsigned var_hash(const char *s)
{
    unsigned h = (unsigned)(unsigned char)*s << 4;
    while (*s && *s != '=')
        h += (unsigned char)*s++;
    return h % 39;
}

bool name_eq(const char *a, const char *b)
{
    while (*a == *b && *a && *a != '=') {
        a++;
        b++;
    }
    return (*a == 0 || *a == '=') && (*b == 0 || *b == '=');
}

// A locale set here holds against what the environment says.
void lc_all_hook(const char *v)
{
    if (*v)
        use_locale(LC_ALL, v);
}
void lc_ctype_hook(const char *v)
{
    if (*v)
        use_locale(LC_CTYPE, v);
}
void path_hook(const char *v) { path_changed(v); }
void optind_hook(const char *) { getopts_offset = 0; }

struct fixed_var {
    const char *text;
    int flags;
    void (*hook)(const char *);
};
const fixed_var fixed_vars[] = {
    {"IFS= \t\n", 0, nullptr},
    {"PATH=/usr/local/bin:/usr/bin:/sbin:/bin", 0, path_hook},
    {"PS1=VANTO:\\w \\$>", 0, nullptr},
    {"PS2=> ", 0, nullptr},
    {"PS4=+ ", 0, nullptr},
    {"OPTIND=1", 0, optind_hook},
    {"LC_ALL", var_unset, lc_all_hook},
    {"LC_CTYPE", var_unset, lc_ctype_hook},
    {"HISTFILE", var_unset, nullptr},
};
shell_var fixed_records[sizeof fixed_vars / sizeof fixed_vars[0]];

struct local_entry {
    shell_var *var; // none: the options
    int flags;
    char *text;
    char opts[opt_count];
};
std::vector<local_entry> *locals;
} // namespace

bool is_valid_name(const char *s, size_t n)
{
    if (n == 0 || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z') || s[0] == '_'))
        return false;
    for (size_t i = 1; i < n; i++) {
        char c = s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

shell_var *find_var(const char *name)
{
    for (shell_var *v = var_table[var_hash(name)]; v; v = v->next)
        if (name_eq(v->text, name))
            return v;
    return nullptr;
}

const char *lookup_var(const char *name)
{
    shell_var *v = find_var(name);
    if (!v || (v->flags & var_unset))
        return nullptr;
    const char *eq = strchr(v->text, '=');
    return eq ? eq + 1 : "";
}

const char *ifs_value()
{
    const char *v = lookup_var("IFS");
    return v ? v : " \t\n";
}

void set_variable_text(const char *text, int flags)
{
    interrupts_guard g;
    if (sh_opt[opt_allexport])
        flags |= var_exported;
    const char *eq = strchr(text, '=');
    size_t namelen = eq ? size_t(eq - text) : strlen(text);
    shell_var **pp = &var_table[var_hash(text)];
    shell_var *v = *pp;
    for (; v; v = v->next)
        if (name_eq(v->text, text))
            break;
    if (v) {
        if (v->flags & var_readonly) {
            std::string name(text, namelen);
            if (flags & var_handed_over)
                free(const_cast<char *>(text));
            raise_shell_error("%s: is read only", name.c_str());
        }
        if (flags & var_no_store)
            return;
        if (v->hook && !(flags & var_no_hook))
            v->hook(eq ? eq + 1 : "");
        if (!(v->flags & (var_fixed_text | var_arena_text)))
            free(v->text);
        v->flags &= ~(var_fixed_text | var_arena_text | var_handed_over | var_unset);
    } else {
        if (flags & var_no_store)
            return;
        v = static_cast<shell_var *>(sh_malloc(sizeof(shell_var)));
        v->next = *pp;
        v->flags = 0;
        v->hook = nullptr;
        *pp = v;
    }
    v->flags |= flags & ~(var_no_hook | var_no_store | var_handed_over);
    if (flags & (var_fixed_text | var_arena_text | var_handed_over))
        v->text = const_cast<char *>(text);
    else
        v->text = sh_strdup(text);
}

void set_variable(const char *name, const char *value, int flags)
{
    size_t n = strlen(name);
    const char *eq = strchr(name, '=');
    if (eq)
        n = size_t(eq - name);
    if (!is_valid_name(name, n))
        raise_shell_error("%.*s: bad variable name", int(n), name);
    size_t vl = value ? strlen(value) : 0;
    char *t = static_cast<char *>(sh_malloc(n + vl + 2));
    memcpy(t, name, n);
    if (value) {
        t[n] = '=';
        memcpy(t + n + 1, value, vl + 1);
    } else {
        t[n] = 0;
        flags |= var_unset;
    }
    set_variable_text(t, flags | var_handed_over);
}

void set_var_int(const char *name, long long v)
{
    char buf[24];
    char *p = buf + sizeof buf;
    *--p = 0;
    unsigned long long u = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
    do
        *--p = char('0' + u % 10);
    while (u /= 10);
    if (v < 0)
        *--p = '-';
    set_variable(name, p, 0);
}

int unset_variable(const char *name)
{
    interrupts_guard g;
    shell_var **pp = &var_table[var_hash(name)];
    for (; *pp; pp = &(*pp)->next)
        if (name_eq((*pp)->text, name))
            break;
    shell_var *v = *pp;
    if (!v)
        return 2;
    if (v->flags & var_readonly)
        return 1;
    if (v->flags & var_unset)
        return 0;
    if (v->hook)
        v->hook("");
    if (v->flags & var_fixed_record) {
        const char *e = strchr(v->text, '=');
        char *t = strndup(v->text, e ? size_t(e - v->text) : strlen(v->text));
        if (!t)
            raise_shell_error("memory exhausted");
        if (!(v->flags & (var_fixed_text | var_arena_text)))
            free(v->text);
        v->text = t;
        v->flags = (v->flags | var_unset) & ~(var_exported | var_fixed_text | var_arena_text);
        return 0;
    }
    *pp = v->next;
    if (!(v->flags & (var_fixed_text | var_arena_text)))
        free(v->text);
    free(v);
    return 0;
}

std::vector<char *> list_variables(int on, int off)
{
    std::vector<char *> r;
    int mask = on | off;
    for (auto *head : var_table)
        for (shell_var *v = head; v; v = v->next)
            if ((v->flags & mask) == on)
                r.push_back(v->text);
    return r;
}

char **build_environment()
{
    std::vector<char *> v = list_variables(var_exported, var_unset);
    char **env = static_cast<char **>(sh_malloc(sizeof(char *) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); i++)
        env[i] = v[i];
    env[v.size()] = nullptr;
    return env;
}

std::string single_quote(const char *s)
{
    std::string r;
    if (!*s)
        return "''";
    while (*s) {
        const char *q = s;
        if (*s == '\'') {
            while (*q == '\'')
                q++;
            r += '"';
            r.append(s, size_t(q - s));
            r += '"';
        } else {
            while (*q && *q != '\'')
                q++;
            r += '\'';
            r.append(s, size_t(q - s));
            r += '\'';
        }
        s = q;
    }
    return r;
}

void init_variables(char **envp)
{
    for (size_t i = 0; i < sizeof fixed_vars / sizeof fixed_vars[0]; i++) {
        shell_var *v = &fixed_records[i];
        v->text = const_cast<char *>(fixed_vars[i].text);
        v->flags = var_fixed_record | var_fixed_text | fixed_vars[i].flags;
        v->hook = fixed_vars[i].hook;
        unsigned h = var_hash(v->text);
        v->next = var_table[h];
        var_table[h] = v;
    }
    // the shell's own IFS and OPTIND are not inherited
    for (char **e = envp; e && *e; e++)
        if (strchr(*e, '=') && is_valid_name(*e, size_t(strchr(*e, '=') - *e)) && strncmp(*e, "IFS=", 4) &&
            strncmp(*e, "OPTIND=", 7))
            set_variable_text(*e, var_exported | var_fixed_text);
}

// ---- positional parameters ---------------------------------------------------------
void free_params(positional_params &p)
{
    if (p.owned && p.params) {
        for (int i = 0; i < p.count; i++)
            free(p.params[i]);
        free(p.params);
    }
    p.params = nullptr;
    p.count = 0;
    p.owned = false;
}

void set_params(char **argv)
{
    int n = 0;
    while (argv[n])
        n++;
    char **v = static_cast<char **>(sh_malloc(sizeof(char *) * size_t(n + 1)));
    for (int i = 0; i < n; i++)
        v[i] = sh_strdup(argv[i]);
    v[n] = nullptr;
    interrupts_guard g;
    free_params(params);
    params.params = v;
    params.count = n;
    params.owned = true;
}

// ---- local variables -----------------------------------------------------------------
// A local keeps the variable's record (marked fixed, so that unset only
// marks it) and its saved text and flags; a variable that did not exist
// has no saved text and its record goes when the frame ends.
void *push_local_frame()
{
    auto *old = locals;
    locals = new std::vector<local_entry>;
    return old;
}

static void unlink_var(shell_var *v)
{
    for (shell_var **pp = &var_table[var_hash(v->text)]; *pp; pp = &(*pp)->next)
        if (*pp == v) {
            *pp = v->next;
            break;
        }
    if (!(v->flags & (var_fixed_text | var_arena_text)))
        free(v->text);
    free(v);
}

// Ends a frame: restores every entry, newest first, or with keep (the
// assignments before a special built-in) leaves the values as they are.
void pop_local_variables(void *saved, bool keep)
{
    interrupts_guard g;
    auto *list = locals;
    locals = static_cast<std::vector<local_entry> *>(saved);
    if (!list)
        return;
    for (auto it = list->rbegin(); it != list->rend(); ++it) {
        local_entry &e = *it;
        shell_var *v = e.var;
        if (!v) {
            if (!keep) {
                memcpy(sh_opt, e.opts, opt_count);
                apply_option_changes();
            }
        } else if (keep) {
            v->flags = (v->flags & ~var_fixed_record) | (e.flags & var_fixed_record);
            if (e.text && !(e.flags & (var_fixed_text | var_arena_text)))
                free(e.text);
        } else if (!e.text) {
            unlink_var(v);
        } else {
            if (v->hook) {
                const char *eq = strchr(e.text, '=');
                v->hook(eq && !(e.flags & var_unset) ? eq + 1 : "");
            }
            if (!(v->flags & (var_fixed_text | var_arena_text)))
                free(v->text);
            v->flags = e.flags;
            v->text = e.text;
        }
    }
    delete list;
}

void make_local(const char *arg, int flags)
{
    if (!locals)
        locals = new std::vector<local_entry>; // outside a function: an outermost list
    interrupts_guard g;
    local_entry e{};
    if (arg[0] == '-' && !arg[1]) {
        memcpy(e.opts, sh_opt, opt_count);
        locals->push_back(e);
        return;
    }
    const char *eq = strchr(arg, '=');
    size_t n = eq ? size_t(eq - arg) : strlen(arg);
    if (!is_valid_name(arg, n))
        raise_shell_error("%.*s: bad variable name", int(n), arg);
    shell_var *v = find_var(arg);
    if (v) {
        if ((v->flags & var_readonly) && eq)
            raise_shell_error("%.*s: is read only", int(n), arg);
        e.flags = v->flags;
        e.text = v->text;
        v->text = sh_strdup(v->text);
        v->flags &= ~(var_fixed_text | var_arena_text);
    } else {
        set_variable(std::string(arg, n).c_str(), nullptr, 0);
        v = find_var(arg);
    }
    e.var = v;
    v->flags |= var_fixed_record;
    locals->push_back(e);
    if (eq)
        set_variable_text(arg, flags);
}

static int local_command(int, char **argv)
{
    for (char **ap = argv + 1; *ap; ap++)
        make_local(*ap, 0);
    return 0;
}

// ---- options -------------------------------------------------------------------------
std::string option_letters()
{
    std::string s;
    for (int i = opt_count - 1; i >= 0; i--)
        if (sh_opt[i] && opt_letters[i])
            s += opt_letters[i];
    return s;
}

static void set_option_by_letter(char c, int val)
{
    for (int i = 0; i < opt_count; i++)
        if (opt_letters[i] == c) {
            sh_opt[i] = char(val);
            return;
        }
    raise_shell_error("illegal option %c%c", val ? '-' : '+', c);
}

// Returns 0; *argvp is left at the first operand. cmdline: the shell's own
// command line (then -c sets *minus_c and --login is recognised).
int parse_options(char ***argvp, bool cmdline, bool *login, char **minus_c)
{
    char **ap = *argvp;
    if (cmdline && minus_c)
        *minus_c = nullptr;
    while (*ap) {
        char *p = *ap;
        char c = *p;
        if (c != '-' && c != '+')
            break;
        ap++;
        int val = c == '-';
        if (c == '-' && (p[1] == 0 || (p[1] == '-' && p[2] == 0))) {
            if (!cmdline) {
                if (p[1] == 0) {
                    sh_opt[opt_xtrace] = sh_opt[opt_verbose] = 0;
                } else if (!*ap) {
                    // "set --" with nothing after it: no parameters
                    static char *empty[] = {nullptr};
                    set_params(empty);
                }
            }
            break;
        }
        if (c == '-' && p[1] == '-') {
            if (cmdline && strcmp(p + 2, "login") == 0 && login)
                *login = true;
            continue;
        }
        for (p++; *p; p++) {
            if (*p == 'c' && cmdline) {
                if (minus_c)
                    *minus_c = reinterpret_cast<char *>(1);
                continue;
            }
            if (*p == 'l' && cmdline) {
                if (login)
                    *login = true;
                continue;
            }
            if (*p == 'o') {
                if (!*ap) {
                    // -o shows the settings, +o the commands that restore them
                    if (val)
                        printf("Current option settings\n");
                    for (int i = 0; i < opt_count; i++) {
                        if (val)
                            printf("%-16s%s\n", opt_names[i], sh_opt[i] ? "on" : "off");
                        else
                            printf("set %co %s\n", sh_opt[i] ? '-' : '+', opt_names[i]);
                    }
                    continue;
                }
                const char *name = *ap++;
                int i = 0;
                for (; i < opt_count; i++)
                    if (strcmp(opt_names[i], name) == 0)
                        break;
                if (i == opt_count && !strcmp(name, "emacs")) {
                    // the other editing mode: vi off
                    if (val)
                        sh_opt[opt_vi] = 0;
                    continue;
                }
                if (i == opt_count)
                    raise_shell_error("illegal option -o %s", name);
                sh_opt[i] = char(val);
                continue;
            }
            set_option_by_letter(*p, val);
        }
    }
    *argvp = ap;
    return 0;
}

void apply_option_changes()
{
    static char last_interactive = -1;
    if (sh_opt[opt_interactive] != last_interactive) {
        last_interactive = sh_opt[opt_interactive];
        set_signal_disposition(SIGINT);
        set_signal_disposition(SIGQUIT);
        set_signal_disposition(SIGTERM);
    }
    set_job_control(sh_opt[opt_monitor]);
    if (line_editor)
        line_editor->flags = sh_opt[opt_vi] ? line_editor->flags | LINE_EDIT_VI : line_editor->flags & ~LINE_EDIT_VI;
}

// ---- built-in option scanner -------------------------------------------------------------
char *builtin_optarg;
char **builtin_argptr;
static const char *builtin_optptr;

void reset_builtin_getopt(char **argv)
{
    builtin_argptr = argv;
    builtin_optptr = nullptr;
}

int builtin_getopt(char **argv, const char *optstring)
{
    (void)argv;
    const char *p = builtin_optptr;
    if (!p || !*p) {
        p = *builtin_argptr;
        if (!p || p[0] != '-' || !p[1])
            return 0;
        builtin_argptr++;
        if (p[1] == '-' && !p[2])
            return 0;
        p++;
    }
    char c = *p++;
    const char *q = strchr(optstring, c);
    if (!q || c == ':')
        raise_shell_error("illegal option -%c", c);
    if (q[1] == ':') {
        if (*p)
            builtin_optarg = const_cast<char *>(p);
        else if (*builtin_argptr)
            builtin_optarg = *builtin_argptr++;
        else
            raise_shell_error("no arg for -%c option", c);
        p = nullptr;
    }
    builtin_optptr = p;
    return c;
}

// ---- set, export, readonly, unset -----------------------------------------------------
static void show_vars(const char *prefix, int on, int off)
{
    std::vector<char *> v = list_variables(on, off);
    std::sort(v.begin(), v.end(), [](const char *a, const char *b) {
        while (*a == *b && *a && *a != '=') {
            a++;
            b++;
        }
        int ca = *a == '=' ? 0 : (unsigned char)*a, cb = *b == '=' ? 0 : (unsigned char)*b;
        return ca < cb;
    });
    for (char *t : v) {
        const char *eq = strchr(t, '=');
        size_t n = eq ? size_t(eq - t) + 1 : strlen(t);
        shell_var *sv = find_var(t);
        bool unset = sv && (sv->flags & var_unset);
        if (unset || !eq)
            printf("%s%s%.*s\n", prefix, *prefix ? " " : "", int(eq ? n - 1 : n), t);
        else
            printf("%s%s%.*s%s\n", prefix, *prefix ? " " : "", int(n), t, single_quote(eq + 1).c_str());
    }
}

static int set_command(int argc, char **argv)
{
    if (argc <= 1) {
        show_vars("", 0, var_unset);
        return 0;
    }
    char **ap = argv + 1;
    {
        interrupts_guard g;
        parse_options(&ap, false, nullptr, nullptr);
    }
    apply_option_changes();
    if (*ap)
        set_params(ap);
    return 0;
}

static int export_command(int, char **argv)
{
    int flag = argv[0][0] == 'r' ? var_readonly : var_exported;
    reset_builtin_getopt(argv + 1);
    bool p = false;
    while (int c = builtin_getopt(argv, "p"))
        p = c == 'p';
    char **ap = builtin_argptr;
    if (p || !*ap) {
        show_vars(argv[0], flag, 0);
        return 0;
    }
    for (; *ap; ap++) {
        const char *eq = strchr(*ap, '=');
        if (eq) {
            size_t n = size_t(eq - *ap);
            if (!is_valid_name(*ap, n))
                raise_shell_error("%.*s: bad variable name", int(n), *ap);
            set_variable(std::string(*ap, n).c_str(), eq + 1, flag);
        } else {
            shell_var *v = find_var(*ap);
            if (v)
                v->flags |= flag;
            else
                set_variable(*ap, nullptr, flag);
        }
    }
    return 0;
}

static int unset_command(int, char **argv)
{
    reset_builtin_getopt(argv + 1);
    int mode = 0;
    while (int c = builtin_getopt(argv, "vf"))
        mode = c;
    for (char **ap = builtin_argptr; *ap; ap++) {
        if (mode == 'f') {
            unset_function(*ap);
            continue;
        }
        if (!is_valid_name(*ap, strlen(*ap)))
            raise_shell_error("%s: bad variable name", *ap);
        int r = unset_variable(*ap);
        if (r == 1)
            raise_shell_error("%s: is read only", *ap);
        if (r == 2 && mode != 'v')
            unset_function(*ap);
    }
    return 0;
}

int sh_local(int argc, char **argv) { return local_command(argc, argv); }
int sh_set(int argc, char **argv) { return set_command(argc, argv); }
int sh_export(int argc, char **argv) { return export_command(argc, argv); }
int sh_unset(int argc, char **argv) { return unset_command(argc, argv); }
