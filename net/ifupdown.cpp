// ifup, ifdown: configure interfaces as /etc/network/interfaces describes,
// through shell commands built from each method's templates, with hooks
// before and after; /var/run/ifstate records what is configured.
#include "common/common.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fnmatch.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char state_path[] = "/var/run/ifstate";

struct method_def {
    const char *name;
    const char *up[3];
    const char *down[2];
};

const char static_up1[] = "ifconfig %iface%[[ hw %hwaddress%]][[ media %media%]][[ mtu %mtu%]] up";
const char static_up2[] = "ifconfig %iface% %address% netmask %netmask%[[ broadcast %broadcast%]]"
                          "[[ pointopoint %pointopoint%]] ";
const char static_up3[] = "[[route add default gw %gateway% %iface%]]";
const char static_down1[] = "[[route del default gw %gateway% %iface%]]";
const char static_down2[] = "ifconfig %iface% down";
// The DHCP client's pid file; ifdown signals the process it names.
const char dhcp_pidfile[] = "/var/run/udhcpc.%.*s.pid";

const method_def inet_methods[] = {
    {"manual", {}, {}},
    {"wvdial",
     {"start-stop-daemon --start -x wvdial -p /var/run/wvdial.%iface% -b -m --[[ %provider%]]"},
     {"start-stop-daemon --stop -x wvdial -p /var/run/wvdial.%iface% -s 2"}},
    {"ppp", {"pon[[ %provider%]]"}, {"poff[[ %provider%]]"}},
    {"static", {static_up1, static_up2, static_up3}, {static_down1, static_down2}},
    {"bootp",
     {"bootpc[[ --bootfile %bootfile%]] --dev %iface%[[ --server %server%]][[ --hwaddr %hwaddr%]]"
      " --returniffail --serverbcast"},
     {static_down1, static_down2}},
    {"dhcp",
     {"udhcpc -R -n -p /var/run/udhcpc.%iface%.pid -i %iface%[[ -H %hostname%]][[ -c %clientid%]][[ -s %script%]]"},
     {"kill -TERM `cat /var/run/udhcpc.%iface%.pid` 2>/dev/null"}},
    {"loopback", {"ifconfig %iface% 127.0.0.1 up"}, {"ifconfig %iface% 127.0.0.1 down"}},
    {nullptr, {}, {}},
};
const method_def inet6_methods[] = {
    {"static",
     {"ifconfig %iface%[[ media %media%]][[ hw %hwaddress%]][[ mtu %mtu%]] up",
      "ifconfig %iface% add %address%/%netmask%", "[[route -A inet6 add ::/0 gw %gateway%]]"},
     {"ifconfig %iface% down"}},
    {"loopback", {"ifconfig %iface% add ::1"}, {"ifconfig %iface% del ::1"}},
    {nullptr, {}, {}},
};
struct family_def {
    const char *name;
    const method_def *methods;
};
const family_def families[] = {{"inet", inet_methods}, {"inet6", inet6_methods}};

struct option_entry {
    char *name, *value;
};
struct iface_entry {
    iface_entry *next;
    char *name;
    const family_def *family;
    const method_def *method;
    option_entry *options; // grown ten at a time
    unsigned count;
};
struct mapping_entry {
    mapping_entry *next;
    str_list *patterns, *maps;
    char *script;
};
struct interfaces_file {
    str_list *autos;
    iface_entry *ifaces;
    mapping_entry *mappings;
};

enum : uint32_t { OPT_ALL = 1, OPT_NO_ACT = 2, OPT_VERBOSE = 4, OPT_FORCE = 8, OPT_NO_MAPPINGS = 16 };
uint32_t opts;

bool is_hook(const char *name)
{
    static const char *const hooks[] = {"up", "down", "pre-up", "post-down", nullptr};
    return index_in_list(hooks, name) >= 0;
}

bool in_list(const str_list *l, const char *s)
{
    for (; l; l = l->next)
        if (!strcmp(l->data, s))
            return true;
    return false;
}

