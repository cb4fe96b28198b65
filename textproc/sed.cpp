// sed: the stream editor. The script is compiled into a list of commands;
// every input line runs through the list with a pattern space, a hold
// space and a queue of text appended after the line.
#include "common/common.h"
#include "common/textmatch.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum : uint32_t { OPT_i = 1, OPT_r = 2, OPT_n = 4, OPT_e = 8, OPT_f = 16 };
constexpr size_t NONE_END = size_t(-1);

// An output and the last character written to it (see emit_line).
struct sed_output {
    out_buffer *buf;
    char last;
    char *name; // w files: the file name
    sed_output *next;
};

struct sed_command {
    sed_command *next;
    text_regex *first_regex, *last_regex, *subst_regex;
    int first_line, last_line; // n > 0 a line, -1 the last line, 0 none
    sed_output *wfile;
    char *text;
    unsigned which_match;
    bool invert, in_range, print;
    char cmd;
    sed_command *jump;        // '{': its '}'; b, t, T: the label found
    unsigned char *translate; // y: 256 bytes
};

// One input: a name, or an already open descriptor (-i).
struct sed_input {
    const char *name;
    int fd;
};

struct sed_state {
    sed_command *first, *last;
    int quiet;
    int flavour; // 0 or REG_EXTENDED
    text_regex *last_regex;
    std::string hold, appended, pending;
    bool have_pending;
    sed_command **blocks; // open '{' while compiling
    unsigned nblocks;
    sed_output std_out, *out, *wfiles;
    // The inputs of one run and the reading state.
    sed_input *inputs;
    unsigned ninputs, next_input;
    int fd;
    bool fd_regular;
    char *buf;
    size_t cap, start, end;
    bool eof;
    int status;
    bool quit;
};

sed_state *s; // the state of the running sed_main
char *temp_name; // the unfinished -i temporary file, removed at exit

void remove_temp()
{
    if (temp_name)
        unlink(temp_name);
}

[[noreturn]] void write_failed()
{
    // out_buffer has reported the error itself.
    fatal_exit_code = 4;
    die_silently();
}

// Writes text to an output: a missing newline of what the output got
// last comes first; then the line's terminator (code '\n' or NUL; 1 none;
// 2 a NUL that ended the file).
void emit_line(sed_output *o, const char *text, size_t len, int code)
{
    out_buffer &b = *o->buf;
    if (o->last != '\n' && o->last != '\0')
        b.put('\n');
    b.put(text, len);
    if (len)
        o->last = 'x';
    if (code == 2) {
        b.put('\0');
    } else if (code != 1) {
        b.put(char(code));
        o->last = char(code);
    }
    if (b.failed)
        write_failed();
}

void emit(const std::string &t, int code)
{
    emit_line(s->out, t.data(), t.size(), code);
}

void flush_appended()
{
    if (s->appended.empty())
        return;
    emit_line(s->out, s->appended.data(), s->appended.size() - 1, '\n');
    s->appended.clear();
}

// ---- Reading input ----

// Makes the next input current; false when none is left.
bool open_next_input()
{
    while (s->next_input < s->ninputs) {
        sed_input &in = s->inputs[s->next_input++];
        s->fd = in.fd >= 0 ? in.fd : open_input(in.name);
        if (s->fd < 0) {
            s->status = 1;
            continue;
        }
        struct stat st;
        s->fd_regular = fstat(s->fd, &st) == 0 && S_ISREG(st.st_mode);
        s->start = s->end = 0;
        s->eof = false;
        return true;
    }
    return false;
}

void close_current()
{
    if (s->fd > 0)
        close(s->fd);
    s->fd = -1;
}

// Reads more of the current input; false at its end.
bool fill()
{
    if (s->eof)
        return false;
    if (s->start > 0) {
        memmove(s->buf, s->buf + s->start, s->end - s->start);
        s->end -= s->start;
        s->start = 0;
    }
    if (s->end == s->cap) {
        s->cap *= 2;
        s->buf = static_cast<char *>(xrealloc(s->buf, s->cap));
    }
    // Output waits no longer than input does.
    if (!s->fd_regular)
        s->std_out.buf->flush();
    ssize_t r = safe_read(s->fd, s->buf + s->end, s->cap - s->end);
    if (r < 0) {
        report_syserror("read error on %s", s->inputs[s->next_input - 1].name);
        s->status = 1;
    }
    if (r <= 0) {
        s->eof = true;
        return false;
    }
    s->end += size_t(r);
    return true;
}

