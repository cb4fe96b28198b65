// dd: copy a file in blocks, converting as asked:
// dd [if=F] [of=F] [bs=N] [ibs=N] [obs=N] [cbs=N] [count=N] [skip=N] [seek=N]
//    [conv=notrunc,sync,noerror,fsync,fdatasync,lcase,ucase,swab,block,unblock,ascii,ebcdic]
//    [iflag=fullblock,skip_bytes,count_bytes] [oflag=seek_bytes,append] [status=none|noxfer]
// Each input block is converted in the order swab, EBCDIC to ASCII, case,
// block or unblock, ASCII to EBCDIC.
#include "common/common.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum {
    CONV_NOTRUNC = 1, CONV_SYNC = 2, CONV_NOERROR = 4, CONV_FSYNC = 8, CONV_FDATASYNC = 16,
    CONV_LCASE = 32, CONV_UCASE = 64, CONV_SWAB = 128, CONV_BLOCK = 256, CONV_UNBLOCK = 512,
    CONV_ASCII = 1024, CONV_EBCDIC = 2048,
    // Conversions that change the data: input blocks are not written as read.
    CONV_CHANGING = CONV_LCASE | CONV_UCASE | CONV_SWAB | CONV_BLOCK | CONV_UNBLOCK | CONV_ASCII | CONV_EBCDIC,
};
enum { IFLAG_FULLBLOCK = 1, IFLAG_SKIP_BYTES = 2, IFLAG_COUNT_BYTES = 4 };
enum { OFLAG_SEEK_BYTES = 1, OFLAG_APPEND = 2 };
enum { STATUS_ALL, STATUS_NOXFER, STATUS_NONE };

const char *const conv_names[] = {"notrunc", "sync",    "noerror", "fsync", "fdatasync", "lcase", "ucase",
                                  "swab",    "block",   "unblock", "ascii", "ebcdic",    nullptr};

// ASCII to EBCDIC, the table that POSIX gives for dd; EBCDIC to ASCII is
// its inverse.
const unsigned char ascii_to_ebcdic[256] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2d, 0x2e, 0x2f, 0x16, 0x05, 0x25, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x3c, 0x3d, 0x32, 0x26, 0x18, 0x19, 0x3f, 0x27, 0x1c, 0x1d, 0x1e, 0x1f,
    0x40, 0x5a, 0x7f, 0x7b, 0x5b, 0x6c, 0x50, 0x7d, 0x4d, 0x5d, 0x5c, 0x4e, 0x6b, 0x60, 0x4b, 0x61,
    0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0x7a, 0x5e, 0x4c, 0x7e, 0x6e, 0x6f,
    0x7c, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6,
    0xd7, 0xd8, 0xd9, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xad, 0xe0, 0xbd, 0x9a, 0x6d,
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xc0, 0x4f, 0xd0, 0x5f, 0x07,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x15, 0x06, 0x17, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x09, 0x0a, 0x1b,
    0x30, 0x31, 0x1a, 0x33, 0x34, 0x35, 0x36, 0x08, 0x38, 0x39, 0x3a, 0x3b, 0x04, 0x14, 0x3e, 0xe1,
    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,
    0x58, 0x59, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x80, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f, 0x90, 0x6a, 0x9b, 0x9c, 0x9d, 0x9e,
    0x9f, 0xa0, 0xaa, 0xab, 0xac, 0x4a, 0xae, 0xaf, 0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7,
    0xb8, 0xb9, 0xba, 0xbb, 0xbc, 0xa1, 0xbe, 0xbf, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf, 0xda, 0xdb,
    0xdc, 0xdd, 0xde, 0xdf, 0xea, 0xeb, 0xec, 0xed, 0xee, 0xef, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff,
};
const char *const iflag_names[] = {"fullblock", "skip_bytes", "count_bytes", nullptr};
const char *const oflag_names[] = {"seek_bytes", "append", nullptr};
const char *const status_names[] = {"progress", "noxfer", "none", nullptr};

