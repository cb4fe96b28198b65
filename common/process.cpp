// Processes: the /proc scanner, starting and waiting, daemons, PATH search
// and signal names.
#include "common/common.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// Reads a /proc file of the process into buf (at most 1023 bytes) and
// terminates it; path holds "/proc/PID/" and room for the name.
ssize_t read_proc_file(char *path, size_t dir_len, const char *name, char buf[1024])
{
    strcpy(path + dir_len, name);
    return read_small_file(path, buf);
}

// Unsigned decimal field at p; advances p past it and one separator.
unsigned long long next_number(const char *&p, bool *ok)
{
    bool neg = *p == '-';
    if (neg)
        p++;
    if (*p < '0' || *p > '9')
        *ok = false;
    unsigned long long v = 0;
    while (*p >= '0' && *p <= '9')
        v = v * 10 + unsigned(*p++ - '0');
    if (*p == ' ')
        p++;
    else if (*p != '\n' && *p)
        *ok = false;
    return neg ? 0 - v : v;
}

void skip_fields(const char *&p, int n)
{
    while (n-- > 0 && *p) {
        while (*p && *p != ' ')
            p++;
        if (*p == ' ')
            p++;
    }
}

// The stat line after the command name: state, parent, group, session,
// terminal, times, nice and sizes. False when the line is cut short.
bool parse_stat_line(process_info *sp, char *line)
{
    char *close = strrchr(line, ')');
    if (!close || close[1] != ' ')
        return false;
    *close = '\0';
    if (char *open = strstr(line, " ("))
        strncpy(sp->comm, open + 2, sizeof sp->comm - 1);
    const char *p = close + 2;
    bool ok = true;
    char state = *p;
    if (!state || p[1] != ' ')
        return false;
    p += 2;
    unsigned ppid = unsigned(next_number(p, &ok));
    unsigned pgid = unsigned(next_number(p, &ok));
    unsigned sid = unsigned(next_number(p, &ok));
    unsigned tty = unsigned(next_number(p, &ok));
    skip_fields(p, 6);
    unsigned long utime = (unsigned long)next_number(p, &ok);
    unsigned long stime = (unsigned long)next_number(p, &ok);
    skip_fields(p, 3);
    long long nice = (long long)next_number(p, &ok);
    skip_fields(p, 3);
    unsigned long long vsize = next_number(p, &ok);
    unsigned long long rss_pages = next_number(p, &ok);
    if (!ok)
        return false;

    sp->state[0] = state;
    sp->ppid = ppid;
    sp->pgid = pgid;
    sp->sid = sid;
    sp->utime = utime;
    sp->stime = stime;
    if (tty == 0) {
        sp->tty[0] = '?';
    } else {
        unsigned major = (tty >> 8) & 0xFFF, minor = ((tty >> 12) & 0xFFF00) | (tty & 0xFF);
        char *t = utoa_to_buf(major, sp->tty, 5);
        *t++ = ',';
        *utoa_to_buf(minor, t, size_t(sp->tty + sizeof sp->tty - t)) = '\0';
    }
    sp->state[1] = vsize != 0 || state == 'Z' ? ' ' : 'W';
    sp->state[2] = nice < 0 ? '<' : nice > 0 ? 'N' : ' ';
    sp->vsz = (unsigned long)(vsize >> 10);
    // The kernel counts the resident size in pages.
    static const unsigned long long page_size = (unsigned long long)sysconf(_SC_PAGESIZE);
    sp->rss = (unsigned long)((rss_pages * page_size) >> 10);
    return true;
}

} // namespace

void end_process_scan(process_info *sp)
{
    if (!sp)
        return;
    if (sp->dir)
        closedir(sp->dir);
    free(sp->cmdline);
    free(sp);
}

