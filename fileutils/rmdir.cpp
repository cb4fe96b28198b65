// rmdir: remove empty directories; -p also removes the parents named in
// each operand, as far as they become empty.
#include "common/common.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

enum { RMDIR_PARENTS = 1, RMDIR_VERBOSE = 2 };

bool remove_one(const std::string &path, uint32_t opts)
{
    if (opts & RMDIR_VERBOSE)
        printf("%s: removing directory, '%s'\n", applet_name, path.c_str());
    if (rmdir(path.c_str()) == 0)
        return true;
    report_syserror("can't remove '%s'", path.c_str());
    return false;
}

} // namespace

int rmdir_main(int argc, char **argv)
{
    opt_rules = "-1";
    uint32_t opts = parse_opts(argc, argv, "pv");
    int status = 0;
    for (argv += optind; *argv; argv++) {
        std::string path = *argv;
        if (!remove_one(path, opts)) {
            status = 1;
            continue;
        }
        if (!(opts & RMDIR_PARENTS))
            continue;
        for (;;) {
            // Drop trailing slashes, then the last component.
            while (path.size() > 1 && path.back() == '/')
                path.pop_back();
            size_t slash = path.rfind('/');
            if (slash == std::string::npos)
                break;
            while (slash > 0 && path[slash - 1] == '/')
                slash--;
            if (slash == 0)
                break;
            path.resize(slash);
            if (!remove_one(path, opts)) {
                status = 1;
                break;
            }
        }
    }
    return status;
}
