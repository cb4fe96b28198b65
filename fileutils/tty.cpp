// tty: print the name of the terminal on standard input.
#include "common/common.h"

#include <unistd.h>

int tty_main(int argc, char **argv)
{
    fatal_exit_code = 2; // 1 means "not a terminal"
    opt_rules = "=0";
    bool silent = parse_opts(argc, argv, "s") & 1;
    const char *name = ttyname(0);
    if (!silent) {
        puts(name ? name : "not a tty");
        if (fflush(stdout))
            return 3;
    }
    return name ? 0 : 1;
}
