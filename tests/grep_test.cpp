// grep, egrep and fgrep, compared with GNU grep case by case and on
// generated lines and patterns.
#include "harness/harness.h"
#include "harness/peer.h"
#include "harness/random_regex.h"

#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct grep_files {
    temp_dir dir;
    run_options at;
    grep_files()
    {
        write_file(dir / "c", "1\n2\nx\n3\n4\n5\nx\n6\n");
        write_file(dir / "w", "foo bar\nfoobar\nbar_foo\nxfoo foo\nFOO!\n\nfoo\n");
        write_file(dir / "n", "no newline at the end x");
        write_file(dir / "e", "");
        write_file(dir / "p", "foo\nx\n");
        at.cwd = dir.path;
    }
};

TEST(Grep, LikeGnu)
{
    grep_files f;
    std::vector<peer_case> cases = {
        {{"grep", "x", "c"}}, {{"grep", "-n", "x", "c", "w"}}, {{"grep", "-c", "x", "c", "e"}},
        {{"grep", "-c", "zzz", "c"}, "", "count 0, status 1"}, {{"grep", "-h", "x", "c", "w"}},
        {{"grep", "-H", "x", "c"}}, {{"grep", "-l", "o", "c", "w", "p"}}, {{"grep", "-L", "o", "c", "w", "p"}},
        {{"grep", "-v", "x", "c"}}, {{"grep", "-vn", "x", "c", "n"}}, {{"grep", "-vc", "x", "c"}},
        {{"grep", "-q", "x", "c"}}, {{"grep", "-q", "zzz", "c"}}, {{"grep", "-s", "x", "nosuch", "c"}},
        {{"grep", "x", "nosuch", "c"}, "", "a missing file is status 2 even with lines selected"},
        {{"grep", "-q", "x", "nosuch", "c"}, "", "-q with a selected line is 0"},
        {{"grep", "-A1", "x", "c"}}, {{"grep", "-B2", "x", "c"}}, {{"grep", "-C1", "-n", "x", "c"}},
        {{"grep", "-A5", "-B5", "x", "c"}}, {{"grep", "-B1", "-A1", "x", "c", "p", "c"}, "", "-- between files"},
        {{"grep", "-A1", "-v", "[0-9]", "c"}}, {{"grep", "-o", "o", "w"}}, {{"grep", "-on", "fo*", "w"}},
        {{"grep", "-o", "-e", "bc", "-e", "cde", "-e", "f"}, "abcdef\n", "leftmost match of all patterns"},
        {{"grep", "-o", "x*"}, "abc\n", "empty matches print nothing"}, {{"grep", "-ov", "x", "c"}},
        {{"grep", "-i", "foo", "w"}}, {{"grep", "-F", "-i", "FOO", "w"}}, {{"grep", "-F", "a.c"}, "abc\na.c\n"},
        {{"grep", "-F", "-e", "foo", "-e", "bar", "w"}}, {{"grep", "-w", "foo", "w"}}, {{"grep", "-wo", "fo*", "w"}},
        {{"grep", "-x", "foo", "w"}}, {{"grep", "-Fx", "foo", "w"}}, {{"grep", "-Fw", "foo", "w"}},
        {{"grep", "-w", "b*"}, "ab\n"}, {{"grep", "-w", "foo!", "w"}}, {{"grep", "-wc", ""}, "a\n\n b\nc \n"},
        {{"grep", "-x", ""}, "a\n\nb\n"}, {{"grep", ""}, "a\n\nb\n"}, {{"grep", "-E", "a|b"}, "a\nb\nc\n"},
        {{"grep", "a\\|b"}, "a\nb\nc\n"}, {{"grep", "-E", "(^|,)a"}, "a\nb,a\nba\n"}, {{"grep", "^$"}, "a\n\nb\n\n"},
        {{"grep", "-c", "$"}, "a\nb"}, {{"grep", "x$", "n"}}, {{"grep", "-e", "a\nc"}, "a\nb\nc\n", "newline: two patterns"},
        {{"grep", "-f", "p", "c", "w"}}, {{"grep", "-f", "e", "c"}, "", "no pattern matches nothing"},
        {{"grep", "-v", "-f", "e", "c"}}, {{"grep", "-e", "x", "-f", "p", "c"}}, {{"grep", "x", "-"}, "x\ny\n"},
        {{"grep", "x"}, "ax\n"}, {{"grep", "-c", "x", "-", "c"}, "x\n"}, {{"grep", "\\(a\\)\\1"}, "aa\nab\n"},
        {{"grep", "-E", "[[:upper:]]{2}"}, "AB\nAb\n"}, {{"grep", "-E", "^[a-z]+$"}, "abc\nab1\n\n"},
        {{"grep", "-l", "-v", "x", "c", "p"}}, {{"grep", "-L", "-l", "o", "c", "w"}}, {{"grep", "-l", "-L", "o", "c", "w"}},
        {{"grep", "-c", "-l", "x", "c", "w"}}, {{"grep", "-cq", "x", "c"}}, {{"grep", "-n", "-h", "-c", "x", "c", "p"}},
        {{"grep", "["}}, {{"grep", "-f", "nosuch", "c"}},
        {{"grep", "-A", "x", "y", "c"}}, {{"grep"}}, {{"grep", "x", "."}, "", "a directory without -r"},
        {{"grep", "-i", "-E", "Fo+|BAR", "w"}}, {{"grep", "-n", "-e", "1", "-e", "x", "c"}},
        {{"egrep", "a|x", "c", "p"}}, {{"fgrep", "-e", "foo", "-e", "x", "p", "w"}},
    };
    for (auto &c : cases) {
        // egrep and fgrep are grep -E and grep -F.
        std::string peer = "/usr/bin/grep";
        if (c.argv[0] == "egrep" || c.argv[0] == "fgrep") {
            auto gnu = c;
            gnu.argv[0] = "grep";
            gnu.argv.insert(gnu.argv.begin() + 1, c.argv[0] == "egrep" ? "-E" : "-F");
            auto ours = run(c.argv, {.input = c.input, .env = {"LC_ALL=C"}, .cwd = f.dir.path});
            auto ref = run(gnu.argv, {.input = c.input, .env = {"LC_ALL=C"}, .cwd = f.dir.path, .program = peer});
            EXPECT_EQ(ours.out, ref.out) << joined(c.argv);
            EXPECT_EQ(ours.status, ref.status) << joined(c.argv);
            continue;
        }
        expect_like_peer(c, f.at, peer);
    }
}

