// cttyhack: reopen the console's real terminal (a serial line or the
// active virtual console) as standard input, output and error, then run a
// program on it, so that the program gets a terminal it can control.
#include "framework/applet.h"
#include "common/common.h"

#include <cstdio>
#include <fcntl.h>
#include <linux/serial.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <unistd.h>

int cttyhack_main(int argc, char **argv)
{
    if (argc < 2)
        die_with_usage();
    char name[32] = "/dev/tty";
    struct serial_struct serial {};
    struct vt_stat vt {};
    if (ioctl(0, TIOCGSERIAL, &serial) == 0)
        snprintf(name + 8, sizeof name - 8, "S%d", serial.line);
    else if (ioctl(0, VT_GETSTATE, &vt) == 0)
        snprintf(name + 8, sizeof name - 8, "%d", vt.v_active);
    if (name[8]) {
        int fd = xopen(name, O_RDWR);
        for (int i = 0; i <= 2; i++)
            if (fd != i)
                dup2(fd, i);
        for (; fd > 2; fd--)
            close(fd);
    }
    execvp(argv[1], argv + 1);
    die_with_syserror("cannot exec '%s'", argv[1]);
}
