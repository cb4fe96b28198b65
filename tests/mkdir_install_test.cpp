// mkdir and install, side by side with GNU coreutils; mkdir run inside
// the calling process leaves it as it found it.
#include "harness/harness.h"
#include "harness/in_process.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct tool_case {
    std::string args;
    int status;
};

// Runs the same command line with GNU's tool and ours, each in a fresh
// directory prepared by setup, and compares what they leave behind.
void compare_with_gnu(const std::string &tool, const std::string &setup, const tool_case &c)
{
    temp_dir gnu, ours;
    const std::string listing = "find . -printf '%p %M %U:%G %s\\n' | sort";
    for (auto *d : {&gnu, &ours})
        ASSERT_EQ(host_sh("umask 022; " + setup, {.cwd = d->path}).status, 0);
    auto g = host_sh("umask 022; " + tool + " " + c.args, {.cwd = gnu.path});
    auto k = host_sh("umask 022; " + std::string(kovanix_bin) + " " + tool + " " + c.args, {.cwd = ours.path});
    EXPECT_EQ(g.status != 0, c.status != 0) << tool << " " << c.args << ": " << g.err;
    EXPECT_EQ(k.status, c.status) << tool << " " << c.args << ": " << k.err;
    EXPECT_EQ(host_sh(listing, {.cwd = ours.path}).out, host_sh(listing, {.cwd = gnu.path}).out)
        << tool << " " << c.args;
}

TEST(Mkdir, AsGnuMkdir)
{
    const tool_case cases[] = {
        {"a", 0},
        {"a b c", 0},
        {"-p a/b/c", 0},
        {"-p a//b///c/", 0},
        {"-p exists/new", 0},
        {"exists", 1},
        {"-p exists", 0},
        {"-m 0700 a", 0},
        {"-m u=rwx,go= a", 0},
        {"-m g-x a", 0},
        {"-p -m 0500 x/y/z", 0},
        {"--parents --mode=711 x/y", 0},
        {"--mode 750 m", 0},
        {"missing/a", 1},
        {"file/sub", 1},
        {"-p file/sub", 1},
        {"a exists b", 1},
    };
    for (auto &c : cases)
        compare_with_gnu("mkdir", "mkdir exists && touch file", c);
}

TEST(Mkdir, Messages)
{
    temp_dir t;
    auto r = run({"mkdir", "-m", "nonsense", "x"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mkdir: invalid mode 'nonsense'\n");
    r = run({"mkdir", "x", "x"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mkdir: cannot create directory 'x': File exists\n");
    r = run({"mkdir"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: mkdir "), std::string::npos);
}

TEST(Mkdir, InProcessLeavesTheProcessAsItWas)
{
    temp_dir t;
    mode_t old = umask(027);
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    const char *rules = opt_rules;
    const struct option *longs = long_opts;
    std::string top = t / "a";
    arg_vector ok({"mkdir", "-p", "-m", "0700", top + "/b/c"});
    EXPECT_EQ(run_applet_in_process(find_applet("mkdir"), ok.argv()), 0);
    arg_vector bad({"mkdir", "--mode=junk", top});
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_applet_in_process(find_applet("mkdir"), bad.argv()), 1);
    arg_vector usage({"mkdir", "-Q"});
    EXPECT_EQ(run_applet_in_process(find_applet("mkdir"), usage.argv()), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("mkdir: invalid mode 'junk'\n"), std::string::npos) << err;
    EXPECT_EQ(umask(old), 027u);
    char now[PATH_MAX];
    ASSERT_TRUE(getcwd(now, sizeof now));
    EXPECT_STREQ(now, cwd);
    EXPECT_EQ(opt_rules, rules);
    EXPECT_EQ(long_opts, longs);
    struct stat st;
    ASSERT_EQ(stat((top + "/b/c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((top + "/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u); // parents follow the umask
}

TEST(InstallApplet, AsGnuInstall)
{
    const tool_case cases[] = {
        {"f copy", 0},
        {"f dir", 0},
        {"f g dir", 0},
        {"-m 0640 f copy", 0},
        {"-m u+x f copy", 0},
        {"-m 4755 -o 1234 -g 4321 f copy", 0},
        {"-o 1234 f dir", 0},
        {"-g 4321 -m 2750 f g dir", 0},
        {"-D f new/deeper/copy", 0},
        {"-d a b/c/d", 0},
        {"-d -m 0700 -o 1234 dir new", 0},
        {"f link-to-f-target", 0},
        {"link copy", 0},
        {"-p f copy", 0},
        {"missing copy", 1},
        {"f g not-a-dir", 1},
    };
    for (auto &c : cases)
        compare_with_gnu("install", "echo data > f && echo more > g && mkdir dir && ln -s f link && "
                                    "touch -d 2001-01-01 f && chmod 0600 f",
                         c);
}

TEST(InstallApplet, PreservedTimeAndSetIdFromTheSource)
{
    temp_dir t;
    ASSERT_EQ(host_sh("echo x > f && chmod 06755 f && touch -d '2001-02-03 04:05:06' f", {.cwd = t.path}).status, 0);
    EXPECT_EQ(run({"install", "-p", "f", "p"}, {.cwd = t.path}).status, 0);
    EXPECT_EQ(run({"install", "f", "q"}, {.cwd = t.path}).status, 0);
    struct stat st;
    ASSERT_EQ(stat((t / "p").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 981173106);
    EXPECT_EQ(st.st_mode & 07777, 0755u); // install sets its own mode
    ASSERT_EQ(stat((t / "q").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(InstallApplet, StripsTheCopy)
{
    temp_dir t;
    auto built = host_sh("printf 'int main(void) { return 0; }\\n' | cc -g -x c - -o prog", {.cwd = t.path});
    ASSERT_EQ(built.status, 0) << built.err;
    auto r = run({"install", "-s", "-m", "0700", "prog", "stripped"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat a, b;
    ASSERT_EQ(stat((t / "prog").c_str(), &a), 0);
    ASSERT_EQ(stat((t / "stripped").c_str(), &b), 0);
    EXPECT_LT(b.st_size, a.st_size);
    EXPECT_EQ(b.st_mode & 07777, 0700u);
    EXPECT_EQ(host_sh("./stripped", {.cwd = t.path}).status, 0);
}

TEST(InstallApplet, Messages)
{
    temp_dir t;
    auto r = run({"install", "-m", "zz", "a", "b"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "install: invalid mode 'zz'\n");
    r = run({"install", "-o", "no-such-user-here", "a", "b"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no-such-user-here"), std::string::npos) << r.err;
    r = run({"install", "only"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: install "), std::string::npos);
}

} // namespace
