// top: the busiest processes, refreshed every few seconds.
#include "common/common.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

struct top_row {
    unsigned long vsz;    // KiB
    unsigned long ticks;  // user plus system
    unsigned long pcpu;   // ticks since the previous sample
    unsigned pid, ppid, uid;
    char state[4];
    char comm[16];
};

struct saved_ticks {
    unsigned pid;
    unsigned long ticks;
};

using row_compare = long (*)(const top_row &, const top_row &);
long by_pcpu(const top_row &a, const top_row &b) { return (b.pcpu > a.pcpu) - (b.pcpu < a.pcpu); }
long by_vsz(const top_row &a, const top_row &b) { return (b.vsz > a.vsz) - (b.vsz < a.vsz); }
long by_ticks(const top_row &a, const top_row &b) { return (b.ticks > a.ticks) - (b.ticks < a.ticks); }
long by_pid(const top_row &a, const top_row &b) { return (b.pid > a.pid) - (b.pid < a.pid); }

termios saved_modes;
bool modes_changed;

void restore_terminal()
{
    if (modes_changed)
        tcsetattr(0, TCSANOW, &saved_modes);
}

void leave_on_signal(int)
{
    restore_terminal();
    _exit(1);
}

struct cpu_counters {
    unsigned long long total, busy;
};

cpu_counters read_cpu_counters()
{
    char buf[1024];
    read_small_file("/proc/stat", buf);
    unsigned long long v[8] = {};
    int n = sscanf(buf, "cpu  %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                   &v[4], &v[5], &v[6], &v[7]);
    if (n < 4)
        die_with_error("failed to read /proc/stat");
    cpu_counters c{};
    for (int i = 0; i < n; i++)
        c.total += v[i];
    c.busy = c.total - v[3] - v[4];
    return c;
}

std::vector<top_row> sample_rows()
{
    std::vector<top_row> rows;
    process_info *p = nullptr;
    while ((p = scan_processes(p, PSSCAN_PID | PSSCAN_PPID | PSSCAN_UIDGID | PSSCAN_STATE |
                                      PSSCAN_COMM | PSSCAN_STIME | PSSCAN_UTIME | PSSCAN_VSZ))) {
        top_row r{};
        r.vsz = p->vsz;
        r.ticks = p->utime + p->stime;
        r.pid = p->pid;
        r.ppid = p->ppid;
        r.uid = p->uid;
        memcpy(r.state, p->state, sizeof r.state);
        memcpy(r.comm, p->comm, sizeof r.comm);
        // any user names its own processes: control bytes in a name must
        // not reach the terminal as escape sequences
        make_printable(r.comm);
        rows.push_back(r);
    }
    if (rows.empty())
        die_with_error("can't find process info in /proc");
    return rows;
}

struct memory_line {
    unsigned long total, free, shared, buffers, cached;
};

memory_line read_memory()
{
    memory_line m{};
    char buf[4096];
    ssize_t n = read_from_path("/proc/meminfo", buf, sizeof buf - 1);
    buf[n < 0 ? 0 : n] = '\0';
    bool have_shared = false;
    for (char *line = buf; line && *line;) {
        char *next = strchr(line, '\n');
        if (next)
            *next++ = '\0';
        unsigned long v;
        char key[32];
        if (sscanf(line, "%31[^:]: %lu", key, &v) == 2) {
            if (!strcmp(key, "MemTotal"))
                m.total = v;
            else if (!strcmp(key, "MemFree"))
                m.free = v;
            else if (!strcmp(key, "MemShared"))
                m.shared = v, have_shared = true;
            else if (!strcmp(key, "Shmem") && !have_shared)
                m.shared = v;
            else if (!strcmp(key, "Buffers"))
                m.buffers = v;
            else if (!strcmp(key, "Cached"))
                m.cached = v;
        }
        line = next;
    }
    return m;
}

// Tenths of a percent as "whole.digit".
void split_tenths(unsigned long long t, unsigned *whole, char *digit)
{
    *whole = unsigned(t / 10);
    *digit = char('0' + t % 10);
}

// A key typed at the interactive screen; false when it ends top.
bool take_key(unsigned char c, row_compare order[3])
{
    if (c == 'q' || c == saved_modes.c_cc[VINTR])
        return false;
    if (c == 'M')
        order[0] = by_vsz, order[1] = by_pcpu, order[2] = by_ticks;
    else if (c == 'P')
        order[0] = by_pcpu, order[1] = by_vsz, order[2] = by_ticks;
    else if (c == 'T')
        order[0] = by_ticks, order[1] = by_vsz, order[2] = by_pcpu;
    else if (c == 'N')
        order[0] = by_pid;
    return true;
}

// Waits up to the delay for a key: 1 go on, 0 quit, -1 the keyboard failed.
int wait_for_key(unsigned delay, row_compare order[3])
{
    pollfd pfd = {0, POLLIN, 0};
    if (poll(&pfd, 1, int(delay * 1000)) <= 0)
        return 1;
    unsigned char c;
    if (read(0, &c, 1) != 1)
        return -1;
    return take_key(c, order) ? 1 : 0;
}

} // namespace

