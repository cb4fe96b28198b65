// start-stop-daemon side by side with Debian's: the same steps give the
// same statuses and messages, and the daemons really start and stop.
#include "harness/harness.h"

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const reference = "/usr/sbin/start-stop-daemon";

struct step {
    std::vector<std::string> args; // "@" is replaced by the temporary directory
    int status;
};

struct outcome {
    int status;
    std::string out;
    bool operator==(const outcome &) const = default;
};

std::ostream &operator<<(std::ostream &o, const outcome &r)
{
    return o << "status " << r.status << " out \"" << r.out << "\"";
}

// Whether the pid file names a process that runs the program (or one that
// has ended, which will never run it).
bool runs_program(const std::string &pid_file, const std::string &program)
{
    std::string pid = read_file(pid_file);
    if (pid.empty() || pid.back() != '\n')
        return false;
    char exe[4096];
    std::string link = "/proc/" + pid.substr(0, pid.size() - 1) + "/exe";
    ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
    if (n < 0)
        return access(("/proc/" + pid.substr(0, pid.size() - 1)).c_str(), F_OK) != 0;
    char *real = realpath(program.c_str(), nullptr);
    bool same = real && std::string(exe, size_t(n)) == real;
    free(real);
    return same;
}

outcome run_step(bool ours, const step &s, const std::string &dir)
{
    std::vector<std::string> argv = {ours ? "start-stop-daemon" : reference};
    for (auto a : s.args) {
        for (size_t at; (at = a.find('@')) != std::string::npos;)
            a.replace(at, 1, dir);
        argv.push_back(a);
    }
    auto r = run(argv, {.program = ours ? "" : reference});
    // Debian's tool has its detached child write the pid file and then
    // exec the program, so both may come just after the start returns: the
    // next step must see the program running under that pid. On a loaded
    // machine that may take long, so the wait is bounded only by the test's
    // own time-out.
    auto x = std::find(argv.begin(), argv.end(), "-x");
    bool detached = std::find(argv.begin(), argv.end(), "-b") != argv.end() &&
                    std::find(argv.begin(), argv.end(), "-m") != argv.end() && x != argv.end() && x + 1 != argv.end();
    for (int i = 0; detached && r.status == 0 && i < 30000 && !runs_program(dir + "/pid", *(x + 1)); i++)
        usleep(10000);
    // Pids differ between the two runs; they are not part of the comparison.
    std::string out = r.out;
    for (size_t at; (at = out.find(dir)) != std::string::npos;)
        out.replace(at, dir.size(), "@");
    std::string pid = read_file(dir + "/pid");
    while (!pid.empty() && pid.back() == '\n')
        pid.pop_back();
    for (size_t at; !pid.empty() && (at = out.find(pid)) != std::string::npos;)
        out.replace(at, pid.size(), "PID");
    return {r.status, out};
}

