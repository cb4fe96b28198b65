// ps, top, pidof, kill, killall, renice, free and uptime against the real
// /proc, side by side with procps on the same processes.
#include "harness/harness.h"
#include "systools/sysinfo.h"

#include <csignal>
#include <cstring>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b);
}

// A process name of this test run alone (at most 15 characters), so that
// runs of other configurations at the same time do not meet our processes.
std::string own_name(const char *prefix)
{
    return (prefix + std::to_string(getpid())).substr(0, 15);
}

std::string procps(const std::string &args)
{
    return trim(host_sh("ps " + args).out);
}

// A sleeping process started from a copy of sleep under the given name,
// with extra arguments; killed and reaped at the end.
struct named_sleeper {
    temp_dir dir;
    pid_t pid = -1;
    std::string name;
    named_sleeper(const std::string &n, std::vector<std::string> extra = {}) : name(n)
    {
        std::string prog = dir / n;
        EXPECT_EQ(host_sh("cp /bin/sleep '" + prog + "'").status, 0);
        pid = fork();
        if (pid == 0) {
            std::vector<std::string> args = {n, "1000"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char *> v;
            for (auto &a : args)
                v.push_back(a.data());
            v.push_back(nullptr);
            execv(prog.c_str(), v.data());
            _exit(127);
        }
        std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
        for (int i = 0; i < 5000; i++) {
            std::string st = read_file(stat_path);
            auto close = st.rfind(") ");
            if (st.find("(" + n.substr(0, 15) + ")") != std::string::npos && close != std::string::npos &&
                st[close + 2] == 'S')
                break;
            usleep(1000);
        }
    }
    ~named_sleeper() { stop(); }
    int stop()
    {
        if (pid < 0)
            return -1;
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        return st;
    }
    std::string spid() const { return std::to_string(pid); }
};

std::string line_of(const std::string &out, pid_t pid)
{
    std::istringstream in(out);
    std::string line;
    char want[16];
    snprintf(want, sizeof want, "%5d ", int(pid));
    while (std::getline(in, line))
        if (line.compare(0, strlen(want), want) == 0)
            return line;
    return "";
}

TEST(Ps, MatchesProcpsOnTheSameProcesses)
{
    // Names with blanks and ") " inside, and a command line longer than a line.
    named_sleeper a("odd) (name x"), b("plain-sleeper", std::vector<std::string>(40, "0"));
    auto r = run({"ps"});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.out.substr(0, r.out.find('\n')), "  PID  Uid        VSZ Stat Command");
    for (auto *s : {&a, &b}) {
        std::string line = line_of(r.out, s->pid);
        ASSERT_FALSE(line.empty()) << s->name;
        char user[32] = "", stat[8] = "";
        unsigned pid = 0;
        unsigned long vsz = 0;
        ASSERT_EQ(sscanf(line.c_str(), "%u %31s %lu %7s", &pid, user, &vsz, stat), 4) << line;
        EXPECT_EQ(std::string(user), procps("-o user= -p " + s->spid()));
        EXPECT_EQ(std::to_string(vsz), procps("-o vsz= -p " + s->spid()));
        EXPECT_EQ(stat[0], procps("-o stat= -p " + s->spid())[0]);
        // The command line starts at column 27 and is cut at 79.
        EXPECT_LE(line.size(), 79u);
        std::string args = procps("-o args= -ww -p " + s->spid());
        EXPECT_EQ(trim(line.substr(26)), trim(args.substr(0, 79 - 26))) << line;
    }
    EXPECT_EQ(line_of(r.out, a.pid).substr(26), "odd) (name x 1000 ");
    EXPECT_EQ(line_of(r.out, b.pid).size(), 79u);

    // A kernel thread: its name in brackets, no size.
    std::string kthread = line_of(r.out, 2);
    EXPECT_EQ(kthread, "    2 root            SW  [kthreadd]");

