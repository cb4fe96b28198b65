// DHCP messages and options, the raw and UDP ways of sending and
// receiving them, the interface query, transaction identifiers, the
// signal pipe and the ARP probe.
#include "common/common.h"
#include "dhcp/dhcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define O(name, flags, code) {name, flags, code}
const option_spec dhcp_options[DHCP_OPTION_COUNT] = {
    O("subnet", OPTION_IP | OPTION_REQ, 1),
    O("timezone", OPTION_S32, 2),
    O("router", OPTION_IP | OPTION_LIST | OPTION_REQ, 3),
    O("timesvr", OPTION_IP | OPTION_LIST, 4),
    O("namesvr", OPTION_IP | OPTION_LIST, 5),
    O("dns", OPTION_IP | OPTION_LIST | OPTION_REQ, 6),
    O("logsvr", OPTION_IP | OPTION_LIST, 7),
    O("cookiesvr", OPTION_IP | OPTION_LIST, 8),
    O("lprsvr", OPTION_IP | OPTION_LIST, 9),
    O("hostname", OPTION_STRING | OPTION_REQ | OPTION_NAME, 12),
    O("bootsize", OPTION_U16, 13),
    O("domain", OPTION_STRING | OPTION_LIST | OPTION_REQ | OPTION_NAME, 15),
    O("swapsvr", OPTION_IP, 16),
    O("rootpath", OPTION_STRING, 17),
    O("ipttl", OPTION_U8, 23),
    O("mtu", OPTION_U16, 26),
    O("broadcast", OPTION_IP | OPTION_REQ, 28),
    O("nisdomain", OPTION_STRING | OPTION_REQ | OPTION_NAME, 40),
    O("nissrv", OPTION_IP | OPTION_LIST | OPTION_REQ, 41),
    O("ntpsrv", OPTION_IP | OPTION_LIST | OPTION_REQ, 42),
    O("wins", OPTION_IP | OPTION_LIST, 44),
    O("requestip", OPTION_IP, 50),
    O("lease", OPTION_U32, 51),
    O("dhcptype", OPTION_U8, 53),
    O("serverid", OPTION_IP, 54),
    O("message", OPTION_STRING, 56),
    O("vendorclass", OPTION_STRING, 60),
    O("clientid", OPTION_STRING, 61),
    O("tftp", OPTION_STRING | OPTION_NAME, 66),
    O("bootfile", OPTION_STRING, 67),
    O("userclass", OPTION_STRING, 77),
    O("search", OPTION_DOMAINS | OPTION_LIST | OPTION_REQ, 119),
    O("wpad", OPTION_STRING, 252),
};
#undef O
const uint8_t option_type_length[11] = {0, 4, 8, 1, 1, 1, 1, 2, 2, 4, 4};

const option_spec *option_by_code(uint8_t code)
{
    for (const option_spec &o : dhcp_options)
        if (o.code == code)
            return &o;
    return nullptr;
}

void new_message(dhcp_message *m, uint8_t type)
{
    memset(m, 0, sizeof *m);
    static const uint8_t op_of[9] = {0, 1, 2, 1, 0, 2, 2, 1, 1};
    m->op = type < 9 ? op_of[type] : 0;
    m->htype = 1;
    m->hlen = 6;
    m->cookie = htonl(DHCP_MAGIC);
    m->options[0] = DHCP_END;
    append_value_option(m->options, DHCP_MESSAGE_TYPE, type);
}

uint8_t *find_option(dhcp_message *m, uint8_t code)
{
    uint8_t *field = m->options;
    int size = OPTIONS_SIZE, which = 0, overload = 0;
    for (;;) {
        for (int i = 0;;) {
            if (i >= size)
                goto bogus; // no end option
            uint8_t c = field[i];
            if (c == DHCP_PAD) {
                i++;
                continue;
            }
            if (c == DHCP_END)
                break;
            // The length byte and the data must both lie inside the field.
            if (i + 1 >= size || i + 2 + field[i + 1] > size)
                goto bogus;
            if (c == code)
                return field + i + 2;
            if (c == DHCP_OVERLOAD && field[i + 1])
                overload = field[i + 2];
            i += 2 + field[i + 1];
        }
        // Overloaded fields follow: file (bit 1), then sname (bit 2).
        if (which == 0 && (overload & 1)) {
            which = 1, field = m->file, size = sizeof m->file;
        } else if (which < 2 && (overload & 2)) {
            which = 2, field = m->sname, size = sizeof m->sname;
        } else {
            return nullptr;
        }
    }
bogus:
    report_error("bogus packet, option fields too long");
    return nullptr;
}

