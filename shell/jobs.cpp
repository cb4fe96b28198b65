// Jobs: forking with the child's set-up, reaping with explicit waits, the
// terminal's process groups under job control, status texts, job
// specifications and the built-ins jobs, fg, bg, wait and kill.
#include "shell/shell.h"
#include "common/common.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

int job_warning;
pid_t last_background_pid;
pid_t root_pid;
bool job_control;

namespace {
constinit lazy<std::vector<job *>> job_table;
job *current_job;
int nojob_count;
int tty_fd = -1;
pid_t initial_pgrp;
char empty_text[] = "";

int job_number(job *j)
{
    for (size_t i = 0; i < job_table->size(); i++)
        if ((*job_table)[i] == j)
            return int(i) + 1;
    return 0;
}

void unlink_current(job *j)
{
    for (job **pp = &current_job; *pp; pp = &(*pp)->prev)
        if (*pp == j) {
            *pp = j->prev;
            return;
        }
}

// Puts a job at the head, or behind the stopped jobs when behind is set.
void link_current(job *j, bool behind_stopped)
{
    unlink_current(j);
    job **pp = &current_job;
    if (behind_stopped)
        while (*pp && (*pp)->state == job_stopped)
            pp = &(*pp)->prev;
    j->prev = *pp;
    *pp = j;
}

void free_job(job *j)
{
    interrupts_guard g;
    for (int i = 0; i < j->nprocs; i++)
        if (j->procs[i].cmd != empty_text)
            free(j->procs[i].cmd);
    if (j->procs != &j->first)
        free(j->procs);
    unlink_current(j);
    for (auto &slot : *job_table)
        if (slot == j)
            slot = nullptr;
    delete j;
}

int job_status(job *j)
{
    int st = j->procs[j->nprocs - 1].status;
    if (j->state == job_stopped)
        st = j->stop_status;
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    if (WIFSTOPPED(st))
        return 128 + WSTOPSIG(st);
    if (WIFSIGNALED(st)) {
        if (WTERMSIG(st) == SIGINT)
            j->flags |= job_sigint;
        return 128 + WTERMSIG(st);
    }
    return 0;
}

std::string status_text(int st)
{
    std::string s;
    if (WIFEXITED(st)) {
        if (WEXITSTATUS(st) == 0)
            return "Done";
        char b[32];
        snprintf(b, sizeof b, "Done(%d)", WEXITSTATUS(st));
        return b;
    }
    int sig = WIFSTOPPED(st) ? WSTOPSIG(st) : WTERMSIG(st);
    s = strsignal(sig);
    if (WIFSIGNALED(st) && WCOREDUMP(st))
        s += " (core dumped)";
    return s;
}

void give_terminal(pid_t pgrp)
{
    if (tty_fd >= 0)
        tcsetpgrp(tty_fd, pgrp);
}
} // namespace

void free_all_jobs()
{
    for (auto *j : *job_table)
        if (j)
            free_job(j);
    job_table->clear();
    current_job = nullptr;
}

job *make_job(node *, int nprocs)
{
    interrupts_guard g;
    size_t slot = 0;
    for (; slot < job_table->size(); slot++) {
        job *j = (*job_table)[slot];
        if (!j)
            break;
        if (!job_control && j->state == job_done && (j->flags & job_waited)) {
            free_job(j);
            break;
        }
    }
    if (slot == job_table->size())
        job_table->resize(job_table->size() + 4, nullptr);
    job *j = new job{};
    j->flags = job_used | (job_control ? job_controlled : 0);
    j->procs = nprocs > 1 ? static_cast<proc_status *>(sh_malloc(sizeof(proc_status) * size_t(nprocs))) : &j->first;
    j->nprocs = 0;
    (*job_table)[slot] = j;
    link_current(j, false);
    return j;
}

void register_child(job *j, pid_t pid, node *tree, int mode);

