// syslogd: receives the messages of local programs on /dev/log and appends
// them, stamped with time, host, facility and priority, to one log file
// that is rotated by size.
#include "common/common.h"
#include "logging/logging.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

const syslog_code priority_names[12] = {
    {"alert", 1}, {"crit", 2}, {"debug", 7}, {"emerg", 0}, {"err", 3},     {"error", 3},
    {"info", 6},  {"none", 16}, {"notice", 5}, {"panic", 0}, {"warn", 4}, {"warning", 4},
};
const syslog_code facility_names[22] = {
    {"auth", 32},    {"authpriv", 80}, {"cron", 72},    {"daemon", 24},  {"ftp", 88},     {"kern", 0},
    {"lpr", 48},     {"mail", 16},     {"mark", 192},   {"news", 56},    {"security", 32}, {"syslog", 40},
    {"user", 8},     {"uucp", 64},     {"local0", 128}, {"local1", 136}, {"local2", 144}, {"local3", 152},
    {"local4", 160}, {"local5", 168},  {"local6", 176}, {"local7", 184},
};

const char *syslog_code_name(const syslog_code *table, unsigned count, unsigned value)
{
    for (unsigned i = 0; i < count; i++)
        if (table[i].value == value)
            return table[i].name;
    return nullptr;
}

namespace {

// A message longer than RECV_SIZE is cut (at a character boundary) and
// marked. Up to BATCH datagrams come in with one call and their lines go
// out with one write.
constexpr size_t RECV_SIZE = 1024, BATCH = 16, OUT_SIZE = 16384;
const char cut_mark[] = " [truncated]";

struct syslogd_state {
    const char *path;
    int fd;
    unsigned level_limit;
    off_t rotate_size, size; // size: of the open file, with what is buffered
    unsigned rotate_count;
    bool regular, short_lines, failing;
    dev_t dev;
    ino_t ino;
    time_t now, checked, stamped; // checked: last look whether the file was replaced
    char stamp[16];
    char host[65];
    size_t out_len;
    char out[OUT_SIZE];
    char text[2 * RECV_SIZE + sizeof cut_mark];
    char line[16 + 66 + 20 + sizeof text + 1];
    char in[BATCH][RECV_SIZE + 1];
};
syslogd_state *st;


// The console takes what the log file cannot: a line, or a report.
void write_console(const char *p, size_t n)
{
    int fd = open("/dev/console", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_APPEND);
    full_write(fd < 0 ? 2 : fd, p, n);
    if (fd >= 0)
        close(fd);
}

void lock_file(short type)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_len = 1;
    fcntl(st->fd, F_SETLKW, &fl);
}

void close_file()
{
    if (st->fd >= 0)
        close(st->fd);
    st->fd = -1;
}

// Writes out what is buffered. A failing write (a full disk) is reported
// once; the file is opened again for the next line.
void flush_lines()
{
    if (!st->out_len || st->fd < 0)
        return;
    lock_file(F_WRLCK);
    ssize_t n = full_write(st->fd, st->out, st->out_len);
    lock_file(F_UNLCK);
    if (n != ssize_t(st->out_len)) {
        if (!st->failing) {
            char msg[600];
            int len = snprintf(msg, sizeof msg, "%s: %s: %s\n", applet_name, st->path, strerror(errno));
            write_console(msg, size_t(len) < sizeof msg ? size_t(len) : sizeof msg - 1);
        }
        st->failing = true;
        close_file();
    } else {
        st->failing = false;
    }
    st->out_len = 0;
}

void open_file()
{
    struct stat s;
    if (st->fd >= 0 && st->now != st->checked) {
        // Once a second: follow a file that was renamed or removed.
        st->checked = st->now;
        if (stat(st->path, &s) || s.st_ino != st->ino || s.st_dev != st->dev) {
            flush_lines();
            close_file();
        } else {
            st->size = s.st_size + off_t(st->out_len);
        }
    }
    if (st->fd >= 0)
        return;
    st->fd = open_nonblocking_retry(st->path, O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_NONBLOCK);
    if (st->fd >= 0 && !fstat(st->fd, &s)) {
        st->size = s.st_size;
        st->regular = S_ISREG(s.st_mode);
        st->dev = s.st_dev;
        st->ino = s.st_ino;
        st->checked = st->now;
    }
}

