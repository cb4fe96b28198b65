// who: list the users logged in, from the utmp file (or FILE).
#include "common/common.h"

#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <utmpx.h>

int who_main(int argc, char **argv)
{
    opt_rules = "?2";
    uint32_t opts = parse_opts(argc, argv, "Hqa");
    enum { W_HEADING = 1, W_COUNT = 2, W_ALL = 4 };
    argv += optind;
    // "who am i": only the terminal on standard input.
    std::string only_line;
    const char *file = nullptr;
    if (argv[0] && argv[1]) {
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

    if ((opts & W_HEADING) && !(opts & W_COUNT))
        printf("%-8s %-12s %-16s %s\n", "NAME", "LINE", "TIME", "COMMENT");
    setutxent();
    unsigned users = 0;
    const char *sep = "";
    while (struct utmpx *u = getutxent()) {
        if (u->ut_type != USER_PROCESS && !((opts & W_ALL) && u->ut_type != EMPTY))
            continue;
        std::string user(u->ut_user, strnlen(u->ut_user, sizeof u->ut_user));
        std::string line(u->ut_line, strnlen(u->ut_line, sizeof u->ut_line));
        if (!only_line.empty() && line != only_line)
            continue;
        users++;
        if (opts & W_COUNT) {
            printf("%s%s", sep, user.c_str());
            sep = " ";
            continue;
        }
        time_t t = u->ut_tv.tv_sec;
        struct tm tm;
        char when[32] = "";
        if (localtime_r(&t, &tm))
            strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
        std::string host(u->ut_host, strnlen(u->ut_host, sizeof u->ut_host));
        printf("%-8s %-12s %s", user.empty() ? "" : user.c_str(), line.c_str(), when);
        if (!host.empty())
            printf(" (%s)", host.c_str());
        putchar('\n');
    }
    endutxent();
    if (opts & W_COUNT)
        printf("\n# users=%u\n", users);
    return 0;
}
