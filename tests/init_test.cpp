// init as process 1 of a fresh PID and mount namespace, with a test
// /etc/inittab bind-mounted over the real one, a pty as its console and a
// file over /dev/tty5 as its log. In a child PID namespace the reboot call
// ends the namespace's init by SIGHUP (restart) or SIGINT (halt, power
// off), so the whole path is checked from the wait status.
#include "harness/harness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A pseudo-terminal: the test reads and types on the master side.
struct console_pty {
    int master = -1;
    std::string console;
    size_t seen = 0; // console text already matched by expect

    console_pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
    }
    ~console_pty() { close(master); }
    std::string slave() const { return ptsname(master); }

    // Reads what the console shows until the text appears after what was
    // matched before; false when init ended first.
    bool expect(std::string text)
    {
        // The terminal turns each line feed into carriage return, line feed.
        for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
            text.replace(at, 1, "\r\n");
        for (;;) {
            size_t at = console.find(text, seen);
            if (at != std::string::npos) {
                seen = at + text.size();
                return true;
            }
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0) {
                ADD_FAILURE() << "console never showed \"" << text << "\"; it shows:\n" << console;
                return false;
            }
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) {
                ADD_FAILURE() << "console closed before \"" << text << "\"; it shows:\n" << console;
                return false;
            }
            console.append(buf, size_t(n));
        }
    }

    void type(const std::string &text)
    {
        ASSERT_EQ(write(master, text.data(), text.size()), ssize_t(text.size()));
    }

    // Waits for the child pid to end and returns its wait status.
    int wait_exit(pid_t pid)
    {
        int status = 0;
        // Drain the console meanwhile so that init never blocks on it.
        for (;;) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid)
                break;
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[4096];
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0)
                    console.append(buf, size_t(n));
            }
        }
        return status;
    }

};

struct ns_init : console_pty {
    temp_dir t;
    pid_t pid = -1; // unshare
    std::string cgroup;

    // Writes the inittab; "@" in it stands for the temporary directory.
    void write_inittab(std::string tab)
    {
        for (size_t at; (at = tab.find('@')) != std::string::npos;)
            tab.replace(at, 1, t.path);
        // In place, so that the bind mount sees the new text.
        int fd = open((t / "inittab").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(write(fd, tab.data(), tab.size()), ssize_t(tab.size()));
        close(fd);
    }

    // before_exec runs first in the namespace's shell; start is the last
    // command of that shell (by default init replaces it as process 1).
    explicit ns_init(const std::string &tab, const std::string &before_exec = "", bool with_inittab = true,
                     const std::string &start = "exec @/init")
    {
        for (const char *a : {"init", "linuxrc", "halt", "poweroff", "reboot", "kovanix"})
            EXPECT_EQ(symlink(kovanix_bin, (t / a).c_str()), 0);
        mkdir((t / "etc").c_str(), 0755);
        if (with_inittab)
            write_file(t / "etc/inittab", "");
        write_file(t / "log", "");
        write_inittab(tab);

        std::string console_path = slave();
        std::string before = before_exec + start;
        for (size_t at; (at = before.find('@')) != std::string::npos;)
            before.replace(at, 1, t.path);
        std::string script = "set -e; mount -t overlay overlay -o lowerdir=" + t.path + "/etc:/etc /etc; " +
                             (with_inittab ? "mount --bind " + t.path + "/inittab /etc/inittab; " : "") +
                             "mount --bind " + t.path + "/log /dev/tty5; " + before;
        pid = fork();
        if (pid == 0) {
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            setenv("CONSOLE", console_path.c_str(), 1);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            unsetenv("TERM");
            execlp("unshare", "unshare", "--pid", "--fork", "--kill-child", "--mount", "--mount-proc",
                   "sh", "-c", script.c_str(), (char *)nullptr);
            _exit(127);
        }
    }

    ~ns_init()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!cgroup.empty())
            rmdir(cgroup.c_str());
    }

    // The wait status of unshare, which passes on how init ended.
    int finish()
    {
        int status = wait_exit(pid);
        pid = -1;
        return status;
    }

    std::string log() { return read_file(t / "log"); }

    // Polls a file until it holds the text (the file is written by a
    // command that init started).
    bool file_gets(const std::string &path, const std::string &text)
    {
        for (int i = 0; i < 60000; i++) {
            if (read_file(path).find(text) != std::string::npos)
                return true;
            usleep(2000);
        }
        ADD_FAILURE() << path << " never held \"" << text << "\": " << read_file(path);
        return false;
    }
};

