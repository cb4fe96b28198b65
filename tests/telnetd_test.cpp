// telnetd with a shell as its login program (-l), on the loopback of the
// test's own network namespace: raw sockets for the protocol's edge cases
// and inetutils' telnet on a tmux terminal as a person would use it.
#include "harness/harness.h"
#include "harness/netns.h"

#include <crypt.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

const bool in_netns = enter_private_net();
constexpr int PORT = 2323;

// Byte strings with NULs in them.
std::string operator""_b(const char *s, size_t n) { return std::string(s, n); }

// A raw client: everything received is kept, commands included.
struct client {
    int fd = -1;
    std::string got;
    client() { fd = connect_loopback(PORT); }
    ~client()
    {
        if (fd >= 0)
            close(fd);
    }
    void send(const std::string &s) { EXPECT_EQ(write(fd, s.data(), s.size()), ssize_t(s.size())); }
    // Waits (a minute at most) until the bytes received hold text after
    // position from; returns the position just past it.
    size_t wait_for(const std::string &text, size_t from = 0)
    {
        for (int i = 0; i < 600; i++) {
            size_t at = got.find(text, from);
            if (at != std::string::npos)
                return at + text.size();
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[4096];
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                got.append(buf, size_t(n));
            }
        }
        ADD_FAILURE() << "never received: " << text << "\ngot: " << got;
        return std::string::npos;
    }
};

struct server {
    temp_dir t;
    std::unique_ptr<background> d;
    server()
    {
        EXPECT_TRUE(in_netns) << "cannot make a network namespace (root needed)";
        write_file(t / "issue", "Welcome to the TV\n");
        write_file(t / "shell", "#!/bin/sh\nPS1='tv$ ' exec /bin/sh -i\n", 0755);
        d = std::make_unique<background>(std::vector<std::string>{"telnetd", "-F", "-p", std::to_string(PORT), "-l",
                                                                    t / "shell", "-f", t / "issue"});
        EXPECT_TRUE(wait_for_port(PORT));
    }
};

const std::string negotiation = "\xff\xfd\x01\xff\xfd\x1f\xff\xfd\x21\xff\xfb\x01\xff\xfb\x03"_b;

TEST(Telnetd, NegotiationBannerAndWindowSize)
{
    server s;
    client c;
    size_t at = c.wait_for("tv$ ");
    EXPECT_EQ(c.got.substr(0, negotiation.size()), negotiation);
    EXPECT_NE(c.got.find("Welcome to the TV\r\n", negotiation.size()), std::string::npos) << c.got;
    // The size applies before the command after it; a command split over
    // two writes still arrives whole.
    c.send("\xff\xfa\x1f\x00\x64\x00\x1e\xff\xf0stty size\r\n"_b);
    at = c.wait_for("30 100\r\n", at);
    c.send("\xff\xfa\x1f\x00"_b);
    c.send("\x78\x00\x28\xff\xf0stty size\r\n"_b);
    at = c.wait_for("40 120\r\n", at);
    // Two-byte commands and option commands between data bytes take no
    // data with them.
    c.send("ec\xff\xf1ho $((40\xff\xfb\x00+2))-\xff\xfd\x18X\r\n"_b);
    c.wait_for("42-X\r\n", at);
}

TEST(Telnetd, BinaryDataBothWays)
{
    server s;
    client c;
    size_t at = c.wait_for("tv$ ");
    std::string all;
    for (int i = 0; i < 256; i++)
        all.push_back(char(i));
    std::string escaped;
    for (char ch : all)
        escaped += ch == '\xff' ? std::string("\xff\xff") : std::string(1, ch);
    std::string file = s.t / "got";
    // CR LF: after a lone CR the first byte of the block, NUL, would go as
    // the CR NUL pair.
    c.send("stty raw -echo; echo R''EADY; head -c 256 > " + file + "; stty sane; echo D''ONE\r\n");
    at = c.wait_for("READY", at);
    c.send(escaped);
    at = c.wait_for("DONE", at);
    EXPECT_TRUE(read_file(file) == all) << read_file(file).size();
    // Back to the client: 0xFF doubled, nothing else changed.
    c.send("stty raw; echo S''TART; cat " + file + "; echo; stty sane; echo E''ND\r");
    at = c.wait_for("START", at);
    size_t end = c.wait_for("END", at);
    EXPECT_NE(c.got.substr(at, end - at).find(escaped), std::string::npos);
    // CR LF and CR NUL reach the terminal as CR alone.
    c.send("stty raw -echo; echo G''O; head -c 5 | od -An -c; stty sane; echo F''IN\r");
    at = c.wait_for("GO", end);
    c.send("x\r\ny\r\0z"_b);
    c.wait_for("x  \\r   y  \\r   z", at);
}

