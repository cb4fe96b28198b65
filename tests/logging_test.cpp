// System logging: syslogd in a namespace of its own (its own /dev/log and
// console), fed by raw datagrams, by the C library's syslog through our
// logger and by util-linux logger as a peer, every line checked field by
// field; klogd and dmesg on this kernel, with test lines of their own in
// the kernel's buffer. Calls that would change the kernel's state for
// everyone (clearing the buffer, the console's level) run under strace,
// which records them and answers them in the kernel's place.
#include "daemon_ns.h"

#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

using namespace daemon_test;

namespace {

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

const char ns_bin_placeholder[] = "@BIN@";

std::vector<std::string> split_lines(const std::string &s)
{
    std::vector<std::string> v;
    for (size_t at = 0, nl; at < s.size(); at = nl + 1) {
        nl = s.find('\n', at);
        if (nl == std::string::npos)
            nl = s.size();
        v.push_back(s.substr(at, nl - at));
    }
    return v;
}

// The time stamps of the seconds from..to, as syslogd writes them.
std::set<std::string> stamps_between(time_t from, time_t to)
{
    std::set<std::string> s;
    for (time_t t = from; t <= to; t++) {
        char buf[32];
        ctime_r(&t, buf);
        s.insert(std::string(buf + 4, 15));
    }
    return s;
}

// One line of the log: "STAMP HOST FACILITY.PRIORITY TEXT".
struct log_line {
    std::string stamp, host, field, text;
};

log_line split_log_line(const std::string &l)
{
    log_line r;
    if (l.size() < 16 || l[15] != ' ')
        return r;
    r.stamp = l.substr(0, 15);
    size_t h = l.find(' ', 16), f = h == std::string::npos ? h : l.find(' ', h + 1);
    if (f == std::string::npos)
        return r;
    r.host = l.substr(16, h - 16);
    r.field = l.substr(h + 1, f - h - 1);
    r.text = l.substr(f + 1);
    return r;
}

struct syslog_ns : daemon_ns {
    std::string log = t / "messages";
    time_t started = time(nullptr);

