// touch: change file access and modification times, making files that
// do not exist yet (not with -c).
#include "common/common.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
enum { T_ATIME = 1, T_NOCREATE = 2, T_DATE = 4, T_IGNORED = 8, T_NODEREF = 16, T_MTIME = 32, T_REF = 64, T_STAMP = 128 };
}

int touch_main(int argc, char **argv)
{
    const char *date_text = nullptr, *ref_file = nullptr, *stamp = nullptr;
    opt_rules = "-1:d--rt:r--dt:t--dr:?";
    uint32_t opts = parse_opts(argc, argv, "acd:fhmr:t:", &date_text, &ref_file, &stamp);

    // UTIME_NOW unless a time was given; the side not asked for stays.
    struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    if (opts & T_REF) {
        struct stat st;
        if (((opts & T_NODEREF) ? lstat(ref_file, &st) : stat(ref_file, &st)) != 0)
            die_with_syserror("can't stat '%s'", ref_file);
        times[0] = st.st_atim;
        times[1] = st.st_mtim;
    } else if (opts & T_DATE) {
        if (!parse_date_text(date_text, &times[0]))
            die_with_error("invalid date '%s'", date_text);
        times[1] = times[0];
    } else if (opts & T_STAMP) {
        if (!parse_touch_stamp(stamp, &times[0]))
            die_with_error("invalid date '%s'", stamp);
        times[1] = times[0];
    }
    if ((opts & (T_ATIME | T_MTIME)) == T_ATIME)
        times[1].tv_nsec = UTIME_OMIT;
    if ((opts & (T_ATIME | T_MTIME)) == T_MTIME)
        times[0].tv_nsec = UTIME_OMIT;

    int status = 0;
    int flags = (opts & T_NODEREF) ? AT_SYMLINK_NOFOLLOW : 0;
    for (argv += optind; *argv; argv++) {
        const char *path = *argv;
        if (utimensat(AT_FDCWD, path, times, flags) == 0)
            continue;
        if (errno == ENOENT && !(opts & (T_NOCREATE | T_NODEREF))) {
            int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd >= 0) {
                int r = futimens(fd, times);
                close(fd);
                if (r == 0)
                    continue;
            }
        } else if (errno == ENOENT) {
            continue; // -c: a missing file is no error
        }
        report_syserror("can't touch '%s'", path);
        status = 1;
    }
    return status;
}