TEST(Grep, PartBehaviour)
{
    // Where GNU grep behaves otherwise, the applet keeps its own rules.
    grep_files f;
    // Without operands -r reads standard input (GNU searches ".").
    auto r = run({"grep", "-r", "x"}, {.input = "x\ny\n", .cwd = f.dir.path});
    EXPECT_EQ(r.out, "x\n");
    // -C given after -A takes the place of -A too (GNU keeps -A).
    r = run({"grep", "-A0", "-C1", "x", "c"}, f.at);
    EXPECT_EQ(r.out, "2\nx\n3\n--\n5\nx\n6\n");
    // NUL bytes are ordinary: no "Binary file" notice.
    r = run({"grep", "b"}, {.input = std::string("a\0b\nc\n", 6)});
    EXPECT_EQ(r.out, std::string("a\0b\n", 4));
    // A bad expression is an error (status 2), not "no line selected".
    r = run({"grep", "-E", "a("}, {.input = "a\n"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("grep: xregcomp: "), std::string::npos) << r.err;
    r = run({"grep", "-f", "nosuch"}, f.at);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("grep: can't open 'nosuch'"), std::string::npos) << r.err;
}

TEST(Grep, Recursive)
{
    temp_dir t;
    mkdir((t / "d").c_str(), 0755);
    mkdir((t / "d/sub").c_str(), 0755);
    write_file(t / "d/a", "hit one\nmiss\n");
    write_file(t / "d/sub/b", "miss\nhit two\n");
    write_file(t / "d/sub/c", "nothing\n");
    symlink("../a", (t / "d/sub/link").c_str());
    symlink("..", (t / "d/sub/up").c_str());
    ASSERT_EQ(mkfifo((t / "d/fifo").c_str(), 0644), 0);
    // Files found by the walk are named; a FIFO is not opened (it would
    // block), the link to a directory is not followed, the link to a file is.
    auto sorted = [](std::string s) {
        std::vector<std::string> v;
        for (size_t p; (p = s.find('\n')) != std::string::npos; s.erase(0, p + 1))
            v.push_back(s.substr(0, p));
        std::sort(v.begin(), v.end());
        return joined(v);
    };
    auto r = run({"grep", "-r", "hit", "d"}, {.cwd = t.path});
    EXPECT_EQ(sorted(r.out), "d/a:hit one d/sub/b:hit two d/sub/link:hit one");
    EXPECT_EQ(r.status, 0);
    r = run({"grep", "-rh", "-c", "hit", "d/sub/"}, {.cwd = t.path});
    EXPECT_EQ(sorted(r.out), "0 1 1");
    r = run({"grep", "-rl", "two", "d", "d/a"}, {.cwd = t.path});
    EXPECT_EQ(r.out, "d/sub/b\n");
    // A link to a directory named as operand is followed.
    symlink("d/sub", (t / "top").c_str());
    r = run({"grep", "-r", "two", "top"}, {.cwd = t.path});
    EXPECT_EQ(r.out, "top/b:hit two\n");
    // An unreadable directory is reported and makes the status 2 (as root,
    // only where access checks apply).
    if (geteuid() != 0) {
        chmod((t / "d/sub").c_str(), 0);
        r = run({"grep", "-r", "hit", "d"}, {.cwd = t.path});
        EXPECT_EQ(r.status, 2);
        chmod((t / "d/sub").c_str(), 0755);
    }
}

