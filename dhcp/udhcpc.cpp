// udhcpc: obtains and keeps an IPv4 lease for one interface. It never
// configures the interface itself: at every event it runs a script with
// the event as argument and the lease, checked, in the environment.
#include "common/common.h"
#include "dhcp/dhcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

extern char **environ;

namespace {

enum : uint8_t { INIT_SELECTING, REQUESTING, BOUND, RENEWING, REBINDING, RENEW_REQUESTED = 6, RELEASED };
enum : uint8_t { LISTEN_NONE, LISTEN_KERNEL, LISTEN_RAW };
const char listen_names[3][7] = {"none", "kernel", "raw"};
constexpr int64_t NEVER = int64_t(1) << 60;
constexpr uint32_t INFINITE_LEASE = 0xffffffff;
const uint8_t broadcast_mac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

enum : uint32_t {
    OPT_c = 1 << 0, OPT_C = 1 << 1, OPT_V = 1 << 2, OPT_f = 1 << 3, OPT_b = 1 << 4, OPT_H = 1 << 5,
    OPT_h = 1 << 6, OPT_F = 1 << 7, OPT_i = 1 << 8, OPT_n = 1 << 9, OPT_p = 1 << 10, OPT_q = 1 << 11,
    OPT_R = 1 << 12, OPT_r = 1 << 13, OPT_s = 1 << 14, OPT_T = 1 << 15, OPT_t = 1 << 16, OPT_v = 1 << 17,
};

const struct option udhcpc_long_opts[] = {
    {"clientid", 1, nullptr, 'c'},   {"clientid-none", 0, nullptr, 'C'}, {"vendorclass", 1, nullptr, 'V'},
    {"foreground", 0, nullptr, 'f'}, {"background", 0, nullptr, 'b'},    {"hostname", 1, nullptr, 'H'},
    {"fqdn", 1, nullptr, 'F'},       {"interface", 1, nullptr, 'i'},     {"now", 0, nullptr, 'n'},
    {"pidfile", 1, nullptr, 'p'},    {"quit", 0, nullptr, 'q'},          {"release", 0, nullptr, 'R'},
    {"request", 1, nullptr, 'r'},    {"script", 1, nullptr, 's'},        {"timeout", 1, nullptr, 'T'},
    {"retries", 1, nullptr, 't'},    {"version", 0, nullptr, 'v'},       {nullptr, 0, nullptr, 0},
};

struct client_state {
    uint8_t state, listen_mode;
    uint32_t requested, server, xid; // network order
    unsigned attempts, retries, discover_timeout;
    int64_t timeout, start;
    uint64_t lease, t1, t2;
    int fd, ifindex;
    uint8_t mac[6];
    const char *iface, *script, *pidfile;
    uint8_t *send_options[4]; // client identifier, host name, FQDN, vendor class
    uint32_t opts;
};
client_state c;

// Values that reach the script: names of letters, digits, '-' and '.'
// (blank-separated for a list), other texts printable ASCII only.
bool text_is_safe(const uint8_t *p, size_t n, uint8_t flags)
{
    for (size_t i = 0; i < n; i++) {
        uint8_t b = p[i];
        bool ok = (flags & OPTION_NAME)
                      ? (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '-' ||
                            b == '.' || (b == ' ' && (flags & OPTION_LIST))
                      : b >= 0x20 && b < 0x7f;
        if (!ok)
            return false;
    }
    return true;
}

// The script's environment, built in one arena: variables are begun,
// filled and ended; a variable that does not fit or pass is dropped.
struct script_env {
    char space[12288];
    size_t used;
    char *vars[48];
    int count;
    size_t mark;

    void begin(const char *name)
    {
        mark = used;
        add(name, strlen(name));
    }
    void add(const char *s, size_t n)
    {
        if (used + n >= sizeof space - 1) {
            used = sizeof space; // marks the variable as too long
            return;
        }
        memcpy(space + used, s, n);
        used += n;
    }
    bool end()
    {
        if (used >= sizeof space - 1 || count == 47) {
            used = mark;
            return false;
        }
        space[used++] = '\0';
        vars[count++] = space + mark;
        return true;
    }
    void cancel() { used = mark; }
};
script_env env;

// The search list: every name decoded, names joined by blanks.
bool decode_domains(const uint8_t *p, int len)
{
    size_t start = env.used, n = 0;
    if (start >= sizeof env.space)
        return false;
    char *out = env.space + start;
    size_t cap = sizeof env.space - start;
    if (cap > 6151)
        cap = 6151;
    for (int pos = 0; pos < len;) {
        size_t before = n;
        pos = decode_name(p, len, pos, out, &n, cap);
        if (pos < 0)
            return false;
        if (n > before)
            out[n - 1] = ' ';
    }
    if (!n)
        return false;
    env.used += n - 1;
    return true;
}

// Appends the values of one option as the script sees them; false when
// they are left out.
bool add_option_value(const option_spec &o, const uint8_t *p, int len)
{
    int type = o.flags & OPTION_TYPE_MASK;
    size_t start = env.used;
    if (type == OPTION_STRING) {
        env.add(reinterpret_cast<const char *>(p), size_t(len));
    } else if (type == OPTION_DOMAINS) {
        if (!decode_domains(p, len))
            return false;
    } else {
        int size = option_type_length[type];
        for (; len >= size; len -= size, p += size) {
            char buf[16];
            uint32_t x = 0;
            for (int i = 0; i < size; i++)
                x = x << 8 | p[i];
            if (type == OPTION_IP)
                memcpy(buf, ip_text(htonl(x)), 16);
            else if (type == OPTION_BOOLEAN)
                strcpy(buf, x ? "yes" : "no");
            else if (type == OPTION_S16 || type == OPTION_S32)
                snprintf(buf, sizeof buf, "%ld", long(type == OPTION_S16 ? int16_t(x) : int32_t(x)));
            else
                snprintf(buf, sizeof buf, "%lu", (unsigned long)x);
            if (env.used > start)
                env.add(" ", 1);
            env.add(buf, strlen(buf));
        }
    }
    if (env.used == start || env.used >= sizeof env.space)
        return false;
    if (type != OPTION_IP && !text_is_safe(reinterpret_cast<const uint8_t *>(env.space + start), env.used - start,
                                           uint8_t(o.flags | (type == OPTION_DOMAINS ? OPTION_NAME : 0)))) {
        report_error("option %s is not valid text, left out", o.name);
        return false;
    }
    return true;
}

void add_field(const char *name, const uint8_t *field, size_t size)
{
    size_t n = strnlen(reinterpret_cast<const char *>(field), size - 1);
    if (!n)
        return;
    if (!text_is_safe(field, n, 0)) {
        report_error("%s is not valid text, left out", name);
        return;
    }
    env.begin(name);
    env.add(reinterpret_cast<const char *>(field), n);
    env.end();
}

void add_var(const char *name, const char *value)
{
    env.begin(name);
    env.add(value, strlen(value));
    env.end();
}

} // namespace

char **script_environment(dhcp_message *m, const char *ifname)
{
    env.used = 0;
    env.count = 0;
    add_var("interface=", ifname);
    for (const char *name : {"PATH", "HOME"}) {
        if (const char *v = getenv(name)) {
            env.begin(name);
            env.add("=", 1);
            env.add(v, strlen(v));
            env.end();
        }
    }
    if (m) {
        add_var("ip=", ip_text(m->yiaddr));
        for (const option_spec &o : dhcp_options) {
            uint8_t *p = find_option(m, o.code);
            if (!p)
                continue;
            env.begin(o.name);
            env.add("=", 1);
            if (!add_option_value(o, p, p[-1])) {
                env.cancel();
                continue;
            }
            env.end();
            if (o.code == DHCP_SUBNET && p[-1] >= 4) {
                uint32_t mask = uint32_t(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]);
                int bits = 32;
                for (; bits > 0 && !(mask & 1); bits--)
                    mask >>= 1;
                char buf[4];
                snprintf(buf, sizeof buf, "%d", bits);
                add_var("mask=", buf);
            }
        }
        if (m->siaddr)
            add_var("siaddr=", ip_text(m->siaddr));
        uint8_t *overload = find_option_sized(m, DHCP_OVERLOAD, 1);
        int used = overload ? *overload : 0;
        if (!(used & 1))
            add_field("boot_file=", m->file, sizeof m->file);
        if (!(used & 2))
            add_field("sname=", m->sname, sizeof m->sname);
    }
    env.vars[env.count] = nullptr;
    return env.vars;
}

