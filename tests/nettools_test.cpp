// traceroute, arping, zcip, arp, hostname, ipcalc, nameif and vconfig in
// namespaces of the test, beside the standard tools where there is one.
#include "harness/harness.h"
#include "harness/named_netns.h"

#include <regex>

namespace {

std::string no_times(const std::string &s)
{
    return std::regex_replace(s, std::regex("[0-9]+\\.[0-9]+ ?ms"), "T ms");
}

// Host a, router r (forwarding, no ICMP rate limit) and host b.
struct routed {
    named_netns a{"tra"}, r{"trr"}, b{"trb"};
    routed()
    {
        veth_pair(a, "ar", r, "ra");
        veth_pair(r, "rb", b, "vb");
        EXPECT_EQ(a.sh("ip addr add 10.21.1.1/24 dev ar && ip -6 addr add fd21:1::1/64 dev ar nodad && "
                       "ip route add default via 10.21.1.254 && ip -6 route add default via fd21:1::fe")
                      .status,
                  0);
        EXPECT_EQ(r.sh("ip addr add 10.21.1.254/24 dev ra && ip addr add 10.21.2.254/24 dev rb && "
                       "ip -6 addr add fd21:1::fe/64 dev ra nodad && ip -6 addr add fd21:2::fe/64 dev rb nodad && "
                       "sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1 net.ipv4.icmp_ratelimit=0 "
                       "net.ipv6.icmp.ratelimit=0")
                      .status,
                  0);
        EXPECT_EQ(b.sh("ip addr add 10.21.2.1/24 dev vb && ip -6 addr add fd21:2::1/64 dev vb nodad && "
                       "ip route add default via 10.21.2.254 && ip -6 route add default via fd21:2::fe && "
                       "sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv6.icmp.ratelimit=0")
                      .status,
                  0);
        // Neighbours resolved before the traces, so no probe waits for them.
        EXPECT_TRUE(wait_until(a, "ping -c 1 -W 1 10.21.2.1 >/dev/null && ping -c 1 -W 1 fd21:2::1 >/dev/null"));
    }
};

TEST(Traceroute, BesideTraceroute)
{
    routed t;
    for (std::string args : {"-n 10.21.2.1", "-n -I 10.21.2.1", "-n -q 1 -m 1 10.21.2.1", "-n -f 2 10.21.2.1",
                             "-n -p 40000 -q 2 10.21.2.1", "-n -6 fd21:2::1", "-n -I fd21:2::1",
                             "-n 10.21.2.1 100"}) {
        run_result mine = t.a.sh("$K traceroute " + args), ref = t.a.sh("traceroute " + args);
        EXPECT_EQ(mine.status, ref.status) << args;
        EXPECT_EQ(no_times(mine.out), no_times(ref.out)) << args;
    }
    // The router answers for a net it has no route to (the kernel limits
    // the rate of those answers, so they are not compared one by one).
    run_result r = t.a.sh("$K traceroute -n -m 3 -w 1 10.21.9.9");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n 1  .*10\\.21\\.1\\.254  [0-9.]+ ms !N"))) << r.out;
    EXPECT_EQ(r.out.find("\n 2 "), std::string::npos) << r.out;
    r = t.a.sh("$K traceroute -n -I -U 10.21.2.1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: traceroute"), std::string::npos);
}