process_info *scan_processes(process_info *sp, unsigned request)
{
    if (!sp) {
        sp = static_cast<process_info *>(xzalloc(sizeof *sp));
        sp->dir = xopendir("/proc");
    }
    unsigned pid;
    for (;;) {
        dirent *e = readdir(sp->dir);
        if (!e) {
            end_process_scan(sp);
            return nullptr;
        }
        const char *n = e->d_name;
        if (*n < '1' || *n > '9')
            continue;
        char *end;
        pid = soft_parse_uint(n, &end, 10);
        if (errno == 0 && !*end)
            break;
    }
    memset(&sp->vsz, 0, sizeof *sp - offsetof(process_info, vsz));
    sp->pid = pid;
    if (request <= PSSCAN_PID)
        return sp;

    char path[sizeof "/proc/4294967295/cmdline"];
    size_t dir_len = size_t(snprintf(path, sizeof path, "/proc/%u", pid));
    if (request & PSSCAN_UIDGID) {
        struct stat st;
        if (stat(path, &st) != 0)
            return sp;
        sp->uid = st.st_uid;
        sp->gid = st.st_gid;
    }
    path[dir_len++] = '/';
    char buf[1024];
    if (request & PSSCAN_STAT) {
        if (read_proc_file(path, dir_len, "stat", buf) <= 0 || !parse_stat_line(sp, buf))
            return sp;
    }
    if (request & PSSCAN_CMDLINE) {
        free(sp->cmdline);
        sp->cmdline = nullptr;
        ssize_t n = read_proc_file(path, dir_len, "cmdline", buf);
        if (n <= 0)
            return sp;
        if (buf[n - 1] == '\n')
            buf[--n] = '\0';
        if (n == 0)
            return sp;
        for (ssize_t i = 0; i < n; i++)
            if ((unsigned char)buf[i] < 0x20)
                buf[i] = ' ';
        sp->cmdline = xstrndup(buf, size_t(n));
    }
    return sp;
}

bool process_name_matches(unsigned pid, const char *comm, const char *name)
{
    if (strncmp(comm, name, 15) != 0)
        return false;
    size_t len = strlen(name);
    if (len < 15)
        return true;
    // The kernel keeps 15 characters of the name: the rest is checked
    // against the program's name on its command line, argv[0] or, for a
    // script, argv[1].
    char path[sizeof "/proc/4294967295/cmdline"], buf[1024];
    snprintf(path, sizeof path, "/proc/%u/cmdline", pid);
    ssize_t n = read_small_file(path, buf);
    if (n <= 0)
        return len == 15 && !strcmp(comm, name); // no command line: the name is all there is
    const char *arg = buf;
    for (int i = 0; i < 2 && arg < buf + n; i++, arg += strlen(arg) + 1) {
        const char *slash = strrchr(arg, '/');
        if (!strcmp(slash ? slash + 1 : arg, name))
            return true;
    }
    return false;
}

pid_t *find_pids_by_name(const char *name)
{
    size_t count = 0, room = 4;
    pid_t *list = static_cast<pid_t *>(xmalloc(room * sizeof *list));
    process_info *sp = nullptr;
    while ((sp = scan_processes(sp, PSSCAN_COMM))) {
        if (!process_name_matches(sp->pid, sp->comm, name))
            continue;
        if (count + 1 >= room)
            list = static_cast<pid_t *>(xrealloc(list, (room *= 2) * sizeof *list));
        list[count++] = pid_t(sp->pid);
    }
    list[count] = 0;
    return list;
}

pid_t *reverse_pid_list(pid_t *list)
{
    size_t n = 0;
    while (list[n])
        n++;
    for (size_t i = 0; i < n / 2; i++)
        std::swap(list[i], list[n - 1 - i]);
    return list;
}

pid_t spawn(char **argv)
{
    // The child reports an exec failure through a close-on-exec pipe: this
    // works whether vfork shares memory or (as under emulators) copies it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = vfork();
    if (pid == 0) {
        exec_by_name(argv[0], argv);
        int err = errno;
        (void)!write(report[1], &err, sizeof err);
        _exit(111);
    }
    int saved = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        errno = saved;
        return -1;
    }
    int err = 0;
    ssize_t n = safe_read(report[0], &err, sizeof err);
    close(report[0]);
    if (n == sizeof err) {
        // The child has ended; reap it so that no zombie stays behind.
        waitpid_retry(pid, nullptr);
        errno = err;
        return -1;
    }
    return pid;
}

pid_t xspawn(char **argv)
{
    pid_t pid = spawn(argv);
    if (pid < 0)
        die_with_syserror("%s", argv[0]);
    return pid;
}

