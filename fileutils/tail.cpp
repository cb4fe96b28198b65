// tail: the last lines or bytes of each file, or everything from a given
// line or byte (+N); -f follows the files as they grow, -F follows them by
// name across rotation and truncation. The old forms tail -N, tail +N and
// suffixes such as -5c or -3f are read as well.
#include "common/common.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

enum : uint32_t { TAIL_F = 1, TAIL_BIGF = 2, TAIL_N = 4, TAIL_C = 8, TAIL_Q = 16, TAIL_V = 32, TAIL_S = 64 };

struct tail_request {
    uint64_t count = 10;
    bool bytes = false;
    bool from_start = false; // +N: start at line/byte N
};

// Start offset of the last `count` lines of a seekable file of `size`
// bytes, found by reading blocks backwards from the end.
off_t find_last_lines(int fd, off_t size, uint64_t count, const char *name, bool *ok)
{
    char buf[64 * 1024];
    off_t pos = size;
    bool first_block = true;
    *ok = true;
    if (count == 0)
        return size;
    while (pos > 0) {
        size_t n = pos < off_t(sizeof buf) ? size_t(pos) : sizeof buf;
        pos -= off_t(n);
        if (pread(fd, buf, n, pos) != ssize_t(n)) {
            report_syserror("%s", name);
            *ok = false;
            return size;
        }
        size_t p = n;
        // A final newline ends the last line; it does not start a new one.
        if (first_block && buf[n - 1] == '\n')
            p--;
        first_block = false;
        while (p > 0) {
            const char *nl = static_cast<const char *>(memrchr(buf, '\n', p));
            if (!nl)
                break;
            p = size_t(nl - buf);
            if (--count == 0)
                return pos + off_t(p) + 1;
        }
    }
    return 0;
}

// Output of the initial part for one file; fd ends at its end.
bool tail_one(int fd, const char *name, const tail_request &rq, out_buffer &out)
{
    if (rq.from_start) {
        uint64_t skip = rq.count ? rq.count - 1 : 0;
        off_t size;
        if (rq.bytes && known_file_size(fd, &size) && lseek(fd, off_t(skip), SEEK_CUR) >= 0)
            return copy_to_out(fd, name, out);
        char buf[64 * 1024];
        for (;;) {
            ssize_t r = safe_read(fd, buf, sizeof buf);
            if (r == 0)
                return true;
            if (r < 0) {
                report_syserror("%s", name);
                return false;
            }
            char *p = buf, *e = buf + r;
            if (rq.bytes) {
                size_t t = skip < uint64_t(r) ? size_t(skip) : size_t(r);
                skip -= t;
                p += t;
            } else {
                while (skip && p < e) {
                    char *nl = static_cast<char *>(memchr(p, '\n', size_t(e - p)));
                    if (!nl) {
                        p = e;
                        break;
                    }
                    p = nl + 1;
                    skip--;
                }
            }
            out.put(p, size_t(e - p));
            if (!skip)
                return copy_to_out(fd, name, out);
        }
    }

    off_t here = lseek(fd, 0, SEEK_CUR), size;
    if (here >= 0 && known_file_size(fd, &size)) {
        off_t start;
        if (rq.bytes) {
            start = uint64_t(size - here) > rq.count ? size - off_t(rq.count) : here;
        } else {
            bool ok;
            start = find_last_lines(fd, size, rq.count, name, &ok);
            if (!ok)
                return false;
            if (start < here)
                start = here;
        }
        xlseek(fd, start, SEEK_SET);
        return copy_to_out(fd, name, out);
    }

    // A pipe or terminal: keep only what may still be among the last units.
    std::string data;
    auto keep_tail = [&](std::string &d) {
        size_t cut = rq.bytes ? (d.size() > rq.count ? d.size() - size_t(rq.count) : 0)
                              : start_of_last_lines(d.data(), d.size(), rq.count);
        d.erase(0, cut);
    };
    if (!read_trimmed(fd, name, data, keep_tail))
        return false;
    keep_tail(data);
    out.put(data);
    return true;
}

struct followed {
    const char *name;
    int fd;
    dev_t dev;
    ino_t ino;
    off_t pos;
};

void note_identity(followed &f)
{
    struct stat st;
    if (fstat(f.fd, &st) == 0) {
        f.dev = st.st_dev;
        f.ino = st.st_ino;
    }
    f.pos = lseek(f.fd, 0, SEEK_CUR);
}

