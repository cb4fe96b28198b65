// dumpleases: prints the lease file of udhcpd, expiry times as time left
// or (-a) as dates.
#include "common/common.h"
#include "dhcp/dhcp.h"

#include <arpa/inet.h>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

int dumpleases_main(int argc, char **argv)
{
    static const struct option longs[] = {
        {"absolute", 0, nullptr, 'a'},
        {"remaining", 0, nullptr, 'r'},
        {"file", 1, nullptr, 'f'},
        {nullptr, 0, nullptr, 0},
    };
    const char *file = DEFAULT_LEASE_FILE;
    long_opts = longs;
    opt_rules = "=0:?:a--r:r--a";
    bool absolute = parse_opts(argc, argv, "arf:", &file) & 1;
    int fd = xopen(file, O_RDONLY);
    printf("Mac Address       IP-Address      Expires %s\n", absolute ? "at" : "in");
    lease_record r;
    while (full_read(fd, &r, sizeof r) == sizeof r) {
        const uint8_t *m = r.chaddr;
        printf("%02x:%02x:%02x:%02x:%02x:%02x %-15s ", m[0], m[1], m[2], m[3], m[4], m[5], ip_text(r.yiaddr));
        uint32_t e = ntohl(r.expires);
        if (absolute) {
            time_t t = e;
            fputs(ctime(&t), stdout);
        } else if (!e) {
            puts("expired");
        } else {
            if (e >= 86400)
                printf("%u days ", e / 86400);
            e %= 86400;
            printf("%02u:%02u:%02u\n", e / 3600, e / 60 % 60, e % 60);
        }
    }
    fflush_stdout_or_die();
    return 0;
}
