// Word expansion: tilde, parameters with every ${...} form, command
// substitution, arithmetic, field splitting, pathname expansion and quote
// removal; pattern matching for case and the trimming forms.
#include "shell/shell.h"
#include "framework/applet.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <cwctype>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

int back_exit_status;

namespace {
enum : int {
    exp_after_eq = 0x40, exp_word = 0x80, exp_qword = 0x100,
    quotes_kept = exp_full | exp_pattern,
};

// Kinds of split regions: split by IFS; only at NUL bytes (the
// parameters of "$@"); or a break between the parameters of an unquoted
// $@ or $*, which ends a field that is not empty.
enum { split_ifs, split_nul, split_break };
struct split_region {
    size_t begin, end;
    int kind;
};

// Bytes that need a mark_escape when a value is copied in a context.
inline bool needs_escape(unsigned char c, bool quoted)
{
    // unquoted, a backslash from a value quotes the next character
    // of a pattern
    if (c >= 0x81 && c <= 0x88)
        return true;
    if (!quoted)
        return false;
    if (c == '\\')
        return true;
    switch (c) {
    case '!': case '*': case '-': case '/': case ':': case '=': case '?': case '[': case ']': case '~':
        return true;
    }
    return false;
}

struct expander {
    std::string out;
    std::vector<split_region> regions;
    node *subs = nullptr;

    bool params_split = false; // var_value recorded the regions itself
    void record(size_t b, size_t e, int kind)
    {
        if (b < e || kind == split_nul)
            regions.push_back({b, e, kind});
    }
    void drop_regions_from(size_t at)
    {
        while (!regions.empty() && regions.back().end > at) {
            if (regions.back().begin >= at)
                regions.pop_back();
            else {
                regions.back().end = at;
                break;
            }
        }
    }

    // Appends a value, dropping NUL bytes and, when quote marks are kept,
    // escaping the bytes that would read as marks; plain runs go in whole.
    void put_value(const char *s, size_t n, bool quoted, int flags)
    {
        bool kept = flags & quotes_kept;
        const char *end = s + n;
        while (s < end) {
            const char *run = s;
            if (kept)
                while (s < end && *s && !needs_escape((unsigned char)*s, quoted))
                    s++;
            else
                while (s < end && *s)
                    s++;
            out.append(run, size_t(s - run));
            if (s == end)
                break;
            if (*s && kept)
                out += char(mark_escape), out += *s;
            s++;
        }
    }
    void put_value(const char *s, bool quoted, int flags) { put_value(s, strlen(s), quoted, flags); }

