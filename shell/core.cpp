// The shell's run-time core: arena, exceptions and messages, interrupt
// deferral, signal dispositions and trap storage.
#include "shell/shell.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// ---- arena ---------------------------------------------------------------
namespace {
struct arena_block {
    arena_block *prev;
    size_t size;
    alignas(16) char data[];
};
// The first block is static and all zero, so it costs no file space;
// its size is set when it is first used.
union base_storage_t {
    arena_block head;
    char raw[sizeof(arena_block) + 4096];
};
constinit base_storage_t base_storage{};
arena_block *const base_block = &base_storage.head;
constinit arena_block *top = base_block;
size_t top_used = 0;
} // namespace

void *arena_alloc(size_t n)
{
    n = (n + 7) & ~size_t(7);
    if (top->size - top_used < n && top == base_block && !top->size)
        top->size = sizeof base_storage - sizeof(arena_block);
    if (top->size - top_used < n) {
        size_t sz = n > 8192 ? n : 8192;
        if (sz > SIZE_MAX / 2)
            raise_shell_error("memory exhausted");
        interrupts_guard g;
        auto *b = static_cast<arena_block *>(malloc(sizeof(arena_block) + sz));
        if (!b)
            raise_shell_error("memory exhausted");
        b->prev = top;
        b->size = sz;
        top = b;
        top_used = 0;
    }
    void *p = top->data + top_used;
    top_used += n;
    return p;
}

char *arena_strndup(const char *s, size_t n)
{
    char *p = static_cast<char *>(arena_alloc(n + 1));
    memcpy(p, s, n);
    p[n] = 0;
    return p;
}

char *arena_strdup(const char *s) { return arena_strndup(s, strlen(s)); }

arena_mark arena_get_mark() { return {top, top_used}; }

void arena_release(arena_mark m)
{
    while (top != m.block && top != base_block) {
        arena_block *p = top->prev;
        free(top);
        top = p;
    }
    top_used = m.used;
}

char *sh_strdup(const char *s)
{
    char *p = strdup(s);
    if (!p)
        raise_shell_error("memory exhausted");
    return p;
}

void *sh_malloc(size_t n)
{
    void *p = malloc(n ? n : 1);
    if (!p)
        raise_shell_error("memory exhausted");
    return p;
}

// ---- exceptions and messages -----------------------------------------------
int interrupts_off;
volatile sig_atomic_t interrupt_pending;
volatile sig_atomic_t pending_signal;
volatile sig_atomic_t got_signal[65];
volatile sig_atomic_t exception_on_signal;
int error_line;

void raise_exception(int code)
{
    throw shell_exception{code};
}

// Formats into a stack buffer only (it also serves a child of vfork).
void vshell_message(const char *fmt, va_list ap)
{
    fflush(stdout);
    char buf[2048];
    size_t cap = sizeof buf - 1; // room for the newline
    int n = snprintf(buf, cap, "%s: ", arg0 ? arg0 : "sh");
    auto used = [&] { return n < 0 ? 0 : size_t(n) < cap ? size_t(n) : cap - 1; };
    if (command_name) {
        if (!arg0 || strcmp(arg0, command_name) != 0)
            n = int(used()) + snprintf(buf + used(), cap - used(), "%s: ", command_name);
        if (!sh_opt[opt_interactive] || !input_is_stdin_fd())
            n = int(used()) + snprintf(buf + used(), cap - used(), "line %d: ", error_line);
    }
    n = int(used()) + vsnprintf(buf + used(), cap - used(), fmt, ap);
    size_t len = used();
    buf[len++] = '\n';
    ssize_t w = write(2, buf, len);
    (void)w;
}

void shell_message(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vshell_message(fmt, ap);
    va_end(ap);
}

void raise_shell_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vshell_message(fmt, ap);
    va_end(ap);
    fflush(stdout);
    raise_exception(exc_error);
}

void raise_shell_error_code(int code, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vshell_message(fmt, ap);
    va_end(ap);
    fflush(stdout);
    raise_exception(code);
}

void interrupts_on()
{
    if (--interrupts_off <= 0) {
        interrupts_off = 0;
        if (interrupt_pending)
            raise_interrupt();
    }
}

