// ping, ping6: send ICMP or ICMPv6 echo requests and report the replies,
// their round-trip times and a summary.
//
// The sockets are opened first: an unprivileged ICMP socket where the
// kernel allows it (net.ipv4.ping_group_range), else a raw one. Then the
// user and group ids go back to the real ones, and only then is the host
// name resolved, so a set-uid installation never asks the name service
// anything with privilege.
#include "common/common.h"
#include "net/netcfg.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <netinet/icmp6.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

enum : uint32_t {
    OPT_QUIET = 1 << 0, OPT_VERBOSE = 1 << 1, OPT_COUNT = 1 << 2, OPT_SIZE = 1 << 3, OPT_IFACE = 1 << 4,
    OPT_4 = 1 << 5, OPT_6 = 1 << 6, OPT_DEADLINE = 1 << 7, OPT_TIMEOUT = 1 << 8, OPT_INTERVAL = 1 << 9,
    OPT_FLOOD = 1 << 10, OPT_TTL = 1 << 11,
};

struct icmp_socket {
    int fd = -1;
    int error = 0;
    bool raw = false;
};

// An ICMP socket of the family: unprivileged when the kernel allows it.
icmp_socket open_icmp(int family)
{
    icmp_socket s;
    int proto = family == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6);
    s.fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, proto);
    if (s.fd < 0) {
        s.fd = socket(family, SOCK_RAW | SOCK_CLOEXEC, proto);
        s.raw = true;
    }
    s.error = errno;
    return s;
}

volatile sig_atomic_t interrupted;
void on_interrupt(int)
{
    interrupted = 1;
}

const char *icmp_type_name(int type, bool v6)
{
    static const char v4_names[] = "Echo Reply\0\0\0Destination Unreachable\0Source Quench\0Redirect (change route)\0"
                                   "\0\0Echo Request\0\0\0Time Exceeded\0Parameter Problem\0Timestamp Request\0"
                                   "Timestamp Reply\0Information Request\0Information Reply\0Address Mask Request\0"
                                   "Address Mask Reply\0";
    const char *name = "";
    if (!v6 && type <= 18) {
        name = v4_names;
        for (int i = 0; i < type; i++)
            name += strlen(name) + 1;
    } else if (v6) {
        static const struct {
            uint8_t type;
            char name[24];
        } v6_names[] = {{1, "Destination Unreachable"}, {2, "Packet too big"},  {3, "Time Exceeded"},
                        {4, "Parameter Problem"},       {130, "Listener Query"}, {131, "Listener Report"},
                        {132, "Listener Reduction"}};
        for (auto &n : v6_names)
            if (n.type == type)
                name = n.name;
    }
    return *name ? name : "unknown ICMP type";
}

struct ping_state {
    uint32_t opts;
    const char *host;
    socket_address *dest;
    icmp_socket sock;
    bool v6;
    unsigned data_len = 56;
    unsigned long count = 0;
    uint16_t ident;
    unsigned long transmitted = 0, received = 0, duplicates = 0;
    unsigned rtt_min = UINT_MAX, rtt_max = 0;
    unsigned long long rtt_sum = 0;
    uint8_t seen[1024 / 8];
    uint8_t packet[65536 + 8];
};

void print_statistics(ping_state &p)
{
    if (p.opts & OPT_FLOOD && !(p.opts & OPT_QUIET))
        putchar('\n');
    printf("\n--- %s ping statistics ---\n%lu packets transmitted, %lu packets received, ", p.host, p.transmitted,
           p.received);
    if (p.duplicates)
        printf("%lu duplicates, ", p.duplicates);
    printf("%lu%% packet loss\n", p.transmitted ? (p.transmitted - p.received) * 100 / p.transmitted : 0);
    if (p.rtt_min != UINT_MAX) {
        unsigned long avg = static_cast<unsigned long>(p.rtt_sum / (p.received + p.duplicates));
        printf("round-trip min/avg/max = %u.%u/%lu.%lu/%u.%u ms\n", p.rtt_min / 10, p.rtt_min % 10, avg / 10, avg % 10,
               p.rtt_max / 10, p.rtt_max % 10);
    }
    fflush_stdout_or_die();
}

void send_request(ping_state &p)
{
    uint8_t *b = p.packet;
    size_t len = 8 + p.data_len;
    memset(b, 0, len);
    b[0] = p.v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
    uint16_t id = htons(p.ident), seq = htons(uint16_t(p.transmitted));
    memcpy(b + 4, &id, 2);
    memcpy(b + 6, &seq, 2);
    if (p.data_len >= 8) {
        int64_t us = monotonic_us();
        uint32_t stamp[2] = {uint32_t(us / 1000000), uint32_t(us % 1000000)};
        memcpy(b + 8, stamp, 8);
    }
    if (!p.v6) {
        uint16_t c = inet_checksum(b, len);
        memcpy(b + 2, &c, 2);
    }
    unsigned bit = p.transmitted % 1024;
    p.seen[bit / 8] &= uint8_t(~(1u << bit % 8));
    p.transmitted++;
    ssize_t n = sendto(p.sock.fd, b, len, 0, &p.dest->u.sa, p.dest->len);
    if (n != ssize_t(len)) {
        if (n >= 0)
            die_with_error("write error");
        report_syserror("sendto");
    }
    if (p.opts & OPT_FLOOD && !(p.opts & OPT_QUIET))
        putchar('.');
}

