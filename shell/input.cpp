// The input stack the lexer reads from: the standard input at the bottom,
// script and sourced files, strings (eval, -c, backquotes) and pushed alias
// texts on top. An interactive shell reads its terminal through the line
// editor.
#include "shell/shell.h"
#include "common/lineedit.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

line_edit_state *line_editor;
bool prompt_wanted, prompt_pending;
int last_char_read;
static int last_returned;
int input_line = 1;
std::string *raw_capture;

// The lexer's alias re-check flag lives in the parser.
void extern_check_alias_again();

namespace {
constexpr int no_char = INT_MIN;
constexpr size_t buf_size = 8192;

struct pushed_string {
    const char *pos;
    int left;
    int saved_pushback[2];
    alias_entry *alias;
};

struct input_source {
    input_source *prev = nullptr;
    int fd = -1;       // -1: a string source
    char *buf = nullptr;
    const char *pos = nullptr;
    int left = 0;      // characters left in the current line
    int buf_left = 0;  // characters after the current line
    int line = 1;
    int pushback[2] = {no_char, no_char}; // characters given back, newest first
    bool ended = false;
    std::vector<pushed_string> strings;
};

char stdin_buffer[buf_size + 1];
input_source stdin_source = [] {
    input_source s;
    s.fd = 0;
    s.buf = stdin_buffer;
    return s;
}();
input_source *cur = &stdin_source;
const char *prompt_text = "";

// Saving and restoring the current source's line counter.
void save_line() { cur->line = input_line; }

int take_pushback()
{
    int c = cur->pushback[0];
    cur->pushback[0] = cur->pushback[1];
    cur->pushback[1] = no_char;
    return c;
}

int fill_buffer()
{
    for (;;) {
        ssize_t n;
        if (!sh_opt[opt_interactive] || cur->fd != 0) {
            n = read(cur->fd, cur->buf, buf_size - 1);
        } else if (line_editor && isatty(0)) {
            line_editor->path = lookup_var("PATH");
            line_editor->history_file = lookup_var("HISTFILE");
            n = edit_line(prompt_text, cur->buf, int(buf_size), line_editor);
            if (n == 0) {
                if (trap_texts[SIGINT]) {
                    cur->buf[0] = '\n';
                    raise(SIGINT);
                    return 1;
                }
                continue;
            }
            if (n < 0 && errno == 0)
                return 0;
        } else {
            out_str(2, expand_prompt(prompt_text).c_str());
            n = read(0, cur->buf, buf_size - 1);
        }
        if (n < 0) {
            if (errno == EINTR) {
                if (interrupt_pending && interrupts_off == 0)
                    raise_interrupt();
                continue;
            }
            if (errno == EAGAIN && cur->fd == 0) {
                int fl = fcntl(0, F_GETFL);
                if (fl >= 0 && fcntl(0, F_SETFL, fl & ~O_NONBLOCK) == 0) {
                    out_str(2, "sh: turning off NDELAY mode\n");
                    continue;
                }
            }
            return -1;
        }
        return int(n);
    }
}

int refill()
{
    while (!cur->strings.empty()) {
        pushed_string &ps = cur->strings.back();
        if (ps.alias && last_char_read != ' ' && last_char_read != '\t' && !(ps.alias->flags & 4)) {
            ps.alias->flags |= 4; // end of alias reported once
            return end_of_alias;
        }
        // pop the string
        alias_entry *a = ps.alias;
        if (a) {
            if (last_char_read == ' ' || last_char_read == '\t')
                extern_check_alias_again();
            a->flags &= ~(alias_in_use | 4);
            free_alias_if_dead(a);
        }
        cur->pos = ps.pos;
        cur->left = ps.left;
        cur->pushback[0] = ps.saved_pushback[0];
        cur->pushback[1] = ps.saved_pushback[1];
        cur->strings.pop_back();
        if (cur->pushback[0] != no_char)
            return take_pushback();
        if (cur->left > 0) {
            cur->left--;
            return (unsigned char)*cur->pos++;
        }
    }
    if (cur->ended || !cur->buf)
        return end_of_input;
    for (;;) {
        if (cur->buf_left <= 0) {
            fflush(stdout);
            int n = fill_buffer();
            if (n <= 0) {
                cur->ended = true;
                cur->left = cur->buf_left = 0;
                return end_of_input;
            }
            cur->pos = cur->buf;
            cur->buf_left = n;
        }
        char *p = const_cast<char *>(cur->pos);
        char *end = p + cur->buf_left;
        char *q = p;
        // delete NULs, stop after the first newline
        char *w = p;
        while (q < end) {
            char c = *q++;
            if (c == 0)
                continue;
            *w++ = c;
            if (c == '\n')
                break;
        }
        int line_len = int(w - p);
        int rest = int(end - q);
        if (rest > 0 && w != q)
            memmove(w, q, size_t(rest));
        cur->buf_left = rest;
        if (line_len == 0)
            continue;
        cur->left = line_len;
        if (sh_opt[opt_verbose]) {
            ssize_t r = write(2, p, size_t(line_len));
            (void)r;
        }
        cur->left--;
        cur->pos = p + 1;
        return (unsigned char)*p;
    }
}
} // namespace

