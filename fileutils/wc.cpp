// wc: count lines, words and bytes (or characters) of each file. A word is a
// maximal run of printable characters, as coreutils counts; -m counts the
// locale's valid characters. -L gives the longest line's width.
#include "common/common.h"

#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum : uint32_t { WC_C = 1, WC_L = 2, WC_W = 4, WC_M = 8, WC_BIGL = 16 };

struct counts {
    uint64_t lines = 0, words = 0, bytes = 0, chars = 0, longest = 0;
};

// Byte classes for the counting loop. A word is a run of printable
// characters between blanks; characters that are neither (control bytes)
// neither start nor end one.
enum : unsigned char { K_PRINT = 0, K_SPACE = 1, K_NL = 2, K_OTHER = 3 };

bool count_fd(int fd, const char *name, uint32_t opt, bool utf8, counts &c)
{
    // Only bytes: a regular file's size answers without reading.
    off_t size;
    if (opt == WC_C && known_file_size(fd, &size)) {
        off_t here = lseek(fd, 0, SEEK_CUR);
        if (here >= 0 && size >= here) {
            c.bytes = uint64_t(size - here);
            return true;
        }
    }
    unsigned char cls[256];
    for (int i = 0; i < 256; i++)
        cls[i] = (i == ' ' || (i >= '\t' && i <= '\r')) ? K_SPACE : (i > ' ' && i < 127) ? K_PRINT : K_OTHER;
    cls['\n'] = K_NL;
    unsigned char bits[256];
    for (int i = 0; i < 256; i++)
        bits[i] = cls[i] == K_PRINT ? 1 : cls[i] == K_NL ? 2 : cls[i] == K_OTHER ? 4 : 0;
    bool need_words = opt & WC_W;
    bool need_chars = (opt & WC_M) && utf8;
    bool need_longest = opt & WC_BIGL;
    char buf[128 * 1024];
    bool in_word = false;
    uint64_t col = 0;
    mbstate_t ms{};
    auto end_line = [&] {
        if (col > c.longest)
            c.longest = col;
        col = 0;
    };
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
        if (need_words && !need_chars && !need_longest && mbsinit(&ms)) {
            // The common case: lines and words in one tight pass over
            // printable text and blanks. A block with other bytes (control
            // bytes, or the bytes of multi-byte characters) is counted
            // again below, where their classes are known.
            uint64_t lines = 0, words = 0;
            unsigned seen = 0, w = in_word;
            for (const unsigned char *q = p; q < e; q++) {
                unsigned m = bits[*q]; // 1 printable, 2 newline, 4 other
                seen |= m;
                lines += (m >> 1) & 1;
                words += m & ~w & 1;
                w = m & 1;
            }
            if (!(seen & 4)) {
                in_word = w;
                c.lines += lines;
                c.words += words;
                continue;
            }
        }
        for (; p < e; p++) {
            unsigned char ch = *p;
            unsigned char k;
            unsigned width = 0;
            if (utf8 && (ch >= 0x80 || !mbsinit(&ms))) {
                // A multi-byte character: invalid bytes are no character.
                wchar_t wc;
                size_t n = mbrtowc(&wc, reinterpret_cast<const char *>(p), size_t(e - p), &ms);
                if (n == size_t(-2)) {
                    p = e - 1; // the character goes on in the next block
                    continue;
                }
                if (n == size_t(-1)) {
                    ms = mbstate_t{};
                    continue;
                }
                p += (n ? n : 1) - 1;
                c.chars++;
                k = iswspace(wint_t(wc)) ? K_SPACE : iswprint(wint_t(wc)) ? K_PRINT : K_OTHER;
                int w = wcwidth(wc);
                width = w > 0 ? unsigned(w) : 0;
            } else {
                c.chars++;
                k = cls[ch];
                width = k == K_PRINT || ch == ' ';
                if (k == K_NL || ch == '\r' || ch == '\f')
                    end_line();
                else if (ch == '\t')
                    col = (col + 8) & ~uint64_t(7);
            }
            col += width;
            if (k == K_NL)
                c.lines++;
            if (k == K_PRINT) {
                c.words += !in_word;
                in_word = true;
            } else if (k != K_OTHER) {
                in_word = false;
            }
        }
    }
    end_line();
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
    use_locale(LC_CTYPE);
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
    fflush_stdout_or_die();
    return status;
}
