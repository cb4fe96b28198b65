// The multi-call program: dispatch on argv[0], the applet list, usage
// texts, --install and the diagnostics form.
#include "harness/harness.h"
#include "framework/applet.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The applet names in table order, joined by sep: the list grows as
// applets land, so expectations come from the table itself.
std::string joined_names(const std::string &sep)
{
    std::string r;
    for (unsigned i = 0; i < applet_count; i++)
        r += (i ? sep : "") + applet_table[i].name;
    return r;
}

struct dispatch_case {
    std::vector<std::string> argv;
    int status;
    std::string err; // expected standard error (exact)
};

TEST(Dispatch, NamesSelectApplets)
{
    const dispatch_case cases[] = {
        {{"true"}, 0, ""},
        {{"false"}, 1, ""},
        {{"/bin/true"}, 0, ""},
        {{"-true"}, 0, ""},                                      // login-style leading '-'
        {{"/bin/-true"}, 1, "-true: applet not found\n"},
        {{"nosuch"}, 1, "nosuch: applet not found\n"},
        {{"kovanix", "true"}, 0, ""},
        {{"kovanix", "false", "x"}, 1, ""},
        {{"kovanix", "/usr/bin/false/"}, 1, ""},
        {{"kovanix", "/usr/bin//true//"}, 0, ""},
        {{"kovanix", "kovanix", "false"}, 1, ""},
        {{"kovanix-2", "false"}, 1, ""},
        {{"kovanix", "nosuch"}, 1, "nosuch: applet not found\n"},
        {{"kovanix", "--help", "nosuch"}, 1, "nosuch: applet not found\n"},
    };
    for (auto &c : cases) {
        auto r = run(c.argv);
        EXPECT_EQ(r.status, c.status) << c.argv[0];
        EXPECT_EQ(r.err, c.err) << c.argv[0];
        EXPECT_EQ(r.out, "") << c.argv[0];
    }
}

TEST(Dispatch, ListsApplets)
{
    for (auto argv : {std::vector<std::string>{"kovanix"}, {"kovanix", "--help"}}) {
        auto r = run(argv, {.env = {"COLUMNS=60"}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Kovanix v1.6.0\n", 0), 0u) << r.out;
        // The block of names, with its line breaks undone.
        size_t from = r.out.find("functions:\n\t") + 11, to = r.out.find("\n\n", from);
        ASSERT_NE(to, std::string::npos) << r.out;
        std::string block = r.out.substr(from + 1, to - from - 1);
        for (size_t pos; (pos = block.find(",\n\t")) != std::string::npos;)
            block.replace(pos, 3, ", ");
        EXPECT_EQ(block, joined_names(", ")) << r.out;
    }
}

TEST(Dispatch, ListWrapsAtTerminalWidth)
{
    // Wrap limit is width - 28: with COLUMNS=29 the limit is 1, so after
    // the first name (even one as short as "[") every further name goes
    // onto a line of its own.
    auto r = run({"kovanix"}, {.env = {"COLUMNS=29"}});
    EXPECT_NE(r.out.find("\t" + joined_names(",\n\t") + "\n\n"), std::string::npos) << r.out;
}

TEST(Dispatch, UsageTexts)
{
    const std::string usage = "Kovanix v1.6.0\n\nUsage: true \n\nReturn an exit code of TRUE (0)\n\n";
    for (auto argv : {std::vector<std::string>{"true", "--help"}, {"kovanix", "--help", "true"},
                      {"kovanix", "true", "--help"}}) {
        auto r = run(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage);
    }
    // "--help" among other arguments is the applet's own business.
    EXPECT_EQ(run({"true", "--help", "-x"}).status, 0);
}

// A root tree holding the program (and, for a dynamic build, the libraries
// it needs) with an empty /proc to mount.
std::string make_root(const temp_dir &t)
{
    std::string root = t / "root";
    auto r = host_sh("set -e; r='" + root + "'; mkdir -p $r/bin $r/sbin $r/usr/bin $r/usr/sbin $r/proc;"
                     "cp '" + kovanix_bin + "' $r/bin/kovanix;"
                     "for lib in $(ldd '" + kovanix_bin + "' 2>/dev/null | grep -o '/[^ ]*'); do"
                     "  mkdir -p $r${lib%/*}; cp -L $lib $r$lib; done");
    EXPECT_EQ(r.status, 0) << r.err;
    return root;
}

// Runs a command chrooted into root, in a private mount namespace with its
// own /proc, so that nothing touches the machine's own directories.
run_result in_root(const std::string &root, const std::string &cmd)
{
    return host_sh("exec unshare --mount --propagation private sh -c 'mount -t proc proc " + root +
                   "/proc && exec chroot " + root + " " + cmd + "'");
}

TEST(Install, SymbolicLinks)
{
    temp_dir t;
    std::string root = make_root(t);
    for (int pass = 0; pass < 2; pass++) {
        auto r = in_root(root, "/bin/kovanix --install -s");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "pass " << pass; // an existing link is no error
    }
    char target[256] = {};
    ASSERT_GT(readlink((root + "/bin/true").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/bin/kovanix");
    EXPECT_EQ(in_root(root, "/bin/false").status, 1);
    EXPECT_EQ(in_root(root, "/bin/true").status, 0);
}

TEST(Install, HardLinks)
{
    temp_dir t;
    std::string root = make_root(t);
    auto r = in_root(root, "/bin/kovanix --install");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    struct stat a, b;
    ASSERT_EQ(stat((root + "/bin/kovanix").c_str(), &a), 0);
    ASSERT_EQ(lstat((root + "/bin/true").c_str(), &b), 0);
    EXPECT_TRUE(S_ISREG(b.st_mode));
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(in_root(root, "/bin/false").status, 1);
}

TEST(Install, FailedLinksAreReportedAndSkipped)
{
    temp_dir t;
    std::string root = make_root(t);
    // /bin read-only: each link there fails with the path and the error
    // text, the others are made, and the status says that some failed.
    auto r = host_sh("exec unshare --mount --propagation private sh -c '"
                     "mount --bind " + root + "/bin " + root + "/bin && "
                     "mount -o remount,ro,bind " + root + "/bin && "
                     "mount -t proc proc " + root + "/proc && "
                     "chroot " + root + " /bin/kovanix --install -s; echo status $?; ls " + root + "/sbin/init'");
    EXPECT_EQ(r.out, "status 1\n" + root + "/sbin/init\n");
    std::string want;
    for (unsigned i = 0; i < applet_count; i++)
        if (applet_table[i].install_dir == 1)
            want += std::string("kovanix: /bin/") + applet_table[i].name + ": Read-only file system\n";
    EXPECT_EQ(r.err, want);
}

TEST(Privileges, SetUidCopyDropsThemForOrdinaryApplets)
{
    // A set-uid root copy run by another user: applets whose rule is to drop
    // privileges run with the real ids again. (Under qemu-user without the
    // credentials flag the set-uid bit has no effect, and the ids are the
    // real ones anyway.)
    temp_dir t;
    std::string copy = t / "kovanix";
    auto r = host_sh("chmod 755 " + t.path + " && cp " + kovanix_bin + " " + copy + " && chmod 4755 " + copy +
                     " && setpriv --reuid=65534 --regid=65534 --clear-groups " + copy + " id");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("uid=65534", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("euid="), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("egid="), std::string::npos) << r.out;
}

} // namespace
