// udhcpd in namespaces of its own: leases for ISC dhclient and a second
// udhcpc on a bridge (configured options, a static lease, the lease file
// and its notify command, release, leases read back at start), a scripted
// client walking the protocol's cases (conflicts found by ARP, probes that
// do not hold up other clients, DECLINE, RELEASE, INFORM, refused
// addresses, malformed datagrams), configuration errors, dhcprelay across
// a third namespace, and dumpleases.
#include "dhcp_lab.h"
#include "common/common.h"
#include "dhcp/dhcp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

std::string udhcpd(const std::string &conf)
{
    return kovanix_command("udhcpd") + " " + conf;
}

// The lines of a table after its head, sorted: the lease file keeps the
// table's slot order.
std::string sorted_rows(const std::string &s)
{
    size_t head = s.find('\n') + 1;
    std::vector<std::string> rows;
    for (size_t at = head, end; at < s.size(); at = end + 1) {
        end = s.find('\n', at);
        rows.push_back(s.substr(at, end - at + 1));
    }
    std::sort(rows.begin(), rows.end());
    std::string r = s.substr(0, head);
    for (auto &x : rows)
        r += x;
    return r;
}

// The table with each time left ("00:09:58") shown as "<t>": how much is
// left depends on how fast the machine ran the test.
std::string rough(const std::string &s)
{
    std::string r;
    for (size_t at = 0, end; at < s.size(); at = end + 1) {
        end = s.find('\n', at);
        std::string line = s.substr(at, end - at);
        if (line.size() > 8 && line[line.size() - 3] == ':' && line[line.size() - 6] == ':')
            line = line.substr(0, line.size() - 8) + "<t>";
        r += line + "\n";
    }
    return r;
}

