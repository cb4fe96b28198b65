// udhcpc against real servers in namespaces of its own: dnsmasq and ISC
// dhcpd (lease, renew on demand, renewal at T1, rebinding at T2 when the
// server cannot be reached directly, release), the pid file, the cases
// without a server, a scripted server sending malformed and hostile
// replies, and the default event script end to end.
#include "dhcp_lab.h"
#include "common/common.h"
#include "dhcp/dhcp.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

std::string dnsmasq(const dhcp_lab &l, const std::string &range, const std::string &extra)
{
    return "dnsmasq -k -u root -C /dev/null --no-resolv --no-hosts -p 0 --bind-interfaces --interface=eth0 "
           "--log-facility=- --log-dhcp --dhcp-range=" +
           range + " --dhcp-leasefile=" + l.path("dnsmasq.leases") + " --pid-file=" + l.path("dnsmasq.pid") + " " +
           extra;
}

// A process that runs (a zombie left to a parent that does not reap it
// has ended).
bool alive(int pid)
{
    std::string stat = pid > 0 ? read_file("/proc/" + std::to_string(pid) + "/stat") : "";
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && stat.compare(paren, 4, ") Z ") != 0;
}

int pid_in(const std::string &file)
{
    return atoi(read_file(file).c_str());
}

// A server and a client namespace joined by a veth pair, or (switched)
// through a bridge that also has a port to a sink namespace; the client's
// interface has a fixed hardware address.
struct pair_lab : dhcp_lab {
    std::string s, c, events, log, server_ip;
    explicit pair_lab(const std::string &ip, bool switched = false) : server_ip(ip)
    {
        s = space("s");
        c = space("c");
        if (switched) {
            std::string w = space("w"), k = space("k");
            link(w, "p1", c, "eth0", "02:00:00:00:01:0a");
            link(w, "p2", s, "eth0");
            link(w, "p3", k, "eth0", "02:00:00:00:00:99");
            EXPECT_EQ(sh(w, "ip link add br0 type bridge && for p in p1 p2 p3; do ip link set $p master br0; done "
                            "&& ip link set br0 up").status,
                      0);
            // The bridge learns where the sink is from its broadcast.
            EXPECT_EQ(sh(k, "ip addr add " + ip + "9/24 dev eth0 && ping -c 1 -W 1 " + ip + "8 > /dev/null; true").status, 0);
        } else {
            link(s, "eth0", c, "eth0", "02:00:00:00:01:0a");
        }
        EXPECT_EQ(sh(s, "ip addr add " + ip + "/24 dev eth0").status, 0);
        events = path("events");
        log = path("udhcpc.log");
    }
    std::string client(const std::string &options)
    {
        return kovanix_command("udhcpc") + " -i eth0 -s " + recorder("rec.sh", events) + " " + options;
    }
    std::string event_text() const { return read_file(events); }
    bool has(const std::string &needle, size_t n = 1) const { return count_of(event_text(), needle) >= n; }
    // Unicast from the client to the server goes to the sink instead: the
    // client's neighbour entry for the server names the sink's address.
    // Broadcasts still reach the server.
    void cut_unicast(bool cut)
    {
        EXPECT_EQ(sh(c, cut ? "ip neigh replace " + server_ip + " lladdr 02:00:00:00:00:99 nud permanent dev eth0"
                            : "ip neigh del " + server_ip + " dev eth0")
                      .status,
                  0);
    }
};

const char dnsmasq_bound[] = "bound\n"
                             "broadcast=10.61.0.255\n"
                             "dhcptype=5\n"
                             "dns=10.61.0.1 10.61.0.2\n"
                             "domain=lan.example\n"
                             "interface=eth0\n"
                             "ip=10.61.0.50\n"
                             "lease=120\n"
                             "mask=24\n"
                             "router=10.61.0.1\n"
                             "search=lan.example other.example\n"
                             "serverid=10.61.0.1\n"
                             "siaddr=10.61.0.1\n"
                             "subnet=255.255.255.0\n";

const char dnsmasq_options[] = "--dhcp-option=option:dns-server,10.61.0.1,10.61.0.2 "
                               "--dhcp-option=option:domain-name,lan.example "
                               "--dhcp-option=option:domain-search,lan.example,other.example";

