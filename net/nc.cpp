// nc: a TCP or UDP connection (or one accepted with -l) relayed to and
// from standard input and output, or handed to a program with -e.
#include "common/common.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

enum : uint32_t { OPT_L = 1, OPT_P = 2, OPT_S = 4, OPT_W = 8, OPT_U = 16, OPT_N = 32, OPT_E = 64, OPT_V = 128 };

// Connects within the time-out (0: none); dies on failure.
void connect_timed(int fd, const socket_address *a, int seconds)
{
    if (!seconds) {
        xconnect_address(fd, a);
        return;
    }
    set_nonblocking(fd);
    if (connect(fd, &a->u.sa, a->len)) {
        int err = errno;
        if (err == EINPROGRESS) {
            pollfd p = {fd, POLLOUT, 0};
            socklen_t len = sizeof err;
            if (poll(&p, 1, seconds * 1000) <= 0)
                err = ETIMEDOUT;
            else
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        }
        if (err) {
            errno = err;
            die_cannot_connect(&a->u.sa);
        }
    }
    clear_nonblocking(fd);
}

} // namespace

int nc_main(int argc, char **argv)
{
    const char *port_text = nullptr, *source = nullptr, *wait_text = nullptr, *program = nullptr;
    uint32_t opt = parse_opts(argc, argv, "lp:s:w:une:v", &port_text, &source, &wait_text, &program);
    int seconds = wait_text ? int(xatou_range(wait_text, 0, 100000)) : 0;
    int type = (opt & OPT_U) ? SOCK_DGRAM : SOCK_STREAM;
    char **args = argv + optind;
    int nargs = argc - optind;
    unsigned lookup = (opt & OPT_N) ? HOST_DIE | HOST_NUMERIC : unsigned(HOST_DIE);
    int fd;
    if (opt & OPT_L) {
        // nc -l -p PORT [ADDR], or nc -l [ADDR] PORT.
        if (!port_text && nargs)
            port_text = args[--nargs];
        if (nargs > 1 || !port_text)
            die_with_usage();
        int port = port_by_name(port_text, (opt & OPT_U) ? "udp" : "tcp", -1);
        if (port < 0)
            die_with_error("bad port '%s'", port_text);
        const char *local = nargs ? args[0] : source;
        int l = create_and_bind(local, port, type);
        if (type == SOCK_STREAM) {
            xlisten(l, 1);
            if (seconds) {
                pollfd p = {l, POLLIN, 0};
                if (poll(&p, 1, seconds * 1000) <= 0)
                    die_with_error("timeout");
            }
            fd = accept(l, nullptr, nullptr);
            if (fd < 0)
                die_with_syserror("accept");
            close(l);
        } else {
            // The first datagram's sender becomes the peer.
            char byte;
            sockaddr_storage from;
            socklen_t len = sizeof from;
            if (recvfrom(l, &byte, 1, MSG_PEEK, reinterpret_cast<sockaddr *>(&from), &len) < 0)
                die_with_syserror("recvfrom");
            if (connect(l, reinterpret_cast<sockaddr *>(&from), len))
                die_with_syserror("connect");
            fd = l;
        }
    } else {
        if (nargs != 2)
            die_with_usage();
        int port = port_by_name(args[1], (opt & OPT_U) ? "udp" : "tcp", -1);
        if (port < 0)
            die_with_error("bad port '%s'", args[1]);
        socket_address *a = host_to_sockaddr_flags(args[0], port, 0, lookup);
        fd = xsocket(a->u.sa.sa_family, type, 0);
        if (source || port_text) {
            set_reuseaddr(fd);
            socket_address *me = source ? host_to_sockaddr_flags(source, 0, a->u.sa.sa_family, lookup) : nullptr;
            if (!me) {
                me = static_cast<socket_address *>(xzalloc(sizeof(socket_address)));
                me->u.sa.sa_family = a->u.sa.sa_family;
                me->len = a->len;
            }
            if (port_text)
                set_sockaddr_port(me, htons(uint16_t(xatou16(port_text))));
            xbind(fd, &me->u.sa, me->len);
            free(me);
        }
        connect_timed(fd, a, seconds);
        free(a);
    }
    if (program) {
        for (int i = 0; i < 3; i++)
            dup2(fd, i);
        if (fd > 2)
            close(fd);
        char *prog_args[] = {const_cast<char *>(program), nullptr};
        execvp(program, prog_args);
        die_with_syserror("can't execute '%s'", program);
    }
    signal(SIGPIPE, SIG_IGN);
    pollfd p[2] = {{0, POLLIN, 0}, {fd, POLLIN, 0}};
    char buf[16384];
    for (;;) {
        int n = poll(p, 2, seconds ? seconds * 1000 : -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 ? 0 : 1;
        for (int i = 0; i < 2; i++) {
            if (!p[i].revents)
                continue;
            ssize_t got = safe_read(p[i].fd, buf, sizeof buf);
            if (got <= 0) {
                if (i == 1)
                    return 0;
                // End of input: the peer sees the end of the stream.
                p[0].fd = -1;
                if (type == SOCK_STREAM)
                    shutdown(fd, SHUT_WR);
                continue;
            }
            if (full_write(i ? 1 : fd, buf, size_t(got)) != got)
                return i ? 1 : 0;
        }
    }
}