    const char *scan(const char *p, int flags);
    const char *tilde(const char *p, int flags);
    const char *variable(const char *p, int flags);
    long var_value(const char *name, size_t namelen, int varflags, int flags, bool quoted, bool count_only);
    void command_subst(node *tree, bool quoted, int flags);
    void arith(int flags);
    void split(std::vector<std::string> &fields);
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A bracket expression at p (after '['): matches c? Sets *end after ']';
// returns -1 when there is no closing ']' (then '[' is literal).
int match_bracket(const char *p, unsigned char c, const char **end)
{
    bool negate = false;
    if (*p == '!' || *p == '^') {
        negate = true;
        p++;
    }
    bool found = false;
    const char *start = p;
    for (;;) {
        if (!*p)
            return -1;
        if (*p == ']' && p > start)
            break;
        if (*p == '[' && p[1] == ':') {
            const char *q = strstr(p + 2, ":]");
            if (q) {
                std::string cls(p + 2, size_t(q - p - 2));
                wctype_t t = wctype(cls.c_str());
                if (t && iswctype(wint_t(c), t))
                    found = true;
                p = q + 2;
                continue;
            }
        }
        unsigned char lo = (unsigned char)*p;
        if (lo == '\\' && p[1])
            lo = (unsigned char)*++p;
        p++;
        unsigned char hi = lo;
        if (*p == '-' && p[1] && p[1] != ']') {
            p++;
            hi = (unsigned char)*p;
            if (hi == '\\' && p[1])
                hi = (unsigned char)*++p;
            p++;
        }
        if (c >= lo && c <= hi)
            found = true;
    }
    *end = p + 1;
    return found != negate;
}
} // namespace

// Shell pattern match of the n bytes at s (no terminator needed): * ? [...]
// and backslash quoting.
bool pattern_match(const char *p, const char *s, size_t n)
{
    const char *star_p = nullptr, *star_s = nullptr;
    const char *end = s + n;
    for (;;) {
        if (*p == '*') {
            while (*p == '*')
                p++;
            if (!*p)
                return true;
            star_p = p;
            star_s = s;
            continue;
        }
        if (s < end && *p) {
            bool ok;
            const char *next = p + 1;
            if (*p == '?')
                ok = true;
            else if (*p == '[') {
                const char *e;
                int r = match_bracket(p + 1, (unsigned char)*s, &e);
                if (r < 0)
                    ok = *s == '[';
                else {
                    ok = r == 1;
                    next = e;
                }
            } else if (*p == '\\' && p[1]) {
                ok = p[1] == *s;
                next = p + 2;
            } else
                ok = *p == *s;
            if (ok) {
                p = next;
                s++;
                continue;
            }
        } else if (!*p && s == end)
            return true;
        if (!star_p || star_s >= end)
            return false;
        p = star_p;
        s = ++star_s;
    }
}

namespace {

const char *expander::tilde(const char *p, int flags)
{
    // p points at '~'
    const char *start = p + 1;
    const char *q = start;
    for (;; q++) {
        unsigned char c = (unsigned char)*q;
        if (c == 0 || c == '/' || c == mark_end_var || ((flags & exp_assign) && c == ':'))
            break;
        if (c == mark_escape || c == mark_quote || c == mark_var || c == mark_backq ||
            c == mark_backq_quoted || c == mark_arith || c == mark_end_arith)
            return p; // quoted or expanded: no tilde expansion
    }
    const char *home;
    if (q == start)
        home = lookup_var("HOME");
    else {
        std::string user(start, size_t(q - start));
        struct passwd *pw = getpwnam(user.c_str());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home)
        return p;
    // (the directory is not split)
    if (flags & quotes_kept) {
        for (const char *h = home; *h; h++) {
            unsigned char c = (unsigned char)*h;
            if (needs_escape(c, true))
                out += char(mark_escape);
            out += char(c);
        }
    } else
        out += home;
    return q;
}

long expander::var_value(const char *name, size_t namelen, int varflags, int flags, bool quoted,
                         bool count_only)
{
    char num[32];
    const char *val = nullptr;
    int subtype = varflags & var_sub_type_mask;
    char c = name[0];
    size_t start = out.size();
    auto put = [&](const char *s) {
        if (count_only)
            return long(strlen(s));
        put_value(s, quoted, flags);
        return long(out.size() - start);
    };
    (void)subtype;
    if (namelen == 1 && !is_digit(c) && !(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
        switch (c) {
        case '!':
            if (!last_background_pid)
                return -1;
            snprintf(num, sizeof num, "%lld", (long long)last_background_pid);
            return put(num);
        case '#':
            snprintf(num, sizeof num, "%d", params.count);
            return put(num);
        case '$':
            snprintf(num, sizeof num, "%lld", (long long)root_pid);
            return put(num);
        case '?':
            snprintf(num, sizeof num, "%d", exit_status);
            return put(num);
        case '-': {
            std::string s = option_letters();
            return put(s.c_str());
        }
        case '@':
        case '*': {
            if (!params.params)
                return -1;
            bool nul_sep = c == '@' && quoted && (flags & exp_full);
            // unquoted and split: each parameter is split by itself
            bool breaks = !quoted && (flags & exp_full) && !count_only;
            char sep = nul_sep || breaks ? 0 : ifs_value()[0];
            long len = 0;
            params_split = breaks;
            for (int i = 0; i < params.count; i++) {
                const char *s = params.params[i];
                size_t b = out.size();
                if (count_only)
                    len += long(strlen(s));
                else
                    put_value(s, quoted, flags);
                if (breaks)
                    record(b, out.size(), split_ifs);
                if (i + 1 < params.count && (sep || nul_sep || breaks)) {
                    if (count_only)
                        len++;
                    else if (breaks) {
                        record(out.size(), out.size() + 1, split_break);
                        out += '\0';
                    } else if (nul_sep)
                        out += '\0';
                    else {
                        if ((flags & quotes_kept) && needs_escape((unsigned char)sep, quoted))
                            out += char(mark_escape);
                        out += sep;
                    }
                }
            }
            return count_only ? len : long(out.size() - start);
        }
        }
    }
    if (is_digit(c)) {
        long n = 0;
        for (size_t i = 0; i < namelen; i++) {
            n = n * 10 + (name[i] - '0');
            if (n > 1000000)
                return -1;
        }
        if (n == 0)
            val = arg0;
        else if (n <= params.count)
            val = params.params[n - 1];
        else
            return -1;
        if (!val)
            return -1;
        return put(val);
    }
    std::string nm(name, namelen);
    val = lookup_var(nm.c_str());
    if (!val)
        return -1;
    return put(val);
}

std::string without_marks(const char *s, size_t n)
{
    std::string r;
    r.reserve(n);
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == mark_quote)
            continue;
        if (c == mark_escape) {
            if (i + 1 < n)
                r += s[++i];
            continue;
        }
        r += char(c);
    }
    return r;
}

// Converts marked text into an fnmatch pattern: escaped bytes get a
// backslash; with quoted_mode only those between quote marks.
std::string to_pattern(const char *s, size_t n, bool quoted_mode)
{
    std::string r;
    bool inq = false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == mark_quote) {
            inq = !inq;
            continue;
        }
        if (c == mark_escape && i + 1 < n) {
            char d = s[++i];
            if ((!quoted_mode || inq) && d != '/')
                r += '\\';
            r += d;
            continue;
        }
        r += char(c);
    }
    return r;
}

