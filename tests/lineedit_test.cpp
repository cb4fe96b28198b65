// The line editor on a real terminal: the interactive shell in tmux, keys
// typed with send-keys, the screen read with capture-pane. The shell runs
// in a private mount namespace whose /etc/passwd is the test's own (root's
// home in the test directory, users for ~ completion), so the host's
// accounts are never touched.
#include "harness/tmux.h"

#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A step of typing: "k:" tmux key names, "x:" bytes in hexadecimal,
// anything else literal text.
void press(tmux_term &t, const std::vector<std::string> &steps)
{
    for (const std::string &s : steps) {
        if (s.rfind("k:", 0) == 0)
            t.keys(s.substr(2));
        else if (s.rfind("x:", 0) == 0)
            t.bytes(s.substr(2));
        else
            t.type(s);
    }
}

struct edit_case {
    std::vector<std::string> steps; // typed after the prompt, Enter follows
    std::string shown;              // the line as the screen shows it then
    std::string output;             // what the command printed
};

std::string host_name()
{
    char h[256] = "";
    gethostname(h, sizeof h - 1);
    return std::string(h, strcspn(h, "."));
}

struct editor_home {
    temp_dir t;
    std::string home = t / "home", work = t / "work", bin = t / "bin", hist = t / "home/.hist";
    editor_home()
    {
        for (const std::string &d : {home, home + "/sub", work, work + "/subdir", work + "/many", bin})
            mkdir(d.c_str(), 0755);
        write_file(t / "passwd", "root:x:0:0:root:" + home + ":/bin/sh\n"
                                 "kvle_ann:x:4311:4311::" + work + ":/bin/sh\n"
                                 "kvle_bob:x:4312:4312::/:/bin/sh\n");
        write_file(home + "/hfile", "IN-HOME\n");
        write_file(work + "/alpha one", "ALPHA-CONTENT\n");
        write_file(work + "/q$x&y;z", "META-CONTENT\n");
        write_file(work + "/subway.txt", "");
        write_file(work + "/.hidden", "");
        write_file(work + "/subdir/inner.txt", "INNER-CONTENT\n");
        for (int i = 0; i < 30; i++)
            write_file(work + "/many/f" + (i < 10 ? "0" : "") + std::to_string(i), "");
        write_file(bin + "/kvlecmd_one", "#!/bin/sh\necho ran-one\n", 0755);
    }
    // The shell on the pane, in the work directory, with a fresh environment.
    std::string shell(const std::string &ps1 = "$ ", const std::string &env = "")
    {
        return "unshare --mount --propagation private sh -c " +
               sh_quoted("mount --bind " + t / "passwd" + " /etc/passwd && cd " + work + " && exec env -i PATH=" + bin +
                         ":/usr/bin:/bin HOME=" + home + " TERM=xterm HISTFILE=" + hist + " PS1=" + sh_quoted(ps1) +
                         " " + env + " " + kovanix_bin + " sh -i");
    }
};

// Runs each case at its own prompt and waits for its line and output.
void run_cases(tmux_term &t, const std::vector<edit_case> &cases)
{
    for (const edit_case &c : cases) {
        t.wait_prompt();
        press(t, c.steps);
        t.keys("Enter");
        t.wait_for("$ " + c.shown + "\n" + c.output);
    }
}

} // namespace

