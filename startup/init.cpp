// init: process 1. Reads /etc/inittab, runs the start-up entries, keeps
// shells and terminal programs alive, and brings the system down in order
// when halt, poweroff or reboot ask for it.
//
// Signal handlers only note what arrived. The signals stay blocked except
// while init sleeps or waits for a child, and the main loop (or the wait
// that was interrupted) does the work, so the entry list and the memory
// allocator are never used from inside a handler.
#include "common/common.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/select.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

enum : unsigned {
    SYSINIT = 0x01,
    RESPAWN = 0x02,
    ASKFIRST = 0x04,
    WAIT = 0x08,
    ONCE = 0x10,
    CTRLALTDEL = 0x20,
    SHUTDOWN = 0x40,
    RESTART = 0x80,
    WAITED_FOR = SYSINIT | WAIT | CTRLALTDEL | SHUTDOWN | RESTART,
};

const char *const action_names[] = {"sysinit", "respawn", "askfirst", "wait", "once",
                                    "ctrlaltdel", "shutdown", "restart", nullptr};

struct inittab_entry {
    inittab_entry *next;
    unsigned action; // 0: done, freed by the main loop
    pid_t pid;
    char command[256];
    char terminal[32];
};

inittab_entry *entries;
const char *log_device = "/dev/tty5";
int log_fd = -1;
bool started;    // the start-up entries have run: SIGHUP reloads
bool going_down; // a halt, power-off, reboot or restart is under way

enum : unsigned { TO_LOG = 1, TO_CONSOLE = 2 };

void init_report(unsigned where, const char *fmt, ...) KV_PRINTF(2, 3);
void init_report(unsigned where, const char *fmt, ...)
{
    char msg[128];
    msg[0] = '\r';
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(msg + 1, 126, fmt, ap);
    va_end(ap);
    size_t len = 1 + (n < 0 ? 0 : n > 125 ? 125 : size_t(n));
    msg[len++] = '\n';

    if ((where & TO_LOG) && log_fd < 0) {
        if (!log_device) {
            log_fd = 2;
        } else {
            log_fd = open(log_device, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (log_fd < 0) {
                report_error("can't log to %s", log_device);
                where = TO_CONSOLE;
            }
        }
    }
    if ((where & TO_LOG) && log_fd >= 0) {
        full_write(log_fd, msg, len);
        if (log_fd == 2)
            return; // the console has it already
    }
    if (where & TO_CONSOLE)
        full_write(2, msg, len);
}

// Pending signals, noted by the handler and worked off by the main loop.
volatile sig_atomic_t pending;
enum : unsigned {
    GOT_HUP = 1, GOT_QUIT = 2, GOT_USR1 = 4, GOT_USR2 = 8, GOT_TERM = 16,
    GOT_INT = 32, GOT_TSTP = 64, GOT_CONT = 128,
};
const int handled_signals[] = {SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGTSTP, SIGCONT};

void note_signal(int sig)
{
    for (unsigned i = 0; i < sizeof handled_signals / sizeof *handled_signals; i++)
        if (handled_signals[i] == sig)
            pending = pending | int(1u << i);
}
void note_child(int) {}

sigset_t init_mask;  // held everywhere but in the waits
sigset_t sleep_mask; // while sleeping: everything but SIGCHLD comes in
sigset_t wait_mask;  // while waiting for a child: everything comes in

void set_up_signals()
{
    sigemptyset(&init_mask);
    for (int s : handled_signals)
        sigaddset(&init_mask, s);
    sigaddset(&init_mask, SIGCHLD);
    sigprocmask(SIG_BLOCK, &init_mask, &wait_mask);
    for (int s : handled_signals)
        sigdelset(&wait_mask, s);
    sigdelset(&wait_mask, SIGCHLD);
    sleep_mask = wait_mask;
    sigaddset(&sleep_mask, SIGCHLD);

    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sa.sa_mask = init_mask;
    for (int s : handled_signals)
        sigaction(s, &sa, nullptr);
    sa.sa_handler = note_child;
    sigaction(SIGCHLD, &sa, nullptr);
}

int nesting; // > 0 while a waited-for entry of a walk runs
// Counts the signals whose work has been done (reload, Ctrl-Alt-Del,
// continue): the main loop then runs its entries again before it waits.
unsigned signals_done;

void handle_pending();

// Sleeps the whole time, doing the work of signals that come in meanwhile.
void sleep_seconds(unsigned seconds)
{
    timespec now, end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += seconds;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left = {end.tv_sec - now.tv_sec, end.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0)
            left.tv_sec--, left.tv_nsec += 1000000000;
        if (left.tv_sec < 0)
            return;
        pselect(0, nullptr, nullptr, nullptr, &left, &sleep_mask);
        handle_pending();
    }
}

