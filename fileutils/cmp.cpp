// cmp: compare two files byte by byte. Prints the first difference (or all
// of them with -l), nothing with -s; exit status 0 same, 1 different, 2
// trouble. Optional operands skip bytes at the start of each file.
#include "common/common.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

enum : uint32_t { CMP_L = 1, CMP_S = 2, CMP_N = 4, CMP_I = 8, CMP_B = 16 };

struct cmp_file {
    const char *name;
    int fd;
    unsigned char buf[64 * 1024];
    size_t len = 0, pos = 0;
    bool eof = false;
};

// The next byte, or -1 at the end (a read error dies with status 2).
inline int next_byte(cmp_file &f)
{
    if (f.pos == f.len) {
        if (f.eof)
            return -1;
        ssize_t r = safe_read(f.fd, f.buf, sizeof f.buf);
        if (r < 0)
            die_with_syserror("%s", f.name);
        if (r == 0) {
            f.eof = true;
            return -1;
        }
        f.len = size_t(r);
        f.pos = 0;
    }
    return f.buf[f.pos++];
}

void skip_bytes(cmp_file &f, uint64_t n)
{
    if (!n)
        return;
    struct stat st;
    if (fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && lseek(f.fd, off_t(n), SEEK_CUR) >= 0)
        return;
    while (n-- && next_byte(f) >= 0) {
    }
}

uint64_t parse_skip(const char *text)
{
    return xparse_ullong(text, 0, 0, UINT64_MAX, block_suffixes);
}

} // namespace

int cmp_main(int argc, char **argv)
{
    const char *limit_text = nullptr, *skip_text = nullptr;
    static const struct option cmp_longs[] = {
        {"verbose", 0, nullptr, 'l'}, {"silent", 0, nullptr, 's'}, {"quiet", 0, nullptr, 's'},
        {"bytes", 1, nullptr, 'n'}, {"ignore-initial", 1, nullptr, 'i'}, {"print-bytes", 0, nullptr, 'b'},
        {nullptr, 0, nullptr, 0}};
    long_opts = cmp_longs;
    fatal_exit_code = 2; // trouble, usage included
    opt_rules = "-1:?4:l--s:s--l";
    uint32_t opt = parse_opts(argc, argv, "lsn:i:b", &limit_text, &skip_text);
    if (opt & OPT_CONFLICT)
        die_with_error("options -l and -s are incompatible");
    argv += optind;
    argc -= optind;
    static cmp_file a, b;
    a = {};
    b = {};
    a.name = argv[0];
    b.name = argc > 1 ? argv[1] : "-";
    if (!strcmp(a.name, "-") && !strcmp(b.name, "-"))
        return 0;
    a.fd = open_input(a.name);
    if (a.fd < 0)
        return 2;
    b.fd = open_input(b.name);
    if (b.fd < 0)
        return 2;
    uint64_t skip_a = 0, skip_b = 0;
    if (skip_text) {
        std::string t(skip_text);
        size_t colon = t.find(':');
        skip_a = parse_skip(t.substr(0, colon).c_str());
        skip_b = colon == std::string::npos ? skip_a : parse_skip(t.substr(colon + 1).c_str());
    }
    if (argc > 2)
        skip_a = parse_skip(argv[2]);
    if (argc > 3)
        skip_b = parse_skip(argv[3]);
    skip_bytes(a, skip_a);
    skip_bytes(b, skip_b);
    uint64_t limit = limit_text ? parse_skip(limit_text) : UINT64_MAX;

    // -l prints offsets as wide as the largest offset possible.
    int width = 1;
    if (opt & CMP_L) {
        off_t sa, sb;
        uint64_t most = UINT64_MAX;
        if (known_file_size(a.fd, &sa))
            most = std::min<uint64_t>(most, uint64_t(sa) - std::min<uint64_t>(skip_a, uint64_t(sa)));
        if (known_file_size(b.fd, &sb))
            most = std::min<uint64_t>(most, uint64_t(sb) - std::min<uint64_t>(skip_b, uint64_t(sb)));
        most = std::min(most, limit);
        for (uint64_t v = most; v >= 10; v /= 10)
            width++;
    }
    uint64_t byte = 0, line = 1;
    int status = 0;
    while (byte < limit) {
        int ca = next_byte(a), cb = next_byte(b);
        if (ca < 0 || cb < 0) {
            if (ca < 0 && cb < 0)
                break;
            if (!(opt & CMP_S)) {
                const char *shorter = ca < 0 ? a.name : b.name;
                fflush(stdout);
                if (byte == 0)
                    fprintf(stderr, "%s: EOF on %s which is empty\n", applet_name, shorter);
                else if (opt & CMP_L)
                    fprintf(stderr, "%s: EOF on %s after byte %llu\n", applet_name, shorter, (unsigned long long)byte);
                else
                    fprintf(stderr, "%s: EOF on %s after byte %llu, in line %llu\n", applet_name, shorter,
                            (unsigned long long)byte, (unsigned long long)line);
            }
            status = 1;
            break;
        }
        byte++;
        if (ca != cb) {
            status = 1;
            if (opt & CMP_S)
                break;
            if (opt & CMP_L) {
                printf("%*llu %3o %3o\n", width, (unsigned long long)byte, unsigned(ca), unsigned(cb));
                continue;
            }
            printf("%s %s differ: char %llu, line %llu\n", a.name, b.name, (unsigned long long)byte,
                   (unsigned long long)line);
            break;
        }
        if (ca == '\n')
            line++;
    }
    fflush(stdout);
    close_input(a.fd);
    close_input(b.fd);
    return status;
}