uint8_t *find_option_sized(dhcp_message *m, uint8_t code, int min)
{
    uint8_t *p = find_option(m, code);
    return p && p[-1] >= min ? p : nullptr;
}

int decode_name(const uint8_t *data, int len, int pos, char *out, size_t *used, size_t cap)
{
    int back = -1, pointers = 0;
    while (pos < len) {
        uint8_t b = data[pos];
        if (b & 0xc0) {
            if (pos + 1 >= len || ++pointers > 6)
                return -1;
            if (back < 0)
                back = pos + 2;
            pos = (b & 0x3f) << 8 | data[pos + 1];
        } else if (b == 0) {
            out[*used] = '\0';
            return back < 0 ? pos + 1 : back;
        } else {
            if (pos + 1 + b > len || *used + b + 2 > cap)
                return -1;
            memcpy(out + *used, data + pos + 1, b);
            *used += b;
            out[(*used)++] = '.';
            pos += 1 + b;
        }
    }
    return -1;
}

int options_end(const uint8_t *options)
{
    int i = 0;
    while (i < OPTIONS_SIZE - 1 && options[i] != DHCP_END)
        i += options[i] == DHCP_PAD ? 1 : options[i + 1] + 2;
    return i;
}

int append_option(uint8_t *options, const uint8_t *option)
{
    int end = options_end(options);
    int len = option[1];
    // Code, length, data and a new end byte must fit.
    if (end + len > OPTIONS_SIZE - 4) {
        report_error("option 0x%02x did not fit into the packet", option[0]);
        return 0;
    }
    report_info("adding option 0x%02x", option[0]);
    memcpy(options + end, option, size_t(len) + 2);
    options[end + len + 2] = DHCP_END;
    return len + 2;
}

int append_value_option(uint8_t *options, uint8_t code, uint32_t value)
{
    const option_spec *o = option_by_code(code);
    if (!o) {
        report_error("cannot add option 0x%02x", code);
        return 0;
    }
    uint8_t opt[6];
    int len = option_type_length[o->flags & OPTION_TYPE_MASK];
    opt[0] = code;
    opt[1] = uint8_t(len);
    for (int i = len; i > 0; i--, value >>= 8)
        opt[1 + i] = uint8_t(value);
    return append_option(options, opt);
}

uint8_t *text_option(uint8_t code, const char *text, int extra)
{
    size_t len = strnlen(text, size_t(255 - extra));
    auto *o = static_cast<uint8_t *>(xzalloc(len + size_t(extra) + 2));
    o[0] = code;
    o[1] = uint8_t(len + size_t(extra));
    memcpy(o + 2 + extra, text, len);
    return o;
}