bool ended_by(int status, int sig)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

TEST(Init, BootsRunsEntriesInOrderAndPowersOffFromTheConsole)
{
    ns_init i("# comment line\n"
              "  \t\n"
              "::once:/bin/sh -c 'cat @/wait-mark > @/once-mark'\n"
              "::wait:/bin/sh -c 'echo wait-ran; echo waited > @/wait-mark'\n"
              "::sysinit:/bin/echo sysinit-ran $HOME $PATH $SHELL $USER\n"
              "bad entry\n"
              ":::\n"
              "::bogus:/bin/true\n"
              "::askfirst:-/bin/sh\n"
              "::shutdown:/bin/echo shutdown-ran\n"
              "::shutdown:/bin/sh -c 'echo second; sleep 1; echo shutdown-done'\n");
    EXPECT_TRUE(i.expect("\rBad inittab entry: bad entry\n"));
    EXPECT_TRUE(i.expect("\rBad inittab entry: :::\n"));
    EXPECT_TRUE(i.expect("\rBad inittab entry: ::bogus:/bin/true\n"));
    EXPECT_TRUE(i.expect("sysinit-ran / /usr/bin:/bin:/usr/sbin:/sbin /bin/sh root"));
    EXPECT_TRUE(i.expect("wait-ran"));
    // The once entry starts after the wait entry has ended (and is not
    // waited for itself).
    EXPECT_TRUE(i.file_gets(i.t / "once-mark", "waited\n"));
    EXPECT_TRUE(i.expect("\nPlease press Enter to activate this console. "));
    i.type("\n");
    // The shell runs as a login shell ("-sh") with init's environment, in
    // a namespace where init is process 1 and shows as "init".
    i.type("echo \"[$0] [$TERM] [$(cat /proc/1/cmdline)]\"\n");
    // Under the emulator /proc shows the emulator's own command line, not
    // the one init rewrote in the program's memory.
    EXPECT_TRUE(i.expect(device_build() ? "[-sh] [linux] [" : "[-sh] [linux] [init]"));
    i.type(i.t.path + "/poweroff\n");
    EXPECT_TRUE(i.expect("shutdown-ran"));
    EXPECT_TRUE(i.expect("shutdown-done"));
    EXPECT_TRUE(i.expect("\rThe system is going down NOW!\n"));
    EXPECT_TRUE(i.expect("\rSending SIGTERM to all processes\n"));
    EXPECT_TRUE(i.expect("\rSending SIGKILL to all processes\n"));
    EXPECT_TRUE(i.expect("\rRequesting system poweroff\n"));
    EXPECT_TRUE(ended_by(i.finish(), SIGINT));
    // Messages for both destinations reach the log too.
    std::string log = i.log();
    EXPECT_NE(log.find("Bad inittab entry: bad entry"), std::string::npos) << log;
    EXPECT_NE(log.find("Requesting system poweroff"), std::string::npos) << log;
}

struct halt_case {
    const char *command;
    int signal;
    const char *word;
};

void halts_through_init(const halt_case &c)
{
    // The command runs from a respawned shell that notes the SIGTERM of
    // the shutdown sequence; the shutdown entry comes first.
    ns_init i(std::string("::respawn:/bin/sh -c 'trap \"echo got-term >> @/order; exit\" TERM; @/") +
              c.command + "; while :; do sleep 0.1; done'\n"
              "::shutdown:/bin/sh -c 'echo shutdown-ran; echo shutdown-ran >> @/order'\n");
    EXPECT_TRUE(i.expect("shutdown-ran"));
    EXPECT_TRUE(i.expect("\rThe system is going down NOW!\n"));
    EXPECT_TRUE(i.expect("\rSending SIGTERM to all processes\n"));
    EXPECT_TRUE(i.expect("\rSending SIGKILL to all processes\n"));
    EXPECT_TRUE(i.expect(std::string("\rRequesting system ") + c.word + "\n"));
    int status = i.finish();
    EXPECT_TRUE(ended_by(status, c.signal)) << c.command << " status " << status;
    EXPECT_EQ(read_file(i.t / "order"), "shutdown-ran\ngot-term\n");
}

