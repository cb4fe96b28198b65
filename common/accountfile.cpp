// Safe rewrites of the account files: FILE+ written whole, synced and
// renamed over FILE, so that a crash, a full disk or a second writer never
// leaves FILE half-written or missing.
#include "common/accounts.h"
#include "common/common.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

std::string_view account_field(std::string_view line, unsigned n)
{
    for (; n; n--) {
        size_t c = line.find(':');
        if (c == std::string_view::npos)
            return {};
        line.remove_prefix(c + 1);
    }
    return line.substr(0, line.find(':'));
}

bool account_text_ok(const char *s)
{
    for (; *s; s++)
        if (*s == ':' || static_cast<unsigned char>(*s) < ' ' || *s == 127)
            return false;
    return true;
}

namespace {

// Creates FILE+ exclusively; another writer's file is waited for (30
// tries, 100 ms apart).
int create_work_file(const char *work)
{
    for (int i = 0;; i++) {
        int fd = open(work, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST || i == 29)
            return fd;
        usleep(100000);
    }
}

bool sync_directory(const char *path)
{
    char *dir = xstrdup(path);
    char *slash = strrchr(dir, '/');
    if (slash)
        *(slash == dir ? slash + 1 : slash) = '\0';
    int fd = open(slash ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    free(dir);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

} // namespace

int rewrite_account_file(const char *path, account_rewriter build, void *arg)
{
    struct rlimit limit = {15360000, 15360000};
    setrlimit(RLIMIT_FSIZE, &limit);
    struct sigaction ign = {}, saved[3];
    static const int sigs[3] = {SIGHUP, SIGINT, SIGQUIT};
    ign.sa_handler = SIG_IGN;
    for (int i = 0; i < 3; i++)
        sigaction(sigs[i], &ign, &saved[i]);
    mode_t old_mask = umask(077);

    int status = -1;
    char *work = xasprintf("%s+", path), *backup = xasprintf("%s-", path);
    int fd = open(path, O_RDWR | O_CLOEXEC), out = -1;
    struct stat st;
    if (fd < 0 || fstat(fd, &st)) {
        report_syserror("can't open '%s'", path);
    } else if ((out = create_work_file(work)) < 0) {
        report_syserror("cannot create '%s'", work);
    } else {
        // From here on FILE+ is ours and is removed on every failure.
        if (fchmod(out, st.st_mode & 07777) || fchown(out, st.st_uid, st.st_gid))
            report_syserror("%s", work);
        else
            status = 0;
        unlink(backup);
        if (status == 0 && link(path, backup))
            report_syserror("warning: cannot create backup copy '%s'", backup);
        struct flock lk = {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        if (status == 0 && fcntl(fd, F_SETLK, &lk))
            report_syserror("warning: cannot lock '%s'", path);
        size_t len = 0;
        char *old = status == 0 ? read_fd_whole(fd, path, &len) : nullptr;
        std::string text;
        if (!old || !build(std::string_view(old, len), text, arg)) {
            status = -1;
        } else if (full_write(out, text.data(), text.size()) != ssize_t(text.size()) || fsync(out)) {
            report_syserror("%s", work);
            status = -1;
        }
        free(old);
        if (close(out) && status == 0) {
            report_syserror("%s", work);
            status = -1;
        }
        if (status == 0 && rename(work, path)) {
            report_syserror("cannot rename '%s'", work);
            status = -1;
        }
        if (status)
            unlink(work);
        else
            sync_directory(path);
        lk.l_type = F_UNLCK;
        fcntl(fd, F_SETLK, &lk);
    }
    if (fd >= 0)
        close(fd);
    free(work);
    free(backup);
    umask(old_mask);
    for (int i = 0; i < 3; i++)
        sigaction(sigs[i], &saved[i], nullptr);
    return status;
}

namespace {

struct password_change {
    const char *user;
    const char *hash;
};

// The user's line gets the new hash; every other line stays as it was.
bool replace_hash(std::string_view old, std::string &out, void *arg)
{
    auto *c = static_cast<password_change *>(arg);
    size_t ul = strlen(c->user);
    out.reserve(old.size() + strlen(c->hash));
    for_each_account_line(old, [&](std::string_view line) {
        if (line.size() > ul && line[ul] == ':' && line.compare(0, ul, c->user) == 0) {
            size_t rest = line.find(':', ul + 1);
            out.append(line.substr(0, ul + 1)).append(c->hash);
            if (rest != std::string_view::npos)
                out.append(line.substr(rest));
        } else {
            out.append(line);
        }
        out += '\n';
    });
    return true;
}

} // namespace

int set_account_hash(const char *user, const char *hash, bool in_shadow)
{
    password_change c = {user, hash};
    return rewrite_account_file(in_shadow ? "/etc/shadow" : "/etc/passwd", replace_hash, &c);
}