// Bound in the background with its pid file, renewed on SIGUSR1 and at
// T1 (half the two-minute lease), released on SIGUSR2, ended by SIGTERM.
TEST(Udhcpc, DnsmasqLeaseRenewalsAndRelease)
{
    pair_lab l("10.61.0.1");
    l.start(l.s, dnsmasq(l, "10.61.0.50,10.61.0.50,2m", dnsmasq_options), l.path("dnsmasq.log"));
    std::string pidfile = l.path("udhcpc.pid");
    int first = l.start(l.c, l.client("-p " + pidfile), l.log);
    ASSERT_TRUE(wait_for([&] { return l.has("== bound"); })) << read_file(l.log) << l.event_text();
    // The client went to the background: the pid file names the daemon.
    ASSERT_TRUE(wait_for([&] { return pid_in(pidfile) != first && alive(pid_in(pidfile)); })) << read_file(pidfile);
    int daemon = pid_in(pidfile);
    // The child writes the pid file; the foreground process ends after it.
    EXPECT_TRUE(wait_for([&] { return !alive(first); }));
    std::vector<std::string> ev = event_blocks(l.event_text());
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], "deconfig\ninterface=eth0\n");
    EXPECT_EQ(ev[1], dnsmasq_bound);

    kill(daemon, SIGUSR1);
    ASSERT_TRUE(wait_for([&] { return l.has("== bound", 2); })) << l.event_text();
    ASSERT_TRUE(wait_for([&] { return l.has("== renew"); }, 200)) << l.event_text();
    ev = event_blocks(l.event_text());
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[3], "renew" + std::string(dnsmasq_bound).substr(5));

    kill(daemon, SIGUSR2);
    ASSERT_TRUE(wait_for([&] { return l.has("== deconfig", 2); })) << l.event_text();
    ASSERT_TRUE(wait_for([&] { return read_file(l.path("dnsmasq.leases")).find("10.61.0.50") == std::string::npos; }))
        << read_file(l.path("dnsmasq.leases"));
    kill(daemon, SIGTERM);
    ASSERT_TRUE(wait_for([&] { return !alive(daemon) && access(pidfile.c_str(), F_OK) != 0; }));
    EXPECT_EQ(event_blocks(l.event_text()).size(), 5u);
}

// Renewals sent to the server go to the sink: at T2 the broadcast request
// gets the lease extended.
TEST(Udhcpc, DnsmasqRebinding)
{
    pair_lab l("10.61.0.1", true);
    l.start(l.s, dnsmasq(l, "10.61.0.50,10.61.0.50,2m", dnsmasq_options), l.path("dnsmasq.log"));
    l.start(l.c, l.client("-f"), l.log);
    ASSERT_TRUE(wait_for([&] { return l.has("== bound"); })) << read_file(l.log);
    l.cut_unicast(true);
    ASSERT_TRUE(wait_for([&] { return l.has("== renew"); }, 300)) << read_file(l.log);
    std::string log = read_file(l.log);
    size_t renew = log.find("Entering renew state"), rebind = log.find("Entering rebinding state");
    ASSERT_NE(rebind, std::string::npos) << log;
    EXPECT_LT(renew, rebind);
    EXPECT_GE(count_of(log.substr(renew, rebind - renew), "Sending renew..."), 3u) << log;
    std::vector<std::string> ev = event_blocks(l.event_text());
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[2], "renew" + std::string(dnsmasq_bound).substr(5));
}

