// awk: the pieces shared by the compiler (awk_parse.cpp), the interpreter
// (awk_run.cpp) and the built-in functions and input/output (awk_builtins.cpp).
//
// The program is compiled once into trees of awk_node: expressions are
// trees, statements are chains linked by `next` (branches and jumps point
// into the chain). Values are awk_var; strings are always NUL-terminated
// and carry their length.
#pragma once
#include "common/common.h"

#include <cstdint>
#include <cstdio>
#include <regex.h>

// Value flags.
enum : uint16_t {
    VF_NUMBER = 0x0001,   // holds a number
    VF_ARRAY = 0x0002,    // holds an array
    VF_FMT = 0x0004,      // cached string made with CONVFMT (valid for convfmt_gen)
    VF_CACHED = 0x0100,   // the other form is computed and stored
    VF_USER = 0x0200,     // string from input: a number if it looks like one
    VF_SPECIAL = 0x0400,  // assigning it calls on_special_assign
    VF_WALK = 0x0800,     // holds a for-in key list
    VF_FIXED = 0x1000,    // string lies in shared storage, never freed here
    VF_ARGUMENT = 0x2000, // a function argument; extra.parent is the caller's value
    VF_CHANGED = 0x4000,  // assigned at least once
};

struct awk_hash;
struct awk_walk;

struct awk_var {
    uint16_t flags;
    uint16_t fmt_gen; // convfmt_gen when a VF_FMT string was cached
    uint32_t len;     // length of string
    double number;
    char *string; // NUL-terminated; none for ""
    union {
        awk_hash *array;
        awk_var *parent;
        awk_walk *walk;
        void *p;
    } extra;
};

struct awk_elem {
    awk_elem *next;
    uint32_t hash, klen;
    awk_var value;
    char key[1];
};

struct awk_hash {
    uint32_t count, mask; // mask + 1 buckets
    awk_elem **buckets;
};

// A compiled regular expression; literal holds the text of a pattern
// without special characters, matched by plain search.
struct awk_regex {
    regex_t re;
    regex_t re_icase;
    bool icase_made;
    bool plain; // literal is the whole pattern
    char *source;
    char *literal;
    uint32_t litlen;
};

// Field and record splitter (FS, RS, split's separator): one character
// (0: every character / paragraph mode) or a regular expression.
struct awk_splitter {
    int c;
    awk_regex *re; // none for the one-character forms
};

struct awk_func;

struct awk_node {
    uint8_t op;
    uint8_t sub;
    uint16_t flags; // NODE_ flags
    uint32_t line;
    awk_node *left, *right, *next;
    union {
        awk_var *var;
        int index;
        awk_func *func;
        awk_regex *re;
        awk_node *node;
    } u;
};

enum : uint16_t {
    NODE_IMPURE = 1,      // evaluating it may change variables or input
    NODE_LATE_IMPURE = 2, // an argument after the first is impure
    NODE_RANGE_OPEN = 4,  // run-time mark of an open range pattern
};

struct awk_func {
    awk_node *body;
    int nparams;
    int nlocals; // parameters plus hidden for-in slots
    bool defined;
    const char *name;
};

// Operations. Expressions first, then the statements of chains.
enum : uint8_t {
    X_CONST, X_VAR, X_NF, X_LOCAL, X_FIELD, X_ELEM, X_IN, X_ASSIGN, X_COND, X_AND, X_OR,
    X_NOT, X_MATCH, X_REGEX, X_CMP, X_CONCAT, X_ARITH, X_NEG, X_PLUS, X_PREINC, X_PREDEC,
    X_POSTINC, X_POSTDEC, X_CALL, X_BUILTIN, X_GETLINE,
    S_EXPR, S_PRINT, S_PRINTF, S_BRANCH, S_JUMP, S_NOP, S_WALK_INIT, S_WALK_NEXT, S_DELETE,
    S_NEXT, S_NEXTFILE, S_EXIT, S_RETURN, S_TEST,
};

// Comparison kinds (X_CMP sub).
enum : uint8_t { CMP_LT, CMP_LE, CMP_GT, CMP_GE, CMP_EQ, CMP_NE };

// Getline kinds (X_GETLINE sub).
enum : uint8_t { GL_PLAIN, GL_FILE, GL_CMD };

// Built-in functions (X_BUILTIN sub), in the order of their name table.
enum : uint8_t {
    B_AND, B_ATAN2, B_CLOSE, B_COMPL, B_COS, B_EXP, B_FFLUSH, B_GENSUB, B_GSUB, B_INDEX, B_INT,
    B_LENGTH, B_LOG, B_LSHIFT, B_MATCH, B_OR, B_RAND, B_RSHIFT, B_SIN, B_SPLIT, B_SPRINTF,
    B_SQRT, B_SRAND, B_STRFTIME, B_SUB, B_SUBSTR, B_SYSTEM, B_SYSTIME, B_TOLOWER, B_TOUPPER,
    B_XOR, B_COUNT
};

// Results of a chain run.
enum : int { RUN_END = 0, RUN_NEXT, RUN_NEXTFILE, RUN_EXIT, RUN_RETURN };

