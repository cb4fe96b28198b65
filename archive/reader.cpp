// The archive reader: selectors, header and data actions, extraction onto
// the file system, input skipping, and decompressing children.
#include "archive/archive.h"
#include "common/common.h"
#include "common/filetree.h"
#include "common/lazy.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

archive_reader *new_archive_reader()
{
    auto *r = static_cast<archive_reader *>(xzalloc(sizeof(archive_reader)));
    r->select = select_all;
    r->on_header = ignore_header;
    r->on_data = skip_entry_data;
    r->skip = skip_by_seek;
    return r;
}

// ---- Selection ----

str_list *find_pattern(str_list *list, const char *name)
{
    for (; list; list = list->next)
        if (fnmatch(list->data, name, 0) == 0)
            return list;
    return nullptr;
}

str_list *find_path_pattern(str_list *list, const char *name)
{
    char cut[PATH_MAX];
    for (; list; list = list->next) {
        unsigned slashes = 0;
        for (const char *p = list->data; *p; p++)
            slashes += *p == '/';
        size_t n = 0;
        for (unsigned seen = 0; name[n] && n < sizeof cut - 1; n++) {
            if (name[n] == '/' && seen++ == slashes)
                break;
            cut[n] = name[n];
        }
        cut[n] = '\0';
        if (fnmatch(list->data, cut, 0) == 0)
            return list;
    }
    return nullptr;
}

int select_all(archive_reader *r)
{
    return r->entry.name ? 0 : 1;
}

int select_included(archive_reader *r)
{
    return find_pattern(r->include, r->entry.name) ? 0 : 1;
}

int select_included_not_excluded(archive_reader *r)
{
    if (find_path_pattern(r->exclude, r->entry.name))
        return 1;
    if (r->include && !find_path_pattern(r->include, r->entry.name))
        return 1;
    return 0;
}

// ---- Header actions ----

void ignore_header(const archive_entry *) {}

void list_entry_name(const archive_entry *e)
{
    printf("%s\n", e->name);
}

void list_entry_verbose(const archive_entry *e)
{
    time_t t = time_t(e->mtime);
    struct tm tm{};
    localtime_r(&t, &tm);
    printf("%s %d/%d %9llu %4u-%02u-%02u %02u:%02u:%02u %s", mode_string(e->mode), int(e->uid),
           int(e->gid), (unsigned long long)(e->sparse ? e->real_size : e->size),
           unsigned(tm.tm_year + 1900),
           unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday), unsigned(tm.tm_hour),
           unsigned(tm.tm_min), unsigned(tm.tm_sec), e->name);
    if (e->link_target)
        printf(" -> %s", e->link_target);
    putchar('\n');
}

// ---- Input ----

constexpr size_t INPUT_BUFFER = 32768;

// false at the end of the input.
static bool fill_input(archive_reader *r)
{
    if (!r->inbuf)
        r->inbuf = static_cast<unsigned char *>(xmalloc(INPUT_BUFFER));
    ssize_t n = safe_read(r->input_fd, r->inbuf, INPUT_BUFFER);
    if (n < 0)
        die_with_syserror("read error");
    r->in_pos = 0;
    r->in_len = size_t(n);
    return n > 0;
}

size_t read_input(archive_reader *r, void *buf, size_t count)
{
    size_t got = 0;
    while (got < count) {
        if (r->in_pos == r->in_len && !fill_input(r))
            break;
        size_t n = r->in_len - r->in_pos < count - got ? r->in_len - r->in_pos : count - got;
        memcpy(static_cast<unsigned char *>(buf) + got, r->inbuf + r->in_pos, n);
        r->in_pos += n;
        got += n;
    }
    return got;
}

void copy_input(archive_reader *r, int to, uint64_t count)
{
    while (count) {
        if (r->in_pos == r->in_len && !fill_input(r))
            die_with_error("short read");
        size_t n = r->in_len - r->in_pos;
        if (n > count)
            n = size_t(count);
        if (to >= 0 && full_write(to, r->inbuf + r->in_pos, n) != ssize_t(n))
            die_with_syserror("write error");
        r->in_pos += n;
        count -= n;
    }
}

void unread_input(archive_reader *r, const void *buf, size_t count)
{
    if (!r->inbuf)
        r->inbuf = static_cast<unsigned char *>(xmalloc(INPUT_BUFFER));
    size_t left = r->in_len - r->in_pos;
    if (count + left > INPUT_BUFFER)
        die_memory_exhausted();
    memmove(r->inbuf + count, r->inbuf + r->in_pos, left);
    memcpy(r->inbuf, buf, count);
    r->in_pos = 0;
    r->in_len = count + left;
}

