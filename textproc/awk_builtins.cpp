// awk: regular expressions, field and record splitting, the stream table,
// getline, print and printf, and the built-in functions.
#include "textproc/awk.h"
#include "common/lazy.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

awk_splitter fs_splitter, rs_splitter;

namespace {

// A growing output text.
struct text_buf {
    char *b = nullptr;
    size_t n = 0, cap = 0;
    void reserve(size_t k)
    {
        if (n + k + 1 > cap) {
            cap = (n + k + 1) * 2;
            b = static_cast<char *>(xrealloc(b, cap));
        }
    }
    void put(const char *s, size_t k)
    {
        reserve(k);
        memcpy(b + n, s, k);
        n += k;
    }
    void put(char c)
    {
        reserve(1);
        b[n++] = c;
    }
    // Hands the text over to a temporary.
    void give(awk_var *t)
    {
        reserve(0);
        b[n] = 0;
        t->string = b;
        t->len = uint32_t(n);
        t->flags = VF_CHANGED;
        if (!n) {
            free(b);
            t->string = nullptr;
        }
        b = nullptr;
    }
    ~text_buf() { free(b); }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Appends printf output of a format this file built (one conversion).
void put_formatted(text_buf &o, const char *fmt, ...)
{
    va_list ap, ap2;
    va_start(ap, fmt);
    va_copy(ap2, ap);
    o.reserve(64);
    int k = vsnprintf(o.b + o.n, o.cap - o.n, fmt, ap);
    if (k > 0 && size_t(k) >= o.cap - o.n) {
        o.reserve(size_t(k));
        k = vsnprintf(o.b + o.n, o.cap - o.n, fmt, ap2);
    }
    if (k > 0)
        o.n += size_t(k);
    va_end(ap2);
    va_end(ap);
}
#pragma GCC diagnostic pop

// One numeric conversion: spec is "%[flags][width][.precision]" (length
// spec_len), conv the conversion letter. Integer conversions use 64 bits;
// values beyond that range print their digits as %.0f does.
void put_number(text_buf &o, const char *spec, size_t spec_len, char conv, double d)
{
    char f[96];
    if (spec_len > sizeof f - 8)
        spec_len = sizeof f - 8;
    memcpy(f, spec, spec_len);
    if (strchr("diouxX", conv)) {
        if (!(fabs(d) < 9223372036854775808.0)) {
            char *dot = static_cast<char *>(memchr(f, '.', spec_len));
            size_t l = dot ? size_t(dot - f) : spec_len;
            memcpy(f + l, ".0f", 4);
            put_formatted(o, f, d);
            return;
        }
        f[spec_len] = 'l';
        f[spec_len + 1] = 'l';
        f[spec_len + 2] = conv;
        f[spec_len + 3] = 0;
        long long k = static_cast<long long>(d);
        if (conv == 'd' || conv == 'i')
            put_formatted(o, f, k);
        else
            put_formatted(o, f, static_cast<unsigned long long>(k));
        return;
    }
    f[spec_len] = conv;
    f[spec_len + 1] = 0;
    put_formatted(o, f, d);
}

// A conversion of a format: the text "%[flags][width][.precision]" and
// what it asks for.
struct conv_spec {
    char text[96];
    size_t len;
    bool minus, zero, other; // other: '+', ' ' or '#'
    int width, prec;         // prec -1: none
};

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Parses a conversion after '%' at f[j]; the index of its letter.
size_t parse_spec(const char *f, size_t fl, size_t j, conv_spec &cs)
{
    cs = conv_spec{};
    cs.prec = -1;
    cs.text[cs.len++] = '%';
    for (; j < fl && is_flag(f[j]); j++) {
        cs.minus |= f[j] == '-';
        cs.zero |= f[j] == '0';
        cs.other |= f[j] == '+' || f[j] == ' ' || f[j] == '#';
        if (cs.len < 40)
            cs.text[cs.len++] = f[j];
    }
    for (int part = 0; part < 2; part++) {
        int value = 0;
        if (part == 1) {
            if (j >= fl || f[j] != '.')
                break;
            cs.text[cs.len++] = '.';
            j++;
        }
        if (j < fl && f[j] == '*')
            awk_fatal("%%*x formats are not supported");
        for (; j < fl && f[j] >= '0' && f[j] <= '9'; j++) {
            if (cs.len < 70)
                cs.text[cs.len++] = f[j];
            if (value < 100000000)
                value = value * 10 + (f[j] - '0');
        }
        (part ? cs.prec : cs.width) = value;
    }
    while (j < fl && (f[j] == 'h' || f[j] == 'l' || f[j] == 'L' || f[j] == 'q' || f[j] == 'j' ||
                      f[j] == 'z' || f[j] == 't'))
        j++;
    cs.text[cs.len] = 0;
    return j;
}

bool is_numeric_conv(char c) { return c && strchr("diouxXeEfFgGaA", c); }

// Text padded to the conversion's width (flags '-' and none).
void put_padded(text_buf &o, const char *s, size_t n, const conv_spec &cs)
{
    size_t pad = size_t(cs.width) > n ? size_t(cs.width) - n : 0;
    o.reserve(n + pad);
    if (!cs.minus) {
        memset(o.b + o.n, ' ', pad);
        o.n += pad;
    }
    o.put(s, n);
    if (cs.minus) {
        memset(o.b + o.n, ' ', pad);
        o.n += pad;
    }
}

} // namespace

size_t format_one_number(char *buf, size_t size, const char *fmt, double d)
{
    text_buf o;
    size_t fl = strlen(fmt);
    bool done = false;
    for (size_t i = 0; i < fl;) {
        if (fmt[i] != '%') {
            o.put(fmt[i++]);
            continue;
        }
        if (fmt[i + 1] == '%') {
            o.put('%');
            i += 2;
            continue;
        }
        conv_spec cs;
        size_t at = parse_spec(fmt, fl, i + 1, cs);
        if (done || at >= fl || !is_numeric_conv(fmt[at]))
            awk_fatal("Invalid format specifier");
        put_number(o, cs.text, cs.len, fmt[at], d);
        done = true;
        i = at + 1;
    }
    size_t n = o.n < size - 1 ? o.n : size - 1;
    if (n)
        memcpy(buf, o.b, n);
    buf[n] = 0;
    return n;
}

// --- regular expressions

namespace {

void compile_regex(regex_t *re, const char *src, int flags)
{
    int e = regcomp(re, src, flags);
    if (e) {
        char msg[256];
        regerror(e, re, msg, sizeof msg);
        awk_fatal("xregcomp: %s", msg);
    }
}

void free_regex(awk_regex *r)
{
    if (!r->plain)
        regfree(&r->re);
    if (r->icase_made)
        regfree(&r->re_icase);
    free(r->source);
    free(r->literal);
    free(r);
}

// Compiled dynamic regular expressions, kept for their next use.
struct cached_regex {
    awk_regex *re;
    uint32_t len;
};
cached_regex regex_cache[16];
unsigned regex_cache_next;

awk_regex *regex_from_string(const char *s, size_t len)
{
    for (cached_regex &c : regex_cache)
        if (c.re && c.len == len && !memcmp(c.re->source, s, len))
            return c.re;
    cached_regex &c = regex_cache[regex_cache_next++ % 16];
    if (c.re)
        free_regex(c.re);
    c.re = make_regex(s, len);
    c.len = uint32_t(len);
    return c.re;
}

} // namespace

awk_regex *make_regex(const char *pattern, size_t len)
{
    auto *r = static_cast<awk_regex *>(xzalloc(sizeof(awk_regex)));
    r->source = xstrndup(pattern, len);
    char *lit = static_cast<char *>(xmalloc(len + 1));
    size_t n = 0;
    bool plain = true;
    for (size_t i = 0; i < len && plain; i++) {
        char c = pattern[i];
        if (c == '\\') {
            if (i + 1 < len && pattern[i + 1] && strchr("\\^$.[]|()*+?{}/", pattern[i + 1]))
                lit[n++] = pattern[++i];
            else
                plain = false;
        } else if (!c || strchr("^$.[]|()*+?{}", c)) {
            plain = false;
        } else {
            lit[n++] = c;
        }
    }
    if (plain) {
        r->plain = true;
        r->literal = lit;
        r->litlen = uint32_t(n);
    } else {
        free(lit);
        compile_regex(&r->re, r->source, REG_EXTENDED);
    }
    return r;
}

bool regex_search(awk_regex *r, const char *s, size_t len, size_t from, regmatch_t *m, int nm)
{
    if (r->plain && !awk_icase) {
        auto *p = static_cast<const char *>(memmem(s + from, len - from, r->literal, r->litlen));
        if (!p)
            return false;
        m[0].rm_so = p - s;
        m[0].rm_eo = m[0].rm_so + r->litlen;
        for (int i = 1; i < nm; i++)
            m[i].rm_so = m[i].rm_eo = -1;
        return true;
    }
    regex_t *re = &r->re;
    if (awk_icase) {
        if (!r->icase_made) {
            compile_regex(&r->re_icase, r->source, REG_EXTENDED | REG_ICASE);
            r->icase_made = true;
        }
        re = &r->re_icase;
    } else if (re->fastmap && re->fastmap_accurate && !re->can_be_null) {
        // The bytes that can start a match: skip to the first of them, or
        // know without a search that there is no match.
        auto *p = reinterpret_cast<const unsigned char *>(s) + from, *e = reinterpret_cast<const unsigned char *>(s) + len;
        while (p < e && !re->fastmap[*p])
            p++;
        if (p == e)
            return false;
        from = size_t(p - reinterpret_cast<const unsigned char *>(s));
    }
    m[0].rm_so = regoff_t(from);
    m[0].rm_eo = regoff_t(len);
    return !regexec(re, s, size_t(nm), m, REG_STARTEND | (from ? REG_NOTBOL : 0));
}

awk_regex *regex_of(awk_node *n)
{
    if (n->op == X_REGEX)
        return n->u.re;
    awk_var t{};
    awk_var *v = eval(n, &t);
    const char *s = var_string(v);
    awk_regex *r = regex_from_string(s, v->len);
    release(&t);
    return r;
}

bool match_node(awk_node *re, const char *s, size_t len)
{
    regmatch_t m;
    return regex_search(regex_of(re), s, len, 0, &m, 1);
}

// --- splitting

void make_splitter(const char *text, size_t len, awk_splitter *s)
{
    if (s->re)
        free_regex(s->re);
    s->re = nullptr;
    if (len < 2)
        s->c = len ? uint8_t(text[0]) : 0;
    else
        s->re = make_regex(text, len);
}

void split_begin(split_cursor &c, const char *s, size_t n, const awk_splitter *sp)
{
    c.start = c.p = s;
    c.end = s + n;
    c.more = n > 0;
    c.sp = sp;
    c.paragraph = sp == &fs_splitter && !rs_splitter.re && !rs_splitter.c;
}

bool split_next(split_cursor &c, const char **field, size_t *flen)
{
    const awk_splitter *sp = c.sp;
    if (!sp->re && sp->c == ' ') { // runs of white space
        while (c.p < c.end && (*c.p == ' ' || (*c.p >= '\t' && *c.p <= '\r')))
            c.p++;
        if (c.p == c.end)
            return false;
        const char *f = c.p;
        while (c.p < c.end && *c.p != ' ' && !(*c.p >= '\t' && *c.p <= '\r'))
            c.p++;
        *field = f;
        *flen = size_t(c.p - f);
        return true;
    }
    if (!sp->re && !sp->c) {
        if (c.p == c.end)
            return false;
        *field = c.p++;
        *flen = 1;
        return true;
    }
    if (!c.more)
        return false;
    const char *f = c.p, *q;
    if (sp->re) {
        const char *lim = c.end;
        if (c.paragraph)
            if (const char *nl = static_cast<const char *>(memchr(c.p, '\n', size_t(c.end - c.p))))
                lim = nl;
        regmatch_t m;
        if (regex_search(sp->re, c.start, size_t(c.end - c.start), size_t(c.p - c.start), &m, 1) &&
            c.start + m.rm_so <= lim) {
            const char *ms = c.start + m.rm_so, *me = c.start + m.rm_eo;
            if (me == ms && ms == c.p) { // an empty match: one character
                *field = f;
                *flen = 1;
                c.p++;
                c.more = c.p < c.end;
                return true;
            }
            *field = f;
            *flen = size_t(ms - f);
            c.p = me;
            return true;
        }
        *field = f;
        *flen = size_t(lim - f);
        c.p = lim;
        if (lim < c.end) { // a paragraph's newline
            c.p++;
            return true;
        }
        c.more = false;
        return true;
    }
    int ch = sp->c;
    if (!c.paragraph && !awk_icase) {
        q = static_cast<const char *>(memchr(c.p, ch, size_t(c.end - c.p)));
    } else {
        int lo = tolower(ch), up = toupper(ch);
        if (!awk_icase)
            lo = up = ch;
        for (q = c.p; q < c.end && *q != lo && *q != up && !(c.paragraph && *q == '\n'); q++) {
        }
        if (q == c.end)
            q = nullptr;
    }
    *field = f;
    if (q) {
        *flen = size_t(q - f);
        c.p = q + 1;
    } else {
        *flen = size_t(c.end - f);
        c.p = c.end;
        c.more = false;
    }
    return true;
}

// --- streams

namespace {

struct awk_stream {
    awk_stream *next;
    char *name;
    FILE *fp;  // output streams
    int fd;    // input descriptor
    pid_t pid; // the command of a pipe
    char kind; // 'r' file input, 'p' command input, 'w' 'a' file output, '|' command output
    bool eof;
    char *buf;
    size_t cap, pos, len;
};

awk_stream *streams;
awk_stream main_in;
bool main_open, any_input_opened;

// The exit status of a command, or 256 + the signal that ended it.
int exit_code(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
}

// Starts "/bin/sh -c cmd" with its standard input (to_child) or output on
// a pipe; our end of the pipe goes to *fd.
pid_t start_command(const char *cmd, bool to_child, int *fd)
{
    fflush(nullptr);
    int p[2];
    if (pipe2(p, O_CLOEXEC))
        return -1;
    int child_end = to_child ? p[0] : p[1], target = to_child ? 0 : 1;
    pid_t pid = fork();
    if (!pid) {
        if (child_end == target)
            fcntl(child_end, F_SETFD, 0);
        else
            dup2(child_end, target);
        execl("/bin/sh", "sh", "-c", cmd, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(child_end);
    *fd = to_child ? p[1] : p[0];
    if (pid < 0)
        close(*fd);
    return pid;
}

awk_stream *find_stream(const char *name, bool input)
{
    for (awk_stream *s = streams; s; s = s->next)
        if (!strcmp(s->name, name) && (s->kind == 'r' || s->kind == 'p') == input)
            return s;
    return nullptr;
}

awk_stream *add_stream(const char *name, char kind)
{
    auto *s = static_cast<awk_stream *>(xzalloc(sizeof(awk_stream)));
    s->name = xstrdup(name);
    s->kind = kind;
    s->fd = -1;
    s->next = streams;
    streams = s;
    return s;
}

FILE *output_stream(char kind, const char *name)
{
    if (!strcmp(name, "/dev/stdout") || !strcmp(name, "-"))
        return stdout;
    if (!strcmp(name, "/dev/stderr"))
        return stderr;
    if (awk_stream *s = find_stream(name, false))
        return s->fp;
    FILE *fp;
    pid_t pid = 0;
    if (kind == '|') {
        int fd;
        pid = start_command(name, true, &fd);
        if (pid < 0 || !(fp = fdopen(fd, "w")))
            awk_fatal_sys("popen");
    } else {
        fp = fopen(name, kind == 'a' ? "ae" : "we");
        if (!fp)
            awk_fatal_sys("can't open '%s'", name);
    }
    awk_stream *s = add_stream(name, kind);
    s->fp = fp;
    s->pid = pid;
    return fp;
}

awk_stream *input_stream(const char *name, bool command)
{
    if (awk_stream *s = find_stream(name, true))
        return s;
    int fd;
    pid_t pid = 0;
    if (command) {
        pid = start_command(name, false, &fd);
        if (pid < 0)
            return nullptr;
    } else if (!strcmp(name, "-") || !strcmp(name, "/dev/stdin")) {
        fd = 0;
    } else {
        fd = open(name, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
    }
    awk_stream *s = add_stream(name, command ? 'p' : 'r');
    s->fd = fd;
    s->pid = pid;
    return s;
}

int close_stream(awk_stream *s)
{
    int r = 0;
    if (s->fp)
        r = fclose(s->fp);
    else if (s->fd > 0)
        r = close(s->fd);
    if (s->pid > 0) {
        int status;
        r = waitpid_retry(s->pid, &status) < 0 ? -1 : exit_code(status);
    }
    free(s->buf);
    free(s->name);
    free(s);
    return r;
}

// Reads the next record of a stream; it stays valid until the next read.
int read_record(awk_stream *st, const char **rec, size_t *rlen)
{
    for (;;) {
        size_t avail = st->len - st->pos;
        const char *b = st->buf + st->pos;
        const char *sep = nullptr;
        size_t sep_len = 0, rec_len = 0;
        if (rs_splitter.re) {
            regmatch_t m;
            if (avail && regex_search(rs_splitter.re, st->buf, st->len, st->pos, &m, 1) &&
                m.rm_eo > m.rm_so && (size_t(m.rm_eo) < st->len || st->eof)) {
                rec_len = size_t(m.rm_so) - st->pos;
                sep = st->buf + m.rm_so;
                sep_len = size_t(m.rm_eo - m.rm_so);
            }
        } else if (rs_splitter.c) {
            if (const char *q = avail ? static_cast<const char *>(memchr(b, rs_splitter.c, avail)) : nullptr) {
                rec_len = size_t(q - b);
                sep = q;
                sep_len = 1;
            }
        } else {
            while (st->pos < st->len && st->buf[st->pos] == '\n')
                st->pos++;
            avail = st->len - st->pos;
            b = st->buf + st->pos;
            if (const char *q = avail ? static_cast<const char *>(memmem(b, avail, "\n\n", 2)) : nullptr) {
                const char *r = q;
                while (r < st->buf + st->len && *r == '\n')
                    r++;
                if (r < st->buf + st->len || st->eof) {
                    rec_len = size_t(q - b);
                    sep = q;
                    sep_len = size_t(r - q);
                }
            }
        }
        if (sep || (st->eof && avail)) {
            if (!sep) {
                rec_len = avail;
                if (!rs_splitter.re && !rs_splitter.c)
                    while (rec_len && b[rec_len - 1] == '\n')
                        rec_len--;
            }
            *rec = b;
            *rlen = rec_len;
            st->pos = sep ? size_t(sep - st->buf) + sep_len : st->len;
            if (awk_prog.uses_rt)
                set_string(v_RT, sep ? sep : "", sep_len);
            return 1;
        }
        if (st->eof)
            return 0;
        if (st->pos) {
            memmove(st->buf, st->buf + st->pos, avail);
            st->len = avail;
            st->pos = 0;
        }
        if (st->len + 128 > st->cap) {
            st->cap = st->cap ? st->cap * 2 : 128 * 1024;
            st->buf = static_cast<char *>(xrealloc(st->buf, st->cap));
        }
        ssize_t r = safe_read(st->fd, st->buf + st->len, st->cap - st->len);
        if (r < 0) {
            set_number(v_ERRNO, errno);
            st->len = st->pos = 0;
            return -1;
        }
        if (r == 0)
            st->eof = true;
        st->len += size_t(r);
    }
}

void close_main()
{
    if (main_in.fd > 0)
        close(main_in.fd);
    main_in.fd = -1;
    main_in.pos = main_in.len = 0;
    main_in.eof = false;
    main_open = false;
}

bool next_input_file()
{
    close_main();
    for (;;) {
        double ind = var_number(v_ARGIND);
        if (ind + 1 >= var_number(v_ARGC)) {
            if (any_input_opened)
                return false;
            main_in.fd = 0;
            break;
        }
        set_number(v_ARGIND, ind + 1);
        char key[32];
        size_t kl = format_number(key, sizeof key, "%.6g", ind + 1, true);
        awk_var *a = hash_find(as_array(v_ARGV), key, kl, false);
        if (!a)
            continue;
        const char *name = var_string(a);
        if (!*name || assign_operand(name, true))
            continue;
        if (!strcmp(name, "-")) {
            main_in.fd = 0;
        } else {
            main_in.fd = open(name, O_RDONLY | O_CLOEXEC);
            if (main_in.fd < 0)
                awk_fatal_sys("can't open '%s'", name);
        }
        set_string(v_FILENAME, name, a->len);
        break;
    }
    any_input_opened = main_open = true;
    set_number(v_FNR, 0);
    return true;
}

awk_var *num_result(awk_var *t, double d)
{
    t->number = d;
    t->flags = VF_NUMBER | VF_CHANGED;
    return t;
}

awk_var *str_result(awk_var *t, const char *s, size_t n)
{
    t->flags = VF_CHANGED;
    t->len = uint32_t(n);
    t->string = n ? xstrndup(s, n) : nullptr;
    return t;
}

// A string argument; kept is set when later arguments may change it.
struct str_arg {
    awk_var t{};
    awk_var *v;
    const char *s;
    size_t len;
    str_arg(awk_node *a, bool keep)
    {
        v = eval(a, &t);
        if (keep && v != &t && a->op != X_CONST) {
            own_value(&t, v);
            v = &t;
        }
        s = var_string(v);
        len = v->len;
    }
    ~str_arg() { release(&t); }
    str_arg(const str_arg &) = delete;
    str_arg &operator=(const str_arg &) = delete;
};

// Replacement text of one match: & is the match, \& a literal &, and with
// groups \0..\9 the groups (gensub); other backslashes stay.
void expand_replacement(text_buf &o, const char *r, size_t rl, const char *s, const regmatch_t *m, bool groups)
{
    for (size_t i = 0; i < rl;) {
        if (r[i] != '\\' && r[i] != '&') {
            o.put(r[i++]);
            continue;
        }
        size_t k = 0;
        while (i + k < rl && r[i + k] == '\\')
            k++;
        char nx = i + k < rl ? r[i + k] : 0;
        if (nx != '&' && !(groups && nx >= '0' && nx <= '9')) {
            o.put(r + i, k);
            i += k;
            continue;
        }
        for (size_t j = 0; j < k / 2; j++)
            o.put('\\');
        if ((nx == '&') == (k % 2 == 0)) {
            int g = nx == '&' ? 0 : nx - '0';
            if (m[g].rm_so >= 0)
                o.put(s + m[g].rm_so, size_t(m[g].rm_eo - m[g].rm_so));
        } else {
            o.put(nx);
        }
        i += k + 1;
    }
}

// Replaces the which-th match (0: every match) of r in src; the count.
int substitute(awk_regex *r, const char *repl, size_t rl, int which, const char *src, size_t len,
               text_buf &o, bool groups)
{
    regmatch_t m[10];
    size_t pos = 0, last_end = size_t(-1);
    int count = 0;
    if (!regex_search(r, src, len, 0, m, groups ? 10 : 1))
        return 0;
    o.reserve(len + rl + 16);
    for (bool found = true; found; found = pos <= len && regex_search(r, src, len, pos, m, groups ? 10 : 1)) {
        size_t so = size_t(m[0].rm_so), eo = size_t(m[0].rm_eo);
        if (so == eo && so == last_end) { // no empty match right after a match
            if (so >= len)
                break;
            o.put(src + pos, so + 1 - pos);
            pos = so + 1;
            continue;
        }
        count++;
        o.put(src + pos, so - pos);
        if (!which || count == which)
            expand_replacement(o, repl, rl, src, m, groups);
        else
            o.put(src + so, eo - so);
        if (which && count == which) {
            pos = eo;
            break;
        }
        if (so == eo) {
            if (so < len)
                o.put(src[so]);
            pos = so + 1;
        } else {
            pos = last_end = eo;
        }
    }
    if (pos < len)
        o.put(src + pos, len - pos);
    return count;
}

uint32_t to_u32(double d) { return fabs(d) < 9.2e18 ? uint32_t(int64_t(d)) : 0; }

// rand(): a 64-bit linear congruential generator; its top 53 bits make a
// number in [0, 1).
unsigned random_seed = 1;
uint64_t random_state = 1;

double next_random()
{
    random_state = random_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(random_state >> 11) * 0x1p-53;
}

} // namespace

void init_streams()
{
    if (!isatty(1))
        setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);
    main_in.fd = -1;
}

void close_all_streams()
{
    while (awk_stream *s = streams) {
        streams = s->next;
        close_stream(s);
    }
}

int read_main_record(awk_var *target)
{
    for (;;) {
        if (!main_open && !next_input_file())
            return 0;
        const char *rec;
        size_t n;
        int r = read_record(&main_in, &rec, &n);
        if (r > 0) {
            if (target)
                set_string(target, rec, n, true);
            else
                set_record(rec, n);
            set_number(v_NR, var_number(v_NR) + 1);
            set_number(v_FNR, var_number(v_FNR) + 1);
            return 1;
        }
        if (r < 0)
            return -1;
        close_main();
    }
}

void skip_main_file() { close_main(); }

void decode_escapes(char *dst, const char *src, size_t *len, bool regex)
{
    char *d = dst;
    while (*src) {
        if (*src != '\\' || !src[1]) {
            *d++ = *src++;
            continue;
        }
        const char *q = ++src;
        char c = parse_escape(&q);
        if (q != src && !(regex && c == '\\')) {
            *d++ = c;
            src = q;
        } else {
            if (regex)
                *d++ = '\\';
            *d++ = *src++;
        }
    }
    *d = 0;
    *len = size_t(d - dst);
}

bool assign_operand(const char *arg, bool decode)
{
    const char *eq = strchr(arg, '=');
    if (!eq || eq == arg || (*arg >= '0' && *arg <= '9'))
        return false;
    for (const char *p = arg; p < eq; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_'))
            return false;
    char *name = xstrndup(arg, size_t(eq - arg));
    char *value = static_cast<char *>(xmalloc(strlen(eq) + 1));
    size_t n = strlen(eq + 1);
    if (decode)
        decode_escapes(value, eq + 1, &n, false);
    else
        memcpy(value, eq + 1, n + 1);
    set_string(awk_global(name), value, n, true);
    free(value);
    free(name);
    return true;
}

namespace {

void format_printf(awk_node *args, text_buf &o)
{
    str_arg fmt(args, args->op != X_CONST);
    const char *f = fmt.s;
    size_t fl = fmt.len;
    awk_node *a = args->next;
    for (size_t i = 0; i < fl;) {
        auto *pct = static_cast<const char *>(memchr(f + i, '%', fl - i));
        if (!pct) {
            o.put(f + i, fl - i);
            break;
        }
        o.put(f + i, size_t(pct - (f + i)));
        i = size_t(pct - f);
        if (i + 1 < fl && f[i + 1] == '%') {
            o.put('%');
            i += 2;
            continue;
        }
        conv_spec cs;
        size_t at = parse_spec(f, fl, i + 1, cs);
        if (at >= fl) { // a conversion cut short by the end of the format
            o.put(f + i, fl - i);
            break;
        }
        char conv = f[at];
        i = at + 1;
        awk_var tmp{};
        awk_var *v = &tmp;
        if (a) {
            v = eval(a, &tmp);
            a = a->next;
        }
        bool plain = !cs.zero && !cs.other;
        if (conv == 's') {
            const char *s = var_string(v);
            size_t n = v->len;
            if (cs.prec >= 0 && size_t(cs.prec) < n)
                n = size_t(cs.prec);
            if (plain) {
                put_padded(o, s, n, cs);
            } else {
                cs.text[cs.len] = 's';
                cs.text[cs.len + 1] = 0;
                put_formatted(o, cs.text, s);
            }
        } else if (conv == 'c') {
            int c = is_numeric(v) ? int(to_u32(var_number(v)) & 255) : var_string(v)[0];
            char ch = char(c);
            put_padded(o, &ch, 1, cs);
        } else if ((conv == 'd' || conv == 'i') && plain && cs.prec < 0 && fabs(var_number(v)) < 9.2e18) {
            char buf[32];
            size_t n = integer_text(buf, var_number(v));
            put_padded(o, buf, n, cs);
        } else if (is_numeric_conv(conv)) {
            put_number(o, cs.text, cs.len, conv, var_number(v));
        } else {
            awk_fatal("Invalid format specifier");
        }
        release(&tmp);
    }
}

constinit lazy<text_buf> printf_out; // the text of a printf statement, reused

} // namespace

void do_print(awk_node *n)
{
    FILE *out = stdout;
    if (n->sub) {
        str_arg target(n->right, false);
        out = output_stream(char(n->sub), target.s);
    }
    if (n->op == S_PRINTF) {
        // A printf while another one gathers its arguments takes a buffer of its own.
        static bool busy;
        text_buf own;
        text_buf &o = busy ? own : *printf_out;
        bool was = busy;
        busy = true;
        o.n = 0;
        format_printf(n->left, o);
        busy = was;
        if (!awk_unwinding && o.n)
            fwrite_unlocked(o.b, 1, o.n, out);
        return;
    }
    if (!n->left) {
        awk_var *z = record_value();
        const char *s = var_string(z);
        fwrite_unlocked(s, 1, z->len, out);
    } else {
        const char *ofmt = v_OFMT->flags & VF_NUMBER ? "%.6g" : var_string(v_OFMT);
        for (awk_node *a = n->left; a; a = a->next) {
            if (a != n->left)
                fwrite_unlocked(var_string(v_OFS), 1, v_OFS->len, out);
            awk_var t{};
            awk_var *v = eval(a, &t);
            if (v->flags & VF_NUMBER) {
                char buf[256];
                size_t l = format_number(buf, sizeof buf, ofmt, v->number, true);
                fwrite_unlocked(buf, 1, l, out);
            } else if (v->len) {
                fwrite_unlocked(v->string, 1, v->len, out);
            }
            release(&t);
        }
    }
    const char *ors = var_string(v_ORS);
    if (v_ORS->len == 1)
        putc_unlocked(*ors, out);
    else
        fwrite_unlocked(ors, 1, v_ORS->len, out);
}

awk_var *do_getline(awk_node *n, awk_var *t)
{
    int r;
    if (n->sub == GL_PLAIN) {
        r = read_main_record(n->left ? lvalue(n->left) : nullptr);
    } else {
        awk_stream *st;
        {
            str_arg name(n->right, false);
            st = input_stream(name.s, n->sub == GL_CMD);
        }
        const char *rec;
        size_t len;
        if (!st) {
            r = -1;
            set_number(v_ERRNO, errno);
        } else if ((r = read_record(st, &rec, &len)) > 0) {
            if (n->left)
                set_string(lvalue(n->left), rec, len, true);
            else
                set_record(rec, len);
        }
    }
    return num_result(t, r);
}

awk_var *call_builtin(awk_node *n, awk_var *t)
{
    awk_node *a1 = n->left, *a2 = a1 ? a1->next : nullptr, *a3 = a2 ? a2->next : nullptr;
    bool late = n->flags & NODE_LATE_IMPURE;
    switch (n->sub) {
    case B_LENGTH: {
        if (!a1) {
            awk_var *z = record_value();
            var_string(z);
            return num_result(t, z->len);
        }
        if (a1->op == X_VAR || a1->op == X_LOCAL) {
            awk_var *v = a1->op == X_VAR ? a1->u.var : &awk_frame[a1->u.index];
            while ((v->flags & VF_ARGUMENT) && v->extra.parent)
                v = v->extra.parent;
            if (v->flags & VF_ARRAY)
                return num_result(t, v->extra.array->count);
        }
        str_arg s(a1, false);
        return num_result(t, double(s.len));
    }
    case B_SUBSTR: {
        str_arg s(a1, late);
        double len = double(s.len);
        double start = trunc(eval_num(a2) - 1);
        if (!(start > 0))
            start = 0;
        if (start > len)
            start = len;
        double count = len - start;
        if (a3) {
            double l = trunc(eval_num(a3));
            if (!(l > 0))
                l = 0;
            if (l < count)
                count = l;
        }
        size_t from = size_t(start), cnt = size_t(count);
        return str_result(t, s.s + from, cnt < s.len - from ? cnt : s.len - from);
    }
    case B_INDEX: {
        str_arg s(a1, late), x(a2, false);
        if (!x.len)
            return num_result(t, 0);
        for (size_t i = 0; i + x.len <= s.len; i++)
            if (awk_icase ? !strncasecmp(s.s + i, x.s, x.len) : !memcmp(s.s + i, x.s, x.len))
                return num_result(t, double(i + 1));
        return num_result(t, 0);
    }
    case B_MATCH: {
        str_arg s(a1, true);
        regmatch_t m;
        double start = 0, rlen = -1;
        if (regex_search(regex_of(a2), s.s, s.len, 0, &m, 1)) {
            start = double(m.rm_so + 1);
            rlen = double(m.rm_eo - m.rm_so);
        }
        set_number(v_RSTART, start);
        set_number(v_RLENGTH, rlen);
        return num_result(t, start);
    }
    case B_SPLIT: {
        str_arg s(a1, true);
        awk_var *av = a2->op == X_LOCAL ? &awk_frame[a2->u.index] : a2->u.var;
        awk_splitter tmp{};
        const awk_splitter *sp = &fs_splitter;
        if (a3 && a3->op == X_REGEX) {
            tmp.c = -1;
            tmp.re = a3->u.re;
            sp = &tmp;
        } else if (a3) {
            str_arg sep(a3, false);
            if (sep.len < 2)
                tmp.c = sep.len ? uint8_t(sep.s[0]) : 0;
            else
                tmp.re = regex_from_string(sep.s, sep.len);
            sp = &tmp;
        }
        awk_hash *h = as_array(av);
        hash_clear(h);
        split_cursor c;
        split_begin(c, s.s, s.len, sp);
        const char *f;
        size_t fl;
        int k = 0;
        while (split_next(c, &f, &fl)) {
            char key[16];
            size_t kl = size_t(snprintf(key, sizeof key, "%d", ++k));
            set_string(hash_find(h, key, kl, true), f, fl, true);
        }
        return num_result(t, k);
    }
    case B_SUB: case B_GSUB: case B_GENSUB: {
        bool gen = n->sub == B_GENSUB;
        str_arg repl(a2, true);
        int which = n->sub == B_GSUB ? 0 : 1;
        awk_node *target = a3;
        if (gen) {
            str_arg how(a3, true);
            double w = var_number(how.v);
            which = (how.s[0] == 'g' || how.s[0] == 'G') ? 0 : w >= 1 ? int(w) : 1;
            target = a3->next;
        }
        awk_var tt{};
        awk_var *dest = nullptr, *src;
        if (gen) {
            src = target ? eval(target, &tt) : record_value();
            if (src != &tt) {
                own_value(&tt, src);
                src = &tt;
            }
        } else {
            dest = src = target ? lvalue(target) : record_value();
        }
        const char *s = var_string(src);
        size_t len = src->len;
        text_buf o;
        int count = substitute(regex_of(a1), repl.s, repl.len, which, s, len, o, gen);
        if (gen) {
            if (!count)
                o.put(s, len);
            release(&tt);
            o.give(t);
            return t;
        }
        if (count) {
            awk_var r{};
            o.give(&r);
            adopt_string(dest, r.string, r.len);
        }
        return num_result(t, count);
    }
    case B_SPRINTF: {
        text_buf o;
        format_printf(a1, o);
        o.give(t);
        return t;
    }
    case B_INT:
        return num_result(t, trunc(eval_num(a1)));
    case B_SQRT:
        return num_result(t, sqrt(eval_num(a1)));
    case B_EXP:
        return num_result(t, awk_exp(eval_num(a1)));
    case B_LOG:
        return num_result(t, awk_log(eval_num(a1)));
    case B_SIN:
        return num_result(t, awk_sin(eval_num(a1)));
    case B_COS:
        return num_result(t, awk_cos(eval_num(a1)));
    case B_ATAN2: {
        double y = eval_num(a1);
        return num_result(t, awk_atan2(y, eval_num(a2)));
    }
    case B_RAND:
        return num_result(t, next_random());
    case B_SRAND: {
        unsigned old = random_seed;
        random_seed = a1 ? unsigned(int64_t(eval_num(a1))) : unsigned(time(nullptr));
        random_state = random_seed;
        return num_result(t, old);
    }
    case B_TOLOWER: case B_TOUPPER: {
        str_arg s(a1, false);
        text_buf o;
        o.reserve(s.len);
        for (size_t i = 0; i < s.len; i++)
            o.b[i] = char(n->sub == B_TOLOWER ? tolower(uint8_t(s.s[i])) : toupper(uint8_t(s.s[i])));
        o.n = s.len;
        o.give(t);
        return t;
    }
    case B_SYSTEM: {
        str_arg s(a1, false);
        fflush(nullptr);
        if (!s.len)
            return num_result(t, 0);
        // As system(3): the shell runs the command; we wait, ignoring the
        // terminal's interrupt and quit meanwhile.
        pid_t pid = fork();
        if (!pid) {
            execl("/bin/sh", "sh", "-c", s.s, static_cast<char *>(nullptr));
            _exit(127);
        }
        if (pid < 0)
            return num_result(t, -1);
        void (*old_int)(int) = signal(SIGINT, SIG_IGN), (*old_quit)(int) = signal(SIGQUIT, SIG_IGN);
        int status, r = waitpid_retry(pid, &status);
        signal(SIGINT, old_int);
        signal(SIGQUIT, old_quit);
        return num_result(t, r < 0 ? -1 : exit_code(status));
    }
    case B_CLOSE: {
        str_arg s(a1, false);
        awk_stream **p = &streams;
        while (*p && strcmp((*p)->name, s.s))
            p = &(*p)->next;
        if (!*p)
            return num_result(t, 0);
        awk_stream *st = *p;
        *p = st->next;
        int r = close_stream(st);
        if (r)
            set_number(v_ERRNO, errno);
        return num_result(t, r);
    }
    case B_FFLUSH: {
        if (!a1) {
            fflush(stdout);
            return num_result(t, 0);
        }
        str_arg s(a1, false);
        if (!s.len) {
            fflush(nullptr);
            return num_result(t, 0);
        }
        FILE *fp = !strcmp(s.s, "/dev/stdout") ? stdout : !strcmp(s.s, "/dev/stderr") ? stderr : nullptr;
        if (awk_stream *st = find_stream(s.s, false))
            fp = st->fp;
        if (!fp) {
            fflush(nullptr);
            return num_result(t, -1);
        }
        return num_result(t, fflush(fp));
    }
    case B_SYSTIME:
        return num_result(t, double(time(nullptr)));
    case B_STRFTIME: {
        text_buf f;
        if (a1) {
            str_arg s(a1, false);
            f.put(s.s, s.len);
        } else {
            f.put("%a %b %d %H:%M:%S %Z %Y", 23);
        }
        f.put('\0');
        time_t when = a2 ? time_t(eval_num(a2)) : time(nullptr);
        char buf[240];
        struct tm tmv;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        size_t k = strftime(buf, sizeof buf, f.b, localtime_r(&when, &tmv));
#pragma GCC diagnostic pop
        return str_result(t, buf, k < sizeof buf ? k : 0);
    }
    case B_COMPL:
        return num_result(t, double(~to_u32(eval_num(a1))));
    }
    // The two-number bit operations.
    uint32_t x = to_u32(eval_num(a1)), y = to_u32(eval_num(a2));
    switch (n->sub) {
    case B_AND: x &= y; break;
    case B_OR: x |= y; break;
    case B_XOR: x ^= y; break;
    case B_LSHIFT: x = (y & 255) >= 32 ? 0 : x << (y & 255); break;
    case B_RSHIFT: x = (y & 255) >= 32 ? 0 : x >> (y & 255); break;
    }
    return num_result(t, x);
}
