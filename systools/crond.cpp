// crond: runs the jobs of the users' tables at the minutes they name, as
// those users. The directory holds one table per user; the daemon rereads
// it every hour, and the tables named in its notice file "cron.update"
// whenever that file appears.
#include "common/common.h"
#include "systools/cron.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Names of months and days: lower case, then capitalised.
const char month_names[] = "janfebmaraprmayjunjulaugsepoctnovdecJanFebMarAprMayJunJulAugSepOctNovDec";
const char day_names[] = "sunmontuewedthufrisatSunMonTueWedThuFriSat";

// A number, or a name of the list (its position modulo size); -1 when it
// is neither or lies outside the field.
int field_value(const char **pp, int size, int offset, const char *names)
{
    const char *p = *pp;
    int v = -1;
    if (*p >= '0' && *p <= '9') {
        v = 0;
        while (*p >= '0' && *p <= '9' && v < 1000)
            v = v * 10 + (*p++ - '0');
        v -= offset;
    } else if (names) {
        for (int i = 0; names[3 * i]; i++)
            if (!strncmp(p, names + 3 * i, 3)) {
                v = i % size;
                p += 3;
                break;
            }
    }
    *pp = p;
    return v >= 0 && v < size ? v : -1;
}

// One field: a comma-separated list of '*', values and ranges A-B (which
// wrap around the end of the field), each with an optional /STEP.
const char *parse_field(const char *p, unsigned char *flags, int size, int offset, const char *names)
{
    for (;;) {
        int from = 0, to = size - 1, step = 1;
        if (*p == '*') {
            p++;
        } else {
            from = to = field_value(&p, size, offset, names);
            if (from < 0)
                return nullptr;
            if (*p == '-') {
                p++;
                to = field_value(&p, size, offset, names);
                if (to < 0)
                    return nullptr;
            }
        }
        if (*p == '/') {
            p++;
            step = 0;
            while (*p >= '0' && *p <= '9' && step < 1000)
                step = step * 10 + (*p++ - '0');
            if (!step)
                return nullptr;
        }
        for (int i = from, n = 0;; i = (i + 1) % size, n++) {
            if (n % step == 0)
                flags[i] = 1;
            if (i == to)
                break;
        }
        if (*p != ',')
            break;
        p++;
    }
    return *p == ' ' || *p == '\t' || !*p ? p : nullptr;
}

bool all_set(const unsigned char *flags, int n)
{
    return memchr(flags, 0, size_t(n)) == nullptr;
}

} // namespace

bool parse_cron_line(const char *p, cron_line *line)
{
    memset(line, 0, sizeof *line);
    struct {
        unsigned char *flags;
        int size, offset;
        const char *names;
    } const fields[5] = {
        {line->minute, 60, 0, nullptr}, {line->hour, 24, 0, nullptr},   {line->mday, 32, 0, nullptr},
        {line->month, 12, 1, month_names}, {line->wday, 7, 0, day_names},
    };
    for (auto &f : fields) {
        p = parse_field(p, f.flags, f.size, f.offset, f.names);
        if (!p)
            return false;
        p = skip_whitespace(p);
    }
    // A weekday list with every day of the month, or the other way round:
    // only the restricted one counts.
    bool all_mdays = all_set(line->mday, 32), all_wdays = all_set(line->wday, 7);
    if (all_mdays && !all_wdays)
        memset(line->mday, 0, sizeof line->mday);
    else if (all_wdays && !all_mdays)
        memset(line->wday, 0, sizeof line->wday);
    line->command = xstrdup(p);
    return true;
}

bool cron_line_due(const cron_line *l, const struct tm *tm)
{
    return l->minute[tm->tm_min] && l->hour[tm->tm_hour] && l->month[tm->tm_mon] &&
           (l->mday[tm->tm_mday] || l->wday[tm->tm_wday]);
}

