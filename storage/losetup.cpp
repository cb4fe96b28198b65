// losetup: bind files to loop devices, release them and show them.
#include "common/common.h"
#include "common/loop.h"

#include <cerrno>
#include <cstring>

namespace {

void note_highest(const char *path, void *arg)
{
    int n = atoi(path + 9); // after "/dev/loop"
    int *highest = static_cast<int *>(arg);
    if (n > *highest)
        *highest = n;
}

} // namespace

int losetup_main(int argc, char **argv)
{
    enum { L_DETACH = 1, L_OFFSET = 2, L_FREE = 4, L_RO = 8, L_ALL = 16, L_SHOW = 32 };
    static const struct option longs[] = {{"show", 0, nullptr, 'S'}, {nullptr, 0, nullptr, 0}};
    long_opts = longs;
    const char *offset_text = nullptr;
    opt_rules = "?d--o:o--d:?2";
    uint32_t opt = parse_opts(argc, argv, "do:fra", &offset_text);
    argv += optind;
    argc -= optind;
    if (opt & L_DETACH) {
        if (argc != 1)
            die_with_usage();
        if (loop_detach(argv[0]))
            die_with_syserror("");
        return 0;
    }
    if (argc == 2 || (argc == 1 && (opt & L_FREE))) {
        char *dev = opt & L_FREE ? nullptr : argv[0];
        int r = loop_attach(&dev, argv[argc - 1], offset_text ? xatoull(offset_text) : 0, opt & L_RO ? unsigned(LOOP_READ_ONLY) : 0u);
        if (r < 0) {
            errno = -r;
            die_with_syserror("");
        }
        if (opt & L_SHOW)
            puts(dev);
        return 0;
    }
    if (argc == 1) {
        char *text = loop_query(argv[0]);
        if (!text)
            die_with_syserror("");
        printf("%s: %s\n", argv[0], text);
        return 0;
    }
    if (opt & L_FREE) {
        char *dev = loop_free_device();
        if (!dev)
            die_with_syserror("");
        puts(dev);
        return 0;
    }
    // Every bound device, in the order of their numbers.
    int highest = -1;
    loop_each_device(note_highest, &highest);
    for (int i = 0; i <= highest; i++) {
        char dev[32];
        snprintf(dev, sizeof dev, "/dev/loop%d", i);
        if (char *text = loop_query(dev)) {
            printf("%s: %s\n", dev, text);
            free(text);
        }
    }
    return 0;
}