// --- compiler (awk_parse.cpp)
struct awk_program {
    awk_node *begin, *main, *end;
    bool uses_rt;
};
extern awk_program awk_prog;
extern awk_hash awk_globals; // variables by name
void add_awk_source(const char *name, char *text);
void compile_program();
// Program name and line of a node's line number (for messages).
const char *awk_source_of(uint32_t line, unsigned *local_line);
awk_regex *make_regex(const char *pattern, size_t len);
awk_var *awk_global(const char *name);

// --- interpreter (awk_run.cpp)
extern uint32_t awk_line; // line of the statement being run
[[noreturn]] void awk_fatal(const char *fmt, ...) KV_PRINTF(1, 2);
[[noreturn]] void awk_fatal_sys(const char *fmt, ...) KV_PRINTF(1, 2);
bool stack_exhausted(); // deep recursion or nesting is near the end of the stack

extern awk_var *v_CONVFMT, *v_OFMT, *v_FS, *v_OFS, *v_ORS, *v_RS, *v_RT, *v_FILENAME, *v_SUBSEP,
    *v_ARGIND, *v_ARGC, *v_ARGV, *v_ERRNO, *v_FNR, *v_NR, *v_NF, *v_IGNORECASE, *v_ENVIRON,
    *v_RSTART, *v_RLENGTH, *v_ZERO;
extern uint16_t convfmt_gen;
extern bool awk_icase;
extern awk_var *awk_frame; // locals of the running function
extern int awk_unwinding;  // RUN_NEXT or RUN_EXIT raised inside a function

double var_number_slow(awk_var *v);
inline double var_number(awk_var *v)
{
    return (v->flags & (VF_NUMBER | VF_CACHED)) ? v->number : var_number_slow(v);
}
const char *var_string_slow(awk_var *v);
inline const char *var_string(awk_var *v)
{
    if (!(v->flags & VF_NUMBER))
        return v->string ? v->string : "";
    return var_string_slow(v);
}
bool is_numeric(awk_var *v);
bool var_true(awk_var *v);
void clear_value(awk_var *v);
void set_number_slow(awk_var *v, double d);
inline void set_number(awk_var *v, double d)
{
    if (!(v->flags & (VF_ARRAY | VF_SPECIAL)) && !v->string) {
        v->number = d;
        v->flags = VF_NUMBER | VF_CHANGED;
        return;
    }
    set_number_slow(v, d);
}
void set_string(awk_var *v, const char *s, size_t n, bool user = false);
void adopt_string(awk_var *v, char *s, size_t n); // takes a malloc'ed string
void copy_value(awk_var *dest, awk_var *src);
void on_special_assign(awk_var *v);
// Frees a temporary's string.
inline void release(awk_var *t)
{
    if (t->string && !(t->flags & VF_FIXED))
        free(t->string);
}
// Copies a string out of a value that is not a temporary, so that it
// survives what is evaluated next.
void own_value(awk_var *t, awk_var *v);

awk_hash *as_array(awk_var *v);
awk_var *hash_find(awk_hash *h, const char *key, size_t len, bool create);
void hash_delete(awk_hash *h, const char *key, size_t len);
void hash_clear(awk_hash *h);
size_t format_number(char *buf, size_t size, const char *fmt, double d, bool int_shortcut);
// The digits of d's integer part, |d| < 9.2e18.
size_t integer_text(char *buf, double d);
// d by a format holding one numeric conversion (CONVFMT, OFMT).
size_t format_one_number(char *buf, size_t size, const char *fmt, double d);

awk_var *eval(awk_node *n, awk_var *t);
double eval_num(awk_node *n);
bool eval_bool(awk_node *n);
awk_var *lvalue(awk_node *n);
int run_chain(awk_node *n);
void concat_values(awk_node *n, awk_var *t); // joins a list (with SUBSEP when sub is 1)

// Fields and records.
awk_var *get_field(int k);
awk_var *record_value(); // $0, rebuilt from the fields when they changed
void set_record(const char *s, size_t n);
void split_all_fields();

// --- numeric functions (awk_math.cpp)
double awk_exp(double x);
double awk_log(double x);
double awk_sin(double x);
double awk_cos(double x);
double awk_atan2(double y, double x);
double awk_pow(double x, double y);

// --- built-ins and input/output (awk_builtins.cpp)
extern awk_splitter fs_splitter, rs_splitter;
void make_splitter(const char *text, size_t len, awk_splitter *s);
struct split_cursor {
    const char *p, *end;
    const char *start;
    bool more;
    bool paragraph;
    const awk_splitter *sp;
};
void split_begin(split_cursor &c, const char *s, size_t n, const awk_splitter *sp);
bool split_next(split_cursor &c, const char **field, size_t *flen);
bool regex_search(awk_regex *r, const char *s, size_t len, size_t from, regmatch_t *m, int nm);
awk_regex *regex_of(awk_node *n);
bool match_node(awk_node *re, const char *s, size_t len);
awk_var *call_builtin(awk_node *n, awk_var *t);
awk_var *do_getline(awk_node *n, awk_var *t);
void do_print(awk_node *n);
void init_streams();
void close_all_streams();
int read_main_record(awk_var *target = nullptr); // 1 read, 0 end, -1 error
void skip_main_file();
bool assign_operand(const char *arg, bool decode);
void decode_escapes(char *dst, const char *src, size_t *len, bool regex);
