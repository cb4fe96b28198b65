// The system utilities: identity, the launchers (env, nice, chroot),
// special files, directories, names (realpath, readlink, which, mktemp),
// times (touch, date), who, watch and run-parts. Behaviour shared with
// GNU coreutils (and debianutils for which and run-parts) is compared with
// those tools run on the same input.
#include "harness/harness.h"

#include <csignal>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utmpx.h>

namespace {

std::string sq(const std::string &s) { return "'" + s + "'"; }

// The kovanix program as a shell word, to run applets inside host scripts.
std::string K() { return sq(kovanix_bin) + " "; }

struct peer_case {
    std::vector<std::string> ours; // argv of the applet
    std::string theirs;            // the same command for the host shell
};

// Same standard output and status as the reference tool.
void expect_like_peer(const std::vector<peer_case> &cases, const run_options &o = {})
{
    for (auto &c : cases) {
        auto a = run(c.ours, o);
        auto b = host_sh(c.theirs, o);
        std::string what = c.theirs;
        EXPECT_EQ(a.out, b.out) << what << "\nours err: " << a.err;
        EXPECT_EQ(a.status, b.status) << what << "\nours err: " << a.err << "\ntheirs err: " << b.err;
    }
}

TEST(Identity, LikeCoreutils)
{
    std::vector<peer_case> cases = {
        {{"id"}, "id"},
        {{"id", "-u"}, "id -u"},
        {{"id", "-g"}, "id -g"},
        {{"id", "-un"}, "id -un"},
        {{"id", "-gn"}, "id -gn"},
        {{"id", "-ur"}, "id -ur"},
        {{"id", "-rg"}, "id -rg"},
        {{"id", "nobody"}, "id nobody"},
        {{"id", "-un", "0"}, "id -un 0"},
        {{"id", "-u", "nobody"}, "id -u nobody"},
        {{"id", "-gn", "nobody"}, "id -gn nobody"},
        {{"id", "no-such-user"}, "id no-such-user"},
        {{"id", "-G"}, "id -G"},
        {{"id", "-Gn"}, "id -Gn"},
        {{"id", "-G", "nobody"}, "id -G nobody"},
        {{"id", "-Gn", "root"}, "id -Gn root"},
        {{"id", "-Gr"}, "id -Gr"},
        {{"whoami"}, "whoami"},
        {{"hostid"}, "hostid"},
        {{"logname"}, "logname"},
        {{"uname"}, "uname"},
        {{"uname", "-s"}, "uname -s"},
        {{"uname", "-n"}, "uname -n"},
        {{"uname", "-r"}, "uname -r"},
        {{"uname", "-v"}, "uname -v"},
        {{"uname", "-snrv"}, "uname -snrv"},
        {{"uname", "-o"}, "uname -o"},
    };
    // Under qemu the machine is the emulated one, not the host's.
    if (!device_build()) {
        cases.push_back({{"uname", "-a"}, "uname -a"});
        cases.push_back({{"uname", "-m"}, "uname -m"});
        cases.push_back({{"uname", "-p"}, "uname -p"});
        cases.push_back({{"uname", "-i"}, "uname -i"});
    }
    expect_like_peer(cases);
    auto r = run({"logname"});
    if (r.status) {
        EXPECT_EQ(r.err, "logname: no login name\n");
    }
}

TEST(Identity, UsageErrors)
{
    // The option rules: -u and -g exclude each other; -r and -n need one.
    for (auto argv : std::vector<std::vector<std::string>>{
             {"id", "-r"}, {"id", "-n"}, {"id", "-u", "-g"}, {"id", "-G", "-u"}, {"id", "-g", "-G"}, {"id", "-x"},
             {"id", "a", "b"},
             {"whoami", "x"}, {"hostid", "x"}, {"uname", "x"}}) {
        auto r = run(argv);
        EXPECT_EQ(r.status, 1) << argv[0];
        EXPECT_NE(r.err.find("Usage: " + argv[0]), std::string::npos) << r.err;
    }
    // An id that has no name: the number, with a diagnostic.
    auto r = host_sh("exec setpriv --reuid=54321 --regid=54321 --clear-groups " + K() + "id -un");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "54321\n");
    EXPECT_EQ(r.err, "id: cannot find name for user ID 54321\n");
    r = host_sh("exec setpriv --reuid=54321 --regid=54321 --clear-groups " + K() + "whoami");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "whoami: cannot find name for user ID 54321\n");
    // Real and effective ids apart: id, like every applet without a
    // privilege rule, drops the effective ids before it runs.
    r = host_sh("exec setpriv --ruid=65534 --euid=0 --rgid=65534 --egid=0 --clear-groups " + K() + "id");
    EXPECT_EQ(r.out, "uid=65534(nobody) gid=65534(nogroup) groups=65534(nogroup)\n");
}

