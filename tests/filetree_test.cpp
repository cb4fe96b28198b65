// walk_tree, copy_file, remove_file, remove_destination and make_directory,
// called directly on real trees.
#include "harness/harness.h"
#include "harness/in_process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ft_fixture : testing::Test {
    temp_dir t;
    mode_t old_umask = umask(022);
    void SetUp() override { applet_name = "cp"; }
    void TearDown() override { umask(old_umask); }
    std::string p(const std::string &n) const { return t / n; }
    void sh(const std::string &script)
    {
        auto r = host_sh(script, {.cwd = t.path});
        ASSERT_EQ(r.status, 0) << script << "\n" << r.err;
    }
};

struct stat_of {
    struct stat st {};
    bool ok;
    explicit stat_of(const std::string &path, bool follow = false)
        : ok((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0) {}
};

// Collects the walk into a set of "depth:kind:path" lines.
struct walk_log {
    std::vector<std::string> lines;
    int skip_depth = -1;
};

int log_file(const char *path, struct stat *, void *data, int depth)
{
    static_cast<walk_log *>(data)->lines.push_back(std::to_string(depth) + ":f:" + path);
    return WALK_OK;
}

int log_dir(const char *path, struct stat *, void *data, int depth)
{
    auto *log = static_cast<walk_log *>(data);
    log->lines.push_back(std::to_string(depth) + ":d:" + path);
    return depth == log->skip_depth ? WALK_SKIP : WALK_OK;
}

using FileTree = ft_fixture;

TEST_F(FileTree, WalkVisitsEveryEntryInOrderOfDepth)
{
    sh("mkdir -p w/a/b && touch w/f w/a/g w/a/b/h && ln -s a w/link");
    for (int flags : {WALK_RECURSE, WALK_RECURSE | WALK_DEPTH_FIRST}) {
        walk_log log;
        EXPECT_TRUE(walk_tree(p("w").c_str(), flags, log_file, log_dir, &log, 0));
        std::set<std::string> got(log.lines.begin(), log.lines.end());
        std::set<std::string> want = {"0:d:" + p("w"),     "1:f:" + p("w/f"),       "1:f:" + p("w/link"),
                                      "1:d:" + p("w/a"),   "2:f:" + p("w/a/g"),     "2:d:" + p("w/a/b"),
                                      "3:f:" + p("w/a/b/h")};
        EXPECT_EQ(got, want);
        auto pos = [&](const std::string &s) { return std::find(log.lines.begin(), log.lines.end(), s) - log.lines.begin(); };
        if (flags & WALK_DEPTH_FIRST)
            EXPECT_GT(pos("0:d:" + p("w")), pos("3:f:" + p("w/a/b/h")));
        else
            EXPECT_LT(pos("0:d:" + p("w")), pos("1:d:" + p("w/a")));
    }
}

TEST_F(FileTree, WalkSkipAndNonRecursive)
{
    sh("mkdir -p w/a && touch w/a/g");
    walk_log log;
    log.skip_depth = 1;
    EXPECT_TRUE(walk_tree(p("w").c_str(), WALK_RECURSE, log_file, log_dir, &log, 0));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"0:d:" + p("w"), "1:d:" + p("w/a")}));

    walk_log flat;
    EXPECT_TRUE(walk_tree(p("w").c_str(), 0, log_file, log_dir, &flat, 5));
    EXPECT_EQ(flat.lines, (std::vector<std::string>{"5:d:" + p("w")}));
}

TEST_F(FileTree, WalkReportsFailuresAndGoesOn)
{
    sh("mkdir w && touch w/f");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(walk_tree(p("missing").c_str(), WALK_RECURSE, nullptr, nullptr, nullptr, 0));
    errno = EPERM;
    EXPECT_FALSE(walk_tree(p("w").c_str(), WALK_RECURSE, nullptr,
                           [](const char *, struct stat *, void *, int) { errno = EPERM; return WALK_FAIL; },
                           nullptr, 0));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "cp: " + p("missing") + ": No such file or directory\n"
                   "cp: " + p("w") + ": Operation not permitted\n");
}