TEST(Arping, BesideIputils)
{
    routed t;
    // Replies, duplicate detection of a used and a free address, first
    // reply only; the addresses differ only in the times.
    for (std::string args : {"-c 2 -I ar 10.21.1.254", "-D -c 2 -I ar 10.21.1.254", "-D -c 1 -w 2 -I ar 10.21.1.77",
                             "-f -c 3 -I ar 10.21.1.254", "-q -c 1 -I ar 10.21.1.254", "-c 1 -w 1 -I ar 10.21.1.99",
                             "-c 1 -s 10.21.1.1 -I ar 10.21.1.254"}) {
        run_result mine = t.a.sh("$K arping " + args), ref = t.a.sh("arping " + args);
        EXPECT_EQ(mine.status, ref.status) << args;
        EXPECT_EQ(no_times(mine.out), no_times(ref.out)) << args;
    }
    // Without -I the route to the target picks the interface.
    run_result r = t.a.run({"arping", "-c", "1", "10.21.1.254"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "ARPING 10.21.1.254 from 10.21.1.1 ar");
    // An unsolicited announcement updates the peer's neighbour entry.
    ASSERT_EQ(t.r.sh("ip neigh replace 10.21.1.1 lladdr 02:00:00:00:00:99 dev ra nud stale").status, 0);
    r = t.a.run({"arping", "-U", "-c", "1", "-I", "ar", "10.21.1.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string mac = t.a.sh("cat /sys/class/net/ar/address").out;
    EXPECT_NE(t.r.sh("ip neigh show 10.21.1.1 dev ra").out.find("lladdr " + mac.substr(0, 17)), std::string::npos);
}

// zcip claims an address, defends it once against a host that sends ARP
// packets for it, and gives it up for another on a second conflict within
// the defence interval.
TEST(Zcip, ClaimDefendAndLose)
{
    named_netns a("zca"), b("zcb");
    veth_pair(a, "za", b, "zb");
    temp_dir t;
    write_file(t / "script", "#!/bin/sh\necho \"$1 $interface $ip\" >> " + t.path +
                                 "/log\ncase $1 in config) ip addr add $ip/16 dev $interface;; "
                                 "deconfig) ip addr del $ip/16 dev $interface;; esac\n",
               0755);
    ASSERT_EQ(a.sh("$K zcip -f -v -r 169.254.10.20 za " + t.path + "/script > " + t.path + "/out 2>&1 & echo $! > " + t.path + "/pid").status,
              0);
    auto log_has = [&](const std::string &line) {
        return wait_until(a, "grep -qx '" + line + "' " + t.path + "/log");
    };
    ASSERT_TRUE(log_has("config za 169.254.10.20")) << read_file(t / "log") << read_file(t / "out");
    EXPECT_EQ(read_file(t / "log").substr(0, 8), "init za ");
    EXPECT_NE(a.sh("ip -o -4 addr show dev za").out.find("169.254.10.20/16"), std::string::npos);
    // Another host claims the address: zcip defends it and keeps it.
    ASSERT_EQ(b.run({"arping", "-U", "-c", "1", "-s", "169.254.10.20", "-I", "zb", "169.254.10.20"}).status, 0);
    ASSERT_TRUE(wait_until(a, "grep -q '^defending 169.254.10.20' " + t.path + "/out"));
    EXPECT_EQ(b.sh("arping -D -c 2 -I zb 169.254.10.20 >/dev/null").status, 1) << "no longer answered";
    // A second claim within ten seconds: the address goes, another comes.
    ASSERT_EQ(b.run({"arping", "-U", "-c", "1", "-s", "169.254.10.20", "-I", "zb", "169.254.10.20"}).status, 0);
    ASSERT_TRUE(log_has("deconfig za 169.254.10.20")) << read_file(t / "log");
    ASSERT_TRUE(wait_until(a, "grep -c '^config za 169.254' " + t.path + "/log | grep -qx 2"));
    std::string log = read_file(t / "log");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("deconfig za 169.254.10.20\nconfig za (169\\.254\\.[0-9.]+)\n")))
        << log;
    EXPECT_NE(m[1].str(), "169.254.10.20");
    a.sh("kill -TERM $(cat " + t.path + "/pid)");
    ASSERT_TRUE(wait_until(a, "grep -q '^deconfig za " + m[1].str() + "$' " + t.path + "/log"));
    EXPECT_EQ(a.run({"zcip", "-f", "-r", "10.0.0.1", "za", "/bin/true"}).err, "zcip: invalid link address 10.0.0.1\n");
}

TEST(Arp, BesideNetTools)
{
    named_netns ns("arp");
    ASSERT_EQ(ns.sh("ip link add name veth0 type veth peer name veth1 && ip link set dev veth0 up && "
                    "ip link set dev veth1 up && ip addr add 10.9.0.1/24 dev veth0 && "
                    "ip neigh add 10.9.0.7 lladdr 02:00:00:00:00:07 dev veth0 && "
                    "ip neigh add 10.9.0.8 lladdr 02:00:00:00:00:08 dev veth0 nud stale && "
                    "ping -c 1 -W 1 10.9.0.9 >/dev/null; true")
                  .status,
              0);
    struct {
        const char *change; // run by kovanix, then shown by both tools
    } changes[] = {{""}, {"-s 10.9.0.44 02:00:00:00:00:44"}, {"-i veth0 -s 10.9.0.45 02:0:0:0:0:45 temp"},
                   {"-d 10.9.0.8"}};
    for (auto &c : changes) {
        if (*c.change) {
            EXPECT_EQ(ns.sh("$K arp " + std::string(c.change)).status, 0) << c.change;
        }
        for (std::string show : {"-n", "-an", "-n -i veth0", "-n -i veth1", "-an 10.9.0.7", "-n 10.9.0.99"}) {
            run_result mine = ns.sh("$K arp " + show), ref = ns.sh("arp " + show);
            EXPECT_EQ(mine.out, ref.out) << c.change << " / arp " << show;
            EXPECT_EQ(mine.status, ref.status) << show;
        }
    }
    run_result r = ns.sh("$K arp -d 10.9.0.99");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "arp: No ARP entry for 10.9.0.99\n");
    EXPECT_EQ(ns.sh("$K arp -s 10.9.0.50 zz:00:00:00:00:01").err, "arp: invalid hardware address zz:00:00:00:00:01\n");
}