// Appends to the end of a list linked through its first member.
template <typename T>
void append(T **head, T *item)
{
    while (*head)
        head = &(*head)->next;
    *head = item;
}

// Reads the file; false after a reported error.
bool read_interfaces(const char *path, interfaces_file &file)
{
    FILE *f = fopen(path, "r");
    if (!f)
        die_with_syserror("%s", path);
    iface_entry *iface = nullptr;
    mapping_entry *mapping = nullptr;
    const char *error = nullptr, *what = nullptr;
    char *line;
    while (!error && (line = read_line_chomped(f))) {
        // A word that begins with '#' ends the line.
        for (char *h = strchr(line, '#'); h; h = strchr(h + 1, '#'))
            if (h == line || h[-1] == ' ' || h[-1] == '\t') {
                *h = '\0';
                break;
            }
        size_t n = strlen(line);
        while (n && (line[n - 1] == ' ' || line[n - 1] == '\t'))
            line[--n] = '\0';
        char *start = skip_whitespace(line);
        char *first_end = skip_non_whitespace(start);
        char *rest = skip_whitespace(first_end); // an option's value
        if (!*start) {
            free(line);
            continue;
        }
        char *first = xstrndup(start, size_t(first_end - start));
        // The words after the first.
        char *words[5];
        int nwords = 0;
        char *copy = xstrdup(rest);
        for (char *w = strtok(copy, " \t"); w; w = strtok(nullptr, " \t"))
            if (nwords < 5)
                words[nwords++] = w;
        if (!strcmp(first, "mapping")) {
            mapping = static_cast<mapping_entry *>(xzalloc(sizeof *mapping));
            for (int i = 0; i < nwords; i++)
                str_list_append(&mapping->patterns, xstrdup(words[i]));
            append(&file.mappings, mapping);
            iface = nullptr;
        } else if (!strcmp(first, "iface")) {
            mapping = nullptr;
            iface = nullptr;
            const family_def *fam = nullptr;
            const method_def *m = nullptr;
            if (nwords < 3) {
                error = "too few parameters for line \"%s\"", what = start;
            } else if (nwords > 3) {
                error = "too many parameters \"%s\"", what = start;
            } else {
                for (auto &f2 : families)
                    if (!strcmp(words[1], f2.name))
                        fam = &f2;
                if (!fam)
                    error = "unknown address type \"%s\"", what = words[1];
            }
            if (fam) {
                for (m = fam->methods; m->name && strcmp(words[2], m->name);)
                    m++;
                if (!m->name)
                    error = "unknown method \"%s\"", what = words[2];
            }
            for (iface_entry *e = file.ifaces; !error && e; e = e->next)
                if (!strcmp(e->name, words[0]) && e->family == fam)
                    error = "duplicate interface \"%s\"", what = words[0];
            if (!error) {
                iface = static_cast<iface_entry *>(xzalloc(sizeof *iface));
                iface->name = xstrdup(words[0]);
                iface->family = fam;
                iface->method = m;
                append(&file.ifaces, iface);
            }
        } else if (!strcmp(first, "auto")) {
            for (int i = 0; i < nwords; i++) {
                if (in_list(file.autos, words[i]))
                    die_with_error("interface declared auto twice \"%s\"", words[i]);
                str_list_append(&file.autos, xstrdup(words[i]));
            }
            iface = nullptr;
            mapping = nullptr;
        } else if (iface) {
            if (!*rest)
                error = "option with empty value \"%s\"", what = first;
            for (unsigned i = 0; !error && !is_hook(first) && i < iface->count; i++)
                if (!strcmp(iface->options[i].name, first))
                    error = "duplicate option \"%s\"", what = first;
            if (!error) {
                if (iface->count % 10 == 0)
                    iface->options = static_cast<option_entry *>(
                        xrealloc(iface->options, sizeof(option_entry) * (iface->count + 10)));
                iface->options[iface->count++] = {xstrdup(first), xstrdup(rest)};
            }
        } else if (mapping && !strcmp(first, "script")) {
            if (mapping->script)
                error = "duplicate script in mapping \"%s\"", what = start;
            else
                mapping->script = xstrdup(rest);
        } else if (mapping && !strcmp(first, "map")) {
            str_list_append(&mapping->maps, xstrdup(rest));
        } else {
            error = "misplaced option \"%s\"", what = start;
        }
        if (error) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            report_error(error, what);
#pragma GCC diagnostic pop
        }
        free(copy);
        free(first);
        free(line);
    }
    if (ferror(f))
        die_with_syserror("%s", path);
    fclose(f);
    return !error;
}

