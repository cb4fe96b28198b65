// ifconfig and route in network namespaces of their own: changes read back
// with the host's iproute2, the old-style interface listing, and route's
// tables and changes beside net-tools' route on generated routes.
#include "harness/harness.h"
#include "harness/named_netns.h"

#include <cstring>
#include <random>

namespace {

std::string ip_show(const named_netns &ns, const std::string &what)
{
    return ns.sh("ip " + what).out;
}

TEST(Ifconfig, ChangesReadBackWithIp)
{
    named_netns ns("ifc");
    ASSERT_EQ(ns.sh("ip link add veth0 type veth peer name veth1").status, 0);
    struct {
        const char *args;
        const char *show; // ip arguments
        const char *want; // text the show must hold
    } cases[] = {
        {"veth0 192.168.1.5 netmask 255.255.255.0 up", "-o -4 addr show dev veth0",
         "inet 192.168.1.5/24 brd 192.168.1.255 scope global veth0"},
        {"veth0 10.1.2.3/20", "-o -4 addr show dev veth0", "inet 10.1.2.3/20 brd 10.1.15.255 scope global veth0"},
        {"veth0 inet 10.1.2.4 netmask 255.255.0.0 broadcast 10.1.255.254", "-o -4 addr show dev veth0",
         "inet 10.1.2.4/16 brd 10.1.255.254 scope global veth0"},
        {"veth0 mtu 1400", "link show veth0", " mtu 1400 "},
        {"veth0 -arp promisc allmulti", "link show veth0", ",NOARP,ALLMULTI,PROMISC,UP"},
        {"veth0 arp -promisc -allmulti", "link show veth0", "<NO-CARRIER,BROADCAST,MULTICAST,UP,"},
        {"veth0 -multicast", "link show veth0", "<NO-CARRIER,BROADCAST,UP,"},
        {"veth0 multicast hw ether 00:1:2:3:a:BC", "link show veth0", "link/ether 00:01:02:03:0a:bc "},
        {"veth0 txqueuelen 77", "link show veth0", " qlen 77"},
        {"veth0 add 2001:db8::1/64", "-o -6 addr show dev veth0", "inet6 2001:db8::1/64 scope global"},
        {"veth0 add fd00::5", "-o -6 addr show dev veth0", "inet6 fd00::5/128 scope global"},
        {"veth0 del 2001:db8::1/64", "-o -6 addr show dev veth0 to 2001:db8::/32", ""},
        {"veth0 down", "link show veth0", "<BROADCAST,MULTICAST,M-DOWN> mtu 1400"},
    };
    for (auto &c : cases) {
        if (strstr(c.args, " del ") && qemu_lacks("the address-deletion request (SIOCDIFADDR)"))
            continue;
        std::vector<std::string> args = {"ifconfig"};
        std::string a = c.args;
        for (size_t i = 0, e; i < a.size(); i = e + 1) {
            e = a.find(' ', i);
            if (e == std::string::npos)
                e = a.size();
            args.push_back(a.substr(i, e - i));
        }
        run_result r = ns.run(args);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.err;
        std::string shown = ip_show(ns, c.show);
        if (*c.want)
            EXPECT_NE(shown.find(c.want), std::string::npos) << c.args << "\n" << shown;
        else
            EXPECT_EQ(shown, "") << c.args;
    }
}

TEST(Ifconfig, Errors)
{
    named_netns ns("ifce");
    ASSERT_EQ(ns.sh("ip link add veth0 type veth peer name veth1").status, 0);
    struct {
        std::vector<std::string> args;
        const char *err; // first line of standard error
    } cases[] = {
        {{"veth0", "-up"}, "ifconfig: bad: '-up'"},
        {{"veth0", "-mtu", "5"}, "ifconfig: bad: '-mtu'"},
        {{"veth0", "hw", "ether", "00:1:2:3:4:5:6"}, "ifconfig: invalid hw-addr 00:1:2:3:4:5:6"},
        {{"veth0", "hw", "ether", "00:1:2:3:4"}, "ifconfig: invalid hw-addr 00:1:2:3:4"},
        {{"veth0", "hw", "ieee", "00:1:2:3:4:5"}, ""},
        {{"veth0", "netmask"}, ""},
        {{"veth0", "10.0.0.1", "netmask", "255.0.0.0", "netmask", "255.0.0.0"}, ""},
        {{"veth0", "10.0.0.1/33"}, "ifconfig: bad address '10.0.0.1/33'"},
        {{"nosuch0", "up"}, "ifconfig: SIOCGIFFLAGS: No such device"},
        {{"nosuch0", "mtu", "1000"}, "ifconfig: SIOCSIFMTU: No such device"},
        {{"veth0", "add", "fd00::1", "del", "fd00::2"}, "ifconfig: SIOCDIFADDR: Cannot assign requested address"},
        {{"nosuch0"}, "ifconfig: nosuch0: error fetching interface information: Device not found"},
    };
    for (auto &c : cases) {
        if (strstr(c.err, "SIOCDIFADDR") && qemu_lacks("the address-deletion request (SIOCDIFADDR)"))
            continue;
        std::vector<std::string> args = {"ifconfig"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = ns.run(args);
        EXPECT_EQ(r.status, 1) << args[2];
        std::string first = r.err.substr(0, r.err.find('\n'));
        if (*c.err)
            EXPECT_EQ(first, c.err);
        else
            EXPECT_NE(r.err.find("Usage: ifconfig"), std::string::npos) << r.err;
    }
}

TEST(Ifconfig, Listing)
{
    named_netns ns("ifcl");
    ASSERT_EQ(ns.sh("ip link add veth0 type veth peer name veth1 && "
                    "sysctl -qw net.ipv6.conf.veth0.disable_ipv6=1 && "
                    "ip link set veth0 address 02:00:0a:07:00:01 mtu 1280 && ip link set veth0 up && "
                    "ip addr add 10.7.0.1/24 brd + dev veth0 && ip -6 addr add fd00::1/64 dev lo")
                  .status,
              0);
    const std::string veth0 = "veth0     Link encap:Ethernet  HWaddr 02:00:0A:07:00:01  \n"
                              "          inet addr:10.7.0.1  Bcast:10.7.0.255  Mask:255.255.255.0\n"
                              "          UP BROADCAST MULTICAST  MTU:1280  Metric:1\n"
                              "          RX packets:0 errors:0 dropped:0 overruns:0 frame:0\n"
                              "          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0\n"
                              "          collisions:0 txqueuelen:1000 \n"
                              "          RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)\n\n";
    run_result r = ns.run({"ifconfig", "veth0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, veth0);
    // Only the interfaces that are up, in /proc/net/dev order; -a adds
    // the rest.
    r = ns.run({"ifconfig"});
    EXPECT_NE(r.out.find("lo        Link encap:Local Loopback  \n"
                         "          inet addr:127.0.0.1  Mask:255.0.0.0\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("          inet6 addr: fd00::1/64 Scope:Global\n"), std::string::npos);
    EXPECT_NE(r.out.find("          inet6 addr: ::1/128 Scope:Host\n"), std::string::npos);
    EXPECT_NE(r.out.find("          UP LOOPBACK RUNNING  MTU:65536  Metric:1\n"), std::string::npos);
    EXPECT_NE(r.out.find(veth0), std::string::npos);
    EXPECT_EQ(r.out.find("veth1"), std::string::npos);
    r = ns.run({"ifconfig", "-a"});
    EXPECT_NE(r.out.find("veth1     Link encap:Ethernet  HWaddr "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("          BROADCAST MULTICAST  MTU:1500  Metric:1\n"), std::string::npos);
    // Byte counts are scaled by 1024 with one decimal.
    ASSERT_EQ(ns.sh("ping -c 3 -s 1000 -q 127.0.0.1 >/dev/null").status, 0);
    r = ns.run({"ifconfig", "lo"});
    EXPECT_NE(r.out.find("RX bytes:6168 (6.0 KiB)  TX bytes:6168 (6.0 KiB)\n"), std::string::npos) << r.out;
}

// route's changes and tables beside net-tools' route: the same commands in
// two namespaces give the same kernel routes and the same listings.
TEST(Route, BesideNetTools)
{
    named_netns mine("rt"), theirs("rtp");
    // Fixed hardware addresses and no duplicate-address detection: the same
    // link-local routes in both namespaces.
    const std::string setup = "sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 && "
                              "ip link add name veth0 address 02:00:00:00:00:10 type veth peer name veth1 "
                              "address 02:00:00:00:00:11 && ip link set veth0 up && "
                              "ip link set veth1 up && ip addr add 10.9.0.1/24 dev veth0 && "
                              "ip addr add fd00::1/64 dev veth0 nodad";
    ASSERT_EQ(mine.sh(setup).status, 0);
    ASSERT_EQ(theirs.sh(setup).status, 0);
    std::mt19937 rng(20);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    std::vector<std::string> commands = {
        "add default gw 10.9.0.2",
        "-A inet6 add ::/0 gw fd00::2",
        "-A inet6 add 2001:db8::/32 gw fd00::3 metric 7",
        "-A inet6 add 2001:db9::/48 dev veth0",
        "-A inet6 del 2001:db9::/48 dev veth0",
        "add -net 10.40.0.0/16 reject",
        "add -host 10.0.0.1 netmask 255.255.0.0 dev veth0",
        "add -net 10.70.1.0 netmask 255.255.0.0 dev veth0",
        "del 10.99.0.0",
        "add 10.60.0.0 dev veth0",
    };
    for (int i = 0; i < 40; i++) {
        int bits = 8 + pick(17);
        unsigned net = (10u << 24 | unsigned(pick(256)) << 16 | unsigned(pick(256)) << 8) & (~0u << (32 - bits));
        char target[40];
        snprintf(target, sizeof target, "%u.%u.%u.%u", net >> 24, net >> 16 & 255, net >> 8 & 255, net & 255);
        std::string c = pick(4) == 0 ? "del" : "add";
        int form = pick(3);
        if (form == 0)
            c += " -net " + std::string(target) + "/" + std::to_string(bits);
        else if (form == 1) {
            unsigned m = ~0u << (32 - bits);
            char mask[20];
            snprintf(mask, sizeof mask, "%u.%u.%u.%u", m >> 24, m >> 16 & 255, m >> 8 & 255, m & 255);
            c += " -net " + std::string(target) + " netmask " + mask;
        } else
            c += " -host " + std::string(target);
        if (pick(2))
            c += " gw 10.9.0." + std::to_string(2 + pick(5));
        if (pick(2))
            c += " metric " + std::to_string(pick(20));
        if (pick(3) == 0)
            c += " mss " + std::to_string(536 + pick(1000)) + " window " + std::to_string(1024 + pick(9000)) +
                 " irtt " + std::to_string(pick(300));
        c += pick(2) ? " dev veth0" : " veth0";
        commands.push_back(c);
    }
    bool no_v6 = qemu_lacks("IPv6 routing requests (SIOCADDRT for in6_rtmsg)");
    for (auto &c : commands) {
        if (no_v6 && c.find("inet6") != std::string::npos)
            continue;
        std::string quiet = " >/dev/null 2>&1; echo $?";
        std::string a = mine.sh("$K route " + c + quiet).out, b = theirs.sh("route " + c + quiet).out;
        EXPECT_EQ(a == "0\n", b == "0\n") << c << ": kovanix " << a << " net-tools " << b;
    }
    // Sorted: routes of one prefix (the link-local ones of veth0 and veth1)
    // come in the order the kernel's address work made them, which differs
    // between two namespaces on a loaded machine.
    for (std::string show : {"ip route show table all | sort", "ip -6 route show table all | sort"})
        EXPECT_EQ(mine.sh(show).out, theirs.sh(show).out) << show;
    for (std::string opts : {"-n", "-ne", "-nee", "-A inet6 -n", "-n -A inet6"}) {
        std::string a = mine.sh("$K route " + opts).out, b = mine.sh("route " + opts).out;
        EXPECT_EQ(a, b) << "route " << opts;
        EXPECT_GT(a.size(), 200u);
    }
}

} // namespace
