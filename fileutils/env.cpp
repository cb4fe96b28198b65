// The launchers: env, nice and chroot change one aspect of the process
// (environment, scheduling priority, root directory) and then run a
// command in its place.
#include "common/common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

extern char **environ;

namespace {

// Replaces the process with the command: 126 when it was found but could
// not be run, 127 when it was not found.
[[noreturn]] void run_command(char **argv)
{
    exec_by_name(argv[0], argv);
    int err = errno;
    report_syserror("can't execute '%s'", argv[0]);
    fflush(stdout);
    _exit(err == ENOENT ? 127 : 126);
}

bool is_adjustment(const char *s)
{
    if (*s == '-' || *s == '+')
        s++;
    if (!*s)
        return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

} // namespace

int env_main(int argc, char **argv)
{
    str_list *unset = nullptr;
    fatal_exit_code = 125;
    opt_rules = "u::";
    uint32_t opts = parse_opts(argc, argv, "+iu:", &unset);
    argv += optind;
    // A lone "-" is the old spelling of -i.
    if (*argv && !strcmp(*argv, "-")) {
        opts |= 1;
        argv++;
    }
    if (opts & 1)
        clearenv();
    for (str_list *u = unset; u; u = u->next)
        if (unsetenv(u->data))
            die_with_syserror("can't unset '%s'", u->data);
    for (; *argv && strchr(*argv, '='); argv++)
        if (putenv(*argv))
            die_with_syserror("can't set '%s'", *argv);
    if (*argv)
        run_command(argv);
    if (environ)
        for (char **e = environ; *e; e++)
            puts(*e);
    return fflush(stdout) ? 1 : 0;
}

int nice_main(int argc, char **argv)
{
    const char *adj_text = "10";
    fatal_exit_code = 125;
    bool adjusted;
    // The old form "nice -5 cmd" / "nice --5 cmd".
    if (argc > 1 && argv[1][0] == '-' && is_adjustment(argv[1] + 1)) {
        adj_text = argv[1] + 1;
        argv++;
        argc--;
        parse_opts(argc, argv, "+");
        adjusted = true;
    } else {
        adjusted = parse_opts(argc, argv, "+n:", &adj_text) & 1;
    }
    argv += optind;
    errno = 0;
    int old = getpriority(PRIO_PROCESS, 0);
    if (old == -1 && errno)
        die_with_syserror("can't get priority");
    if (!*argv) {
        if (adjusted)
            die_with_error("a command must be given with an adjustment");
        printf("%d\n", old);
        return 0;
    }
    if (*adj_text == '+')
        adj_text++; // "+3" as "3"
    int adj = xatoi_range(adj_text, -1000000, 1000000);
    int prio = old + adj;
    if (prio < -20)
        prio = -20;
    if (prio > 19)
        prio = 19;
    // Without the privilege to raise priority the command still runs.
    if (setpriority(PRIO_PROCESS, 0, prio) != 0)
        report_syserror("can't set priority");
    run_command(argv);
}

int chroot_main(int argc, char **argv)
{
    fatal_exit_code = 125;
    if (argc < 2)
        die_with_usage();
    if (chroot(argv[1]) != 0)
        die_with_syserror("can't change root directory to '%s'", argv[1]);
    if (chdir("/") != 0)
        die_with_syserror("chdir(/)");
    argv += 2;
    static char shell_i[] = "-i";
    char *shell_cmd[3] = {nullptr, shell_i, nullptr};
    if (!*argv) {
        const char *shell = getenv("SHELL");
        shell_cmd[0] = const_cast<char *>(shell && *shell ? shell : "/bin/sh");
        argv = shell_cmd;
    }
    // An applet name runs through /proc/self/exe; a new root without /proc
    // still finds its own program of that name along PATH.
    exec_by_name(argv[0], argv);
    if (find_applet(argv[0]))
        execvp(argv[0], argv);
    run_command(argv);
}
