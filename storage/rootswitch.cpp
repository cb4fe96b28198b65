// pivot_root and switch_root: move the system onto another root file
// system.
#include "common/common.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

int pivot_root_main(int argc, char **argv)
{
    opt_rules = "=2";
    parse_opts(argc, argv, "");
    if (syscall(SYS_pivot_root, argv[optind], argv[optind + 1]))
        die_with_syserror("");
    return 0;
}

namespace {

// Deletes what the directory holds, staying on device dev: other file
// systems mounted below (the new root among them) are left alone. Failures
// are ignored; the directory descriptor is consumed.
void delete_contents(int dir, dev_t dev)
{
    DIR *d = fdopendir(dir);
    if (!d) {
        close(dir);
        return;
    }
    while (struct dirent *e = readdir(d)) {
        const char *n = e->d_name;
        struct stat st;
        if (!strcmp(n, ".") || !strcmp(n, "..") || fstatat(dir, n, &st, AT_SYMLINK_NOFOLLOW) || st.st_dev != dev)
            continue;
        if (S_ISDIR(st.st_mode)) {
            int sub = openat(dir, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                delete_contents(sub, dev);
            unlinkat(dir, n, AT_REMOVEDIR);
        } else {
            unlinkat(dir, n, 0);
        }
    }
    closedir(d);
}

} // namespace

int switch_root_main(int argc, char **argv)
{
    const char *console = nullptr;
    opt_rules = "-2";
    parse_opts(argc, argv, "+c:", &console);
    argv += optind;
    const char *new_root = argv[0];
    const char *new_init = argv[1];
    if (chdir(new_root))
        die_with_syserror("chdir(%s)", new_root);
    struct stat here, root;
    if (lstat(".", &here) || lstat("/", &root) || here.st_dev == root.st_dev)
        die_with_error("bad newroot %s", new_root);
    struct stat init;
    struct statfs fs;
    if (stat("/init", &init) || !S_ISREG(init.st_mode) || statfs("/", &fs) ||
        (uint32_t(fs.f_type) != 0x858458f6 && uint32_t(fs.f_type) != 0x01021994) || getpid() != 1)
        die_with_error("not rootfs");
    // The new init is looked for in the new root (its links resolve there)
    // before anything of the old one is deleted.
    int old_root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mount(".", "/", nullptr, MS_MOVE, nullptr) || chroot(".") || chdir("/"))
        die_with_syserror("error moving root");
    if (access(new_init, X_OK))
        die_with_syserror("bad init %s", new_init);
    delete_contents(old_root, root.st_dev);
    if (console) {
        close(0);
        if (open(console, O_RDWR) != 0)
            die_with_syserror("can't open '%s'", console);
        dup2(0, 1);
        dup2(0, 2);
    }
    execv(new_init, argv + 1);
    die_with_syserror("bad init %s", new_init);
}
