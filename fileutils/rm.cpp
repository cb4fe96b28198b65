// rm: removes files and, with -r, whole trees.
#include "common/common.h"

#include <cstring>
#include <sys/stat.h>

int rm_main(int argc, char **argv)
{
    enum { OPT_f = 1, OPT_i = 2, OPT_R = 4, OPT_r = 8 };
    opt_rules = "f-i:i-f";
    uint32_t opt = parse_opts(argc, argv, "fiRr");
    argv += optind;
    if (!*argv) {
        if (opt & OPT_f)
            return 0;
        die_with_usage();
    }
    int flags = 0;
    if (opt & OPT_f)
        flags |= FT_FORCE;
    if (opt & OPT_i)
        flags |= FT_INTERACTIVE;
    if (opt & (OPT_R | OPT_r))
        flags |= FT_RECURSIVE;

    struct stat root;
    bool have_root = lstat("/", &root) == 0;
    int status = 0;
    for (; *argv; argv++) {
        const char *base = last_path_component(*argv);
        struct stat st;
        if (!strcmp(base, ".") || !strcmp(base, "..")) {
            report_error("cannot remove '.' or '..'");
            status = 1;
        } else if ((flags & FT_RECURSIVE) && have_root && stat(*argv, &st) == 0 && st.st_dev == root.st_dev &&
                   st.st_ino == root.st_ino) {
            // Never the whole system through a slip of the keyboard.
            report_error("refusing to remove '%s' recursively", *argv);
            status = 1;
        } else if (remove_file(*argv, flags)) {
            status = 1;
        }
    }
    return status;
}
