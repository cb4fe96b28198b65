// A real terminal for tests: a detached tmux session on a private socket
// running one command, typed into with send-keys and read with
// capture-pane. Every wait is for a state of the screen (up to a minute
// on a loaded machine), never for a time.
#pragma once
#include "harness/harness.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>
#include <unistd.h>

inline std::string sh_quoted(const std::string &s)
{
    std::string r = "'";
    for (char c : s)
        r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

struct tmux_term {
    std::string sock;
    std::string prompt; // what a prompt row shows, trailing blanks dropped
    int prompts_seen = 0;

    // command runs under sh -c; prompt is the shell's prompt as shown.
    tmux_term(const std::string &name, const std::string &command, const std::string &prompt_ = "$",
              int columns = 80, int rows = 24)
        : sock(name + std::to_string(getpid())), prompt(prompt_)
    {
        tmux("kill-server 2>/dev/null");
        run_result r = tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
                            sh_quoted("ASAN_OPTIONS=detect_leaks=0 " + command));
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // The pane's command is killed by its pid first: it may have left the
    // terminal's session, so the hang-up would not reach it.
    ~tmux_term()
    {
        if (int p = atoi(tmux("display-message -p '#{pane_pid}' 2>/dev/null").out.c_str()); p > 0)
            kill(p, SIGKILL);
        tmux("kill-server 2>/dev/null");
    }
    run_result tmux(const std::string &args) { return host_sh("tmux -L " + sock + " " + args); }
    // Keys in tmux's names ("Left", "C-a", "Enter") or words typed as they are.
    void keys(const std::string &args) { tmux("send-keys " + args); }
    void type(const std::string &text) { keys("-l " + sh_quoted(text)); }
    // Bytes given in hexadecimal ("1b 5b 41").
    void bytes(const std::string &hex) { keys("-H " + hex); }
    // The visible rows (trailing blanks dropped); all rows with history.
    std::string screen() { return tmux("capture-pane -p").out; }
    std::string all_rows() { return tmux("capture-pane -p -S -").out; }
    // The cursor as "column,row".
    std::string cursor() { return tmux("display-message -p '#{cursor_x},#{cursor_y}'").out; }
    bool alive() { return tmux("has-session 2>/dev/null").status == 0; }
    // Resizes the window and waits until the pane's terminal has the new
    // size (tmux sets it a little after the screen), so that the program
    // has its SIGWINCH before any key typed afterwards.
    void resize(int columns, int rows)
    {
        std::string size = std::to_string(rows) + " " + std::to_string(columns) + "\n";
        tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
        for (int i = 0; i < 600; i++) {
            if (host_sh("stty -F \"$(tmux -L " + sock + " display-message -p '#{pane_tty}')\" size").out == size)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "the terminal never got the size " << size;
    }

    // Waits until ok(screen) holds; returns the screen.
    std::string wait_until(const std::function<bool(const std::string &)> &ok, const std::string &what,
                           bool history = false)
    {
        std::string s;
        for (int i = 0; i < 600; i++) {
            s = history ? all_rows() : screen();
            if (ok(s))
                return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "never saw " << what << ":\n" << s;
        return s;
    }
    std::string wait_for(const std::string &text)
    {
        return wait_until([&](const std::string &s) { return s.find(text) != std::string::npos; }, "\"" + text + "\"");
    }
    // Rows that start with the prompt, and the last row that is not empty.
    int prompt_rows(const std::string &s, std::string *last) const
    {
        int n = 0;
        last->clear();
        for (size_t at = 0; at < s.size();) {
            size_t end = s.find('\n', at);
            std::string l = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!l.empty()) {
                *last = l;
                n += l.compare(0, prompt.size(), prompt) == 0;
            }
            at = end == std::string::npos ? s.size() : end + 1;
        }
        return n;
    }
    // Waits until a new prompt, with nothing typed after it, is the last row.
    void wait_prompt()
    {
        std::string last;
        wait_until(
            [&](const std::string &s) {
                int n = prompt_rows(s, &last);
                if (n <= prompts_seen || last != prompt)
                    return false;
                prompts_seen = n;
                return true;
            },
            "a new prompt \"" + prompt + "\"", true);
    }
    // Types a line once its prompt is shown.
    void line(const std::string &text)
    {
        wait_prompt();
        type(text);
        keys("Enter");
    }
};