    // A zombie has no command line either; its name is its own choice,
    // and control bytes in it show as '?'.
    named_sleeper z("esc\x1b[2J\tname");
    kill(z.pid, SIGKILL);
    for (int i = 0; i < 5000 && read_file("/proc/" + z.spid() + "/stat").find(") Z") == std::string::npos; i++)
        usleep(1000);
    std::string zline = line_of(run({"ps"}).out, z.pid);
    EXPECT_EQ(zline.substr(zline.size() - 14), "[esc?[2J?name]") << zline;

    // Every process that procps sees both before and after our run is in
    // our list.
    auto pids = [] {
        std::istringstream in(host_sh("ps -e -o pid=").out);
        std::vector<unsigned> v;
        for (unsigned p; in >> p;)
            v.push_back(p);
        return v;
    };
    auto before = pids();
    auto ours = run({"ps"}).out;
    auto after = pids();
    for (unsigned p : before)
        if (std::find(after.begin(), after.end(), p) != after.end()) {
            EXPECT_FALSE(line_of(ours, pid_t(p)).empty()) << p;
        }
}

TEST(Top, BatchScreenMatchesTheProcesses)
{
    named_sleeper a("top) sleeper");
    named_sleeper esc("esc\x1b[2J\tname"); // control bytes show as '?'
    auto r = run({"top", "-b", "-n", "1", "-d", "0"}, {.env = {"COLUMNS=200"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    std::string esc_line = line_of(r.out, esc.pid);
    EXPECT_EQ(esc_line.substr(esc_line.size() - 12), "esc?[2J?name");
    std::istringstream in(r.out);
    std::string mem, load, header;
    std::getline(in, mem);
    std::getline(in, load);
    std::getline(in, header);
    EXPECT_TRUE(std::regex_match(mem, std::regex(
        "Mem: \\d+K used, \\d+K free, \\d+K shrd, \\d+K buff, \\d+K cached"))) << mem;
    EXPECT_TRUE(std::regex_match(load, std::regex("Load average: [0-9.]+ [0-9.]+ [0-9.]+"))) << load;
    EXPECT_EQ(header, "  PID USER     STATUS   VSZ  PPID %CPU %MEM COMMAND");

    std::string line = line_of(r.out, a.pid);
    ASSERT_FALSE(line.empty()) << r.out;
    char user[32];
    unsigned pid, ppid;
    char state[4];
    unsigned long vsz;
    ASSERT_EQ(sscanf(line.c_str(), "%u %31s %3s %lu %u", &pid, user, state, &vsz, &ppid), 5) << line;
    EXPECT_EQ(std::to_string(vsz), procps("-o vsz= -p " + a.spid()));
    EXPECT_EQ(ppid, unsigned(getpid()));
    EXPECT_EQ(line.substr(line.size() - 12), "top) sleeper");
    EXPECT_EQ(line.substr(38, 6), "  0.0 "); // a sleeper uses no CPU
    // Batch mode shows every process, not one screen.
    EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\n'), 30);
}

TEST(Top, KeysOnATerminal)
{
    // Typed ahead: N sorts by pid (larger first) from the next screen on,
    // q ends top; the terminal's modes are as before afterwards.
    auto r = run_on_pty({"sh", "-c", std::string(kovanix_bin) + " top -d 1 -n 100; echo top=$?; stty -a"},
                        "Nq", {.program = "/bin/sh"});
    const std::string clear = "\x1b[H\x1b[J", header = "\x1b[7m  PID USER";
    size_t first = r.out.find(clear), second = r.out.find(clear, first + 1);
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(clear, second + 1), std::string::npos);
    std::istringstream screen(r.out.substr(r.out.find(header, second), r.out.find("top=") - second));
    std::string line;
    std::getline(screen, line);
    std::vector<unsigned> pids;
    for (unsigned pid; std::getline(screen, line) && std::istringstream(line) >> pid;)
        pids.push_back(pid);
    EXPECT_GT(pids.size(), 3u) << r.out;
    EXPECT_TRUE(std::is_sorted(pids.rbegin(), pids.rend())) << r.out;
    EXPECT_NE(r.out.find("top=0"), std::string::npos);
    EXPECT_NE(r.out.find(" icanon "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" echo "), std::string::npos) << r.out;
}

TEST(Top, WidthAndBadOptions)
{
    auto r = run({"top", "-b", "-n", "1", "-d", "0"}, {.env = {"COLUMNS=50"}});
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        EXPECT_LE(line.size(), 50u) << line;
    EXPECT_EQ(run({"top", "-n", "x"}).status, 1);
    // Not batch, and standard input gives nothing to read: status 1.
    EXPECT_EQ(run({"top", "-n", "5", "-d", "0"}).status, 1);
}

TEST(Pidof, MatchesProcps)
{
    std::string name = own_name("pidof-");
    named_sleeper a(name), b(name);
    auto ours = run({"pidof", name});
    EXPECT_EQ(ours.status, 0);
    EXPECT_EQ(ours.out, host_sh("pidof " + name).out);
    EXPECT_EQ(ours.out, b.spid() + " " + a.spid() + "\n");

    auto one = run({"pidof", "-s", name});
    EXPECT_EQ(one.out, b.spid() + "\n");
    auto omit = run({"pidof", "-o", b.spid(), name, "no-such-name"});
    EXPECT_EQ(omit.out, a.spid() + "\n");

    auto none = run({"pidof", "no-such-name"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "\n");
    // Only omitted matches: nothing printed, so no success.
    auto only_omitted = run({"pidof", "-o", a.spid(), "-o", b.spid(), name});
    EXPECT_EQ(only_omitted.status, 1);
}

TEST(Pidof, OmitsTheCallingScript)
{
    temp_dir t;
    std::string name = own_name("pidofs");
    std::string script = t / name;
    write_file(script, "#!/bin/sh\n" + std::string(kovanix_bin) + " pidof -o %PPID " + name + "\necho status $?\n", 0755);
    auto r = host_sh(script);
    EXPECT_EQ(r.out, "\nstatus 1\n");
}

TEST(Kill, SignalsAndStatuses)
{
    named_sleeper a("kill-target");
    auto r = run({"kill", "-USR1", a.spid()});
    EXPECT_EQ(r.status, 0) << r.err;
    int st = 0;
    waitpid(a.pid, &st, 0);
    a.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGUSR1);

    named_sleeper b("kill-target");
    EXPECT_EQ(run({"kill", "-s", b.spid()}).status, 1); // -s is no signal name
    EXPECT_EQ(run({"kill", "-sigterm", "--", b.spid()}).status, 0);
    waitpid(b.pid, &st, 0);
    b.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);

    struct kill_case {
        std::vector<std::string> argv;
        int status;
        std::string out, err;
    } cases[] = {
        {{"kill"}, 1, "", "kill: You need to specify whom to kill\n"},
        {{"kill", "-9"}, 1, "", "kill: You need to specify whom to kill\n"},
        {{"kill", "-9", "abc"}, 1, "", "kill: bad pid 'abc'\n"},
        {{"kill", "-FOO", "1"}, 1, "", "kill: bad signal name 'FOO'\n"},
        // a number past int is no signal, not 15 after a cut to 32 bits
        {{"kill", "-4294967311", "999999999"}, 1, "", "kill: bad signal name '4294967311'\n"},
        {{"kill", "-l", "9"}, 0, "KILL\n", ""},
        {{"killall", "-l", "9"}, 0, "KILL\n", ""},
        {{"kill", "-l", "KILL", "sigusr2", "137"}, 0, "9\n12\nKILL\n", ""},
        {{"kill", "-l", "FOO"}, 1, "", "kill: unknown signal 'FOO'\n"},
        {{"kill", "-0", " -" + std::to_string(getpgrp())}, 0, "", ""}, // the shell's group form
        {{"kill", "-0", "999999999"}, 1, "", "kill: cannot kill pid 999999999: No such process\n"},
    };
    for (auto &c : cases) {
        auto k = run(c.argv);
        EXPECT_EQ(k.status, c.status) << c.argv.back();
        EXPECT_EQ(k.out, c.out) << c.argv.back();
        EXPECT_EQ(k.err, c.err) << c.argv.back();
    }
    auto list = run({"kill", "-l"});
    EXPECT_EQ(list.out.substr(0, 13), "HUP\nINT\nQUIT\n");
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 31);
}

