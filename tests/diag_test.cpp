// Diagnostics, the die paths, in-process runs and the small I/O helpers.
#include "harness/harness.h"
#include "harness/in_process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