// ISC dhcpd with a ten-second lease: bound, renewed at T1, rebound at T2
// while renewals cannot reach it, released, and bound again on SIGUSR1.
TEST(Udhcpc, IscDhcpdRenewRebindRelease)
{
    pair_lab l("10.62.0.1", true);
    write_file(l.path("dhcpd.conf"), "default-lease-time 10;\nmax-lease-time 10;\nmin-lease-time 10;\n"
                                     "authoritative;\nddns-update-style none;\n"
                                     "subnet 10.62.0.0 netmask 255.255.255.0 {\n"
                                     "  range 10.62.0.60 10.62.0.60;\n"
                                     "  option routers 10.62.0.1;\n"
                                     "  option domain-name-servers 10.62.0.1;\n"
                                     "  option domain-name \"isc.example\";\n}\n");
    write_file(l.path("dhcpd.leases"), "");
    l.start(l.s,
            "dhcpd -4 -f -d -cf " + l.path("dhcpd.conf") + " -lf " + l.path("dhcpd.leases") + " -pf " +
                l.path("dhcpd.pid") + " eth0",
            l.path("dhcpd.log"));
    int pid = l.start(l.c, l.client("-f"), l.log);
    ASSERT_TRUE(wait_for([&] { return l.has("== renew"); })) << read_file(l.log) << read_file(l.path("dhcpd.log"));
    l.cut_unicast(true);
    ASSERT_TRUE(wait_for([&] { return count_of(read_file(l.log), "Entering rebinding state") >= 1 && l.has("== renew", 2); }))
        << read_file(l.log);
    l.cut_unicast(false);
    std::vector<std::string> ev = event_blocks(l.event_text());
    ASSERT_GE(ev.size(), 4u);
    const std::string bound = "dhcptype=5\ndns=10.62.0.1\ndomain=isc.example\n"
                              "interface=eth0\nip=10.62.0.60\nlease=10\nmask=24\nrouter=10.62.0.1\n"
                              "serverid=10.62.0.1\nsubnet=255.255.255.0\n";
    EXPECT_EQ(ev[1], "bound\n" + bound);
    EXPECT_EQ(ev[2], "renew\n" + bound);

    size_t before = event_blocks(l.event_text()).size();
    kill(pid, SIGUSR2);
    ASSERT_TRUE(wait_for([&] { return event_blocks(l.event_text()).size() > before; }));
    EXPECT_EQ(event_blocks(l.event_text()).back(), "deconfig\ninterface=eth0\n");
    ASSERT_TRUE(wait_for([&] { return read_file(l.path("dhcpd.log")).find("DHCPRELEASE of 10.62.0.60") != std::string::npos; }))
        << read_file(l.path("dhcpd.log"));
    kill(pid, SIGUSR1);
    ASSERT_TRUE(wait_for([&] { return event_blocks(l.event_text()).size() > before + 1 && event_blocks(l.event_text()).back().rfind("bound\n", 0) == 0; }))
        << read_file(l.log);
}

TEST(Udhcpc, NoServer)
{
    pair_lab l("10.63.0.1");
    std::string pidfile = l.path("p1");
    // -n: the cycle of discovers ends in failure.
    run_result r = l.sh(l.c, l.client("-n -t 2 -T 1 -p " + pidfile));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(count_of(r.out, "Sending discover..."), 2u) << r.out;
    EXPECT_NE(r.out.find("No lease, failing"), std::string::npos) << r.out;
    EXPECT_EQ(l.event_text(), "== deconfig\ninterface=eth0\n== leasefail\ninterface=eth0\n");
    EXPECT_NE(access(pidfile.c_str(), F_OK), 0);
    // -b: the client goes on in the background after the failed cycle.
    pidfile = l.path("p2");
    r = l.sh(l.c, l.client("-b -t 1 -T 1 -p " + pidfile));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("No lease, forking to background"), std::string::npos) << r.out;
    ASSERT_TRUE(wait_for([&] { return alive(pid_in(pidfile)); }));
    ASSERT_TRUE(wait_for([&] { return count_of(l.event_text(), "== leasefail") >= 2; }, 300));
    // A usage error and an interface that does not exist.
    r = l.sh(l.c, kovanix_command("udhcpc") + " -c a -C");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: udhcpc"), std::string::npos) << r.err;
    r = l.sh(l.c, kovanix_command("udhcpc") + " -i nosuch0 -s /bin/true");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("udhcpc: SIOCGIFINDEX failed: No such device"), std::string::npos) << r.err;
    r = l.sh(l.c, kovanix_command("udhcpc") + " -v");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "version 1.6.0\n\n");
}

