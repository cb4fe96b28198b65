// getty: open a terminal line, set its speed and modes, show the issue
// text and a login prompt, read a user name and run the login program.
#include "common/accounts.h"
#include "common/common.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>
#include <utmpx.h>

namespace {

enum : uint32_t {
    G_INIT = 1, G_LOCAL = 2, G_HOST = 4, G_ISSUE = 8, G_FLOW = 16, G_I = 32, G_LOGIN = 64,
    G_MODEM = 128, G_TIMEOUT = 256, G_WAIT = 512, G_NOPROMPT = 1024,
};

const unsigned rates[] = {0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200,
                          38400, 57600, 115200, 230400, 460800};
const speed_t codes[] = {B0, B50, B75, B110, B134, B150, B200, B300, B600, B1200, B1800, B2400, B4800,
                         B9600, B19200, B38400, B57600, B115200, B230400, B460800};

// The speed code of a decimal rate; false for 0 or an unknown rate.
bool speed_code(unsigned long rate, speed_t *code)
{
    for (unsigned i = 1; i < sizeof rates / sizeof *rates; i++)
        if (rates[i] == rate) {
            *code = codes[i];
            return true;
        }
    return false;
}

enum { PARITY_ODD = 1, PARITY_EVEN = 2 };

// A byte with the parity bit that makes the recorded parity.
char with_parity(unsigned char c, unsigned parity)
{
    if (parity != PARITY_ODD && parity != PARITY_EVEN)
        return char(c);
    bool odd_bits = __builtin_popcount(c & 0x7f) & 1;
    if (odd_bits == (parity == PARITY_EVEN))
        c |= 0x80;
    return char(c);
}

void set_speed(struct termios &t, speed_t code)
{
    t.c_cflag = (t.c_cflag & ~tcflag_t(CBAUD | CBAUDEX)) | code;
}

} // namespace

