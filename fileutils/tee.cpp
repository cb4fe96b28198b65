// tee: copy standard input to standard output and to each FILE.
#include "common/common.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

int tee_main(int argc, char **argv)
{
    static const struct option tee_longs[] = {
        {"append", 0, nullptr, 'a'}, {"ignore-interrupts", 0, nullptr, 'i'}, {nullptr, 0, nullptr, 0}};
    long_opts = tee_longs;
    uint32_t opt = parse_opts(argc, argv, "ai");
    if (opt & 2)
        signal(SIGINT, SIG_IGN);
    int flags = O_WRONLY | O_CREAT | ((opt & 1) ? O_APPEND : O_TRUNC);
    struct output {
        int fd;
        const char *name;
    };
    std::vector<output> outs{{1, "standard output"}};
    int status = 0;
    for (char **p = argv + optind; *p; p++) {
        // "-" is a file name here, as POSIX asks.
        int fd = open_or_warn(*p, flags);
        if (fd < 0)
            status = 1;
        else
            outs.push_back({fd, *p});
    }
    char buf[64 * 1024];
    for (;;) {
        ssize_t r = safe_read(0, buf, sizeof buf);
        if (r == 0)
            break;
        if (r < 0) {
            report_syserror("read error");
            status = 1;
            break;
        }
        for (auto &o : outs) {
            if (o.fd >= 0 && full_write(o.fd, buf, size_t(r)) != r) {
                report_syserror("%s", o.name);
                status = 1;
                if (o.fd > 1)
                    close(o.fd);
                o.fd = -1;
            }
        }
    }
    for (auto &o : outs)
        if (o.fd > 1 && close(o.fd) != 0) {
            report_syserror("%s", o.name);
            status = 1;
        }
    return status;
}