// Sleeps with every signal held: the last steps of a shutdown.
void sleep_blocked(unsigned seconds)
{
    timespec t = {time_t(seconds), 0};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Waits for the child pid (or any child for -1); the signals that come in
// meanwhile are handled. Returns the reaped pid, or -1 when there is no
// such child. The wait for any child (the main loop's) returns 0 after the
// work of a signal, so that the loop starts what a reload or Ctrl-Alt-Del
// added.
pid_t wait_child(pid_t pid, int *status)
{
    for (;;) {
        pid_t r = waitpid(pid, status, WNOHANG);
        if (r > 0)
            return r;
        if (r < 0 && errno != EINTR)
            return -1;
        sigsuspend(&wait_mask);
        unsigned done = signals_done;
        handle_pending();
        if (pid == -1 && signals_done != done)
            return 0;
    }
}

void kernel_reboot(unsigned long cmd)
{
    pid_t pid = vfork();
    if (pid == 0) {
        reboot(int(cmd));
        _exit(0);
    }
    if (pid > 0)
        waitpid_retry(pid, nullptr);
}

void prepare_terminal(int fd)
{
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return;
    t.c_cflag &= CBAUD | CBAUDEX | CSIZE | CSTOPB | PARENB | PARODD;
    t.c_cflag |= CREAD | HUPCL | CLOCAL;
    t.c_iflag = ICRNL | IXON | IXOFF;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    t.c_line = 0;
    t.c_cc[VINTR] = 3;
    t.c_cc[VQUIT] = 28;
    t.c_cc[VERASE] = 127;
    t.c_cc[VKILL] = 21;
    t.c_cc[VEOF] = 4;
    t.c_cc[VSTART] = 17;
    t.c_cc[VSTOP] = 19;
    t.c_cc[VSUSP] = 26;
    tcsetattr(fd, TCSANOW, &t);
}

// Opens the entry's terminal onto descriptors 0, 1 and 2 (the console when
// none is named). False when it cannot be opened.
bool open_entry_terminal(const inittab_entry *e)
{
    if (e->terminal[0]) {
        int fd = open_nonblocking_retry(e->terminal, O_RDWR);
        if (fd < 0) {
            init_report(TO_LOG | TO_CONSOLE, "Can't open %s: %s", e->terminal, strerror(errno));
            return false;
        }
        for (int i = 0; i <= 2; i++)
            dup2(fd, i);
        if (fd > 2)
            close(fd);
    }
    prepare_terminal(0);
    return true;
}

void default_signal_dispositions()
{
    for (int s : handled_signals)
        signal(s, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void exec_entry(inittab_entry *e)
{
    static const char shell_chars[] = "~`!$^&*()=|\\{}[];\"'<>?";
    char *argv[128];
    char buf[262];
    int argc = 0;
    if (strpbrk(e->command, shell_chars)) {
        snprintf(buf, sizeof buf, "exec %s", e->command);
        argv[argc++] = const_cast<char *>("/bin/sh");
        argv[argc++] = const_cast<char *>("-c");
        argv[argc++] = buf;
    } else {
        copy_bounded(buf, e->command, sizeof buf);
        for (char *w = strtok(buf, " \t"); w && argc < 127; w = strtok(nullptr, " \t"))
            argv[argc++] = w;
    }
    argv[argc] = nullptr;
    if (argc == 0)
        _exit(255);
    const char *prog = argv[0];
    if (prog[0] == '-') {
        prog++;
        char *base = xstrdup(prog);
        char *login_name = static_cast<char *>(malloc(strlen(prog) + 2));
        if (login_name) {
            login_name[0] = '-';
            strcpy(login_name + 1, last_path_component(base));
            argv[0] = login_name;
        } else {
            init_report(TO_LOG | TO_CONSOLE, "memory exhausted");
            argv[0] = const_cast<char *>(prog);
        }
    }
    if (e->action == ASKFIRST) {
        static const char prompt[] = "\nPlease press Enter to activate this console. ";
        full_write(1, prompt, sizeof prompt - 1);
        char c;
        while (safe_read(0, &c, 1) == 1 && c != '\n') {
        }
    }
    exec_by_name(prog, argv);
    init_report(TO_LOG | TO_CONSOLE, "Cannot run '%s': %s", prog, strerror(errno));
    _exit(255);
}

// Starts the entry's command; returns the child's pid, or 0 when the fork
// failed (reported; the caller tries again later).
pid_t start_entry(inittab_entry *e)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        init_report(TO_LOG | TO_CONSOLE, "Can't fork");
        return 0;
    }
    if (pid > 0)
        return pid;

    default_signal_dispositions();
    setsid();
    if (!open_entry_terminal(e))
        _exit(1);
    if (e->action & WAITED_FOR) {
        // The command runs in a grandchild; this process takes the
        // terminal back when it ends, so the next entry can have it.
        pid_t child = fork();
        if (child < 0) {
            init_report(TO_LOG | TO_CONSOLE, "Can't fork");
            _exit(1);
        }
        if (child > 0) {
            signal(SIGINT, SIG_IGN);
            signal(SIGTSTP, SIG_IGN);
            signal(SIGQUIT, SIG_IGN);
            waitpid_retry(child, nullptr);
            if (tcgetpgrp(0) == getpid()) {
                pid_t taker = fork();
                if (taker == 0) {
                    setsid();
                    ioctl(0, TIOCSCTTY, 1);
                    _exit(0);
                }
                if (taker > 0)
                    waitpid_retry(taker, nullptr);
            }
            _exit(0);
        }
    }
    exec_entry(e);
}

// Starts a run-once entry, trying again every second while fork fails.
// Shutdown gives up after a few attempts so that it cannot hang.
void run_once_entry(inittab_entry *e, bool wait_for_it)
{
    for (int attempt = 1;; attempt++) {
        pid_t pid = start_entry(e);
        if (pid > 0) {
            if (wait_for_it)
                wait_child(pid, nullptr);
            return;
        }
        if (e->action == SHUTDOWN && attempt >= 5)
            return;
        sleep_seconds(1);
    }
}

void run_entries(unsigned action)
{
    nesting++;
    for (inittab_entry *e = entries; e; e = e->next) {
        if (e->action != action)
            continue;
        if (e->terminal[0] && access(e->terminal, R_OK | W_OK) != 0) {
            e->action = 0;
            continue;
        }
        if (action & (WAITED_FOR | ONCE)) {
            run_once_entry(e, action & WAITED_FOR);
            e->action = 0;
        } else if (e->pid == 0) {
            e->pid = start_entry(e);
        }
    }
    nesting--;
}

// Frees the records that have run; only outside every walk of the list.
void sweep_entries()
{
    for (inittab_entry **link = &entries; *link;) {
        inittab_entry *e = *link;
        if (e->action == 0) {
            *link = e->next;
            free(e);
        } else {
            link = &e->next;
        }
    }
}

void add_entry(unsigned action, const char *command, const char *terminal)
{
    if (!strcmp(terminal, "/dev/null") && action == ASKFIRST)
        return;
    inittab_entry **link = &entries;
    for (; *link; link = &(*link)->next) {
        inittab_entry *e = *link;
        if (e->action && !strcmp(e->command, command) && !strcmp(e->terminal, terminal)) {
            e->action = action;
            return;
        }
    }
    auto *e = static_cast<inittab_entry *>(malloc(sizeof(inittab_entry)));
    if (!e) {
        init_report(TO_LOG | TO_CONSOLE, "memory exhausted");
        return;
    }
    memset(e, 0, sizeof *e);
    e->action = action;
    copy_bounded(e->command, command, sizeof e->command);
    copy_bounded(e->terminal, terminal, sizeof e->terminal);
    *link = e;
}

void add_default_table()
{
    add_entry(CTRLALTDEL, "reboot", "");
    add_entry(SHUTDOWN, "umount -a -r", "");
    add_entry(SHUTDOWN, "swapoff -a", "");
    add_entry(RESTART, "init", "");
    add_entry(ASKFIRST, "-/bin/sh", "");
    add_entry(ASKFIRST, "-/bin/sh", "/dev/tty2");
    add_entry(ASKFIRST, "-/bin/sh", "/dev/tty3");
    add_entry(ASKFIRST, "-/bin/sh", "/dev/tty4");
    add_entry(SYSINIT, "/etc/init.d/rcS", "");
}

void parse_inittab_line(char *line)
{
    char *p = line + strspn(line, " \t");
    if (*p == '#' || *p == '\0')
        return;
    // id:runlevels:action:command
    char *c1 = strchr(p, ':');
    char *c2 = c1 && c1[1] ? strchr(c1 + 1, ':') : nullptr;
    char *c3 = c2 && c2[1] ? strchr(c2 + 1, ':') : nullptr;
    // An empty command, or one longer than an entry holds (it would be cut).
    if (!c3 || !c3[1] || strlen(c3 + 1) >= sizeof inittab_entry::command) {
        init_report(TO_LOG | TO_CONSOLE, "Bad inittab entry: %s", line);
        return;
    }
    char action_word[32];
    size_t alen = size_t(c3 - c2 - 1);
    copy_bounded(action_word, c2 + 1, alen < sizeof action_word ? alen + 1 : sizeof action_word);
    int a = alen < sizeof action_word ? index_in_list(action_names, action_word) : -1;
    if (a < 0) {
        init_report(TO_LOG | TO_CONSOLE, "Bad inittab entry: %s", line);
        return;
    }
    char terminal[32] = "";
    if (c1 > p) {
        *c1 = '\0';
        const char *id = p;
        if (!strncmp(id, "/dev/", 5))
            id += 5;
        snprintf(terminal, sizeof terminal, "/dev/%.26s", id);
    }
    add_entry(1u << a, c3 + 1, terminal);
}

void read_inittab()
{
    FILE *f = fopen("/etc/inittab", "r");
    if (!f) {
        add_default_table();
        return;
    }
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        size_t len = strlen(line);
        if (len && line[len - 1] != '\n' && !feof(f)) {
            // Far longer than a command may be: the whole line is refused,
            // its tail is no entry of its own.
            init_report(TO_LOG | TO_CONSOLE, "Bad inittab entry: %s", line);
            for (int c; (c = getc(f)) != EOF && c != '\n';) {
            }
            continue;
        }
        chomp(line);
        // A table written with CR LF line ends.
        len = strlen(line);
        if (len && line[len - 1] == '\r')
            line[len - 1] = '\0';
        parse_inittab_line(line);
    }
    fclose(f);
}