    explicit syslog_ns(const std::string &options = "", const std::string &setup = "", bool start_now = true)
        : daemon_ns(setup, {"syslogd", "logger", "klogd", "dmesg"})
    {
        if (start_now)
            start("-O " + log + " " + options);
    }
    void start(const std::string &options, const std::string &file = "")
    {
        auto r = sh("syslogd " + options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(wait_for("syslogd started", file)) << "syslogd did not start";
    }
    bool wait_for(const std::string &text, const std::string &file = "") const
    {
        return wait_until([&] { return contains(read_file(file.empty() ? log : file), text); });
    }
    // Sends one datagram to the namespace's /dev/log.
    void send(const std::string &datagram) const
    {
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un sa = {};
        sa.sun_family = AF_UNIX;
        std::string path = inside("/dev/log");
        strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0) << strerror(errno);
        EXPECT_EQ(::send(fd, datagram.data(), datagram.size(), 0), ssize_t(datagram.size())) << strerror(errno);
        close(fd);
    }
    // Sends an end mark and waits until it is written: everything sent
    // before it is written too (syslogd takes the datagrams in order).
    void sync(const std::string &mark, const std::string &file = "") const
    {
        send("<13>" + mark);
        EXPECT_TRUE(wait_for(mark, file)) << "never saw " << mark;
    }
    // The lines after the start message and before the end mark.
    std::vector<std::string> lines_until(const std::string &mark) const
    {
        std::vector<std::string> v;
        for (auto &l : split_lines(read_file(log))) {
            if (contains(l, mark))
                break;
            if (!contains(l, "syslogd started"))
                v.push_back(l);
        }
        return v;
    }
};

// What syslogd makes of one datagram: the line after its time stamp, and
// the stamp when the message brings one (else the current time).
struct datagram_case {
    std::string datagram, stamp, rest;
};

TEST(syslogd, datagrams_become_lines_field_by_field)
{
    std::string long_ascii(2000, 'a'), long_utf8;
    for (int i = 0; i < 700; i++)
        long_utf8 += "\xc3\xa9"; // e acute
    // 1024 bytes in all are taken: "<13>" and 1020 bytes of text; the
    // UTF-8 one ends after 510 whole characters.
    std::string utf8_kept;
    for (int i = 0; i < 510; i++)
        utf8_kept += "\xc3\xa9";
    const datagram_case cases[] = {
        {"<34>Oct  3 12:00:00 su: failed", "Oct  3 12:00:00", "kvhost auth.crit su: failed"},
        {"no priority at all", "", "kvhost user.notice no priority at all"},
        {"<13>a\ttab", "", "kvhost user.notice a^Itab"},
        {"<13>two\nlines", "", "kvhost user.notice two lines"},
        {"<13>bell\x07 esc\x1b", "", "kvhost user.notice bell^G esc^["},
        {"<0>zero", "", "kvhost kern.emerg zero"},
        {"<191>last", "", "kvhost local7.debug last"},
        {"<100>unnamed facility", "", "kvhost <100> unnamed facility"},
        {"<5000>too big", "", "kvhost user.notice too big"},
        {"<46>syslog info", "", "kvhost syslog.info syslog info"},
        {"<86>Dec 31 23:59:59 cron[1]: x", "Dec 31 23:59:59", "kvhost authpriv.info cron[1]: x"},
        {"<13>Oct  3 12:00:00x", "", "kvhost user.notice Oct  3 12:00:00x"},
        {"<30", "", "kvhost daemon.info "},
        {"<13>" + long_ascii, "", "kvhost user.notice " + std::string(1020, 'a') + " [truncated]"},
        {"<13>" + long_utf8, "", "kvhost user.notice " + utf8_kept + " [truncated]"},
    };
    syslog_ns ns;
    for (auto &c : cases)
        ns.send(c.datagram);
    // Several messages in one datagram, and an empty datagram: ignored.
    ns.send(std::string("<14>first\0<11>second\0", 21));
    ns.send("");
    ns.sync("END-OF-CASES");
    time_t now = time(nullptr);
    auto stamps = stamps_between(ns.started - 1, now + 1);
    auto lines = ns.lines_until("END-OF-CASES");
    ASSERT_EQ(lines.size(), std::size(cases) + 2) << read_file(ns.log);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].datagram.substr(0, 40));
        const std::string &l = lines[i];
        ASSERT_GT(l.size(), 16u);
        if (cases[i].stamp.empty())
            EXPECT_TRUE(stamps.count(l.substr(0, 15))) << l;
        else
            EXPECT_EQ(l.substr(0, 15), cases[i].stamp);
        EXPECT_EQ(l.substr(15), " " + cases[i].rest);
    }
    EXPECT_EQ(split_log_line(lines[std::size(cases)]).text, "first");
    EXPECT_EQ(split_log_line(lines[std::size(cases)]).field, "user.info");
    EXPECT_EQ(split_log_line(lines[std::size(cases) + 1]).field, "user.err");
    // The socket is for everyone, the log for root alone.
    struct stat s;
    ASSERT_EQ(stat(ns.inside("/dev/log").c_str(), &s), 0);
    EXPECT_TRUE(S_ISSOCK(s.st_mode));
    EXPECT_EQ(s.st_mode & 0777, 0666u);
    ASSERT_EQ(stat(ns.log.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
}

// Short lines, the level limit and an ignored -m; the default log file;
// a /dev/log that is a link to the socket.
TEST(syslogd, options_shape_and_filter_lines)
{
    syslog_ns ns("", "mkdir -p /var/log && mount -t tmpfs kvlog /var/log && ln -s kvsock /dev/log", false);
    // The start message is of level info: the limit drops it too.
    auto r = ns.sh("syslogd -S -l 4 -m 20");
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat s;
    ASSERT_TRUE(wait_until([&] { return stat(ns.inside("/dev/kvsock").c_str(), &s) == 0 && (s.st_mode & 0777) == 0666; }));
    EXPECT_TRUE(S_ISSOCK(s.st_mode));
    for (int level = 0; level < 8; level++)
        ns.send("<" + std::to_string(8 + level) + ">Oct  3 12:00:00 level " + std::to_string(level));
    ns.send("<8>END");
    ASSERT_TRUE(ns.wait_for("END", ns.inside("/var/log/messages")));
    auto lines = split_lines(read_file(ns.inside("/var/log/messages")));
    ASSERT_EQ(lines.size(), 5u);
    for (int level = 0; level < 4; level++)
        EXPECT_EQ(lines[size_t(level)], "Oct  3 12:00:00 level " + std::to_string(level));
    EXPECT_EQ(lines[4].substr(15), " END");
}

TEST(syslogd, bad_arguments_end_in_usage)
{
    const std::vector<std::string> cases[] = {
        {"syslogd", "operand"}, {"syslogd", "-l", "0"}, {"syslogd", "-l", "9"}, {"syslogd", "-s", "2097152"},
        {"syslogd", "-b", "100"}, {"syslogd", "-s", "1k"}, {"syslogd", "-x"},
    };
    for (auto &argv : cases) {
        auto r = run(argv);
        EXPECT_EQ(r.status, 1) << argv[1];
        EXPECT_TRUE(contains(r.err, "syslogd")) << r.err;
    }
}

// Lines of 100 bytes each; the start message takes 67.
std::string rotation_line(int n)
{
    std::string text = "rot: line " + std::to_string(100 + n) + " ";
    return "<13>Oct  3 12:00:00 " + text + std::string(64 - text.size(), 'x');
}

std::string rotation_lines(int from, int to)
{
    std::string s;
    for (int n = from; n <= to; n++)
        s += rotation_line(n).substr(4, 16) + "kvhost user.notice " + rotation_line(n).substr(20) + "\n";
    return s;
}

TEST(syslogd, rotation_by_size_keeps_the_old_files_asked_for)
{
    syslog_ns ns("-s 1 -b 2");
    // The line that finds the file past 1 KiB first moves the files along.
    for (int n = 1; n <= 33; n++)
        ns.send(rotation_line(n));
    ns.send("<13>Oct  3 12:00:00 END");
    ASSERT_TRUE(ns.wait_for("END"));
    EXPECT_EQ(read_file(ns.log + ".1"), rotation_lines(11, 21));
    EXPECT_EQ(read_file(ns.log + ".0"), rotation_lines(22, 32));
    EXPECT_EQ(read_file(ns.log), rotation_lines(33, 33) + "Oct  3 12:00:00 kvhost user.notice END\n");
    EXPECT_NE(access((ns.log + ".2").c_str(), F_OK), 0);
}

TEST(syslogd, rotation_count_zero_empties_the_file)
{
    syslog_ns ns("-s 1 -b 0");
    for (int n = 1; n <= 25; n++)
        ns.send(rotation_line(n));
    ns.send("<13>Oct  3 12:00:00 END");
    ASSERT_TRUE(ns.wait_for("END"));
    EXPECT_EQ(read_file(ns.log), rotation_lines(22, 25) + "Oct  3 12:00:00 kvhost user.notice END\n");
    EXPECT_NE(access((ns.log + ".0").c_str(), F_OK), 0);
}

// A log file renamed away (as a rotation by another program does) is
// followed: new lines go to a new file, none is lost.
TEST(syslogd, follows_a_replaced_log_file)
{
    syslog_ns ns;
    ns.sync("before the move");
    ASSERT_EQ(rename(ns.log.c_str(), (ns.log + ".moved").c_str()), 0);
    int probes = 0;
    EXPECT_TRUE(wait_until([&] {
        ns.send("<13>probe " + std::to_string(++probes));
        return contains(read_file(ns.log), "probe");
    }));
    ns.sync("END");
    std::string old = read_file(ns.log + ".moved"), now = read_file(ns.log);
    EXPECT_TRUE(contains(old, "before the move"));
    for (int i = 1; i <= probes; i++) {
        std::string p = "probe " + std::to_string(i) + "\n";
        EXPECT_TRUE(contains(old, p) != contains(now, p)) << p;
    }
}

// A file that cannot be opened: every line goes to the console. A full
// disk: reported once on the console, syslogd keeps receiving and writes
// again once there is room.
TEST(syslogd, console_takes_what_the_file_cannot)
{
    syslog_ns ns("", "", false);
    ns.start("-O /nonexistent/dir/messages", ns.inside("/dev/console"));
    ns.send("<13>to the console");
    EXPECT_TRUE(ns.wait_for("to the console", ns.inside("/dev/console")));
}

TEST(syslogd, full_disk_is_reported_once_and_survived)
{
    std::string full = "/tmp/kvfull" + std::to_string(getpid());
    syslog_ns ns("", "mkdir -p " + full + " && mount -t tmpfs -o size=64k kvfull " + full, false);
    std::string log = full + "/messages";
    ns.start("-O " + log, ns.inside(log));
    ns.sh("dd if=/dev/zero of=" + full + "/filler bs=4k count=100 2>/dev/null");
    std::string console = ns.inside("/dev/console");
    int sent = 0;
    EXPECT_TRUE(wait_until([&] {
        ns.send("<13>filling line " + std::to_string(++sent) + " " + std::string(200, 'f'));
        return contains(read_file(console), "No space left on device");
    }));
    for (int i = 0; i < 20; i++)
        ns.send("<13>lost while full");
    ns.sh("rm " + full + "/filler");
    EXPECT_TRUE(wait_until([&] {
        ns.send("<13>room again");
        return contains(read_file(ns.inside(log)), "room again");
    }));
    auto reports = split_lines(read_file(console));
    ASSERT_EQ(reports.size(), 1u) << read_file(console);
    EXPECT_EQ(reports[0], "syslogd: " + log + ": No space left on device");
}

// In the foreground: each stop signal logs and prints the exit message and
// ends with status 1.
TEST(syslogd, stop_signals_log_the_exit)
{
    syslog_ns ns("", "", false);
    for (const char *sig : {"INT", "TERM", "QUIT"}) {
        std::string dir = ns.t / sig;
        mkdir(dir.c_str(), 0755);
        ns.sh("(syslogd -n -O " + dir + "/log > " + dir + "/out 2>&1 & echo $! > " + dir + "/pid; wait $!; echo $? > " +
              dir + "/status) < /dev/null > /dev/null 2>&1 &");
        ASSERT_TRUE(ns.wait_for("syslogd started", dir + "/log"));
        ns.sh("kill -" + std::string(sig) + " $(cat " + dir + "/pid)");
        ASSERT_TRUE(wait_until([&] { return !read_file(dir + "/status").empty(); })) << sig;
        EXPECT_EQ(read_file(dir + "/status"), "1\n") << sig;
        EXPECT_EQ(read_file(dir + "/out"), "syslogd exiting\n") << sig;
        auto lines = split_lines(read_file(dir + "/log"));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(split_log_line(lines[1]).text, "syslogd exiting");
        EXPECT_EQ(split_log_line(lines[1]).field, "syslog.info");
    }
}

// Several processes log at once, through the C library's syslog (our
// logger) and through util-linux logger: every line arrives once, whole.
TEST(syslogd, many_senders_at_once_lose_nothing)
{
    syslog_ns ns;
    std::string input;
    for (int i = 0; i < 300; i++)
        input += "line " + std::to_string(i) + " of the sender\n";
    write_file(ns.t / "input", input);
    std::string script = "pids=; ";
    for (int s = 0; s < 6; s++)
        script += std::string(s < 3 ? ns.bin + "/logger" : "/usr/bin/logger") + " -p daemon.warn -t sender" +
                  std::to_string(s) + " < " + ns.t / "input" + " & pids=\"$pids $!\"; ";
    auto r = ns.sh(script + "wait $pids");
    EXPECT_EQ(r.status, 0) << r.err;
    ns.sync("END-OF-SENDERS");
    auto stamps = stamps_between(ns.started - 1, time(nullptr) + 1);
    std::map<std::string, int> seen;
    for (auto &l : ns.lines_until("END-OF-SENDERS")) {
        log_line f = split_log_line(l);
        EXPECT_TRUE(stamps.count(f.stamp)) << l;
        EXPECT_EQ(f.host, "kvhost") << l;
        EXPECT_EQ(f.field, "daemon.warn") << l;
        seen[f.text]++;
    }
    EXPECT_EQ(seen.size(), 6u * 300);
    for (int s = 0; s < 6; s++)
        for (int i = 0; i < 300; i++) {
            std::string text = "sender" + std::to_string(s) + ": line " + std::to_string(i) + " of the sender";
            EXPECT_EQ(seen[text], 1) << text;
        }
}

struct logger_case {
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> lines; // facility.priority and text
    int status;
    std::string err;
};

TEST(logger, options_message_and_standard_input)
{
    const logger_case cases[] = {
        {{"-t", "tag1", "hello", "world"}, "", {"user.notice tag1: hello world"}, 0, ""},
        {{"-p", "local3.info", "hello"}, "", {"local3.info root: hello"}, 0, ""},
        {{"-p", "LOCAL0.NoTiCe", "-t", "t", "x"}, "", {"local0.notice t: x"}, 0, ""},
        {{"-p", "err", "-t", "t", "level alone"}, "", {"user.err t: level alone"}, 0, ""},
        {{"-p", "16.6", "-t", "t", "numbers"}, "", {"mail.info t: numbers"}, 0, ""},
        {{"-p", "auth.warning", "-t", "t", "auth"}, "", {"auth.warn t: auth"}, 0, ""},
        {{"-t", "in"}, "first\n\nsecond\twith tab\nlast without newline", {"user.notice in: first",
          "user.notice in: second^Iwith tab", "user.notice in: last without newline"}, 0, ""},
        {{"-s", "-t", "both", "to stderr"}, "", {"user.notice both: to stderr"}, 0, "both: to stderr\n"},
        {{"-p", "foo.info", "x"}, "", {}, 1, "logger: unknown facility name: foo\n"},
        {{"-p", "user.bogus", "x"}, "", {}, 1, "logger: unknown priority name: user.bogus\n"},
        {{"-p"}, "", {}, 1, ""},
    };
    syslog_ns ns;
    int n = 0;
    size_t done = 0;
    for (auto &c : cases) {
        std::string cmd = "logger";
        for (auto &a : c.args)
            cmd += " " + sh_quote(a);
        run_options o;
        o.input = c.input;
        auto r = ns.sh(cmd, o);
        std::string mark = "END-OF-CASE-" + std::to_string(++n);
        ns.sync(mark);
        SCOPED_TRACE(cmd);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0 || !c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        auto all = ns.lines_until(mark);
        std::vector<std::string> got;
        for (size_t i = done; i < all.size(); i++) {
            log_line f = split_log_line(all[i]);
            EXPECT_EQ(f.host, "kvhost");
            got.push_back(f.field + " " + f.text);
        }
        done = all.size() + 1;
        EXPECT_EQ(got, c.lines);
    }
}

// Our logger and util-linux logger on the same generated command lines
// give the same lines. Left out, as known differences: empty input lines
// (util-linux sends them, ours skips them), -s (util-linux copies the
// whole datagram to standard error, ours the tag and text), numeric levels
// above 7 alone (util-linux refuses them), unknown names (util-linux
// names only the part it did not know).
TEST(logger, matches_util_linux_logger_on_generated_cases)
{
    std::mt19937 rng(22);
    auto pick = [&](const std::vector<std::string> &v) { return v[rng() % v.size()]; };
    const std::vector<std::string> facilities = {"auth", "authpriv", "cron", "daemon", "ftp", "lpr", "mail", "news",
                                                 "syslog", "user", "uucp", "local0", "local4", "local7", "LOCAL2",
                                                 "Daemon", "8", "24", "128"},
                                   levels = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug",
                                             "panic", "error", "warn", "ERR", "Info", "0", "3", "7"},
                                   words = {"alpha", "beta", "gamma", "x=1", "tab\there", "slash/", "90%", "[bracket]",
                                            "colon:", "\xc3\xa9t\xc3\xa9"};
    std::string ours, peer;
    for (int i = 0; i < 40; i++) {
        std::string args;
        if (rng() % 3)
            args += " -t " + sh_quote("tag" + std::to_string(rng() % 100));
        if (rng() % 4) {
            std::string p = rng() % 3 ? pick(facilities) + "." + pick(levels) : pick(levels);
            args += " -p " + sh_quote(p);
        }
        std::string input;
        if (rng() % 2) {
            for (int w = 0, n = 1 + int(rng() % 5); w < n; w++)
                args += " " + sh_quote(pick(words));
        } else {
            for (int l = 0, n = 1 + int(rng() % 4); l < n; l++) {
                for (int w = 0, m = 1 + int(rng() % 4); w < m; w++)
                    input += (w ? " " : "") + pick(words);
                input += "\n";
            }
        }
        std::string feed = input.empty() ? "" : "printf %s " + sh_quote(input) + " | ";
        std::string mark = " && logger -t mark case" + std::to_string(i) + "\n";
        ours += feed + ns_bin_placeholder + "/logger" + args + mark;
        peer += feed + "/usr/bin/logger" + args + mark;
    }
    auto collect = [](const std::string &script, bool peer_run) {
        syslog_ns ns;
        std::string s = script;
        for (size_t at; (at = s.find(ns_bin_placeholder)) != std::string::npos;)
            s.replace(at, std::strlen(ns_bin_placeholder), ns.bin);
        auto r = ns.sh(s);
        EXPECT_EQ(r.status, 0) << (peer_run ? "peer: " : "ours: ") << r.err;
        ns.sync("END-OF-RUN");
        std::vector<std::string> lines;
        for (auto &l : ns.lines_until("END-OF-RUN"))
            lines.push_back(l.substr(16));
        return lines;
    };
    auto a = collect(ours, false), b = collect(peer, true);
    EXPECT_EQ(a, b);
    EXPECT_GT(a.size(), 80u);
}

