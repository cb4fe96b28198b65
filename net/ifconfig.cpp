// ifconfig: show network interfaces, or change an interface's addresses,
// flags and parameters, one kernel request per keyword.
#include "common/common.h"
#include "net/netcfg.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <linux/sockios.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>

namespace {

enum : uint8_t { K_FLAGS, K_NUMBER, K_ADDRESS, K_HW, K_MAP32, K_MAP16, K_MAP8 };
enum : uint8_t { PLAIN = 1, MINUS = 2, ONCE = 4 };

struct keyword {
    char name[12];
    uint8_t kind, forms;
    uint16_t request; // low 16 bits of the request number; 0: flags only
    uint16_t plain_set, plain_clear, minus_set, minus_clear, after_set;
};

const keyword keywords[] = {
    {"metric", K_NUMBER, PLAIN, SIOCSIFMETRIC, 0, 0, 0, 0, 0},
    {"mtu", K_NUMBER, PLAIN, SIOCSIFMTU, 0, 0, 0, 0, 0},
    {"txqueuelen", K_NUMBER, PLAIN, SIOCSIFTXQLEN, 0, 0, 0, 0, 0},
    {"dstaddr", K_ADDRESS, PLAIN, SIOCSIFDSTADDR, 0, 0, 0, 0, 0},
    {"netmask", K_ADDRESS, PLAIN | ONCE, SIOCSIFNETMASK, 0, 0, 0, 0, 0},
    {"broadcast", K_ADDRESS, PLAIN | MINUS, SIOCSIFBRDADDR, 0, 0, 0, IFF_BROADCAST, IFF_BROADCAST},
    {"hw", K_HW, PLAIN, SIOCSIFHWADDR, 0, 0, 0, 0, 0},
    {"pointopoint", K_ADDRESS, PLAIN | MINUS, SIOCSIFDSTADDR, 0, 0, 0, IFF_POINTOPOINT, IFF_POINTOPOINT},
    {"mem_start", K_MAP32, PLAIN, SIOCSIFMAP, 0, 0, 0, 0, 0},
    {"io_addr", K_MAP16, PLAIN, SIOCSIFMAP, 0, 0, 0, 0, 0},
    {"irq", K_MAP8, PLAIN, SIOCSIFMAP, 0, 0, 0, 0, 0},
    {"add", K_ADDRESS, PLAIN, SIOCSIFADDR, 0, 0, 0, 0, 0},
    {"del", K_ADDRESS, PLAIN, SIOCDIFADDR, 0, 0, 0, 0, 0},
    {"arp", K_FLAGS, PLAIN | MINUS, 0, 0, IFF_NOARP, IFF_NOARP, 0, 0},
    {"trailers", K_FLAGS, PLAIN | MINUS, 0, 0, IFF_NOTRAILERS, IFF_NOTRAILERS, 0, 0},
    {"promisc", K_FLAGS, PLAIN | MINUS, 0, IFF_PROMISC, 0, 0, IFF_PROMISC, 0},
    {"multicast", K_FLAGS, PLAIN | MINUS, 0, IFF_MULTICAST, 0, 0, IFF_MULTICAST, 0},
    {"allmulti", K_FLAGS, PLAIN | MINUS, 0, IFF_ALLMULTI, 0, 0, IFF_ALLMULTI, 0},
    {"dynamic", K_FLAGS, PLAIN | MINUS, 0, IFF_DYNAMIC, 0, 0, IFF_DYNAMIC, 0},
    {"up", K_FLAGS, PLAIN, 0, IFF_UP | IFF_RUNNING, 0, 0, 0, 0},
    {"down", K_FLAGS, PLAIN, 0, 0, IFF_UP, 0, 0, 0},
};
// The interface address itself: anything that is no keyword.
const keyword address_keyword = {"", K_ADDRESS, PLAIN, SIOCSIFADDR, 0, 0, 0, 0, IFF_UP | IFF_RUNNING};

// Request names for the messages, by request number.
const char *request_name(unsigned request)
{
    static const struct {
        uint16_t request;
        char name[15];
    } names[] = {
        {SIOCSIFMETRIC, "SIOCSIFMETRIC"}, {SIOCSIFMTU, "SIOCSIFMTU"},         {SIOCSIFTXQLEN, "SIOCSIFTXQLEN"},
        {SIOCSIFDSTADDR, "SIOCSIFDSTADDR"}, {SIOCSIFNETMASK, "SIOCSIFNETMASK"}, {SIOCSIFBRDADDR, "SIOCSIFBRDADDR"},
        {SIOCSIFHWADDR, "SIOCSIFHWADDR"}, {SIOCSIFMAP, "SIOCSIFMAP"},         {SIOCSIFADDR, "SIOCSIFADDR"},
        {SIOCDIFADDR, "SIOCDIFADDR"},
    };
    for (auto &n : names)
        if (n.request == request)
            return n.name;
    return "ioctl";
}

void change_flags(int fd, ifreq *r, unsigned set, unsigned clear)
{
    xioctl(fd, SIOCGIFFLAGS, r, "SIOCGIFFLAGS");
    r->ifr_flags = short((unsigned(uint16_t(r->ifr_flags)) | set) & ~clear);
    xioctl(fd, SIOCSIFFLAGS, r, "SIOCSIFFLAGS");
}

struct in6_request {
    in6_addr addr;
    uint32_t prefix_len;
    int ifindex;
};

int change_interface(char **argv)
{
    const char *ifname = *argv++;
    int fd = ioctl_socket();
    ifreq r;
    ifreq_for(&r, ifname);
    bool had_netmask = false;
    for (; *argv; argv++) {
        const char *arg = *argv;
        bool minus = *arg == '-';
        const keyword *k = &address_keyword;
        for (auto &kw : keywords)
            if (!strcmp(kw.name, arg + minus)) {
                k = &kw;
                break;
            }
        if (!(k->forms & (minus ? MINUS : PLAIN)))
            die_with_error("bad: '%s'", arg);
        if (k->kind == K_FLAGS || minus) {
            change_flags(fd, &r, minus ? k->minus_set : k->plain_set, minus ? k->minus_clear : k->plain_clear);
            continue;
        }
        if (k->forms & ONCE) {
            if (had_netmask)
                die_with_usage();
            had_netmask = true;
        }
        if (k != &address_keyword && !*++argv)
            die_with_usage();
        const char *value = *argv;
        ifreq_for(&r, ifname);
        int prefix = -1;
        bool ipv6 = false;
        if (k->kind == K_ADDRESS) {
            if (!strcmp(value, "inet") && !(value = *++argv))
                die_with_usage();
            char *text = xstrdup(value);
            char *slash = strchr(text, '/');
            if (slash) {
                *slash = '\0';
                prefix = int(xatou_range(slash + 1, 0, 128));
            }
            socket_address *a;
            if (!strcmp(text, "default")) {
                a = static_cast<socket_address *>(xzalloc(sizeof *a));
                a->u.sin.sin_family = AF_INET;
            } else {
                a = xhost_to_sockaddr(text, 0);
            }
            free(text);
            if (a->u.sa.sa_family == AF_INET6) {
                int fd6 = ioctl_socket(AF_INET6);
                xioctl(fd6, SIOCGIFINDEX, &r, "SIOGIFINDEX");
                in6_request q = {a->u.sin6.sin6_addr, uint32_t(prefix < 0 ? 128 : prefix), r.ifr_ifindex};
                xioctl(fd6, k->request, &q, request_name(k->request));
                ipv6 = true;
            } else if (prefix > 32) {
                die_with_error("bad address '%s'", value);
            } else {
                // An IPv4 prefix length is the netmask, as ip takes it.
                a->u.sin.sin_port = 0;
                memcpy(&r.ifr_addr, &a->u.sin, sizeof a->u.sin);
            }
            free(a);
        } else if (k->kind == K_NUMBER) {
            r.ifr_mtu = int(strtoul(value, nullptr, 0)); // metric, mtu and qlen share the field
        } else if (k->kind == K_HW) {
            if (strcmp(value, "ether") || !(value = *++argv))
                die_with_usage();
            uint8_t mac[6];
            if (!parse_mac(value, mac))
                die_with_error("invalid hw-addr %s", value);
            r.ifr_hwaddr.sa_family = ARPHRD_ETHER;
            memcpy(r.ifr_hwaddr.sa_data, mac, 6);
        } else {
            xioctl(fd, SIOCGIFMAP, &r, "SIOCGIFMAP");
            unsigned long v = strtoul(value, nullptr, 0);
            if (k->kind == K_MAP32)
                r.ifr_map.mem_start = uint32_t(v);
            else if (k->kind == K_MAP16)
                r.ifr_map.base_addr = uint16_t(v);
            else
                r.ifr_map.irq = uint8_t(v);
        }
        if (!ipv6)
            xioctl(fd, k->request, &r, request_name(k->request));
        if (prefix >= 0 && !ipv6) {
            ifreq m;
            ifreq_for(&m, ifname);
            m.ifr_netmask.sa_family = AF_INET;
            reinterpret_cast<sockaddr_in *>(&m.ifr_netmask)->sin_addr.s_addr = prefix_mask(unsigned(prefix));
            xioctl(fd, SIOCSIFNETMASK, &m, "SIOCSIFNETMASK");
        }
        size_t n = strlen(ifname);
        bool alias_removal = k == &address_keyword && strchr(ifname, ':') && n && ifname[n - 1] == '-';
        if (k->after_set && !alias_removal)
            change_flags(fd, &r, k->after_set, 0);
    }
    return 0;
}

// Showing interfaces.

struct hw_type {
    uint16_t type;
    char title[24];
};
const hw_type hw_types[] = {
    {ARPHRD_LOOPBACK, "Local Loopback"}, {ARPHRD_ETHER, "Ethernet"}, {ARPHRD_PPP, "Point-to-Point Protocol"},
    {ARPHRD_SIT, "IPv6-in-IPv4"},        {0xFFFF, "UNSPEC"},
};

const char flag_names[] = "UP\0BROADCAST\0DEBUG\0LOOPBACK\0POINTOPOINT\0NOTRAILERS\0RUNNING\0NOARP\0PROMISC\0"
                          "ALLMULTI\0SLAVE\0MASTER\0MULTICAST\0";
const uint16_t flag_bits[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x800, 0x400, 0x1000};
const char media_names[] = "unknown\0" "10base2\0" "10baseT\0" "AUI\0" "100baseT\0" "100baseTX\0" "100baseFX\0";

const char *nth(const char *list, unsigned n)
{
    while (n--)
        list += strlen(list) + 1;
    return list;
}

const char *address_text(const sockaddr *sa)
{
    if (sa->sa_family == 0 || sa->sa_family == 0xFFFF)
        return "[NONE SET]";
    if (sa->sa_family != AF_INET)
        return "[UNKNOWN]";
    return inet_ntoa(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr);
}

void print_bytes(const char *which, unsigned long long count)
{
    static const char units[][3] = {"", "Ki", "Mi", "Gi", "Ti"};
    unsigned long long whole = count;
    unsigned tenth = 0, i = 0;
    while (whole >= 1024 && i < 4) {
        tenth = unsigned(whole % 1024 * 10 / 1024);
        whole /= 1024;
        i++;
    }
    printf("%sX bytes:%llu (%llu.%u %sB)", which, count, whole, tenth, units[i]);
}

// Counters of one /proc/net/dev line, in the file's order.
struct dev_stats {
    unsigned long long v[16];
    bool present;
};

// Prints one interface; false when it could not be read.
bool show_interface(const char *name, const dev_stats &st, bool all, bool named)
{
    int fd = ioctl_socket();
    ifreq r;
    ifreq_for(&r, name);
    if (ioctl(fd, SIOCGIFFLAGS, &r) < 0) {
        report_error("%s: error fetching interface information: %s", name,
                     errno == ENODEV ? "Device not found" : strerror(errno));
        return false;
    }
    unsigned flags = uint16_t(r.ifr_flags);
    if (!all && !named && !(flags & IFF_UP))
        return true;
    ifreq hw, q;
    ifreq_for(&hw, name);
    ioctl(fd, SIOCGIFHWADDR, &hw);
    unsigned type = uint16_t(hw.ifr_hwaddr.sa_family);
    const hw_type *t = hw_types;
    while (t->type != 0xFFFF && t->type != type)
        t++;
    printf("%-9.9s Link encap:%s  ", name, t->title);
    const uint8_t *mac = reinterpret_cast<const uint8_t *>(hw.ifr_hwaddr.sa_data);
    bool zero = true;
    for (int i = 0; i < 14; i++)
        zero = zero && !mac[i];
    if (t->type == ARPHRD_ETHER || (t->type == ARPHRD_SIT && !zero)) {
        printf("HWaddr %02X:%02X:%02X:%02X:%02X:%02X  ", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    } else if (t->type == 0xFFFF) {
        // The request carries 14 bytes; the two past them show as zero.
        fputs("HWaddr ", stdout);
        for (int i = 0; i < 16; i++)
            printf(i < 15 ? "%02X-" : "%02X  ", i < 14 ? mac[i] : 0);
    }
    ifreq map;
    ifreq_for(&map, name);
    bool have_map = ioctl(fd, SIOCGIFMAP, &map) == 0;
    if (flags & 0x2000) {
        printf("Media:%s", nth(media_names, have_map && map.ifr_map.port < 7 ? map.ifr_map.port : 0));
        if (flags & 0x4000)
            fputs("(auto)", stdout);
    }
    putchar('\n');

    ifreq_for(&q, name);
    if (ioctl(fd, SIOCGIFADDR, &q) == 0) {
        printf("          %s addr:%s ", "inet", address_text(&q.ifr_addr));
        if (flags & IFF_POINTOPOINT) {
            ifreq_for(&q, name);
            ioctl(fd, SIOCGIFDSTADDR, &q);
            printf(" P-t-P:%s ", address_text(&q.ifr_dstaddr));
        }
        if (flags & IFF_BROADCAST) {
            ifreq_for(&q, name);
            ioctl(fd, SIOCGIFBRDADDR, &q);
            printf(" Bcast:%s ", address_text(&q.ifr_broadaddr));
        }
        ifreq_for(&q, name);
        ioctl(fd, SIOCGIFNETMASK, &q);
        printf(" Mask:%s\n", address_text(&q.ifr_netmask));
    }

    if (FILE *f = fopen("/proc/net/if_inet6", "r")) {
        char hex[33], dev[IFNAMSIZ + 1];
        unsigned index, plen, scope, aflags;
        while (fscanf(f, "%32s %x %x %x %x %16s", hex, &index, &plen, &scope, &aflags, dev) == 6) {
            if (strcmp(dev, name))
                continue;
            in6_addr a;
            for (int i = 0; i < 16; i++)
                sscanf(hex + 2 * i, "%2hhx", &a.s6_addr[i]);
            char text[INET6_ADDRSTRLEN];
            inet_ntop(AF_INET6, &a, text, sizeof text);
            static const uint8_t scopes[] = {0, 0x10, 0x20, 0x40, 0x80};
            unsigned s = 0;
            while (s < 5 && scopes[s] != (scope & 0xF0))
                s++;
            printf("          inet6 addr: %s/%d Scope:%s\n", text, plen,
                   nth("Global\0Host\0Link\0Site\0Compat\0Unknown\0", s));
        }
        fclose(f);
    }

    fputs("          ", stdout);
    if (!flags)
        fputs("[NO FLAGS] ", stdout);
    for (unsigned i = 0; i < sizeof flag_bits / sizeof *flag_bits; i++)
        if (flags & flag_bits[i])
            printf("%s ", nth(flag_names, i));
    ifreq_for(&q, name);
    int metric = ioctl(fd, SIOCGIFMETRIC, &q) == 0 ? q.ifr_metric : 0;
    ifreq_for(&q, name);
    int mtu = ioctl(fd, SIOCGIFMTU, &q) == 0 ? q.ifr_mtu : 0;
    printf(" MTU:%d  Metric:%d\n", mtu, metric ? metric : 1);

    if (st.present) {
        const unsigned long long *v = st.v;
        bool compressed = type == 257 || type == 259; // CSLIP and CSLIP6
        printf("          RX packets:%llu errors:%llu dropped:%llu overruns:%llu frame:%llu\n", v[1], v[2], v[3], v[4],
               v[5]);
        if (compressed)
            printf("             compressed:%llu\n", v[6]);
        printf("          TX packets:%llu errors:%llu dropped:%llu overruns:%llu carrier:%llu\n", v[9], v[10], v[11],
               v[12], v[14]);
        printf("          collisions:%llu ", v[13]);
        if (compressed)
            printf("compressed:%llu ", v[15]);
        ifreq_for(&q, name);
        if (ioctl(fd, SIOCGIFTXQLEN, &q) == 0)
            printf("txqueuelen:%d ", q.ifr_qlen);
        fputs("\n          ", stdout);
        print_bytes("R", v[0]);
        print_bytes("  T", v[8]);
        putchar('\n');
    }
    if (have_map && (map.ifr_map.irq || map.ifr_map.mem_start || map.ifr_map.dma || map.ifr_map.base_addr >= 0x100)) {
        fputs("          ", stdout);
        if (map.ifr_map.irq)
            printf("Interrupt:%d ", map.ifr_map.irq);
        if (map.ifr_map.base_addr >= 0x100)
            printf("Base address:0x%lx ", static_cast<unsigned long>(map.ifr_map.base_addr));
        if (map.ifr_map.mem_start)
            printf("Memory:%lx-%lx ", map.ifr_map.mem_start, map.ifr_map.mem_end);
        if (map.ifr_map.dma)
            printf("DMA chan:%x ", map.ifr_map.dma);
        putchar('\n');
    }
    putchar('\n');
    return true;
}

int show_interfaces(const char *only, bool all)
{
    FILE *f = fopen("/proc/net/dev", "r");
    int status = 0;
    if (!f) {
        report_syserror("warning: cannot open %s, limiting output", "/proc/net/dev");
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) {
            report_error("error: no inet socket available");
            return 1;
        }
        ifreq list[64];
        ifconf c;
        c.ifc_len = sizeof list;
        c.ifc_req = list;
        dev_stats none{};
        if (ioctl(fd, SIOCGIFCONF, &c) == 0)
            for (unsigned i = 0; i < unsigned(c.ifc_len) / sizeof(ifreq); i++)
                if (!only || !strcmp(only, list[i].ifr_name))
                    status |= !show_interface(list[i].ifr_name, none, all, only);
        return status;
    }
    char line[512];
    int columns = 0; // 0: packets only, 1: without compressed, 2: all
    for (int i = 0; i < 2 && fgets(line, sizeof line, f); i++)
        if (i == 1)
            columns = strstr(line, "compressed") ? 2 : strstr(line, "bytes") ? 1 : 0;
    bool found = false;
    while (fgets(line, sizeof line, f)) {
        char *name = skip_whitespace(line);
        char *colon = strchr(name, ':');
        if (!colon)
            continue;
        *colon = '\0';
        if (only && strcmp(name, only))
            continue;
        found = true;
        dev_stats st{};
        st.present = true;
        unsigned long long *v = st.v;
        if (columns == 2)
            sscanf(colon + 1, "%llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0],
                   &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13],
                   &v[14], &v[15]);
        else if (columns == 1)
            sscanf(colon + 1, "%llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2],
                   &v[3], &v[4], &v[5], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14]);
        else
            sscanf(colon + 1, "%llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &v[1], &v[2], &v[3], &v[4],
                   &v[5], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14]);
        status |= !show_interface(name, st, all, only);
    }
    fclose(f);
    if (only && !found) {
        // Not in the device list (an alias such as eth0:1): shown from its
        // requests alone.
        dev_stats none{};
        status |= !show_interface(only, none, all, true);
    }
    return status;
}

} // namespace

int ifconfig_main(int argc, char **argv)
{
    bool all = false;
    if (argv[1] && !strcmp(argv[1], "-a")) {
        all = true;
        argv++;
        argc--;
    }
    if (argc > 2)
        return change_interface(argv + 1);
    return show_interfaces(argv[1], all);
}
