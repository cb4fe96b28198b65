// vlock: lock this terminal, or with -a every virtual console, until the
// password of the user who ran it is typed.
#include "common/accounts.h"
#include "common/common.h"

#include <csignal>
#include <cstring>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Console switches are refused while the lock holds.
void refuse_release(int) { ioctl(0, VT_RELDISP, 0); }
void acknowledge_acquire(int) { ioctl(0, VT_RELDISP, VT_ACKACQ); }

} // namespace

int vlock_main(int argc, char **argv)
{
    opt_rules = "=0";
    bool all = parse_opts(argc, argv, "a") & 1;
    // The password checked is the real user's: vlock runs set-uid root.
    struct passwd *pw = getpwuid(getuid());
    if (!pw)
        die_with_error("unknown uid %u", unsigned(getuid()));
    struct vt_mode saved_mode, mode;
    if (all) {
        if (ioctl(0, VT_GETMODE, &saved_mode))
            die_with_error("not a virtual console");
        mode = saved_mode;
        mode.mode = VT_PROCESS;
        mode.relsig = SIGUSR1;
        mode.acqsig = SIGUSR2;
        signal(SIGUSR1, refuse_release);
        signal(SIGUSR2, acknowledge_acquire);
        if (ioctl(0, VT_SETMODE, &mode))
            die_with_syserror("VT_SETMODE");
    }
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGHUP})
        signal(sig, SIG_IGN);
    struct termios saved, t;
    bool tty = tcgetattr(0, &saved) == 0;
    if (tty) {
        t = saved;
        t.c_lflag &= ~tcflag_t(ISIG);
        tcsetattr(0, TCSANOW, &t);
    }
    for (;;) {
        printf("%s locked by %s.\n", all ? "All virtual consoles are" : "This terminal is", pw->pw_name);
        fflush(stdout);
        if (password_matches(pw))
            break;
        sleep_at_least(3);
        puts("Incorrect password");
    }
    if (tty)
        tcsetattr(0, TCSANOW, &saved);
    if (all)
        ioctl(0, VT_SETMODE, &saved_mode);
    return 0;
}
