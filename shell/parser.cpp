// Lexer and recursive-descent parser: words with marker bytes, tokens,
// reserved words, aliases, here-documents; the alias table; function body
// copies and the rendering of trees into job texts.
#include "shell/shell.h"

#include <cstdlib>
#include <cstring>

int parser_line = 1;

namespace {
enum token {
    t_eof, t_nl, t_redir, t_word, t_semi, t_bg, t_and, t_or, t_pipe, t_lp, t_rp, t_endcase,
    t_backq, t_not, t_case, t_do, t_done, t_elif, t_else, t_esac, t_fi, t_for, t_if, t_in,
    t_then, t_until, t_while, t_begin, t_end,
};
const char *const token_names[] = {
    "end of file", "newline", "redirection", "word", ";", "&", "&&", "||", "|", "(", ")", ";;",
    "`", "!", "case", "do", "done", "elif", "else", "esac", "fi", "for", "if", "in", "then",
    "until", "while", "{", "}"};
const bool token_ends_list[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1,
                                1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
enum { check_alias = 1, check_keyword = 2, check_newlines = 4, check_all = 7 };

int check_flags;
bool token_pushback;
int last_token;
char *word_text;
node *word_subs;
bool quote_flag;
node *redir_node;

struct heredoc_request {
    node *redir;
    char *delimiter;
    bool strip_tabs;
};
constinit lazy<std::vector<heredoc_request>> pending_heredocs;

[[noreturn]] void syntax_error(const char *msg)
{
    error_line = parser_line;
    raise_shell_error("syntax error: %s", msg);
}

[[noreturn]] void syntax_expect(int expected)
{
    char buf[128];
    auto name = [](int t, char *out, size_t n) {
        if (t <= t_word)
            snprintf(out, n, "%s", token_names[t]);
        else
            snprintf(out, n, "\"%s\"", token_names[t]);
    };
    char a[24], b[24];
    name(last_token, a, sizeof a);
    if (expected >= 0) {
        name(expected, b, sizeof b);
        snprintf(buf, sizeof buf, "%s unexpected (expecting %s)", a, b);
    } else
        snprintf(buf, sizeof buf, "%s unexpected", a);
    syntax_error(buf);
}

// Commands nest (compound commands, command substitutions) through
// recursion here and again when they are evaluated; input nested deeper
// than any script needs ends in a syntax error, not in a stack overflow.
constexpr int max_command_depth = 1000;
int command_depth;
struct command_depth_guard {
    command_depth_guard()
    {
        if (command_depth >= max_command_depth)
            syntax_error("commands nested too deeply");
        command_depth++;
    }
    ~command_depth_guard() { command_depth--; }
};

int next_no_alias()
{
    int c;
    do
        c = next_input_char();
    while (c == end_of_alias);
    return c;
}

// The next character with line continuations (backslash-newline) taken
// out, as inside operators and parameter expansions.
int next_char_bnl()
{
    for (;;) {
        int c = next_input_char();
        if (c != '\\')
            return c;
        int d = next_input_char();
        if (d != '\n') {
            unget_input_char_value(d);
            return c;
        }
        input_line++;
        if (prompt_wanted)
            set_prompt(2);
    }
}

node *parse_list(int nlflag);
node *parse_command();
int read_token();
void read_heredocs();

// ---- word scanning ----------------------------------------------------------
enum ctx_kind { ctx_base, ctx_dq, ctx_sq, ctx_arith };
enum cls {
    c_word, c_nl, c_back, c_squote, c_dquote, c_endquote, c_bq, c_dollar, c_endvar, c_lp, c_rp,
    c_eof, c_marker, c_special, c_ignore,
};

int char_class(int c, int ctx)
{
    if (c == end_of_input)
        return c_eof;
    if (c == end_of_alias)
        return ctx == ctx_base ? c_special : c_ignore;
    if (c >= 0x81 && c <= 0x88)
        return c_marker;
    switch (c) {
    case '\t': case ' ': case '&': case ';': case '<': case '>': case '|':
        return ctx == ctx_base ? c_special : c_word;
    case '\n':
        return c_nl;
    case '!': case '*': case '-': case '/': case ':': case '=': case '?': case '[': case ']': case '~':
        return ctx == ctx_dq || ctx == ctx_sq ? c_marker : c_word;
    case '"':
        return ctx == ctx_base ? c_dquote : ctx == ctx_dq ? c_endquote : c_word;
    case '$':
        return ctx == ctx_sq ? c_word : c_dollar;
    case '\'':
        return ctx == ctx_base ? c_squote : ctx == ctx_sq ? c_endquote : c_word;
    case '(':
        return ctx == ctx_base ? c_special : ctx == ctx_arith ? c_lp : c_word;
    case ')':
        return ctx == ctx_base ? c_special : ctx == ctx_arith ? c_rp : c_word;
    case '\\':
        return ctx == ctx_sq ? c_marker : c_back;
    case '`':
        return ctx == ctx_sq ? c_word : c_bq;
    case '}':
        return ctx == ctx_sq ? c_word : c_endvar;
    }
    return c_word;
}

bool is_name_start(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(int c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

void append_sub(node **list, node *tree)
{
    node *l = new_node(node_list);
    l->a = tree;
    while (*list)
        list = &(*list)->next;
    *list = l;
}

struct word_scanner {
    std::string w;
    int ctx;
    bool dblquote;
    int varnest = 0, arinest = 0, parenlevel = 0, prevctx = ctx_base;
    bool quoted = false;
    node *subs = nullptr;
    const char *eofmark;
    // per open ${...}: the context to restore at its end, and whether it
    // counted as opened inside double quotes
    struct var_level {
        int ctx;         // the context outside the form
        bool dblquote, counted_dq;
        bool inner;      // inside quotes opened within a form in double quotes
        int inside;      // the context of the form's word
    };
    std::vector<var_level> levels;
    bool striptabs;

    // At the start of a here-document line: is it the delimiter?
    // Inside the word of a form opened in double quotes (or arithmetic).
    bool in_dq_form() const
    {
        return !levels.empty() && levels.back().counted_dq && !levels.back().inner &&
               ctx == levels.back().inside;
    }

    int check_end(int c)
    {
        if (!eofmark)
            return c;
        if (c == end_of_alias)
            c = next_no_alias();
        if (striptabs)
            while (c == '\t')
                c = next_no_alias();
        if (c == (unsigned char)eofmark[0]) {
            char buf[82];
            int n = 0;
            int last = 0;
            while (n < 80) {
                int d = next_no_alias();
                if (d == end_of_input) {
                    last = d;
                    break;
                }
                buf[n++] = char(d);
                if (d == '\n')
                    break;
            }
            buf[n] = 0;
            size_t rl = strlen(eofmark + 1);
            bool match = false;
            if (size_t(n) == rl + 1 && buf[rl] == '\n' && memcmp(buf, eofmark + 1, rl) == 0)
                match = true;
            else if (last == end_of_input && size_t(n) == rl && memcmp(buf, eofmark + 1, rl) == 0)
                match = true; // the delimiter ends the input without a newline
            if (match) {
                input_line++;
                prompt_pending = prompt_wanted;
                return end_of_input;
            }
            if (n)
                push_input_string(arena_strndup(buf, size_t(n)), nullptr);
            return (unsigned char)eofmark[0];
        }
        return c;
    }

    void command_subst(bool oldstyle);
    void parse_dollar();
    int scan(int c);
};

void word_scanner::command_subst(bool oldstyle)
{
    command_depth_guard depth;
    std::string saved;
    saved.swap(w);
    auto saved_heredocs = std::move(*pending_heredocs);
    pending_heredocs->clear();
    bool saved_tp = token_pushback;
    int saved_lt = last_token;
    char *saved_wt = word_text;
    node *saved_ws = word_subs;
    bool saved_qf = quote_flag;
    node *tree;
    if (oldstyle) {
        std::string text;
        for (;;) {
            int c = next_input_char();
            if (c == '`')
                break;
            if (c == end_of_input || c == end_of_alias) {
                error_line = input_line;
                raise_shell_error("syntax error: %s", "EOF in backquote substitution");
            }
            if (c == '\\') {
                c = next_input_char();
                if (c == '\n') {
                    input_line++;
                    if (prompt_wanted)
                        set_prompt(2);
                    continue;
                }
                if (c == end_of_input || c == end_of_alias) {
                    error_line = input_line;
                    raise_shell_error("syntax error: %s", "EOF in backquote substitution");
                }
                if (c != '\\' && c != '`' && c != '$' && (!dblquote || c != '"'))
                    text += '\\';
                text += char(c);
                continue;
            }
            if (c == '\n') {
                input_line++;
                if (prompt_wanted)
                    set_prompt(2);
            }
            text += char(c);
        }
        int saved_line = input_line;
        bool saved_pw = prompt_wanted;
        push_input_text(arena_strdup(text.c_str()));
        input_line = saved_line;
        prompt_wanted = false;
        try {
            token_pushback = false;
            tree = parse_list(2);
            if (read_token() != t_eof)
                syntax_expect(-1);
        } catch (...) {
            prompt_wanted = saved_pw;
            pop_input_source();
            input_line = saved_line;
            throw;
        }
        prompt_wanted = saved_pw;
        pop_input_source();
        input_line = saved_line;
        token_pushback = false;
    } else {
        token_pushback = false;
        tree = parse_list(2);
        if (read_token() != t_rp)
            syntax_expect(t_rp);
        token_pushback = false;
    }
    for (auto &h : *pending_heredocs)
        saved_heredocs.push_back(h);
    *pending_heredocs = std::move(saved_heredocs);
    token_pushback = saved_tp;
    last_token = saved_lt;
    word_text = saved_wt;
    word_subs = saved_ws;
    quote_flag = saved_qf;
    append_sub(&subs, tree);
    w.swap(saved);
    w += char(dblquote || arinest ? mark_backq_quoted : mark_backq);
}

void word_scanner::parse_dollar()
{
    int c = next_char_bnl();
    if (c < 0 || !(c == '{' || c == '(' || is_name_char(c) || strchr("!#$*-?@", c))) {
        w += '$';
        unget_input_char_value(c);
        return;
    }
    if (c == '(') {
        c = next_char_bnl();
        if (c == '(') {
            if (++arinest == 1) {
                prevctx = ctx;
                ctx = ctx_arith;
                w += char(mark_arith);
                w += dblquote ? '"' : ' ';
            } else
                w += '(';
            return;
        }
        unget_input_char_value(c);
        command_subst(false);
        return;
    }
    w += char(mark_var);
    size_t subtype_at = w.size();
    w += '\0';
    int subtype = var_sub_normal;
    bool brace = c == '{';
    if (brace) {
        subtype = 0;
        c = next_char_bnl();
        if (c == '#') {
            // ${#} and ${#op...} name the parameter #; ${#name} is a length,
            // and so are ${#-} and the like (a special parameter, the brace)
            c = next_char_bnl();
            if (c > 0 && strchr("-=?+:%#", c)) {
                int d = next_char_bnl();
                unget_input_char_value(d);
                if (d == '}')
                    subtype = var_sub_length;
                else {
                    unget_input_char_value(c);
                    c = '#';
                }
            } else if (c == '}') {
                unget_input_char_value(c);
                c = '#';
            } else
                subtype = var_sub_length;
        }
    }
    if (c >= 0 && is_name_start(c)) {
        do {
            w += char(c);
            c = next_char_bnl();
        } while (c >= 0 && is_name_char(c));
    } else if (c >= '0' && c <= '9') {
        // $10 is parameter 10; $01 is $0 and a 1
        bool one = !brace && c == '0';
        do {
            w += char(c);
            c = next_char_bnl();
        } while (!one && c >= '0' && c <= '9');
    } else if (c > 0 && strchr("!#$*-?@", c)) {
        w += char(c);
        c = next_char_bnl();
    } else
        syntax_error("Bad substitution");
    w += '=';
    if (subtype == 0) {
        int flags = 0;
        if (c == ':') {
            flags = var_sub_colon;
            c = next_char_bnl();
        }
        const char *types = "}-+?=";
        const char *p = c > 0 ? strchr(types, c) : nullptr;
        if (p)
            subtype = int(p - types) + var_sub_normal;
        else if (!flags && (c == '%' || c == '#')) {
            int d = next_char_bnl();
            if (c == '%')
                subtype = d == '%' ? var_sub_trim_right_max : var_sub_trim_right;
            else
                subtype = d == '#' ? var_sub_trim_left_max : var_sub_trim_left;
            if (d != c)
                unget_input_char_value(d);
        } else
            syntax_error("Bad substitution");
        if (flags && subtype == var_sub_normal)
            syntax_error("Bad substitution");
        subtype |= flags;
    } else if (!brace) {
        unget_input_char_value(c);
    } else if (c != '}')
        syntax_error("Bad substitution");
    if (dblquote || arinest)
        subtype |= var_sub_quoted;
    w[subtype_at] = char(subtype);
    if (brace && (subtype & var_sub_type_mask) == var_sub_length) {
        // its closing brace is part of the form
        w += char(mark_end_var);
        return;
    }
    if ((subtype & var_sub_type_mask) != var_sub_normal) {
        varnest++;
        int t = subtype & var_sub_type_mask;
        bool trim = t >= var_sub_trim_right && t <= var_sub_trim_left_max;
        levels.push_back({ctx, dblquote, false, false, ctx});
        if (trim && dblquote && ctx == ctx_dq) {
            // the pattern of a trimming form has its own quoting
            ctx = ctx_base;
            dblquote = false;
            levels.back().inside = ctx_base;
        } else if (dblquote || arinest)
            levels.back().counted_dq = true;
    }
}

// Scans one word from c; returns the character that ended it.
int word_scanner::scan(int c)
{
    c = check_end(c);
    for (;;) {
        switch (char_class(c, ctx)) {
        case c_word:
            w += char(c);
            break;
        case c_nl:
            if (ctx == ctx_base)
                goto done;
            w += '\n';
            input_line++;
            if (prompt_wanted)
                set_prompt(2);
            c = check_end(next_input_char());
            continue;
        case c_back: {
            c = next_no_alias();
            if (c == end_of_input) {
                w += char(mark_escape);
                w += '\\';
                unget_input_char_value(end_of_input);
                break;
            }
            if (c == '\n') {
                if (prompt_wanted)
                    set_prompt(2);
                input_line++;
                break;
            }
            // in double quotes the backslash stays before other characters
            // (and before a closing brace of a form opened there)
            if (dblquote && c != '\\' && c != '`' && c != '$' && (c != '"' || eofmark) &&
                !(c == '}' && in_dq_form())) {
                w += char(mark_escape);
                w += '\\';
            }
            // inside a form's word an escaped character is marked, so that
            // it is not split as the word's literal text is
            if (char_class(c, ctx_sq) == c_marker || (varnest && !dblquote))
                w += char(mark_escape);
            w += char(c);
            quoted = true;
            break;
        }
        case c_squote:
            ctx = ctx_sq;
            if (!eofmark)
                w += char(mark_quote);
            break;
        case c_dquote:
            ctx = ctx_dq;
            dblquote = true;
            if (!eofmark)
                w += char(mark_quote);
            break;
        case c_endquote:
            if (eofmark && !varnest && !arinest) {
                w += char(c);
                break;
            }
            if (in_dq_form() || (!levels.empty() && levels.back().inner)) {
                // quotes within a form in double quotes: its closing
                // brace is literal inside them
                levels.back().inner = !levels.back().inner;
            } else {
                ctx = levels.empty() ? ctx_base : levels.back().inside;
                dblquote = ctx == ctx_dq;
            }
            quoted = true;
            if (!eofmark)
                w += char(mark_quote);
            break;
        case c_dollar:
            parse_dollar();
            break;
        case c_bq:
            command_subst(true);
            break;
        case c_endvar:
            if (varnest > 0 && ctx == levels.back().inside && !levels.back().inner) {
                varnest--;
                var_level l = levels.back();
                levels.pop_back();
                ctx = l.ctx;
                dblquote = l.dblquote;
                w += char(mark_end_var);
            } else
                w += '}';
            break;
        case c_lp:
            parenlevel++;
            w += '(';
            break;
        case c_rp:
            if (parenlevel > 0) {
                parenlevel--;
                w += ')';
            } else {
                int d = next_input_char();
                if (d == ')') {
                    if (--arinest == 0) {
                        w += char(mark_end_arith);
                        ctx = prevctx;
                        dblquote = ctx == ctx_dq;
                    } else
                        w += ')';
                } else {
                    unget_input_char();
                    w += ')';
                }
            }
            break;
        case c_eof:
            goto done;
        case c_marker:
            if (!eofmark || dblquote)
                w += char(mark_escape);
            w += char(c);
            break;
        case c_special:
            if (varnest == 0)
                goto done;
            if (c != end_of_alias)
                w += char(c);
            break;
        case c_ignore:
            break;
        }
        c = next_input_char();
    }
done:
    if (ctx == ctx_arith)
        syntax_error("Missing '))'");
    if (ctx != ctx_base && !eofmark)
        syntax_error("Unterminated quoted string");
    if (varnest != 0) {
        error_line = input_line;
        syntax_error("Missing '}'");
    }
    return c;
}

// A redirection operator after an optional digit.
void parse_redirection(int c, const std::string &digits)
{
    node *n = new_node(node_to);
    int fd = c == '>' ? 1 : 0;
    if (c == '>') {
        int d = next_char_bnl();
        if (d == '>')
            n->kind = node_append;
        else if (d == '|')
            n->kind = node_clobber;
        else if (d == '&')
            n->kind = node_to_fd;
        else {
            n->kind = node_to;
            unget_input_char_value(d);
        }
    } else {
        int d = next_char_bnl();
        if (d == '<') {
            n->kind = node_here_literal;
            heredoc_request h{n, nullptr, false};
            int e = next_char_bnl();
            if (e == '-')
                h.strip_tabs = true;
            else
                unget_input_char_value(e);
            pending_heredocs->push_back(h);
        } else if (d == '&')
            n->kind = node_from_fd;
        else if (d == '>')
            n->kind = node_from_to;
        else {
            n->kind = node_from;
            unget_input_char_value(d);
        }
    }
    if (!digits.empty())
        fd = digits[0] - '0';
    n->num = fd;
    n->dupfd = -1;
    redir_node = n;
}

int read_raw_token()
{
    if (prompt_pending)
        set_prompt(2);
    for (;;) {
        parser_line = input_line;
        int c = next_input_char();
        switch (c) {
        case ' ':
        case '\t':
        case end_of_alias:
            continue;
        case '#':
            do
                c = next_input_char();
            while (c != '\n' && c != end_of_input);
            unget_input_char_value(c);
            continue;
        case '\\': {
            int d = next_input_char();
            if (d == '\n') {
                input_line++;
                if (prompt_wanted)
                    set_prompt(2);
                continue;
            }
            unget_input_char_value(d);
            break;
        }
        case '\n':
            input_line++;
            prompt_pending = prompt_wanted;
            return t_nl;
        case end_of_input:
            return t_eof;
        case '(':
            return t_lp;
        case ')':
            return t_rp;
        case '&':
        case '|':
        case ';': {
            int d = next_char_bnl();
            if (d == c)
                return c == '&' ? t_and : c == '|' ? t_or : t_endcase;
            unget_input_char_value(d);
            return c == '&' ? t_bg : c == '|' ? t_pipe : t_semi;
        }
        }
        // a word
        word_scanner ws;
        ws.ctx = ctx_base;
        ws.dblquote = false;
        ws.eofmark = nullptr;
        ws.striptabs = false;
        int end = ws.scan(c);
        if ((end == '<' || end == '>') && !ws.quoted &&
            (ws.w.empty() || (ws.w.size() == 1 && ws.w[0] >= '0' && ws.w[0] <= '9'))) {
            parse_redirection(end, ws.w);
            return t_redir;
        }
        unget_input_char_value(end);
        word_text = arena_strndup(ws.w.data(), ws.w.size());
        word_subs = ws.subs;
        quote_flag = ws.quoted;
        return t_word;
    }
}

int keyword_index(const char *s)
{
    // reserved words in byte order, by bisection
    int lo = t_not, hi = t_end;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int r = strcmp(s, token_names[mid]);
        if (r == 0)
            return mid;
        if (r < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

bool alias_again;

int read_token()
{
    int t;
    int flags = check_flags;
    for (;;) {
        if (token_pushback) {
            token_pushback = false;
            t = last_token;
        } else
            t = read_raw_token();
        if (flags & check_newlines) {
            while (t == t_nl) {
                read_heredocs();
                t = read_raw_token();
            }
        }
        if (alias_again) {
            // an alias ending in a blank: the next word is checked too
            flags |= check_alias;
            alias_again = false;
        }
        if (t != t_word || quote_flag)
            break;
        if (flags & check_keyword) {
            int k = keyword_index(word_text);
            if (k >= 0) {
                t = k;
                break;
            }
        }
        if (flags & check_alias) {
            alias_entry *a = lookup_alias(word_text, true);
            if (a) {
                if (a->value[0])
                    push_input_string(a->value, a);
                continue;
            }
        }
        break;
    }
    check_flags = 0;
    last_token = t;
    return t;
}


node *make_word(char *text, node *subs)
{
    node *n = new_node(node_word);
    n->text = text;
    n->a = subs;
    return n;
}

void read_heredocs()
{
    auto list = std::move(*pending_heredocs);
    pending_heredocs->clear();
    for (auto &h : list) {
        if (prompt_pending)
            set_prompt(2);
        word_scanner ws;
        ws.ctx = h.redir->kind == node_here_literal ? ctx_sq : ctx_dq;
        ws.dblquote = ws.ctx == ctx_dq;
        ws.eofmark = h.delimiter;
        ws.striptabs = h.strip_tabs;
        ws.scan(next_input_char());
        h.redir->a = make_word(arena_strndup(ws.w.data(), ws.w.size()), ws.subs);
    }
}

void parse_redir_target()
{
    node *n = redir_node;
    // a here-document's delimiter is its source text with the quotes
    // removed: expansions in it stand for themselves
    std::string raw;
    if (n->kind == node_here_literal)
        raw_capture = &raw;
    int t;
    try {
        t = read_token();
    } catch (...) {
        raw_capture = nullptr;
        throw;
    }
    raw_capture = nullptr;
    if (t != t_word)
        syntax_expect(-1);
    if (n->kind == node_here_literal) {
        std::string d;
        bool quoted = false;
        size_t i = raw.find_first_not_of(" \t");
        for (; i < raw.size(); i++) {
            char c = raw[i];
            if (c == '\'') {
                quoted = true;
                while (++i < raw.size() && raw[i] != '\'')
                    d += raw[i];
            } else if (c == '"') {
                quoted = true;
                while (++i < raw.size() && raw[i] != '"') {
                    if (raw[i] == '\\' && i + 1 < raw.size() && strchr("$`\"\\\n", raw[i + 1]))
                        i++;
                    d += raw[i];
                }
            } else if (c == '\\' && i + 1 < raw.size()) {
                quoted = true;
                d += raw[++i];
            } else
                d += c;
        }
        if (d.empty() || d.size() >= 80)
            syntax_error("Illegal eof marker for << redirection");
        if (!quoted)
            n->kind = node_here_expand;
        for (auto &h : *pending_heredocs)
            if (h.redir == n)
                h.delimiter = arena_strdup(d.c_str());
        return;
    }
    if (n->kind == node_to_fd || n->kind == node_from_fd) {
        const char *w = word_text;
        if (w[0] >= '0' && w[0] <= '9' && !w[1]) {
            n->dupfd = w[0] - '0';
            return;
        }
        if (w[0] == '-' && !w[1]) {
            n->dupfd = -1; // closes the descriptor
            return;
        }
    }
    n->a = make_word(word_text, word_subs);
}

bool is_assignment_word(const char *s)
{
    if (!is_name_start((unsigned char)*s))
        return false;
    while (is_name_char((unsigned char)*s))
        s++;
    return *s == '=';
}

node *parse_simple_command()
{
    node *n = new_node(node_command);
    n->num = parser_line;
    node **vp = &n->a, **ap = &n->b, **rp = &n->c;
    int save_check = check_alias;
    for (;;) {
        check_flags = save_check;
        int t = read_token();
        if (t == t_word) {
            node *w = make_word(word_text, word_subs);
            if (save_check && is_assignment_word(word_text)) {
                *vp = w;
                vp = &w->next;
            } else {
                *ap = w;
                ap = &w->next;
                save_check = 0;
            }
        } else if (t == t_redir) {
            node *r = redir_node;
            *rp = r;
            rp = &r->next;
            parse_redir_target();
        } else if (t == t_lp && n->b && ap == &n->b->next && !n->a && !n->c) {
            if (read_token() != t_rp)
                syntax_expect(t_rp);
            const char *name = n->b->text;
            const builtin_record *b = find_builtin(name);
            if (!is_valid_name(name, strlen(name)) || (b && (builtin_flags(b) & builtin_special)))
                syntax_error("Bad function name");
            node *f = new_node(node_function_def);
            f->text = n->b->text;
            check_flags = check_all;
            f->a = parse_command();
            return f;
        } else {
            token_pushback = true;
            break;
        }
    }
    return n;
}

node *parse_command()
{
    command_depth_guard depth;
    node *n1 = nullptr;
    int closing = -1;
    int t = read_token();
    switch (t) {
    case t_if: {
        n1 = new_node(node_if);
        n1->a = parse_list(0);
        if (read_token() != t_then)
            syntax_expect(t_then);
        n1->b = parse_list(0);
        node *n2 = n1;
        while (read_token() == t_elif) {
            node *e = new_node(node_if);
            n2->c = e;
            n2 = e;
            e->a = parse_list(0);
            if (read_token() != t_then)
                syntax_expect(t_then);
            e->b = parse_list(0);
        }
        if (last_token == t_else)
            n2->c = parse_list(0);
        else
            token_pushback = true;
        closing = t_fi;
        break;
    }
    case t_while:
    case t_until: {
        n1 = new_node(t == t_while ? node_while : node_until);
        n1->a = parse_list(0);
        if (read_token() != t_do)
            syntax_expect(t_do);
        n1->b = parse_list(0);
        closing = t_done;
        break;
    }
    case t_for: {
        if (read_token() != t_word || quote_flag || !is_valid_name(word_text, strlen(word_text)))
            syntax_error("Bad for loop variable");
        n1 = new_node(node_for);
        n1->text = word_text;
        check_flags = check_newlines | check_keyword | check_alias;
        if (read_token() == t_in) {
            node **ap = &n1->a;
            while (read_token() == t_word) {
                node *w = make_word(word_text, word_subs);
                *ap = w;
                ap = &w->next;
            }
            if (last_token != t_nl && last_token != t_semi)
                syntax_expect(-1);
        } else {
            char text[] = {char(mark_var), char(var_sub_normal | var_sub_quoted), '@', '=', 0};
            n1->a = make_word(arena_strdup(text), nullptr);
            if (last_token != t_semi)
                token_pushback = true;
        }
        check_flags = check_all;
        if (read_token() != t_do)
            syntax_expect(t_do);
        n1->b = parse_list(0);
        closing = t_done;
        break;
    }
    case t_case: {
        if (read_token() != t_word)
            syntax_expect(t_word);
        n1 = new_node(node_case);
        n1->a = make_word(word_text, word_subs);
        check_flags = check_newlines | check_keyword | check_alias;
        if (read_token() != t_in)
            syntax_expect(t_in);
        node **cp = &n1->b;
        check_flags = check_newlines | check_keyword;
        t = read_token();
        while (t != t_esac) {
            if (last_token == t_lp)
                read_token();
            node *item = new_node(node_case_item);
            *cp = item;
            cp = &item->next;
            node **pp = &item->a;
            for (;;) {
                if (last_token != t_word && last_token < t_not)
                    syntax_expect(t_word);
                node *w = make_word(word_text, word_subs);
                *pp = w;
                pp = &w->next;
                if (read_token() != t_pipe)
                    break;
                read_token();
            }
            if (last_token != t_rp)
                syntax_expect(t_rp);
            item->b = parse_list(2);
            check_flags = check_newlines | check_keyword;
            t = read_token();
            if (t != t_esac) {
                if (t != t_endcase)
                    syntax_expect(t_endcase);
                check_flags = check_newlines | check_keyword;
                t = read_token();
            }
        }
        goto redirs;
    }
    case t_lp:
        n1 = new_node(node_subshell);
        n1->a = parse_list(0);
        closing = t_rp;
        break;
    case t_begin:
        n1 = parse_list(0);
        closing = t_end;
        break;
    case t_word:
    case t_redir:
        token_pushback = true;
        return parse_simple_command();
    default:
        syntax_expect(-1);
    }
    if (read_token() != closing)
        syntax_expect(closing);
redirs : {
    check_flags = check_keyword | check_alias;
    node *redirs = nullptr;
    node **rp = &redirs;
    while (read_token() == t_redir) {
        node *r = redir_node;
        *rp = r;
        rp = &r->next;
        parse_redir_target();
    }
    token_pushback = true;
    if (redirs) {
        if (!n1 || n1->kind != node_subshell) {
            node *r = new_node(node_redir);
            r->a = n1;
            n1 = r;
        }
        n1->c = redirs;
    }
}
    return n1;
}

node *parse_pipeline()
{
    bool negate = false;
    // (a newline may still be skipped: after && and ||)
    check_flags |= check_keyword | check_alias;
    if (read_token() == t_not) {
        negate = true;
        check_flags = check_keyword | check_alias;
    } else
        token_pushback = true;
    node *n1 = parse_command();
    if (read_token() == t_pipe) {
        node *p = new_node(node_pipe);
        node *l = new_node(node_list);
        l->a = n1;
        p->a = l;
        do {
            check_flags = check_all;
            node *l2 = new_node(node_list);
            l2->a = parse_command();
            l->next = l2;
            l = l2;
        } while (read_token() == t_pipe);
        n1 = p;
    }
    token_pushback = true;
    if (negate) {
        node *n = new_node(node_not);
        n->a = n1;
        n1 = n;
    }
    return n1;
}

node *parse_andor()
{
    node *n1 = parse_pipeline();
    for (;;) {
        int t = read_token();
        if (t != t_and && t != t_or) {
            token_pushback = true;
            return n1;
        }
        check_flags = check_all;
        node *n2 = parse_pipeline();
        node *n = new_node(t == t_and ? node_and : node_or);
        n->a = n1;
        n->b = n2;
        n1 = n;
    }
}

node *parse_list(int nlflag)
{
    node *n1 = nullptr;
    bool first = true;
    for (;;) {
        check_flags = (nlflag == 1 ? 0 : check_newlines) | check_keyword | check_alias;
        int t = read_token();
        if (t == t_nl) {
            read_heredocs();
            return n1;
        }
        if (t == t_eof) {
            if (!pending_heredocs->empty())
                read_heredocs();
            token_pushback = true;
            return n1;
        }
        token_pushback = true;
        // a list in a compound command ends at its closing word; the top
        // level reads a whole line first
        if (token_ends_list[t] && (nlflag == 2 || (nlflag == 0 && !first)))
            return n1;
        first = false;
        node *n2 = parse_andor();
        t = read_token();
        if (t == t_bg) {
            if (n2 && n2->kind == node_pipe)
                n2->num = 1;
            else if (n2 && n2->kind == node_redir)
                n2->kind = node_background;
            else {
                node *b = new_node(node_background);
                b->a = n2;
                n2 = b;
            }
        }
        if (!n1)
            n1 = n2;
        else {
            node *s = new_node(node_sequence);
            s->a = n1;
            s->b = n2;
            n1 = s;
        }
        switch (t) {
        case t_bg:
        case t_semi:
            break;
        case t_nl:
            read_heredocs();
            if (nlflag == 1)
                return n1;
            break;
        case t_eof:
            if (!pending_heredocs->empty())
                read_heredocs();
            token_pushback = true;
            return n1;
        default:
            if (nlflag == 1)
                syntax_expect(-1);
            token_pushback = true;
            return n1;
        }
    }
}
} // namespace

void extern_check_alias_again() { alias_again = true; }
void unget_input_char_value(int c);

static node end_of_input_node{};
node *const end_of_input_tree = &end_of_input_node;

node *new_node(node_kind k)
{
    node *n = static_cast<node *>(arena_alloc(sizeof(node)));
    memset(n, 0, sizeof *n);
    n->kind = k;
    return n;
}

void reset_parser()
{
    token_pushback = false;
    check_flags = 0;
    alias_again = false;
    pending_heredocs->clear();
}

node *parse_command_line(bool interactive)
{
    token_pushback = false;
    prompt_wanted = interactive;
    if (interactive)
        set_prompt(1);
    prompt_pending = false;
    check_flags = 0;
    int t = read_token();
    if (t == t_eof)
        return end_of_input_tree;
    if (t == t_nl)
        return nullptr;
    token_pushback = true;
    return parse_list(1);
}

bool is_reserved_word(const char *s) { return keyword_index(s) >= 0; }

// ---- aliases ------------------------------------------------------------------
namespace {
alias_entry *alias_table[39];
unsigned alias_hash(const char *s)
{
    unsigned h = (unsigned)(unsigned char)*s << 4;
    while (*s)
        h += (unsigned char)*s++;
    return h % 39;
}
} // namespace

alias_entry *lookup_alias(const char *name, bool skip_in_use)
{
    for (alias_entry *a = alias_table[alias_hash(name)]; a; a = a->next)
        if (strcmp(a->name, name) == 0) {
            if (a->flags & alias_dead)
                return nullptr;
            if (skip_in_use && (a->flags & alias_in_use))
                return nullptr;
            return a;
        }
    return nullptr;
}

void set_alias(const char *name, const char *value)
{
    interrupts_guard g;
    alias_entry **pp = &alias_table[alias_hash(name)];
    for (; *pp; pp = &(*pp)->next)
        if (strcmp((*pp)->name, name) == 0) {
            alias_entry *a = *pp;
            if (!(a->flags & alias_in_use))
                free(a->value);
            a->value = sh_strdup(value);
            a->flags &= ~alias_dead;
            return;
        }
    auto *a = static_cast<alias_entry *>(sh_malloc(sizeof(alias_entry)));
    a->next = nullptr;
    a->name = sh_strdup(name);
    a->value = sh_strdup(value);
    a->flags = 0;
    *pp = a;
}

static void free_alias(alias_entry **pp)
{
    alias_entry *a = *pp;
    if (a->flags & alias_in_use) {
        a->flags |= alias_dead;
        return;
    }
    *pp = a->next;
    free(a->name);
    free(a->value);
    free(a);
}

void free_alias_if_dead(alias_entry *a)
{
    if (!(a->flags & alias_dead))
        return;
    for (alias_entry **pp = &alias_table[alias_hash(a->name)]; *pp; pp = &(*pp)->next)
        if (*pp == a) {
            free_alias(pp);
            return;
        }
}

int remove_alias(const char *name)
{
    interrupts_guard g;
    for (alias_entry **pp = &alias_table[alias_hash(name)]; *pp; pp = &(*pp)->next)
        if (strcmp((*pp)->name, name) == 0 && !((*pp)->flags & alias_dead)) {
            free_alias(pp);
            return 0;
        }
    return 1;
}

void remove_all_aliases()
{
    interrupts_guard g;
    for (auto &head : alias_table) {
        alias_entry **pp = &head;
        while (*pp) {
            alias_entry *a = *pp;
            free_alias(pp);
            if (*pp == a)
                pp = &a->next;
        }
    }
}

void print_alias(alias_entry *a)
{
    printf("%s=%s\n", a->name, single_quote(a->value).c_str());
}

void for_each_alias(void (*fn)(alias_entry *))
{
    for (auto *head : alias_table)
        for (alias_entry *a = head; a; a = a->next)
            if (!(a->flags & alias_dead))
                fn(a);
}

// ---- function bodies -----------------------------------------------------------
namespace {
// Both walks keep their own list of pending subtrees: a function body of
// many thousand commands is a left-leaning chain as deep as it is long.
size_t tree_size(node *root)
{
    size_t s = 0;
    std::vector<node *> work{root};
    while (!work.empty()) {
        node *n = work.back();
        work.pop_back();
        for (; n; n = n->next) {
            s += sizeof(node);
            bool redir_name = is_redirection(n->kind) && n->kind < node_here_literal;
            if (n->text && !redir_name)
                s += (strlen(n->text) + 8) & ~size_t(7);
            for (node *sub : {n->a, n->b, n->c})
                if (sub)
                    work.push_back(sub);
        }
    }
    return s;
}

node *tree_copy(node *root, char *&at)
{
    node *result = nullptr;
    struct pending {
        node *from;
        node **to;
    };
    std::vector<pending> work{{root, &result}};
    while (!work.empty()) {
        pending w = work.back();
        work.pop_back();
        node **pp = w.to;
        for (node *n = w.from; n; n = n->next) {
            node *m = reinterpret_cast<node *>(at);
            at += sizeof(node);
            *m = *n;
            bool redir_name = is_redirection(n->kind) && n->kind < node_here_literal;
            if (n->text && !redir_name) {
                size_t l = strlen(n->text);
                memcpy(at, n->text, l + 1);
                m->text = at;
                at += (l + 8) & ~size_t(7);
            } else if (redir_name)
                m->text = nullptr;
            m->a = m->b = m->c = m->next = nullptr;
            if (n->c)
                work.push_back({n->c, &m->c});
            if (n->b)
                work.push_back({n->b, &m->b});
            if (n->a)
                work.push_back({n->a, &m->a});
            *pp = m;
            pp = &m->next;
        }
    }
    return result;
}
} // namespace

function_body *copy_to_function_body(node *tree)
{
    auto *f = new function_body;
    f->refs = 0;
    f->store.resize(tree_size(tree) + 8);
    char *at = f->store.data();
    f->tree = tree_copy(tree, at);
    return f;
}

void release_function_body(function_body *f)
{
    if (--f->refs < 0)
        delete f;
}

// ---- rendering -----------------------------------------------------------------
namespace {
void render(node *n, std::string &s);

void render_word_text(const char *p, std::string &s)
{
    bool dq = false;
    for (; *p; p++) {
        unsigned char c = (unsigned char)*p;
        switch (c) {
        case mark_escape:
            if (p[1])
                s += *++p;
            break;
        case mark_var: {
            int sub = (unsigned char)*++p;
            bool q = (sub & var_sub_quoted) != 0;
            if (q != dq) {
                s += '"';
                dq = q;
            }
            s += (sub & var_sub_type_mask) == var_sub_length ? "${#" : "${";
            while (*++p && *p != '=')
                s += *p;
            int t = sub & var_sub_type_mask;
            if (t != var_sub_normal && t != var_sub_length) {
                if (sub & var_sub_colon)
                    s += ':';
                static const char *const ops[] = {"", "", "-", "+", "?", "=", "%", "%%", "#", "##"};
                s += ops[t];
            } else if (t == var_sub_normal)
                s += '}';
            if (!*p)
                return;
            break;
        }
        case mark_end_var:
            s += '}';
            break;
        case mark_backq:
            s += "$(...)";
            break;
        case mark_backq_quoted:
            s += "\"$(...)\"";
            break;
        case mark_arith:
            s += "$((";
            if (p[1])
                p++;
            break;
        case mark_end_arith:
            s += "))";
            break;
        case mark_quote:
            s += '"';
            dq = !dq;
            break;
        case '\'':
        case '\\':
        case '"':
        case '$':
            s += '\\';
            s += char(c);
            break;
        default:
            s += char(c);
        }
    }
    if (dq)
        s += '"';
}

void render_redirs(node *r, std::string &s)
{
    for (; r; r = r->next) {
        s += ' ';
        switch (r->kind) {
        case node_to_fd:
        case node_from_fd:
            s += char('0' + r->num);
            s += r->kind == node_to_fd ? ">&" : "<&";
            if (r->a)
                render_word_text(r->a->text, s);
            else if (r->dupfd < 0)
                s += '-'; // a closed descriptor
            else
                s += char('0' + r->dupfd);
            break;
        case node_here_literal:
        case node_here_expand:
            s += "<<...";
            break;
        default: {
            s += char('0' + r->num);
            static const char *const ops[] = {">", ">|", "<", "<>", ">>"};
            s += ops[r->kind - node_to];
            if (r->a)
                render_word_text(r->a->text, s);
        }
        }
    }
}

void render(node *n, std::string &s)
{
    if (!n)
        return;
    switch (n->kind) {
    case node_pipe:
        for (node *l = n->a; l; l = l->next) {
            render(l->a, s);
            if (l->next)
                s += " | ";
        }
        break;
    case node_sequence:
    case node_and:
    case node_or:
        render(n->a, s);
        s += n->kind == node_sequence ? "; " : n->kind == node_and ? " && " : " || ";
        render(n->b, s);
        break;
    case node_redir:
    case node_background:
        render(n->a, s);
        break;
    case node_not:
        s += "!";
        render(n->a, s);
        break;
    case node_if:
        s += "if ";
        render(n->a, s);
        s += "; then ";
        render(n->b, s);
        if (n->c) {
            s += "; else ";
            render(n->c, s);
        }
        s += "; fi";
        break;
    case node_subshell:
        s += "(";
        render(n->a, s);
        s += ")";
        break;
    case node_while:
    case node_until:
        s += n->kind == node_while ? "while " : "until ";
        render(n->a, s);
        s += "; do ";
        render(n->b, s);
        s += "; done";
        break;
    case node_for:
        s += "for ";
        s += n->text;
        s += " in";
        for (node *w = n->a; w; w = w->next) {
            s += ' ';
            render_word_text(w->text, s);
        }
        s += "; do ";
        render(n->b, s);
        s += "; done";
        break;
    case node_function_def:
        s += n->text;
        s += "() { ... }";
        break;
    case node_command:
        for (node *w = n->b; w; w = w->next) {
            if (w != n->b)
                s += ' ';
            render_word_text(w->text, s);
        }
        render_redirs(n->c, s);
        break;
    case node_case:
        s += "case ";
        render_word_text(n->a->text, s);
        s += " in ";
        for (node *i = n->b; i; i = i->next) {
            if (i->a)
                render_word_text(i->a->text, s);
            s += ") ";
            render(i->b, s);
            s += ";; ";
        }
        s += "esac";
        break;
    default:
        break;
    }
}
} // namespace

char *render_command_text(node *tree)
{
    std::string s;
    render(tree, s);
    return sh_strdup(s.c_str());
}

// A text read as the body of a here-document (parameters, commands and
// arithmetic expanded, quotes kept): the prompt PS4.
node *parse_as_document(const char *text)
{
    push_input_text(text);
    struct pop_guard {
        ~pop_guard() { pop_input_source(); }
    } pg;
    word_scanner ws;
    ws.ctx = ctx_dq;
    ws.dblquote = true;
    ws.eofmark = "";
    ws.striptabs = false;
    ws.scan(next_input_char());
    return make_word(arena_strndup(ws.w.data(), ws.w.size()), ws.subs);
}

// Used by evaluate_string: the next command of a pushed string.
node *parse_string_list() { return parse_command_line(false); }
