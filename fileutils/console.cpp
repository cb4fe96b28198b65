// The virtual-console tools: chvt, deallocvt, openvt, loadkmap, clear
// and reset.
#include "common/common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/kd.h>
#include <linux/keyboard.h>
#include <linux/vt.h>

namespace {

bool is_console(int fd)
{
    char type = 0;
    return ioctl(fd, KDGKBTYPE, &type) == 0 && (type == KB_101 || type == KB_84);
}

// A descriptor of the console: the controlling terminal or the console
// devices when they are virtual consoles, else one of the standard ones.
int console_fd()
{
    static const char *const names[] = {"/dev/tty", "/dev/tty0", "/dev/vc/0", "/dev/console"};
    for (const char *name : names) {
        for (int flags : {O_RDWR, O_WRONLY, O_RDONLY}) {
            int fd = open(name, flags | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (is_console(fd))
                return fd;
            close(fd);
            break;
        }
    }
    for (int fd = 0; fd < 3; fd++)
        if (is_console(fd))
            return fd;
    die_with_error("can't open console");
}

void xioctl_vt(int fd, unsigned long request, unsigned long arg, const char *name)
{
    if (ioctl(fd, request, arg) != 0)
        die_with_syserror("%s", name);
}

void activate(int fd, unsigned vt)
{
    xioctl_vt(fd, VT_ACTIVATE, vt, "VT_ACTIVATE");
    xioctl_vt(fd, VT_WAITACTIVE, vt, "VT_WAITACTIVE");
}

unsigned parse_vt(const char *text) { return xatou_range(text, 1, MAX_NR_CONSOLES); }

} // namespace

int chvt_main(int argc, char **argv)
{
    opt_rules = "=1";
    parse_opts(argc, argv, "");
    unsigned vt = parse_vt(argv[optind]);
    activate(console_fd(), vt);
    return 0;
}

int deallocvt_main(int argc, char **argv)
{
    opt_rules = "?1";
    parse_opts(argc, argv, "");
    // No number: every console that is not in use.
    unsigned vt = argv[optind] ? parse_vt(argv[optind]) : 0;
    xioctl_vt(console_fd(), VT_DISALLOCATE, vt, "VT_DISALLOCATE");
    return 0;
}

int openvt_main(int argc, char **argv)
{
    const char *vt_text = nullptr;
    enum { OV_VT = 1, OV_SWITCH = 2, OV_WAIT = 4 };
    uint32_t opts = parse_opts(argc, argv, "+c:sw", &vt_text);
    argv += optind;
    int cfd = console_fd();
    int vt;
    if (opts & OV_VT) {
        vt = int(parse_vt(vt_text));
    } else if (ioctl(cfd, VT_OPENQRY, &vt) != 0 || vt <= 0) {
        die_with_error("can't find a free console");
    }
    struct vt_stat old = {};
    if (ioctl(cfd, VT_GETSTATE, &old) != 0)
        die_with_syserror("VT_GETSTATE");

    char tty[32];
    snprintf(tty, sizeof tty, "/dev/tty%d", vt);
    static char sh[] = "/bin/sh";
    char *shell_argv[] = {sh, nullptr};
    if (!*argv) {
        const char *shell = getenv("SHELL");
        if (shell && *shell)
            shell_argv[0] = const_cast<char *>(shell);
        argv = shell_argv;
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0)
        die_with_syserror("fork");
    if (pid == 0) {
        // A session of its own with the new console as its terminal.
        setsid();
        int fd = open(tty, O_RDWR);
        if (fd < 0)
            die_with_syserror("can't open '%s'", tty);
        ioctl(fd, TIOCSCTTY, 0);
        for (int i = 0; i < 3; i++)
            dup2(fd, i);
        if (fd > 2)
            close(fd);
        if (opts & OV_SWITCH)
            activate(0, unsigned(vt));
        exec_by_name(argv[0], argv);
        report_syserror("can't execute '%s'", argv[0]);
        _exit(errno == ENOENT ? 127 : 126);
    }
    if (!(opts & OV_WAIT))
        return 0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            die_with_syserror("waitpid");
    if (opts & OV_SWITCH) {
        activate(cfd, old.v_active);
        ioctl(cfd, VT_DISALLOCATE, vt);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The binary keymap on standard input: "bkeymap", one flag byte per
// keymap, then for each flagged keymap NR_KEYS 16-bit entries.
int loadkmap_main(int argc, char **argv)
{
    opt_rules = "=0";
    parse_opts(argc, argv, "");
    int fd = console_fd();
    char magic[7];
    if (full_read(0, magic, 7) != 7 || memcmp(magic, "bkeymap", 7))
        die_with_error("not a valid binary keymap");
    unsigned char flags[MAX_NR_KEYMAPS];
    if (full_read(0, flags, sizeof flags) != ssize_t(sizeof flags))
        die_with_error("not a valid binary keymap");
    uint16_t keys[NR_KEYS];
    for (unsigned table = 0; table < MAX_NR_KEYMAPS; table++) {
        if (!flags[table])
            continue;
        if (full_read(0, keys, sizeof keys) != ssize_t(sizeof keys))
            die_with_error("not a valid binary keymap");
        for (unsigned i = 0; i < NR_KEYS; i++) {
            struct kbentry e = {(unsigned char)table, (unsigned char)i, keys[i]};
            if (ioctl(fd, KDSKBENT, &e) != 0)
                die_with_syserror("KDSKBENT");
        }
    }
    return 0;
}

int clear_main(int, char **)
{
    fputs("\033[H\033[J", stdout);
    fflush_stdout_or_die();
    return 0;
}

// reset: the terminal's own reset, visible cursor, then the sane line
// settings through stty.
int reset_main(int, char **)
{
    fputs("\033c\033(B\033[m\033[J\033[?25h", stdout);
    fflush_stdout_or_die();
    if (!isatty(0))
        return 0;
    static char stty[] = "stty", sane[] = "sane";
    char *stty_argv[] = {stty, sane, nullptr};
    exec_by_name(stty, stty_argv);
    die_with_syserror("can't execute 'stty'");
}
