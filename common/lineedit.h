// The interactive line editor: reads one line from the terminal on
// descriptor 0 (output on standard output) with emacs-style keys, an
// optional vi command mode, a history with an optional history file and
// TAB completion of commands, file names and user names.
#pragma once
#include <string>

// line edit flags
enum : unsigned {
    LINE_EDIT_HISTORY = 1,      // keep the accepted lines
    LINE_EDIT_HISTORY_FILE = 2, // load and save them in history_file
    LINE_EDIT_COMPLETION = 4,   // TAB completion
    LINE_EDIT_USER_NAMES = 8,   // ... of user names after '~'
    LINE_EDIT_VI = 0x10,        // ESC enters vi command mode
    LINE_EDIT_OWN_PATH = 0x20,  // commands are completed from path, not $PATH
};
constexpr int LINE_EDIT_HISTORY_LINES = 15;
constexpr int LINE_EDIT_MAX = 8192; // the longest buffer edit_line uses

struct line_edit_state {
    unsigned flags;
    const char *path;         // with LINE_EDIT_OWN_PATH; read during edit_line only
    int history_count;        // lines remembered
    int history_pos;          // the line shown (history_count: the new one)
    const char *history_file; // read during edit_line only
    char *history[LINE_EDIT_HISTORY_LINES + 1]; // the last slot holds the line being typed
};

line_edit_state *new_line_edit_state(unsigned flags);

// Shows the prompt (its backslash escapes expanded) and edits a line in
// buf (size bytes, at most LINE_EDIT_MAX). Returns the length with the
// final newline (the text is NUL-terminated); 0 when Ctrl-C abandoned the
// line; -1 at end of input (Ctrl-D on an empty line or end of file, errno
// 0) or when reading fails. The terminal settings are restored on every
// way out. Without a state no history or completion is used.
int edit_line(const char *prompt, char *buf, int size, line_edit_state *st);

// The prompt's escapes (\u \h \w \W \$ \! \e \[ \] \xHH and the character
// escapes) expanded; *width gets the columns its last line takes, without
// the parts inside \[ \].
std::string expand_prompt(const char *prompt, unsigned *width = nullptr);
