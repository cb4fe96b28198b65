// inetd on the loopback of the test's own network namespace: the built-in
// services, httpd and telnetd started per connection, wait services, user
// and group, reloading on SIGHUP and the looping check.
#include "harness/harness.h"
#include "harness/netns.h"

#include <poll.h>

namespace {

const bool in_netns = enter_private_net();

struct super {
    temp_dir t;
    std::unique_ptr<background> d;
    std::string conf = t / "inetd.conf";
    super() { EXPECT_TRUE(in_netns) << "cannot make a network namespace (root needed)"; }
    void start(const std::string &text, const std::vector<std::string> &opts = {}, int port = 0)
    {
        write_file(conf, text);
        std::vector<std::string> argv = {"inetd", "-f"};
        argv.insert(argv.end(), opts.begin(), opts.end());
        argv.push_back(conf);
        d = std::make_unique<background>(argv);
        if (port) {
            EXPECT_TRUE(wait_for_port(port));
        }
    }
};

// A datagram from the given local port; the answer, or "" when none came
// before an answer to a later datagram from port 5999.
std::string datagram(int to, const std::string &data, int from = 5000)
{
    auto sock = [](int port) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        a.sin_port = 0;
        return fd;
    };
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(uint16_t(to));
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = sock(from), probe = sock(5999);
    sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&dst), sizeof dst);
    sendto(probe, "x", 1, 0, reinterpret_cast<sockaddr *>(&dst), sizeof dst);
    char buf[4096];
    pollfd p = {probe, POLLIN, 0};
    poll(&p, 1, 60000);
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    close(fd);
    close(probe);
    return n > 0 ? std::string(buf, size_t(n)) : "";
}

TEST(Inetd, BuiltInServices)
{
    super s;
    s.start("# built-ins\necho stream tcp nowait root internal\necho dgram udp wait root internal\n"
            "daytime stream tcp nowait root internal\ntime stream tcp nowait root internal\n"
            "127.0.0.1:chargen stream tcp nowait root internal\ndiscard stream tcp nowait root internal\n"
            "chargen dgram udp wait root internal\ntime dgram udp wait root internal\n",
            {}, 7);
    for (int port : {9, 13, 19, 37})
        ASSERT_TRUE(wait_for_port(port)) << port;
    int fd = connect_loopback(7);
    ASSERT_EQ(write(fd, "ping\n", 5), 5);
    shutdown(fd, SHUT_WR);
    char buf[64];
    EXPECT_EQ(read(fd, buf, sizeof buf), 5);
    close(fd);
    std::string day = send_and_read(13, "");
    EXPECT_EQ(day.size(), 26u) << day;
    EXPECT_EQ(day.substr(24), "\r\n");
    std::string t = send_and_read(37, "");
    ASSERT_EQ(t.size(), 4u);
    uint32_t secs = uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
                    uint8_t(t[3]);
    EXPECT_LT(uint32_t(time(nullptr) + 2208988800u) - secs, 100u);
    std::string line1, line2;
    for (int i = 0; i < 72; i++)
        line1 += char(' ' + i % 95), line2 += char(' ' + (i + 1) % 95);
    fd = connect_loopback(19);
    std::string cg;
    while (cg.size() < 148 && read(fd, buf, 1) == 1)
        cg += buf[0];
    close(fd);
    EXPECT_EQ(cg, line1 + "\r\n" + line2 + "\r\n");
    EXPECT_EQ(send_and_read(9, "dropped", false, true), "");
    EXPECT_EQ(datagram(7, "hello"), "hello");
    EXPECT_EQ(datagram(7, "from dns", 53), "") << "no answers to privileged ports";
    EXPECT_EQ(datagram(19, "x").substr(0, 72), line1);
    EXPECT_EQ(datagram(37, "x").size(), 4u);
    // A connection from port 20 is closed at once.
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(20);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    a.sin_port = htons(7);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ssize_t w = write(fd, "x", 1);
    (void)w;
    EXPECT_LE(read(fd, buf, sizeof buf), 0);
    close(fd);
}