TEST(Init, HaltThroughInit) { halts_through_init({"halt", SIGINT, "halt"}); }
TEST(Init, RebootThroughInitAfterDelay) { halts_through_init({"reboot -n -d 1", SIGHUP, "reboot"}); }

TEST(Init, ForcedRebootSkipsInit)
{
    // -f calls the kernel at once: no shutdown entries, no messages.
    ns_init i("::once:@/reboot -f\n::shutdown:/bin/echo shutdown-ran\n"
              "::respawn:/bin/sleep 1000\n");
    int status = i.finish();
    EXPECT_TRUE(ended_by(status, SIGHUP)) << status;
    EXPECT_EQ(i.console.find("shutdown-ran"), std::string::npos);
    EXPECT_EQ(i.console.find("going down"), std::string::npos);
}

TEST(Init, RespawnsReloadsAndRunsCtrlAltDel)
{
    ns_init i("::askfirst:/bin/sh\n"
              "::respawn:/bin/sh -c 'echo quick >> @/quick'\n"
              "::respawn:/bin/sh -c 'echo one >> @/marks; exec sleep 1000'\n"
              "::ctrlaltdel:/bin/echo cad-ran\n");
    EXPECT_TRUE(i.expect("Please press Enter to activate this console. "));
    i.type("\n");
    // A command that ends at once is started again, once a second at most,
    // each end logged.
    EXPECT_TRUE(i.file_gets(i.t / "quick", "quick\nquick\nquick\n"));
    EXPECT_TRUE(i.file_gets(i.t / "log", "process '/bin/sh -c 'echo quick >> "));
    EXPECT_NE(i.log().find("exited. Scheduling it for restart."), std::string::npos);

    // Ctrl-Alt-Del runs its entries once; they are gone afterwards.
    i.type("kill -INT 1\n");
    EXPECT_TRUE(i.expect("cad-ran"));

    // A new table: init -q asks for the reload.
    i.write_inittab("::askfirst:/bin/sh\n"
                    "::respawn:/bin/sh -c 'echo two >> @/marks; exec sleep 1000'\n");
    i.type(i.t.path + "/init -q; echo q=$?\n");
    EXPECT_TRUE(i.expect("q=0"));
    EXPECT_TRUE(i.file_gets(i.t / "marks", "one\ntwo\n"));
    EXPECT_TRUE(i.file_gets(i.t / "log", "reloading /etc/inittab"));
    std::string quick = read_file(i.t / "quick");
    i.type("kill -INT 1; sleep 2; echo second-$((2+3))\n");
    EXPECT_TRUE(i.expect("second-5"));
    EXPECT_EQ(i.console.find("cad-ran", i.console.find("cad-ran") + 7), std::string::npos);
    // The quick entry is no longer in the table: no more starts.
    i.type("sleep 2; echo checked-$((3+4))\n");
    EXPECT_TRUE(i.expect("checked-7"));
    EXPECT_EQ(read_file(i.t / "quick"), quick);

    i.type(i.t.path + "/halt\n");
    EXPECT_TRUE(i.expect("Requesting system halt"));
    EXPECT_TRUE(ended_by(i.finish(), SIGINT));
}

