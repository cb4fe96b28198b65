// Loop devices: binding files to /dev/loopN, releasing and querying them.
#include "common/loop.h"
#include "common/common.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

int loop_status(const char *device, struct loop_info64 *info)
{
    int fd = open(device, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    int r = ioctl(fd, LOOP_GET_STATUS64, info) ? -errno : 0;
    close(fd);
    return r;
}

void loop_each_device(void (*f)(const char *path, void *arg), void *arg)
{
    DIR *d = opendir("/dev");
    if (!d)
        return;
    char path[32] = "/dev/";
    while (struct dirent *e = readdir(d)) {
        const char *n = e->d_name;
        if (strncmp(n, "loop", 4) || !n[4] || strspn(n + 4, "0123456789") != strlen(n + 4) || strlen(n) > 20)
            continue;
        strcpy(path + 5, n);
        f(path, arg);
    }
    closedir(d);
}

char *loop_free_device()
{
    int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (ctl >= 0) {
        int n = ioctl(ctl, LOOP_CTL_GET_FREE);
        close(ctl);
        if (n >= 0)
            return xasprintf("/dev/loop%d", n);
    }
    // No control device: the first existing device that is not bound.
    for (int i = 0;; i++) {
        char *path = xasprintf("/dev/loop%d", i);
        struct loop_info64 info;
        int r = loop_status(path, &info);
        if (r == -ENXIO)
            return path;
        free(path);
        if (r == -ENOENT) {
            errno = ENODEV;
            return nullptr;
        }
    }
}

namespace {

struct reuse_search {
    const struct stat *file;
    uint64_t offset;
    char *found;
    bool read_only;
};

void match_binding(const char *path, void *arg)
{
    auto *s = static_cast<reuse_search *>(arg);
    struct loop_info64 info;
    if (s->found || loop_status(path, &info))
        return;
    if (info.lo_device == s->file->st_dev && info.lo_inode == s->file->st_ino && info.lo_offset == s->offset &&
        !info.lo_sizelimit) {
        s->found = xstrdup(path);
        s->read_only = info.lo_flags & LO_FLAGS_READ_ONLY;
    }
}

// Binds the open file to the open device: LOOP_CONFIGURE where the kernel
// has it, else the older pair of requests.
int bind_file(int dev, int file, const char *name, uint64_t offset, unsigned lo_flags)
{
    struct loop_config cfg = {};
    cfg.fd = unsigned(file);
    cfg.info.lo_offset = offset;
    cfg.info.lo_flags = lo_flags;
    copy_bounded(reinterpret_cast<char *>(cfg.info.lo_file_name), name, LO_NAME_SIZE);
    if (!ioctl(dev, LOOP_CONFIGURE, &cfg))
        return 0;
    if (errno != EINVAL && errno != ENOTTY && errno != ENOSYS)
        return -errno;
    if (ioctl(dev, LOOP_SET_FD, file))
        return -errno;
    if (!ioctl(dev, LOOP_SET_STATUS64, &cfg.info))
        return 0;
    int e = -errno;
    ioctl(dev, LOOP_CLR_FD, 0);
    return e;
}

} // namespace

int loop_attach(char **device, const char *file, uint64_t offset, unsigned flags, int *held)
{
    bool ro = flags & LOOP_READ_ONLY;
    int ffd = open(file, (ro ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (ffd < 0 && !ro && (errno == EROFS || errno == EACCES || errno == EPERM)) {
        ro = true;
        ffd = open(file, O_RDONLY | O_CLOEXEC);
    }
    if (ffd < 0)
        return -errno;
    struct stat st;
    fstat(ffd, &st);
    int result = 0;
    if (!*device) {
        // A device already bound to this file and offset is used again:
        // two bindings of one file would be two caches of the same blocks.
        reuse_search s = {&st, offset, nullptr, false};
        loop_each_device(match_binding, &s);
        if (s.found) {
            *device = s.found;
            close(ffd);
            if (held)
                *held = open(s.found, O_RDONLY | O_CLOEXEC);
            return s.read_only;
        }
    }
    unsigned lo_flags = (ro ? LO_FLAGS_READ_ONLY : 0) | (flags & LOOP_AUTOCLEAR ? LO_FLAGS_AUTOCLEAR : 0);
    // A free device may be taken by someone else before it is bound: then
    // ask for another one.
    for (int tries = 0;; tries++) {
        char *path = *device ? *device : loop_free_device();
        if (!path) {
            result = -errno;
            break;
        }
        int dfd = open(path, (ro ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (dfd < 0 && errno == EROFS)
            dfd = open(path, O_RDONLY | O_CLOEXEC);
        struct loop_info64 info;
        if (dfd < 0) {
            result = -errno;
        } else {
            result = bind_file(dfd, ffd, file, offset, lo_flags);
            if (result == -EBUSY && *device && !ioctl(dfd, LOOP_GET_STATUS64, &info) &&
                info.lo_device == st.st_dev && info.lo_inode == st.st_ino && info.lo_offset == offset)
                result = 0; // already bound to this very file
        }
        if (!result) {
            *device = path;
            if (held)
                *held = dfd;
            else
                close(dfd);
            break;
        }
        if (dfd >= 0)
            close(dfd);
        if (path != *device)
            free(path);
        if (result != -EBUSY || *device || tries == 64)
            break;
    }
    close(ffd);
    return result < 0 ? result : ro;
}

int loop_detach(const char *device)
{
    int fd = open(device, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    int r = ioctl(fd, LOOP_CLR_FD, 0);
    int e = errno;
    close(fd);
    errno = e;
    return r;
}

void loop_keep(const char *device)
{
    int fd = open(device, O_RDONLY | O_CLOEXEC);
    struct loop_info64 info;
    if (fd >= 0 && !ioctl(fd, LOOP_GET_STATUS64, &info)) {
        info.lo_flags &= ~LO_FLAGS_AUTOCLEAR;
        ioctl(fd, LOOP_SET_STATUS64, &info);
    }
    if (fd >= 0)
        close(fd);
}

char *loop_query(const char *device)
{
    struct loop_info64 info;
    int r = loop_status(device, &info);
    if (r) {
        errno = -r;
        return nullptr;
    }
    // The kernel keeps only 64 bytes of the name; sysfs has all of it.
    char name[1024];
    const char *base = strrchr(device, '/');
    char *sys = xasprintf("/sys/block/%s/loop/backing_file", base ? base + 1 : device);
    if (read_small_file(sys, name) > 0)
        chomp(name);
    else
        copy_bounded(name, reinterpret_cast<char *>(info.lo_file_name), LO_NAME_SIZE);
    free(sys);
    return xasprintf("%llu %s", (unsigned long long)info.lo_offset, name);
}
