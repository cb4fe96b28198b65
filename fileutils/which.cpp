// which: show where along PATH each command would be found.
#include "common/common.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int which_main(int argc, char **argv)
{
    opt_rules = "-1";
    bool all = parse_opts(argc, argv, "a") & 1;
    const char *path = getenv("PATH");
    if (!path)
        path = "/bin:/usr/bin";
    int status = 0;
    for (argv += optind; *argv; argv++) {
        const char *name = *argv;
        bool found = false;
        if (strchr(name, '/')) {
            found = is_executable_file(name);
            if (found)
                puts(name);
        } else if (*name) {
            for (const char *p = path;; p++) {
                const char *e = strchrnul(p, ':');
                // An empty PATH entry means the working directory.
                std::string dir(p, size_t(e - p));
                std::string full = dir.empty() ? std::string("./") + name : dir + "/" + name;
                if (is_executable_file(full.c_str())) {
                    puts(full.c_str());
                    found = true;
                    if (!all)
                        break;
                }
                if (!*e)
                    break;
                p = e;
            }
        }
        if (!found)
            status = 1;
    }
    fflush_stdout_or_die();
    return status;
}
