// The interactive line editor (see lineedit.h). One line at a time: the
// state of the call in progress is process-wide. The screen is driven
// with backspaces and ANSI cursor sequences; the editor keeps the
// cursor's column and row (counted from the prompt's first row) itself.
#include "common/lineedit.h"
#include "common/common.h"
#include "common/textio.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string_view>
#include <sys/file.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

enum { GO_ON, ACCEPT, ABANDON, END };

struct editor {
    char *buf;
    int size, len, cursor;
    int x, y;             // screen column and row of the cursor
    int width = 80;
    int prompt_width;     // columns of the prompt's last line
    std::string prompt;
    size_t prompt_last;   // where the prompt's last line starts
    bool echo;            // the terminal echoed before the call
    bool ended;           // reading failed or hit the end
    bool vi_command;
    bool last_tab;        // the key before was TAB
    line_edit_state *st;
    std::vector<std::string> matches;
    char deleted[128];    // vi delete buffer
    int deleted_len;
    bool new_delete;      // the next deletion starts the buffer anew
    struct termios saved;
    sigset_t wait_mask;   // the mask while waiting for a key: SIGWINCH open
};
editor ed;
int accepted_lines = 1;
volatile sig_atomic_t window_changed;

void on_window_change(int) { window_changed = 1; }

// Signals whose default action ends the process get, during a call, a
// handler that gives the terminal back first.
const unsigned char ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2};
bool restores[sizeof ending_signals / sizeof *ending_signals];

void on_ending_signal(int sig)
{
    tcsetattr(0, TCSANOW, &ed.saved);
    signal(sig, SIG_DFL);
    raise(sig); // blocked until this handler returns
}

// ---- screen -------------------------------------------------------------

void beep() { putchar(7); }

// Puts the character under the cursor (a blank past the end) and moves
// the cursor past it; at the right margin the terminal is made to wrap.
void put_char()
{
    if (ed.echo)
        putchar(ed.cursor < ed.len ? ed.buf[ed.cursor] : ' ');
    ed.cursor++;
    if (++ed.x >= ed.width) {
        ed.x = 0;
        ed.y++;
        if (ed.echo) {
            putchar(ed.cursor < ed.len ? ed.buf[ed.cursor] : ' ');
            putchar('\b');
        }
    }
}

void move_back(int n)
{
    if (n > ed.cursor)
        n = ed.cursor;
    ed.cursor -= n;
    if (ed.x >= n) {
        ed.x -= n;
        if (n <= 4)
            while (n--)
                putchar('\b');
        else
            printf("\x1b[%dD", n);
        return;
    }
    int up = 1 + (n - ed.x - 1) / ed.width;
    ed.y -= up;
    ed.x = ed.width * up - (n - ed.x);
    printf("\r\x1b[%dA", up);
    if (ed.x)
        printf("\x1b[%dC", ed.x);
}

void move_to(int pos)
{
    while (ed.cursor < pos)
        put_char();
    move_back(ed.cursor - pos);
}

void move_end() { move_to(ed.len); }

void new_line()
{
    move_end();
    if (ed.x)
        putchar('\n');
}

// The prompt's last line (the whole prompt at the start) and the line.
void show_prompt(bool whole)
{
    fputs(ed.prompt.c_str() + (whole ? 0 : ed.prompt_last), stdout);
    ed.cursor = 0;
    ed.x = ed.prompt_width % ed.width;
    ed.y = ed.prompt_width / ed.width;
    if (!ed.x && ed.y)
        fputs(" \b", stdout); // the prompt filled its last row: wrap now
}

void redraw(int up, int back)
{
    if (up > 0)
        printf("\x1b[%dA", up);
    putchar('\r');
    show_prompt(false);
    move_end();
    fputs("\x1b[J", stdout);
    move_back(back);
}

void query_width()
{
    unsigned w;
    get_terminal_size(0, &w, nullptr);
    ed.width = int(w);
}

// ---- editing ------------------------------------------------------------

void delete_char(bool save)
{
    int at = ed.cursor;
    if (at >= ed.len)
        return;
    if (save) {
        if (ed.new_delete)
            ed.deleted_len = 0, ed.new_delete = false;
        if (ed.deleted_len < int(sizeof ed.deleted))
            ed.deleted[ed.deleted_len++] = ed.buf[at];
    }
    memmove(ed.buf + at, ed.buf + at + 1, size_t(ed.len - at - 1));
    ed.len--;
    move_end();
    put_char(); // a blank over the old last character
    move_back(ed.cursor - at);
}