int next_input_char()
{
    int c;
    if (cur->pushback[0] != no_char)
        c = take_pushback();
    else if (cur->left > 0) {
        cur->left--;
        c = (unsigned char)*cur->pos++;
    } else
        c = refill();
    if (c >= 0)
        last_char_read = c;
    last_returned = c;
    if (raw_capture && c >= 0)
        *raw_capture += char(c);
    return c;
}

void unget_input_char_value(int c)
{
    cur->pushback[1] = cur->pushback[0];
    cur->pushback[0] = c;
    if (raw_capture && c >= 0 && !raw_capture->empty())
        raw_capture->pop_back();
}

void unget_input_char() { unget_input_char_value(last_returned); }

void push_input_string(const char *text, alias_entry *alias)
{
    interrupts_guard g;
    pushed_string ps{cur->pos, cur->left, {cur->pushback[0], cur->pushback[1]}, alias};
    cur->pushback[0] = cur->pushback[1] = no_char;
    if (alias)
        alias->flags |= alias_in_use;
    cur->strings.push_back(ps);
    cur->pos = text;
    cur->left = int(strlen(text));
}

void push_input_text(const char *text)
{
    interrupts_guard g;
    save_line();
    auto *s = new input_source;
    s->prev = cur;
    s->pos = text;
    s->left = int(strlen(text));
    cur = s;
    input_line = 1;
}

int push_input_file(const char *path, int flags)
{
    interrupts_guard g;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (flags & 2)
            return -1;
        raise_shell_error("can't open %s", path);
    }
    if (fd < 10) {
        int nfd = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        close(fd);
        if (nfd < 0)
            raise_shell_error("out of file descriptors");
        fd = nfd;
    }
    if (flags & 1) {
        save_line();
        auto *s = new input_source;
        s->prev = cur;
        cur = s;
    } else {
        if (cur->fd > 0)
            close(cur->fd);
    }
    cur->fd = fd;
    if (!cur->buf || cur->buf == stdin_buffer)
        cur->buf = cur == &stdin_source ? stdin_buffer : static_cast<char *>(sh_malloc(buf_size + 1));
    cur->left = cur->buf_left = 0;
    cur->ended = false;
    cur->pushback[0] = cur->pushback[1] = no_char;
    input_line = 1;
    return fd;
}

void pop_input_source()
{
    if (cur == &stdin_source)
        return;
    interrupts_guard g;
    input_source *s = cur;
    if (s->fd >= 0)
        close(s->fd);
    if (s->buf && s->buf != stdin_buffer)
        free(s->buf);
    for (auto &ps : s->strings)
        if (ps.alias) {
            ps.alias->flags &= ~(alias_in_use | 4);
            free_alias_if_dead(ps.alias);
        }
    cur = s->prev;
    delete s;
    input_line = cur->line;
}

void pop_all_input_sources()
{
    while (cur != &stdin_source)
        pop_input_source();
    for (auto &ps : cur->strings)
        if (ps.alias) {
            ps.alias->flags &= ~(alias_in_use | 4);
            free_alias_if_dead(ps.alias);
        }
    if (!cur->strings.empty()) {
        cur->pos = cur->strings.front().pos;
        cur->left = cur->strings.front().left;
        cur->strings.clear();
    }
    cur->pushback[0] = cur->pushback[1] = no_char;
}

bool input_is_stdin_fd() { return cur->fd == 0 || (cur->fd < 0 && cur->prev == nullptr); }

int input_fd() { return cur->fd; }

void close_script_fd()
{
    // the child of a fork does not read the script any more
    if (stdin_source.fd > 0) {
        close(stdin_source.fd);
        stdin_source.fd = 0;
    }
}

void set_prompt(int which)
{
    prompt_pending = false;
    const char *p = which == 1 ? lookup_var("PS1") : which == 2 ? lookup_var("PS2") : "";
    prompt_text = p ? p : "";
}

// After an end of input that did not end the shell (ignoreeof): read on.
void reopen_stdin_source()
{
    stdin_source.ended = false;
    stdin_source.left = stdin_source.buf_left = 0;
    stdin_source.pushback[0] = stdin_source.pushback[1] = no_char;
}
