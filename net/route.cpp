// route: show the kernel's IPv4 and IPv6 routing tables, add and delete
// routes through the routing requests. The tables are also netstat -r.
#include "common/common.h"
#include "net/netcfg.h"

#include <arpa/inet.h>
#include <cstring>
#include <net/route.h>
#include <sys/ioctl.h>

namespace {

// Flag letters in the order they are shown; a reject route shows "!"
// in place of the letters before it.
void route_flags(char *out, unsigned f, bool ipv6)
{
    char *p = out;
    if (f & RTF_UP)
        *p++ = 'U';
    if (f & RTF_GATEWAY)
        *p++ = 'G';
    if (f & RTF_REJECT) {
        p = out;
        *p++ = '!';
    }
    static const struct {
        unsigned bit;
        char letter;
    } rest[] = {{RTF_HOST, 'H'},      {RTF_REINSTATE, 'R'}, {RTF_DYNAMIC, 'D'}, {RTF_MODIFIED, 'M'},
                {0x00040000, 'A'},   {0x01000000, 'C'},    {0x00200000, 'n'}};
    for (auto &r : rest)
        if ((f & r.bit) && (ipv6 || r.bit < 0x10000))
            *p++ = r.letter;
    *p = '\0';
}

void print_ipv4_routes(bool numeric, int layout)
{
    FILE *f = xfopen("/proc/net/route", "r");
    static const char *const headers[] = {
        "Flags   MSS Window  irtt Iface\n",
        "Flags Metric Ref    Use Iface\n",
        "Flags Metric Ref    Use Iface    MSS   Window irtt\n",
    };
    printf("Kernel IP routing table\nDestination     Gateway         Genmask         %s", headers[layout]);
    char line[256];
    if (!fgets(line, sizeof line, f)) {
        fclose(f);
        return;
    }
    while (fgets(line, sizeof line, f)) {
        char iface[IFNAMSIZ + 1];
        unsigned dst, gw, flags, ref, use, mask, mss, window, irtt;
        int metric;
        if (sscanf(line, "%16s %x %x %x %u %u %d %x %u %u %u", iface, &dst, &gw, &flags, &ref, &use, &metric, &mask,
                   &mss, &window, &irtt) != 11)
            continue;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        char d[64], g[64], m[16], fl[16];
        a.sin_addr.s_addr = dst;
        route_ipv4_text(d, sizeof d, &a, numeric ? 1 : 0x8000, mask);
        a.sin_addr.s_addr = gw;
        if (gw && !numeric)
            route_ipv4_text(g, sizeof g, &a, 0x4000, mask);
        else
            copy_bounded(g, inet_ntoa(a.sin_addr), sizeof g);
        a.sin_addr.s_addr = mask;
        copy_bounded(m, inet_ntoa(a.sin_addr), sizeof m);
        route_flags(fl, flags, false);
        bool reject = flags & RTF_REJECT;
        printf("%-15s %-15s %-15s %-5s", d, reject ? "-" : g, m, fl);
        char nums[3][12];
        snprintf(nums[0], 12, "%u", mss);
        snprintf(nums[1], 12, "%u", window);
        snprintf(nums[2], 12, "%u", irtt);
        if (reject)
            for (auto &n : nums)
                strcpy(n, "-");
        if (layout == 0) {
            printf(" %5s %-6s %5s %s\n", nums[0], nums[1], nums[2], reject ? "-" : iface);
            continue;
        }
        char r[12];
        snprintf(r, sizeof r, "%u", ref);
        printf(" %-6d %-2s %7u ", metric, reject ? "-" : r, use);
        if (layout == 1)
            printf("%s\n", reject ? "-" : iface);
        else
            printf("%-8s %-5s %-6s %s\n", reject ? "-" : iface, nums[0], nums[1], nums[2]);
    }
    fclose(f);
}

void hex_to_in6(const char *hex, in6_addr *a)
{
    for (int i = 0; i < 16; i++)
        sscanf(hex + 2 * i, "%2hhx", &a->s6_addr[i]);
}

void print_ipv6_routes(bool numeric)
{
    FILE *f = xfopen("/proc/net/ipv6_route", "r");
    printf("Kernel IPv6 routing table\n%-30s %-26s Flag Met Ref  Use If\n", "Destination", "Next Hop");
    char dst[33], src[33], gw[33], iface[IFNAMSIZ + 1];
    unsigned dlen, slen, metric, ref, use, flags;
    while (fscanf(f, "%32s %x %32s %x %32s %x %x %x %x %16s", dst, &dlen, src, &slen, gw, &metric, &ref, &use, &flags,
                  iface) == 10) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        char d[80], g[64], fl[16];
        hex_to_in6(dst, &a.sin6_addr);
        route_ipv6_text(d, 64, &a, numeric ? 1 : 0);
        snprintf(d + strlen(d), 16, "/%u", dlen);
        hex_to_in6(gw, &a.sin6_addr);
        route_ipv6_text(g, sizeof g, &a, 1);
        route_flags(fl, flags, true);
        printf("%-30s %-26s %-4s %-3d %-1u %6u %s\n", d, g, fl, int(metric), ref, use, iface);
    }
    fclose(f);
}

