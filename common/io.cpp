// Reading, writing and copying through descriptors and streams.
#include "common/common.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

ssize_t safe_read(int fd, void *buf, size_t n)
{
    ssize_t r;
    do
        r = read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t safe_write(int fd, const void *buf, size_t n)
{
    ssize_t r;
    do
        r = write(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t full_read(int fd, void *buf, size_t n)
{
    size_t total = 0;
    while (total < n) {
        ssize_t r = safe_read(fd, static_cast<char *>(buf) + total, n - total);
        if (r < 0)
            return total ? ssize_t(total) : r;
        if (r == 0)
            break;
        total += size_t(r);
    }
    return ssize_t(total);
}

ssize_t full_write(int fd, const void *buf, size_t n)
{
    size_t total = 0;
    while (total < n) {
        ssize_t r = safe_write(fd, static_cast<const char *>(buf) + total, n - total);
        if (r < 0)
            return total ? ssize_t(total) : r;
        total += size_t(r);
    }
    return ssize_t(total);
}

ssize_t read_from_path(const char *path, void *buf, size_t n)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    ssize_t r = full_read(fd, buf, n);
    int e = errno;
    close(fd);
    errno = e;
    return r;
}

bool known_file_size(int fd, off_t *size)
{
    struct stat st;
    char probe;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return false;
    // The last byte is where the size says, and nothing follows it.
    if (pread(fd, &probe, 1, st.st_size - 1) != 1 || pread(fd, &probe, 1, st.st_size) != 0)
        return false;
    *size = st.st_size;
    return true;
}

ssize_t read_small_file(const char *path, char buf[1024])
{
    ssize_t r = read_from_path(path, buf, 1023);
    buf[r < 0 ? 0 : r] = '\0';
    return r;
}

char *read_whole_file(const char *path, size_t *size)
{
    unsigned long long limit = size ? *size : 2147483647ULL;
    int fd = xopen(path, O_RDONLY);
    off_t len = xlseek(fd, 0, SEEK_END);
    xlseek(fd, 0, SEEK_SET);
    if ((unsigned long long)len + 256 > limit)
        die_with_error("file '%s' is too big", path);
    char *buf = static_cast<char *>(xmalloc(size_t(len) + 257));
    ssize_t n = full_read(fd, buf, size_t(len) + 256);
    if (n < 0)
        die_with_syserror("'%s'", path);
    close(fd);
    buf = static_cast<char *>(xrealloc(buf, size_t(n) + 1));
    buf[n] = '\0';
    if (size)
        *size = size_t(n);
    return buf;
}

char *read_line_fd(int fd, char *buf, size_t size)
{
    if (size < 2)
        return nullptr;
    ssize_t n = full_read(fd, buf, size - 1);
    if (n <= 0)
        return nullptr;
    buf[n] = '\0';
    if (char *nl = static_cast<char *>(memchr(buf, '\n', size_t(n)))) {
        *nl = '\0';
        off_t extra = off_t(n - (nl + 1 - buf));
        if (extra && lseek(fd, -extra, SEEK_CUR) == off_t(-1))
            return nullptr;
    }
    return buf;
}

char *read_stream(FILE *f, size_t *length)
{
    char *buf = nullptr;
    size_t len = 0, cap = 0;
    int c;
    while ((c = getc(f)) != EOF) {
        if (len + 1 >= cap) {
            cap += 80;
            buf = static_cast<char *>(xrealloc(buf, cap));
        }
        buf[len++] = char(c);
        if (c == '\0' || (length && c == '\n'))
            break;
    }
    if (!len)
        return nullptr;
    buf = static_cast<char *>(xrealloc(buf, len + 1));
    buf[len] = '\0';
    if (length)
        *length = len;
    return buf;
}

char *read_line_chomped(FILE *f)
{
    size_t len;
    char *s = read_stream(f, &len);
    if (s && s[len - 1] == '\n')
        s[len - 1] = '\0';
    return s;
}

char *read_line_kept(FILE *f)
{
    size_t len;
    return read_stream(f, &len);
}

static off_t copy_fd_impl(int from, int to, off_t count)
{
    if (from < 0)
        return -1;
    char buf[8192];
    off_t total = 0;
    for (;;) {
        size_t want = sizeof buf;
        if (count && off_t(want) > count - total)
            want = size_t(count - total);
        ssize_t r = safe_read(from, buf, want);
        if (r == 0)
            return total;
        if (r < 0) {
            report_syserror("read error");
            return -1;
        }
        if (to >= 0 && full_write(to, buf, size_t(r)) != r) {
            report_syserror("write error");
            return -1;
        }
        total += r;
        if (count && total >= count)
            return total;
    }
}

off_t copy_fd(int from, int to, off_t count)
{
    return copy_fd_impl(from, to, count);
}

off_t copy_fd_sized(int from, int to, off_t count)
{
    return count ? copy_fd_impl(from, to, count) : 0;
}

int open_nonblocking_retry(const char *path, int flags)
{
    int fd = -1;
    for (int i = 0; i < 5 && fd < 0; i++)
        fd = open(path, flags | O_NONBLOCK, 0600);
    if (fd >= 0 && !(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, flags);
    return fd;
}

void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void clear_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}
