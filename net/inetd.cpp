// inetd: the super-server. Listens on the sockets of its configuration
// file and starts the configured server with the connection (or the
// datagram socket) as its standard input, output and error, or answers
// itself for echo, discard, daytime, time and chargen. Signals reach the
// main loop through a pipe, so that a reload never frees what the loop
// is walking.
#include "common/common.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

struct builtin;

struct inetd_service {
    inetd_service *next;
    char *host;      // address text, "*" for any
    socket_address *address;
    char *service;   // name or port; the socket path for "unix"
    int socktype;
    char *protocol;
    int family;
    pid_t wait_state; // 0 nowait, 1 idle wait, else the running server's pid
    int max;
    char *user, *group, *server;
    const builtin *internal;
    char *args[21];
    int fd;
    int count;
    time_t first;
    bool seen;
};

struct builtin {
    const char *name;
    void (*stream)(int fd);
    void (*dgram)(int fd);
    bool stream_in_child;
};

inetd_service *services;
fd_set active;
int max_fd = -1, signal_pipe[2], default_max;
bool retry_pending;
const char *config_path;
char *title_start, *title_end; // the argument and environment area

void add_fd(int fd)
{
    FD_SET(fd, &active);
    if (fd > max_fd)
        max_fd = fd;
}

void remove_fd(int fd)
{
    FD_CLR(fd, &active);
}

// The process title of a built-in's child: "-service [peer]".
void set_title(const char *text)
{
    if (!title_start)
        return;
    size_t room = size_t(title_end - title_start);
    memset(title_start, ' ', room);
    size_t n = strlen(text);
    memcpy(title_start, text, n < room ? n : room);
    title_start[room] = '\0';
}

uint32_t seconds_since_1900()
{
    time_t now = time(nullptr);
    if (now == time_t(-1)) {
        fputs("Unable to get time of day\n", stderr);
        return 0;
    }
    return htonl(uint32_t(uint64_t(now) + 2208988800u));
}

void daytime_text(char *buf, size_t size)
{
    time_t now = time(nullptr);
    snprintf(buf, size, "%.24s\r\n", ctime(&now));
}

void chargen_line(char *line, int start)
{
    for (int i = 0; i < 72; i++)
        line[i] = char(' ' + (start + i) % 95);
    line[72] = '\r';
    line[73] = '\n';
}

void echo_stream(int fd)
{
    char buf[4096];
    for (ssize_t n; (n = safe_read(fd, buf, sizeof buf)) > 0;)
        if (full_write(fd, buf, size_t(n)) != n)
            break;
}

void discard_stream(int fd)
{
    char buf[4096];
    while (safe_read(fd, buf, sizeof buf) > 0) {
    }
}

void time_stream(int fd)
{
    uint32_t t = seconds_since_1900();
    full_write(fd, &t, 4);
}

void daytime_stream(int fd)
{
    char buf[64];
    daytime_text(buf, sizeof buf);
    full_write(fd, buf, strlen(buf));
}

void chargen_stream(int fd)
{
    char line[74];
    for (int start = 0;; start = (start + 1) % 95) {
        chargen_line(line, start);
        if (full_write(fd, line, sizeof line) != ssize_t(sizeof line))
            break;
    }
}

// A datagram built-in: the request and where the answer may go.
ssize_t take_datagram(int fd, char *buf, size_t size, sockaddr_storage *from, socklen_t *len, unsigned lowest_port)
{
    *len = sizeof *from;
    ssize_t n = recvfrom(fd, buf, size, 0, reinterpret_cast<sockaddr *>(from), len);
    if (n < 0)
        return -1;
    int port = sockaddr_port(reinterpret_cast<sockaddr *>(from));
    uint32_t v4 = 0;
    bool ipv4 = sockaddr_ipv4(reinterpret_cast<sockaddr *>(from), &v4);
    // No answers to the broadcast address or to privileged ports.
    if ((ipv4 && v4 == 0xffffffffu) || (port >= 0 && ntohs(uint16_t(port)) < lowest_port))
        return -1;
    return n;
}

