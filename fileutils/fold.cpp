// fold: wrap input lines to a width (80 columns unless -w). Columns follow
// tabs, backspaces and carriage returns; -b counts bytes instead; -s breaks
// after the last blank that fits.
#include "common/common.h"

#include <string>
#include <vector>

namespace {

enum : uint32_t { FOLD_B = 1, FOLD_S = 2, FOLD_W = 4 };

size_t advance(size_t col, char c, bool bytes)
{
    if (bytes)
        return col + 1;
    switch (c) {
    case '\t':
        return col + 8 - col % 8;
    case '\b':
        return col ? col - 1 : 0;
    case '\r':
        return 0;
    default:
        return col + 1;
    }
}

} // namespace

int fold_main(int argc, char **argv)
{
    // fold -72: the old form of -w 72.
    std::vector<char *> args(argv, argv + argc);
    std::string old_form;
    if (argc > 1 && argv[1][0] == '-' && argv[1][1] >= '0' && argv[1][1] <= '9') {
        old_form = std::string("-w") + (argv[1] + 1);
        args[1] = old_form.data();
    }
    args.push_back(nullptr);
    const char *wtext = nullptr;
    static const struct option fold_longs[] = {
        {"bytes", 0, nullptr, 'b'}, {"spaces", 0, nullptr, 's'}, {"width", 1, nullptr, 'w'}, {nullptr, 0, nullptr, 0}};
    long_opts = fold_longs;
    uint32_t opt = parse_opts(argc, args.data(), "bsw:", &wtext);
    size_t width = (opt & FOLD_W) ? xatou_range(wtext, 1, 1u << 30) : 80;
    bool bytes = opt & FOLD_B, spaces = opt & FOLD_S;
    const char *const *list = operands_or_stdin(args.data() + optind);

    fflush(stdout);
    out_buffer out;
    std::string pending; // the current output line, not yet written
    int status = for_each_input_line(list, '\n', [&](std::string_view line) {
        size_t col = 0;
        pending.clear();
        for (char c : line) {
            if (c == '\n') {
                pending.push_back(c);
                break;
            }
            size_t next = advance(col, c, bytes);
            if (next > width && !pending.empty()) {
                // Break: after the last blank when -s finds one.
                size_t cut = std::string::npos;
                if (spaces) {
                    size_t b = pending.find_last_of(" \t");
                    if (b != std::string::npos)
                        cut = b + 1;
                }
                if (cut == std::string::npos || cut == 0) {
                    out.put(pending);
                    pending.clear();
                } else {
                    out.put(pending.data(), cut);
                    pending.erase(0, cut);
                }
                out.put('\n');
                col = 0;
                for (char k : pending)
                    col = advance(col, k, bytes);
                next = advance(col, c, bytes);
            }
            pending.push_back(c);
            col = next;
        }
        out.put(pending);
    });
    if (!out.flush())
        status = 1;
    return status;
}
