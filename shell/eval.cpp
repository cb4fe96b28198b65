// Evaluation of parse trees: simple commands with lookup (functions,
// built-ins, PATH with remembered locations), pipelines, subshells, lists,
// loops, case, functions, traps, errexit and the exit path.
#include "shell/shell.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

int exit_status, skip_state, skip_count, loop_depth, function_depth;
bool in_dot_file;
unsigned trees_evaluated;
const char *command_name;

// ---- the command hash ----------------------------------------------------------
namespace {
struct hash_entry {
    hash_entry *next;
    int kind;
    int index;
    function_body *func;
    const builtin_record *builtin;
    bool rehash;
    char name[1];
};
hash_entry *cmd_table[31];

unsigned cmd_hash(const char *s)
{
    uint16_t h = uint16_t((unsigned char)*s << 4);
    while (*s)
        h = uint16_t(h + (unsigned char)*s++);
    return (h & 0x7fff) % 31;
}

hash_entry **find_entry(const char *name)
{
    hash_entry **pp = &cmd_table[cmd_hash(name)];
    for (; *pp; pp = &(*pp)->next)
        if (strcmp((*pp)->name, name) == 0)
            return pp;
    return pp;
}

hash_entry *add_entry(const char *name)
{
    hash_entry **pp = find_entry(name);
    if (*pp)
        return *pp;
    size_t n = strlen(name);
    auto *e = static_cast<hash_entry *>(sh_malloc(sizeof(hash_entry) + n));
    memset(e, 0, sizeof *e);
    memcpy(e->name, name, n + 1);
    e->kind = cmd_none;
    *pp = e;
    return e;
}

void delete_entry(hash_entry **pp)
{
    hash_entry *e = *pp;
    *pp = e->next;
    if (e->kind == cmd_function && e->func)
        release_function_body(e->func);
    free(e);
}

// Remembers a command, dropping a function body it replaces.
void store_entry(const char *name, int kind, int index, function_body *f)
{
    interrupts_guard g;
    hash_entry *e = add_entry(name);
    if (e->kind == cmd_function && e->func)
        release_function_body(e->func);
    e->kind = kind;
    e->index = index;
    e->func = f;
    e->rehash = false;
}

// Searches PATH for name starting at entry start; returns the entry index.
int search_path(const char *name, const char *path, int *err_out, std::string *full)
{
    int idx = 0;
    int err = ENOENT;
    const char *p = path;
    std::string cand;
    for (;;) {
        const char *end = strchrnul(p, ':');
        std::string dir(p, size_t(end - p));
        bool opt = dir.find('%') != std::string::npos;
        if (!opt) {
            if (dir.empty())
                cand = name;
            else {
                cand = dir;
                if (cand.back() != '/')
                    cand += '/';
                cand += name;
            }
            struct stat st;
            if (stat(cand.c_str(), &st) == 0) {
                if (S_ISREG(st.st_mode)) {
                    if (full)
                        *full = cand;
                    return idx;
                }
                err = EACCES;
            } else if (errno != ENOENT && errno != ENOTDIR)
                err = errno;
        }
        if (!*end)
            break;
        p = end + 1;
        idx++;
    }
    *err_out = err;
    return -1;
}
} // namespace

void find_command(const char *name, command_entry *e, int flags, const char *path)
{
    *e = command_entry{};
    if (strchr(name, '/')) {
        e->kind = cmd_external;
        e->index = -1;
        if (flags & lookup_abs) {
            struct stat st;
            if (stat(name, &st) < 0)
                e->kind = cmd_none;
        }
        return;
    }
    const char *pathval = lookup_var("PATH");
    if (!pathval)
        pathval = "";
    bool own_path = path == pathval || (path && strcmp(path, pathval) == 0);
    if (!path)
        path = pathval, own_path = true;
    hash_entry **pp = find_entry(name);
    hash_entry *h = *pp;
    if (h) {
        bool excluded = (h->kind == cmd_external && !own_path) || (h->kind == cmd_function && (flags & lookup_nofunc));
        if (!excluded && !h->rehash) {
            e->kind = h->kind;
            e->index = h->index;
            e->func = h->func;
            e->builtin = h->builtin;
            return;
        }
    }
    if (const builtin_record *b = find_builtin(name)) {
        e->kind = cmd_builtin;
        e->builtin = b;
        return;
    }
    int err = ENOENT;
    int idx = search_path(name, path, &err, nullptr);
    if (idx >= 0) {
        e->kind = cmd_external;
        e->index = idx;
        if (own_path)
            store_entry(name, cmd_external, idx, nullptr);
        return;
    }
    if (h && own_path && h->kind == cmd_external) {
        interrupts_guard g;
        delete_entry(find_entry(name));
    }
    e->kind = cmd_none;
    if (flags & lookup_report) {
        if (err == ENOENT || err == ENOTDIR)
            shell_message("%s: %s", name, "not found");
        else
            shell_message("%s: %s", name, strerror(err));
    }
}