// klogd takes the kernel's messages away from every other reader of the
// kernel's log: one such test at a time on this machine.
struct kernel_log_lock {
    int fd = open("/tmp/kovanix-kernel-log.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    kernel_log_lock() { flock(fd, LOCK_EX); }
    ~kernel_log_lock() { close(fd); }
};

// Runs the command under strace, which records its syslog(2) calls into
// trace and answers those named by inject itself (strace's syntax).
pid_t start_traced(const std::vector<std::string> &command, const std::string &trace, const std::string &inject,
                   const std::string &out)
{
    std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", trace, "-e", "trace=syslog"};
    if (!inject.empty())
        argv.insert(argv.end(), {"-e", "inject=syslog:" + inject});
    argv.insert(argv.end(), command.begin(), command.end());
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char *> v;
        for (auto &a : argv)
            v.push_back(const_cast<char *>(a.c_str()));
        v.push_back(nullptr);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // the leak checker would trace too
        execvp("strace", v.data());
        _exit(127);
    }
    return pid;
}

int exit_status(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string unique_mark(const char *what) { return what + std::to_string(getpid()) + "n" + std::to_string(time(nullptr)); }

// Writes one line into the kernel's buffer.
void write_kmsg(const std::string &line)
{
    // Ended by a newline: the kernel holds back a line without one, for
    // the rest of it.
    std::string whole = line + "\n";
    int fd = open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(write(fd, whole.data(), whole.size()), ssize_t(whole.size()));
    close(fd);
}

// The level that /dev/kmsg gives a line without a prefix.
int default_message_level()
{
    int console, level;
    return sscanf(read_file("/proc/sys/kernel/printk").c_str(), "%d %d", &console, &level) == 2 ? level : 4;
}

TEST(klogd, copies_kernel_messages_with_their_priorities)
{
    kernel_log_lock lock;
    syslog_ns ns;
    std::string mark = unique_mark("kvklog"), trace = ns.t / "trace";
    pid_t tracer = start_traced({"nsenter", "-t", std::to_string(ns.init), "-m", "-u", "--", kovanix_bin, "klogd", "-n",
                                 "-c", "3"},
                                trace, "retval=0:when=2", ns.t / "out");
    ASSERT_TRUE(ns.wait_for("klogd started: Kovanix v1.6.0")) << read_file(ns.t / "out");
    // Lines that user space writes carry the user facility unless they name
    // another; the kernel's own lines (a mount option it does not know)
    // are of facility kern.
    for (const std::string &line : {"<2>" + mark + "-a crit\tline", "<30>" + mark + "-b daemon line", mark + "-c no prefix"})
        write_kmsg(line);
    std::string dir = ns.t / "mnt";
    mkdir(dir.c_str(), 0755);
    host_sh("unshare --mount mount -t tmpfs -o " + mark + "-d kvbad " + dir + " 2>/dev/null");
    ASSERT_TRUE(ns.wait_for(mark + "-d"));
    ASSERT_TRUE(ns.wait_for(mark + "-c"));
    const char *level_names[] = {"emerg", "alert", "crit", "err", "warn", "notice", "info", "debug"};
    std::map<std::string, std::string> want = {
        {mark + "-a", "user.crit"},
        {mark + "-b", "daemon.info"},
        {mark + "-c", std::string("user.") + level_names[default_message_level() & 7]},
        {mark + "-d", "kern.err"},
    };
    std::map<std::string, std::string> got;
    for (auto &l : split_lines(read_file(ns.log))) {
        log_line f = split_log_line(l);
        for (auto &[m, field] : want)
            if (contains(f.text, m + " ") || contains(f.text, m + "'")) {
                got[m] = f.field;
                // The text keeps the kernel's time stamp.
                EXPECT_EQ(f.text.rfind("kernel: [", 0), 0u) << l;
                if (m == mark + "-a") {
                    EXPECT_TRUE(contains(f.text, "] " + m + " crit^Iline")) << l;
                }
                if (m == mark + "-d") {
                    EXPECT_TRUE(contains(f.text, "] tmpfs: Unknown parameter '" + m + "'")) << l;
                }
            }
    }
    EXPECT_EQ(got, want);

    pid_t klogd = atoi(read_file("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children").c_str());
    ASSERT_GT(klogd, 0);
    kill(klogd, SIGTERM);
    EXPECT_EQ(exit_status(tracer), 0) << read_file(ns.t / "out");
    EXPECT_TRUE(ns.wait_for("kern.notice kernel: klogd exiting"));
    std::string calls = read_file(trace);
    // (strace leaves out the arguments these calls do not use.)
    for (const char *call : {"syslog(1 /* SYSLOG_ACTION_OPEN */",
                             "syslog(8 /* SYSLOG_ACTION_CONSOLE_LEVEL */, NULL, 3 /* LOGLEVEL_ERR */) = 0 (INJECTED)",
                             "syslog(2 /* SYSLOG_ACTION_READ */, ", "syslog(7 /* SYSLOG_ACTION_CONSOLE_ON */",
                             "syslog(0 /* SYSLOG_ACTION_CLOSE */"})
        EXPECT_TRUE(contains(calls, call)) << call << "\n" << calls;
}

// Our dmesg and util-linux dmesg show the same lines for generated ones
// written to the kernel's buffer (util-linux reads them from /dev/kmsg).
TEST(dmesg, shows_the_lines_util_linux_dmesg_shows)
{
    std::string mark = unique_mark("kvdmesg");
    std::mt19937 rng(12);
    const char *prefixes[] = {"", "<0>", "<3>", "<6>", "<7>", "<14>", "<30>", "<190>"};
    for (int i = 0; i < 30; i++) {
        std::string text = prefixes[rng() % 8] + mark + "-" + std::to_string(i) + " ";
        for (int n = int(rng() % 60); n > 0; n--)
            text += char(' ' + rng() % 95);
        write_kmsg(text);
    }
    auto marked = [&](const std::string &out) {
        std::vector<std::string> v;
        for (auto &l : split_lines(out))
            if (contains(l, mark))
                v.push_back(l);
        return v;
    };
    auto ours = run({"dmesg", "-s", "1048576"});
    auto peer = host_sh("dmesg");
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(marked(ours.out).size(), 30u);
    EXPECT_EQ(marked(ours.out), marked(peer.out));
    // A small buffer shows the newest lines, whole lines ended by a newline.
    auto small = run({"dmesg", "-s", "200"});
    EXPECT_EQ(small.status, 0);
    EXPECT_LE(small.out.size(), 201u);
    EXPECT_EQ(small.out.back(), '\n');
}

struct dmesg_case {
    std::vector<std::string> args;
    std::string inject, call;
    int status;
    std::string err;
};

// Clearing the buffer and setting the console's level are checked on the
// calls dmesg makes; strace answers them, so nothing changes for the
// machine's other readers.
TEST(dmesg, clears_and_sets_the_console_level_through_klogctl)
{
    const dmesg_case cases[] = {
        {{"-c"}, "retval=0", "syslog(4 /* SYSLOG_ACTION_READ_CLEAR */, \"\", 16384) = 0 (INJECTED)", 0, ""},
        {{"-c", "-s", "100"}, "retval=0", "syslog(4 /* SYSLOG_ACTION_READ_CLEAR */, \"\", 100) = 0 (INJECTED)", 0, ""},
        {{}, "retval=0", "syslog(3 /* SYSLOG_ACTION_READ_ALL */, \"\", 16384) = 0 (INJECTED)", 0, ""},
        {{"-n", "1"}, "retval=0", "syslog(8 /* SYSLOG_ACTION_CONSOLE_LEVEL */, NULL, 1 /* LOGLEVEL_ALERT */) = 0 (INJECTED)", 0, ""},
        {{"-n", "1"}, "error=EPERM", "SYSLOG_ACTION_CONSOLE_LEVEL", 1, "dmesg: klogctl: Operation not permitted\n"},
        {{"-c"}, "error=EPERM", "SYSLOG_ACTION_READ_CLEAR", 1, "dmesg: klogctl: Operation not permitted\n"},
    };
    temp_dir t;
    int n = 0;
    for (auto &c : cases) {
        std::vector<std::string> cmd = {kovanix_bin, "dmesg"};
        cmd.insert(cmd.end(), c.args.begin(), c.args.end());
        std::string trace = t / std::to_string(++n), out = trace + ".out";
        int status = exit_status(start_traced(cmd, trace, c.inject, out));
        SCOPED_TRACE(c.call);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(read_file(out), c.err);
        EXPECT_TRUE(contains(read_file(trace), c.call)) << read_file(trace);
    }
    for (auto &bad : std::vector<std::vector<std::string>>{{"dmesg", "-n", "11"}, {"dmesg", "-s", "1"}, {"dmesg", "-x"}})
        EXPECT_EQ(run(bad).status, 1) << bad[1];
}

} // namespace