TEST(line_editor, insert_mode_keys_and_sequences)
{
    editor_home h;
    tmux_term t("kvle", h.shell());
    run_cases(t, {
        {{"echo abc", "k:Left Left", "X"}, "echo aXbc", "aXbc\n"},
        {{"echo abd", "k:C-b C-b C-h"}, "echo bd", "bd\n"},
        {{"cho first", "k:C-a", "e"}, "echo first", "first\n"},
        {{"xecho second", "k:Home DC End", "s"}, "echo seconds", "seconds\n"},
        {{"ecXho third", "k:C-a C-f C-f C-d C-e", "X"}, "echo thirdX", "thirdX\n"},
        {{"echo gh ij", "k:C-w C-w", "kl"}, "echo kl", "kl\n"},
        {{"junk echo mn", "k:C-a Right Right Right Right Right C-u"}, "echo mn", "mn\n"},
        {{"echo op qr", "k:Left Left Left C-k"}, "echo op", "op\n"},
        // Home and End as the different terminals send them, Delete, arrows
        {{"cho st", "x:1b 5b 31 7e", "e", "x:1b 5b 34 7e", "u"}, "echo stu", "stu\n"},
        {{"Xecho vw", "x:1b 5b 48", "x:1b 5b 33 7e", "x:1b 4f 46", "x"}, "echo vwx", "vwx\n"},
        {{"ho yz", "x:1b 4f 48", "ec", "x:1b 5b 46", "x:1b 4f 44", "x:1b 5b 44", "x:1b 5b 43", "0"}, "echo y0z",
         "y0z\n"},
        // unknown sequences and control keys insert nothing
        {{"echo inv", "x:1b 5b 31 3b 35 43", "x:1b 5b 32 7e", "x:1b 5b 5a", "x:1b 71", "k:C-z C-] C-g", "alid"},
         "echo invalid", "invalid\n"},
        // moving forward at the end and back at the start does nothing
        {{"cho end", "k:C-f Right C-a C-b Left", "e"}, "echo end", "end\n"},
    });
    // Ctrl-C abandons the line: nothing runs, a new prompt shows
    t.wait_prompt();
    t.type("echo never");
    t.keys("C-c");
    t.line("echo after-interrupt");
    t.wait_for("$ echo never\n$ echo after-interrupt\nafter-interrupt\n");
    // Ctrl-L clears the screen and shows the line at the top
    t.wait_prompt();
    t.type("echo kept");
    t.keys("C-l");
    std::string s =
        t.wait_until([](const std::string &s) { return s.rfind("$ echo kept\n", 0) == 0; }, "the line at the top");
    EXPECT_EQ(s.find("after-interrupt"), std::string::npos) << s;
    EXPECT_EQ(t.cursor(), "11,0\n");
}

TEST(line_editor, prompt_escapes)
{
    editor_home h;
    tmux_term t("kvlp", h.shell());
    struct {
        std::string dir, ps1, shown;
    } cases[] = {
        {h.home, "\\! \\u@\\h:\\w\\$ ", "2 root@" + host_name() + ":~#"},
        {h.home + "/sub", "\\u@\\h:\\w\\$ ", "root@" + host_name() + ":~/sub#"},
        {"/", "\\w|\\W> ", "/|/>"},
        {"/usr/bin", "\\w|\\W> ", "/usr/bin|bin>"},
        {h.work, "\\W \\x41\\X42\\101\\x\\q\\\\> ", "work ABA?q\\>"},
        // colour sequences inside \[ \] and a backslash that ends the text
        {h.work, "\\[\\e[1;32m\\]green\\[\\E[0m\\]> \\", "green>"},
    };
    t.wait_prompt();
    for (auto &c : cases) {
        t.type("cd " + c.dir + "; PS1='" + c.ps1 + "'");
        t.keys("Enter");
        std::string last;
        t.wait_until([&](const std::string &s) { return t.prompt_rows(s, &last), last == c.shown; },
                     "the prompt \"" + c.shown + "\"");
    }
    // the colour reaches the terminal: the prompt is drawn in green
    std::string coloured = t.tmux("capture-pane -p -e").out;
    EXPECT_NE(coloured.find("32mgreen"), std::string::npos) << coloured;
}

// Lines longer than the terminal is wide wrap; the cursor crosses the
// margin both ways, also when the prompt's colour bytes are not counted.
TEST(line_editor, long_lines_wrap)
{
    editor_home h;
    tmux_term t("kvlw", h.shell("\\[\\e[1;31m\\]kv\\[\\e[0m\\]$ "), "kv$", 20, 10);
    t.wait_prompt();
    t.type("echo 0123456789abcdefghijklmnopqrstuvw");
    t.wait_for("kv$ echo 0123456789a\nbcdefghijklmnopqrstu\nvw");
    EXPECT_EQ(t.cursor(), "2,2\n");
    t.keys("Left Left Left");
    EXPECT_EQ(t.wait_until([&](const std::string &) { return t.cursor() == "19,1\n"; }, "the cursor on the row above"),
              t.screen());
    t.keys("Right");
    t.wait_until([&](const std::string &) { return t.cursor() == "0,2\n"; }, "the cursor back on the last row");
    // inserting near the start moves the rest over the margins
    t.keys("C-a Right Right Right Right Right");
    t.type("++");
    t.wait_for("kv$ echo ++012345678\n9abcdefghijklmnopqrs\ntuvw");
    EXPECT_EQ(t.cursor(), "11,0\n");
    t.keys("Enter");
    t.wait_for("\n++0123456789abcdefgh\nijklmnopqrstuvw\n");
}

