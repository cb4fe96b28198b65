// Random regular expressions for the comparison tests: atoms from a table,
// with quantifiers, groups, anchors and alternatives, in basic or extended
// syntax.
#pragma once
#include <random>
#include <string>
#include <vector>

inline std::string random_regex(std::mt19937 &rng, bool ere, const std::vector<std::string> &atoms, int depth = 0)
{
    static const char *const bre_quantifiers[] = {"*", "\\+", "\\?", "\\{1,2\\}"};
    static const char *const ere_quantifiers[] = {"*", "+", "?", "{1,2}"};
    std::string p;
    int n = 1 + int(rng() % 4);
    for (int i = 0; i < n; i++) {
        if (depth < 2 && rng() % 8 == 0)
            p += (ere ? "(" : "\\(") + random_regex(rng, ere, atoms, depth + 1) + (ere ? ")" : "\\)");
        else
            p += atoms[rng() % atoms.size()];
        unsigned q = rng() % 8;
        if (q < 4)
            p += ere ? ere_quantifiers[q] : bre_quantifiers[q];
    }
    if (rng() % 7 == 0)
        p = "^" + p;
    if (rng() % 7 == 0)
        p += "$";
    if (rng() % 7 == 0)
        p += (ere ? "|" : "\\|") + random_regex(rng, ere, atoms, depth + 1);
    return p;
}