void backspace()
{
    if (ed.cursor > 0) {
        move_back(1);
        delete_char(false);
    }
}

void insert_char(char c)
{
    if (ed.len >= ed.size - 2)
        return;
    memmove(ed.buf + ed.cursor + 1, ed.buf + ed.cursor, size_t(ed.len - ed.cursor));
    ed.buf[ed.cursor] = c;
    ed.len++;
    int after = ed.cursor + 1;
    move_end();
    move_back(ed.cursor - after);
}

void delete_range(int from, int to)
{
    move_to(from);
    while (to-- > from)
        delete_char(true);
}

// Replaces [from, cursor) with text and redraws, the cursor after it.
void replace_before_cursor(int from, const std::string &text)
{
    int tail = ed.len - ed.cursor;
    int n = from + int(text.size()) + tail;
    if (n > ed.size - 2)
        return;
    memmove(ed.buf + from + text.size(), ed.buf + ed.cursor, size_t(tail));
    memcpy(ed.buf + from, text.data(), text.size());
    ed.len = n;
    redraw(ed.y, tail);
}

void set_line(const char *text)
{
    ed.len = std::min(int(strlen(text)), ed.size - 2);
    memcpy(ed.buf, text, size_t(ed.len));
    redraw(ed.y, (ed.st->flags & LINE_EDIT_VI) ? ed.len : 0);
}

// ---- history ------------------------------------------------------------

void free_history(line_edit_state *st)
{
    for (char *&h : st->history) {
        free(h);
        h = nullptr;
    }
    st->history_count = st->history_pos = 0;
}

// The history becomes the newest 15 lines of the file's text; lines of
// 1024 bytes or more are cut to 1023, empty lines and lines that start
// with a blank are left out.
void parse_history(line_edit_state *st, std::string_view text)
{
    free_history(st);
    std::string_view ring[LINE_EDIT_HISTORY_LINES];
    unsigned n = 0;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view l = text.substr(0, std::min(nl, size_t(1023)));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!l.empty() && l[0] != ' ' && l[0] != '\t')
            ring[n++ % LINE_EDIT_HISTORY_LINES] = l;
    }
    for (unsigned i = n > LINE_EDIT_HISTORY_LINES ? n - LINE_EDIT_HISTORY_LINES : 0; i < n; i++) {
        std::string_view l = ring[i % LINE_EDIT_HISTORY_LINES];
        st->history[st->history_count++] = xstrndup(l.data(), l.size());
    }
    st->history_pos = st->history_count;
}

bool history_file_on(const line_edit_state *st)
{
    return (st->flags & LINE_EDIT_HISTORY_FILE) && st->history_file && *st->history_file;
}

