// The process helpers: the /proc scanner against real processes, spawning
// and waiting, daemonize, PATH search and the signal names.
#include "harness/harness.h"
#include "harness/in_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child running "sleep 100" under the given program path, or an other
// argument vector; killed and reaped at the end.
struct sleeper {
    pid_t pid;
    explicit sleeper(std::vector<std::string> argv, const char *prog = "/bin/sleep")
    {
        pid = fork();
        if (pid == 0) {
            std::vector<char *> v;
            for (auto &a : argv)
                v.push_back(a.data());
            v.push_back(nullptr);
            execv(prog, v.data());
            _exit(127);
        }
        // Wait until the program sleeps: exec done, memory settled.
        std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
        for (int i = 0; i < 5000; i++) {
            std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
            std::string stat = read_file(stat_path);
            auto close = stat.rfind(") ");
            if (!comm.empty() && comm != "process_test\n" && close != std::string::npos &&
                stat[close + 2] == 'S' && read_file("/proc/" + std::to_string(pid) + "/wchan") != "0")
                break;
            usleep(1000);
        }
    }
    ~sleeper()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

process_info find_in_scan(pid_t pid, unsigned request, std::string *cmdline = nullptr)
{
    process_info found{};
    process_info *sp = nullptr;
    while ((sp = scan_processes(sp, request))) {
        if (sp->pid == unsigned(pid)) {
            found = *sp;
            if (cmdline)
                *cmdline = sp->cmdline ? sp->cmdline : "(none)";
            end_process_scan(sp);
            break;
        }
    }
    found.dir = nullptr;
    found.cmdline = nullptr;
    return found;
}

TEST(Scan, FillsTheFieldsOfARealProcess)
{
    temp_dir t;
    // A name with a blank and ") " inside, as the kernel shows it in stat.
    std::string prog = t / "x) (y z";
    ASSERT_EQ(host_sh("cp /bin/sleep '" + prog + "'").status, 0);
    sleeper s({"x) (y z", "100"}, prog.c_str());

    std::string cmdline;
    auto p = find_in_scan(s.pid, PSSCAN_UIDGID | PSSCAN_STAT | PSSCAN_CMDLINE, &cmdline);
    ASSERT_EQ(p.pid, unsigned(s.pid));
    EXPECT_STREQ(p.comm, "x) (y z");
    EXPECT_EQ(cmdline, "x) (y z 100 "); // the trailing NUL becomes a blank
    EXPECT_EQ(p.ppid, unsigned(getpid()));
    EXPECT_EQ(p.uid, getuid());
    EXPECT_EQ(p.gid, getgid());
    EXPECT_EQ(p.state[0], 'S');
    EXPECT_STREQ(p.state + 1, "  ");
    EXPECT_GT(p.vsz, 0u);

    // Sizes against the kernel's stat line: the resident size there counts
    // pages; the record holds pages times the page size, in KiB.
    std::string stat = read_file("/proc/" + std::to_string(s.pid) + "/stat");
    unsigned long long vsize = 0, rss_pages = 0;
    sscanf(stat.c_str() + stat.rfind(") ") + 2,
           "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %*u %llu %llu",
           &vsize, &rss_pages);
    EXPECT_EQ(p.vsz, vsize >> 10);
    EXPECT_EQ(p.rss, rss_pages * (unsigned long long)sysconf(_SC_PAGESIZE) / 1024);
    EXPECT_GT(p.rss, 0u);
}

TEST(Scan, NiceAndKernelThreadMarks)
{
    sleeper s({"sleep", "100"});
    ASSERT_EQ(setpriority(PRIO_PROCESS, id_t(s.pid), 5), 0);
    EXPECT_STREQ(find_in_scan(s.pid, PSSCAN_STATE).state, "S N");

    // kthreadd has no memory of its own.
    std::string comm = read_file("/proc/2/comm");
    ASSERT_EQ(comm, "kthreadd\n");
    auto k = find_in_scan(2, PSSCAN_STATE | PSSCAN_VSZ);
    EXPECT_EQ(k.state[1], 'W');
    EXPECT_EQ(k.vsz, 0u);
}

TEST(Scan, ZombieIsNotMarkedW)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    // Wait until it is a zombie without reaping it.
    siginfo_t si;
    ASSERT_EQ(waitid(P_PID, id_t(pid), &si, WEXITED | WNOWAIT), 0);
    auto z = find_in_scan(pid, PSSCAN_STATE | PSSCAN_CMDLINE);
    EXPECT_STREQ(z.state, "Z  ");
    waitpid(pid, nullptr, 0);
}