TEST(Grep, BlocksAndLongLines)
{
    // Lines across the block boundaries, a line longer than a block,
    // context and line numbers carried from block to block.
    temp_dir t;
    std::mt19937 rng(15);
    std::string big;
    for (int i = 0; big.size() < 1200 * 1024; i++) {
        int len = int(rng() % 90);
        std::string line;
        for (int k = 0; k < len; k++)
            line += "abcxyz  01"[rng() % 10];
        if (i == 3000)
            line = std::string(300000, 'q') + "needle" + std::string(10, 'q');
        big += line + "\n";
    }
    write_file(t / "big", big + "last needle without newline");
    std::vector<peer_case> cases;
    for (auto o : std::vector<std::vector<std::string>>{
             {"-c", "xyz"}, {"-n", "needle"}, {"-c", "-v", "a"}, {"-n", "-B3", "-A2", "zzz"}, {"-c", "-E", "^[ab]+$"},
             {"-c", "-E", "[a-c]{3}[xyz]"}, {"-nc", "1 0"}, {"-o", "needle"}, {"-c", "-i", "XYZ A"}, {"-c", "-w", "a"},
             {"-c", "-x", "abc"}, {"-n", "-C1", "-E", "^z{6}"}, {"-c", "x.*y.*z.*0"}, {"-vc", "-E", "[0-9]"}}) {
        std::vector<std::string> v{"grep"};
        v.insert(v.end(), o.begin(), o.end());
        v.push_back("big");
        cases.push_back({v});
    }
    expect_like_peer(cases, {.cwd = t.path});
    // The same through a pipe, where reads come in small pieces.
    expect_like_peer({{"grep", "-n", "-A1", "needle"}, big}, {});
}

// Atoms over a small alphabet, so that patterns match often.
const std::vector<std::string> grep_atoms = {".", "[ab]", "[^a ]", "[[:digit:]]", "a", "b", "c", " ", "1", "A", "a", "b"};

TEST(Grep, GeneratedLikeGnu)
{
    std::mt19937 rng(1501);
    temp_dir t;
    for (int round = 0; round < 100; round++) {
        std::string in[2];
        for (auto &s : in) {
            int lines = int(rng() % 25);
            for (int l = 0; l < lines; l++) {
                int len = int(rng() % 12);
                for (int k = 0; k < len; k++)
                    s += "abcAB 1_,"[rng() % 9];
                s += '\n';
            }
            if (rng() % 4 == 0)
                s += "ab c";
        }
        write_file(t / "f1", in[0]);
        write_file(t / "f2", in[1]);
        std::vector<std::string> v{"grep"};
        bool fixed = rng() % 4 == 0, ere = !fixed && rng() % 2;
        if (fixed)
            v.push_back("-F");
        if (ere)
            v.push_back("-E");
        static const char *flags[] = {"-v", "-c", "-n", "-o", "-i", "-w", "-x", "-l", "-L", "-h", "-H", "-q", "-s"};
        for (int k = int(rng() % 3); k > 0; k--)
            v.push_back(flags[rng() % 13]);
        if (rng() % 3 == 0) {
            // Context: -A and -B, or -C alone (-C after -A or -B differs from GNU).
            if (rng() % 2)
                v.push_back("-C" + std::to_string(rng() % 3));
            else
                v.insert(v.end(), {"-A" + std::to_string(rng() % 3), "-B" + std::to_string(rng() % 3)});
        }
        int npat = 1 + int(rng() % 3 == 0);
        for (int k = 0; k < npat; k++) {
            std::string p;
            if (fixed)
                for (int n = int(rng() % 3); n >= 0; n--)
                    p += "abc A1"[rng() % 6];
            else
                p = random_regex(rng, ere, grep_atoms);
            v.insert(v.end(), {"-e", p});
        }
        int files = int(rng() % 3);
        if (files >= 1)
            v.push_back("f1");
        if (files == 2)
            v.push_back("f2");
        expect_like_peer({v, in[1]}, {.cwd = t.path});
    }
}

} // namespace