// hostname in a UTS namespace of its own, with private name files.
TEST(Hostname, BesideHostname)
{
    temp_dir t;
    write_file(t / "hosts", "127.0.0.1 localhost\n10.1.2.3 tv.example.org tv\nfd00::3 tv.example.org tv\n");
    write_file(t / "resolv", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    write_file(t / "name", "# the box\n\nbox.example.net\n");
    const std::string wrap = "unshare --uts --mount --net sh -c 'mount --bind " + t.path + "/hosts /etc/hosts && mount --bind " +
                             t.path + "/resolv /etc/resolv.conf && ";
    for (std::string steps : std::vector<std::string>{"X tv; X; X -s; X -f; X -d; X -i", "X tv.example.org; X -s; X -f; X -d",
                                                      "X -F " + t.path + "/name; X; X -s", "X -F /nonexistent; echo $?",
                                                      "X \"\"; echo $?"}) {
        std::string mine = steps, ref = steps;
        for (size_t i; (i = mine.find('X')) != std::string::npos;)
            mine.replace(i, 1, std::string(kovanix_bin) + " hostname");
        for (size_t i; (i = ref.find('X')) != std::string::npos;)
            ref.replace(i, 1, "hostname");
        run_result a = host_sh(wrap + mine + "'"), b = host_sh(wrap + ref + "'");
        EXPECT_EQ(a.out, b.out) << steps;
        EXPECT_EQ(a.err.empty(), b.err.empty()) << steps << ": " << a.err << " / " << b.err;
    }
}

TEST(Ipcalc, Cases)
{
    struct {
        std::vector<std::string> args;
        int status;
        const char *out, *err;
    } cases[] = {
        {{"-bnmp", "192.168.1.77/26"}, 0,
         "NETMASK=255.255.255.192\nPREFIX=26\nBROADCAST=192.168.1.127\nNETWORK=192.168.1.64\n", ""},
        {{"-m", "10.1.2.3"}, 0, "NETMASK=255.0.0.0\n", ""},
        {{"-m", "172.16.2.3"}, 0, "NETMASK=255.255.0.0\n", ""},
        {{"-m", "192.0.2.3"}, 0, "NETMASK=255.255.255.0\n", ""},
        {{"-n", "-b", "10.1.2.3", "255.255.0.0"}, 0, "BROADCAST=10.1.255.255\nNETWORK=10.1.0.0\n", ""},
        {{"-p", "10.1.2.3", "255.255.255.252"}, 0, "PREFIX=30\n", ""},
        {{"-bn", "10.1.2.3/32"}, 0, "BROADCAST=10.1.2.3\nNETWORK=10.1.2.3\n", ""},
        {{"-bn", "10.1.2.3/0"}, 0, "BROADCAST=255.255.255.255\nNETWORK=0.0.0.0\n", ""},
        {{"-p", "1.2.3.4", "255.0.255.0"}, 1, "", "ipcalc: bad netmask: 255.0.255.0\n"},
        {{"-p", "1.2.3.4/33"}, 1, "", "ipcalc: bad prefix: 33\n"},
        {{"-s", "-p", "1.2.3.400"}, 1, "", ""},
        {{"-n", "1.2.3.400"}, 1, "", "ipcalc: bad IP address: 1.2.3.400\n"},
        {{"-n"}, 1, "", nullptr},
    };
    for (auto &c : cases) {
        std::vector<std::string> a = {"ipcalc"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        run_result r = run(a);
        EXPECT_EQ(r.status, c.status) << a[1];
        EXPECT_EQ(r.out, c.out) << a[1];
        if (c.err) {
            EXPECT_EQ(r.err, c.err) << a[1];
        } else {
            EXPECT_NE(r.err.find("Usage: ipcalc"), std::string::npos);
        }
    }
}

TEST(Nameif, ByMacFromArgumentsAndFile)
{
    named_netns ns("nif");
    ASSERT_EQ(ns.sh("ip link add name va address 02:00:00:00:01:01 type veth peer name vb address 02:00:00:00:01:02")
                  .status,
              0);
    temp_dir t;
    run_result r = ns.run({"nameif", "bad", "02:00:00:00:01"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nameif: cannot parse MAC: 02:00:00:00:01\n");
    r = ns.run({"nameif", "lan0", "02:00:00:00:01:01"});
    if (qemu_lacks("the interface-rename request (SIOCSIFNAME)")) {
        // The interface was found by its address; the request is refused.
        EXPECT_EQ(r.err, "nameif: cannot change ifname va to lan0: Function not implemented\n");
        return;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    write_file(t / "mactab", "# comment\nwan0 02:00:00:00:01:02 # the other\n\nlan1 mac=02:00:00:00:01:01\n");
    r = ns.run({"nameif", "-c", t / "mactab"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ns.sh("ip -o link | cut -d: -f2 | sort").out, " lan1@wan0\n lo\n wan0@lan1\n");
    // The standard tool reads the same file the same way.
    write_file(t / "mactab2", "x0 02:00:00:00:01:01\n");
    EXPECT_EQ(ns.sh("nameif -c " + t.path + "/mactab2 && ip -o link show x0 | cut -d: -f2").out, " x0@wan0\n");
    r = ns.run({"nameif", "wan0", "02:00:00:00:01:01"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nameif: cannot change ifname x0 to wan0: File exists\n");
}

// 802.1Q needs the kernel's VLAN driver, which this machine's kernel may
// lack: then the request fails as the driver's absence makes it fail, and
// the VLAN itself is tried on the device's kernel.
TEST(Vconfig, RequestsAndArguments)
{
    named_netns ns("vcf");
    ASSERT_EQ(ns.sh("ip link add name vx type veth peer name vy").status, 0);
    bool have_vlan = ns.sh("ip link add link vx name probe.9 type vlan id 9 2>/dev/null && ip link del probe.9").status == 0;
    run_result r = ns.run({"vconfig", "add", "vx", "5"});
    if (have_vlan) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(ns.sh("ip -d link show vx.5").out.find("vlan protocol 802.1Q id 5"), std::string::npos);
        EXPECT_EQ(ns.run({"vconfig", "set_egress_map", "vx.5", "3", "4"}).status, 0);
        EXPECT_EQ(ns.run({"vconfig", "rem", "vx.5"}).status, 0);
    } else {
        printf("note: this kernel has no 802.1Q driver; vconfig's VLANs are checked on the device kernel\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("vconfig: ioctl error for add: ", 0), 0u) << r.err;
    }
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {"vconfig"}, {"vconfig", "frob", "vx"}, {"vconfig", "add", "vx"}, {"vconfig", "set_name_type", "NONE"}}) {
        r = ns.run(bad);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Usage: vconfig"), std::string::npos);
    }
    EXPECT_EQ(ns.run({"vconfig", "add", "vx", "4095"}).err, "vconfig: number 4095 is not in 0..4094 range\n");
}

} // namespace
