// Whole-tree operations: walk, copy, remove, make directories.
#include "common/common.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The directories on the way down from the top of a walk or copy, to notice
// a directory reached again through a followed link (or a bind mount).
struct dir_frame {
    dev_t dev;
    ino_t ino;
    const dir_frame *up;
};

bool on_path(const dir_frame *up, const struct stat &st)
{
    for (; up; up = up->up)
        if (up->dev == st.st_dev && up->ino == st.st_ino)
            return true;
    return false;
}

bool is_dot_or_dotdot(const char *name)
{
    return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
}

// Walks path, which is name relative to the directory at (AT_FDCWD and
// the whole path at the top); type is the directory entry's file type.
bool walk(const char *path, int flags, walk_action file_action, walk_action dir_action, void *data,
          int depth, const dir_frame *up, int at, const char *name, unsigned char type)
{
    struct stat st;
    bool follow = flags & WALK_FOLLOW_LINKS;
    if ((flags & WALK_TYPE_ONLY) && type != DT_UNKNOWN && type != DT_DIR && !(type == DT_LNK && follow)) {
        memset(&st, 0, sizeof st);
        st.st_mode = DTTOIF(type);
        return file_action ? file_action(path, &st, data, depth) != WALK_FAIL : true;
    }
    if (fstatat(at, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW))
        goto fail;
    if (!S_ISDIR(st.st_mode))
        return file_action ? file_action(path, &st, data, depth) != WALK_FAIL : true;
    if (!(flags & WALK_RECURSE))
        return dir_action ? dir_action(path, &st, data, depth) != WALK_FAIL : true;
    if (on_path(up, st)) {
        report_error("'%s': recursive directory loop", path);
        return false;
    }
    if (!(flags & WALK_DEPTH_FIRST) && dir_action) {
        int a = dir_action(path, &st, data, depth);
        if (a == WALK_FAIL)
            goto fail;
        if (a == WALK_SKIP)
            return true;
    }
    {
        // An entry that became a link since it was examined is not followed.
        int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow || at == AT_FDCWD ? 0 : O_NOFOLLOW));
        DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!dir) {
            if (fd >= 0)
                close(fd);
            goto fail;
        }
        bool ok = true;
        const dir_frame me = {st.st_dev, st.st_ino, up};
        while (struct dirent *e = readdir(dir)) {
            char *sub = concat_subpath(path, e->d_name);
            if (!sub)
                continue;
            if (!walk(sub, flags, file_action, dir_action, data, depth + 1, &me, dirfd(dir), e->d_name, e->d_type))
                ok = false;
            free(sub);
        }
        closedir(dir);
        if ((flags & WALK_DEPTH_FIRST) && dir_action && dir_action(path, &st, data, depth) == WALK_FAIL)
            goto fail;
        return ok;
    }
fail:
    report_syserror("%s", path);
    return false;
}

// Where each multiply linked source file was first copied to, so that a
// copied tree keeps its hard links. Kept for the life of the process.
struct copied_inode {
    uint64_t dev, ino;
    char *path;
    copied_inode *next;
};
constexpr unsigned COPIED_BUCKETS = 311;
copied_inode **copied_inode_table;

const char *find_copied(const struct stat &st)
{
    if (!copied_inode_table)
        return nullptr;
    for (copied_inode *c = copied_inode_table[st.st_ino % COPIED_BUCKETS]; c; c = c->next)
        if (c->ino == st.st_ino && c->dev == st.st_dev)
            return c->path;
    return nullptr;
}

void remember_copied(const struct stat &st, const char *path)
{
    if (!copied_inode_table)
        copied_inode_table = static_cast<copied_inode **>(xzalloc(COPIED_BUCKETS * sizeof(copied_inode *)));
    auto *c = static_cast<copied_inode *>(xmalloc(sizeof(copied_inode)));
    unsigned b = unsigned(st.st_ino % COPIED_BUCKETS);
    *c = {uint64_t(st.st_dev), uint64_t(st.st_ino), xstrdup(path), copied_inode_table[b]};
    copied_inode_table[b] = c;
}

