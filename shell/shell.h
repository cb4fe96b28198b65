// The command interpreter (sh, ash): shared records and interfaces.
//
// Unwinding. Every non-local exit of the shell is one C++ exception,
// `shell_exception`, carrying one of the `exc_` codes below. It is thrown
// only by raise_exception() (and the wrappers raise_shell_error,
// raise_interrupt). Code that must catch (main loop, built-in runner,
// function call, command substitution parsing, exit path) uses try/catch;
// code that must clean up uses RAII guards (arena_scope, redir_scope,
// function frames), so unwinding releases everything on the way. There is
// no setjmp/longjmp anywhere in the shell.
//
// Signals. The handler (signal_catcher) only sets flags: got_signal[n],
// pending_signal and interrupt_pending, all volatile sig_atomic_t. The
// flags are turned into exceptions at safe points by check_interrupts():
// after each evaluated node, after every read and wait that returns EINTR,
// and inside long loops (globbing). While interrupts_off is positive a
// safe point leaves the flag for later; interrupts_on() at level 0 then
// delivers it. A forked child resets its handlers as it needs.
//
// Memory. Parse trees and expansion results live in the shell arena, a
// stack of blocks with marks; a command releases its mark when it ends
// (also when unwinding, through arena_scope). Function bodies are deep
// copies in their own heap block with a reference count.
#pragma once
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/lazy.h"

