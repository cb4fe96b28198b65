// nameif: rename network interfaces after their hardware addresses, from
// NAME MAC pairs on the command line or the lines of /etc/mactab.
#include "common/common.h"
#include "net/netcfg.h"

#include <cstring>
#include <sys/ioctl.h>
#include <syslog.h>

namespace {

struct wanted {
    char name[IFNAMSIZ];
    uint8_t mac[6];
    bool done;
};

void add_wanted(wanted **list, unsigned *n, const char *name, const char *mac_text_in)
{
    if (strlen(name) >= IFNAMSIZ)
        die_with_error("interface name '%s' too long", name);
    const char *m = strncmp(mac_text_in, "mac=", 4) ? mac_text_in : mac_text_in + 4;
    *list = static_cast<wanted *>(xrealloc(*list, sizeof(wanted) * (*n + 1)));
    wanted &w = (*list)[(*n)++];
    strcpy(w.name, name);
    w.done = false;
    if (!parse_mac(m, w.mac))
        die_with_error("cannot parse MAC: %s", mac_text_in);
}

} // namespace

int nameif_main(int argc, char **argv)
{
    const char *config = "/etc/mactab";
    uint32_t opts = parse_opts(argc, argv, "sc:", &config);
    if (opts & 1)
        log_mode = LOGMODE_SYSLOG;
    argv += optind;
    wanted *list = nullptr;
    unsigned n = 0;
    if (*argv) {
        for (; *argv; argv += 2) {
            if (!argv[1])
                die_with_usage();
            add_wanted(&list, &n, argv[0], argv[1]);
        }
    } else {
        FILE *f = xfopen(config, "r");
        while (char *line = read_line_chomped(f)) {
            *strchrnul(line, '#') = '\0';
            char *name = skip_whitespace(line), *end = skip_non_whitespace(name);
            char *mac = skip_whitespace(end);
            *end = '\0';
            *skip_non_whitespace(mac) = '\0';
            if (*name) {
                if (!*mac)
                    die_with_error("%s: no MAC for %s", config, name);
                add_wanted(&list, &n, name, mac);
            }
            free(line);
        }
        fclose(f);
    }
    int fd = ioctl_socket();
    FILE *dev = xfopen("/proc/net/dev", "r");
    char line[512];
    while (fgets(line, sizeof line, dev)) {
        char *name = skip_whitespace(line), *colon = strchr(name, ':');
        if (!colon)
            continue;
        *colon = '\0';
        ifreq r;
        ifreq_for(&r, name);
        if (ioctl(fd, SIOCGIFHWADDR, &r))
            continue;
        for (unsigned i = 0; i < n; i++) {
            wanted &w = list[i];
            if (w.done || memcmp(w.mac, r.ifr_hwaddr.sa_data, 6))
                continue;
            w.done = true;
            if (!strcmp(name, w.name))
                break;
            copy_bounded(r.ifr_newname, w.name, IFNAMSIZ);
            if (ioctl(fd, SIOCSIFNAME, &r))
                die_with_syserror("cannot change ifname %s to %s", name, w.name);
            break;
        }
    }
    fclose(dev);
    return 0;
}
