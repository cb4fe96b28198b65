// A forked child in a private network namespace (loopback up) and, when
// hosts is given, a private mount namespace whose /etc/hosts holds that
// text and whose resolver points at a loopback port nobody serves. The
// child's standard output (and error) come back as a string.
#pragma once
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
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
