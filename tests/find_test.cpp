// find and xargs, compared with GNU findutils case by case and on
// generated trees and expressions; commands they run in process.
#include "harness/harness.h"
#include "harness/peer.h"

#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void set_mtime(const std::string &path, time_t when)
{
    struct timeval tv[2] = {{when, 0}, {when, 0}};
    lutimes(path.c_str(), tv);
}

// A small tree: directories, files of several sizes, modes and ages, links.
void make_tree(const std::string &top)
{
    mkdir(top.c_str(), 0755);
    for (const char *d : {"a", "a/b", "a/b/c", "git", "git/.git", "e"})
        mkdir((top + "/" + d).c_str(), 0755);
    write_file(top + "/a/one.txt", "1\n");
    write_file(top + "/a/b/two.TXT", "22\n", 0600);
    write_file(top + "/a/b/c/three.h", "333\n", 0640);
    write_file(top + "/git/.git/config", "", 0444);
    write_file(top + "/git/x.h", "xxxx\n", 0755);
    write_file(top + "/empty", "");
    symlink("a/one.txt", (top + "/link").c_str());
    symlink("nowhere", (top + "/dangling").c_str());
    mkfifo((top + "/fifo").c_str(), 0644);
    time_t now = time(nullptr);
    set_mtime(top + "/a/one.txt", now - 3 * 86400 - 100);
    set_mtime(top + "/a/b/two.TXT", now - 600);
    set_mtime(top + "/git/x.h", now - 40 * 86400);
}

std::vector<std::string> words(const std::string &s)
{
    std::vector<std::string> v;
    size_t p = 0;
    while ((p = s.find_first_not_of(' ', p)) != std::string::npos) {
        size_t e = s.find(' ', p);
        v.push_back(s.substr(p, e == std::string::npos ? e : e - p));
        p = e;
    }
    return v;
}

TEST(Find, LikeGnu)
{
    temp_dir t;
    make_tree(t / "t");
    std::vector<peer_case> cases;
    for (const char *e : {
             "t", "t -print", "t -name *.h", "t -name *.h -o -name *.txt", "t ! -type d", "t -type f",
             "t -type l", "t -type p", "t -type d -name ?", "t -path */b/* -print", "t -path t/git -prune -o -print",
             "t -name .git -prune -o -print", "t ( -type d -o -type l ) -print", "t ! ( -type d -o -type l )",
             "t -iname *.txt", "t -name *.TXT", "t -perm 600", "t -perm -640", "t -type f -perm -444",
             "t -mtime +2", "t -mtime -1 -type f", "t -mtime 3", "t -mmin -20 -type f", "t -mmin +20 -type f",
             "t -newer t/a/b/two.TXT", "t -newer t/git/x.h -type f", "t -user root -type f", "t -group 0 -type d",
             "t -user 0 -o -print", "t -type f -exec echo {}{} ;", "t -type f -exec echo x{}y {} ;",
             "t -name *.h -exec echo found {} + ", "t -type f -print0", "t -depth", "t -depth -name b",
             "t/a t/git -type f", "t/a/ -name b", "t -name b -prune", "t -type d -exec test -d {}/c ; -print",
             "t -type f -exec false ; -o -print", "t -exec true {} + -print", "t/a -follow -type f",
             "-L t/a -name one.txt", "t -xdev -type d", "nosuch t -type d", "t -type x", "t -type dd",
             "t -name", "t -exec echo", "t ( -type f", "t -user nosuchuser", "t -newer nosuch", "t -perm zz",
             "t -bogus"})
        cases.push_back({[&] {
                             auto v = words(e);
                             v.insert(v.begin(), "find");
                             return v;
                         }(),
                         "", ""});
    expect_like_peer(cases, {.cwd = t.path});
}

