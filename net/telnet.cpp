// telnet: an interactive client with option negotiation (echo, suppress
// go-ahead, window size, terminal type, user name) and an escape
// character that leads to a small command prompt.
#include "common/common.h"
#include "net/telnet_protocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct telnet_client {
    int fd;
    bool tty, raw_mode, server_echo, naws;
    termios saved;
    const char *user;
    uint8_t escape;
    uint8_t state[256]; // options we agreed to: bit 1 ours (WILL), bit 2 theirs (DO)
};

telnet_client C;
volatile sig_atomic_t window_changed;

void send_bytes(const void *p, size_t n)
{
    if (full_write(C.fd, p, n) != ssize_t(n))
        die_with_syserror("write");
}

void send_option(uint8_t verb, uint8_t option)
{
    uint8_t b[3] = {TELNET_IAC, verb, option};
    send_bytes(b, 3);
}

void send_sb(uint8_t option, const uint8_t *data, size_t n)
{
    uint8_t b[300];
    size_t k = 0;
    b[k++] = TELNET_IAC, b[k++] = TELNET_SB, b[k++] = option;
    k += telnet_escape(data, n < 128 ? n : 128, b + k);
    b[k++] = TELNET_IAC, b[k++] = TELNET_SE;
    send_bytes(b, k);
}

void send_window_size()
{
    winsize ws{};
    if (!C.naws || ioctl(0, TIOCGWINSZ, &ws))
        return;
    uint8_t d[4] = {uint8_t(ws.ws_col >> 8), uint8_t(ws.ws_col), uint8_t(ws.ws_row >> 8), uint8_t(ws.ws_row)};
    send_sb(TELOPT_NAWS, d, 4);
}

// Character mode when the server echoes, line mode otherwise.
void set_mode(bool raw)
{
    if (!C.tty)
        return;
    termios t = C.saved;
    if (raw) {
        t.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
        t.c_iflag &= ~tcflag_t(ICRNL | IXON);
        t.c_oflag &= ~tcflag_t(OPOST);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
    }
    tcsetattr(0, TCSADRAIN, &t);
    C.raw_mode = raw;
}

void on_command(void *, uint8_t verb, uint8_t option, const uint8_t *sb, size_t sb_len)
{
    bool ours = verb == TELNET_DO || verb == TELNET_DONT;
    bool yes = verb == TELNET_DO || verb == TELNET_WILL;
    if (verb == TELNET_SB) {
        if (option == TELOPT_TTYPE && sb_len && sb[0] == 1) {
            const char *term = getenv("TERM");
            uint8_t d[64] = {0};
            size_t n = strlen(term ? term : "dumb");
            n = n > 60 ? 60 : n;
            memcpy(d + 1, term ? term : "dumb", n);
            send_sb(TELOPT_TTYPE, d, n + 1);
        } else if (option == TELOPT_NEW_ENVIRON && sb_len && sb[0] == 1) {
            uint8_t d[80] = {0, 0};
            size_t k = 1;
            if (C.user) {
                d[k++] = 3; // USERVAR
                memcpy(d + k, "USER", 4), k += 4;
                d[k++] = 1; // VALUE
                size_t n = strlen(C.user) > 60 ? 60 : strlen(C.user);
                memcpy(d + k, C.user, n), k += n;
            }
            send_sb(TELOPT_NEW_ENVIRON, d, k);
        }
        return;
    }
    if (verb < TELNET_WILL)
        return;
    bool accept;
    if (ours)
        accept = option == TELOPT_NAWS || option == TELOPT_TTYPE || option == TELOPT_SGA ||
                 (option == TELOPT_NEW_ENVIRON && C.user) || option == TELOPT_BINARY;
    else
        accept = option == TELOPT_ECHO || option == TELOPT_SGA || option == TELOPT_BINARY;
    uint8_t bit = ours ? 1 : 2;
    bool now = yes && accept;
    // Answer only changes of state, so that two sides never loop.
    if (bool(C.state[option] & bit) != now || (yes && !accept)) {
        if (now)
            C.state[option] |= bit;
        else
            C.state[option] &= uint8_t(~bit);
        send_option(ours ? (now ? TELNET_WILL : TELNET_WONT) : (now ? TELNET_DO : TELNET_DONT), option);
    }
    if (option == TELOPT_NAWS && ours) {
        C.naws = now;
        send_window_size();
    }
    if (option == TELOPT_ECHO && !ours) {
        C.server_echo = now;
        set_mode(now);
    }
}