// Opens the history file and, when it is a regular file, locks it and
// reads it: the history becomes its lines (at saving only when it has
// some, so that a file just made does not empty the history). Returns
// the descriptor or -1; *regular tells whether it is a regular file.
int open_history(line_edit_state *st, int mode, int lock, bool *regular)
{
    int fd = open(st->history_file, mode | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat s;
    *regular = fd >= 0 && fstat(fd, &s) == 0 && S_ISREG(s.st_mode);
    if (*regular) {
        flock(fd, lock);
        size_t len;
        char *text = read_fd_whole(fd, st->history_file, &len);
        if (text && (lock == LOCK_SH || len))
            parse_history(st, std::string_view(text, len));
        free(text);
    }
    return fd;
}

// Appends an accepted line and rewrites the history file. The file is
// created 0600 (typed commands are private) and rewritten under an
// exclusive lock, after reading it again there: lines other shells saved
// since this call began are kept, and no reader sees half a file.
void remember(line_edit_state *st, const char *line)
{
    bool regular = false;
    int fd = history_file_on(st) ? open_history(st, O_RDWR | O_CREAT | O_APPEND, LOCK_EX, &regular) : -1;
    free(st->history[st->history_count]);
    if (st->history_count == LINE_EDIT_HISTORY_LINES) {
        free(st->history[0]);
        memmove(st->history, st->history + 1, sizeof *st->history * (LINE_EDIT_HISTORY_LINES - 1));
        st->history_count--;
    }
    st->history[st->history_count++] = xstrdup(line);
    st->history[st->history_count] = nullptr;
    st->history_pos = st->history_count;
    if (fd >= 0) {
        std::string text;
        for (int i = 0; i < st->history_count; i++)
            text.append(st->history[i]) += '\n';
        // a history that cannot be written is not saved
        if (!regular || ftruncate(fd, 0) == 0)
            full_write(fd, text.data(), text.size());
        close(fd);
    }
    accepted_lines++;
}

// The line shown is kept in its slot (when it is not empty, or the slot
// is), then the slot at pos + step is shown.
void history_move(int step)
{
    line_edit_state *st = ed.st;
    int to = st ? st->history_pos + step : -1;
    if (!st || !(st->flags & LINE_EDIT_HISTORY) || to < 0 || to > st->history_count) {
        beep();
        return;
    }
    char *&slot = st->history[st->history_pos];
    if (ed.len || !slot) {
        free(slot);
        slot = xstrndup(ed.buf, size_t(ed.len));
    }
    st->history_pos = to;
    set_line(st->history[to] ? st->history[to] : "");
}

// ---- completion ---------------------------------------------------------

// The home directory of a user (the effective one for ""); "" when unknown.
const char *home_of(const char *user)
{
    struct passwd *pw = *user ? getpwnam(user) : getpwuid(geteuid());
    return pw ? pw->pw_dir : "";
}

// Adds a candidate: shown followed by name, and a '/' for a directory.
void add_match(std::string_view shown, const char *name, bool dir)
{
    std::string m(shown);
    m += name;
    if (dir)
        m += '/';
    ed.matches.push_back(std::move(m));
}

// Adds the entries of dir ("" the current one) that start with prefix, as
// shown followed by the name, a directory with a '/'.
void add_entries(std::string_view dir, std::string_view shown, std::string_view prefix, bool dirs_only)
{
    std::string path(dir);
    DIR *d = opendir(path.empty() ? "." : path.c_str());
    if (!d)
        return;
    if (!path.empty() && path.back() != '/')
        path += '/';
    size_t base = path.size();
    while (struct dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (strncmp(name, prefix.data(), prefix.size()) || (name[0] == '.' && prefix.empty()))
            continue;
        path.resize(base);
        path += name;
        struct stat s;
        if (stat(path.c_str(), &s))
            continue;
        bool is_dir = S_ISDIR(s.st_mode);
        if (dirs_only && !is_dir)
            continue;
        add_match(shown, name, is_dir);
    }
    closedir(d);
}

// How each character left of the cursor counts for completion.
enum { PLAIN, QUOTED, QUOTING, DROPPED };

// Finds the word left of the cursor and fills ed.matches; returns where
// the word starts in the line.
__attribute__((noinline)) int find_matches()
{
    int n = ed.cursor;
    const char *b = ed.buf;
    std::string kind(size_t(n), PLAIN);
    auto plain = [&](int k, char c) { return k >= 0 && kind[size_t(k)] == PLAIN && b[k] == c; };
    auto blank = [&](int k) { return plain(k, ' ') || plain(k, '\t'); };
    bool sq = false, dq = false;
    for (int i = 0; i < n; i++) {
        char c = b[i];
        if (c == '\\' && !sq) {
            kind[size_t(i)] = QUOTING;
            if (++i < n)
                kind[size_t(i)] = QUOTED;
        } else if ((c == '\'' && !dq) || (c == '"' && !sq)) {
            (c == '\'' ? sq : dq) ^= true;
            kind[size_t(i)] = QUOTING;
        } else if ((sq || dq) && c != '$')
            kind[size_t(i)] = QUOTED;
    }
    int start = 0; // what lies before is dropped
    // Backquoted parts: a complete one goes, an open one takes all before it.
    for (int k = 0; k < n; k++)
        if (plain(k, '`')) {
            int e = k + 1;
            while (e < n && !plain(e, '`'))
                e++;
            if (e == n) {
                start = k + 1;
                break;
            }
            std::fill(kind.begin() + k, kind.begin() + e + 1, DROPPED);
        }
    // ( and {: what comes before goes, and so does the matching closer.
    for (int k = start; k < n; k++)
        if (plain(k, '(') || plain(k, '{')) {
            char open = b[k], close = open == '(' ? ')' : '}';
            start = k + 1;
            for (int e = start, depth = 1; e < n; e++)
                if (plain(e, open))
                    depth++;
                else if (plain(e, close) && !--depth) {
                    kind[size_t(e)] = DROPPED;
                    break;
                }
        }
    // Command separators, but not the & of >& <& nor the | of >|.
    for (int k = n; k-- > start;)
        if (plain(k, ';') || (plain(k, '&') && !plain(k - 1, '>') && !plain(k - 1, '<')) ||
            (plain(k, '|') && !plain(k - 1, '>'))) {
            start = k + 1;
            break;
        }
    while (start < n && (blank(start) || kind[size_t(start)] == DROPPED))
        start++;
    bool command = true, dirs_only = start + 2 < n && plain(start, 'c') && plain(start + 1, 'd') && blank(start + 2);
    int from = start;
    for (int k = start; k < n; k++) {
        if (blank(k) || plain(k, '<') || plain(k, '>'))
            command = false;
        if (blank(k) || plain(k, '<') || plain(k, '>') || plain(k, '|') || plain(k, '&'))
            from = k + 1;
    }
    std::string word;
    for (int k = from; k < n; k++)
        if (kind[size_t(k)] == PLAIN || kind[size_t(k)] == QUOTED)
            word += b[k];
    while (word.size() > 1 && word[0] == '/' && (word[1] == '/' || word[1] == '~'))
        word.erase(0, 1);

    ed.matches.clear();
    size_t slash = word.rfind('/');
    if (word[0] == '~' && slash == std::string::npos && (ed.st->flags & LINE_EDIT_USER_NAMES)) {
        // the names of the user database, /etc/passwd
        if (FILE *f = fopen("/etc/passwd", "re")) {
            char line[1024];
            while (fgets(line, sizeof line, f))
                if (char *colon = strchr(line, ':');
                    colon && size_t(colon - line) >= word.size() - 1 && !memcmp(line, &word[1], word.size() - 1)) {
                    *colon = 0;
                    add_match("~", line, true);
                }
            fclose(f);
        }
    } else if (slash != std::string::npos) {
        std::string_view shown(word.data(), slash + 1);
        std::string dir(shown);
        if (dir[0] == '~') {
            size_t end = dir.find('/');
            dir[end] = 0;
            std::string_view home = home_of(dir.c_str() + 1);
            dir[end] = '/';
            if (home.size() + dir.size() - end < LINE_EDIT_MAX)
                dir.replace(0, end, home);
        }
        add_entries(dir, shown, shown.data() + shown.size(), dirs_only);
    } else {
        if (command) {
            const char *path = (ed.st->flags & LINE_EDIT_OWN_PATH) ? ed.st->path : getenv("PATH");
            // empty entries name the current directory, searched below anyway
            for (std::string_view p = path ? path : ""; !p.empty();) {
                size_t colon = p.find(':');
                if (colon)
                    add_entries(p.substr(0, colon), "", word, false);
                p.remove_prefix(colon == std::string_view::npos ? p.size() : colon + 1);
            }
        }
        add_entries("", "", word, dirs_only);
    }
    std::sort(ed.matches.begin(), ed.matches.end());
    ed.matches.erase(std::unique(ed.matches.begin(), ed.matches.end()), ed.matches.end());
    return from;
}

std::string quoted(std::string_view name)
{
    std::string r;
    for (char c : name) {
        if (c && strchr(" `\"#$%^&*()=+{}[]:;'|\\<>", c))
            r += '\\';
        r += c;
    }
    return r;
}

void list_matches()
{
    int keep = ed.len - ed.cursor;
    new_line();
    size_t longest = 0;
    for (const std::string &m : ed.matches)
        longest = std::max(longest, m.size());
    int col_width = int(longest) + 2;
    int n = int(ed.matches.size());
    int cols = std::max(ed.width / col_width, 1);
    int rows = (n + cols - 1) / cols;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            int i = c * rows + r;
            if (i >= n)
                break;
            const char *m = ed.matches[size_t(i)].c_str();
            if (c == cols - 1 || i + rows >= n)
                puts(m);
            else
                printf("%-*s", col_width, m);
        }
    show_prompt(true);
    move_end();
    move_back(keep);
}