namespace {

struct cron_table {
    cron_table *next;
    char *user;
    cron_line *lines;
    bool has_due, has_running, is_deleted;
};

cron_table *tables;
const char *cron_dir = "/var/spool/cron/crontabs";
const char *log_file;
unsigned log_level = 8;

// A log format's first byte: the level in its low bits, LOG_WARNING
// instead of LOG_NOTICE, and an exit with status 20 after the line.
#define L4 "\x04"
#define L7 "\x07"
#define L8 "\x08"
#define L9 "\x09"
#define L9_WARN "\x49"
#define L9_DIE "\xc9"

void crond_log(const char *format, ...) KV_PRINTF(1, 2);
void crond_log(const char *format, ...)
{
    unsigned ctl = static_cast<unsigned char>(*format);
    if ((ctl & 15) >= log_level) {
        char buf[2048];
        va_list ap;
        va_start(ap, format);
        int n = vsnprintf(buf, sizeof buf - 1, format + 1, ap);
        va_end(ap);
        if (n > int(sizeof buf) - 2)
            n = int(sizeof buf) - 2;
        if (log_file) {
            buf[n++] = '\n';
            int fd = open(log_file, O_WRONLY | O_APPEND | O_CREAT, 0600);
            if (fd >= 0) {
                full_write(fd, buf, size_t(n));
                close(fd);
            }
        } else {
            syslog(ctl & 0x40 ? LOG_WARNING : LOG_NOTICE, "%s", buf);
        }
    }
    if (ctl & 0x80)
        exit(20);
}

// Test hook. CROND_TEST_CLOCK names a file that holds the daemon's time
// (seconds since the epoch): a sleep writes its wake-up time to FILE.sleep
// and waits until the file's time reaches it. "@START,END" instead starts
// at START and sleeps take no time (the jobs started before are waited
// for); at END the daemon prints its own processor time in seconds and
// exits.
const char *clock_file;
char *sleep_file;
time_t sim_now, sim_end;

time_t cron_now()
{
    if (sim_end)
        return sim_now;
    if (clock_file) {
        char buf[32];
        read_small_file(clock_file, buf);
        return time_t(atoll(buf));
    }
    return time(nullptr);
}

void cron_sleep(unsigned seconds)
{
    if (sim_end) {
        while (wait(nullptr) > 0) {
        }
        sim_now += seconds;
        if (sim_now >= sim_end) {
            struct rusage ru;
            getrusage(RUSAGE_SELF, &ru);
            long ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
            fprintf(stderr, "%ld.%03ld\n", ms / 1000, ms % 1000);
            exit(0);
        }
    } else if (clock_file) {
        time_t until = cron_now() + time_t(seconds);
        char buf[32];
        int fd = open(sleep_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        full_write(fd, buf, size_t(snprintf(buf, sizeof buf, "%lld\n", static_cast<long long>(until))));
        close(fd);
        while (cron_now() < until)
            usleep(10000);
    } else {
        sleep(seconds);
    }
}

void start_clock()
{
    const char *c = getenv("CROND_TEST_CLOCK");
    if (!c)
        return;
    if (*c == '@') {
        sim_now = time_t(atoll(c + 1));
        sim_end = time_t(atoll(strchrnul(c, ',') + 1));
    } else {
        clock_file = c;
        sleep_file = xasprintf("%s.sleep", c);
    }
}

void free_table(cron_table *t)
{
    while (cron_line *l = t->lines) {
        t->lines = l->next;
        free(l->command);
        free(l);
    }
    free(t->user);
    free(t);
}

// Drops one table, or all of them (user none). A table with a running job
// stays, marked deleted, until its jobs have ended.
void drop_tables(const char *user)
{
    for (cron_table **pt = &tables; cron_table *t = *pt;) {
        if (t->is_deleted || (user && strcmp(t->user, user))) {
            pt = &t->next;
        } else if (t->has_running) {
            t->is_deleted = true;
            pt = &t->next;
        } else {
            *pt = t->next;
            free_table(t);
        }
    }
}

// Every user name may name a table; what else lies in the directory (its
// notice file, a table being replaced) does not.
bool table_name_ok(const char *name)
{
    size_t n = strlen(name);
    return *name != '.' && !strchr(name, '/') && strcmp(name, "cron.update") &&
           !(n > 4 && !strcmp(name + n - 4, ".new"));
}

void load_table(const char *user)
{
    drop_tables(user);
    if (!table_name_ok(user))
        return;
    FILE *f = fopen(user, "r");
    if (!f)
        return;
    struct stat s;
    if (fstat(fileno(f), &s) || s.st_uid != 0) {
        fclose(f);
        return;
    }
    cron_table *t = static_cast<cron_table *>(xzalloc(sizeof *t));
    t->user = xstrdup(user);
    cron_line **tail = &t->lines;
    unsigned max_jobs = strcmp(user, "root") ? 256 : 65535, jobs = 0, read = 0;
    char buf[1025];
    while (fgets(buf, sizeof buf, f)) {
        if (jobs == max_jobs || read == 10 * max_jobs) {
            crond_log(L9_WARN "Maximum number of lines reached for user %s", user);
            break;
        }
        read++;
        size_t n = strlen(buf);
        bool whole = n && buf[n - 1] == '\n';
        if (!whole && !feof(f)) {
            // Longer than a line may be: the whole line is refused.
            int c;
            while ((c = getc(f)) != EOF && c != '\n') {
            }
        }
        while (n && strchr(" \t\r\n", buf[n - 1]))
            buf[--n] = '\0';
        char *text = skip_whitespace(buf);
        if (!*text || *text == '#')
            continue;
        cron_line *l = static_cast<cron_line *>(xmalloc(sizeof *l));
        if ((!whole && !feof(f)) || !parse_cron_line(text, l)) {
            crond_log(L9_WARN "failed user %s parsing %s", user, text);
            free(l);
            continue;
        }
        *tail = l;
        tail = &l->next;
        jobs++;
    }
    fclose(f);
    t->next = tables;
    tables = t;
}

void load_all_tables()
{
    drop_tables(nullptr);
    unlink("cron.update");
    if (chdir(cron_dir))
        crond_log(L9_DIE "cannot find %s", cron_dir);
    DIR *d = opendir(".");
    if (!d)
        crond_log(L9_DIE "cannot open current dir!");
    while (struct dirent *e = readdir(d)) {
        if (!table_name_ok(e->d_name))
            continue;
        if (getpwnam(e->d_name))
            load_table(e->d_name);
        else
            crond_log(L7 "ignoring %s", e->d_name);
    }
    closedir(d);
}

void read_notices()
{
    FILE *f = fopen("cron.update", "r");
    if (!f)
        return;
    unlink("cron.update");
    char buf[1024];
    while (fgets(buf, sizeof buf, f)) {
        char *name = skip_whitespace(buf);
        *skip_non_whitespace(name) = '\0';
        if (*name)
            load_table(name);
    }
    fclose(f);
}

// What a job's child could not do, sent to crond through a close-on-exec
// pipe (this works whether vfork shares memory or, under emulators, copies
// it). crond logs it: the child only makes system calls.
enum { CHILD_GROUPS, CHILD_GID, CHILD_UID, CHILD_CHDIR, CHILD_EXEC };
struct child_report {
    int step, err;
};

// A user's identity and environment, looked up once for the jobs of a
// table that start together.
struct job_identity {
    uid_t uid;
    gid_t gid;
    int ngroups;
    gid_t *groups;
    char *home, *vars[3], **env;
};

void free_identity(job_identity &id)
{
    free(id.groups);
    free(id.home);
    for (char *v : id.vars)
        free(v);
    free(id.env);
}

bool look_up_identity(const char *user, job_identity &id)
{
    struct passwd *pw = getpwnam(user);
    if (!pw) {
        crond_log(L9 "failed to get uid for %s", user);
        return false;
    }
    id.uid = pw->pw_uid;
    id.gid = pw->pw_gid;
    id.home = xstrdup(pw->pw_dir);
    id.ngroups = 64;
    for (int want = 0; want != id.ngroups;) {
        want = id.ngroups;
        id.groups = static_cast<gid_t *>(xrealloc(id.groups, sizeof(gid_t) * size_t(want)));
        if (getgrouplist(pw->pw_name, pw->pw_gid, id.groups, &id.ngroups) >= 0)
            break;
    }
    endgrent();
    size_t n = 0;
    for (char **e = environ; *e; e++)
        n++;
    id.env = static_cast<char **>(xmalloc(sizeof(char *) * (n + 4)));
    n = 0;
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "USER=", 5) && strncmp(*e, "HOME=", 5) && strncmp(*e, "SHELL=", 6))
            id.env[n++] = *e;
    id.vars[0] = xasprintf("USER=%s", pw->pw_name);
    id.vars[1] = xasprintf("HOME=%s", id.home);
    id.vars[2] = xstrdup("SHELL=/bin/sh");
    memcpy(id.env + n, id.vars, sizeof id.vars);
    id.env[n + 3] = nullptr;
    return true;
}

