// login: check a user's password on this terminal, record the session in
// utmp and wtmp, and start the user's shell; when it ends, the session is
// marked ended there.
#include "common/accounts.h"
#include "common/common.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <utmpx.h>

namespace {

constexpr int LOGIN_TIMEOUT = 60;

void timed_out(int)
{
    clear_nonblocking(1);
    clear_nonblocking(2);
    printf("\r\nLogin timed out after %d seconds\r\n", LOGIN_TIMEOUT);
    fflush(stdout);
    _exit(0);
}

pid_t session_child;
void pass_on(int sig)
{
    if (session_child > 0)
        kill(session_child, sig);
}

// Reads the user name after the prompt; exits 1 at end of input, after ten
// empty lines or on a line too long.
void read_user_name(char *name)
{
    for (int empty = 0;;) {
        show_login_prompt();
        int c;
        do
            c = getchar();
        while (c == ' ' || c == '\t');
        if (c == EOF)
            exit(1);
        if (c == '\n' || c == '\r') {
            if (++empty == 10)
                exit(1);
            continue;
        }
        name[0] = char(c);
        if (!fgets(name + 1, 30, stdin) || !strpbrk(name + 1, "\n"))
            exit(1);
        char *p = name;
        while (isgraph(static_cast<unsigned char>(*p)))
            p++;
        *p = '\0';
        return;
    }
}

bool tty_in_securetty(const char *tty)
{
    FILE *f = fopen("/etc/securetty", "r");
    if (!f)
        return errno == ENOENT;
    bool found = false;
    while (char *line = read_line_chomped(f)) {
        size_t n = strlen(line);
        while (n && isspace(static_cast<unsigned char>(line[n - 1])))
            line[--n] = '\0';
        if (line[0] && line[0] != '#' && !strcmp(line, tty))
            found = true;
        free(line);
    }
    fclose(f);
    return found;
}

void write_accounting(struct utmpx &u)
{
    touch_accounting_file("/var/run/utmp");
    touch_accounting_file("/var/log/wtmp");
    utmpxname("/var/run/utmp");
    setutxent();
    pututxline(&u);
    endutxent();
    updwtmpx("/var/log/wtmp", &u);
}

void set_now(struct utmpx &u)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    u.ut_tv.tv_sec = tv.tv_sec;
    u.ut_tv.tv_usec = tv.tv_usec;
}

void show_nologin(uid_t uid)
{
    FILE *f = fopen("/etc/nologin", "r");
    if (f) {
        for (int c; (c = getc(f)) != EOF;) {
            if (c == '\n')
                putchar('\r');
            putchar(c);
        }
        fclose(f);
    } else {
        fputs("\r\nSystem closed for routine maintenance\r\n", stdout);
    }
    if (uid) {
        fflush(stdout);
        exit(1);
    }
    fputs("\r\n[Disconnect bypassed -- root login allowed.]\r\n", stdout);
}

} // namespace

