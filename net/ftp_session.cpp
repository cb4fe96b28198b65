// Buffered connections and the FTP control steps.
#include "net/ftp_session.h"
#include "common/common.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

bool conn_line(net_conn *c, char *line, size_t size)
{
    size_t n = 0;
    bool any = false;
    for (;;) {
        if (c->pos == c->len) {
            ssize_t r = safe_read(c->fd, c->buf, sizeof c->buf);
            if (r <= 0)
                break;
            c->pos = 0;
            c->len = size_t(r);
        }
        any = true;
        char ch = c->buf[c->pos++];
        if (ch == '\n')
            break;
        if (n + 1 < size)
            line[n++] = ch;
    }
    line[n] = '\0';
    while (n && line[n - 1] == '\r')
        line[--n] = '\0';
    return any;
}

ssize_t conn_block(net_conn *c, char *dst, size_t n, volatile int *interrupted)
{
    if (c->pos < c->len) {
        size_t k = c->len - c->pos < n ? c->len - c->pos : n;
        memcpy(dst, c->buf + c->pos, k);
        c->pos += k;
        return ssize_t(k);
    }
    ssize_t r;
    while ((r = read(c->fd, dst, n)) < 0 && errno == EINTR)
        if (interrupted && *interrupted)
            return -2;
    return r;
}

int ftp_command(net_conn *c, const char *cmd, const char *arg, char *line, size_t size)
{
    if (cmd) {
        char *text = xasprintf("%s%s\r\n", cmd, arg ? arg : "");
        xwrite(c->fd, text, strlen(text));
        free(text);
    }
    do {
        if (!conn_line(c, line, size))
            die_with_syserror("error getting response");
    } while (!(line[0] >= '0' && line[0] <= '9' && strlen(line) >= 4 && line[3] == ' '));
    return atoi(line);
}

void ftp_login(net_conn *c, const char *user, const char *password, char *line, size_t size)
{
    if (ftp_command(c, nullptr, nullptr, line, size) != 220)
        die_with_error("%s", line + 4);
    int code = ftp_command(c, "USER ", user, line, size);
    if (code == 331)
        code = ftp_command(c, "PASS ", password, line, size);
    if (code != 230)
        die_with_error("ftp login: %s", line + 4);
}

int ftp_passive(net_conn *c, char *line, size_t size)
{
    if (ftp_command(c, "PASV", nullptr, line, size) != 227)
        die_with_error("bad response to %s: %s", "PASV", line);
    // The port: the last two of the comma-separated numbers.
    char *last = strrchr(line, ',');
    char *before = last;
    while (before && before > line && *--before != ',') {
    }
    if (!last || !before || *before != ',')
        die_with_error("bad response to %s: %s", "PASV", line);
    unsigned hi = unsigned(atoi(before + 1)), lo = unsigned(atoi(last + 1));
    if (hi > 255 || lo > 255)
        die_with_error("bad response to %s: %s", "PASV", line);
    socket_address a;
    a.len = sizeof a.u;
    getpeername(c->fd, &a.u.sa, &a.len);
    set_sockaddr_port(&a, htons(uint16_t(hi * 256 + lo)));
    int fd = xsocket(a.u.sa.sa_family, SOCK_STREAM, 0);
    xconnect_address(fd, &a);
    return fd;
}
