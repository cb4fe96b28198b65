// The text utilities that run inside the calling process (nofork): each
// run must leave descriptors, directory, umask, signal dispositions and
// memory as it found them, whichever way it ends.
#include "harness/harness.h"
#include "harness/in_process.h"

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct process_state {
    int fds;
    mode_t mask;
    std::string cwd;
    void (*pipe_handler)(int);
    bool operator==(const process_state &) const = default;
};

process_state snapshot()
{
    process_state s;
    s.fds = open_descriptors();
    s.mask = umask(022);
    umask(s.mask);
    char buf[4096];
    s.cwd = getcwd(buf, sizeof buf) ? buf : "";
    struct sigaction sa;
    sigaction(SIGPIPE, nullptr, &sa);
    s.pipe_handler = sa.sa_handler;
    return s;
}

TEST(TextUtilsInProcess, LeaveTheProcessAsFound)
{
    temp_dir t;
    write_file(t / "f", "line\n");
    // Output goes to a file so that it can be checked.
    int saved_out = dup(1);
    int out = open((t / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    fflush(stdout);
    dup2(out, 1);
    close(out);

    struct in_process_case {
        std::vector<std::string> argv;
        int status;
    } cases[] = {
        {{"cat", t / "f", t / "nosuch", t / "f"}, 1},
        {{"cat", "-n", t / "f"}, 0},
        {{"cat", "-z"}, 1}, // usage: the die path returns
        {{"seq", "2"}, 0},
        {{"seq", "-w", "-s", ",", "1", "0.5", "2"}, 0},
        {{"seq", "x"}, 1},
        {{"basename", "/a/b.c", ".c"}, 0},
        {{"basename", "-a", "x/", "/"}, 0},
        {{"dirname", "/a/b", "c"}, 0},
        {{"dirname"}, 1},
        {{"length", "four"}, 0},
    };
    process_state before = snapshot();
    for (auto &c : cases) {
        arg_vector args(c.argv);
        int status = run_applet_in_process(find_applet(c.argv[0].c_str()), args.argv());
        EXPECT_EQ(status, c.status) << c.argv[0];
        EXPECT_TRUE(snapshot() == before) << c.argv[0];
    }

    // yes until its output fails: a pipe whose reader is gone.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    void (*old)(int) = signal(SIGPIPE, SIG_IGN);
    fflush(stdout);
    int out_again = dup(1);
    dup2(p[1], 1);
    close(p[1]);
    process_state yes_before = snapshot();
    arg_vector yes_args({"yes", "text"});
    EXPECT_EQ(run_applet_in_process(find_applet("yes"), yes_args.argv()), 1);
    EXPECT_TRUE(snapshot() == yes_before);
    dup2(out_again, 1);
    close(out_again);
    signal(SIGPIPE, old);

    fflush(stdout);
    dup2(saved_out, 1);
    close(saved_out);
    EXPECT_EQ(read_file(t / "out"), "line\nline\n     1\tline\n1\n2\n1.0,1.5,2.0\nb\nx\n/\n/a\n.\n4\n");
}

} // namespace