// The scripted server: a UDP socket on port 67 of the server namespace
// that answers by broadcast.
struct scripted_server {
    int fd;
    uint32_t address;
    scripted_server(uint32_t addr) : address(addr)
    {
        log_mode = LOGMODE_NONE;
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "eth0", 5);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(67);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a))
            printf("bind: %s\n", strerror(errno));
    }
    // The next message of the type, or false after a minute.
    bool receive(dhcp_message *m, uint8_t type)
    {
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 60000) != 1)
                return false;
            memset(m, 0, sizeof *m);
            if (recv(fd, m, sizeof *m, 0) > 0) {
                uint8_t *t = find_option(m, DHCP_MESSAGE_TYPE);
                if (t && *t == type)
                    return true;
            }
        }
    }
    void send(const dhcp_message &m, size_t size = sizeof(dhcp_message))
    {
        send_datagram(fd, &m, size, INADDR_BROADCAST, 68);
    }
    dhcp_message reply(const dhcp_message &req, uint8_t type, const char *yiaddr)
    {
        dhcp_message m;
        new_message(&m, type);
        m.xid = req.xid;
        memcpy(m.chaddr, req.chaddr, 16);
        m.yiaddr = inet_addr(yiaddr);
        append_value_option(m.options, DHCP_SERVER_ID, ntohl(address));
        append_value_option(m.options, DHCP_LEASE_TIME, 600);
        return m;
    }
};

void add_text(dhcp_message &m, uint8_t code, const std::string &text)
{
    uint8_t o[300] = {code, uint8_t(text.size())};
    memcpy(o + 2, text.data(), text.size());
    append_option(m.options, o);
}

void add_bytes(dhcp_message &m, std::initializer_list<int> bytes)
{
    uint8_t o[300], *p = o;
    for (int b : bytes)
        *p++ = uint8_t(b);
    append_option(m.options, o);
}