void force_interrupts_on()
{
    interrupts_off = 0;
    if (interrupt_pending)
        raise_interrupt();
}

void raise_interrupt()
{
    interrupt_pending = 0;
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    if (got_signal[SIGINT] && !trap_texts[SIGINT] && !exception_on_signal) {
        got_signal[SIGINT] = 0;
        pending_signal = 0;
        if (!(subshell_level == 0 && sh_opt[opt_interactive])) {
            signal(SIGINT, SIG_DFL);
            raise(SIGINT);
        }
        raise_exception(exc_interrupt);
    }
    raise_exception(exc_signal);
}

// ---- signals and traps ------------------------------------------------------
char *trap_texts[65];
int subshell_level;
bool have_minus_c, reads_stdin;
namespace {
enum { mode_unknown, mode_default, mode_caught, mode_ignored, mode_hard };
unsigned char signal_modes[65];

void signal_catcher(int sig)
{
    got_signal[sig] = 1;
    pending_signal = sig;
    if (exception_on_signal || (sig == SIGINT && !trap_texts[SIGINT]))
        interrupt_pending = 1;
}
} // namespace

void set_signal_disposition(int sig)
{
    int want;
    if (trap_texts[sig])
        want = trap_texts[sig][0] ? mode_caught : mode_ignored;
    else {
        want = mode_default;
        if (subshell_level == 0) {
            switch (sig) {
            case SIGINT:
                if (sh_opt[opt_interactive] || have_minus_c || !reads_stdin)
                    want = mode_caught;
                break;
            case SIGQUIT:
            case SIGTERM:
                if (sh_opt[opt_interactive])
                    want = mode_ignored;
                break;
            case SIGTSTP:
            case SIGTTOU:
                if (job_control)
                    want = mode_ignored;
                break;
            }
        }
    }
    if (signal_modes[sig] == mode_unknown) {
        struct sigaction cur;
        if (sigaction(sig, nullptr, &cur) < 0)
            return;
        if (cur.sa_handler == SIG_IGN) {
            if (job_control && (sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU))
                signal_modes[sig] = mode_ignored;
            else {
                signal_modes[sig] = mode_hard;
                return;
            }
        } else
            signal_modes[sig] = mode_default;
    }
    if (signal_modes[sig] == mode_hard || signal_modes[sig] == want)
        return;
    struct sigaction act {};
    act.sa_handler = want == mode_caught ? signal_catcher : want == mode_ignored ? SIG_IGN : SIG_DFL;
    sigfillset(&act.sa_mask);
    act.sa_flags = 0;
    sigaction(sig, &act, nullptr);
    signal_modes[sig] = uint8_t(want);
}

void hard_ignore_signal(int sig)
{
    if (signal_modes[sig] != mode_ignored && signal_modes[sig] != mode_hard)
        signal(sig, SIG_IGN);
    signal_modes[sig] = mode_hard;
}

void reset_traps_in_child()
{
    for (int i = 0; i < 65; i++) {
        if (trap_texts[i] && trap_texts[i][0]) {
            free(trap_texts[i]);
            trap_texts[i] = nullptr;
            if (i)
                set_signal_disposition(i);
        }
    }
}

// ---- output helpers --------------------------------------------------------
void out_str(int fd, const char *s)
{
    size_t n = strlen(s);
    while (n) {
        ssize_t w = write(fd, s, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        s += w;
        n -= size_t(w);
    }
}

void out_fmt(int fd, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n >= (int)sizeof buf) {
        std::string s(size_t(n) + 1, 0);
        va_start(ap, fmt);
        vsnprintf(&s[0], s.size(), fmt, ap);
        va_end(ap);
        s.resize(size_t(n));
        out_str(fd, s.c_str());
    } else
        out_str(fd, buf);
}

int64_t parse_decimal_or_die(const char *s)
{
    const char *p = s;
    if (!*p)
        raise_shell_error("Illegal number: %s", s);
    int64_t v = 0;
    for (; *p; p++) {
        if (*p < '0' || *p > '9' || v > (INT64_MAX - 9) / 10)
            raise_shell_error("Illegal number: %s", s);
        v = v * 10 + (*p - '0');
    }
    return v;
}
