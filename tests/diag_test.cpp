// Diagnostics, the die paths, in-process runs and the small I/O helpers.
#include "harness/harness.h"
#include "harness/in_process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Diag, MessageForms)
{
    testing::internal::CaptureStderr();
    guarded([] {
        errno = ENOENT;
        report_syserror("");
        errno = ENOENT;
        report_syserror("can't open '%s'", "x");
        report_error("plain %d", 7);
        std::string longpath(3000, 'p');
        report_error("%s", longpath.c_str());
    });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "true: No such file or directory\n"
                   "true: can't open 'x': No such file or directory\n"
                   "true: plain 7\n"
                   "true: " + std::string(3000, 'p') + "\n");
}

TEST(Diag, LogModesAndExitCode)
{
    testing::internal::CaptureStderr();
    unsigned saved = log_mode;
    log_mode = LOGMODE_NONE;
    int st = guarded([] {
        fatal_exit_code = 3;
        die_with_error("silenced");
    });
    log_mode = saved;
    EXPECT_EQ(st, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(guarded([] {
        fatal_exit_code = 0;
        die_silently();
    }), 0); // -2222 stands for 0
    fatal_exit_code = 1;
    EXPECT_EQ(guarded([] { flush_stdout_and_exit(0); }), 0);
    EXPECT_EQ(guarded([] { flush_stdout_and_exit(5); }), 5);
}

// In a child with a private mount namespace and its own /dev/log, sends
// diagnostics with the given log mode; returns what the log socket received
// (one line per datagram) followed by "stderr:" and what reached stderr.
std::string logged(unsigned mode)
{
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int errp[2];
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        if (pipe(errp) || unshare(CLONE_NEWNS) || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            mount("tmpfs", "/dev", "tmpfs", 0, nullptr))
            _exit(2);
        int s = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, "/dev/log");
        if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a))
            _exit(3);
        dup2(errp[1], 2);
        log_mode = mode;
        applet_name = "tester";
        report_error("hello %d", 5);
        errno = ENOENT;
        report_syserror("can't open '%s'", "f");
        report_info("info line");
        fflush(stdout);
        close(2);
        close(errp[1]);
        std::string text;
        char buf[512];
        fcntl(s, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) {
            // Keep the priority and the message; drop the time stamp.
            std::string d(buf, size_t(n));
            auto colon = d.find(": ");
            text += d.substr(0, d.find('>') + 1) + d.substr(colon == std::string::npos ? 0 : colon + 2) + "\n";
        }
        text += "stderr:";
        while (ssize_t n = read(errp[0], buf, sizeof buf)) {
            if (n < 0)
                break;
            text.append(buf, size_t(n));
        }
        write(out[1], text.data(), text.size());
        _exit(0);
    }
    close(out[1]);
    std::string r;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        r.append(buf, size_t(n));
    close(out[0]);
    int st;
    waitpid(pid, &st, 0);
    EXPECT_EQ(st, 0);
    return r;
}

TEST(Diag, SyslogMode)
{
    // Syslog lines carry no applet prefix; the openlog identity does that.
    EXPECT_EQ(logged(LOGMODE_SYSLOG), "<11>hello 5\n"
                                      "<11>can't open 'f': No such file or directory\n"
                                      "<14>info line\n"
                                      "stderr:");
    EXPECT_EQ(logged(LOGMODE_BOTH), "<11>hello 5\n"
                                    "<11>can't open 'f': No such file or directory\n"
                                    "<14>info line\n"
                                    "stderr:tester: hello 5\ntester: can't open 'f': No such file or directory\n");
}

TEST(Diag, InProcessRunRestoresCallerState)
{
    current_applet = find_applet("false");
    applet_name = "false";
    fatal_exit_code = 7;
    last_opt_mask = 0x55;
    die_delay = 0;
    char a0[] = "true";
    char *argv[] = {a0, nullptr};
    EXPECT_EQ(run_applet_in_process(find_applet("true"), argv), 0);
    EXPECT_STREQ(applet_name, "false");
    EXPECT_EQ(fatal_exit_code, 7);
    EXPECT_EQ(last_opt_mask, 0x55u);
    EXPECT_EQ(die_delay, 0);
    EXPECT_EQ(current_applet, find_applet("false"));
    fatal_exit_code = 1;
}

