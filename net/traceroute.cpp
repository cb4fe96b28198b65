// traceroute: the routers on the way to a host, found by probes of rising
// time to live (UDP to rising ports, or ICMP echo with -I) and the ICMP
// errors they bring back.
//
// The raw ICMP socket is opened first, the ids go back to the real ones,
// and only then is the host resolved.
#include "common/common.h"
#include "net/netcfg.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/icmp6.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <unistd.h>

namespace {

enum : uint32_t {
    OPT_NUMERIC = 1, OPT_MAX = 2, OPT_QUERIES = 4, OPT_WAIT = 8, OPT_PORT = 16, OPT_ICMP = 32, OPT_UDP = 64,
    OPT_4 = 128, OPT_6 = 256, OPT_FIRST = 512,
};

} // namespace

int traceroute_main(int argc, char **argv)
{
    char *max_text, *queries_text, *wait_text, *port_text, *first_text;
    opt_rules = "?-1:?2:4--6:6--4:I--U:U--I";
    uint32_t opts =
        parse_opts(argc, argv, "nm:q:w:p:IU46f:", &max_text, &queries_text, &wait_text, &port_text, &first_text);
    unsigned max_ttl = opts & OPT_MAX ? xatou_range(max_text, 1, 255) : 30;
    unsigned queries = opts & OPT_QUERIES ? xatou_range(queries_text, 1, 10) : 3;
    unsigned wait_ms = opts & OPT_WAIT ? xatou_range(wait_text, 0, 86400) * 1000 : 5000;
    unsigned first = opts & OPT_FIRST ? xatou_range(first_text, 1, max_ttl) : 1;
    unsigned port = opts & OPT_PORT ? xatou16(port_text) : opts & OPT_UDP ? 53 : 33434;
    const char *host = argv[optind];
    unsigned data_len = argv[optind + 1] ? xatou_range(argv[optind + 1], 28, 65000) : 0;

    int family = opts & OPT_4 ? AF_INET : opts & OPT_6 ? AF_INET6 : 0;
    in6_addr probe_addr;
    if (!family && inet_pton(AF_INET, host, &probe_addr) == 1)
        family = AF_INET;
    if (!family && inet_pton(AF_INET6, host, &probe_addr) == 1)
        family = AF_INET6;
    // Receiving sockets of the families that may be needed, then no more
    // privilege.
    int icmp4 = family != AF_INET6 ? socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP) : -1;
    int error4 = errno;
    int icmp6 = family != AF_INET ? socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6) : -1;
    int error6 = errno;
    xsetgid(getgid());
    xsetuid(getuid());
    socket_address *dest = xhost_and_family_to_sockaddr(host, 0, family);
    bool v6 = dest->u.sa.sa_family == AF_INET6;
    int rx = v6 ? icmp6 : icmp4;
    if (rx < 0) {
        errno = v6 ? error6 : error4;
        if (errno == EPERM || errno == EACCES)
            die_with_error("permission denied. (are you root?)");
        die_with_syserror("can't create raw socket");
    }
    bool icmp = opts & OPT_ICMP;
    int tx = icmp ? rx : xsocket(dest->u.sa.sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (v6) {
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_TIME_EXCEEDED, &filter);
        ICMP6_FILTER_SETPASS(ICMP6_DST_UNREACH, &filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
        setsockopt(rx, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    }
    unsigned header = v6 ? 40 : 20;
    unsigned packet_len = data_len ? data_len : header + 40;
    unsigned payload = packet_len - header - 8;
    char *text = sockaddr_to_numeric_host(&dest->u.sa);
    printf("traceroute to %s (%s), %u hops max, %u byte packets\n", host, text, max_ttl, packet_len);
    fflush_stdout_or_die();
    uint16_t ident = uint16_t(getpid());
    uint8_t out[65536], in[65536];
    memset(out, 0, sizeof out);
    unsigned seq = 0;
    bool reached = false;
    for (unsigned ttl = first; ttl <= max_ttl && !reached; ttl++) {
        printf("%2u ", ttl);
        int t = int(ttl);
        if (v6)
            setsockopt(tx, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &t, sizeof t);
        else
            setsockopt(tx, IPPROTO_IP, IP_TTL, &t, sizeof t);
        sockaddr_storage last{};
        bool have_last = false;
        for (unsigned q = 0; q < queries; q++, seq++) {
            uint16_t probe_port = uint16_t(port + (opts & OPT_UDP ? 0 : seq));
            size_t len;
            if (icmp) {
                out[0] = v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
                out[1] = 0;
                out[2] = out[3] = 0;
                uint16_t id = htons(ident), s = htons(uint16_t(seq));
                memcpy(out + 4, &id, 2);
                memcpy(out + 6, &s, 2);
                len = 8 + payload;
                if (!v6) {
                    uint16_t c = inet_checksum(out, len);
                    memcpy(out + 2, &c, 2);
                }
            } else {
                len = payload;
            }
            set_sockaddr_port(dest, htons(icmp ? 0 : probe_port));
            int64_t sent = monotonic_us();
            if (sendto(tx, out, len, 0, &dest->u.sa, dest->len) < 0) {
                report_syserror("sendto");
                putchar('*');
                continue;
            }
            // Waits for the answer to this probe.
            const char *note = "";
            bool got = false;
            sockaddr_storage from{};
            int64_t deadline = sent / 1000 + wait_ms;
            while (!got) {
                int64_t left = deadline - monotonic_ms();
                pollfd pf = {rx, POLLIN, 0};
                if (left <= 0 || poll(&pf, 1, int(left)) <= 0)
                    break;
                socklen_t flen = sizeof from;
                ssize_t n = recvfrom(rx, in, sizeof in, 0, reinterpret_cast<sockaddr *>(&from), &flen);
                if (n <= 0)
                    continue;
                uint8_t *icmph = in;
                if (!v6) {
                    unsigned hl = (in[0] & 15) * 4u;
                    if (n < ssize_t(hl + 8))
                        continue;
                    icmph += hl;
                    n -= hl;
                }
                int type = icmph[0], code = icmph[1];
                bool echo_reply = type == (v6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY);
                bool exceeded = type == (v6 ? ICMP6_TIME_EXCEEDED : ICMP_TIME_EXCEEDED);
                bool unreachable = type == (v6 ? ICMP6_DST_UNREACH : ICMP_DEST_UNREACH);
                if (echo_reply) {
                    uint16_t id, s;
                    memcpy(&id, icmph + 4, 2);
                    memcpy(&s, icmph + 6, 2);
                    if (!icmp || ntohs(id) != ident || ntohs(s) != uint16_t(seq))
                        continue;
                    got = reached = true;
                    break;
                }
                if (!exceeded && !unreachable)
                    continue;
                // The packet that caused the error, after the ICMP header.
                uint8_t *orig = icmph + 8;
                ssize_t olen = n - 8;
                unsigned ohl = v6 ? 40 : (olen > 0 ? (orig[0] & 15) * 4u : 0);
                if (olen < ssize_t(ohl + 8))
                    continue;
                uint8_t *inner = orig + ohl;
                int proto = v6 ? orig[6] : orig[9];
                if (icmp) {
                    uint16_t id, s;
                    memcpy(&id, inner + 4, 2);
                    memcpy(&s, inner + 6, 2);
                    if (proto != (v6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP)) || ntohs(id) != ident ||
                        ntohs(s) != uint16_t(seq))
                        continue;
                } else {
                    uint16_t dport;
                    memcpy(&dport, inner + 2, 2);
                    if (proto != IPPROTO_UDP || ntohs(dport) != probe_port)
                        continue;
                }
                got = true;
                if (unreachable) {
                    reached = true;
                    bool port_unreach = v6 ? code == ICMP6_DST_UNREACH_NOPORT : code == ICMP_PORT_UNREACH;
                    bool proto_unreach = !v6 && code == ICMP_PROT_UNREACH;
                    if (!port_unreach && !(icmp && proto_unreach)) {
                        static const char *const v4_notes[] = {" !N", " !H", " !P", "", " !F", " !S"};
                        if (v6)
                            note = code == ICMP6_DST_UNREACH_ADMIN ? " !X"
                                   : code == ICMP6_DST_UNREACH_ADDR ? " !H"
                                                                    : " !N";
                        else
                            note = code < 6 ? v4_notes[code] : " !X";
                    }
                }
            }
            if (!got) {
                fputs(" *", stdout);
                fflush_stdout_or_die();
                continue;
            }
            int64_t us = monotonic_us() - sent;
            bool same = have_last && !memcmp(&last, &from, v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
            if (!same) {
                auto *fa = reinterpret_cast<sockaddr *>(&from);
                if (v6)
                    reinterpret_cast<sockaddr_in6 *>(&from)->sin6_port = 0;
                char *num = sockaddr_to_numeric_host(fa);
                char *name = opts & OPT_NUMERIC ? nullptr : sockaddr_to_host(fa);
                if (name && strcmp(name, num))
                    printf(" %s (%s)", name, num);
                else
                    printf(" %s", num);
                free(num);
                free(name);
                last = from;
                have_last = true;
            }
            printf("  %lld.%03lld ms%s", static_cast<long long>(us / 1000), static_cast<long long>(us % 1000), note);
            fflush_stdout_or_die();
        }
        putchar('\n');
    }
    fflush_stdout_or_die();
    return 0;
}
