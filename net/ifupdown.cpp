// ifup, ifdown: configure interfaces as /etc/network/interfaces describes,
// through shell commands built from each method's templates, with hooks
// before and after; /var/run/ifstate records what is configured.
#include "common/common.h"

#include <cerrno>
#include <cstring>
#include <fnmatch.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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
const char dhcp_pidfile[] = "/var/run/udhcpc.%s.pid";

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
    std::string name, value;
};
struct iface_entry {
    std::string name;
    const family_def *family;
    const method_def *method;
    std::vector<option_entry> options;
};
struct mapping_entry {
    std::vector<std::string> patterns;
    std::string script;
    std::vector<std::string> maps;
};
struct interfaces_file {
    std::vector<std::string> autos;
    std::vector<iface_entry> ifaces;
    std::vector<mapping_entry> mappings;
};

enum : uint32_t { OPT_ALL = 1, OPT_NO_ACT = 2, OPT_VERBOSE = 4, OPT_FORCE = 8, OPT_NO_MAPPINGS = 16 };
uint32_t opts;

bool is_hook(const std::string &name)
{
    return name == "up" || name == "down" || name == "pre-up" || name == "post-down";
}

// The words of a line up to a word that begins with '#'.
std::vector<std::string> split_words(const std::string &line, size_t *first_end = nullptr)
{
    std::vector<std::string> words;
    size_t i = 0;
    for (;;) {
        i = line.find_first_not_of(" \t\n", i);
        if (i == std::string::npos)
            break;
        size_t e = line.find_first_of(" \t\n", i);
        if (e == std::string::npos)
            e = line.size();
        words.push_back(line.substr(i, e - i));
        if (first_end && words.size() == 1)
            *first_end = e;
        i = e;
    }
    return words;
}

// Reads the file; false after a reported error.
bool read_interfaces(const char *path, interfaces_file &file)
{
    FILE *f = fopen(path, "r");
    if (!f)
        die_with_syserror("%s", path);
    iface_entry *iface = nullptr;
    mapping_entry *mapping = nullptr;
    bool ok = true;
    char *raw;
    while (ok && (raw = read_line_chomped(f))) {
        std::string line = raw;
        free(raw);
        // A word that begins with '#' ends the line.
        for (size_t h = line.find('#'); h != std::string::npos; h = line.find('#', h + 1))
            if (!h || line[h - 1] == ' ' || line[h - 1] == '\t') {
                line.resize(h);
                break;
            }
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        size_t first_end = 0;
        std::vector<std::string> w = split_words(line, &first_end);
        if (w.empty())
            continue;
        // The value of an option: the rest of the line after its name.
        size_t vs = line.find_first_not_of(" \t", first_end);
        std::string value = vs == std::string::npos ? "" : line.substr(vs);
        const char *l = line.c_str() + line.find_first_not_of(" \t");
        if (w[0] == "mapping") {
            file.mappings.push_back({{w.begin() + 1, w.end()}, "", {}});
            mapping = &file.mappings.back();
            iface = nullptr;
        } else if (w[0] == "iface") {
            mapping = nullptr;
            iface = nullptr;
            if (w.size() < 4) {
                report_error("too few parameters for line \"%s\"", l);
                ok = false;
                break;
            }
            if (w.size() > 4) {
                report_error("too many parameters \"%s\"", l);
                ok = false;
                break;
            }
            const family_def *fam = nullptr;
            for (auto &f2 : families)
                if (w[2] == f2.name)
                    fam = &f2;
            if (!fam) {
                report_error("unknown address type \"%s\"", w[2].c_str());
                ok = false;
                break;
            }
            const method_def *m = fam->methods;
            while (m->name && w[3] != m->name)
                m++;
            if (!m->name) {
                report_error("unknown method \"%s\"", w[3].c_str());
                ok = false;
                break;
            }
            for (auto &e : file.ifaces)
                if (e.name == w[1] && e.family == fam) {
                    report_error("duplicate interface \"%s\"", w[1].c_str());
                    ok = false;
                }
            if (!ok)
                break;
            file.ifaces.push_back({w[1], fam, m, {}});
            iface = &file.ifaces.back();
        } else if (w[0] == "auto") {
            for (size_t i = 1; i < w.size(); i++) {
                for (auto &a : file.autos)
                    if (a == w[i])
                        die_with_error("interface declared auto twice \"%s\"", w[i].c_str());
                file.autos.push_back(w[i]);
            }
            iface = nullptr;
            mapping = nullptr;
        } else if (iface) {
            if (value.empty()) {
                report_error("option with empty value \"%s\"", w[0].c_str());
                ok = false;
                break;
            }
            if (!is_hook(w[0]))
                for (auto &o : iface->options)
                    if (o.name == w[0]) {
                        report_error("duplicate option \"%s\"", w[0].c_str());
                        ok = false;
                    }
            iface->options.push_back({w[0], value});
        } else if (mapping && w[0] == "script") {
            if (!mapping->script.empty()) {
                report_error("duplicate script in mapping \"%s\"", l);
                ok = false;
                break;
            }
            mapping->script = value;
        } else if (mapping && w[0] == "map") {
            mapping->maps.push_back(value);
        } else {
            report_error("misplaced option \"%s\"", l);
            ok = false;
        }
    }
    if (ferror(f))
        die_with_syserror("%s", path);
    fclose(f);
    return ok;
}