// Reads one packet: 1 for a reply counted, 0 for any other packet, -1
// when none is waiting.
int receive_reply(ping_state &p, int flags)
{
    sockaddr_storage from;
    char control[256];
    iovec iov = {p.packet, sizeof p.packet};
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(p.sock.fd, &m, flags);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return -1;
        if (errno != EINTR)
            report_syserror("recvfrom");
        return 0;
    }
    int64_t now = monotonic_us();
    uint8_t *icmp = p.packet;
    int ttl = -1;
    if (!p.v6 && p.sock.raw) {
        unsigned hlen = (icmp[0] & 15) * 4u;
        if (n < ssize_t(hlen))
            return false;
        ttl = icmp[8];
        icmp += hlen;
        n -= hlen;
    }
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
            (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT))
            memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
    if (n < ssize_t(8 + p.data_len))
        return false;
    int type = icmp[0];
    uint16_t id, seq;
    memcpy(&id, icmp + 4, 2);
    memcpy(&seq, icmp + 6, 2);
    seq = ntohs(seq);
    if (type != (p.v6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY)) {
        if (type != (p.v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO))
            report_error("warning: got ICMP %d (%s)", type, icmp_type_name(type, p.v6));
        return false;
    }
    if (p.sock.raw && ntohs(id) != p.ident)
        return false;
    bool timed = n >= 16;
    unsigned rtt = 0;
    if (timed) {
        uint32_t stamp[2];
        memcpy(stamp, icmp + 8, 8);
        int64_t sent = int64_t(stamp[0]) * 1000000 + stamp[1];
        rtt = unsigned((now - sent) / 100);
        p.rtt_sum += rtt;
        if (rtt < p.rtt_min)
            p.rtt_min = rtt;
        if (rtt > p.rtt_max)
            p.rtt_max = rtt;
    }
    unsigned bit = seq % 1024;
    bool dup = p.seen[bit / 8] & (1u << bit % 8);
    if (dup) {
        p.duplicates++;
    } else {
        p.seen[bit / 8] |= uint8_t(1u << bit % 8);
        p.received++;
    }
    if (p.opts & OPT_QUIET)
        return !dup;
    if (p.opts & OPT_FLOOD) {
        fputs("\b \b", stdout);
        return !dup;
    }
    char *who = sockaddr_to_numeric_host(reinterpret_cast<sockaddr *>(&from));
    printf("%d bytes from %s: seq=%u ttl=%d", int(n), who ? who : "?", seq, ttl);
    free(who);
    if (timed)
        printf(" time=%u.%u ms", rtt / 10, rtt % 10);
    puts(dup ? " (DUP!)" : "");
    fflush_stdout_or_die();
    return !dup;
}

// Seconds with an optional fraction to milliseconds.
int64_t seconds_ms(const char *text)
{
    char *end;
    errno = 0;
    double v = strtod(text, &end);
    if (errno || *end || end == text || v < 0 || v > 2147483)
        die_with_error("invalid number '%s'", text);
    return int64_t(v * 1000);
}

} // namespace

