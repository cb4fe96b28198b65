// Diagnostics, exit status, the die paths and the die-on-failure wrappers.
//
// Every diagnostic is "applet_name: message" (plus ": strerror" for system
// errors) ended by message_end. Fatal errors end the process with
// fatal_exit_code; during an in-process applet run (die_delay < 0) they
// throw applet_unwind instead, which run_applet_in_process catches.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <regex.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#define KV_PRINTF(f, a) __attribute__((format(printf, f, a)))

extern int fatal_exit_code;
extern unsigned log_mode; // bit 1: standard error, bit 2: syslog
enum : unsigned { LOGMODE_NONE = 0, LOGMODE_STDIO = 1, LOGMODE_SYSLOG = 2, LOGMODE_BOTH = 3 };
extern const char *message_end;
extern int die_delay;

// Thrown by the die path while die_delay is negative. status is the exit
// status, with -2222 standing for 0.
struct applet_unwind {
    int status;
};
constexpr int UNWIND_STATUS_ZERO = -2222;

void report_error(const char *fmt, ...) KV_PRINTF(1, 2);
void report_syserror(const char *fmt, ...) KV_PRINTF(1, 2);
[[noreturn]] void die_with_error(const char *fmt, ...) KV_PRINTF(1, 2);
[[noreturn]] void die_with_syserror(const char *fmt, ...) KV_PRINTF(1, 2);
void report_info(const char *fmt, ...) KV_PRINTF(1, 2);
void vemit_message(const char *fmt, va_list ap, const char *syserr);
[[noreturn]] void die_silently();
[[noreturn]] void flush_stdout_and_exit(int status);
[[noreturn]] void die_memory_exhausted();

// Allocation.
void *xmalloc(size_t n);
void *xzalloc(size_t n);
void *xrealloc(void *p, size_t n);
char *xstrdup(const char *s);
char *xstrndup(const char *s, size_t n);
char *xasprintf(const char *fmt, ...) KV_PRINTF(1, 2);
void *malloc_or_warn(size_t n);
void xsetenv(const char *name, const char *value);

// Files and descriptors.
int xopen(const char *path, int flags);
int xopen_mode(const char *path, int flags, mode_t mode);
int open_or_warn(const char *path, int flags);
int open_mode_or_warn(const char *path, int flags, mode_t mode);
FILE *xfopen(const char *path, const char *mode);
FILE *fopen_or_warn(const char *path, const char *mode);
FILE *fopen_for_read(const char *name);
int fclose_unless_stdin(FILE *f);
DIR *xopendir(const char *path);
DIR *opendir_or_warn(const char *path);
void xstat(const char *path, struct stat *st);
void xchdir(const char *path);
void xunlink(const char *path);
void xpipe(int fds[2]);
void xmove_descriptor(int from, int to);
off_t xlseek(int fd, off_t offset, int whence);
int xsocket(int domain, int type, int protocol);
void xbind(int fd, const struct sockaddr *addr, socklen_t len);
void xlisten(int fd, int backlog);
ssize_t xsendto(int fd, const void *buf, size_t n, const struct sockaddr *to, socklen_t len);
void xsetuid(uid_t uid);
void xsetgid(gid_t gid);
void xregcomp(regex_t *re, const char *pattern, int flags);
char *xgetcwd(char *buf);
char *xreadlink(const char *path);
void xwrite(int fd, const void *buf, size_t n);
void xread(int fd, void *buf, size_t n);
unsigned char xread_char(int fd);
void fflush_stdout_or_die();
void die_on_stream_error(FILE *f, const char *name);
void print_file_and_close(FILE *f);
void copy_fd_exact(int from, int to, off_t n);

// Reading and writing.
ssize_t safe_read(int fd, void *buf, size_t n);
ssize_t safe_write(int fd, const void *buf, size_t n);
ssize_t full_read(int fd, void *buf, size_t n);
ssize_t full_write(int fd, const void *buf, size_t n);
ssize_t read_from_path(const char *path, void *buf, size_t n);
ssize_t read_small_file(const char *path, char buf[1024]);
char *read_whole_file(const char *path, size_t *size);
char *read_line_fd(int fd, char *buf, size_t size);
char *read_stream(FILE *f, size_t *length);
char *read_line_chomped(FILE *f);
char *read_line_kept(FILE *f);
off_t copy_fd(int from, int to, off_t count); // count 0: to end of file
// The size of an open regular file, when its status tells the truth: the
// files of /proc and /sys claim 0 bytes or a page whatever they hold, and
// are read to their end instead. false for those and for other types.
bool known_file_size(int fd, off_t *size);
off_t copy_fd_sized(int from, int to, off_t count); // count 0: nothing
int open_nonblocking_retry(const char *path, int flags);
void set_nonblocking(int fd);
void clear_nonblocking(int fd);

// Strings and paths.
char *skip_whitespace(const char *s);
char *skip_non_whitespace(const char *s);
char *ends_with_char(const char *s, int c);
void copy_bounded(char *dst, const char *src, size_t size);
void chomp(char *s);
int index_in_list(const char *const *list, const char *s);
int index_in_prefix_list(const char *const *list, const char *s);
char *concat_path(const char *dir, const char *name);
char *concat_subpath(const char *dir, const char *name);
char *last_path_component(char *path);
bool ask_confirmation();
int get_terminal_size(int fd, unsigned *columns, unsigned *rows);
