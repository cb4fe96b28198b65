// grep, egrep, fgrep: print the lines of files that match patterns.
//
// A file is read in large blocks of whole lines. Each pattern finds the
// next line it matches within the block: by the literal every match must
// contain (memmem), or by one regexec over the rest of the block. Lines in
// between are never looked at one by one unless they are printed.
#include "common/common.h"
#include "common/textmatch.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum : uint32_t {
    OPT_l = 1 << 0, OPT_n = 1 << 1, OPT_q = 1 << 2, OPT_v = 1 << 3, OPT_s = 1 << 4, OPT_c = 1 << 5,
    OPT_F = 1 << 6, OPT_i = 1 << 7, OPT_H = 1 << 8, OPT_h = 1 << 9, OPT_e = 1 << 10, OPT_f = 1 << 11,
    OPT_L = 1 << 12, OPT_o = 1 << 13, OPT_r = 1 << 14, OPT_A = 1 << 15, OPT_B = 1 << 16, OPT_C = 1 << 17,
    OPT_E = 1 << 18, OPT_a = 1 << 19, OPT_I = 1 << 20, OPT_w = 1 << 21, OPT_x = 1 << 22,
};

constexpr size_t NONE = size_t(-1);

struct grep_pattern {
    text_regex rx;
    bool per_line; // one regexec per line (else per block, or by literal)
    const char *first; // bytes that can begin a line it matches, or none
    // "^.*(P)" for a pattern that can start at many bytes: per line, when
    // the text is found to hold many of those bytes (undecided till then).
    regex_t *wrapped;
    bool undecided;
    // Cache: the first matching line at or after any position in [from, next].
    size_t from, next;
};

struct grep_run {
    uint32_t opt;
    grep_pattern *pats;
    unsigned npats;
    unsigned after, before;
    bool context, word, whole, names_always, names_never, several;
    out_buffer *out;
    char *buf;
    size_t cap;
    // Separator state: which file printed last, and where its last printed line ended.
    unsigned file_no, last_file;
    uint64_t last_end;
    bool printed;
    bool error;
};

grep_run g;

bool is_word(unsigned char c)
{
    return isalnum(c) || c == '_';
}

// The first match of one pattern in the line s[0, len) at or after from,
// with -w and -x applied.
bool line_search(grep_pattern &p, const char *s, size_t len, size_t from, size_t &so, size_t &eo)
{
    regmatch_t m;
    if (g.whole) {
        if (from || !text_regex_search(&p.rx, s, 0, len, &m, 1, 0) || m.rm_so || size_t(m.rm_eo) != len)
            return false;
        so = 0;
        eo = len;
        return true;
    }
    while (from <= len) {
        if (!text_regex_search(&p.rx, s, from, len, &m, 1, 0))
            return false;
        size_t a = size_t(m.rm_so), b = size_t(m.rm_eo);
        if (!g.word) {
            so = a;
            eo = b;
            return true;
        }
        // A match must stand alone as a word; else try shorter matches
        // at the same place, then later places.
        for (;;) {
            if ((a == 0 || !is_word(s[a - 1])) && (b == len || !is_word(s[b]))) {
                so = a;
                eo = b;
                return true;
            }
            if (!p.rx.compiled || p.rx.pure || b == a)
                break;
            regmatch_t t;
            t.rm_so = regoff_t(a);
            t.rm_eo = regoff_t(b - 1);
            if (regexec(&p.rx.re, s, 1, &t, REG_STARTEND | REG_NOTEOL) || size_t(t.rm_so) != a)
                break;
            b = size_t(t.rm_eo);
        }
        from = a + 1;
    }
    return false;
}

size_t line_start(size_t q, size_t floor)
{
    const void *nl = q > floor ? memrchr(g.buf + floor, '\n', q - floor) : nullptr;
    return nl ? size_t(static_cast<const char *>(nl) - g.buf) + 1 : floor;
}

size_t line_end(size_t q)
{
    // Every line in the block ends in '\n'.
    return size_t(static_cast<const char *>(rawmemchr(g.buf + q, '\n')) - g.buf);
}