int ping_main(int argc, char **argv)
{
    static ping_state p;
    char *count_text, *size_text, *iface, *deadline_text, *timeout_text, *interval_text, *ttl_text;
    opt_rules = "?=1:q--v:v--q:4--6:6--4";
    bool ping6 = applet_name[4] == '6';
    if (ping6) {
        // ping6 is ping -6.
        static char six[] = "-6";
        char **args = static_cast<char **>(xmalloc(sizeof(char *) * size_t(argc + 2)));
        args[0] = argv[0];
        args[1] = six;
        memcpy(args + 2, argv + 1, sizeof(char *) * size_t(argc));
        argv = args;
        argc++;
    }
    p.opts = parse_opts(argc, argv, "qvc:s:I:46w:W:i:ft:", &count_text, &size_text, &iface, &deadline_text,
                        &timeout_text, &interval_text, &ttl_text);
    p.host = argv[optind];
    if (p.opts & OPT_COUNT)
        p.count = xatou(count_text);
    if (p.opts & OPT_SIZE)
        p.data_len = xatou_range(size_text, 0, 65535);
    int64_t deadline = p.opts & OPT_DEADLINE ? seconds_ms(deadline_text) : -1;
    int64_t final_wait = p.opts & OPT_TIMEOUT ? seconds_ms(timeout_text) : 10000;
    int64_t interval = p.opts & OPT_INTERVAL ? seconds_ms(interval_text) : p.opts & OPT_FLOOD ? 10 : 1000;
    if (getuid() && (p.opts & OPT_FLOOD || interval < 2))
        die_with_error("cannot flood; minimal interval allowed for user is 2ms");

    // The family, when the options or a numeric host tell it already.
    int family = p.opts & OPT_4 ? AF_INET : p.opts & OPT_6 ? AF_INET6 : 0;
    in6_addr probe;
    if (!family && inet_pton(AF_INET, p.host, &probe) == 1)
        family = AF_INET;
    if (!family && inet_pton(AF_INET6, p.host, &probe) == 1)
        family = AF_INET6;
    icmp_socket s4, s6;
    if (family != AF_INET6)
        s4 = open_icmp(AF_INET);
    if (family != AF_INET)
        s6 = open_icmp(AF_INET6);
    xsetgid(getgid());
    xsetuid(getuid());

    p.dest = xhost_and_family_to_sockaddr(p.host, 0, family);
    p.v6 = p.dest->u.sa.sa_family == AF_INET6;
    p.sock = p.v6 ? s6 : s4;
    if ((p.v6 ? s4 : s6).fd >= 0)
        close((p.v6 ? s4 : s6).fd);
    if (p.sock.fd < 0) {
        errno = p.sock.error;
        if (errno == EPERM || errno == EACCES)
            die_with_error("permission denied. (are you root?)");
        die_with_syserror("can't create raw socket");
    }
    int fd = p.sock.fd;
    p.ident = uint16_t(getpid());

    socket_address *source = nullptr;
    if (p.opts & OPT_IFACE) {
        unsigned index = if_nametoindex(iface);
        if (index) {
            if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, iface, socklen_t(strlen(iface) + 1)) && p.sock.raw)
                die_with_syserror("can't bind to interface %s", iface);
            if (p.v6 && !p.dest->u.sin6.sin6_scope_id)
                p.dest->u.sin6.sin6_scope_id = index;
        } else {
            source = xhost_to_sockaddr(iface, 0);
            if (source->u.sa.sa_family != p.dest->u.sa.sa_family) {
                free(source);
                source = nullptr;
            } else {
                xbind(fd, &source->u.sa, source->len);
            }
        }
    }
    set_broadcast(fd);
    int size = 49152, one = 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (p.opts & OPT_TTL) {
        int ttl = int(xatou_range(ttl_text, 1, 255));
        setsockopt(fd, p.v6 ? IPPROTO_IPV6 : IPPROTO_IP, p.v6 ? IPV6_UNICAST_HOPS : IP_TTL, &ttl, sizeof ttl);
    }
    if (p.v6) {
        if (p.sock.raw) {
            icmp6_filter filter;
            if (p.opts & OPT_VERBOSE) {
                ICMP6_FILTER_SETPASSALL(&filter);
            } else {
                ICMP6_FILTER_SETBLOCKALL(&filter);
                ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
            }
            if (setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter))
                die_with_syserror("setsockopt(ICMP6_FILTER)");
            int offset = 2;
            setsockopt(fd, IPPROTO_RAW, IPV6_CHECKSUM, &offset, sizeof offset);
        }
        setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &one, sizeof one);
    } else if (!p.sock.raw) {
        setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &one, sizeof one);
    }

    char *dest_text = sockaddr_to_numeric_host(&p.dest->u.sa);
    printf("PING %s (%s)", p.host, dest_text);
    if (source) {
        char *t = sockaddr_to_numeric_host(&source->u.sa);
        printf(" from %s", t);
        free(t);
    }
    printf(": %u data bytes\n", p.data_len);
    fflush_stdout_or_die();

    // SIGINT interrupts the wait for a reply; the wait itself is the
    // socket's receive time-out, so one call waits and reads.
    install_handler(SIGINT, on_interrupt);
    int64_t start = monotonic_ms(), next_send = start, last_send = start, timeout_set = -1;
    bool sending = true;
    while (!interrupted) {
        int64_t now = monotonic_ms();
        if (sending && now >= next_send) {
            send_request(p);
            last_send = now;
            next_send = now + interval;
            if (p.count && p.transmitted >= p.count)
                sending = false;
        }
        if (deadline >= 0 && now >= start + deadline)
            break;
        if (!sending && now >= last_send + final_wait)
            break;
        int64_t until = sending ? next_send : last_send + final_wait;
        if (deadline >= 0 && start + deadline < until)
            until = start + deadline;
        int64_t wait = until > now ? until - now : 0;
        if (wait && wait != timeout_set) {
            timeval tv = {time_t(wait / 1000), suseconds_t(wait % 1000 * 1000)};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            timeout_set = wait;
        }
        if (receive_reply(p, wait ? 0 : MSG_DONTWAIT) < 0)
            continue;
        if (p.count && p.received >= p.count)
            break;
        // Flooding: the next request goes out as soon as the last one is
        // answered.
        if (p.opts & OPT_FLOOD && p.received + p.duplicates >= p.transmitted && sending)
            next_send = 0;
    }
    print_statistics(p);
    return p.received ? 0 : 1;
}
