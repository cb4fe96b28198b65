// Entry of sh and ash: initialisation, options and operands, start-up
// files, the read-evaluate loop and the recovery after errors.
#include "framework/applet.h"
#include "shell/shell.h"
#include "common/common.h"
#include "common/lineedit.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace {
int startup_state;
char *minus_c_text;
int eof_count;

void read_profile(const char *name)
{
    if (push_input_file(name, 3) < 0)
        return;
    int r;
    try {
        r = main_loop(false);
    } catch (...) {
        pop_input_source();
        throw;
    }
    pop_input_source();
    skip_state = 0;
    if (r)
        exit_shell();
}

// Recovery in the main handler: clears the evaluation state.
void recover(int code)
{
    skip_state = 0;
    skip_count = 0;
    loop_depth = 0;
    function_depth = 0;
    reset_parser();
    pop_all_input_sources();
    pop_all_redirections(false);
    command_name = nullptr;
    if (code == exc_error)
        exit_status = 2;
}
} // namespace

int main_loop(bool top)
{
    for (;;) {
        arena_scope as;
        if (job_control && top)
            show_changed_jobs(stderr);
        bool interactive = sh_opt[opt_interactive] && top;
        node *n = parse_command_line(interactive);
        if (n == end_of_input_tree) {
            if (!top)
                break;
            if (!sh_opt[opt_interactive] || eof_count >= 50)
                break;
            if (stopped_jobs_warning()) {
                eof_count++;
                continue;
            }
            if (!sh_opt[opt_ignoreeof] || !isatty(0))
                break;
            out_str(2, "\nUse \"exit\" to leave shell.\n");
            eof_count++;
            // reading goes on from the terminal
            pop_all_input_sources();
            extern void reopen_stdin_source();
            reopen_stdin_source();
            continue;
        }
        if (n && !sh_opt[opt_noexec]) {
            job_warning = job_warning == 2 ? 1 : 0;
            trees_evaluated++;
            evaluate_tree(n, 0);
            eof_count = 0;
        }
        if (skip_state) {
            // a sourced file leaves break, continue and return from a
            // function to the commands around it
            int s = skip_state;
            skip_state = top ? 0 : s & ~skip_file;
            return (s & skip_errexit) ? 1 : 0;
        }
    }
    return 0;
}

int sh_main(int argc, char **argv)
{
    (void)argc;
    line_editor = new_line_edit_state(LINE_EDIT_HISTORY | LINE_EDIT_HISTORY_FILE | LINE_EDIT_COMPLETION |
                                      LINE_EDIT_USER_NAMES | LINE_EDIT_OWN_PATH);
    root_pid = getpid();
    signal(SIGCHLD, SIG_DFL);
    init_variables(environ);
    char ppid[16];
    snprintf(ppid, sizeof ppid, "%u", unsigned(getppid()));
    set_variable("PPID", ppid, 0);
    {
        const char *pwd = lookup_var("PWD");
        struct stat a, b;
        if (pwd && pwd[0] == '/' && stat(pwd, &a) == 0 && stat(".", &b) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino)
            *current_dir = pwd;
        else {
            char *cwd = getcwd(nullptr, 0);
            *current_dir = cwd ? cwd : "";
            free(cwd);
        }
        if (!current_dir->empty())
            set_variable("PWD", current_dir->c_str(), var_exported);
    }
    arg0 = argv[0];
    bool login = argv[0][0] == '-';
    char given[opt_count];
    const char marker = 2;
    memset(sh_opt, marker, sizeof sh_opt);
    char **ap = argv + 1;
    char *minus_c = nullptr;
    try {
        parse_options(&ap, true, &login, &minus_c);
    } catch (const shell_exception &) {
        _exit(2);
    }
    memcpy(given, sh_opt, sizeof given);
    for (char &o : sh_opt)
        if (o == marker)
            o = 0;
    if (minus_c) {
        if (!*ap) {
            shell_message("%s requires an argument", "-c");
            _exit(2);
        }
        minus_c_text = *ap++;
        have_minus_c = true;
        if (*ap) {
            arg0 = *ap++;
            command_name = arg0;
        }
    } else if (!*ap)
        sh_opt[opt_stdin] = 1;
    if (given[opt_interactive] == marker && sh_opt[opt_stdin] && !minus_c && isatty(0) && isatty(1))
        sh_opt[opt_interactive] = 1;
    if (given[opt_monitor] == marker)
        sh_opt[opt_monitor] = sh_opt[opt_interactive];
    reads_stdin = !minus_c && sh_opt[opt_stdin];
    if (!minus_c && !sh_opt[opt_stdin]) {
        const char *script = *ap++;
        try {
            push_input_file(script, 0);
        } catch (const shell_exception &) {
            exit_status = 127;
            _exit(127);
        }
        arg0 = const_cast<char *>(script);
        command_name = arg0;
    }
    params.params = ap;
    params.count = 0;
    while (ap[params.count])
        params.count++;
    params.owned = false;
    // a script that wants the original parameters back gets copies
    set_params(ap);

    for (;;) {
        try {
            if (startup_state == 0) {
                startup_state = 1;
                apply_option_changes();
                if (sh_opt[opt_interactive] && !lookup_var("HISTFILE") && lookup_var("HOME")) {
                    char *h = concat_path(lookup_var("HOME"), ".ash_history");
                    set_variable("HISTFILE", h, 0);
                    free(h);
                }
                if (login) {
                    read_profile("/etc/profile");
                }
            }
            if (startup_state == 1) {
                startup_state = 2;
                if (login) {
                    const char *home = lookup_var("HOME");
                    if (home && *home) {
                        char *p = concat_path(home, ".profile");
                        std::string s = p;
                        free(p);
                        read_profile(s.c_str());
                    }
                }
            }
            if (startup_state == 2) {
                startup_state = 3;
                const char *env = lookup_var("ENV");
                // ENV is not trusted when the ids differ
                if (sh_opt[opt_interactive] && env && *env && getuid() == geteuid() && getgid() == getegid()) {
                    std::string e = env;
                    read_profile(e.c_str());
                }
            }
            if (startup_state == 3) {
                startup_state = 4;
                if (minus_c_text) {
                    evaluate_string(minus_c_text, 0);
                    if (!sh_opt[opt_stdin])
                        exit_shell();
                }
            }
            main_loop(true);
            exit_shell();
        } catch (const shell_exception &e) {
            recover(e.code);
            if (e.code == exc_exit || startup_state == 0 || !sh_opt[opt_interactive] || subshell_level > 0)
                exit_shell();
            if (e.code == exc_interrupt)
                out_str(2, "\n");
            interrupts_off = 0;
            interrupt_pending = 0;
            got_signal[SIGINT] = 0;
        }
    }
}
