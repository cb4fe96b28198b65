// mktemp: make a file or directory (-d) with a unique name built from a
// template whose trailing X's are replaced by random characters.
#include "common/common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum { MT_DIR = 1, MT_QUIET = 2, MT_TMPDIR = 4, MT_PARENT = 8, MT_DRY = 16 };

const char name_chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

void fill_random(std::string &name, size_t from, size_t count)
{
    unsigned char rnd[64];
    while (count) {
        size_t n = count < sizeof rnd ? count : sizeof rnd;
        if (getrandom(rnd, n, 0) != ssize_t(n)) {
            // Without the kernel's generator, time and process id still
            // make collisions unlikely; O_EXCL keeps them harmless.
            static unsigned long state;
            state = state * 6364136223846793005UL + (unsigned long)getpid() + (unsigned long)time(nullptr);
            for (size_t i = 0; i < n; i++)
                rnd[i] = (unsigned char)(state >> (8 * (i % 7)));
        }
        for (size_t i = 0; i < n; i++)
            name[from + i] = name_chars[rnd[i] % (sizeof name_chars - 1)];
        from += n;
        count -= n;
    }
}

} // namespace

int mktemp_main(int argc, char **argv)
{
    const char *parent = nullptr;
    opt_rules = "?1";
    uint32_t opts = parse_opts(argc, argv, "dqtp:u", &parent);
    if (opts & MT_QUIET)
        log_mode = LOGMODE_NONE;
    const char *tmpl = argv[optind];
    bool default_template = !tmpl;
    if (default_template)
        tmpl = "tmp.XXXXXXXXXX";

    // -t, -p or no template: the name lives in a temporary directory
    // ($TMPDIR, then -p's directory, then /tmp for -t; -p first otherwise).
    std::string path;
    if ((opts & (MT_TMPDIR | MT_PARENT)) || default_template) {
        const char *env = getenv("TMPDIR");
        const char *dir;
        if (opts & MT_TMPDIR)
            dir = env && *env ? env : parent ? parent : "/tmp";
        else
            dir = parent && *parent ? parent : env && *env ? env : "/tmp";
        if ((opts & MT_TMPDIR) && strchr(tmpl, '/'))
            die_with_error("invalid template '%s', contains directory separator", tmpl);
        if (!(opts & MT_TMPDIR) && tmpl[0] == '/' && !default_template)
            die_with_error("invalid template '%s'; with -p, it may not be absolute", tmpl);
        path = std::string(dir) + "/" + tmpl;
    } else {
        path = tmpl;
    }

    size_t xs = 0;
    while (xs < path.size() && path[path.size() - 1 - xs] == 'X')
        xs++;
    if (xs < 3)
        die_with_error("too few X's in template '%s'", tmpl);
    size_t from = path.size() - xs;

    for (int attempt = 0; attempt < 10000; attempt++) {
        fill_random(path, from, xs);
        if (opts & MT_DRY) {
            struct stat st;
            if (lstat(path.c_str(), &st) == 0)
                continue;
        } else if (opts & MT_DIR) {
            if (mkdir(path.c_str(), 0700) != 0) {
                if (errno == EEXIST)
                    continue;
                die_with_syserror("can't create directory '%s'", path.c_str());
            }
        } else {
            int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                die_with_syserror("can't create file '%s'", path.c_str());
            }
            close(fd);
        }
        puts(path.c_str());
        return fflush(stdout) ? 1 : 0;
    }
    die_with_error("can't create a unique name from '%s'", tmpl);
}