void path_changed(const char *)
{
    interrupts_guard g;
    for (auto &head : cmd_table) {
        hash_entry **pp = &head;
        while (*pp) {
            if ((*pp)->kind == cmd_external)
                delete_entry(pp);
            else
                pp = &(*pp)->next;
        }
    }
}

void hash_after_cd()
{
    for (auto *head : cmd_table)
        for (hash_entry *e = head; e; e = e->next)
            if (e->kind == cmd_external)
                e->rehash = true;
}

void define_function(const char *name, node *body)
{
    store_entry(name, cmd_function, -1, copy_to_function_body(body));
}

bool unset_function(const char *name)
{
    interrupts_guard g;
    hash_entry **pp = find_entry(name);
    if (*pp && (*pp)->kind == cmd_function) {
        delete_entry(pp);
        return true;
    }
    return false;
}

int command_lookup_for_type(const char *name, command_entry *e, bool *from_hash, const char *path)
{
    hash_entry *h = *find_entry(name);
    *from_hash = !path && h && h->kind == cmd_external && !h->rehash;
    find_command(name, e, lookup_abs, path);
    return e->kind;
}

static std::string full_path_of(const char *name, int index, const char *p = nullptr)
{
    if (!p)
        p = lookup_var("PATH");
    if (!p)
        p = "";
    for (int i = 0;; i++) {
        const char *end = strchrnul(p, ':');
        if (i == index) {
            std::string dir(p, size_t(end - p));
            if (dir.empty())
                return name;
            if (dir.back() != '/')
                dir += '/';
            return dir + name;
        }
        if (!*end)
            return name;
        p = end + 1;
    }
}

std::string command_full_path(const char *name, int index, const char *path) { return full_path_of(name, index, path); }

int hash_command(int, char **argv)
{
    reset_builtin_getopt(argv + 1);
    bool r = false;
    while (int c = builtin_getopt(argv, "r"))
        r = c == 'r';
    char **ap = builtin_argptr;
    if (r) {
        interrupts_guard g;
        path_changed(nullptr);
    }
    if (!*ap) {
        if (!r)
            for (auto *head : cmd_table)
                for (hash_entry *e = head; e; e = e->next)
                    if (e->kind == cmd_external)
                        printf("%s%s\n", full_path_of(e->name, e->index).c_str(), e->rehash ? "*" : "");
        return 0;
    }
    int status = 0;
    for (; *ap; ap++) {
        hash_entry **pp = find_entry(*ap);
        if (*pp && (*pp)->kind == cmd_external) {
            interrupts_guard g;
            delete_entry(pp);
        }
        command_entry e;
        find_command(*ap, &e, lookup_report, nullptr);
        if (e.kind == cmd_none)
            status = 1;
    }
    return status;
}

