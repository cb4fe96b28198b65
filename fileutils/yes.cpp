// yes: print its arguments (or "y") joined by blanks, line after line,
// until the output fails. Runs in-process (nofork): the buffer is on the
// stack and nothing else is touched.
#include "common/common.h"

#include <unistd.h>

int yes_main(int argc, char **argv)
{
    char buf[8192];
    size_t len = 0;
    bool fits = true;
    if (argc < 2) {
        buf[0] = 'y';
        buf[1] = '\n';
        len = 2;
    } else {
        for (int i = 1; i < argc && fits; i++) {
            size_t n = strlen(argv[i]);
            if (len + n + 1 > sizeof buf)
                fits = false;
            else {
                memcpy(buf + len, argv[i], n);
                len += n;
                buf[len++] = i + 1 < argc ? ' ' : '\n';
            }
        }
    }
    fflush(stdout);
    if (!fits) {
        // A line longer than the buffer: write it piecewise.
        for (;;)
            for (int i = 1; i < argc; i++)
                if (full_write(1, argv[i], strlen(argv[i])) < 0 || full_write(1, i + 1 < argc ? " " : "\n", 1) < 0) {
                    report_syserror("write error");
                    return 1;
                }
    }
    // Fill the buffer with whole copies of the line for fewer writes.
    size_t line = len;
    while (len + line <= sizeof buf) {
        memcpy(buf + len, buf, line);
        len += line;
    }
    for (;;)
        if (full_write(1, buf, len) < 0) {
            report_syserror("write error");
            return 1;
        }
}
