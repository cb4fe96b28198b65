// start-stop-daemon: start a program unless it already runs, or signal the
// processes that match an executable, a name, a pid file or a user.
// Statuses: 0 done, 1 nothing to do (0 with -o), 2 fatal error, 3 usage.
#include "common/common.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

enum : uint32_t {
    OPT_START = 1 << 0, OPT_STOP = 1 << 1, OPT_EXEC = 1 << 2, OPT_NAME = 1 << 3,
    OPT_PIDFILE = 1 << 4, OPT_MAKE_PIDFILE = 1 << 5, OPT_BACKGROUND = 1 << 6, OPT_USER = 1 << 7,
    OPT_CHUID = 1 << 8, OPT_SIGNAL = 1 << 9, OPT_QUIET = 1 << 10, OPT_OKNODO = 1 << 11,
    OPT_TEST = 1 << 12, OPT_STARTAS = 1 << 13,
};

const struct option ssd_long_opts[] = {
    {"start", 0, nullptr, 'S'},       {"stop", 0, nullptr, 'K'},
    {"exec", 1, nullptr, 'x'},        {"name", 1, nullptr, 'n'},
    {"pidfile", 1, nullptr, 'p'},     {"make-pidfile", 0, nullptr, 'm'},
    {"background", 0, nullptr, 'b'},  {"user", 1, nullptr, 'u'},
    {"chuid", 1, nullptr, 'c'},       {"signal", 1, nullptr, 's'},
    {"quiet", 0, nullptr, 'q'},       {"oknodo", 0, nullptr, 'o'},
    {"test", 0, nullptr, 't'},        {"startas", 1, nullptr, 'a'},
    {nullptr, 0, nullptr, 0},
};

struct match_rules {
    const char *exec;
    struct stat exec_st;
    const char *name;
    bool by_user;
    uid_t uid;
};

bool exec_matches(const match_rules &m, unsigned pid)
{
    if (!m.exec)
        return true;
    char path[64];
    struct stat st;
    snprintf(path, sizeof path, "/proc/%u/exe", pid);
    return stat(path, &st) == 0 && st.st_dev == m.exec_st.st_dev && st.st_ino == m.exec_st.st_ino;
}

// The processes that meet every rule given; with a pid file only the
// process it names can match.
std::vector<pid_t> find_matches(const match_rules &m, const char *pidfile)
{
    std::vector<pid_t> found;
    unsigned only = 0;
    if (pidfile) {
        char buf[1024];
        if (read_small_file(pidfile, buf) <= 0)
            return found;
        char *end;
        only = soft_parse_uint(skip_whitespace(buf), &end, 10);
        if (only == 0 || only == unsigned(-1) || *skip_whitespace(end))
            return found;
    }
    unsigned self = unsigned(getpid());
    process_info *p = nullptr;
    while ((p = scan_processes(p, PSSCAN_UIDGID | PSSCAN_COMM))) {
        if (p->pid == self || (only && p->pid != only))
            continue;
        if (m.name && strncmp(p->comm, m.name, 15) != 0)
            continue;
        if (m.by_user && p->uid != m.uid)
            continue;
        if (exec_matches(m, p->pid))
            found.push_back(pid_t(p->pid));
    }
    return found;
}

void write_pidfile(int fd, pid_t pid)
{
    char buf[16];
    int n = snprintf(buf, sizeof buf, "%d\n", int(pid));
    xwrite(fd, buf, size_t(n));
    close(fd);
}

struct new_identity {
    char *name; // none: keep the identity
    uid_t uid;
    gid_t gid;
};

// USER[:GROUP] of -c, looked up before anything is started.
new_identity resolve_user(char *user_text)
{
    new_identity id{};
    if (!user_text)
        return id;
    char *group = strchr(user_text, ':');
    if (group)
        *group++ = '\0';
    struct passwd *pw = getpwnam(user_text);
    if (!pw && user_text[strspn(user_text, "0123456789")] == '\0' && *user_text)
        pw = getpwuid(uid_t(xatou(user_text)));
    if (!pw)
        die_with_error("user '%s' not found", user_text);
    id.name = xstrdup(pw->pw_name);
    id.uid = pw->pw_uid;
    id.gid = pw->pw_gid;
    if (group && *group) {
        struct group *gr = getgrnam(group);
        if (!gr)
            die_with_error("group '%s' not found", group);
        id.gid = gr->gr_gid;
    }
    return id;
}

void change_user(const new_identity &id)
{
    if (setgid(id.gid) != 0 || initgroups(id.name, id.gid) != 0)
        die_with_syserror("can't set group %u", unsigned(id.gid));
    if (setuid(id.uid) != 0)
        die_with_syserror("can't set user %u", unsigned(id.uid));
}

} // namespace