// Whether any input is left, moving on to the next input as needed.
bool more_input()
{
    for (;;) {
        if (s->fd >= 0 && (s->start < s->end || fill()))
            return true;
        close_current();
        if (!open_next_input())
            return false;
    }
}

// The next line, ended by '\n' or NUL, without its terminator; its code:
// '\n', 1 (no terminator), 0 (NUL, more data follows), 2 (NUL ended the file).
bool next_input_line(std::string &line, int &code)
{
    flush_appended();
    if (!more_input())
        return false;
    size_t scanned = s->start;
    for (;;) {
        const char *b = s->buf + s->start, *e = s->buf + s->end;
        const char *nl = static_cast<const char *>(memchr(s->buf + scanned, '\n', size_t(e - (s->buf + scanned))));
        const char *stop = nl ? nl : e;
        const char *from = s->buf + scanned;
        const char *nul = static_cast<const char *>(memchr(from, '\0', size_t(stop - from)));
        if (nul)
            nl = nul;
        if (nl) {
            line.assign(b, size_t(nl - b));
            s->start = size_t(nl - s->buf) + 1;
            code = *nl;
            if (!*nl && s->start == s->end && !fill())
                code = 2;
            return true;
        }
        size_t held = s->end - s->start;
        if (!fill()) {
            line.assign(s->buf + s->start, s->end - s->start);
            s->start = s->end;
            code = 1;
            return true;
        }
        scanned = s->start + held;
    }
}

// ---- Compiling ----

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

const char *skip_blanks(const char *p)
{
    while (is_blank(*p))
        p++;
    return p;
}

// Where the delimiter ends a part of s or y, or an address; brackets
// may hide it.
const char *find_unescaped_delimiter(char delim, const char *p, bool brackets)
{
    for (; *p; p++) {
        if (*p == '\\' && p[1]) {
            p++;
        } else if (*p == delim) {
            return p;
        } else if (brackets && *p == '[') {
            const char *q = p + 1;
            if (*q == '^')
                q++;
            if (*q == ']')
                q++;
            while (*q && *q != ']')
                q++;
            if (*q)
                p = q;
        }
    }
    die_with_error("unmatched '%c'", delim);
}

// A part of an expression: "\n" becomes a newline; with unescape, also
// "\\" a backslash and "\" + delimiter the delimiter.
char *copy_part(const char *p, const char *end, char delim, bool unescape)
{
    std::string t;
    for (; p < end; p++) {
        if (*p == '\\' && p + 1 < end) {
            char c = *++p;
            if (c == 'n')
                t += '\n';
            else if (unescape && (c == '\\' || c == delim))
                t += c;
            else
                t.append({'\\', c});
        } else {
            t += *p;
        }
    }
    return xstrdup(t.c_str());
}

text_regex *compile_regex(const char *text, int flags)
{
    auto *r = new text_regex();
    text_regex_compile(r, text, flags);
    return r;
}

bool parse_address(const char *&p, int &line, text_regex *&re)
{
    if (*p >= '0' && *p <= '9') {
        char *e;
        long n = strtol(p, &e, 10);
        if (n == 0)
            die_with_error("invalid usage of line address 0");
        line = n > INT_MAX ? INT_MAX : int(n);
        p = e;
        return true;
    }
    if (*p == '$') {
        line = -1;
        p++;
        return true;
    }
    if (*p == '/' || (*p == '\\' && p[1])) {
        char delim = *p == '/' ? '/' : p[1];
        p += *p == '/' ? 1 : 2;
        const char *end = find_unescaped_delimiter(delim, p, true);
        char *text = copy_part(p, end, delim, false);
        re = compile_regex(text, s->flavour | REG_NEWLINE);
        free(text);
        p = end + 1;
        return true;
    }
    return false;
}

