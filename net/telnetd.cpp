// telnetd: gives each telnet connection a pseudo-terminal running the
// login program and relays bytes both ways through one select loop, or
// serves one connection on descriptors 0 and 1 (-i, under a super-server).
#include "common/accounts.h"
#include "common/common.h"
#include "net/telnet_protocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr size_t BUFSIZE = 4000;

// Bytes waiting to be written: data[head, tail).
struct byte_queue {
    uint8_t data[BUFSIZE];
    size_t head, tail;
    size_t room()
    {
        if (head == tail)
            head = tail = 0;
        if (head && tail == BUFSIZE) {
            memmove(data, data + head, tail - head);
            tail -= head;
            head = 0;
        }
        return BUFSIZE - tail;
    }
    bool empty() const { return head == tail; }
};

struct telnet_connection {
    telnet_connection *next;
    int pty, sock_in, sock_out;
    pid_t child;
    telnet_reader reader;
    byte_queue to_term, to_net;
};

telnet_connection *sessions;
const char *login_program = "/bin/login";
const char *banner_file = "/etc/issue.net";
bool inetd_mode;

// Window size from IAC SB NAWS W1 W0 H1 H0 IAC SE.
void on_command(void *context, uint8_t verb, uint8_t option, const uint8_t *sb, size_t sb_len)
{
    auto *c = static_cast<telnet_connection *>(context);
    if (verb == TELNET_SB && option == TELOPT_NAWS && sb_len == 4) {
        winsize ws{};
        ws.ws_col = uint16_t(sb[0] << 8 | sb[1]);
        ws.ws_row = uint16_t(sb[2] << 8 | sb[3]);
        ioctl(c->pty, TIOCSWINSZ, &ws);
    }
}

telnet_connection *make_connection(int sock_in, int sock_out)
{
    int pty = open("/dev/ptmx", O_RDWR | O_NOCTTY);
    if (pty <= 0) {
        report_error("all terminals in use");
        return nullptr;
    }
    const char *slave = grantpt(pty) == 0 && unlockpt(pty) == 0 ? ptsname(pty) : nullptr;
    if (!slave) {
        report_syserror("ptsname error (is /dev/pts mounted?)");
        report_error("all terminals in use");
        close(pty);
        return nullptr;
    }
    char slave_path[64];
    copy_bounded(slave_path, slave, sizeof slave_path);
    set_nonblocking(pty);
    set_nonblocking(sock_in);
    set_nonblocking(sock_out);
    auto *c = static_cast<telnet_connection *>(xzalloc(sizeof(telnet_connection)));
    c->pty = pty;
    c->sock_in = sock_in;
    c->sock_out = sock_out;
    c->reader.nvt_cr = true;
    static const uint8_t negotiation[] = {TELNET_IAC, TELNET_DO, TELOPT_ECHO, TELNET_IAC, TELNET_DO, TELOPT_NAWS,
                                          TELNET_IAC, TELNET_DO, TELOPT_LFLOW, TELNET_IAC, TELNET_WILL, TELOPT_ECHO,
                                          TELNET_IAC, TELNET_WILL, TELOPT_SGA};
    memcpy(c->to_net.data, negotiation, sizeof negotiation);
    c->to_net.tail = sizeof negotiation;
    pid_t pid = fork();
    if (pid < 0) {
        report_syserror("fork");
        close(pty);
        free(c);
        return nullptr;
    }
    if (pid == 0) {
        setsid();
        int fd = xopen(slave_path, O_RDWR);
        for (int i = 0; i < 3; i++)
            if (fd != i)
                dup2(fd, i);
        for (int i = 3; i < 1024; i++)
            close(i);
        ioctl(0, TIOCSCTTY, 0);
        tcsetpgrp(0, getpid());
        termios t;
        tcgetattr(0, &t);
        t.c_lflag |= ECHO;
        t.c_oflag |= ONLCR | TAB3;
        t.c_iflag |= ICRNL;
        t.c_iflag &= ~tcflag_t(IXOFF);
        tcsetattr(0, TCSANOW, &t);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGCHLD, SIG_DFL);
        show_issue_file(banner_file, slave_path + 5);
        fflush(stdout);
        char *args[] = {const_cast<char *>(login_program), nullptr};
        execv(login_program, args);
        die_with_syserror("execv");
    }
    c->child = pid;
    c->next = sessions;
    sessions = c;
    return c;
}