TEST(Scan, PidOnlyRequestAndWholeScan)
{
    unsigned count = 0;
    bool self = false;
    process_info *sp = nullptr;
    while ((sp = scan_processes(sp, 0))) {
        count++;
        self |= sp->pid == unsigned(getpid());
        EXPECT_EQ(sp->comm[0], '\0');
    }
    EXPECT_TRUE(self);
    EXPECT_GT(count, 2u);
}

TEST(FindPids, LongNamesAreTheProgramsOwn)
{
    temp_dir t;
    // Two programs whose names share the first 15 characters (all the
    // kernel keeps), with this run's pid inside them so that other runs at
    // the same time do not match. A name of 15 characters or more must be
    // the program's name on its command line.
    std::string head = ("lc" + std::to_string(getpid()) + "-abcdefghijklmno").substr(0, 15);
    std::string prog1 = t / (head + "-name-one"), prog2 = t / (head + "-name-two");
    ASSERT_EQ(host_sh("cp /bin/sleep " + prog1 + " && cp /bin/sleep " + prog2).status, 0);
    sleeper one({prog1, "100"}, prog1.c_str()), two({prog2, "100"}, prog2.c_str());
    const struct {
        std::string name;
        pid_t want;
    } cases[] = {{head + "-name-one", one.pid}, {head + "-name-two", two.pid}, {head, 0}, {head + "XYZ", 0}};
    for (auto &c : cases) {
        pid_t *list = find_pids_by_name(c.name.c_str());
        EXPECT_EQ(list[0], c.want) << c.name;
        EXPECT_EQ(list[c.want ? 1 : 0], 0) << c.name;
        free(list);
    }
    pid_t *none = find_pids_by_name(head.substr(0, 14).c_str());
    EXPECT_EQ(none[0], 0);
    free(none);

    pid_t list[] = {3, 2, 1, 0};
    reverse_pid_list(list);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[2], 3);
}

TEST(Spawn, WaitsAndReportsStatuses)
{
    arg_vector ok({"dash", "-c", "exit 7"});
    EXPECT_EQ(wait_for_pid(spawn(ok.argv())), 7);
    arg_vector killed({"dash", "-c", "kill -9 $$"});
    EXPECT_EQ(wait_for_pid(spawn(killed.argv())), 1009);
    EXPECT_EQ(wait_for_pid(0), -1);
    EXPECT_EQ(wait_for_pid(-5), -1);

    arg_vector missing({"no-such-command-here"});
    errno = 0;
    EXPECT_EQ(spawn(missing.argv()), -1);
    EXPECT_EQ(errno, ENOENT);
    // The failed child was reaped: no child is left over.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    EXPECT_EQ(guarded([&] { xspawn(missing.argv()); }), 1);
}

TEST(Spawn, StoppedChildGivesZero)
{
    arg_vector stop({"dash", "-c", "kill -STOP $$"});
    pid_t pid = spawn(stop.argv());
    int status;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    kill(pid, SIGCONT);
    EXPECT_EQ(wait_for_pid(pid), 0);
}

int children_seen;
void count_child(int) { children_seen++; }