void rotate()
{
    flush_lines();
    if (st->fd < 0)
        return;
    if (!st->rotate_count) {
        if (ftruncate(st->fd, 0) == 0)
            st->size = 0;
        return;
    }
    lock_file(F_WRLCK);
    for (unsigned i = st->rotate_count - 1; i > 0; i--) {
        char *from = xasprintf("%s.%u", st->path, i - 1), *to = xasprintf("%s.%u", st->path, i);
        rename(from, to);
        free(from);
        free(to);
    }
    char *first = xasprintf("%s.0", st->path);
    rename(st->path, first);
    free(first);
    lock_file(F_UNLCK);
    close_file();
    open_file();
}

void put_line(const char *p, size_t n)
{
    open_file();
    if (st->fd >= 0 && st->rotate_size && st->regular && st->size > st->rotate_size)
        rotate();
    if (st->fd < 0) {
        write_console(p, n);
        return;
    }
    if (st->out_len + n > OUT_SIZE)
        flush_lines();
    memcpy(st->out + st->out_len, p, n);
    st->out_len += n;
    st->size += off_t(n);
}

char *append(char *q, const char *s, size_t n)
{
    memcpy(q, s, n);
    return q + n;
}

// One message: "<PRI>" (user.notice without it), an optional time stamp,
// the text. cut: the message was longer than the receive buffer.
void handle_message(const char *msg, bool cut)
{
    unsigned pri = 13;
    const char *p = msg;
    if (*p == '<') {
        unsigned v = 0;
        while (*++p >= '0' && *p <= '9')
            if (v <= 1023)
                v = v * 10 + unsigned(*p - '0');
        if (*p == '>')
            p++;
        pri = v > 1023 ? 13 : v;
    }
    if ((pri & 7) >= st->level_limit)
        return;

    char *t = st->text;
    for (; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            *t++ = ' ';
        } else if (c < 32) {
            *t++ = '^';
            *t++ = char(c + 64);
        } else {
            *t++ = char(c);
        }
    }
    if (cut)
        t = append(t, cut_mark, sizeof cut_mark - 1);
    *t = '\0';

    const char *stamp = st->text, *text = st->text + 16;
    size_t len = size_t(t - st->text);
    if (len < 16 || stamp[3] != ' ' || stamp[6] != ' ' || stamp[9] != ':' || stamp[12] != ':' || stamp[15] != ' ') {
        if (st->stamped != st->now) {
            char buf[32];
            ctime_r(&st->now, buf);
            memcpy(st->stamp, buf + 4, 15);
            st->stamped = st->now;
        }
        stamp = st->stamp;
        text = st->text;
    }

    char *q = append(st->line, stamp, 15);
    *q++ = ' ';
    if (!st->short_lines) {
        q = stpcpy(q, st->host);
        *q++ = ' ';
        const char *fac = syslog_code_name(facility_names, 22, pri & ~7u);
        const char *lev = syslog_code_name(priority_names, 12, pri & 7);
        char field[32];
        if (fac && lev)
            snprintf(field, 20, "%s.%s", fac, lev);
        else
            snprintf(field, 20, "<%u>", pri);
        q = stpcpy(q, field);
        *q++ = ' ';
    }
    q = stpcpy(q, text);
    *q++ = '\n';
    put_line(st->line, size_t(q - st->line));
}

