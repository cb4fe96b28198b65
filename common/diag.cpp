// Diagnostics and the die paths.
#include "common/common.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

int fatal_exit_code = 1;
unsigned log_mode = LOGMODE_STDIO;
const char *message_end = "\n";
int die_delay = 0;

void vemit_message(const char *fmt, va_list ap, const char *syserr)
{
    int saved_errno = errno;
    if (!fmt)
        fmt = "";
    char small[512];
    char *text = small;
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap2);
    va_end(ap2);
    if (n < 0) {
        small[0] = '\0';
    } else if (size_t(n) >= sizeof small) {
        // A long message (long paths): format again into a buffer of its
        // size; without memory the cut text is still better than none.
        if (char *big = static_cast<char *>(malloc(size_t(n) + 1))) {
            va_copy(ap2, ap);
            vsnprintf(big, size_t(n) + 1, fmt, ap2);
            va_end(ap2);
            text = big;
        }
    }

    if (log_mode & LOGMODE_STDIO) {
        fflush(stdout);
        const char *name = applet_name ? applet_name : "kovanix";
        iovec v[6];
        int c = 0;
        auto add = [&](const char *s) { v[c++] = {const_cast<char *>(s), strlen(s)}; };
        add(name);
        add(": ");
        add(text);
        if (syserr) {
            if (*fmt)
                add(": ");
            add(syserr);
        }
        add(message_end);
        while (writev(STDERR_FILENO, v, c) < 0 && errno == EINTR) {
        }
    }
    if (log_mode & LOGMODE_SYSLOG) {
        if (syserr)
            syslog(LOG_ERR, "%s: %s", text, syserr);
        else
            syslog(LOG_ERR, "%s", text);
    }
    if (text != small)
        free(text);
    errno = saved_errno;
}

void report_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vemit_message(fmt, ap, nullptr);
    va_end(ap);
}

// The system's text for an error, in the language of the environment.
static const char *error_text(int err)
{
    use_locale(LC_CTYPE);
    use_locale(LC_MESSAGES);
    return strerror(err);
}

void report_syserror(const char *fmt, ...)
{
    const char *err = error_text(errno);
    va_list ap;
    va_start(ap, fmt);
    vemit_message(fmt, ap, err);
    va_end(ap);
}

void die_with_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vemit_message(fmt, ap, nullptr);
    va_end(ap);
    die_silently();
}

void die_with_syserror(const char *fmt, ...)
{
    const char *err = error_text(errno);
    va_list ap;
    va_start(ap, fmt);
    vemit_message(fmt, ap, err);
    va_end(ap);
    die_silently();
}

void die_memory_exhausted()
{
    die_with_error("memory exhausted");
}

void report_info(const char *fmt, ...)
{
    va_list ap;
    if (log_mode & LOGMODE_STDIO) {
        va_start(ap, fmt);
        vfprintf(stdout, fmt, ap);
        va_end(ap);
        fputs(message_end, stdout);
    }
    if (log_mode & LOGMODE_SYSLOG) {
        va_start(ap, fmt);
        vsyslog(LOG_INFO, fmt, ap);
        va_end(ap);
    }
}

void die_silently()
{
    if (die_delay < 0)
        throw applet_unwind{fatal_exit_code ? fatal_exit_code : UNWIND_STATUS_ZERO};
    if (die_delay > 0)
        sleep(unsigned(die_delay));
    exit(fatal_exit_code);
}

void flush_stdout_and_exit(int status)
{
    if (fflush(stdout) == 0) {
        if (die_delay >= 0)
            exit(status);
        fatal_exit_code = status;
    }
    die_silently();
}