// ---- executing programs ------------------------------------------------------------
void shell_exec(char **argv, const char *path, int idx, char **env)
{
    pop_all_redirections(true);
    const char *name = argv[0];
    int err = ENOENT;
    auto try_exec = [&](const char *cand) {
        execve(cand, argv, env);
        if (errno == ENOEXEC) {
            int n = 0;
            while (argv[n])
                n++;
            std::vector<char *> v;
            v.push_back(const_cast<char *>("/bin/sh"));
            v.push_back(const_cast<char *>(cand));
            for (int i = 1; i < n; i++)
                v.push_back(argv[i]);
            v.push_back(nullptr);
            execve("/bin/sh", v.data(), env);
        }
        if (errno != ENOENT && errno != ENOTDIR)
            err = errno;
    };
    if (strchr(name, '/'))
        try_exec(name);
    else {
        const char *p = path ? path : "";
        int i = 0;
        for (;;) {
            const char *end = strchrnul(p, ':');
            if (i >= (idx < 0 ? 0 : idx)) {
                std::string dir(p, size_t(end - p));
                if (dir.find('%') == std::string::npos) {
                    std::string cand = dir.empty() ? std::string(name) : dir + (dir.back() == '/' ? "" : "/") + name;
                    try_exec(cand.c_str());
                }
            }
            if (!*end)
                break;
            p = end + 1;
            i++;
        }
    }
    exit_status = err == EACCES ? 126 : err == ENOENT ? 127 : 2;
    raise_shell_error_code(exc_exec, "%s: %s", name, err == ENOENT ? "not found" : strerror(err));
}

// ---- exit path and traps --------------------------------------------------------------
void exit_shell()
{
    int status = exit_status;
    try {
        if (char *t = trap_texts[0]) {
            trap_texts[0] = nullptr;
            evaluate_string(t, 0);
            free(t);
        }
    } catch (const shell_exception &e) {
        if (e.code == exc_exit)
            status = exit_status;
    }
    fflush(stdout);
    fflush(stderr);
    set_job_control(false);
    _exit(status);
}

void child_exception(const shell_exception &e)
{
    if (e.code == exc_error)
        exit_status = 2;
    else if (e.code == exc_interrupt)
        exit_status = 130;
    exit_shell();
}

void run_pending_traps()
{
    pending_signal = 0;
    for (int i = 1; i < 65; i++) {
        if (!got_signal[i])
            continue;
        got_signal[i] = 0;
        if (!trap_texts[i] || !trap_texts[i][0])
            continue;
        int saved = exit_status;
        std::string text = trap_texts[i];
        int r = evaluate_string(text.c_str(), skip_errexit);
        exit_status = saved;
        if (r)
            raise_exception(exc_exit);
    }
}

int evaluate_string(const char *text, int mask)
{
    push_input_text(text);
    struct pop_guard {
        ~pop_guard() { pop_input_source(); }
    } pg;
    for (;;) {
        arena_scope as;
        node *n = parse_command_line(false);
        if (n == end_of_input_tree)
            break;
        if (n)
            trees_evaluated++;
        evaluate_tree(n, 0);
        if (skip_state)
            break;
    }
    skip_state &= mask;
    return skip_state;
}

// The exported variables with the command's assignments exported on top.
char **build_environment_with(const std::vector<char *> &assigns)
{
    std::vector<char *> v = list_variables(var_exported, var_unset);
    for (char *a : assigns) {
        const char *eq = strchr(a, '=');
        size_t n = size_t(eq - a) + 1;
        bool replaced = false;
        for (char *&e : v)
            if (strncmp(e, a, n) == 0 || (strncmp(e, a, n - 1) == 0 && e[n - 1] == 0)) {
                e = a;
                replaced = true;
            }
        if (!replaced)
            v.push_back(a);
    }
    char **env = static_cast<char **>(sh_malloc(sizeof(char *) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); i++)
        env[i] = v[i];
    env[v.size()] = nullptr;
    return env;
}

