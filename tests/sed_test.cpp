// sed, compared with GNU sed case by case and on generated scripts, and
// its own rules where they differ from GNU sed.
#include "harness/harness.h"
#include "harness/peer.h"

#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string lines = "one\ntwo\nthree\nfour\nfive\n";

std::vector<peer_case> with_input(const std::string &in, std::vector<std::vector<std::string>> scripts)
{
    std::vector<peer_case> v;
    for (auto &s : scripts) {
        std::vector<std::string> argv{"sed"};
        argv.insert(argv.end(), s.begin(), s.end());
        v.push_back({argv, in});
    }
    return v;
}

TEST(Sed, LikeGnu)
{
    temp_dir t;
    write_file(t / "a", "alpha\nbeta\n");
    write_file(t / "nonl", "no newline");
    write_file(t / "script", "s/o/0/g\n/t/{\n  s/^/>/\n}\n$a\\\nend\\\nof text\n");
    write_file(t / "rfile", "read 1\nread 2\n");
    auto cases = with_input(lines, {
        {"p"}, {"-n", "p"}, {"-n", "3p"}, {"-n", "$p"}, {"2d"}, {"2,4d"}, {"2,1d"}, {"/t/d"}, {"/t/!d"},
        {"-n", "/two/,/four/p"}, {"-n", "/o/,/o/p"}, {"-n", "2,/o/p"}, {"-n", "/^t/,4p"}, {"-n", "\\%e$%p"},
        {"$!d"}, {"1!G;h;$!d"}, {"-n", "$="}, {"="}, {"2q"}, {"3i\\\ninserted"}, {"a after"}, {"2a\\\n  indented"},
        {"2c\\\nchanged"}, {"2,4c\\\nchanged"}, {"$c\\\nlast"}, {"2!c\\\nx"}, {"y/otf/OTF/"}, {"y/o\\/t/0|T/"},
        {"s/o/0/"}, {"s/o/0/g"}, {"s/o/0/2"}, {"s/e/[&]/g"}, {"s/\\(t\\)\\(.\\)/\\2\\1/"}, {"-r", "s/(t)(.)/\\2\\1/g"},
        {"s/^/> /"}, {"s/$/ </"}, {"s/x*/-/g"}, {"s/e*/-/g"}, {"-r", "s/(^|e)./X/g"}, {"s/O/0/Ig"},
        {"s/o/\\n/"}, {"s/o/a\\\nb/"}, {"s/[aeiou]//g"}, {"s/e//2"}, {"-n", "s/o/0/p"},
        {"-n", "s/o/0/gp;p"}, {"s/t/T/;tx;s/$/ no/;:x"}, {"s/t/T/;Tx;s/$/ yes/;:x"}, {":a;N;$!ba;s/\\n/,/g"},
        {"$!N;P;D"}, {"-n", "h;n;G;p"}, {"x;$G"}, {"H;$!d;x"}, {"g"}, {"/two/{n;d}"},
        {"-n", "/t/{p;/h/{s/h/H/;p}}"}, {"2{h;d};4G"}, {"-n", "/e/{/v/!p}"}, {"s/a/b/;s//c/"},
        {"-e", "s/o/0/", "-e", "s/0/O/"}, {"-e", "a\\", "-e", "text"}, {"-n", "-e", "2{", "-e", "p", "-e", "}"},
        {"-f", "script"}, {"-e", "s/^/1/", "-f", "script", "-e", "s/^/2/"}, {"2r rfile"}, {"$r nosuch"},
        {"w out"}, {"s/o/O/w out"}, {"-n", "/t/p", "a"}, {"p", "a", "nonl"}, {"-n", "$p", "nonl", "a"},
        {"b"}, {"s/a"}, {"s/a/b/q"}, {"y/ab/"}, {"k"}, {"1,"}, {"1"}, 
        {"s/\\(/x/"}, {"s//x/"}, {"3a\\", "a"}, {"1,3{/e/d}"}, {"/x/,$d"}, {"2,3!d"}, {"-n", "2{p;q}"},
        {"0p"}, {"s/[/]/X/"}, {"-n", "/[/]/p"}, {"s/e/E/3"}, {"s/\\n/X/"}, {"y/abc/xyz/;s/x/&&/"},
    });
    cases.push_back({{"sed", "p"}, "no newline at the end"});
    cases.push_back({{"sed", "-n", "/a/,/b/{=;p}"}, "a\nx\nb\na\n"});
    cases.push_back({{"sed", "s/b*/x/g"}, "abc\nbbb\n\n"});
    cases.push_back({{"sed", "-n", "l"}, ""});
    expect_like_peer(cases, {.cwd = t.path});
}

