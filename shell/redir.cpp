// Redirections with save and restore, and here-documents.
#include "shell/shell.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int trace_fd = 2;

namespace {
constexpr int not_saved = -2;
constexpr int was_closed = -1;
struct save_record {
    int saved[10];
    int empty_below; // empty pushes counted before this record
};
constinit lazy<std::vector<save_record>> save_stack;
int empty_pushes;

const char *open_error(int err, bool create)
{
    if (err == ENOENT || err == ENOTDIR)
        return create ? "nonexistent directory" : "no such file";
    return strerror(err);
}

int open_to(const char *name)
{
    if (!sh_opt[opt_noclobber])
        return open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    struct stat st;
    if (stat(name, &st) < 0) {
        return open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    }
    if (S_ISREG(st.st_mode)) {
        errno = EEXIST;
        return -1;
    }
    int fd = open(name, O_WRONLY | O_CREAT, 0666);
    if (fd < 0)
        return fd;
    struct stat st2;
    if (fstat(fd, &st2) == 0 && !S_ISREG(st2.st_mode) && st2.st_dev == st.st_dev && st2.st_ino == st.st_ino)
        return fd;
    close(fd);
    errno = EEXIST;
    return -1;
}

int open_here_document(node *r)
{
    int fds[2];
    if (pipe(fds) < 0)
        raise_shell_error("pipe call failed");
    node *doc = r->a;
    const char *text = doc ? doc->text : "";
    if (r->kind == node_here_literal && strlen(text) <= 4096) {
        ssize_t w = write(fds[1], text, strlen(text));
        (void)w;
    } else {
        fflush(stdout);
        pid_t pid = fork_shell(nullptr, nullptr, fork_nojob);
        if (pid == 0) {
            try {
                close(fds[0]);
                signal(SIGINT, SIG_IGN);
                signal(SIGQUIT, SIG_IGN);
                signal(SIGHUP, SIG_IGN);
                signal(SIGTSTP, SIG_IGN);
                signal(SIGPIPE, SIG_DFL);
                if (r->kind == node_here_literal)
                    out_str(fds[1], text);
                else {
                    std::string s = doc ? expand_here_document(doc) : std::string();
                    size_t off = 0;
                    while (off < s.size()) {
                        ssize_t w = write(fds[1], s.data() + off, s.size() - off);
                        if (w <= 0) {
                            if (w < 0 && errno == EINTR)
                                continue;
                            break;
                        }
                        off += size_t(w);
                    }
                }
            } catch (const shell_exception &e) {
                _exit(2);
            }
            _exit(0);
        }
    }
    close(fds[1]);
    return fds[0];
}
} // namespace

void expand_redirections(node *r)
{
    for (; r; r = r->next) {
        switch (r->kind) {
        case node_to:
        case node_clobber:
        case node_from:
        case node_from_to:
        case node_append:
            r->text = expand_single(r->a, exp_tilde | exp_redir);
            break;
        case node_to_fd:
        case node_from_fd:
            if (r->a) {
                std::vector<char *> v;
                expand_word(r->a, &v, exp_full | exp_tilde);
                if (v.empty())
                    raise_shell_error("redir error");
                const char *f = v[0];
                if (f[0] >= '0' && f[0] <= '9' && !f[1])
                    r->dupfd = f[0] - '0';
                else if (f[0] == '-' && !f[1])
                    r->dupfd = -1;
                else
                    raise_shell_error("syntax error: %s", "Bad fd number");
            }
            break;
        default:
            break;
        }
    }
}

void apply_redirections(node *list, int flags)
{
    interrupts_guard g;
    save_record *rec = nullptr;
    if (flags & 1) {
        if (!list) {
            empty_pushes++;
            return;
        }
        save_stack->push_back({});
        rec = &save_stack->back();
        for (int &s : rec->saved)
            s = not_saved;
        rec->empty_below = empty_pushes;
        empty_pushes = 0;
    }
    for (node *r = list; r; r = r->next) {
        int fd = r->num;
        bool dup = r->kind == node_to_fd || r->kind == node_from_fd;
        if (dup && r->dupfd == fd)
            continue;
        int newfd = -1;
        switch (r->kind) {
        case node_from:
            newfd = open(r->text, O_RDONLY);
            if (newfd < 0)
                raise_shell_error("cannot open %s: %s", r->text, open_error(errno, false));
            break;
        case node_to:
            newfd = open_to(r->text);
            if (newfd < 0)
                raise_shell_error("cannot create %s: %s", r->text, open_error(errno, true));
            break;
        case node_clobber:
            newfd = open(r->text, O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (newfd < 0)
                raise_shell_error("cannot create %s: %s", r->text, open_error(errno, true));
            break;
        case node_append:
            newfd = open(r->text, O_WRONLY | O_CREAT | O_APPEND, 0666);
            if (newfd < 0)
                raise_shell_error("cannot create %s: %s", r->text, open_error(errno, true));
            break;
        case node_from_to:
            // read-write, created when missing, never truncated
            newfd = open(r->text, O_RDWR | O_CREAT, 0666);
            if (newfd < 0)
                raise_shell_error("cannot create %s: %s", r->text, open_error(errno, true));
            break;
        case node_here_literal:
        case node_here_expand:
            newfd = open_here_document(r);
            break;
        default:
            break;
        }
        if (newfd == fd) {
            // it was closed: closed again afterwards
            if (rec && rec->saved[fd] == not_saved)
                rec->saved[fd] = was_closed;
            continue;
        }
        if (rec && fd < 10 && rec->saved[fd] == not_saved) {
            int s = fcntl(fd, F_DUPFD_CLOEXEC, 10);
            if (s < 0) {
                int err = errno;
                if (err != EBADF) {
                    if (newfd >= 0)
                        close(newfd);
                    errno = err;
                    raise_shell_error("%d: %s", fd, strerror(err));
                }
                rec->saved[fd] = was_closed;
            } else
                rec->saved[fd] = s;
        }
        if (dup) {
            if (r->dupfd >= 0) {
                if (dup2(r->dupfd, fd) < 0)
                    raise_shell_error("%d: %s", r->dupfd, strerror(errno));
            } else
                close(fd);
        } else {
            if (dup2(newfd, fd) < 0) {
                int err = errno;
                close(newfd);
                raise_shell_error("%d: %s", fd, strerror(err));
            }
            close(newfd);
        }
    }
    if (rec && (flags & 2) && rec->saved[2] >= 0)
        trace_fd = rec->saved[2];
}

int apply_redirections_safe(node *list, int flags)
{
    try {
        apply_redirections(list, flags);
    } catch (const shell_exception &e) {
        if (e.code != exc_error)
            throw;
        return 2;
    }
    return 0;
}

void restore_redirections(bool drop)
{
    if (empty_pushes > 0) {
        empty_pushes--;
        return;
    }
    if (save_stack->empty())
        return;
    interrupts_guard g;
    save_record rec = save_stack->back();
    save_stack->pop_back();
    empty_pushes = rec.empty_below;
    for (int fd = 0; fd < 10; fd++) {
        int s = rec.saved[fd];
        if (s == not_saved)
            continue;
        if (!drop) {
            if (s == was_closed)
                close(fd);
            else
                dup2(s, fd);
        }
        if (s >= 0)
            close(s);
    }
    trace_fd = 2;
}

void pop_all_redirections(bool drop)
{
    while (!save_stack->empty() || empty_pushes)
        restore_redirections(drop);
}