// The start of the first line in [pos, end) that the pattern matches, or end.
size_t find_line(grep_pattern &p, size_t pos, size_t end)
{
    const text_regex &r = p.rx;
    bool exact = !g.word && !g.whole;
    while (pos < end) {
        size_t ls, le;
        if (p.undecided) {
            size_t n = end - pos < 65536 ? end - pos : 65536, starts = 0;
            for (size_t i = 0; i < n; i++)
                starts += p.rx.re.fastmap[static_cast<unsigned char>(g.buf[pos + i])] != 0;
            p.per_line = starts * 5 > n;
            p.undecided = false;
        }
        if (p.per_line) {
            ls = pos;
            le = line_end(pos);
            if (p.first && !p.first[static_cast<unsigned char>(g.buf[pos])]) {
                pos = le + 1;
                continue;
            }
            if (p.wrapped) {
                regmatch_t m = {0, regoff_t(le - ls)};
                g.buf[le] = '\0';
                int miss = regexec(p.wrapped, g.buf + ls, 1, &m, REG_STARTEND);
                g.buf[le] = '\n';
                if (!miss)
                    return ls;
                pos = le + 1;
                continue;
            }
        } else if (r.has_literal) {
            const char *hit = literal_find(&r.lit, g.buf + pos, g.buf + end);
            if (!hit)
                return end;
            size_t q = size_t(hit - g.buf);
            ls = line_start(q, pos);
            if (r.pure && exact)
                return ls;
            le = line_end(q);
        } else {
            // One regexec over the rest of the block (compiled with
            // REG_NEWLINE); a match that runs across a line end only
            // names a line to check on its own.
            // The text ends in a NUL while regexec runs: checkers that
            // measure its string then stop there.
            regmatch_t m;
            m.rm_so = 0;
            m.rm_eo = regoff_t(end - 1 - pos);
            g.buf[end - 1] = '\0';
            int miss = regexec(&r.re, g.buf + pos, 1, &m, REG_STARTEND);
            g.buf[end - 1] = '\n';
            if (miss)
                return end;
            size_t so = pos + size_t(m.rm_so), eo = pos + size_t(m.rm_eo);
            ls = line_start(so, pos);
            le = line_end(so);
            if (exact && eo <= le)
                return ls;
        }
        size_t so, eo;
        g.buf[le] = '\0';
        bool hit = line_search(p, g.buf + ls, le - ls, 0, so, eo);
        g.buf[le] = '\n';
        if (hit)
            return ls;
        pos = le + 1;
    }
    return end;
}

size_t next_match(size_t pos, size_t end)
{
    size_t best = end;
    for (unsigned i = 0; i < g.npats; i++) {
        grep_pattern &p = g.pats[i];
        if (p.from == NONE || pos < p.from || pos > p.next) {
            p.next = find_line(p, pos, end);
            p.from = pos;
        }
        if (p.next < best)
            best = p.next;
    }
    return best;
}

struct file_state {
    const char *name;
    bool names;
    uint64_t base;    // file offset of g.buf[0]
    size_t ln_pos;    // a line start whose number is ln
    uint64_t ln;
};

size_t count_lines(size_t a, size_t b)
{
    size_t n = 0;
    const char *p = g.buf + a, *e = g.buf + b;
    while ((p = static_cast<const char *>(memchr(p, '\n', size_t(e - p))))) {
        n++;
        p++;
    }
    return n;
}

uint64_t line_number(file_state &f, size_t at)
{
    if (at >= f.ln_pos) {
        f.ln += count_lines(f.ln_pos, at);
        f.ln_pos = at;
        return f.ln;
    }
    return f.ln - count_lines(at, f.ln_pos);
}

// Prints the line starting at ls, sep ':' for a selected line and '-' for context.
void print_line(file_state &f, size_t ls, char sep)
{
    size_t le = line_end(ls);
    out_buffer &out = *g.out;
    uint64_t abs = f.base + ls;
    if (g.context && g.printed && (g.last_file != g.file_no || g.last_end != abs))
        out.put("--\n", 3);
    g.printed = true;
    g.last_file = g.file_no;
    g.last_end = f.base + le + 1;
    if ((g.opt & OPT_o) && (sep == '-' || (g.opt & OPT_v)))
        return;
    auto prefix = [&] {
        if (f.names) {
            out.put(f.name, strlen(f.name));
            out.put(sep);
        }
        if (g.opt & OPT_n) {
            out.put_uint(line_number(f, ls));
            out.put(sep);
        }
    };
    if (!(g.opt & OPT_o)) {
        prefix();
        out.put(g.buf + ls, le + 1 - ls);
        return;
    }
    // Every match of the line, leftmost first (longest on a tie).
    const char *s = g.buf + ls;
    size_t len = le - ls;
    g.buf[le] = '\0';
    for (size_t from = 0; from <= len;) {
        size_t best_so = NONE, best_eo = 0;
        for (unsigned i = 0; i < g.npats; i++) {
            size_t so, eo;
            if (line_search(g.pats[i], s, len, from, so, eo) && (so < best_so || (so == best_so && eo > best_eo))) {
                best_so = so;
                best_eo = eo;
            }
        }
        if (best_so == NONE)
            break;
        if (best_eo > best_so) {
            prefix();
            out.put(s + best_so, best_eo - best_so);
            out.put('\n');
            from = best_eo;
        } else {
            from = best_so + 1;
        }
    }
    g.buf[le] = '\n';
}

