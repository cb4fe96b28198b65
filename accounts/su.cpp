// su: run a shell or a command as another user, after that user's password.
#include "common/accounts.h"
#include "common/common.h"

#include <cstring>
#include <syslog.h>
#include <unistd.h>

int su_main(int argc, char **argv)
{
    enum { OPT_M = 1, OPT_P = 2, OPT_L = 4, OPT_C = 8, OPT_S = 16 };
    const char *command = nullptr, *shell = nullptr;
    uint32_t opt = parse_opts(argc, argv, "mplc:s:", &command, &shell);
    argv += optind;
    bool login = opt & OPT_L, keep_env = opt & (OPT_M | OPT_P);
    if (argv[0] && !strcmp(argv[0], "-")) {
        login = true;
        argv++;
    }
    const char *target = argv[0] ? *argv++ : "root";

    // "A caller other than root" is the real user: su runs set-uid root.
    uid_t caller_uid = getuid();
    const char *caller = getlogin();
    if (!caller) {
        struct passwd *me = getpwuid(caller_uid);
        caller = me ? me->pw_name : "";
    }
    char *caller_name = xstrdup(caller);
    char tty[32];
    if (!ttyname(2))
        strcpy(tty, "none");
    else
        short_tty_name(2, tty, sizeof tty);
    openlog(applet_name, 0, LOG_AUTH);

    struct passwd *pw = getpwnam(target);
    if (!pw)
        die_with_error("unknown id: %s", target);
    if (!pw->pw_shell || !*pw->pw_shell)
        pw->pw_shell = const_cast<char *>("/bin/sh");
    if (caller_uid != 0 && !password_matches(pw)) {
        syslog(LOG_NOTICE, "%c %s %s:%s", '-', tty, caller_name, pw->pw_name);
        die_with_error("incorrect password");
    }
    syslog(LOG_NOTICE, "%c %s %s:%s", '+', tty, caller_name, pw->pw_name);
    closelog();

    if (!shell && keep_env)
        shell = getenv("SHELL");
    if (shell && caller_uid != 0 && shell_not_listed(pw->pw_shell)) {
        report_error("using restricted shell");
        shell = nullptr;
    }
    if (!shell)
        shell = pw->pw_shell;
    char *chosen = xstrdup(shell);
    xbecome_user(pw);
    prepare_user_environment(chosen, login, !keep_env, pw);
    exec_user_shell(chosen, login, command, argv);
}
