// swapon, swapoff and mkswap: swap space on devices and files.
#include "common/common.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <mntent.h>
#include <sys/ioctl.h>
#include <sys/swap.h>
#include <unistd.h>

namespace {

// 0, or 1 after a report.
int swap_one(const char *device, bool on, int flags)
{
    struct stat st;
    xstat(device, &st);
    if (on ? swapon(device, flags) : swapoff(device)) {
        report_syserror("%s", device);
        return 1;
    }
    return 0;
}

int priority_flags(const char *text)
{
    return SWAP_FLAG_PREFER | int(xatou_range(text, 0, SWAP_FLAG_PRIO_MASK) << SWAP_FLAG_PRIO_SHIFT);
}

} // namespace

// One applet under two names: the sixth letter tells swapon from swapoff.
int swapon_main(int argc, char **argv)
{
    bool on = applet_name[5] == 'n';
    if (argc < 2)
        die_with_usage();
    const char *prio = nullptr;
    uint32_t opt = parse_opts(argc, argv, on ? "ap:" : "a", &prio);
    int flags = prio ? priority_flags(prio) : 0;
    unsigned failed = 0;
    if (opt & 1) {
        FILE *f = setmntent("/etc/fstab", "r");
        if (!f)
            die_with_syserror("%s", "/etc/fstab");
        while (struct mntent *e = getmntent(f)) {
            if (strcmp(e->mnt_type, "swap") || hasmntopt(e, "noauto"))
                continue;
            char *pri = hasmntopt(e, "pri");
            failed += swap_one(e->mnt_fsname, on, pri && pri[3] == '=' ? priority_flags(pri + 4) : flags);
        }
        endmntent(f);
    }
    for (argv += optind; *argv; argv++)
        failed += swap_one(*argv, on, flags);
    return failed > 255 ? 255 : int(failed);
}

int mkswap_main(int argc, char **argv)
{
    opt_rules = "=1";
    parse_opts(argc, argv, "");
    const char *path = argv[optind];
    int fd = xopen(path, O_RDWR);
    uint64_t size;
    if (ioctl(fd, BLKGETSIZE64, &size)) {
        struct stat st;
        fstat(fd, &st);
        size = uint64_t(st.st_size);
    }
    unsigned page = unsigned(sysconf(_SC_PAGESIZE));
    // The kernel refuses swap areas of fewer than ten pages.
    if (size / page < 10)
        die_with_error("swap area needs to be at least %u KiB", 10 * page / 1024);
    printf("Setting up swapspace version 1, size = %llu bytes\n", (unsigned long long)(size - page));
    uint64_t last = size / page - 1;
    // Version 1, the last page, then no bad pages, UUID or label.
    uint32_t header[129] = {1, uint32_t(last > UINT32_MAX ? UINT32_MAX : last)};
    xlseek(fd, 1024, SEEK_SET);
    xwrite(fd, header, sizeof header);
    xlseek(fd, off_t(page - 10), SEEK_SET);
    xwrite(fd, "SWAPSPACE2", 10);
    if (fsync(fd))
        die_with_syserror("fsync");
    return 0;
}
