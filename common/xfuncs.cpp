// Die-on-failure wrappers and their report-and-return forms.
#include "common/common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void *xmalloc(size_t n)
{
    void *p = malloc(n);
    if (!p && n)
        die_memory_exhausted();
    return p;
}

void *xzalloc(size_t n)
{
    void *p = calloc(1, n);
    if (!p && n)
        die_memory_exhausted();
    return p;
}

void *xrealloc(void *p, size_t n)
{
    if (n == 0) {
        free(p);
        return nullptr;
    }
    p = realloc(p, n);
    if (!p)
        die_memory_exhausted();
    return p;
}

char *xstrdup(const char *s)
{
    if (!s)
        return nullptr;
    char *d = strdup(s);
    if (!d)
        die_memory_exhausted();
    return d;
}

char *xstrndup(const char *s, size_t n)
{
    size_t len = strnlen(s, n);
    char *d = static_cast<char *>(xmalloc(len + 1));
    memcpy(d, s, len);
    d[len] = '\0';
    return d;
}

char *xasprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *s;
    int r = vasprintf(&s, fmt, ap);
    va_end(ap);
    if (r < 0)
        die_memory_exhausted();
    return s;
}

void *malloc_or_warn(size_t n)
{
    void *p = malloc(n);
    if (!p && n)
        report_error("memory exhausted");
    return p;
}

void xsetenv(const char *name, const char *value)
{
    if (setenv(name, value, 1))
        die_memory_exhausted();
}

int xopen_mode(const char *path, int flags, mode_t mode)
{
    int fd = open(path, flags, mode);
    if (fd < 0)
        die_with_syserror("can't open '%s'", path);
    return fd;
}

int xopen(const char *path, int flags)
{
    return xopen_mode(path, flags, 0666);
}

int open_mode_or_warn(const char *path, int flags, mode_t mode)
{
    int fd = open(path, flags, mode);
    if (fd < 0)
        report_syserror("can't open '%s'", path);
    return fd;
}

int open_or_warn(const char *path, int flags)
{
    return open_mode_or_warn(path, flags, 0666);
}

FILE *xfopen(const char *path, const char *mode)
{
    FILE *f = fopen(path, mode);
    if (!f)
        die_with_syserror("can't open '%s'", path);
    return f;
}

FILE *fopen_or_warn(const char *path, const char *mode)
{
    FILE *f = fopen(path, mode);
    if (!f)
        report_syserror("%s", path);
    return f;
}

FILE *fopen_for_read(const char *name)
{
    if (!name || !*name || !strcmp(name, "-") || !strcmp(name, "standard input"))
        return stdin;
    return fopen_or_warn(name, "r");
}

int fclose_unless_stdin(FILE *f)
{
    return f == stdin ? 0 : fclose(f);
}

DIR *xopendir(const char *path)
{
    DIR *d = opendir(path);
    if (!d)
        die_with_syserror("can't open '%s'", path);
    return d;
}

DIR *opendir_or_warn(const char *path)
{
    DIR *d = opendir(path);
    if (!d)
        report_syserror("can't open '%s'", path);
    return d;
}

void xstat(const char *path, struct stat *st)
{
    if (stat(path, st))
        die_with_syserror("can't stat '%s'", path);
}

void xchdir(const char *path)
{
    if (chdir(path))
        die_with_syserror("chdir(%s)", path);
}

void xunlink(const char *path)
{
    if (unlink(path))
        die_with_syserror("can't remove file '%s'", path);
}

void xpipe(int fds[2])
{
    if (pipe(fds))
        die_with_syserror("can't create pipe");
}

void xmove_descriptor(int from, int to)
{
    if (from == to)
        return;
    if (dup2(from, to) != to)
        die_with_syserror("can't duplicate file descriptor");
    close(from);
}

off_t xlseek(int fd, off_t offset, int whence)
{
    off_t r = lseek(fd, offset, whence);
    if (r == off_t(-1)) {
        if (whence == SEEK_SET)
            die_with_syserror("lseek(%llu)", (unsigned long long)offset);
        die_with_syserror("lseek");
    }
    return r;
}

int xsocket(int domain, int type, int protocol)
{
    int fd = socket(domain, type, protocol);
    if (fd < 0)
        die_with_syserror("socket");
    return fd;
}

void xbind(int fd, const struct sockaddr *addr, socklen_t len)
{
    if (bind(fd, addr, len))
        die_with_syserror("bind");
}

void xlisten(int fd, int backlog)
{
    if (listen(fd, backlog))
        die_with_syserror("listen");
}

ssize_t xsendto(int fd, const void *buf, size_t n, const struct sockaddr *to, socklen_t len)
{
    ssize_t r = sendto(fd, buf, n, 0, to, len);
    if (r < 0)
        die_with_syserror("sendto");
    return r;
}

void xsetuid(uid_t uid)
{
    if (setuid(uid))
        die_with_syserror("setuid");
}

void xsetgid(gid_t gid)
{
    if (setgid(gid))
        die_with_syserror("setgid");
}

void xregcomp(regex_t *re, const char *pattern, int flags)
{
    int r = regcomp(re, pattern, flags);
    if (r) {
        size_t n = regerror(r, re, nullptr, 0);
        char *msg = static_cast<char *>(xmalloc(n));
        regerror(r, re, msg, n);
        die_with_error("xregcomp: %s", msg);
    }
}

char *xgetcwd(char *buf)
{
    size_t size = 4098;
    buf = static_cast<char *>(xrealloc(buf, size));
    while (!getcwd(buf, size)) {
        if (errno != ERANGE) {
            report_syserror("getcwd");
            free(buf);
            return nullptr;
        }
        size += 32;
        buf = static_cast<char *>(xrealloc(buf, size));
    }
    return buf;
}

char *xreadlink(const char *path)
{
    size_t size = 0;
    char *buf = nullptr;
    ssize_t n;
    do {
        size += 80;
        buf = static_cast<char *>(xrealloc(buf, size));
        n = readlink(path, buf, size);
        if (n < 0) {
            report_syserror("%s", path);
            free(buf);
            return nullptr;
        }
    } while (size_t(n) >= size - 1);
    buf[n] = '\0';
    return buf;
}

void xwrite(int fd, const void *buf, size_t n)
{
    if (n && full_write(fd, buf, n) != ssize_t(n))
        die_with_error("short write");
}

void xread(int fd, void *buf, size_t n)
{
    if (n && full_read(fd, buf, n) != ssize_t(n))
        die_with_error("short read");
}

unsigned char xread_char(int fd)
{
    unsigned char c;
    xread(fd, &c, 1);
    return c;
}

void fflush_stdout_or_die()
{
    if (fflush(stdout))
        die_with_syserror("standard output");
}

void die_on_stream_error(FILE *f, const char *name)
{
    if (ferror(f))
        die_with_error("%s: I/O error", f == stdout ? "standard output" : name);
}

void print_file_and_close(FILE *f)
{
    fflush(stdout);
    off_t r = copy_fd(fileno(f), STDOUT_FILENO, 0);
    fclose(f);
    if (r < 0)
        die_silently();
}

void copy_fd_exact(int from, int to, off_t n)
{
    off_t r = copy_fd_sized(from, to, n);
    if (r < 0)
        die_silently();
    if (r != n)
        die_with_error("short read");
}
