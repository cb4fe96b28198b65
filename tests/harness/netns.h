// Network tests: private network namespaces (for a forked child or the
// whole test process), servers in the background, and raw exchanges with
// them over loopback.
#pragma once
#include "harness/harness.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <vector>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

inline bool loopback_up()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq r{};
    strcpy(r.ifr_name, "lo");
    bool ok = s >= 0 && ioctl(s, SIOCGIFFLAGS, &r) == 0;
    r.ifr_flags |= IFF_UP;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &r) == 0;
    close(s);
    return ok;
}

inline bool bind_text(const std::string &text, const char *target)
{
    char tmpl[] = "/tmp/kovanix-ns-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()))
        return false;
    close(fd);
    bool ok = mount(tmpl, target, nullptr, MS_BIND, nullptr) == 0;
    unlink(tmpl);
    return ok;
}

// Runs f in a forked child in a private network namespace (loopback up)
// and, when hosts is given, a private mount namespace whose /etc/hosts
// holds that text and whose resolver points at a loopback port nobody
// serves. The child's standard output (and error) come back as a string.
template <typename F>
std::string in_private_net(F f, const char *hosts = nullptr)
{
    int p[2];
    if (pipe(p))
        return "pipe failed";
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        dup2(p[1], 1);
        dup2(p[1], 2);
        if (unshare(CLONE_NEWNET | (hosts ? CLONE_NEWNS : 0)) || !loopback_up()) {
            printf("cannot make a network namespace (root needed)\n");
            _exit(1);
        }
        if (hosts && (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) || !bind_text(hosts, "/etc/hosts") ||
                      !bind_text("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n", "/etc/resolv.conf") ||
                      !bind_text("hosts: files dns\nservices: files\nnetworks: files\n", "/etc/nsswitch.conf"))) {
            printf("cannot bind the name files\n");
            _exit(1);
        }
        f();
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    close(p[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    close(p[0]);
    int st;
    waitpid(pid, &st, 0);
    return out;
}

// Moves this whole test process (single-threaded) into a network namespace
// of its own with loopback up, so that every server and client it starts
// talks only there. Call once, from a static initializer.
inline bool enter_private_net()
{
    return unshare(CLONE_NEWNET) == 0 && loopback_up();
}

// A program started in the background (standard descriptors on
// /dev/null), killed and reaped at the end.
struct background {
    pid_t pid = -1;
    explicit background(const std::vector<std::string> &argv, const std::string &program = "",
                        const std::string &cwd = "")
    {
        std::vector<std::string> args = argv;
        std::vector<char *> c;
        for (auto &s : args)
            c.push_back(s.data());
        c.push_back(nullptr);
        std::string prog = program.empty() ? std::string(kovanix_bin) : program;
        pid = fork();
        if (pid == 0) {
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            if (!cwd.empty() && chdir(cwd.c_str()))
                _exit(125);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            execvp(prog.c_str(), c.data());
            _exit(127);
        }
    }
    ~background() { stop(); }
    void stop(int sig = SIGKILL)
    {
        if (pid > 0) {
            kill(pid, sig);
            int st;
            waitpid(pid, &st, 0);
            pid = -1;
        }
    }
    background(const background &) = delete;
    background &operator=(const background &) = delete;
};

// A stream connection to a loopback port (IPv4 or, with v6, IPv6); -1 when
// refused.
inline int connect_loopback(int port, bool v6 = false)
{
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a4{};
    sockaddr_in6 a6{};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(uint16_t(port));
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(uint16_t(port));
    a6.sin6_addr = in6addr_loopback;
    int r = v6 ? connect(fd, reinterpret_cast<sockaddr *>(&a6), sizeof a6)
               : connect(fd, reinterpret_cast<sockaddr *>(&a4), sizeof a4);
    if (r) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits until something accepts on the port (a minute at most).
inline bool wait_for_port(int port, bool v6 = false)
{
    for (int i = 0; i < 6000; i++) {
        int fd = connect_loopback(port, v6);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        usleep(10000);
    }
    return false;
}

// Sends the bytes (then shuts writing down with half_close), then reads
// everything until the peer closes.
inline std::string send_and_read(int port, const std::string &request, bool v6 = false, bool half_close = false)
{
    int fd = connect_loopback(port, v6);
    if (fd < 0)
        return "[refused]";
    if (!request.empty() && write(fd, request.data(), request.size()) != ssize_t(request.size()))
        return "[short write]";
    if (half_close)
        shutdown(fd, SHUT_WR);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    close(fd);
    return out;
}