sed_output *open_write_file(const char *name)
{
    if (!strcmp(name, "/dev/stdout"))
        return &s->std_out;
    for (sed_output *o = s->wfiles; o; o = o->next)
        if (!strcmp(o->name, name))
            return o;
    int fd = xopen_mode(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    auto *o = new sed_output{new out_buffer(fd), '\n', xstrdup(name), s->wfiles};
    s->wfiles = o;
    return o;
}

// The file name of r, w and s///w: the rest of the line.
char *parse_file_name(const char *&p)
{
    p = skip_blanks(p);
    const char *e = strchrnul(p, '\n');
    if (e == p)
        die_with_error("empty filename");
    char *name = xstrndup(p, size_t(e - p));
    p = e;
    return name;
}

void parse_substitution(sed_command *c, const char *&p)
{
    char delim = *p++;
    if (!delim)
        die_with_error("bad format in substitution expression");
    const char *re_end = find_unescaped_delimiter(delim, p, true);
    char *re = copy_part(p, re_end, delim, false);
    p = re_end + 1;
    const char *repl_end = find_unescaped_delimiter(delim, p, false);
    c->text = copy_part(p, repl_end, delim, false);
    p = repl_end + 1;
    c->which_match = 1;
    int flags = s->flavour;
    for (; *p && *p != ';' && *p != '}'; p++) {
        if (*p == 'g') {
            c->which_match = 0;
        } else if (*p >= '0' && *p <= '9') {
            c->which_match = unsigned(strtoul(p, const_cast<char **>(&p), 10));
            if (!c->which_match)
                die_with_error("number option to 's' command may not be zero");
            p--;
        } else if (*p == 'p') {
            c->print = true;
        } else if (*p == 'w') {
            p++;
            char *name = parse_file_name(p);
            c->wfile = open_write_file(name);
            free(name);
            break;
        } else if (*p == 'I') {
            flags |= REG_ICASE;
        } else if (*p == '#') {
            p += strlen(p);
            break;
        } else if (!isspace(static_cast<unsigned char>(*p))) {
            die_with_error("bad option in substitution expression");
        }
    }
    if (*re)
        c->subst_regex = compile_regex(re, flags);
    free(re);
}

void parse_translation(sed_command *c, const char *&p)
{
    char delim = *p++;
    if (!delim)
        die_with_error("bad format in substitution expression");
    const char *e1 = find_unescaped_delimiter(delim, p, false);
    char *from = copy_part(p, e1, delim, true);
    const char *e2 = find_unescaped_delimiter(delim, e1 + 1, false);
    char *to = copy_part(e1 + 1, e2, delim, true);
    p = e2 + 1;
    c->translate = static_cast<unsigned char *>(xmalloc(256));
    for (int i = 0; i < 256; i++)
        c->translate[i] = static_cast<unsigned char>(i);
    for (size_t k = 0; from[k] && to[k]; k++)
        c->translate[static_cast<unsigned char>(from[k])] = static_cast<unsigned char>(to[k]);
    free(from);
    free(to);
}

void compile_script_line(const char *piece)
{
    std::string text = piece;
    if (s->have_pending) {
        text = s->pending + "\n" + text;
        s->have_pending = false;
    }
    size_t slashes = 0;
    while (slashes < text.size() && text[text.size() - 1 - slashes] == '\\')
        slashes++;
    if (slashes % 2) {
        text.pop_back();
        s->pending = text;
        s->have_pending = true;
        return;
    }
    const char *p = text.c_str();
    for (;;) {
        while (*p && strchr("; \n\r\t\v", *p))
            p++;
        if (!*p)
            break;
        if (*p == '#') {
            if (p[1] == 'n')
                s->quiet++;
            while (*p && *p != '\n' && *p != '\r')
                p++;
            continue;
        }
        auto *c = static_cast<sed_command *>(xzalloc(sizeof(sed_command)));
        if (parse_address(p, c->first_line, c->first_regex) && *p == ',') {
            p = skip_blanks(p + 1);
            if (!parse_address(p, c->last_line, c->last_regex))
                die_with_error("no address after comma");
        }
        p = skip_blanks(p);
        if (*p == '!') {
            c->invert = true;
            p = skip_blanks(p + 1);
        }
        c->cmd = *p;
        if (!*p)
            die_with_error("missing command");
        p++;
        bool two = c->last_line || c->last_regex;
        switch (c->cmd) {
        case '{':
            s->blocks = static_cast<sed_command **>(xrealloc(s->blocks, sizeof(sed_command *) * (s->nblocks + 1)));
            s->blocks[s->nblocks++] = c;
            break;
        case '}':
            if (s->nblocks)
                s->blocks[--s->nblocks]->jump = c;
            break;
        case 'a':
        case 'i':
        case 'c': {
            if (two && c->cmd != 'c')
                die_with_error("only a beginning address can be specified for edit commands");
            while (is_blank(*p))
                p++;
            if (*p == '\n' || *p == '\\')
                p++;
            std::string t;
            for (; *p; p++) {
                if (*p == '\\' && p[1])
                    p++;
                t += *p;
            }
            c->text = xstrdup(t.c_str());
            break;
        }
        case 'r':
        case 'w':
            if (two)
                die_with_error("command only uses one address");
            c->text = parse_file_name(p);
            if (c->cmd == 'w')
                c->wfile = open_write_file(c->text);
            break;
        case ':':
        case 'b':
        case 't':
        case 'T': {
            p = skip_blanks(p);
            const char *e = p;
            while (*e && !strchr("; \n\r\t\v", *e))
                e++;
            c->text = xstrndup(p, size_t(e - p));
            p = e;
            break;
        }
        case 's':
            parse_substitution(c, p);
            break;
        case 'y':
            parse_translation(c, p);
            break;
        case '=': case 'd': case 'D': case 'g': case 'G': case 'h': case 'H': case 'l': case 'n':
        case 'N': case 'p': case 'P': case 'q': case 'x':
            break;
        default:
            die_with_error("unsupported command %c", c->cmd);
        }
        if (s->last)
            s->last->next = c;
        else
            s->first = c;
        s->last = c;
    }
}

// Splits script text at the newlines that no backslash escapes; an
// escaped newline stays in its piece without the backslash.
void add_script_text(const char *text)
{
    std::string piece;
    for (const char *p = text;; p++) {
        if (*p == '\n' || !*p) {
            size_t slashes = 0;
            while (slashes < piece.size() && piece[piece.size() - 1 - slashes] == '\\')
                slashes++;
            if (*p && slashes % 2) {
                piece.back() = '\n';
                continue;
            }
            compile_script_line(piece.c_str());
            piece.clear();
            if (!*p)
                return;
        } else {
            piece += *p;
        }
    }
}

// ---- Running ----

bool matches(text_regex *re, const std::string &ps)
{
    return text_regex_search(re, ps.data(), 0, ps.size(), nullptr, 0, 0);
}

// Length of the character at p (one byte in single-byte locales).
size_t char_length(const char *p, size_t left)
{
    if (MB_CUR_MAX == 1)
        return 1;
    mbstate_t st = {};
    size_t n = mbrlen(p, left, &st);
    return n == 0 || n > left ? 1 : n;
}

bool substitute(sed_command *c, std::string &ps, std::string &work)
{
    text_regex *re = c->subst_regex ? c->subst_regex : s->last_regex;
    if (!re)
        die_with_error("no previous regexp");
    s->last_regex = re;
    regmatch_t m[10];
    const char *t = ps.data();
    size_t len = ps.size(), pos = 0, copied = 0, prev_end = NONE_END;
    unsigned count = 0;
    bool replaced = false;
    work.clear();
    while (pos <= len && text_regex_search(re, t, pos, len, m, 10, 0)) {
        size_t so = size_t(m[0].rm_so), eo = size_t(m[0].rm_eo);
        // An empty match right after the previous match does not count.
        if (so == eo && so == prev_end) {
            if (so >= len)
                break;
            pos = so + char_length(t + so, len - so);
            continue;
        }
        count++;
        prev_end = eo;
        if (!c->which_match || c->which_match == count) {
            work.append(t + copied, so - copied);
            for (const char *r = c->text; *r; r++) {
                if (*r == '\\' && r[1] >= '0' && r[1] <= '9') {
                    const regmatch_t &g = m[*++r - '0'];
                    if (g.rm_so >= 0)
                        work.append(t + g.rm_so, size_t(g.rm_eo - g.rm_so));
                } else if (*r == '&') {
                    work.append(t + so, eo - so);
                } else {
                    if (*r == '\\' && r[1])
                        r++;
                    work += *r;
                }
            }
            copied = eo;
            replaced = true;
            if (c->which_match)
                break;
        }
        if (so == eo) {
            if (so >= len)
                break;
            pos = so + char_length(t + so, len - so);
        } else {
            pos = eo;
        }
    }
    if (!replaced)
        return false;
    work.append(t + copied, len - copied);
    ps.swap(work);
    return true;
}

sed_command *find_label(sed_command *c)
{
    if (!c->jump)
        for (sed_command *l = s->first; l; l = l->next)
            if (l->cmd == ':' && !strcmp(l->text, c->text)) {
                c->jump = l;
                break;
            }
    if (!c->jump)
        die_with_error("can't find label for jump to '%s'", c->text);
    return c->jump;
}

// Runs the script over the inputs gathered so far.
void run_script(sed_input *inputs, unsigned n)
{
    s->inputs = inputs;
    s->ninputs = n;
    s->next_input = 0;
    s->fd = -1;
    std::string ps, work;
    int code;
    if (!next_input_line(ps, code))
        return;
    int line = 0;
    for (;;) {
        bool last = !more_input();
        line++;
        bool substituted = false, restart;
        do {
            restart = false;
            bool print = !s->quiet;
            for (sed_command *c = s->first; c; c = c->next) {
                bool selected = c->in_range || (!c->first_line && !c->first_regex) ||
                                (c->first_line > 0 && c->first_line == line) ||
                                (c->first_regex && matches(c->first_regex, ps)) || (c->first_line == -1 && last);
                if (selected) {
                    bool was_open = c->in_range;
                    bool closes = (c->last_line == -1 && last) || (c->last_line > 0 && c->last_line <= line) ||
                                  (!c->last_line && !c->last_regex) ||
                                  (c->last_regex && was_open && matches(c->last_regex, ps));
                    c->in_range = !closes;
                }
                if (selected == c->invert) {
                    if (c->cmd == '{') {
                        if (!c->jump)
                            die_with_error("unterminated {");
                        c = c->jump;
                    }
                    continue;
                }
                if (c->first_regex)
                    s->last_regex = c->first_regex;
                switch (c->cmd) {
                case '=': {
                    char num[16];
                    int k = snprintf(num, sizeof num, "%d\n", line);
                    s->out->buf->put(num, size_t(k));
                    break;
                }
                case 'a':
                    s->appended.append(c->text).push_back('\n');
                    break;
                case 'i':
                    emit_line(s->out, c->text, strlen(c->text), '\n');
                    break;
                case 'c':
                    if (!c->in_range)
                        emit_line(s->out, c->text, strlen(c->text), code);
                    goto delete_line;
                case 'b':
                case 't':
                case 'T':
                    if (c->cmd == 't') {
                        if (!substituted)
                            break;
                        substituted = false;
                    } else if (c->cmd == 'T' && substituted) {
                        break;
                    }
                    if (!*c->text)
                        goto end_cycle;
                    c = find_label(c);
                    break;
                case 'd':
                    goto delete_line;
                case 'D': {
                    size_t nl = ps.find('\n');
                    if (nl == std::string::npos)
                        goto delete_line;
                    ps.erase(0, nl + 1);
                    flush_appended();
                    restart = true;
                    goto next_pass;
                }
                case 'g':
                    ps = s->hold;
                    break;
                case 'G':
                    ps.append(1, '\n').append(s->hold);
                    break;
                case 'h':
                    s->hold = ps;
                    break;
                case 'H':
                    s->hold.append(1, '\n').append(ps);
                    break;
                case 'x':
                    ps.swap(s->hold);
                    break;
                case 'n':
                    if (!s->quiet)
                        emit(ps, code);
                    if (last) {
                        s->quit = true;
                        goto end_cycle;
                    }
                    next_input_line(ps, code);
                    line++;
                    last = !more_input();
                    break;
                case 'N':
                    if (last) {
                        flush_appended();
                        s->quit = true;
                        goto delete_line;
                    }
                    ps += '\n';
                    next_input_line(work, code);
                    ps += work;
                    line++;
                    last = !more_input();
                    break;
                case 'p':
                    emit(ps, '\n');
                    break;
                case 'P': {
                    size_t nl = ps.find('\n');
                    emit_line(s->out, ps.data(), nl == std::string::npos ? ps.size() : nl, '\n');
                    break;
                }
                case 'q':
                    s->quit = true;
                    goto end_cycle;
                case 'r': {
                    // A file that cannot be read adds nothing.
                    int fd = open(c->text, O_RDONLY);
                    size_t size;
                    if (char *data = fd >= 0 ? read_fd_whole(fd, c->text, &size) : nullptr) {
                        s->appended.append(data, size);
                        if (size && data[size - 1] != '\n')
                            s->appended += '\n';
                        free(data);
                    }
                    if (fd >= 0)
                        close(fd);
                    break;
                }
                case 'w':
                    emit_line(c->wfile, ps.data(), ps.size(), code);
                    break;
                case 's':
                    if (!substitute(c, ps, work))
                        break;
                    substituted = true;
                    if (c->print)
                        emit(ps, code);
                    if (c->wfile)
                        emit_line(c->wfile, ps.data(), ps.size(), code);
                    break;
                case 'y':
                    for (char &ch : ps)
                        ch = char(c->translate[static_cast<unsigned char>(ch)]);
                    break;
                }
            }
        end_cycle:
            if (print)
                emit(ps, code);
            goto next_cycle;
        delete_line:
            goto next_cycle;
        next_pass:;
        } while (restart);
    next_cycle:
        if (s->quit || !next_input_line(ps, code))
            break;
    }
    flush_appended();
    close_current();
}

} // namespace

