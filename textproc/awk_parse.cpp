// awk: the lexer and the recursive-descent compiler. The program text is
// compiled once into expression trees and statement chains (awk.h) before
// any input is read. Syntax errors are fatal: "NAME:LINE: message".
#include "textproc/awk.h"
#include "common/lazy.h"

#include <cstdlib>
#include <cstring>
#include <vector>

awk_program awk_prog;
awk_hash awk_globals;

namespace {

enum : int {
    T_EOF, T_NL, T_LBRACE, T_RBRACE, T_LPAREN, T_RPAREN, T_LBRACKET, T_RBRACKET, T_SEMI, T_COMMA,
    T_NUMBER, T_STRING, T_ERE, T_NAME, T_FUNC_NAME, T_BUILTIN,
    // keywords, in the order of their name table
    T_BEGIN, T_END, T_FUNC, T_FUNCTION, T_IF, T_ELSE, T_WHILE, T_FOR, T_DO, T_BREAK, T_CONTINUE,
    T_NEXT, T_NEXTFILE, T_EXIT, T_RETURN, T_DELETE, T_GETLINE, T_PRINT, T_PRINTF, T_IN,
    // operators
    T_ASSIGN, T_QUESTION, T_COLON, T_OR, T_AND, T_MATCH, T_REL, T_APPEND, T_PIPE, T_PLUS, T_MINUS,
    T_MUL, T_DIV, T_MOD, T_POW, T_NOT, T_INCR, T_DECR, T_DOLLAR,
};

const char *const keywords[] = {"BEGIN", "END", "func", "function", "if", "else", "while", "for",
                                "do", "break", "continue", "next", "nextfile", "exit", "return",
                                "delete", "getline", "print", "printf", "in", nullptr};

const char *const builtin_names[] = {
    "and", "atan2", "close", "compl", "cos", "exp", "fflush", "gensub", "gsub", "index", "int",
    "length", "log", "lshift", "match", "or", "rand", "rshift", "sin", "split", "sprintf",
    "sqrt", "srand", "strftime", "sub", "substr", "system", "systime", "tolower", "toupper",
    "xor", nullptr};
// Least and most arguments of each built-in, as two digits ('9': any).
const char builtin_args[] = "22" "22" "11" "11" "11" "11" "01" "34" "23" "22" "11"
                            "01" "11" "22" "22" "22" "00" "22" "11" "23" "19"
                            "11" "01" "02" "23" "23" "11" "00" "11" "11" "22";

struct token {
    int type;
    int sub;
    double num;
    char *str;
    uint32_t len;
    uint32_t line;
};

struct source {
    const char *name;
    uint32_t first_line;
};
constinit lazy<std::vector<source>> sources;
constinit lazy<std::vector<char>> program_text;

// Lexer state.
const char *lp;
uint32_t lex_line = 1;
int prev_type = T_NL;
bool skip_newlines; // the last token lets a statement go on past a newline
token la[2];
int nla;
token cur;

// Parser state.
awk_node **tail;
constinit lazy<std::vector<awk_node *>> stmts;
awk_func *cur_func;
constinit lazy<std::vector<const char *>> params;
awk_node *break_target, *continue_target;
awk_node *pending_primary;
awk_hash func_table;

enum : int { NO_GT = 1 }; // in a print list: '>' is a redirection

void *arena(size_t n)
{
    static char *block;
    static size_t left;
    n = (n + 7) & ~size_t(7);
    if (n > left) {
        size_t size = n > 16384 ? n : 16384;
        block = static_cast<char *>(xzalloc(size));
        left = size;
    }
    void *p = block;
    block += n;
    left -= n;
    return p;
}

[[noreturn]] void syntax_error(const token &t)
{
    awk_line = t.line;
    awk_fatal(t.type == T_NL || t.type == T_EOF ? "Unexpected end of string" : "Unexpected token");
}

bool is_word(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Decodes the body of a string or regex literal up to the closing quote.
char *literal_text(char quote, uint32_t *len)
{
    std::vector<char> out;
    bool bracket = false;
    for (;;) {
        char c = *lp;
        if (!c || c == '\n') {
            awk_line = lex_line;
            awk_fatal("Unexpected end of string");
        }
        lp++;
        if (c == quote && !bracket)
            break;
        if (quote == '/') {
            if (c == '[' && !bracket) {
                bracket = true;
                out.push_back(c);
                if (*lp == '^')
                    out.push_back(*lp++);
                if (*lp == ']')
                    out.push_back(*lp++);
                continue;
            }
            if (c == ']')
                bracket = false;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (*lp == '\n') { // continued line
            lp++;
            lex_line++;
            continue;
        }
        if (quote == '/' && *lp == '/') {
            out.push_back(*lp++);
            continue;
        }
        const char *q = lp;
        char d = parse_escape(&q);
        if (q != lp && !(quote == '/' && d == '\\')) {
            out.push_back(d);
            lp = q;
        } else if (quote == '/') {
            out.push_back('\\');
            if (*lp)
                out.push_back(*lp++);
        } else if (*lp) {
            out.push_back(*lp++);
        }
    }
    *len = uint32_t(out.size());
    char *s = static_cast<char *>(arena(out.size() + 1));
    if (!out.empty())
        memcpy(s, out.data(), out.size());
    return s;
}

bool regex_allowed()
{
    switch (prev_type) {
    case T_NAME: case T_NUMBER: case T_STRING: case T_ERE: case T_RPAREN: case T_RBRACKET:
    case T_BUILTIN: case T_INCR: case T_DECR: case T_DOLLAR:
        return false;
    }
    return true;
}

// Tokens after which a newline does not end the statement.
bool continues_statement(int type)
{
    switch (type) {
    case T_COMMA: case T_LBRACE: case T_AND: case T_OR: case T_DO: case T_ELSE:
        return true;
    }
    return false;
}

// Operators of one or two characters; the longest match is taken.
struct op_text {
    char text[4];
    int8_t type;
    char sub;
};
const op_text operators[] = {
    {"+=", T_ASSIGN, '+'}, {"-=", T_ASSIGN, '-'}, {"*=", T_ASSIGN, '*'}, {"/=", T_ASSIGN, '/'},
    {"%=", T_ASSIGN, '%'}, {"^=", T_ASSIGN, '^'}, {"**=", T_ASSIGN, '^'}, {"**", T_POW, 0},
    {"==", T_REL, CMP_EQ}, {"<=", T_REL, CMP_LE}, {">=", T_REL, CMP_GE}, {"!=", T_REL, CMP_NE},
    {"!~", T_MATCH, 1}, {"&&", T_AND, 0}, {"||", T_OR, 0}, {">>", T_APPEND, 0}, {"++", T_INCR, 0},
    {"--", T_DECR, 0}, {"=", T_ASSIGN, 0}, {"<", T_REL, CMP_LT}, {">", T_REL, CMP_GT},
    {"~", T_MATCH, 0}, {"|", T_PIPE, 0}, {"+", T_PLUS, 0}, {"-", T_MINUS, 0}, {"*", T_MUL, 0},
    {"/", T_DIV, 0}, {"%", T_MOD, 0}, {"^", T_POW, 0}, {"!", T_NOT, 0}, {"$", T_DOLLAR, 0},
    {"?", T_QUESTION, 0}, {":", T_COLON, 0}, {"{", T_LBRACE, 0}, {"}", T_RBRACE, 0},
    {"(", T_LPAREN, 0}, {")", T_RPAREN, 0}, {"[", T_LBRACKET, 0}, {"]", T_RBRACKET, 0},
    {";", T_SEMI, 0}, {",", T_COMMA, 0}, {"\n", T_NL, 0},
};

token lex_raw()
{
    token t{};
    for (;;) {
        while (*lp == ' ' || *lp == '\t' || *lp == '\r')
            lp++;
        if (lp[0] == '\\' && lp[1] == '\n') {
            lp += 2;
            lex_line++;
            continue;
        }
        if (lp[0] == '\\' && lp[1] == '\r' && lp[2] == '\n') {
            lp += 3;
            lex_line++;
            continue;
        }
        if (*lp == '#') {
            while (*lp && *lp != '\n')
                lp++;
        }
        break;
    }
    t.line = lex_line;
    char c = *lp;
    if (!c) {
        t.type = T_EOF;
        t.line = lex_line > 1 ? lex_line - 1 : 1; // the line the text ended on
        return t;
    }
    if (c == '"') {
        lp++;
        t.type = T_STRING;
        t.str = literal_text('"', &t.len);
        return t;
    }
    if (c == '/' && regex_allowed()) {
        lp++;
        t.type = T_ERE;
        t.str = literal_text('/', &t.len);
        return t;
    }
    if ((c >= '0' && c <= '9') || (c == '.' && lp[1] >= '0' && lp[1] <= '9')) {
        const char *s = lp;
        while (*lp >= '0' && *lp <= '9')
            lp++;
        if (*lp == '.')
            for (lp++; *lp >= '0' && *lp <= '9';)
                lp++;
        if ((*lp == 'e' || *lp == 'E') &&
            ((lp[1] >= '0' && lp[1] <= '9') ||
             ((lp[1] == '+' || lp[1] == '-') && lp[2] >= '0' && lp[2] <= '9'))) {
            for (lp += 2; *lp >= '0' && *lp <= '9';)
                lp++;
        }
        if (*lp == '.') {
            t.type = T_NUMBER;
            syntax_error(t);
        }
        char buf[64];
        size_t n = size_t(lp - s) < sizeof buf - 1 ? size_t(lp - s) : sizeof buf - 1;
        memcpy(buf, s, n);
        buf[n] = 0;
        t.type = T_NUMBER;
        t.num = strtod(buf, nullptr);
        return t;
    }
    if (is_word(c)) {
        const char *s = lp;
        while (is_word(*lp))
            lp++;
        size_t n = size_t(lp - s);
        t.str = static_cast<char *>(arena(n + 1));
        memcpy(t.str, s, n);
        t.len = uint32_t(n);
        int k = index_in_list(keywords, t.str);
        if (k >= 0) {
            t.type = T_BEGIN + k;
            return t;
        }
        k = index_in_list(builtin_names, t.str);
        if (k >= 0) {
            t.type = T_BUILTIN;
            t.sub = k;
            return t;
        }
        t.type = *lp == '(' ? T_FUNC_NAME : T_NAME;
        return t;
    }
    for (const op_text &o : operators) {
        size_t n = strlen(o.text);
        if (!strncmp(lp, o.text, n)) {
            lp += n;
            t.type = o.type;
            t.sub = o.sub;
            if (t.type == T_NL)
                lex_line++;
            return t;
        }
    }
    syntax_error(t);
}

token lex()
{
    token t;
    do
        t = lex_raw();
    while (t.type == T_NL && skip_newlines);
    skip_newlines = continues_statement(t.type);
    prev_type = t.type;
    return t;
}

int peek()
{
    if (!nla)
        la[nla++] = lex();
    return la[0].type;
}

int peek2()
{
    peek();
    if (nla < 2)
        la[nla++] = lex();
    return la[1].type;
}

token &next()
{
    peek();
    cur = la[0];
    la[0] = la[1];
    nla--;
    return cur;
}

bool accept(int type)
{
    if (peek() != type)
        return false;
    next();
    return true;
}

void expect(int type)
{
    if (peek() != type)
        syntax_error(la[0]);
    next();
}

void skip_nl()
{
    while (peek() == T_NL)
        next();
}

// --- tree building

awk_node *node(uint8_t op, awk_node *l = nullptr, awk_node *r = nullptr, int sub = 0)
{
    auto *n = static_cast<awk_node *>(arena(sizeof(awk_node)));
    n->op = op;
    n->sub = uint8_t(sub);
    n->line = cur.line;
    n->left = l;
    n->right = r;
    n->flags = uint16_t(((l ? l->flags : 0) | (r ? r->flags : 0)) & NODE_IMPURE);
    return n;
}

awk_node *impure(awk_node *n)
{
    n->flags |= NODE_IMPURE;
    return n;
}

awk_var *new_const()
{
    auto *v = static_cast<awk_var *>(arena(sizeof(awk_var)));
    v->flags = VF_CHANGED;
    return v;
}

awk_node *number_node(double d)
{
    awk_node *n = node(X_CONST);
    n->u.var = new_const();
    n->u.var->flags |= VF_NUMBER;
    n->u.var->number = d;
    return n;
}

awk_node *string_node(char *s, uint32_t len)
{
    awk_node *n = node(X_CONST);
    n->u.var = new_const();
    n->u.var->string = len ? s : nullptr;
    n->u.var->len = len;
    n->u.var->flags |= VF_FIXED;
    return n;
}

bool is_lvalue(const awk_node *n)
{
    return n && (n->op == X_VAR || n->op == X_NF || n->op == X_LOCAL || n->op == X_FIELD ||
                 n->op == X_ELEM);
}

// Appends a statement node to the chain being compiled.
awk_node *append(uint8_t op, awk_node *l = nullptr, awk_node *r = nullptr, int sub = 0)
{
    awk_node *n = node(op, l, r, sub);
    *tail = n;
    tail = &n->next;
    stmts->push_back(n);
    return n;
}

awk_func *get_func(const char *name, size_t len)
{
    awk_var *v = hash_find(&func_table, name, len, true);
    if (!v->extra.p) {
        auto *f = static_cast<awk_func *>(arena(sizeof(awk_func)));
        f->name = name;
        v->extra.p = f;
    }
    return static_cast<awk_func *>(v->extra.p);
}

// A variable reference by name: a parameter of the function being
// compiled, or a global.
awk_node *name_node(const token &t)
{
    if (cur_func)
        for (size_t i = 0; i < params->size(); i++)
            if (!strcmp((*params)[i], t.str)) {
                awk_node *n = node(X_LOCAL);
                n->u.index = int(i);
                return n;
            }
    if (hash_find(&func_table, t.str, t.len, false)) {
        awk_line = t.line;
        awk_fatal("Unexpected token");
    }
    awk_node *n = node(X_VAR);
    n->u.var = hash_find(&awk_globals, t.str, t.len, true);
    if (n->u.var == v_NF)
        n->op = X_NF;
    if (n->u.var == v_RT)
        awk_prog.uses_rt = true;
    return n;
}

// A hidden variable for the key list of a for-in loop.
awk_node *hidden_slot()
{
    awk_node *n = node(X_VAR);
    if (cur_func) {
        n->op = X_LOCAL;
        n->u.index = cur_func->nlocals++;
    } else {
        n->u.var = static_cast<awk_var *>(arena(sizeof(awk_var)));
    }
    return n;
}

awk_node *expr(int fl);
awk_node *concat_expr(int fl);
awk_node *unary(int fl);
awk_node *primary(int fl);

// Argument list of a call, after '(': expressions up to ')', linked by next.
awk_node *arg_list(int *count)
{
    awk_node *first = nullptr, **t = &first;
    *count = 0;
    if (!accept(T_RPAREN)) {
        do {
            skip_nl();
            awk_node *a = expr(0);
            *t = a;
            t = &a->next;
            ++*count;
        } while (accept(T_COMMA));
        expect(T_RPAREN);
    }
    return first;
}

// Marks a call whose later arguments may change what earlier ones gave.
void mark_late_impure(awk_node *n, awk_node *args)
{
    for (awk_node *a = args ? args->next : nullptr; a; a = a->next)
        if (a->flags & NODE_IMPURE)
            n->flags |= NODE_LATE_IMPURE | NODE_IMPURE;
    for (awk_node *a = args; a; a = a->next)
        n->flags |= a->flags & NODE_IMPURE;
}

awk_node *subscript()
{
    awk_node *first = expr(0);
    if (peek() == T_COMMA) {
        awk_node *l = node(X_CONCAT, nullptr, nullptr, 1);
        l->left = first;
        awk_node **t = &first->next;
        while (accept(T_COMMA)) {
            skip_nl();
            awk_node *a = expr(0);
            *t = a;
            t = &a->next;
        }
        for (awk_node *a = first; a; a = a->next)
            l->flags |= a->flags & NODE_IMPURE;
        first = l;
    }
    expect(T_RBRACKET);
    return first;
}

awk_node *variable(const token &t)
{
    awk_node *n = name_node(t);
    if (peek() == T_LBRACKET) {
        next();
        if (n->op == X_NF)
            n->op = X_VAR;
        awk_node *e = node(X_ELEM, n, subscript());
        return e;
    }
    return n;
}

awk_node *array_name()
{
    if (peek() != T_NAME)
        syntax_error(la[0]);
    awk_node *n = name_node(next());
    if (n->op == X_NF)
        n->op = X_VAR;
    return n;
}

// An optional target variable of getline.
awk_node *getline_target()
{
    int p = peek();
    if (p == T_NAME || p == T_DOLLAR)
        return primary(0);
    return nullptr;
}

awk_node *builtin_call(const token &t)
{
    int id = t.sub, count = 0;
    awk_node *args = nullptr;
    if (accept(T_LPAREN))
        args = arg_list(&count);
    else if (id != B_LENGTH)
        syntax_error(la[0]);
    awk_node *n = node(X_BUILTIN, args, nullptr, id);
    n->line = t.line;
    n->u.index = count;
    awk_line = t.line;
    if (count < builtin_args[2 * id] - '0')
        awk_fatal("Too few arguments for builtin");
    if (builtin_args[2 * id + 1] != '9' && count > builtin_args[2 * id + 1] - '0')
        awk_fatal("Too many arguments for builtin");
    mark_late_impure(n, args);
    switch (id) {
    case B_SUB: case B_GSUB: {
        awk_node *target = args->next->next;
        if (target && !is_lvalue(target))
            syntax_error(t);
        [[fallthrough]];
    }
    case B_CLOSE: case B_FFLUSH: case B_SYSTEM: case B_SPLIT: case B_SRAND: case B_RAND:
    case B_MATCH:
        impure(n);
        break;
    }
    if (id == B_SPLIT && args->next->op != X_VAR && args->next->op != X_LOCAL)
        syntax_error(t);
    return n;
}

awk_node *primary(int fl)
{
    if (pending_primary) {
        awk_node *n = pending_primary;
        pending_primary = nullptr;
        return n;
    }
    token t = next();
    switch (t.type) {
    case T_NUMBER:
        return number_node(t.num);
    case T_STRING:
        return string_node(t.str, t.len);
    case T_ERE: {
        awk_node *n = node(X_REGEX);
        awk_line = t.line;
        n->u.re = make_regex(t.str, t.len);
        return n;
    }
    case T_LPAREN: {
        awk_node *e = expr(0);
        if (peek() == T_COMMA) {
            awk_node *l = node(X_CONCAT, nullptr, nullptr, 1);
            l->left = e;
            awk_node **tl = &e->next;
            while (accept(T_COMMA)) {
                skip_nl();
                awk_node *a = expr(0);
                *tl = a;
                tl = &a->next;
            }
            expect(T_RPAREN);
            if (peek() != T_IN)
                syntax_error(la[0]);
            next();
            return node(X_IN, l, array_name());
        }
        expect(T_RPAREN);
        return e;
    }
    case T_DOLLAR: {
        awk_node *k;
        int p = peek();
        if (p == T_INCR || p == T_DECR || p == T_MINUS || p == T_PLUS || p == T_NOT)
            k = unary(fl);
        else
            k = primary(fl);
        awk_node *n = node(X_FIELD, k);
        n->u.index = -1;
        if (k->op == X_CONST && k->u.var->flags & VF_NUMBER && k->u.var->number >= 0 &&
            k->u.var->number < 1e9) {
            n->u.index = int(k->u.var->number);
            n->left = nullptr;
        }
        return n;
    }
    case T_INCR: case T_DECR: {
        awk_node *v = primary(fl);
        if (!is_lvalue(v))
            syntax_error(t);
        return impure(node(t.type == T_INCR ? X_PREINC : X_PREDEC, v));
    }
    case T_NAME:
        return variable(t);
    case T_FUNC_NAME: {
        next(); // '('
        awk_node *n = node(X_CALL);
        n->line = t.line;
        n->u.func = get_func(t.str, t.len);
        int count;
        n->left = arg_list(&count);
        n->sub = uint8_t(count > 255 ? 255 : count);
        mark_late_impure(n, n->left);
        return impure(n);
    }
    case T_BUILTIN:
        return builtin_call(t);
    case T_GETLINE: {
        awk_node *n = node(X_GETLINE, getline_target(), nullptr, GL_PLAIN);
        if (peek() == T_REL && la[0].sub == CMP_LT) {
            next();
            n->sub = GL_FILE;
            n->right = concat_expr(fl);
        }
        return impure(n);
    }
    }
    syntax_error(t);
}

awk_node *postfix(int fl)
{
    awk_node *p = primary(fl);
    if (is_lvalue(p) && (peek() == T_INCR || peek() == T_DECR))
        return impure(node(next().type == T_INCR ? X_POSTINC : X_POSTDEC, p));
    return p;
}

awk_node *power(int fl)
{
    awk_node *b = postfix(fl);
    if (accept(T_POW))
        return node(X_ARITH, b, unary(fl), '^');
    return b;
}

awk_node *unary(int fl)
{
    if (!pending_primary) {
        int p = peek();
        if (p == T_NOT || p == T_MINUS || p == T_PLUS) {
            next();
            awk_node *o = unary(fl);
            return node(p == T_NOT ? X_NOT : p == T_MINUS ? X_NEG : X_PLUS, o);
        }
    }
    return power(fl);
}

awk_node *multiplicative(int fl)
{
    awk_node *l = unary(fl);
    for (;;) {
        int p = peek();
        if (p != T_MUL && p != T_DIV && p != T_MOD)
            return l;
        next();
        l = node(X_ARITH, l, unary(fl), p == T_MUL ? '*' : p == T_DIV ? '/' : '%');
    }
}

awk_node *additive(int fl)
{
    awk_node *l = multiplicative(fl);
    while (peek() == T_PLUS || peek() == T_MINUS) {
        int p = next().type;
        l = node(X_ARITH, l, multiplicative(fl), p == T_PLUS ? '+' : '-');
    }
    return l;
}

bool starts_concat(int p)
{
    switch (p) {
    case T_NUMBER: case T_STRING: case T_NAME: case T_FUNC_NAME: case T_BUILTIN: case T_LPAREN:
    case T_DOLLAR: case T_NOT: case T_INCR: case T_DECR:
        return true;
    }
    return false;
}

awk_node *concat_expr(int fl)
{
    awk_node *l = additive(fl);
    if (!starts_concat(peek()))
        return l;
    awk_node *c = node(X_CONCAT, nullptr, nullptr, 0);
    c->left = l;
    awk_node **t = &l->next;
    while (starts_concat(peek())) {
        awk_node *r = additive(fl);
        *t = r;
        t = &r->next;
        c->flags |= r->flags & NODE_IMPURE;
    }
    c->flags |= l->flags & NODE_IMPURE;
    for (awk_node *a = l->next; a; a = a->next)
        if (a->flags & NODE_IMPURE)
            c->flags |= NODE_LATE_IMPURE;
    return c;
}

awk_node *rel_expr(int fl)
{
    awk_node *l = concat_expr(fl);
    for (;;) {
        int p = peek();
        if (p == T_PIPE && peek2() == T_GETLINE) {
            next();
            next();
            l = impure(node(X_GETLINE, getline_target(), l, GL_CMD));
            continue;
        }
        if (p != T_REL || (la[0].sub == CMP_GT && (fl & NO_GT)))
            return l;
        int sub = next().sub;
        awk_node *r = concat_expr(fl);
        l = node(X_CMP, l, r, sub);
        if (r->flags & NODE_IMPURE)
            l->flags |= NODE_LATE_IMPURE;
    }
}

awk_node *match_expr(int fl)
{
    awk_node *l = rel_expr(fl);
    while (peek() == T_MATCH) {
        int neg = next().sub;
        l = node(X_MATCH, l, rel_expr(fl), neg);
    }
    return l;
}

awk_node *in_expr(int fl)
{
    awk_node *l = match_expr(fl);
    while (accept(T_IN))
        l = node(X_IN, l, array_name());
    return l;
}

awk_node *and_expr(int fl)
{
    awk_node *l = in_expr(fl);
    while (accept(T_AND)) {
        skip_nl();
        l = node(X_AND, l, in_expr(fl));
    }
    return l;
}

awk_node *or_expr(int fl)
{
    awk_node *l = and_expr(fl);
    while (accept(T_OR)) {
        skip_nl();
        l = node(X_OR, l, and_expr(fl));
    }
    return l;
}

awk_node *ternary(int fl)
{
    awk_node *c = or_expr(fl);
    if (!accept(T_QUESTION))
        return c;
    skip_nl();
    awk_node *a = expr(fl);
    skip_nl();
    expect(T_COLON);
    skip_nl();
    awk_node *n = node(X_COND, c, a);
    n->u.node = expr(fl);
    n->flags |= n->u.node->flags & NODE_IMPURE;
    return n;
}

awk_node *expr(int fl)
{
    if (stack_exhausted()) {
        awk_line = lex_line;
        awk_fatal("Expression nesting too deep");
    }
    awk_node *l = ternary(fl);
    if (peek() == T_ASSIGN && is_lvalue(l)) {
        int sub = next().sub;
        skip_nl();
        awk_node *r = expr(fl);
        return impure(node(X_ASSIGN, l, r, sub));
    }
    return l;
}

// Expressions separated by commas, linked by next.
awk_node *expr_list(int fl)
{
    awk_node *first = expr(fl), **t = &first->next;
    while (accept(T_COMMA)) {
        awk_node *a = expr(fl);
        *t = a;
        t = &a->next;
    }
    return first;
}

// --- statements

bool ends_simple(int p) { return p == T_SEMI || p == T_NL || p == T_RBRACE || p == T_EOF; }

void end_simple()
{
    int p = peek();
    if (p == T_SEMI || p == T_NL)
        next();
    else if (p != T_RBRACE && p != T_EOF)
        syntax_error(la[0]);
}

void print_statement(uint8_t op)
{
    awk_node *args = nullptr;
    int p = peek();
    bool redirect = (p == T_REL && la[0].sub == CMP_GT) || p == T_APPEND || p == T_PIPE;
    if (!ends_simple(p) && !redirect) {
        if (p == T_LPAREN) {
            // "(a, b)" is the whole list; "(a) b" starts an expression.
            next();
            awk_node *first = expr_list(0);
            expect(T_RPAREN);
            if (first->next && peek() != T_IN) {
                args = first;
            } else if (first->next) {
                next();
                awk_node *l = node(X_CONCAT, nullptr, nullptr, 1);
                l->left = first;
                pending_primary = node(X_IN, l, array_name());
            } else {
                pending_primary = first;
            }
        }
        if (!args) {
            int q = peek();
            if (pending_primary && (ends_simple(q) || (q == T_REL && la[0].sub == CMP_GT) ||
                                    q == T_APPEND || (q == T_PIPE && peek2() != T_GETLINE))) {
                args = pending_primary;
                pending_primary = nullptr;
            } else {
                args = expr_list(NO_GT);
            }
        }
    }
    awk_node *n = append(op, args);
    for (awk_node *a = args; a; a = a->next)
        n->flags |= a->flags & NODE_IMPURE;
    p = peek();
    if (p == T_REL && la[0].sub == CMP_GT)
        n->sub = 'w';
    else if (p == T_APPEND)
        n->sub = 'a';
    else if (p == T_PIPE)
        n->sub = '|';
    if (n->sub) {
        next();
        n->right = concat_expr(NO_GT);
    }
    if (op == S_PRINTF && !args)
        syntax_error(cur);
}

void statement();

// A loop body with its own break and continue targets.
void loop_body(awk_node *brk, awk_node *cont)
{
    awk_node *ob = break_target, *oc = continue_target;
    break_target = brk;
    continue_target = cont;
    skip_nl();
    statement();
    break_target = ob;
    continue_target = oc;
}

awk_node *label() { return node(S_NOP); }

void place(awk_node *l)
{
    *tail = l;
    tail = &l->next;
    stmts->push_back(l);
}

void simple_statement()
{
    token t = la[0];
    switch (peek()) {
    case T_PRINT: case T_PRINTF:
        next();
        print_statement(t.type == T_PRINT ? S_PRINT : S_PRINTF);
        return;
    case T_DELETE: {
        next();
        awk_node *a = array_name();
        awk_node *sub = nullptr;
        if (accept(T_LBRACKET))
            sub = subscript();
        impure(append(S_DELETE, a, sub));
        return;
    }
    case T_NEXT: case T_NEXTFILE:
        next();
        append(t.type == T_NEXT ? S_NEXT : S_NEXTFILE);
        return;
    case T_EXIT: case T_RETURN:
        next();
        if (t.type == T_RETURN && !cur_func)
            syntax_error(t);
        append(t.type == T_EXIT ? S_EXIT : S_RETURN, ends_simple(peek()) ? nullptr : expr(0));
        return;
    case T_BREAK: case T_CONTINUE:
        next();
        append(S_JUMP)->right = t.type == T_BREAK ? break_target : continue_target;
        return;
    }
    append(S_EXPR, expr(0));
}

void statement()
{
    if (stack_exhausted()) {
        awk_line = lex_line;
        awk_fatal("Statement nesting too deep");
    }
    switch (peek()) {
    case T_LBRACE:
        next();
        for (;;) {
            while (peek() == T_NL || peek() == T_SEMI)
                next();
            if (accept(T_RBRACE))
                return;
            if (peek() == T_EOF)
                syntax_error(la[0]);
            statement();
        }
    case T_SEMI:
        next();
        return;
    case T_IF: {
        next();
        expect(T_LPAREN);
        awk_node *c = expr(0);
        expect(T_RPAREN);
        skip_nl();
        awk_node *br = append(S_BRANCH, c);
        statement();
        while (peek() == T_NL || (peek() == T_SEMI && peek2() == T_ELSE))
            next();
        awk_node *else_label = label();
        br->right = else_label;
        if (accept(T_ELSE)) {
            skip_nl();
            awk_node *j = append(S_JUMP);
            place(else_label);
            statement();
            awk_node *end = label();
            j->right = end;
            place(end);
        } else {
            place(else_label);
        }
        return;
    }
    case T_WHILE: {
        next();
        expect(T_LPAREN);
        awk_node *c = expr(0);
        expect(T_RPAREN);
        awk_node *br = append(S_BRANCH, c);
        awk_node *end = label();
        if (peek() == T_SEMI) {
            next();
        } else {
            loop_body(end, br);
        }
        append(S_JUMP)->right = br;
        br->right = end;
        place(end);
        return;
    }
    case T_DO: {
        next();
        awk_node *top = label(), *cont = label(), *end = label();
        place(top);
        loop_body(end, cont);
        while (peek() == T_NL || peek() == T_SEMI)
            next();
        expect(T_WHILE);
        expect(T_LPAREN);
        awk_node *c = expr(0);
        expect(T_RPAREN);
        place(cont);
        append(S_BRANCH, c, top, 1);
        place(end);
        end_simple();
        return;
    }
    case T_FOR: {
        next();
        expect(T_LPAREN);
        awk_node *init = peek() == T_SEMI ? nullptr : expr(0);
        if (init && peek() == T_RPAREN && init->op == X_IN && init->left->op != X_CONCAT &&
            is_lvalue(init->left)) {
            next();
            awk_node *slot = hidden_slot();
            awk_node *w = append(S_WALK_INIT, init->left, init->right);
            w->u.node = slot;
            awk_node *step = append(S_WALK_NEXT, init->left);
            step->u.node = slot;
            awk_node *end = label();
            loop_body(end, step);
            append(S_JUMP)->right = step;
            step->right = end;
            place(end);
            return;
        }
        if (init)
            append(S_EXPR, init);
        expect(T_SEMI);
        skip_nl();
        awk_node *c = peek() == T_SEMI ? nullptr : expr(0);
        expect(T_SEMI);
        skip_nl();
        awk_node *step = peek() == T_RPAREN ? nullptr : expr(0);
        expect(T_RPAREN);
        awk_node *top = c ? append(S_BRANCH, c) : label();
        if (!c)
            place(top);
        awk_node *cont = label(), *end = label();
        loop_body(end, cont);
        place(cont);
        if (step)
            append(S_EXPR, step);
        append(S_JUMP)->right = top;
        if (c)
            top->right = end;
        place(end);
        return;
    }
    }
    simple_statement();
    end_simple();
}

void function_definition()
{
    token t = next();
    if (t.type != T_NAME && t.type != T_FUNC_NAME)
        syntax_error(t);
    awk_func *f = get_func(t.str, t.len);
    if (hash_find(&awk_globals, t.str, t.len, false)) {
        awk_line = t.line;
        awk_fatal("Unexpected token");
    }
    expect(T_LPAREN);
    params->clear();
    if (!accept(T_RPAREN)) {
        do {
            skip_nl();
            if (peek() != T_NAME)
                syntax_error(la[0]);
            params->push_back(next().str);
        } while (accept(T_COMMA));
        expect(T_RPAREN);
    }
    skip_nl();
    f->defined = true;
    f->body = nullptr;
    f->nparams = f->nlocals = int(params->size());
    cur_func = f;
    tail = &f->body;
    if (peek() != T_LBRACE)
        syntax_error(la[0]);
    statement();
    cur_func = nullptr;
    params->clear();
}

// The first statement at or after a target that is neither a label nor
// a jump (a jump is followed to where it goes).
awk_node *past_labels(awk_node *n)
{
    for (int hops = 0; n && (n->op == S_NOP || n->op == S_JUMP) && hops < 64; hops++)
        n = n->op == S_NOP ? n->next : n->right;
    return n;
}

} // namespace

void add_awk_source(const char *name, char *text)
{
    uint32_t lines = 1;
    for (const char *p = program_text->empty() ? "" : program_text->data(); *p; p++)
        lines += *p == '\n';
    if (!program_text->empty())
        program_text->pop_back(); // the terminating NUL
    sources->push_back({name, lines});
    program_text->insert(program_text->end(), text, text + strlen(text));
    program_text->push_back('\n');
    program_text->push_back('\0');
}

const char *awk_source_of(uint32_t line, unsigned *local_line)
{
    size_t i = sources->size();
    while (i > 1 && (*sources)[i - 1].first_line > line)
        i--;
    if (!i) {
        *local_line = line;
        return "cmd. line";
    }
    *local_line = line - (*sources)[i - 1].first_line + 1;
    return (*sources)[i - 1].name;
}

awk_var *awk_global(const char *name) { return hash_find(&awk_globals, name, strlen(name), true); }

void compile_program()
{
    lp = program_text->data();
    awk_node **begin_tail = &awk_prog.begin, **main_tail = &awk_prog.main, **end_tail = &awk_prog.end;
    for (;;) {
        int p = peek();
        if (p == T_NL || p == T_SEMI) {
            next();
            continue;
        }
        if (p == T_EOF)
            break;
        if (p == T_BEGIN || p == T_END) {
            next();
            tail = p == T_BEGIN ? begin_tail : end_tail;
            if (peek() != T_LBRACE)
                syntax_error(la[0]);
            statement();
            (p == T_BEGIN ? begin_tail : end_tail) = tail;
            continue;
        }
        if (p == T_FUNC || p == T_FUNCTION) {
            next();
            function_definition();
            continue;
        }
        tail = main_tail;
        if (p == T_LBRACE) {
            statement();
        } else {
            awk_node *pat = expr(0);
            awk_node *test = append(S_TEST, pat);
            if (accept(T_COMMA)) {
                skip_nl();
                test->u.node = expr(0);
            }
            if (peek() == T_LBRACE)
                statement();
            else
                append(S_PRINT);
            awk_node *after = label();
            test->right = after;
            place(after);
        }
        main_tail = tail;
    }
    for (awk_node *n : *stmts) {
        if (n->op == S_BRANCH || n->op == S_JUMP || n->op == S_TEST || n->op == S_WALK_NEXT)
            n->right = past_labels(n->right);
    }
    for (awk_node *n : *stmts)
        n->next = past_labels(n->next);
    awk_prog.begin = past_labels(awk_prog.begin);
    awk_prog.main = past_labels(awk_prog.main);
    awk_prog.end = past_labels(awk_prog.end);
    for (uint32_t i = 0; i <= func_table.mask && func_table.buckets; i++)
        for (awk_elem *e = func_table.buckets[i]; e; e = e->next) {
            auto *f = static_cast<awk_func *>(e->value.extra.p);
            f->body = past_labels(f->body);
        }
    stmts->clear();
    stmts->shrink_to_fit();
}