// ---- simple commands -------------------------------------------------------------------
namespace {
const builtin_record unnamed_builtin{"0", nullptr};

bool looks_like_assignment(const char *s)
{
    const char *eq = strchr(s, '=');
    return eq && is_valid_name(s, size_t(eq - s));
}

// regular: run a special built-in as a regular one (under command)
int run_builtin(const builtin_record *b, int argc, char **argv, bool regular = false)
{
    const char *saved_name = command_name;
    command_name = b->name + 1;
    reset_builtin_getopt(argv + 1);
    int status = 0;
    bool special = (builtin_flags(b) & builtin_special) && !regular;
    try {
        status = b->fn(argc, argv);
        fflush(stdout);
    } catch (const shell_exception &e) {
        fflush(stdout);
        if (ferror(stdout)) {
            status |= 1;
            clearerr(stdout);
        }
        command_name = saved_name;
        exception_on_signal = 0;
        if (e.code == exc_exit)
            throw;
        if (e.code == exc_interrupt)
            status = 130;
        else if (e.code == exc_signal)
            status = pending_signal ? 128 + pending_signal : 2;
        else if (e.code == exc_exec)
            status = exit_status; // exec's own 126 or 127
        else
            status = 2;
        exit_status = status;
        if (e.code == exc_interrupt || special)
            throw;
        interrupts_off = 0;
        return status;
    }
    if (ferror(stdout)) {
        status |= 1;
        clearerr(stdout);
    }
    command_name = saved_name;
    // A trapped signal that came just as the built-in finished (wait with
    // its last job gone) is left to its trap; only an untrapped SIGINT
    // still interrupts.
    if (exception_on_signal && interrupt_pending && !(got_signal[SIGINT] && !trap_texts[SIGINT]))
        interrupt_pending = 0;
    exception_on_signal = 0;
    return status;
}

void call_function(function_body *f, int argc, char **argv, int flags)
{
    // runaway recursion is an error, as in dash, before it is a stack
    // overflow (which comes some thousand calls deeper)
    if (function_depth >= 1000)
        raise_shell_error("Maximum function recursion depth (%d) reached", 1000);
    positional_params saved = params;
    local_frame frame;
    f->refs++;
    function_depth++;
    params.count = argc - 1;
    params.params = argv + 1;
    params.owned = false;
    // the caller's loops are not the function's to break
    struct cleanup {
        function_body *f;
        positional_params saved;
        int loops;
        bool dot;
        ~cleanup()
        {
            function_depth--;
            release_function_body(f);
            free_params(params);
            params = saved;
            skip_state &= ~skip_func;
            loop_depth = loops;
            in_dot_file = dot;
        }
    } c{f, saved, loop_depth, in_dot_file};
    loop_depth = 0;
    in_dot_file = false;
    evaluate_tree(f->tree, flags & eval_tested);
}

void trace_command(const std::vector<char *> &assigns, const std::vector<char *> &args)
{
    std::string s;
    const char *ps4 = lookup_var("PS4");
    static bool expanding; // (the commands of a substitution in it are not traced)
    if (expanding)
        return;
    if (ps4) {
        // expanded; when that fails (after its message) the text as it is
        arena_scope as;
        struct flag {
            flag() { expanding = true; }
            ~flag() { expanding = false; }
        } f;
        try {
            s = expand_here_document(parse_as_document(ps4));
        } catch (const shell_exception &e) {
            if (e.code != exc_error)
                throw;
            s = ps4;
        }
    }
    bool first = true;
    for (char *a : assigns) {
        if (!first)
            s += ' ';
        s += a;
        first = false;
    }
    for (char *a : args) {
        if (!first)
            s += ' ';
        s += a;
        first = false;
    }
    s += '\n';
    out_str(trace_fd, s.c_str());
}

// An external command in a child; the assignments go to its environment.
int run_external(node *n, char **argv, const std::vector<char *> &assigns, const char *path, int idx)
{
    job *j = make_job(n, 1);
    char **env = build_environment_with(assigns);
    struct env_free {
        char **e;
        ~env_free() { free(e); }
    } ef{env};
    vfork_exec(j, n, argv, env, path ? path : lookup_var("PATH"), idx);
    return wait_for_job(j);
}

void eval_simple(node *n, int flags)
{
    arena_scope as;
    back_exit_status = 0;
    error_line = n->num;
    std::vector<char *> args;
    args.reserve(8);
    // (also behind command: command export x=$v)
    bool assign_like = false;
    node *first = n->b;
    while (first && !strcmp(first->text, "command"))
        first = first->next;
    if (first) {
        const builtin_record *b = find_builtin(first->text);
        assign_like = b && (builtin_flags(b) & builtin_assign);
    }
    for (node *w = n->b; w; w = w->next) {
        if (assign_like && w != n->b && w != first && looks_like_assignment(w->text))
            expand_word(w, &args, exp_assign);
        else
            expand_word(w, &args, exp_full | exp_tilde);
    }
    trace_fd = 2;
    expand_redirections(n->c);
    int redir_status = apply_redirections_safe(n->c, 3);
    struct redir_scope {
        bool drop = false;
        ~redir_scope() { restore_redirections(drop); }
    } rs;
    // Assignments before a command hold for that command only: they are
    // locals of a frame of their own, and each one is seen by the next.
    std::vector<char *> assigns;
    std::optional<local_frame> frame;
    if (n->a && n->b)
        frame.emplace();
    for (node *a = n->a; a; a = a->next) {
        std::vector<char *> v;
        expand_word(a, &v, exp_assign);
        char *text = v.empty() ? arena_strdup("") : v[0];
        assigns.push_back(text);
        if (frame)
            make_local(text, 0);
        else if (redir_status == 0)
            set_variable_text(text, 0);
    }
    if (sh_opt[opt_xtrace])
        trace_command(assigns, args);
    args.push_back(nullptr);
    int argc = int(args.size()) - 1;
    char **argv = args.data();
    if (argc == 0) {
        // the words expanded to nothing: the assignments stay
        if (frame)
            frame->end(true);
        exit_status = redir_status ? redir_status : back_exit_status;
        return;
    }
    const char *lookup_path = nullptr;
    for (char *a : assigns)
        if (strncmp(a, "PATH=", 5) == 0)
            lookup_path = a + 5;
    command_entry cmd;
    find_command(argv[0], &cmd, lookup_report, lookup_path);
    if (cmd.kind == cmd_none) {
        exit_status = 127;
        fflush(stderr);
        return;
    }
    bool special = cmd.kind == cmd_builtin && (builtin_flags(cmd.builtin) & builtin_special);
    if (redir_status) {
        if (special)
            raise_exception(exc_error);
        exit_status = redir_status;
        return;
    }
    if (cmd.kind == cmd_external) {
        if (!(flags & eval_exit) || trap_texts[0]) {
            exit_status = run_external(n, argv, assigns, lookup_path, cmd.index);
            return;
        }
        for (char *a : assigns)
            set_variable_text(a, var_exported | var_arena_text);
        char **env = build_environment();
        shell_exec(argv, lookup_path ? lookup_path : lookup_var("PATH"), cmd.index, env);
    }
    if (cmd.kind == cmd_builtin) {
        bool is_exec = strcmp(cmd.builtin->name + 1, "exec") == 0;
        if (frame && special) {
            // they stay, exported for the program that exec runs
            frame->end(true);
            if (is_exec)
                for (char *a : assigns)
                    set_variable_text(a, var_exported);
        } else
            for (char *a : assigns) // (for a program that command runs)
                set_variable_text(a, var_exported);
        if (is_exec)
            rs.drop = true;
        exit_status = run_builtin(cmd.builtin, argc, argv);
        return;
    }
    for (char *a : assigns) // a function: its environment too
        set_variable_text(a, var_exported);
    call_function(cmd.func, argc, argv, flags);
}
} // namespace