void reload_inittab()
{
    init_report(TO_LOG, "reloading /etc/inittab");
    sweep_entries();
    for (inittab_entry *e = entries; e; e = e->next)
        e->action = ONCE;
    read_inittab();
    for (inittab_entry *e = entries; e; e = e->next)
        if ((e->action & (SYSINIT | WAIT | ONCE)) && e->pid == 0)
            e->action = 0;
    sweep_entries();
    run_entries(RESPAWN);
}

void bring_down()
{
    going_down = true;
    run_entries(SHUTDOWN);
    sigprocmask(SIG_BLOCK, &init_mask, nullptr);
    init_report(TO_LOG | TO_CONSOLE, "The system is going down NOW!");
    kernel_reboot(RB_ENABLE_CAD);
    init_report(TO_LOG | TO_CONSOLE, "Sending SIG%s to all processes", "TERM");
    kill(-1, SIGTERM);
    sync();
    sleep_blocked(1);
    init_report(TO_LOG | TO_CONSOLE, "Sending SIG%s to all processes", "KILL");
    kill(-1, SIGKILL);
    sync();
    sleep_blocked(1);
}

[[noreturn]] void halt_system(unsigned got)
{
    bring_down();
    const char *word = got & GOT_TERM ? "reboot" : got & GOT_USR2 ? "poweroff" : "halt";
    unsigned long cmd = got & GOT_TERM ? RB_AUTOBOOT : got & GOT_USR2 ? RB_POWER_OFF : RB_HALT_SYSTEM;
    init_report(TO_LOG | TO_CONSOLE, "Requesting system %s", word);
    sleep_blocked(2);
    kernel_reboot(cmd);
    for (;;)
        sleep_blocked(1);
}

