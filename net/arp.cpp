// arp: show the kernel's ARP cache (/proc/net/arp) as net-tools' arp does,
// add permanent entries and delete entries through the ARP requests.
#include "common/common.h"
#include "net/netcfg.h"

#include <arpa/inet.h>
#include <cstring>
#include <net/if_arp.h>
#include <sys/ioctl.h>

namespace {

enum : uint32_t { OPT_BSD = 1, OPT_NUMERIC = 2, OPT_IFACE = 4, OPT_SET = 8, OPT_DELETE = 16, OPT_VERBOSE = 32 };

void host_address(const char *text, sockaddr_in *out)
{
    if (route_ipv4_resolve(text, out, true) != 0)
        die_with_error("%s: Unknown host", text);
}

int show(uint32_t opts, const char *iface, const char *host)
{
    sockaddr_in want{};
    if (host)
        host_address(host, &want);
    FILE *f = xfopen("/proc/net/arp", "r");
    char line[256];
    bool header = false, found = false;
    int entries = 0;
    if (!fgets(line, sizeof line, f)) {
        fclose(f);
        return 0;
    }
    while (fgets(line, sizeof line, f)) {
        char ip[64], mac[64], mask[32], dev[IFNAMSIZ + 1];
        unsigned type, flags;
        if (sscanf(line, "%63s %x %x %63s %31s %16s", ip, &type, &flags, mac, mask, dev) != 6)
            continue;
        in_addr a;
        inet_aton(ip, &a);
        entries++;
        if ((iface && strcmp(iface, dev)) || (host && a.s_addr != want.sin_addr.s_addr))
            continue;
        found = true;
        bool complete = flags & ATF_COM;
        const char *hw = type == ARPHRD_ETHER ? "ether" : "unspec";
        if (opts & OPT_BSD) {
            char *name = nullptr;
            if (!(opts & OPT_NUMERIC)) {
                sockaddr_in s{};
                s.sin_family = AF_INET;
                s.sin_addr = a;
                name = sockaddr_to_hostname(reinterpret_cast<sockaddr *>(&s));
            }
            printf("%s (%s) at ", name ? name : "?", ip);
            free(name);
            if (complete)
                printf("%s [%s] ", mac, hw);
            else
                fputs("<incomplete> ", stdout);
            if (flags & ATF_PERM)
                fputs("PERM ", stdout);
            if (flags & ATF_PUBL)
                fputs("PUB ", stdout);
            printf("on %s\n", dev);
            continue;
        }
        if (!header) {
            printf("%-25s%-8s%-20s%-6s%-16s%s\n", "Address", "HWtype", "HWaddress", "Flags", "Mask", "Iface");
            header = true;
        }
        char fl[4], *p = fl;
        if (complete)
            *p++ = 'C';
        if (flags & ATF_PERM)
            *p++ = 'M';
        if (flags & ATF_PUBL)
            *p++ = 'P';
        *p = '\0';
        printf("%-25s%-8s%-20s%-6s%-16s%s\n", ip, complete ? hw : "", complete ? mac : "(incomplete)", fl,
               strcmp(mask, "*") ? mask : "", dev);
    }
    fclose(f);
    if (host && !found)
        printf("%s (%s) -- no entry\n", host, inet_ntoa(want.sin_addr));
    else if (iface && !found)
        printf("arp: in %d entries no match found.\n", entries);
    return 0;
}

} // namespace

int arp_main(int argc, char **argv)
{
    char *iface = nullptr, *set_host = nullptr, *del_host = nullptr;
    uint32_t opts = parse_opts(argc, argv, "ani:s:d:v", &iface, &set_host, &del_host);
    argv += optind;
    if (!(opts & (OPT_SET | OPT_DELETE)))
        return show(opts, iface, *argv);
    arpreq req{};
    auto *pa = reinterpret_cast<sockaddr_in *>(&req.arp_pa);
    host_address(set_host ? set_host : del_host, pa);
    if (iface)
        copy_bounded(req.arp_dev, iface, sizeof req.arp_dev);
    int fd = ioctl_socket();
    if (opts & OPT_DELETE) {
        if (ioctl(fd, SIOCDARP, &req) < 0) {
            if (errno != ENXIO)
                die_with_syserror("SIOCDARP");
            fatal_exit_code = 255;
            die_with_error("No ARP entry for %s", del_host);
        }
        return 0;
    }
    if (!*argv)
        die_with_usage();
    uint8_t mac[6];
    if (!parse_mac(*argv, mac))
        die_with_error("invalid hardware address %s", *argv);
    req.arp_ha.sa_family = ARPHRD_ETHER;
    memcpy(req.arp_ha.sa_data, mac, 6);
    req.arp_flags = ATF_PERM | ATF_COM;
    for (argv++; *argv; argv++) {
        if (!strcmp(*argv, "temp"))
            req.arp_flags &= ~ATF_PERM;
        else if (!strcmp(*argv, "pub"))
            req.arp_flags |= ATF_PUBL;
        else
            die_with_usage();
    }
    xioctl(fd, SIOCSARP, &req, "SIOCSARP");
    return 0;
}
