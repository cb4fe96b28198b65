// du: estimate the disk space that files and directories take.
#include "common/common.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

enum {
    DU_ALL = 1, DU_TOTAL = 2, DU_DEPTH = 4, DU_HUMAN = 8, DU_KILO = 16, DU_DEREF = 32,
    DU_MEGA = 64, DU_SUMMARY = 128, DU_COUNT_LINKS = 256, DU_ONEFS = 512, DU_TOP_DEREF = 1024, DU_H = 2048,
};

struct du_state {
    uint32_t opts;
    unsigned long unit; // display unit in bytes; 0: human-readable
    long max_depth;     // -1: no limit
    dev_t top_dev;
    std::set<std::pair<dev_t, ino_t>> seen; // files with several links, counted once
    bool failed = false;
};

void print_size(uint64_t blocks512, const char *path, du_state &s)
{
    if (s.unit)
        printf("%llu\t%s\n", (unsigned long long)((blocks512 * 512 + s.unit - 1) / s.unit), path);
    else
        printf("%s\t%s\n", human_size(blocks512, 512, 0), path);
}

// Returns the 512-byte blocks of path and everything below it. Each level
// is reached from its parent's descriptor (name relative to `at`), so trees
// deeper than one path may name are measured too; path is for the messages.
uint64_t du_walk(int at, const char *name, const std::string &path, int depth, du_state &s)
{
    struct stat st;
    bool follow = (s.opts & DU_DEREF) || (depth == 0 && (s.opts & DU_TOP_DEREF));
    if (fstatat(at, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        report_syserror("can't access '%s'", path.c_str());
        s.failed = true;
        return 0;
    }
    if (depth == 0)
        s.top_dev = st.st_dev;
    else if ((s.opts & DU_ONEFS) && st.st_dev != s.top_dev)
        return 0;
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1 && !(s.opts & DU_COUNT_LINKS) && !s.seen.insert({st.st_dev, st.st_ino}).second)
        return 0;
    uint64_t total = uint64_t(st.st_blocks);
    bool shown = s.max_depth < 0 || depth <= s.max_depth;
    if (S_ISDIR(st.st_mode)) {
        if (!s.seen.insert({st.st_dev, st.st_ino}).second)
            return 0; // a directory reached twice through links
        int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
        DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!dir) {
            if (fd >= 0)
                close(fd);
            report_syserror("can't open directory '%s'", path.c_str());
            s.failed = true;
        } else {
            std::string base = path.back() == '/' ? path : path + "/";
            while (struct dirent *e = readdir(dir)) {
                if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
                    continue;
                total += du_walk(dirfd(dir), e->d_name, base + e->d_name, depth + 1, s);
            }
            closedir(dir);
        }
        if (shown)
            print_size(total, path.c_str(), s);
    } else if (depth == 0 || ((s.opts & DU_ALL) && shown)) {
        print_size(total, path.c_str(), s);
    }
    return total;
}

} // namespace

int du_main(int argc, char **argv)
{
    const char *depth_text = nullptr;
    opt_rules = "?:h-km:k-hm:m-hk:s--d:d--s:s--a:a--s";
    uint32_t opts = parse_opts(argc, argv, "acd:hkLmslxDH", &depth_text);
    du_state s;
    // -H is the POSIX name of -D.
    if (opts & DU_H)
        opts |= DU_TOP_DEREF;
    s.opts = opts;
    s.unit = (opts & DU_HUMAN) ? 0 : (opts & DU_MEGA) ? 1024 * 1024 : 1024;
    s.max_depth = (opts & DU_SUMMARY) ? 0 : (opts & DU_DEPTH) ? long(xatoi_positive(depth_text)) : -1;
    argv += optind;
    static char dot[] = ".";
    static char *dot_only[] = {dot, nullptr};
    if (!*argv)
        argv = dot_only;
    uint64_t grand = 0;
    for (; *argv; argv++)
        grand += du_walk(AT_FDCWD, *argv, *argv, 0, s);
    if (opts & DU_TOTAL)
        print_size(grand, "total", s);
    fflush_stdout_or_die();
    return s.failed ? 1 : 0;
}