struct dd_counts {
    uint64_t in_full = 0, in_partial = 0, out_full = 0, out_partial = 0, bytes = 0, truncated = 0;
    struct timespec start = {};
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
    if (counts.truncated)
        fprintf(stderr, "%llu truncated record%s\n", (unsigned long long)counts.truncated,
                counts.truncated == 1 ? "" : "s");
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

// N units as a byte offset: one beyond what a file offset holds is refused
// rather than wrapped around into an offset that copies the wrong bytes.
uint64_t byte_offset(uint64_t n, uint64_t unit, const char *text)
{
    if (n > uint64_t(INT64_MAX) / unit)
        die_with_error("invalid number '%s'", text);
    return n * unit;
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

// The output side: bytes gathered into obs-sized blocks.
struct dd_output {
    int fd;
    const char *name;
    char *buf;
    size_t obs, used = 0;

    void put(const char *p, size_t n)
    {
        while (n) {
            size_t take = n < obs - used ? n : obs - used;
            memcpy(buf + used, p, take);
            used += take;
            p += take;
            n -= take;
            if (used == obs) {
                write_block(fd, buf, used, obs, name);
                used = 0;
            }
        }
    }
    void put(char c) { put(&c, 1); }
    void finish()
    {
        if (used)
            write_block(fd, buf, used, obs, name);
        used = 0;
    }
};

// The conversions between input blocks and the output, with what they
// carry from one block to the next.
struct dd_converter {
    unsigned conv;
    size_t cbs;
    unsigned char before[256], after[256]; // byte maps before and after blocking
    bool map_before = false, map_after = false;
    int odd = -1;         // swab: the last byte of an odd-sized block
    size_t column = 0;    // block: bytes of the current line; unblock: of the record
    std::string record;   // unblock: the record being gathered

    void setup()
    {
        for (int i = 0; i < 256; i++)
            before[i] = after[i] = static_cast<unsigned char>(i);
        if (conv & CONV_ASCII)
            for (int i = 0; i < 256; i++)
                before[ascii_to_ebcdic[i]] = static_cast<unsigned char>(i);
        for (int i = 0; i < 256; i++) {
            if (conv & CONV_LCASE)
                before[i] = static_cast<unsigned char>(tolower(before[i]));
            if (conv & CONV_UCASE)
                before[i] = static_cast<unsigned char>(toupper(before[i]));
        }
        if (conv & CONV_EBCDIC)
            memcpy(after, ascii_to_ebcdic, sizeof after);
        map_before = conv & (CONV_ASCII | CONV_LCASE | CONV_UCASE);
        map_after = conv & CONV_EBCDIC;
    }
    void emit(dd_output &out, const char *p, size_t n)
    {
        if (!map_after) {
            out.put(p, n);
            return;
        }
        for (size_t i = 0; i < n; i++)
            out.put(char(after[static_cast<unsigned char>(p[i])]));
    }
    void pad_line(dd_output &out)
    {
        for (; column < cbs; column++)
            emit(out, " ", 1);
    }
    void end_record(dd_output &out)
    {
        size_t keep = record.find_last_not_of(' ');
        record.resize(keep == std::string::npos ? 0 : keep + 1);
        record += '\n';
        emit(out, record.data(), record.size());
        record.clear();
    }
    void convert(dd_output &out, char *p, size_t n)
    {
        std::string joined;
        if (conv & CONV_SWAB) {
            // Pairs are swapped across block ends; an odd last byte waits
            // for the next block (or the end).
            if (odd >= 0) {
                joined.assign(1, char(odd));
                joined.append(p, n);
                p = joined.data();
                n = joined.size();
                odd = -1;
            }
            if (n % 2)
                odd = static_cast<unsigned char>(p[--n]);
            for (size_t i = 0; i + 1 < n; i += 2)
                std::swap(p[i], p[i + 1]);
        }
        convert_swapped(out, p, n);
    }
    void convert_swapped(dd_output &out, char *p, size_t n)
    {
        if (map_before)
            for (size_t i = 0; i < n; i++)
                p[i] = char(before[static_cast<unsigned char>(p[i])]);
        if (conv & CONV_BLOCK) {
            // Lines become records of cbs bytes, padded with blanks.
            for (size_t i = 0; i < n; i++) {
                if (p[i] == '\n') {
                    pad_line(out);
                    column = 0;
                } else if (column < cbs) {
                    emit(out, p + i, 1);
                    column++;
                } else if (column++ == cbs) {
                    counts.truncated++;
                }
            }
        } else if (conv & CONV_UNBLOCK) {
            // Records of cbs bytes become lines without trailing blanks.
            for (size_t i = 0; i < n; i++) {
                record += p[i];
                if (record.size() == cbs)
                    end_record(out);
            }
        } else {
            emit(out, p, n);
        }
    }
    void finish(dd_output &out)
    {
        if (odd >= 0) {
            char c = char(odd);
            odd = -1;
            convert_swapped(out, &c, 1);
        }
        if ((conv & CONV_BLOCK) && column) {
            column = std::min(column, cbs);
            pad_line(out);
        }
        if ((conv & CONV_UNBLOCK) && !record.empty())
            end_record(out);
    }
};

} // namespace

int dd_main(int argc, char **argv)
{
    static const char *const keys[] = {"if",   "of",    "bs",    "ibs",    "obs",    "count", "skip",
                                       "seek", "conv",  "iflag", "oflag",  "status", "cbs",   nullptr};
    enum { K_IF, K_OF, K_BS, K_IBS, K_OBS, K_COUNT, K_SKIP, K_SEEK, K_CONV, K_IFLAG, K_OFLAG, K_STATUS, K_CBS };
    const char *in_name = nullptr, *out_name = nullptr, *skip_text = "0", *seek_text = "0";
    uint64_t ibs = 512, obs = 512, bs = 0, cbs = 0, count = UINT64_MAX, skip = 0, seek = 0;
    unsigned conv = 0, iflag = 0, oflag = 0;
    status_level = STATUS_ALL;
    counts = {};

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
        case K_BS: bs = parse_size(val, 1); break;
        case K_IBS: ibs = parse_size(val, 1); break;
        case K_OBS: obs = parse_size(val, 1); break;
        case K_CBS: cbs = parse_size(val, 1); break;
        case K_COUNT: count = parse_size(val, 0); break;
        case K_SKIP: skip = parse_size(skip_text = val, 0); break;
        case K_SEEK: seek = parse_size(seek_text = val, 0); break;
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
    // bs= sets both block sizes, wherever ibs= and obs= stand.
    if (bs)
        ibs = obs = bs;
    if ((conv & CONV_ASCII) && (conv & CONV_EBCDIC))
        die_with_error("cannot combine any two of {ascii,ebcdic,ibm}");
    if ((conv & CONV_BLOCK) && (conv & CONV_UNBLOCK))
        die_with_error("cannot combine block and unblock");
    if ((conv & CONV_LCASE) && (conv & CONV_UCASE))
        die_with_error("cannot combine lcase and ucase");
    // With a record size, ascii unblocks and ebcdic blocks; without one,
    // there are no records.
    if (cbs && (conv & CONV_ASCII))
        conv |= CONV_UNBLOCK;
    if (cbs && (conv & CONV_EBCDIC))
        conv |= CONV_BLOCK;
    if (!cbs)
        conv &= ~unsigned(CONV_BLOCK | CONV_UNBLOCK);
    // bs= alone writes each input block as it was read.
    const bool direct = bs && !(conv & CONV_CHANGING);
    if (ibs > SIZE_MAX / 2 || obs > SIZE_MAX / 2 || cbs > SIZE_MAX / 2)
        die_with_error("memory exhausted");
    uint64_t skip_bytes = byte_offset(skip, (iflag & IFLAG_SKIP_BYTES) ? 1 : ibs, skip_text);
    uint64_t seek_bytes = byte_offset(seek, (oflag & OFLAG_SEEK_BYTES) ? 1 : obs, seek_text);

    int in = 0, out = 1;
    if (in_name)
        in = xopen(in_name, O_RDONLY);
    else
        in_name = "standard input";
    // As the standard tool shows it, a name with blanks in quotes.
    const std::string quoted = std::string("'") + in_name + "'";
    const char *in_shown = strchr(in_name, ' ') ? quoted.c_str() : in_name;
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

    // A block size beyond the memory ends in "memory exhausted", not in an
    // exception.
    char *ibuf = static_cast<char *>(xmalloc(size_t(ibs)));
    char *obuf = direct ? nullptr : static_cast<char *>(xmalloc(size_t(obs)));

    // skip= on input: seek when possible, else read and throw away.
    off_t skipped;
    if (skip_bytes && (skipped = lseek(in, off_t(skip_bytes), SEEK_CUR)) >= 0) {
        off_t size;
        if (known_file_size(in, &size) && skipped > size)
            report_error("%s: cannot skip to specified offset", in_shown);
    } else if (skip_bytes) {
        while (skip_bytes) {
            size_t want = skip_bytes < ibs ? size_t(skip_bytes) : size_t(ibs);
            ssize_t n = safe_read(in, ibuf, want);
            if (n < 0)
                die_with_syserror("error reading '%s'", in_name);
            if (n == 0) {
                report_error("%s: cannot skip to specified offset", in_shown);
                break;
            }
            skip_bytes -= uint64_t(n);
        }
    }
    // seek= on output: seek, and cut the file there unless notrunc; a
    // pipe gets zero blocks instead.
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

    dd_output output{out, out_name, obuf, size_t(obs)};
    if (conv & (CONV_LCASE | CONV_UCASE))
        use_locale(LC_CTYPE); // which bytes are letters
    dd_converter converter{conv, size_t(cbs)};
    converter.setup();
    // sync pads with blanks where the data becomes records or lines.
    const char sync_pad = (conv & (CONV_BLOCK | CONV_UNBLOCK)) ? ' ' : '\0';
    uint64_t byte_budget = (iflag & IFLAG_COUNT_BYTES) ? count : UINT64_MAX;
    uint64_t block_budget = (iflag & IFLAG_COUNT_BYTES) ? UINT64_MAX : count;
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
            memset(ibuf + n, sync_pad, size_t(ibs) - size_t(n));
            n = ssize_t(ibs);
        }
        if (direct)
            write_block(out, ibuf, size_t(n), size_t(obs), out_name);
        else
            converter.convert(output, ibuf, size_t(n));
    }
    if (!direct) {
        converter.finish(output);
        output.finish();
    }
    if ((conv & CONV_FSYNC) && fsync(out) != 0)
        die_with_syserror("fsync '%s'", out_name);
    if ((conv & CONV_FDATASYNC) && fdatasync(out) != 0)
        die_with_syserror("fdatasync '%s'", out_name);
    if (out != 1 && close(out) != 0)
        die_with_syserror("error closing '%s'", out_name);
    if (in != 0)
        close(in);
    free(ibuf);
    free(obuf);
    print_counts();
    return 0;
}
