// The nofork applets of the system utilities run inside the calling
// process: each run must leave the process as it found it (heap in use,
// descriptors, working directory, umask, environment, signal dispositions
// and mask), whether it succeeds or takes a die path.
#include "harness/harness.h"
#include "harness/in_process.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace {

struct process_state {
    size_t heap_in_use = 0;
    std::vector<std::string> fds;
    std::string cwd;
    mode_t mask;
    std::vector<std::string> env;
    std::vector<std::string> signals;
    std::string blocked;

    bool operator==(const process_state &) const = default;
};

size_t heap_in_use() { return mallinfo2().uordblks; }

process_state snapshot()
{
    process_state s;
    // The directory stream used for the listing is itself a descriptor: leave it out.
    DIR *d = opendir("/proc/self/fd");
    int own = d ? dirfd(d) : -1;
    while (d) {
        struct dirent *e = readdir(d);
        if (!e)
            break;
        if (e->d_name[0] == '.' || atoi(e->d_name) == own)
            continue;
        char target[256] = {};
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        s.fds.push_back(std::string(e->d_name) + " " + (n > 0 ? target : "?") + " " +
                        std::to_string(fcntl(atoi(e->d_name), F_GETFL)));
    }
    if (d)
        closedir(d);
    std::sort(s.fds.begin(), s.fds.end());
    char buf[4096];
    s.cwd = getcwd(buf, sizeof buf) ? buf : "?";
    s.mask = umask(0);
    umask(s.mask);
    for (char **e = environ; e && *e; e++)
        s.env.emplace_back(*e);
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) == 0)
            s.signals.push_back(std::to_string(sig) + ":" + std::to_string(reinterpret_cast<uintptr_t>(sa.sa_handler)) +
                                ":" + std::to_string(sa.sa_flags));
    }
    sigset_t set;
    sigprocmask(SIG_BLOCK, nullptr, &set);
    for (int sig = 1; sig < NSIG; sig++)
        s.blocked += sigismember(&set, sig) ? '1' : '0';
    return s;
}

// The set-up of a case, with plain system calls: a helper process here
// would itself use memory of the test process.
void prepare(const std::string &setup)
{
    if (setup.rfind("mkdir ", 0) == 0) {
        std::string path = setup.substr(6);
        for (size_t i = 0; i <= path.size(); i++)
            if (i == path.size() || path[i] == '/')
                mkdir(path.substr(0, i).c_str(), 0755);
    } else if (setup.rfind("rm ", 0) == 0) {
        unlink(setup.substr(3).c_str());
    }
}

// Runs the applet in this process with its output going to /dev/null.
int run_here(const std::vector<std::string> &args)
{
    const applet_record *a = find_applet(args[0].c_str());
    EXPECT_NE(a, nullptr) << args[0];
    if (!a)
        return -1;
    EXPECT_TRUE(a->nofork) << args[0];
    arg_vector v(args);
    int status = run_applet_in_process(a, v.argv());
    fflush(stdout);
    fflush(stderr);
    return status;
}