TEST(Pwd, LogicalAndPhysical)
{
    temp_dir t;
    std::string real_dir = t / "real", link = t / "link";
    ASSERT_EQ(mkdir(real_dir.c_str(), 0755), 0);
    ASSERT_EQ(symlink(real_dir.c_str(), link.c_str()), 0);
    struct {
        std::string pwd_env;
        std::vector<std::string> args;
        std::string expect;
    } cases[] = {
        {link, {}, link + "\n"},                 // $PWD names the directory: kept
        {link, {"-L"}, link + "\n"},
        {link, {"-P"}, real_dir + "\n"},
        {link, {"-P", "-L"}, link + "\n"},       // the last one decides
        {link + "/.", {}, real_dir + "\n"},      // "." in $PWD: not usable
        {t / "link/../link", {}, real_dir + "\n"},
        {"relative", {}, real_dir + "\n"},
        {t.path, {}, real_dir + "\n"},           // another directory
    };
    for (auto &c : cases) {
        std::vector<std::string> argv = {"pwd"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run(argv, {.env = {"PWD=" + c.pwd_env}, .cwd = link});
        EXPECT_EQ(r.out, c.expect) << c.pwd_env;
        EXPECT_EQ(r.status, 0);
        // GNU pwd in its POSIX mode agrees.
        std::string args;
        for (auto &a : c.args)
            args += " " + a;
        auto g = host_sh("cd " + sq(link) + " && PWD=" + sq(c.pwd_env) + " POSIXLY_CORRECT=1 exec /bin/pwd" + args);
        EXPECT_EQ(r.out, g.out) << c.pwd_env;
    }
    EXPECT_EQ(run({"pwd", "-x"}).status, 1);
    EXPECT_EQ(run({"pwd", "extra"}).status, 1);
}

TEST(Sleep, OperandsAndErrors)
{
    struct {
        std::vector<std::string> argv;
        int status;
        std::string err;
    } cases[] = {
        {{"sleep", "0"}, 0, ""},
        {{"sleep", "0.05", "0.05"}, 0, ""},
        {{"sleep", "0s", "0m", "0h", "0d"}, 0, ""},
        {{"sleep", ".01"}, 0, ""},
        {{"sleep", "0.001m"}, 0, ""},
        {{"sleep", "1x"}, 1, "sleep: invalid number '1x'\n"},
        {{"sleep", "-1"}, 1, "sleep: invalid number '-1'\n"},
        {{"sleep", "."}, 1, "sleep: invalid number '.'\n"},
        {{"sleep", "1.5q"}, 1, "sleep: invalid number '1.5q'\n"},
        {{"usleep", "1000"}, 0, ""},
        {{"usleep", "x"}, 1, "usleep: invalid number 'x'\n"},
    };
    for (auto &c : cases) {
        auto r = run(c.argv);
        EXPECT_EQ(r.status, c.status) << c.argv[1];
        EXPECT_EQ(r.err, c.err) << c.argv[1];
    }
    for (auto argv : std::vector<std::vector<std::string>>{{"sleep"}, {"usleep"}, {"usleep", "1", "2"}}) {
        auto r = run(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Usage: "), std::string::npos);
    }
}

TEST(Env, LikeCoreutils)
{
    expect_like_peer({
        {{"env", "-i", "A=1", "B=2"}, "env -i A=1 B=2"},
        {{"env", "-i", "A=1", "env"}, "env -i A=1 env"},
        {{"env", "-", "A=1"}, "env - A=1"},
        {{"env", "-i", "-u", "A", "A=1", "B=2"}, "env -i -u A A=1 B=2"},
        {{"env", "-i", "X=1", "Y=2", "sh", "-c", "echo $X$Y"}, "env -i X=1 Y=2 sh -c 'echo $X$Y'"},
        {{"env", "no-such-command"}, "env no-such-command"},
        {{"env", "/etc/passwd"}, "env /etc/passwd"},
        {{"env", "-i", "sh", "-c", "exit 7"}, "env -i sh -c 'exit 7'"},
    },
                     {.env = {"A=outer"}});
    // -u removes a variable from the inherited environment.
    auto r = run({"env", "-u", "KOVANIX_T", "sh", "-c", "echo ${KOVANIX_T-unset}"}, {.env = {"KOVANIX_T=x"}});
    EXPECT_EQ(r.out, "unset\n");
    // An applet name runs the applet.
    r = run({"env", "-i", "P=1", "id", "-u"});
    EXPECT_EQ(r.out, std::to_string(getuid()) + "\n");
    r = run({"env", "no-such-command"});
    EXPECT_EQ(r.err, "env: can't execute 'no-such-command': No such file or directory\n");
    EXPECT_EQ(run({"env", "-x"}).status, 125);
}

TEST(Nice, LikeCoreutils)
{
    expect_like_peer({
        {{"nice"}, "nice"},
        {{"nice", "-n", "5", "nice"}, "nice -n 5 nice"},
        {{"nice", "-n", "+3", "nice"}, "nice -n +3 nice"},
        {{"nice", "-7", "nice"}, "nice -7 nice"},
        {{"nice", "-n", "100", "nice"}, "nice -n 100 nice"},
        {{"nice", "nice"}, "nice nice"},
        {{"nice", "-n", "-5", "nice"}, "nice -n -5 nice"},
        {{"nice", "no-such-command"}, "nice no-such-command"},
        {{"nice", "-n", "1", "sh", "-c", "exit 4"}, "nice -n 1 sh -c 'exit 4'"},
    });
    for (auto argv : std::vector<std::vector<std::string>>{{"nice", "-n", "3"}, {"nice", "-5"}}) {
        auto a = run(argv);
        EXPECT_EQ(a.status, 125);
        EXPECT_EQ(a.err, "nice: a command must be given with an adjustment\n");
    }
    auto r = run({"nice", "-n", "x", "true"});
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err, "nice: invalid number 'x'\n");
    // Without the privilege to lower niceness: a warning, and the command runs.
    r = host_sh("exec setpriv --reuid=65534 --regid=65534 --clear-groups " + K() + "nice -n -5 " + K() + "nice");
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(r.err, "nice: can't set priority: Permission denied\n");
}

// A root tree with the program (and the libraries of a dynamic build).
std::string make_root(const temp_dir &t)
{
    std::string root = t / "root";
    auto r = host_sh("set -e; r=" + sq(root) + "; mkdir -p $r/bin $r/proc $r/etc;"
                     "cp " + sq(kovanix_bin) + " $r/bin/kovanix; ln -s kovanix $r/bin/pwd;"
                     "ln -s kovanix $r/bin/id; echo 'root:x:0:0::/:/bin/sh' > $r/etc/passwd;"
                     "for lib in $(ldd " + sq(kovanix_bin) + " 2>/dev/null | grep -o '/[^ ]*'); do"
                     "  mkdir -p $r${lib%/*}; cp -L $lib $r$lib; done");
    EXPECT_EQ(r.status, 0) << r.err;
    return root;
}

TEST(Chroot, RunsCommandsInTheNewRoot)
{
    temp_dir t;
    std::string root = make_root(t);
    // In a private mount namespace, with and without /proc in the new root.
    auto in_ns = [&](const std::string &cmd, bool proc) {
        return host_sh("exec unshare --mount --propagation private sh -c '" +
                       (proc ? "mount -t proc proc " + root + "/proc && " : std::string()) + "exec " + cmd + "'");
    };
    std::string chroot_cmd = K() + "chroot " + sq(root) + " ";
    struct {
        std::string args;
        bool proc;
        int status;
        std::string out, err;
    } cases[] = {
        {"pwd", true, 0, "/\n", ""},                  // an applet, through /proc/self/exe
        {"pwd", false, 0, "/\n", ""},                 // no /proc: the root's own /bin/pwd
        {"/bin/id -u", true, 0, "0\n", ""},
        {"id -un", true, 0, "root\n", ""},            // the new root's account files
        {"nosuch", true, 127, "", "chroot: can't execute 'nosuch': No such file or directory\n"},
        {"/etc/passwd", true, 126, "", "chroot: can't execute '/etc/passwd': Permission denied\n"},
    };
    for (auto &c : cases) {
        auto r = in_ns(chroot_cmd + c.args, c.proc);
        EXPECT_EQ(r.out, c.out) << c.args;
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer runtime reads its options from /proc; without it,
        // its leak check fails at exit. Only the output counts there.
        if (!c.proc)
            continue;
#endif
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
    // No command: $SHELL -i, here a program that shows its arguments.
    auto r = in_ns("env SHELL=/bin/id " + chroot_cmd, true);
    EXPECT_EQ(r.status, 1); // id rejects -i: usage
    EXPECT_NE(r.err.find("Usage: id"), std::string::npos) << r.err;
    r = run({"chroot", t / "missing", "true"});
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err, "chroot: can't change root directory to '" + t / "missing" + "': No such file or directory\n");
    EXPECT_EQ(run({"chroot"}).status, 125);
}

TEST(SpecialFiles, MknodAndMkfifo)
{
    temp_dir t;
    auto r = host_sh("cd " + sq(t.path) + " && umask 027 && " + K() + "mkfifo f1 && " + K() +
                     "mkfifo -m 0604 f2 && " + K() + "mkfifo -m a=rw f3 && " + K() + "mknod c1 c 1 3 && " +
                     K() + "mknod -m 640 b1 b 7 200 && " + K() + "mknod p1 p && " + K() + "mknod -m u+x,g=r u1 u 4 64 && "
                     "mkfifo g1 && mkfifo -m a=rw g3 && mknod gc1 c 1 3 && mknod -m u+x,g=r gu1 u 4 64 && "
                     "stat -c '%n %F %a %t %T' f1 f2 f3 c1 b1 p1 u1 g1 g3 gc1 gu1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "f1 fifo 640 0 0\n"
                     "f2 fifo 604 0 0\n"
                     "f3 fifo 666 0 0\n"
                     "c1 character special file 640 1 3\n"
                     "b1 block special file 640 7 c8\n"
                     "p1 fifo 640 0 0\n"
                     "u1 character special file 746 4 40\n"
                     "g1 fifo 640 0 0\n"
                     "g3 fifo 666 0 0\n"
                     "gc1 character special file 640 1 3\n"
                     "gu1 character special file 746 4 40\n");
    struct {
        std::vector<std::string> argv;
        std::string err;
    } errors[] = {
        {{"mkfifo", t / "f1"}, "mkfifo: can't create '" + t / "f1" + "': File exists\n"},
        {{"mkfifo", "-m", "8", t / "x"}, "mkfifo: invalid mode '8'\n"},
        {{"mknod", t / "x", "c", "1", "z"}, "mknod: invalid number 'z'\n"},
        {{"mknod", t / "no/x", "p"}, "mknod: can't create '" + t / "no/x" + "': No such file or directory\n"},
    };
    for (auto &e : errors) {
        auto r2 = run(e.argv);
        EXPECT_EQ(r2.status, 1);
        EXPECT_EQ(r2.err, e.err);
    }
    for (auto argv : std::vector<std::vector<std::string>>{
             {"mknod", t / "x", "c", "1"}, {"mknod", t / "x", "p", "1", "2"}, {"mknod", t / "x", "z", "1", "2"},
             {"mknod", t / "x"}, {"mkfifo"}, {"mknod", t / "x", "cc", "1", "2"}}) {
        auto r2 = run(argv);
        EXPECT_EQ(r2.status, 1);
        EXPECT_NE(r2.err.find("Usage: "), std::string::npos) << argv.size();
    }
}

TEST(Rmdir, LikeCoreutils)
{
    // Each case builds a tree, runs rmdir, and lists what is left.
    struct {
        std::string setup, args;
    } cases[] = {
        {"mkdir -p a/b/c", "a/b/c"},
        {"mkdir -p a/b/c", "-p a/b/c"},
        {"mkdir -p a/b/c", "-p a/b/c/"},
        {"mkdir -p a/b/c && touch a/f", "-p a/b/c"},
        {"mkdir -p a/b", "a"},
        {"mkdir -p a b", "a b missing"},
        {"mkdir -p a/b", "-p a//b//"},
        {"touch f", "f"},
        {"mkdir -p a/b/c", "-v -p a/b/c"},
    };
    for (auto &c : cases) {
        temp_dir t1, t2;
        std::string ours = "cd " + sq(t1.path) + " && " + c.setup + " && " + K() + "rmdir " + c.args +
                           "; echo status $?; find . | sort";
        std::string theirs = "cd " + sq(t2.path) + " && " + c.setup + " && rmdir " + c.args +
                             "; echo status $?; find . | sort";
        auto a = host_sh(ours), b = host_sh(theirs);
        EXPECT_EQ(a.out, b.out) << c.args << "\n" << a.err;
    }
    temp_dir t;
    host_sh("mkdir -p " + sq(t / "d/e"));
    auto r = run({"rmdir", t / "d"});
    EXPECT_EQ(r.err, "rmdir: can't remove '" + t / "d" + "': Directory not empty\n");
    EXPECT_EQ(run({"rmdir"}).status, 1);
}

// A tree of links for the name resolvers.
void make_link_tree(const std::string &d)
{
    auto r = host_sh("cd " + sq(d) + " && mkdir -p dir/sub && touch dir/file && "
                     "ln -s dir rel && ln -s " + sq(d) + "/dir/file abs && ln -s rel/sub chain && "
                     "ln -s loop2 loop1 && ln -s loop1 loop2 && ln -s missing dangling && "
                     "ln -s ../file dir/sub/up && ln -s dir/file/x through_file");
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(Names, RealpathAndReadlinkLikeCoreutils)
{
    temp_dir t;
    make_link_tree(t.path);
    std::vector<std::string> names = {"dir", "rel", "abs", "chain", "loop1", "dangling", "dir/sub/up",
                                      "rel/../dir/./file", "missing", "missing/deeper", "dir/file/",
                                      "through_file", "chain/..", "/", "//", ".", "", "rel/sub/up/..",
                                      "missing/../rel/sub", "dir/file/../sub", "missing/x/../../chain"};
    std::vector<peer_case> cases;
    for (auto &n : names) {
        for (std::string opts : {"", "-e ", "-m "})
            cases.push_back({{}, "realpath " + opts + sq(n)});
        for (std::string opts : {"", "-f ", "-e ", "-m ", "-n ", "-fn "})
            cases.push_back({{}, "readlink " + opts + sq(n)});
    }
    for (auto &c : cases) {
        // The argv of ours: the same words.
        std::string cmd = c.theirs;
        auto a = host_sh("cd " + sq(t.path) + " && " + K() + cmd);
        auto b = host_sh("cd " + sq(t.path) + " && " + cmd);
        EXPECT_EQ(a.out, b.out) << cmd << "\n" << a.err;
        EXPECT_EQ(a.status, b.status) << cmd << "\n" << a.err << b.err;
    }
    // Several operands; quiet and NUL-ended output.
    for (std::string cmd : {"realpath rel abs missing/x chain", "readlink -f rel abs chain",
                            "readlink -n rel abs", "readlink -z rel abs", "realpath -z rel abs",
                            "realpath -q missing/x rel", "readlink -v dir"}) {
        auto a = host_sh("cd " + sq(t.path) + " && " + K() + cmd);
        auto b = host_sh("cd " + sq(t.path) + " && " + cmd);
        EXPECT_EQ(a.out, b.out) << cmd;
        EXPECT_EQ(a.status, b.status) << cmd;
    }
    auto r = run({"realpath", "loop1"}, {.cwd = t.path});
    EXPECT_EQ(r.err, "realpath: loop1: Too many levels of symbolic links\n");
    r = run({"realpath", "missing/x"}, {.cwd = t.path});
    EXPECT_EQ(r.err, "realpath: missing/x: No such file or directory\n");
    r = run({"readlink", "-v", "dir"}, {.cwd = t.path});
    EXPECT_EQ(r.err, "readlink: dir: Invalid argument\n");
    EXPECT_EQ(run({"readlink"}).status, 1);
    EXPECT_EQ(run({"realpath", "-e", "-m", "x"}).status, 1);
}

TEST(Names, WhichLikeDebianutils)
{
    temp_dir t;
    auto r = host_sh("cd " + sq(t.path) + " && mkdir a b c && printf '#!/bin/sh\\n' > a/tool && "
                     "cp a/tool b/tool && cp a/tool c/plain && chmod +x a/tool b/tool && mkdir a/dirx && "
                     "chmod +x a/dirx && cp a/tool ./here && chmod +x here");
    ASSERT_EQ(r.status, 0);
    std::string path = t / "a" + ":" + t / "b" + "::" + t / "c";
    std::vector<peer_case> cases;
    for (std::string args : std::vector<std::string>{"tool", "-a tool", "plain", "dirx", "tool plain", "-a tool nosuch",
                             "./here", t / "a/tool", t / "c/plain", "here", "-a here tool", "''"})
        cases.push_back({{}, args});
    for (auto &c : cases) {
        auto a = host_sh("cd " + sq(t.path) + " && PATH=" + sq(path) + " && " + K() + "which " + c.theirs);
        auto b = host_sh("cd " + sq(t.path) + " && PATH=" + sq(path) + " && /usr/bin/which " + c.theirs);
        EXPECT_EQ(a.out, b.out) << c.theirs;
        EXPECT_EQ(a.status, b.status) << c.theirs;
    }
    EXPECT_EQ(run({"which"}).status, 1);
}

TEST(Names, Mktemp)
{
    temp_dir t;
    auto check = [](const std::string &path, mode_t type, mode_t mode) {
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & S_IFMT, type) << path;
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
    };
    auto line = [](const run_result &r) { return r.out.substr(0, r.out.size() - 1); };

    auto r = run({"mktemp"}, {.env = {"TMPDIR=" + t.path}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string name = line(r);
    EXPECT_EQ(name.rfind(t / "tmp.", 0), 0u) << name;
    EXPECT_EQ(name.size(), (t / "tmp.").size() + 10);
    check(name, S_IFREG, 0600);

    r = run({"mktemp", "-d", "-p", t.path, "dXXXX.end"});
    EXPECT_EQ(r.status, 1); // the X's must end the template
    EXPECT_EQ(r.err, "mktemp: too few X's in template 'dXXXX.end'\n");

    r = run({"mktemp", "-d", "-p", t.path, "dirXXXXXX"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(line(r).rfind(t / "dir", 0), 0u);
    check(line(r), S_IFDIR, 0700);

    r = run({"mktemp", "-t", "tXXX"}, {.env = {"TMPDIR=" + t.path}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(line(r).rfind(t / "t", 0), 0u);
    check(line(r), S_IFREG, 0600);

    r = run({"mktemp", "plainXXXXX"}, {.cwd = t.path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(line(r).rfind("plain", 0), 0u);
    check(t / line(r), S_IFREG, 0600);

    r = run({"mktemp", "-u", "-p", t.path, "uXXXXXX"});
    ASSERT_EQ(r.status, 0);
    struct stat st;
    EXPECT_NE(lstat(line(r).c_str(), &st), 0); // only a name

    // Every name differs.
    std::set<std::string> seen;
    for (int i = 0; i < 20; i++)
        seen.insert(run({"mktemp", "-p", t.path, "sXXX"}).out);
    EXPECT_EQ(seen.size(), 20u);

    struct {
        std::vector<std::string> argv;
        std::string err;
    } errors[] = {
        {{"mktemp", "aXX"}, "mktemp: too few X's in template 'aXX'\n"},
        {{"mktemp", "-t", "a/bXXXX"}, "mktemp: invalid template 'a/bXXXX', contains directory separator\n"},
        {{"mktemp", t / "no/dirXXXXXX"}, "mktemp: can't create file '" + t / "no/dir"},
        {{"mktemp", "-q", t / "no/dirXXXXXX"}, ""},
    };
    for (auto &e : errors) {
        auto r2 = run(e.argv);
        EXPECT_EQ(r2.status, 1);
        EXPECT_EQ(r2.err.substr(0, e.err.size()), e.err);
        if (e.err.empty()) {
            EXPECT_EQ(r2.err, "");
        }
    }
    EXPECT_EQ(run({"mktemp", "a", "b"}).status, 1);
}

TEST(Times, TouchLikeCoreutils)
{
    // Each case runs on a fresh twin of the same files for both tools; the
    // resulting times (with nanoseconds) and the status must agree.
    struct {
        std::string args;
        bool compare_times; // false when "now" is involved: only existence
    } cases[] = {
        {"-t 202401021304.05 f", true},
        {"-t 2401021304 f", true},
        {"-t 01021304 f", false},
        {"-t 7001010000 f", true},
        {"-d '2020-05-05 10:00:01' f", true},
        {"-d @1234567890 f", true},
        {"-d '2021-03-04T05:06:07Z' f", true},
        {"-a -d @1000 f", true},
        {"-m -d @2000 f", true},
        {"-am -d @3000 f", true},
        {"-r ref f", true},
        {"-r ref -m f", true},
        {"-c -d @100 new", true},
        {"-d @100 new", true},
        {"new", false},
        {"-h -d @500 lnk", true},
        {"-d @600 lnk", true},
        {"-t 202401021304.61 f", true},
        {"-t 2024010213 f", true},
        {"-d 'not a date' f", true},
        {"-d @1 nodir/f", true},
    };
    for (auto &c : cases) {
        std::string setup = "touch -d @5 f ref2; touch -d '2011-01-01 01:01:01.5' ref; touch -a -d @77 ref; "
                            "ln -s f lnk; touch -h -d @9 lnk; ";
        // Reading a link changes its access time: only its modification time counts.
        std::string show = "; echo status $?; for x in f new; do [ -e $x ] && stat -c '%n %x %y' $x; done; "
                           "stat -c '%n %y' lnk";
        if (!c.compare_times)
            show = "; echo status $?; ls";
        temp_dir t1, t2;
        auto a = host_sh("cd " + sq(t1.path) + " && " + setup + K() + "touch " + c.args + show);
        auto b = host_sh("cd " + sq(t2.path) + " && " + setup + "touch " + c.args + show);
        EXPECT_EQ(a.out, b.out) << c.args << "\n" << a.err;
    }
    temp_dir t;
    auto r = run({"touch", t / "no/f"});
    EXPECT_EQ(r.err, "touch: can't touch '" + t / "no/f" + "': No such file or directory\n");
    r = run({"touch", "-d", "bogus", t / "f"});
    EXPECT_EQ(r.err, "touch: invalid date 'bogus'\n");
    EXPECT_EQ(run({"touch"}).status, 1);
    EXPECT_EQ(run({"touch", "-d", "@1", "-t", "202001010000", t / "f"}).status, 1);
}

TEST(Times, DateFormatsLikeCoreutils)
{
    std::vector<std::string> formats = {
        "", "-R", "-I", "-Idate", "-Ihours", "-Iminutes", "-Iseconds", "-Ins", "+%s", "+%Y-%m-%d %H:%M:%S",
        "'+%a %A %b %B %c %C %d %D %e %F %g %G %h %H %I %j %k %l %m %M %n %p %P %r %R %S %t %T %u %U %V %w %W %x %X %y %Y %z %Z %%'",
        "'+%N %3N %6N %:z %::z'", "'+%-d %_m %05Y %^a %#Z'", "+", "'+%%N %%%:z'", "'+literal text'",
    };
    std::vector<std::string> times = {
        "@1700000000", "@0", "@-1", "@1700000000.123456789", "'2024-02-29 23:59:59'", "2024-02-29",
        "'2024-02-29T12:30:45Z'", "'2024-02-29 12:30:45 UTC'", "'2024-01-01 10:00 +0200'",
        "'2024-01-01 10:00+05:30'", "2024/03/04", "03/04/2024", "20240304", "'2024-07-01 12:00:00.5'",
        "'@1700000000 '", "'2024-01-31 +1 month'", "'2024-01-01 10:00 3 hours ago'", "'2024-01-01 1 day ago'",
        "'2024-01-01 2 weeks ago'", "'2024-03-01 -1 day'", "'2023-06-15 +1 year'", "'2024-01-01 +90 minutes'",
        "'2024-01-01 +30 seconds'", "'2024-01-01 fortnight'",
    };
    for (const char *tz : {"UTC0", "Europe/Berlin", "America/New_York", "Asia/Kolkata"}) {
        for (auto &tm : times) {
            for (size_t f = 0; f < formats.size(); f++) {
                // Every format with the first time; every time with a few formats.
                if (tm != times[0] && f > 2 && f != 8 && f != 9)
                    continue;
                std::string args = "-d " + tm + " " + formats[f];
                auto a = host_sh(K() + "date " + args, {.env = {std::string("TZ=") + tz}});
                auto b = host_sh("date " + args, {.env = {std::string("TZ=") + tz}});
                EXPECT_EQ(a.out, b.out) << tz << " " << args << "\n" << a.err;
                EXPECT_EQ(a.status, b.status) << tz << " " << args;
            }
        }
    }
    // -u, -r and the relative words that depend on today: the same date.
    temp_dir t;
    write_file(t / "f", "");
    host_sh("touch -d '2003-04-05 06:07:08.9' " + sq(t / "f"));
    for (std::string args : std::vector<std::string>{"-u -d @1700000000", "-u -d '2024-02-29 12:00'", "-r " + sq(t / "f") + " '+%F %T.%N'",
                             "-u -r " + sq(t / "f"), "-d yesterday +%F", "-d tomorrow +%F", "-d today +%F",
                             "-d now +%F", "-d 12:34 '+%F %T'", "-d 12:34:56 +%T", "-u +%F"}) {
        auto a = host_sh(K() + "date " + args, {.env = {"TZ=Asia/Tokyo"}});
        auto b = host_sh("date " + args, {.env = {"TZ=Asia/Tokyo"}});
        EXPECT_EQ(a.out, b.out) << args;
    }
}

TEST(Times, DateErrorsAndSetting)
{
    struct {
        std::vector<std::string> argv;
        int status;
        std::string err; // a prefix of standard error
    } cases[] = {
        {{"date", "-d", "junk"}, 1, "date: invalid date 'junk'\n"},
        {{"date", "-d", "2024-13-01"}, 1, "date: invalid date '2024-13-01'\n"},
        {{"date", "-d", "25:00"}, 1, "date: invalid date '25:00'\n"},
        {{"date", "-d", "1 parsec ago"}, 1, "date: invalid date '1 parsec ago'\n"},
        {{"date", "-Ifoo"}, 1, "date: invalid argument 'foo' for -I\n"},
        {{"date", "-r", "/no/such/file"}, 1, "date: can't stat '/no/such/file': No such file or directory\n"},
        {{"date", "-d", "@0", "-s", "@0"}, 1, "Kovanix"},
        {{"date", "-s", "@0", "-d", "@0"}, 1, "Kovanix"},
        {{"date", "-R", "-I"}, 1, "Kovanix"},
        {{"date", "-I", "-R"}, 1, "Kovanix"},
        {{"date", "+%s", "extra"}, 1, "Kovanix"},
        {{"date", "-d", "@0", "0101000070"}, 1, "Kovanix"},
        {{"date", "13011200"}, 1, "date: invalid date '13011200'\n"},
        {{"date", "-D", "%d.%m.%Y", "-d", "32.01.2024"}, 1, "date: invalid date '32.01.2024'\n"},
        // Days the month does not have, as GNU date rejects them.
        {{"date", "-d", "2023-02-29"}, 1, "date: invalid date '2023-02-29'\n"},
        {{"date", "-d", "1900-02-29"}, 1, "date: invalid date '1900-02-29'\n"},
        {{"date", "-d", "2024-04-31 10:00"}, 1, "date: invalid date '2024-04-31 10:00'\n"},
        {{"date", "-d", "20240931"}, 1, "date: invalid date '20240931'\n"},
        {{"date", "023012002024"}, 1, "date: invalid date '023012002024'\n"},
        {{"touch", "-t", "202302290000", "/no/such"}, 1, "touch: invalid date '202302290000'\n"},
        {{"touch", "-d", "2023-06-31", "/no/such"}, 1, "touch: invalid date '2023-06-31'\n"},
    };
    for (auto &c : cases) {
        auto r = run(c.argv);
        EXPECT_EQ(r.status, c.status) << c.argv[1];
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.argv[1];
    }
    // -D reads -d's text with a strptime format.
    auto r = run({"date", "-u", "-D", "%d.%m.%Y %H-%M", "-d", "29.02.2024 13-14", "+%F %T"}, {.env = {"TZ=UTC0"}});
    EXPECT_EQ(r.out, "2024-02-29 13:14:00\n");
    for (const char *day : {"2024-02-29", "2000-02-29", "2024-04-30", "2024-12-31"})
        EXPECT_EQ(run({"date", "-d", day, "+%F"}).out, std::string(day) + "\n");
    // Setting the clock, in a user namespace where the kernel refuses it:
    // the text is read first (a bad one is reported as such), then the call fails.
    for (std::string args : {"-s @1700000000", "-s '2024-01-01 10:00'", "010203042024.05", "0102030424"}) {
        auto s = host_sh("exec unshare --user --map-root-user " + K() + "date " + args);
        EXPECT_EQ(s.status, 1) << args;
        EXPECT_EQ(s.err, "date: can't set date: Operation not permitted\n") << args;
    }
    auto s = host_sh("exec unshare --user --map-root-user " + K() + "date -s nonsense");
    EXPECT_EQ(s.err, "date: invalid date 'nonsense'\n");
    // As root for real: the clock is set to the time it already shows (read
    // with nanoseconds just before), so it moves back by well under a
    // second; date prints the time it set.
    s = host_sh("t=$(date +%s.%N); " + K() + "date -u -s @$t +%s.%N; echo $?; echo $t");
    std::vector<std::string> lines;
    for (size_t from = 0, nl; (nl = s.out.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(s.out.substr(from, nl - from));
    ASSERT_EQ(lines.size(), 3u) << s.out << s.err;
    EXPECT_EQ(lines[0], lines[2]);
    EXPECT_EQ(lines[1], "0") << s.err;
}

TEST(Who, LikeCoreutils)
{
    temp_dir t;
    std::string file = t / "utmp";
    write_file(file, "");
    // Three sessions and one dead process, written through the C library.
    ASSERT_EQ(utmpxname(file.c_str()), 0);
    setutxent();
    struct entry {
        short type;
        const char *user, *line, *host;
        long when;
    } entries[] = {
        {USER_PROCESS, "alice", "pts/1", "10.0.0.1", 1700000000},
        {USER_PROCESS, "bob", "tty2", "", 1700003600},
        {DEAD_PROCESS, "carol", "pts/3", "", 1700007200},
        {USER_PROCESS, "averylongusername", "pts/12", "host.example", 1600000000},
        {LOGIN_PROCESS, "LOGIN", "tty3", "", 1700000100},
    };
    int pid = 100;
    for (auto &e : entries) {
        struct utmpx u = {};
        u.ut_type = e.type;
        u.ut_pid = pid++;
        strncpy(u.ut_user, e.user, sizeof u.ut_user);
        strncpy(u.ut_line, e.line, sizeof u.ut_line);
        strncpy(u.ut_id, e.line + strlen(e.line) - 1, sizeof u.ut_id);
        strncpy(u.ut_host, e.host, sizeof u.ut_host);
        u.ut_tv.tv_sec = decltype(u.ut_tv.tv_sec)(e.when);
        ASSERT_NE(pututxline(&u), nullptr);
    }
    endutxent();
    run_result r;
    utmpxname("/var/run/utmp");
    // The record layout is the C library's: the host's GNU who reads a file
    // of the armhf library differently, so it is a peer only natively.
    if (!device_build())
        for (auto &tz : {"UTC0", "Europe/Berlin"})
            expect_like_peer({
                {{"who", file}, "who " + sq(file)},
                {{"who", "-q", file}, "who -q " + sq(file)},
            },
                             {.env = {std::string("TZ=") + tz}});
    r = run({"who", "-q", file});
    EXPECT_EQ(r.out, "alice bob averylongusername\n# users=3\n");
    r = run({"who", file}, {.env = {"TZ=Europe/Berlin"}});
    EXPECT_EQ(r.out, "alice    pts/1        2023-11-14 23:13 (10.0.0.1)\n"
                     "bob      tty2         2023-11-15 00:13\n"
                     "averylongusername pts/12       2020-09-13 14:26 (host.example)\n");
    r = run({"who", "-H", file}, {.env = {"TZ=UTC0"}});
    EXPECT_EQ(r.out, "NAME     LINE         TIME             COMMENT\n"
                     "alice    pts/1        2023-11-14 22:13 (10.0.0.1)\n"
                     "bob      tty2         2023-11-14 23:13\n"
                     "averylongusername pts/12       2020-09-13 12:26 (host.example)\n");
    // Every kind of entry and every option, on terminals that do not exist
    // (their idle time and message state then show as '?').
    std::string all = t / "all";
    write_file(all, "");
    ASSERT_EQ(utmpxname(all.c_str()), 0);
    setutxent();
    struct kind_entry {
        short type;
        int pid;
        const char *user, *line, *id, *host;
        long when;
    } kinds[] = {
        {BOOT_TIME, 0, "reboot", "~", "~~", "6.1.0", 1700000000},
        {RUN_LVL, 'S' * 256 + '5', "runlevel", "~", "~~", "6.1.0", 1700000005},
        {NEW_TIME, 0, "", "", "", "", 1700000010},
        {INIT_PROCESS, 601, "", "nosuch2", "2", "", 1700000020},
        {LOGIN_PROCESS, 602, "LOGIN", "nosuch3", "3", "", 1700000030},
        {USER_PROCESS, 603, "alice", "nosuch1", "1", "", 1700000040},
        {USER_PROCESS, 604, "bob", "pts/nosuch", "ts/9", "10.0.0.7", 1700000050},
        {DEAD_PROCESS, 605, "", "pts/nosuch2", "ts/8", "", 1700000060},
    };
    for (auto &e : kinds) {
        struct utmpx u = {};
        u.ut_type = e.type;
        u.ut_pid = e.pid;
        strncpy(u.ut_user, e.user, sizeof u.ut_user);
        strncpy(u.ut_line, e.line, sizeof u.ut_line);
        strncpy(u.ut_id, e.id, sizeof u.ut_id);
        strncpy(u.ut_host, e.host, sizeof u.ut_host);
        u.ut_tv.tv_sec = decltype(u.ut_tv.tv_sec)(e.when);
        if (e.type == DEAD_PROCESS)
            u.ut_exit.e_exit = 3;
        ASSERT_NE(pututxline(&u), nullptr);
    }
    endutxent();
    utmpxname("/var/run/utmp");
    if (!device_build()) {
        std::vector<peer_case> options;
        for (const char *o : {"-a", "-b", "-d", "-l", "-p", "-r", "-s", "-t", "-T", "-u", "-q", "-aH", "-bH", "-lH",
                              "-pH", "-uH", "-dH", "-TH", "-lT", "-pu", "-bd", "-rt", "-Hq"})
            options.push_back({{"who", o, all}, std::string("who ") + o + " " + sq(all)});
        expect_like_peer(options, {.env = {"TZ=UTC0"}});
    }
    r = run({"who", "-aH", all}, {.env = {"TZ=UTC0"}});
    EXPECT_EQ(r.out, "NAME       LINE         TIME             IDLE          PID COMMENT  EXIT\n"
                     "           system boot  2023-11-14 22:13\n"
                     "           run-level 5  2023-11-14 22:13                   last=S\n"
                     "           clock change 2023-11-14 22:13\n"
                     "           nosuch2      2023-11-14 22:13               601 id=2\n"
                     "LOGIN      nosuch3      2023-11-14 22:13               602 id=3\n"
                     "alice    ? nosuch1      2023-11-14 22:14   ?           603\n"
                     "bob      ? pts/nosuch   2023-11-14 22:14   ?           604 (10.0.0.7)\n"
                     "           pts/nosuch2  2023-11-14 22:14               605 id=ts/8  term=0 exit=3\n");
    r = run({"who", t / "none"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "who: can't open '" + t / "none" + "': No such file or directory\n");
    // "who am i" without a terminal: nothing, status 1.
    r = run({"who", "am", "i"});
    EXPECT_EQ(r.out, "");
}

TEST(Watch, RunsTheCommandAgainAndAgain)
{
    // The command ends watch itself once it has run three times.
    temp_dir t;
    std::string count = t / "n";
    std::string cmd = "echo x >> " + count + "; echo run; [ $(wc -l < " + count + ") -ge 3 ] && kill $PPID";
    auto r = run({"watch", "-t", "-n", "0.1", cmd});
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.out, "\033[H\033[Jrun\n\033[H\033[Jrun\n\033[H\033[Jrun\n");

    r = run({"watch", "-n", "0.1", "echo", "hello;", "kill", "$PPID"}, {.env = {"COLUMNS=60"}});
    ASSERT_EQ(r.out.rfind("\033[H\033[JEvery 0.1s: echo hello; kill $PPID", 0), 0u) << r.out;
    size_t nl = r.out.find('\n');
    EXPECT_EQ(nl, 6u + 60u) << r.out; // the title fills the width, time at the right
    EXPECT_EQ(r.out.substr(nl), "\n\nhello\n");
    // Intervals below a tenth are raised to it.
    r = run({"watch", "-t", "-n", "0", "kill $PPID"});
    EXPECT_EQ(r.status, 128 + SIGTERM);
    for (auto argv : std::vector<std::vector<std::string>>{{"watch"}, {"watch", "-n"}, {"watch", "-n", "x", "true"},
                                                           {"watch", "-n", "-1", "true"}}) {
        auto r2 = run(argv);
        EXPECT_EQ(r2.status, 1) << argv.size();
    }
}

TEST(RunParts, LikeDebianutils)
{
    temp_dir t;
    std::string d = t / "parts";
    auto setup = host_sh("mkdir " + sq(d) + " && cd " + sq(d) + " && "
                         "printf '#!/bin/sh\\necho one \"$@\"\\n' > 10-a && "
                         "printf '#!/bin/sh\\necho err >&2; exit 3\\n' > 20-b && "
                         "printf '#!/bin/sh\\necho dotted\\n' > 30.c && "
                         "printf 'x' > 40-noexec && "
                         "printf '#!/bin/sh\\necho last; umask\\n' > 50_LAST && "
                         "printf '#!/bin/sh\\n:\\n' > 45-quiet && "
                         "printf '#!/bin/sh\\necho backup\\n' > '60-x~' && "
                         "chmod +x 10-a 20-b 30.c 50_LAST 45-quiet '60-x~' && mkdir 70-dir && ln -s 10-a 80-link");
    ASSERT_EQ(setup.status, 0) << setup.err;
    for (std::string args : {"--test", "--list", "", "--report", "-a X -a 'Y Z'", "--arg=1 --report",
                             "--exit-on-error", "-u 077", "--umask=0027"}) {
        auto a = host_sh(K() + "run-parts " + args + " " + sq(d));
        auto b = host_sh("run-parts " + args + " " + sq(d));
        EXPECT_EQ(a.out, b.out) << args;
        EXPECT_EQ(a.err, b.err) << args;
        EXPECT_EQ(a.status, b.status) << args;
    }
    auto r = run({"run-parts", "--test", "--list", d});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "run-parts: --list and --test can't be used together\n");
    r = run({"run-parts", t / "none"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "run-parts: can't open directory '" + t / "none" + "': No such file or directory\n");
    for (auto argv : std::vector<std::vector<std::string>>{
             {"run-parts"}, {"run-parts", "--bogus", d}, {"run-parts", d, d}, {"run-parts", "-a"}}) {
        auto r2 = run(argv);
        EXPECT_EQ(r2.status, 1);
        EXPECT_NE(r2.err.find("Usage: run-parts"), std::string::npos);
    }
}

} // namespace

namespace {

TEST(Usage, EveryApplet)
{
    for (const char *name : {"chgrp", "chmod", "chown", "chroot", "date", "dd", "df", "du", "env", "hostid", "id",
                             "logname", "mkfifo", "mknod", "nice", "pwd", "realpath", "rmdir", "sleep", "usleep",
                             "stty", "sync", "touch", "tty", "uname", "watch", "who", "whoami", "mktemp", "readlink",
                             "run-parts", "which", "chvt", "clear", "deallocvt", "loadkmap", "openvt", "reset"}) {
        auto r = run({name, "--help"});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err.rfind(std::string("Kovanix v1.6.0\n\nUsage: ") + name + " ", 0), 0u) << r.err;
        EXPECT_GT(r.err.size(), 40u) << name;
    }
}

} // namespace