TEST_F(FileTree, WalkFollowingLinksStopsAtACycle)
{
    sh("mkdir -p w/a && touch w/a/f && ln -s .. w/a/up");
    walk_log log;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(walk_tree(p("w").c_str(), WALK_RECURSE | WALK_FOLLOW_LINKS, log_file, log_dir, &log, 0));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "cp: '" + p("w/a/up") + "': recursive directory loop\n");
    EXPECT_EQ(log.lines.size(), 3u); // w, w/a, w/a/f
}

TEST_F(FileTree, CopyOntoItselfChangesNothing)
{
    write_file(p("f"), "data");
    ASSERT_EQ(link(p("f").c_str(), p("hard").c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(copy_file(p("f").c_str(), p("f").c_str(), 0), -1);
    EXPECT_EQ(copy_file(p("f").c_str(), p("hard").c_str(), 0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "cp: '" + p("f") + "' and '" + p("f") + "' are the same file\n"
                   "cp: '" + p("f") + "' and '" + p("hard") + "' are the same file\n");
    EXPECT_EQ(read_file(p("f")), "data");
}

TEST_F(FileTree, CopyTreeKeepsHardLinksUnlessFollowing)
{
    sh("mkdir -p s/d && echo x > s/a && ln s/a s/d/b && ln -s a s/sym && ln -s nowhere s/dangling");
    ASSERT_EQ(copy_file(p("s").c_str(), p("c").c_str(), FT_RECURSIVE), 0);
    EXPECT_EQ(stat_of(p("c/a")).st.st_ino, stat_of(p("c/d/b")).st.st_ino);
    EXPECT_EQ(stat_of(p("c/a")).st.st_nlink, 2u);
    char buf[64] = {};
    ASSERT_EQ(readlink(p("c/dangling").c_str(), buf, sizeof buf - 1), 7);
    EXPECT_STREQ(buf, "nowhere");
    EXPECT_TRUE(S_ISLNK(stat_of(p("c/sym")).st.st_mode));

    ASSERT_EQ(unlink(p("s/dangling").c_str()), 0);
    ASSERT_EQ(copy_file(p("s").c_str(), p("e").c_str(), FT_RECURSIVE | FT_DEREFERENCE), 0);
    EXPECT_NE(stat_of(p("e/a")).st.st_ino, stat_of(p("e/d/b")).st.st_ino);
    EXPECT_TRUE(S_ISREG(stat_of(p("e/sym")).st.st_mode));
    EXPECT_EQ(read_file(p("e/d/b")), "x\n");
}

TEST_F(FileTree, CopyOfReadOnlyDirectoryIsFilled)
{
    sh("mkdir -p s/sub && echo x > s/sub/f && chmod 0500 s/sub");
    ASSERT_EQ(copy_file(p("s").c_str(), p("c").c_str(), FT_RECURSIVE), 0);
    EXPECT_EQ(stat_of(p("c/sub")).st.st_mode & 07777, 0500u);
    EXPECT_EQ(read_file(p("c/sub/f")), "x\n");
    umask(077);
    ASSERT_EQ(copy_file(p("s").c_str(), p("c2").c_str(), FT_RECURSIVE), 0);
    EXPECT_EQ(stat_of(p("c2")).st.st_mode & 07777, 0700u);
}

TEST_F(FileTree, CopyMessages)
{
    sh("mkdir d && touch f");
    testing::internal::CaptureStderr();
    EXPECT_EQ(copy_file(p("d").c_str(), p("x").c_str(), 0), -1);
    EXPECT_EQ(copy_file(p("d").c_str(), p("f").c_str(), FT_RECURSIVE), -1);
    EXPECT_EQ(copy_file(p("nope").c_str(), p("y").c_str(), 0), -1);
    EXPECT_EQ(copy_file(p("d").c_str(), p("d/sub").c_str(), FT_RECURSIVE), -1);
    EXPECT_EQ(copy_file(p("d").c_str(), p("d").c_str(), FT_RECURSIVE), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "cp: omitting directory '" + p("d") + "'\n"
                   "cp: target '" + p("f") + "' is not a directory\n"
                   "cp: cannot stat '" + p("nope") + "': No such file or directory\n"
                   "cp: cannot copy a directory, '" + p("d") + "', into itself, '" + p("d/sub") + "'\n"
                   "cp: '" + p("d") + "' and '" + p("d") + "' are the same file\n");
    EXPECT_FALSE(stat_of(p("d/sub")).ok);
}

TEST_F(FileTree, CopyFollowingLinksStopsAtACycle)
{
    sh("mkdir -p s/a && touch s/a/f && ln -s .. s/a/up");
    testing::internal::CaptureStderr();
    EXPECT_EQ(copy_file(p("s").c_str(), p("c").c_str(), FT_RECURSIVE | FT_DEREFERENCE), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "cp: '" + p("s/a/up") + "': recursive directory loop\n");
    EXPECT_TRUE(stat_of(p("c/a/f")).ok);
}

TEST_F(FileTree, CopyWritesOverAnExistingDestination)
{
    // Written in place: the other links of the file see the data, which
    // keeps its inode and mode; a symbolic link is written through.
    sh("echo new > src && echo old > f && chmod 0600 f && ln f f2 && echo old > target && ln -s target link &&"
       " ln -s nowhere dangling");
    ino_t ino = stat_of(p("f")).st.st_ino;
    ASSERT_EQ(copy_file(p("src").c_str(), p("f").c_str(), 0), 0);
    EXPECT_EQ(read_file(p("f2")), "new\n");
    EXPECT_EQ(stat_of(p("f")).st.st_ino, ino);
    EXPECT_EQ(stat_of(p("f")).st.st_mode & 07777, 0600u);
    ASSERT_EQ(copy_file(p("src").c_str(), p("link").c_str(), 0), 0);
    EXPECT_EQ(read_file(p("target")), "new\n");
    struct stat lst;
    ASSERT_EQ(lstat(p("link").c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));
    // Nothing is created through a link that leads nowhere.
    EXPECT_EQ(copy_file(p("src").c_str(), p("dangling").c_str(), FT_FORCE), -1);
    EXPECT_EQ(access(p("nowhere").c_str(), F_OK), -1);
}

TEST_F(FileTree, CopyPreservesAttributesAndSpecialFiles)
{
    sh("echo x > f && chmod 0640 f && chown 1234:4321 f && touch -d '2001-02-03 04:05:06' f && "
       "mkfifo -m 0600 fifo && mknod -m 0620 dev c 1 3 && ln -s f sym && chown -h 1234:4321 sym && "
       "mkdir d && touch -d '2002-01-01' d");
    for (const char *n : {"f", "fifo", "dev", "sym", "d"}) {
        std::string dst = p(std::string("c_") + n);
        ASSERT_EQ(copy_file(p(n).c_str(), dst.c_str(), FT_PRESERVE | FT_RECURSIVE), 0) << n;
        stat_of a(p(n)), b(dst);
        EXPECT_EQ(a.st.st_mode, b.st.st_mode) << n;
        EXPECT_EQ(a.st.st_uid, b.st.st_uid) << n;
        EXPECT_EQ(a.st.st_gid, b.st.st_gid) << n;
        EXPECT_EQ(a.st.st_mtim.tv_sec, b.st.st_mtim.tv_sec) << n;
        EXPECT_EQ(a.st.st_rdev, b.st.st_rdev) << n;
    }
}

TEST_F(FileTree, SetIdBitsSurviveOnlyAPreservedOwner)
{
    sh("echo x > suid && chown 65534:65534 suid && chmod 06755 suid && chmod 0777 .");
    ASSERT_EQ(copy_file(p("suid").c_str(), p("plain").c_str(), 0), 0);
    EXPECT_EQ(stat_of(p("plain")).st.st_mode & 07777, 0755u);
    EXPECT_EQ(stat_of(p("plain")).st.st_uid, getuid());
    ASSERT_EQ(copy_file(p("suid").c_str(), p("kept").c_str(), FT_PRESERVE), 0);
    EXPECT_EQ(stat_of(p("kept")).st.st_mode & 07777, 06755u);
    EXPECT_EQ(stat_of(p("kept")).st.st_uid, 65534u);

    // Someone who cannot give the copy its owner does not get the bits.
    sh("chown 0:0 suid && chmod 06755 suid");
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) || setuid(65534))
            _exit(3);
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 2);
        _exit(copy_file(p("suid").c_str(), p("mine").c_str(), FT_PRESERVE) == 0 ? 0 : 1);
    }
    int st;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(stat_of(p("mine")).st.st_mode & 07777, 0755u);
    EXPECT_EQ(stat_of(p("mine")).st.st_uid, 65534u);
}

