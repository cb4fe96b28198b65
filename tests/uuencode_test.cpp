// uuencode and uudecode beside sharutils on generated data, and lines cut
// short by writers that drop trailing blanks.
#include "harness/harness.h"

#include <random>

namespace {

TEST(Uudecode, GeneratedDataBesideSharutils)
{
    temp_dir t;
    std::mt19937 rng(1986);
    for (int i = 0; i < 12; i++) {
        std::string data(rng() % 3 ? rng() % 200 : rng() % 20000, '\0');
        for (auto &c : data)
            c = char(rng() % 4 ? rng() : 0);
        bool base64 = rng() % 2;
        write_file(t / "d", data);
        std::string what = std::to_string(data.size()) + (base64 ? " bytes, base64" : " bytes");
        std::vector<std::string> enc = {"uuencode"};
        if (base64)
            enc.push_back("-m");
        enc.insert(enc.end(), {"d", "name"});
        auto ours = run(enc, {.cwd = t.path});
        auto theirs = host_sh(std::string("uuencode ") + (base64 ? "-m " : "") + "d name", {.cwd = t.path});
        EXPECT_EQ(ours.out, theirs.out) << what;
        auto back = run({"uudecode", "-o", "-"}, {.input = theirs.out});
        EXPECT_EQ(back.status, 0) << what << back.err;
        EXPECT_TRUE(back.out == data) << what;
    }
}

// A line whose last group lacks characters that carry no data bits reads
// them as zeros; one that lacks data characters is refused. Neither reads
// past the line.
TEST(Uudecode, LinesCutShort)
{
    std::string full = run({"uuencode", "x"}, {.input = "abcdefghijklm"}).out; // 13 bytes: 20 characters
    size_t at = full.find('\n') + 1, end = full.find('\n', at);
    std::string line = full.substr(at, end - at);
    ASSERT_EQ(line.size(), 21u);
    struct cut_case {
        size_t keep;
        int status;
    } cases[] = {{21, 0}, {20, 0}, {19, 0}, {18, 1}};
    for (auto &c : cases) {
        std::string in = full.substr(0, at) + line.substr(0, c.keep) + full.substr(end);
        auto r = run({"uudecode", "-o", "-"}, {.input = in});
        EXPECT_EQ(r.status, c.status) << c.keep << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out, "abcdefghijklm") << c.keep;
        }
    }
}

} // namespace