int sed_main(int argc, char **argv)
{
    if (argc == 2 && !strcmp(argv[1], "--version")) {
        puts("This is not GNU sed version 4.0");
        return 0;
    }
    str_list *elist = nullptr, *flist = nullptr;
    int quiet = 0;
    opt_rules = "e::f::nn";
    uint32_t opt = parse_opts(argc, argv, "irne:f:", &elist, &flist, &quiet);
    sed_state state{};
    s = &state;
    s->quiet = quiet;
    s->flavour = (opt & OPT_r) ? REG_EXTENDED : 0;
    out_buffer std_buf(1);
    s->std_out = {&std_buf, '\n', nullptr, nullptr};
    s->out = &s->std_out;
    // Script pieces in command-line order: getopt keeps the options in
    // order, so an option argument's place in argv tells its order.
    auto place = [&](const char *arg) {
        for (int i = 0; i < argc; i++)
            if (arg >= argv[i] && arg <= argv[i] + strlen(argv[i]))
                return i;
        return argc;
    };
    for (str_list *e = elist, *f = flist; e || f;) {
        if (e && (!f || place(e->data) < place(f->data))) {
            add_script_text(e->data);
            e = e->next;
        } else {
            FILE *sf = xfopen(f->data, "r");
            while (char *l = read_line_chomped(sf)) {
                compile_script_line(l);
                free(l);
            }
            fclose(sf);
            f = f->next;
        }
    }
    argv += optind;
    if (!elist && !flist) {
        if (!*argv)
            die_with_usage();
        add_script_text(*argv++);
    }
    compile_script_line("");
    str_list_free(&elist);
    str_list_free(&flist);

    s->cap = 64 * 1024;
    s->buf = static_cast<char *>(xmalloc(s->cap));
    s->fd = -1;
    unsigned n = 0;
    auto *inputs = static_cast<sed_input *>(xmalloc(sizeof(sed_input) * (size_t(argc) + 1)));
    if (!*argv) {
        if (opt & OPT_i)
            die_with_error("%s requires an argument", "-i");
        inputs[n++] = {"-", -1};
    }
    if (opt & OPT_i)
        atexit(remove_temp);
    for (; *argv && !s->quit; argv++) {
        if (!(opt & OPT_i)) {
            inputs[n++] = {*argv, -1};
            if (!strcmp(*argv, "-")) {
                run_script(inputs, n);
                n = 0;
            }
            continue;
        }
        int fd = open_or_warn(*argv, O_RDONLY);
        if (fd < 0) {
            s->status = 1;
            continue;
        }
        struct stat st;
        if (fstat(fd, &st) || !S_ISREG(st.st_mode)) {
            report_error("couldn't edit %s: not a regular file", *argv);
            close(fd);
            s->status = 1;
            continue;
        }
        temp_name = xasprintf("%sXXXXXX", *argv);
        int tfd = mkstemp(temp_name);
        if (tfd < 0)
            die_with_syserror("cannot create temp file %s", temp_name);
        fchmod(tfd, st.st_mode & 07777);
        out_buffer temp_buf(tfd);
        sed_output temp_out = {&temp_buf, '\n', nullptr, nullptr};
        s->out = &temp_out;
        sed_input one = {*argv, fd};
        run_script(&one, 1);
        s->out = &s->std_out;
        if (!temp_buf.flush())
            write_failed();
        if (close(tfd)) {
            report_syserror("%s", temp_name);
            write_failed();
        }
        // The edits live only in the temporary file until it is renamed.
        if (rename(temp_name, *argv)) {
            report_syserror("cannot rename %s", temp_name);
            write_failed();
        }
        free(temp_name);
        temp_name = nullptr;
    }
    if (n && !s->quit)
        run_script(inputs, n);
    free(inputs);
    for (sed_output *o = s->wfiles; o; o = o->next)
        if (!o->buf->flush())
            write_failed();
    if (!std_buf.flush())
        write_failed();
    return s->status;
}