int top_main(int argc, char **argv)
{
    char *delay_arg = nullptr, *count_arg = nullptr;
    opt_rules = "-";
    uint32_t opt = parse_opts(argc, argv, "d:n:b", &delay_arg, &count_arg);
    unsigned delay = delay_arg ? xatou(delay_arg) : 5;
    unsigned count = count_arg ? xatou(count_arg) : 0;
    bool batch = opt & 4;
    use_locale(LC_CTYPE); // which characters of the names are printable
    xchdir("/proc");

    if (tcgetattr(0, &saved_modes) == 0) {
        termios raw = saved_modes;
        raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG);
        if (tcsetattr(0, TCSANOW, &raw) == 0)
            modes_changed = true;
        install_handler(SIGTERM, leave_on_signal);
        install_handler(SIGINT, leave_on_signal);
    }

    row_compare order[3] = {by_pcpu, by_vsz, by_ticks};
    std::vector<saved_ticks> previous;
    cpu_counters prev_cpu = read_cpu_counters();
    {
        // The first sample only gives every shown cycle a predecessor.
        for (auto &r : sample_rows())
            previous.push_back({r.pid, r.ticks});
        sleep(1);
    }

    int status = 0;
    for (unsigned shown = 0;;) {
        unsigned cols = 79, lines = 21;
        get_terminal_size(0, &cols, &lines);
        // A screen too small to show anything: wait for it to grow, still
        // taking keys. Batch output does not depend on a screen.
        if (!batch && (lines <= 4 || cols <= 45)) {
            int k = wait_for_key(delay, order);
            if (k <= 0) {
                status = k < 0;
                break;
            }
            continue;
        }
        if (cols > 80)
            cols = 80;
        unsigned list_rows = lines > 3 ? lines - 3 : 1;

        std::vector<top_row> rows = sample_rows();
        cpu_counters cpu = read_cpu_counters();
        unsigned long long total_delta = cpu.total - prev_cpu.total, busy_delta = cpu.busy - prev_cpu.busy;
        prev_cpu = cpu;

        size_t at = 0;
        unsigned long long tick_sum = 0;
        for (auto &r : rows) {
            r.pcpu = 0;
            for (size_t i = 0; i < previous.size(); i++) {
                size_t k = (at + i) % previous.size();
                if (previous[k].pid == r.pid) {
                    r.pcpu = r.ticks >= previous[k].ticks ? r.ticks - previous[k].ticks : 0;
                    at = k;
                    break;
                }
            }
            tick_sum += r.pcpu;
        }
        if (tick_sum < busy_delta)
            tick_sum = busy_delta;
        previous.clear();
        for (auto &r : rows)
            previous.push_back({r.pid, r.ticks});

        std::stable_sort(rows.begin(), rows.end(), [&](const top_row &a, const top_row &b) {
            for (auto cmp : order)
                if (long c = cmp(a, b))
                    return c < 0;
            return false;
        });
        size_t n = batch || rows.size() < list_rows ? rows.size() : list_rows;

        memory_line m = read_memory();
        char load[1024];
        read_small_file("loadavg", load);
        {
            // The first three fields.
            char *p = load;
            for (int f = 0; f < 3 && *p; f++) {
                p = skip_non_whitespace(p);
                if (f < 2)
                    p = skip_whitespace(p);
            }
            *p = '\0';
        }
        char line[200];
        snprintf(line, sizeof line, "Mem: %ldK used, %ldK free, %ldK shrd, %ldK buff, %ldK cached",
                 long(m.total - m.free), long(m.free), long(m.shared), long(m.buffers), long(m.cached));
        line[cols] = '\0';
        printf(batch ? "%s\n" : "\x1b[H\x1b[J%s\n", line);
        snprintf(line, sizeof line, "Load average: %.100s", load);
        line[cols] = '\0';
        printf("%s\n", line);
        static const char header[] = "  PID USER     STATUS   VSZ  PPID %CPU %MEM COMMAND";
        printf(batch ? "%.*s" : "\x1b[7m%.*s\x1b[0m", int(cols), header);

        for (size_t i = 0; i < n; i++) {
            const top_row &r = rows[i];
            char vsz[24];
            if (r.vsz < 102400)
                snprintf(vsz, sizeof vsz, "%7ld", long(r.vsz));
            else
                snprintf(vsz, sizeof vsz, "%6ldM", long(r.vsz >> 10));
            unsigned long long cpu_tenths =
                tick_sum && total_delta ? 1000ULL * r.pcpu * busy_delta / tick_sum / total_delta : 0;
            unsigned long long mem_tenths = m.total ? 1000ULL * r.vsz / m.total : 0;
            unsigned cw, mw;
            char cd, md;
            split_tenths(cpu_tenths, &cw, &cd);
            split_tenths(mem_tenths, &mw, &md);
            int used = snprintf(line, sizeof line, "\n%5u %-8s %s  %s%6u%3u.%c%3u.%c ", r.pid,
                                cached_user_name(r.uid), r.state, vsz, r.ppid, cw, cd, mw, md);
            int room = int(cols) - (used - 1);
            fputs(line, stdout);
            printf("%.*s", room > 0 ? room : 0, r.comm);
        }
        fputs(batch ? "\n" : "\r", stdout);
        fflush_stdout_or_die();

        if (count && ++shown >= count)
            break;
        if (batch) {
            sleep(delay);
            continue;
        }
        int k = wait_for_key(delay, order);
        if (k <= 0) {
            status = k < 0;
            break;
        }
    }
    putchar('\n');
    restore_terminal();
    fflush_stdout_or_die();
    return status;
}