void complete()
{
    if (!ed.st || !(ed.st->flags & LINE_EDIT_COMPLETION))
        return;
    if (ed.last_tab && ed.matches.size() > 1) {
        list_matches();
        return;
    }
    int from = find_matches();
    ed.last_tab = true;
    if (ed.matches.empty()) {
        beep();
        return;
    }
    std::string text;
    if (ed.matches.size() == 1) {
        const std::string &m = ed.matches[0];
        text = quoted(m);
        if (m.back() != '/')
            text += ' ';
        ed.last_tab = false;
    } else {
        beep();
        const std::string &a = ed.matches.front(), &b = ed.matches.back();
        size_t n = 0;
        while (n < a.size() && a[n] == b[n])
            n++;
        if (!n)
            return;
        text = quoted(std::string_view(a).substr(0, n));
    }
    replace_before_cursor(from, text);
}

// ---- keys ---------------------------------------------------------------

// One byte from descriptor 0, output flushed before; a window change is
// drawn here, between keys. -1 at the end of input (errno 0) or on error.
int read_key()
{
    for (;;) {
        if (window_changed) {
            window_changed = 0;
            query_width();
            int row = (ed.cursor + ed.prompt_width) / ed.width;
            redraw(std::max(row, ed.y), ed.len - ed.cursor);
        }
        fflush(stdout);
        fd_set in;
        FD_ZERO(&in);
        FD_SET(0, &in);
        if (pselect(1, &in, nullptr, nullptr, nullptr, &ed.wait_mask) < 0 && errno == EINTR)
            continue;
        unsigned char c;
        ssize_t n = read(0, &c, 1);
        if (n == 1)
            return c;
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = 0;
        ed.ended = true;
        return -1;
    }
}

