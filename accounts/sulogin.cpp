// sulogin: root's password on the console for a maintenance shell, or
// Control-D for the normal start-up.
#include "common/accounts.h"
#include "common/common.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <shadow.h>
#include <syslog.h>
#include <unistd.h>

namespace {
void alarm_ends(int) { _exit(1); }
} // namespace

int sulogin_main(int argc, char **argv)
{
    const char *timeout_text = nullptr;
    log_mode = LOGMODE_BOTH;
    openlog(applet_name, 0, LOG_AUTH);
    opt_rules = "?1";
    parse_opts(argc, argv, "t:", &timeout_text);
    unsigned timeout = timeout_text ? xatou(timeout_text) : 0;
    if (argv[optind]) {
        int fd = xopen(argv[optind], O_RDWR);
        for (int i = 0; i < 3; i++)
            dup2(fd, i);
        if (fd > 2)
            close(fd);
    }
    for (int i = 0; i < 3; i++)
        if (!isatty(i)) {
            log_mode = LOGMODE_SYSLOG;
            die_with_error("not a tty");
        }
    static const char *const unsafe[] = {"ENV", "BASH_ENV", "HOME", "IFS", "PATH", "SHELL", "LD_LIBRARY_PATH",
                                         "LD_PRELOAD", "LD_TRACE_LOADED_OBJECTS", "LD_BIND_NOW",
                                         "LD_AOUT_LIBRARY_PATH", "LD_AOUT_PRELOAD", "LD_NOWARN", "LD_KEEPDIR"};
    for (const char *name : unsafe)
        unsetenv(name);
    signal(SIGALRM, alarm_ends);

    struct passwd *pw = getpwuid(0);
    struct spwd *sp = pw ? getspnam(pw->pw_name) : nullptr;
    if (!sp)
        die_with_error("no password entry for 'root'");
    char *hash = xstrdup(sp->sp_pwdp);
    for (;;) {
        char *typed = ask_password(timeout, "Give root password for system maintenance\n"
                                            "(or type Control-D for normal startup):");
        if (!typed || !*typed) {
            report_info("Normal startup");
            return 0;
        }
        bool ok = hash_matches(typed, hash);
        wipe(typed, strlen(typed));
        if (ok)
            break;
        sleep_at_least(3);
        report_error("login incorrect");
    }
    signal(SIGALRM, SIG_DFL);
    report_info("System Maintenance Mode");
    const char *shell = getenv("SUSHELL");
    if (!shell)
        shell = getenv("sushell");
    if (!shell)
        shell = pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/sh";
    exec_user_shell(shell, true, nullptr, nullptr);
}