// command [-p] [-v|-V] name [arg...]: the name as a built-in or program,
// never a function; a special built-in loses its special rules.
int command_command(int, char **argv)
{
    bool path_std = false;
    int describe = 0;
    while (int c = builtin_getopt(argv, "pvV")) {
        if (c == 'p')
            path_std = true;
        else
            describe = c;
    }
    char **ap = builtin_argptr;
    if (!*ap)
        return 0;
    const char *path = path_std ? "/usr/bin:/bin" : nullptr;
    if (describe) {
        char *one[] = {*ap, nullptr};
        return describe_commands(one, describe == 'v', path);
    }
    command_entry cmd;
    find_command(*ap, &cmd, lookup_report | lookup_nofunc, path);
    int argc = 0;
    while (ap[argc])
        argc++;
    if (cmd.kind == cmd_builtin)
        return run_builtin(cmd.builtin, argc, ap, true);
    if (cmd.kind == cmd_external)
        return run_external(nullptr, ap, {}, path, cmd.index);
    return 127;
}
namespace {

// ---- pipelines, subshells ----------------------------------------------------------------
void eval_pipe(node *n, int flags)
{
    int count = 0;
    for (node *l = n->a; l; l = l->next)
        count++;
    job *j = make_job(n, count);
    int prev = -1;
    bool bg = n->num != 0;
    for (node *l = n->a; l; l = l->next) {
        node *cmd = l->a;
        if (cmd && cmd->kind == node_command && cmd->b && is_valid_name(cmd->b->text, strlen(cmd->b->text))) {
            command_entry e;
            find_command(cmd->b->text, &e, 0, nullptr);
        }
        int fds[2] = {-1, -1};
        if (l->next && pipe(fds) < 0) {
            if (prev >= 0)
                close(prev);
            raise_shell_error("pipe call failed");
        }
        if (fork_shell(j, cmd, bg ? fork_bg : fork_fg) == 0) {
            try {
                if (fds[0] >= 0)
                    close(fds[0]);
                if (prev > 0) {
                    dup2(prev, 0);
                    close(prev);
                }
                if (fds[1] > 1) {
                    dup2(fds[1], 1);
                    close(fds[1]);
                }
                evaluate_tree(cmd, flags | eval_exit);
            } catch (const shell_exception &e) {
                child_exception(e);
            }
            exit_shell();
        }
        if (prev >= 0)
            close(prev);
        if (fds[1] >= 0)
            close(fds[1]);
        prev = fds[0];
    }
    if (!bg)
        exit_status = wait_for_job(j);
}

void eval_subshell(node *n, int flags)
{
    bool bg = n->kind == node_background;
    expand_redirections(n->c);
    if (!bg && (flags & eval_exit) && !trap_texts[0]) {
        apply_redirections(n->c, 0);
        evaluate_tree(n->a, flags);
        return;
    }
    job *j = make_job(n, 1);
    if (fork_shell(j, n, bg ? fork_bg : fork_fg) == 0) {
        try {
            apply_redirections(n->c, 0);
            evaluate_tree(n->a, (flags | eval_exit) & (bg ? ~eval_tested : ~0));
        } catch (const shell_exception &e) {
            child_exception(e);
        }
        exit_shell();
    }
    if (!bg)
        exit_status = wait_for_job(j);
    else
        exit_status = 0;
}

bool handle_loop_skip(bool &leave)
{
    // returns true when the loop goes on with the next iteration
    if (!skip_state)
        return false;
    if (skip_state == skip_continue && --skip_count <= 0) {
        skip_state = 0;
        return true;
    }
    if (skip_state == skip_break && --skip_count <= 0)
        skip_state = 0;
    leave = true;
    return false;
}

void eval_loop(node *n, int flags)
{
    loop_depth++;
    struct depth_guard {
        ~depth_guard() { loop_depth--; }
    } dg;
    int status = 0;
    for (;;) {
        evaluate_tree(n->a, eval_tested);
        bool leave = false;
        if (skip_state) {
            if (handle_loop_skip(leave))
                continue;
            if (skip_state)
                return; // a return or errexit: its status stands
            if (leave)
                break;
        }
        bool cond = exit_status == 0;
        if (n->kind == node_until)
            cond = !cond;
        if (!cond)
            break;
        evaluate_tree(n->b, flags & eval_tested);
        status = exit_status;
        if (skip_state) {
            if (handle_loop_skip(leave))
                continue;
            if (leave)
                break;
        }
    }
    exit_status = status;
}

void eval_for(node *n, int flags)
{
    arena_scope as;
    std::vector<char *> words;
    for (node *w = n->a; w; w = w->next) {
        expand_word(w, &words, exp_full | exp_tilde);
        if (skip_state)
            return;
    }
    exit_status = 0;
    loop_depth++;
    struct depth_guard {
        ~depth_guard() { loop_depth--; }
    } dg;
    for (char *w : words) {
        set_variable(n->text, w, 0);
        evaluate_tree(n->b, flags & eval_tested);
        bool leave = false;
        if (skip_state) {
            if (handle_loop_skip(leave))
                continue;
            if (leave)
                break;
        }
    }
}

void eval_case(node *n, int flags)
{
    arena_scope as;
    char *subject = expand_single(n->a, exp_tilde);
    // the body sees the status from before the case
    for (node *item = n->b; item && !skip_state; item = item->next) {
        for (node *pat = item->a; pat; pat = pat->next) {
            if (case_match(pat, subject)) {
                if (!skip_state && item->b)
                    evaluate_tree(item->b, flags & eval_tested);
                else
                    exit_status = 0;
                return;
            }
        }
    }
    exit_status = 0;
}
// Lists and and-or lists lean left: "a; b; c" is ((a; b); c), so a body
// of many thousand commands would nest as deep on the stack. The left
// spine is walked in a loop instead; each link keeps its own rules (a
// sequence passes the caller's eval_tested on to its left side, an and-or
// link always tests its left side; only the top link has the caller's
// other flags).
void eval_chain(node *top, int flags)
{
    auto same_family = [top](const node *m) {
        return top->kind == node_sequence ? m->kind == node_sequence
                                          : m->kind == node_and || m->kind == node_or;
    };
    node *spine[32];
    std::vector<node *> more;
    size_t depth = 0;
    node *leaf = top;
    for (; same_family(leaf); leaf = leaf->a) {
        if (depth < 32)
            spine[depth] = leaf;
        else
            more.push_back(leaf);
        depth++;
    }
    auto link = [&](size_t i) { return i < 32 ? spine[i] : more[i - 32]; };
    int inner = top->kind == node_sequence ? flags & eval_tested : eval_tested;
    evaluate_tree(leaf, inner);
    for (size_t i = depth; i-- > 0;) {
        node *m = link(i);
        if (skip_state)
            break;
        bool go = m->kind == node_sequence || (m->kind == node_and ? exit_status == 0 : exit_status != 0);
        if (go)
            evaluate_tree(m->b, i == 0 ? flags : inner);
        if (i > 0) {
            // the end of an inner link's own evaluation
            check_interrupts();
            if (pending_signal)
                run_pending_traps();
        }
    }
}
} // namespace

