// klogd copies the kernel's messages into the system log; dmesg prints
// (and clears) the kernel's ring buffer or sets the console's level.
#include "common/common.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/klog.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// The kernel's buffer starts each line with "<N>", N being the facility
// shifted left by 3 plus the level (lines that user space wrote to
// /dev/kmsg carry a facility of their own). Returns the text after it and
// stores N (LOG_INFO without a number).
const char *skip_prefix(const char *p, int *pri)
{
    *pri = LOG_INFO;
    if (*p != '<')
        return p;
    p++;
    if (*p >= '0' && *p <= '9') {
        *pri = 0;
        while (*p >= '0' && *p <= '9')
            *pri = (*pri * 10 + (*p++ - '0')) & 0x3ff;
    }
    return *p == '>' ? p + 1 : p;
}

[[noreturn]] void klogd_stop(int status)
{
    klogctl(7, nullptr, 0);
    klogctl(0, nullptr, 0);
    syslog(LOG_NOTICE, "klogd exiting");
    _exit(status);
}

// A stop signal is taken only while klogd waits in the kernel, so that it
// never interrupts a syslog call.
void on_stop(int) { klogd_stop(0); }

} // namespace

int klogd_main(int argc, char **argv)
{
    const char *console = nullptr;
    unsigned opt = parse_opts(argc, argv, "c:n", &console);
    int level = console ? int(xatou_range(console, 1, 8)) : 0;
    if (!(opt & 2)) {
        daemonize(DAEMON_CHDIR_ROOT);
        log_mode = LOGMODE_SYSLOG;
    }
    openlog("kernel", 0, LOG_KERN);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    install_handler(SIGINT, on_stop);
    install_handler(SIGTERM, on_stop);
    signal(SIGHUP, SIG_IGN);

    klogctl(1, nullptr, 0);
    if (level)
        klogctl(8, nullptr, level);
    syslog(LOG_NOTICE, "klogd started: %s", kovanix_banner);

    static char buf[8192];
    for (;;) {
        sigprocmask(SIG_UNBLOCK, &stops, nullptr);
        int n = klogctl(2, buf, sizeof buf - 1);
        sigprocmask(SIG_BLOCK, &stops, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            report_syserror("klogctl");
            klogd_stop(1);
        }
        buf[n] = '\n';
        for (char *line = buf, *end = buf + n; line < end;) {
            char *nl = static_cast<char *>(memchr(line, '\n', size_t(end + 1 - line)));
            *nl = '\0';
            int pri;
            const char *text = skip_prefix(line, &pri);
            if (*line)
                syslog(pri, "%s", text);
            line = nl + 1;
        }
    }
}

int dmesg_main(int argc, char **argv)
{
    const char *size_text = nullptr, *level = nullptr;
    unsigned opt = parse_opts(argc, argv, "cs:n:", &size_text, &level);
    if (opt & 4) {
        if (klogctl(8, nullptr, int(xatou_range(level, 0, 10))))
            die_with_syserror("klogctl");
        return 0;
    }
    unsigned size = size_text ? xatou_range(size_text, 2, 2147483647) : 16384;
    char *buf = static_cast<char *>(xmalloc(size_t(size) + 1));
    int n = klogctl(opt & 1 ? 4 : 3, buf, int(size));
    if (n < 0)
        die_with_syserror("klogctl");
    // Drop the "<N>" at the start of each line (N also carries the
    // facility of lines that user space wrote), in place; print it all.
    buf[n] = '\0';
    char *q = buf;
    for (int i = 0; i < n;) {
        int pri;
        if (buf[i] == '<' && buf[i + 1] >= '0' && buf[i + 1] <= '9') {
            const char *after = skip_prefix(buf + i, &pri);
            if (after[-1] == '>')
                i = int(after - buf);
        }
        while (i < n && (*q++ = buf[i++]) != '\n') {
        }
    }
    if (q > buf && q[-1] != '\n')
        *q++ = '\n';
    fwrite(buf, 1, size_t(q - buf), stdout);
    return 0;
}
