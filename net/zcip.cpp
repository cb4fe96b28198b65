// zcip: claim an IPv4 link-local address (169.254.0.0/16) as RFC 3927
// describes: probe, announce, then defend it; a script configures the
// interface ("init", "config", "deconfig" with $interface and $ip).
#include "common/common.h"
#include "net/netcfg.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <net/if_arp.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

enum : uint32_t { OPT_FOREGROUND = 1, OPT_QUIT = 2, OPT_REQUEST = 4, OPT_VERBOSE = 8 };

// Times of RFC 3927 in milliseconds.
enum : int {
    PROBE_WAIT = 1000, PROBE_NUM = 3, PROBE_MIN = 1000, PROBE_MAX = 2000, ANNOUNCE_WAIT = 2000,
    ANNOUNCE_NUM = 2, ANNOUNCE_INTERVAL = 2000, MAX_CONFLICTS = 10, RATE_LIMIT_INTERVAL = 60000,
    DEFEND_INTERVAL = 10000,
};
enum state_t { PROBE, ANNOUNCE, MONITOR };

const char *script, *ifname;
bool verbose;
volatile sig_atomic_t stop;
void on_signal(int)
{
    stop = 1;
}

bool run_script(const char *action, uint32_t ip)
{
    xsetenv("interface", ifname);
    if (ip) {
        in_addr a = {ip};
        xsetenv("ip", inet_ntoa(a));
    } else {
        unsetenv("ip");
    }
    if (verbose) {
        report_info("%s %s", action, ip ? getenv("ip") : ifname);
        fflush(stdout);
    }
    char *argv[] = {const_cast<char *>(script), const_cast<char *>(action), nullptr};
    pid_t pid = spawn(argv);
    if (pid < 0) {
        report_syserror("%s", script);
        return false;
    }
    return wait_for_pid(pid) == 0;
}

// A random address of 169.254.1.0 to 169.254.254.255.
uint32_t pick_address()
{
    return htonl(0xA9FE0100u + unsigned(random()) % 0xFE00u);
}

int random_between(int lo, int hi)
{
    return lo + int(unsigned(random()) % unsigned(hi - lo + 1));
}

} // namespace

int zcip_main(int argc, char **argv)
{
    char *requested;
    opt_rules = "=2:vv";
    int verbosity = 0;
    uint32_t opts = parse_opts(argc, argv, "fqr:v", &requested, &verbosity);
    verbose = verbosity > 0;
    ifname = argv[optind];
    script = argv[optind + 1];
    uint32_t ip = 0;
    if (opts & OPT_REQUEST) {
        in_addr a;
        if (!inet_aton(requested, &a) || (ntohl(a.s_addr) & 0xFFFF0000u) != 0xA9FE0000u)
            die_with_error("invalid link address %s", requested);
        ip = a.s_addr;
    }
    unsigned index;
    uint8_t mac[6], from[6];
    int fd = arp_socket(ifname, &index, mac);
    // The same interface picks the same addresses after a restart.
    unsigned seed = 0;
    for (uint8_t b : mac)
        seed = seed * 31 + b;
    srandom(seed);
    if (!ip)
        ip = pick_address();
    if (!(opts & OPT_FOREGROUND)) {
        daemonize(DAEMON_CHDIR_ROOT);
        log_mode = LOGMODE_SYSLOG;
        openlog(applet_name, 0, LOG_DAEMON);
    }
    install_handler(SIGTERM, on_signal);
    install_handler(SIGINT, on_signal);
    if (!run_script("init", 0))
        die_with_error("%s init failed", script);

    static const uint8_t zero[6] = {};
    state_t state = PROBE;
    int sent = 0, conflicts = 0;
    bool configured = false;
    int64_t now = monotonic_ms(), next = now + random_between(0, PROBE_WAIT), last_defend = -DEFEND_INTERVAL;
    while (!stop) {
        now = monotonic_ms();
        if (state != MONITOR && now >= next) {
            if (state == PROBE && sent < PROBE_NUM) {
                send_arp(fd, index, ARPOP_REQUEST, mac, 0, zero, ip, nullptr);
                sent++;
                next = now + (sent < PROBE_NUM ? random_between(PROBE_MIN, PROBE_MAX) : ANNOUNCE_WAIT);
            } else {
                if (state == PROBE) {
                    state = ANNOUNCE;
                    sent = 0;
                }
                send_arp(fd, index, ARPOP_REQUEST, mac, ip, zero, ip, nullptr);
                sent++;
                if (!configured) {
                    if (!run_script("config", ip))
                        die_with_error("%s config failed", script);
                    configured = true;
                    conflicts = 0;
                }
                if (sent >= ANNOUNCE_NUM) {
                    state = MONITOR;
                    if (opts & OPT_QUIT)
                        return 0;
                }
                next = now + ANNOUNCE_INTERVAL;
            }
            continue;
        }
        arp_packet p;
        if (!receive_arp(fd, &p, from, state == MONITOR ? -1 : int(next - now)))
            continue;
        if (!memcmp(p.sender_mac, mac, 6) || !memcmp(from, mac, 6))
            continue;
        // Another host uses the address, or probes for it while we do.
        bool conflict = p.sender_ip == ip ||
                        (state == PROBE && !p.sender_ip && p.target_ip == ip && p.op == htons(ARPOP_REQUEST));
        if (!conflict)
            continue;
        if (configured && now - last_defend >= DEFEND_INTERVAL) {
            if (verbose) {
                report_info("defending %s", inet_ntoa(in_addr{ip}));
                fflush(stdout);
            }
            send_arp(fd, index, ARPOP_REQUEST, mac, ip, zero, ip, nullptr);
            last_defend = now;
            continue;
        }
        if (configured) {
            run_script("deconfig", ip);
            configured = false;
        }
        ip = pick_address();
        state = PROBE;
        sent = 0;
        conflicts++;
        next = now + (conflicts >= MAX_CONFLICTS ? RATE_LIMIT_INTERVAL : random_between(0, PROBE_WAIT));
    }
    if (configured)
        run_script("deconfig", ip);
    return 0;
}