void restart_init()
{
    inittab_entry *e = entries;
    while (e && e->action != RESTART)
        e = e->next;
    if (!e)
        return;
    bring_down();
    default_signal_dispositions();
    if (!open_entry_terminal(e))
        halt_system(GOT_USR1);
    char *argv[] = {e->command, nullptr};
    exec_by_name(e->command, argv);
    init_report(TO_LOG | TO_CONSOLE, "Cannot run '%s': %s", e->command, strerror(errno));
    sleep_blocked(2);
    kernel_reboot(RB_HALT_SYSTEM);
    for (;;)
        sleep_blocked(1);
}

// The work of the signals that have come in. Halt, power-off, reboot and
// restart are done at once, wherever init waits or sleeps.
void handle_pending()
{
    for (;;) {
        if (going_down) {
            // Only the shutdown entries' own children are waited for now.
            pending = 0;
            return;
        }
        unsigned got = unsigned(pending);
        if (got & (GOT_USR1 | GOT_USR2 | GOT_TERM))
            halt_system(got & GOT_TERM ? GOT_TERM : got & GOT_USR2 ? GOT_USR2 : GOT_USR1);
        if ((got & GOT_QUIT) || ((got & GOT_HUP) && !started)) {
            pending = pending & ~int(GOT_QUIT | (started ? 0u : unsigned(GOT_HUP)));
            restart_init();
            continue;
        }
        if (got & GOT_TSTP) {
            // Stopped: nothing is started until SIGCONT.
            pending = pending & ~int(GOT_TSTP | GOT_CONT);
            signals_done++;
            while (!(pending & (GOT_CONT | GOT_USR1 | GOT_USR2 | GOT_TERM)))
                sigsuspend(&sleep_mask);
            pending = pending & ~int(GOT_CONT);
            signals_done++;
            continue;
        }
        if (got & GOT_CONT) {
            pending = pending & ~int(GOT_CONT);
            signals_done++;
            continue;
        }
        // Ctrl-Alt-Del and reload wait until no walk of the list is under
        // way: a second Ctrl-Alt-Del while its entries run finds nothing
        // (they are removed once run), as the kernel's key promises.
        if ((got & GOT_INT) && nesting == 0) {
            pending = pending & ~int(GOT_INT);
            signals_done++;
            run_entries(CTRLALTDEL);
            continue;
        }
        if ((got & GOT_HUP) && nesting == 0) {
            pending = pending & ~int(GOT_HUP);
            signals_done++;
            reload_inittab();
            continue;
        }
        return;
    }
}

