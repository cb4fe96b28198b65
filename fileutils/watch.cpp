// watch: run a command again and again, showing its output full-screen.
#include "common/common.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Seconds with an optional fraction, at least a tenth.
struct timespec parse_interval(const char *text)
{
    char *end;
    errno = 0;
    double v = strtod(text, &end);
    if (errno || end == text || *end || !(v >= 0) || v > 1e9 || !isdigit((unsigned char)*text))
        die_with_error("invalid number '%s'", text);
    if (v < 0.1)
        v = 0.1;
    struct timespec t;
    t.tv_sec = time_t(v);
    t.tv_nsec = long((v - double(t.tv_sec)) * 1e9);
    return t;
}

} // namespace

int watch_main(int argc, char **argv)
{
    const char *interval_text = "2";
    opt_rules = "-1";
    uint32_t opts = parse_opts(argc, argv, "+n:t", &interval_text);
    bool no_title = opts & 2;
    use_locale(LC_TIME); // the date in the title
    struct timespec interval = parse_interval(interval_text);
    std::string command;
    for (argv += optind; *argv; argv++) {
        if (!command.empty())
            command += ' ';
        command += *argv;
    }
    char interval_shown[32];
    snprintf(interval_shown, sizeof interval_shown, "%.1f",
             double(interval.tv_sec) + double(interval.tv_nsec) / 1e9);

    for (;;) {
        unsigned width = 80;
        get_terminal_size(1, &width, nullptr);
        fputs("\033[H\033[J", stdout);
        if (!no_title) {
            char head[256], stamp[64];
            time_t now = time(nullptr);
            struct tm tm;
            localtime_r(&now, &tm);
            strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &tm);
            int n = snprintf(head, sizeof head, "Every %ss: %s", interval_shown, command.c_str());
            // The time goes to the right edge when there is room.
            size_t left = size_t(n) < sizeof head ? size_t(n) : sizeof head - 1;
            size_t right = strlen(stamp);
            if (left + 1 + right <= width)
                printf("%s%*s\n\n", head, int(width - left), stamp);
            else
                printf("%s\n\n", head);
        }
        // A screen that can no longer be shown ends the watch.
        fflush_stdout_or_die();
        pid_t pid = fork();
        if (pid < 0)
            die_with_syserror("fork");
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            report_syserror("can't execute '/bin/sh'");
            _exit(127);
        }
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        struct timespec t = interval;
        while (nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
    }
}