void skip_by_seek(archive_reader *r, uint64_t amount)
{
    // What is buffered is passed over first; the rest is sought.
    size_t buffered = r->in_len - r->in_pos;
    if (amount <= buffered) {
        r->in_pos += size_t(amount);
        return;
    }
    amount -= buffered;
    r->in_pos = r->in_len = 0;
    if (lseek(r->input_fd, off_t(amount), SEEK_CUR) == off_t(-1))
        die_with_syserror("seek failure");
}

void skip_by_read(archive_reader *r, uint64_t amount)
{
    copy_input(r, -1, amount);
}

void skip_entry_data(archive_reader *r)
{
    r->skip(r, r->entry.size);
}

void align_input(archive_reader *r, unsigned boundary)
{
    unsigned amount = unsigned((boundary - r->position % boundary) % boundary);
    r->skip(r, amount);
    r->position += amount;
}

size_t read_input_record(archive_reader *r, void *buf, size_t count)
{
    size_t got = read_input(r, buf, count);
    if (got == count || got == 0)
        return got;
    die_with_error("short read: %u of %u", unsigned(got), unsigned(count));
}

// ---- Data actions ----

namespace {

// Moves the output from `at` to `to`: by seeking in a file, or with zeros.
void advance_output(int fd, bool seekable, uint64_t at, uint64_t to)
{
    static char zeros[4096]; // stays zero
    if (seekable) {
        if (lseek(fd, off_t(to), SEEK_SET) < 0)
            die_with_syserror("seek failure");
        return;
    }
    for (uint64_t n; at < to; at += n) {
        n = to - at < sizeof zeros ? to - at : sizeof zeros;
        if (full_write(fd, zeros, size_t(n)) != ssize_t(n))
            die_with_syserror("write error");
    }
}

// The entry's data into fd; a sparse member's pieces go to their offsets,
// and the file is brought to its real size.
void write_entry_data(archive_reader *r, int fd, bool seekable)
{
    const archive_entry *e = &r->entry;
    if (!e->sparse) {
        copy_input(r, fd, e->size);
        return;
    }
    uint64_t at = 0;
    for (size_t i = 0; i < e->sparse_count; i++) {
        advance_output(fd, seekable, at, e->sparse[i].offset);
        copy_input(r, fd, e->sparse[i].length);
        at = e->sparse[i].offset + e->sparse[i].length;
    }
    if (seekable) {
        if (ftruncate(fd, off_t(e->real_size)) < 0)
            die_with_syserror("write error");
    } else {
        advance_output(fd, false, at, e->real_size);
    }
}

} // namespace

void extract_to_stdout(archive_reader *r)
{
    write_entry_data(r, STDOUT_FILENO, false);
}

const char *safe_member_name(const char *name, bool *warned)
{
    if (*name == '/') {
        while (*name == '/')
            name++;
        if (!*warned) {
            report_error("removing leading '/' from member names");
            *warned = true;
        }
        if (!*name)
            name = ".";
    }
    for (const char *p = name; *p;) {
        const char *end = strchrnul(p, '/');
        if (end - p == 2 && p[0] == '.' && p[1] == '.')
            return nullptr;
        p = *end ? end + 1 : end;
    }
    return name;
}

namespace {

struct file_id {
    dev_t dev;
    ino_t ino;
};
// Symbolic links this run created: nothing is ever written through them.
constinit lazy<std::vector<file_id>> links_made;
constinit lazy<std::string> extract_root; // the real path of the directory we extract into
constinit lazy<std::string> checked_parent; // a directory on a safe path, checked last time

bool inside_root(const char *path)
{
    char *real = realpath(path, nullptr);
    if (!real)
        return false;
    size_t n = extract_root->size();
    bool inside = strncmp(real, extract_root->c_str(), n) == 0 &&
                  (real[n] == '\0' || real[n] == '/' || n == 1);
    free(real);
    return inside;
}

// Every existing directory on the way to `name` must be a real directory,
// or a symbolic link that was there before and stays inside the target.
bool parents_are_safe(const char *name)
{
    if (extract_root->empty()) {
        char *cwd = realpath(".", nullptr);
        *extract_root = cwd ? cwd : "/";
        free(cwd);
    }
    std::string prefix;
    for (const char *p = name; (p = strchr(p, '/')); p++) {
        prefix.assign(name, size_t(p - name));
        if (prefix.empty())
            continue;
        struct stat st;
        if (lstat(prefix.c_str(), &st) < 0)
            return true; // the rest does not exist yet
        if (S_ISLNK(st.st_mode)) {
            for (const file_id &f : *links_made)
                if (f.dev == st.st_dev && f.ino == st.st_ino)
                    return false;
            if (!inside_root(prefix.c_str()))
                return false;
        } else if (!S_ISDIR(st.st_mode)) {
            return true; // creation fails on its own
        }
    }
    return true;
}

// Counts a failed creation; true when it is to be reported.
bool creation_failed(archive_reader *r)
{
    r->failures++;
    return !(r->options & ARCH_QUIET);
}

// Owner changes are best effort, as the original owner may not exist here.
void best_effort(int) {}

// Directories made by this run, to get their final times and modes once
// their contents are in; oldest first.
struct made_directory {
    int64_t mtime;
    uint32_t mode;
    bool mode_withheld;
    char name[1];
};
str_list *directories_made;

} // namespace

