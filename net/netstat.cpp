// netstat: the sockets of the kernel's /proc/net tables (TCP, UDP, raw,
// UNIX) and the routing table, laid out as net-tools' netstat shows them.
#include "common/common.h"
#include "net/netcfg.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

namespace {

enum : uint32_t {
    OPT_LISTEN = 1 << 0, OPT_ALL = 1 << 1, OPT_NUMERIC = 1 << 2, OPT_TCP = 1 << 3, OPT_UDP = 1 << 4,
    OPT_RAW = 1 << 5, OPT_UNIX = 1 << 6, OPT_PROGRAM = 1 << 7, OPT_ROUTE = 1 << 8, OPT_EXTEND = 1 << 9,
};
uint32_t opts;
int extend;

const char tcp_states[] = "\0ESTABLISHED\0SYN_SENT\0SYN_RECV\0FIN_WAIT1\0FIN_WAIT2\0TIME_WAIT\0CLOSE\0CLOSE_WAIT\0"
                          "LAST_ACK\0LISTEN\0CLOSING\0";

const char *tcp_state_name(unsigned state)
{
    const char *p = tcp_states;
    while (state--)
        p += strlen(p) + 1;
    return p;
}

// Socket inode to "pid/program", from every process's descriptors.
struct owner {
    unsigned long inode;
    char text[24];
};
owner *owners;
size_t owner_count;

void load_owners()
{
    DIR *proc = opendir("/proc");
    if (!proc)
        return;
    size_t cap = 0;
    while (dirent *p = readdir(proc)) {
        if (p->d_name[0] < '0' || p->d_name[0] > '9')
            continue;
        unsigned pid = unsigned(atoi(p->d_name));
        char path[300], link[64];
        snprintf(path, sizeof path, "/proc/%u/fd", pid);
        DIR *fds = opendir(path);
        if (!fds)
            continue;
        char name[16] = "";
        while (dirent *f = readdir(fds)) {
            snprintf(path, sizeof path, "/proc/%u/fd/%.20s", pid, f->d_name);
            ssize_t n = readlink(path, link, sizeof link - 1);
            if (n < 9 || strncmp(link, "socket:[", 8))
                continue;
            link[n] = '\0';
            if (!*name) {
                char cmd[256];
                snprintf(path, sizeof path, "/proc/%u/cmdline", pid);
                ssize_t c = read_from_path(path, cmd, sizeof cmd - 1);
                cmd[c > 0 ? c : 0] = '\0';
                const char *base = strrchr(cmd, '/');
                copy_bounded(name, base ? base + 1 : cmd, sizeof name);
                if (!*name) {
                    snprintf(path, sizeof path, "/proc/%u/comm", pid);
                    c = read_from_path(path, name, sizeof name - 1);
                    name[c > 0 ? c : 0] = '\0';
                    chomp(name);
                }
            }
            if (owner_count == cap)
                owners = static_cast<owner *>(xrealloc(owners, sizeof(owner) * (cap = cap * 2 + 64)));
            owner &o = owners[owner_count++];
            o.inode = strtoul(link + 8, nullptr, 10);
            snprintf(o.text, sizeof o.text, "%u/%s", pid, name);
        }
        closedir(fds);
    }
    closedir(proc);
}

const char *owner_of(unsigned long inode)
{
    for (size_t i = 0; i < owner_count; i++)
        if (owners[i].inode == inode)
            return owners[i].text;
    return "-";
}

void print_extra(unsigned long uid, unsigned long inode)
{
    if (extend) {
        const passwd *pw = opts & OPT_NUMERIC ? nullptr : getpwuid(uid_t(uid));
        char id[16];
        snprintf(id, sizeof id, "%lu", uid);
        printf(" %-10s %-10lu", pw ? pw->pw_name : id, inode);
    }
    if (opts & OPT_PROGRAM)
        printf(" %-20s", owner_of(inode));
}

// "address:port" from a table's hex form, as text.
void endpoint(char *out, const char *hex, bool v6)
{
    sockaddr_in6 a6{};
    sockaddr_in a4{};
    const char *colon = strchr(hex, ':');
    unsigned port = colon ? unsigned(strtoul(colon + 1, nullptr, 16)) : 0;
    char host[80], service[32];
    if (v6) {
        for (int i = 0; i < 4; i++) {
            char word[9];
            memcpy(word, hex + 8 * i, 8);
            word[8] = '\0';
            uint32_t w = uint32_t(strtoul(word, nullptr, 16));
            memcpy(a6.sin6_addr.s6_addr + 4 * i, &w, 4);
        }
        a6.sin6_family = AF_INET6;
    } else {
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = uint32_t(strtoul(hex, nullptr, 16));
    }
    bool numeric = opts & OPT_NUMERIC;
    bool any = v6 ? IN6_IS_ADDR_UNSPECIFIED(&a6.sin6_addr) : !a4.sin_addr.s_addr;
    char *name = numeric || any ? nullptr
                                : sockaddr_to_hostname(v6 ? reinterpret_cast<sockaddr *>(&a6)
                                                          : reinterpret_cast<sockaddr *>(&a4));
    if (name) {
        copy_bounded(host, name, sizeof host);
        free(name);
    } else if (v6 && any && !numeric) {
        strcpy(host, "[::]"); // the any-address's name, as net-tools shows it
    } else {
        inet_ntop(v6 ? AF_INET6 : AF_INET, v6 ? static_cast<void *>(&a6.sin6_addr) : &a4.sin_addr, host,
                  sizeof host);
    }
    servent *s = numeric || !port ? nullptr : getservbyport(int(htons(uint16_t(port))), nullptr);
    if (!port)
        strcpy(service, "*");
    else if (s)
        copy_bounded(service, s->s_name, sizeof service);
    else
        snprintf(service, sizeof service, "%u", port);
    snprintf(out, 120, "%s:%s", host, service);
}

// One /proc/net table of internet sockets.
void show_inet(const char *proto, const char *path, int kind)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    char line[512];
    if (!fgets(line, sizeof line, f)) {
        fclose(f);
        return;
    }
    bool v6 = proto[strlen(proto) - 1] == '6';
    while (fgets(line, sizeof line, f)) {
        char local[64], remote[64];
        unsigned state;
        unsigned long txq, rxq, uid, inode;
        if (sscanf(line, "%*s %63s %63s %x %lx:%lx %*s %*s %lu %*s %lu", local, remote, &state, &txq, &rxq, &uid,
                   &inode) != 7)
            continue;
        // Servers: listening TCP sockets, unconnected UDP and raw ones.
        bool server = kind == 0 ? state == 10 : state == 7;
        if (!(opts & OPT_ALL) && !!(opts & OPT_LISTEN) != server)
            continue;
        char l[120], r[120], st[16];
        endpoint(l, local, v6);
        endpoint(r, remote, v6);
        if (kind == 0)
            copy_bounded(st, state < 12 ? tcp_state_name(state) : "UNKNOWN", sizeof st);
        else if (kind == 1)
            strcpy(st, state == 1 ? "ESTABLISHED" : "");
        else
            snprintf(st, sizeof st, "%u", state);
        printf("%-4s  %6lu %6lu %-23s %-23s %-11s", proto, rxq, txq, l, r, st);
        print_extra(uid, inode);
        putchar('\n');
    }
    fclose(f);
}