[[noreturn]] void unknown_host(const char *name)
{
    die_with_error("%s: Unknown host", name);
}

void change_ipv4(bool add, char **args)
{
    rtentry rt{};
    rt.rt_flags = RTF_UP;
    int kind = -1; // 1 net, 0 host, -1 from the target
    if (*args && (!strcmp(*args, "-net") || !strcmp(*args, "-host")))
        kind = (*args++)[1] == 'n';
    if (!*args)
        die_with_usage();
    char *target = *args++;
    char *slash = strchr(target, '/');
    int prefix = -1;
    if (slash) {
        *slash = '\0';
        prefix = int(xatou_range(slash + 1, 0, 32));
    }
    sockaddr_in a;
    int r = route_ipv4_resolve(target, &a, kind == 0);
    if (r < 0)
        unknown_host(target);
    if (kind < 0)
        kind = r || prefix >= 0;
    memcpy(&rt.rt_dst, &a, sizeof a);
    uint32_t mask = kind ? (prefix >= 0 ? prefix_mask(unsigned(prefix)) : 0) : 0xFFFFFFFFu;
    bool have_mask = prefix >= 0;
    char *dev = nullptr;
    for (; *args; args++) {
        static const char *const words[] = {"netmask", "gw", "gateway", "metric", "mss", "window", "irtt",
                                            "dev", "reject", "mod", "dyn", "reinstate", nullptr};
        int w = index_in_list(words, *args);
        if (w >= 8) {
            static const unsigned bits[] = {RTF_REJECT, RTF_MODIFIED, RTF_DYNAMIC, RTF_REINSTATE};
            rt.rt_flags |= bits[w - 8];
            continue;
        }
        if (w < 0) {
            if (args[1])
                die_with_usage();
            dev = *args;
            break;
        }
        char *v = *++args;
        if (!v)
            die_with_usage();
        if (w == 0) {
            if (route_ipv4_resolve(v, &a, false) < 0)
                unknown_host(v);
            mask = a.sin_addr.s_addr;
            have_mask = true;
        } else if (w <= 2) {
            if (route_ipv4_resolve(v, &a, true) < 0)
                unknown_host(v);
            memcpy(&rt.rt_gateway, &a, sizeof a);
            rt.rt_flags |= RTF_GATEWAY;
        } else if (w == 3) {
            rt.rt_metric = short(xatou_range(v, 0, 32766) + 1);
        } else if (w == 4) {
            rt.rt_mtu = xatou_range(v, 64, 65536);
            rt.rt_flags |= RTF_MSS;
        } else if (w == 5) {
            rt.rt_window = xatou_range(v, 128, 0x7FFFFFFF);
            rt.rt_flags |= RTF_WINDOW;
        } else if (w == 6) {
            rt.rt_irtt = uint16_t(xatou_range(v, 0, 65535));
            rt.rt_flags |= RTF_IRTT;
        } else {
            dev = v;
        }
    }
    if (kind == 0) {
        if (have_mask && mask != 0xFFFFFFFFu)
            die_with_error("netmask %08x doesn't make sense with host route", ntohl(mask));
        rt.rt_flags |= RTF_HOST;
        mask = 0xFFFFFFFFu;
    } else if (reinterpret_cast<sockaddr_in *>(&rt.rt_dst)->sin_addr.s_addr & ~mask) {
        die_with_error("netmask doesn't match route address");
    }
    auto *m = reinterpret_cast<sockaddr_in *>(&rt.rt_genmask);
    m->sin_family = AF_INET;
    m->sin_addr.s_addr = mask;
    rt.rt_dev = dev;
    xioctl(ioctl_socket(), add ? SIOCADDRT : SIOCDELRT, &rt, add ? "SIOCADDRT" : "SIOCDELRT");
}