bool member_path_is_safe(const char *name)
{
    return parents_are_safe(name);
}

void extract_archive(archive_reader *r)
{
    archive_entry *e = &r->entry;
    const char *name = e->name;
    uint32_t type = e->mode & S_IFMT;

    // The parent directory of the previous member needs no second look.
    const char *slash = strrchr(name, '/');
    std::string parent(name, slash ? size_t(slash - name) : 0);
    bool parent_known = !parent.empty() && parent == *checked_parent;
    if ((!parent_known && !parents_are_safe(name)) ||
        (type == S_IFREG && e->link_target && e->size == 0 && !parents_are_safe(e->link_target))) {
        r->failures++;
        report_error("%s: refusing to extract through a symbolic link", name);
        skip_entry_data(r);
        return;
    }

    if ((r->options & ARCH_MAKE_PARENTS) && !parent.empty() && !parent_known) {
        if (!is_directory(parent.c_str(), false, nullptr))
            make_directory(parent.data(), -1, FT_RECURSIVE);
    }
    if (!parent_known)
        *checked_parent = is_directory(parent.c_str(), false, nullptr) ? parent : std::string();

    bool replace = r->options & ARCH_REPLACE_EXISTING;
    if (!replace && (r->options & ARCH_ONLY_IF_NEWER)) {
        struct stat st;
        if (lstat(name, &st) < 0) {
            if (errno != ENOENT)
                die_with_syserror("cannot stat old file");
        } else if (st.st_mtime >= e->mtime) {
            if (!(r->options & ARCH_QUIET))
                report_error("%s not created: newer or same age file exists", name);
            skip_entry_data(r);
            return;
        } else if (unlink(name) < 0 && errno != EISDIR) {
            die_with_syserror("cannot remove old file %s", name);
        }
    }
    // With replace_existing, an existing non-directory in the way is removed
    // and the creation tried once more.
    auto retry = [&](int result) {
        if (result >= 0 || errno != EEXIST || !replace || type == S_IFDIR)
            return false;
        if (unlink(name) < 0 && errno != ENOENT) {
            if (errno == EISDIR) {
                errno = EEXIST;
                return false;
            }
            die_with_syserror("cannot remove old file");
        }
        checked_parent->clear();
        return true;
    };

    bool made = true, hard_link = false;
    int fd = -1;
    switch (type) {
    case S_IFREG:
        if (e->link_target && e->size == 0) {
            hard_link = true;
            int rl = link(e->link_target, name);
            if (retry(rl))
                rl = link(e->link_target, name);
            if (rl < 0) {
                made = false;
                if (creation_failed(r))
                    report_syserror("cannot create hard link");
            }
            break;
        }
        fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, e->mode & 07777);
        if (retry(fd))
            fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, e->mode & 07777);
        if (fd < 0)
            die_with_syserror("can't open '%s'", name);
        write_entry_data(r, fd, true);
        break;
    case S_IFDIR:
        if (mkdir(name, e->mode & 07777) < 0) {
            struct stat st;
            if (errno == EEXIST && lstat(name, &st) == 0 && S_ISDIR(st.st_mode))
                break; // already there: its attributes are set below
            made = false;
            if (creation_failed(r))
                report_syserror("extract_archive: %s", name);
        }
        break;
    case S_IFLNK: {
        checked_parent->clear();
        int rs = symlink(e->link_target ? e->link_target : "", name);
        if (retry(rs))
            rs = symlink(e->link_target ? e->link_target : "", name);
        if (rs < 0) {
            made = false;
            if (creation_failed(r))
                report_syserror("cannot create symlink from %s to '%s'", name,
                                e->link_target ? e->link_target : "");
        } else {
            struct stat st;
            if (lstat(name, &st) == 0)
                links_made->push_back({st.st_dev, st.st_ino});
        }
        break;
    }
    case S_IFCHR:
    case S_IFBLK:
    case S_IFIFO:
    case S_IFSOCK: {
        int rn = mknod(name, e->mode, dev_t(e->device));
        if (retry(rn))
            rn = mknod(name, e->mode, dev_t(e->device));
        if (rn < 0) {
            made = false;
            if (creation_failed(r))
                report_syserror("cannot create node %s", name);
        }
        break;
    }
    default:
        die_with_error("unrecognized file type");
    }
    // Only a regular file's data went to disk; any other data is passed over.
    if (fd < 0 && e->size && !(type == S_IFREG && e->link_target && e->size == 0))
        skip_entry_data(r);

    // A directory stays open to its owner until its contents are in.
    uint32_t mode = e->mode & 07777;
    if (made && type == S_IFDIR) {
        bool withhold = !(r->options & ARCH_SKIP_MODE) && (mode & S_IRWXU) != S_IRWXU;
        size_t n = strlen(name);
        auto *d = static_cast<made_directory *>(xmalloc(sizeof(made_directory) + n));
        *d = {e->mtime, mode, withhold, {}};
        memcpy(d->name, name, n + 1);
        str_list_append(&directories_made, reinterpret_cast<char *>(d));
        if (withhold)
            mode |= S_IRWXU;
    }
    // Owner, mode and times: only on what was just made, never through a
    // link; a hard link leaves the file it names as it is.
    if (made && !hard_link) {
        if (fd >= 0) {
            if (!(r->options & ARCH_SKIP_OWNER))
                best_effort(fchown(fd, e->uid, e->gid));
            if (!(r->options & ARCH_SKIP_MODE))
                fchmod(fd, e->mode & 07777);
        } else {
            if (!(r->options & ARCH_SKIP_OWNER))
                best_effort(lchown(name, e->uid, e->gid));
            struct stat st;
            if (!(r->options & ARCH_SKIP_MODE) && type != S_IFLNK && lstat(name, &st) == 0 &&
                !S_ISLNK(st.st_mode))
                chmod(name, mode);
        }
        if (r->options & ARCH_RESTORE_MTIME) {
            struct timespec ts[2] = {{e->mtime, 0}, {e->mtime, 0}};
            if (fd >= 0)
                futimens(fd, ts);
            else
                utimensat(AT_FDCWD, name, ts, AT_SYMLINK_NOFOLLOW);
        }
    }
    if (fd >= 0 && close(fd) < 0) {
        r->failures++;
        report_syserror("can't close '%s'", name);
    }
}