void echo_dgram(int fd)
{
    char buf[4096];
    sockaddr_storage from;
    socklen_t len;
    ssize_t n = take_datagram(fd, buf, sizeof buf, &from, &len, 1024);
    if (n >= 0)
        sendto(fd, buf, size_t(n), 0, reinterpret_cast<sockaddr *>(&from), len);
}

void discard_dgram(int fd)
{
    char buf[4096];
    recv(fd, buf, sizeof buf, 0);
}

void time_dgram(int fd)
{
    char buf[128];
    sockaddr_storage from;
    socklen_t len;
    if (take_datagram(fd, buf, sizeof buf, &from, &len, 512) >= 0) {
        uint32_t t = seconds_since_1900();
        sendto(fd, &t, 4, 0, reinterpret_cast<sockaddr *>(&from), len);
    }
}

void daytime_dgram(int fd)
{
    char buf[128];
    sockaddr_storage from;
    socklen_t len;
    if (take_datagram(fd, buf, sizeof buf, &from, &len, 1024) >= 0) {
        daytime_text(buf, sizeof buf);
        sendto(fd, buf, strlen(buf), 0, reinterpret_cast<sockaddr *>(&from), len);
    }
}

void chargen_dgram(int fd)
{
    static int start;
    char buf[128];
    sockaddr_storage from;
    socklen_t len;
    if (take_datagram(fd, buf, sizeof buf, &from, &len, 1024) >= 0) {
        chargen_line(buf, start);
        start = (start + 1) % 95;
        sendto(fd, buf, 74, 0, reinterpret_cast<sockaddr *>(&from), len);
    }
}

const builtin builtins[] = {
    {"echo", echo_stream, echo_dgram, true},          {"discard", discard_stream, discard_dgram, true},
    {"time", time_stream, time_dgram, false},         {"daytime", daytime_stream, daytime_dgram, false},
    {"chargen", chargen_stream, chargen_dgram, true},
};

void schedule_retry()
{
    if (!retry_pending) {
        retry_pending = true;
        alarm(600);
    }
}

bool is_internet(const inetd_service *s)
{
    return s->family == AF_INET || s->family == AF_INET6;
}

int service_port(const inetd_service *s)
{
    char *end;
    errno = 0;
    unsigned long n = strtoul(s->service, &end, 10);
    if (!errno && *s->service && !*end && n <= 65535)
        return int(n);
    char proto[32];
    copy_bounded(proto, s->protocol, sizeof proto);
    size_t n_len = strlen(proto);
    if (n_len && proto[n_len - 1] >= '0' && proto[n_len - 1] <= '9')
        proto[n_len - 1] = '\0';
    servent *se = getservbyname(s->service, proto);
    if (!se) {
        report_error("%s/%s: unknown service", s->service, s->protocol);
        return -1;
    }
    return ntohs(uint16_t(se->s_port));
}

void close_service(inetd_service *s)
{
    if (s->fd >= 0) {
        remove_fd(s->fd);
        close(s->fd);
        s->fd = -1;
        if (s->family == AF_UNIX)
            unlink(s->service);
    }
}

// Raises the soft descriptor limit when the socket comes near it.
void bump_nofile(int fd)
{
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl)) {
        report_syserror("getrlimit");
        return;
    }
    if (rl.rlim_cur == RLIM_INFINITY || fd + 8 < int(rl.rlim_cur))
        return;
    rlim_t want = rl.rlim_cur + 32;
    if (want > rl.rlim_max)
        want = rl.rlim_max;
    if (want <= rl.rlim_cur) {
        report_error("bump_nofile: cannot extend file limit, max = %d", int(rl.rlim_cur));
        return;
    }
    rl.rlim_cur = want;
    if (setrlimit(RLIMIT_NOFILE, &rl))
        report_syserror("setrlimit");
}