// Links dest to source (hard, or symbolic with FT_MAKE_SOFTLINK); an
// existing dest is removed (asking under FT_INTERACTIVE) and the link made
// once more.
int make_link(const char *source, const char *dest, int flags, bool soft)
{
    auto attempt = [&] { return soft ? symlink(source, dest) : link(source, dest); };
    if (attempt() == 0)
        return 0;
    if (errno == EEXIST) {
        int r = remove_destination(dest, flags);
        if (r <= 0)
            return r;
        if (attempt() == 0)
            return 0;
    }
    report_syserror("cannot create link '%s'", dest);
    return -1;
}

// Copies the data of one regular file. In-kernel copying first; a plain
// read/write loop where the kernel cannot copy between these files.
int copy_data(int from, int to, const char *source, const char *dest)
{
    for (bool first = true;; first = false) {
        ssize_t n = copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
        // Nothing at all may also mean a file whose size the kernel does
        // not know (/proc, /sys): those are read below.
        if (n == 0 && first)
            break;
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                errno == EPERM || errno == ETXTBSY || errno == EBADF)
                break;
            report_syserror("error copying '%s' to '%s'", source, dest);
            return -1;
        }
    }
    // 128 KiB measured fastest for plain read/write copies (8 KiB to 1 MiB tried).
    constexpr size_t BUF = 128 * 1024;
    static char *buf;
    if (!buf)
        buf = static_cast<char *>(xmalloc(BUF));
    for (;;) {
        ssize_t r = safe_read(from, buf, BUF);
        if (r == 0)
            return 0;
        if (r < 0) {
            report_syserror("read error");
            return -1;
        }
        if (full_write(to, buf, size_t(r)) != r) {
            report_syserror("write error");
            return -1;
        }
    }
}

// realpath of a path that may not exist yet: its directory resolved, its
// last component appended.
std::string resolved_destination(const char *dest)
{
    if (char *r = realpath(dest, nullptr)) {
        std::string s = r;
        free(r);
        return s;
    }
    std::string d = dest;
    while (d.size() > 1 && d.back() == '/')
        d.pop_back();
    size_t slash = d.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : d.substr(0, slash);
    std::string base = slash == std::string::npos ? d : d.substr(slash + 1);
    char *r = realpath(dir.c_str(), nullptr);
    if (!r)
        return {};
    std::string s = r;
    free(r);
    return (s == "/" ? s : s + "/") + base;
}

// True when dest lies inside (or is) the directory source.
bool inside_itself(const char *source, const char *dest)
{
    char *rs = realpath(source, nullptr);
    if (!rs)
        return false;
    std::string src = rs, dst = resolved_destination(dest);
    free(rs);
    if (dst.empty())
        return false;
    if (src == "/")
        return true;
    return dst == src || (dst.size() > src.size() && dst.compare(0, src.size(), src) == 0 &&
                          dst[src.size()] == '/');
}

// Times, owner and mode of a copy; fd is the open copy or -1.
void preserve_attributes(const char *dest, int fd, const struct stat &st, bool is_link)
{
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    int r = fd >= 0 ? futimens(fd, times)
                    : utimensat(AT_FDCWD, dest, times, is_link ? AT_SYMLINK_NOFOLLOW : 0);
    if (r)
        report_syserror("cannot preserve %s of '%s'", "times", dest);
    // An open copy tells what it already has: owner and mode calls that
    // would change nothing are left out.
    struct stat now;
    const bool known = fd >= 0 && fstat(fd, &now) == 0;
    mode_t mode = st.st_mode & 07777;
    if (!known || now.st_uid != st.st_uid || now.st_gid != st.st_gid) {
        r = fd >= 0 ? fchown(fd, st.st_uid, st.st_gid) : lchown(dest, st.st_uid, st.st_gid);
        if (r) {
            // A set-id file must not end up owned by the one who copied it.
            mode &= ~mode_t(06000);
            report_syserror("cannot preserve %s of '%s'", "ownership", dest);
        }
    } else if ((now.st_mode & 07777) == mode) {
        return;
    }
    if (is_link)
        return;
    r = fd >= 0 ? fchmod(fd, mode) : chmod(dest, mode);
    if (r)
        report_syserror("cannot preserve %s of '%s'", "permissions", dest);
}