TEST(Udhcpd, ServesDhclientAndUdhcpcOnABridge)
{
    dhcp_lab l;
    std::string s = l.space("s"), c1 = l.space("c1"), c2 = l.space("c2");
    l.link(s, "p1", c1, "eth0", "02:00:00:00:02:01");
    l.link(s, "p2", c2, "eth0", "02:00:00:00:02:02");
    ASSERT_EQ(l.sh(s, "ip link add br0 type bridge && ip link set p1 master br0 && ip link set p2 master br0 && "
                      "ip addr add 10.71.0.1/24 dev br0 && ip link set br0 up")
                  .status,
              0);
    std::string leases = l.path("leases"), conf = l.path("udhcpd.conf");
    write_file(conf, "# a server for two boxes\ninterface br0\nstart 10.71.0.100\nend 10.71.0.110\n"
                     "option subnet 255.255.255.0\noption router 10.71.0.1\nopt dns 10.71.0.1 10.71.0.2\n"
                     "option domain lan.example\noption lease 600\n"
                     "static_lease 02:00:00:00:02:02 10.71.0.42\nlease_file " +
                         leases + "\nauto_time 0\nsiaddr 10.71.0.9\nsname tftpsrv\nboot_file pxe.bin\n"
                                  "notify_file " +
                         l.path("notify.sh") + " first\n");
    write_file(l.path("notify.sh"), "#!/bin/sh\necho \"$*\" >> " + l.path("notified") + "\n", 0755);
    int server = l.start(s, udhcpd(conf), l.path("udhcpd.log"));

    write_file(l.path("dhclient.conf"), "request subnet-mask, broadcast-address, routers, domain-name, "
                                        "domain-name-servers, host-name;\n");
    write_file(l.path("dh.sh"),
               "#!/bin/sh\nf=" + l.path("dh.events") + "\n" +
                   dhcp_lab::whole_append("{ echo \"== $reason\"; env | grep '^new_' | sort; }") +
                   "case $reason in BOUND|RENEW|REBIND|REBOOT) ip addr replace \"$new_ip_address/24\" dev "
                   "\"$interface\" ;; esac\n",
               0755);
    std::string dhclient = "dhclient -4 -d -v -cf " + l.path("dhclient.conf") + " -sf " + l.path("dh.sh") + " -lf " +
                           l.path("dh.leases") + " -pf " + l.path("dh.pid");
    l.start(c1, dhclient + " -1 eth0", l.path("dhclient.log"));
    std::string events = l.path("events");
    l.start(c2, kovanix_command("udhcpc") + " -f -i eth0 -s " + l.recorder("rec.sh", events), l.path("udhcpc.log"));

    ASSERT_TRUE(wait_for([&] { return count_of(read_file(l.path("dh.events")), "== BOUND") == 1; }))
        << read_file(l.path("dhclient.log")) << read_file(l.path("udhcpd.log"));
    std::string dh = read_file(l.path("dh.events"));
    dh = dh.substr(dh.find("== BOUND"));
    for (const char *line : {"new_broadcast_address=10.71.0.255", "new_dhcp_lease_time=600", "new_dhcp_message_type=5",
                             "new_dhcp_server_identifier=10.71.0.1", "new_domain_name=lan.example",
                             "new_domain_name_servers=10.71.0.1 10.71.0.2", "new_filename=pxe.bin",
                             "new_ip_address=10.71.0.100", "new_next_server=10.71.0.9", "new_routers=10.71.0.1",
                             "new_server_name=tftpsrv", "new_subnet_mask=255.255.255.0"})
        EXPECT_NE(dh.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << dh;
    ASSERT_TRUE(wait_for([&] { return count_of(read_file(events), "== bound") == 1; })) << read_file(l.path("udhcpc.log"));
    EXPECT_EQ(event_blocks(read_file(events)).back(),
              "bound\nboot_file=pxe.bin\ndhcptype=5\ndns=10.71.0.1 10.71.0.2\ndomain=lan.example\ninterface=eth0\n"
              "ip=10.71.0.42\nlease=600\nmask=24\nrouter=10.71.0.1\nserverid=10.71.0.1\nsiaddr=10.71.0.9\n"
              "sname=tftpsrv\nsubnet=255.255.255.0\n");

    // The lease file on SIGUSR1, then its notify command with arguments.
    kill(server, SIGUSR1);
    ASSERT_TRUE(wait_for([&] { return count_of(read_file(l.path("notified")), "\n") == 1; }));
    EXPECT_EQ(read_file(l.path("notified")), "first " + leases + "\n");
    struct stat st;
    ASSERT_EQ(stat(leases.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(host_sh("ls " + l.dir.path + " | grep -c 'leases\\.'").out, "0\n"); // no work file left
    run_result r = run({"dumpleases", "-f", leases});
    EXPECT_EQ(sorted_rows(rough(r.out)), "Mac Address       IP-Address      Expires in\n"
                            "02:00:00:00:02:01 10.71.0.100     <t>\n"
                            "02:00:00:00:02:02 10.71.0.42      <t>\n");

    // dhclient releases its lease.
    ASSERT_EQ(l.sh(c1, dhclient + " -r eth0").status, 0);
    kill(server, SIGUSR1);
    ASSERT_TRUE(wait_for([&] { return count_of(read_file(l.path("notified")), "\n") == 2; }));
    r = run({"dumpleases", "-r", "--file", leases});
    EXPECT_EQ(sorted_rows(rough(r.out)), "Mac Address       IP-Address      Expires in\n"
                            "02:00:00:00:02:01 10.71.0.100     expired\n"
                            "02:00:00:00:02:02 10.71.0.42      <t>\n");

    // SIGTERM writes the file too; a new server reads it back.
    kill(server, SIGTERM);
    ASSERT_TRUE(wait_for([&] { return count_of(read_file(l.path("notified")), "\n") == 3; }));
    l.start(s, udhcpd(conf), l.path("udhcpd2.log"));
    ASSERT_TRUE(wait_for([&] { return read_file(l.path("udhcpd2.log")).find("Read 1 leases") != std::string::npos; }))
        << read_file(l.path("udhcpd2.log"));
}

// A client that speaks for itself from 10.72.0.2: as a relay agent would,
// it puts its own address in giaddr, so that every answer comes back to it
// by UDP on port 67.
struct scripted_client {
    int fd;
    uint32_t self = inet_addr("10.72.0.2"), server = inet_addr("10.72.0.1"), xid = 100;
    scripted_client()
    {
        log_mode = LOGMODE_NONE;
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(67);
        a.sin_addr.s_addr = self;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a))
            printf("bind: %s\n", strerror(errno));
    }
    dhcp_message message(uint8_t type, int mac, const char *want = nullptr)
    {
        dhcp_message m;
        new_message(&m, type);
        m.xid = ++xid;
        uint8_t chaddr[6] = {2, 0, 0, 0, 3, uint8_t(mac)};
        memcpy(m.chaddr, chaddr, 6);
        m.giaddr = self;
        if (want)
            append_value_option(m.options, DHCP_REQUESTED_IP, ntohl(inet_addr(want)));
        return m;
    }
    void send(const dhcp_message &m, size_t size = sizeof(dhcp_message))
    {
        send_datagram(fd, &m, size, server, 67);
    }
    // The next answer to the xid as "TYPE yiaddr [lease=N]", or "timeout".
    std::string answer(uint32_t to, dhcp_message *out = nullptr)
    {
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 60000) != 1)
                return "timeout";
            dhcp_message m{};
            if (recv(fd, &m, sizeof m, 0) <= 0 || m.xid != to)
                continue;
            if (out)
                *out = m;
            static const char *const names[] = {"?", "DISCOVER", "OFFER", "REQUEST", "DECLINE",
                                                "ACK", "NAK", "RELEASE", "INFORM"};
            uint8_t *t = find_option(&m, DHCP_MESSAGE_TYPE);
            uint8_t *lease = find_option(&m, DHCP_LEASE_TIME);
            std::string r = std::string(names[t && *t <= 8 ? *t : 0]);
            if (*t != DHCPNAK)
                r += std::string(" ") + inet_ntoa(in_addr{m.yiaddr});
            if (lease) {
                uint32_t v;
                memcpy(&v, lease, 4);
                r += " lease=" + std::to_string(ntohl(v));
            }
            return r;
        }
    }
    std::string ask(const dhcp_message &m, dhcp_message *out = nullptr)
    {
        send(m);
        return answer(m.xid, out);
    }
    // Sends m (size bytes), then an INFORM that is always answered: "none"
    // when nothing came for m before the INFORM's answer.
    std::string silent(const dhcp_message &m, size_t size = sizeof(dhcp_message))
    {
        send(m, size);
        dhcp_message inform = message(DHCPINFORM, 0x99);
        send(inform);
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 60000) != 1)
                return "timeout";
            dhcp_message r{};
            if (recv(fd, &r, sizeof r, 0) <= 0)
                continue;
            if (r.xid == inform.xid)
                return "none";
            if (r.xid == m.xid)
                return "answered";
        }
    }
};