uint16_t inet_checksum(const void *bytes, int count)
{
    const auto *p = static_cast<const uint8_t *>(bytes);
    uint32_t sum = 0;
    for (; count > 1; count -= 2, p += 2)
        sum += uint32_t(p[0] << 8 | p[1]);
    if (count)
        sum += uint32_t(p[0] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return htons(uint16_t(~sum));
}

namespace {

struct __attribute__((packed)) dhcp_frame {
    iphdr ip;
    udphdr udp;
    dhcp_message msg;
};
static_assert(sizeof(dhcp_frame) == 576);

constexpr int UDP_DHCP_SIZE = sizeof(udphdr) + sizeof(dhcp_message);

sockaddr_ll link_address(int ifindex, uint16_t protocol)
{
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(protocol);
    a.sll_ifindex = ifindex;
    return a;
}

} // namespace

// One packet socket serves every raw send of the process: opening and
// closing one per message costs the kernel a network-wide synchronisation
// each time (tens of milliseconds on a busy machine). It is bound to
// nothing; each frame names its interface and hardware destination.
int send_raw_message(const dhcp_message *m, uint32_t source, int source_port, uint32_t dest, int dest_port,
                     const uint8_t *dest_mac, int ifindex)
{
    static int fd = -1;
    if (fd < 0 && (fd = socket(PF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) < 0) {
        report_syserror("socket");
        return -1;
    }
    sockaddr_ll to = link_address(ifindex, ETH_P_IP);
    to.sll_halen = 6;
    memcpy(to.sll_addr, dest_mac, 6);
    dhcp_frame f{};
    // The pseudo-header first, for the UDP checksum over everything.
    f.ip.protocol = IPPROTO_UDP;
    f.ip.saddr = source;
    f.ip.daddr = dest;
    f.ip.tot_len = htons(UDP_DHCP_SIZE);
    f.udp.source = htons(uint16_t(source_port));
    f.udp.dest = htons(uint16_t(dest_port));
    f.udp.len = htons(UDP_DHCP_SIZE);
    f.msg = *m;
    f.udp.check = inet_checksum(&f, sizeof f);
    f.ip.tot_len = htons(sizeof f);
    f.ip.ihl = 5;
    f.ip.version = 4;
    f.ip.ttl = 64;
    f.ip.check = inet_checksum(&f.ip, sizeof f.ip);
    int result = int(sendto(fd, &f, sizeof f, 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
    if (result <= 0)
        report_syserror("sendto");
    return result;
}

int send_udp_message(const dhcp_message *m, uint32_t source, int source_port, uint32_t dest, int dest_port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0)
        return -1;
    set_reuseaddr(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(source_port));
    a.sin_addr.s_addr = source;
    int result = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        a.sin_port = htons(uint16_t(dest_port));
        a.sin_addr.s_addr = dest;
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            result = int(safe_write(fd, m, sizeof *m));
    }
    close(fd);
    return result;
}

int send_udp_through(int fd, const dhcp_message *m, uint32_t dest, int dest_port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(dest_port));
    to.sin_addr.s_addr = dest;
    return int(sendto(fd, m, sizeof *m, 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
}

int receive_raw_message(dhcp_message *m, int fd)
{
    dhcp_frame f{};
    // The kernel tells through the auxiliary data when a frame sent on
    // this machine (a veth peer) carries only a partial UDP checksum.
    char control[64] __attribute__((aligned(8)));
    iovec v = {&f, sizeof f};
    msghdr h{};
    h.msg_iov = &v;
    h.msg_iovlen = 1;
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &h, 0);
    if (n < 0) {
        report_info("Cannot read on raw listening socket - ignoring");
        usleep(500000);
        return -1;
    }
    if (n < ssize_t(sizeof f.ip + sizeof f.udp)) {
        report_info("Message too short, ignoring");
        return -2;
    }
    unsigned total = ntohs(f.ip.tot_len);
    if (n < ssize_t(total)) {
        report_info("Truncated packet");
        return -2;
    }
    if (f.ip.protocol != IPPROTO_UDP || reinterpret_cast<uint8_t *>(&f.ip)[0] != 0x45 ||
        f.udp.dest != htons(CLIENT_PORT) || total > sizeof f || total < sizeof f.ip + sizeof f.udp ||
        ntohs(f.udp.len) != total - sizeof f.ip) {
        report_info("Unrelated/bogus packet");
        return -2;
    }
    uint16_t check = f.ip.check;
    f.ip.check = 0;
    if (check != inet_checksum(&f.ip, sizeof f.ip)) {
        report_info("bad IP header checksum, ignoring");
        return -1;
    }
    bool partial = false;
    for (cmsghdr *c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c))
        if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA)
            partial = reinterpret_cast<tpacket_auxdata *>(CMSG_DATA(c))->tp_status & TP_STATUS_CSUMNOTREADY;
    uint32_t source = f.ip.saddr, dest = f.ip.daddr;
    memset(&f.ip, 0, sizeof f.ip);
    f.ip.protocol = IPPROTO_UDP;
    f.ip.saddr = source;
    f.ip.daddr = dest;
    f.ip.tot_len = f.udp.len;
    check = f.udp.check;
    f.udp.check = 0;
    if (check && !partial && check != inet_checksum(&f, int(total))) {
        report_error("packet with bad UDP checksum received, ignoring");
        return -2;
    }
    int len = int(total - sizeof f.ip - sizeof f.udp);
    memset(m, 0, sizeof *m);
    memcpy(m, &f.msg, size_t(len));
    if (len < int(offsetof(dhcp_message, options)) || m->cookie != htonl(DHCP_MAGIC)) {
        report_error("received bogus message (bad magic) - ignoring");
        return -2;
    }
    report_info("oooooh!!! got some!");
    return len;
}

