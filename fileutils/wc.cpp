// wc: count lines, words and bytes (or characters) of each file. A word is a
// maximal run of non-space bytes; -m counts UTF-8 characters when the
// locale uses multi-byte characters, else bytes. -L gives the longest line.
#include "common/common.h"

#include <clocale>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum : uint32_t { WC_C = 1, WC_L = 2, WC_W = 4, WC_M = 8, WC_BIGL = 16 };

struct counts {
    uint64_t lines = 0, words = 0, bytes = 0, chars = 0, longest = 0;
};

// Byte classes for the counting loop.
enum : unsigned char { K_OTHER = 0, K_SPACE = 1, K_NL = 2 };

bool count_fd(int fd, const char *name, uint32_t opt, bool utf8, counts &c)
{
    // Only bytes: a regular file's size answers without reading.
    struct stat st;
    if (opt == WC_C && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t here = lseek(fd, 0, SEEK_CUR);
        if (here >= 0 && st.st_size >= here) {
            c.bytes = uint64_t(st.st_size - here);
            return true;
        }
    }
    static unsigned char cls[256];
    if (!cls[' ']) {
        for (int i = 0; i < 256; i++)
            cls[i] = (i == ' ' || (i >= '\t' && i <= '\r')) ? K_SPACE : K_OTHER;
        cls['\n'] = K_NL;
    }
    bool need_words = opt & WC_W;
    bool need_chars = (opt & WC_M) && utf8;
    bool need_longest = opt & WC_BIGL;
    char buf[128 * 1024];
    bool in_word = false;
    uint64_t col = 0;
    for (;;) {
        ssize_t r = safe_read(fd, buf, sizeof buf);
        if (r == 0)
            break;
        if (r < 0) {
            report_syserror("%s", name);
            return false;
        }
        c.bytes += uint64_t(r);
        const unsigned char *p = reinterpret_cast<const unsigned char *>(buf), *e = p + r;
        if (!need_words && !need_chars && !need_longest) {
            for (const unsigned char *q = p; (q = static_cast<const unsigned char *>(memchr(q, '\n', size_t(e - q)))); q++)
                c.lines++;
            continue;
        }
        if (need_words && !need_chars && !need_longest) {
            // The common case: lines and words in one tight pass.
            uint64_t lines = 0, words = 0;
            bool w = in_word;
            for (; p < e; p++) {
                unsigned char k = cls[*p];
                lines += k == K_NL;
                bool space = k != K_OTHER;
                words += !space && !w;
                w = !space;
            }
            in_word = w;
            c.lines += lines;
            c.words += words;
            continue;
        }
        for (; p < e; p++) {
            unsigned char ch = *p;
            unsigned char k = cls[ch];
            if (need_chars && (ch & 0xC0) != 0x80)
                c.chars++;
            if (k == K_NL) {
                c.lines++;
                if (col > c.longest)
                    c.longest = col;
                col = 0;
            } else if (need_longest) {
                if (ch == '\t')
                    col = (col + 8) & ~uint64_t(7);
                else if (ch >= 32 && ch != 127 && (!utf8 || (ch & 0xC0) != 0x80))
                    col++;
            }
            if (k != K_OTHER) {
                in_word = false;
            } else if (!in_word) {
                in_word = true;
                c.words++;
            }
        }
    }
    if (col > c.longest)
        c.longest = col;
    if (!need_chars)
        c.chars = c.bytes;
    return true;
}

} // namespace

int wc_main(int argc, char **argv)
{
    static const struct option wc_longs[] = {
        {"bytes", 0, nullptr, 'c'}, {"lines", 0, nullptr, 'l'}, {"words", 0, nullptr, 'w'},
        {"chars", 0, nullptr, 'm'}, {"max-line-length", 0, nullptr, 'L'}, {nullptr, 0, nullptr, 0}};
    long_opts = wc_longs;
    uint32_t opt = parse_opts(argc, argv, "clwmL");
    if (!opt)
        opt = WC_L | WC_W | WC_C;
    bool utf8 = MB_CUR_MAX > 1;
    argv += optind;
    int nfiles = argc - optind;
    const char *const *list = operands_or_stdin(argv);

    // Counts of all files first: the column width depends on the total.
    struct result {
        const char *name;
        counts c;
        bool ok;
    };
    result *res = static_cast<result *>(xmalloc(sizeof(result) * size_t(nfiles + 1)));
    counts total;
    int status = 0, n = 0;
    bool any_stdin_alone = false;
    for (; *list; list++, n++) {
        res[n] = {*list, {}, false};
        int fd = open_input(*list);
        if (fd < 0) {
            status = 1;
            continue;
        }
        if (fd == 0)
            any_stdin_alone = true;
        res[n].ok = count_fd(fd, *list, opt, utf8, res[n].c);
        close_input(fd);
        if (!res[n].ok)
            status = 1;
        total.lines += res[n].c.lines;
        total.words += res[n].c.words;
        total.bytes += res[n].c.bytes;
        total.chars += res[n].c.chars;
        if (res[n].c.longest > total.longest)
            total.longest = res[n].c.longest;
    }
    // One column alone is printed without padding; otherwise all columns
    // share the width of the largest count (at least 7 when reading stdin).
    int ncols = __builtin_popcount(opt);
    int width = 1;
    if (ncols > 1 || nfiles > 1) {
        uint64_t biggest = total.bytes > total.lines ? total.bytes : total.lines;
        if (total.chars > biggest)
            biggest = total.chars;
        if (total.words > biggest)
            biggest = total.words;
        if (total.longest > biggest)
            biggest = total.longest;
        width = 1;
        for (uint64_t v = biggest; v >= 10; v /= 10)
            width++;
        if (any_stdin_alone && width < 7)
            width = 7;
    }
    auto print = [&](const counts &c, const char *name) {
        const uint64_t vals[] = {c.lines, c.words, c.chars, c.bytes, c.longest};
        const uint32_t bits[] = {WC_L, WC_W, WC_M, WC_C, WC_BIGL};
        const char *sep = "";
        for (int i = 0; i < 5; i++)
            if (opt & bits[i]) {
                printf("%s%*llu", sep, width, (unsigned long long)vals[i]);
                sep = " ";
            }
        if (name)
            printf(" %s", name);
        putchar('\n');
    };
    for (int i = 0; i < n; i++)
        if (res[i].ok)
            print(res[i].c, nfiles ? res[i].name : nullptr);
    if (nfiles > 1)
        print(total, "total");
    free(res);
    fflush(stdout);
    return status;
}