pid_t waitpid_retry(pid_t pid, int *status)
{
    pid_t r;
    while ((r = waitpid(pid, status, 0)) < 0 && errno == EINTR) {
    }
    return r;
}

pid_t wait_any_nohang(int *status)
{
    return waitpid(-1, status, WNOHANG);
}

int wait_for_pid(pid_t pid)
{
    if (pid <= 0)
        return -1;
    int status;
    if (waitpid_retry(pid, &status) < 0)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 1000 + WTERMSIG(status);
    return 0;
}

int command_and_wait(char **argv)
{
    const applet_record *a = find_applet(argv[0]);
    if (a && a->nofork)
        return run_applet_in_process(a, argv);
    if (a && a->noexec) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            fatal_exit_code = 1;
            current_applet = a;
            start_applet(argv);
        }
        return wait_for_pid(pid);
    }
    return wait_for_pid(spawn(argv));
}

void fork_parent_exits()
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        die_with_syserror("fork");
    if (pid > 0)
        _exit(0);
}

void daemonize(unsigned flags)
{
    int null_fd = xopen("/dev/null", O_RDWR);
    if (flags & DAEMON_CHDIR_ROOT)
        xchdir("/");
    while (null_fd < 2)
        null_fd = dup(null_fd);
    if (!(flags & DAEMON_ONLY_SANITIZE)) {
        fork_parent_exits();
        setsid();
        for (int fd = 0; fd <= 2; fd++)
            dup2(null_fd, fd);
    }
    if (null_fd > 2)
        close(null_fd);
    if (flags & DAEMON_CLOSE_EXTRA_FDS)
        for (int fd = null_fd - 1; fd > 2; fd--)
            close(fd);
}

void sanitize_std_fds()
{
    daemonize(DAEMON_ONLY_SANITIZE);
}

bool is_executable_file(const char *path)
{
    struct stat st;
    return access(path, X_OK) == 0 && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

char *find_executable(const char *name)
{
    const char *path = getenv("PATH");
    if (!path)
        return nullptr;
    char *copy = xstrdup(path);
    char *found = nullptr;
    for (char *dir = copy, *next; dir && !found; dir = next) {
        next = strchr(dir, ':');
        if (next)
            *next++ = '\0';
        if (!*dir)
            continue;
        char *candidate = concat_path(dir, name);
        if (is_executable_file(candidate))
            found = candidate;
        else
            free(candidate);
    }
    free(copy);
    return found;
}

bool exists_in_path(const char *name)
{
    char *p = find_executable(name);
    free(p);
    return p != nullptr;
}

const char signal_names[32][7] = {
    "EXIT", "HUP", "INT", "QUIT", "ILL", "TRAP", "ABRT", "BUS",
    "FPE", "KILL", "USR1", "SEGV", "USR2", "PIPE", "ALRM", "TERM",
    "STKFLT", "CHLD", "CONT", "STOP", "TSTP", "TTIN", "TTOU", "URG",
    "XCPU", "XFSZ", "VTALRM", "PROF", "WINCH", "POLL", "PWR", "SYS",
};

const char *signal_name(int number)
{
    if (number >= 0 && number < 32)
        return signal_names[number];
    return itoa(number);
}

int signal_number(const char *text)
{
    if (*text >= '0' && *text <= '9' && !text[strspn(text, "0123456789")]) {
        // no range check, but a number past int is unknown rather than
        // cut down to some other signal (4294967311 is not TERM)
        errno = 0;
        long long n = strtoll(text, nullptr, 10);
        return errno || n > INT_MAX ? -1 : int(n);
    }
    if (!strncasecmp(text, "SIG", 3))
        text += 3;
    for (int i = 0; i < 32; i++)
        if (!strcasecmp(text, signal_names[i]))
            return i;
    return -1;
}

void wait_for_any_signal()
{
    sigset_t none;
    sigemptyset(&none);
    sigsuspend(&none);
}

void install_handler(int sig, void (*handler)(int))
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

static void change_signal(int how, int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(how, &set, nullptr);
}

void block_signal(int sig)
{
    change_signal(SIG_BLOCK, sig);
}

void unblock_signal(int sig)
{
    change_signal(SIG_UNBLOCK, sig);
}