// A datagram holds one or more messages, each ended by a zero byte (the
// last one may lack it); empty ones are skipped.
void handle_datagram(char *buf, size_t n, bool truncated)
{
    if (truncated) {
        // Never end inside a UTF-8 sequence.
        size_t i = n;
        while (i > 0 && (static_cast<unsigned char>(buf[i - 1]) & 0xC0) == 0x80)
            i--;
        if (i > 0 && static_cast<unsigned char>(buf[i - 1]) >= 0xC0) {
            unsigned char lead = static_cast<unsigned char>(buf[i - 1]);
            size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (i - 1 + need > n)
                n = i - 1;
        }
    }
    buf[n] = '\0';
    for (char *p = buf, *end = buf + n; p < end;) {
        size_t len = strlen(p);
        if (len)
            handle_message(p, truncated && p + len == end);
        p += len + 1;
    }
}

void log_own(const char *text)
{
    char msg[64];
    snprintf(msg, sizeof msg, "<46>%s", text);
    st->now = time(nullptr);
    handle_message(msg, false);
    flush_lines();
}

// The stop signals are taken only while syslogd waits for messages, so
// the handler never interrupts the writing of a line.
void on_stop(int)
{
    log_own("syslogd exiting");
    puts("syslogd exiting");
    fflush(stdout);
    _exit(1);
}

} // namespace

int syslogd_main(int argc, char **argv)
{
    enum { OPT_m = 1, OPT_n = 2, OPT_O = 4, OPT_l = 8, OPT_S = 16, OPT_s = 32, OPT_b = 64 };
    const char *mark, *file = "/var/log/messages", *level = nullptr, *size = nullptr, *count = nullptr;
    opt_rules = "=0";
    unsigned opt = parse_opts(argc, argv, "m:nO:l:Ss:b:", &mark, &file, &level, &size, &count);
    st = static_cast<syslogd_state *>(xzalloc(sizeof *st));
    st->path = file;
    st->fd = -1;
    st->level_limit = level ? xatou_range(level, 1, 8) : 8;
    st->rotate_size = off_t(size ? xatou_range(size, 0, 2097151) : 200) * 1024;
    st->rotate_count = count ? xatou_range(count, 0, 99) : 1;
    st->short_lines = opt & OPT_S;
    gethostname(st->host, 64);
    *strchrnul(st->host, '.') = '\0';

    if (!(opt & OPT_n))
        daemonize(DAEMON_CHDIR_ROOT);
    umask(0);
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGQUIT}) {
        sigaddset(&stops, sig);
        install_handler(sig, on_stop);
    }
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGHUP, SIG_IGN);
    signal(SIGCHLD, SIG_IGN);

    // A symbolic link /dev/log names the socket (relative to /dev).
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    char target[109];
    ssize_t n = readlink("/dev/log", target, 108);
    if (n > 0) {
        target[n] = '\0';
        size_t at = target[0] == '/' ? 0 : 5;
        memcpy(sa.sun_path, "/dev/", at);
        copy_bounded(sa.sun_path + at, target, sizeof sa.sun_path - at);
    } else {
        strcpy(sa.sun_path, "/dev/log");
    }
    unlink(sa.sun_path);
    int fd = xsocket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    xbind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    if (chmod("/dev/log", 0666))
        die_with_syserror("cannot set permission on /dev/log");

    char start[48];
    snprintf(start, sizeof start, "syslogd started: %s", kovanix_banner);
    log_own(start);

    mmsghdr msgs[BATCH];
    iovec iov[BATCH];
    for (unsigned i = 0; i < BATCH; i++) {
        iov[i] = {st->in[i], RECV_SIZE};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        // Wait for one datagram, then take what else is queued, and write
        // it out together.
        sigprocmask(SIG_UNBLOCK, &stops, nullptr);
        int got = recvmmsg(fd, msgs, BATCH, MSG_WAITFORONE, nullptr);
        sigprocmask(SIG_BLOCK, &stops, nullptr);
        if (got < 0) {
            if (errno != EINTR)
                die_with_syserror("UNIX socket error");
            continue;
        }
        st->now = time(nullptr);
        for (int i = 0; i < got; i++)
            handle_datagram(st->in[i], msgs[i].msg_len, msgs[i].msg_hdr.msg_flags & MSG_TRUNC);
        flush_lines();
    }
}
