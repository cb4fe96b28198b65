// head: the first lines or bytes of each file. -n -N / -c -N print all but
// the last N; the old form head -N is read as -n N.
#include "common/common.h"

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum : uint32_t { HEAD_N = 1, HEAD_C = 2, HEAD_Q = 4, HEAD_V = 8 };

// Copies everything but the last `count` units (lines or bytes). Data is
// held back only while it may still be among the last ones, so a long
// stream is not kept in memory.
bool head_all_but(int fd, const char *name, uint64_t count, bool bytes, out_buffer &out)
{
    std::string held;
    bool ok = read_trimmed(fd, name, held, [&](std::string &h) {
        // Safe to print: bytes, or whole lines, with `count` more after them.
        size_t safe;
        if (bytes) {
            safe = h.size() > count ? h.size() - size_t(count) : 0;
        } else {
            const char *nl = static_cast<const char *>(memrchr(h.data(), '\n', h.size()));
            safe = nl ? start_of_last_lines(h.data(), size_t(nl - h.data()) + 1, count) : 0;
        }
        out.put(h.data(), safe);
        h.erase(0, safe);
    });
    if (!ok)
        return false;
    size_t stop = bytes ? (count < held.size() ? held.size() - size_t(count) : 0)
                        : start_of_last_lines(held.data(), held.size(), count);
    out.put(held.data(), stop);
    return true;
}

bool head_first(int fd, const char *name, uint64_t count, bool bytes, out_buffer &out)
{
    char buf[64 * 1024];
    while (count) {
        ssize_t r = safe_read(fd, buf, sizeof buf);
        if (r < 0) {
            report_syserror("%s", name);
            return false;
        }
        if (r == 0)
            break;
        size_t take = size_t(r);
        if (bytes) {
            if (take > count)
                take = size_t(count);
            count -= take;
        } else {
            char *p = buf, *e = buf + r;
            while (count && p < e) {
                char *nl = static_cast<char *>(memchr(p, '\n', size_t(e - p)));
                if (!nl) {
                    p = e;
                    break;
                }
                p = nl + 1;
                count--;
            }
            take = size_t(p - buf);
        }
        out.put(buf, take);
        // Give back what was read beyond the end, so that a following
        // reader of a shared seekable input starts right after it.
        if (take < size_t(r))
            lseek(fd, off_t(take) - r, SEEK_CUR);
    }
    return true;
}

} // namespace

int head_main(int argc, char **argv)
{
    // head -N: the old form of -n N.
    std::vector<char *> args(argv, argv + argc);
    std::string old_form;
    if (argc > 1 && argv[1][0] == '-' && argv[1][1] >= '0' && argv[1][1] <= '9') {
        old_form = std::string("-n") + (argv[1] + 1);
        args[1] = old_form.data();
    }
    args.push_back(nullptr);
    const char *lines = nullptr, *bytes = nullptr;
    static const struct option head_longs[] = {
        {"lines", 1, nullptr, 'n'}, {"bytes", 1, nullptr, 'c'},
        {"quiet", 0, nullptr, 'q'}, {"silent", 0, nullptr, 'q'},
        {"verbose", 0, nullptr, 'v'}, {nullptr, 0, nullptr, 0}};
    long_opts = head_longs;
    opt_rules = "q-v:v-q:n-c:c-n";
    uint32_t opt = parse_opts(argc, args.data(), "n:c:qv", &lines, &bytes);
    bool by_bytes = opt & HEAD_C;
    const char *text = by_bytes ? bytes : lines;
    bool all_but = false;
    uint64_t count = 10;
    if (text) {
        if (*text == '-') {
            all_but = true;
            text++;
        }
        count = xatoull_sfx(text, size_suffixes);
    }
    char **names = args.data() + optind;
    int nfiles = argc - optind;
    bool headers = (opt & HEAD_V) || (nfiles > 1 && !(opt & HEAD_Q));
    const char *const *list = operands_or_stdin(names);

    fflush(stdout);
    out_buffer out;
    int status = 0;
    bool first = true;
    for (; *list; list++) {
        int fd = open_input(*list);
        if (fd < 0) {
            status = 1;
            continue;
        }
        if (headers)
            put_file_header(out, *list, first);
        first = false;
        bool ok = all_but ? head_all_but(fd, *list, count, by_bytes, out)
                          : head_first(fd, *list, count, by_bytes, out);
        close_input(fd);
        if (!ok)
            status = 1;
    }
    if (!out.flush())
        status = 1;
    return status;
}
