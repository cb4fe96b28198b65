// pwd: print the working directory, logically (-L, the default) or with
// every symbolic link resolved (-P).
#include "common/common.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// $PWD may stand for the directory when it is absolute, names the working
// directory and holds no "." or ".." component.
bool logical_pwd_usable(const char *pwd)
{
    if (!pwd || pwd[0] != '/')
        return false;
    for (const char *p = pwd; *p;) {
        while (*p == '/')
            p++;
        const char *e = strchrnul(p, '/');
        size_t n = size_t(e - p);
        if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.'))
            return false;
        p = e;
    }
    struct stat a, b;
    return stat(pwd, &a) == 0 && stat(".", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

int pwd_main(int argc, char **argv)
{
    bool physical = false;
    // -L and -P: the last one given decides.
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        if (!strcmp(argv[i], "--")) {
            i++;
            break;
        }
        for (const char *p = argv[i] + 1; *p; p++) {
            if (*p == 'L')
                physical = false;
            else if (*p == 'P')
                physical = true;
            else
                die_with_usage();
        }
    }
    if (i < argc)
        die_with_usage();

    const char *env = getenv("PWD");
    if (!physical && logical_pwd_usable(env)) {
        puts(env);
        return fflush(stdout) ? 1 : 0;
    }
    char *cwd = xgetcwd(nullptr);
    if (!cwd)
        return 1;
    puts(cwd);
    free(cwd);
    return fflush(stdout) ? 1 : 0;
}
