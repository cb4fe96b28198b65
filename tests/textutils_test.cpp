// The text utilities, compared with GNU coreutils on the options both have:
// each case runs the same command line, input and files through kovanix
// and through the coreutils program, and the outputs and statuses must match.
#include "harness/harness.h"

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

struct gnu_case {
    std::vector<std::string> argv;
    std::string input;
    std::string locale = "C";
};

// Sample files shared by the cases: text with tabs, blanks, control and
// high bytes, an unterminated last line, numbers and CSV.
struct samples {
    temp_dir dir;
    samples()
    {
        write_file(dir / "a", "one two\tthree\n\n\n\nfour  five\x01\x80\n\tsix\nlast");
        std::string n;
        for (int i = 1; i <= 25; i++)
            n += std::to_string(i) + "\n";
        write_file(dir / "n", n);
        write_file(dir / "c", "a,b,c\nd,e\nnodelim\n,,\n");
        write_file(dir / "empty", "");
        write_file(dir / "u", "a\na\nb\nB\nb\nc c\nd c\n  x 1\n  y 1\nz\nz");
    }
};

void expect_like_gnu(const std::vector<gnu_case> &cases, const std::string &cwd)
{
    // Some commands end without reading all of their input: the write of
    // the rest must fail quietly, not end the test program.
    signal(SIGPIPE, SIG_IGN);
    for (auto &c : cases) {
        std::string where;
        for (auto &a : c.argv)
            where += a + " ";
        run_options o{.input = c.input, .env = {"LC_ALL=" + c.locale}, .cwd = cwd};
        auto ours = run(c.argv, o);
        o.program = "/usr/bin/" + c.argv[0];
        auto ref = run(c.argv, o);
        EXPECT_EQ(ours.out, ref.out) << where;
        EXPECT_EQ(ours.status, ref.status) << where << ours.err;
        EXPECT_EQ(ours.err.empty(), ref.err.empty()) << where << ours.err << ref.err;
    }
}

const std::string text = "Hello, World!\n  aaa bbb\t\tccc\n123 abc XYZ\n";

TEST(TextUtils, Cat)
{
    samples s;
    std::vector<gnu_case> cases;
    for (const char *o : {"-n", "-b", "-s", "-v", "-e", "-t", "-A", "-E", "-T", "-ns", "-bs", "-u"})
        cases.push_back({{"cat", o, "a", "n"}});
    cases.push_back({{"cat"}, text});
    cases.push_back({{"cat", "a", "-", "n"}, text});
    cases.push_back({{"cat", "-n", "a", "-"}, "cont\nmore\n"});
    cases.push_back({{"cat", "nosuch", "n"}});
    cases.push_back({{"cat", "empty"}});
    expect_like_gnu(cases, s.dir.path);
}

TEST(TextUtils, CatOntoItself)
{
    // "cat f >> f" must not loop forever; "cat f > f" has nothing to copy.
    temp_dir t;
    write_file(t / "f", "data\n");
    write_file(t / "g", "more\n");
    std::string k = kovanix_bin;
    auto r = host_sh("'" + k + "' cat g f >> f; echo $?; cat f", {.cwd = t.path});
    EXPECT_EQ(r.out, "1\ndata\nmore\n");
    EXPECT_NE(r.err.find("cat: f: input file is output file"), std::string::npos) << r.err;
    r = host_sh("'" + k + "' cat -n f >> f; echo $?", {.cwd = t.path});
    EXPECT_EQ(r.out, "1\n");
}

TEST(TextUtils, HeadTail)
{
    samples s;
    std::vector<gnu_case> cases;
    for (const char *o : {"-n3", "-n-3", "-c5", "-c-5", "-3", "-n0", "-n-0", "-q", "-v", "-c0", "-n1k", "-c1b"})
        cases.push_back({{"head", o, "n", "a"}});
    for (const char *o : {"-n3", "-n+3", "-c5", "-c+5", "-n0", "-n+0", "-c+0", "-q", "-v", "-n+100", "-c1k"})
        cases.push_back({{"tail", o, "n", "a"}});
    for (const char *o : {"-3", "+20", "-5c", "+3c", "-2l"})
        cases.push_back({{"tail", o, "n"}});
    // Pipes: no seeking back, whole input kept only as needed.
    for (const char *o : {"-n3", "-n+3", "-c5", "-c+5", "-n-2"})
        cases.push_back({{o[2] == '-' ? "head" : "tail", o}, text + "tail line"});
    cases.push_back({{"head"}, text});
    // A long stream: what is certainly not among the last lines goes out
    // as reading goes on.
    std::string stream;
    for (int i = 0; stream.size() < 3 * 1048576; i++)
        stream += "line " + std::to_string(i) + (i % 7 ? " some text\n" : "\n");
    for (const char *o : {"-n-3", "-n-0", "-n-70000", "-c-100", "-c-2000000", "-n-1000000"})
        cases.push_back({{"head", o}, stream + "partial"});
    cases.push_back({{"head", "-n", "2", "nosuch", "n"}});
    cases.push_back({{"tail", "nosuch"}});
    cases.push_back({{"head", "-n", "x"}});
    expect_like_gnu(cases, s.dir.path);
}