int receive_udp_message(dhcp_message *m, int fd)
{
    memset(m, 0, sizeof *m);
    ssize_t n = safe_read(fd, m, sizeof *m);
    if (n < 0) {
        report_info("cannot read on listening socket, ignoring");
        return -1;
    }
    if (n < ssize_t(offsetof(dhcp_message, options)) || m->cookie != htonl(DHCP_MAGIC)) {
        report_error("received bogus message, ignoring");
        return -2;
    }
    report_info("Received a packet");
    if (m->op == 1) {
        uint8_t *v = find_option(m, DHCP_VENDOR);
        if (v && v[-1] == 7 && memcmp(v, "MSFT 98", 7) == 0) {
            report_info("broken client (%s), forcing broadcast", "MSFT 98");
            m->flags |= htons(0x8000);
        }
    }
    return int(n);
}

int open_dhcp_listener(uint32_t address, int port, const char *ifname)
{
    report_info("Opening listen socket on 0x%08x:%d %s", ntohl(address), port, ifname);
    int fd = xsocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    int one = 1;
    ifreq r{};
    copy_bounded(r.ifr_name, ifname, IFNAMSIZ);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = address;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, &r, sizeof r) < 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int open_packet_listener(int ifindex)
{
    report_info("Opening raw socket on ifindex %d", ifindex);
    // The protocol is given at bind only: a socket opened with it would take
    // frames of every interface at once, and rebinding it costs the kernel
    // a network-wide synchronisation.
    int fd = xsocket(PF_PACKET, SOCK_DGRAM, 0);
    // Only UDP datagrams to the client port, unfragmented, reach us.
    static const sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 6),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1fff, 4, 0),
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, CLIENT_PORT, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffff),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog prog = {sizeof code / sizeof code[0], const_cast<sock_filter *>(code)};
    int one = 1;
    // Both are refinements: without them every frame is checked by hand.
    setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog);
    setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one);
    sockaddr_ll a = link_address(ifindex, ETH_P_IP);
    xbind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return fd;
}

int query_interface(const char *ifname, int *index, uint32_t *address, uint8_t *mac)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        report_syserror("socket failed");
        return -1;
    }
    ifreq r{};
    copy_bounded(r.ifr_name, ifname, IFNAMSIZ);
    int result = -1;
    if (address) {
        if (ioctl(fd, SIOCGIFADDR, &r) < 0) {
            report_syserror("SIOCGIFADDR failed, is the interface up and configured?");
            goto out;
        }
        *address = reinterpret_cast<sockaddr_in *>(&r.ifr_addr)->sin_addr.s_addr;
        report_info("%s (our ip) = %s", ifname, ip_text(*address));
    }
    if (index) {
        if (ioctl(fd, SIOCGIFINDEX, &r) < 0) {
            report_syserror("SIOCGIFINDEX failed");
            goto out;
        }
        *index = r.ifr_ifindex;
        report_info("adapter index %d", *index);
    }
    if (mac) {
        if (ioctl(fd, SIOCGIFHWADDR, &r) < 0) {
            report_syserror("SIOCGIFHWADDR failed");
            goto out;
        }
        memcpy(mac, r.ifr_hwaddr.sa_data, 6);
        report_info("adapter hardware address %02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                    mac[4], mac[5]);
    }
    result = 0;
out:
    close(fd);
    return result;
}

