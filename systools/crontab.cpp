// crontab: install, edit, list or delete a user's cron table, and tell
// crond which table changed. It runs set-uid root and takes the calling
// user's identity for every step that touches the user's own files.
#include "common/accounts.h"
#include "common/common.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct passwd caller;


// A child with the caller's identity opens the file and sends a start
// byte, then the file, through a pipe: the caller cannot install what he
// may not read.
int open_as_caller(const char *path)
{
    int p[2];
    if (pipe(p))
        report_syserror("pipe");
    else if (pid_t pid = fork(); pid < 0)
        report_syserror("fork");
    else if (pid == 0) {
        close(p[0]);
        xbecome_user(&caller);
        int fd = open(path, O_RDONLY);
        if (fd < 0)
            _exit(1);
        if (write(p[1], "", 1) == 1)
            copy_fd(fd, p[1], 0);
        _exit(0);
    } else {
        close(p[1]);
        char start;
        if (safe_read(p[0], &start, 1) == 1)
            return p[0];
    }
    die_with_error("cannot read replacement file");
}

// Runs the editor on the file as the caller, in his home directory.
void edit_as_caller(const char *file)
{
    pid_t pid = fork();
    if (pid < 0)
        die_with_syserror("fork");
    if (pid == 0) {
        xbecome_user(&caller);
        if (chdir(caller.pw_dir)) {
        }
        const char *editor = getenv("VISUAL");
        if (!editor || strlen(editor) > 256)
            editor = "/bin/vi";
        char *command = xasprintf("%s %s", editor, file);
        execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
        die_with_syserror("exec");
    }
    wait_for_pid(pid);
}

} // namespace

int crontab_main(int, char **argv)
{
    struct passwd *pw = getpwuid(getuid());
    if (!pw)
        die_with_syserror("getpwuid");
    caller = *pw;
    caller.pw_name = xstrdup(pw->pw_name);
    caller.pw_dir = xstrdup(pw->pw_dir);
    const char *dir = "/var/spool/cron/crontabs", *user = caller.pw_name, *source = nullptr;
    enum { NONE, REPLACE, EDIT, LIST, DELETE } action = NONE;
    bool superuser = getuid() == geteuid();

    char **a = argv + 1;
    if (*a && ((*a)[0] != '-' || !(*a)[1])) {
        source = *a++;
        action = REPLACE;
    }
    for (; *a && (*a)[0] == '-'; a++) {
        char c = (*a)[1];
        if (c == 'c') {
            const char *value = (*a)[2] ? *a + 2 : *++a;
            if (!value)
                die_with_usage();
            if (!superuser)
                die_with_error("-c option: superuser only");
            dir = value;
            continue;
        }
        if (c == 'e')
            action = EDIT;
        else if (c == 'l')
            action = LIST;
        else if (c == 'd')
            action = DELETE;
        else if (c != 'u')
            break;
        if (a[1] && a[1][0] != '-') {
            if (!superuser)
                die_with_error("only the superuser may specify a user");
            user = *++a;
            if (!getpwnam(user))
                die_with_error("user %s unknown", user);
        }
    }
    if (*a || action == NONE)
        die_with_usage();

    int in = 0;
    if (source && strcmp(source, "-"))
        in = open_as_caller(source);
    xchdir(dir);

    if (action == EDIT) {
        char tmp[48];
        snprintf(tmp, sizeof tmp, "/var/spool/cron/crontab.%d", int(getpid()));
        int fd = xopen_mode(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fchown(fd, getuid(), getgid())) {
        }
        int old = open(user, O_RDONLY);
        if (old >= 0) {
            copy_fd(old, fd, 0);
            close(old);
        }
        close(fd);
        edit_as_caller(tmp);
        // Opened again by name, as the caller: an editor may write a new
        // file in its place.
        in = open_as_caller(tmp);
        unlink(tmp);
        action = REPLACE;
    }
    if (action == LIST) {
        int fd = open(user, O_RDONLY);
        if (fd < 0)
            die_with_error("no crontab for %s", user);
        return copy_fd(fd, 1, 0) < 0;
    }
    if (action == REPLACE) {
        char *name = xasprintf("%s.new", user);
        int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            die_with_syserror("cannot create %s/%s", dir, name);
        if (copy_fd(in, fd, 0) < 0 || close(fd) || rename(name, user)) {
            unlink(name);
            die_with_syserror("cannot create %s/%s", dir, user);
        }
    } else if (unlink(user)) {
        if (errno == ENOENT)
            die_with_error("no crontab for %s", user);
        die_with_syserror("can't remove file '%s'", user);
    }

    // The daemon removes the notice file when it reads it: a name written
    // into a file that has just lost its link is written again.
    for (;;) {
        int fd = open("cron.update", O_WRONLY | O_APPEND | O_CREAT, 0600);
        if (fd < 0)
            die_with_syserror("cannot append to %s/%s", dir, "cron.update");
        char *line = xasprintf("%s\n", user);
        xwrite(fd, line, strlen(line));
        free(line);
        struct stat s;
        bool linked = fstat(fd, &s) == 0 && s.st_nlink > 0;
        close(fd);
        if (linked)
            return 0;
    }
}