TEST(TextUtils, HeadLeavesSharedInputAfterItsLines)
{
    // "{ head -n 1; cat; }" on a file: head must not swallow what cat reads.
    temp_dir t;
    write_file(t / "f", "1\n2\n3\n");
    auto r = host_sh("{ '" + std::string(kovanix_bin) + "' head -n 1; cat; } < f", {.cwd = t.path});
    EXPECT_EQ(r.out, "1\n2\n3\n");
    EXPECT_EQ(r.status, 0);
}

TEST(TextUtils, WcCutFoldUniqTr)
{
    samples s;
    std::vector<gnu_case> cases = {
        {{"wc", "a", "n"}}, {{"wc", "-l", "a"}}, {{"wc", "-c", "a"}}, {{"wc", "-w", "n"}},
        {{"wc", "-L", "a", "n"}}, {{"wc", "-lw", "a", "n"}}, {{"wc", "-m", "a"}}, {{"wc", "empty"}},
        {{"wc"}, text}, {{"wc", "-l"}, text}, {{"wc", "-c", "-"}, text}, {{"wc", "nosuch", "a"}},
        {{"cut", "-b1-3", "a", "n"}}, {{"cut", "-c2,4-", "a"}}, {{"cut", "-f2", "a"}},
        {{"cut", "-d,", "-f2", "c"}}, {{"cut", "-d,", "-f2", "-s", "c"}}, {{"cut", "-d,", "-f1,3", "c"}},
        {{"cut", "-d,", "-f3-", "c"}}, {{"cut", "-d,", "-f-2", "c"}}, {{"cut", "-b-2,5", "a"}},
        {{"cut", "--complement", "-b2-3", "a"}}, {{"cut", "-d,", "-f1,3", "--output-delimiter=::", "c"}},
        {{"cut", "-b1,1-2,5-", "a"}}, {{"cut", "-d ", "-f2"}, text}, {{"cut", "-f0", "a"}},
        {{"cut", "-b3-1", "a"}}, {{"cut", "a"}}, {{"cut", "-b1", "-f1", "a"}}, {{"cut", "-d,,", "-f1", "c"}},
        {{"cut", "-z", "-c1"}, std::string("ab\0cd\0", 6)},
        {{"uniq", "u"}}, {{"uniq", "-c", "u"}}, {{"uniq", "-d", "u"}}, {{"uniq", "-u", "u"}},
        {{"uniq", "-D", "u"}}, {{"uniq", "-i", "u"}}, {{"uniq", "-ic", "u"}}, {{"uniq", "-f1", "u"}},
        {{"uniq", "-s1", "u"}}, {{"uniq", "-w1", "u"}}, {{"uniq", "-f", "1", "-c", "u"}},
        {{"uniq", "-du", "u"}}, {{"uniq", "-cd", "u"}}, {{"uniq"}, "x\nx\ny\n"}, {{"uniq", "nosuch"}},
        {{"uniq", "-z", "-c"}, std::string("a\0a\0b\0", 6)},
    };
    const std::string lines = "this is a long line with several words in it that must wrap around\nshort\n"
                              "\ttabbed\tline with tabs here and there over width\n"
                              "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\nback\bspace and\rreturn here\n";
    for (auto o : {std::vector<std::string>{"-w10"}, {"-w10", "-s"}, {"-b", "-w7"}, {"-w1"}, {"-5"},
                   {"-s", "-w", "12"}, {}})
        cases.push_back({[&] {
                             std::vector<std::string> v{"fold"};
                             v.insert(v.end(), o.begin(), o.end());
                             return v;
                         }(),
                         lines});
    for (auto o : std::vector<std::vector<std::string>>{
             {"a-z", "A-Z"}, {"-d", "a-z"}, {"-s", " "}, {"-s", "a-z"}, {"-cd", "a-z"}, {"-c", "a-z", "_"},
             {"[:lower:]", "[:upper:]"}, {"[:upper:]", "[:lower:]"}, {"-ds", "a-c", " "}, {"abc", "x"},
             {"-t", "abc", "xy"}, {"a-c", "[x*]"}, {"a-f", "[x*2]yz"}, {"\\n\\t", "#%"}, {"-d", "\\n"},
             {"[:space:]", "[\\n*]"}, {"-s", "[:space:]", "\\n"}, {"[=a=]", "b"}, {"-d", "\\101-\\132"},
             {}, {"-d"}, {"a"}, {"z-a", "x"}, {"-C", "a-z", "\\n"}, {"-s", "lo", "01"}, {"a-c", "[x*010]"},
             {"-d", "a", "b"}, {"\\q", "x"}, {"[:digit:][:punct:]", "D"}, {"[:bogus:]", "x"}}) {
        std::vector<std::string> v{"tr"};
        v.insert(v.end(), o.begin(), o.end());
        cases.push_back({v, text + "\\q literal\n"});
    }
    expect_like_gnu(cases, s.dir.path);
}

TEST(TextUtils, WcCharactersAndWidths)
{
    // Multi-byte characters, invalid bytes, control bytes and wide
    // characters, in the C locale and in UTF-8.
    std::vector<gnu_case> cases;
    for (std::string in : {"\xff\xc3\xa9" "a\xe4\xb8\xad\n", "ab\xe4\xb8 cd\n\xe4\xb8\xad\xe6\x96\x87 x\xe3\x80\x80y\n",
                           "a\x01 \x01 b\rlonger line\fx\vy\n\x7f\x80 z", "\x01\x02\n \x03x"})
        for (const char *o : {"-m", "-L", "-mw", "-lwmcL", "-w"})
            for (const char *loc : {"C", "C.UTF-8"})
                cases.push_back({{"wc", o}, in, loc});
    // A character split across two reads.
    std::string big(128 * 1024 - 1, 'x');
    cases.push_back({{"wc", "-mL"}, big + "\xe4\xb8\xad\n", "C.UTF-8"});
    temp_dir t;
    expect_like_gnu(cases, t.path);
}