// Searches one open file. Returns the number of selected lines, or -1
// when the whole run stops (-q).
long grep_fd(int fd, const char *name, bool names)
{
    file_state f = {name, names, 0, 0, 1};
    g.file_no++;
    size_t len = 0, pos = 0;
    long count = 0;
    unsigned after_left = 0;
    bool eof = false, stop_file = false;
    uint32_t opt = g.opt;
    bool invert = opt & OPT_v, quiet_kind = opt & (OPT_q | OPT_l | OPT_L);
    bool regular = false;
    struct stat st;
    if (fstat(fd, &st) == 0)
        regular = S_ISREG(st.st_mode);
    while (!stop_file) {
        // Make room and read: keep what leading context may still print.
        if (pos > 0) {
            size_t keep = pos;
            uint64_t floor = g.last_file == g.file_no && g.last_end > f.base ? g.last_end - f.base : 0;
            for (unsigned k = 0; k < g.before && keep > floor; k++)
                keep = line_start(keep - 1, size_t(floor));
            if (opt & OPT_n) {
                line_number(f, pos);
                f.ln_pos -= keep;
            }
            memmove(g.buf, g.buf + keep, len - keep);
            len -= keep;
            pos -= keep;
            f.base += keep;
        }
        if (len + 1 >= g.cap) {
            g.cap *= 2;
            g.buf = static_cast<char *>(xrealloc(g.buf, g.cap));
        }
        if (!regular)
            g.out->flush();
        ssize_t r = safe_read(fd, g.buf + len, g.cap - len - 1);
        if (r < 0) {
            if (!(opt & OPT_s))
                report_syserror("%s", name);
            g.error = true;
            break;
        }
        len += size_t(r);
        if (r == 0) {
            eof = true;
            if (len == pos)
                break;
            if (g.buf[len - 1] != '\n')
                g.buf[len++] = '\n';
        }
        const void *nl = memrchr(g.buf + pos, '\n', len - pos);
        if (!nl)
            continue;
        size_t end = size_t(static_cast<const char *>(nl) - g.buf) + 1;
        for (unsigned i = 0; i < g.npats; i++)
            g.pats[i].from = NONE;
        while (pos < end) {
            // The next run of selected lines [s, e).
            size_t s, e;
            if (!invert) {
                s = next_match(pos, end);
                e = s < end ? line_end(s) + 1 : end;
            } else {
                s = pos;
                while (s < end && next_match(s, end) == s)
                    s = line_end(s) + 1;
                e = s < end ? next_match(s, end) : end;
            }
            // Trailing context of the last selected line.
            for (; after_left && pos < s; after_left--) {
                print_line(f, pos, '-');
                pos = line_end(pos) + 1;
            }
            if (s == end) {
                pos = end;
                break;
            }
            if (quiet_kind) {
                count++;
                if (opt & OPT_q)
                    return -1;
                stop_file = true;
                break;
            }
            if (opt & OPT_c) {
                count += invert ? long(count_lines(s, e)) : 1;
                pos = e;
                continue;
            }
            // Leading context, never before what was printed already.
            size_t b = s;
            uint64_t floor = g.last_file == g.file_no && g.last_end > f.base ? g.last_end - f.base : 0;
            for (unsigned k = 0; k < g.before && b > floor; k++)
                b = line_start(b - 1, size_t(floor));
            for (; b < s; b = line_end(b) + 1)
                print_line(f, b, '-');
            if (!g.context && !f.names && !(opt & (OPT_n | OPT_o))) {
                g.out->put(g.buf + s, e - s);
                count += invert ? long(count_lines(s, e)) : 1;
            } else {
                for (size_t l = s; l < e; l = line_end(l) + 1, count++)
                    print_line(f, l, ':');
            }
            after_left = g.after;
            pos = e;
        }
        if (eof)
            break;
    }
    if (opt & OPT_c) {
        if (f.names) {
            g.out->put(name, strlen(name));
            g.out->put(':');
        }
        g.out->put_uint(static_cast<unsigned long long>(count));
        g.out->put('\n');
    }
    if (((opt & OPT_l) && count) || ((opt & OPT_L) && !count)) {
        g.out->put(name, strlen(name));
        g.out->put('\n');
    }
    return count;
}