TEST(Paths, LastComponentAndConcat)
{
    struct {
        const char *in, *out;
    } cases[] = {{"/usr/bin/", "bin"}, {"ls", "ls"}, {"///", "/"}, {"", ""}, {"/", "/"}, {"a//b//", "b"}};
    for (auto &c : cases) {
        std::string s = c.in;
        EXPECT_STREQ(last_path_component(s.data()), c.out) << c.in;
    }
    struct {
        const char *dir, *name, *out;
    } joins[] = {{"/bin", "ls", "/bin/ls"}, {"/bin/", "/ls", "/bin/ls"}, {"", "linuxrc", "/linuxrc"},
                 {nullptr, "x", "/x"}, {"a", "//b", "a/b"}};
    for (auto &j : joins) {
        char *p = concat_path(j.dir, j.name);
        EXPECT_STREQ(p, j.out);
        free(p);
    }
    EXPECT_EQ(concat_subpath("a", ".."), nullptr);
    EXPECT_EQ(concat_subpath("a", "."), nullptr);
}

TEST(Io, ReadHelpers)
{
    temp_dir t;
    write_file(t / "f", "one\ntwo\nthree");
    int fd = open((t / "f").c_str(), O_RDONLY);
    char buf[64];
    EXPECT_STREQ(read_line_fd(fd, buf, sizeof buf), "one");
    EXPECT_STREQ(read_line_fd(fd, buf, sizeof buf), "two");
    EXPECT_STREQ(read_line_fd(fd, buf, sizeof buf), "three");
    EXPECT_EQ(read_line_fd(fd, buf, sizeof buf), nullptr);
    close(fd);

    size_t n = 1000; // the limit in, the length out
    char *all = read_whole_file((t / "f").c_str(), &n);
    EXPECT_EQ(n, 13u);
    EXPECT_STREQ(all, "one\ntwo\nthree");
    free(all);
    // A limit of L accepts files of up to L - 256 bytes.
    n = 13 + 256;
    EXPECT_EQ(guarded([&] { free(read_whole_file((t / "f").c_str(), &n)); }), -1);
    n = 13 + 255;
    testing::internal::CaptureStderr();
    EXPECT_EQ(guarded([&] { free(read_whole_file((t / "f").c_str(), &n)); }), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is too big"), std::string::npos);

    FILE *f = fopen((t / "f").c_str(), "r");
    char *l = read_line_kept(f);
    EXPECT_STREQ(l, "one\n");
    free(l);
    l = read_line_chomped(f);
    EXPECT_STREQ(l, "two");
    free(l);
    l = read_stream(f, nullptr);
    EXPECT_STREQ(l, "three");
    free(l);
    fclose(f);

    write_file(t / "nul", std::string("ab\0cd", 5));
    f = fopen((t / "nul").c_str(), "r");
    l = read_stream(f, nullptr);
    EXPECT_EQ(std::string(l, 3), std::string("ab\0", 3)); // stops after the NUL
    free(l);
    fclose(f);
}

TEST(Io, TerminalSizeFallbacks)
{
    int fd = open("/dev/null", O_RDONLY);
    struct {
        const char *columns;
        unsigned expect;
    } cases[] = {{nullptr, 80}, {"1", 80}, {"30000", 80}, {"132", 132}, {"2", 2}};
    for (auto &c : cases) {
        if (c.columns)
            setenv("COLUMNS", c.columns, 1);
        else
            unsetenv("COLUMNS");
        unsetenv("LINES");
        unsigned cols = 0, rows = 0;
        get_terminal_size(fd, &cols, &rows);
        EXPECT_EQ(cols, c.expect);
        EXPECT_EQ(rows, 24u);
    }
    unsetenv("COLUMNS");
    close(fd);
}

TEST(StrList, Operations)
{
    str_list *l = nullptr;
    char a[] = "a", b[] = "b", c[] = "c";
    str_list_append(&l, b);
    str_list_append(&l, c);
    str_list_push(&l, a);
    EXPECT_STREQ(l->data, "a");
    str_list *mid = l->next;
    str_list_remove(&l, mid);
    free(mid);
    EXPECT_STREQ(str_list_pop(&l), "a");
    EXPECT_STREQ(str_list_pop(&l), "c");
    EXPECT_EQ(str_list_pop(&l), nullptr);
}

} // namespace

namespace {

TEST(Exec, NonAppletNamesGoAlongPath)
{
    pid_t pid = fork();
    if (pid == 0) {
        // dash: a program along PATH that is no applet (sh is one)
        char a0[] = "dash", a1[] = "-c", a2[] = "exit 7";
        char *argv[] = {a0, a1, a2, nullptr};
        exec_by_name("dash", argv);
        _exit(99);
    }
    int st;
    waitpid(pid, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), 7);

    char a0[] = "no-such-program-here";
    char *argv[] = {a0, nullptr};
    EXPECT_EQ(exec_by_name(a0, argv), -1);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