void forward()
{
    if (ed.cursor < ed.len)
        put_char();
}

// After ESC: [ or O takes one more byte; a digit must be followed by ~
// (the rest of a longer sequence is read and beeped at).
int escape_key(int c)
{
    if (c == '[' || c == 'O')
        c = read_key();
    if (c >= '1' && c <= '9') {
        int d = read_key();
        if (d != '~') {
            while (d >= 0x20 && d < 0x40)
                d = read_key();
            c = 0;
        }
    }
    switch (c) {
    case '\t': complete(); break;
    case 'A': history_move(-1); break;
    case 'B': history_move(1); break;
    case 'C': forward(); break;
    case 'D': move_back(1); break;
    case '1': case 'H': move_to(0); break;
    case '3': delete_char(false); break;
    case '4': case 'F': move_end(); break;
    default:
        if (!ed.ended)
            beep();
    }
    return GO_ON;
}

int key(int c)
{
    switch (c) {
    case '\n': case '\r': return ACCEPT;
    case 3: return ABANDON;
    case 1: move_to(0); break;
    case 2: move_back(1); break;
    case 4:
        if (!ed.len) {
            errno = 0;
            return END;
        }
        delete_char(false);
        break;
    case 5: move_end(); break;
    case 6: forward(); break;
    case 8: case 127: backspace(); break;
    case '\t': complete(); break;
    case 11:
        ed.len = ed.cursor;
        fputs("\x1b[J", stdout);
        break;
    case 12:
        fputs("\x1b[H", stdout);
        redraw(0, ed.len - ed.cursor);
        break;
    case 14: history_move(1); break;
    case 16: history_move(-1); break;
    case 21:
        memmove(ed.buf, ed.buf + ed.cursor, size_t(ed.len - ed.cursor));
        ed.len -= ed.cursor;
        redraw(ed.y, ed.len);
        break;
    case 23:
        while (ed.cursor > 0 && isspace((unsigned char)ed.buf[ed.cursor - 1]))
            backspace();
        while (ed.cursor > 0 && !isspace((unsigned char)ed.buf[ed.cursor - 1]))
            backspace();
        break;
    case 27:
        if (ed.st && (ed.st->flags & LINE_EDIT_VI)) {
            ed.vi_command = true;
            move_back(1);
            break;
        }
        return escape_key(read_key());
    default:
        if (isprint(c))
            insert_char(char(c));
    }
    return GO_ON;
}

// Word motions of vi: a word is a run of letters, digits and '_' or a run
// of other non-blanks; with big, any run of non-blanks.
int char_class(int i, bool big)
{
    unsigned char c = (unsigned char)ed.buf[i];
    if (isspace(c))
        return 0;
    return big || isalnum(c) || c == '_' ? 1 : 2;
}