TEST(CommandAndWait, NoforkRunsInProcess)
{
    install_handler(SIGCHLD, count_child);
    children_seen = 0;
    const char *caller = applet_name;
    arg_vector t({"true"}), f({"false"});
    EXPECT_EQ(command_and_wait(t.argv()), 0);
    EXPECT_EQ(command_and_wait(f.argv()), 1);
    EXPECT_EQ(children_seen, 0);
    EXPECT_STREQ(applet_name, caller); // restored to the caller's

    arg_vector sh({"dash", "-c", "exit 3"});
    EXPECT_EQ(command_and_wait(sh.argv()), 3);
    EXPECT_EQ(children_seen, 1);
    signal(SIGCHLD, SIG_DFL);
}

TEST(Daemonize, DetachesOntoDevNull)
{
    temp_dir t;
    std::string report = t / "report";
    pid_t pid = fork();
    if (pid == 0) {
        int extra = open("/dev/null", O_RDONLY); // closed by CLOSE_EXTRA_FDS
        (void)extra;
        daemonize(DAEMON_CHDIR_ROOT | DAEMON_CLOSE_EXTRA_FDS);
        char cwd[64] = "";
        (void)!getcwd(cwd, sizeof cwd);
        struct stat st0, null_st;
        fstat(0, &st0);
        stat("/dev/null", &null_st);
        char line[256];
        snprintf(line, sizeof line, "%d %s %d %d %d\n", getsid(0) == getpid(), cwd,
                 st0.st_rdev == null_st.st_rdev, fcntl(extra, F_GETFD) < 0,
                 fcntl(2, F_GETFD) >= 0);
        int fd = open(report.c_str(), O_WRONLY | O_CREAT, 0644);
        (void)!write(fd, line, strlen(line));
        _exit(0);
    }
    EXPECT_EQ(wait_for_pid(pid), 0); // the parent side exits 0 at once
    for (int i = 0; i < 5000 && read_file(report).find('\n') == std::string::npos; i++)
        usleep(1000);
    EXPECT_EQ(read_file(report), "1 / 1 1 1\n");
}

TEST(Path, FindsExecutables)
{
    temp_dir t;
    write_file(t / "tool", "#!/bin/sh\n", 0755);
    write_file(t / "plain", "", 0644);
    mkdir((t / "dir").c_str(), 0755);
    std::string saved = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", ("::" + t.path + "/nothing:" + t.path).c_str(), 1);
    char *p = find_executable("tool");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), t / "tool");
    free(p);
    EXPECT_EQ(find_executable("plain"), nullptr);
    EXPECT_EQ(find_executable("dir"), nullptr);
    EXPECT_TRUE(exists_in_path("tool"));
    unsetenv("PATH");
    EXPECT_FALSE(exists_in_path("tool"));
    setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(is_executable_file((t / "tool").c_str()));
}

TEST(Signals, NamesAndNumbers)
{
    EXPECT_EQ(signal_number("sigterm"), 15);
    EXPECT_EQ(signal_number("TERM"), 15);
    EXPECT_EQ(signal_number("15"), 15);
    EXPECT_EQ(signal_number("99"), 99);
    EXPECT_EQ(signal_number("4294967311"), -1);
    EXPECT_EQ(signal_number("99999999999999999999"), -1);
    EXPECT_EQ(signal_number("FOO"), -1);
    EXPECT_EQ(signal_number("EXIT"), 0);
    EXPECT_EQ(signal_number("SigExit"), 0);
    EXPECT_EQ(signal_number("9x"), -1);
    EXPECT_EQ(signal_number("SIG"), -1);
    EXPECT_STREQ(signal_name(9), "KILL");
    EXPECT_STREQ(signal_name(0), "EXIT");
    EXPECT_STREQ(signal_name(31), "SYS");
    EXPECT_STREQ(signal_name(40), "40");
    // The names are those of the host's numbering.
    EXPECT_EQ(signal_number("USR1"), SIGUSR1);
    EXPECT_EQ(signal_number("CHLD"), SIGCHLD);
    EXPECT_EQ(signal_number("PWR"), SIGPWR);
    EXPECT_EQ(signal_number("STKFLT"), SIGSTKFLT);
}

} // namespace
