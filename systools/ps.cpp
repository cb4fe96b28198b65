// ps: one line per process, cut at 79 characters.
#include "common/common.h"

#include <clocale>
#include <cstring>

int ps_main(int, char **)
{
    use_locale(LC_CTYPE); // which characters of the names are printable
    static char out_buf[16384];
    setvbuf(stdout, out_buf, _IOFBF, sizeof out_buf);
    fputs("  PID  Uid        VSZ Stat Command\n", stdout);
    process_info *p = nullptr;
    while ((p = scan_processes(p, PSSCAN_PID | PSSCAN_UIDGID | PSSCAN_CMDLINE | PSSCAN_STATE |
                                      PSSCAN_VSZ | PSSCAN_COMM))) {
        const char *user = cached_user_name(p->uid);
        int used;
        if (p->vsz)
            used = printf("%5u %-8s %6lu %s ", p->pid, user, p->vsz, p->state);
        else
            used = printf("%5u %-8s        %s ", p->pid, user, p->state);
        int room = used < 79 ? 79 - used : 0;
        // names and arguments are each process's own choice: what a
        // terminal would act on (control bytes, DEL, the C1 controls)
        // shows as '?', not as escape sequences
        if (p->cmdline && *p->cmdline) {
            make_printable(p->cmdline);
            printf("%.*s\n", room, p->cmdline);
        } else {
            make_printable(p->comm);
            printf("[%.*s]\n", room > 2 ? room - 2 : 0, p->comm);
        }
    }
    fflush_stdout_or_die();
    return 0;
}