pid_t fork_shell(job *j, node *tree, int mode)
{
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        if (j)
            free_job(j);
        raise_shell_error("cannot fork");
    }
    if (pid == 0) {
        bool was_root = subshell_level == 0;
        subshell_level++;
        pop_all_input_sources();
        close_script_fd();
        reset_traps_in_child();
        bool jc = job_control;
        job_control = false;
        if (mode != fork_nojob && j && (j->flags & job_controlled) && was_root && jc) {
            pid_t pgrp = j->nprocs ? j->procs[0].pid : getpid();
            setpgid(0, pgrp);
            if (mode == fork_fg && tty_fd >= 0 && tcsetpgrp(tty_fd, pgrp) < 0)
                raise_shell_error("cannot set tty process group (%s)", strerror(errno));
            signal(SIGTSTP, SIG_DFL);
            signal(SIGTTOU, SIG_DFL);
        } else if (mode == fork_bg) {
            hard_ignore_signal(SIGINT);
            hard_ignore_signal(SIGQUIT);
            if (j && j->nprocs == 0) {
                close(0);
                if (open("/dev/null", O_RDONLY) != 0)
                    raise_shell_error("can't open %s", "/dev/null");
            }
        }
        if (was_root && sh_opt[opt_interactive]) {
            signal(SIGINT, SIG_DFL);
            signal(SIGQUIT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            if (mode == fork_bg && !jc) {
                signal(SIGINT, SIG_IGN);
                signal(SIGQUIT, SIG_IGN);
            }
        }
        if (tty_fd >= 0) {
            close(tty_fd);
            tty_fd = -1;
        }
        free_all_jobs();
        nojob_count = 0;
        return 0;
    }
    register_child(j, pid, tree, mode);
    return pid;
}

// The parent's side of a fork: the process joins its job.
void register_child(job *j, pid_t pid, node *tree, int mode)
{
    if (!j) {
        while (nojob_count > 0 && reap_children(false, nullptr) > 0)
            ;
        nojob_count++;
        return;
    }
    if (mode != fork_nojob && (j->flags & job_controlled)) {
        pid_t pgrp = j->nprocs ? j->procs[0].pid : pid;
        setpgid(pid, pgrp);
    }
    if (mode == fork_bg) {
        last_background_pid = pid;
        link_current(j, true);
    }
    proc_status &ps = j->procs[j->nprocs++];
    ps.pid = pid;
    ps.status = -1;
    ps.cmd = job_control && tree ? render_command_text(tree) : empty_text;
}

namespace {
// What the child of vfork needs, prepared by the parent.
struct exec_plan {
    char **argv;
    char **env;
    std::vector<std::string> cands;
    std::vector<char *> sh_argv;
    bool jc;
    pid_t pgrp;
    bool reset_int;
    int traps[65];
    int ntraps;
    sigset_t old_mask;
};

[[noreturn]] void child_exec(exec_plan *p)
{
    if (p->jc) {
        pid_t pg = p->pgrp ? p->pgrp : getpid();
        setpgid(0, pg);
        if (tty_fd >= 0)
            tcsetpgrp(tty_fd, pg);
        signal(SIGTSTP, SIG_DFL);
        signal(SIGTTOU, SIG_DFL);
    }
    for (int i = 0; i < p->ntraps; i++)
        signal(p->traps[i], SIG_DFL);
    if (p->reset_int) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
    }
    sigprocmask(SIG_SETMASK, &p->old_mask, nullptr);
    int err = ENOENT;
    for (auto &c : p->cands) {
        execve(c.c_str(), p->argv, p->env);
        if (errno == ENOEXEC) {
            p->sh_argv[1] = const_cast<char *>(c.c_str());
            execve("/bin/sh", p->sh_argv.data(), p->env);
        }
        if (errno != ENOENT && errno != ENOTDIR)
            err = errno;
    }
    shell_message("%s: %s", p->argv[0], err == ENOENT ? "not found" : strerror(err));
    _exit(err == EACCES ? 126 : err == ENOENT ? 127 : 2);
}

__attribute__((noinline)) pid_t start_vfork(exec_plan *p)
{
    pid_t pid = vfork();
    if (pid == 0)
        child_exec(p);
    return pid;
}
} // namespace

// A foreground external command: vfork and exec at once. Everything the
// child needs is prepared here; the child only makes system calls.
pid_t vfork_exec(job *j, node *tree, char **argv, char **env, const char *path, int idx)
{
    exec_plan plan;
    plan.argv = argv;
    plan.env = env;
    const char *name = argv[0];
    if (strchr(name, '/'))
        plan.cands.emplace_back(name);
    else {
        const char *p = path ? path : "";
        for (int i = 0;; i++) {
            const char *end = strchrnul(p, ':');
            if (i >= (idx < 0 ? 0 : idx)) {
                std::string dir(p, size_t(end - p));
                if (dir.find('%') == std::string::npos)
                    plan.cands.push_back(dir.empty() ? std::string(name)
                                                     : dir + (dir.back() == '/' ? "" : "/") + name);
            }
            if (!*end)
                break;
            p = end + 1;
        }
    }
    int n = 0;
    while (argv[n])
        n++;
    plan.sh_argv.push_back(const_cast<char *>("/bin/sh"));
    plan.sh_argv.push_back(nullptr);
    for (int i = 1; i < n; i++)
        plan.sh_argv.push_back(argv[i]);
    plan.sh_argv.push_back(nullptr);
    plan.jc = job_control && (j->flags & job_controlled) && subshell_level == 0;
    plan.pgrp = j->nprocs ? j->procs[0].pid : 0;
    plan.reset_int = subshell_level == 0 && sh_opt[opt_interactive];
    plan.ntraps = 0;
    for (int i = 1; i < 65; i++)
        if (trap_texts[i] && trap_texts[i][0])
            plan.traps[plan.ntraps++] = i;
    fflush(stdout);
    fflush(stderr);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &plan.old_mask);
    pid_t pid = start_vfork(&plan);
    int fork_err = errno;
    sigprocmask(SIG_SETMASK, &plan.old_mask, nullptr);
    if (pid < 0) {
        free_job(j);
        errno = fork_err;
        raise_shell_error("cannot fork");
    }
    register_child(j, pid, tree, fork_fg);
    return pid;
}