// Seeded once from /dev/urandom (else the time), then a xorshift step.
uint32_t new_xid()
{
    static uint32_t state;
    if (!state) {
        if (read_from_path("/dev/urandom", &state, sizeof state) != sizeof state) {
            report_info("Cannot load seed from /dev/urandom: %s", strerror(errno));
            state = uint32_t(time(nullptr)) ^ uint32_t(getpid());
        }
        state |= 1;
    }
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

namespace {

struct __attribute__((packed)) arp_frame {
    ether_header eth;
    uint16_t htype, ptype;
    uint8_t hlen, plen;
    uint16_t operation;
    uint8_t sender_mac[6];
    uint32_t sender_ip;
    uint8_t target_mac[6];
    uint32_t target_ip;
    uint8_t pad[18];
};
static_assert(sizeof(arp_frame) == 60);

} // namespace

int arp_socket(int ifindex)
{
    int fd = socket(PF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0); // protocol at bind, as above
    if (fd < 0) {
        report_syserror("can't create raw socket");
        return -1;
    }
    sockaddr_ll a = link_address(ifindex, ETH_P_ARP);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        report_syserror("bind");
        close(fd);
        return -1;
    }
    return fd;
}

int arp_request(int fd, uint32_t test, uint32_t own, const uint8_t *mac)
{
    arp_frame f{};
    memset(f.eth.ether_dhost, 0xff, 6);
    memcpy(f.eth.ether_shost, mac, 6);
    f.eth.ether_type = htons(ETHERTYPE_ARP);
    f.htype = htons(1);
    f.ptype = htons(ETHERTYPE_IP);
    f.hlen = 6;
    f.plen = 4;
    f.operation = htons(1);
    memcpy(f.sender_mac, mac, 6);
    f.sender_ip = own;
    f.target_ip = test;
    return send(fd, &f, sizeof f, 0) == sizeof f ? 0 : -1;
}

uint32_t arp_reply_sender(int fd, const uint8_t *mac)
{
    arp_frame f{};
    ssize_t n = recv(fd, &f, sizeof f, MSG_DONTWAIT);
    if (n < ssize_t(offsetof(arp_frame, pad)) || f.operation != htons(2) || memcmp(f.target_mac, mac, 6) != 0)
        return 0;
    return f.sender_ip;
}

int arp_probe(uint32_t test, uint32_t own, const uint8_t *mac, int ifindex)
{
    int fd = arp_socket(ifindex);
    if (fd < 0)
        return -1;
    int result = 1;
    if (arp_request(fd, test, own, mac) < 0) {
        report_syserror("cannot send ARP request");
        result = -1;
    }
    for (int64_t end = monotonic_ms() + 2000, left; result == 1 && (left = end - monotonic_ms()) > 0;) {
        pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, int(left));
        if (r < 0 && errno != EINTR) {
            report_syserror("error on ARPING request");
            result = -1;
        } else if (r > 0 && arp_reply_sender(fd, mac) == test) {
            report_info("Valid arp reply received for this address");
            result = 0;
        }
    }
    close(fd);
    if (result >= 0)
        report_info("%salid arp replies for this address", result ? "No v" : "V");
    return result;
}

namespace {
int signal_pipe[2] = {-1, -1};

void signal_to_pipe(int sig)
{
    int saved = errno;
    unsigned char b = uint8_t(sig);
    if (write(signal_pipe[1], &b, 1) != 1)
        report_syserror("cannot send signal");
    errno = saved;
}
} // namespace

void signal_pipe_setup()
{
    if (pipe2(signal_pipe, O_CLOEXEC))
        die_with_syserror("pipe");
    set_nonblocking(signal_pipe[1]);
    for (int sig : {SIGUSR1, SIGUSR2, SIGTERM})
        install_handler(sig, signal_to_pipe);
}

void signal_pipe_pollfds(pollfd p[2], int fd)
{
    p[0] = {signal_pipe[0], POLLIN, 0};
    p[1] = {fd, POLLIN, 0};
    if (fd >= 0)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
}

int signal_pipe_read(const pollfd p[2])
{
    if (!(p[0].revents & POLLIN))
        return 0;
    unsigned char b;
    if (safe_read(signal_pipe[0], &b, 1) != 1)
        return -1;
    return b;
}

int64_t uptime()
{
    return monotonic_ms() / 1000;
}

const char *ip_text(uint32_t address)
{
    static char buf[4][16];
    static unsigned next;
    char *b = buf[next++ & 3];
    const auto *p = reinterpret_cast<const uint8_t *>(&address);
    snprintf(b, 16, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    return b;
}