void bind_service(inetd_service *s)
{
    int fd = socket(s->family, s->socktype, 0);
    if (fd < 0) {
        report_syserror("%s/%s: socket", s->service, s->protocol);
        return;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one))
        report_syserror("setsockopt(SO_REUSEADDR)");
    sockaddr_storage st{};
    socklen_t len;
    if (s->family == AF_UNIX) {
        auto *un = reinterpret_cast<sockaddr_un *>(&st);
        un->sun_family = AF_UNIX;
        copy_bounded(un->sun_path, s->service, sizeof un->sun_path);
        len = sizeof(sockaddr_un);
        unlink(s->service);
    } else {
        if (s->family == AF_INET6) {
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        }
        memcpy(&st, &s->address->u, s->address->len);
        len = s->address->len;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&st), len)) {
        report_syserror("%s/%s (%d): bind", s->service, s->protocol, s->family);
        close(fd);
        schedule_retry();
        return;
    }
    if (s->socktype == SOCK_STREAM)
        listen(fd, 128);
    s->fd = fd;
    if (s->wait_state <= 1)
        add_fd(fd);
    bump_nofile(fd);
}

const char *const socket_types[] = {"stream", "dgram", "rdm", "seqpacket", "raw", nullptr};
const int socket_type_values[] = {SOCK_STREAM, SOCK_DGRAM, SOCK_RDM, SOCK_SEQPACKET, SOCK_RAW};

// The next entry, continuation lines joined, split into fields (at most
// max); the line buffer (free() it), or none at the end.
char *next_entry(FILE *f, char **fields, int max, int *count, char **pending)
{
    char *line = nullptr;
    for (;;) {
        if (!*pending && !(*pending = read_line_chomped(f)))
            break;
        char *p = *pending;
        if (strlen(p) > 8192)
            p[8192] = '\0';
        if (*p == '#' || !p[strspn(p, " \t")]) {
            free(p);
            *pending = nullptr;
            if (line)
                break;
            continue;
        }
        bool continuation = *p == ' ' || *p == '\t';
        if (line && !continuation)
            break;
        *pending = nullptr;
        if (!line && continuation) {
            free(p);
            continue;
        }
        char *joined = xasprintf("%s %s", line ? line : "", p);
        free(line);
        free(p);
        line = joined;
    }
    *count = 0;
    for (char *save, *w = line ? strtok_r(line, " \t", &save) : nullptr; w && *count < max;
         w = strtok_r(nullptr, " \t", &save))
        fields[(*count)++] = w;
    return line;
}

// The same host address, whatever the ports.
bool same_host(const socket_address *a, const socket_address *b)
{
    if (!a || !b)
        return a == b;
    if (a->u.sa.sa_family != b->u.sa.sa_family)
        return false;
    return a->u.sa.sa_family == AF_INET ? a->u.sin.sin_addr.s_addr == b->u.sin.sin_addr.s_addr
                                        : !memcmp(&a->u.sin6.sin6_addr, &b->u.sin6.sin6_addr, 16);
}

inetd_service *find_same(const inetd_service *n)
{
    for (inetd_service *s = services; s; s = s->next)
        if (!strcmp(s->service, n->service) && !strcmp(s->host, n->host) && !strcmp(s->protocol, n->protocol) &&
            s->family == n->family && same_host(s->address, n->address))
            return s;
    return nullptr;
}

void free_service(inetd_service *s)
{
    close_service(s);
    free(s->host), free(s->address), free(s->service), free(s->protocol), free(s->user), free(s->group),
        free(s->server);
    for (char **a = s->args; *a; a++)
        free(*a);
    free(s);
}

// A service for one address of an entry, or the existing one taking the
// entry's settings.
void add_service(const inetd_service &tmpl, const char *host, socket_address *a, const char *service,
                 char **f, int n)
{
    inetd_service e = tmpl;
    e.host = xstrdup(host);
    e.address = a;
    e.service = xstrdup(service);
    e.protocol = xstrdup(f[2]);
    e.user = xstrdup(tmpl.user);
    e.group = tmpl.group ? xstrdup(tmpl.group) : nullptr;
    e.server = xstrdup(f[5]);
    for (int i = 6, k = 0; i < n && k < 20; i++, k++)
        e.args[k] = xstrdup(f[i]);
    e.fd = -1;
    inetd_service *s = find_same(&e);
    if (!s) {
        s = static_cast<inetd_service *>(xmalloc(sizeof(inetd_service)));
        *s = e;
        s->next = services;
        services = s;
    } else {
        // Keep the socket; take the new settings.
        free(s->user), free(s->group), free(s->server);
        for (char **p = s->args; *p; p++)
            free(*p);
        s->max = e.max;
        s->user = e.user, s->group = e.group, s->server = e.server;
        memcpy(s->args, e.args, sizeof s->args);
        s->internal = e.internal;
        if (!e.internal && (s->wait_state == 1 || e.wait_state == 0))
            s->wait_state = e.wait_state;
        free(e.host), free(e.address), free(e.service), free(e.protocol);
    }
    s->seen = true;
    if (is_internet(s)) {
        int port = service_port(s);
        if (port < 0)
            return;
        if (s->fd >= 0 && ntohs(uint16_t(sockaddr_port(&s->address->u.sa))) != port)
            close_service(s);
        set_sockaddr_port(s->address, htons(uint16_t(port)));
    }
    if (s->fd < 0)
        bind_service(s);
}

