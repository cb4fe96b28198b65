// uniq: collapse adjacent equal lines. Lines compare after skipping -f
// fields and -s characters, over at most -w characters, optionally without
// regard to case (-i).
#include "common/common.h"

#include <clocale>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

enum : uint32_t { UNIQ_C = 1, UNIQ_D = 2, UNIQ_U = 4, UNIQ_I = 8, UNIQ_F = 16, UNIQ_S = 32, UNIQ_W = 64, UNIQ_BIGD = 128, UNIQ_Z = 256 };

struct uniq_key {
    size_t skip_fields = 0, skip_chars = 0, max_chars = SIZE_MAX;
    bool nocase = false;
};

std::string_view key_of(std::string_view line, const uniq_key &k)
{
    size_t i = 0, n = line.size();
    for (size_t f = 0; f < k.skip_fields; f++) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            i++;
        while (i < n && line[i] != ' ' && line[i] != '\t')
            i++;
    }
    i += k.skip_chars < n - i ? k.skip_chars : n - i;
    std::string_view rest = line.substr(i);
    if (rest.size() > k.max_chars)
        rest = rest.substr(0, k.max_chars);
    return rest;
}

bool same(std::string_view a, std::string_view b, bool nocase)
{
    if (a.size() != b.size())
        return false;
    return nocase ? strncasecmp(a.data(), b.data(), a.size()) == 0 : memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

int uniq_main(int argc, char **argv)
{
    const char *ftext = nullptr, *stext = nullptr, *wtext = nullptr;
    static const struct option uniq_longs[] = {
        {"count", 0, nullptr, 'c'}, {"repeated", 0, nullptr, 'd'}, {"unique", 0, nullptr, 'u'},
        {"ignore-case", 0, nullptr, 'i'}, {"skip-fields", 1, nullptr, 'f'}, {"skip-chars", 1, nullptr, 's'},
        {"check-chars", 1, nullptr, 'w'}, {"all-repeated", 0, nullptr, 'D'},
        {"zero-terminated", 0, nullptr, 'z'}, {nullptr, 0, nullptr, 0}};
    long_opts = uniq_longs;
    opt_rules = "?2";
    uint32_t opt = parse_opts(argc, argv, "cduif:s:w:Dz", &ftext, &stext, &wtext);
    uniq_key key;
    if (ftext)
        key.skip_fields = xatou(ftext);
    if (stext)
        key.skip_chars = xatou(stext);
    if (wtext)
        key.max_chars = xatou(wtext);
    key.nocase = opt & UNIQ_I;
    if (key.nocase)
        use_locale(LC_CTYPE); // which bytes are letters
    char eol = (opt & UNIQ_Z) ? '\0' : '\n';
    if ((opt & UNIQ_C) && (opt & UNIQ_BIGD))
        die_with_error("printing all duplicated lines and repeat counts is meaningless");
    argv += optind;
    const char *in_name = argv[0] ? argv[0] : "-";
    int fd = open_input(in_name);
    if (fd < 0)
        return 1;
    if (argv[0] && argv[1]) {
        int ofd = xopen(argv[1], O_WRONLY | O_CREAT | O_TRUNC);
        xmove_descriptor(ofd, 1);
    }
    bool show_dups = !(opt & UNIQ_U) || (opt & (UNIQ_D | UNIQ_BIGD));
    bool show_singles = !(opt & (UNIQ_D | UNIQ_BIGD));
    if ((opt & UNIQ_U) && (opt & (UNIQ_D | UNIQ_BIGD)))
        show_dups = show_singles = false;
    bool all_dups = opt & UNIQ_BIGD;

    fflush(stdout);
    out_buffer out;
    line_reader in(fd, in_name, eol);
    std::string prev, last; // the first and the latest line of the group
    bool have_prev = false;
    unsigned long long count = 0;
    auto emit = [&] {
        if (!have_prev)
            return;
        bool dup = count > 1;
        if (all_dups ? false : (dup ? show_dups : show_singles)) {
            if (opt & UNIQ_C) {
                char num[32];
                int k = snprintf(num, sizeof num, "%7llu ", count);
                out.put(num, size_t(k));
            }
            out.put(prev);
            out.put(eol);
        }
    };
    std::string_view line;
    while (in.next(line)) {
        if (line.back() == eol)
            line.remove_suffix(1);
        if (have_prev && same(key_of(line, key), key_of(prev, key), key.nocase)) {
            count++;
            if (all_dups && (opt & UNIQ_U)) {
                // -D -u: every line of a group but its last, as GNU uniq
                // has it.
                out.put(count == 2 ? std::string_view(prev) : std::string_view(last));
                out.put(eol);
                last.assign(line);
            } else if (all_dups) {
                if (count == 2) {
                    out.put(prev);
                    out.put(eol);
                }
                out.put(line);
                out.put(eol);
            }
            continue;
        }
        emit();
        prev.assign(line);
        last.assign(line);
        have_prev = true;
        count = 1;
    }
    emit();
    close_input(fd);
    int status = in.error ? 1 : 0;
    if (!out.flush())
        status = 1;
    return status;
}