int copy_regular(const char *source, const char *dest, int flags, const struct stat &st)
{
    if (!(flags & FT_DEREFERENCE) && st.st_nlink > 1) {
        if (const char *first = find_copied(st))
            return make_link(first, dest, flags, false);
        remember_copied(st, dest);
    }
    int from = open_or_warn(source, O_RDONLY);
    if (from < 0)
        return -1;
    // Created without the set-id bits: they come back only in the
    // attribute step, after the owner was set.
    const mode_t mode = st.st_mode & 0777;
    const int create = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    int to = open(dest, create, mode);
    if (to < 0) {
        if (errno != EEXIST) {
            report_syserror("can't open '%s'", dest);
            close(from);
            return -1;
        }
        int r = remove_destination(dest, flags);
        if (r <= 0) {
            close(from);
            return r;
        }
        // Still exclusive: a link planted in between is not followed.
        to = open_mode_or_warn(dest, create, mode);
        if (to < 0) {
            close(from);
            return -1;
        }
    }
    int result = copy_data(from, to, source, dest);
    if (flags & FT_PRESERVE)
        preserve_attributes(dest, to, st, false);
    if (close(to)) {
        report_syserror("cannot close '%s'", dest);
        result = -1;
    }
    if (close(from)) {
        report_syserror("cannot close '%s'", source);
        result = -1;
    }
    return result;
}

int copy_entry(const char *source, const char *dest, int flags, const dir_frame *up);

int copy_directory(const char *source, const char *dest, int flags, const struct stat &st,
                   bool dest_exists, const struct stat &dst, const dir_frame *up)
{
    if (!(flags & FT_RECURSIVE)) {
        report_error("omitting directory '%s'", source);
        return -1;
    }
    if (on_path(up, st)) {
        report_error("'%s': recursive directory loop", source);
        return -1;
    }
    struct stat lst;
    bool via_link = up && (flags & FT_DEREFERENCE) && lstat(source, &lst) == 0 && S_ISLNK(lst.st_mode);
    if ((!up || via_link) && inside_itself(source, dest)) {
        report_error("cannot copy a directory, '%s', into itself, '%s'", source, dest);
        return -1;
    }
    if (dest_exists && !S_ISDIR(dst.st_mode)) {
        report_error("target '%s' is not a directory", dest);
        return -1;
    }
    // Without preserving, the copy gets the source's permissions less the
    // umask and never its set-id bits.
    const mode_t saved_umask = umask(0);
    const mode_t final_mode = (flags & FT_PRESERVE) ? st.st_mode & 07777 : st.st_mode & 0777 & ~saved_umask;
    bool created = false;
    if (!dest_exists) {
        if (mkdir(dest, final_mode | 0700)) {
            int e = errno;
            umask(saved_umask);
            errno = e;
            report_syserror("cannot create directory '%s'", dest);
            return -1;
        }
        created = true;
    }
    umask(saved_umask);

    int result = 0;
    DIR *dir = opendir(source);
    if (!dir) {
        report_syserror("can't open '%s'", source);
        result = -1;
    } else {
        const dir_frame me = {st.st_dev, st.st_ino, up};
        while (struct dirent *e = readdir(dir)) {
            if (is_dot_or_dotdot(e->d_name))
                continue;
            char *from = concat_path(source, e->d_name);
            char *to = concat_path(dest, e->d_name);
            if (copy_entry(from, to, flags, &me))
                result = -1;
            free(from);
            free(to);
        }
        closedir(dir);
    }
    if (created && chmod(dest, final_mode & 07777 & ~saved_umask)) {
        report_syserror("cannot change permissions of '%s'", dest);
        result = -1;
    }
    if (flags & FT_PRESERVE)
        preserve_attributes(dest, -1, st, false);
    return result;
}