TEST_F(FileTree, LinkModes)
{
    write_file(p("f"), "x");
    write_file(p("old"), "y");
    ASSERT_EQ(copy_file(p("f").c_str(), p("h").c_str(), FT_MAKE_HARDLINK), 0);
    EXPECT_EQ(stat_of(p("h")).st.st_ino, stat_of(p("f")).st.st_ino);
    ASSERT_EQ(copy_file(p("f").c_str(), p("old").c_str(), FT_MAKE_SOFTLINK), 0);
    char buf[PATH_MAX] = {};
    ASSERT_GT(readlink(p("old").c_str(), buf, sizeof buf - 1), 0);
    EXPECT_EQ(std::string(buf), p("f"));
}

TEST_F(FileTree, RemoveFile)
{
    sh("mkdir -p d/e && touch d/e/f d/g && mkdir empty && chmod 0 empty");
    applet_name = "rm";
    testing::internal::CaptureStderr();
    EXPECT_EQ(remove_file(p("missing").c_str(), FT_FORCE), 0);
    EXPECT_EQ(remove_file(p("missing").c_str(), 0), -1);
    EXPECT_EQ(remove_file(p("d").c_str(), 0), -1);
    EXPECT_EQ(remove_file(p("d").c_str(), FT_RECURSIVE), 0);
    EXPECT_EQ(remove_file(p("empty").c_str(), FT_RECURSIVE | FT_FORCE), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "rm: cannot remove '" + p("missing") + "': No such file or directory\n"
                   "rm: " + p("d") + ": is a directory\n");
    EXPECT_FALSE(stat_of(p("d")).ok);
    EXPECT_FALSE(stat_of(p("empty")).ok);
}