std::string option_list(dhcp_message &m)
{
    std::string r;
    for (int i = 0; m.options[i] != DHCP_END; i += m.options[i + 1] + 2) {
        r += std::to_string(m.options[i]) + ",";
        if (m.options[i] == 119)
            for (int j = 0; j < m.options[i + 1]; j++) {
                char b[4];
                snprintf(b, sizeof b, "%02x", m.options[i + 2 + j]);
                r += b;
            }
    }
    return r;
}

TEST(Udhcpd, ProtocolCases)
{
    dhcp_lab l;
    std::string s = l.space("s"), c = l.space("c");
    l.link(s, "eth0", c, "eth0");
    ASSERT_EQ(l.sh(s, "ip addr add 10.72.0.1/24 dev eth0").status, 0);
    ASSERT_EQ(l.sh(c, "ip addr add 10.72.0.2/24 dev eth0").status, 0);
    std::string leases = l.path("leases"), conf = l.path("udhcpd.conf");
    // The pool holds the server's own address (.1) and the client's (.2).
    write_file(conf, "interface eth0\nstart 10.72.0.1\nend 10.72.0.12\noption subnet 255.255.255.0\n"
                     "option router 10.72.0.1\noption dns 10.72.0.1\noption lease 600\n"
                     "option search lan.example tv.lan.example\nstatic_lease 02:00:00:00:03:0a 10.72.0.10\n"
                     "lease_file " +
                         leases + "\nauto_time 0\n");
    int server = l.start(s, udhcpd(conf), l.path("udhcpd.log"));
    ASSERT_TRUE(wait_for([&] { return read_file(l.path("udhcpd.log")).find("Opening listen socket") != std::string::npos; }));

    std::string out = l.in_space(c, [] {
        scripted_client k;
        dhcp_message m, reply;
        auto step = [](const char *what, const std::string &r) { printf("%s: %s\n", what, r.c_str()); };
        step("discover", k.ask(k.message(DHCPDISCOVER, 1), &reply));
        step("options", option_list(reply));
        // Two discovers at once: the second is taken in while the first is probed.
        dhcp_message b = k.message(DHCPDISCOVER, 2), c3 = k.message(DHCPDISCOVER, 3);
        k.send(b);
        k.send(c3);
        dhcp_message ob, oc;
        std::string both[2] = {k.answer(b.xid, &ob), k.answer(c3.xid, &oc)};
        std::sort(both, both + 2);
        step("two discovers", both[0] + ", " + both[1]);
        m = k.message(DHCPREQUEST, 1, "10.72.0.3");
        append_value_option(m.options, DHCP_SERVER_ID, ntohl(k.server));
        step("select", k.ask(m));
        append_value_option(m.options, DHCP_LEASE_TIME, 120);
        m.xid = ++k.xid;
        step("select asking 120 s", k.ask(m));
        m = k.message(DHCPREQUEST, 1, "10.72.0.3");
        append_value_option(m.options, DHCP_SERVER_ID, ntohl(inet_addr("10.72.0.99")));
        step("select of another server", k.silent(m));
        step("init-reboot", k.ask(k.message(DHCPREQUEST, 1, "10.72.0.3")));
        step("init-reboot, wrong address", k.ask(k.message(DHCPREQUEST, 1, "10.72.0.7")));
        step("no lease, outside the pool", k.ask(k.message(DHCPREQUEST, 4, "10.72.0.200")));
        step("no lease, free in the pool", k.silent(k.message(DHCPREQUEST, 4, "10.72.0.9")));
        step("no lease, the server's address", k.ask(k.message(DHCPREQUEST, 4, "10.72.0.1")));
        step("no lease, another's static address", k.ask(k.message(DHCPREQUEST, 4, "10.72.0.10")));
        step("static", k.ask(k.message(DHCPDISCOVER, 10)));
        step("asking another's static address", k.ask(k.message(DHCPDISCOVER, 5, "10.72.0.10")));
        step("decline", k.silent(k.message(DHCPDECLINE, 1, "10.72.0.3")));
        m = k.message(DHCPREQUEST, 2);
        append_value_option(m.options, DHCP_REQUESTED_IP, ntohl(ob.yiaddr));
        append_value_option(m.options, DHCP_SERVER_ID, ntohl(k.server));
        step("select of the second", k.ask(m).substr(0, 3));
        step("release", k.silent(k.message(DHCPRELEASE, 2)));
        m = k.message(DHCPINFORM, 6);
        m.ciaddr = k.self;
        step("inform", k.ask(m, &reply));
        step("inform options", option_list(reply));
        m = k.message(DHCPDISCOVER, 7);
        m.hops = 17;
        step("past 16 relays", k.silent(m));
        step("cut short", k.silent(k.message(DHCPDISCOVER, 7), 100));
        m = k.message(DHCPDISCOVER, 7);
        m.cookie = 0;
        step("bad magic", k.silent(m));
        m = k.message(DHCPDISCOVER, 7);
        memmove(m.options + 2, m.options, 200);
        m.options[0] = 12, m.options[1] = 250;
        step("option past the end", k.silent(m));
        m = k.message(DHCPDISCOVER, 7);
        m.options[2] = 9;
        step("unknown type", k.silent(m));
    });
    EXPECT_EQ(out, "discover: OFFER 10.72.0.3 lease=600\n"
                   "options: 53,54,51,1,3,6,119,036c616e076578616d706c6500027476c000\n"
                   "two discovers: OFFER 10.72.0.4 lease=600, OFFER 10.72.0.5 lease=600\n"
                   "select: ACK 10.72.0.3 lease=600\n"
                   "select asking 120 s: ACK 10.72.0.3 lease=120\n"
                   "select of another server: none\n"
                   "init-reboot: ACK 10.72.0.3 lease=600\n"
                   "init-reboot, wrong address: NAK\n"
                   "no lease, outside the pool: NAK\n"
                   "no lease, free in the pool: none\n"
                   "no lease, the server's address: NAK\n"
                   "no lease, another's static address: NAK\n"
                   "static: OFFER 10.72.0.10 lease=600\n"
                   "asking another's static address: OFFER 10.72.0.6 lease=600\n"
                   "decline: none\n"
                   "select of the second: ACK\n"
                   "release: none\n"
                   "inform: ACK 0.0.0.0\n"
                   "inform options: 53,54,1,3,6,119,036c616e076578616d706c6500027476c000\n"
                   "past 16 relays: none\n"
                   "cut short: none\n"
                   "bad magic: none\n"
                   "option past the end: none\n"
                   "unknown type: none\n");
    std::string log = read_file(l.path("udhcpd.log"));
    EXPECT_NE(log.find("10.72.0.2 belongs to someone, reserving it for 3600 seconds"), std::string::npos) << log;
    // The second discover came in while the first one's probe ran.
    size_t first_offer = log.find("Sending OFFER of 10.72.0.3");
    size_t next_offer = log.find("Sending OFFER", first_offer + 1);
    ASSERT_NE(next_offer, std::string::npos) << log;
    EXPECT_EQ(count_of(log.substr(first_offer, next_offer - first_offer), "Received DISCOVER"), 2u) << log;
    for (const char *line : {"message past 16 relays - ignoring", "received bogus message, ignoring",
                             "bogus packet, option fields too long", "Unsupported DHCP message (09) - ignoring"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    kill(server, SIGUSR1);
    ASSERT_TRUE(wait_for([&] { return access(leases.c_str(), F_OK) == 0; }));
    run_result r = run({"dumpleases", "-f", leases});
    std::string table = rough(r.out);
    for (const char *line : {"00:00:00:00:00:00 10.72.0.2       <t>\n",  // answered the probe
                             "00:00:00:00:00:00 10.72.0.3       <t>\n",  // declined
                             "02:00:00:00:03:0a 10.72.0.10      <t>\n",  // offered
                             "02:00:00:00:03:05 10.72.0.6       <t>\n"})
        EXPECT_NE(table.find(line), std::string::npos) << line << table;
    EXPECT_NE(table.find(" expired\n"), std::string::npos) << table; // released
}

TEST(Udhcpd, ConfigurationErrors)
{
    dhcp_lab l;
    std::string s = l.space("s");
    l.link(s, "d0", l.space("peer"), "eth0");
    ASSERT_EQ(l.sh(s, "ip addr add 10.73.0.1/24 dev d0").status, 0);
    std::string conf = l.path("c.conf");
    write_file(conf, "start 10.73.0.50\nend 10.73.0.10\n");
    run_result r = l.sh(s, udhcpd(conf));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "udhcpd: start 10.73.0.50 is past end 10.73.0.10\n");

    write_file(conf, "interface nosuch0\nstart 10.73.0.2\nend 10.73.0.11\nmax_leases many\n"
                     "remaining maybe\noption nosuch 1\noption mtu 70000\noption lease -5\n"
                     "static_lease 02:00:00:00:00:zz 10.73.0.3\nstatic_lease 02:00:00:00:00:01 10.73.0.3\n"
                     "option router 10.73.0.1 # trailing comment\nauto_time\n");
    r = l.sh(s, udhcpd(conf));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "udhcpd: cannot parse line 4 of " + conf + "\nudhcpd: cannot parse 'max_leases many'\n"
                     "udhcpd: cannot parse line 5 of " + conf + "\nudhcpd: cannot parse 'remaining maybe'\n"
                     "udhcpd: cannot parse line 6 of " + conf + "\nudhcpd: cannot parse 'option nosuch 1'\n"
                     "udhcpd: cannot parse line 7 of " + conf + "\nudhcpd: cannot parse 'option mtu 70000'\n"
                     "udhcpd: cannot parse line 8 of " + conf + "\nudhcpd: cannot parse 'option lease -5'\n"
                     "udhcpd: cannot parse line 9 of " + conf +
                     "\nudhcpd: cannot parse 'static_lease 02:00:00:00:00:zz 10.73.0.3'\n"
                     "udhcpd: SIOCGIFADDR failed, is the interface up and configured?: No such device\n");
    EXPECT_EQ(r.out, "PrintStaticLeases: Lease mac Value: 2\nPrintStaticLeases: Lease ip Value: 300490a\n"
                     "Attaching option router to list\nudhcpd (v1.6.0) started\n"
                     "max_leases value (254) not sane, setting to 10 instead\n");

    // A lease file that cannot be written is reported.
    write_file(conf, "interface d0\nstart 10.73.0.2\nend 10.73.0.11\nlease_file " + l.path("no/such/dir/leases") +
                         "\n");
    int server = l.start(s, udhcpd(conf), l.path("log"));
    ASSERT_TRUE(wait_for([&] { return read_file(l.path("log")).find("Opening listen socket") != std::string::npos; }));
    kill(server, SIGTERM);
    ASSERT_TRUE(wait_for([&] { return read_file(l.path("log")).find("cannot write") != std::string::npos; }));
    EXPECT_NE(read_file(l.path("log")).find("udhcpd: cannot write " + l.path("no/such/dir/leases") +
                                            ": No such file or directory\n"),
              std::string::npos)
        << read_file(l.path("log"));
}