int copy_special(const char *source, const char *dest, int flags, const struct stat &st, bool dest_exists)
{
    if (!S_ISFIFO(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode) &&
        !S_ISSOCK(st.st_mode)) {
        report_error("internal error: unrecognized file type");
        return -1;
    }
    if (dest_exists) {
        int r = remove_destination(dest, flags);
        if (r <= 0)
            return r;
    }
    const mode_t mode = st.st_mode & ((flags & FT_PRESERVE) ? 07777 : 0777);
    if (S_ISLNK(st.st_mode)) {
        char *target = xreadlink(source);
        if (!target)
            return -1;
        int r = symlink(target, dest);
        free(target);
        if (r) {
            report_syserror("cannot create symlink '%s'", dest);
            return -1;
        }
        if (flags & FT_PRESERVE)
            preserve_attributes(dest, -1, st, true);
        return 0;
    }
    if (S_ISFIFO(st.st_mode)) {
        if (mkfifo(dest, mode)) {
            report_syserror("cannot create fifo '%s'", dest);
            return -1;
        }
    } else if (mknod(dest, (st.st_mode & S_IFMT) | mode, st.st_rdev)) {
        report_syserror("cannot create '%s'", dest);
        return -1;
    }
    if (flags & FT_PRESERVE)
        preserve_attributes(dest, -1, st, false);
    return 0;
}

int copy_entry(const char *source, const char *dest, int flags, const dir_frame *up)
{
    const bool link_mode = flags & (FT_MAKE_HARDLINK | FT_MAKE_SOFTLINK);
    const bool soft = flags & FT_MAKE_SOFTLINK;
    struct stat st, dst;
    if (((flags & FT_DEREFERENCE) ? stat(source, &st) : lstat(source, &st)) != 0) {
        if (link_mode)
            return make_link(source, dest, flags, soft);
        report_syserror("cannot stat '%s'", source);
        return -1;
    }
    bool dest_exists = lstat(dest, &dst) == 0;
    if (dest_exists) {
        if (dst.st_dev == st.st_dev && dst.st_ino == st.st_ino) {
            report_error("'%s' and '%s' are the same file", source, dest);
            return -1;
        }
    } else if (errno != ENOENT) {
        report_syserror("cannot stat '%s'", dest);
        return -1;
    }
    if (S_ISDIR(st.st_mode))
        return copy_directory(source, dest, flags, st, dest_exists, dst, up);
    if (link_mode)
        return make_link(source, dest, flags, soft);
    if (S_ISREG(st.st_mode))
        return copy_regular(source, dest, flags, st);
    return copy_special(source, dest, flags, st, dest_exists);
}

struct remove_context {
    int flags;
    bool stdin_tty;
    // Nothing can ask: entries whose type the directory tells are removed
    // without examining them first.
    bool no_prompts() const { return !(flags & FT_INTERACTIVE) && ((flags & FT_FORCE) || !stdin_tty); }
};

// Removes name (relative to the directory dirfd) whose full path for
// messages is path; type is the directory's word on its type, if any.
// Directories are descended through descriptors, so trees deeper than
// PATH_MAX go too.
int remove_at(const remove_context &ctx, int dirfd, const char *name, std::string &path, unsigned char type)
{
    const int flags = ctx.flags;
    struct stat st;
    bool is_dir = type == DT_DIR;
    if (ctx.no_prompts() && type != DT_UNKNOWN && type != DT_DIR) {
        if (unlinkat(dirfd, name, 0) == 0 || (errno == ENOENT && (flags & FT_FORCE)))
            return 0;
        type = DT_UNKNOWN; // examined below, which also reports
    }
    if (!ctx.no_prompts() || !is_dir || !(flags & FT_RECURSIVE)) {
        if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW)) {
            if (errno != ENOENT) {
                report_syserror("cannot stat '%s'", path.c_str());
                return -1;
            }
            if (flags & FT_FORCE)
                return 0;
            report_syserror("cannot remove '%s'", path.c_str());
            return -1;
        }
        is_dir = S_ISDIR(st.st_mode);
    }
    auto ask = [&](const char *what) {
        bool must = flags & FT_INTERACTIVE;
        if (!must && !(flags & FT_FORCE) && ctx.stdin_tty && (is_dir || !S_ISLNK(st.st_mode)))
            must = faccessat(dirfd, name, W_OK, 0) != 0;
        if (!must)
            return true;
        fflush(stdout);
        fprintf(stderr, "%s: %s '%s'? ", applet_name, what, path.c_str());
        return ask_confirmation();
    };
    if (!is_dir) {
        if (!ask("remove"))
            return 0;
        if (unlinkat(dirfd, name, 0)) {
            report_syserror("cannot remove '%s'", path.c_str());
            return -1;
        }
        return 0;
    }
    if (!(flags & FT_RECURSIVE)) {
        report_error("%s: is a directory", path.c_str());
        return -1;
    }
    if (!ask("descend into directory"))
        return 0;

    int result = 0;
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        int e = errno;
        if (fd >= 0)
            close(fd);
        // Not a directory after all (replaced meanwhile): the careful way.
        if (type == DT_DIR && (e == ENOTDIR || e == ELOOP))
            return remove_at(ctx, dirfd, name, path, DT_UNKNOWN);
        if (e == ENOENT && (flags & FT_FORCE))
            return 0;
        // An empty directory that cannot be read can still be removed.
        if (unlinkat(dirfd, name, AT_REMOVEDIR) == 0)
            return 0;
        errno = e;
        report_syserror("can't open '%s'", path.c_str());
        return -1;
    }
    const size_t len = path.size();
    while (struct dirent *e = readdir(dir)) {
        if (is_dot_or_dotdot(e->d_name))
            continue;
        if (path.empty() || path.back() != '/')
            path += '/';
        path += e->d_name;
        if (remove_at(ctx, fd, e->d_name, path, e->d_type))
            result = -1;
        path.resize(len);
    }
    if (closedir(dir)) {
        report_syserror("cannot close '%s'", path.c_str());
        result = -1;
    }
    if ((flags & FT_INTERACTIVE) && !ask("remove directory"))
        return result;
    if (unlinkat(dirfd, name, AT_REMOVEDIR)) {
        report_syserror("cannot remove '%s'", path.c_str());
        return -1;
    }
    return result;
}

} // namespace