// Runs the steps with both tools, each in a directory of its own; returns
// for each tool the pid the pid file named at the end of the start step.
void same_as_reference(const std::vector<step> &steps)
{
    // Backgrounded daemons come back to this process when they end.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    temp_dir ours_dir, ref_dir;
    // Copies of the programs the steps start, so that the same programs
    // running elsewhere on the machine do not count as already running.
    for (auto *d : {&ours_dir, &ref_dir})
        EXPECT_EQ(host_sh("cp /bin/true /bin/echo " + d->path).status, 0);
    for (auto &s : steps) {
        outcome ours = run_step(true, s, ours_dir.path);
        outcome ref = run_step(false, s, ref_dir.path);
        std::string cmd;
        for (auto &a : s.args)
            cmd += a + " ";
        EXPECT_EQ(ours, ref) << cmd;
        EXPECT_EQ(ours.status, s.status) << cmd;
    }
    // Whatever is left running is stopped and reaped.
    for (auto *d : {&ours_dir, &ref_dir}) {
        std::string pid = read_file(d->path + "/pid");
        if (!pid.empty())
            kill(pid_t(std::stoi(pid)), SIGKILL);
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST(StartStopDaemon, StartsAndStopsLikeDebian)
{
    same_as_reference({
        {{"-S", "-b", "-m", "-p", "@/pid", "-x", "/bin/sleep", "--", "1000"}, 0},
        {{"-S", "-p", "@/pid", "-x", "/bin/sleep", "--", "1000"}, 1},
        {{"--start", "--oknodo", "--pidfile", "@/pid", "--exec", "/bin/sleep"}, 0},
        {{"-S", "-q", "-p", "@/pid", "-x", "/bin/sleep"}, 1},
        {{"-K", "-t", "-p", "@/pid", "-x", "/bin/sleep"}, 0},
        {{"-K", "-p", "@/pid", "-x", "/bin/true"}, 1}, // another program: no match
        {{"-K", "-p", "@/pid", "-x", "/bin/sleep"}, 0},
    });
}

TEST(StartStopDaemon, StopMessagesAndStatuses)
{
    same_as_reference({
        {{"-K", "-n", "no-such-name"}, 1},
        {{"-K", "-o", "-n", "no-such-name"}, 0},
        {{"-K", "-q", "-n", "no-such-name"}, 1},
        {{"-K", "-x", "/bin/sleep", "-p", "@/none"}, 1},
        {{"-S", "-t", "-x", "@/true"}, 0},
        {{"-S", "-t", "-x", "@/true", "--", "a", "b"}, 0},
        {{"-S", "-x", "@/echo", "--", "ran", "x"}, 0},
        {{"-S", "-a", "@/echo", "-x", "@/echo", "--", "as", "well"}, 0},
        // Usage errors 3, fatal errors 2.
        {{"-S"}, 3},
        {{"-K"}, 3},
        {{"-S", "-K", "-x", "@/true"}, 3},
        {{"-x", "@/true"}, 3},
        {{"-K", "-s", "FOO", "-n", "x"}, 3},
        {{"-S", "-x", "/no/such"}, 2},
        {{"-S", "-b", "-x", "/no/such"}, 2},
        {{"-S", "-b", "-m", "-p", "@/no/dir/pid", "-x", "/bin/sleep", "--", "1000"}, 2},
        {{"-S", "-x", "@/true", "-c", "no-such-user-here"}, 2},
        {{"-S", "-x", "/bin/sleep", "-c", "no-such-user-here", "-p", "@/none"}, 2},
        {{"-K", "-u", "no-such-user-here"}, 2},
    });
}

TEST(StartStopDaemon, SignalsNameAndUserMatches)
{
    temp_dir t;
    // A shell under a name of its own that notes the signal it gets.
    std::string name = ("ssd" + std::to_string(getpid())).substr(0, 15);
    std::string prog = t / name;
    ASSERT_EQ(host_sh("cp /bin/sh " + prog).status, 0);
    auto r = run({"start-stop-daemon", "-S", "-b", "-m", "-p", t / "pid", "-x", prog, "--", "-c",
                  "trap 'echo usr1 > " + t.path + "/got; exit' USR1; while :; do sleep 0.1; done"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string pid_text;
    for (int i = 0; i < 5000 && pid_text.empty(); i++) {
        pid_text = read_file(t / "pid");
        usleep(1000);
    }
    ASSERT_FALSE(pid_text.empty());
    pid_t pid = pid_t(std::stoi(pid_text));
    // The daemon is detached: a session of its own, /dev/null as input.
    EXPECT_EQ(getsid(pid), pid);
    EXPECT_EQ(host_sh("readlink /proc/" + std::to_string(pid) + "/fd/0").out, "/dev/null\n");

    EXPECT_EQ(run({"start-stop-daemon", "-K", "-t", "-u", "nobody", "-n", name}).status, 1);
    r = run({"start-stop-daemon", "-K", "-s", "USR1", "-u", "root", "-n", name, "-x", prog});
    EXPECT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 10000 && read_file(t / "got").empty(); i++)
        usleep(1000);
    EXPECT_EQ(read_file(t / "got"), "usr1\n");
    kill(pid, SIGKILL);

    // -c runs the program as another user (a shell of our own, so that no
    // other shell on the machine counts as already running).
    std::string out = t / "id", sh = t / "ssd-sh";
    ASSERT_EQ(host_sh("cp /bin/sh " + sh).status, 0);
    chmod(t.path.c_str(), 0777);
    r = run({"start-stop-daemon", "-S", "-c", "nobody", "-x", sh, "--", "-c", "id -u > " + out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), "65534\n");
}

} // namespace
