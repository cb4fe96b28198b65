// cp, mv, rm and ln on real trees, side by side with GNU coreutils where
// they agree; cross-device moves in a private mount namespace; prompts
// through a pseudo-terminal.
#include "harness/harness.h"
#include "harness/in_process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string quote(const std::string &s)
{
    std::string r = "'";
    for (char c : s)
        r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

struct files : testing::Test {
    temp_dir t;
    std::string p(const std::string &n) const { return t / n; }
    void sh(const std::string &script)
    {
        auto r = host_sh("umask 022; " + script, {.cwd = t.path});
        ASSERT_EQ(r.status, 0) << script << "\n" << r.err;
    }
    std::string sh_out(const std::string &script)
    {
        return host_sh(script, {.cwd = t.path}).out;
    }
    run_result kv(std::vector<std::string> argv) { return run(argv, {.cwd = t.path}); }
    bool exists(const std::string &n) const
    {
        struct stat st;
        return lstat(p(n).c_str(), &st) == 0;
    }
    // Everything about a tree that a faithful copy keeps.
    // Directory sizes depend on the file system; hard links are listed as
    // pairs of names.
    static constexpr const char *listing_format = "%p %M %U:%G %n %l %TY%Tm%Td%TH%TM%TS\\n";
    std::string tree_listing(const std::string &dir, bool links = true)
    {
        std::string script = "cd " + quote(dir) + " && find . -printf '" + listing_format + "' | sort";
        if (links)
            script += " && find . -type f -links +1 -printf '%i %p\\n' | sort -n | awk '{ if ($1 == last) print prev, $2; last = $1; prev = $2 }'";
        return host_sh(script, {.cwd = t.path}).out;
    }
};

using Cp = files;
using Mv = files;
using Rm = files;
using Ln = files;

TEST_F(Cp, TargetsAsCoreutilsChoosesThem)
{
    sh("echo a > f && mkdir d e && echo b > d/g");
    struct cp_case {
        std::vector<std::string> args;
        std::vector<std::string> created;
    } cases[] = {
        {{"f", "copy"}, {"copy"}},
        {{"f", "e"}, {"e/f"}},
        {{"-R", "d", "newdir"}, {"newdir/g"}},
        {{"-R", "d", "e"}, {"e/d/g"}},
        {{"f", "d/g", "e"}, {"e/f", "e/g"}},
    };
    for (auto &c : cases) {
        std::vector<std::string> argv = {"cp"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = kv(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (auto &n : c.created)
            EXPECT_TRUE(exists(n)) << n;
    }
    EXPECT_EQ(read_file(p("e/d/g")), "b\n");
}

TEST_F(Cp, FilesWithoutAKnownSize)
{
    // /proc reports size 0 for files that do hold data.
    EXPECT_EQ(kv({"cp", "/proc/self/status", "status"}).status, 0);
    EXPECT_NE(read_file(p("status")).find("Name:"), std::string::npos);
    sh(": > empty");
    EXPECT_EQ(kv({"cp", "empty", "copy"}).status, 0);
    EXPECT_EQ(read_file(p("copy")), "");
}

TEST_F(Cp, LinksFollowedUnlessAskedNotTo)
{
    sh("echo data > f && ln -s f link");
    EXPECT_EQ(kv({"cp", "link", "copy"}).status, 0);
    EXPECT_EQ(kv({"cp", "-d", "link", "keep1"}).status, 0);
    EXPECT_EQ(kv({"cp", "-P", "link", "keep2"}).status, 0);
    struct stat st;
    ASSERT_EQ(lstat(p("copy").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    for (const char *n : {"keep1", "keep2"}) {
        ASSERT_EQ(lstat(p(n).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << n;
    }
}

TEST_F(Cp, ArchiveCopyMatchesCoreutils)
{
    // Owners, modes, times, symbolic links, hard links, special files and a
    // directory its owner cannot write.
    sh("mkdir -p s/sub/deep s/ro && echo x > s/a && ln s/a s/sub/hard && ln -s a s/rel && ln -s /nowhere s/dangling"
       " && mkfifo s/fifo && mknod s/null c 1 3 && chown -h 1234:4321 s/rel s/sub/deep && chmod 0751 s/sub"
       " && echo y > s/ro/f && chmod 0500 s/ro && chmod 04711 s/a && chown 1234 s/a && chmod 04711 s/a"
       " && touch -h -d '2001-02-03 04:05:06' s/rel s/dangling s/a s/fifo s/null s/ro/f"
       " && touch -d '2002-03-04 05:06:07' s/sub/deep s/sub s/ro s");
    sh("cp -a s gnu");
    auto r = kv({"cp", "-a", "s", "ours"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string want = tree_listing(p("gnu"));
    EXPECT_NE(want.find("./a ./sub/hard"), std::string::npos) << want;
    EXPECT_EQ(tree_listing(p("ours")), want);
}

TEST_F(Cp, PlainCopyDropsSetIdBits)
{
    sh("echo x > prog && chown 65534:65534 prog && chmod 06755 prog");
    EXPECT_EQ(kv({"cp", "prog", "mine"}).status, 0);
    struct stat st;
    ASSERT_EQ(stat(p("mine").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(kv({"cp", "-p", "prog", "kept"}).status, 0);
    ASSERT_EQ(stat(p("kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 06755u);
}

TEST_F(Cp, Refusals)
{
    sh("mkdir d && echo a > f");
    struct refusal {
        std::vector<std::string> argv;
        std::string err;
    } cases[] = {
        {{"cp", "f", "f"}, "cp: 'f' and 'f' are the same file\n"},
        {{"cp", "d", "x"}, "cp: omitting directory 'd'\n"},
        {{"cp", "-R", "d", "d/sub"}, "cp: cannot copy a directory, 'd', into itself, 'd/sub'\n"},
        {{"cp", "-R", "d", "d"}, "cp: cannot copy a directory, 'd', into itself, 'd/d'\n"},
        {{"cp", "nope", "x"}, "cp: cannot stat 'nope': No such file or directory\n"},
    };
    for (auto &c : cases) {
        auto r = kv(c.argv);
        EXPECT_EQ(r.status, 1) << c.argv[1];
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(exists("d/sub"));
    EXPECT_FALSE(exists("d/d"));
    auto r = kv({"cp", "-ls", "f", "g"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: cp "), std::string::npos) << r.err;
    r = kv({"cp", "f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: cp "), std::string::npos);
}

TEST_F(Cp, InteractiveOverwriteOnATerminal)
{
    sh("echo new > a && echo old > b && echo old > c");
    auto r = run_on_pty({"cp", "-i", "a", "b"}, "n\n", {.cwd = t.path});
    EXPECT_NE(r.out.find("cp: overwrite 'b'? "), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(p("b")), "old\n");
    r = run_on_pty({"cp", "-i", "a", "c"}, "y\n", {.cwd = t.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(p("c")), "new\n");
}

TEST_F(Mv, RenamesAndMovesIntoDirectories)
{
    sh("echo a > f && echo b > g && mkdir d");
    EXPECT_EQ(kv({"mv", "f", "h"}).status, 0);
    EXPECT_EQ(kv({"mv", "h", "g", "d"}).status, 0);
    EXPECT_EQ(read_file(p("d/h")), "a\n");
    EXPECT_EQ(read_file(p("d/g")), "b\n");
    auto r = kv({"mv", "nope", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mv: cannot rename 'nope': No such file or directory\n");
}

// Runs a shell script in a private mount namespace with a tmpfs on "mnt".
run_result in_mount_namespace(const std::string &dir, const std::string &script)
{
    return host_sh("mkdir -p mnt && exec unshare --mount sh -c " +
                       quote("mount -t tmpfs -o size=4m tmpfs mnt && KV=" + quote(kovanix_bin) + " && " + script),
                   {.cwd = dir});
}

TEST_F(Mv, AcrossFileSystemsKeepsAttributes)
{
    sh("mkdir -p tree/sub && echo x > tree/sub/f && ln tree/sub/f tree/h && ln -s sub tree/l && chown 1234:4321 tree/sub/f"
       " && chmod 0640 tree/sub/f && touch -d '2001-02-03 04:05:06' tree/sub/f tree/sub && echo y > file && mkdir isdir");
    std::string before = tree_listing(p("tree"), false);
    auto r = in_mount_namespace(t.path, "$KV mv tree mnt/ && $KV mv file mnt/moved && "
                                        "mkdir mnt/isdir && touch mnt/plain && "
                                        "{ $KV mv isdir mnt/plain; echo status $?; } && "
                                        "cd mnt && find tree -printf '" + std::string(listing_format) + "' | sort && cat moved");
    EXPECT_NE(r.out.find("status 1"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("mv: cannot overwrite non-directory with directory\n"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("tree"));
    EXPECT_FALSE(exists("file"));
    EXPECT_TRUE(exists("isdir"));
    // Same listing as before, with "." renamed to the tree and its links kept.
    std::string expect;
    for (size_t pos = 0, nl; (nl = before.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        std::string line = before.substr(pos, nl - pos);
        if (line[0] != '.')
            continue;
        expect += "tree" + line.substr(1) + "\n";
    }
    EXPECT_NE(r.out.find(expect), std::string::npos) << r.out << "\nwanted\n" << expect;
    EXPECT_NE(r.out.find("tree/h -rw-r----- 1234:4321 2  2001"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("y\n"), std::string::npos);
}

TEST_F(Mv, FailedCrossDeviceCopyKeepsTheSource)
{
    // 6 MiB does not fit the 4 MiB tmpfs.
    sh("mkdir big && head -c 3000000 /dev/zero > big/a && head -c 3000000 /dev/zero > big/b && echo c > big/c");
    auto r = in_mount_namespace(t.path, "$KV mv big mnt/; echo status $?; ls -A mnt");
    EXPECT_NE(r.out.find("status 1\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("big"), std::string::npos) << r.out; // the partial copy is gone
    struct stat st;
    ASSERT_EQ(stat(p("big/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3000000);
    ASSERT_EQ(stat(p("big/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3000000);
    EXPECT_EQ(read_file(p("big/c")), "c\n");
}

TEST_F(Mv, PromptsOnlyWhenItShould)
{
    sh("echo a > a && echo b > b && echo c > c && echo ro > ro && chmod 0444 ro");
    auto r = run_on_pty({"mv", "-i", "a", "b"}, "n\n", {.cwd = t.path});
    EXPECT_NE(r.out.find("mv: overwrite 'b'? "), std::string::npos) << r.out;
    EXPECT_TRUE(exists("a"));
    r = run_on_pty({"mv", "c", "ro"}, "y\n", {.cwd = t.path});
    // root may write anything: no prompt for a read-only target.
    EXPECT_EQ(r.out.find("overwrite"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(p("ro")), "c\n");
    r = run_on_pty({"mv", "-i", "-f", "a", "b"}, "", {.cwd = t.path});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(p("b")), "a\n");
}

TEST_F(Rm, OperandsAndMessages)
{
    sh("mkdir -p d/e && touch d/e/f g && mkdir h");
    struct rm_case {
        std::vector<std::string> argv;
        int status;
        std::string err;
    } cases[] = {
        {{"rm", "-f"}, 0, ""},
        {{"rm", "-f", "missing"}, 0, ""},
        {{"rm", "missing"}, 1, "rm: cannot remove 'missing': No such file or directory\n"},
        {{"rm", "d"}, 1, "rm: d: is a directory\n"},
        {{"rm", "-r", "d/.."}, 1, "rm: cannot remove '.' or '..'\n"},
        {{"rm", "-rf", "/"}, 1, "rm: refusing to remove '/' recursively\n"},
        {{"rm", "-r", "d/", "g"}, 0, ""},
        {{"rm", "-R", "h"}, 0, ""},
    };
    for (auto &c : cases) {
        auto r = kv(c.argv);
        EXPECT_EQ(r.status, c.status) << c.argv.back();
        EXPECT_EQ(r.err, c.err) << c.argv.back();
    }
    EXPECT_FALSE(exists("d"));
    EXPECT_FALSE(exists("g"));
    EXPECT_FALSE(exists("h"));
    auto r = kv({"rm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: rm "), std::string::npos);
}

TEST_F(Rm, DeepTreeAndUnwritableDirectories)
{
    sh("mkdir -p a/b/c && touch a/b/c/f && chmod 0500 a/b/c && chmod 0 a/b");
    // 300 levels of 17 characters: beyond what one path may name.
    make_deep_tree(p("deep"), 300, "component-number");
    auto r = kv({"rm", "-rf", "deep", "a"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists("deep"));
    EXPECT_FALSE(exists("a"));
}

TEST_F(Rm, InProcessLeavesTheProcessAsItWas)
{
    sh("mkdir -p tree/a/b && touch tree/a/b/f tree/g");
    mode_t old = umask(027);
    umask(027);
    int fds = open_descriptors();
    const char *rules = opt_rules;
    arg_vector ok({"rm", "-r", p("tree")});
    EXPECT_EQ(run_applet_in_process(find_applet("rm"), ok.argv()), 0);
    testing::internal::CaptureStderr();
    arg_vector missing({"rm", p("tree")});
    EXPECT_EQ(run_applet_in_process(find_applet("rm"), missing.argv()), 1);
    arg_vector usage({"rm", "-Q"});
    EXPECT_EQ(run_applet_in_process(find_applet("rm"), usage.argv()), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("rm: cannot remove '" + p("tree") + "': No such file or directory\n"), std::string::npos) << err;
    EXPECT_FALSE(exists("tree"));
    EXPECT_EQ(open_descriptors(), fds);
    EXPECT_EQ(opt_rules, rules);
    EXPECT_EQ(umask(old), 027u);
}

TEST_F(Rm, PromptsOnATerminal)
{
    sh("mkdir -p d/e && touch d/e/f d/g && echo x > ro && chmod 0444 ro && ln -s ro link");
    auto r = run_on_pty({"rm", "-ri", "d"}, "y\ny\nn\ny\ny\n", {.cwd = t.path});
    // descend d, descend d/e, keep d/e/f; remove d/g and... order follows the
    // directory; only check that each question came and d/e/f stayed.
    EXPECT_NE(r.out.find("rm: descend into directory 'd'? "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rm: remove directory 'd'? "), std::string::npos) << r.out;
    r = run_on_pty({"rm", "-i", "ro"}, "n\n", {.cwd = t.path});
    EXPECT_NE(r.out.find("rm: remove 'ro'? "), std::string::npos) << r.out;
    EXPECT_TRUE(exists("ro"));
    r = run_on_pty({"rm", "link", "ro"}, "", {.cwd = t.path});
    EXPECT_EQ(r.out, ""); // root may write: no question
    EXPECT_FALSE(exists("ro"));
    EXPECT_FALSE(exists("link"));
}

TEST_F(Ln, LinksLikeCoreutils)
{
    sh("echo a > file && mkdir dir && mkdir other && ln -s dir dirlink");
    struct ln_case {
        std::vector<std::string> argv;
        std::string check; // a shell test that must hold afterwards
    } cases[] = {
        {{"ln", "file", "hard"}, "[ file -ef hard ]"},
        {{"ln", "-s", "file", "soft"}, "[ \"$(readlink soft)\" = file ]"},
        {{"ln", "file", "dir"}, "[ dir/file -ef file ]"},
        {{"ln", "-s", "/x/y/target"}, "[ \"$(readlink target)\" = /x/y/target ]"},
        {{"ln", "-sfn", "other", "dirlink"}, "[ \"$(readlink dirlink)\" = other ] && [ ! -e dir/other ]"},
        {{"ln", "-f", "file", "hard"}, "[ file -ef hard ]"},
        {{"ln", "-b", "-S", ".old", "file", "soft"}, "[ \"$(readlink soft.old)\" = file ] && [ soft -ef file ]"},
        {{"ln", "-sb", "file", "hard"}, "[ -L hard ] && [ hard~ -ef file ]"},
    };
    for (auto &c : cases) {
        auto r = kv(c.argv);
        EXPECT_EQ(r.status, 0) << c.argv[1] << r.err;
        EXPECT_EQ(host_sh(c.check, {.cwd = t.path}).status, 0) << c.check;
    }
}

TEST_F(Ln, NeverReplacesItsOwnSource)
{
    sh("echo keep > a && mkdir d && echo keep > d/x");
    struct ln_case {
        std::vector<std::string> argv;
        std::string cwd, err;
    } cases[] = {
        {{"ln", "-f", "a", "a"}, "", "ln: 'a' and 'a' are the same file\n"},
        {{"ln", "-sf", "a", "a"}, "", "ln: 'a' and 'a' are the same file\n"},
        {{"ln", "-f", "x", "."}, "d", "ln: 'x' and './x' are the same file\n"},
        {{"ln", "-sf", "x", "."}, "d", "ln: 'x' and './x' are the same file\n"},
        {{"ln", "-bf", "a", "a"}, "", "ln: 'a' and 'a' are the same file\n"},
    };
    for (auto &c : cases) {
        auto r = run(c.argv, {.cwd = c.cwd.empty() ? t.path : p(c.cwd)});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(read_file(p("a")), "keep\n");
    EXPECT_EQ(read_file(p("d/x")), "keep\n");
    EXPECT_FALSE(exists("a~"));
}

TEST_F(Ln, Failures)
{
    sh("touch exists");
    auto r = kv({"ln", "missing", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ln: missing: No such file or directory\n");
    r = kv({"ln", "-s", "t", "exists"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ln: exists: File exists\n");
    r = kv({"ln"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: ln "), std::string::npos);
}

// A command line run in two copies of the same files, ours and GNU's: the
// status, whether anything was reported and the files afterwards (type,
// mode, links, link text and data) must be the same.
struct scenario {
    std::string setup;   // shell commands that make the files
    std::string command; // with K for the program: "K cp src dst"
    std::string note;
};

void expect_scenarios_like_gnu(files &f, const std::vector<scenario> &cases)
{
    const std::string state = "find . -printf '%y %m %n %p %l\\n' | sort; "
                              "for x in $(find . -type f | sort); do printf '%s: ' $x; cat $x; echo; done";
    for (size_t i = 0; i < cases.size(); i++) {
        auto &c = cases[i];
        std::string results[2];
        for (int side = 0; side < 2; side++) {
            std::string dir = f.p(std::to_string(i) + (side ? "gnu" : "ours"));
            std::string prog = side ? "" : quote(kovanix_bin) + " ";
            std::string cmd = c.command;
            for (size_t k; (k = cmd.find("K ")) != std::string::npos;)
                cmd.replace(k, 2, prog);
            auto r = host_sh("umask 022; mkdir " + quote(dir) + " && cd " + quote(dir) + " && " + c.setup +
                             " && { " + cmd + "; echo \"status $?\"; } 2>err; [ -s err ] && echo reported; rm err; " +
                             state);
            results[side] = r.out;
        }
        EXPECT_EQ(results[0], results[1]) << c.command << " (" << c.note << ")";
    }
}

TEST_F(Cp, OverwritesAndSpecialFilesLikeCoreutils)
{
    // The program that is running stands in for one on the device: it can
    // be replaced (with -f) but not written.
    const std::string running = "cp /bin/sleep prog && { ./prog 1000 & echo $! > pid; } &&"
                                " while [ \"$(readlink /proc/$(cat pid)/exe)\" != \"$PWD/prog\" ]; do :; done";
    const std::string stop = "; kill $(cat pid); rm pid";
    expect_scenarios_like_gnu(*this, {
        {"echo new > src && echo old > f && chmod 0600 f && ln f f2", "K cp src f", "in place: links, mode"},
        {"echo new > src && echo old > t && ln -s t l", "K cp src l", "through a symbolic link"},
        {"echo new > src && ln -s nowhere l", "K cp src l", "not through a dangling link"},
        {"echo new > src && ln -s nowhere l", "K cp -f src l", "not even with -f"},
        {"echo new > src && mknod n c 1 3", "K cp src n", "a device keeps its node"},
        {"echo new > src && mkfifo p", "cat p > got & K cp src p; wait", "a FIFO gets the data"},
        {"echo new > src && ln -s src s", "K cp src s", "the same file through a link"},
        {"true", "K cp /dev/null x", "data of a device"},
        {"true", "K cp -R /dev/null x", "a device node with -R"},
        {"mkfifo q", "echo data > q & K cp q out; wait", "data of a FIFO"},
        {"mkfifo q", "K cp -R q out", "a FIFO with -R"},
        {"mkdir d && mkfifo d/q && mknod d/n c 1 3", "K cp -a d e", "special files in a tree"},
        {"echo new > src && " + running, "K cp src prog" + stop, "a running program"},
        {"echo new > src && " + running, "K cp -f src prog" + stop, "replaced with -f"},
        {"true", "K install /dev/null x", "install copies data"},
    });
}

TEST_F(Mv, NeverMovesAFileOntoItself)
{
    expect_scenarios_like_gnu(*this, {
        {"echo d > f && ln -s f s", "K mv s f", "a link onto its file"},
        {"mkdir sub && echo d > f && ln -s ../f sub/s", "K mv sub/s f", "from another directory"},
        {"echo d > f && ln f h", "K mv f h", "hard links"},
        {"echo d > f", "K mv f f", "the same name"},
        {"echo d > f && ln -s f s", "K mv f s", "the file onto a link to it"},
    });
}

TEST_F(Rm, PathsThroughFilesLikeCoreutils)
{
    expect_scenarios_like_gnu(*this, {
        {"touch e", "K rm -f e/f", "-f: nothing there"},
        {"touch e", "K rm e/f", "reported without -f"},
        {"touch e", "K rm -rf e/f/g", "deeper"},
    });
}

TEST_F(Ln, LinksToLinksLikeCoreutils)
{
    expect_scenarios_like_gnu(*this, {
        {"echo a > f && ln -s f s", "K ln s h", "the link itself"},
        {"echo a > f && ln -s f s", "K ln -P s h", "-P"},
        {"echo a > f && ln -s f s", "K ln -L s h", "-L: its file"},
        {"echo a > f && ln -s f s", "K ln -LP s h", "the later one counts"},
        {"echo a > f && ln -s f s", "K ln -PL s h", "the later one counts"},
        {"echo a > f && ln -s nowhere s", "K ln -L s h", "a dangling link"},
    });
}

} // namespace