TEST_F(FileTree, RemoveTreeDeeperThanPathMax)
{
    // 400 levels of 15 characters: about 6400 bytes of path.
    make_deep_tree(p("deep"), 400, "level-directory");
    EXPECT_EQ(remove_file(p("deep").c_str(), FT_RECURSIVE), 0);
    EXPECT_FALSE(stat_of(p("deep")).ok);
}

TEST_F(FileTree, RemoveDestination)
{
    write_file(p("f"), "x");
    EXPECT_EQ(remove_destination(p("f").c_str(), 0), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(remove_destination(p("f").c_str(), 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cp: cannot remove '" + p("f") + "': No such file or directory\n");
}

TEST_F(FileTree, MakeDirectory)
{
    std::string path = p("a//b/c/");
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    testing::internal::CaptureStderr();
    EXPECT_EQ(make_directory(buf.data(), -1, 0), -1); // parents missing
    EXPECT_EQ(make_directory(buf.data(), 0750, FT_RECURSIVE), 0);
    EXPECT_EQ(std::string(buf.data()), path); // restored
    EXPECT_EQ(stat_of(p("a/b/c")).st.st_mode & 07777, 0750u);
    EXPECT_EQ(stat_of(p("a/b")).st.st_mode & 07777, 0755u);
    EXPECT_EQ(make_directory(buf.data(), 0700, FT_RECURSIVE), 0); // exists: mode unchanged
    EXPECT_EQ(stat_of(p("a/b/c")).st.st_mode & 07777, 0750u);
    std::string top = p("a");
    EXPECT_EQ(make_directory(top.data(), -1, 0), -1);
    // An explicit mode without write permission still leaves usable parents.
    std::string ro = p("r/s");
    EXPECT_EQ(make_directory(ro.data(), 0555, FT_RECURSIVE), 0);
    EXPECT_EQ(stat_of(p("r")).st.st_mode & 07777, 0755u);
    EXPECT_EQ(stat_of(p("r/s")).st.st_mode & 07777, 0555u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "cp: cannot create directory '" + path + "': No such file or directory\n"
                   "cp: cannot create directory '" + top + "': File exists\n");
    EXPECT_TRUE(is_directory(p("a").c_str(), false, nullptr));
    EXPECT_FALSE(is_directory(p("nope").c_str(), true, nullptr));
}

} // namespace
