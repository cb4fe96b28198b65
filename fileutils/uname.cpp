// uname: print system information.
#include "common/common.h"

#include <sys/utsname.h>

namespace {

enum {
    U_ALL = 1, U_KERNEL = 2, U_NODE = 4, U_RELEASE = 8, U_VERSION = 16,
    U_MACHINE = 32, U_PROCESSOR = 64, U_PLATFORM = 128, U_OS = 256,
};

#ifdef __GLIBC__
const char os_name[] = "GNU/Linux";
#else
const char os_name[] = "Linux";
#endif

} // namespace

int uname_main(int argc, char **argv)
{
    opt_rules = "=0";
    uint32_t opts = parse_opts(argc, argv, "asnrvmpio");
    struct utsname u;
    if (uname(&u))
        die_with_syserror("uname");
    bool all = opts & U_ALL;
    if (!(opts & ~uint32_t(U_ALL)) && !all)
        opts = U_KERNEL;
    const char *fields[] = {u.sysname, u.nodename, u.release, u.version, u.machine,
                            "unknown", "unknown", os_name};
    const char *sep = "";
    for (int i = 0; i < 8; i++) {
        uint32_t bit = 2u << i;
        // -a leaves out the processor and platform, which Linux does not report.
        bool wanted = (opts & bit) || (all && bit != U_PROCESSOR && bit != U_PLATFORM);
        if (!wanted)
            continue;
        printf("%s%s", sep, fields[i]);
        sep = " ";
    }
    putchar('\n');
    return 0;
}