// Where the motion m (w W e E b B) from i ends: w at the next word's
// start, e at the end of a word, b at the start of one.
int word_motion(int m, int i)
{
    bool big = isupper(m);
    if (tolower(m) == 'w') {
        int c = i < ed.len ? char_class(i, big) : 0;
        while (c && i < ed.len && char_class(i, big) == c)
            i++;
        while (i < ed.len && !char_class(i, big))
            i++;
        return i;
    }
    int step = tolower(m) == 'e' ? 1 : -1, stop = step > 0 ? ed.len - 1 : 0;
    if (stop < 0)
        return 0;
    if (i != stop)
        i += step;
    while (i != stop && !char_class(i, big))
        i += step;
    int c = char_class(i, big);
    while (i != stop && char_class(i + step, big) == c)
        i += step;
    return i;
}

bool is_motion(int c) { return c && strchr("wWeEbB", c); }

__attribute__((noinline)) int vi_key(int c)
{
    switch (c) {
    case '\n': case '\r': case 3: case 12: case 14: case 16: case 21: case 23:
        return key(c);
    case 'j': return key(14);
    case 'k': return key(16);
    case 'h': case 8: case 127: move_back(1); break;
    case 'l': case ' ': forward(); break;
    case '0': move_to(0); break;
    case '$': move_end(); break;
    case 'I': move_to(0); [[fallthrough]];
    case 'i': ed.vi_command = false; break;
    case 'a': forward(); ed.vi_command = false; break;
    case 'A': move_end(); ed.vi_command = false; break;
    case 'X':
        if (!ed.cursor)
            break;
        move_back(1);
        [[fallthrough]];
    case 'x': delete_char(true); break;
    case 'C': ed.vi_command = false; [[fallthrough]];
    case 'D': delete_range(ed.cursor, ed.len); break;
    case 'c': case 'd': {
        int m = read_key(), at = ed.cursor, to;
        if (m == c)
            at = 0, to = ed.len;
        else if (is_motion(m))
            to = word_motion(m, at) + (tolower(m) == 'e'); // e takes its last character
        else if (m == ' ')
            to = at + 1;
        else if (m == '$')
            to = ed.len;
        else
            break;
        delete_range(std::min(at, to), std::max(at, to));
        if (c == 'c')
            ed.vi_command = false;
        break;
    }
    case 'p': forward(); [[fallthrough]];
    case 'P':
        for (int i = 0; i < ed.deleted_len; i++)
            insert_char(ed.deleted[i]);
        if (ed.deleted_len)
            move_back(1);
        break;
    case 'r': {
        int r = read_key();
        if (r == 0)
            beep();
        else if (r > 0 && ed.cursor < ed.len) {
            ed.buf[ed.cursor] = char(r);
            put_char();
            move_back(1);
        }
        break;
    }
    case '[': case 'O': return escape_key(c);
    default:
        if (is_motion(c))
            move_to(word_motion(c, ed.cursor));
    }
    return GO_ON;
}

} // namespace

line_edit_state *new_line_edit_state(unsigned flags)
{
    auto *st = static_cast<line_edit_state *>(xzalloc(sizeof(line_edit_state)));
    st->flags = flags;
    return st;
}

std::string expand_prompt(const char *p, unsigned *width)
{
    static char host[256];
    std::string out;
    unsigned cols = 0;
    bool hidden = false;
    while (*p) {
        size_t mark = out.size();
        char c = *p++;
        if (c != '\\') {
            out += c;
        } else if (!*p) {
            break;
        } else if (*p == 'x' || *p == 'X') {
            unsigned v = 0;
            for (int digits = 0; ++p, digits < 2 && isxdigit((unsigned char)*p); digits++)
                v = v * 16 + unsigned(isdigit((unsigned char)*p) ? *p - '0' : (*p | 0x20) - 'a' + 10);
            out += v ? char(v) : '?';
        } else if (const char *q = p; (c = parse_escape(&q)), q != p) {
            p = q;
            out += c ? c : '?';
        } else {
            switch (c = *p++) {
            case '!': out += itoa(accepted_lines); break;
            case '$': out += geteuid() ? '$' : '#'; break;
            case 'e': case 'E': out += '\x1b'; break;
            case 'u': {
                struct passwd *pw = getpwuid(geteuid());
                out += pw ? pw->pw_name : "?";
                break;
            }
            case 'h':
                if (!*host && gethostname(host, sizeof host - 1))
                    strcpy(host, "?");
                out.append(host, strcspn(host, "."));
                break;
            case 'w': case 'W': {
                char *cwd = getcwd(nullptr, 0);
                out += cwd ? cwd : "(unknown)";
                free(cwd);
                std::string_view d(out.data() + mark, out.size() - mark), home = home_of("");
                size_t slash = d.rfind('/');
                if (c == 'W' && d.size() > 1 && slash != std::string::npos)
                    out.erase(mark, slash + 1);
                else if (c == 'w' && !home.empty() && d.starts_with(home) &&
                         (d.size() == home.size() || d[home.size()] == '/') && d.size() - home.size() < 4096)
                    out.erase(mark + 1, home.size() - 1)[mark] = '~';
                break;
            }
            case '[': hidden = true; break;
            case ']': hidden = false; break;
            default: out += c;
            }
        }
        if (!hidden)
            for (size_t i = mark; i < out.size(); i++)
                cols = out[i] == '\n' ? 0 : cols + ((out[i] & 0xc0) != 0x80);
    }
    if (width)
        *width = cols;
    return out;
}