TEST(Sed, Mends)
{
    // ^ matches only at the start, and empty matches fall between
    // characters, as in GNU sed.
    expect_like_peer(with_input("aaa\n", {{"-r", "s/(^|,)a/X/g"}, {"s/^a/X/g"}, {"-r", "s/^a|a$/X/g"}, {"s/a*/x/2"}}), {});
    expect_like_peer(with_input("abc\nbaaac\n", {{"s/x*/-/g"}, {"s/a*/x/g"}, {"s/a*/x/3"}, {"-r", "s/\\<|b/:/g"}}), {});
    // Braces nest: the inner block's '}' does not end the outer one.
    expect_like_peer(with_input(lines, {{"-n", "/t/{/w/{p};p}"}, {"/o/{/n/{/e/{s/^/3/};s/^/2/};s/^/1/}"}}), {});
    // A long line with many substitutions.
    std::string longline(30000, 'a');
    expect_like_peer(with_input(longline + "\n", {{"s/a/bb/g"}, {"-r", "s/(a)/\\1c/g"}}), {});

    // c keeps the line's newline, also in place.
    temp_dir t;
    write_file(t / "f", "1\n2\n3\n");
    auto r = run({"sed", "-i", "$c\\\nthe end", "f"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(t / "f"), "1\n2\nthe end\n");
    r = run({"sed", "2,3c\\\nX"}, {.input = "1\n2\n3\n"});
    EXPECT_EQ(r.out, "1\nX\n");
    // Appended text after a last line without newline starts on a line of its own.
    r = run({"sed", "a\\\nadded"}, {.input = "x"});
    EXPECT_EQ(r.out, "x\nadded\n");
}

TEST(Sed, PartBehaviour)
{
    // Deliberate differences from GNU sed, each as the applet defines it.
    struct own_case {
        std::vector<std::string> argv;
        std::string input, out;
        int status;
    };
    temp_dir t;
    write_file(t / "a", "1\n2\n");
    write_file(t / "nonl", "x");
    std::vector<own_case> cases = {
        {{"sed", "n"}, "a\n", "a\na\n", 0},               // n at the last line prints it, then q prints it
        {{"sed", "N"}, "a\n", "", 0},                     // N at the end prints nothing (as POSIX says)
        {{"sed", "$!N;P;D"}, "a\nb\nc\n", "a\nb\nc\n", 0},
        {{"sed", "l"}, "a\tb\n", "a\tb\n", 0},            // l does nothing
        {{"sed", "#nothing"}, "a\n", "", 0},              // any comment beginning #n is -n
        {{"sed", "y/abc/xy/"}, "abcd\n", "xycd\n", 0},    // pairs up to the shorter string
        {{"sed", "c\\\nX"}, "a", "X", 0},                 // c ends as the line ended
        {{"sed", "p", "nonl", "a"}, "", "x\nx\n1\n1\n2\n2\n", 0},
        {{"sed", "2r nonl"}, "1\n2\n3\n", "1\n2\nx\n3\n", 0}, // r lines always end in a newline
        {{"sed", "-n", "$=", "a", "-", "a"}, "s\n", "3\n2\n", 0}, // "-" runs what came before
        {{"sed", "s/x/a\\tb/"}, "x\n", "atb\n", 0},       // \c is c in a replacement
        {{"sed", "-n", "N;/^b/p"}, "a\nb\n", "a\nb\n", 0}, // addresses see line starts in the pattern space
        {{"sed", "p"}, std::string("a\0b", 3), std::string("a\na\0b\nb", 7), 0}, // NUL ends lines too
        {{"sed", "p", "nosuch"}, "", "", 1},              // an unreadable file is status 1
        {{"sed", "--version"}, "", "This is not GNU sed version 4.0\n", 0},
        {{"sed", "-i", "p"}, "", "", 1},
        {{"sed"}, "", "", 1},
        {{"sed", "bnowhere"}, "a\n", "", 1},
        {{"sed", "{p"}, "a\n", "a\na\n", 0},              // an unterminated { that applies is no error
        {{"sed", "/x/{p"}, "a\n", "", 1},                // ... one that does not is
        {{"sed", "1,2q"}, "a\nb\n", "a\n", 0},            // q, like any command, takes two addresses
    };
    for (auto &c : cases) {
        auto r = run(c.argv, {.input = c.input, .cwd = t.path});
        EXPECT_EQ(r.out, c.out) << joined(c.argv);
        EXPECT_EQ(r.status, c.status) << joined(c.argv) << r.err;
    }
    auto r = run({"sed", "-r", "s/a(/x/"}, {.input = "a\n"});
    EXPECT_NE(r.err.find("sed: xregcomp: "), std::string::npos) << r.err;
    r = run({"sed", "k"}, {.input = "a\n"});
    EXPECT_EQ(r.err, "sed: unsupported command k\n");
}

TEST(Sed, InPlace)
{
    temp_dir t;
    write_file(t / "f", "1\n2\n3\n", 0640);
    write_file(t / "g", "a\nb", 0600);
    auto r = run({"sed", "-i", "$!d", "f", "g", "nosuch"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(t / "f"), "3\n");
    EXPECT_EQ(read_file(t / "g"), "b");
    struct stat st;
    stat((t / "f").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    r = run({"sed", "-i", "-e", "1i\\", "-e", "top", "-n", "-e", "p;1q", "f", "g"}, {.cwd = t.path});
    EXPECT_EQ(read_file(t / "f"), "top\n3\n");
    EXPECT_EQ(read_file(t / "g"), "b") << "q ends the run before the next file";
    r = run({"sed", "-i", "1i\\\ntop", "g"}, {.cwd = t.path});
    EXPECT_EQ(read_file(t / "g"), "top\nb");
    // Nothing is left behind, and a directory is not edited.
    mkdir((t / "d").c_str(), 0755);
    r = run({"sed", "-i", "p", "d"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 1);
    r = host_sh("ls", {.cwd = t.path});
    EXPECT_EQ(r.out, "d\nf\ng\n");
    // A fatal error removes the unfinished temporary file.
    r = run({"sed", "-i", "bnowhere", "f"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(host_sh("ls", {.cwd = t.path}).out, "d\nf\ng\n");
    EXPECT_EQ(read_file(t / "f"), "top\n3\n");
}

TEST(Sed, InPlaceRenameFailure)
{
    // The target is a mount point (a file bound over it): the rename
    // fails, which must be an error, and the file keeps its contents.
    temp_dir t;
    write_file(t / "f", "data\n");
    write_file(t / "other", "bound\n");
    std::string k = kovanix_bin;
    auto r = host_sh("unshare -m sh -c 'mount --bind other f && \"" + k + "\" sed -i s/bound/changed/ f; echo \"status $?\"; cat f'",
                     {.cwd = t.path});
    EXPECT_EQ(r.out, "status 4\nbound\n") << r.err;
    EXPECT_NE(r.err.find("sed: cannot rename f"), std::string::npos) << r.err;
    EXPECT_EQ(host_sh("ls", {.cwd = t.path}).out, "f\nother\n");
}

TEST(Sed, WriteError)
{
    auto r = host_sh("'" + std::string(kovanix_bin) + "' sed p > /dev/full; echo $?", {.input = "a\n"});
    EXPECT_EQ(r.out, "4\n");
    EXPECT_NE(r.err.find("sed: write error"), std::string::npos) << r.err;
}

// A random script of commands on which the applet and GNU sed agree:
// no n (it prints the last line twice here), N only with GNU's POSIX
// behaviour, addresses that do not look at line boundaries, and no range
// with a line number (GNU sed opens one on a later line when the command
// did not run on its first line, and closes one before a line past its
// last, where N skips lines).
std::string random_script(std::mt19937 &rng)
{
    static const char *addrs[] = {"", "", "", "1", "2", "$", "/a/", "/b[cd]/", "/b/,$", "/a/,/c/", "/c/,/b/", "/d/,/a/", "/e/,$"};
    static const char *res[] = {"a", "b*", "[bc]", "\\(a\\)\\(b\\)", "^a", "c$", "x*", ".", "[^a]", "ab*c"};
    static const char *repls[] = {"X", "&&", "[\\1]", "", "\\n", "<&>", "\\&"};
    std::string script;
    int n = 1 + int(rng() % 4);
    for (int i = 0; i < n; i++) {
        std::string a = addrs[rng() % 13];
        if (!a.empty() && rng() % 4 == 0)
            a += "!";
        std::string cmd;
        switch (rng() % 14) {
        case 0:
            cmd = "p";
            break;
        case 1:
            cmd = "d";
            break;
        case 2: {
            static const char *flags[] = {"", "g", "2", "p", "gp"};
            cmd = std::string("s/") + res[rng() % 10] + "/" + repls[rng() % 7] + "/" + flags[rng() % 5];
            break;
        }
        case 3:
            cmd = "y/abc/cab/";
            break;
        case 4:
            cmd = "=";
            break;
        case 5:
            cmd = "G";
            break;
        case 6:
            cmd = "h";
            break;
        case 7:
            cmd = "x";
            break;
        case 8:
            cmd = "$!N";
            break;
        case 9:
            cmd = "P"; // D could restart forever after G
            break;
        case 10:
            cmd = "a\\\nadded";
            break;
        case 11:
            cmd = "i\\\ninserted";
            break;
        case 12:
            cmd = "{s/a/A/;p}";
            break;
        default:
            cmd = "q";
        }
        // a, i and q take one address in GNU sed.
        if (a.find(',') != std::string::npos && strchr("aiq", cmd[0]))
            a.clear();
        script += a + cmd + "\n";
    }
    return script;
}

TEST(Sed, GeneratedLikeGnu)
{
    std::mt19937 rng(1502);
    for (int round = 0; round < 200; round++) {
        std::string in;
        int count = int(rng() % 8);
        for (int l = 0; l < count; l++) {
            int len = int(rng() % 7);
            for (int k = 0; k < len; k++)
                in += "abcde"[rng() % 5];
            in += '\n';
        }
        std::vector<std::string> argv{"sed"};
        if (rng() % 4 == 0)
            argv.push_back("-n");
        argv.push_back(random_script(rng));
        expect_like_peer({argv, in}, {.env = {"POSIXLY_CORRECT=1"}});
    }
}

} // namespace
