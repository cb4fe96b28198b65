// dhcprelay: carries DHCP requests from client interfaces to a server
// and its replies back to the client that asked.
#include "common/common.h"
#include "dhcp/dhcp.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int MAX_CLIENT_IFACES = 8;
volatile sig_atomic_t stop_relay;

void on_stop_signal(int)
{
    stop_relay = 1;
}

struct pending_request {
    uint32_t xid;
    sockaddr_in client;
    int socket;
    int64_t time;
};

// A message of one of the types given, or 0.
int message_type(int fd, dhcp_message *m, sockaddr_in *from, const char *types)
{
    memset(m, 0, sizeof *m);
    socklen_t len = sizeof *from;
    ssize_t n = recvfrom(fd, m, sizeof *m, 0, reinterpret_cast<sockaddr *>(from), &len);
    if (n < ssize_t(offsetof(dhcp_message, options)) || m->cookie != htonl(DHCP_MAGIC))
        return 0;
    uint8_t *t = find_option_sized(m, DHCP_MESSAGE_TYPE, 1);
    return t && *t && strchr(types, *t) ? *t : 0;
}

} // namespace

int dhcprelay_main(int argc, char **argv)
{
    if (argc < 3 || argc > 4)
        die_with_usage();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Entry 0 faces the server, the others the clients.
    char *names[1 + MAX_CLIENT_IFACES + 1];
    int count = 1;
    names[0] = argv[2];
    for (char *s = strtok(argv[1], ","); s; s = strtok(nullptr, ",")) {
        if (count > MAX_CLIENT_IFACES)
            die_with_error("too many client interfaces (at most %d)", MAX_CLIENT_IFACES);
        names[count++] = s;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(SERVER_PORT);
    server.sin_addr.s_addr = INADDR_BROADCAST;
    if (argc == 4 && !inet_aton(argv[3], &server.sin_addr))
        die_with_error("didn't grok server");

    pollfd p[1 + MAX_CLIENT_IFACES];
    for (int i = 0; i < count; i++) {
        p[i] = {open_dhcp_listener(INADDR_ANY, SERVER_PORT, names[i]), POLLIN, 0};
        if (p[i].fd < 0)
            die_with_syserror("cannot listen on %s", names[i]);
    }
    uint32_t server_side;
    if (query_interface(argv[2], nullptr, &server_side, nullptr))
        return 1;
    for (int sig : {SIGTERM, SIGQUIT, SIGINT})
        install_handler(sig, on_stop_signal);

    // Requests waiting for their replies; when full, the oldest goes.
    constexpr unsigned MAX_PENDING = 64;
    pending_request pending[MAX_PENDING];
    unsigned npending = 0;
    while (!stop_relay) {
        int ready = poll(p, nfds_t(count), 5000);
        int64_t now = uptime();
        for (unsigned i = 0; i < npending;)
            if (now - pending[i].time > 120)
                pending[i] = pending[--npending];
            else
                i++;
        if (ready <= 0)
            continue;
        dhcp_message m;
        sockaddr_in from;
        static const char replies[] = {DHCPOFFER, DHCPACK, DHCPNAK, 0};
        static const char requests[] = {DHCPDISCOVER, DHCPREQUEST, DHCPDECLINE, DHCPRELEASE, DHCPINFORM, 0};
        if (p[0].revents && message_type(p[0].fd, &m, &from, replies)) {
            for (unsigned i = 0; i < npending; i++) {
                if (pending[i].xid != m.xid)
                    continue;
                sockaddr_in to = pending[i].client;
                if (!to.sin_addr.s_addr)
                    to.sin_addr.s_addr = INADDR_BROADCAST;
                if (sendto(pending[i].socket, &m, sizeof m, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) !=
                    sizeof m) {
                    report_syserror("pass_back");
                    break;
                }
                for (unsigned j = 0; j < npending;)
                    if (pending[j].xid == m.xid)
                        pending[j] = pending[--npending];
                    else
                        j++;
                break;
            }
        }
        for (int i = 1; i < count; i++) {
            if (!p[i].revents || !message_type(p[i].fd, &m, &from, requests))
                continue;
            // A request that has crossed 16 relays already goes no further.
            if (m.hops >= 16) {
                report_info("message past 16 relays - ignoring");
                continue;
            }
            m.hops++;
            if (query_interface(names[i], nullptr, &m.giaddr, nullptr))
                m.giaddr = server_side;
            if (npending == MAX_PENDING) {
                unsigned oldest = 0;
                for (unsigned j = 1; j < npending; j++)
                    if (pending[j].time < pending[oldest].time)
                        oldest = j;
                pending[oldest] = pending[--npending];
            }
            pending[npending++] = {m.xid, from, p[i].fd, now};
            if (sendto(p[0].fd, &m, sizeof m, 0, reinterpret_cast<sockaddr *>(&server), sizeof server) < 0)
                report_syserror("pass_on");
        }
    }
    return 0;
}