// Malformed offers and acknowledgements, each with an address of its own,
// come before the good ones: the client takes none of them, and a server's
// texts reach the script only when they are clean.
TEST(Udhcpc, MalformedAndHostileReplies)
{
    pair_lab l("10.64.0.1");
    l.start(l.c, l.client("-f"), l.log);
    std::string out = l.in_space(l.s, [] {
        scripted_server srv(inet_addr("10.64.0.1"));
        dhcp_message d, r;
        if (!srv.receive(&d, DHCPDISCOVER)) {
            printf("no discover\n");
            return;
        }
        using change = void (*)(dhcp_message &);
        auto bad = [&](uint8_t type, const char *ip, change c, size_t size = sizeof(dhcp_message)) {
            dhcp_message m = srv.reply(d, type, ip);
            c(m);
            srv.send(m, size);
        };
        bad(DHCPOFFER, "10.64.0.201", [](dhcp_message &m) { m.xid ^= 1; });               // another client's
        bad(DHCPOFFER, "10.64.0.202", [](dhcp_message &m) { m.chaddr[5] ^= 1; });
        bad(DHCPOFFER, "10.64.0.203", [](dhcp_message &m) { m.cookie = 0; });
        bad(DHCPOFFER, "10.64.0.204", [](dhcp_message &m) {                              // past the end
            memset(m.options, 0, sizeof m.options);
            m.options[100] = 12, m.options[101] = 250;
        });
        bad(DHCPOFFER, "10.64.0.205", [](dhcp_message &m) {                              // length byte past it
            memset(m.options, 0, sizeof m.options);
            m.options[307] = 53;
        });
        bad(DHCPOFFER, "10.64.0.206", [](dhcp_message &m) {                              // empty type
            memmove(m.options + 2, m.options + 3, sizeof m.options - 3);
            m.options[1] = 0;
        });
        bad(DHCPOFFER, "10.64.0.207", [](dhcp_message &m) {                              // no server id
            dhcp_message n;
            new_message(&n, DHCPOFFER);
            memcpy(m.options, n.options, sizeof m.options);
        });
        bad(DHCPOFFER, "10.64.0.208", [](dhcp_message &) {}, 200);                       // short
        bad(DHCPOFFER, "0.0.0.0", [](dhcp_message &) {});
        bad(DHCPACK, "10.64.0.209", [](dhcp_message &) {});                               // not asked yet
        srv.send(srv.reply(d, DHCPOFFER, "10.64.0.50"));
        if (!srv.receive(&r, DHCPREQUEST)) {
            printf("no request\n");
            return;
        }
        uint8_t *want = find_option(&r, DHCP_REQUESTED_IP);
        in_addr asked{};
        if (want)
            memcpy(&asked, want, 4);
        printf("request for %s\n", want ? inet_ntoa(asked) : "nothing");
        bad(DHCPACK, "10.64.0.210", [](dhcp_message &m) { m.xid ^= 1; });
        bad(DHCPACK, "10.64.0.211", [](dhcp_message &m) { m.options[0] = 99; });
        bad(DHCPACK, "10.64.0.212", [](dhcp_message &m) { m.cookie = 0; });
        // The good acknowledgement: hostile texts, a huge lease, a list of
        // routers, and options in the overloaded sname field.
        dhcp_message a = srv.reply(r, DHCPACK, "10.64.0.50");
        memset(a.options, 0, sizeof a.options);
        a.options[0] = DHCP_END;
        append_value_option(a.options, DHCP_MESSAGE_TYPE, DHCPACK);
        append_value_option(a.options, DHCP_SERVER_ID, ntohl(inet_addr("10.64.0.1")));
        append_value_option(a.options, DHCP_LEASE_TIME, 0xfffffffe);
        add_bytes(a, {DHCP_ROUTER, 8, 10, 64, 0, 1, 10, 64, 0, 2});
        add_text(a, DHCP_HOST_NAME, "box\nnameserver 6.6.6.6");
        add_text(a, 15, "lan.example;reboot");
        add_text(a, 56, "hello $(reboot)");                                           // printable: kept
        add_text(a, 17, "/root\x7f");
        add_bytes(a, {119, 9, 3, 'a', '\n', 'b', 3, 'c', 'o', 'm', 0});
        add_bytes(a, {DHCP_OVERLOAD, 1, 2});
        uint8_t sname[] = {6, 4, 10, 64, 0, 53, 255};
        memcpy(a.sname, sname, sizeof sname);
        memcpy(a.file, "boot\x01.bin", 10);
        srv.send(a);
        printf("sent\n");
    });
    EXPECT_EQ(out, "request for 10.64.0.50\nsent\n");
    ASSERT_TRUE(wait_for([&] { return l.has("== bound"); })) << read_file(l.log);
    std::vector<std::string> ev = event_blocks(l.event_text());
    ASSERT_EQ(ev.size(), 2u) << l.event_text();
    EXPECT_EQ(ev[1], "bound\ndhcptype=5\ndns=10.64.0.53\ninterface=eth0\nip=10.64.0.50\nlease=4294967294\n"
                     "message=hello $(reboot)\nrouter=10.64.0.1 10.64.0.2\nserverid=10.64.0.1\n");
    std::string log = read_file(l.log);
    for (const char *line : {"Ignoring XID", "Packet does not have our chaddr - ignoring",
                             "received bogus message (bad magic) - ignoring", "bogus packet, option fields too long",
                             "cannot get option from packet - ignoring", "no server ID in message",
                             "no address in message - ignoring", "option hostname is not valid text, left out",
                             "option domain is not valid text, left out", "option rootpath is not valid text, left out",
                             "option search is not valid text, left out", "boot_file= is not valid text, left out",
                             "Lease of 10.64.0.50 obtained, lease time 4294967294"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("6.6.6.6"), std::string::npos);
}

// A NAK while requesting: the "nak" event only, then a new discover after
// the pause. A NAK of the renewal that SIGUSR1 asks for: "nak", then
// "deconfig", and the client starts over.
TEST(Udhcpc, NakStartsOver)
{
    pair_lab l("10.66.0.1");
    int client = l.start(l.c, l.client("-f"), l.log);
    std::string out = l.in_space(l.s, [&] {
        scripted_server srv(inet_addr("10.66.0.1"));
        dhcp_message d, r;
        auto nak = [&](const dhcp_message &req) {
            dhcp_message n;
            new_message(&n, DHCPNAK);
            n.xid = req.xid;
            memcpy(n.chaddr, req.chaddr, 16);
            append_value_option(n.options, DHCP_SERVER_ID, ntohl(srv.address));
            add_text(n, 56, "wrong network");
            srv.send(n);
        };
        for (const char *offered : {"10.66.0.60", "10.66.0.61"}) {
            if (!srv.receive(&d, DHCPDISCOVER)) {
                printf("no discover\n");
                return;
            }
            srv.send(srv.reply(d, DHCPOFFER, offered));
            if (!srv.receive(&r, DHCPREQUEST)) {
                printf("no request\n");
                return;
            }
            if (strcmp(offered, "10.66.0.60") == 0)
                nak(r);
            else
                srv.send(srv.reply(r, DHCPACK, offered));
        }
        if (!wait_for([&] { return l.has("== bound"); }))
            return;
        kill(client, SIGUSR1);
        if (!srv.receive(&r, DHCPREQUEST)) {
            printf("no renew\n");
            return;
        }
        printf("renew from %s\n", inet_ntoa(in_addr{r.ciaddr}));
        nak(r);
    });
    EXPECT_EQ(out, "renew from 10.66.0.61\n");
    ASSERT_TRUE(wait_for([&] { return l.has("== deconfig", 2); })) << read_file(l.log) << l.event_text();
    const std::string nak_event = "nak\ndhcptype=6\ninterface=eth0\nip=0.0.0.0\nmessage=wrong network\n"
                                  "serverid=10.66.0.1\n";
    std::vector<std::string> ev = event_blocks(l.event_text());
    // (A "leasefail" follows once the new discovers go unanswered.)
    ASSERT_GE(ev.size(), 5u) << l.event_text();
    EXPECT_EQ(ev[0], "deconfig\ninterface=eth0\n");
    EXPECT_EQ(ev[1], nak_event);
    EXPECT_EQ(ev[2].substr(0, ev[2].find("ip=")), "bound\ndhcptype=5\ninterface=eth0\n");
    EXPECT_NE(ev[2].find("\nip=10.66.0.61\nlease=600\n"), std::string::npos) << ev[2];
    EXPECT_EQ(ev[3], nak_event);
    EXPECT_EQ(ev[4], "deconfig\ninterface=eth0\n");
    EXPECT_NE(read_file(l.log).find("Received DHCP NAK"), std::string::npos);
}

// The default script configures the interface, the default routes and a
// private /etc/resolv.conf, and takes the address away again on release,
// with the project's ip, and without it with the project's ifconfig and
// route. Its /bin/sh is the project's shell, and PATH holds only those
// applets.
TEST(Udhcpc, DefaultScript)
{
    for (const char *tools : {"ip", "ifconfig route"}) {
        SCOPED_TRACE(tools);
        pair_lab l("10.65.0.1");
        l.start(l.s, dnsmasq(l, "10.65.0.50,10.65.0.50,255.255.255.0,2m",
                             "--dhcp-option=option:router,10.65.0.1,10.65.0.2 "
                             "--dhcp-option=option:dns-server,10.65.0.1,10.65.0.3 "
                             "--dhcp-option=option:domain-search,a.example,b.example"),
                l.path("dnsmasq.log"));
        std::string bin = l.path("bin");
        host_sh("mkdir -p " + bin + " && cd " + bin + " && for t in " + tools + "; do ln -s " + kovanix_bin +
                " $t; done");
        write_file(l.path(l.c + ".resolv"), "nameserver 192.0.2.1\n");
        std::string script = std::string(SOURCE_DIR) + "/dhcp/default.script";
        int pid = l.start(l.c,
                          "mount --bind " + std::string(kovanix_bin) + " /bin/sh && PATH=" + bin + " exec " +
                              kovanix_command("udhcpc") + " -f -i eth0 -s " + script,
                          l.log);
        // The script writes /etc/resolv.conf last; the interface and the
        // routes are read with iproute2.
        const std::string resolv = "search a.example b.example\nnameserver 10.65.0.1\nnameserver 10.65.0.3\n";
        std::string shown;
        ASSERT_TRUE(wait_for([&] {
            if (read_file(l.path(l.c + ".resolv")) != resolv)
                return false;
            shown = l.sh(l.c, "ip -4 -o addr show dev eth0; ip -4 route show").out;
            return true;
        })) << read_file(l.log) << read_file(l.path(l.c + ".resolv"));
        EXPECT_NE(shown.find("inet 10.65.0.50/24 brd 10.65.0.255 scope global eth0"), std::string::npos) << shown;
        EXPECT_NE(shown.find("default via 10.65.0.1 dev eth0 \ndefault via 10.65.0.2 dev eth0 metric 1 \n"),
                  std::string::npos)
            << shown;
        kill(pid, SIGUSR2);
        ASSERT_TRUE(wait_for([&] { return l.sh(l.c, "ip -4 -o addr show dev eth0").out.empty(); }))
            << l.sh(l.c, "ip -4 -o addr show dev eth0").out << read_file(l.log);
    }
}

} // namespace