void evaluate_tree(node *n, int flags)
{
    if (!n) {
        if (flags & eval_exit)
            raise_exception(exc_exit);
        return;
    }
    bool checkexit = false;
    switch (n->kind) {
    case node_command:
        eval_simple(n, flags);
        checkexit = true;
        break;
    case node_pipe:
        eval_pipe(n, flags);
        checkexit = true;
        break;
    case node_redir: {
        expand_redirections(n->c);
        int r = apply_redirections_safe(n->c, 1);
        if (r == 0) {
            struct rg {
                ~rg() { restore_redirections(false); }
            } g;
            evaluate_tree(n->a, flags & eval_tested);
        } else {
            restore_redirections(false);
            exit_status = r;
        }
        break;
    }
    case node_background:
    case node_subshell:
        eval_subshell(n, flags);
        checkexit = n->kind == node_subshell;
        break;
    case node_and:
    case node_or:
    case node_sequence:
        eval_chain(n, flags);
        break;
    case node_if:
        evaluate_tree(n->a, eval_tested);
        if (skip_state)
            break;
        if (exit_status == 0)
            evaluate_tree(n->b, flags);
        else if (n->c)
            evaluate_tree(n->c, flags);
        else
            exit_status = 0;
        break;
    case node_while:
    case node_until:
        eval_loop(n, flags);
        break;
    case node_for:
        eval_for(n, flags);
        break;
    case node_case:
        eval_case(n, flags);
        break;
    case node_function_def:
        define_function(n->text, n->a);
        exit_status = 0;
        break;
    case node_not:
        evaluate_tree(n->a, eval_tested);
        if (!skip_state)
            exit_status = exit_status == 0; // not the status of a return or break
        break;
    default:
        break;
    }
    if (checkexit && sh_opt[opt_errexit] && !(flags & eval_tested) && exit_status != 0)
        skip_state |= skip_errexit;
    else {
        // an interrupt first: it must not be taken for a trapped signal
        check_interrupts();
        if (pending_signal)
            run_pending_traps();
    }
    if (flags & eval_exit)
        raise_exception(exc_exit);
}
