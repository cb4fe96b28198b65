// dd: copy a file in blocks, converting as asked:
// dd [if=F] [of=F] [bs=N] [ibs=N] [obs=N] [count=N] [skip=N] [seek=N]
//    [conv=notrunc,sync,noerror,fsync,fdatasync] [iflag=fullblock,skip_bytes,count_bytes]
//    [oflag=seek_bytes,append] [status=none|noxfer]
#include "common/common.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

namespace {

enum {
    CONV_NOTRUNC = 1, CONV_SYNC = 2, CONV_NOERROR = 4, CONV_FSYNC = 8, CONV_FDATASYNC = 16,
};
enum { IFLAG_FULLBLOCK = 1, IFLAG_SKIP_BYTES = 2, IFLAG_COUNT_BYTES = 4 };
enum { OFLAG_SEEK_BYTES = 1, OFLAG_APPEND = 2 };
enum { STATUS_ALL, STATUS_NOXFER, STATUS_NONE };

const char *const conv_names[] = {"notrunc", "sync", "noerror", "fsync", "fdatasync", nullptr};
const char *const iflag_names[] = {"fullblock", "skip_bytes", "count_bytes", nullptr};
const char *const oflag_names[] = {"seek_bytes", "append", nullptr};
const char *const status_names[] = {"progress", "noxfer", "none", nullptr};

struct dd_counts {
    uint64_t in_full = 0, in_partial = 0, out_full = 0, out_partial = 0, bytes = 0;
    struct timespec start;
};
dd_counts counts;
int status_level = STATUS_ALL;
volatile sig_atomic_t status_asked;

void on_usr1(int) { status_asked = 1; }

void print_counts()
{
    if (status_level == STATUS_NONE)
        return;
    fprintf(stderr, "%llu+%llu records in\n%llu+%llu records out\n", (unsigned long long)counts.in_full,
            (unsigned long long)counts.in_partial, (unsigned long long)counts.out_full,
            (unsigned long long)counts.out_partial);
    if (status_level == STATUS_NOXFER)
        return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double secs = double(now.tv_sec - counts.start.tv_sec) + double(now.tv_nsec - counts.start.tv_nsec) / 1e9;
    fprintf(stderr, "%llu bytes", (unsigned long long)counts.bytes);
    if (counts.bytes >= 1024)
        fprintf(stderr, " (%sB)", human_size(counts.bytes, 1, 0));
    fprintf(stderr, " copied, %.6g s, ", secs);
    if (secs > 0)
        fprintf(stderr, "%sB/s\n", human_size(uint64_t(double(counts.bytes) / secs), 1, 0));
    else
        fputs("infinite B/s\n", stderr);
}

// A size: a number with a dd suffix, or several joined by 'x' (2x512).
uint64_t parse_size(const char *text, uint64_t lowest)
{
    std::string s = text;
    uint64_t value = 1;
    size_t from = 0;
    for (;;) {
        size_t x = s.find('x', from);
        std::string part = s.substr(from, x == std::string::npos ? std::string::npos : x - from);
        uint64_t f = xatoull_sfx(part.c_str(), dd_suffixes);
        if (f && value > UINT64_MAX / f)
            die_with_error("number %s is not in %llu..%llu range", text, (unsigned long long)lowest,
                           (unsigned long long)UINT64_MAX);
        value *= f;
        if (x == std::string::npos)
            break;
        from = x + 1;
    }
    if (value < lowest)
        die_with_error("number %s is not in %llu..%llu range", text, (unsigned long long)lowest,
                       (unsigned long long)UINT64_MAX);
    return value;
}

unsigned parse_flag_list(const char *text, const char *const *names, const char *what)
{
    unsigned flags = 0;
    std::string s = text;
    size_t from = 0;
    for (;;) {
        size_t comma = s.find(',', from);
        std::string word = s.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        int i = index_in_list(names, word.c_str());
        if (i < 0)
            die_with_error("invalid %s '%s'", what, word.c_str());
        flags |= 1u << i;
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return flags;
}

void write_block(int fd, const char *buf, size_t n, size_t obs, const char *name)
{
    if (full_write(fd, buf, n) != ssize_t(n)) {
        report_syserror("error writing '%s'", name);
        print_counts();
        die_silently();
    }
    if (n == obs)
        counts.out_full++;
    else
        counts.out_partial++;
    counts.bytes += n;
}

} // namespace

int dd_main(int argc, char **argv)
{
    static const char *const keys[] = {"if", "of", "bs", "ibs", "obs", "count", "skip", "seek",
                                       "conv", "iflag", "oflag", "status", nullptr};
    enum { K_IF, K_OF, K_BS, K_IBS, K_OBS, K_COUNT, K_SKIP, K_SEEK, K_CONV, K_IFLAG, K_OFLAG, K_STATUS };
    const char *in_name = nullptr, *out_name = nullptr;
    uint64_t ibs = 512, obs = 512, count = UINT64_MAX, skip = 0, seek = 0;
    bool direct = false; // bs= given: each input block is written as read
    unsigned conv = 0, iflag = 0, oflag = 0;
    status_level = STATUS_ALL;

    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (i == 1 && !strcmp(arg, "--"))
            continue;
        const char *eq = strchr(arg, '=');
        if (!eq)
            die_with_usage();
        std::string key(arg, size_t(eq - arg));
        const char *val = eq + 1;
        switch (index_in_list(keys, key.c_str())) {
        case K_IF: in_name = val; break;
        case K_OF: out_name = val; break;
        case K_BS: ibs = obs = parse_size(val, 1); direct = true; break;
        case K_IBS: ibs = parse_size(val, 1); break;
        case K_OBS: obs = parse_size(val, 1); break;
        case K_COUNT: count = parse_size(val, 0); break;
        case K_SKIP: skip = parse_size(val, 0); break;
        case K_SEEK: seek = parse_size(val, 0); break;
        case K_CONV: conv |= parse_flag_list(val, conv_names, "conversion"); break;
        case K_IFLAG: iflag |= parse_flag_list(val, iflag_names, "input flag"); break;
        case K_OFLAG: oflag |= parse_flag_list(val, oflag_names, "output flag"); break;
        case K_STATUS: {
            int s = index_in_list(status_names, val);
            if (s < 0)
                die_with_error("invalid status level '%s'", val);
            status_level = s == 0 ? STATUS_ALL : s;
            break;
        }
        default: die_with_usage();
        }
    }
    if (ibs > SIZE_MAX / 2 || obs > SIZE_MAX / 2)
        die_with_error("memory exhausted");