void change_ipv6(bool add, char **args)
{
    if (!*args)
        die_with_usage();
    in6_rtmsg rt{};
    rt.rtmsg_flags = RTF_UP;
    rt.rtmsg_metric = 1;
    char *target = *args++;
    char *slash = strchr(target, '/');
    unsigned prefix = 128;
    if (slash) {
        *slash = '\0';
        prefix = xatou_range(slash + 1, 0, 128);
    }
    sockaddr_in6 a;
    if (!strcmp(target, "default")) {
        prefix = 0;
    } else {
        if (route_ipv6_resolve(target, &a) < 0)
            die_silently();
        rt.rtmsg_dst = a.sin6_addr;
    }
    rt.rtmsg_dst_len = uint16_t(prefix);
    if (prefix == 128)
        rt.rtmsg_flags |= RTF_HOST;
    for (; *args; args++) {
        static const char *const words[] = {"gw", "metric", "dev", nullptr};
        int w = index_in_list(words, *args);
        if (w < 0 && !args[1]) {
            rt.rtmsg_ifindex = int(xinterface_index(*args));
            break;
        }
        char *v = *++args;
        if (w < 0 || !v)
            die_with_usage();
        if (w == 0) {
            if (route_ipv6_resolve(v, &a) < 0)
                die_silently();
            rt.rtmsg_gateway = a.sin6_addr;
            rt.rtmsg_flags |= RTF_GATEWAY;
        } else if (w == 1) {
            rt.rtmsg_metric = xatou(v);
        } else {
            rt.rtmsg_ifindex = int(xinterface_index(v));
        }
    }
    xioctl(ioctl_socket(AF_INET6), add ? SIOCADDRT : SIOCDELRT, &rt, add ? "SIOCADDRT" : "SIOCDELRT");
}

} // namespace

void show_routes(bool ipv6, bool numeric, int layout)
{
    if (ipv6)
        print_ipv6_routes(numeric);
    else
        print_ipv4_routes(numeric, layout);
}

int route_main(int, char **argv)
{
    bool numeric = false, ipv6 = false;
    int extended = 0;
    for (argv++; *argv && **argv == '-' && argv[0][1]; argv++) {
        for (char *o = *argv + 1; *o; o++) {
            if (*o == 'n') {
                numeric = true;
            } else if (*o == 'e') {
                extended++;
            } else if (*o == '6' || *o == '4') {
                ipv6 = *o == '6';
            } else if (*o == 'A') {
                const char *fam = o[1] ? o + 1 : *++argv;
                if (!fam || (strcmp(fam, "inet") && strcmp(fam, "inet6")))
                    die_with_usage();
                ipv6 = fam[4] == '6';
                break;
            } else if (*o != 'F' && *o != 'v') {
                die_with_usage();
            }
        }
        if (!*argv)
            die_with_usage();
    }
    if (!*argv) {
        show_routes(ipv6, numeric, extended == 0 ? 1 : extended == 1 ? 0 : 2);
        return 0;
    }
    bool add = !strcmp(*argv, "add");
    if (!add && strcmp(*argv, "del") && strcmp(*argv, "delete"))
        die_with_usage();
    if (ipv6)
        change_ipv6(add, argv + 1);
    else
        change_ipv4(add, argv + 1);
    return 0;
}