int login_main(int argc, char **argv)
{
    message_end = "\r\n";
    signal(SIGALRM, timed_out);
    alarm(LOGIN_TIMEOUT);
    daemonize(DAEMON_ONLY_SANITIZE | DAEMON_CLOSE_EXTRA_FDS);
    const char *preauth = nullptr, *host = nullptr;
    opt_rules = "?1";
    uint32_t opt = parse_opts(argc, argv, "f:h:p", &preauth, &host);
    if ((opt & 1) && getuid() != 0)
        die_with_error("-f is for root only");
    char name[32] = "";
    if (preauth)
        copy_bounded(name, preauth, sizeof name);
    if (argv[optind])
        copy_bounded(name, argv[optind], sizeof name);
    for (int fd = 0; fd < 3; fd++)
        if (!isatty(fd))
            return 1;

    char tty[32];
    short_tty_name(0, tty, sizeof tty);
    char suffix[340];
    if (host)
        snprintf(suffix, sizeof suffix, " on '%.100s' from '%.200s'", tty, host);
    else
        snprintf(suffix, sizeof suffix, " on '%.100s'", tty);

    struct utmpx entry = {};
    utmpxname("/var/run/utmp");
    setutxent();
    bool have_entry = false;
    while (struct utmpx *u = getutxent())
        if (u->ut_pid == getpid() && (u->ut_type == LOGIN_PROCESS || u->ut_type == USER_PROCESS) &&
            u->ut_line[0] && u->ut_id[0]) {
            entry = *u;
            have_entry = true;
            break;
        }
    endutxent();
    if (!have_entry) {
        if (getuid() != 0)
            die_with_error("no utmp entry found");
        entry.ut_type = LOGIN_PROCESS;
        entry.ut_pid = getpid();
        strncpy(entry.ut_line, tty, sizeof entry.ut_line);
        strncpy(entry.ut_id, strlen(tty) > 3 ? tty + 3 : tty, sizeof entry.ut_id);
        strncpy(entry.ut_user, "LOGIN", sizeof entry.ut_user);
        set_now(entry);
    }
    if (host)
        strncpy(entry.ut_host, host, sizeof entry.ut_host);

    openlog(applet_name, LOG_PID | LOG_CONS | LOG_NOWAIT, LOG_AUTH);
    struct passwd *pw = nullptr;
    for (int failures = 0;;) {
        if (!name[0])
            read_user_name(name);
        pw = getpwnam(name);
        bool ok = pw && pw->pw_passwd[0] != '!' && pw->pw_passwd[0] != '*';
        if (!pw)
            strcpy(name, "UNKNOWN");
        if (!(ok && preauth)) {
            ok = ok && (pw->pw_uid != 0 || tty_in_securetty(tty));
            // Every name is asked for its password, so that the answer
            // never tells which names exist, are locked or are refused.
            if (ok) {
                ok = password_matches(pw);
            } else if (char *typed = ask_password(0, "Password: ")) {
                wipe(typed, strlen(typed));
            }
        }
        if (ok)
            break;
        sleep_at_least(3);
        puts("Login incorrect");
        fflush(stdout);
        if (++failures == 3) {
            syslog(LOG_WARNING, "invalid password for '%s'%s", name, suffix);
            return 1;
        }
        name[0] = '\0';
        preauth = nullptr;
    }
    alarm(0);
    if (access("/etc/nologin", F_OK) == 0)
        show_nologin(pw->pw_uid);

    entry.ut_type = USER_PROCESS;
    strncpy(entry.ut_user, pw->pw_name, sizeof entry.ut_user);
    set_now(entry);
    write_accounting(entry);

    if (fchown(0, pw->pw_uid, pw->pw_gid) || fchmod(0, 0600))
        report_syserror("%s", tty);
    fflush(stdout);
    // The shell runs in a child; this process waits, as root, to mark the
    // session ended in utmp and wtmp.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    session_child = fork();
    if (session_child < 0)
        die_with_syserror("fork");
    if (session_child > 0) {
        signal(SIGHUP, pass_on);
        signal(SIGTERM, pass_on);
        closelog();
        int status;
        waitpid_retry(session_child, &status);
        entry.ut_type = DEAD_PROCESS;
        memset(entry.ut_user, 0, sizeof entry.ut_user);
        memset(entry.ut_host, 0, sizeof entry.ut_host);
        set_now(entry);
        write_accounting(entry);
        return 0;
    }
    xbecome_user(pw);
    const char *shell = pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/sh";
    prepare_user_environment(shell, true, true, pw);
    if (FILE *motd = fopen("/etc/motd", "r"))
        print_file_and_close(motd);
    if (pw->pw_uid == 0)
        syslog(LOG_INFO, "root login%s", suffix);
    signal(SIGALRM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGTSTP, SIG_DFL);
    exec_user_shell(shell, true, nullptr, nullptr);
}
