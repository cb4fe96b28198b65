// ping and ping6 across a veth pair between two namespaces of the test:
// counts, sizes, deadlines, summaries, duplicates from two hosts answering a
// broadcast, ICMP errors, interruption, and the socket and privilege rules.
#include "harness/harness.h"
#include "harness/named_netns.h"

#include <regex>
#include <sys/stat.h>

namespace {

// Round-trip times vary: shown as T.
std::string timeless(const std::string &s)
{
    std::string r = std::regex_replace(s, std::regex("time=[0-9]+\\.[0-9] ms"), "time=T ms");
    return std::regex_replace(r, std::regex("= [0-9]+\\.[0-9]/[0-9]+\\.[0-9]/[0-9]+\\.[0-9] ms"), "= T ms");
}

struct pair_env {
    named_netns a{"pa"}, b{"pb"};
    pair_env()
    {
        veth_pair(a, "a0", b, "b0");
        EXPECT_EQ(a.sh("ip addr add 10.11.0.1/24 dev a0 && ip addr add fd11::1/64 dev a0 nodad && "
                       "ip addr add fe80::1/64 dev a0 nodad")
                      .status,
                  0);
        EXPECT_EQ(b.sh("ip addr add 10.11.0.2/24 dev b0 && ip addr add fd11::2/64 dev b0 nodad && "
                       "ip addr add fe80::2/64 dev b0 nodad")
                      .status,
                  0);
    }
};

const std::string stats3 = "\n--- 10.11.0.2 ping statistics ---\n"
                           "3 packets transmitted, 3 packets received, 0% packet loss\n";

TEST(Ping, RepliesAndSummaries)
{
    pair_env e;
    struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"ping", "-c", "3", "-i", "0.2", "10.11.0.2"},
         0,
         "PING 10.11.0.2 (10.11.0.2): 56 data bytes\n64 bytes from 10.11.0.2: seq=0 ttl=64 time=T ms\n"
         "64 bytes from 10.11.0.2: seq=1 ttl=64 time=T ms\n64 bytes from 10.11.0.2: seq=2 ttl=64 time=T ms\n" +
             stats3 + "round-trip min/avg/max = T ms\n"},
        {{"ping", "-q", "-c", "3", "-i", "0.2", "10.11.0.2"},
         0,
         "PING 10.11.0.2 (10.11.0.2): 56 data bytes\n" + stats3 + "round-trip min/avg/max = T ms\n"},
        {{"ping", "-c", "2", "-s", "0", "-i", "0.2", "10.11.0.2"},
         0,
         "PING 10.11.0.2 (10.11.0.2): 0 data bytes\n8 bytes from 10.11.0.2: seq=0 ttl=64\n"
         "8 bytes from 10.11.0.2: seq=1 ttl=64\n\n--- 10.11.0.2 ping statistics ---\n"
         "2 packets transmitted, 2 packets received, 0% packet loss\n"},
        {{"ping", "-c", "1", "-s", "1400", "-t", "9", "-I", "10.11.0.1", "10.11.0.2"},
         0,
         "PING 10.11.0.2 (10.11.0.2) from 10.11.0.1: 1400 data bytes\n"
         "1408 bytes from 10.11.0.2: seq=0 ttl=64 time=T ms\n\n--- 10.11.0.2 ping statistics ---\n"
         "1 packets transmitted, 1 packets received, 0% packet loss\nround-trip min/avg/max = T ms\n"},
        {{"ping", "-c", "2", "-W", "1", "-i", "0.2", "10.11.0.9"},
         1,
         "PING 10.11.0.9 (10.11.0.9): 56 data bytes\n\n--- 10.11.0.9 ping statistics ---\n"
         "2 packets transmitted, 0 packets received, 100% packet loss\n"},
        {{"ping6", "-c", "2", "-i", "0.2", "fd11::2"},
         0,
         "PING fd11::2 (fd11::2): 56 data bytes\n64 bytes from fd11::2: seq=0 ttl=64 time=T ms\n"
         "64 bytes from fd11::2: seq=1 ttl=64 time=T ms\n\n--- fd11::2 ping statistics ---\n"
         "2 packets transmitted, 2 packets received, 0% packet loss\nround-trip min/avg/max = T ms\n"},
        {{"ping6", "-c", "1", "-I", "a0", "fe80::2"},
         0,
         "PING fe80::2 (fe80::2%a0): 56 data bytes\n64 bytes from fe80::2%a0: seq=0 ttl=64 time=T ms\n"
         "\n--- fe80::2 ping statistics ---\n"
         "1 packets transmitted, 1 packets received, 0% packet loss\nround-trip min/avg/max = T ms\n"},
        {{"ping", "-4", "-c", "1", "-q", "127.0.0.1"},
         0,
         "PING 127.0.0.1 (127.0.0.1): 56 data bytes\n\n--- 127.0.0.1 ping statistics ---\n"
         "1 packets transmitted, 1 packets received, 0% packet loss\nround-trip min/avg/max = T ms\n"},
    };
    for (auto &c : cases) {
        run_result r = e.a.run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
        EXPECT_EQ(timeless(r.out), c.out) << c.args.back();
        EXPECT_EQ(r.err, "");
    }
    // A deadline ends an endless run; flooding sends as fast as replies come.
    run_result r = e.a.run({"ping", "-w", "1", "-i", "0.2", "-q", "10.11.0.2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" packets received, "), std::string::npos) << r.out;
    r = e.a.run({"ping", "-f", "-c", "500", "10.11.0.2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("500 packets transmitted, 500 packets received, 0% packet loss"), std::string::npos);
}

TEST(Ping, Errors)
{
    pair_env e;
    struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"ping"}, "Usage: ping"},
        {{"ping", "-q", "-v", "10.11.0.2"}, "Usage: ping"},
        {{"ping", "-4", "-6", "10.11.0.2"}, "Usage: ping"},
        {{"ping", "10.11.0.2", "10.11.0.3"}, "Usage: ping"},
        {{"ping", "-c", "x", "10.11.0.2"}, "ping: invalid number 'x'"},
        {{"ping", "-s", "65536", "10.11.0.2"}, "ping: number 65536 is not in 0..65535 range"},
        {{"ping", "-6", "10.11.0.2"}, "ping: bad address '10.11.0.2'"},
        {{"ping", "-c", "1", "-W", "1", "10.99.0.1"}, "ping: warning: got ICMP 3 (Destination Unreachable)"},
    };
    // The peer routes but has nowhere to send 10.99.0.0/16.
    ASSERT_EQ(e.b.sh("sysctl -qw net.ipv4.ip_forward=1").status, 0);
    ASSERT_EQ(e.a.sh("ip route add 10.99.0.0/16 via 10.11.0.2").status, 0);
    for (auto &c : cases) {
        run_result r = e.a.run(c.args);
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// Two hosts answer a broadcast: every second reply is a duplicate.
TEST(Ping, Duplicates)
{
    named_netns a("pda"), c("pdc"), d("pdd");
    ASSERT_EQ(a.sh("ip link add br0 type bridge && ip link set br0 up && ip addr add 10.12.0.1/24 dev br0").status, 0);
    veth_pair(a, "vc", c, "c0");
    veth_pair(a, "vd", d, "d0");
    ASSERT_EQ(a.sh("ip link set vc master br0 && ip link set vd master br0").status, 0);
    ASSERT_EQ(c.sh("ip addr add 10.12.0.2/24 dev c0 && sysctl -qw net.ipv4.icmp_echo_ignore_broadcasts=0").status, 0);
    ASSERT_EQ(d.sh("ip addr add 10.12.0.3/24 dev d0 && sysctl -qw net.ipv4.icmp_echo_ignore_broadcasts=0").status, 0);
    // The bridge forwards once its ports have left the listening state.
    ASSERT_TRUE(wait_until(a, "ping -c 1 -W 1 10.12.0.2 >/dev/null && ping -c 1 -W 1 10.12.0.3 >/dev/null"));
    // The run ends with the third counted reply, before or after the third
    // duplicate.
    run_result r = a.run({"ping", "-c", "3", "-i", "0.5", "10.12.0.255"});
    EXPECT_EQ(r.status, 0);
    std::string out = timeless(r.out);
    EXPECT_TRUE(std::regex_search(out, std::regex("\n3 packets transmitted, 3 packets received, [23] duplicates, "
                                                   "0% packet loss\n")))
        << out;
    for (const char *seq : {"seq=0", "seq=1"})
        EXPECT_TRUE(std::regex_search(out, std::regex(std::string(seq) + " ttl=64 time=T ms \\(DUP!\\)\n"))) << out;
}

TEST(Ping, Interrupted)
{
    pair_env e;
    temp_dir t;
    run_result r = e.a.sh("$K ping -i 0.2 10.11.0.2 > out & pid=$!; "
                          "until grep -q seq=1 out; do sleep 0.05; done; kill -INT $pid; wait $pid; "
                          "echo status $?; grep -c 'packets transmitted' out",
                          {.cwd = t.path});
    EXPECT_EQ(r.out, "status 0\n1\n") << r.err;
}

// Without privilege: a raw socket is refused, an ICMP socket of the
// kernel's ping_group_range works; a set-uid installation gives its
// privilege back before it talks to anyone.
TEST(Ping, Privileges)
{
    pair_env e;
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups $K ";
    run_result r = e.a.sh(nobody + "ping -c 1 10.11.0.2");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ping: permission denied. (are you root?)\n");
    r = e.a.sh("sysctl -qw net.ipv4.ping_group_range='0 2147483647' && " + nobody +
               "ping -c 2 -i 0.2 10.11.0.2 && " + nobody + "ping6 -c 1 fd11::2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("64 bytes from 10.11.0.2: seq=1 ttl=64 time="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("64 bytes from fd11::2: seq=0 ttl=64 time="), std::string::npos) << r.out;
    EXPECT_EQ(e.a.sh(nobody + "ping -f -c 1 10.11.0.2").err, "ping: cannot flood; minimal interval allowed for user is 2ms\n");

    if (device_build()) {
        printf("note: qemu-user runs a set-uid program with its caller's ids; the set-uid steps are checked "
               "on the native builds and the device\n");
        return;
    }
    temp_dir t;
    ASSERT_EQ(chmod(t.path.c_str(), 0755), 0);
    std::string copy = t / "ping";
    ASSERT_EQ(host_sh("cp " + std::string(kovanix_bin) + " " + copy + " && chmod 4755 " + copy).status, 0);
    r = e.a.sh("setpriv --reuid=65534 --regid=65534 --clear-groups " + copy + " -i 0.2 -c 50 10.11.0.2 > " + t.path +
               "/out & pid=$!; until grep -q seq=0 " + t.path + "/out; do sleep 0.05; done; "
               "grep -E '^(Uid|Gid):' /proc/$pid/status; kill $pid");
    EXPECT_EQ(r.out, "Uid:\t65534\t65534\t65534\t65534\nGid:\t65534\t65534\t65534\t65534\n") << r.err;
}

} // namespace