int reap_children(bool block, job *report)
{
    int st;
    int opts = (job_control ? WUNTRACED : 0) | (block ? 0 : WNOHANG);
    pid_t pid;
    for (;;) {
        pid = waitpid(-1, &st, opts);
        if (pid < 0 && errno == EINTR) {
            if (exception_on_signal && interrupt_pending)
                raise_interrupt();
            continue;
        }
        break;
    }
    if (pid <= 0)
        return pid;
    interrupts_guard g;
    job *found = nullptr;
    for (job *j : *job_table) {
        if (!j || j->state == job_done)
            continue;
        for (int i = 0; i < j->nprocs; i++)
            if (j->procs[i].pid == pid) {
                j->procs[i].status = st;
                found = j;
            }
        if (found)
            break;
    }
    if (!found) {
        if (!WIFSTOPPED(st))
            nojob_count--;
        return pid;
    }
    int state = job_done;
    bool stopped = false;
    for (int i = 0; i < found->nprocs; i++) {
        int s = found->procs[i].status;
        if (s == -1) {
            state = job_running;
            break;
        }
        if (WIFSTOPPED(s)) {
            stopped = true;
            found->stop_status = s;
        }
    }
    if (state != job_running && stopped)
        state = job_stopped;
    if (state != found->state) {
        found->state = uint8_t(state);
        found->flags |= job_changed;
        if (state == job_stopped)
            link_current(found, false);
    }
    if (report == found && state == job_done) {
        int s = found->procs[found->nprocs - 1].status;
        if (WIFSIGNALED(s) && WTERMSIG(s) != SIGINT && WTERMSIG(s) != SIGPIPE) {
            std::string t = strsignal(WTERMSIG(s));
            if (WCOREDUMP(s))
                t += " (core dumped)";
            t += '\n';
            out_str(2, t.c_str());
        }
    }
    return pid;
}

int wait_for_job(job *j)
{
    while (j->state == job_running)
        reap_children(true, j);
    int st = job_status(j);
    if (j->flags & job_controlled) {
        give_terminal(getpgrp());
        if (j->flags & job_sigint)
            raise(SIGINT);
    }
    if (j->state == job_done)
        free_job(j);
    else if (j->state == job_stopped && job_control) {
        // a stopped foreground job is shown like the jobs listing
        char b[16];
        snprintf(b, sizeof b, "[%d]", job_number(j));
        std::string s = b;
        s += " + ";
        s += status_text(j->stop_status);
        while (s.size() < 33)
            s += ' ';
        s += j->procs[0].cmd;
        s += '\n';
        out_str(2, s.c_str());
        j->flags &= ~job_changed;
    }
    return st;
}