void skip_word_part(const char *&p, bool advance_subs, node *&subs)
{
    int nesting = 1;
    for (;;) {
        unsigned char c = (unsigned char)*p++;
        if (c == 0) {
            p--;
            return;
        }
        if (c == mark_escape) {
            if (*p)
                p++;
        } else if (c == mark_backq || c == mark_backq_quoted) {
            if (advance_subs && subs)
                subs = subs->next;
        } else if (c == mark_var) {
            if (((unsigned char)*p++ & var_sub_type_mask) != var_sub_normal)
                nesting++;
            while (*p && *p != '=')
                p++;
            if (*p)
                p++;
        } else if (c == mark_end_var) {
            if (--nesting == 0)
                return;
        }
    }
}

const char *expander::variable(const char *p, int flags)
{
    int varflags = (unsigned char)*p++;
    int subtype = varflags & var_sub_type_mask;
    bool quoted = (varflags & var_sub_quoted) != 0;
    const char *name = p;
    while (*p != '=')
        p++;
    size_t namelen = size_t(p - name);
    p++;
    bool easy = !quoted || (namelen == 1 && name[0] == '@' && params.count > 0);
    size_t startloc = out.size();
    bool colon = (varflags & var_sub_colon) != 0;
    long varlen;
again:
    params_split = false;
    varlen = var_value(name, namelen, varflags, flags, quoted,
                       subtype == var_sub_length || subtype == var_sub_plus);
    if (params_split)
        easy = false; // its regions are recorded
    if (colon && varlen == 0)
        varlen = -1;
    if (subtype == var_sub_plus || subtype == var_sub_minus) {
        bool use_word = subtype == var_sub_plus ? varlen >= 0 : varlen < 0;
        if (use_word) {
            scan(p, flags | exp_tilde | (quoted ? exp_qword : exp_word));
            skip_word_part(p, false, subs);
            return p;
        }
        if (subtype == var_sub_minus && easy)
            record(startloc, out.size(), false);
        skip_word_part(p, true, subs);
        return p;
    }
    if (subtype == var_sub_assign || subtype == var_sub_question) {
        if (varlen < 0) {
            node *saved = subs;
            size_t at = out.size();
            scan(p, exp_tilde);
            std::string word = out.substr(at);
            out.resize(startloc);
            drop_regions_from(startloc);
            subs = saved;
            std::string nm(name, namelen);
            if (subtype == var_sub_assign) {
                if (!is_valid_name(nm.c_str(), nm.size()))
                    raise_shell_error("%.*s: bad variable name", int(namelen), name);
                set_variable(nm.c_str(), word.c_str(), 0);
                colon = false;
                goto again;
            }
            if (word.empty())
                raise_shell_error("%.*s: parameter not set%s", int(namelen), name,
                                  (varflags & var_sub_colon) ? " or null" : "");
            raise_shell_error("%.*s: %s", int(namelen), name, word.c_str());
        }
        if (easy)
            record(startloc, out.size(), false);
        skip_word_part(p, true, subs);
        return p;
    }
    if (varlen < 0 && sh_opt[opt_nounset])
        raise_shell_error("%.*s: parameter not set", int(namelen), name);
    if (subtype == var_sub_length) {
        char num[32];
        snprintf(num, sizeof num, "%lld", (long long)(varlen > 0 ? varlen : 0));
        out += num;
        if (!quoted)
            record(startloc, out.size(), split_ifs);
        skip_word_part(p, true, subs); // its end mark
        return p;
    }
    if (subtype == var_sub_normal) {
        if (easy)
            record(startloc, out.size(), quoted);
        return p;
    }
    // trimming forms
    if (varlen >= 0) {
        std::string value = (flags & quotes_kept) ? without_marks(out.data() + startloc, out.size() - startloc)
                                                  : out.substr(startloc);
        node *saved = subs;
        size_t at = out.size();
        scan(p, exp_pattern | exp_tilde);
        std::string pat = to_pattern(out.data() + at, out.size() - at, false);
        out.resize(at);
        subs = saved;
        size_t len = value.size();
        size_t cut_b = 0, cut_e = len; // the kept part
        const char *v = value.data();
        const char *pt = pat.c_str();
        // A pattern that ends (for a prefix) or starts (for a suffix) with
        // an ordinary byte can only match where that byte stands: the
        // other candidates are passed over without a full match.
        size_t pn = pat.size();
        int last = pn && !strchr("*?[]\\", pt[pn - 1]) ? (unsigned char)pt[pn - 1] : -1;
        int first = pn && !strchr("*?[\\", pt[0]) ? (unsigned char)pt[0] : -1;
        auto prefix = [&](size_t i) {
            if (last >= 0 && (i == 0 || (unsigned char)v[i - 1] != last))
                return false;
            return pattern_match(pt, v, i);
        };
        auto suffix = [&](size_t i) {
            if (first >= 0 && (i == len || (unsigned char)v[i] != first))
                return false;
            return pattern_match(pt, v + i, len - i);
        };
        switch (subtype) {
        case var_sub_trim_left: // shortest prefix
            for (size_t i = 0; i <= len; i++)
                if (prefix(i)) {
                    cut_b = i;
                    break;
                }
            break;
        case var_sub_trim_left_max:
            for (size_t i = len + 1; i-- > 0;)
                if (prefix(i)) {
                    cut_b = i;
                    break;
                }
            break;
        case var_sub_trim_right: // shortest suffix
            for (size_t i = len + 1; i-- > 0;)
                if (suffix(i)) {
                    cut_e = i;
                    break;
                }
            break;
        case var_sub_trim_right_max:
            for (size_t i = 0; i <= len; i++)
                if (suffix(i)) {
                    cut_e = i;
                    break;
                }
            break;
        }
        out.resize(startloc);
        drop_regions_from(startloc);
        put_value(value.data() + cut_b, cut_e - cut_b, quoted, flags);
        if (easy)
            record(startloc, out.size(), false);
    }
    skip_word_part(p, true, subs);
    return p;
}