TEST(Find, PartBehaviour)
{
    // Where GNU find behaves otherwise, the applet keeps its own rules.
    temp_dir t;
    make_tree(t / "t");
    write_file(t / "t/.hidden", "");
    struct own_case {
        std::string args, out;
        int status;
    };
    std::vector<own_case> cases = {
        // -name uses FNM_PERIOD: * does not match a leading dot.
        {"t -name * -type f", "t/a/one.txt\nt/a/b/two.TXT\nt/a/b/c/three.h\nt/git/x.h\nt/git/.git/config\nt/empty\n", 0},
        {"t -path *hidden", "t/.hidden\n", 0},
        // -size counts bytes, without suffixes.
        {"t -size 4 -type f", "t/a/b/c/three.h\n", 0},
        {"t -size 4c", "", 1},
        // -perm +MODE: any of the bits.
        {"t -perm +100 -type f", "t/git/x.h\n", 0},
        {"t -type dd", "", 1},
        {"t -newer nosuch", "", 1},
        // Following links, a dangling one is an error of the walk.
        {"-L t -name dangling", "", 1},
    };
    for (auto &c : cases) {
        auto v = words(c.args);
        v.insert(v.begin(), "find");
        auto r = run(v, {.cwd = t.path});
        auto sorted = [](std::string s) {
            std::vector<std::string> l = words([&] {
                for (auto &ch : s)
                    ch = ch == '\n' ? ' ' : ch;
                return s;
            }());
            std::sort(l.begin(), l.end());
            return joined(l);
        };
        EXPECT_EQ(sorted(r.out), sorted(c.out)) << c.args;
        EXPECT_EQ(r.status, c.status) << c.args << r.err;
    }
    auto r = run({"find", "t", "-type", "dd"}, {.cwd = t.path});
    EXPECT_EQ(r.err, "find: invalid argument 'dd' to '-type'\n");
    r = run({"find", "t", "("}, {.cwd = t.path});
    EXPECT_EQ(r.err, "find: unpaired '('\n");
    r = run({"find", "t", "-name"}, {.cwd = t.path});
    EXPECT_EQ(r.err, "find: -name requires an argument\n");
}

TEST(Find, LoopsAreReportedAndLeft)
{
    // -L and -follow over a link back up the tree: reported, and the walk goes on.
    temp_dir t;
    mkdir((t / "d").c_str(), 0755);
    mkdir((t / "d/sub").c_str(), 0755);
    write_file(t / "d/sub/f", "");
    write_file(t / "d/z", "");
    symlink("..", (t / "d/sub/up").c_str());
    for (auto args : std::vector<std::vector<std::string>>{{"find", "-L", "d"}, {"find", "d", "-follow"}}) {
        auto r = run(args, {.cwd = t.path});
        EXPECT_EQ(r.status, 1) << joined(args);
        EXPECT_NE(r.err.find("d/sub/up"), std::string::npos) << r.err;
        for (const char *p : {"d\n", "d/sub\n", "d/sub/f\n", "d/z\n"})
            EXPECT_NE(r.out.find(p), std::string::npos) << joined(args) << " " << p << r.out;
        EXPECT_EQ(r.out.find("d/sub/up"), std::string::npos) << r.out;
    }
}

TEST(Find, StaysOnItsFileSystem)
{
    // A tmpfs mounted inside the tree, in a private mount namespace: with
    // -xdev the mount point is left out altogether.
    temp_dir t;
    mkdir((t / "d").c_str(), 0755);
    mkdir((t / "d/m").c_str(), 0755);
    write_file(t / "d/f", "");
    std::string k = kovanix_bin;
    auto r = host_sh("unshare -m sh -c 'mount -t tmpfs none d/m && touch d/m/inside && \"" + k +
                         "\" find d -xdev; echo \"status $?\"; \"" + k + "\" find d -name inside'",
                     {.cwd = t.path});
    EXPECT_EQ(r.out, "d\nd/f\nstatus 0\nd/m/inside\n") << r.err;
}

