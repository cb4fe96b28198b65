// The small network clients against real peers on the loopback of the
// test's own network namespace: nc with netcat-openbsd, ftpget and ftpput
// with pyftpdlib, tftp with tftpd-hpa (and its client on the same files),
// nslookup with dnsmasq (and bind's nslookup on the same questions),
// telnet with telnetd on a tmux terminal.
#include "harness/harness.h"
#include "harness/netns.h"

#include <random>

namespace {

const bool in_netns = enter_private_net();
const std::string K = std::string("'") + kovanix_bin + "' ";

std::string random_bytes(std::mt19937 &rng, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s.push_back(char(rng()));
    return s;
}

TEST(Nc, InteroperatesWithNetcatOpenbsd)
{
    ASSERT_TRUE(in_netns);
    temp_dir t;
    std::mt19937 rng(7);
    int port = 9100;
    for (size_t size : {0ul, 1ul, 4095ul, 70000ul, 300001ul}) {
        std::string data = random_bytes(rng, size);
        write_file(t / "in", data);
        // Ours listening, theirs sending; then the other way round.
        for (bool ours_listen : {true, false}) {
            port++;
            std::string listener = ours_listen ? K + "nc -l -p " + std::to_string(port)
                                               : "nc.openbsd -l 127.0.0.1 " + std::to_string(port);
            std::string sender = ours_listen ? "nc.openbsd -N 127.0.0.1 " + std::to_string(port)
                                             : K + "nc 127.0.0.1 " + std::to_string(port);
            auto r = host_sh(listener + " > " + t / "out" + " & l=$!; while ! ss -Hltn 'sport = :" +
                             std::to_string(port) + "' | grep -q .; do sleep 0.01; done; " + sender + " < " +
                             t / "in" + "; wait $l");
            EXPECT_EQ(r.status, 0) << size << r.err;
            EXPECT_TRUE(read_file(t / "out") == data) << size << " ours listening: " << ours_listen;
        }
    }
    // Both directions at once: the peer echoes what it gets.
    auto r = host_sh(K + "nc -l -p 9200 -e /bin/cat & l=$!; while ! ss -Hltn 'sport = :9200' | grep -q .; do "
                     "sleep 0.01; done; printf 'round trip' | nc.openbsd -N 127.0.0.1 9200; wait $l");
    EXPECT_EQ(r.out, "round trip");
    r = host_sh("nc.openbsd -u -l 127.0.0.1 9201 > " + t / "udp" + " & l=$!; while ! ss -Hlun 'sport = :9201' | "
                "grep -q .; do sleep 0.01; done; echo datagram | " + K + "nc -u -w 1 127.0.0.1 9201; "
                "while [ ! -s " + t / "udp" + " ]; do sleep 0.01; done; kill $l");
    EXPECT_EQ(read_file(t / "udp"), "datagram\n");
    r = host_sh(K + "nc 127.0.0.1 9202 < /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nc: cannot connect to remote host (127.0.0.1): Connection refused\n");
}

TEST(FtpGetPut, WithPyftpdlib)
{
    ASSERT_TRUE(in_netns);
    temp_dir t;
    std::mt19937 rng(8);
    std::string data = random_bytes(rng, 200000);
    host_sh("mkdir " + t / "srv");
    write_file(t / "srv/file.bin", data);
    background ftp({"python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", "2121", "-w", "-d", t / "srv", "-u", "tv",
                    "-P", "pw"},
                   "/usr/bin/python3");
    ASSERT_TRUE(wait_for_port(2121));
    run_options o = {.cwd = t.path};
    auto r = run({"ftpget", "-u", "tv", "-p", "pw", "-P", "2121", "127.0.0.1", "got.bin", "file.bin"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(t / "got.bin") == data);
    // -c goes on from the partial file.
    write_file(t / "part.bin", data.substr(0, 777));
    r = run({"ftpget", "-c", "-u", "tv", "-p", "pw", "-P", "2121", "127.0.0.1", "part.bin", "file.bin"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(t / "part.bin") == data);
    r = run({"ftpget", "-u", "tv", "-p", "pw", "-P", "2121", "127.0.0.1", "-", "file.bin"}, o);
    EXPECT_TRUE(r.out == data);
    r = run({"ftpput", "-u", "tv", "-p", "pw", "-P", "2121", "127.0.0.1", "up.bin", "got.bin"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(t / "srv/up.bin") == data);
    r = run({"ftpput", "-u", "tv", "-p", "pw", "-P", "2121", "127.0.0.1", "stdin.txt", "-"},
            {.input = "from standard input\n", .cwd = t.path});
    EXPECT_EQ(read_file(t / "srv/stdin.txt"), "from standard input\n");
    struct {
        std::vector<std::string> args;
        std::string err;
    } failures[] = {
        {{"ftpget", "-u", "tv", "-p", "no", "-P", "2121", "127.0.0.1", "x", "file.bin"},
         "ftpget: ftp login: Authentication failed.\n"},
        {{"ftpget", "-u", "tv", "-p", "pw", "-P", "2121", "127.0.0.1", "x", "nosuch"},
         "ftpget: unexpected server response to RETR: 550 No such file or directory.\n"},
        {{"ftpget", "-u", "tv", "-p", "pw", "-P", "2121", "127.0.0.1", "x", "a\r\nDELE file.bin"},
         "ftpget: bad file name: a\r\nDELE file.bin\n"},
        {{"ftpget", "-P", "2122", "127.0.0.1", "x", "y"},
         "ftpget: cannot connect to remote host (127.0.0.1): Connection refused\n"},
    };
    for (auto &f : failures) {
        r = run(f.args, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, f.err);
    }
    EXPECT_TRUE(read_file(t / "srv/file.bin") == data);
}

TEST(Tftp, WithTftpdHpa)
{
    ASSERT_TRUE(in_netns);
    temp_dir t;
    // tftpd-hpa wants an address that is not loopback to exist.
    host_sh("ip link add kvtftp0 type veth peer name kvtftp1 && ip addr add 10.99.0.1/24 dev kvtftp0 && "
            "ip link set kvtftp0 up && ip link set kvtftp1 up");
    host_sh("mkdir " + t / "srv" + " && chmod 777 " + t / "srv");
    std::mt19937 rng(9);
    std::vector<std::pair<std::string, std::string>> files;
    for (size_t size : {0ul, 511ul, 512ul, 1024ul, 100000ul}) {
        std::string name = "f" + std::to_string(size);
        files.push_back({name, random_bytes(rng, size)});
        write_file(t / ("srv/" + name), files.back().second);
    }
    background d({"in.tftpd", "-4", "-L", "-c", "-p", "-u", "root", "-a", "127.0.0.1:69", "-s", t / "srv"},
                 "/usr/sbin/in.tftpd");
    for (int i = 0; i < 6000 && host_sh("ss -Hlun 'sport = :69' | grep -q .").status; i++)
        usleep(10000);
    run_options o = {.cwd = t.path};
    for (auto &[name, data] : files) {
        for (const char *bs : {"", "1468"}) {
            std::vector<std::string> args = {"tftp", "-g", "-r", name, "-l", "got"};
            if (*bs)
                args.insert(args.end(), {"-b", bs});
            args.push_back("127.0.0.1");
            auto r = run(args, o);
            EXPECT_EQ(r.status, 0) << name << r.err;
            EXPECT_TRUE(read_file(t / "got") == data) << name << " " << bs;
        }
        // The standard client gets the same bytes.
        host_sh("cd " + t.path + " && tftp 127.0.0.1 -m binary -c get " + name + " hpa");
        EXPECT_TRUE(read_file(t / "hpa") == data) << name;
        auto r = run({"tftp", "-p", "-l", "got", "-r", "up." + name, "-b", "8192", "127.0.0.1"}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(t / ("srv/up." + name)) == data) << name;
    }
    auto r = run({"tftp", "-g", "-r", "nosuch", "127.0.0.1"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tftp: server error: (1) File not found\n");
    host_sh("ip link del kvtftp0");
}

TEST(Nslookup, LikeBindWithDnsmasq)
{
    ASSERT_TRUE(in_netns);
    temp_dir t;
    write_file(t / "hosts", "10.1.2.3 tv.example\nfd00::7 tv.example\n10.1.2.4 radio.example\n");
    background d({"dnsmasq", "-k", "--no-resolv", "--no-hosts", "--addn-hosts=" + t / "hosts",
                  "--listen-address=127.0.0.1", "--bind-interfaces", "--port=53", "--conf-file=/dev/null", "-u",
                  "root", "--cname=www.example,tv.example", "--local=/example/", "--local=/in-addr.arpa/",
                  "--local=/ip6.arpa/", "--pid-file="},
                 "/usr/sbin/dnsmasq");
    for (int i = 0; i < 6000 && host_sh("ss -Hlun 'sport = :53' | grep -q .").status; i++)
        usleep(10000);
    for (const char *q : {"tv.example", "www.example", "radio.example", "nosuch.example", "10.1.2.3", "10.9.9.9",
                          "fd00::7", "TV.EXAMPLE"}) {
        auto ours = run({"nslookup", q, "127.0.0.1"});
        auto theirs = host_sh(std::string("nslookup ") + q + " 127.0.0.1");
        EXPECT_EQ(ours.out, theirs.out) << q;
        EXPECT_EQ(ours.status, theirs.status) << q;
    }
    // Without a server: the first of resolv.conf.
    write_file(t / "resolv.conf", "# test\nsearch example\nnameserver 127.0.0.1\nnameserver 10.0.0.1\n");
    auto r = host_sh("unshare -m sh -c 'mount --bind " + t / "resolv.conf" + " /etc/resolv.conf && " + K +
                     "nslookup radio.example'");
    EXPECT_EQ(r.out, "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\nName:\tradio.example\nAddress: 10.1.2.4\n\n");
}

TEST(Telnet, WithTelnetd)
{
    ASSERT_TRUE(in_netns);
    temp_dir t;
    write_file(t / "shell", "#!/bin/sh\nPS1='tv$ ' exec /bin/sh -i\n", 0755);
    background d({"telnetd", "-F", "-p", "2323", "-l", t / "shell", "-f", "/dev/null"});
    ASSERT_TRUE(wait_for_port(2323));
    // Input from a pipe: lines go as CR LF, the answers come back.
    auto r = run({"telnet", "127.0.0.1", "2323"}, {.input = "echo $((6*7))\nexit\n"});
    EXPECT_NE(r.out.find("Connected to 127.0.0.1.\nEscape character is '^]'.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("42\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Connection closed by foreign host.\n"), std::string::npos) << r.out;
    // On a terminal: character mode, the window size, the escape prompt.
    std::string sock = "kvtelnet" + std::to_string(getpid());
    auto tmux = [&](const std::string &args) { return host_sh("tmux -L " + sock + " " + args); };
    auto wait_screen = [&](const std::string &text) {
        std::string screen;
        for (int i = 0; i < 600; i++) {
            screen = tmux("capture-pane -p").out;
            if (screen.find(text) != std::string::npos)
                return screen;
            usleep(100000);
        }
        ADD_FAILURE() << "never saw: " << text << "\n" << screen;
        return screen;
    };
    r = tmux("new-session -d -x 90 -y 25 \"TERM=xterm " + K + "telnet 127.0.0.1 2323\"");
    ASSERT_EQ(r.status, 0) << r.err;
    wait_screen("tv$");
    tmux("send-keys -l 'stty size; echo done-$((1+1))'");
    tmux("send-keys Enter");
    wait_screen("done-2");
    wait_screen("25 90");
    tmux("resize-window -x 70 -y 20");
    tmux("send-keys -l 'stty size'");
    tmux("send-keys Enter");
    wait_screen("20 70");
    tmux("send-keys C-]");
    wait_screen("telnet>");
    tmux("send-keys -l quit");
    tmux("send-keys Enter");
    for (int i = 0; i < 600 && tmux("has-session 2>/dev/null").status == 0; i++)
        usleep(100000);
    EXPECT_NE(tmux("has-session 2>/dev/null").status, 0) << "telnet did not end";
    tmux("kill-server 2>/dev/null");
}

} // namespace
