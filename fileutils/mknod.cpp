// mknod and mkfifo: make special files. -m gives the mode, which then
// holds exactly (the umask does not narrow it).
#include "common/common.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The mode for new nodes: 0666 less the umask, or -m's mode applied to 0666.
mode_t node_mode(const char *text, bool *exact)
{
    mode_t mode = 0666;
    *exact = text != nullptr;
    if (!text) {
        mode_t u = umask(0);
        umask(u);
        return mode & ~u;
    }
    if (!parse_mode(text, &mode))
        die_with_error("invalid mode '%s'", text);
    return mode;
}

// Creates the node; with an exact mode the bits are set again afterwards,
// as mknod(2) itself applies the umask.
int make_node(const char *path, mode_t type, mode_t mode, bool exact, dev_t dev)
{
    if (mknod(path, type | mode, dev) != 0) {
        report_syserror("can't create '%s'", path);
        return 1;
    }
    if (exact && chmod(path, mode) != 0) {
        report_syserror("can't change mode of '%s'", path);
        return 1;
    }
    return 0;
}

} // namespace

int mknod_main(int argc, char **argv)
{
    const char *mode_text = nullptr;
    opt_rules = "-2:?4";
    parse_opts(argc, argv, "m:", &mode_text);
    argv += optind;
    argc -= optind;
    const char *type = argv[1];
    mode_t kind;
    if (!type[0] || type[1])
        die_with_usage();
    switch (type[0]) {
    case 'b': kind = S_IFBLK; break;
    case 'c': case 'u': kind = S_IFCHR; break;
    case 'p': kind = S_IFIFO; break;
    default: die_with_usage();
    }
    dev_t dev = 0;
    if (kind == S_IFIFO) {
        if (argc != 2)
            die_with_usage();
    } else {
        if (argc != 4)
            die_with_usage();
        unsigned major_no = xatou(argv[2]), minor_no = xatou(argv[3]);
        dev = makedev(major_no, minor_no);
        if (major(dev) != major_no || minor(dev) != minor_no)
            die_with_error("invalid device number %s %s", argv[2], argv[3]);
    }
    bool exact;
    mode_t mode = node_mode(mode_text, &exact);
    return make_node(argv[0], kind, mode, exact, dev);
}

int mkfifo_main(int argc, char **argv)
{
    const char *mode_text = nullptr;
    opt_rules = "-1";
    parse_opts(argc, argv, "m:", &mode_text);
    bool exact;
    mode_t mode = node_mode(mode_text, &exact);
    int status = 0;
    for (argv += optind; *argv; argv++)
        status |= make_node(*argv, S_IFIFO, mode, exact, 0);
    return status;
}