TEST(NoFork, SystemUtilitiesLeaveTheProcessAsFound)
{
    temp_dir t;
    write_file(t / "file", "x");
    std::string saved_cwd = snapshot().cwd;
    ASSERT_EQ(chdir(t.path.c_str()), 0);
    struct {
        std::vector<std::string> args;
        int status;
        const char *setup; // before each run: "mkdir PATH" (with parents) or "rm FILE", in the temporary directory
    } cases[] = {
        {{"hostid"}, 0, ""},
        {{"hostid", "x"}, 1, ""},
        {{"whoami"}, 0, ""},
        {{"logname"}, -1, ""}, // 0 with a login name, 1 without
        {{"pwd"}, 0, ""},
        {{"pwd", "-P"}, 0, ""},
        {{"pwd", "-x"}, 1, ""},
        {{"rmdir", "d"}, 0, "mkdir d"},
        {{"rmdir", "-p", "a/b/c"}, 0, "mkdir a/b/c"},
        {{"rmdir", "-v", "missing"}, 1, ""},
        {{"rmdir"}, 1, ""},
        {{"sleep", "0"}, 0, ""},
        {{"sleep", "0.01", "0"}, 0, ""},
        {{"sleep", "1x"}, 1, ""},
        {{"sleep"}, 1, ""},
        {{"usleep", "10"}, 0, ""},
        {{"usleep", "x"}, 1, ""},
        {{"sync"}, 0, ""},
        {{"sync", "-d", "file"}, 0, ""},
        {{"sync", "-f", "file", "missing"}, 1, ""},
        {{"touch", "file", "new"}, 0, "rm new"},
        {{"touch", "-d", "2020-01-01 10:00", "-m", "file"}, 0, ""},
        {{"touch", "-c", "missing"}, 0, ""},
        {{"touch", "-d", "junk", "file"}, 1, ""},
        {{"touch", "-r", "missing", "file"}, 1, ""},
        {{"touch", "no/such/file"}, 1, ""},
        {{"touch"}, 1, ""},
        {{"printf", "%s|%5.2f|%b\\n", "a", "1", "x\\ty", "z"}, 0, ""},
        {{"printf", "%d", "x"}, 1, ""},
        {{"printf", "%*d", "4294967297", "7"}, 1, ""},
        {{"printf", "%z"}, 2, ""},
        {{"printf"}, 1, ""},
    };
    // Output to /dev/null while the applets run.
    fflush(stdout);
    fflush(stderr);
    int out = dup(1), err = dup(2);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    close(null_fd);
    struct result {
        std::string name;
        int status, expected;
        bool same;
        process_state before, after;
    };
    std::vector<result> results;
    for (auto &c : cases) {
        // A first run lets the C library make its one-time allocations.
        prepare(c.setup);
        run_here(c.args);
        prepare(c.setup);
        process_state before = snapshot();
        int st = run_here(c.args);
        process_state after = snapshot();
        // The heap: the allocator's own caches move a few bytes between
        // "free" and "in use", so a leak shows as growth over many runs
        // (64 runs of a 16-byte leak are 1 KiB).
        before.heap_in_use = after.heap_in_use = 0;
        size_t heap_before = heap_in_use();
        for (int i = 0; i < 64; i++) {
            prepare(c.setup);
            run_here(c.args);
        }
        size_t heap_after = heap_in_use();
        after.heap_in_use = heap_after > heap_before + 1024 ? heap_after - heap_before : 0;
        results.push_back({c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""), st, c.status, before == after,
                           before, after});
    }
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    ASSERT_EQ(chdir(saved_cwd.c_str()), 0);
    for (auto &r : results) {
        if (r.expected >= 0) {
            EXPECT_EQ(r.status, r.expected) << r.name;
        }
        EXPECT_TRUE(r.same) << r.name;
        EXPECT_EQ(r.after.heap_in_use, 0u) << r.name << ": heap grew by this much over 64 runs";
        EXPECT_EQ(r.before.fds, r.after.fds) << r.name;
        EXPECT_EQ(r.before.cwd, r.after.cwd) << r.name;
        EXPECT_EQ(r.before.mask, r.after.mask) << r.name;
        EXPECT_EQ(r.before.env, r.after.env) << r.name;
        EXPECT_EQ(r.before.signals, r.after.signals) << r.name;
        EXPECT_EQ(r.before.blocked, r.after.blocked) << r.name;
    }
    // The work itself was done.
    struct stat st;
    EXPECT_EQ(stat((t / "new").c_str(), &st), 0);
    EXPECT_NE(stat((t / "a").c_str(), &st), 0);
    ASSERT_EQ(stat((t / "file").c_str(), &st), 0);
    EXPECT_EQ(host_sh("TZ=UTC0 date -r " + t / "file" + " +%F").out.size(), 11u);
}

TEST(NoFork, TableFlags)
{
    // The flags of the applet table for these applets.
    struct {
        const char *name;
        bool noexec, nofork;
    } flags[] = {
        {"hostid", 1, 1}, {"logname", 1, 1}, {"pwd", 1, 1}, {"rmdir", 1, 1}, {"sleep", 1, 1},
        {"sync", 1, 1}, {"touch", 1, 1}, {"usleep", 1, 1}, {"whoami", 1, 1}, {"chgrp", 1, 0},
        {"chmod", 1, 0}, {"chown", 1, 0}, {"dd", 1, 0}, {"date", 0, 0}, {"id", 0, 0}, {"stty", 0, 0},
        {"env", 0, 0}, {"nice", 0, 0}, {"chroot", 0, 0}, {"mktemp", 0, 0}, {"du", 0, 0}, {"df", 0, 0},
    };
    for (auto &f : flags) {
        const applet_record *a = find_applet(f.name);
        ASSERT_NE(a, nullptr) << f.name;
        EXPECT_EQ(bool(a->noexec), f.noexec) << f.name;
        EXPECT_EQ(bool(a->nofork), f.nofork) << f.name;
        EXPECT_EQ(a->suid_rule, 0) << f.name;
    }
    struct {
        const char *name, *dir;
    } dirs[] = {{"chroot", "/usr/sbin"}, {"loadkmap", "/sbin"}, {"df", "/bin"}, {"du", "/usr/bin"},
                {"run-parts", "/bin"}, {"which", "/usr/bin"}, {"stty", "/bin"}, {"who", "/usr/bin"}};
    for (auto &d : dirs)
        EXPECT_STREQ(install_dirs[find_applet(d.name)->install_dir], d.dir) << d.name;
}

} // namespace