void set_up_console()
{
    const char *console = getenv("CONSOLE");
    if (!console)
        console = getenv("console");
    if (console) {
        int fd = open(console, O_RDWR | O_NONBLOCK | O_NOCTTY);
        if (fd >= 0) {
            for (int i = 0; i <= 2; i++)
                dup2(fd, i);
            for (int i = fd; i > 2; i--)
                close(i);
            // Reads on the console block again (the shells expect it).
            clear_nonblocking(0);
        }
    } else {
        sanitize_std_fds();
    }
    {
        char probe[256]; // larger than struct serial_struct
        const char *term = getenv("TERM");
        if (ioctl(0, TIOCGSERIAL, probe) == 0) {
            if (!term || !strcmp(term, "linux"))
                putenv(const_cast<char *>("TERM=vt102"));
            log_device = nullptr;
        } else if (!term) {
            putenv(const_cast<char *>("TERM=linux"));
        }
    }
}

} // namespace

int init_main(int argc, char **argv)
{
    if (argv[1] && !strcmp(argv[1], "-q"))
        return kill(1, SIGHUP);
    if (getpid() != 1 && !strstr(applet_name, "linuxrc"))
        die_with_usage();
    // From here on a fatal error must not end process 1 at once. (Set only
    // now: a user who starts init by mistake gets the usage at once.)
    die_delay = 2592000;

    set_up_signals();
    kernel_reboot(RB_DISABLE_CAD);
    set_up_console();
    prepare_terminal(0);
    if (chdir("/") != 0) {
    }
    setsid();

    putenv(const_cast<char *>("HOME=/"));
    putenv(const_cast<char *>("PATH=/usr/bin:/bin:/usr/sbin:/sbin"));
    putenv(const_cast<char *>("SHELL=/bin/sh"));
    putenv(const_cast<char *>("USER=root"));
    if (argc > 1)
        xsetenv("RUNLEVEL", argv[1]);

    struct sysinfo si;
    if (sysinfo(&si) == 0) {
        unsigned long long unit = si.mem_unit ? si.mem_unit : 1;
        if ((unsigned long long)si.totalram * unit < 1048576) {
            init_report(TO_CONSOLE, "Low memory, forcing swapon");
            add_entry(SYSINIT, "mount -t proc proc /proc", "");
            add_entry(SYSINIT, "swapon -a", "");
            run_entries(SYSINIT);
            sweep_entries();
        }
    }

    if (argc > 1 && (!strcmp(argv[1], "single") || !strcmp(argv[1], "-s") || !strcmp(argv[1], "1")))
        add_entry(RESPAWN, "-/bin/sh", "");
    else
        read_inittab();

    // Show "init" in ps, whatever the kernel or a restart called us.
    size_t first = strlen(argv[0]);
    strncpy(argv[0], "init", first);
    for (int i = 1; i < argc; i++)
        memset(argv[i], 0, strlen(argv[i]));

    run_entries(SYSINIT);
    run_entries(WAIT);
    run_entries(ONCE);
    sweep_entries();
    started = true;

    for (;;) {
        handle_pending();
        sweep_entries();
        run_entries(RESPAWN);
        run_entries(ASKFIRST);
        sweep_entries();
        unsigned done = signals_done;
        sleep_seconds(1);
        if (signals_done != done)
            continue;
        int status;
        pid_t pid = wait_child(-1, &status);
        while (pid > 0) {
            for (inittab_entry *e = entries; e; e = e->next) {
                if (e->pid == pid) {
                    e->pid = 0;
                    init_report(TO_LOG, "process '%s' (pid %d) exited. Scheduling it for restart.",
                                e->command, int(pid));
                }
            }
            pid = wait_any_nohang(&status);
        }
    }
}