socket_address *new_address(int family, const void *bytes)
{
    auto *a = static_cast<socket_address *>(xzalloc(sizeof(socket_address)));
    a->u.sa.sa_family = sa_family_t(family);
    a->len = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (bytes && family == AF_INET)
        memcpy(&a->u.sin.sin_addr, bytes, 4);
    else if (bytes)
        memcpy(&a->u.sin6.sin6_addr, bytes, 16);
    return a;
}

// One service per address of the entry.
void add_entry(char **f, int n, const char *default_host)
{
    if (n < 6)
        return;
    char *service = f[0], *colon = strrchr(f[0], ':');
    const char *hosts = default_host;
    if (colon) {
        *colon = '\0';
        hosts = f[0];
        service = colon + 1;
    }
    int ti = index_in_list(socket_types, f[1]);
    if (ti < 0)
        return;
    const char *proto = f[2];
    if (!strncmp(proto, "rpc/", 4)) {
        report_error("%s: rpc services not supported", service);
        return;
    }
    inetd_service tmpl{};
    tmpl.socktype = socket_type_values[ti];
    tmpl.family = !strcmp(proto, "unix") ? AF_UNIX : proto[strlen(proto) - 1] == '6' ? AF_INET6 : AF_INET;
    char *wait = f[3], *user = f[4];
    tmpl.max = default_max;
    if (char *dot = strchr(wait, '.')) {
        tmpl.max = atoi(dot + 1);
        *dot = '\0';
    }
    if (char *ug = strpbrk(user, ".:")) {
        *ug = '\0';
        tmpl.group = ug + 1;
    }
    tmpl.user = user;
    if (!strcmp(f[5], "internal")) {
        for (auto &b : builtins)
            if (!strcmp(service, b.name))
                tmpl.internal = &b;
        if (!tmpl.internal) {
            report_error("internal service %s unknown", service);
            return;
        }
    } else {
        tmpl.wait_state = !strcmp(wait, "wait");
    }
    char *list = xstrdup(hosts), *save;
    for (char *host = strtok_r(list, ",", &save); host; host = strtok_r(nullptr, ",", &save)) {
        if (tmpl.family == AF_UNIX) {
            add_service(tmpl, host, nullptr, service, f, n);
        } else if (!strcmp(host, "*")) {
            add_service(tmpl, host, new_address(tmpl.family, nullptr), service, f, n);
        } else {
            hostent *h = gethostbyname2(host, tmpl.family);
            if (!h)
                report_error("%s: unknown host", host);
            else if (h->h_addrtype != tmpl.family)
                report_error("%s: address isn't an Internet address", host);
            else
                for (char **p = h->h_addr_list; *p; p++)
                    add_service(tmpl, host, new_address(tmpl.family, *p), service, f, n);
        }
    }
    free(list);
}

void read_config()
{
    FILE *f = fopen(config_path, "r");
    if (!f) {
        report_syserror("%s", config_path);
        return;
    }
    for (inetd_service *s = services; s; s = s->next)
        s->seen = false;
    char *fields[28], *pending = nullptr, *default_host = xstrdup("*");
    int n;
    while (char *line = next_entry(f, fields, 28, &n, &pending)) {
        size_t k = n == 1 ? strlen(fields[0]) : 0;
        if (k && fields[0][k - 1] == ':') {
            // "HOST:" alone: the host of the lines that follow.
            free(default_host);
            default_host = xstrndup(fields[0], k - 1);
        } else {
            add_entry(fields, n, default_host);
        }
        free(line);
    }
    free(pending);
    free(default_host);
    fclose(f);
    for (inetd_service **p = &services; *p;) {
        inetd_service *s = *p;
        if (!s->seen) {
            *p = s->next;
            free_service(s);
        } else {
            p = &s->next;
        }
    }
}