void finish_extraction(archive_reader *r)
{
    for (str_list *l = directories_made; l; l = l->next) {
        const made_directory *d = reinterpret_cast<const made_directory *>(l->data);
        if (!parents_are_safe(d->name))
            continue;
        int fd = open(d->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (d->mode_withheld)
            fchmod(fd, d->mode);
        if (r->options & ARCH_RESTORE_MTIME) {
            struct timespec ts[2] = {{d->mtime, 0}, {d->mtime, 0}};
            futimens(fd, ts);
        }
        close(fd);
    }
    str_list_free(&directories_made, free);
}

// ---- Decompressing children ----

const decompressor_format decompressor_formats[] = {
    {"gzip", {0x1f, 0x8b}, read_gzip_header, inflate_gzip_member},
    {"compress", {0x1f, 0x9d}, nullptr, lzw_decoder},
    {"bzip2", {'B', 'Z'}, nullptr, bzip2_decoder_after_magic},
    {nullptr, {0, 0}, nullptr, nullptr},
};

const decompressor_format *find_decompressor(const char *name)
{
    for (const decompressor_format *f = decompressor_formats; f->name; f++)
        if (strcmp(f->name, name) == 0)
            return f;
    return nullptr;
}

const decompressor_format *find_decompressor_by_magic(const unsigned char *p, size_t n)
{
    for (const decompressor_format *f = decompressor_formats; f->name && n >= 2; f++)
        if (f->magic[0] == p[0] && f->magic[1] == p[1])
            return f;
    return nullptr;
}

int start_decompressor(int in, decompressor d, pid_t *child)
{
    int p[2];
    xpipe(p);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        die_with_syserror("fork failed");
    if (pid == 0) {
        close(p[0]);
        int r = d(in, p[1]);
        close(p[1]);
        close(in);
        _exit(r < 0 ? 1 : 0);
    }
    close(p[1]);
    *child = pid;
    return p[0];
}

int wait_child_status(pid_t pid, const char *what)
{
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            report_syserror("waitpid");
            return 1;
        }
    }
    if (WIFSIGNALED(status)) {
        report_error("%s: killed by signal %d", what, WTERMSIG(status));
        return 1;
    }
    return WEXITSTATUS(status) ? 1 : 0;
}