void expander::command_subst(node *tree, bool quoted, int flags)
{
    size_t startloc = out.size();
    if (tree) {
        int fds[2];
        if (pipe(fds) < 0)
            raise_shell_error("pipe call failed");
        job *j = make_job(tree, 1);
        if (fork_shell(j, tree, fork_nojob) == 0) {
            close(fds[0]);
            if (fds[1] != 1) {
                dup2(fds[1], 1);
                close(fds[1]);
            }
            evaluate_tree(tree, eval_exit);
            exit_shell();
        }
        close(fds[1]);
        char buf[4096];
        for (;;) {
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (n == 0)
                break;
            put_value(buf, size_t(n), quoted, flags);
        }
        close(fds[0]);
        back_exit_status = wait_for_job(j);
    } else
        back_exit_status = 0;
    // strip trailing newlines
    while (out.size() > startloc && out.back() == '\n') {
        out.pop_back();
        if (out.size() > startloc && (unsigned char)out.back() == mark_escape) {
            // a newline is never escaped; nothing to undo
        }
    }
    if (!quoted)
        record(startloc, out.size(), false);
}

void expander::arith(int flags)
{
    // find the unescaped mark_arith
    size_t i = out.size();
    size_t pos = std::string::npos;
    while (i-- > 0) {
        if ((unsigned char)out[i] == mark_arith) {
            size_t esc = 0;
            size_t k = i;
            while (k > 0 && (unsigned char)out[k - 1] == mark_escape) {
                esc++;
                k--;
            }
            if (esc % 2 == 0) {
                pos = i;
                break;
            }
        }
    }
    if (pos == std::string::npos)
        return;
    bool quoted = pos + 1 < out.size() && out[pos + 1] == '"';
    std::string expr = out.substr(pos + 2);
    if (flags & quotes_kept)
        expr = without_marks(expr.data(), expr.size());
    drop_regions_from(pos);
    int64_t v = arith_with_messages(expr.c_str());
    out.resize(pos);
    char num[24];
    char *q = num + sizeof num;
    uint64_t u = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
    do
        *--q = char('0' + u % 10);
    while (u /= 10);
    if (v < 0)
        *--q = '-';
    out.append(q, size_t(num + sizeof num - q));
    if (!quoted)
        record(pos, out.size(), false);
}

