// sync: write out buffered file system data; with files, only theirs
// (-d: data only, -f: the whole file system of each file).
#include "common/common.h"

#include <fcntl.h>
#include <unistd.h>

int sync_main(int argc, char **argv)
{
    opt_rules = "d--f:f--d";
    uint32_t opts = parse_opts(argc, argv, "df");
    if (opts & OPT_CONFLICT) {
        report_error("can't sync data and file system at once");
        return 1;
    }
    argv += optind;
    if (!*argv) {
        sync();
        return 0;
    }
    int status = 0;
    for (; *argv; argv++) {
        int fd = open(*argv, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            fd = open(*argv, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            report_syserror("can't open '%s'", *argv);
            status = 1;
            continue;
        }
        int r = (opts & 2) ? syncfs(fd) : (opts & 1) ? fdatasync(fd) : fsync(fd);
        if (r) {
            report_syserror("can't sync '%s'", *argv);
            status = 1;
        }
        close(fd);
    }
    return status;
}