// A client, a relay and a server in three namespaces: the relay carries the
// exchange between the two links.
TEST(Dhcprelay, CarriesAnExchange)
{
    dhcp_lab l;
    std::string c = l.space("c"), r = l.space("r"), s = l.space("s");
    l.link(r, "eth0", c, "eth0", "02:00:00:00:04:01");
    l.link(r, "eth1", s, "eth0");
    ASSERT_EQ(l.sh(r, "ip addr add 10.81.0.1/24 dev eth0 && ip addr add 10.82.0.2/24 dev eth1").status, 0);
    ASSERT_EQ(l.sh(s, "ip addr add 10.82.0.1/24 dev eth0 && ip route add 10.81.0.0/24 via 10.82.0.2").status, 0);
    std::string conf = l.path("udhcpd.conf");
    write_file(conf, "interface eth0\nstart 10.81.0.100\nend 10.81.0.110\noption subnet 255.255.255.0\n"
                     "option router 10.81.0.1\noption lease 600\nlease_file " +
                         l.path("leases") + "\n");
    l.start(s, udhcpd(conf), l.path("udhcpd.log"));
    int relay = l.start(r, kovanix_command("dhcprelay") + " eth0 eth1 10.82.0.1", l.path("relay.log"));
    std::string events = l.path("events");
    l.start(c, kovanix_command("udhcpc") + " -f -i eth0 -s " + l.recorder("rec.sh", events), l.path("udhcpc.log"));
    ASSERT_TRUE(wait_for([&] { return count_of(read_file(events), "== bound") == 1; }))
        << read_file(l.path("udhcpc.log")) << read_file(l.path("relay.log")) << read_file(l.path("udhcpd.log"));
    EXPECT_EQ(event_blocks(read_file(events)).back(),
              "bound\ndhcptype=5\ninterface=eth0\nip=10.81.0.100\nlease=600\nmask=24\nrouter=10.81.0.1\n"
              "serverid=10.82.0.1\nsubnet=255.255.255.0\n");
    EXPECT_NE(read_file(l.path("udhcpd.log")).find("Forwarding packet to relay"), std::string::npos);

    // A request that has crossed 16 relays goes no further.
    l.in_space(c, [] {
        log_mode = LOGMODE_NONE;
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "eth0", 5);
        dhcp_message m;
        new_message(&m, DHCPDISCOVER);
        m.hops = 16;
        send_datagram(fd, &m, sizeof m, INADDR_BROADCAST, 67);
    });
    ASSERT_TRUE(wait_for([&] { return read_file(l.path("relay.log")).find("message past 16 relays - ignoring") != std::string::npos; }));
    kill(relay, SIGTERM);
    ASSERT_TRUE(wait_for([&] { return kill(relay, 0) != 0; }));

    struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"dhcprelay", "eth0"}, "Usage: dhcprelay"},
        {{"dhcprelay", "a,b,c,d,e,f,g,h,i", "eth1"}, "dhcprelay: too many client interfaces (at most 8)\n"},
        {{"dhcprelay", "eth0", "eth1", "10.82.0.300"}, "dhcprelay: didn't grok server\n"},
        {{"dhcprelay", "nosuch0", "eth1"}, "dhcprelay: cannot listen on nosuch0"},
    };
    for (auto &t : cases) {
        std::string cmd = kovanix_bin;
        for (auto &a : t.args)
            cmd += " " + a;
        run_result e = l.sh(r, cmd);
        EXPECT_EQ(e.status, 1) << cmd;
        EXPECT_NE(e.err.find(t.err), std::string::npos) << cmd << ": " << e.err;
    }
}