[[noreturn]] void follow(std::vector<followed> &files, bool by_name, bool headers, unsigned sleep_us,
                         out_buffer &out)
{
    size_t last = files.size() - 1; // the file whose data was printed last
    // Prints what file i has gained, with a header when the file changes.
    auto drain = [&](size_t i) {
        followed &f = files[i];
        char buf[64 * 1024];
        ssize_t r;
        while ((r = safe_read(f.fd, buf, sizeof buf)) > 0) {
            if (headers && last != i)
                put_file_header(out, f.name, false);
            last = i;
            out.put(buf, size_t(r));
            f.pos += r;
        }
    };
    for (;;) {
        for (size_t i = 0; i < files.size(); i++) {
            followed &f = files[i];
            if (by_name && strcmp(f.name, "-")) {
                struct stat st;
                if (stat(f.name, &st) != 0) {
                    if (f.fd >= 0) {
                        report_error("'%s' has become inaccessible", f.name);
                        close(f.fd);
                        f.fd = -1;
                    }
                    continue;
                }
                if (f.fd < 0 || st.st_dev != f.dev || st.st_ino != f.ino) {
                    bool was_open = f.fd >= 0;
                    // Drain what the old file still holds before leaving it.
                    if (was_open) {
                        drain(i);
                        close(f.fd);
                    }
                    f.fd = open(f.name, O_RDONLY);
                    if (f.fd < 0)
                        continue;
                    report_error("'%s' has %s; following new file", f.name,
                                 was_open ? "been replaced" : "appeared");
                    note_identity(f);
                }
            }
            if (f.fd < 0)
                continue;
            struct stat st;
            if (fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < f.pos) {
                report_error("%s: file truncated", f.name);
                f.pos = xlseek(f.fd, 0, SEEK_SET);
            }
            drain(i);
        }
        out.flush();
        if (out.failed)
            exit(1);
        usleep(sleep_us);
    }
}

// Parses a count: "+N" counts from the start; suffixes b, k, m.
void parse_count(const char *text, tail_request &rq)
{
    if (*text == '+') {
        rq.from_start = true;
        text++;
    } else if (*text == '-') {
        text++;
    }
    rq.count = xatoull_sfx(text, size_suffixes);
}

} // namespace

int tail_main(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    std::string old_form;
    tail_request rq;
    bool old_follow = false, old_used = false;
    // The old form: [+-]N[bcl][f] as the first argument.
    if (argc > 1 && (argv[1][0] == '-' || argv[1][0] == '+')) {
        const char *p = argv[1] + 1;
        const char *d = p;
        while (*p >= '0' && *p <= '9')
            p++;
        std::string num(d, p);
        uint64_t mult = 1;
        bool bytes = false;
        if (*p == 'c' || *p == 'b' || *p == 'l') {
            bytes = *p != 'l';
            mult = *p == 'b' ? 512 : 1;
            p++;
        }
        bool f = *p == 'f';
        if (f)
            p++;
        if (!*p && (p - d > 0) && (argv[1][0] == '+' || !num.empty())) {
            old_used = true;
            rq.from_start = argv[1][0] == '+';
            rq.count = num.empty() ? 10 : xatoull(num.c_str()) * mult;
            rq.bytes = bytes;
            old_follow = f;
            args.erase(args.begin() + 1);
            argc--;
        }
    }
    args.push_back(nullptr);
    const char *lines = nullptr, *bytes = nullptr, *secs = nullptr;
    static const struct option tail_longs[] = {
        {"lines", 1, nullptr, 'n'}, {"bytes", 1, nullptr, 'c'}, {"follow", 0, nullptr, 'f'},
        {"quiet", 0, nullptr, 'q'}, {"silent", 0, nullptr, 'q'}, {"verbose", 0, nullptr, 'v'},
        {"sleep-interval", 1, nullptr, 's'}, {nullptr, 0, nullptr, 0}};
    long_opts = tail_longs;
    opt_rules = "q-v:v-q:n-c:c-n";
    uint32_t opt = parse_opts(argc, args.data(), "fFn:c:qvs:", &lines, &bytes, &secs);
    if (opt & TAIL_N) {
        rq = {};
        parse_count(lines, rq);
    } else if (opt & TAIL_C) {
        rq = {};
        parse_count(bytes, rq);
        rq.bytes = true;
    } else if (!old_used) {
        rq = {};
    }
    bool by_name = opt & TAIL_BIGF;
    bool following = old_follow || (opt & (TAIL_F | TAIL_BIGF));
    unsigned sleep_us = 1000000;
    if (opt & TAIL_S) {
        char *end;
        double s = strtod(secs, &end);
        if (*end || s < 0 || s > 4000)
            die_with_error("invalid number '%s'", secs);
        sleep_us = unsigned(s * 1e6);
    }

    // Nothing to print and nothing to follow: done without opening files.
    if (rq.count == 0 && !rq.from_start && !following)
        return 0;
    char **names = args.data() + optind;
    int nfiles = argc - optind;
    bool headers = (opt & TAIL_V) || (nfiles > 1 && !(opt & TAIL_Q));
    const char *const *list = operands_or_stdin(names);

    fflush(stdout);
    out_buffer out;
    int status = 0;
    bool first = true;
    std::vector<followed> files;
    for (; *list; list++) {
        int fd = open_input(*list);
        if (fd < 0) {
            status = 1;
            if (by_name)
                files.push_back({*list, -1, 0, 0, 0});
            continue;
        }
        if (headers)
            put_file_header(out, *list, first);
        first = false;
        if (!tail_one(fd, *list, rq, out))
            status = 1;
        struct stat st;
        // Pipes end; only files and terminals can grow under us.
        bool can_grow = fstat(fd, &st) == 0 && !S_ISFIFO(st.st_mode);
        if (following && can_grow) {
            followed f{*list, fd, 0, 0, 0};
            note_identity(f);
            files.push_back(f);
        } else {
            close_input(fd);
        }
    }
    if (!out.flush())
        status = 1;
    if (following && !files.empty())
        follow(files, by_name, headers, sleep_us, out);
    return status;
}
