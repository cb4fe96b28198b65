// who: list the users logged in, from the utmp file (or FILE), and with
// the options the other entries: boot time (-b), dead processes (-d),
// login processes (-l), processes init started (-p), the run level (-r)
// and clock changes (-t); -u adds idle times and pids, -T the terminal's
// message state, -a all of these. The columns are those of GNU who.
#include "common/common.h"

#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

namespace {

enum {
    W_HEADING = 1 << 0, W_COUNT = 1 << 1, W_ALL = 1 << 2, W_BOOT = 1 << 3, W_DEAD = 1 << 4, W_LOGIN = 1 << 5,
    W_MINE = 1 << 6, W_INIT = 1 << 7, W_RUNLEVEL = 1 << 8, W_SHORT = 1 << 9, W_CLOCK = 1 << 10,
    W_STATE = 1 << 11, W_IDLE = 1 << 12,
};

struct who_columns {
    bool state, idle, pid, exit;
};

std::string field(const char *text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

// One line: name, state, line, time, idle, pid, comment and exit, each in
// its column when shown; trailing blanks are cut.
void print_row(const who_columns &c, const std::string &name, char state, const std::string &line,
               const std::string &when, const std::string &idle, const std::string &pid,
               const std::string &comment, const std::string &exit)
{
    char buf[1024];
    int n = snprintf(buf, sizeof buf, "%-8s", name.c_str());
    if (c.state)
        n += snprintf(buf + n, sizeof buf - size_t(n), " %c", state);
    n += snprintf(buf + n, sizeof buf - size_t(n), " %-12s %-16s", line.c_str(), when.c_str());
    if (c.idle)
        n += snprintf(buf + n, sizeof buf - size_t(n), " %-6s", idle.c_str());
    if (c.pid)
        n += snprintf(buf + n, sizeof buf - size_t(n), " %10s", pid.c_str());
    n += snprintf(buf + n, sizeof buf - size_t(n), " %-8s", comment.c_str());
    if (c.exit)
        n += snprintf(buf + n, sizeof buf - size_t(n), " %-12s", exit.c_str());
    if (n >= int(sizeof buf))
        n = int(sizeof buf) - 1;
    while (n > 0 && buf[n - 1] == ' ')
        n--;
    printf("%.*s\n", n, buf);
}

// The terminal of a session: whether others may write to it ('+', '-',
// '?' when it cannot be examined) and how long it has been idle.
void terminal_state(const std::string &line, time_t now, char *state, std::string *idle)
{
    struct stat st;
    std::string dev = line.compare(0, 5, "/dev/") ? "/dev/" + line : line;
    if (line.empty() || stat(dev.c_str(), &st) != 0) {
        *state = '?';
        *idle = "  ?";
        return;
    }
    *state = (st.st_mode & S_IWGRP) ? '+' : '-';
    time_t quiet = now - st.st_atime;
    if (quiet < 60) {
        *idle = "  .";
    } else if (quiet >= 24 * 3600) {
        *idle = " old";
    } else {
        char t[16];
        snprintf(t, sizeof t, "%02d:%02d", int(quiet / 3600), int(quiet / 60 % 60));
        *idle = t;
    }
}

} // namespace

int who_main(int argc, char **argv)
{
    opt_rules = "?2";
    uint32_t opts = parse_opts(argc, argv, "HqabdlmprstTu");
    argv += optind;
    // "who am i" (or -m): only the terminal on standard input.
    std::string only_line;
    const char *file = nullptr;
    if ((argv[0] && argv[1]) || (opts & W_MINE)) {
        if (argv[0] && !argv[1])
            file = argv[0];
        const char *tty = ttyname(0);
        if (!tty)
            return 1;
        only_line = strncmp(tty, "/dev/", 5) ? tty : tty + 5;
    } else if (argv[0]) {
        file = argv[0];
    }
    if (file && utmpxname(file) != 0)
        die_with_syserror("can't open '%s'", file);
    if (file && access(file, R_OK) != 0)
        die_with_syserror("can't open '%s'", file);

    if (opts & W_ALL)
        opts |= W_BOOT | W_DEAD | W_LOGIN | W_INIT | W_RUNLEVEL | W_CLOCK | W_STATE | W_IDLE;
    const uint32_t kinds = W_BOOT | W_DEAD | W_LOGIN | W_INIT | W_RUNLEVEL | W_CLOCK;
    // Sessions are listed by default and with -u; -T alone keeps them.
    const bool users = !(opts & kinds) || (opts & (W_IDLE | W_ALL));
    who_columns c = {bool(opts & W_STATE), bool(opts & (W_IDLE | W_DEAD | W_LOGIN | W_RUNLEVEL)),
                     bool(opts & (kinds | W_IDLE)), bool(opts & W_DEAD)};

    if ((opts & W_HEADING) && !(opts & W_COUNT))
        print_row(c, "NAME", ' ', "LINE", "TIME", "IDLE", "PID", "COMMENT", "EXIT");
    setutxent();
    const time_t now = time(nullptr);
    unsigned count = 0;
    const char *sep = "";
    while (struct utmpx *u = getutxent()) {
        std::string user = field(u->ut_user, sizeof u->ut_user);
        std::string line = field(u->ut_line, sizeof u->ut_line);
        if (!only_line.empty() && line != only_line)
            continue;
        const short type = u->ut_type;
        if (opts & W_COUNT) {
            if (type == USER_PROCESS) {
                printf("%s%s", sep, user.c_str());
                sep = " ";
                count++;
            }
            continue;
        }
        time_t t = u->ut_tv.tv_sec;
        struct tm tm;
        char when[32] = "";
        if (localtime_r(&t, &tm))
            strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
        std::string pid = std::to_string(u->ut_pid);
        std::string id = "id=" + field(u->ut_id, sizeof u->ut_id);
        std::string host = field(u->ut_host, sizeof u->ut_host);
        char state = ' ';
        std::string idle;
        if (type == USER_PROCESS && users) {
            terminal_state(line, now, &state, &idle);
            print_row(c, user, state, line, when, idle, pid, host.empty() ? "" : "(" + host + ")", "");
        } else if (type == BOOT_TIME && (opts & W_BOOT)) {
            print_row(c, "", ' ', "system boot", when, "", "", "", "");
        } else if (type == NEW_TIME && (opts & W_CLOCK)) {
            print_row(c, "", ' ', "clock change", when, "", "", "", "");
        } else if (type == RUN_LVL && (opts & W_RUNLEVEL)) {
            int level = u->ut_pid % 256, last = u->ut_pid / 256;
            std::string before = last > ' ' && last < 127 && last != 'N' ? std::string("last=") + char(last) : "";
            print_row(c, "", ' ', std::string("run-level ") + char(level), when, "", "", before, "");
        } else if (type == LOGIN_PROCESS && (opts & W_LOGIN)) {
            print_row(c, "LOGIN", ' ', line, when, "", pid, id, "");
        } else if (type == INIT_PROCESS && (opts & W_INIT)) {
            print_row(c, "", ' ', line, when, "", pid, id, "");
        } else if (type == DEAD_PROCESS && (opts & W_DEAD)) {
            std::string exit = "term=" + std::to_string(u->ut_exit.e_termination) +
                               " exit=" + std::to_string(u->ut_exit.e_exit);
            print_row(c, "", ' ', line, when, "", pid, id, exit);
        }
    }
    endutxent();
    if (opts & W_COUNT)
        printf("\n# users=%u\n", count);
    fflush_stdout_or_die();
    return 0;
}