// Waits until the process sleeps in nanosleep or has a child; true when
// it sleeps without one (the command runs inside it).
bool sleeps_in_process(pid_t pid)
{
    for (;;) {
        std::string children = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        if (!children.empty())
            return false;
        if (read_file("/proc/" + std::to_string(pid) + "/wchan").find("nanosleep") != std::string::npos)
            return true;
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return false;
        usleep(1000);
    }
}

pid_t start(const std::vector<std::string> &args, const std::string &cwd, const std::string &input = "")
{
    int in[2];
    if (pipe(in))
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        if (chdir(cwd.c_str()))
            _exit(125);
        std::vector<char *> v;
        for (auto &a : args)
            v.push_back(const_cast<char *>(a.c_str()));
        v.push_back(nullptr);
        execv(kovanix_bin, v.data());
        _exit(127);
    }
    close(in[0]);
    if (write(in[1], input.data(), input.size()) < 0)
        return -1;
    close(in[1]);
    return pid;
}

TEST(Find, RunsAppletsInItsOwnProcess)
{
    temp_dir t;
    write_file(t / "f", "");
    // sleep is a nofork applet: no child appears while it sleeps.
    for (auto args : std::vector<std::vector<std::string>>{{"find", "f", "-exec", "sleep", "100", ";"},
                                                          {"xargs", "sleep"}}) {
        pid_t pid = start(args, t.path, "100\n");
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(sleeps_in_process(pid)) << joined(args);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // An in-process rm that dies (a bad option) gives its status back;
    // find goes on, and a real rm removes.
    write_file(t / "g", "");
    auto r = run({"find", ".", "-type", "f", "-exec", "rm", "-Z", "{}", ";", "-o", "-print"}, {.cwd = t.path});
    EXPECT_TRUE(r.out == ".\n./f\n./g\n" || r.out == ".\n./g\n./f\n") << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("rm: invalid option"), std::string::npos) << r.err;
    r = run({"find", ".", "-name", "f", "-exec", "rm", "{}", ";", "-print"}, {.cwd = t.path});
    EXPECT_EQ(r.out, "./f\n");
    EXPECT_FALSE(access((t / "f").c_str(), F_OK) == 0);
    r = run({"xargs", "-n1", "rm", "-Z"}, {.input = "a b\n", .cwd = t.path});
    EXPECT_EQ(r.status, 123) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n') > 2, true) << "both runs: " << r.err;
    r = run({"xargs", "rm"}, {.input = "g\n", .cwd = t.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(access((t / "g").c_str(), F_OK) == 0);
    // A noexec applet (find) runs in a forked child; a command that is no
    // applet is started from PATH.
    r = run({"xargs", "find"}, {.input = "/proc/self/fd/0\n"});
    EXPECT_EQ(r.out, "/proc/self/fd/0\n");
    r = run({"xargs", "-n1", "find", "-name"}, {.input = "x y\n", .cwd = t.path});
    EXPECT_EQ(r.status, 0);
}

TEST(Find, GeneratedLikeGnu)
{
    // Random trees and expressions of the terms both tools read alike.
    std::mt19937 rng(1503);
    for (int round = 0; round < 40; round++) {
        temp_dir t;
        std::string top = t / "r";
        mkdir(top.c_str(), 0755);
        std::vector<std::string> dirs{top};
        int n = 3 + int(rng() % 12);
        for (int i = 0; i < n; i++) {
            std::string parent = dirs[rng() % dirs.size()];
            std::string name = std::string(1, "abcAB"[rng() % 5]) + std::to_string(i) + (rng() % 3 ? "" : ".h");
            std::string p = parent + "/" + name;
            if (rng() % 3 == 0) {
                mkdir(p.c_str(), 0700 | (rng() % 2 ? 055 : 0));
                dirs.push_back(p);
            } else {
                write_file(p, std::string(rng() % 5, 'x'), 0600 | (rng() % 2 ? 044 : 0) | (rng() % 4 ? 0 : 0100));
            }
        }
        static const char *terms[] = {"-type f", "-type d", "-name a*", "-name *.h", "-iname b*", "-path */a*",
                                      "-perm -644", "-perm 600", "-prune", "-print", "-size 0", "-size 3",
                                      "-exec echo x {} ;"};
        std::string expr;
        int count = 1 + int(rng() % 4);
        for (int i = 0; i < count; i++) {
            std::string term = terms[rng() % 13];
            if (rng() % 4 == 0)
                term = "! " + term;
            if (i)
                expr += rng() % 3 == 0 ? " -o " : rng() % 2 ? " -a " : " ";
            expr += term;
        }
        if (rng() % 4 == 0)
            expr = "( " + expr + " ) -print";
        if (rng() % 5 == 0)
            expr = "-depth " + expr;
        auto ours = words("find r " + expr);
        // The same question in GNU's words: sizes in bytes need "c".
        auto gnu = ours;
        for (size_t i = 1; i < gnu.size(); i++)
            if (gnu[i - 1] == "-size")
                gnu[i] += "c";
        auto a = run(ours, {.cwd = t.path});
        auto b = run(gnu, {.cwd = t.path, .program = "/usr/bin/find"});
        EXPECT_EQ(a.out, b.out) << joined(ours);
        EXPECT_EQ(a.status, b.status) << joined(ours) << a.err << b.err;
    }
}

TEST(Xargs, LikeGnu)
{
    std::string many;
    for (int i = 0; i < 3000; i++)
        many += "word" + std::to_string(i) + (i % 7 ? " " : "\n");
    std::vector<peer_case> cases = {
        {{"xargs", "echo"}, "a 'b c' \"d\" e\\ f\n"}, {{"xargs", "-n1", "echo"}, "a 'b c' \"d\" e\\ f\n"},
        {{"xargs", "-n", "2", "echo"}, "1 2 3\n"}, {{"xargs", "echo", "x"}, ""}, {{"xargs", "-r", "echo", "x"}, ""},
        {{"xargs", "-r", "echo", "x"}, " \n\t\n"}, {{"xargs"}, "a\nb\n"}, {{"xargs", "-s", "10", "echo"}, "aaaa\n"},
        {{"xargs", "-s", "10", "echo"}, "aaaaaaaaaa\n", "one word past the limit"},
        {{"xargs", "-s", "12", "echo"}, "1 2 3 4 5 6 7 8 9 10 11 12\n"}, {{"xargs", "-s", "4", "echo"}, "a\n"},
        {{"xargs", "-x", "-n", "3", "echo"}, "1 2 3 4 5 6 7\n"}, {{"xargs", "-x", "-n", "5", "-s", "12", "echo"}, "1 2 3 4 5\n"},
        {{"xargs", "-s", "200", "echo"}, many}, {{"xargs", "-n", "100", "echo"}, many},
        {{"xargs", "-0", "-n1", "echo"}, std::string("a\0b c\0\0d", 8)}, {{"xargs", "-0", "echo"}, "a b\n'c"},
        {{"xargs", "-E", "_", "echo"}, "x _ y\n"}, {{"xargs", "-E", "stop", "echo"}, "x stop y\n"},
        {{"xargs", "-e", "echo"}, "x _ y\n"}, {{"xargs", "-estop", "echo"}, "x stop y\n"},
        {{"xargs", "echo"}, "a'b\n"}, {{"xargs", "echo"}, "a\"b\n"}, {{"xargs", "echo"}, "a b 'c d\n"},
        {{"xargs", "-s", "12", "echo"}, "a b cccccccc d\n", "what came before a word too long runs"}, {{"xargs", "nosuchcommand"}, "a\n"},
        {{"xargs", "/etc/passwd"}, "a\n"}, {{"xargs", "sh", "-c", "exit 255"}, "a\n"},
        {{"xargs", "-n1", "sh", "-c", "exit $0"}, "0 3 0\n"}, {{"xargs", "sh", "-c", "kill -9 $$"}, "a\n"},
        {{"xargs", "-n1", "sh", "-c", "echo $0; exit 255"}, "a b\n", "stops at once"},
        {{"xargs", "sh", "-c", "cat; echo \"$@\"", "x"}, "a\nb\n", "the command reads /dev/null"},
        {{"xargs", "-t", "-n2", "echo"}, "a b c\n"}, {{"xargs", "-n", "0", "echo"}, "a\n"}, {{"xargs", "-s", "0"}, "a\n"},
        {{"xargs", "echo"}, "a\\\nb\n"}, {{"xargs", "-n1"}, "  lead  and\ttrail  \n"},
    };
    expect_like_peer(cases, {});
}

TEST(Xargs, PartBehaviour)
{
    struct own_case {
        std::vector<std::string> argv;
        std::string input, out;
        int status;
    };
    std::vector<own_case> cases = {
        // "_" ends the input unless -e or -E says otherwise.
        {{"xargs", "echo"}, "a _ b\n", "a\n", 0},
        // Quotes may hold newlines.
        {{"xargs", "-n1", "echo"}, "\"a\nb\" c\n", "a\nb\nc\n", 0},
    };
    std::string big;
    for (int i = 0; i < 4000; i++)
        big += "abcdefghi ";
    // Without -s, 20480 bytes of words per command.
    cases.push_back({{"xargs", "sh", "-c", "echo $#", "x"}, big, "2048\n1952\n", 0});
    for (auto &c : cases) {
        auto r = run(c.argv, {.input = c.input});
        EXPECT_EQ(r.out, c.out) << joined(c.argv);
        EXPECT_EQ(r.status, c.status) << joined(c.argv) << r.err;
    }
    auto r = run({"xargs", "echo"}, {.input = "a 'b\n"});
    EXPECT_EQ(r.err, "xargs: unmatched single quote\n");
    r = run({"xargs", "-s", "5", "echo", "long"}, {.input = "a\n"});
    EXPECT_EQ(r.err, "xargs: cannot fit single argument within argument list size limit\n");
    r = run({"xargs", "sh", "-c", "exit 255"}, {.input = "a\n"});
    EXPECT_EQ(r.err, "xargs: sh: exited with status 255; aborting\n");
    // One word longer than a command line may be: an error, not a run
    // that the kernel refuses.
    r = run({"xargs", "echo"}, {.input = std::string(30000, 'w') + "\n"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "xargs: argument line too long\n");
}

TEST(Xargs, GeneratedLikeGnu)
{
    std::mt19937 rng(1504);
    for (int round = 0; round < 60; round++) {
        std::string in;
        int nwords = int(rng() % 40);
        for (int i = 0; i < nwords; i++) {
            std::string w;
            int len = 1 + int(rng() % 8);
            for (int k = 0; k < len; k++)
                w += "abcxyz12"[rng() % 8];
            switch (rng() % 6) {
            case 0:
                w = "'" + w + " q'";
                break;
            case 1:
                w = "\"" + w + "\tq\"";
                break;
            case 2:
                w = w + "\\ " + w;
                break;
            }
            in += w + (rng() % 4 ? " " : "\n");
        }
        std::vector<std::string> v{"xargs", "-E", "STOP"};
        if (rng() % 2)
            v.insert(v.end(), {"-n", std::to_string(1 + rng() % 5)});
        if (rng() % 2)
            v.insert(v.end(), {"-s", std::to_string(30 + rng() % 60)});
        if (rng() % 3 == 0)
            v.push_back("-r");
        if (rng() % 4 == 0)
            v.push_back("-t");
        v.push_back("echo");
        expect_like_peer({v, in}, {});
    }
}

} // namespace
