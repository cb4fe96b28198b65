// ip beside iproute2: generated changes (addresses, routes, neighbours,
// rules, link settings) made by kovanix in one namespace and by iproute2 in
// a twin; then every listing of both tools in both namespaces must agree.
#include "harness/harness.h"
#include "harness/named_netns.h"

#include <random>

namespace {

// Fixed hardware addresses and no duplicate-address detection, so that
// both namespaces hold the same link-local addresses in the same states.
const char twin_setup[] = "sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 && "
                          "ip link add name veth0 address 02:00:00:00:00:10 type veth peer name veth1 "
                          "address 02:00:00:00:00:11 && ip link add name br0 address 02:00:00:00:00:12 type bridge && "
                          "ip link set dev veth0 up && ip link set dev veth1 up";

std::vector<std::string> generated_changes(unsigned seed, int n)
{
    std::mt19937 rng(seed);
    auto pick = [&](int k) { return int(rng() % unsigned(k)); };
    auto v4 = [&](int a) {
        return std::to_string(a) + "." + std::to_string(pick(256)) + "." + std::to_string(pick(256)) + "." +
               std::to_string(1 + pick(254));
    };
    std::vector<std::string> c = {
        "addr add 10.9.0.1/24 brd + dev veth0",
        "addr add 10.9.0.2/24 dev veth1",
        "addr add 10.9.0.5/24 brd 10.9.0.255 dev veth0 label veth0:1",
        "addr add fd00::1/64 dev veth0",
        "addr add 127.0.0.2/8 dev lo",
        "addr add 10.9.7.1 peer 10.9.7.2/32 dev veth1",
        "link set dev veth1 mtu 1400",
        "link set veth0 promisc on allmulticast on",
        "link set dev br0 arp off multicast off",
        "link set dev veth1 txqueuelen 77",
        "link set dev veth1 master br0",
        "addr del 10.9.0.2/24 dev veth1",
        "addr add 10.9.0.1/24 dev veth0",
        "route add default via 10.9.0.254",
        "route add 10.20.0.0/16 via 10.9.0.2 metric 5 proto static",
        "route add unreachable 10.30.0.0/16",
        "route add blackhole 10.31.0.0/16 table 100",
        "route add 10.32.0.0/16 dev veth0 scope link mtu 1300 advmss 1200",
        "route add local 10.33.0.1 dev veth0 table local",
        "-6 route add 2001:db8::/32 via fd00::2 metric 7",
        "route del 10.99.0.0/16",
        "neigh add 10.9.0.7 lladdr 02:00:00:00:00:07 dev veth0",
        "neigh add 10.9.0.8 lladdr 02:00:00:00:00:08 dev veth0 nud stale",
        "neigh add fd00::9 lladdr 02:00:00:00:00:09 dev veth0 nud noarp",
        "neigh del 10.9.0.8 dev veth0",
        "rule add from 10.1.0.0/16 table 100 pref 100",
        "rule add to 10.2.0.0/16 lookup main pref 200",
        "rule add fwmark 0x10/0xff table 100 pref 300",
        "rule add not from 10.3.0.0/16 unreachable pref 400",
        "rule add iif veth0 table 100 pref 500",
        "-6 rule add from fd00::/64 table 100 pref 600",
        "rule del pref 100",
    };
    for (int i = 0; i < n; i++) {
        switch (pick(4)) {
        case 0: {
            int bits = 8 + pick(25);
            c.push_back("addr add " + v4(10) + "/" + std::to_string(bits) + (pick(2) ? " brd +" : "") + " dev veth" +
                        std::to_string(pick(2)));
            break;
        }
        case 1: {
            int bits = 8 + pick(25);
            std::string r = "route add " + v4(10 + pick(5)) + "/" + std::to_string(bits);
            r += pick(2) ? " via 10.9.0." + std::to_string(2 + pick(9)) : " dev veth0";
            if (pick(2))
                r += " metric " + std::to_string(pick(1000));
            if (pick(3) == 0)
                r += " table " + std::to_string(100 + pick(3));
            c.push_back(r);
            break;
        }
        case 2: {
            char mac[20];
            snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", pick(256), pick(256));
            c.push_back("neigh add 10.9.0." + std::to_string(20 + pick(200)) + " lladdr " + mac + " dev veth0" +
                        (pick(2) ? " nud stale" : ""));
            break;
        }
        default:
            c.push_back("rule add from " + v4(172) + "/" + std::to_string(16 + pick(17)) + " table " +
                        std::to_string(100 + pick(3)) + " pref " + std::to_string(1000 + pick(5000)));
        }
    }
    return c;
}

TEST(Ip, BesideIproute2)
{
    named_netns mine("ipk"), theirs("ipr");
    ASSERT_EQ(mine.sh(twin_setup).status, 0);
    ASSERT_EQ(theirs.sh(twin_setup).status, 0);
    bool no_neigh_rule = qemu_lacks("rtnetlink neighbour and rule messages");
    auto lacking = [&](const std::string &c) {
        return no_neigh_rule && (c.find("neigh") != std::string::npos || c.find("rule") != std::string::npos);
    };
    for (auto &c : generated_changes(21, 60)) {
        if (lacking(c))
            continue;
        std::string quiet = " >/dev/null 2>&1; echo $?";
        std::string a = mine.sh("$K ip " + c + quiet).out, b = theirs.sh("ip " + c + quiet).out;
        EXPECT_EQ(a == "0\n", b == "0\n") << "ip " << c << ": kovanix " << a << " iproute2 " << b;
    }
    const char *listings[] = {
        "addr", "-o addr", "-4 addr", "-6 addr", "-o -4 addr show dev veth0", "-6 -o addr show lo", "addr show up",
        "link", "-o link", "link show veth1", "route", "-6 route", "route show table all", "route show table 100",
        "-4 route show table local", "route show proto kernel", "route show dev veth0", "neigh", "-4 neigh",
        "neigh show dev veth0", "rule", "-6 rule",
    };
    for (const char *l : listings) {
        if (lacking(l))
            continue;
        std::string ours = mine.sh("$K ip " + std::string(l)).out, ref = mine.sh("ip " + std::string(l)).out;
        EXPECT_EQ(ours, ref) << "ip " << l;
        // The neighbour tables hash with a seed of their own namespace.
        std::string sort = strstr(l, "neigh") ? " | sort" : "";
        EXPECT_EQ(mine.sh("ip " + std::string(l) + sort).out, theirs.sh("ip " + std::string(l) + sort).out)
            << "changes differ: ip " << l;
    }
    // Flushing, then deleting links.
    for (const char *c : {"addr flush dev veth0", "route flush table 100", "neigh flush dev veth0", "rule flush",
                          "-6 route flush dev veth0", "link del dev br0", "link del veth0"}) {
        if (lacking(c))
            continue;
        EXPECT_EQ(mine.sh("$K ip " + std::string(c)).status, theirs.sh("ip " + std::string(c)).status) << c;
    }
    for (const char *l : {"addr", "route show table all", "neigh", "rule", "link"}) {
        if (!lacking(l)) {
            EXPECT_EQ(mine.sh("$K ip " + std::string(l) + " | sort").out, theirs.sh("ip " + std::string(l) + " | sort").out)
                << l;
        }
    }
}

TEST(Ip, LinksAddedAndErrors)
{
    named_netns ns("ipl");
    struct {
        const char *cmd;
        int status;
        const char *check; // ip arguments whose output must hold want
        const char *want;
    } cases[] = {
        {"link add name va type veth peer name vb", 0, "-o link show vb", "vb@va: <BROADCAST,MULTICAST,M-DOWN>"},
        {"link add name br9 type bridge", 0, "-d link show br9", "bridge forward_delay"},
        {"link set va name vx", 0, "-o link show vx", "vx@vb:"},
        {"link set dev vx address 02:01:02:03:04:05 up", 0, "link show vx", "link/ether 02:01:02:03:04:05 brd"},
        {"link del vb", 0, "-o link", "br9"},
        {"addr add 10.1.1.1/24 dev nosuch", 1, "", ""},
        {"addr add 10.1.1.300/24 dev lo", 1, "", ""},
        {"addr add 10.1.1.1/24 dev lo", 0, "-o -4 addr show lo", "inet 10.1.1.1/24 scope global lo"},
        {"addr add 10.1.1.1/24 dev lo", 2, "", ""},
        {"route add 10.5.0.0/16 via 10.1.1.9", 0, "route", "10.5.0.0/16 via 10.1.1.9 dev lo"},
        {"route del 10.6.0.0/16", 2, "", ""},
        {"route flush", 1, "", ""},
        {"frob show", 1, "", ""},
        {"link set dev lo mtu", 1, "", ""},
    };
    for (auto &c : cases) {
        run_result r = ns.sh("$K ip " + std::string(c.cmd));
        EXPECT_EQ(r.status, c.status) << c.cmd << ": " << r.err;
        if (c.status) {
            EXPECT_NE(r.err, "") << c.cmd;
        }
        if (*c.check) {
            std::string shown = ns.sh("ip " + std::string(c.check)).out;
            EXPECT_NE(shown.find(c.want), std::string::npos) << c.cmd << "\n" << shown;
        }
    }
    EXPECT_EQ(ns.sh("$K ip addr add 10.1.1.1/24 dev lo").err, "ip: RTNETLINK answers: File exists\n");
    EXPECT_EQ(ns.sh("$K ip link set dev nosuch up").err, "ip: Cannot find device \"nosuch\"\n");
}

} // namespace