TEST(TextUtils, Tee)
{
    temp_dir t;
    write_file(t / "old", "old\n");
    auto r = run({"tee", "x", "y"}, {.input = "data\n", .cwd = t.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "data\n");
    EXPECT_EQ(read_file(t / "x"), "data\n");
    EXPECT_EQ(read_file(t / "y"), "data\n");
    r = run({"tee", "-a", "old", "-"}, {.input = "new\n", .cwd = t.path});
    EXPECT_EQ(read_file(t / "old"), "old\nnew\n");
    EXPECT_EQ(read_file(t / "-"), "new\n"); // "-" is a file name for tee
    // A file that cannot be opened: the others still get the data.
    r = run({"tee", "nodir/z", "w"}, {.input = "d\n", .cwd = t.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "d\n");
    EXPECT_EQ(read_file(t / "w"), "d\n");
    EXPECT_NE(r.err.find("tee: "), std::string::npos);
}

TEST(TextUtils, TailFollow)
{
    // -f prints what is appended; -F also follows a file replaced by name.
    // Each step waits (up to 20 s) for tail to show the previous one, so a
    // loaded machine changes how long this takes, not what it sees.
    temp_dir t;
    write_file(t / "log", "first\n");
    std::string k = kovanix_bin;
    const std::string waitfor = "waitfor() { i=0; until grep -qx \"$1\" out 2>/dev/null; do"
                                " i=$((i+1)); [ $i -lt 200 ] || return 1; sleep 0.1; done; };";
    auto r = host_sh(waitfor + "'" + k + "' tail -s 0.1 -f log > out 2>err & p=$!; waitfor first;"
                     " echo second >> log; waitfor second; kill $p; wait $p; cat out",
                     {.cwd = t.path});
    EXPECT_EQ(r.out, "first\nsecond\n");
    r = host_sh(waitfor + ": > out; '" + k + "' tail -s 0.1 -F log > out 2>err & p=$!; waitfor second;"
                " echo new > log.new; mv log.new log; waitfor new; : > log;"
                " j=0; until grep -q truncated err; do j=$((j+1)); [ $j -lt 200 ] || break; sleep 0.1; done;"
                " echo after >> log; waitfor after; kill $p; wait $p; cat out; cat err",
                {.cwd = t.path});
    EXPECT_EQ(r.out, "first\nsecond\nnew\nafter\n"
                     "tail: 'log' has been replaced; following new file\ntail: log: file truncated\n");
    // Two files: a header each time the output moves to the other file.
    write_file(t / "a", "a1\n");
    write_file(t / "b", "b1\n");
    r = host_sh(waitfor + ": > out; '" + k + "' tail -s 0.1 -f a b > out 2>err & p=$!; waitfor b1; echo a2 >> a;"
                " waitfor a2; echo b2 >> b; waitfor b2; echo b3 >> b; waitfor b3; kill $p; wait $p; cat out",
                {.cwd = t.path});
    EXPECT_EQ(r.out, "==> a <==\na1\n\n==> b <==\nb1\n\n==> a <==\na2\n\n==> b <==\nb2\nb3\n");
}

TEST(TextUtils, Sort)
{
    samples s;
    write_file(s.dir / "s", "b 10 x Feb 1.5K\na 2 y jan 200\n  c 1 z MAR 1M\nB -3 w dec 3G\na 2 y jan 200\n"
                            "d 10.5 v apr 1.5k\ne -0 u xyz 0\n f 007 t Jan -1K\ng 1e3 s FEB -2M\n"
                            "h abc r  feb 5\ni1.10 2.9\ni1.9 2.10\nj nan k\n\n");
    write_file(s.dir / "v", "1.10\n1.9\n1.9~rc1\n1.09a\nfoo-2.0.tar\nfoo-10.0.tar\n1.9b\n\n1.9.1\n");
    write_file(s.dir / "sorted", "a\nb\nb\nc\n");
    std::vector<gnu_case> cases;
    for (auto o : std::vector<std::vector<std::string>>{
             {}, {"-r"}, {"-u"}, {"-f"}, {"-fu"}, {"-n"}, {"-nr"}, {"-g"}, {"-h"}, {"-M"}, {"-V"}, {"-b"},
             {"-d"}, {"-i"}, {"-s"}, {"-k2"}, {"-k2n"}, {"-k2,2n"}, {"-k2,2nr", "-k1,1"}, {"-k4M"},
             {"-k5h"}, {"-k3,3", "-r"}, {"-t", " ", "-k2,2"}, {"-k1.2,1.3"}, {"-k2b"}, {"-bk2"},
             {"-k1,1", "-u"}, {"-k1,1f", "-u"}, {"-nu"}, {"-n", "-k2"}, {"-k2.2b,2.3"}, {"-s", "-k1,1"},
             {"-k3", "-k1r"}, {"-t", "1", "-k2"}, {"-k2,2.0"}, {"-c"}, {"-C"}, {"-cu"}, {"-k0"},
             {"-k1.x"}, {"-t", "ab"}, {"-z"}, {"-rs", "-k1,1"}, {"-m"}}) {
        std::vector<std::string> v{"sort"};
        v.insert(v.end(), o.begin(), o.end());
        v.push_back("s");
        cases.push_back({v});
    }
    cases.push_back({{"sort", "-V", "v"}});
    cases.push_back({{"sort", "-c", "sorted"}});
    cases.push_back({{"sort", "-cu", "sorted"}});
    cases.push_back({{"sort", "-m", "sorted", "v"}});
    cases.push_back({{"sort", "-", "sorted"}, "z\n0\n"});
    cases.push_back({{"sort", "-z", "-r"}, std::string("b\0a\0c", 5)});
    cases.push_back({{"sort", "nosuch"}});
    cases.push_back({{"sort"}, "unterminated\nlast"});
    expect_like_gnu(cases, s.dir.path);
}

TEST(TextUtils, SortManyLinesWithTies)
{
    // Numbers in many spellings, equal values written differently, case
    // variants and long common prefixes: the cases where a summary of the
    // key ties and the full comparison decides.
    temp_dir t;
    const char *atoms[] = {"-0", "0", "0.0", "-1.5", "  42", "42", "1e3", "abc", "", "007", "-007.50", "-7.5",
                           "Abc", "ABC", "abcdefghij1", "abcdefghij2", "abcdefghiJ", "99999999999999999999",
                           "99999999999999999998", "-99999999999999999999", ".5", "0.50", "x", "1,5", "+3",
                           "12345678901234567", "12345678901234568", "0.1000000000000000001", "0.1",
                           "abcdefgh", "abcdefg", "abcdefgh\x01"};
    std::string data;
    uint32_t x = 99;
    for (int i = 0; i < 3000; i++) {
        auto pick = [&] {
            x = x * 1103515245 + 12345;
            return atoms[(x >> 16) % (sizeof atoms / sizeof *atoms)];
        };
        data += std::string(pick()) + " " + pick() + ":" + pick() + "\n";
    }
    write_file(t / "d", data);
    std::vector<gnu_case> cases;
    for (auto o : std::vector<std::vector<std::string>>{
             {"-n"}, {"-rn"}, {"-nu"}, {"-k2n"}, {"-f"}, {"-fu"}, {"-k1,1", "-k2n"}, {"-s", "-n"}, {"-r"}, {},
             {"-u"}, {"-t:", "-k2n"}, {"-t:", "-k2,2nr", "-k1,1f"}, {"-k2,2f", "-s"}, {"-b", "-k2"}, {"-g"},
             {"-k1,1n", "-k2,2"}, {"-k1,1n", "-t:", "-k2n"}, {"-k1,1", "-k2,2n", "-u"}, {"-k1,1f", "-k2,2f", "-s"},
             {"-k1,1nr", "-k2,2r"}, {"-k1,1.3", "-k2,2.2n"}}) {
        // -g reads numbers as long double: on the armhf device that is a
        // double, on the host that runs coreutils it holds more digits.
        if (o == std::vector<std::string>{"-g"} && device_build())
            continue;
        std::vector<std::string> v{"sort"};
        v.insert(v.end(), o.begin(), o.end());
        v.push_back("d");
        cases.push_back({v});
    }
    expect_like_gnu(cases, t.path);
}

TEST(TextUtils, SortOutputMayBeAnInput)
{
    temp_dir t;
    write_file(t / "f", "3\n1\n2\n");
    auto r = run({"sort", "-n", "-o", "f", "f"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(t / "f"), "1\n2\n3\n");
}

TEST(TextUtils, DigestsMatchCoreutils)
{
    // The sizes around the padding boundaries of a 64-byte block, and
    // several MiB read in many pieces.
    temp_dir t;
    std::vector<std::string> argv_md5{"md5sum"}, argv_sha1{"sha1sum"};
    uint32_t x = 12345;
    for (size_t n : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 65536, 3 * 1048576 + 17}) {
        std::string data(n, '\0');
        for (auto &c : data) {
            x = x * 1103515245 + 12345;
            c = char(x >> 16);
        }
        std::string name = "f" + std::to_string(n);
        write_file(t / name, data);
        argv_md5.push_back(name);
        argv_sha1.push_back(name);
    }
    write_file(t / "we\\ird", "x");
    write_file(t / "new\nline", "y");
    for (auto *v : {&argv_md5, &argv_sha1}) {
        v->push_back("we\\ird");
        v->push_back("new\nline");
    }
    std::vector<gnu_case> cases = {{argv_md5}, {argv_sha1}, {{"md5sum"}, text}, {{"sha1sum", "-"}, text},
                                   {{"md5sum", "-b", "f3"}}, {{"sha1sum", "nosuch", "f3"}},
                                   {{"md5sum", "-z", "f3", "f0"}}, {{"md5sum", "--tag", "f3", "we\\ird", "new\nline"}},
                                   {{"sha1sum", "--tag", "-z", "f3", "new\nline"}}};
    expect_like_gnu(cases, t.path);
}

TEST(TextUtils, DigestCheck)
{
    temp_dir t;
    write_file(t / "a", "alpha\n");
    write_file(t / "b", "beta\n");
    write_file(t / "new\nline", "y");
    for (std::string tool : {"md5sum", "sha1sum"}) {
        auto list = host_sh(tool + " a b 'new\nline' > good; cp good bad; echo garbage >> bad;"
                            " sed 1s/^./0/ good | sed 1s/^00/11/ >> bad; " + tool + " a | sed 's/  a$/  nosuch/' >> bad;"
                            " " + tool + " --tag a > tagged; " + tool + " -b b > binary",
                            {.cwd = t.path});
        ASSERT_EQ(list.status, 0) << list.err;
        std::vector<gnu_case> cases = {
            {{tool, "-c", "good"}}, {{tool, "-c", "bad"}}, {{tool, "-c", "--quiet", "bad"}},
            {{tool, "-c", "--status", "bad"}}, {{tool, "-c", "--status", "good"}}, {{tool, "-c", "-w", "bad"}},
            {{tool, "-c", "tagged"}}, {{tool, "-c", "binary"}}, {{tool, "-c", "a"}}, {{tool, "-c", "-"}, "x\n"},
            {{tool, "-c", "--strict", "bad"}}, {{tool, "-c", "nosuch"}}, {{tool, "-c", "good", "binary"}},
            {{tool, "--status", "a"}},
        };
        expect_like_gnu(cases, t.path);
    }
}

TEST(TextUtils, Od)
{
    temp_dir t;
    std::string bytes("abcdefghijklmnopqrstuvwxyz\n\0\001\177\200\377", 32);
    write_file(t / "o", bytes);
    write_file(t / "oz", bytes + std::string(100, '\0') + bytes);
    write_file(t / "p", "abcd");
    std::vector<gnu_case> cases;
    for (auto o : std::vector<std::vector<std::string>>{
             {}, {"-A", "x", "-t", "x1z"}, {"-t", "x1", "-t", "o2", "-t", "d4"}, {"-c"}, {"-t", "a"},
             {"-t", "u1", "-t", "d1"}, {"-t", "f4"}, {"-t", "f8", "-t", "x1"}, {"-t", "x2"}, {"-t", "x1z", "-t", "c"},
             {"-b"}, {"-d"}, {"-i"}, {"-l"}, {"-s"}, {"-x"}, {"-o"}, {"-v"}, {"-j", "5"}, {"-N", "7"},
             {"-j", "3", "-N", "10", "-t", "x1"}, {"-A", "d"}, {"-A", "n", "-t", "x1"}, {"-w8", "-t", "x1"},
             {"-t", "d8"}, {"-t", "u8"}, {"-t", "o8"}, {"-t", "x8"}, {"-t", "dS"}, {"-t", "uC"},
             {"-j", "0x10", "-t", "c"}, {"-A", "q"}, {"-t", "y"}, {"-j", "1000"}, {"-t", "x1z", "-w4"}, {"-f"},
             {"-t", "fD"}, {"-t", "x1o2"}, {"-t", "d3"}, {"-j1k"}}) {
        for (const char *files : {"o oz", "p"}) {
            std::vector<std::string> v{"od"};
            v.insert(v.end(), o.begin(), o.end());
            if (files[0] == 'o') {
                v.push_back("o");
                v.push_back("oz");
            } else {
                v.push_back("p");
            }
            cases.push_back({v});
        }
    }
    cases.push_back({{"od", "-t", "x2"}, "abc"});
    cases.push_back({{"od", "-t", "x1z", "-t", "c"}, "abc"});
    cases.push_back({{"od", "-c", "-j", "2", "-"}, "stdin data"});
    cases.push_back({{"od", "nosuch"}});
    expect_like_gnu(cases, t.path);
}

TEST(TextUtils, Cmp)
{
    temp_dir t;
    write_file(t / "p", "abcd");
    write_file(t / "q", "abed");
    write_file(t / "o", "abcdefgh\nij");
    write_file(t / "empty", "");
    std::string lines, changed;
    for (int i = 1; i <= 1000; i++) {
        lines += std::to_string(i) + "\n";
        changed += std::to_string(i == 999 ? 998 : i) + "\n";
    }
    write_file(t / "big3", lines);
    write_file(t / "big4", changed);
    std::vector<gnu_case> cases;
    for (auto a : std::vector<std::vector<std::string>>{
             {"p", "q"}, {"-l", "p", "q"}, {"-s", "p", "q"}, {"p", "p"}, {"p", "o"}, {"o", "p"},
             {"-l", "o", "p"}, {"-s", "o", "p"}, {"p", "empty"}, {"empty", "p"}, {"big3", "big4"},
             {"-l", "big3", "big4"}, {"-n", "3", "p", "q"}, {"-n", "2", "p", "q"}, {"p", "q", "1", "1"},
             {"p", "q", "3", "3"}, {"-i", "2", "p", "q"}, {"-i", "2:1", "p", "q"}, {"-l", "-s", "p", "q"},
             {"p", "nosuch"}, {"nosuch", "p"}, {"p", "q", "x"}, {"big3", "big4", "1k"}, {"-l", "big3", "o"},
             {"-", "p"}, {"o", "-"}}) {
        std::vector<std::string> v{"cmp"};
        v.insert(v.end(), a.begin(), a.end());
        cases.push_back({v, "abcdefgh\nij"});
    }
    expect_like_gnu(cases, t.path);
}

TEST(TextUtils, SeqBasenameDirname)
{
    std::vector<gnu_case> cases;
    for (auto a : std::vector<std::vector<std::string>>{
             {"1", "0.5", "3"}, {"1", "2.50"}, {"0.1", "0.1", "0.5"}, {"-w", "8", "11"}, {"-w", "-1", "1"},
             {"-w", "1", "0.5", "10"}, {"-s,", "3"}, {"-f", "%03g", "3"}, {"1e2", "1e2", "3e2"}, {"5", "1"},
             {"1", "0", "2"}, {"x"}, {"-f", "%.2f", "1", "3"}, {"2", "-1", "-1"}, {"-s", "", "3"}, {"1.5"},
             {"-w", "0.5", "1.50"}, {"0", "0.1", "1"}, {"-f", "x%%%gy", "2"}, {"-f", "%d", "1"},
             {"-f", "%g %g", "1"}, {"10"}, {"-3"}, {"-5", "-1"}, {"-1", "-1", "-5"}, {"-s:", "-w", "9", "11"},
             {"1", "-0.3", "-1"}, {"0", "0.000001", "0.000003"}, {"3", "-1", "1"}, {"-f", "%e", "2"}, {},
             {"1", "2", "3", "4"}, {"--separator=-", "--equal-width", "99", "101"}}) {
        std::vector<std::string> v{"seq"};
        v.insert(v.end(), a.begin(), a.end());
        cases.push_back({v});
    }
    for (auto a : std::vector<std::vector<std::string>>{
             {"/usr/lib/"}, {"/"}, {"//"}, {"///a//"}, {"a"}, {"a.c", ".c"}, {".c", ".c"}, {"/x/a.c", "c"},
             {"-a", "x/y", "z/"}, {"-s", ".c", "a.c", "b.c"}, {"-z", "a/b"}, {""}, {}, {"a", "b", "c"}}) {
        std::vector<std::string> v{"basename"};
        v.insert(v.end(), a.begin(), a.end());
        cases.push_back({v});
    }
    for (auto a : std::vector<std::vector<std::string>>{
             {"/usr/lib/"}, {"/"}, {"//"}, {"///a//"}, {"a"}, {"a/b"}, {"//a"}, {"//a/b"}, {"a//b//"}, {"./a"},
             {"../.."}, {"x/y", "z"}, {"-z", "a/b"}, {""}, {"/a"}, {}}) {
        std::vector<std::string> v{"dirname"};
        v.insert(v.end(), a.begin(), a.end());
        cases.push_back({v});
    }
    temp_dir t;
    expect_like_gnu(cases, t.path);
}

TEST(TextUtils, YesAndLength)
{
    std::string k = kovanix_bin;
    std::string long_arg(9000, 'x');
    auto r = host_sh("'" + k + "' yes | head -n 3; '" + k + "' yes a 'b c' | head -n 2; '" + k + "' yes " +
                     long_arg + " | head -n 2 | wc -c; '" + k + "' length hello; '" + k + "' length ''");
    EXPECT_EQ(r.out, "y\ny\ny\na b c\na b c\n18002\n5\n0\n");
    EXPECT_EQ(run({"length"}).status, 1);
    EXPECT_EQ(run({"length", "a", "b"}).status, 1);
}

TEST(TextUtils, PrintfExpr)
{
    std::vector<gnu_case> cases;
    // (printf is the shell's: as dash's, it has no \x, no length
    // modifiers, \c only in %b, and status 2 for a bad directive, where
    // GNU's differs; the shell's tests compare it with dash)
    for (auto a : std::vector<std::vector<std::string>>{
             {"hello\\n"}, {"%s-%s\\n", "a", "b", "c"}, {"%d %i\\n", "10", "0x1f", "010", "-5"},
             {"%5.2f|%-8s|%08.3e\\n", "3.14159", "ab", "12345.678"}, {"%x %X %o %u\\n", "255", "255", "8", "-1"},
             {"%c%c\\n", "abc", ""}, {"%b\\n", "a\\tb\\0101\\c ignored", "x"},
             {"%*d|%-*d|%.*f\\n", "5", "1", "4", "2", "2", "3.14159"}, {"%d\\n", "abc"}, {"%d\\n", "12abc"},
             {"%d\\n", "'A"}, {"\\101\\q\\\\\\n"}, {"%s\\n"}, {"%d %s\\n", "1"}, {"%%\\n"},
             {"%5s|%.2s\\n", "abc", "abcdef"}, {"%g %G %e\\n", "0.0001", "1e20", "5"},
             {"%#x %#o %+d % d\\n", "255", "8", "5", "5"},
             {"%s %b\\n", "\\n", "\\0"}, {"%b\\n", "\\1\\12"}, {"%.3d\\n", "5"}, {"--", "%s\\n", "x"},
             {"%3c|\\n", "x"}, {"%s\\n", "-"}}) {
        std::vector<std::string> v{"printf"};
        v.insert(v.end(), a.begin(), a.end());
        cases.push_back({v});
    }
    for (auto a : std::vector<std::vector<std::string>>{
             {"1", "+", "2"}, {"2", "*", "3", "+", "1"}, {"10", "/", "3"}, {"10", "%", "3"}, {"1", "/", "0"},
             {"a", "+", "1"}, {"abc", ":", "a\\(.\\)"}, {"abc", ":", "b"}, {"abc", ":", "a.*"},
             {"match", "abcd", "ab"}, {"substr", "hello", "2", "3"}, {"substr", "hello", "0", "2"},
             {"index", "hello", "lo"}, {"length", "hello"}, {"0", "|", "5"}, {"", "|", "0"}, {"3", "&", "0"},
             {"3", "&", "4"}, {"a", "<", "b"}, {"10", "<", "9"}, {"10", ">", "9"}, {"abc", "=", "abc"},
             {"abc", "!=", "abc"}, {"(", "1", "+", "2", ")", "*", "3"}, {"1", "+"}, {}, {"-5", "+", "3"}, {"0"},
             {"00"}, {"-0"}, {""}, {"+", "match"}, {"1", "2"}, {"(", "1"}, {"length"}, {"5", "-", "7"},
             {"abc", ":", "\\(x\\)"}, {"4", ">=", "4"}, {"--", "3"}, {"a", ":", "a", "|", "b"}, {"3", "=", "03"},
             {"substr", "abc", "2", "9"}, {"x", "<=", "x"},
             // Positions and lengths beyond 32 bits, and the one remainder
             // of the smallest number that a naive division traps on.
             {"substr", "abcdef", "4294967298", "2"}, {"substr", "abcdef", "2", "4294967297"},
             {"substr", "abcdef", "2", "99999999999999999999"}, {"-9223372036854775808", "%", "-1"},
             {"7", "%", "-1"}, {"1", "|", "1", "/", "0"}, {"0", "&", "x", "%", "2"}}) {
        std::vector<std::string> v{"expr"};
        v.insert(v.end(), a.begin(), a.end());
        cases.push_back({v});
    }
    temp_dir t;
    expect_like_gnu(cases, t.path);
}

TEST(TextUtils, LocaleOfTheEnvironment)
{
    // A locale made for the test, with a decimal comma, German names and
    // an order that puts "a" before "B": each applet takes the categories
    // it uses from the environment, as the GNU tools do (sort, which
    // orders lines by their bytes in every locale, is left out), and the shell
    // sorts its glob results and prints numbers in it, unless the script
    // sets a locale of its own.
    temp_dir t;
    auto made = host_sh("localedef -i de_DE -f UTF-8 " + t / "de_DE.UTF-8");
    ASSERT_EQ(made.status, 0) << "localedef and the locale sources (package locales) are needed: " << made.err;
    auto point = host_sh("LOCPATH=" + t.path + " LC_ALL=de_DE.UTF-8 locale decimal_point");
    ASSERT_EQ(point.out, ",\n") << "the locale made by localedef is not usable: " << made.err << point.err;
    host_sh("mkdir " + t / "files" + " && touch " + t / "files/B" + " " + t / "files/a" + " " + t / "files/c");
    const std::vector<std::string> env = {"LOCPATH=" + t.path, "LANG=de_DE.UTF-8", "TZ=UTC0"};
    std::vector<gnu_case> cases = {
        {{"printf", "%.2f|%g|%d\\n", "1,5", "2,25", "7"}}, {{"seq", "0.5", "0.5", "2"}},
        {{"sort", "-g"}, "1,5\n1,25\n-0,5\n"}, {{"ls", "files"}},
        {{"expr", "a", "<", "B"}}, {{"wc", "-m"}, "\xc3\xa9t\xc3\xa9\n"},
    };
#ifndef __arm__ // the 32-bit C library cannot read the LC_TIME that a 64-bit localedef writes
    cases.push_back({{"date", "-d", "@0", "+%A %B"}});
#endif
    for (auto &c : cases) {
        run_options o{.input = c.input, .env = env, .cwd = t.path};
        auto ours = run(c.argv, o);
        o.program = "/usr/bin/" + c.argv[0];
        auto ref = run(c.argv, o);
        EXPECT_EQ(ours.out, ref.out) << c.argv[0] << ours.err;
        EXPECT_EQ(ours.status, ref.status) << c.argv[0] << ours.err;
    }
    // seq reads its operands with a point, as written in scripts, and
    // refuses a comma (GNU seq 9.1 takes "0,5" and prints 0 without end).
    auto r = run({"seq", "0,5", "0,5", "2"}, {.env = env});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    struct {
        const char *script, *out;
    } shell[] = {
        {"echo files/*; printf '%.1f\\n' 1,5", "files/a files/B files/c\n1,5\n"},
        {"LC_ALL=C; echo files/*; printf '%.1f\\n' 1.5", "files/B files/a files/c\n1.5\n"},
        {"echo files/*; LC_ALL=C; echo files/*", "files/a files/B files/c\nfiles/B files/a files/c\n"},
    };
    for (auto &c : shell) {
        r = run({"sh", "-c", c.script}, {.env = env, .cwd = t.path});
        EXPECT_EQ(r.out, c.out) << c.script << r.err;
    }
}

TEST(TextUtils, KernelFilesOfUnknownSize)
{
    // /proc files claim 0 bytes, /sys files a page, whatever they hold:
    // both are read to their end.
    std::vector<gnu_case> cases = {
        {{"wc", "-c", "/proc/version"}}, {{"wc", "-c", "/sys/class/net/lo/address"}},
        {{"tail", "-n1", "/proc/self/mounts"}}, {{"tail", "-c5", "/proc/version"}},
        {{"tail", "-n2", "/sys/class/net/lo/address"}}, {{"tail", "-c+3", "/proc/version"}},
        {{"od", "-j2", "-N4", "-c", "/proc/version"}}, {{"head", "-c10", "/proc/version"}},
        {{"cmp", "-l", "/proc/version", "/proc/version"}},
    };
    temp_dir t;
    expect_like_gnu(cases, t.path);
}

TEST(TextUtils, RepeatCountsAndWidthsInRange)
{
    // A repeat count that is no count, or too large for any set, is refused;
    // a large one costs no memory. A date field two thousand million wide
    // overflows nothing and is written as it goes.
    std::vector<gnu_case> cases = {
        {{"tr", "a", "[b*-1]"}, "abc\n"}, {{"tr", "a", "[b*4294967296]"}, "abc\n"},
        {{"tr", "a", "[b*18446744073709551615]"}, "abc\n"}, {{"tr", "ab", "[x*99999999999]"}, "abc\n"},
        {{"tr", "a", "[b*08]"}, "abc\n"}, {{"date", "-d", "@0", "+%3000Y|%-3000d|%_3000m"}},
    };
    temp_dir t;
    expect_like_gnu(cases, t.path);
    std::string k = kovanix_bin;
    auto r = host_sh("'" + k + "' date +%2147483648Y | head -c 20; echo");
    EXPECT_EQ(r.out, "00000000000000000000\n");
    EXPECT_EQ(r.err, "");
}

TEST(TextUtils, SeqEndsWhenItsReaderDoes)
{
    // With SIGPIPE ignored the writes fail: seq must stop, say so and fail.
    std::string k = kovanix_bin;
    auto r = host_sh("trap '' PIPE; '" + k + "' seq inf 2>err | head -n1; cat err; '" + k +
                     "' seq 1000000000000 2>/dev/null | head -n1");
    EXPECT_EQ(r.out, "1\nseq: standard output: Broken pipe\n1\n");
}

TEST(TextUtils, UuencodeLikeSharutils)
{
    temp_dir t;
    uint32_t x = 7;
    std::vector<std::string> names;
    for (size_t n : {0, 1, 2, 3, 44, 45, 46, 100, 70000}) {
        std::string data(n, '\0');
        for (auto &c : data) {
            x = x * 1103515245 + 12345;
            c = char(x >> 16);
        }
        std::string name = "f" + std::to_string(n);
        write_file(t / name, data, 0640);
        names.push_back(name);
    }
    std::vector<gnu_case> cases;
    for (auto &n : names) {
        cases.push_back({{"uuencode", n, "stored name"}});
        cases.push_back({{"uuencode", "-m", n, "x"}});
    }
    cases.push_back({{"uuencode", "in"}, "stdin text\n"});
    cases.push_back({{"uuencode", "-m", "in"}, "stdin text\n"});
    cases.push_back({{"uuencode", "nosuch", "x"}});
    expect_like_gnu(cases, t.path);
    EXPECT_EQ(run({"uuencode"}).status, 1);
    EXPECT_EQ(run({"uuencode", "-", "in"}, {.input = "x"}).out, run({"uuencode", "in"}, {.input = "x"}).out);

    // Decoding what sharutils wrote gives the file back, with its mode.
    for (auto &n : names) {
        for (std::string m : {"", "-m "}) {
            auto enc = host_sh("uuencode " + m + n + " out." + n, {.cwd = t.path});
            ASSERT_EQ(enc.status, 0);
            auto dec = run({"uudecode"}, {.input = enc.out, .cwd = t.path});
            EXPECT_EQ(dec.status, 0) << n << dec.err;
            EXPECT_EQ(read_file(t / ("out." + n)), read_file(t / n)) << n;
            struct stat st;
            ASSERT_EQ(stat((t / ("out." + n)).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u);
            dec = run({"uudecode", "-o", "-"}, {.input = enc.out, .cwd = t.path});
            EXPECT_EQ(dec.out, read_file(t / n));
        }
    }
    for (auto &bad : {std::string("no begin\n"), std::string("begin 644 f\nM\n"), std::string("begin 644 f\n")}) {
        auto r = run({"uudecode", "-o", "-"}, {.input = bad});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find("uudecode: "), std::string::npos);
    }
}

TEST(TextUtils, Dos2unix)
{
    const std::string mixed = "a\r\nb\nc\r\rd\r\n\r";
    struct {
        std::vector<std::string> argv;
        std::string out;
    } cases[] = {
        {{"dos2unix"}, "a\nb\nc\r\rd\n\r"},
        {{"unix2dos"}, "a\r\nb\r\nc\r\rd\r\n\r"},
        {{"dos2unix", "-d"}, "a\r\nb\r\nc\r\rd\r\n\r"},
        {{"unix2dos", "-u"}, "a\nb\nc\r\rd\n\r"},
    };
    for (auto &c : cases) {
        auto r = run(c.argv, {.input = mixed});
        EXPECT_EQ(r.out, c.out) << c.argv[0];
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(run({"dos2unix", "-u", "-d"}, {.input = mixed}).status, 1);

    // In place, through a link, keeping the mode; a missing file is
    // reported and the others are still converted.
    temp_dir t;
    write_file(t / "f", "x\ny\r\n", 0640);
    symlink("f", (t / "link").c_str());
    auto r = run({"unix2dos", "link", "nosuch"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nosuch"), std::string::npos);
    EXPECT_EQ(read_file(t / "f"), "x\r\ny\r\n");
    struct stat st;
    ASSERT_EQ(lstat((t / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat((t / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    r = run({"dos2unix", "f"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(t / "f"), "x\ny\n");
    auto left = host_sh("ls", {.cwd = t.path});
    EXPECT_EQ(left.out, "f\nlink\n"); // no temporary files left behind
}

} // namespace