const char *expander::scan(const char *p, int flags)
{
    bool inquotes = false;
    if ((flags & exp_tilde) && *p == '~')
        p = tilde(p, flags);
    for (;;) {
        const char *start = p;
        for (;;) {
            unsigned char c = (unsigned char)*p;
            if (c == 0 || (c >= 0x81 && c <= 0x88 && c != mark_arith))
                break;
            if ((flags & exp_assign) && (c == ':' || (c == '=' && !(flags & exp_after_eq))))
                break;
            p++;
        }
        if (p > start) {
            size_t b = out.size();
            out.append(start, size_t(p - start));
            if ((flags & exp_word) && !inquotes)
                record(b, out.size(), false);
        }
        unsigned char c = (unsigned char)*p;
        switch (c) {
        case 0:
            return p;
        case '=':
        case ':':
            if (c == '=')
                flags |= exp_after_eq;
            out += char(c);
            p++;
            if (*p == '~')
                p = tilde(p, flags);
            break;
        case mark_quote: {
            // "$@" with no parameters yields no field at all
            const char *q = p + 1;
            if (!inquotes && (unsigned char)q[0] == mark_var &&
                (unsigned char)q[1] == (var_sub_normal | var_sub_quoted) && q[2] == '@' && q[3] == '=' &&
                ((unsigned char)q[4] == mark_quote ||
                 ((unsigned char)q[4] == mark_end_var && (unsigned char)q[5] == mark_quote))) {
                if (params.count == 0) {
                    p = q + 4;
                    if ((unsigned char)*p == mark_end_var)
                        p++;
                    p++;
                    break;
                }
            }
            inquotes = !inquotes;
            if (flags & quotes_kept)
                out += char(c);
            p++;
            break;
        }
        case mark_escape:
            p++;
            if (*p) {
                if (flags & quotes_kept)
                    out += char(mark_escape);
                out += *p++;
            }
            break;
        case mark_var:
            p = variable(p + 1, flags);
            break;
        case mark_backq:
        case mark_backq_quoted: {
            node *tree = subs ? subs->a : nullptr;
            if (subs)
                subs = subs->next;
            command_subst(tree, c == mark_backq_quoted, flags);
            p++;
            break;
        }
        case mark_end_arith:
            arith(flags);
            p++;
            break;
        case mark_end_var:
            return p;
        default:
            out += char(c);
            p++;
        }
    }
}

