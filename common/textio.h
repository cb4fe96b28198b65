// Buffered input and output for the text utilities: a line reader over a
// descriptor and an output buffer written with write(2), so hot loops work
// on large blocks instead of per-byte stdio calls.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// Opens an input operand: "-" is standard input (returned as 0, never
// closed by close_input); otherwise "can't open" is reported and -1 given.
int open_input(const char *name);
void close_input(int fd);

// Reads lines ended by `delim` from a descriptor. A line handed out stays
// valid until the next call. The last line may lack its delimiter.
struct line_reader {
    int fd;
    char delim;
    const char *name; // for diagnostics
    char *buf = nullptr;
    size_t cap = 0, start = 0, end = 0;
    bool eof = false;
    bool error = false;

    line_reader(int fd_, const char *name_, char delim_ = '\n') : fd(fd_), delim(delim_), name(name_) {}
    ~line_reader();
    line_reader(const line_reader &) = delete;
    line_reader &operator=(const line_reader &) = delete;
    // The next line with its delimiter (when present); false at the end
    // of input or after a read error (reported, `error` set).
    bool next(std::string_view &line);
    // Reads more data into the buffer; false at the end or on error.
    bool fill();
};

// An output buffer on a descriptor. Write failures are reported once
// ("write error") and `failed` is set; further output is dropped.
struct out_buffer {
    static constexpr size_t SIZE = 64 * 1024;
    int fd;
    size_t n = 0;
    bool failed = false;
    char buf[SIZE];

    explicit out_buffer(int fd_ = 1) : fd(fd_) {}
    ~out_buffer() { flush(); }
    out_buffer(const out_buffer &) = delete;
    out_buffer &operator=(const out_buffer &) = delete;
    bool flush();
    void write_through(const char *p, size_t len);
    void put(const char *p, size_t len)
    {
        if (len <= SIZE - n) {
            memcpy(buf + n, p, len);
            n += len;
        } else {
            write_through(p, len);
        }
    }
    void put(std::string_view s) { put(s.data(), s.size()); }
    void put(char c)
    {
        if (n == SIZE)
            flush();
        buf[n++] = c;
    }
    void put_uint(unsigned long long v);
};

// Reads a whole descriptor into a malloc'ed buffer (NUL-terminated, the
// length through *len); none and a report on read errors.
char *read_fd_whole(int fd, const char *name, size_t *len);

// The file operands of a utility, or "-" (standard input) when there are none.
const char *const *operands_or_stdin(char **argv);

// Copies the rest of fd into out; false on a read error (reported).
bool copy_to_out(int fd, const char *name, out_buffer &out);

// The "==> name <==" line that head and tail put before each file.
void put_file_header(out_buffer &out, const char *name, bool first);

// Calls fn(line) for each line (delimiter included when present) of every
// operand in turn; the result is 1 when an input failed to open or read.
template <typename F>
int for_each_input_line(const char *const *names, char delim, F fn)
{
    int status = 0;
    for (; *names; names++) {
        int fd = open_input(*names);
        if (fd < 0) {
            status = 1;
            continue;
        }
        line_reader in(fd, *names, delim);
        std::string_view line;
        while (in.next(line))
            fn(line);
        if (in.error)
            status = 1;
        close_input(fd);
    }
    return status;
}

// Where the last `count` lines of data[0, len) begin (a last line without
// newline counts as a line); len when count is 0, 0 when there are fewer.
size_t start_of_last_lines(const char *data, size_t len, uint64_t count);

// Reads fd to its end, appending to `held`; whenever it has grown past a
// mark (1 MiB, or twice what trimming left), trim(held) may drop or print
// what is no longer needed. false on a read error (reported).
template <typename F>
bool read_trimmed(int fd, const char *name, std::string &held, F trim)
{
    char buf[64 * 1024];
    size_t mark = 1 << 20;
    for (;;) {
        ssize_t r = safe_read(fd, buf, sizeof buf);
        if (r < 0) {
            report_syserror("%s", name);
            return false;
        }
        if (r == 0)
            return true;
        held.append(buf, size_t(r));
        if (held.size() >= mark) {
            trim(held);
            mark = held.size() * 2 > (1u << 20) ? held.size() * 2 : (1u << 20);
        }
    }
}