TEST(Inetd, StartsHttpdTelnetdAndServersAsTheirUser)
{
    super s;
    host_sh("mkdir -p " + s.t / "www/cgi-bin");
    write_file(s.t / "www/cgi-bin/who.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n%s\\n' \"$REMOTE_ADDR\"\n",
               0755);
    write_file(s.t / "id.sh", "#!/bin/sh\necho \"$(id -u) $(id -g) $0 $1\"\n", 0755);
    write_file(s.t / "shell", "#!/bin/sh\nPS1='tv$ ' exec /bin/sh -i\n", 0755);
    host_sh("chmod -R a+rX " + s.t.path);
    std::string k = kovanix_bin;
    s.start("8080 stream tcp nowait root " + k + " httpd -i -h " + s.t / "www" + "\n"
            "127.0.0.1:2323 stream tcp nowait root " + k + " telnetd -i -l " + s.t / "shell" + "\n"
            "7001 stream tcp nowait nobody.nogroup " + s.t / "id.sh" + " who first\n"
            "7002 stream tcp6 nowait nobody " + s.t / "id.sh" + " who\n",
            {}, 8080);
    EXPECT_EQ(send_and_read(8080, "GET /cgi-bin/who.sh HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\n127.0.0.1\n");
    auto r = host_sh("curl -s --noproxy '*' http://127.0.0.1:8080/cgi-bin/who.sh");
    EXPECT_EQ(r.out, "127.0.0.1\n");
    ASSERT_TRUE(wait_for_port(7001));
    EXPECT_EQ(send_and_read(7001, ""), "65534 65534 " + s.t / "id.sh" + " first\n");
    ASSERT_TRUE(wait_for_port(7002, true));
    EXPECT_EQ(send_and_read(7002, "", true), "65534 65534 " + s.t / "id.sh" + " \n");
    // telnetd -i: the negotiation, then the shell.
    int fd = connect_loopback(2323);
    std::string got;
    char buf[4096];
    while (got.find("tv$ ") == std::string::npos) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    EXPECT_EQ(got.substr(0, 3), "\xff\xfd\x01");
    close(fd);
}

TEST(Inetd, WaitServiceIsNotSelectedWhileItsServerRuns)
{
    super s;
    write_file(s.t / "once.sh", "#!/bin/sh\ncd " + s.t.path + "\necho start >> log\n"
               "while [ ! -e go ]; do sleep 0.05; done\n[ -e seen ] || wc -l < log > seen\n"
               "dd bs=4096 count=1 of=/dev/null 2>/dev/null\n", 0755);
    s.start("7100 dgram udp wait root " + s.t / "once.sh" + " once\n");
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(7100);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is bound once inetd has read its file.
    for (int i = 0; i < 6000 && host_sh("ss -Hlun 'sport = :7100' | grep -q 7100").status; i++)
        usleep(10000);
    sendto(fd, "1", 1, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    for (int i = 0; i < 6000 && read_file(s.t / "log").empty(); i++)
        usleep(10000);
    sendto(fd, "2", 1, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    write_file(s.t / "go", "");
    for (int i = 0; i < 6000 && read_file(s.t / "seen").empty(); i++)
        usleep(10000);
    EXPECT_EQ(read_file(s.t / "seen"), "1\n");
    // The second datagram starts the next server after the first ended.
    for (int i = 0; i < 6000 && read_file(s.t / "log") != "start\nstart\n"; i++)
        usleep(10000);
    EXPECT_EQ(read_file(s.t / "log"), "start\nstart\n");
    close(fd);
}

std::string socket_inode(int port)
{
    return host_sh("ss -Hltne 'sport = :" + std::to_string(port) + "' | grep -o 'ino:[0-9]*'").out;
}

TEST(Inetd, ReloadOnHangup)
{
    super s;
    s.start("echo stream tcp nowait root internal\ndaytime stream tcp nowait root internal\n", {}, 7);
    ASSERT_TRUE(wait_for_port(13));
    std::string inode = socket_inode(7);
    ASSERT_FALSE(inode.empty());
    write_file(s.conf, "echo stream tcp nowait root internal\n127.0.0.1:discard stream tcp nowait root internal\n");
    kill(s.d->pid, SIGHUP);
    ASSERT_TRUE(wait_for_port(9));
    int fd = -1;
    for (int i = 0; i < 6000 && (fd = connect_loopback(13)) >= 0; i++) {
        close(fd);
        usleep(10000);
    }
    EXPECT_LT(fd, 0) << "daytime still listens";
    EXPECT_EQ(socket_inode(7), inode) << "the unchanged service keeps its socket";
    // Signals on top of each other are all handled in the main loop.
    for (int i = 0; i < 50; i++)
        kill(s.d->pid, SIGHUP);
    EXPECT_EQ(send_and_read(9, "x", false, true), "");
    EXPECT_EQ(socket_inode(7), inode);
    kill(s.d->pid, SIGTERM);
    int st;
    EXPECT_EQ(waitpid(s.d->pid, &st, 0), s.d->pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    s.d->pid = -1;
}

TEST(Inetd, LoopingServicesAreStopped)
{
    super s;
    write_file(s.t / "hi.sh", "#!/bin/sh\necho hi\n", 0755);
    s.start("telnet stream tcp nowait root " + s.t / "hi.sh" + " hi\n7200 stream tcp nowait root " + s.t / "hi.sh" +
                " hi\n",
            {"-R", "3"}, 23);
    ASSERT_TRUE(wait_for_port(7200));
    // The probe that waited for each port was its first start. A privileged
    // port: the third start within the minute ends the service.
    EXPECT_EQ(send_and_read(23, ""), "hi\n");
    int refused = 0;
    for (int i = 0; i < 6000 && !refused; i++) {
        int fd = connect_loopback(23);
        if (fd < 0)
            refused = 1;
        else
            close(fd);
    }
    EXPECT_EQ(refused, 1);
    // Above 1023 only the excess connections are dropped.
    std::string answers;
    for (int i = 0; i < 5; i++)
        answers += send_and_read(7200, "") + "|";
    EXPECT_EQ(answers, "hi\n|||||");
    EXPECT_GE(connect_loopback(7200), 0);
}

TEST(Inetd, NonRootNeedsAConfigFile)
{
    auto r = host_sh("setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(kovanix_bin) + " inetd -f");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "inetd: non-root must specify a config file\n");
}

} // namespace