void expander::split(std::vector<std::string> &fields)
{
    const char *s = out.data();
    size_t start = 0;
    if (!regions.empty()) {
        const char *realifs = ifs_value();
        bool nulonly = false;
        bool after_break = false; // a break counts as IFS white space
        for (auto &r : regions) {
            if (r.kind == split_break) {
                if (r.begin > start)
                    fields.emplace_back(s + start, r.begin - start);
                start = r.end;
                after_break = true;
                nulonly = false;
                continue;
            }
            nulonly = r.kind == split_nul;
            size_t p = r.begin;
            bool ifsspc = false, swallow = after_break;
            after_break = false;
            auto is_sep = [&](char ch) {
                if (ch == 0)
                    return true;
                return !nulonly && strchr(realifs, ch) != nullptr;
            };
            auto white = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n'; };
            while (p < r.end) {
                size_t q = p;
                if ((unsigned char)s[p] == mark_escape)
                    p++;
                if (is_sep(s[p])) {
                    bool after = swallow && q == start && !white(s[p]);
                    if (!white(s[p]))
                        swallow = false;
                    if (!nulonly)
                        ifsspc = white(s[p]);
                    if (q == start && (ifsspc || after)) {
                        // white space (or one other separator after a
                        // break) before a field
                        p++;
                        start = p;
                        continue;
                    }
                    fields.emplace_back(s + start, q - start);
                    p++;
                    if (!nulonly) {
                        while (p < r.end) {
                            q = p;
                            if ((unsigned char)s[p] == mark_escape)
                                p++;
                            if (!is_sep(s[p])) {
                                p = q;
                                break;
                            }
                            if (!white(s[p])) {
                                if (ifsspc) {
                                    p++;
                                    ifsspc = false;
                                } else {
                                    p = q;
                                    break;
                                }
                            } else
                                p++;
                        }
                    }
                    start = p;
                } else {
                    p++;
                    swallow = false;
                }
            }
        }
        if (nulonly) {
            fields.emplace_back(s + start, out.size() - start);
            return;
        }
    }
    if (start < out.size())
        fields.emplace_back(s + start, out.size() - start);
}

// ---- pathname expansion ------------------------------------------------------------
bool component_magic(const char *p, const char *end)
{
    for (const char *q = p; q < end; q++) {
        if (*q == '\\' && q + 1 < end) {
            q++;
            continue;
        }
        if (*q == '*' || *q == '?')
            return true;
        if (*q == '[') {
            for (const char *r = q + 1; r < end; r++) {
                if (*r == '\\' && r + 1 < end) {
                    r++;
                    continue;
                }
                if (*r == ']' && r > q + 1)
                    return true;
            }
        }
    }
    return false;
}

std::string unescape(const char *p, const char *end)
{
    std::string r;
    for (; p < end; p++) {
        if (*p == '\\' && p + 1 < end)
            p++;
        r += *p;
    }
    return r;
}

struct globber {
    std::vector<std::string> found;
    size_t limit;
    const char *field;

    void walk(std::string prefix, const char *pat)
    {
        check_interrupts();
        // copy leading components without magic
        bool copied = !prefix.empty();
        for (;;) {
            const char *slash = strchr(pat, '/');
            const char *end = slash ? slash : pat + strlen(pat);
            if (component_magic(pat, end))
                break;
            prefix += unescape(pat, end);
            if (!slash) {
                if (prefix.size() > limit) {
                    errno = ENAMETOOLONG;
                    raise_shell_error("%s: %s", field, strerror(ENAMETOOLONG));
                }
                struct stat st;
                if (!copied || lstat(prefix.c_str(), &st) == 0)
                    found.push_back(prefix);
                return;
            }
            prefix += '/';
            copied = true;
            pat = slash + 1;
            while (*pat == '/') {
                prefix += '/';
                pat++;
            }
            if (!*pat) {
                struct stat st;
                if (lstat(prefix.c_str(), &st) == 0)
                    found.push_back(prefix);
                return;
            }
        }
        const char *slash = strchr(pat, '/');
        std::string comp = slash ? std::string(pat, size_t(slash - pat)) : std::string(pat);
        DIR *d = opendir(prefix.empty() ? "." : prefix.c_str());
        if (!d)
            return;
        bool dot_ok = comp[0] == '.' || (comp[0] == '\\' && comp[1] == '.');
        std::vector<std::string> names;
        while (struct dirent *e = readdir(d)) {
            if (interrupt_pending)
                break;
            if (e->d_name[0] == '.' && !dot_ok)
                continue;
            if (pattern_match(comp.c_str(), e->d_name, strlen(e->d_name)))
                names.push_back(e->d_name);
        }
        closedir(d);
        check_interrupts();
        for (auto &n : names) {
            std::string path = prefix + n;
            if (path.size() > limit) {
                errno = ENAMETOOLONG;
                raise_shell_error("%s: %s", field, strerror(ENAMETOOLONG));
            }
            if (!slash)
                found.push_back(path);
            else {
                const char *rest = slash + 1;
                std::string pre = path + "/";
                while (*rest == '/') {
                    pre += '/';
                    rest++;
                }
                if (!*rest) {
                    struct stat st;
                    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                        found.push_back(pre);
                } else
                    walk(pre, rest);
            }
        }
    }
};