// A prompt as wide as the terminal: the line starts on the next row, and
// going back a whole row from column 0 lands on column 0 of the row above
// without any zero-length cursor move.
TEST(line_editor, row_wide_moves_from_column_zero)
{
    editor_home h;
    tmux_term t("kvlz", h.shell("twenty-column-prompt"), "twenty-column-prompt", 20, 10);
    std::string log = h.t / "pane.log";
    t.tmux("pipe-pane -o " + sh_quoted("cat >> " + log));
    t.wait_prompt();
    EXPECT_EQ(t.cursor(), "0,1\n");
    t.type("echo 0123456789abcde");
    t.wait_for("twenty-column-prompt\necho 0123456789abcde\n");
    EXPECT_EQ(t.cursor(), "0,2\n");
    t.keys("C-a");
    t.wait_until([&](const std::string &) { return t.cursor() == "0,1\n"; }, "the cursor at the line's start");
    t.keys("C-e Enter");
    t.wait_for("\n0123456789abcde\n");
    t.type("echo log-end");
    t.keys("Enter");
    t.wait_until([&](const std::string &) { return read_file(log).find("log-end\r\n") != std::string::npos; },
                 "the pane's log");
    EXPECT_EQ(read_file(log).find("\x1b[0C"), std::string::npos);
}

// The history file: read at every prompt (the newest 15 usable lines),
// rewritten after every accepted line, created 0600.
TEST(line_editor, history_keys_and_file)
{
    editor_home h;
    std::string old;
    for (int i = 1; i <= 17; i++)
        old += "echo old" + std::to_string(i) + "\n" + (i == 3 ? "\n  echo blank-led\n" : "");
    old += "echo " + std::string(1500, 'L') + "\n";
    write_file(h.hist, old, 0644);
    tmux_term t("kvlh", h.shell());
    t.wait_prompt();
    // up and down, as keys and as Ctrl-P and Ctrl-N; the line being typed
    // comes back at the bottom
    t.type("echo partial");
    t.keys("Up Up C-p");
    t.wait_for("$ echo old16");
    t.keys("Down C-n");
    t.wait_until([](const std::string &s) { return s.find("$ echo LLL") != std::string::npos; }, "the long line");
    t.keys("Down");
    t.wait_for("$ echo partial\n");
    t.keys("Enter");
    t.wait_for("\npartial\n");
    // the long line was cut to 1023 bytes, the oldest lines dropped
    std::string want;
    for (int i = 5; i <= 17; i++)
        want += "echo old" + std::to_string(i) + "\n";
    want += "echo " + std::string(1018, 'L') + "\necho partial\n";
    EXPECT_EQ(read_file(h.hist), want);
    // 15 lines at most: after 15 new lines only they are left
    for (int i = 1; i <= 15; i++)
        t.line("echo new" + std::to_string(i));
    t.wait_prompt();
    want.clear();
    for (int i = 1; i <= 15; i++)
        want += "echo new" + std::to_string(i) + "\n";
    EXPECT_EQ(read_file(h.hist), want);
    // the oldest is as far as up goes; an empty line and Ctrl-C add nothing
    for (int i = 0; i < 16; i++)
        t.keys("Up");
    t.wait_for("$ echo new1\n");
    t.keys("C-u");
    t.keys("Enter");
    t.wait_prompt();
    t.type("echo dropped");
    t.keys("C-c");
    t.wait_prompt();
    EXPECT_EQ(read_file(h.hist), want);
    t.keys("C-d");
    t.wait_until([&](const std::string &) { return !t.alive(); }, "the shell's end");
    EXPECT_EQ(read_file(h.hist), want);
}