void close_connection(telnet_connection *c)
{
    if (inetd_mode)
        exit(0);
    for (telnet_connection **p = &sessions; *p; p = &(*p)->next)
        if (*p == c) {
            *p = c->next;
            break;
        }
    kill(c->child, SIGKILL);
    waitpid(c->child, nullptr, 0);
    close(c->pty);
    close(c->sock_in);
    if (c->sock_out != c->sock_in)
        close(c->sock_out);
    free(c);
}

// False when the connection has ended.
bool failed(ssize_t n)
{
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

bool write_queue(int fd, byte_queue &q)
{
    ssize_t n = write(fd, q.data + q.head, q.tail - q.head);
    if (n > 0)
        q.head += size_t(n);
    return !failed(n);
}

// One connection's turn after select: false when it has ended.
bool serve(telnet_connection *c, fd_set &rd, fd_set &wr)
{
    if (FD_ISSET(c->pty, &wr) && !write_queue(c->pty, c->to_term))
        return false;
    if (FD_ISSET(c->sock_out, &wr) && !write_queue(c->sock_out, c->to_net))
        return false;
    uint8_t buf[BUFSIZE];
    if (FD_ISSET(c->sock_in, &rd)) {
        size_t room = c->to_term.room();
        ssize_t n = read(c->sock_in, buf, room);
        if (failed(n))
            return false;
        if (n > 0)
            c->to_term.tail += telnet_read(&c->reader, buf, size_t(n), c->to_term.data + c->to_term.tail, on_command, c);
    }
    if (FD_ISSET(c->pty, &rd)) {
        size_t room = c->to_net.room();
        ssize_t n = read(c->pty, buf, room / 2);
        if (failed(n))
            return false;
        if (n > 0)
            c->to_net.tail += telnet_escape(buf, size_t(n), c->to_net.data + c->to_net.tail);
    }
    return true;
}

enum : uint32_t { OPT_F_BANNER = 1, OPT_L = 2, OPT_P = 4, OPT_B = 8, OPT_FOREGROUND = 16, OPT_I = 32 };

} // namespace

int telnetd_main(int argc, char **argv)
{
    const char *port_text = nullptr, *address = nullptr;
    uint32_t opt = parse_opts(argc, argv, "f:l:p:b:Fi", &banner_file, &login_program, &port_text, &address);
    int port = port_text ? xatou16(port_text) : 23;
    inetd_mode = opt & OPT_I;
    if (inetd_mode || !(opt & OPT_FOREGROUND)) {
        openlog(applet_name, LOG_PID, LOG_USER);
        log_mode = LOGMODE_SYSLOG;
    }
    int listen_fd = -1;
    if (inetd_mode) {
        if (!make_connection(0, 1))
            return 1;
    } else {
        listen_fd = create_and_bind_stream(address, port);
        xlisten(listen_fd, 1);
        if (!(opt & OPT_FOREGROUND))
            daemonize(DAEMON_CHDIR_ROOT);
    }
    signal(SIGPIPE, SIG_IGN);
    for (;;) {
        fd_set rd, wr;
        FD_ZERO(&rd);
        FD_ZERO(&wr);
        int top = listen_fd;
        if (listen_fd >= 0)
            FD_SET(listen_fd, &rd);
        auto add = [&](int fd, fd_set &set) {
            FD_SET(fd, &set);
            top = fd > top ? fd : top;
        };
        for (telnet_connection *c = sessions; c; c = c->next) {
            if (!c->to_term.empty())
                add(c->pty, wr);
            if (!c->to_net.empty())
                add(c->sock_out, wr);
            if (c->to_term.room())
                add(c->sock_in, rd);
            if (c->to_net.room() >= 2)
                add(c->pty, rd);
        }
        if (select(top + 1, &rd, &wr, nullptr, nullptr) < 0)
            continue;
        if (listen_fd >= 0 && FD_ISSET(listen_fd, &rd)) {
            int fd = accept(listen_fd, nullptr, nullptr);
            if (fd >= 0 && !make_connection(fd, fd))
                close(fd);
        }
        for (telnet_connection *c = sessions, *next; c; c = next) {
            next = c->next;
            if (!serve(c, rd, wr))
                close_connection(c);
        }
    }
}