long total;

long grep_path(const char *path, bool names)
{
    bool in = !strcmp(path, "-");
    int fd = in ? 0 : open(path, O_RDONLY | O_NOCTTY);
    if (fd < 0) {
        if (!(g.opt & OPT_s))
            report_syserror("%s", path);
        g.error = true;
        return 0;
    }
    long n = grep_fd(fd, in ? "(standard input)" : path, names);
    if (!in)
        close(fd);
    return n;
}

// Files met while recursing: regular files (also through symbolic
// links); devices, FIFOs and sockets are left alone.
int grep_walk_file(const char *path, struct stat *st, void *, int)
{
    struct stat target;
    if (S_ISLNK(st->st_mode) && stat(path, &target) == 0)
        st = &target;
    if (total < 0 || (!S_ISREG(st->st_mode) && !S_ISLNK(st->st_mode)))
        return WALK_OK;
    long n = grep_path(path, !g.names_never);
    total = n < 0 ? -1 : total + n;
    return WALK_OK;
}

// How a pattern without a literal is best searched. Where only whether a
// line matches counts, an anchored pattern runs once per line; so does a
// pattern that can start at many bytes, as "^.*(P)" that the engine scans
// in one pass, when the text holds many such bytes. Other patterns run once
// per block (REG_NEWLINE).
void choose_regex_mode(grep_pattern &p, const char *one, int cflags)
{
    bool yes_no = !(g.opt & (OPT_o | OPT_w | OPT_x));
    regfree(&p.rx.re);
    if (yes_no && p.rx.anchored) {
        p.per_line = true;
        xregcomp(&p.rx.re, one, cflags | REG_NOSUB);
        // An anchored pattern only starts at a line's first byte.
        if (!(cflags & REG_ICASE) && MB_CUR_MAX == 1 && !p.rx.re.can_be_null)
            p.first = p.rx.re.fastmap;
        return;
    }
    xregcomp(&p.rx.re, one, cflags | REG_NEWLINE);
    int starts = 0;
    if (const char *fm = p.rx.re.fastmap)
        for (int c = 0; c < 256; c++)
            starts += fm[c] != 0;
    bool backref = false;
    for (const char *q = one; *q; q++)
        if (*q == '\\' && q[1]) {
            q++;
            backref = backref || (*q >= '1' && *q <= '9');
        }
    if (yes_no && starts > 16 && !backref && !p.rx.has_literal) {
        bool ere = cflags & REG_EXTENDED;
        std::string text = std::string(ere ? "^.*(" : "^.*\\(") + one + (ere ? ")" : "\\)");
        p.wrapped = static_cast<regex_t *>(xmalloc(sizeof(regex_t)));
        xregcomp(p.wrapped, text.c_str(), cflags | REG_NOSUB);
        p.undecided = true;
    }
}

void add_pattern(const char *text, int cflags)
{
    // A pattern holding newlines is one pattern per line.
    const char *nl = strchr(text, '\n');
    size_t n = nl ? size_t(nl - text) : strlen(text);
    g.pats = static_cast<grep_pattern *>(xrealloc(g.pats, sizeof(grep_pattern) * (g.npats + 1)));
    grep_pattern &p = g.pats[g.npats++];
    p = grep_pattern();
    char *one = xstrndup(text, n);
    bool icase = cflags & REG_ICASE;
    if (g.opt & OPT_F) {
        bool folds_bytes = true;
        if (icase && MB_CUR_MAX > 1)
            for (size_t i = 0; i < n; i++)
                folds_bytes = folds_bytes && static_cast<unsigned char>(one[i]) < 0x80;
        if (folds_bytes) {
            text_regex_fixed(&p.rx, one, n, icase);
        } else {
            // Case folding of multibyte characters is left to regcomp.
            std::string esc;
            for (size_t i = 0; i < n; i++) {
                if (strchr("\\.[*^$", one[i]))
                    esc += '\\';
                esc += one[i];
            }
            text_regex_compile(&p.rx, esc.c_str(), cflags & ~REG_EXTENDED);
        }
    } else {
        text_regex_compile(&p.rx, one, cflags);
        // A short literal of an anchored pattern is a poor filter.
        if (!p.rx.has_literal || (p.rx.anchored && p.rx.lit.len < 3))
            choose_regex_mode(p, one, cflags);
    }
    free(one);
    if (nl)
        add_pattern(nl + 1, cflags);
}

} // namespace