TEST(Kill, FailureCountsDoNotWrap)
{
    for (int n : {3, 256, 300}) {
        std::vector<std::string> argv = {"kill", "-0"};
        for (int i = 0; i < n; i++)
            argv.push_back("bad");
        EXPECT_EQ(run(argv).status, n > 255 ? 255 : n) << n;
        std::vector<std::string> names = {"killall", "-q", "-0"};
        for (int i = 0; i < n; i++)
            names.push_back("no-such-name-" + std::to_string(i));
        EXPECT_EQ(run(names).status, n > 255 ? 255 : n) << n;
    }
}

TEST(Killall, ByNameAsProcpsDoes)
{
    std::string name = own_name("killall-");
    named_sleeper a(name), b(name);
    auto r = run({"killall", "-9", name});
    EXPECT_EQ(r.status, 0) << r.err;
    for (auto *s : {&a, &b}) {
        int st;
        ASSERT_EQ(waitpid(s->pid, &st, 0), s->pid);
        s->pid = -1;
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
    }

    auto none = run({"killall", name});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "killall: " + name + ": no process killed\n");
    // procps agrees that nothing is left.
    EXPECT_EQ(host_sh("killall -0 " + name + " 2>/dev/null").status, 1);
    auto quiet = run({"killall", "-q", name});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(run({"killall", "-q"}).status, 1); // usage
    // killall does not signal itself: started through a link of a name of
    // its own, it is the only process of that name.
    temp_dir t;
    std::string link = own_name("kovanix"); // still the kovanix applet
    ASSERT_EQ(symlink(kovanix_bin, (t / link).c_str()), 0);
    auto self = host_sh(t / link + " killall -0 " + link);
    EXPECT_EQ(self.status, 1);
    EXPECT_EQ(self.err, "killall: " + link + ": no process killed\n");
}