void restore_terminal()
{
    if (C.tty)
        tcsetattr(0, TCSADRAIN, &C.saved);
}

// The escape character's prompt; false to leave.
bool escape_prompt()
{
    bool was_raw = C.raw_mode;
    set_mode(false);
    fputs("\r\ntelnet> ", stdout);
    fflush(stdout);
    char line[64];
    bool stay = true;
    if (!fgets(line, sizeof line, stdin)) {
        stay = false;
    } else {
        chomp(line);
        if (!strcmp(line, "quit") || !strcmp(line, "q") || !strcmp(line, "close") || !strcmp(line, "c"))
            stay = false;
        else if (!strcmp(line, "z")) {
            restore_terminal();
            kill(0, SIGTSTP);
        } else if (*line)
            fputs("close, quit, z (suspend); empty: back\n", stdout);
    }
    set_mode(was_raw);
    return stay;
}

void on_winch(int)
{
    window_changed = 1;
}

enum : uint32_t { OPT_E = 1, OPT_L = 2 };

} // namespace

int telnet_main(int argc, char **argv)
{
    const char *escape = nullptr;
    opt_rules = "-1:?2";
    uint32_t opt = parse_opts(argc, argv, "e:l:", &escape, &C.user);
    C.escape = 0x1d; // ^]
    if (opt & OPT_E)
        C.escape = !strcmp(escape, "none") ? 0 : escape[0] == '^' && escape[1] ? uint8_t(escape[1] & 0x1f)
                                                                                 : uint8_t(escape[0]);
    int port = port_by_name(argv[optind + 1], "tcp", 23);
    socket_address *a = xhost_to_sockaddr(argv[optind], port);
    char *text = sockaddr_to_numeric_host(&a->u.sa);
    printf("Trying %s...\n", text ? text : argv[optind]);
    fflush(stdout);
    C.fd = xsocket(a->u.sa.sa_family, SOCK_STREAM, 0);
    xconnect_address(C.fd, a);
    printf("Connected to %s.\n", argv[optind]);
    if (C.escape)
        printf("Escape character is '%s%c'.\n", C.escape < 32 ? "^" : "", C.escape < 32 ? C.escape + '@' : C.escape);
    fflush(stdout);
    C.tty = isatty(0) && tcgetattr(0, &C.saved) == 0;
    install_handler(SIGWINCH, on_winch);
    signal(SIGPIPE, SIG_IGN);
    if (C.user) {
        C.state[TELOPT_NEW_ENVIRON] |= 1;
        send_option(TELNET_WILL, TELOPT_NEW_ENVIRON);
    }
    telnet_reader reader{};
    pollfd p[2] = {{0, POLLIN, 0}, {C.fd, POLLIN, 0}};
    uint8_t buf[4096], out[8200];
    int status = 0;
    for (;;) {
        if (window_changed) {
            window_changed = 0;
            send_window_size();
        }
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[1].revents) {
            ssize_t n = safe_read(C.fd, buf, sizeof buf);
            if (n <= 0) {
                printf("%sConnection closed by foreign host.\n", C.raw_mode ? "\r\n" : "\n");
                break;
            }
            size_t k = telnet_read(&reader, buf, size_t(n), out, on_command, nullptr);
            full_write(1, out, k);
        }
        if (p[0].revents) {
            ssize_t n = safe_read(0, buf, sizeof buf);
            if (n <= 0) {
                p[0].fd = -1; // no more input: the server still talks until it closes
                continue;
            }
            size_t k = 0;
            bool leave = false;
            for (ssize_t i = 0; i < n && !leave; i++) {
                uint8_t c = buf[i];
                if (C.tty && C.escape && c == C.escape) {
                    send_bytes(out, k);
                    k = 0;
                    leave = !escape_prompt();
                    continue;
                }
                if (c == TELNET_IAC)
                    out[k++] = TELNET_IAC;
                if (c == '\n' && !C.raw_mode) {
                    out[k++] = '\r';
                } else if (c == '\r' && C.raw_mode) {
                    out[k++] = '\r';
                    c = 0;
                }
                out[k++] = c;
            }
            if (leave) {
                printf("Connection closed.\n");
                break;
            }
            send_bytes(out, k);
        }
    }
    restore_terminal();
    fflush(stdout);
    return status;
}
