// patch, against GNU patch and diff on generated trees, and its own rules.
#include "harness/harness.h"
#include "harness/peer.h"

#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string listing(const std::string &dir)
{
    return host_sh("find . -type f | LC_ALL=C sort | while read -r f; do echo \"== $f\"; cat \"$f\"; done",
                   {.cwd = dir})
        .out;
}

struct patch_case {
    std::string why;
    std::vector<std::string> args;
    std::map<std::string, std::string> before; // files before
    std::string diff;
    std::map<std::string, std::string> after;  // files after ("" content: must be gone)
    int status;
};

TEST(Patch, Cases)
{
    const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
    std::vector<patch_case> cases = {
        {"a hunk header without counts", {}, {{"x", "a\n"}}, "--- x\n+++ x\n@@ -1 +1 @@\n-a\n+b\n", {{"x", "b\n"}}, 0},
        {"a hunk at line 1 keeps the rest", {}, {{"x", ten}},
         "--- x\n+++ x\n@@ -1,2 +1,2 @@\n-1\n+one\n 2\n", {{"x", "one\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"}}, 0},
        {"no newline at the end, removed", {}, {{"x", "a\nb"}},
         "--- x\n+++ x\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n", {{"x", "a\nb\n"}}, 0},
        {"no newline at the end, added", {}, {{"x", "a\nb\n"}},
         "--- x\n+++ x\n@@ -2 +2 @@\n-b\n+c\n\\ No newline at end of file\n", {{"x", "a\nc"}}, 0},
        {"a new file and its directories", {}, {},
         "--- /dev/null\n+++ d/e/new\n@@ -0,0 +1,2 @@\n+hello\n+world\n", {{"d/e/new", "hello\nworld\n"}}, 0},
        {"every line removed: the file goes", {}, {{"x", "a\nb\n"}}, "--- x\n+++ x\n@@ -1,2 +0,0 @@\n-a\n-b\n", {{"x", ""}}, 0},
        {"a deletion to /dev/null", {"-p", "1"}, {{"x", "a\n"}}, "--- a/x\n+++ /dev/null\n@@ -1 +0,0 @@\n-a\n", {{"x", ""}}, 0},
        {"-p 1 strips a/ and b/", {"-p", "1"}, {{"dir/f", "a\n"}}, "--- a/dir/f\n+++ b/dir/f\n@@ -1 +1 @@\n-a\n+b\n",
         {{"dir/f", "b\n"}}, 0},
        {"without -p names are used whole", {}, {{"a/x", "a\n"}}, "--- a/x\n+++ a/x\n@@ -1 +1 @@\n-a\n+b\n", {{"a/x", "b\n"}}, 0},
        {"a failed hunk leaves the file as it was", {}, {{"x", ten}},
         "--- x\n+++ x\n@@ -1,2 +1,2 @@\n-1\n+one\n 2\n@@ -5 +5 @@\n-zzz\n+five\n",
         {{"x", ten}, {"x.orig", ten}, {"x.rej", "--- x\n+++ x\n@@ -5 +5 @@\n-zzz\n+five\n"}}, 1},
        {"context past the end fails", {}, {{"x", "a\n"}}, "--- x\n+++ x\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n",
         {{"x", "a\n"}, {"x.orig", "a\n"}, {"x.rej", "--- x\n+++ x\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n"}}, 1},
        {"--- without +++", {}, {{"x", "a\n"}}, "--- x\nstray\n", {{"x", "a\n"}}, 2},
        {"an absolute name is refused", {}, {}, "--- /tmp/kovanix-patch-x\n+++ /tmp/kovanix-patch-x\n@@ -0,0 +1 @@\n+a\n", {}, 2},
        {"a name with .. is refused", {"-p", "1"}, {{"x", "a\n"}}, "--- a/../x\n+++ b/../x\n@@ -1 +1 @@\n-a\n+b\n",
         {{"x", "a\n"}}, 2},
        {"a cut hunk is malformed", {}, {{"x", "a\nb\n"}}, "--- x\n+++ x\n@@ -1,2 +1,2 @@\n-a\n+b\n", {{"x", "a\nb\n"}}, 2},
        {"two files, one failing", {}, {{"x", "a\n"}, {"y", "b\n"}},
         "--- x\n+++ x\n@@ -1 +1 @@\n-q\n+z\n--- y\n+++ y\n@@ -1 +1 @@\n-b\n+c\n",
         {{"x", "a\n"}, {"y", "c\n"}, {"x.orig", "a\n"}, {"x.rej", "--- x\n+++ x\n@@ -1 +1 @@\n-q\n+z\n"}}, 1},
        {"a removed line that looks like a header", {}, {{"x", "-- a\n++ b\n"}},
         "--- x\n+++ x\n@@ -1,2 +1 @@\n--- a\n-++ b\n+x\n", {{"x", "x\n"}}, 0},
    };
    for (auto &c : cases) {
        temp_dir t;
        for (auto &[name, text] : c.before) {
            host_sh("mkdir -p \"$(dirname " + name + ")\"", {.cwd = t.path});
            write_file(t / name, text);
        }
        std::vector<std::string> argv{"patch"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run(argv, {.input = c.diff, .cwd = t.path});
        EXPECT_EQ(r.status, c.status) << c.why << "\n" << r.out << r.err;
        for (auto &[name, text] : c.after) {
            if (text.empty())
                EXPECT_NE(access((t / name).c_str(), F_OK), 0) << c.why << ": " << name << " is left";
            else
                EXPECT_EQ(read_file(t / name), text) << c.why << ": " << name;
        }
        // Nothing else is left behind (no temporary files).
        size_t files = 0;
        for (auto &[name, text] : c.after)
            files += !text.empty();
        if (c.after.empty())
            files = c.before.size();
        auto count = host_sh("find . -type f | wc -l", {.cwd = t.path}).out;
        EXPECT_EQ(std::stoul(count), files) << c.why << "\n" << host_sh("find .", {.cwd = t.path}).out;
    }
    EXPECT_NE(access("/tmp/kovanix-patch-x", F_OK), 0);
    temp_dir t;
    write_file(t / "x", "a\n");
    auto r = run({"patch"}, {.input = "--- x\n+++ x\n@@ -1 +1 @@\n-q\n+z\n", .cwd = t.path});
    EXPECT_EQ(r.out, "patching file x\n");
    EXPECT_EQ(r.err, "patch: hunk #1 FAILED at 1\npatch: 1 out of 1 hunk FAILED\n");
    r = run({"patch", "-i", "/nonexistent/diff"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "patch: can't open '/nonexistent/diff': No such file or directory\n");
}

// A random text, and a random edit of it.
std::string random_text(std::mt19937 &rng, int lines)
{
    std::string s;
    for (int i = 0; i < lines; i++)
        s += "line " + std::to_string(rng() % 20) + (rng() % 5 ? "" : " more") + "\n";
    if (!s.empty() && rng() % 5 == 0)
        s.pop_back();
    return s;
}

std::string random_edit(std::mt19937 &rng, const std::string &in)
{
    std::string out;
    size_t p = 0;
    while (p < in.size()) {
        size_t e = in.find('\n', p);
        std::string line = in.substr(p, e == std::string::npos ? std::string::npos : e + 1 - p);
        p = e == std::string::npos ? in.size() : e + 1;
        switch (rng() % 9) {
        case 0:
            break; // removed
        case 1:
            out += "changed " + line;
            break;
        case 2:
            out += "inserted\n" + line;
            break;
        default:
            out += line;
        }
    }
    if (rng() % 6 == 0)
        out += "tail\n";
    if (rng() % 6 == 0 && !out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(Patch, GeneratedLikeGnu)
{
    // Trees of files changed, added and removed; "diff -ruN" of them is
    // applied by both tools to copies of the old tree, which must then
    // equal the new tree.
    std::mt19937 rng(1505);
    for (int round = 0; round < 25; round++) {
        temp_dir t;
        for (const char *d : {"old", "new", "old/sub", "new/sub"})
            mkdir((t / d).c_str(), 0755);
        int files = 1 + int(rng() % 5);
        for (int i = 0; i < files; i++) {
            std::string name = (rng() % 3 ? "" : "sub/") + std::string("f") + std::to_string(i);
            int kind = int(rng() % 6);
            // Files that come or go are not empty ("diff -N" shows no change for those).
            std::string text = random_text(rng, 1 + int(rng() % 40));
            if (kind != 0)
                write_file(t / ("old/" + name), text);
            if (kind != 1)
                write_file(t / ("new/" + name), kind == 0 ? text : random_edit(rng, text));
        }
        auto d = host_sh("diff -ruN old new", {.cwd = t.path});
        ASSERT_LE(d.status, 1) << d.err;
        write_file(t / "d.diff", d.out);
        auto want = listing(t / "new");
        for (int tool = 0; tool < 2; tool++) {
            std::string copy = tool ? "gnu" : "ours";
            host_sh("cp -r old " + copy, {.cwd = t.path});
            auto r = run({"patch", "-p", "1", "-i", "../d.diff"},
                         {.cwd = t / copy, .program = tool ? "/usr/bin/patch" : ""});
            EXPECT_EQ(r.status, 0) << copy << " " << r.out << r.err << d.out;
            // GNU patch leaves the directory of a removed file; ours too.
            EXPECT_EQ(listing(t / copy), want) << copy << "\n" << d.out;
        }
    }
}

} // namespace