    int in = 0, out = 1;
    if (in_name)
        in = xopen(in_name, O_RDONLY);
    else
        in_name = "standard input";
    if (out_name) {
        int flags = O_WRONLY | O_CREAT;
        if (oflag & OFLAG_APPEND) {
            flags |= O_APPEND;
            if (!(conv & CONV_NOTRUNC))
                report_error("you probably want conv=notrunc with oflag=append");
        }
        if (!(conv & CONV_NOTRUNC) && !seek)
            flags |= O_TRUNC;
        out = xopen_mode(out_name, flags, 0666);
    } else {
        out_name = "standard output";
    }

    clock_gettime(CLOCK_MONOTONIC, &counts.start);
    struct sigaction sa = {};
    sa.sa_handler = on_usr1;
    sigaction(SIGUSR1, &sa, nullptr);

    // The buffers live as long as the process; a block size beyond the
    // memory ends in "memory exhausted", not in an exception.
    char *ibuf = static_cast<char *>(xmalloc(size_t(ibs)));
    char *obuf = direct ? nullptr : static_cast<char *>(xmalloc(size_t(obs)));

    // skip= on input: seek when possible, else read and throw away.
    uint64_t skip_bytes = (iflag & IFLAG_SKIP_BYTES) ? skip : skip * ibs;
    off_t skipped;
    if (skip_bytes && (skipped = lseek(in, off_t(skip_bytes), SEEK_CUR)) >= 0) {
        struct stat st;
        if (fstat(in, &st) == 0 && S_ISREG(st.st_mode) && skipped > st.st_size)
            report_error("%s: can't skip to specified offset", in_name);
    } else if (skip_bytes) {
        while (skip_bytes) {
            size_t want = skip_bytes < ibs ? size_t(skip_bytes) : size_t(ibs);
            ssize_t n = safe_read(in, ibuf, want);
            if (n < 0)
                die_with_syserror("error reading '%s'", in_name);
            if (n == 0)
                break;
            skip_bytes -= uint64_t(n);
        }
    }
    // seek= on output: seek, and cut the file there unless notrunc; a
    // pipe gets zero blocks instead.
    uint64_t seek_bytes = (oflag & OFLAG_SEEK_BYTES) ? seek : seek * obs;
    if (seek_bytes) {
        if (lseek(out, off_t(seek_bytes), SEEK_CUR) < 0) {
            size_t zero_size = size_t(obs < seek_bytes ? obs : seek_bytes);
            char *zero = static_cast<char *>(xzalloc(zero_size));
            for (uint64_t left = seek_bytes; left;) {
                size_t n = left < zero_size ? size_t(left) : zero_size;
                if (full_write(out, zero, n) != ssize_t(n))
                    die_with_syserror("error writing '%s'", out_name);
                left -= n;
            }
            free(zero);
        } else if (!(conv & CONV_NOTRUNC)) {
            struct stat st;
            if (fstat(out, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(out, off_t(seek_bytes)) != 0)
                die_with_syserror("can't truncate '%s'", out_name);
        }
    }

    uint64_t byte_budget = (iflag & IFLAG_COUNT_BYTES) ? count : UINT64_MAX;
    uint64_t block_budget = (iflag & IFLAG_COUNT_BYTES) ? UINT64_MAX : count;
    size_t opos = 0;
    while (counts.in_full + counts.in_partial < block_budget && byte_budget) {
        if (status_asked) {
            status_asked = 0;
            print_counts();
        }
        size_t want = byte_budget < ibs ? size_t(byte_budget) : size_t(ibs);
        ssize_t n = (iflag & IFLAG_FULLBLOCK) ? full_read(in, ibuf, want) : safe_read(in, ibuf, want);
        if (n < 0) {
            report_syserror("error reading '%s'", in_name);
            if (!(conv & CONV_NOERROR)) {
                print_counts();
                die_silently();
            }
            // Step over the bad block and go on.
            counts.in_partial++;
            lseek(in, off_t(want), SEEK_CUR);
            if (!(conv & CONV_SYNC))
                continue;
            n = 0;
        } else if (n == 0) {
            break;
        } else if (size_t(n) == ibs) {
            counts.in_full++;
        } else {
            counts.in_partial++;
        }
        byte_budget -= uint64_t(n) < byte_budget ? uint64_t(n) : byte_budget;
        if ((conv & CONV_SYNC) && size_t(n) < ibs) {
            memset(ibuf + n, 0, size_t(ibs) - size_t(n));
            n = ssize_t(ibs);
        }
        if (direct) {
            write_block(out, ibuf, size_t(n), size_t(obs), out_name);
            continue;
        }
        for (size_t done = 0; done < size_t(n);) {
            size_t take = size_t(n) - done;
            if (take > obs - opos)
                take = size_t(obs) - opos;
            memcpy(obuf + opos, ibuf + done, take);
            opos += take;
            done += take;
            if (opos == obs) {
                write_block(out, obuf, opos, size_t(obs), out_name);
                opos = 0;
            }
        }
    }
    if (opos)
        write_block(out, obuf, opos, size_t(obs), out_name);
    if ((conv & CONV_FSYNC) && fsync(out) != 0)
        die_with_syserror("fsync '%s'", out_name);
    if ((conv & CONV_FDATASYNC) && fdatasync(out) != 0)
        die_with_syserror("fdatasync '%s'", out_name);
    if (out != 1 && close(out) != 0)
        die_with_syserror("error closing '%s'", out_name);
    print_counts();
    return 0;
}
