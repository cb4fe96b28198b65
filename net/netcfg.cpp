// Interface configuration helpers.
#include "net/netcfg.h"
#include "common/common.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

int ioctl_socket(int family)
{
    static int fds[2] = {-1, -1};
    int &fd = fds[family == AF_INET6];
    if (fd < 0)
        fd = xsocket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd;
}

void ifreq_for(ifreq *r, const char *name)
{
    memset(r, 0, sizeof *r);
    copy_bounded(r->ifr_name, name, IFNAMSIZ);
}

int xioctl(int fd, unsigned long request, void *arg, const char *name)
{
    int r = ioctl(fd, request, arg);
    if (r < 0)
        die_with_syserror("%s", name);
    return r;
}

unsigned xinterface_index(const char *name)
{
    unsigned i = if_nametoindex(name);
    if (!i)
        die_with_error("interface %s not found", name);
    return i;
}

bool parse_mac(const char *text, uint8_t mac[6])
{
    for (int i = 0; i < 6; i++) {
        unsigned v = 0;
        int digits = 0;
        for (; digits < 2 && isxdigit(static_cast<unsigned char>(*text)); digits++, text++)
            v = v * 16 + unsigned(isdigit(static_cast<unsigned char>(*text)) ? *text - '0' : (*text | 0x20) - 'a' + 10);
        if (!digits || *text != (i == 5 ? '\0' : ':'))
            return false;
        mac[i] = uint8_t(v);
        text += i < 5;
    }
    return true;
}

char *mac_text(char *buf, const uint8_t *bytes, size_t n)
{
    char *p = buf;
    *p = '\0';
    for (size_t i = 0; i < n; i++)
        p += sprintf(p, i ? ":%02x" : "%02x", bytes[i]);
    return buf;
}

uint32_t prefix_mask(unsigned bits)
{
    return htonl(bits ? ~0u << (32 - bits) : 0);
}

int mask_prefix(uint32_t mask)
{
    uint32_t m = ntohl(mask);
    int n = 0;
    while (m & 0x80000000u) {
        m <<= 1;
        n++;
    }
    return m ? -1 : n;
}

int arp_socket(const char *ifname, unsigned *index, uint8_t mac[6])
{
    int fd = xsocket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
    ifreq r;
    ifreq_for(&r, ifname);
    xioctl(fd, SIOCGIFINDEX, &r, "SIOCGIFINDEX");
    *index = unsigned(r.ifr_ifindex);
    xioctl(fd, SIOCGIFHWADDR, &r, "SIOCGIFHWADDR");
    memcpy(mac, r.ifr_hwaddr.sa_data, 6);
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_ARP);
    ll.sll_ifindex = int(*index);
    xbind(fd, reinterpret_cast<sockaddr *>(&ll), sizeof ll);
    return fd;
}

void send_arp(int fd, unsigned index, int op, const uint8_t sender_mac[6], uint32_t sender_ip,
              const uint8_t target_mac[6], uint32_t target_ip, const uint8_t *dest)
{
    arp_packet p;
    p.hw_type = htons(ARPHRD_ETHER);
    p.proto = htons(ETH_P_IP);
    p.hw_len = 6;
    p.proto_len = 4;
    p.op = htons(uint16_t(op));
    memcpy(p.sender_mac, sender_mac, 6);
    p.sender_ip = sender_ip;
    memcpy(p.target_mac, target_mac, 6);
    p.target_ip = target_ip;
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_ARP);
    ll.sll_ifindex = int(index);
    ll.sll_halen = 6;
    memset(ll.sll_addr, 0xff, 6);
    if (dest)
        memcpy(ll.sll_addr, dest, 6);
    xsendto(fd, &p, sizeof p, reinterpret_cast<sockaddr *>(&ll), sizeof ll);
}

bool receive_arp(int fd, arp_packet *p, uint8_t from[6], int ms)
{
    int64_t end = monotonic_ms() + ms;
    for (;;) {
        int left = ms < 0 ? -1 : int(end - monotonic_ms());
        if (ms >= 0 && left < 0)
            left = 0;
        pollfd pf = {fd, POLLIN, 0};
        int r = poll(&pf, 1, left);
        if (r < 0 && errno == EINTR)
            return false;
        if (r <= 0)
            return false;
        sockaddr_ll ll{};
        socklen_t len = sizeof ll;
        ssize_t n = recvfrom(fd, p, sizeof *p, 0, reinterpret_cast<sockaddr *>(&ll), &len);
        if (n >= ssize_t(sizeof *p) && p->hw_type == htons(ARPHRD_ETHER) && p->proto == htons(ETH_P_IP) &&
            p->hw_len == 6 && p->proto_len == 4 && ll.sll_pkttype != PACKET_OUTGOING) {
            memcpy(from, ll.sll_addr, 6);
            return true;
        }
    }
}


uint16_t inet_checksum(const uint8_t *b, size_t len)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += uint32_t(b[i] << 8 | b[i + 1]);
    if (len & 1)
        sum += uint32_t(b[len - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(uint16_t(~sum));
}