int grep_main(int argc, char **argv)
{
    str_list *elist = nullptr, *flist = nullptr;
    const char *a_text = nullptr, *b_text = nullptr, *c_text = nullptr;
    // The later of -l and -L wins.
    opt_rules = "H-h:e::f::C-AB:l-L:L-l";
    uint32_t opt = parse_opts(argc, argv, "lnqvscFiHhe:f:LorA:B:C:EaIwx", &elist, &flist, &a_text, &b_text, &c_text);
    // Errors (an unreadable pattern file, a bad expression) are status 2,
    // apart from "no line selected" (1).
    fatal_exit_code = 2;
    g = grep_run();
    if (opt & OPT_C) {
        unsigned n = xatoi_positive(c_text);
        if (!(opt & OPT_A))
            g.after = n;
        if (!(opt & OPT_B))
            g.before = n;
    }
    if (opt & OPT_A)
        g.after = xatoi_positive(a_text);
    if (opt & OPT_B)
        g.before = xatoi_positive(b_text);
    // -q prints nothing; -l and -L print only names.
    if (opt & OPT_q)
        opt &= ~(OPT_c | OPT_l | OPT_L);
    if (opt & (OPT_l | OPT_L))
        opt &= ~OPT_c;
    if (opt & (OPT_l | OPT_q | OPT_c | OPT_L)) {
        g.after = g.before = 0;
        opt &= ~OPT_n;
    }
    if (applet_name[0] == 'e')
        opt |= OPT_E;
    if (applet_name[0] == 'f')
        opt |= OPT_F;
    g.opt = opt;
    // Context given at all, even 0 lines, separates groups with "--".
    g.context = (opt & (OPT_A | OPT_B | OPT_C)) && !(opt & (OPT_l | OPT_q | OPT_c | OPT_L));
    g.word = opt & OPT_w;
    g.whole = opt & OPT_x;
    int cflags = ((opt & OPT_E) ? REG_EXTENDED : 0) | ((opt & OPT_i) ? REG_ICASE : 0);
    argv += optind;
    for (str_list *l = elist; l; l = l->next)
        add_pattern(l->data, cflags);
    for (str_list *l = flist; l; l = l->next) {
        FILE *pf = xfopen(l->data, "r");
        while (char *line = read_line_chomped(pf)) {
            add_pattern(line, cflags);
            free(line);
        }
        fclose(pf);
    }
    if (!elist && !flist) {
        if (!*argv)
            die_with_usage();
        add_pattern(*argv++, cflags);
    }
    str_list_free(&elist);
    str_list_free(&flist);

    out_buffer out;
    g.out = &out;
    g.cap = 256 * 1024;
    g.buf = static_cast<char *>(xmalloc(g.cap));
    g.several = argv[0] && argv[1];
    g.names_never = opt & OPT_h;
    bool names = (opt & OPT_H) || (g.several && !g.names_never);
    total = 0;
    const char *stdin_only[] = {"-", nullptr};
    for (const char *const *p = *argv ? argv : stdin_only; *p && total >= 0; p++) {
        struct stat st;
        if ((opt & OPT_r) && strcmp(*p, "-") && stat(*p, &st) == 0 && S_ISDIR(st.st_mode)) {
            // A link to a directory named on the command line is followed.
            char *top = xasprintf("%s%s", *p, lstat(*p, &st) == 0 && S_ISLNK(st.st_mode) ? "/" : "");
            unsigned saved = log_mode;
            if (opt & OPT_s)
                log_mode = LOGMODE_NONE;
            if (!walk_tree(top, WALK_RECURSE | WALK_DEPTH_FIRST | WALK_TYPE_ONLY, grep_walk_file, nullptr, nullptr, 0))
                g.error = true;
            log_mode = saved;
            free(top);
            continue;
        }
        long n = grep_path(*p, names);
        total = n < 0 ? -1 : total + n;
    }
    out.flush();
    for (unsigned i = 0; i < g.npats; i++) {
        text_regex_free(&g.pats[i].rx);
        if (g.pats[i].wrapped) {
            regfree(g.pats[i].wrapped);
            free(g.pats[i].wrapped);
        }
    }
    free(g.pats);
    free(g.buf);
    if (total < 0)
        return 0;
    if (g.error)
        return 2;
    return total ? 0 : 1;
}