TEST(line_editor, history_file_is_private)
{
    editor_home h;
    tmux_term t("kvlm", h.shell("$ ", "HISTFILE=" + h.t / "new-hist"));
    t.line("umask 022; echo first");
    t.wait_prompt();
    struct stat st;
    ASSERT_EQ(stat((h.t / "new-hist").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(h.t / "new-hist"), "umask 022; echo first\n");
}

// Two shells on one history file: each rewrite keeps the lines the other
// saved meanwhile, and each prompt reads the file again.
TEST(line_editor, history_shared_by_two_shells)
{
    editor_home h;
    tmux_term a("kvla", h.shell()), b("kvlb", h.shell());
    a.wait_prompt();
    b.wait_prompt();
    a.type("echo a1"), a.keys("Enter");
    a.wait_prompt();
    b.type("echo b1"), b.keys("Enter");
    b.wait_prompt();
    a.type("echo a2"), a.keys("Enter");
    a.wait_prompt();
    b.type("echo b2"), b.keys("Enter");
    b.wait_prompt();
    EXPECT_EQ(read_file(h.hist), "echo a1\necho b1\necho a2\necho b2\n");
    // a's prompt came before b2 was saved; the next one has it
    a.keys("Up");
    a.wait_for("$ echo a2\n");
    a.keys("C-u Enter");
    a.wait_prompt();
    a.keys("Up");
    a.wait_for("$ echo b2\n");
}

TEST(line_editor, tab_completion)
{
    editor_home h;
    tmux_term t("kvlc", h.shell());
    run_cases(t, {
        // names with blanks and shell characters come in quoted, and the
        // completed command runs on that file
        {{"cat alp", "k:Tab"}, "cat alpha\\ one", "ALPHA-CONTENT\n"},
        {{"cat q", "k:Tab"}, "cat q\\$x\\&y\\;z", "META-CONTENT\n"},
        {{"cat 'alp", "k:Tab"}, "cat alpha\\ one", "ALPHA-CONTENT\n"},
        {{"cat <\"alpha o", "k:Tab"}, "cat <alpha\\ one", "ALPHA-CONTENT\n"},
        // commands from PATH, also after separators and in substitutions
        {{"kvlecm", "k:Tab"}, "kvlecmd_one", "ran-one\n"},
        {{"echo x; kvlecm", "k:Tab"}, "echo x; kvlecmd_one", "x\nran-one\n"},
        {{"echo `kvlecm", "k:Tab", "`"}, "echo `kvlecmd_one `", "ran-one\n"},
        {{"echo $(kvlecm", "k:Tab", ") $(echo a|kvlecm", "k:Tab", ")"}, "echo $(kvlecmd_one ) $(echo a|kvlecmd_one )",
         "ran-one ran-one\n"},
        // directories get a slash and no blank; cd offers directories only
        {{"cat subd", "k:Tab", "in", "k:Tab"}, "cat subdir/inner.txt", "INNER-CONTENT\n"},
        {{"cd sub", "k:Tab", "; pwd"}, "cd subdir/; pwd", h.work + "/subdir\n"},
        {{"cat " + h.work + "/alp", "k:Tab"}, "cat " + h.work + "/alpha\\ one", "ALPHA-CONTENT\n"},
        // the home directory and user names after ~
        {{"cd " + h.work + "; cat ~/hf", "k:Tab"}, "cd " + h.work + "; cat ~/hfile", "IN-HOME\n"},
        {{"echo ~kvle_a", "k:Tab", "m", "k:Tab"}, "echo ~kvle_ann/many/", h.work + "/many/\n"},
        // a hidden name only for a prefix that asks; no match changes nothing
        {{"echo .h", "k:Tab"}, "echo .hidden", ".hidden\n"},
        {{"echo zzz", "k:Tab"}, "echo zzz", "zzz\n"},
        // several matches: their common part
        {{"echo ~kvle_", "k:Tab"}, "echo ~kvle_", "~kvle_\n"},
        {{"echo many/f1", "k:Tab", "5"}, "echo many/f15", "many/f15\n"},
    });
    // a second TAB lists the matches in columns, then the line again
    t.wait_prompt();
    t.type("ls sub");
    t.keys("Tab Tab");
    t.wait_for("$ ls sub\nsubdir/     subway.txt\n$ ls sub\n");
    t.keys("C-u");
    t.type("ls many/f");
    t.keys("Tab Tab");
    std::string s = t.wait_for("$ ls many/f\nmany/f00  many/f04");
    EXPECT_NE(s.find("\nmany/f00  many/f04  many/f08  many/f12  many/f16  many/f20  many/f24  many/f28\n"
                     "many/f01  many/f05  many/f09  many/f13  many/f17  many/f21  many/f25  many/f29\n"
                     "many/f02  many/f06  many/f10  many/f14  many/f18  many/f22  many/f26\n"
                     "many/f03  many/f07  many/f11  many/f15  many/f19  many/f23  many/f27\n$ ls many/f\n"),
              std::string::npos)
        << s;
    // no hidden names for an empty prefix
    t.keys("C-u");
    t.type("ls ");
    t.keys("Tab Tab");
    t.wait_for("$ ls\nalpha one   many/       q$x&y;z     subdir/     subway.txt\n$ ls\n");
}

TEST(line_editor, vi_command_mode)
{
    editor_home h;
    tmux_term t("kvlv", h.shell());
    t.line("set -o vi");
    run_cases(t, {
        // dw deletes a word, p puts it after the cursor, P at it
        {{"echo one two", "k:Escape", "0wdw"}, "echo two", "two\n"},
        {{"echo ab cd", "k:Escape", "0wdwp"}, "echo cab d", "cab d\n"},
        {{"echo uno dos", "k:Escape", "0wdwP"}, "echo uno dos", "uno dos\n"},
        // x X, h l $ 0 and the blank, and the ways into insert mode
        {{"echo abcd", "k:Escape", "Xx"}, "echo ab", "ab\n"},
        {{"echo mnop", "k:Escape", "hhx"}, "echo mop", "mop\n"},
        {{"echo ghi", "k:Escape BSpace", "x"}, "echo gi", "gi\n"},
        {{"cho xy", "k:Escape", "Ie", "k:Escape", "Az"}, "echo xyz", "xyz\n"},
        {{"echo jl", "k:Escape", "0lllllak", "k:Escape", "$", "k:Space", "a!"}, "echo jkl!", "jkl!\n"},
        {{"echo bat", "k:Escape", "rc"}, "echo bac", "bac\n"},
        // D C, c and d with the same letter, a motion, a blank or $
        {{"echo keep drop", "k:Escape", "0wwD"}, "echo keep", "keep\n"},
        {{"echo keep zap", "k:Escape", "0wwCnew"}, "echo keep new", "keep new\n"},
        {{"echo old", "k:Escape", "0wcwnew2"}, "echo new2", "new2\n"},
        {{"echo dd ee", "k:Escape", "0Wcwff "}, "echo ff ee", "ff ee\n"},
        {{"junk", "k:Escape", "ccecho fresh"}, "echo fresh", "fresh\n"},
        {{"junk", "k:Escape", "ddiecho dd-gone"}, "echo dd-gone", "dd-gone\n"},
        {{"echo foo.bar baz", "k:Escape", "0wde"}, "echo .bar baz", ".bar baz\n"},
        {{"echo foo.bar qux", "k:Escape", "0wdE"}, "echo  qux", "qux\n"},
        {{"echo foo.bar quux", "k:Escape", "0WdW"}, "echo quux", "quux\n"},
        {{"echo qq rr", "k:Escape", "db"}, "echo qq r", "qq r\n"},
        {{"echo s.t uv", "k:Escape", "dB"}, "echo s.t v", "s.t v\n"},
        {{"echo xyzw", "k:Escape", "0wd", "k:Space"}, "echo yzw", "yzw\n"},
        {{"echo ab cd ef", "k:Escape", "0wwd$"}, "echo ab", "ab\n"},
        // word motions
        {{"echo ww ee", "k:Escape", "0eex"}, "echo w ee", "w ee\n"},
        {{"echo bb cc", "k:Escape", "bbx"}, "echo b cc", "b cc\n"},
        {{"echo B1 c.c", "k:Escape", "BBx"}, "echo 1 c.c", "1 c.c\n"},
        {{"echo a.b cd", "k:Escape", "0wwx"}, "echo ab cd", "ab cd\n"},
        {{"echo a.b ef", "k:Escape", "0WEx"}, "echo a. ef", "a. ef\n"},
        // Ctrl-W and Ctrl-U as in insert mode
        {{"echo cut here", "k:Escape C-w"}, "echo cut e", "cut e\n"},
        {{"junk echo u", "k:Escape", "0w", "k:C-u"}, "echo u", "u\n"},
        // history: k and j, and the arrows, which enter command mode first
        {{"echo vh1"}, "echo vh1", "vh1\n"},
        {{"k:Escape", "kA-2"}, "echo vh1-2", "vh1-2\n"},
        {{"k:Escape", "kkjA-3"}, "echo vh1-2-3", "vh1-2-3\n"},
        {{"k:Up", "A-4"}, "echo vh1-2-3-4", "vh1-2-3-4\n"},
    });
    // back to the emacs keys: ESC starts a sequence again
    t.line("set +o vi");
    run_cases(t, {{{"cho emacs", "x:1b 5b 48", "e"}, "echo emacs", "emacs\n"}});
}

// The window changes while a line is edited: the line is drawn again for
// the new width at once, and editing goes on. (tmux re-wraps the rows on
// a change, as many terminals do.)
TEST(line_editor, window_resized_while_editing)
{
    editor_home h;
    tmux_term t("kvlr", h.shell(), "$", 60, 10);
    t.wait_prompt();
    std::string text = "echo 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    t.type(text);
    t.wait_for("$ " + text.substr(0, 58) + "\n" + text.substr(58) + "\n");
    t.resize(40, 10);
    t.wait_for("$ " + text.substr(0, 38) + "\n" + text.substr(38) + "\n");
    t.wait_until([&](const std::string &) { return t.cursor() == "39,1\n"; }, "the cursor at the end");
    t.keys("C-a");
    t.wait_until([&](const std::string &) { return t.cursor() == "2,0\n"; }, "the cursor at the start");
    t.resize(100, 10);
    t.wait_until([&](const std::string &s) { return s.rfind("$ " + text + "\n\n", 0) == 0; }, "one row");
    t.keys("C-e");
    t.type("!");
    t.wait_until([&](const std::string &) { return t.cursor() == "80,0\n"; }, "the cursor after the new end");
    t.keys("Enter");
    t.wait_for("\n" + text.substr(5) + "!\n");
}

// The terminal settings come back on every way out of the shell: the
// terminal echoes and reads lines again afterwards.
TEST(line_editor, terminal_restored_on_every_exit)
{
    struct {
        const char *how;
        std::function<void(tmux_term &, editor_home &)> end;
        bool terminal_handed_back = true; // a shell killed leaves its process group in front
    } cases[] = {
        {"exit", [](tmux_term &t, editor_home &) { t.line("exit"); }},
        {"Ctrl-D", [](tmux_term &t, editor_home &) { t.wait_prompt(), t.keys("C-d"); }},
        {"Ctrl-C, then Ctrl-D",
         [](tmux_term &t, editor_home &) {
             t.wait_prompt(), t.type("echo x"), t.keys("C-c");
             t.wait_prompt(), t.keys("C-d");
         }},
        {"a read error (a descriptor left non-blocking)",
         [](tmux_term &t, editor_home &) {
             t.line("perl -MFcntl -e 'fcntl(STDIN, F_SETFL, O_NONBLOCK)'");
             t.wait_for("sh: turning off NDELAY mode\n");
             t.line("echo reading-again");
             t.wait_for("\nreading-again\n");
             t.line("exit");
         }},
        {"SIGHUP while a line is typed",
         [](tmux_term &t, editor_home &h) {
             t.line("echo $$ > " + h.t / "pid");
             t.wait_prompt(), t.type("echo half");
             t.wait_for("$ echo half");
             kill(atoi(read_file(h.t / "pid").c_str()), SIGHUP);
         },
         false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.how);
        editor_home h;
        tmux_term t("kvle", h.shell() + "; stty -a; echo SHELL-ENDED; PS1='after> ' exec dash -i");
        c.end(t, h);
        std::string s = t.wait_for("SHELL-ENDED");
        s = s.substr(s.rfind("speed"));
        std::set<std::string> words;
        for (size_t at = 0; (at = s.find_first_not_of(" \n;", at)) != std::string::npos;) {
            size_t end = s.find_first_of(" \n;", at);
            words.insert(s.substr(at, end - at));
            at = end;
        }
        for (std::string flag : {"icanon", "echo", "isig", "icrnl"}) {
            EXPECT_TRUE(words.count(flag)) << flag << "\n" << s;
            EXPECT_FALSE(words.count("-" + flag)) << flag << "\n" << s;
        }
        EXPECT_NE(s.find("intr = ^C;"), std::string::npos) << s;
        if (!c.terminal_handed_back)
            continue;
        t.prompt = "after>", t.prompts_seen = 0;
        t.line("echo typed-back");
        t.wait_for("after> echo typed-back\ntyped-back\n");
    }
}

// Without a terminal the shell reads plain lines: no key is interpreted.
TEST(line_editor, not_used_without_a_terminal)
{
    run_result r = run({"sh", "-i"}, {.input = "echo 'a\tb\x1b[D\x01c'\n", .env = {"PS1=p\\$ "}});
    EXPECT_EQ(r.out, "a\tb\x1b[D\x01c\n");
    // the prompts on standard error, expanded all the same
    std::string p = geteuid() ? "p$ " : "p# ";
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), p + p);
}
