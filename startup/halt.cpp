// halt, poweroff and reboot: ask init to end the system, or (-f) end it
// through the kernel at once. mesg: allow or forbid writes to the terminal.
#include "common/common.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

int halt_main(int argc, char **argv)
{
    static const int signals[] = {SIGUSR1, SIGUSR2, SIGTERM};
    static const unsigned kernel_cmds[] = {RB_HALT_SYSTEM, RB_POWER_OFF, RB_AUTOBOOT};
    const char *row_letter = strchr("hpr", applet_name[0]);
    int row = row_letter && *row_letter ? int(row_letter - "hpr") : 0;

    char *delay = nullptr;
    uint32_t opt = parse_opts(argc, argv, "d:nf", &delay);
    if (opt & 1)
        sleep(xatou(delay));
    if (!(opt & 2))
        sync();

    int rc;
    if (opt & 4) {
        rc = reboot(int(kernel_cmds[row]));
    } else {
        // An initial RAM disk's start program stands in for init: one that
        // runs as root, as only that one can be it (any user may start a
        // program of that name to catch the signal).
        rc = -1;
        pid_t linuxrc = 0;
        process_info *p = nullptr;
        while ((p = scan_processes(p, PSSCAN_COMM | PSSCAN_UIDGID))) {
            if (p->uid == 0 && process_name_matches(p->pid, p->comm, "linuxrc")) {
                linuxrc = pid_t(p->pid);
                end_process_scan(p);
                break;
            }
        }
        if (linuxrc > 0 && kill(linuxrc, signals[row]) == 0)
            rc = 0;
        if (rc != 0)
            rc = kill(1, signals[row]);
    }
    if (rc)
        report_error("no");
    return rc;
}

int mesg_main(int argc, char **argv)
{
    if (argc > 2 || (argc == 2 && argv[1][0] != 'y' && argv[1][0] != 'n'))
        die_with_usage();
    const char *tty = ttyname(STDERR_FILENO);
    if (!tty)
        die_with_syserror("%s", "ttyname");
    struct stat st;
    if (stat(tty, &st) != 0)
        die_with_syserror("%s", tty);
    if (argc == 1) {
        puts(st.st_mode & (S_IWGRP | S_IWOTH) ? "is y" : "is n");
        return 0;
    }
    mode_t mode = st.st_mode & 07777;
    mode = argv[1][0] == 'y' ? mode | S_IWGRP | S_IWOTH : mode & ~mode_t(S_IWGRP | S_IWOTH);
    if (chmod(tty, mode) != 0)
        die_with_syserror("%s", tty);
    return 0;
}
