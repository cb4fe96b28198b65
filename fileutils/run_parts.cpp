// run-parts: run every executable file of a directory, in name order.
// Only names made of letters, digits, '_' and '-' count, so backups and
// package leftovers (name~, name.dpkg-old) are skipped.
#include "common/common.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct run_parts_opts {
    bool test = false, list = false, report = false, verbose = false, exit_on_error = false;
    std::vector<char *> args;
    mode_t umask_value = 022;
};

bool valid_name(const char *s)
{
    if (!*s)
        return false;
    for (; *s; s++)
        if (!isalnum((unsigned char)*s) && *s != '_' && *s != '-')
            return false;
    return true;
}

// Copies the child's output, putting "NAME:" before the first output
// on each stream.
void relay_reported(int out_fd, int err_fd, const std::string &path)
{
    struct pollfd p[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    bool named = false;
    char buf[4096];
    int open_fds = 2;
    while (open_fds) {
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = safe_read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(p[i].fd);
                p[i].fd = -1;
                open_fds--;
                continue;
            }
            int to = i == 0 ? 1 : 2;
            if (!named) {
                std::string head = path + ":\n";
                full_write(to, head.data(), head.size());
                named = true;
            }
            full_write(to, buf, size_t(n));
        }
    }
}

// Runs one file; returns false when it failed.
bool run_part(const std::string &path, const run_parts_opts &o)
{
    if (o.verbose)
        fprintf(stderr, "%s: executing %s\n", applet_name, path.c_str());
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (o.report) {
        xpipe(out_pipe);
        xpipe(err_pipe);
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0)
        die_with_syserror("fork");
    if (pid == 0) {
        if (o.report) {
            close(out_pipe[0]);
            close(err_pipe[0]);
            xmove_descriptor(out_pipe[1], 1);
            xmove_descriptor(err_pipe[1], 2);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(path.c_str()));
        argv.insert(argv.end(), o.args.begin(), o.args.end());
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        report_syserror("can't execute '%s'", path.c_str());
        _exit(127);
    }
    if (o.report) {
        close(out_pipe[1]);
        close(err_pipe[1]);
        relay_reported(out_pipe[0], err_pipe[0], path);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            die_with_syserror("waitpid");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (WIFEXITED(status))
        report_error("%s exited with return code %d", path.c_str(), WEXITSTATUS(status));
    else
        report_error("%s terminated by signal %d", path.c_str(), WTERMSIG(status));
    return false;
}

const char *long_value(const char *arg, const char *name, char **&argv)
{
    size_t n = strlen(name);
    if (strncmp(arg, name, n))
        return nullptr;
    if (arg[n] == '=')
        return arg + n + 1;
    if (arg[n])
        return nullptr;
    if (!argv[1])
        die_with_usage();
    return *++argv;
}

} // namespace

int run_parts_main(int, char **argv)
{
    run_parts_opts o;
    const char *dir = nullptr;
    const char *umask_text = nullptr;
    for (argv++; *argv; argv++) {
        const char *a = *argv;
        const char *v;
        if (!strcmp(a, "--")) {
            argv++;
            break;
        }
        if (a[0] != '-' || !a[1])
            break;
        if (!strcmp(a, "--test"))
            o.test = true;
        else if (!strcmp(a, "--list"))
            o.list = true;
        else if (!strcmp(a, "--report"))
            o.report = true;
        else if (!strcmp(a, "--verbose") || !strcmp(a, "-v"))
            o.verbose = true;
        else if (!strcmp(a, "--exit-on-error"))
            o.exit_on_error = true;
        else if ((v = long_value(a, "--arg", argv)) || (v = long_value(a, "-a", argv)))
            o.args.push_back(const_cast<char *>(v));
        else if ((v = long_value(a, "--umask", argv)) || (v = long_value(a, "-u", argv)))
            umask_text = v;
        else
            die_with_usage();
    }
    if (!*argv || argv[1])
        die_with_usage();
    if (o.test && o.list)
        die_with_error("--list and --test can't be used together");
    dir = *argv;
    if (umask_text) {
        o.umask_value = mode_t(xparse_uint(umask_text, 8, 0, 0777));
    }
    umask(o.umask_value);

    DIR *d = opendir(dir);
    if (!d)
        die_with_syserror("can't open directory '%s'", dir);
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (valid_name(e->d_name))
            names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());

    int status = 0;
    std::string base = dir;
    if (base.back() != '/')
        base += '/';
    for (auto &name : names) {
        std::string path = base + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            report_syserror("can't stat '%s'", path.c_str());
            status = 1;
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        if (o.list) {
            puts(path.c_str());
            continue;
        }
        if (access(path.c_str(), X_OK) != 0)
            continue;
        if (o.test) {
            puts(path.c_str());
            continue;
        }
        if (!run_part(path, o)) {
            status = 1;
            if (o.exit_on_error)
                break;
        }
    }
    return status;
}
