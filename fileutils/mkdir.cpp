// mkdir: creates directories, with -p their missing parents too.
#include "common/common.h"

#include <sys/stat.h>

namespace {

const struct option mkdir_long_options[] = {
    {"mode", required_argument, nullptr, 'm'},
    {"parents", no_argument, nullptr, 'p'},
    {nullptr, 0, nullptr, 0},
};

} // namespace

int mkdir_main(int argc, char **argv)
{
    enum { OPT_m = 1, OPT_p = 2 };
    const char *mode_text = nullptr;
    long_opts = mkdir_long_options;
    opt_rules = "-1";
    uint32_t opt = parse_opts(argc, argv, "m:p", &mode_text);
    long mode = -1;
    if (opt & OPT_m) {
        // Symbolic modes start from a=rwx, as chmod would apply them there.
        mode_t m = S_IFDIR | 0777;
        if (!parse_mode(mode_text, &m))
            die_with_error("invalid mode '%s'", mode_text);
        mode = long(m & 07777);
    }
    const int flags = (opt & OPT_p) ? FT_RECURSIVE : 0;
    int status = 0;
    for (argv += optind; *argv; argv++)
        if (make_directory(*argv, mode, flags))
            status = 1;
    return status;
}