void retry_binding()
{
    retry_pending = false;
    for (inetd_service *s = services; s; s = s->next)
        if (s->fd < 0 && (s->family == AF_UNIX || is_internet(s)))
            bind_service(s);
}

void reap()
{
    int st;
    for (pid_t pid; (pid = waitpid(-1, &st, WNOHANG)) > 0;) {
        for (inetd_service *s = services; s; s = s->next) {
            if (s->wait_state != pid)
                continue;
            s->wait_state = 1;
            if (s->fd >= 0)
                add_fd(s->fd);
            if (WIFEXITED(st) && WEXITSTATUS(st))
                report_error("%s: exit status 0x%x", s->server, WEXITSTATUS(st));
            else if (WIFSIGNALED(st))
                report_error("%s: exit signal 0x%x", s->server, WTERMSIG(st));
        }
    }
}

void on_signal(int sig)
{
    int saved = errno;
    char c = char(sig);
    if (write(signal_pipe[1], &c, 1)) {
    }
    errno = saved;
}

[[noreturn]] void run_child(inetd_service *s, int conn, const sockaddr *peer)
{
    signal(SIGPIPE, SIG_DFL);
    for (int sig : {SIGHUP, SIGCHLD, SIGALRM, SIGTERM, SIGINT})
        signal(sig, SIG_DFL);
    if (s->internal) {
        char title[128];
        uint32_t v4;
        int k = snprintf(title, sizeof title, "-%s", s->service);
        if (peer && sockaddr_ipv4(peer, &v4) && k > 0 && size_t(k) < sizeof title)
            snprintf(title + k, sizeof title - size_t(k), " [%u.%u.%u.%u]", v4 >> 24, v4 >> 16 & 255,
                     v4 >> 8 & 255, v4 & 255);
        set_title(title);
        (s->socktype == SOCK_STREAM ? s->internal->stream : s->internal->dgram)(conn);
        _exit(0);
    }
    passwd *pw = getpwnam(s->user);
    group *gr = nullptr;
    if (!pw) {
        report_error("getpwnam: %s: no such user", s->user);
    } else if (setsid() < 0) {
        report_syserror("%s: setsid", s->server);
    } else if (s->group && !(gr = getgrnam(s->group))) {
        report_error("getgrnam: %s: no such group", s->group);
    } else {
        bool ok = true;
        if (getuid() == 0) {
            gid_t gid = gr ? gr->gr_gid : pw->pw_gid;
            if (pw->pw_uid) {
                ok = setgid(gid) == 0 && initgroups(pw->pw_name, gid) == 0 && setuid(pw->pw_uid) == 0;
            } else if (gr) {
                ok = setgid(gid) == 0;
            }
        } else {
            ok = pw->pw_uid == getuid();
        }
        if (ok) {
            for (int i = 0; i < 3; i++)
                dup2(conn, i);
            if (conn > 2)
                close(conn);
            closelog();
            for (int fd = 1021; fd > 2; fd--)
                close(fd);
            execv(s->server, s->args);
            report_syserror("execv %s", s->server);
        }
    }
    if (s->socktype != SOCK_STREAM) {
        char buf[50];
        recv(conn, buf, sizeof buf, MSG_DONTWAIT);
    }
    _exit(1);
}