TEST(Init, SignalsWhileAnEntryRunsWaitForIt)
{
    // While the Ctrl-Alt-Del entry runs, a storm of SIGINT and SIGHUP
    // comes in: neither starts the entry again nor reloads the table under
    // it; once it has ended the reload is done (and arms Ctrl-Alt-Del
    // again). A halt is carried out at once, even while an entry runs.
    const std::string tab = "::askfirst:/bin/sh\n"
                            "::ctrlaltdel:/bin/sh -c 'echo cad-start; read x < @/go; echo cad-end'\n"
                            "::shutdown:/bin/echo shutdown-ran\n";
    ns_init i(tab);
    console_pty second; // a terminal of an entry the reload adds
    ASSERT_EQ(mkfifo((i.t / "go").c_str(), 0600), 0);
    EXPECT_TRUE(i.expect("Please press Enter to activate this console. "));
    i.type("\nkill -INT 1\n");
    EXPECT_TRUE(i.expect("cad-start"));
    i.write_inittab(tab + "::respawn:/bin/sh -c 'echo new >> @/marks; exec sleep 1000'\n" +
                    second.slave() + "::askfirst:/bin/echo on-second\n");
    i.type("n=0; while [ $n -lt 100 ]; do kill -HUP 1; kill -INT 1; n=$((n+1)); done; sleep 1; "
           "echo storm-$((1+1))\n");
    EXPECT_TRUE(i.expect("storm-2"));
    EXPECT_EQ(i.log().find("reloading"), std::string::npos) << i.log();
    EXPECT_EQ(read_file(i.t / "marks"), "");
    i.type("echo > " + i.t.path + "/go\n");
    EXPECT_TRUE(i.expect("cad-end"));
    EXPECT_TRUE(i.file_gets(i.t / "marks", "new\n"));
    EXPECT_TRUE(i.file_gets(i.t / "log", "reloading /etc/inittab"));
    size_t first = i.console.find("cad-start");
    EXPECT_EQ(i.console.find("cad-start", first + 1), std::string::npos) << i.console;
    // The new askfirst entry is started although no child has ended.
    EXPECT_TRUE(second.expect("Please press Enter to activate this console. "));
    second.type("\n");
    EXPECT_TRUE(second.expect("on-second"));

    i.type("kill -INT 1\n");
    EXPECT_TRUE(i.expect("cad-start"));
    i.type("kill -USR1 1\n");
    EXPECT_TRUE(i.expect("shutdown-ran"));
    EXPECT_TRUE(i.expect("Requesting system halt"));
    EXPECT_TRUE(ended_by(i.finish(), SIGINT));
}

TEST(Init, RestartReplacesInit)
{
    ns_init i("::sysinit:/bin/echo sysinit-ran\n"
              "::restart:init\n"
              "::askfirst:/bin/sh\n");
    EXPECT_TRUE(i.expect("sysinit-ran"));
    EXPECT_TRUE(i.expect("Please press Enter to activate this console. "));
    i.type("\nkill -QUIT 1\n");
    EXPECT_TRUE(i.expect("\rThe system is going down NOW!\n"));
    EXPECT_TRUE(i.expect("\rSending SIGKILL to all processes\n"));
    // The new init starts from the beginning, as process 1 again.
    EXPECT_TRUE(i.expect("sysinit-ran"));
    EXPECT_TRUE(i.expect("Please press Enter to activate this console. "));
    i.type("\nkill -USR2 1\n");
    EXPECT_TRUE(i.expect("Requesting system poweroff"));
    EXPECT_TRUE(ended_by(i.finish(), SIGINT));
}

TEST(Init, CommandsThroughTheShellAndBadCommands)
{
    ns_init i("::sysinit:echo $((6*7)) > @/shell-out\n"
              "::sysinit:/no/such/program arg\n"
              "tty-none-such::sysinit:/bin/echo never\n"
              "::once:@/kovanix true\n"
              "::once:@/poweroff\n");
    EXPECT_TRUE(i.expect("Cannot run '/no/such/program': No such file or directory"));
    EXPECT_TRUE(i.expect("Requesting system poweroff"));
    EXPECT_TRUE(ended_by(i.finish(), SIGINT));
    EXPECT_EQ(read_file(i.t / "shell-out"), "42\n");
    // A terminal that cannot be opened drops its entry silently.
    EXPECT_EQ(i.console.find("never"), std::string::npos);
}