int getty_main(int argc, char **argv)
{
    setsid();
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, 1);
        dup2(null_fd, 2);
    }
    for (int fd = 3; fd < 1024; fd++)
        close(fd);
    die_delay = 10;
    message_end = "\r\n";
    openlog(applet_name, LOG_PID, LOG_AUTH);
    log_mode = LOGMODE_BOTH;

    const char *init = nullptr, *host = nullptr, *issue = "/etc/issue", *login = "/bin/login", *timeout_text = nullptr;
    opt_rules = "-1";
    uint32_t opt = parse_opts(argc, argv, "I:LH:f:hil:mt:wn", &init, &host, &issue, &login, &timeout_text);
    argv += optind;
    unsigned timeout = timeout_text ? xatou_range(timeout_text, 1, INT_MAX) : 0;
    const char *port = argv[0], *speed_list = argv[1];
    if (speed_list && isdigit(static_cast<unsigned char>(port[0]))) {
        port = argv[1];
        speed_list = argv[0];
    }
    speed_t speeds[10];
    int nspeeds = 0;
    if (speed_list) {
        char *list = xstrdup(speed_list);
        for (char *item = strtok(list, ","); item; item = strtok(nullptr, ",")) {
            if (nspeeds == 10)
                die_with_error("too many alternate speeds");
            char *end;
            errno = 0;
            unsigned long rate = strtoul(item, &end, 10);
            if (*end || errno || !speed_code(rate, &speeds[nspeeds]))
                die_with_error("bad speed: %s", item);
            nspeeds++;
        }
        free(list);
    }
    if (argv[0] && argv[1] && argv[2])
        xsetenv("TERM", argv[2]);

    // The accounting record of this line.
    touch_accounting_file("/var/run/utmp");
    utmpxname("/var/run/utmp");
    setutxent();
    struct utmpx ut = {};
    bool found = false;
    while (struct utmpx *u = getutxent())
        if (u->ut_type == INIT_PROCESS && u->ut_pid == getpid()) {
            ut = *u;
            found = true;
            break;
        }
    if (!found && strlen(port) > 3)
        strncpy(ut.ut_id, port + 3, sizeof ut.ut_id);
    strncpy(ut.ut_user, "LOGIN", sizeof ut.ut_user);
    strncpy(ut.ut_line, port, sizeof ut.ut_line);
    if (host)
        strncpy(ut.ut_host, host, sizeof ut.ut_host);
    struct timeval now;
    gettimeofday(&now, nullptr);
    ut.ut_tv.tv_sec = now.tv_sec;
    ut.ut_tv.tv_usec = now.tv_usec;
    ut.ut_pid = getpid();
    ut.ut_type = LOGIN_PROCESS;
    pututxline(&ut);
    endutxent();
    touch_accounting_file("/var/log/wtmp");
    updwtmpx("/var/log/wtmp", &ut);

    bool on_stdin = !strcmp(port, "-");
    if (on_stdin) {
        int fl = fcntl(0, F_GETFL);
        if (fl < 0 || (fl & O_ACCMODE) != O_RDWR)
            die_with_error("stdin is not open for read/write");
    } else {
        xchdir("/dev");
        struct stat st;
        if (stat(port, &st) || !S_ISCHR(st.st_mode))
            die_with_error("%s: not a character device", port);
        int fd = open(port, O_RDWR | O_NONBLOCK);
        if (fd < 0)
            die_with_syserror("%s", port);
        if (fd != 0 && dup2(fd, 0) != 0)
            die_with_syserror("%s: dup", port);
        if (fd != 0)
            close(fd);
    }
    dup2(0, 1);
    dup2(0, 2);

    struct termios t;
    if (tcgetattr(0, &t))
        die_with_syserror("%s: ioctl(TCGETS)", port);
    if (!on_stdin) {
        if (fchown(0, 0, 0) || fchmod(0, 0622))
            report_syserror("%s", port);
        xchdir("/");
    }
    ioctl(0, TIOCSCTTY, 1);
    tcsetpgrp(0, getpid());
    tcflush(0, TCIOFLUSH);

    speed_t current = cfgetospeed(&t);
    t.c_cflag = (nspeeds ? speeds[0] : current) | CS8 | CREAD | HUPCL;
    if (opt & G_LOCAL)
        t.c_cflag |= CLOCAL;
    if (opt & G_FLOW)
        t.c_cflag |= CRTSCTS;
    t.c_iflag = t.c_lflag = 0;
    t.c_oflag = OPOST | ONLCR;
    t.c_line = 0;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &t);
    clear_nonblocking(0);
    if (!(opt & G_LOCAL))
        clear_nonblocking(1);

    if (init) {
        std::string text;
        for (const char *p = init; *p;) {
            if (*p == '\\' && p[1]) {
                p++;
                text += parse_escape(&p);
            } else {
                text += *p++;
            }
        }
        full_write(1, text.data(), text.size());
    }
    if (opt & G_MODEM) {
        struct termios m = t;
        m.c_iflag |= ISTRIP;
        m.c_cc[VMIN] = 0;
        tcsetattr(0, TCSANOW, &m);
        sleep(1);
        static char buf[8192];
        ssize_t n = read(0, buf, sizeof buf - 1);
        if (n > 0) {
            buf[n] = '\0';
            char *d = buf;
            while (*d && !isdigit(static_cast<unsigned char>(*d)))
                d++;
            speed_t code;
            if (*d && speed_code(strtoul(d, nullptr, 10), &code))
                set_speed(t, code);
        }
        tcsetattr(0, TCSANOW, &t);
    }
    if (opt & G_TIMEOUT)
        alarm(timeout);
    if (opt & G_WAIT) {
        for (unsigned char c = 0; (c & 0x7f) != '\r' && (c & 0x7f) != '\n';)
            if (read(0, &c, 1) <= 0)
                return 0;
    }

    std::string name;
    unsigned char erase = 127, kill_char = 21;
    unsigned parity = 0;
    bool ended_by_cr = false;
    if (!(opt & G_NOPROMPT)) {
        sleep(1);
        tcflush(0, TCIFLUSH);
        int speed_index = 0;
        while (name.empty()) {
            show_issue_file(issue, port);
            show_login_prompt();
            for (;;) {
                unsigned char c;
                ssize_t n = read(0, &c, 1);
                if (n == 0 || (n < 0 && (errno == EINTR || errno == EIO)))
                    return 0;
                if (n < 0)
                    die_with_syserror("%s: read", port);
                if (c == 0 && nspeeds > 1) {
                    speed_index = (speed_index + 1) % nspeeds;
                    set_speed(t, speeds[speed_index]);
                    tcsetattr(0, TCSANOW, &t);
                    name.clear();
                    break;
                }
                if (c & 0x80)
                    parity |= __builtin_popcount(c & 0x7f) & 1 ? PARITY_EVEN : PARITY_ODD;
                c &= 0x7f;
                if (c == 4)
                    return 0;
                if (c == 8 || c == '#' || c == 127 || c == 21 || c == '@') {
                    bool whole = c == 21 || c == '@';
                    if (whole)
                        kill_char = c;
                    else
                        erase = c;
                    for (size_t k = whole ? name.size() : !name.empty(); k; k--) {
                        char seq[3] = {with_parity(8, parity), with_parity(' ', parity), with_parity(8, parity)};
                        full_write(1, seq, 3);
                        name.pop_back();
                    }
                } else if (c == '\r' || c == '\n') {
                    ended_by_cr = c == '\r';
                    break;
                } else if (isprint(c)) {
                    if (name.size() >= 8191)
                        die_with_error("%s: input overrun", port);
                    char e = with_parity(c, parity);
                    full_write(1, &e, 1);
                    name += char(c);
                }
            }
        }
    }
    alarm(0);

    t.c_cc[VINTR] = 3;
    t.c_cc[VQUIT] = 28;
    t.c_cc[VERASE] = erase;
    t.c_cc[VKILL] = kill_char;
    t.c_cc[VEOF] = 4;
    t.c_cc[VEOL] = '\n';
    t.c_cc[VSWTC] = 0;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOKE;
    t.c_iflag = IXON | IXOFF | (ended_by_cr ? ICRNL : 0);
    t.c_oflag = OPOST | (ended_by_cr ? ONLCR : 0);
    if (parity) {
        if (parity == PARITY_ODD)
            t.c_cflag |= PARENB | PARODD;
        else if (parity == PARITY_EVEN)
            t.c_cflag |= PARENB;
        t.c_iflag |= INPCK | ISTRIP;
        t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE)) | CS7;
    }
    if (opt & G_FLOW)
        t.c_cflag |= CRTSCTS;
    if (tcsetattr(0, TCSANOW, &t))
        die_with_syserror("%s: ioctl(TCSETS)", port);
    full_write(1, "\n", 1);
    if (opt & G_NOPROMPT)
        execl(login, login, "--", (char *)nullptr);
    else
        execl(login, login, "--", name.c_str(), (char *)nullptr);
    die_with_syserror("%s: can't exec %s", port, login);
}
