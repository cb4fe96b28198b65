// Buffered line input and block output for the text utilities.
#include "common/common.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int open_input(const char *name)
{
    if (!strcmp(name, "-"))
        return 0;
    return open_or_warn(name, O_RDONLY);
}

void close_input(int fd)
{
    if (fd > 0)
        close(fd);
}

line_reader::~line_reader()
{
    free(buf);
}

bool line_reader::fill()
{
    if (eof || error)
        return false;
    if (start > 0 && start == end) {
        start = end = 0;
    }
    if (end == cap) {
        if (start > 0) {
            memmove(buf, buf + start, end - start);
            end -= start;
            start = 0;
        } else {
            cap = cap ? cap * 2 : 64 * 1024;
            buf = static_cast<char *>(xrealloc(buf, cap));
        }
    }
    ssize_t r = safe_read(fd, buf + end, cap - end);
    if (r < 0) {
        report_syserror("%s", name);
        error = true;
        return false;
    }
    if (r == 0) {
        eof = true;
        return false;
    }
    end += size_t(r);
    return true;
}

bool line_reader::next(std::string_view &line)
{
    size_t scanned = start;
    for (;;) {
        const void *p = end > scanned ? memchr(buf + scanned, delim, end - scanned) : nullptr;
        if (p) {
            size_t stop = size_t(static_cast<const char *>(p) - buf) + 1;
            line = std::string_view(buf + start, stop - start);
            start = stop;
            return true;
        }
        size_t before = start;
        scanned = end;
        if (!fill()) {
            if (start == end)
                return false;
            line = std::string_view(buf + start, end - start);
            start = end;
            return true;
        }
        // fill() may have moved the unread data to the front.
        scanned -= before - start;
    }
}

void out_buffer::write_through(const char *p, size_t len)
{
    flush();
    if (failed)
        return;
    if (len < SIZE) {
        memcpy(buf, p, len);
        n = len;
        return;
    }
    if (full_write(fd, p, len) != ssize_t(len)) {
        report_syserror("write error");
        failed = true;
    }
}

bool out_buffer::flush()
{
    if (n && !failed && full_write(fd, buf, n) != ssize_t(n)) {
        report_syserror("write error");
        failed = true;
    }
    n = 0;
    return !failed;
}

void out_buffer::put_uint(unsigned long long v)
{
    char tmp[24];
    char *e = tmp + sizeof tmp, *p = e;
    do
        *--p = char('0' + v % 10);
    while (v /= 10);
    put(p, size_t(e - p));
}

char *read_fd_whole(int fd, const char *name, size_t *len)
{
    size_t cap = 64 * 1024, n = 0;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        cap = size_t(st.st_size) + 1;
    char *b = static_cast<char *>(xmalloc(cap + 1));
    for (;;) {
        if (n == cap) {
            cap *= 2;
            b = static_cast<char *>(xrealloc(b, cap + 1));
        }
        ssize_t r = safe_read(fd, b + n, cap - n);
        if (r < 0) {
            report_syserror("%s", name);
            free(b);
            return nullptr;
        }
        if (r == 0)
            break;
        n += size_t(r);
    }
    b[n] = '\0';
    *len = n;
    return b;
}

const char *const *operands_or_stdin(char **argv)
{
    static const char *const stdin_only[] = {"-", nullptr};
    return *argv ? argv : stdin_only;
}

bool copy_to_out(int fd, const char *name, out_buffer &out)
{
    char buf[64 * 1024];
    for (;;) {
        ssize_t r = safe_read(fd, buf, sizeof buf);
        if (r == 0)
            return true;
        if (r < 0) {
            report_syserror("%s", name);
            return false;
        }
        out.put(buf, size_t(r));
    }
}

void put_file_header(out_buffer &out, const char *name, bool first)
{
    out.put(first ? "==> " : "\n==> ");
    out.put(strcmp(name, "-") ? name : "standard input");
    out.put(" <==\n");
}

size_t start_of_last_lines(const char *data, size_t len, uint64_t count)
{
    if (count == 0)
        return len;
    // A final newline ends the last line; it does not start another.
    size_t p = len && data[len - 1] == '\n' ? len - 1 : len;
    while (p > 0) {
        const char *nl = static_cast<const char *>(memrchr(data, '\n', p));
        if (!nl)
            return 0;
        p = size_t(nl - data);
        if (--count == 0)
            return p + 1;
    }
    return 0;
}