TEST(Init, LongLinesAndCarriageReturnsInTheTable)
{
    // A line too long for an entry is refused whole: its tail is no entry
    // of its own. A table with CR LF line ends runs as one with LF.
    std::string flood(1100, 'a'), long_command(300, 'b');
    ns_init i("::once:echo " + flood + "::once:touch @/tail-ran\n"
              "::sysinit:echo " + long_command + " > @/long-ran\n"
              "::sysinit:echo crlf > @/crlf-out\r\n"
              "::once:@/poweroff\r\n");
    EXPECT_TRUE(i.expect("Bad inittab entry: ::once:echo aaaa"));
    EXPECT_TRUE(i.expect("Bad inittab entry: ::sysinit:echo bbbb"));
    EXPECT_TRUE(i.expect("Requesting system poweroff"));
    EXPECT_TRUE(ended_by(i.finish(), SIGINT));
    EXPECT_EQ(read_file(i.t / "crlf-out"), "crlf\n");
    struct stat st;
    EXPECT_NE(stat((i.t / "tail-ran").c_str(), &st), 0);
    EXPECT_NE(stat((i.t / "long-ran").c_str(), &st), 0);
    EXPECT_EQ(i.console.find("Cannot run"), std::string::npos) << i.console;
}

TEST(Init, BuiltInTableWithoutInittab)
{
    // No /etc/inittab, no /etc/init.d/rcS, and a /dev without tty2 to tty4
    // and without the log device: the built-in table runs, its missing
    // start script is reported (on the console alone, after a note that the
    // log cannot be opened), and only the console's shell is left. The run
    // ends by SIGKILL from outside, so that the built-in shutdown entries
    // never run here.
    ns_init i("", "[ -d /etc/init.d ] && mount -t tmpfs tmpfs /etc/init.d; "
                  "mkdir @/pts; mount --bind /dev/pts @/pts; : > @/null; mount --bind /dev/null @/null; "
                  "mount -t tmpfs tmpfs /dev; mkdir /dev/pts; mount --move @/pts /dev/pts; "
                  ": > /dev/null; mount --move @/null /dev/null; ",
              false);
    EXPECT_TRUE(i.expect("init: can't log to /dev/tty5\n\rCannot run '/etc/init.d/rcS': No such file or directory"));
    EXPECT_TRUE(i.expect("\nPlease press Enter to activate this console. "));
    i.type("\necho \"[$0]\"; sleep 2; echo done-$((1+1))\n");
    EXPECT_TRUE(i.expect("[-sh]"));
    EXPECT_TRUE(i.expect("done-2"));
    // The shells for tty2 to tty4 were dropped, not tried and failed.
    EXPECT_EQ(i.console.find("Can't open"), std::string::npos) << i.console;
}

TEST(MakeRun, BootsTheStagingRootAndPowersOff)
{
    // scripts/run.sh on a terminal of its own, as "make run" starts it.
    temp_dir t;
    console_pty c;
    std::string tty = c.slave();
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int fd = open(tty.c_str(), O_RDWR); // the controlling terminal
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        execlp("sh", "sh", SOURCE_DIR "/scripts/run.sh", BUILD_DIR, (t / "root").c_str(), (char *)nullptr);
        _exit(127);
    }
    EXPECT_TRUE(c.expect("Please press Enter to activate this console. "));
    c.type("\n");
    c.type("echo ok-$((2+2)); ps\n");
    EXPECT_TRUE(c.expect("ok-4"));
    EXPECT_TRUE(c.expect("    1 root"));
    // Leaving the shell gives the console's prompt again, and a new shell.
    c.type("exit\n");
    EXPECT_TRUE(c.expect("Please press Enter to activate this console. "));
    c.type("\necho again-$((3+3))\n");
    EXPECT_TRUE(c.expect("again-6"));
    c.type("poweroff\n");
    EXPECT_TRUE(c.expect("Requesting system poweroff\n"));
    EXPECT_TRUE(c.expect("kovanix: powered off\n"));
    int status = c.wait_exit(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Init, LinuxrcRunsItsTableAsAnyProcess)
{
    // As linuxrc (an initial RAM disk's start program) init runs with
    // another process id; poweroff signals it instead of process 1, here a
    // shell that only waits. The kernel call then ends the namespace.
    ns_init i("::sysinit:/bin/sh -c 'echo linuxrc-ran-pid1-is-$(cat /proc/1/comm)'\n"
              "::once:@/poweroff\n"
              "::shutdown:/bin/echo shutdown-ran\n",
              "", true, "@/linuxrc & wait; sleep 1000");
    EXPECT_TRUE(i.expect("linuxrc-ran-pid1-is-sh\n"));
    EXPECT_TRUE(i.expect("shutdown-ran"));
    EXPECT_TRUE(i.expect("\rRequesting system poweroff\n"));
    EXPECT_TRUE(ended_by(i.finish(), SIGINT));
}