struct target {
    const char *physical;
    const iface_entry *iface;
    std::vector<std::string> env;
};

// Runs one command through /bin/sh with the target's environment.
bool run_shell_command(const std::string &command, const target &t)
{
    if (opts & (OPT_VERBOSE | OPT_NO_ACT))
        printf("%s\n", command.c_str());
    if (opts & OPT_NO_ACT)
        return true;
    fflush_stdout_or_die();
    std::vector<char *> envp;
    for (auto &e : t.env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        report_syserror("fork");
        return false;
    }
    if (pid == 0) {
        execle("/bin/sh", "sh", "-c", command.c_str(), nullptr, envp.data());
        _exit(127);
    }
    int st;
    return waitpid_retry(pid, &st) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Expands a template; run false only checks that every value is there.
// Returns false when a value is missing or the template is broken, else
// the command's success (an empty command succeeds at once).
bool expand_command(const char *tmpl, const target &t, bool run)
{
    std::string out;
    size_t level_start[10];
    bool incomplete[10] = {};
    int level = 0;
    for (const char *p = tmpl; *p;) {
        if (p[0] == '[' && p[1] == '[' && level < 9) {
            level_start[++level] = out.size();
            incomplete[level] = false;
            p += 2;
        } else if (p[0] == ']' && p[1] == ']' && level > 0) {
            if (incomplete[level])
                out.resize(level_start[level]);
            level--;
            p += 2;
        } else if (*p == '\\' && p[1]) {
            out += p[1];
            p += 2;
        } else if (*p == '%') {
            const char *end = strchr(p + 1, '%');
            if (!end)
                return false;
            std::string name(p + 1, end);
            p = end + 1;
            const std::string *value = nullptr;
            std::string phys;
            if (name == "iface") {
                phys = t.physical;
                phys = phys.substr(0, std::min(phys.find(':'), size_t(19)));
                value = &phys;
            } else if (name == "label") {
                phys = t.physical;
                value = &phys;
            } else {
                for (auto &o : t.iface->options)
                    if (o.name == name) {
                        value = &o.value;
                        break;
                    }
            }
            if (value)
                out += *value;
            else
                incomplete[level] = true;
        } else {
            out += *p++;
        }
    }
    if (level || incomplete[0])
        return false;
    if (!run || out.empty())
        return true;
    return run_shell_command(out, t);
}

bool run_hooks(const char *hook, const target &t)
{
    for (auto &o : t.iface->options)
        if (o.name == hook && !run_shell_command(o.value, t))
            return false;
    return run_shell_command(std::string("run-parts /etc/network/if-") + hook + ".d", t);
}

// The DHCP client's pid file must be there before ifdown can stop it.
bool dhcp_client_known(const target &t)
{
    if (opts & OPT_NO_ACT)
        return true;
    std::string phys = t.physical;
    phys = phys.substr(0, phys.find(':'));
    char *path = xasprintf(dhcp_pidfile, phys.c_str());
    bool ok = access(path, R_OK) == 0;
    if (!ok)
        report_syserror("no DHCP client to stop: %s", path);
    free(path);
    return ok;
}

bool change_one(const iface_entry &e, const char *physical, bool up)
{
    target t{physical, &e, {}};
    const char *const *cmds = up ? e.method->up : e.method->down;
    int n = up ? 3 : 2;
    for (int i = 0; i < n && cmds[i]; i++)
        if (!expand_command(cmds[i], t, false)) {
            report_error("don't seem to have all the variables for %s/%s", e.name.c_str(), e.family->name);
            return false;
        }
    for (auto &o : e.options) {
        if (is_hook(o.name))
            continue;
        std::string v = "IF_";
        for (char c : o.name) {
            c = c == '-' ? '_' : char(toupper(static_cast<unsigned char>(c)));
            if (isalnum(static_cast<unsigned char>(c)) || c == '_')
                v += c;
        }
        t.env.push_back(v + "=" + o.value);
    }
    const char *path = getenv("PATH");
    t.env.push_back(std::string("IFACE=") + physical);
    t.env.push_back(std::string("ADDRFAM=") + e.family->name);
    t.env.push_back(std::string("METHOD=") + e.method->name);
    t.env.push_back(std::string("MODE=") + (up ? "start" : "stop"));
    t.env.push_back(std::string("PATH=") + (path ? path : ""));
    if (!run_hooks(up ? "pre-up" : "down", t))
        return false;
    if (!up && !strcmp(e.method->name, "dhcp") && !dhcp_client_known(t))
        return false;
    bool all = true;
    for (int i = 0; i < n && cmds[i]; i++)
        all = expand_command(cmds[i], t, true) && all;
    return all && run_hooks(up ? "up" : "post-down", t);
}

// The state file's entries, each cut at its first blank.
std::vector<std::string> read_state()
{
    std::vector<std::string> entries;
    if (FILE *f = fopen(state_path, "r")) {
        while (char *line = read_line_chomped(f)) {
            std::string s = line;
            free(line);
            s = s.substr(0, s.find_first_of(" \t\n"));
            if (!s.empty())
                entries.push_back(s);
        }
        fclose(f);
    }
    return entries;
}

std::vector<std::string>::iterator state_entry(std::vector<std::string> &state, const std::string &iface)
{
    for (auto i = state.begin(); i != state.end(); ++i)
        if (i->compare(0, i->find('='), iface) == 0)
            return i;
    return state.end();
}

// Writes the entries to a new file that then replaces the old one.
bool write_state(const std::vector<std::string> &state)
{
    std::string tmp = std::string(state_path) + ".new";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f) {
        report_syserror("%s", tmp.c_str());
        return false;
    }
    for (auto &e : state)
        fprintf(f, "%s\n", e.c_str());
    if (fflush(f) || fsync(fileno(f)) || fclose(f) || rename(tmp.c_str(), state_path)) {
        report_syserror("%s", state_path);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Runs the mapping script and returns the logical name it prints, or the
// interface name when it fails.
std::string run_mapping(const mapping_entry &m, const std::string &iface)
{
    if (opts & OPT_VERBOSE)
        printf("Running mapping script %s on %s\n", m.script.c_str(), iface.c_str());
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
        char *argv[] = {const_cast<char *>(m.script.c_str()), const_cast<char *>(iface.c_str()), nullptr};
        exec_by_name(argv[0], argv);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    for (auto &v : m.maps) {
        std::string line = v + "\n";
        if (full_write(in[1], line.data(), line.size()) < 0)
            break;
    }
    close(in[1]);
    char buf[256];
    size_t got = 0;
    for (ssize_t n; got < sizeof buf - 1 && (n = safe_read(out[0], buf + got, sizeof buf - 1 - got)) > 0;)
        got += size_t(n);
    close(out[0]);
    buf[got] = '\0';
    int st;
    if (waitpid_retry(pid, &st) != pid || !WIFEXITED(st) || WEXITSTATUS(st))
        return iface;
    std::string name(buf, strcspn(buf, "\n"));
    name = name.substr(0, 9);
    while (!name.empty() && isspace(static_cast<unsigned char>(name.back())))
        name.pop_back();
    return name;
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
    interfaces_file file;
    if (!read_interfaces(path, file))
        return 1;
    std::vector<std::string> targets;
    if (opts & OPT_ALL)
        targets = file.autos;
    else
        targets.push_back(*argv);
    int status = 0;
    for (auto &tg : targets) {
        size_t eq = tg.find('=');
        std::string iface = tg.substr(0, eq);
        std::string logical = eq == std::string::npos ? iface : tg.substr(eq + 1);
        std::vector<std::string> state = read_state();
        auto entry = state_entry(state, iface);
        if (!(opts & OPT_FORCE)) {
            if (up && entry != state.end()) {
                report_error("interface %s already configured", iface.c_str());
                continue;
            }
            if (!up && entry == state.end()) {
                report_error("interface %s not configured", iface.c_str());
                continue;
            }
        }
        // ifdown takes down what ifup brought up under its recorded name.
        if (!up && eq == std::string::npos && entry != state.end() && entry->find('=') != std::string::npos)
            logical = entry->substr(entry->find('=') + 1);
        if (up && !(opts & OPT_NO_MAPPINGS))
            for (auto &m : file.mappings) {
                bool match = false;
                for (auto &p : m.patterns)
                    match = match || fnmatch(p.c_str(), logical.c_str(), 0) == 0;
                if (match)
                    logical = run_mapping(m, iface);
            }
        bool found = false;
        for (auto &e : file.ifaces)
            if (e.name == logical) {
                found = true;
                if (!change_one(e, iface.c_str(), up))
                    status = 1;
            }
        if (opts & OPT_VERBOSE)
            putchar('\n');
        if (!found && !(opts & OPT_FORCE)) {
            report_error("ignoring unknown interface %s", iface.c_str());
            status = 1;
            continue;
        }
        if (opts & OPT_NO_ACT)
            continue;
        state = read_state();
        entry = state_entry(state, iface);
        if (up) {
            std::string line = iface + "=" + logical;
            if (entry != state.end())
                *entry = line;
            else
                state.push_back(line);
        } else if (entry != state.end()) {
            state.erase(entry);
        }
        if (!write_state(state))
            status = 1;
    }
    return status;
}
