// Interactive use and job control on a real terminal (tmux), and the
// interactive rules that need none.
#include "harness/harness.h"

#include <chrono>
#include <regex>
#include <thread>
#include <unistd.h>

namespace {
// An interactive shell in a detached tmux session of its own.
struct tmux_shell {
    std::string sock = "kvsh" + std::to_string(getpid());
    explicit tmux_shell(const std::string &extra_env = "")
    {
        host_sh("tmux -L " + sock + " kill-server 2>/dev/null");
        run_result r = host_sh("tmux -L " + sock + " new-session -d -x 150 -y 40 \"env -i PATH=/usr/bin:/bin HOME=/tmp "
                               "TERM=xterm PS1='$ ' " + extra_env + " " + kovanix_bin + " sh -i\"");
        EXPECT_EQ(r.status, 0) << r.err;
        wait_for("$"); // the prompt (the pane drops trailing blanks)
    }
    ~tmux_shell() { host_sh("tmux -L " + sock + " kill-server 2>/dev/null"); }
    void keys(const std::string &k) { host_sh("tmux -L " + sock + " send-keys " + k); }
    // Types a line at a prompt: only once the prompt that answers the
    // line typed before it is shown (text typed earlier would be echoed
    // before that prompt, or read by the command still running).
    void line(const std::string &text)
    {
        wait_prompt();
        keys("-l '" + text + "'"), keys("Enter");
    }
    std::string screen() { return host_sh("tmux -L " + sock + " capture-pane -p").out; }
    // Prompt lines on the screen: "$", with what was typed after it.
    static int prompts(const std::string &s, std::string *last)
    {
        int n = 0;
        size_t at = 0;
        last->clear();
        while (at < s.size()) {
            size_t end = s.find('\n', at);
            std::string l = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!l.empty()) {
                *last = l;
                n += l[0] == '$';
            }
            at = end == std::string::npos ? s.size() : end + 1;
        }
        return n;
    }
    int typed_at = 0; // the prompt lines when the last line was typed
    // Waits until a new prompt is the last line on the screen.
    void wait_prompt()
    {
        std::string s, last;
        for (int i = 0; i < 600; i++) {
            s = screen();
            int n = prompts(s, &last);
            if (n > typed_at && last == "$") {
                typed_at = n;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "never saw a new prompt\n" << s;
    }
    // Waits until the process running cmd (a unique command line) is in the
    // terminal's foreground process group, so that a key reaches it.
    void wait_foreground(const std::string &cmd)
    {
        for (int i = 0; i < 600; i++) {
            run_result r = host_sh("p=$(pgrep -f '^" + cmd + "$') && ps -o stat= -p $p");
            if (r.status == 0 && r.out.find('+') != std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << cmd << " never came to the foreground";
    }
    // Waits (up to a minute) until the screen shows text; returns the screen.
    std::string wait_for(const std::string &text)
    {
        std::string s;
        for (int i = 0; i < 600; i++) {
            s = screen();
            if (s.find(text) != std::string::npos)
                return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "never saw: " << text << "\n" << s;
        return s;
    }
};
} // namespace

TEST(shell_jobs, stop_background_foreground)
{
    tmux_shell t;
    t.line("sleep 1001");
    t.wait_foreground("sleep 1001");
    t.keys("C-z");
    t.wait_for("[1] + Stopped");
    t.line("jobs");
    t.wait_for("$ jobs\n[1] + Stopped                    sleep 1001\n");
    t.line("bg");
    t.wait_for("$ bg\n[1] sleep 1001\n");
    t.line("jobs -l");
    // the pid's width moves the state column; the command starts at column 33
    std::string s = t.wait_for(" Running ");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(s, m, std::regex("\\[1\\] \\+ [0-9]+ Running +sleep 1001\n"))) << s;
    EXPECT_EQ(m.str().find("sleep"), 33u) << s;
    EXPECT_NE(s.find("$ jobs -l\n[1] + "), std::string::npos) << s;
    t.line("fg %1");
    t.wait_for("$ fg %1\nsleep 1001\n");
    t.wait_foreground("sleep 1001");
    t.keys("C-c");
    // the terminal is back with the shell: it answers
    t.line("echo status $?");
    t.wait_for("status 130\n");
}

TEST(shell_jobs, job_texts_and_kill)
{
    tmux_shell t;
    t.line("sleep 500 >&- &");
    t.line("sleep 600 | sleep 601 &");
    t.line("jobs");
    // most recent first; a closed descriptor shows as >&-
    t.wait_for("[2] + Running                    sleep 600 | sleep 601\n"
               "[1] - Running                    sleep 500 1>&-\n");
    // the body of a function keeps the closed descriptor too
    t.line("f() { sleep 700 2>&- & }; f; jobs %3");
    t.wait_for("[3] + Running                    sleep 700 2>&-\n");
    t.line("kill %3");
    t.line("kill %1; wait %1; echo waited $?");
    t.wait_for("waited 143\n");
    // a usage error of kill leaves the shell running
    t.line("kill -NOPE 1; kill %9; echo alive");
    t.wait_for("kill: bad signal name 'NOPE'\n");
    t.wait_for("No such job: %9\nalive\n");
    t.line("kill %2");
    t.line("echo done");
    t.wait_for("done\n");
}

TEST(shell_jobs, interrupt_at_prompt_and_stopped_jobs_on_exit)
{
    tmux_shell t;
    // the line editor abandons the line and shows a new prompt
    t.wait_prompt();
    t.keys("-l 'echo abandoned'"), t.keys("C-c");
    t.wait_for("$ echo abandoned\n$");
    t.line("echo after");
    t.wait_for("$ echo abandoned\n$ echo after\nafter\n");
    t.line("sleep 1002");
    t.wait_foreground("sleep 1002");
    t.keys("C-z");
    t.wait_for("Stopped");
    t.line("exit");
    t.wait_for("You have stopped jobs.");
    t.line("exit");
    // the shell is gone: the pane's program ended
    for (int i = 0; i < 600 && host_sh("tmux -L " + t.sock + " has-session 2>/dev/null").status == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(host_sh("tmux -L " + t.sock + " has-session 2>/dev/null").status, 0);
}

TEST(shell_jobs, ignoreeof_on_a_terminal)
{
    tmux_shell t;
    t.line("set -o ignoreeof");
    t.wait_prompt();
    t.keys("C-d");
    t.wait_for("Use \"exit\" to leave shell.");
    t.line("echo still here");
    t.wait_for("still here\n");
}

TEST(shell_jobs, terminal_of_another_session_is_not_taken)
{
    // a shell in a session of its own, on a terminal that controls another
    // session, leaves that terminal to its session and goes on without job
    // control
    tmux_shell t;
    t.line("setsid -w " + std::string(kovanix_bin) + " sh -i");
    t.wait_for("can't access tty; job control turned off");
    t.line("echo inner; exit");
    t.wait_for("inner\n");
    t.line("ps -o tty= -p $$ | grep -c pts");
    t.wait_for("grep -c pts\n1\n");
}

TEST(shell_jobs, interactive_without_terminal)
{
    // -i on a pipe: no job control, prompts on standard error, end of
    // input ends the shell even with ignoreeof (no terminal)
    run_result r = run({"sh", "-i", "-o", "ignoreeof"}, {.input = "echo hi\n", .env = {"PS1=P> "}});
    EXPECT_EQ(r.out, "hi\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("P> "), std::string::npos);
    // an error returns to the prompt instead of ending the shell
    r = run({"sh", "-i"}, {.input = "cd /nonexistent\necho still\n", .env = {"PS1=P> "}});
    EXPECT_EQ(r.out, "still\n");
    // a background job reads end of file from /dev/null
    r = run({"sh", "-c", "cat & wait"}, {.input = "not for the job\n"});
    EXPECT_EQ(r.out, "");
}

TEST(shell_jobs, env_file_only_for_interactive_shells)
{
    temp_dir t;
    write_file(t / "env.sh", "echo from env\n", 0644);
    run_result r = run({"sh", "-i"}, {.input = "echo cmd\n", .env = {"ENV=" + t / "env.sh"}});
    EXPECT_EQ(r.out, "from env\ncmd\n");
    r = run({"sh"}, {.input = "echo cmd\n", .env = {"ENV=" + t / "env.sh"}});
    EXPECT_EQ(r.out, "cmd\n");
}

TEST(shell_jobs, env_file_ignored_when_ids_differ)
{
    temp_dir t;
    write_file(t / "env.sh", "echo from env\n", 0644);
    host_sh("chmod 755 " + t.path);
    run_result r = host_sh("echo 'echo cmd' | ENV=" + t / "env.sh" +
                           " setpriv --ruid=0 --euid=65534 --clear-groups " + kovanix_bin + " sh -i 2>/dev/null");
    EXPECT_EQ(r.out, "cmd\n");
}