// ---- exceptions --------------------------------------------------------
enum exc_code : int { exc_interrupt = 0, exc_error = 1, exc_exec = 3, exc_exit = 4, exc_signal = 5 };
struct shell_exception {
    int code;
};
[[noreturn]] void raise_exception(int code);
[[noreturn]] void raise_shell_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void raise_shell_error_code(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void raise_interrupt();
void shell_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void vshell_message(const char *fmt, va_list ap);

extern int interrupts_off;
extern volatile sig_atomic_t interrupt_pending;
extern volatile sig_atomic_t pending_signal;
extern volatile sig_atomic_t got_signal[65];
extern volatile sig_atomic_t exception_on_signal;
inline void interrupts_hold() { ++interrupts_off; }
void interrupts_on();
void force_interrupts_on();
// A safe point: delivers a pending interrupt when interrupts are on.
inline void check_interrupts()
{
    if (interrupt_pending && interrupts_off == 0)
        raise_interrupt();
}
struct interrupts_guard {
    interrupts_guard() { interrupts_hold(); }
    ~interrupts_guard() { --interrupts_off; }
};

// ---- arena ---------------------------------------------------------------
struct arena_mark {
    void *block;
    size_t used;
};
void *arena_alloc(size_t n);
char *arena_strdup(const char *s);
char *arena_strndup(const char *s, size_t n);
arena_mark arena_get_mark();
void arena_release(arena_mark m);
struct arena_scope {
    arena_mark m = arena_get_mark();
    ~arena_scope() { arena_release(m); }
};

// Heap wrappers raising "memory exhausted".
char *sh_strdup(const char *s);
void *sh_malloc(size_t n);

// ---- marker bytes in word texts ----------------------------------------
enum : unsigned char {
    mark_escape = 0x81,
    mark_var = 0x82,
    mark_end_var = 0x83,
    mark_backq = 0x84,
    mark_backq_quoted = 0x85,
    mark_arith = 0x86,
    mark_end_arith = 0x87,
    mark_quote = 0x88,
};
inline bool is_marker(int c) { return c >= 0x81 && c <= 0x88; }
enum : int {
    var_sub_normal = 1, var_sub_minus, var_sub_plus, var_sub_question, var_sub_assign,
    var_sub_trim_right, var_sub_trim_right_max, var_sub_trim_left, var_sub_trim_left_max,
    var_sub_length,
    var_sub_type_mask = 0x0f, var_sub_colon = 0x10, var_sub_quoted = 0x80,
};

// ---- parse tree ------------------------------------------------------------
enum node_kind : uint8_t {
    node_command, node_pipe, node_redir, node_background, node_subshell,
    node_and, node_or, node_sequence, node_if, node_while, node_until, node_for,
    node_case, node_case_item, node_function_def, node_word,
    node_to, node_clobber, node_from, node_from_to, node_append,
    node_to_fd, node_from_fd, node_here_literal, node_here_expand,
    node_not, node_list,
};
inline bool is_redirection(int k) { return k >= node_to && k <= node_here_expand; }

// One record for every kind; the roles of the fields by kind:
//   command:     a = assignments (words), b = arguments (words), c = redirections; num = line
//   pipe:        a = commands (node_list chain), num = background flag
//   redir, background, subshell: a = body, c = redirections
//   and, or, sequence: a = left, b = right
//   if:          a = test, b = then-part, c = else-part (or a further if)
//   while/until: a = condition, b = body
//   for:         a = words, b = body, text = variable name
//   case:        a = subject word, b = items (case_item chain through next)
//   case_item:   next = next item, a = patterns (words), b = body
//   function_def: text = name, a = body
//   word:        next, text = marked-up text, a = command substitutions (node_list chain)
//   to ... append: next, num = descriptor, a = target word, text = expanded file name
//   to_fd/from_fd: next, num = descriptor, dupfd = duplicated one (-1 for "-"), a = target word or none
//   here_literal/here_expand: next, num = descriptor, a = document word
//   not:         a = command
//   list:        next, a = node
struct node {
    node_kind kind;
    int num;
    int dupfd;
    node *next;
    node *a, *b, *c;
    char *text;
};
node *new_node(node_kind k);

struct function_body {
    int refs;
    node *tree;
    std::vector<char> store; // the copied nodes and strings
};
function_body *copy_to_function_body(node *tree);
void release_function_body(function_body *f);
char *render_command_text(node *tree); // heap string

// ---- parser and aliases --------------------------------------------------
extern node *const end_of_input_tree;
node *parse_command_line(bool interactive);
node *parse_string_list(); // for evaluate_string
node *parse_as_document(const char *text);
void reset_parser();
extern int parser_line;       // line of the current token's start
extern int input_line;        // line counter of the current input

struct alias_entry {
    alias_entry *next;
    char *name;
    char *value;
    int flags;
};
enum { alias_in_use = 1, alias_dead = 2 };
alias_entry *lookup_alias(const char *name, bool skip_in_use);
void set_alias(const char *name, const char *value);
int remove_alias(const char *name);
void remove_all_aliases();
void print_alias(alias_entry *a);
void for_each_alias(void (*fn)(alias_entry *));
bool is_reserved_word(const char *s);
void free_alias_if_dead(alias_entry *a);

// ---- input -----------------------------------------------------------------
constexpr int end_of_alias = -129;
constexpr int end_of_input = -130;
int next_input_char();
void unget_input_char();
void unget_input_char_value(int c);
void push_input_string(const char *text, alias_entry *alias);
int push_input_file(const char *path, int flags); // 1 push, 2 missing ok
void push_input_text(const char *text);
void pop_input_source();
void pop_all_input_sources();
bool input_is_stdin_fd();
int input_fd();
void set_prompt(int which);
extern bool prompt_wanted, prompt_pending;
extern int last_char_read;
// While set, every character read is appended (and taken off again when it
// is given back): the source text of a here-document delimiter.
extern std::string *raw_capture;
// The interactive shell's line editor, used when descriptor 0 is a terminal
// (otherwise lines are read with read(2)).
extern struct line_edit_state *line_editor;
void close_script_fd();

// ---- expansion -----------------------------------------------------------
enum : int {
    exp_full = 0x01, exp_tilde = 0x02, exp_assign = 0x04, exp_redir = 0x08, exp_pattern = 0x10,
};
// Expands a word into fields appended to out (arena strings).
void expand_word(node *word, std::vector<char *> *out, int flags);
char *expand_single(node *word, int flags);     // one field, no splitting
std::string expand_here_document(node *word);  // expanding here-document body
bool case_match(node *pattern, const char *subject);
int64_t arith_evaluate(const char *text, int *error);
int64_t arith_with_messages(const char *text);
extern int back_exit_status;
bool glob_magic(const char *s);
bool pattern_match(const char *pattern, const char *s, size_t n);

// ---- variables and options -----------------------------------------------
enum : int {
    var_exported = 0x01, var_readonly = 0x02, var_fixed_record = 0x04, var_fixed_text = 0x08,
    var_arena_text = 0x10, var_unset = 0x20, var_no_hook = 0x40, var_no_store = 0x80,
    var_handed_over = 0x100,
};
struct shell_var {
    shell_var *next;
    int flags;
    char *text; // "name=value" (or "name" when unset)
    void (*hook)(const char *value);
};
const char *lookup_var(const char *name);          // set value or none
shell_var *find_var(const char *name);
void set_variable(const char *name, const char *value, int flags);
void set_variable_text(const char *text, int flags);
void set_var_int(const char *name, long long v);
int unset_variable(const char *name);
std::vector<char *> list_variables(int on, int off); // texts of matching variables
char **build_environment();                          // heap vector of exported texts
std::string single_quote(const char *s);
bool is_valid_name(const char *s, size_t n);
const char *ifs_value(); // IFS or " \t\n" when unset
void init_variables(char **envp);
// Local variables: a frame per function call (and per command with
// assignments before it); ending it restores the variables, or with keep
// leaves their values.
void *push_local_frame();
void pop_local_variables(void *saved, bool keep = false);
void make_local(const char *arg, int flags); // "name", "name=value" or "-"
struct local_frame {
    void *saved = push_local_frame();
    bool done = false;
    void end(bool keep)
    {
        if (!done)
            pop_local_variables(saved, keep);
        done = true;
    }
    ~local_frame() { end(false); }
};

struct positional_params {
    int count = 0;
    char **params = nullptr;
    bool owned = false;
};
extern positional_params params;
extern char *arg0;
void set_params(char **argv);
void free_params(positional_params &p);

enum { opt_errexit, opt_noglob, opt_ignoreeof, opt_interactive, opt_monitor, opt_noexec,
       opt_stdin, opt_xtrace, opt_verbose, opt_noclobber, opt_allexport, opt_notify,
       opt_nounset, opt_vi, opt_count };
extern char sh_opt[opt_count];
extern const char opt_letters[opt_count];
extern const char *const opt_names[opt_count];
int parse_options(char ***argvp, bool cmdline, bool *login, char **minus_c_flag);
void apply_option_changes();
std::string option_letters();

// ---- built-ins -------------------------------------------------------------
using builtin_fn = int (*)(int argc, char **argv);
struct builtin_record {
    const char *name; // first character: flag digit
    builtin_fn fn;
};
enum { builtin_special = 1, builtin_regular = 2, builtin_assign = 4 };
const builtin_record *find_builtin(const char *name);
inline int builtin_flags(const builtin_record *b) { return b->name[0] - '0'; }
int builtin_getopt(char **argv, const char *optstring); // 0 at the end
extern char *builtin_optarg;
extern char **builtin_argptr;
void reset_builtin_getopt(char **argv);
int echo_command(int argc, char **argv);
int test_command(int argc, char **argv);
int run_kill(int argc, char **argv);

// ---- evaluation ------------------------------------------------------------
enum { eval_exit = 1, eval_tested = 2 };
enum { skip_break = 1, skip_continue = 2, skip_func = 4, skip_file = 8, skip_errexit = 16 };
extern int exit_status, skip_state, skip_count, loop_depth, function_depth;
extern bool in_dot_file; // return ends a sourced file, not a function
extern unsigned trees_evaluated; // commands run by the main loop and eval
extern const char *command_name;
extern int error_line;
void evaluate_tree(node *n, int flags);
int evaluate_string(const char *text, int mask);
[[noreturn]] void exit_shell();
// In a forked child: ends the child for an exception instead of unwinding
// into the parent's frames.
[[noreturn]] void child_exception(const shell_exception &e);
std::string command_full_path(const char *name, int index, const char *path = nullptr);
void run_pending_traps();
[[noreturn]] void shell_exec(char **argv, const char *path, int idx, char **env);
int main_loop(bool top);

enum { cmd_none = -1, cmd_external = 0, cmd_function = 1, cmd_builtin = 2 };
struct command_entry {
    int kind = cmd_none;
    int index = -1;
    function_body *func = nullptr;
    const builtin_record *builtin = nullptr;
};
enum { lookup_report = 1, lookup_abs = 2, lookup_nofunc = 4 };
void find_command(const char *name, command_entry *e, int flags, const char *path);
void path_changed(const char *value);
void define_function(const char *name, node *body);
bool unset_function(const char *name);
void hash_after_cd();
const char *path_entry(const char **p, std::string &out); // next PATH candidate dir
int hash_command(int argc, char **argv);
int type_command(int argc, char **argv);
int command_lookup_for_type(const char *name, command_entry *e, bool *from_hash, const char *path);
// type's report on each name (brief: command -v's form); status 127 when
// one was not found.
int describe_commands(char **names, bool brief, const char *path);
int command_command(int argc, char **argv);
// Where in the argument at OPTIND getopts goes on (0: at its start);
// assigning OPTIND resets it.
extern int getopts_offset;

// ---- redirections ---------------------------------------------------------
void expand_redirections(node *r);
void apply_redirections(node *r, int flags); // 1 push and save
int apply_redirections_safe(node *r, int flags);
void restore_redirections(bool drop);
void pop_all_redirections(bool drop);
extern int trace_fd;

// ---- traps and signals ----------------------------------------------------
extern char *trap_texts[65];
void set_signal_disposition(int sig);
void hard_ignore_signal(int sig);
void reset_traps_in_child();
extern int subshell_level;
extern bool have_minus_c, reads_stdin;

// ---- jobs -------------------------------------------------------------------
struct proc_status {
    pid_t pid;
    int status; // -1 while running
    char *cmd;
};
struct job {
    proc_status *procs;
    proc_status first;
    int stop_status;
    uint16_t nprocs;
    uint8_t state;  // job_running, job_stopped, job_done
    uint8_t flags;  // job_ flags below
    job *prev;      // next older in the current-job list
};
enum { job_running = 0, job_stopped = 1, job_done = 2 };
enum { job_sigint = 1, job_controlled = 2, job_waited = 4, job_used = 8, job_changed = 0x10 };
enum { fork_fg = 0, fork_bg = 1, fork_nojob = 2 };
job *make_job(node *tree, int nprocs);
pid_t fork_shell(job *j, node *tree, int mode);
int wait_for_job(job *j);
pid_t vfork_exec(job *j, node *tree, char **argv, char **env, const char *path, int idx);
int reap_children(bool block, job *report);
void set_job_control(bool on);
void show_changed_jobs(FILE *f);
bool stopped_jobs_warning();
extern int job_warning;
extern pid_t last_background_pid;
extern pid_t root_pid;
extern bool job_control;
int jobs_command(int argc, char **argv);
int fg_command(int argc, char **argv);
int wait_command(int argc, char **argv);
int kill_command(int argc, char **argv);
void free_all_jobs();

// ---- misc -----------------------------------------------------------------
extern lazy<std::string> current_dir; // logical current directory
int sh_main(int argc, char **argv);
void out_str(int fd, const char *s);
void out_fmt(int fd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int64_t parse_decimal_or_die(const char *s); // "Illegal number: %s"