struct target {
    const char *physical;
    const iface_entry *iface;
    char **env;
};

// Runs one command through /bin/sh with the target's environment.
bool run_shell_command(const char *command, const target &t)
{
    if (opts & (OPT_VERBOSE | OPT_NO_ACT))
        printf("%s\n", command);
    if (opts & OPT_NO_ACT)
        return true;
    fflush_stdout_or_die();
    pid_t pid = fork();
    if (pid < 0) {
        report_syserror("fork");
        return false;
    }
    if (pid == 0) {
        execle("/bin/sh", "sh", "-c", command, nullptr, t.env);
        _exit(127);
    }
    int st;
    return waitpid_retry(pid, &st) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// A growing text.
struct text_buf {
    char *p = nullptr;
    size_t len = 0, cap = 0;
    void add(const char *s, size_t n)
    {
        if (len + n + 1 > cap)
            p = static_cast<char *>(xrealloc(p, cap = (len + n + 1) * 2));
        memcpy(p + len, s, n);
        p[len += n] = '\0';
    }
    ~text_buf() { free(p); }
};

// Expands a template; run false only checks that every value is there.
// Returns false when a value is missing or the template is broken, else
// the command's success (an empty command succeeds at once).
bool expand_command(const char *tmpl, const target &t, bool run)
{
    text_buf out;
    out.add("", 0);
    size_t level_start[10];
    bool incomplete[10] = {};
    int level = 0;
    for (const char *p = tmpl; *p;) {
        if (p[0] == '[' && p[1] == '[' && level < 9) {
            level_start[++level] = out.len;
            incomplete[level] = false;
            p += 2;
        } else if (p[0] == ']' && p[1] == ']' && level > 0) {
            if (incomplete[level])
                out.p[out.len = level_start[level]] = '\0';
            level--;
            p += 2;
        } else if (*p == '\\' && p[1]) {
            out.add(p + 1, 1);
            p += 2;
        } else if (*p == '%') {
            const char *end = strchr(p + 1, '%');
            if (!end)
                return false;
            size_t n = size_t(end - p - 1);
            const char *name = p + 1;
            p = end + 1;
            const char *value = nullptr;
            size_t vlen = 0;
            if (n == 5 && !strncmp(name, "iface", 5)) {
                value = t.physical;
                vlen = strcspn(value, ":");
                if (vlen > 19)
                    vlen = 19;
            } else if (n == 5 && !strncmp(name, "label", 5)) {
                value = t.physical;
                vlen = strlen(value);
            } else {
                for (unsigned i = 0; i < t.iface->count; i++)
                    if (strlen(t.iface->options[i].name) == n && !strncmp(t.iface->options[i].name, name, n)) {
                        value = t.iface->options[i].value;
                        vlen = strlen(value);
                        break;
                    }
            }
            if (value)
                out.add(value, vlen);
            else
                incomplete[level] = true;
        } else {
            out.add(p++, 1);
        }
    }
    if (level || incomplete[0])
        return false;
    if (!run || !out.len)
        return true;
    return run_shell_command(out.p, t);
}

bool run_hooks(const char *hook, const target &t)
{
    for (unsigned i = 0; i < t.iface->count; i++)
        if (!strcmp(t.iface->options[i].name, hook) && !run_shell_command(t.iface->options[i].value, t))
            return false;
    char *cmd = xasprintf("run-parts /etc/network/if-%s.d", hook);
    bool ok = run_shell_command(cmd, t);
    free(cmd);
    return ok;
}

// The DHCP client's pid file must be there before ifdown can stop it.
bool dhcp_client_known(const target &t)
{
    if (opts & OPT_NO_ACT)
        return true;
    char *path = xasprintf(dhcp_pidfile, int(strcspn(t.physical, ":")), t.physical);
    bool ok = access(path, R_OK) == 0;
    if (!ok)
        report_syserror("no DHCP client to stop: %s", path);
    free(path);
    return ok;
}

bool change_one(const iface_entry &e, const char *physical, bool up)
{
    target t{physical, &e, nullptr};
    const char *const *cmds = up ? e.method->up : e.method->down;
    int n = up ? 3 : 2;
    for (int i = 0; i < n && cmds[i]; i++)
        if (!expand_command(cmds[i], t, false)) {
            report_error("don't seem to have all the variables for %s/%s", e.name, e.family->name);
            return false;
        }
    char **env = static_cast<char **>(xzalloc(sizeof(char *) * (e.count + 6)));
    int k = 0;
    for (unsigned i = 0; i < e.count; i++) {
        const option_entry &o = e.options[i];
        if (is_hook(o.name))
            continue;
        char *v = env[k++] = static_cast<char *>(xmalloc(strlen(o.name) + strlen(o.value) + 5));
        char *w = stpcpy(v, "IF_");
        for (const char *c = o.name; *c; c++) {
            char u = *c == '-' ? '_' : char(toupper(static_cast<unsigned char>(*c)));
            if (isalnum(static_cast<unsigned char>(u)) || u == '_')
                *w++ = u;
        }
        sprintf(w, "=%s", o.value);
    }
    const char *path = getenv("PATH");
    env[k++] = xasprintf("IFACE=%s", physical);
    env[k++] = xasprintf("ADDRFAM=%s", e.family->name);
    env[k++] = xasprintf("METHOD=%s", e.method->name);
    env[k++] = xasprintf("MODE=%s", up ? "start" : "stop");
    env[k++] = xasprintf("PATH=%s", path ? path : "");
    t.env = env;
    bool ok = run_hooks(up ? "pre-up" : "down", t);
    if (ok && !up && !strcmp(e.method->name, "dhcp"))
        ok = dhcp_client_known(t);
    if (ok) {
        for (int i = 0; i < n && cmds[i]; i++)
            ok = expand_command(cmds[i], t, true) && ok;
        ok = ok && run_hooks(up ? "up" : "post-down", t);
    }
    for (char **v = env; *v; v++)
        free(*v);
    free(env);
    return ok;
}

// The state file's entries, each cut at its first blank.
str_list *read_state()
{
    str_list *entries = nullptr;
    if (FILE *f = fopen(state_path, "r")) {
        while (char *line = read_line_chomped(f)) {
            *skip_non_whitespace(line) = '\0';
            if (*line)
                str_list_append(&entries, line);
            else
                free(line);
        }
        fclose(f);
    }
    return entries;
}

str_list *state_entry(str_list *state, const char *iface)
{
    size_t n = strlen(iface);
    for (; state; state = state->next)
        if (!strncmp(state->data, iface, n) && (!state->data[n] || state->data[n] == '='))
            return state;
    return nullptr;
}

// Writes the entries to a new file that then replaces the old one.
bool write_state(const str_list *state)
{
    char *tmp = xasprintf("%s.new", state_path);
    FILE *f = fopen(tmp, "w");
    bool ok = f;
    for (; f && state; state = state->next)
        fprintf(f, "%s\n", state->data);
    if (!f || fflush(f) || fsync(fileno(f)) || fclose(f) || rename(tmp, state_path)) {
        report_syserror("%s", f ? state_path : tmp);
        unlink(tmp);
        ok = false;
    }
    free(tmp);
    return ok;
}

// Runs the mapping script and returns the logical name it prints, or the
// interface name when it fails.
char *run_mapping(const mapping_entry &m, const char *iface)
{
    if (opts & OPT_VERBOSE)
        printf("Running mapping script %s on %s\n", m.script, iface);
    int in[2], out[2];
    xpipe(in);
    xpipe(out);
    fflush_stdout_or_die();
    pid_t pid = fork();
    if (pid < 0)
        die_with_syserror("fork");
    if (pid == 0) {
        xmove_descriptor(in[0], 0);
        xmove_descriptor(out[1], 1);
        close(in[1]);
        close(out[0]);
        char *argv[] = {m.script, const_cast<char *>(iface), nullptr};
        exec_by_name(argv[0], argv);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    for (const str_list *v = m.maps; v; v = v->next)
        if (full_write(in[1], v->data, strlen(v->data)) < 0 || full_write(in[1], "\n", 1) < 0)
            break;
    close(in[1]);
    char buf[256];
    size_t got = 0;
    for (ssize_t n; got < sizeof buf - 1 && (n = safe_read(out[0], buf + got, sizeof buf - 1 - got)) > 0;)
        got += size_t(n);
    close(out[0]);
    buf[got] = '\0';
    int st;
    if (waitpid_retry(pid, &st) != pid || !WIFEXITED(st) || WEXITSTATUS(st))
        return xstrdup(iface);
    buf[strcspn(buf, "\n")] = '\0';
    buf[9] = '\0';
    size_t n = strlen(buf);
    while (n && isspace(static_cast<unsigned char>(buf[n - 1])))
        buf[--n] = '\0';
    return xstrdup(buf);
}

} // namespace

int ifupdown_main(int argc, char **argv)
{
    bool up = applet_name[2] == 'u';
    const char *path = "/etc/network/interfaces";
    opts = parse_opts(argc, argv, "anvfmi:", &path);
    argv += optind;
    if (!!(opts & OPT_ALL) == !!*argv)
        die_with_usage();
    interfaces_file file{};
    if (!read_interfaces(path, file))
        return 1;
    str_list one = {nullptr, *argv};
    const str_list *targets = opts & OPT_ALL ? file.autos : &one;
    int status = 0;
    for (; targets; targets = targets->next) {
        char *iface = xstrdup(targets->data);
        char *eq = strchr(iface, '=');
        if (eq)
            *eq++ = '\0';
        char *logical = xstrdup(eq ? eq : iface);
        str_list *state = read_state();
        str_list *entry = state_entry(state, iface);
        bool skip = false;
        if (!(opts & OPT_FORCE) && up == !!entry) {
            report_error(up ? "interface %s already configured" : "interface %s not configured", iface);
            skip = true;
        }
        // ifdown takes down what ifup brought up under its recorded name.
        char *recorded = entry ? strchr(entry->data, '=') : nullptr;
        if (!skip && !up && !eq && recorded) {
            free(logical);
            logical = xstrdup(recorded + 1);
        }
        if (!skip && up && !(opts & OPT_NO_MAPPINGS))
            for (mapping_entry *m = file.mappings; m; m = m->next) {
                bool match = false;
                for (str_list *p = m->patterns; p; p = p->next)
                    match = match || fnmatch(p->data, logical, 0) == 0;
                if (match) {
                    char *mapped = run_mapping(*m, iface);
                    free(logical);
                    logical = mapped;
                }
            }
        bool found = false;
        for (iface_entry *e = skip ? nullptr : file.ifaces; e; e = e->next)
            if (!strcmp(e->name, logical)) {
                found = true;
                if (!change_one(*e, iface, up))
                    status = 1;
            }
        if (!skip && opts & OPT_VERBOSE)
            putchar('\n');
        if (!skip && !found && !(opts & OPT_FORCE)) {
            report_error("ignoring unknown interface %s", iface);
            status = 1;
        } else if (!skip && !(opts & OPT_NO_ACT)) {
            str_list_free(&state, free);
            state = read_state();
            entry = state_entry(state, iface);
            if (up) {
                char *line = xasprintf("%s=%s", iface, logical);
                if (entry) {
                    free(entry->data);
                    entry->data = line;
                } else {
                    str_list_append(&state, line);
                }
            } else if (entry) {
                free(entry->data);
                str_list_remove(&state, entry);
            }
            if (!write_state(state))
                status = 1;
        }
        str_list_free(&state, free);
        free(logical);
        free(iface);
    }
    return status;
}