TEST(Dumpleases, BothTimeForms)
{
    temp_dir t;
    std::string file = t / "leases";
    lease_record recs[3] = {};
    const uint32_t expires[3] = {0, 90061, 1700000000};
    for (int i = 0; i < 3; i++) {
        uint8_t mac[6] = {2, 0, 0, 0, 0xab, uint8_t(i)};
        memcpy(recs[i].chaddr, mac, 6);
        recs[i].yiaddr = htonl(0x0a000064 + uint32_t(i));
        recs[i].expires = htonl(expires[i]);
    }
    write_file(file, std::string(reinterpret_cast<char *>(recs), sizeof recs) + "trailing");
    run_options utc;
    utc.env = {"TZ=UTC"};
    struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"-f", file}, 0,
         "Mac Address       IP-Address      Expires in\n"
         "02:00:00:00:ab:00 10.0.0.100      expired\n"
         "02:00:00:00:ab:01 10.0.0.101      1 days 01:01:01\n"
         "02:00:00:00:ab:02 10.0.0.102      19675 days 22:13:20\n",
         ""},
        {{"-a", "-f", file}, 0,
         "Mac Address       IP-Address      Expires at\n"
         "02:00:00:00:ab:00 10.0.0.100      Thu Jan  1 00:00:00 1970\n"
         "02:00:00:00:ab:01 10.0.0.101      Fri Jan  2 01:01:01 1970\n"
         "02:00:00:00:ab:02 10.0.0.102      Tue Nov 14 22:13:20 2023\n",
         ""},
        {{"--absolute", "--remaining", "-f", file}, 1, "", "Usage: dumpleases"},
        {{"-f", t / "none"}, 1, "", "dumpleases: can't open '" + t / "none" + "': No such file or directory\n"},
        {{"-f", file, "extra"}, 1, "", "Usage: dumpleases"},
    };
    for (auto &c : cases) {
        std::vector<std::string> argv = {"dumpleases"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        run_result r = run(argv, utc);
        EXPECT_EQ(r.status, c.status) << argv[1];
        EXPECT_EQ(r.out, c.out) << argv[1];
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

} // namespace