// Starts one job as its user: the user's groups, gid and uid, USER, HOME
// and SHELL, the home directory, "/bin/sh -c COMMAND". Everything is made
// ready before, so the child of vfork only changes identity and executes.
// A child whose identity change fails ends at once: it never runs the
// command as root. Returns the child's pid, -1 when none was started.
pid_t start_job(const char *user, const job_identity &id, char *command)
{
    char sh[] = "/bin/sh", dash_c[] = "-c";
    char *argv[] = {sh + 5, dash_c, command, nullptr};
    int report[2];
    if (pipe2(report, O_CLOEXEC))
        return -1;
    pid_t pid = vfork();
    if (pid == 0) {
        child_report r = {-1, 0};
        if (setgroups(size_t(id.ngroups), id.groups))
            r.step = CHILD_GROUPS;
        else if (setgid(id.gid))
            r.step = CHILD_GID;
        else if (setuid(id.uid))
            r.step = CHILD_UID;
        if (r.step >= 0) {
            r.err = errno;
            (void)!write(report[1], &r, sizeof r);
            _exit(0);
        }
        if (chdir(id.home)) {
            r = {CHILD_CHDIR, errno};
            (void)!write(report[1], &r, sizeof r);
            (void)!chdir("/var/spool/cron");
        }
        execve(sh, argv, id.env);
        r = {CHILD_EXEC, errno};
        (void)!write(report[1], &r, sizeof r);
        _exit(0);
    }
    close(report[1]);
    child_report r;
    while (pid > 0 && safe_read(report[0], &r, sizeof r) == sizeof r) {
        errno = r.err;
        if (r.step == CHILD_CHDIR)
            crond_log(L9 "chdir failed: %s: %m", id.home);
        else if (r.step == CHILD_EXEC)
            crond_log(L4 "cannot exec, user %s cmd %s -c %s", user, sh, command);
        else
            crond_log(L9 "%s for user %s",
                      r.step == CHILD_GROUPS ? "cannot set groups" : r.step == CHILD_GID ? "cannot set gid" : "cannot set uid",
                      user);
    }
    close(report[0]);
    return pid;
}