TEST(Telnetd, ClosingOneConnectionEndsOnlyItsLogin)
{
    server s;
    client a, b;
    size_t at_a = a.wait_for("tv$ "), at_b = b.wait_for("tv$ ");
    a.send("echo pid=$$.\r");
    b.send("echo pid=$$.\r");
    size_t pa = a.wait_for("\npid=", at_a), pb = b.wait_for("\npid=", at_b);
    int pid_a = atoi(a.got.c_str() + pa), pid_b = atoi(b.got.c_str() + pb);
    ASSERT_GT(pid_a, 1);
    ASSERT_GT(pid_b, 1);
    close(a.fd);
    a.fd = -1;
    bool gone = false;
    for (int i = 0; i < 6000 && !gone; i++) {
        gone = kill(pid_a, 0) != 0;
        usleep(10000);
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(kill(pid_b, 0), 0);
    b.send("echo still here\r");
    b.wait_for("still here\r\n", pb);
}

TEST(Telnetd, InetdModeEndsWithTheConnection)
{
    temp_dir t;
    write_file(t / "shell", "#!/bin/sh\nPS1='tv$ ' exec /bin/sh -i\n", 0755);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        close(sv[0]);
        close(sv[1]);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        execl(kovanix_bin, "telnetd", "-i", "-l", (t / "shell").c_str(), "-f", "/nonexistent", nullptr);
        _exit(127);
    }
    close(sv[1]);
    client c;
    close(c.fd);
    c.fd = sv[0];
    size_t at = c.wait_for("tv$ ");
    EXPECT_EQ(c.got.substr(0, negotiation.size()), negotiation);
    c.send("echo $((6*7))\r");
    c.wait_for("42\r\n", at);
    close(c.fd);
    c.fd = -1;
    int st;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

TEST(Telnetd, LoginThroughTheLoginApplet)
{
    // telnetd starts login (the applet, by a link named login) on the pty;
    // the account files are the test's own, bound over the system's, and
    // utmp and wtmp live on fresh tmpfs, in a mount namespace of telnetd's.
    temp_dir t;
    host_sh("ln -s '" + std::string(kovanix_bin) + "' " + t / "login");
    write_file(t / "shell", "#!/bin/sh\necho \"session of $(id -un) in $HOME\"\nPS1='viewer$ ' exec /bin/sh -i\n", 0755);
    write_file(t / "passwd", "root:x:0:0:root:/root:/bin/sh\nviewer:x:1000:1000:TV viewer:" + t.path + ":" +
                                 t / "shell" + "\n");
    write_file(t / "group", "root:x:0:\nviewer:x:1000:\n");
    write_file(t / "shadow", "root:*:19000:0:99999:7:::\nviewer:" + std::string(crypt("tv-pass", "$6$kvsalt$")) +
                                 ":19000:0:99999:7:::\n", 0600);
    host_sh("chmod 755 " + t.path);
    std::string mounts;
    for (const char *f : {"passwd", "group", "shadow"})
        mounts += "mount --bind " + t / f + " /etc/" + f + " && ";
    mounts += "mount -t tmpfs kvrun /run && mount -t tmpfs kvlog /var/log && ";
    background d({"unshare", "-m", "--propagation", "private", "sh", "-c",
                  mounts + "exec '" + std::string(kovanix_bin) + "' telnetd -F -p 2324 -f /dev/null -l " + t / "login"},
                 "/usr/bin/unshare");
    ASSERT_TRUE(wait_for_port(2324));
    int fd = connect_loopback(2324);
    client c;
    close(c.fd);
    c.fd = fd;
    size_t at = c.wait_for("login: ");
    c.send("viewer\r\n");
    at = c.wait_for("Password: ", at);
    c.send("wrong\r\n");
    at = c.wait_for("Login incorrect", at);
    at = c.wait_for("login: ", at);
    c.send("viewer\r\n");
    at = c.wait_for("Password: ", at);
    c.send("tv-pass\r\n");
    at = c.wait_for("session of viewer in " + t.path, at);
    at = c.wait_for("viewer$ ", at);
    c.send("id -u; grep -c viewer /var/run/utmp\r\n");
    c.wait_for("1000\r\n1\r\n", at);
}

TEST(Telnetd, InetutilsTelnetOnATerminal)
{
    server s;
    std::string sock = "kvtelnetd" + std::to_string(getpid());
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
    auto r = tmux("new-session -d -x 100 -y 30 'TERM=xterm inetutils-telnet 127.0.0.1 " + std::to_string(PORT) + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    wait_screen("tv$");
    tmux("send-keys -l 'echo hello-$((6*7)); stty size'");
    tmux("send-keys Enter");
    std::string screen = wait_screen("hello-42");
    wait_screen("30 100");
    // The escape character leads to the client's own prompt.
    tmux("send-keys C-]");
    wait_screen("telnet>");
    tmux("send-keys -l quit");
    tmux("send-keys Enter");
    for (int i = 0; i < 600 && tmux("has-session 2>/dev/null").status == 0; i++)
        usleep(100000);
    tmux("kill-server 2>/dev/null");
}

} // namespace
