// The literal prefilter of sed and grep: searching with it must find
// exactly what regexec alone finds, for any expression and text.
#include "common/common.h"
#include "common/textmatch.h"

#include <clocale>
#include <gtest/gtest.h>
#include "harness/random_regex.h"
#include <random>
#include <string>

namespace {

struct literal_case {
    const char *pattern;
    int flags;
    const char *literal; // nullptr: none
    bool pure, anchored;
};

TEST(TextMatch, Literals)
{
    const literal_case cases[] = {
        {"abc", 0, "abc", true, false},
        {"a\\.b", 0, "a.b", true, false},
        {"ab*c", 0, "a", false, false},
        {"xab\\{2\\}cde", 0, "cde", false, false},
        {"^foo.*bar", 0, "foo", false, true},
        {"foo$", 0, "foo", false, false},
        {"a|b", REG_EXTENDED, nullptr, false, false},
        {"a\\|b", 0, nullptr, false, false},
        {"^(a|bc)d", REG_EXTENDED, "d", false, true},
        {"x(ab)+yz", REG_EXTENDED, "yz", false, false},
        {"ab+c", REG_EXTENDED, "ab", false, false},
        {"ab?cd", REG_EXTENDED, "cd", false, false},
        {"a+b", 0, "a+b", true, false},
        {"[abc]def[g]", 0, "def", false, false},
        {"[]x]yz", 0, "yz", false, false},
        {"[[:alpha:]]word", 0, "word", false, false},
        {"\\(ab\\)\\1cd", 0, "cd", false, false},
        {"", 0, "", true, false},
        {"\\<word\\>", 0, "word", false, false},
    };
    for (const auto &c : cases) {
        text_regex r;
        text_regex_compile(&r, c.pattern, c.flags);
        EXPECT_EQ(r.has_literal, c.literal != nullptr) << c.pattern;
        if (c.literal && r.has_literal) {
            EXPECT_EQ(std::string(r.lit.text, r.lit.len), c.literal) << c.pattern;
        }
        EXPECT_EQ(r.pure, c.pure) << c.pattern;
        EXPECT_EQ(r.anchored, c.anchored) << c.pattern;
        text_regex_free(&r);
    }
}

const std::vector<std::string> atoms = {"a", "b", "c", "ab", ".", "[ab]", "[^b]", "\\.", "x", "B", "[[:upper:]]", "é"};

void same_as_regexec(const char *locale, unsigned seed)
{
    ASSERT_TRUE(setlocale(LC_ALL, locale)) << locale;
    std::mt19937 rng(seed);
    for (int round = 0; round < 3000; round++) {
        bool ere = rng() % 2;
        int flags = (ere ? REG_EXTENDED : 0) | (rng() % 4 == 0 ? REG_ICASE : 0) | (rng() % 3 == 0 ? REG_NEWLINE : 0);
        std::string pattern = random_regex(rng, ere, atoms);
        regex_t plain;
        if (regcomp(&plain, pattern.c_str(), flags))
            continue;
        text_regex r;
        text_regex_compile(&r, pattern.c_str(), flags);
        for (int t = 0; t < 5; t++) {
            std::string text;
            for (int k = int(rng() % 14); k > 0; k--) {
                static const char *bits[] = {"a", "b", "c", "A", "B", "x", ".", "\n", "é", "É", " "};
                text += bits[rng() % 11];
            }
            size_t from = text.empty() ? 0 : rng() % (text.size() + 1);
            // One slot: glibc can loop forever filling the slots of
            // groups in nested empty repeats.
            regmatch_t a[1], b[1];
            a[0] = {regoff_t(from), regoff_t(text.size())};
            bool found = regexec(&plain, text.c_str(), 1, a, REG_STARTEND) == 0;
            bool ours = text_regex_search(&r, text.c_str(), from, text.size(), b, 1, 0);
            ASSERT_EQ(ours, found) << pattern << " on '" << text << "' from " << from << " flags " << flags;
            if (found) {
                EXPECT_EQ(b[0].rm_so, a[0].rm_so) << pattern << " on " << text;
                EXPECT_EQ(b[0].rm_eo, a[0].rm_eo) << pattern << " on " << text;
            }
        }
        text_regex_free(&r);
        regfree(&plain);
    }
    setlocale(LC_ALL, "C");
}

TEST(TextMatch, SameAsRegexec)
{
    same_as_regexec("C", 1506);
    same_as_regexec("C.UTF-8", 1507);
}

TEST(TextMatch, FixedStrings)
{
    // Case folding, a rare byte that turns out frequent, needles at the edges.
    std::mt19937 rng(1508);
    for (int round = 0; round < 2000; round++) {
        std::string hay, needle;
        for (int k = int(rng() % 200); k > 0; k--)
            hay += "aAbB!"[rng() % 5];
        for (int k = 1 + int(rng() % 4); k > 0; k--)
            needle += "aAbB!"[rng() % 5];
        bool icase = rng() % 2;
        literal_search ls;
        literal_search_set(&ls, needle.data(), needle.size(), icase);
        for (size_t from = 0; from <= hay.size(); from += 1 + rng() % 7) {
            const char *got = literal_find(&ls, hay.data() + from, hay.data() + hay.size());
            size_t want = std::string::npos;
            for (size_t i = from; i + needle.size() <= hay.size() && want == std::string::npos; i++)
                if (icase ? strncasecmp(hay.data() + i, needle.data(), needle.size()) == 0
                          : hay.compare(i, needle.size(), needle) == 0)
                    want = i;
            ASSERT_EQ(got ? size_t(got - hay.data()) : std::string::npos, want) << needle << " in " << hay;
        }
        literal_search_free(&ls);
    }
}

} // namespace