void start_due_jobs()
{
    for (cron_table *t = tables; t; t = t->next) {
        if (!t->has_due)
            continue;
        t->has_due = false;
        job_identity id = {};
        bool known = look_up_identity(t->user, id);
        for (cron_line *l = t->lines; l; l = l->next) {
            if (l->pid != -1)
                continue;
            pid_t pid = known ? start_job(t->user, id, l->command) : 0;
            if (pid <= 0) {
                if (pid < 0)
                    crond_log(L4 "cannot, user %s", t->user);
                l->pid = 0;
                continue;
            }
            l->pid = pid;
            crond_log(L8 "USER %s pid %3d cmd %s", t->user, int(pid), l->command);
            t->has_running = true;
        }
        free_identity(id);
    }
}

// Reaps the jobs that ended; returns the number of tables with jobs that
// still run.
unsigned check_jobs()
{
    unsigned busy = 0;
    for (cron_table **pt = &tables; cron_table *t = *pt;) {
        if (t->has_running) {
            t->has_running = false;
            for (cron_line *l = t->lines; l; l = l->next)
                if (l->pid > 0) {
                    if (waitpid(l->pid, nullptr, WNOHANG) == 0)
                        t->has_running = true;
                    else
                        l->pid = 0;
                }
            busy += t->has_running;
        }
        if (t->is_deleted && !t->has_running) {
            *pt = t->next;
            free_table(t);
        } else {
            pt = &t->next;
        }
    }
    return busy;
}

void flag_due_jobs(time_t minute)
{
    struct tm tm;
    localtime_r(&minute, &tm);
    for (cron_table *t = tables; t; t = t->next) {
        if (t->is_deleted)
            continue;
        for (cron_line *l = t->lines; l; l = l->next) {
            if (!cron_line_due(l, &tm))
                continue;
            if (l->pid > 0) {
                crond_log(L8 "    process already running: %s %s", t->user, l->command);
            } else if (l->pid == 0) {
                l->pid = -1;
                t->has_due = true;
            }
        }
    }
}

} // namespace

int crond_main(int argc, char **argv)
{
    enum { OPT_l = 1, OPT_L = 2, OPT_f = 4, OPT_b = 8, OPT_S = 16, OPT_c = 32 };
    const char *level = nullptr, *file = nullptr, *dir = nullptr;
    opt_rules = "f-b:b-f:S-L:L-S";
    unsigned opt = parse_opts(argc, argv, "l:L:fbSc:", &level, &file, &dir);
    if (level)
        log_level = xatou(level);
    if ((opt & OPT_L) && *file)
        log_file = file;
    if ((opt & OPT_c) && *dir)
        cron_dir = dir;
    start_clock();
    if (!(opt & OPT_f)) {
        daemonize(DAEMON_CLOSE_EXTRA_FDS);
        log_mode = LOGMODE_SYSLOG;
    }
    xchdir(cron_dir);
    signal(SIGHUP, SIG_IGN);
    if (!log_file)
        openlog(applet_name, LOG_CONS | LOG_PID, LOG_CRON);
    crond_log(L9 "%s 2.3.2 morvel, started, log level %d", applet_name, int(log_level));
    load_all_tables();

    time_t last = cron_now();
    unsigned interval = 60, rescan = 60;
    for (;;) {
        cron_sleep(unsigned(interval - cron_now() % interval + 1));
        time_t now = cron_now();
        if (--rescan == 0) {
            load_all_tables();
            rescan = 60;
        }
        read_notices();
        time_t moved = now - last;
        if (moved > 3600 || moved < -3600) {
            crond_log(L9_WARN "time disparity of %d minutes detected", int(moved / 60));
            last = now;
            continue;
        }
        if (moved < 1)
            continue;
        for (time_t m = last - last % 60 + 60; m <= now; m += 60)
            flag_due_jobs(m);
        start_due_jobs();
        cron_sleep(5);
        interval = check_jobs() ? 10 : 60;
        last = cron_now();
    }
}