void set_job_control(bool on)
{
    if (subshell_level != 0 || on == job_control)
        return;
    if (on) {
        int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            for (int i = 2; i >= 0; i--)
                if (isatty(i)) {
                    fd = fcntl(i, F_DUPFD_CLOEXEC, 10);
                    break;
                }
        } else if (fd < 10) {
            int nfd = fcntl(fd, F_DUPFD_CLOEXEC, 10);
            close(fd);
            fd = nfd;
        }
        if (fd < 0)
            goto fail;
        // make it the controlling terminal without stealing another session's
        ioctl(0, TIOCSCTTY, 0);
        pid_t pg;
        for (;;) {
            pg = tcgetpgrp(fd);
            if (pg < 0) {
                close(fd);
                goto fail;
            }
            if (pg == getpgrp())
                break;
            killpg(0, SIGTTIN);
        }
        initial_pgrp = pg;
        tty_fd = fd;
        signal(SIGTSTP, SIG_DFL);
        signal(SIGTTOU, SIG_DFL);
        signal(SIGTTIN, SIG_DFL);
        setpgid(0, root_pid);
        job_control = true;
        signal(SIGTTOU, SIG_IGN);
        give_terminal(root_pid);
        signal(SIGTTOU, SIG_DFL);
        set_signal_disposition(SIGTSTP);
        set_signal_disposition(SIGTTOU);
        return;
    fail:
        out_str(2, "sh: can't access tty; job control turned off\n");
        sh_opt[opt_monitor] = 0;
        return;
    }
    signal(SIGTTOU, SIG_IGN);
    give_terminal(initial_pgrp);
    setpgid(0, initial_pgrp);
    signal(SIGTSTP, SIG_DFL);
    signal(SIGTTOU, SIG_DFL);
    signal(SIGTTIN, SIG_DFL);
    if (tty_fd >= 0)
        close(tty_fd);
    tty_fd = -1;
    job_control = false;
}

bool stopped_jobs_warning()
{
    if (job_warning == 0 && current_job && current_job->state == job_stopped) {
        out_str(2, "You have stopped jobs.\n");
        job_warning = 2;
        return true;
    }
    return false;
}

// ---- listing ---------------------------------------------------------------------------
namespace {
enum { show_changed = 1, show_pids = 2, show_pgid = 4 };

void show_job(FILE *f, job *j, int mode)
{
    int num = job_number(j);
    if (mode & show_pgid) {
        fprintf(f, "%d\n", (int)j->procs[0].pid);
        return;
    }
    std::string s;
    char b[32];
    snprintf(b, sizeof b, "[%d]   ", num);
    s = b;
    if (j == current_job)
        s[s.size() - 2] = '+';
    else if (current_job && j == current_job->prev)
        s[s.size() - 2] = '-';
    if (mode & show_pids) {
        snprintf(b, sizeof b, "%d ", (int)j->procs[0].pid);
        s += b;
    }
    size_t col = s.size();
    std::string st;
    if (j->state == job_running)
        st = "Running";
    else if (j->state == job_stopped)
        st = status_text(j->stop_status);
    else
        st = status_text(j->procs[j->nprocs - 1].status);
    s += st;
    do
        s += ' ';
    while (s.size() < 33);
    s += j->procs[0].cmd;
    for (int i = 1; i < j->nprocs; i++) {
        if (mode & show_pids) {
            s += " |\n";
            size_t line = s.size();
            s += std::string(col, ' ');
            snprintf(b, sizeof b, "%d ", (int)j->procs[i].pid);
            s += b;
            do
                s += ' ';
            while (s.size() - line < 33);
            s += j->procs[i].cmd;
        } else {
            s += " | ";
            s += j->procs[i].cmd;
        }
    }
    s += '\n';
    fputs(s.c_str(), f);
    fflush(f);
    j->flags &= ~job_changed;
    if (j->state == job_done)
        free_job(j);
}

job *find_job(const char *name, bool need_control)
{
    job *found = nullptr;
    if (!name || !strcmp(name, "%") || !strcmp(name, "%%") || !strcmp(name, "%+")) {
        found = current_job;
        if (!found)
            raise_shell_error("No current job");
    } else if (!strcmp(name, "%-")) {
        found = current_job ? current_job->prev : nullptr;
        if (!found)
            raise_shell_error("No previous job");
    } else if (name[0] != '%') {
        raise_shell_error("No such job: %s", name);
    } else if (name[1] >= '0' && name[1] <= '9') {
        char *end;
        long n = strtol(name + 1, &end, 10);
        if (*end || n < 1 || size_t(n) > job_table->size() || !(*job_table)[size_t(n - 1)])
            raise_shell_error("No such job: %s", name);
        found = (*job_table)[size_t(n - 1)];
    } else {
        bool contains = name[1] == '?';
        const char *text = name + (contains ? 2 : 1);
        for (job *j : *job_table) {
            if (!j)
                continue;
            const char *cmd = j->procs[0].cmd;
            bool m = contains ? strstr(cmd, text) != nullptr : strncmp(cmd, text, strlen(text)) == 0;
            if (m) {
                if (found)
                    raise_shell_error("%s: ambiguous", name);
                found = j;
            }
        }
        if (!found)
            raise_shell_error("No such job: %s", name);
    }
    if (need_control && !(found->flags & job_controlled))
        raise_shell_error("job %s not created under job control", name);
    return found;
}
} // namespace

