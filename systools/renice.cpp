// renice: set or change the nice value of processes, groups or users.
#include "common/common.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/resource.h>

int renice_main(int, char **argv)
{
    char **args = argv + 1;
    if (!*args)
        die_with_usage();
    bool relative = false;
    const char *value = *args;
    if (!strncmp(value, "-n", 2)) {
        relative = true;
        value += 2;
        if (!*value) {
            value = *++args;
            if (!value)
                die_with_usage();
        }
    }
    // "+3" is a priority (or increment) like "3".
    if (value[0] == '+' && value[1] >= '0' && value[1] <= '9')
        value++;
    int prio = xatoi_range(value, -1073741824, 1073741823);
    args++;
    if (!*args)
        die_with_usage();

    int which = PRIO_PROCESS;
    int status = 0;
    for (; *args; args++) {
        const char *a = *args;
        if (a[0] == '-' && a[1] && strchr("pgu", a[1])) {
            which = a[1] == 'p' ? PRIO_PROCESS : a[1] == 'g' ? PRIO_PGRP : PRIO_USER;
            a += 2;
            if (!*a)
                continue;
        }
        id_t id;
        if (which == PRIO_USER) {
            struct passwd *pw = getpwnam(a);
            if (!pw) {
                report_error("unknown user: %s", a);
                status = 1;
                continue;
            }
            id = pw->pw_uid;
        } else {
            char *end;
            id = soft_parse_uint(a, &end, 10);
            if (errno || *end) {
                report_error("bad value: %s", a);
                status = 1;
                continue;
            }
        }
        int target = prio;
        if (relative) {
            errno = 0;
            int now = getpriority(which, id);
            if (now == -1 && errno) {
                report_syserror("%cetpriority", 'g');
                status = 1;
                continue;
            }
            target = now + prio;
        }
        if (setpriority(which, id, target) != 0) {
            report_syserror("%cetpriority", 's');
            status = 1;
        }
    }
    return status;
}