bool walk_tree(const char *path, int flags, walk_action file_action, walk_action dir_action, void *data,
               int depth)
{
    return walk(path, flags, file_action, dir_action, data, depth, nullptr, AT_FDCWD, path, DT_UNKNOWN);
}

int copy_file(const char *source, const char *dest, int flags)
{
    return copy_entry(source, dest, flags, nullptr);
}

int remove_destination(const char *path, int flags)
{
    if (flags & FT_INTERACTIVE) {
        fflush(stdout);
        fprintf(stderr, "%s: overwrite '%s'? ", applet_name, path);
        if (!ask_confirmation())
            return 0;
    }
    if (unlink(path)) {
        report_syserror("cannot remove '%s'", path);
        return -1;
    }
    return 1;
}

int remove_file(const char *path, int flags)
{
    std::string p = path;
    const remove_context ctx = {flags, isatty(STDIN_FILENO) != 0};
    return remove_at(ctx, AT_FDCWD, path, p, DT_UNKNOWN);
}

int make_directory(char *path, long mode, int flags)
{
    const mode_t saved_umask = umask(0);
    umask(saved_umask);
    const mode_t final_mode = mode == -1 ? 0777 & ~saved_umask : mode_t(mode);
    // Intermediate directories stay usable by their owner whatever the mode.
    if (mode != -1)
        umask(saved_umask & ~mode_t(0300));
    char *step = path;
    for (;;) {
        char *cut = nullptr;
        char saved = 0;
        if (flags & FT_RECURSIVE) {
            char *q = step;
            while (*q && *q != '/')
                q++;
            while (*q == '/')
                q++;
            if (*q) {
                cut = q;
                saved = *q;
                *q = '\0';
            }
        }
        if (mkdir(path, 0777)) {
            int e = errno;
            if ((flags & FT_RECURSIVE) && e == EEXIST && is_directory(path, true, nullptr)) {
                if (!cut) {
                    umask(saved_umask);
                    return 0;
                }
            } else {
                umask(saved_umask);
                errno = e;
                report_syserror("cannot %s directory '%s'", "create", path);
                if (cut)
                    *cut = saved;
                return -1;
            }
        }
        if (!cut)
            break;
        *cut = saved;
        step = cut;
    }
    umask(saved_umask);
    if (chmod(path, final_mode)) {
        report_syserror("cannot %s directory '%s'", "set permissions of", path);
        return -1;
    }
    return 0;
}

bool is_directory(const char *path, bool follow_links, struct stat *st)
{
    struct stat local;
    if (!st)
        st = &local;
    return ((follow_links ? stat(path, st) : lstat(path, st)) == 0) && S_ISDIR(st->st_mode);
}