TEST(Init, SingleUserModeIgnoresTheTable)
{
    // "single": no table, only a shell on the console, started again when
    // it ends; the argument is exported as RUNLEVEL.
    ns_init i("::sysinit:/bin/echo table-ran\n", "", true, "exec @/init single");
    i.type("echo \"[$0] [$RUNLEVEL]\"; exit\n");
    EXPECT_TRUE(i.expect("[-sh] [single]"));
    i.type("echo second-$((4+4))\n");
    EXPECT_TRUE(i.expect("second-8"));
    i.type(i.t.path + "/halt\n");
    EXPECT_TRUE(i.expect("Requesting system halt"));
    EXPECT_TRUE(ended_by(i.finish(), SIGINT));
    EXPECT_EQ(i.console.find("table-ran"), std::string::npos);
}

TEST(Init, UsageOutsideProcessOne)
{
    // Not process 1 and not linuxrc: usage, failure.
    auto r = run({"init"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: init"), std::string::npos) << r.err;
}

TEST(Init, RetriesWhenForkFails)
{
    // A pids cgroup that lets init have no further process: the version 1
    // pids hierarchy where there is one, else the unified hierarchy with
    // its pids controller switched on for the children of the root.
    std::string base = "/sys/fs/cgroup/pids";
    struct stat st;
    if (stat(base.c_str(), &st) != 0) {
        base = "/sys/fs/cgroup";
        ASSERT_NE(read_file(base + "/cgroup.controllers").find("pids"), std::string::npos)
            << "no pids cgroup controller";
        write_file(base + "/cgroup.subtree_control", "+pids");
    }
    std::string cg = base + "/kovanix-init-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(cg.c_str(), 0755), 0) << cg << ": " << strerror(errno);
    ns_init i("::sysinit:/bin/sh -c 'echo ready; read x < @/go'\n"
              "::respawn:/bin/sh -c 'echo started >> @/marks; exec sleep 1000'\n",
              "echo $$ > " + cg + "/cgroup.procs; ");
    i.cgroup = cg;
    ASSERT_EQ(mkfifo((i.t / "go").c_str(), 0600), 0);
    EXPECT_TRUE(i.expect("ready"));
    // Room for init alone (with whatever threads it has of its own) once
    // the sysinit entry's keeper and shell have ended.
    std::string children = read_file("/proc/" + std::to_string(i.pid) + "/task/" +
                                     std::to_string(i.pid) + "/children");
    pid_t init_pid = pid_t(std::stoi(children));
    std::string status = read_file("/proc/" + std::to_string(init_pid) + "/status");
    int threads = std::stoi(status.substr(status.find("Threads:") + 8));
    write_file(cg + "/pids.max", std::to_string(threads));
    write_file(i.t / "go", "\n");
    EXPECT_TRUE(i.expect("\rCan't fork\n"));
    EXPECT_TRUE(i.expect("\rCan't fork\n")); // tried again
    EXPECT_EQ(read_file(i.t / "marks"), "");
    write_file(cg + "/pids.max", "max");
    EXPECT_TRUE(i.file_gets(i.t / "marks", "started\n"));
    // Power off by signal from outside the namespace.
    kill(init_pid, SIGUSR2);
    EXPECT_TRUE(i.expect("Requesting system poweroff"));
    EXPECT_TRUE(ended_by(i.finish(), SIGINT));
}

TEST(Halt, RefusedSignalAndBadUse)
{
    // As an ordinary user the signal to process 1 is refused ("no", 255).
    // Run inside a namespace so that it could never reach the real init.
    temp_dir t;
    std::string link = t / "halt";
    ASSERT_EQ(symlink(kovanix_bin, link.c_str()), 0);
    chmod(t.path.c_str(), 0755);
    auto r = host_sh("unshare --pid --fork --mount-proc sh -c 'setpriv --reuid=65534 --regid=65534 "
                     "--clear-groups " + link + " -n; echo status=$?'");
    EXPECT_EQ(r.out, "status=255\n");
    EXPECT_EQ(r.err, "halt: no\n");
    EXPECT_EQ(run({"halt", "-x"}).status, 1);
    EXPECT_EQ(run({"reboot", "-d", "x"}).status, 1);
    EXPECT_EQ(run({"reboot", "-d", "4294967296"}).status, 1); // past 32 bits
}

TEST(Halt, SignalsARunningLinuxrcInsteadOfInit)
{
    // A process called linuxrc (an initial RAM disk's start program) gets
    // the signal; process 1 of the namespace (a shell here) does not.
    temp_dir t;
    ASSERT_EQ(symlink(kovanix_bin, (t / "poweroff").c_str()), 0);
    auto r = host_sh("unshare --pid --fork --kill-child --mount-proc sh -c '"
                     "cp /bin/sleep " + t.path + "/linuxrc; " + t.path + "/linuxrc 100 & p=$!; "
                     "until grep -q linuxrc /proc/$p/comm; do sleep 0.1; done; " + t.path + "/poweroff -n; echo st=$?; wait $p; echo w=$?'");
    EXPECT_EQ(r.out, "st=0\nw=" + std::to_string(128 + SIGUSR2) + "\n") << r.err;
}

TEST(Halt, LinuxrcOfAnotherUserIsNotInit)
{
    // Any user may run a program called linuxrc: only one that runs as
    // root stands in for init, so this one is left alone and process 1 of
    // the namespace gets the signal (which a shell there ignores).
    temp_dir t;
    ASSERT_EQ(symlink(kovanix_bin, (t / "poweroff").c_str()), 0);
    auto r = host_sh("chmod 755 " + t.path + " && unshare --pid --fork --kill-child --mount-proc sh -c '"
                     "cp /bin/sleep " + t.path + "/linuxrc; setpriv --reuid=65534 --regid=65534 --clear-groups " +
                     t.path + "/linuxrc 100 & p=$!; "
                     "until grep -q linuxrc /proc/$p/comm; do sleep 0.1; done; " + t.path +
                     "/poweroff -n; echo st=$?; kill $p; wait $p; echo w=$?'");
    EXPECT_EQ(r.out, "st=0\nw=" + std::to_string(128 + SIGTERM) + "\n") << r.err;
}

TEST(Mesg, ChangesTheTerminalMode)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(m);
    unlockpt(m);
    std::string slave = ptsname(m);
    struct mesg_case {
        mode_t before;
        std::string arg;
        std::string out;
        mode_t after;
    } cases[] = {
        {0622, "n", "", 0600}, {0600, "y", "", 0622}, {0620, "", "is y\n", 0620},
        {0600, "", "is n\n", 0600}, {0602, "nope", "", 0600},
    };
    for (auto &c : cases) {
        chmod(slave.c_str(), c.before);
        std::string cmd = std::string(kovanix_bin) + " mesg " + c.arg + " 2<>" + slave;
        auto r = host_sh(cmd);
        EXPECT_EQ(r.status, 0) << c.arg;
        EXPECT_EQ(r.out, c.out) << c.arg;
        struct stat st;
        stat(slave.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, c.after) << c.arg;
    }
    close(m);
    EXPECT_EQ(run({"mesg", "x"}).status, 1);
    EXPECT_EQ(run({"mesg", "y", "n"}).status, 1);
    auto not_tty = run({"mesg"});
    EXPECT_EQ(not_tty.status, 1);
    EXPECT_EQ(not_tty.err, "mesg: ttyname: Inappropriate ioctl for device\n");
}

} // namespace