void show_changed_jobs(FILE *f)
{
    while (reap_children(false, nullptr) > 0)
        ;
    for (size_t i = 0; i < job_table->size(); i++) {
        job *j = (*job_table)[i];
        if (j && (j->flags & job_changed))
            show_job(f, j, 0);
    }
}

int jobs_command(int, char **argv)
{
    int mode = 0;
    while (int c = builtin_getopt(argv, "lp"))
        mode = c == 'l' ? show_pids : show_pgid;
    char **ap = builtin_argptr;
    if (!*ap) {
        while (reap_children(false, nullptr) > 0)
            ;
        std::vector<job *> order;
        for (job *j = current_job; j; j = j->prev)
            order.push_back(j);
        for (job *j : order)
            show_job(stdout, j, mode);
        return 0;
    }
    for (; *ap; ap++)
        show_job(stdout, find_job(*ap, false), mode);
    return 0;
}

int fg_command(int, char **argv)
{
    bool fg = argv[0][0] == 'f';
    char **ap = builtin_argptr;
    while (int c = builtin_getopt(argv, ""))
        (void)c;
    ap = builtin_argptr;
    int status = 0;
    do {
        job *j = find_job(*ap, true);
        if (!fg) {
            link_current(j, true);
            printf("[%d] ", job_number(j));
        }
        printf("%s", j->procs[0].cmd);
        for (int i = 1; i < j->nprocs; i++)
            printf(" | %s", j->procs[i].cmd);
        printf("\n");
        fflush(stdout);
        if (j->state != job_done) {
            j->state = job_running;
            pid_t pg = j->procs[0].pid;
            if (fg)
                give_terminal(pg);
            killpg(pg, SIGCONT);
            for (int i = 0; i < j->nprocs; i++)
                if (j->procs[i].status != -1 && WIFSTOPPED(j->procs[i].status))
                    j->procs[i].status = -1;
        }
        if (fg)
            status = wait_for_job(j);
        if (*ap)
            ap++;
    } while (*ap);
    return status;
}

int wait_command(int, char **argv)
{
    exception_on_signal = 1;
    if (pending_signal)
        raise_exception(exc_signal);
    while (int c = builtin_getopt(argv, ""))
        (void)c;
    char **ap = builtin_argptr;
    if (!*ap) {
        for (;;) {
            bool running = false;
            for (job *j : *job_table)
                if (j) {
                    if (j->state != job_running)
                        j->flags |= job_waited;
                    else
                        running = true;
                }
            if (!running)
                break;
            reap_children(true, nullptr);
        }
        // done background jobs are reported by nobody: drop them
        if (!job_control)
            for (job *j : *job_table)
                if (j && j->state == job_done)
                    free_job(j);
        return 0;
    }
    int status = 127;
    for (; *ap; ap++) {
        job *j = nullptr;
        if (**ap != '%') {
            pid_t pid = pid_t(parse_decimal_or_die(*ap));
            for (job *k : *job_table)
                if (k && k->nprocs && k->procs[k->nprocs - 1].pid == pid)
                    j = k;
            if (!j) {
                status = 127;
                continue;
            }
        } else
            j = find_job(*ap, false);
        while (j->state == job_running)
            reap_children(true, nullptr);
        j->flags |= job_waited;
        status = job_status(j);
        if (!job_control && j->state == job_done)
            free_job(j);
    }
    return status;
}

int kill_command(int, char **argv)
{
    // Job specifications become " -PGID", which the kill applet reads as a
    // process group; a job without a group of its own (no job control) is
    // addressed by the pids of its processes instead, as its group is the
    // shell's. The applet runs under the in-process guard: a usage error
    // returns here.
    std::vector<std::string> texts;
    std::vector<char *> args;
    bool listing = argv[1] && !strcmp(argv[1], "-l");
    for (char **ap = argv; *ap; ap++) {
        if (!listing && ap != argv && **ap == '%') {
            job *j = find_job(*ap, false);
            if (j->flags & job_controlled) {
                texts.push_back(" -" + std::to_string(j->procs[0].pid));
            } else {
                size_t before = texts.size();
                for (int i = 0; i < j->nprocs; i++)
                    if (j->procs[i].status == -1)
                        texts.push_back(std::to_string(j->procs[i].pid));
                if (texts.size() == before) // all done: name the first
                    texts.push_back(std::to_string(j->procs[0].pid));
            }
        } else {
            texts.push_back(*ap);
        }
    }
    for (auto &t : texts)
        args.push_back(t.data());
    args.push_back(nullptr);
    fflush(stdout);
    return run_applet_in_process(find_applet("kill"), args.data());
}