int start_stop_daemon_main(int argc, char **argv)
{
    fatal_exit_code = 3;
    char *exec = nullptr, *name = nullptr, *pidfile = nullptr, *user = nullptr, *chuid = nullptr,
         *sig_text = nullptr, *startas = nullptr;
    long_opts = ssd_long_opts;
    opt_rules = "K:S:K--S:S--K:?";
    uint32_t opt = parse_opts(argc, argv, "+SKx:n:p:mbu:c:s:qota:", &exec, &name, &pidfile, &user,
                              &chuid, &sig_text, &startas);
    char **args = argv + optind;
    bool quiet = opt & OPT_QUIET;

    int sig = SIGTERM;
    if (sig_text) {
        sig = signal_number(sig_text);
        if (sig < 0 || sig >= 65) {
            report_error("signal value must be numeric or name of signal (KILL, INT, ...)");
            die_with_usage();
        }
    }
    if (!exec && !name && !pidfile && !user && !((opt & OPT_START) && startas)) {
        report_error("need at least one of --exec, --pidfile, --user or --name");
        die_with_usage();
    }
    if ((opt & OPT_MAKE_PIDFILE) && !pidfile) {
        report_error("--make-pidfile requires --pidfile");
        die_with_usage();
    }
    if ((opt & OPT_START) && !exec && !startas) {
        report_error("--start needs --exec or --startas");
        die_with_usage();
    }

    fatal_exit_code = 2;
    match_rules m{};
    m.exec = exec;
    m.name = name;
    if (exec && stat(exec, &m.exec_st) != 0)
        die_with_syserror("unable to stat %s", exec);
    if (user) {
        struct passwd *pw = getpwnam(user);
        if (pw)
            m.uid = pw->pw_uid;
        else if (user[strspn(user, "0123456789")] == '\0' && *user)
            m.uid = uid_t(xatou(user));
        else
            die_with_error("user '%s' not found", user);
        m.by_user = true;
    }
    new_identity identity = resolve_user(chuid);
    const char *what = exec ? exec : name ? name : startas ? startas : pidfile ? pidfile : user;

    std::vector<pid_t> found = find_matches(m, pidfile);
    if (opt & OPT_STOP) {
        if (found.empty()) {
            if (!quiet)
                printf("No %s found running; none killed.\n", what);
            return opt & OPT_OKNODO ? 0 : 1;
        }
        int status = 0;
        for (pid_t pid : found) {
            if (opt & OPT_TEST) {
                if (!quiet)
                    printf("Would send signal %d to %d.\n", sig, int(pid));
            } else if (kill(pid, sig) != 0) {
                report_syserror("warning: failed to kill %d", int(pid));
                status = 2;
            }
        }
        return status;
    }

    // Start.
    if (!found.empty()) {
        if (!quiet)
            printf("%s already running.\n", what);
        return opt & OPT_OKNODO ? 0 : 1;
    }
    const char *program = startas ? startas : exec;
    if (opt & OPT_TEST) {
        if (!quiet) {
            printf("Would start %s ", program);
            for (char **a = args; *a; a++)
                printf("%s ", *a);
            printf(".\n");
        }
        return 0;
    }
    if (!strchr(program, '/') ? !exists_in_path(program) : !is_executable_file(program)) {
        errno = ENOENT;
        if (strchr(program, '/') && access(program, F_OK) == 0)
            errno = EACCES;
        die_with_syserror("unable to start %s", program);
    }

    // The new argument vector: the program, then the arguments after "--".
    std::vector<char *> new_argv;
    new_argv.push_back(const_cast<char *>(program));
    for (char **a = args; *a; a++)
        new_argv.push_back(*a);
    new_argv.push_back(nullptr);

    // The pid file is opened before a background fork: a file that cannot
    // be made is this run's failure, not that of a child nobody waits for.
    int pid_fd = opt & OPT_MAKE_PIDFILE ? xopen(pidfile, O_WRONLY | O_CREAT | O_TRUNC) : -1;
    fflush_stdout_or_die();
    if (opt & OPT_BACKGROUND) {
        pid_t pid = fork();
        if (pid < 0)
            die_with_syserror("fork");
        if (pid > 0) {
            if (pid_fd >= 0)
                write_pidfile(pid_fd, pid);
            return 0;
        }
        if (pid_fd >= 0)
            close(pid_fd);
        pid_fd = -1;
        setsid();
        int null_fd = xopen("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; fd++)
            dup2(null_fd, fd);
        if (null_fd > 2)
            close(null_fd);
    }
    if (pid_fd >= 0)
        write_pidfile(pid_fd, getpid());
    if (identity.name)
        change_user(identity);
    execvp(program, new_argv.data());
    die_with_syserror("unable to start %s", program);
}
