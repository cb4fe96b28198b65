// stty: show or change terminal line settings.
#include "common/common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

enum mode_group { G_CONTROL, G_INPUT, G_OUTPUT, G_LOCAL };
enum : unsigned { SANE_SET = 1, SANE_UNSET = 2, REV = 4, HIDDEN = 8 };

struct mode_entry {
    const char *name;
    mode_group group;
    unsigned flags;
    tcflag_t bits;
    tcflag_t mask; // 0: the bits alone
};

const mode_entry modes[] = {
    {"parenb", G_CONTROL, REV, PARENB, 0},
    {"parodd", G_CONTROL, REV, PARODD, 0},
    {"cmspar", G_CONTROL, REV, CMSPAR, 0},
    {"cs5", G_CONTROL, 0, CS5, CSIZE},
    {"cs6", G_CONTROL, 0, CS6, CSIZE},
    {"cs7", G_CONTROL, 0, CS7, CSIZE},
    {"cs8", G_CONTROL, SANE_SET, CS8, CSIZE},
    {"hupcl", G_CONTROL, REV, HUPCL, 0},
    {"hup", G_CONTROL, REV | HIDDEN, HUPCL, 0},
    {"cstopb", G_CONTROL, REV, CSTOPB, 0},
    {"cread", G_CONTROL, SANE_SET | REV, CREAD, 0},
    {"clocal", G_CONTROL, REV, CLOCAL, 0},
    {"crtscts", G_CONTROL, REV, CRTSCTS, 0},

    {"ignbrk", G_INPUT, SANE_UNSET | REV, IGNBRK, 0},
    {"brkint", G_INPUT, SANE_SET | REV, BRKINT, 0},
    {"ignpar", G_INPUT, REV, IGNPAR, 0},
    {"parmrk", G_INPUT, REV, PARMRK, 0},
    {"inpck", G_INPUT, REV, INPCK, 0},
    {"istrip", G_INPUT, SANE_UNSET | REV, ISTRIP, 0},
    {"inlcr", G_INPUT, SANE_UNSET | REV, INLCR, 0},
    {"igncr", G_INPUT, SANE_UNSET | REV, IGNCR, 0},
    {"icrnl", G_INPUT, SANE_SET | REV, ICRNL, 0},
    {"ixon", G_INPUT, REV, IXON, 0},
    {"ixoff", G_INPUT, SANE_UNSET | REV, IXOFF, 0},
    {"tandem", G_INPUT, REV | HIDDEN, IXOFF, 0},
    {"iuclc", G_INPUT, SANE_UNSET | REV, IUCLC, 0},
    {"ixany", G_INPUT, SANE_UNSET | REV, IXANY, 0},
    {"imaxbel", G_INPUT, SANE_SET | REV, IMAXBEL, 0},
    {"iutf8", G_INPUT, SANE_UNSET | REV, IUTF8, 0},

    {"opost", G_OUTPUT, SANE_SET | REV, OPOST, 0},
    {"olcuc", G_OUTPUT, SANE_UNSET | REV, OLCUC, 0},
    {"ocrnl", G_OUTPUT, SANE_UNSET | REV, OCRNL, 0},
    {"onlcr", G_OUTPUT, SANE_SET | REV, ONLCR, 0},
    {"onocr", G_OUTPUT, SANE_UNSET | REV, ONOCR, 0},
    {"onlret", G_OUTPUT, SANE_UNSET | REV, ONLRET, 0},
    {"ofill", G_OUTPUT, SANE_UNSET | REV, OFILL, 0},
    {"ofdel", G_OUTPUT, SANE_UNSET | REV, OFDEL, 0},
    {"nl1", G_OUTPUT, SANE_UNSET, NL1, NLDLY},
    {"nl0", G_OUTPUT, SANE_SET, NL0, NLDLY},
    {"cr3", G_OUTPUT, SANE_UNSET, CR3, CRDLY},
    {"cr2", G_OUTPUT, SANE_UNSET, CR2, CRDLY},
    {"cr1", G_OUTPUT, SANE_UNSET, CR1, CRDLY},
    {"cr0", G_OUTPUT, SANE_SET, CR0, CRDLY},
    {"tab3", G_OUTPUT, SANE_UNSET, TAB3, TABDLY},
    {"tab2", G_OUTPUT, SANE_UNSET, TAB2, TABDLY},
    {"tab1", G_OUTPUT, SANE_UNSET, TAB1, TABDLY},
    {"tab0", G_OUTPUT, SANE_SET, TAB0, TABDLY},
    {"bs1", G_OUTPUT, SANE_UNSET, BS1, BSDLY},
    {"bs0", G_OUTPUT, SANE_SET, BS0, BSDLY},
    {"vt1", G_OUTPUT, SANE_UNSET, VT1, VTDLY},
    {"vt0", G_OUTPUT, SANE_SET, VT0, VTDLY},
    {"ff1", G_OUTPUT, SANE_UNSET, FF1, FFDLY},
    {"ff0", G_OUTPUT, SANE_SET, FF0, FFDLY},

    {"isig", G_LOCAL, SANE_SET | REV, ISIG, 0},
    {"icanon", G_LOCAL, SANE_SET | REV, ICANON, 0},
    {"iexten", G_LOCAL, SANE_SET | REV, IEXTEN, 0},
    {"echo", G_LOCAL, SANE_SET | REV, ECHO, 0},
    {"echoe", G_LOCAL, SANE_SET | REV, ECHOE, 0},
    {"crterase", G_LOCAL, REV | HIDDEN, ECHOE, 0},
    {"echok", G_LOCAL, SANE_SET | REV, ECHOK, 0},
    {"echonl", G_LOCAL, SANE_UNSET | REV, ECHONL, 0},
    {"noflsh", G_LOCAL, SANE_UNSET | REV, NOFLSH, 0},
    {"xcase", G_LOCAL, SANE_UNSET | REV, XCASE, 0},
    {"tostop", G_LOCAL, SANE_UNSET | REV, TOSTOP, 0},
    {"echoprt", G_LOCAL, SANE_UNSET | REV, ECHOPRT, 0},
    {"prterase", G_LOCAL, REV | HIDDEN, ECHOPRT, 0},
    {"echoctl", G_LOCAL, SANE_SET | REV, ECHOCTL, 0},
    {"ctlecho", G_LOCAL, REV | HIDDEN, ECHOCTL, 0},
    {"echoke", G_LOCAL, SANE_SET | REV, ECHOKE, 0},
    {"crtkill", G_LOCAL, REV | HIDDEN, ECHOKE, 0},
    {"flusho", G_LOCAL, SANE_UNSET | REV, FLUSHO, 0},
    {"extproc", G_LOCAL, SANE_UNSET | REV, EXTPROC, 0},
};