namespace {

void run_script(dhcp_message *m, const char *event)
{
    char *argv[] = {const_cast<char *>(c.script), const_cast<char *>(event), nullptr};
    // The child starts with exactly this environment; spawn reports a
    // failed exec back here, the child never returns into our frames.
    char **vars = script_environment(m, c.iface);
    char **saved = environ;
    environ = vars;
    pid_t pid = spawn(argv);
    environ = saved;
    if (pid < 0)
        report_syserror("script %s failed", c.script);
    else
        wait_for_pid(pid);
}

void change_listen_mode(uint8_t mode)
{
    report_info("entering %s listen mode", listen_names[mode]);
    if (c.fd >= 0) {
        close(c.fd);
        c.fd = -1;
    }
    c.listen_mode = mode;
}

void init_message(dhcp_message *m, uint8_t type)
{
    new_message(m, type);
    memcpy(m->chaddr, c.mac, 6);
    m->xid = c.xid;
    for (uint8_t *o : c.send_options)
        if (o)
            append_option(m->options, o);
}

void add_param_request(dhcp_message *m)
{
    uint8_t opt[2 + 16];
    int n = 0;
    for (const option_spec &o : dhcp_options)
        if (o.flags & OPTION_REQ)
            opt[2 + n++] = o.code;
    opt[0] = DHCP_PARAM_REQ;
    opt[1] = uint8_t(n);
    append_option(m->options, opt);
}

int broadcast(dhcp_message *m)
{
    return send_raw_message(m, INADDR_ANY, CLIENT_PORT, INADDR_BROADCAST, SERVER_PORT, broadcast_mac, c.ifindex);
}

void send_discover()
{
    dhcp_message m;
    init_message(&m, DHCPDISCOVER);
    if (c.requested)
        append_value_option(m.options, DHCP_REQUESTED_IP, ntohl(c.requested));
    add_param_request(&m);
    report_info("Sending discover...");
    broadcast(&m);
}

void send_select()
{
    dhcp_message m;
    init_message(&m, DHCPREQUEST);
    append_value_option(m.options, DHCP_REQUESTED_IP, ntohl(c.requested));
    append_value_option(m.options, DHCP_SERVER_ID, ntohl(c.server));
    add_param_request(&m);
    report_info("Sending select for %s...", ip_text(c.requested));
    broadcast(&m);
}

void open_listener()
{
    if (c.fd < 0 && c.listen_mode == LISTEN_KERNEL)
        c.fd = open_dhcp_listener(INADDR_ANY, CLIENT_PORT, c.iface);
    else if (c.fd < 0 && c.listen_mode == LISTEN_RAW)
        c.fd = open_packet_listener(c.ifindex);
}

void send_renew(uint32_t server)
{
    dhcp_message m;
    init_message(&m, DHCPREQUEST);
    m.ciaddr = c.requested;
    add_param_request(&m);
    report_info("Sending renew...");
    if (!server) {
        broadcast(&m);
        return;
    }
    // Renewals happen in kernel listen mode: the answer comes to the
    // socket the request left from.
    open_listener();
    if (c.fd < 0 || c.listen_mode != LISTEN_KERNEL)
        send_udp_message(&m, c.requested, CLIENT_PORT, server, SERVER_PORT);
    else
        send_udp_through(c.fd, &m, server, SERVER_PORT);
}

void write_pidfile()
{
    if (!c.pidfile)
        return;
    int fd = open(c.pidfile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    char buf[16];
    int n = snprintf(buf, sizeof buf, "%d\n", int(getpid()));
    if (fd < 0 || full_write(fd, buf, size_t(n)) != n)
        report_syserror("%s", c.pidfile);
    if (fd >= 0)
        close(fd);
}

[[noreturn]] void end_client(int status)
{
    if (c.pidfile)
        unlink(c.pidfile);
    exit(status);
}

void perform_release()
{
    if (c.state == BOUND || c.state == RENEWING || c.state == REBINDING) {
        report_info("Unicasting a release of %s to %s", ip_text(c.requested), ip_text(c.server));
        c.xid = new_xid();
        dhcp_message m;
        init_message(&m, DHCPRELEASE);
        m.ciaddr = c.requested;
        // No requested-address option: a release must not carry one, and
        // servers (dnsmasq) ignore a release that does.
        append_value_option(m.options, DHCP_SERVER_ID, ntohl(c.server));
        report_info("Sending release...");
        send_udp_message(&m, c.requested, CLIENT_PORT, c.server, SERVER_PORT);
        run_script(nullptr, "deconfig");
    }
    report_info("Entering released state");
    change_listen_mode(LISTEN_NONE);
    c.state = RELEASED;
    c.timeout = NEVER;
}

[[noreturn]] void exit_steps()
{
    if (c.opts & OPT_R)
        perform_release();
    end_client(0);
}

void go_background()
{
    daemonize(DAEMON_CHDIR_ROOT);
    c.opts = (c.opts & ~OPT_b) | OPT_f;
    log_mode &= ~LOGMODE_STDIO;
    write_pidfile();
}

void perform_renew()
{
    report_info("Performing a DHCP renew");
    switch (c.state) {
    case BOUND:
        change_listen_mode(LISTEN_KERNEL);
        [[fallthrough]];
    case RENEWING:
    case REBINDING:
        c.state = RENEW_REQUESTED;
        break;
    case RENEW_REQUESTED:
        run_script(nullptr, "deconfig");
        [[fallthrough]];
    case REQUESTING:
    case RELEASED:
        change_listen_mode(LISTEN_RAW);
        c.state = INIT_SELECTING;
        break;
    }
    c.timeout = 0;
    c.attempts = 0;
}

void restart_selecting(int64_t now)
{
    c.state = INIT_SELECTING;
    c.attempts = 0;
    c.timeout = now;
    change_listen_mode(LISTEN_RAW);
}

void on_timeout(int64_t now)
{
    switch (c.state) {
    case INIT_SELECTING:
        if (c.attempts < c.retries) {
            if (!c.attempts)
                c.xid = new_xid();
            send_discover();
            c.timeout = now + c.discover_timeout;
            c.attempts++;
            return;
        }
        run_script(nullptr, "leasefail");
        if (c.opts & OPT_b) {
            report_info("No lease, forking to background");
            go_background();
        } else if (c.opts & OPT_n) {
            report_info("No lease, failing");
            end_client(1);
        }
        c.timeout = now + 60;
        c.attempts = 0;
        return;
    case REQUESTING:
    case RENEW_REQUESTED:
        if (c.attempts < c.retries) {
            if (c.state == RENEW_REQUESTED)
                send_renew(c.server);
            else
                send_select();
            c.timeout = now + (c.attempts == 2 ? 10 : 2);
            c.attempts++;
            return;
        }
        if (c.state == RENEW_REQUESTED)
            run_script(nullptr, "deconfig");
        restart_selecting(now);
        return;
    case BOUND:
        change_listen_mode(LISTEN_KERNEL);
        report_info("Entering renew state");
        c.state = RENEWING;
        [[fallthrough]];
    case RENEWING:
        if (c.t2 - c.t1 > c.lease / 14400 + 1) {
            c.t1 += (c.t2 - c.t1) / 2;
            send_renew(c.server);
            c.timeout = c.start + int64_t(c.t1);
        } else {
            c.timeout = now + int64_t(c.t2 - c.t1);
            c.state = REBINDING;
            report_info("Entering rebinding state");
        }
        return;
    case REBINDING:
        if (c.lease - c.t2 > c.lease / 14400 + 1) {
            send_renew(0);
            c.t2 += (c.lease - c.t2) / 2;
            c.timeout = c.start + int64_t(c.t2);
        } else {
            report_info("Lease lost, entering init state");
            run_script(nullptr, "deconfig");
            restart_selecting(now);
        }
        return;
    default:
        c.timeout = NEVER;
    }
}

void on_message(dhcp_message *m, int64_t now)
{
    if (m->xid != c.xid) {
        report_info("Ignoring XID %lx (our xid is %lx)", (unsigned long)ntohl(m->xid),
                    (unsigned long)ntohl(c.xid));
        return;
    }
    if (memcmp(m->chaddr, c.mac, 6) != 0) {
        report_info("Packet does not have our chaddr - ignoring");
        return;
    }
    uint8_t *type = find_option_sized(m, DHCP_MESSAGE_TYPE, 1);
    if (!type) {
        report_error("cannot get option from packet - ignoring");
        return;
    }
    // An offer or an ACK of no usable address is no lease.
    uint32_t yiaddr = ntohl(m->yiaddr);
    if ((*type == DHCPOFFER || *type == DHCPACK) && (yiaddr == 0 || yiaddr == 0xffffffff)) {
        report_error("no address in message - ignoring");
        return;
    }
    if (c.state == INIT_SELECTING) {
        if (*type != DHCPOFFER)
            return;
        uint8_t *id = find_option_sized(m, DHCP_SERVER_ID, 4);
        if (!id) {
            report_error("no server ID in message");
            return;
        }
        memcpy(&c.server, id, 4);
        c.requested = m->yiaddr;
        c.state = REQUESTING;
        c.attempts = 0;
        c.timeout = now;
        return;
    }
    if (c.state == BOUND || c.state == RELEASED)
        return;
    if (*type == DHCPACK) {
        uint8_t *p = find_option_sized(m, DHCP_LEASE_TIME, 4);
        uint32_t lease = 3600;
        if (p) {
            memcpy(&lease, p, 4); // option data has no alignment
            lease = ntohl(lease);
        } else {
            report_error("no lease time with ACK, using 1 hour lease");
        }
        // 64-bit arithmetic: lease * 7 overflows 32 bits for long leases;
        // an infinite lease is never renewed.
        c.lease = lease;
        c.t1 = lease == INFINITE_LEASE ? NEVER : c.lease / 2;
        c.t2 = lease == INFINITE_LEASE ? NEVER : c.lease * 7 / 8;
        report_info("Lease of %s obtained, lease time %lld", ip_text(m->yiaddr), (long long)lease);
        c.requested = m->yiaddr;
        c.timeout = now + int64_t(c.t1);
        run_script(m, c.state == RENEWING || c.state == REBINDING ? "renew" : "bound");
        c.state = BOUND;
        // Into the background before the listening socket is closed: the
        // kernel makes the closing of a packet socket wait, and the caller
        // waiting for the foreground part need not.
        if (!(c.opts & (OPT_q | OPT_f)))
            go_background();
        change_listen_mode(LISTEN_NONE);
        if (c.opts & OPT_q)
            exit_steps();
        c.start = now;
    } else if (*type == DHCPNAK) {
        report_info("Received DHCP NAK");
        run_script(m, "nak");
        if (c.state != REQUESTING)
            run_script(nullptr, "deconfig");
        c.requested = 0;
        restart_selecting(now);
        sleep(3);
    }
}

} // namespace

int udhcpc_main(int argc, char **argv)
{
    char *client_id = nullptr, *vendor = nullptr, *host = nullptr, *fqdn = nullptr, *request = nullptr;
    char *timeout_text = nullptr, *retries_text = nullptr;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    c = {};
    c.fd = -1;
    c.iface = "eth0";
    c.script = "/usr/share/udhcpc/default.script";
    long_opts = udhcpc_long_opts;
    opt_rules = "?:c--C:C--c:hH:Hh";
    c.opts = parse_opts(argc, argv, "c:CV:fbH:h:F:i:np:qRr:s:T:t:v", &client_id, &vendor, &host, &host, &fqdn,
                        &c.iface, &c.pidfile, &request, &c.script, &timeout_text, &retries_text);
    if (c.opts & OPT_v) {
        printf("version %s\n\n", "1.6.0");
        return 0;
    }
    c.discover_timeout = timeout_text ? unsigned(xatoi_positive(timeout_text)) : 3;
    c.retries = retries_text ? unsigned(xatoi_positive(retries_text)) : 3;
    if (request && !inet_aton(request, reinterpret_cast<in_addr *>(&c.requested)))
        die_with_error("bad address '%s'", request);

    openlog(applet_name, LOG_PID, LOG_LOCAL0);
    log_mode |= LOGMODE_SYSLOG;
    if (query_interface(c.iface, &c.ifindex, nullptr, c.mac))
        return 1;
    sanitize_std_fds();
    report_info("%s (v%s) started", applet_name, "1.6.0");

    if (client_id) {
        c.send_options[0] = text_option(DHCP_CLIENT_ID, client_id, 0);
    } else if (!(c.opts & OPT_C)) {
        uint8_t *o = c.send_options[0] = static_cast<uint8_t *>(xmalloc(9));
        o[0] = DHCP_CLIENT_ID, o[1] = 7, o[2] = 1;
        memcpy(o + 3, c.mac, 6);
    }
    if (host)
        c.send_options[1] = text_option(DHCP_HOST_NAME, host, 0);
    if (fqdn) {
        c.send_options[2] = text_option(DHCP_FQDN, fqdn, 3);
        c.send_options[2][2] = 1;
    }
    c.send_options[3] = text_option(DHCP_VENDOR, vendor ? vendor : "kovanix 1.6.0", 0);
    signal_pipe_setup();
    write_pidfile();

    c.state = INIT_SELECTING;
    run_script(nullptr, "deconfig");
    change_listen_mode(LISTEN_RAW);
    for (;;) {
        open_listener();
        pollfd p[2];
        signal_pipe_pollfds(p, c.fd);
        int64_t now = uptime(), wait = c.timeout - now;
        int ready = 0;
        if (wait > 0) {
            report_info("Waiting on select...");
            ready = poll(p, 2, int(wait < INT32_MAX / 1000 ? wait * 1000 : INT32_MAX));
        }
        now = uptime();
        if (ready == 0) {
            if (now >= c.timeout)
                on_timeout(now);
            continue;
        }
        if (ready < 0) {
            if (errno != EINTR)
                report_syserror("select");
            continue;
        }
        if (p[1].revents) {
            dhcp_message m;
            int len = c.listen_mode == LISTEN_KERNEL ? receive_udp_message(&m, c.fd) : receive_raw_message(&m, c.fd);
            if (len == -1 && errno != EINTR) {
                report_error("error on read, %s, reopening socket", strerror(errno));
                close(c.fd);
                c.fd = -1;
            } else if (len >= 0) {
                on_message(&m, now);
            }
        }
        switch (signal_pipe_read(p)) {
        case SIGUSR1:
            perform_renew();
            break;
        case SIGUSR2:
            perform_release();
            break;
        case SIGTERM:
            report_info("Received SIGTERM");
            exit_steps();
        case -1:
            report_syserror("select");
        }
    }
}
