// df: report file system space use.
#include "common/common.h"

#include <cstring>
#include <mntent.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

namespace {

enum { DF_ALL = 1, DF_HUMAN = 2, DF_KILO = 4, DF_MEGA = 8, DF_POSIX = 16, DF_TYPE = 32, DF_INODES = 64 };

struct mount_row {
    std::string device, dir, type;
};

std::vector<mount_row> read_mounts()
{
    std::vector<mount_row> rows;
    FILE *f = setmntent("/proc/self/mounts", "r");
    if (!f)
        f = setmntent("/etc/mtab", "r");
    if (!f)
        die_with_syserror("can't read mount table");
    while (struct mntent *m = getmntent(f))
        rows.push_back({m->mnt_fsname, m->mnt_dir, m->mnt_type});
    endmntent(f);
    return rows;
}

// The mount a file lives on: the last mount whose directory is on the
// same device and is a prefix of the file's canonical name.
const mount_row *mount_of(const std::vector<mount_row> &rows, const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        report_syserror("%s", path);
        return nullptr;
    }
    char *real = realpath(path, nullptr);
    std::string name = real ? real : path;
    free(real);
    const mount_row *best = nullptr;
    size_t best_len = 0;
    for (auto &r : rows) {
        struct stat ms;
        if (stat(r.dir.c_str(), &ms) != 0 || ms.st_dev != st.st_dev)
            continue;
        size_t l = r.dir.size();
        bool prefix = r.dir == "/" || (name.compare(0, l, r.dir) == 0 && (name.size() == l || name[l] == '/'));
        if (prefix && (!best || l >= best_len)) {
            best = &r;
            best_len = l;
        }
    }
    if (!best)
        report_error("%s: can't find mount point", path);
    return best;
}

struct df_format {
    uint32_t opts;
    unsigned long block; // display unit in bytes (0: human-readable)
};

void print_header(const df_format &f)
{
    const char *size_head;
    char buf[32];
    if (f.opts & DF_INODES)
        size_head = "Inodes";
    else if (!f.block)
        size_head = "Size";
    else {
        snprintf(buf, sizeof buf, "%lu%s-blocks", f.block >= 1024 ? f.block / 1024 : f.block,
                 f.block >= 1024 ? "K" : "");
        if (f.block == 1024)
            strcpy(buf, "1K-blocks");
        if ((f.opts & DF_POSIX) && f.block == 1024)
            strcpy(buf, "1024-blocks");
        size_head = buf;
    }
    printf("%-20s", "Filesystem");
    if (f.opts & DF_TYPE)
        printf(" %-8s", "Type");
    if (f.opts & DF_INODES)
        printf(" %10s %10s %10s %5s Mounted on\n", size_head, "IUsed", "IFree", "IUse%");
    else
        printf(" %10s %10s %10s %s Mounted on\n", size_head, "Used", "Available",
               (f.opts & DF_POSIX) ? "Capacity" : "Use%");
}

std::string amount(uint64_t units, unsigned long unit_size, const df_format &f)
{
    if (f.opts & DF_INODES)
        return std::to_string(units);
    if (!f.block)
        return human_size(units, unit_size, 0);
    // Rounded up, as a partly used block is in use.
    uint64_t bytes = units * unit_size;
    return std::to_string((unsigned long long)((bytes + f.block - 1) / f.block));
}

bool print_row(const mount_row &r, const df_format &f)
{
    struct statvfs sv;
    if (statvfs(r.dir.c_str(), &sv) != 0) {
        report_syserror("%s", r.dir.c_str());
        return false;
    }
    uint64_t total, free_all, avail;
    unsigned long unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    if (f.opts & DF_INODES) {
        total = sv.f_files, free_all = sv.f_ffree, avail = sv.f_favail;
        unit = 1;
    } else {
        total = sv.f_blocks, free_all = sv.f_bfree, avail = sv.f_bavail;
    }
    uint64_t used = total - free_all;
    // Use%: used / (used + available), rounded up; "-" when nothing counts.
    std::string pct = "-";
    if (used + avail) {
        uint64_t p = (used * 100 + used + avail - 1) / (used + avail);
        pct = std::to_string((unsigned)p) + "%";
    }
    const char *dev = r.device.c_str();
    if (strlen(dev) > 20 && !(f.opts & DF_POSIX)) {
        printf("%s\n%20s", dev, "");
    } else {
        printf("%-20s", dev);
    }
    if (f.opts & DF_TYPE)
        printf(" %-8s", r.type.c_str());
    printf(" %10s %10s %10s %*s %s\n", amount(total, unit, f).c_str(), amount(used, unit, f).c_str(),
           amount(avail, unit, f).c_str(), (f.opts & DF_POSIX) ? 8 : (f.opts & DF_INODES) ? 5 : 4,
           pct.c_str(), r.dir.c_str());
    return true;
}

} // namespace

int df_main(int argc, char **argv)
{
    opt_rules = "h-km:k-hm:m-hk";
    // -t (POSIX) asks for the total sizes, which every line shows anyway.
    uint32_t opts = parse_opts(argc, argv, "ahkmPTit");
    df_format f = {opts, 1024};
    if (opts & DF_HUMAN)
        f.block = 0;
    else if (opts & DF_MEGA)
        f.block = 1024 * 1024;
    else if ((opts & DF_POSIX) && !(opts & DF_KILO))
        f.block = 512; // the POSIX unit unless -k asks for kilobytes
    auto rows = read_mounts();
    int status = 0;
    print_header(f);
    argv += optind;
    if (*argv) {
        for (; *argv; argv++) {
            const mount_row *r = mount_of(rows, *argv);
            if (!r || !print_row(*r, f))
                status = 1;
        }
        fflush_stdout_or_die();
        return status;
    }
    for (size_t i = 0; i < rows.size(); i++) {
        const mount_row &r = rows[i];
        if (!(opts & DF_ALL)) {
            // Leave out pseudo file systems (no blocks) and mounts hidden
            // by a later mount on the same directory.
            struct statvfs sv;
            if (statvfs(r.dir.c_str(), &sv) != 0 || sv.f_blocks == 0)
                continue;
            bool shadowed = false;
            for (size_t j = i + 1; j < rows.size(); j++)
                shadowed |= rows[j].dir == r.dir;
            if (shadowed)
                continue;
        }
        if (!print_row(r, f))
            status = 1;
    }
    fflush_stdout_or_die();
    return status;
}