int nice_of(pid_t pid)
{
    return std::stoi(procps("-o ni= -p " + std::to_string(pid)));
}

TEST(Renice, SetsAndChangesNiceValues)
{
    named_sleeper a("renice-a"), b("renice-b");
    EXPECT_EQ(run({"renice", "-n", "5", "-p", a.spid(), b.spid()}).status, 0);
    EXPECT_EQ(nice_of(a.pid), 5);
    EXPECT_EQ(nice_of(b.pid), 5);
    EXPECT_EQ(run({"renice", "-n2", a.spid()}).status, 0);
    EXPECT_EQ(nice_of(a.pid), 7);
    EXPECT_EQ(run({"renice", "3", "-p" + b.spid()}).status, 0);
    EXPECT_EQ(nice_of(b.pid), 3);

    auto bad = run({"renice", "1", "x1", a.spid()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "renice: bad value: x1\n");
    EXPECT_EQ(nice_of(a.pid), 1); // the good id after it was still done
    auto user = run({"renice", "1", "-u", "no-such-user-here"});
    EXPECT_EQ(user.status, 1);
    EXPECT_EQ(user.err, "renice: unknown user: no-such-user-here\n");
    auto gone = run({"renice", "-n", "1", "999999999"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "renice: getpriority: No such process\n");
    EXPECT_EQ(run({"renice"}).status, 1);
    EXPECT_EQ(run({"renice", "1073741824", "1"}).status, 1);
    EXPECT_EQ(run({"renice", "5"}).status, 1);
}

TEST(Free, TotalsMatchProcps)
{
    auto r = run({"free"});
    ASSERT_EQ(r.status, 0);
    std::istringstream in(r.out);
    std::string head, label;
    std::getline(in, head);
    EXPECT_EQ(head, "              total         used         free       shared      buffers");
    long long total, used, free_kib, shared, buffers;
    in >> label >> total >> used >> free_kib >> shared >> buffers;
    EXPECT_EQ(label, "Mem:");
    EXPECT_EQ(total - free_kib, used);
    long long ref_total = std::stoll(trim(host_sh("free -k | awk '/^Mem:/ {print $2}'").out));
    long long ref_swap = std::stoll(trim(host_sh("free -k | awk '/^Swap:/ {print $2}'").out));
    long long swap;
    in >> label >> swap;
    if (device_build()) {
        // The emulator hands the 64-bit host's byte counts to the 32-bit
        // program cut to 32 bits.
        ref_total = ((ref_total << 10) & 0xFFFFFFFFLL) >> 10;
        ref_swap = ((ref_swap << 10) & 0xFFFFFFFFLL) >> 10;
    }
    EXPECT_EQ(total, ref_total);
    EXPECT_EQ(swap, ref_swap);
    EXPECT_EQ(run({"free", "-m"}).status, 1);
}

std::string captured(void (*fill)(FILE *))
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    fill(f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

TEST(Free, MemoryUnitsBelowOneKibibyte)
{
    static struct sysinfo si;
    for (unsigned unit : {0u, 1u, 4u, 512u, 4096u}) {
        si = {};
        si.mem_unit = unit;
        unsigned u = unit ? unit : 1;
        si.totalram = 1048576u * 4 / u; // 4 MiB
        si.freeram = 1048576u / u;
        si.sharedram = 8192 / u;
        si.bufferram = 4096 / u;
        si.totalswap = 2097152u / u;
        si.freeswap = 2097152u / u;
        std::string out = captured([](FILE *f) { print_memory_table(f, si); });
        EXPECT_EQ(out,
                  "              total         used         free       shared      buffers\n"
                  "  Mem:         4096         3072         1024            8            4\n"
                  " Swap:         2048            0         2048\n"
                  "Total:         6144         3072         3072\n")
            << unit;
    }
}

TEST(Uptime, LineFormats)
{
    static struct sysinfo si;
    static struct tm now;
    now = {};
    now.tm_hour = 9;
    now.tm_min = 5;
    now.tm_sec = 7;
    struct uptime_case {
        long uptime;
        std::string text;
    } cases[] = {
        {86400 + 1800, " 09:05:07 up 1 day, 30 min, "},
        {2 * 86400 + 3 * 3600 + 4 * 60, " 09:05:07 up 2 days,  3:04, "},
        {59, " 09:05:07 up 0 min, "},
        {11 * 3600, " 09:05:07 up 11:00, "},
    };
    for (auto &c : cases) {
        si = {};
        si.uptime = c.uptime;
        si.loads[0] = 65536 + 32768; // 1.50
        si.loads[1] = 65536 / 4;     // 0.25
        si.loads[2] = 3 * 65536;
        std::string out = captured([](FILE *f) { print_uptime_line(f, now, si); });
        EXPECT_EQ(out, c.text + "load average: 1.50, 0.25, 3.00\n");
    }

    auto r = run({"uptime"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(
        " \\d\\d:\\d\\d:\\d\\d up .*load average: \\d+\\.\\d\\d, \\d+\\.\\d\\d, \\d+\\.\\d\\d\n"))) << r.out;
    // The same "up" part as procps. The kernel's uptime rounds up to the
    // next second where procps reads /proc/uptime down, so for a second
    // before each minute turns the two differ: try again past it.
    auto up_part = [](const std::string &line) { return line.substr(10, line.find(',') - 10); };
    std::string ours, ref;
    for (int attempt = 0; attempt < 50 && (ours.empty() || ours != ref); attempt++) {
        if (attempt)
            usleep(100000);
        ours = up_part(run({"uptime"}).out);
        ref = up_part(host_sh("uptime").out);
    }
    EXPECT_EQ(ours, ref);
}

} // namespace