bool has_glob_chars(const std::string &f)
{
    for (size_t i = 0; i < f.size(); i++) {
        char c = f[i];
        if (c == '*' || c == '?' || c == '[')
            return true;
    }
    return false;
}

void add_field(std::vector<char *> *out, const std::string &f)
{
    out->push_back(arena_strndup(f.data(), f.size()));
}

void glob_field(const std::string &f, std::vector<char *> *out)
{
    if (sh_opt[opt_noglob] || !has_glob_chars(f)) {
        add_field(out, without_marks(f.data(), f.size()));
        return;
    }
    std::string pat = to_pattern(f.data(), f.size(), false);
    std::string plain = without_marks(f.data(), f.size());
    // without a pattern character that works the field stays as it is
    // (backslashes from values too)
    bool magic = false;
    for (const char *c = pat.c_str(); *c && !magic;) {
        const char *e = strchrnul(c, '/');
        magic = component_magic(c, e);
        c = *e ? e + 1 : e;
    }
    if (!magic) {
        add_field(out, plain);
        return;
    }
    globber g;
    g.limit = std::max<size_t>(2048, f.size());
    g.field = plain.c_str();
    if (pat[0] == '/') {
        std::string pre;
        const char *p = pat.c_str();
        while (*p == '/') {
            pre += '/';
            p++;
        }
        if (*p)
            g.walk(pre, p);
    } else
        g.walk("", pat.c_str());
    // a pattern without any magic is not a match list
    if (g.found.empty()) {
        add_field(out, plain);
        return;
    }
    use_locale(LC_COLLATE); // the order of the names
    std::sort(g.found.begin(), g.found.end(),
              [](const std::string &a, const std::string &b) { return strcoll(a.c_str(), b.c_str()) < 0; });
    for (auto &s : g.found)
        add_field(out, s);
}
} // namespace

bool glob_magic(const char *s) { return strpbrk(s, "*?[") != nullptr; }

void expand_word(node *word, std::vector<char *> *out, int flags)
{
    expander e;
    e.subs = word->a;
    e.scan(word->text, flags);
    if (flags & exp_full) {
        // the common case: one field without marks, separators or pattern
        if (!e.out.empty()) {
            bool plain = true;
            for (char c : e.out)
                if ((unsigned char)c >= 0x81 || c == 0 || c == '*' || c == '?' ||
                    (c == '[' && e.out.find(']') != std::string::npos)) {
                    plain = false;
                    break;
                }
            if (plain && (e.regions.empty() || !strpbrk(e.out.c_str(), ifs_value()))) {
                add_field(out, e.out);
                return;
            }
        } else if (e.regions.empty())
            return;
        std::vector<std::string> fields;
        fields.reserve(4);
        e.split(fields);
        for (auto &f : fields)
            glob_field(f, out);
    } else {
        if (flags & exp_redir)
            add_field(out, without_marks(e.out.data(), e.out.size()));
        else
            add_field(out, e.out);
    }
}

char *expand_single(node *word, int flags)
{
    std::vector<char *> v;
    expand_word(word, &v, flags);
    return v.empty() ? arena_strdup("") : v[0];
}

std::string expand_here_document(node *word)
{
    expander e;
    e.subs = word->a;
    e.scan(word->text, 0);
    return e.out;
}

bool case_match(node *pattern, const char *subject)
{
    expander e;
    e.subs = pattern->a;
    e.scan(pattern->text, exp_tilde | exp_pattern);
    std::string pat = to_pattern(e.out.data(), e.out.size(), false);
    return pattern_match(pat.c_str(), subject, strlen(subject));
}
