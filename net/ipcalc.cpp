// ipcalc: the network, broadcast, netmask, prefix and host name of an IPv4
// address, as shell assignments (NETWORK=... and so on).
#include "common/common.h"
#include "net/netcfg.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

enum : uint32_t { OPT_BROADCAST = 1, OPT_NETWORK = 2, OPT_NETMASK = 4, OPT_PREFIX = 8, OPT_HOSTNAME = 16,
                  OPT_SILENT = 32 };
uint32_t opts;

[[noreturn]] void fail(const char *what, const char *text)
{
    if (!(opts & OPT_SILENT))
        report_error("bad %s: %s", what, text);
    die_silently();
}

uint32_t parse_ip(const char *text, const char *what)
{
    in_addr a;
    if (!inet_aton(text, &a))
        fail(what, text);
    return a.s_addr;
}

void print(const char *name, uint32_t a)
{
    in_addr x = {a};
    printf("%s=%s\n", name, inet_ntoa(x));
}

} // namespace

int ipcalc_main(int argc, char **argv)
{
    opt_rules = "-1:?2";
    opts = parse_opts(argc, argv, "bnmphs");
    char *text = argv[optind];
    char *slash = strchr(text, '/');
    int prefix = -1;
    if (slash) {
        *slash = '\0';
        char *end;
        unsigned long p = strtoul(slash + 1, &end, 10);
        if (*end || !slash[1] || p > 32)
            fail("prefix", slash + 1);
        prefix = int(p);
    }
    uint32_t ip = parse_ip(text, "IP address");
    uint32_t mask;
    if (argv[optind + 1]) {
        if (slash)
            die_with_usage();
        mask = parse_ip(argv[optind + 1], "netmask");
        if (mask_prefix(mask) < 0)
            fail("netmask", argv[optind + 1]);
    } else if (prefix >= 0) {
        mask = prefix_mask(unsigned(prefix));
    } else {
        // The address's class tells the mask.
        unsigned first = ntohl(ip) >> 24;
        mask = prefix_mask(first < 128 ? 8 : first < 192 ? 16 : 24);
    }
    if (opts & OPT_NETMASK)
        print("NETMASK", mask);
    if (opts & OPT_PREFIX)
        printf("PREFIX=%d\n", mask_prefix(mask));
    if (opts & OPT_BROADCAST)
        print("BROADCAST", (ip & mask) | ~mask);
    if (opts & OPT_NETWORK)
        print("NETWORK", ip & mask);
    if (opts & OPT_HOSTNAME) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = ip;
        char *name = sockaddr_to_hostname(reinterpret_cast<sockaddr *>(&s));
        if (!name) {
            if (!(opts & OPT_SILENT))
                report_error("can't find hostname for %s", text);
            die_silently();
        }
        printf("HOSTNAME=%s\n", name);
        free(name);
    }
    return 0;
}
