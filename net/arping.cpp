// arping: send ARP requests for an address and report who answers; -D
// checks that nobody holds the address, -U and -A announce it.
#include "common/common.h"
#include "net/netcfg.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <sys/ioctl.h>
#include <net/if_arp.h>
#include <unistd.h>

namespace {

enum : uint32_t {
    OPT_FIRST = 1, OPT_QUIET = 2, OPT_BROADCAST = 4, OPT_DAD = 8, OPT_UNSOLICITED = 16, OPT_ANSWER = 32,
    OPT_COUNT = 64, OPT_DEADLINE = 128, OPT_IFACE = 256, OPT_SOURCE = 512,
};

volatile sig_atomic_t stop;
void on_signal(int)
{
    stop = 1;
}

// The interface that holds the address, or none.
const char *interface_of(uint32_t address, char *buf)
{
    ifreq list[64];
    ifconf c;
    c.ifc_len = sizeof list;
    c.ifc_req = list;
    if (ioctl(ioctl_socket(), SIOCGIFCONF, &c))
        return nullptr;
    for (unsigned i = 0; i < unsigned(c.ifc_len) / sizeof(ifreq); i++)
        if (reinterpret_cast<sockaddr_in *>(&list[i].ifr_addr)->sin_addr.s_addr == address) {
            copy_bounded(buf, list[i].ifr_name, IFNAMSIZ);
            return buf;
        }
    return nullptr;
}

} // namespace

int arping_main(int argc, char **argv)
{
    char *count_text, *deadline_text, *iface = nullptr, *source_text = nullptr;
    opt_rules = "=1:D--UA:U--DA:A--DU";
    uint32_t opts = parse_opts(argc, argv, "fqbDUAc:w:I:s:", &count_text, &deadline_text, &iface, &source_text);
    unsigned count = opts & OPT_COUNT ? xatou(count_text) : 0;
    int64_t deadline = opts & OPT_DEADLINE ? int64_t(xatou(deadline_text)) * 1000 : -1;
    const char *target_text = argv[optind];
    in_addr target, source = {0};
    if (!inet_aton(target_text, &target)) {
        socket_address *a = xhost_and_family_to_sockaddr(target_text, 0, AF_INET);
        target = a->u.sin.sin_addr;
        free(a);
    }
    if (source_text && !inet_aton(source_text, &source))
        die_with_error("invalid source address %s", source_text);
    bool announce = opts & (OPT_UNSOLICITED | OPT_ANSWER);
    if (announce && !source_text)
        source = target;
    char name[IFNAMSIZ];
    if (!(opts & OPT_DAD) && !announce && !source_text) {
        // The source the routing table picks for the target, and its
        // interface.
        int fd = xsocket(AF_INET, SOCK_DGRAM, 0);
        if (iface)
            setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, iface, socklen_t(strlen(iface) + 1));
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_port = htons(1025);
        s.sin_addr = target;
        socklen_t len = sizeof s;
        if (connect(fd, reinterpret_cast<sockaddr *>(&s), sizeof s) || getsockname(fd, reinterpret_cast<sockaddr *>(&s), &len))
            die_with_syserror("connect");
        source = s.sin_addr;
        close(fd);
    }
    if (!iface && !(iface = const_cast<char *>(interface_of(source.s_addr, name))))
        die_with_error("no interface given (-I)");
    unsigned index;
    uint8_t mac[6], peer[6], from[6];
    int fd = arp_socket(iface, &index, mac);
    static const uint8_t zero[6] = {};
    if (!(opts & OPT_QUIET)) {
        printf("ARPING %s ", inet_ntoa(target));
        printf("from %s %s\n", inet_ntoa(source), iface);
        fflush_stdout_or_die();
    }
    install_handler(SIGINT, on_signal);
    install_handler(SIGTERM, on_signal);

    unsigned sent = 0, broadcasts = 0, received = 0;
    bool unicast = false;
    int64_t start = monotonic_ms(), next = start, last_sent_us = 0;
    while (!stop) {
        int64_t now = monotonic_ms();
        if (deadline >= 0 && now - start >= deadline)
            break;
        if (now >= next) {
            if (count && sent >= count)
                break;
            send_arp(fd, index, opts & OPT_ANSWER ? ARPOP_REPLY : ARPOP_REQUEST, mac, source.s_addr, zero,
                     target.s_addr, unicast ? peer : nullptr);
            last_sent_us = monotonic_us();
            sent++;
            broadcasts += !unicast;
            next = now + 1000;
            continue;
        }
        int64_t until = next;
        if (deadline >= 0 && start + deadline < until)
            until = start + deadline;
        arp_packet p;
        if (!receive_arp(fd, &p, from, int(until - now)))
            continue;
        // Answers from the target's address: replies, or for duplicate
        // detection any packet that claims it.
        bool ours = !memcmp(from, mac, 6);
        if (ours || p.sender_ip != target.s_addr)
            continue;
        if (!(opts & OPT_DAD) && (p.op != htons(ARPOP_REPLY) || p.target_ip != source.s_addr))
            continue;
        if (!(opts & OPT_QUIET)) {
            long us = long(monotonic_us() - last_sent_us);
            printf("Unicast %s from %s [%02X:%02X:%02X:%02X:%02X:%02X]  %ld.%03ldms\n",
                   p.op == htons(ARPOP_REPLY) ? "reply" : "request", inet_ntoa(target), p.sender_mac[0],
                   p.sender_mac[1], p.sender_mac[2], p.sender_mac[3], p.sender_mac[4], p.sender_mac[5], us / 1000,
                   us % 1000);
            fflush_stdout_or_die();
        }
        received++;
        if (!(opts & OPT_BROADCAST)) {
            memcpy(peer, p.sender_mac, 6);
            unicast = true;
        }
        if (opts & (OPT_FIRST | OPT_DAD))
            break;
    }
    if (!(opts & OPT_QUIET)) {
        printf("Sent %u probes (%u broadcast(s))\n", sent, broadcasts);
        printf("Received %u response(s)\n", received);
    }
    if (opts & OPT_DAD)
        return received ? 1 : 0;
    if (announce)
        return 0;
    return received ? 0 : 1;
}