void show_unix()
{
    FILE *f = fopen("/proc/net/unix", "r");
    if (!f)
        return;
    printf("Active UNIX domain sockets (%s)\nProto RefCnt Flags       Type       State         I-Node  ",
           opts & OPT_ALL ? "servers and established" : opts & OPT_LISTEN ? "only servers" : "w/o servers");
    if (opts & OPT_PROGRAM)
        fputs(" PID/Program name    ", stdout);
    fputs(" Path\n", stdout);
    char line[512];
    if (!fgets(line, sizeof line, f)) {
        fclose(f);
        return;
    }
    static const char *const types[] = {"", "STREAM", "DGRAM", "RAW", "RDM", "SEQPACKET"};
    static const char *const states[] = {"FREE", "", "CONNECTING", "CONNECTED", "DISCONNECTING"};
    while (fgets(line, sizeof line, f)) {
        unsigned long refs, flags, inode;
        unsigned type, state;
        int used = 0;
        if (sscanf(line, "%*s %lx %*x %lx %x %x %lu%n", &refs, &flags, &type, &state, &inode, &used) != 5)
            continue;
        char *path = skip_whitespace(line + used);
        chomp(path);
        bool listening = flags & 0x10000;
        if (!(opts & OPT_ALL) && !!(opts & OPT_LISTEN) != listening)
            continue;
        char fl[16];
        snprintf(fl, sizeof fl, "[ %s]", listening ? "ACC " : "");
        printf("unix  %-6lu %-11s %-10s %-13s %-8lu", refs, fl, type < 6 ? types[type] : "UNKNOWN",
               listening ? "LISTENING" : state < 5 ? states[state] : "UNKNOWN", inode);
        if (opts & OPT_PROGRAM)
            printf(" %-20s", owner_of(inode));
        printf(" %s\n", path);
    }
    fclose(f);
}

} // namespace

int netstat_main(int argc, char **argv)
{
    opts = parse_opts(argc, argv, "lantuwxpre");
    extend = 0;
    for (int i = 1; i < argc; i++)
        if (argv[i][0] == '-' && argv[i][1] != '-')
            for (const char *c = argv[i] + 1; *c; c++)
                extend += *c == 'e';
    if (optind < argc)
        die_with_usage();
    static char buf[65536];
    setvbuf(stdout, buf, _IOFBF, sizeof buf);
    if (opts & OPT_ROUTE) {
        show_routes(false, opts & OPT_NUMERIC, extend == 0 ? 0 : extend == 1 ? 1 : 2);
        return 0;
    }
    if (!(opts & (OPT_TCP | OPT_UDP | OPT_RAW | OPT_UNIX)))
        opts |= OPT_TCP | OPT_UDP | OPT_RAW | OPT_UNIX;
    if (opts & OPT_PROGRAM)
        load_owners();
    if (opts & (OPT_TCP | OPT_UDP | OPT_RAW)) {
        printf("Active Internet connections (%s)\nProto Recv-Q Send-Q Local Address           Foreign Address"
               "         State      ",
               opts & OPT_ALL ? "servers and established" : opts & OPT_LISTEN ? "only servers" : "w/o servers");
        if (extend)
            fputs(" User       Inode     ", stdout);
        if (opts & OPT_PROGRAM)
            fputs(" PID/Program name    ", stdout);
        putchar('\n');
        static const struct {
            uint32_t bit;
            char proto[5], path[16];
            int kind;
        } tables[] = {{OPT_TCP, "tcp", "/proc/net/tcp", 0}, {OPT_TCP, "tcp6", "/proc/net/tcp6", 0},
                      {OPT_UDP, "udp", "/proc/net/udp", 1}, {OPT_UDP, "udp6", "/proc/net/udp6", 1},
                      {OPT_RAW, "raw", "/proc/net/raw", 2}, {OPT_RAW, "raw6", "/proc/net/raw6", 2}};
        for (auto &t : tables)
            if (opts & t.bit)
                show_inet(t.proto, t.path, t.kind);
    }
    if (opts & OPT_UNIX)
        show_unix();
    fflush_stdout_or_die();
    return 0;
}