// One ready service.
void serve(inetd_service *s)
{
    int conn = s->fd;
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    bool have_peer = false;
    if (s->socktype == SOCK_STREAM && s->wait_state == 0) {
        conn = accept(s->fd, reinterpret_cast<sockaddr *>(&peer), &plen);
        if (conn < 0) {
            if (errno != EINTR && errno != EAGAIN)
                report_syserror("accept (for %s)", s->service);
            return;
        }
        have_peer = s->family != AF_UNIX;
        uint32_t v4;
        if (have_peer && sockaddr_ipv4(reinterpret_cast<sockaddr *>(&peer), &v4) &&
            ntohs(uint16_t(sockaddr_port(reinterpret_cast<sockaddr *>(&peer)))) == 20) {
            close(conn);
            return;
        }
    }
    bool in_daemon = s->internal && (s->socktype != SOCK_STREAM || !s->internal->stream_in_child);
    if (in_daemon) {
        (s->socktype == SOCK_STREAM ? s->internal->stream : s->internal->dgram)(conn);
    } else {
        if (default_max > 0) {
            time_t now = time(nullptr);
            if (s->count == 0 || now - s->first >= 60) {
                s->first = now;
                s->count = 0;
            }
            if (++s->count >= s->max && s->max > 0) {
                if (conn != s->fd)
                    close(conn);
                int port = ntohs(uint16_t(s->address ? sockaddr_port(&s->address->u.sa) : 0));
                if (s->family == AF_INET && port > 1023) {
                    s->count--;
                    return;
                }
                report_error("%s/%s server failing (looping), service terminated", s->service, s->protocol);
                close_service(s);
                s->count = 0;
                schedule_retry();
                return;
            }
        }
        pid_t pid = fork();
        if (pid < 0) {
            report_syserror("fork");
            if (conn != s->fd)
                close(conn);
            sleep(1);
            return;
        }
        if (pid == 0) {
            close(signal_pipe[0]);
            close(signal_pipe[1]);
            run_child(s, conn, have_peer ? reinterpret_cast<sockaddr *>(&peer) : nullptr);
        }
        if (s->wait_state == 1) {
            s->wait_state = pid;
            remove_fd(s->fd);
        }
    }
    if (conn != s->fd)
        close(conn);
}

} // namespace

int inetd_main(int argc, char **argv)
{
    title_start = argv[0];
    title_end = argv[argc - 1] + strlen(argv[argc - 1]);
    const char *limit = nullptr;
    opt_rules = "?1";
    uint32_t opt = parse_opts(argc, argv, "R:f", &limit);
    if (limit)
        default_max = int(xatou_range(limit, 0, 2147483647));
    config_path = argv[optind];
    if (!config_path) {
        if (getuid() != 0)
            die_with_error("non-root must specify a config file");
        config_path = "/etc/inetd.conf";
    }
    if (opt & 2)
        sanitize_std_fds();
    else
        daemonize(0);
    openlog(applet_name, LOG_PID | LOG_NOWAIT, LOG_DAEMON);
    log_mode = LOGMODE_SYSLOG;
    if (getuid() == 0) {
        gid_t g = getgid();
        setgroups(1, &g);
    }
    xpipe(signal_pipe);
    for (int fd : signal_pipe)
        fcntl(fd, F_SETFD, FD_CLOEXEC), set_nonblocking(fd);
    signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGHUP, SIGCHLD, SIGALRM, SIGTERM, SIGINT})
        install_handler(sig, on_signal);
    FD_ZERO(&active);
    read_config();
    for (;;) {
        fd_set rd = active;
        FD_SET(signal_pipe[0], &rd);
        int top = max_fd > signal_pipe[0] ? max_fd : signal_pipe[0];
        int n = select(top + 1, &rd, nullptr, nullptr, nullptr);
        if (n < 0) {
            if (errno != EINTR) {
                report_syserror("select");
                sleep(1);
            }
            continue;
        }
        if (FD_ISSET(signal_pipe[0], &rd)) {
            char sigs[64];
            ssize_t k = read(signal_pipe[0], sigs, sizeof sigs);
            for (ssize_t i = 0; i < k; i++) {
                switch (sigs[i]) {
                case SIGHUP:
                    read_config();
                    break;
                case SIGCHLD:
                    reap();
                    break;
                case SIGALRM:
                    retry_binding();
                    break;
                default:
                    while (services) {
                        inetd_service *s = services;
                        services = s->next;
                        close_service(s);
                    }
                    return 0;
                }
            }
            continue; // the service list may have changed
        }
        for (inetd_service *s = services; s; s = s->next)
            if (s->fd >= 0 && FD_ISSET(s->fd, &rd) && FD_ISSET(s->fd, &active))
                serve(s);
    }
}