struct cc_entry {
    const char *name;
    int index;
    cc_t sane;
};

constexpr cc_t ctrl(char c) { return cc_t(c == '?' ? 0x7f : c & 0x1f); }

const cc_entry control_chars[] = {
    {"intr", VINTR, ctrl('c')},     {"quit", VQUIT, ctrl('\\')},   {"erase", VERASE, ctrl('?')},
    {"kill", VKILL, ctrl('u')},     {"eof", VEOF, ctrl('d')},      {"eol", VEOL, _POSIX_VDISABLE},
    {"eol2", VEOL2, _POSIX_VDISABLE}, {"swtch", VSWTC, _POSIX_VDISABLE}, {"start", VSTART, ctrl('q')},
    {"stop", VSTOP, ctrl('s')},     {"susp", VSUSP, ctrl('z')},    {"rprnt", VREPRINT, ctrl('r')},
    {"werase", VWERASE, ctrl('w')}, {"lnext", VLNEXT, ctrl('v')},  {"discard", VDISCARD, ctrl('o')},
};

struct speed_entry {
    speed_t code;
    unsigned long baud;
};
const speed_entry speeds[] = {
    {B0, 0}, {B50, 50}, {B75, 75}, {B110, 110}, {B134, 134}, {B150, 150}, {B200, 200},
    {B300, 300}, {B600, 600}, {B1200, 1200}, {B1800, 1800}, {B2400, 2400}, {B4800, 4800},
    {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
    {B230400, 230400}, {B460800, 460800}, {B500000, 500000}, {B576000, 576000},
    {B921600, 921600}, {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
    {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000},
    {B4000000, 4000000},
};

tcflag_t &group_flags(struct termios &t, mode_group g)
{
    switch (g) {
    case G_CONTROL: return t.c_cflag;
    case G_INPUT: return t.c_iflag;
    case G_OUTPUT: return t.c_oflag;
    default: return t.c_lflag;
    }
}

bool mode_is_set(const struct termios &t, const mode_entry &m)
{
    tcflag_t mask = m.mask ? m.mask : m.bits;
    return (group_flags(const_cast<struct termios &>(t), m.group) & mask) == m.bits;
}

void set_mode(struct termios &t, const mode_entry &m, bool on)
{
    tcflag_t &f = group_flags(t, m.group);
    tcflag_t mask = m.mask ? m.mask : m.bits;
    if (on)
        f = (f & ~mask) | m.bits;
    else
        f &= ~mask;
}

const mode_entry *find_mode(const char *name)
{
    for (auto &m : modes)
        if (!strcmp(m.name, name))
            return &m;
    return nullptr;
}

void set_named(struct termios &t, const char *list)
{
    // A blank-separated list of modes, each possibly with '-'.
    std::string s = list;
    size_t from = 0;
    while (from < s.size()) {
        size_t end = s.find(' ', from);
        if (end == std::string::npos)
            end = s.size();
        std::string w = s.substr(from, end - from);
        bool off = w[0] == '-';
        set_mode(t, *find_mode(w.c_str() + off), !off);
        from = end + 1;
    }
}

unsigned long baud_of(speed_t code)
{
    for (auto &s : speeds)
        if (s.code == code)
            return s.baud;
    return 0;
}

bool speed_code(const char *text, speed_t *code)
{
    char *end;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (errno || end == text || *end)
        return false;
    for (auto &s : speeds)
        if (s.baud == v) {
            *code = s.code;
            return true;
        }
    return false;
}

// The character display: ^C, ^?, M-x, <undef>.
std::string char_text(cc_t c)
{
    if (c == _POSIX_VDISABLE)
        return "<undef>";
    std::string r;
    if (c >= 0x80) {
        r = "M-";
        c &= 0x7f;
    }
    if (c < 0x20)
        r += '^', r += char(c + '@');
    else if (c == 0x7f)
        r += "^?";
    else
        r += char(c);
    return r;
}

// "^C", "^?", "^-" or "undef", a number, or one character.
bool parse_char(const char *text, cc_t *out)
{
    if (!strcmp(text, "^-") || !strcmp(text, "undef")) {
        *out = _POSIX_VDISABLE;
        return true;
    }
    if (text[0] == '^' && text[1] && !text[2]) {
        *out = text[1] == '?' ? 0x7f : cc_t(text[1] & 0x1f);
        return true;
    }
    if (text[0] && !text[1]) {
        *out = cc_t(text[0]);
        return true;
    }
    char *end;
    errno = 0;
    unsigned long v = strtoul(text, &end, 0);
    if (errno || *end || v > 255)
        return false;
    *out = cc_t(v);
    return true;
}

// Output wrapped at the terminal width, as items separated by blanks.
struct wrapper {
    unsigned width;
    unsigned col = 0;
    void item(const std::string &s)
    {
        if (col > 0) {
            if (long(width) - long(col) < long(s.size())) {
                putchar('\n');
                col = 0;
            } else {
                putchar(' ');
                col++;
            }
        }
        fputs(s.c_str(), stdout);
        col += unsigned(s.size());
    }
    void end_line()
    {
        if (col)
            putchar('\n');
        col = 0;
    }
};

void show(int fd, const struct termios &t, bool all)
{
    wrapper w;
    get_terminal_size(1, &w.width, nullptr);
    unsigned long ispeed = baud_of(cfgetispeed(&t)), ospeed = baud_of(cfgetospeed(&t));
    char buf[96];
    if (ispeed != ospeed)
        snprintf(buf, sizeof buf, "ispeed %lu baud; ospeed %lu baud;", ispeed, ospeed);
    else
        snprintf(buf, sizeof buf, "speed %lu baud;", ospeed);
    w.item(buf);
    struct winsize ws;
    if (all && ioctl(fd, TIOCGWINSZ, &ws) == 0) {
        snprintf(buf, sizeof buf, "rows %u; columns %u;", ws.ws_row, ws.ws_col);
        w.item(buf);
    }
    snprintf(buf, sizeof buf, "line = %u;", unsigned(t.c_line));
    w.item(buf);
    w.end_line();

    bool canon = t.c_lflag & ICANON;
    for (auto &c : control_chars) {
        if (!all && t.c_cc[c.index] == c.sane)
            continue;
        // Without canonical input, eof and eol hold min and time.
        if (!all && !canon && (c.index == VEOF || c.index == VEOL))
            continue;
        w.item(std::string(c.name) + " = " + char_text(t.c_cc[c.index]) + ";");
    }
    if (all || !canon) {
        snprintf(buf, sizeof buf, "min = %u; time = %u;", unsigned(t.c_cc[VMIN]), unsigned(t.c_cc[VTIME]));
        w.item(buf);
    }
    w.end_line();

    for (int g = G_CONTROL; g <= G_LOCAL; g++) {
        for (auto &m : modes) {
            if (m.group != g || (m.flags & HIDDEN))
                continue;
            bool set = mode_is_set(t, m);
            if (all) {
                if (set)
                    w.item(m.name);
                else if (m.flags & REV)
                    w.item(std::string("-") + m.name);
            } else if (set && (m.flags & SANE_UNSET)) {
                w.item(m.name);
            } else if (!set && (m.flags & (SANE_SET | REV)) == (SANE_SET | REV)) {
                w.item(std::string("-") + m.name);
            }
        }
        w.end_line();
    }
}

void sane(struct termios &t)
{
    for (auto &m : modes) {
        if (m.flags & SANE_SET)
            set_mode(t, m, true);
        else if (m.flags & SANE_UNSET)
            set_mode(t, m, false);
    }
    for (auto &c : control_chars)
        t.c_cc[c.index] = c.sane;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// The combination settings; returns false for a word that is none.
bool combination(struct termios &t, const char *word)
{
    bool off = word[0] == '-';
    const char *w = word + off;
    if (!strcmp(w, "raw") || (!strcmp(w, "cooked") && !off)) {
        bool raw = !strcmp(w, "raw") && !off;
        if (raw) {
            set_named(t, "-ignbrk -brkint -ignpar -parmrk -inpck -istrip -inlcr -igncr -icrnl -ixon -ixoff "
                         "-icanon -opost -isig -iuclc -ixany -imaxbel -xcase");
            t.c_cc[VMIN] = 1;
            t.c_cc[VTIME] = 0;
        } else {
            set_named(t, "brkint ignpar istrip icrnl ixon opost isig icanon");
            t.c_cc[VEOF] = ctrl('d');
            t.c_cc[VEOL] = _POSIX_VDISABLE;
        }
    } else if (!strcmp(w, "sane") && !off) {
        sane(t);
    } else if (!strcmp(w, "cbreak")) {
        set_named(t, off ? "icanon" : "-icanon");
    } else if (!strcmp(w, "evenp") || !strcmp(w, "parity")) {
        set_named(t, off ? "-parenb cs8" : "parenb -parodd cs7");
    } else if (!strcmp(w, "oddp")) {
        set_named(t, off ? "-parenb cs8" : "parenb parodd cs7");
    } else if (!strcmp(w, "nl")) {
        set_named(t, off ? "icrnl -inlcr -igncr onlcr -ocrnl -onlret" : "-icrnl -onlcr");
    } else if (!strcmp(w, "ek") && !off) {
        t.c_cc[VERASE] = ctrl('?');
        t.c_cc[VKILL] = ctrl('u');
    } else if (!strcmp(w, "pass8")) {
        set_named(t, off ? "parenb istrip cs7" : "-parenb -istrip cs8");
    } else if (!strcmp(w, "litout")) {
        set_named(t, off ? "parenb istrip opost cs7" : "-parenb -istrip -opost cs8");
    } else if (!strcmp(w, "crt") && !off) {
        set_named(t, "echoe echoctl echoke");
    } else if (!strcmp(w, "dec") && !off) {
        set_named(t, "echoe echoctl echoke -ixany");
        t.c_cc[VINTR] = ctrl('c');
        t.c_cc[VERASE] = ctrl('?');
        t.c_cc[VKILL] = ctrl('u');
    } else if (!strcmp(w, "tabs")) {
        set_named(t, off ? "tab3" : "tab0");
    } else if (!strcmp(w, "lcase") || !strcmp(w, "LCASE")) {
        set_named(t, off ? "-xcase -iuclc -olcuc" : "xcase iuclc olcuc");
    } else {
        return false;
    }
    return true;
}

// The saved form of -g: iflag:oflag:cflag:lflag:cc...
bool parse_saved(const char *text, struct termios &t)
{
    unsigned long v[4 + NCCS];
    size_t n = 0;
    const char *p = text;
    for (;;) {
        char *end;
        errno = 0;
        unsigned long x = strtoul(p, &end, 16);
        if (errno || end == p || n == 4 + NCCS)
            return false;
        v[n++] = x;
        if (!*end)
            break;
        if (*end != ':')
            return false;
        p = end + 1;
    }
    if (n != 4 + NCCS)
        return false;
    t.c_iflag = tcflag_t(v[0]);
    t.c_oflag = tcflag_t(v[1]);
    t.c_cflag = tcflag_t(v[2]);
    t.c_lflag = tcflag_t(v[3]);
    for (size_t i = 0; i < NCCS; i++)
        t.c_cc[i] = cc_t(v[4 + i]);
    return true;
}

[[noreturn]] void bad_argument(const char *arg) { die_with_error("invalid argument '%s'", arg); }

const char *need_value(char **&argv)
{
    if (!argv[1])
        die_with_error("missing argument to '%s'", argv[0]);
    return *++argv;
}

} // namespace

int stty_main(int argc, char **argv)
{
    const char *device = nullptr;
    // Settings such as -echo look like options, so only -a, -g and -F
    // (alone or joined) are taken as options.
    bool all = false, saved = false;
    int i = 1;
    for (; i < argc; i++) {
        const char *a = argv[i];
        if (!strcmp(a, "--")) {
            i++;
            break;
        }
        if (!strcmp(a, "-a") || !strcmp(a, "--all"))
            all = true;
        else if (!strcmp(a, "-g") || !strcmp(a, "--save"))
            saved = true;
        else if (!strcmp(a, "-F") || !strcmp(a, "--file")) {
            if (++i >= argc)
                die_with_usage();
            device = argv[i];
        } else if (!strncmp(a, "-F", 2) && a[2]) {
            device = a + 2;
        } else {
            break;
        }
    }
    char **settings = argv + i;
    if (all && saved)
        die_with_error("the options for verbose and stty-readable output styles are mutually exclusive");
    if ((all || saved) && *settings)
        die_with_error("when specifying an output style, modes may not be set");

    int fd = 0;
    if (device) {
        fd = open(device, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            die_with_syserror("can't open '%s'", device);
        clear_nonblocking(fd);
    } else {
        device = "standard input";
    }
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        die_with_syserror("%s", device);

    if (!*settings) {
        if (saved) {
            printf("%lx:%lx:%lx:%lx", (unsigned long)t.c_iflag, (unsigned long)t.c_oflag,
                   (unsigned long)t.c_cflag, (unsigned long)t.c_lflag);
            for (size_t k = 0; k < NCCS; k++)
                printf(":%x", unsigned(t.c_cc[k]));
            putchar('\n');
        } else {
            show(fd, t, all);
        }
        return 0;
    }

    struct termios want = t;
    bool set_size = false;
    struct winsize ws = {};
    bool print_size = false, print_speed = false;
    for (char **a = settings; *a; a++) {
        const char *w = *a;
        bool off = w[0] == '-';
        speed_t code;
        cc_t ch;
        if (const mode_entry *m = find_mode(w + off)) {
            if (off && !(m->flags & REV))
                bad_argument(w);
            set_mode(want, *m, !off);
        } else if (combination(want, w)) {
        } else if (!strcmp(w, "ispeed") || !strcmp(w, "ospeed")) {
            const char *v = need_value(a);
            if (!speed_code(v, &code))
                bad_argument(v);
            if (w[0] == 'i')
                cfsetispeed(&want, code);
            else
                cfsetospeed(&want, code);
        } else if (!strcmp(w, "rows") || !strcmp(w, "cols") || !strcmp(w, "columns")) {
            const char *v = need_value(a);
            if (!set_size && ioctl(fd, TIOCGWINSZ, &ws) != 0)
                ws = {};
            set_size = true;
            unsigned short n = xatou16(v);
            if (w[0] == 'r')
                ws.ws_row = n;
            else
                ws.ws_col = n;
        } else if (!strcmp(w, "min") || !strcmp(w, "time")) {
            want.c_cc[w[0] == 'm' ? VMIN : VTIME] = cc_t(xatou_range(need_value(a), 0, 255));
        } else if (!strcmp(w, "line")) {
            want.c_line = cc_t(xatou_range(need_value(a), 0, 255));
        } else if (!strcmp(w, "size")) {
            print_size = true;
        } else if (!strcmp(w, "speed")) {
            print_speed = true;
        } else if (speed_code(w, &code)) {
            cfsetispeed(&want, code);
            cfsetospeed(&want, code);
        } else if (strchr(w, ':') && parse_saved(w, want)) {
        } else {
            const cc_entry *c = nullptr;
            for (auto &e : control_chars)
                if (!strcmp(e.name, w))
                    c = &e;
            if (!c)
                bad_argument(w);
            const char *v = need_value(a);
            if (!parse_char(v, &ch))
                bad_argument(v);
            want.c_cc[c->index] = ch;
        }
    }

    if (memcmp(&want, &t, sizeof t) != 0) {
        if (tcsetattr(fd, TCSADRAIN, &want) != 0)
            die_with_syserror("%s", device);
        // The driver may refuse part of a change without saying so.
        struct termios now;
        if (tcgetattr(fd, &now) != 0)
            die_with_syserror("%s", device);
        bool same = now.c_iflag == want.c_iflag && now.c_oflag == want.c_oflag &&
                    now.c_cflag == want.c_cflag && now.c_lflag == want.c_lflag &&
                    !memcmp(now.c_cc, want.c_cc, sizeof now.c_cc);
        if (!same)
            die_with_error("%s: unable to perform all requested operations", device);
    }
    if (set_size && ioctl(fd, TIOCSWINSZ, &ws) != 0)
        die_with_syserror("%s", device);
    if (print_size) {
        if (ioctl(fd, TIOCGWINSZ, &ws) != 0)
            die_with_syserror("%s", device);
        printf("%u %u\n", ws.ws_row, ws.ws_col);
    }
    if (print_speed)
        printf("%lu\n", baud_of(cfgetospeed(&want)));
    return 0;
}