int edit_line(const char *prompt, char *buf, int size, line_edit_state *st)
{
    // A descriptor left non-blocking fails the read as it would
    // (the caller turns the mode off).
    int fl = fcntl(0, F_GETFL);
    if (fl >= 0 && (fl & O_NONBLOCK)) {
        errno = EAGAIN;
        return -1;
    }
    if (st && history_file_on(st)) {
        bool regular;
        close(open_history(st, O_RDONLY, LOCK_SH, &regular));
    }
    size = std::min(size, LINE_EDIT_MAX);
    ed.buf = buf;
    ed.size = size;
    ed.len = ed.cursor = 0;
    ed.st = st;
    ed.ended = ed.vi_command = ed.last_tab = false;
    ed.new_delete = true;

    bool tty = tcgetattr(0, &ed.saved) == 0;
    ed.echo = tty && (ed.saved.c_lflag & ECHO);
    // (on other descriptors the settings calls fail and change nothing)
    struct termios t = ed.saved;
    t.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VINTR] = _POSIX_VDISABLE;
    tcsetattr(0, TCSANOW, &t);
    // SIGWINCH is let in only while a key is awaited; its handler just
    // takes note, the key loop redraws.
    struct sigaction act = {}, old_winch;
    sigset_t old_mask, winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    sigprocmask(SIG_BLOCK, &winch, &old_mask);
    ed.wait_mask = old_mask;
    sigdelset(&ed.wait_mask, SIGWINCH);
    act.sa_handler = on_window_change;
    sigaction(SIGWINCH, &act, &old_winch);
    act.sa_handler = on_ending_signal;
    for (size_t i = 0; i < sizeof ending_signals / sizeof *ending_signals; i++) {
        struct sigaction was;
        restores[i] = tty && sigaction(ending_signals[i], nullptr, &was) == 0 && was.sa_handler == SIG_DFL &&
                      sigaction(ending_signals[i], &act, nullptr) == 0;
    }
    window_changed = 0;
    query_width();

    unsigned pw;
    ed.prompt = expand_prompt(prompt, &pw);
    ed.prompt_width = int(pw);
    size_t nl = ed.prompt.rfind('\n');
    ed.prompt_last = nl == std::string::npos ? 0 : nl + 1;
    show_prompt(true);

    int r = GO_ON;
    while (r == GO_ON) {
        int c = read_key();
        ed.new_delete = true;
        if (!ed.ended)
            r = ed.vi_command ? vi_key(c) : key(c);
        if (c != '\t')
            ed.last_tab = false;
        if (ed.ended)
            r = END;
    }
    int result = -1;
    if (r == ACCEPT || r == ABANDON) {
        new_line();
        result = r == ACCEPT ? ed.len : 0;
    }
    buf[result > 0 ? result : 0] = 0;
    if (r == ACCEPT) {
        if (st && (st->flags & LINE_EDIT_HISTORY) && ed.len)
            remember(st, buf);
        buf[result++] = '\n';
        buf[result] = 0;
    }
    int saved_errno = errno;
    ed.prompt.clear();
    ed.matches.clear();
    tcsetattr(0, TCSANOW, &ed.saved);
    for (size_t i = 0; i < sizeof ending_signals / sizeof *ending_signals; i++)
        if (restores[i])
            signal(ending_signals[i], SIG_DFL);
    sigaction(SIGWINCH, &old_winch, nullptr);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    fflush(stdout);
    errno = saved_errno;
    return result;
}
