// kill, killall and pidof: signalling processes by pid or by name.
#include "common/common.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// Exit statuses count failures; a count of 256 must not read as success.
int capped(unsigned failures)
{
    return failures > 255 ? 255 : int(failures);
}

int list_signals(char **args)
{
    if (!*args) {
        for (int s = 1; s < 32; s++)
            if (signal_names[s][0])
                puts(signal_names[s]);
        return 0;
    }
    int status = 0;
    for (; *args; args++) {
        const char *a = *args;
        if (*a >= '0' && *a <= '9' && !a[strspn(a, "0123456789")]) {
            puts(signal_name(int(strtoul(a, nullptr, 10) % 128)));
            continue;
        }
        int n = signal_number(a);
        if (n < 0) {
            report_error("unknown signal '%s'", a);
            status = 1;
        } else {
            printf("%d\n", n);
        }
    }
    return status;
}

unsigned kill_pids(char **args, int sig)
{
    unsigned failures = 0;
    for (; *args; args++) {
        const char *a = *args;
        if (*a == ' ')
            a++; // the shell hands process groups over as " -N"
        char *end;
        errno = 0;
        long pid = strtol(a, &end, 10);
        if (end == a || *end || errno || pid != int(pid)) {
            report_error("bad pid '%s'", *args);
            failures++;
            continue;
        }
        if (kill(pid_t(pid), sig) != 0) {
            report_syserror("cannot kill pid %ld", pid);
            failures++;
        }
    }
    return failures;
}

unsigned kill_names(char **args, int sig, bool quiet)
{
    // One scan of /proc serves every name.
    struct named_pid {
        pid_t pid;
        char comm[16];
    };
    std::vector<named_pid> procs;
    pid_t self = getpid();
    process_info *p = nullptr;
    while ((p = scan_processes(p, PSSCAN_COMM))) {
        if (pid_t(p->pid) == self)
            continue;
        named_pid n{pid_t(p->pid), {}};
        memcpy(n.comm, p->comm, sizeof n.comm);
        procs.push_back(n);
    }

    unsigned failures = 0;
    for (; *args; args++) {
        bool any = false;
        for (auto &n : procs) {
            if (!process_name_matches(unsigned(n.pid), n.comm, *args))
                continue;
            any = true;
            if (kill(n.pid, sig) != 0) {
                if (!quiet)
                    report_syserror("cannot kill pid %u", unsigned(n.pid));
                failures++;
            }
        }
        if (!any) {
            if (!quiet)
                report_error("%s: no process killed", *args);
            failures++;
        }
    }
    return failures;
}

} // namespace

int kill_main(int argc, char **argv)
{
    size_t len = strlen(applet_name);
    bool killall = len >= 3 && applet_name[len - 3] == 'a';
    char **args = argv + 1;
    if (argc < 2) {
        report_error("You need to specify whom to kill");
        return 1;
    }
    if (!strcmp(*args, "-l"))
        return list_signals(args + 1);

    bool quiet = false;
    if (killall && !strcmp(*args, "-q")) {
        if (!args[1])
            die_with_usage();
        quiet = true;
        args++;
    }
    int sig = SIGTERM;
    // -SIGNAL, or the POSIX forms -s NAME and -n NUMBER
    bool word = (!strcmp(*args, "-s") || !strcmp(*args, "-n")) && args[1];
    if (**args == '-' && strcmp(*args, "--") != 0) {
        const char *name = word ? *++args : *args + 1;
        sig = signal_number(name);
        if (sig < 0 || !*name) {
            report_error("bad signal name '%s'", name);
            return 1;
        }
        args++;
    }
    if (*args && !strcmp(*args, "--"))
        args++;
    if (!*args) {
        report_error("You need to specify whom to kill");
        return 1;
    }
    return capped(killall ? kill_names(args, sig, quiet) : kill_pids(args, sig));
}

int pidof_main(int argc, char **argv)
{
    str_list *omits = nullptr;
    opt_rules = "o::";
    uint32_t opt = parse_opts(argc, argv, "so:", &omits);
    bool single = opt & 1;

    // Omitted pids, with "%PPID" standing for the parent of pidof.
    std::vector<pid_t> omit;
    for (str_list *o = omits; o; o = o->next) {
        if (!strncmp(o->data, "%PPID", 5))
            omit.push_back(getppid());
        else
            omit.push_back(pid_t(xatou(o->data)));
    }
    str_list_free(&omits);

    // Success means a pid was printed: a script asking "is it running
    // besides me?" must not hear yes from an omitted match.
    bool found = false;
    const char *sep = "";
    for (char **name = argv + optind; *name; name++) {
        pid_t *pids = reverse_pid_list(find_pids_by_name(*name));
        for (pid_t *p = pids; *p; p++) {
            if (std::find(omit.begin(), omit.end(), *p) == omit.end()) {
                found = true;
                printf("%s%u", sep, unsigned(*p));
                sep = " ";
            }
            if (single)
                break;
        }
        free(pids);
    }
    putchar('\n');
    fflush_stdout_or_die();
    return found ? 0 : 1;
}
