// Inputs and comparisons shared by the tests of the archive applets: data
// generated from a seed, shell quoting, and a description of an extracted
// tree to compare with what a peer extracted.
#pragma once
#include "harness/harness.h"

#include <cstdint>
#include <random>
#include <string>

inline std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string kovanix() { return quote(kovanix_bin); }

// Data of every kind a compressor meets: text, noise, long runs of one
// byte, zeros and small alphabets, in pieces chosen by the seed.
inline std::string mixed_data(uint32_t seed, size_t size)
{
    static const char *const words[] = {"the", "archive", "member", "stream", "block", "of", "and",
                                        "kovanix", "header", "data", "a", "compressed", "\n", "  "};
    std::mt19937 rng(seed);
    std::string d;
    while (d.size() < size) {
        size_t piece = 1 + rng() % 20000;
        switch (rng() % 5) {
        case 0:
            while (piece--)
                d += std::string(words[rng() % 14]) + ' ';
            break;
        case 1:
            while (piece--)
                d += char(rng());
            break;
        case 2:
            d += std::string(piece * (1 + rng() % 8), char(rng()));
            break;
        case 3:
            d += std::string(piece, '\0');
            break;
        default:
            while (piece--)
                d += char('a' + rng() % (1 + rng() % 4));
        }
    }
    d.resize(size);
    return d;
}

// One line per path below dir: type, permission bits, link target, size
// and content digest of regular files, and with_times the modification
// time of what is not a directory. Hard links show as one inode group.
inline std::string describe_tree(const std::string &dir, bool with_times)
{
    std::string time = with_times ? "$([ -d \"$p\" ] || stat -c %Y \"$p\")" : "";
    auto r = host_sh("cd " + quote(dir) + " && find . -mindepth 1 | LC_ALL=C sort | while read -r p; do "
                     "printf '%s %s %s %s %s ' \"$p\" \"$(stat -c '%F %a %h %t:%T' \"$p\")\" "
                     "\"$(readlink \"$p\")\" \"$(find . -samefile \"$p\" | LC_ALL=C sort | head -n 1)\" "
                     "\"" + time + "\"; "
                     "if [ -f \"$p\" ] && [ ! -L \"$p\" ]; then md5sum < \"$p\"; else echo; fi; done");
    return r.out;
}
