// Processes: the /proc scanner, finding processes by name, starting
// commands and waiting for them, detaching daemons, PATH search and the
// signal names.
#pragma once
#include <csignal>
#include <dirent.h>
#include <sys/types.h>

// One record per process, reused from call to call during one scan.
struct process_info {
    DIR *dir;              // the open /proc directory (owned by the scan)
    char *cmdline;         // arguments joined by spaces, or none
    // Every field below is cleared for each process.
    unsigned long vsz;     // virtual size, KiB
    unsigned long rss;     // resident size, KiB (pages times the page size)
    unsigned long stime, utime; // clock ticks
    unsigned pid, ppid, pgid, sid;
    unsigned uid, gid;
    char state[4];         // letter, 'W' or ' ', '<' 'N' or ' '
    char tty[8];           // "?" or "major,minor"
    char comm[16];         // up to 15 characters of the command name
};

// Request bits of scan_processes; 0 or PSSCAN_PID fills the pid only.
enum : unsigned {
    PSSCAN_PID = 0x01,
    PSSCAN_PPID = 0x02,
    PSSCAN_PGID = 0x04,
    PSSCAN_SID = 0x08,
    PSSCAN_UIDGID = 0x10,
    PSSCAN_COMM = 0x20,
    PSSCAN_CMDLINE = 0x40,
    PSSCAN_STATE = 0x80,
    PSSCAN_VSZ = 0x100,
    PSSCAN_RSS = 0x200,
    PSSCAN_STIME = 0x400,
    PSSCAN_UTIME = 0x800,
    PSSCAN_TTY = 0x1000,
    PSSCAN_STAT = 0x1FAE, // any of these reads the stat line
};

// Returns the record filled for the next process, or none at the end (the
// record and the directory are then released). Start with none.
process_info *scan_processes(process_info *sp, unsigned request);
// Releases a scan stopped before its end.
void end_process_scan(process_info *sp);

// Whether the process pid, whose command name is comm, runs under name.
// The kernel keeps 15 characters of a command name: for a name of 15 or
// more, the program's name on its command line must also be the name.
bool process_name_matches(unsigned pid, const char *comm, const char *name);
// Zero-terminated array (malloc) of the pids that run under name (as
// process_name_matches sees it), in /proc order.
pid_t *find_pids_by_name(const char *name);
pid_t *reverse_pid_list(pid_t *list);

// Starting and waiting.
pid_t spawn(char **argv);   // -1 with errno set to the exec failure
pid_t xspawn(char **argv);
int wait_for_pid(pid_t pid); // status, 1000 + signal, 0 when stopped, -1
int command_and_wait(char **argv);
pid_t waitpid_retry(pid_t pid, int *status);
pid_t wait_any_nohang(int *status);

// Daemons.
enum : unsigned {
    DAEMON_CHDIR_ROOT = 1,
    DAEMON_CLOSE_EXTRA_FDS = 4,
    DAEMON_ONLY_SANITIZE = 8,
};
void daemonize(unsigned flags);
void sanitize_std_fds();
void fork_parent_exits();

// PATH search.
bool is_executable_file(const char *path);
char *find_executable(const char *name); // malloc, or none
bool exists_in_path(const char *name);

// Signal names: "HUP" ... "SYS" for 1..31, "EXIT" for 0.
extern const char signal_names[32][7];
const char *signal_name(int number);
int signal_number(const char *text); // -1 when unknown

// Small signal calls of the daemons.
void wait_for_any_signal();
void install_handler(int sig, void (*handler)(int));
void block_signal(int sig);
void unblock_signal(int sig);
