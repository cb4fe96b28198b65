// tar: list, extract and create ustar archives with GNU long names; reads
// POSIX (pax) extended headers; -z through a gzip child either way.
#include "archive/archive.h"
#include "common/common.h"
#include "common/filetree.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t BLOCK = 512;
constexpr uint64_t MAX_LONG_NAME = 65536, MAX_PAX_HEADER = 1 << 20;

struct tar_header {
    char name[100], mode[8], uid[8], gid[8], size[12], mtime[12], chksum[8], typeflag;
    char linkname[100], magic[6], version[2], uname[32], gname[32], devmajor[8], devminor[8];
    char prefix[155], pad[12];
};
static_assert(sizeof(tar_header) == BLOCK);

// ---- Reading ----

struct read_state {
    bool prev_zero;
    bool warned_slash;
    char *long_name, *long_link;
    // Values of a pax extended header for the next member.
    std::string pax_path, pax_link;
    bool has_pax_path, has_pax_link, has_pax_size, has_pax_mtime, has_pax_uid, has_pax_gid;
    uint64_t pax_size, pax_uid, pax_gid;
    int64_t pax_mtime;
};
read_state rs;

uint64_t parse_octal_field(const char *field, size_t width)
{
    const unsigned char *f = reinterpret_cast<const unsigned char *>(field);
    if (f[0] & 0x80) {
        // GNU base-256 for values that octal cannot hold.
        uint64_t v = f[0] & 0x3f;
        for (size_t i = 1; i < width; i++)
            v = v << 8 | f[i];
        return v;
    }
    char buf[16];
    memcpy(buf, field, width);
    buf[width] = '\0';
    char *end;
    uint64_t v = strtoull(buf, &end, 8);
    // The number ends at a NUL, at trailing blanks, or at the field's end.
    while (*end == ' ')
        end++;
    if (*end && end != buf + width)
        die_with_error("corrupted octal value in tar header");
    return v;
}

char *read_long_data(archive_reader *r, uint64_t size, uint64_t limit)
{
    if (size > limit)
        die_with_error("tar header record too long");
    char *buf = static_cast<char *>(xzalloc(size_t(size) + 1));
    if (read_input(r, buf, size_t(size)) != size)
        die_with_error("short read");
    r->position += size;
    return buf;
}

void parse_pax(const char *p, const char *end)
{
    while (p < end) {
        char *after;
        unsigned long len = strtoul(p, &after, 10);
        if (*after != ' ' || len == 0 || len > size_t(end - p))
            die_with_error("invalid pax header");
        const char *rec_end = p + len; // one past the '\n'
        const char *key = after + 1, *eq = static_cast<const char *>(memchr(key, '=', size_t(rec_end - key)));
        if (!eq || rec_end[-1] != '\n')
            die_with_error("invalid pax header");
        std::string k(key, size_t(eq - key)), v(eq + 1, size_t(rec_end - 1 - (eq + 1)));
        if (k == "path") {
            rs.pax_path = v;
            rs.has_pax_path = true;
        } else if (k == "linkpath") {
            rs.pax_link = v;
            rs.has_pax_link = true;
        } else if (k == "size") {
            rs.pax_size = strtoull(v.c_str(), nullptr, 10);
            rs.has_pax_size = true;
        } else if (k == "mtime") {
            rs.pax_mtime = strtoll(v.c_str(), nullptr, 10);
            rs.has_pax_mtime = true;
        } else if (k == "uid") {
            rs.pax_uid = strtoull(v.c_str(), nullptr, 10);
            rs.has_pax_uid = true;
        } else if (k == "gid") {
            rs.pax_gid = strtoull(v.c_str(), nullptr, 10);
            rs.has_pax_gid = true;
        }
        p = rec_end;
    }
}

void verify_checksum(const unsigned char *b, const tar_header *h)
{
    unsigned usum = 0;
    int ssum = 0;
    for (size_t i = 0; i < BLOCK; i++) {
        unsigned char c = i >= 148 && i < 156 ? ' ' : b[i];
        usum += c;
        ssum += static_cast<signed char>(c);
    }
    char text[9];
    memcpy(text, h->chksum, 8);
    text[8] = '\0';
    size_t n = strlen(text);
    while (n && text[n - 1] == ' ')
        text[--n] = '\0';
    uint32_t stored = xparse_uint(text, 8, 0, UINT32_MAX);
    if (stored != usum && int64_t(stored) != ssum)
        die_with_error("invalid tar header checksum");
}

// Reads the next entry and runs the reader's hooks on it: 0 after one entry
// (or one skipped block), 1 at the end of the archive.
int read_tar_header(archive_reader *r)
{
    archive_entry *e = &r->entry;
    unsigned char block[BLOCK];
    const tar_header *h = reinterpret_cast<const tar_header *>(block);
again:
    align_input(r, BLOCK);
    if (read_input_record(r, block, BLOCK) != BLOCK)
        die_with_error("short read");
    r->position += BLOCK;

    if (h->name[0] == '\0') {
        if (!rs.prev_zero) {
            rs.prev_zero = true;
            return 0;
        }
        // The end: drain what follows, so that a writing child can finish.
        while (read_input(r, block, BLOCK) == BLOCK) {
        }
        return 1;
    }
    rs.prev_zero = false;

    if (memcmp(h->magic, "ustar", 5) != 0)
        die_with_error("invalid tar magic");
    verify_checksum(block, h);
    bool posix = h->magic[5] == '\0';
    char type = h->typeflag ? h->typeflag : '0';

    e->device = 0;
    if (h->devmajor[0])
        e->device = makedev(unsigned(parse_octal_field(h->devmajor, 8)),
                            unsigned(parse_octal_field(h->devminor, 8)));
    e->link_target = nullptr;
    bool member = type >= '0' && type <= '7';
    if (member && !rs.long_link && !rs.has_pax_link && h->linkname[0])
        e->link_target = xstrndup(h->linkname, 100);
    e->mtime = int64_t(parse_octal_field(h->mtime, 12));
    e->size = parse_octal_field(h->size, 12);
    e->gid = uint32_t(parse_octal_field(h->gid, 8));
    e->uid = uint32_t(parse_octal_field(h->uid, 8));
    e->mode = uint32_t(parse_octal_field(h->mode, 8)) & 07777;
    e->name = nullptr;
    if (member && !rs.long_name && !rs.has_pax_path) {
        if (posix && h->prefix[0]) {
            const char *n = h->name;
            size_t nl = strnlen(h->name, 100);
            while (nl && *n == '/')
                n++, nl--;
            std::string p(h->prefix, strnlen(h->prefix, 155));
            if (p.back() != '/')
                p += '/';
            p.append(n, nl);
            e->name = xstrdup(p.c_str());
        } else {
            e->name = xstrndup(h->name, 100);
        }
    }

    switch (type) {
    case '0': case '7': case '1':
        e->mode |= S_IFREG;
        break;
    case '2':
        e->mode |= S_IFLNK;
        break;
    case '3':
        e->mode |= S_IFCHR;
        break;
    case '4':
        e->mode |= S_IFBLK;
        break;
    case '5':
        e->mode |= S_IFDIR;
        break;
    case '6':
        e->mode |= S_IFIFO;
        break;
    case 'L':
    case 'K': {
        char **slot = type == 'L' ? &rs.long_name : &rs.long_link;
        free(*slot);
        *slot = read_long_data(r, e->size, MAX_LONG_NAME);
        goto again;
    }
    case 'x': {
        char *data = read_long_data(r, e->size, MAX_PAX_HEADER);
        parse_pax(data, data + e->size);
        free(data);
        goto again;
    }
    case 'D': case 'M': case 'N': case 'S': case 'V': case 'g': {
        report_error("warning: skipping header '%c'", type);
        uint64_t rounded = (e->size + BLOCK - 1) / BLOCK * BLOCK;
        r->skip(r, rounded);
        r->position += rounded;
        goto again;
    }
    default:
        die_with_error("unknown typeflag: 0x%x", unsigned(static_cast<unsigned char>(type)));
    }

    if (rs.long_name) {
        free(e->name);
        e->name = rs.long_name;
        rs.long_name = nullptr;
    }
    if (rs.long_link) {
        free(e->link_target);
        e->link_target = rs.long_link;
        rs.long_link = nullptr;
    }
    if (rs.has_pax_path) {
        free(e->name);
        e->name = xstrdup(rs.pax_path.c_str());
    }
    if (rs.has_pax_link) {
        free(e->link_target);
        e->link_target = xstrdup(rs.pax_link.c_str());
    }
    if (rs.has_pax_size)
        e->size = rs.pax_size;
    if (rs.has_pax_mtime)
        e->mtime = rs.pax_mtime;
    if (rs.has_pax_uid)
        e->uid = uint32_t(rs.pax_uid);
    if (rs.has_pax_gid)
        e->gid = uint32_t(rs.pax_gid);
    rs.has_pax_path = rs.has_pax_link = rs.has_pax_size = false;
    rs.has_pax_mtime = rs.has_pax_uid = rs.has_pax_gid = false;

    // Names stay below the directory we work in: no leading '/', no "..".
    const char *clean = safe_member_name(e->name, &rs.warned_slash);
    if (!clean)
        die_with_error("name with '..' encountered: '%s'", e->name);
    if (clean != e->name)
        memmove(e->name, clean, strlen(clean) + 1);
    if (type == '1' && e->link_target) {
        const char *t = safe_member_name(e->link_target, &rs.warned_slash);
        if (!t)
            die_with_error("name with '..' encountered: '%s'", e->link_target);
        if (t != e->link_target)
            memmove(e->link_target, t, strlen(t) + 1);
    }

    size_t len = strlen(e->name);
    bool slash = len > 1 && e->name[len - 1] == '/';
    if (r->select(r)) {
        skip_entry_data(r);
        free(e->name);
    } else {
        r->on_header(e);
        if (slash)
            e->name[len - 1] = '\0';
        r->on_data(r);
        str_list_push(&r->seen, e->name);
    }
    e->name = nullptr;
    r->position += e->size;
    free(e->link_target);
    e->link_target = nullptr;
    return 0;
}

pid_t reader_child;

int read_tar_gz_header(archive_reader *r)
{
    r->skip = skip_by_read;
    unsigned char magic[2];
    if (full_read(r->input_fd, magic, 2) != 2)
        die_with_error("short read");
    if (magic[0] != 0x1f || magic[1] != 0x8b)
        die_with_error("invalid gzip magic");
    skip_gzip_header(r->input_fd);
    int in = r->input_fd;
    r->input_fd = start_decompressor(in, inflate_gzip_member, &reader_child);
    r->position = 0;
    while (read_tar_header(r) == 0) {
    }
    close(r->input_fd);
    return 1;
}

int read_tar_bz2_header(archive_reader *r)
{
    r->skip = skip_by_read;
    int in = r->input_fd;
    r->input_fd = start_decompressor(in, bzip2_decoder, &reader_child);
    r->position = 0;
    while (read_tar_header(r) == 0) {
    }
    close(r->input_fd);
    return 1;
}

// ---- Writing ----

struct hard_link_record {
    dev_t dev;
    ino_t ino;
    std::string path;
};

struct writer {
    int fd;
    int verbose;
    dev_t archive_dev;
    ino_t archive_ino;
    bool warned_slash;
    std::vector<hard_link_record> links;
    // Output is gathered in whole records, as the standard tools write it.
    unsigned char buf[20 * BLOCK];
    size_t fill;
};

void out_flush(writer *w)
{
    xwrite(w->fd, w->buf, w->fill);
    w->fill = 0;
}

void out_block(writer *w, const void *block)
{
    memcpy(w->buf + w->fill, block, BLOCK);
    w->fill += BLOCK;
    if (w->fill == sizeof w->buf)
        out_flush(w);
}

void put_octal(char *field, size_t width, uint64_t value)
{
    char digits[32];
    int n = snprintf(digits, sizeof digits, "%0*llo", int(width), (unsigned long long)value);
    const char *p = digits + n - width; // the last `width` digits
    if (*p == '0') {
        memcpy(field, p + 1, width - 1);
        field[width - 1] = '\0';
    } else {
        memcpy(field, p, width);
    }
}

void seal_header(writer *w, tar_header *h)
{
    memcpy(h->magic, "ustar  ", 8); // magic, version and its NUL: the GNU form
    memset(h->chksum, ' ', 8);
    unsigned sum = 0;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(h);
    for (size_t i = 0; i < BLOCK; i++)
        sum += b[i];
    put_octal(h->chksum, 7, sum);
    out_block(w, h);
}

void write_long_name(writer *w, char type, const std::string &text)
{
    tar_header h{};
    strcpy(h.name, "././@LongLink");
    memcpy(h.mode, "0000000", 8);
    memcpy(h.uid, "0000000", 8);
    memcpy(h.gid, "0000000", 8);
    put_octal(h.size, 12, text.size() + 1);
    memcpy(h.mtime, "00000000000", 12);
    h.typeflag = type;
    seal_header(w, &h);
    unsigned char block[BLOCK];
    for (size_t off = 0; off <= text.size(); off += BLOCK) {
        memset(block, 0, BLOCK);
        size_t n = text.size() + 1 - off < BLOCK ? text.size() + 1 - off : BLOCK;
        memcpy(block, text.c_str() + off, n);
        out_block(w, block);
    }
}

bool write_header(writer *w, const std::string &hname, const char *path, const struct stat *st,
                  const hard_link_record *link)
{
    tar_header h{};
    memcpy(h.name, hname.data(), hname.size() < 100 ? hname.size() : 100);
    put_octal(h.mode, 8, st->st_mode & 07777);
    put_octal(h.uid, 8, st->st_uid);
    put_octal(h.gid, 8, st->st_gid);
    memcpy(h.size, "00000000000", 12);
    put_octal(h.mtime, 12, uint64_t(int64_t(st->st_mtime)));
    copy_bounded(h.uname, cached_user_name(st->st_uid), sizeof h.uname);
    copy_bounded(h.gname, cached_group_name(st->st_gid), sizeof h.gname);
    std::string name = hname;
    if (link) {
        h.typeflag = '1';
        memcpy(h.linkname, link->path.data(), link->path.size() < 100 ? link->path.size() : 100);
        if (link->path.size() >= 100)
            write_long_name(w, 'K', link->path);
    } else if (S_ISLNK(st->st_mode)) {
        char *target = xreadlink(path);
        if (!target)
            return false;
        h.typeflag = '2';
        size_t tl = strlen(target);
        memcpy(h.linkname, target, tl < 100 ? tl : 100);
        if (tl >= 100)
            write_long_name(w, 'K', target);
        free(target);
    } else if (S_ISDIR(st->st_mode)) {
        h.typeflag = '5';
        name += '/';
        if (hname.size() < 100)
            h.name[hname.size()] = '/';
    } else if (S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode)) {
        h.typeflag = S_ISCHR(st->st_mode) ? '3' : '4';
        put_octal(h.devmajor, 8, major(st->st_rdev));
        put_octal(h.devminor, 8, minor(st->st_rdev));
    } else if (S_ISFIFO(st->st_mode)) {
        h.typeflag = '6';
    } else if (S_ISREG(st->st_mode)) {
        if (uint64_t(st->st_size) > 0777777777777ull)
            die_with_error("cannot store file '%s' of size %lld, aborting", path, (long long)st->st_size);
        h.typeflag = '0';
        put_octal(h.size, 12, uint64_t(st->st_size));
    } else {
        report_error("%s: unknown file type", path);
        return false;
    }
    if (hname.size() >= 100)
        write_long_name(w, 'L', name);
    seal_header(w, &h);
    if (w->verbose)
        fprintf(w->fd == STDOUT_FILENO ? stderr : stdout, "%s\n", name.c_str());
    return true;
}

// Copies exactly `size` bytes of a file into the archive, zero-filled to a
// whole block.
void write_file_data(writer *w, int fd, uint64_t size)
{
    while (size) {
        size_t room = sizeof w->buf - w->fill;
        size_t want = size < room ? size_t(size) : room;
        ssize_t got = safe_read(fd, w->buf + w->fill, want);
        if (got < 0)
            die_with_syserror("read error");
        if (got == 0)
            die_with_error("short read");
        w->fill += size_t(got);
        size -= uint64_t(got);
        if (w->fill == sizeof w->buf)
            out_flush(w);
    }
    size_t pad = (BLOCK - w->fill % BLOCK) % BLOCK;
    memset(w->buf + w->fill, 0, pad);
    w->fill += pad;
    if (w->fill == sizeof w->buf)
        out_flush(w);
}

int write_member(const char *path, struct stat *st, void *data, int)
{
    writer *w = static_cast<writer *>(data);
    const hard_link_record *link = nullptr;
    if (st->st_nlink > 1 && !S_ISDIR(st->st_mode)) {
        for (const auto &l : w->links)
            if (l.dev == st->st_dev && l.ino == st->st_ino)
                link = &l;
        if (!link)
            w->links.push_back({st->st_dev, st->st_ino, std::string()});
    }
    if (S_ISSOCK(st->st_mode)) {
        report_error("%s: socket ignored", path);
        return WALK_OK;
    }
    if (st->st_dev == w->archive_dev && st->st_ino == w->archive_ino) {
        report_error("%s: file is the archive; skipping", path);
        return WALK_OK;
    }
    const char *n = path;
    while (*n == '/')
        n++;
    if (n != path && !w->warned_slash) {
        report_error("removing leading '/' from member names");
        w->warned_slash = true;
    }
    if (!*n)
        return WALK_OK;
    std::string hname = n;
    // The record holds the member name the link will point at.
    if (!link && st->st_nlink > 1 && !S_ISDIR(st->st_mode))
        w->links.back().path = hname;
    int fd = -1;
    if (S_ISREG(st->st_mode) && !link) {
        fd = open_or_warn(path, O_RDONLY);
        if (fd < 0)
            return WALK_FAIL;
    }
    if (!write_header(w, hname, path, st, link)) {
        if (fd >= 0)
            close(fd);
        return WALK_FAIL;
    }
    if (fd >= 0) {
        write_file_data(w, fd, uint64_t(st->st_size));
        close(fd);
    }
    return WALK_OK;
}

// Starts the compressor child that reads our archive stream from a pipe and
// writes the archive descriptor; returns the pipe to write into.
int start_compressor(int archive_fd, const char *name, pid_t *pid)
{
    int data[2], status[2];
    xpipe(data);
    xpipe(status);
    fcntl(status[1], F_SETFD, FD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);
    fflush(nullptr);
    *pid = fork();
    if (*pid < 0)
        die_with_syserror("vfork %s", name);
    if (*pid == 0) {
        close(data[1]);
        close(status[0]);
        xmove_descriptor(data[0], STDIN_FILENO);
        if (archive_fd != STDOUT_FILENO)
            xmove_descriptor(archive_fd, STDOUT_FILENO);
        signal(SIGPIPE, SIG_DFL);
        char a0[16], a1[] = "-f";
        copy_bounded(a0, name, sizeof a0);
        char *argv[] = {a0, a1, nullptr};
        exec_by_name(name, argv);
        int err = errno;
        if (write(status[1], &err, sizeof err) < 0) {
        }
        _exit(255);
    }
    close(data[0]);
    close(status[1]);
    int err = 0;
    ssize_t n;
    while ((n = read(status[0], &err, sizeof err)) < 0 && (errno == EINTR || errno == EAGAIN)) {
    }
    close(status[0]);
    if (n == ssize_t(sizeof err)) {
        errno = err;
        die_with_syserror("cannot exec %s", name);
    }
    return data[1];
}

int tar_write_archive(int fd, bool named, int verbose, bool dereference, str_list *include, int compressor)
{
    auto *w = new writer{};
    w->fd = fd;
    w->verbose = verbose;
    if (named)
        fchmod(fd, 0644);
    struct stat st;
    if (fstat(fd, &st) < 0)
        die_with_syserror("cannot stat tar file");
    w->archive_dev = st.st_dev;
    w->archive_ino = st.st_ino;
    pid_t child = 0;
    const char *cname = compressor == 2 ? "bzip2" : "gzip";
    if (compressor)
        w->fd = start_compressor(fd, cname, &child);
    bool failed = false;
    int flags = WALK_RECURSE | (dereference ? WALK_FOLLOW_LINKS : 0);
    for (str_list *p = include; p; p = p->next)
        if (!walk_tree(p->data, flags, write_member, write_member, w, 0))
            failed = true;
    unsigned char zero[BLOCK] = {};
    out_block(w, zero);
    out_block(w, zero);
    out_flush(w);
    if (close(w->fd) < 0) {
        report_syserror("write error");
        failed = true;
    }
    if (failed)
        report_error("error exit delayed from previous errors");
    if (child && wait_child_status(child, cname))
        failed = true;
    delete w;
    return failed ? 1 : 0;
}

enum : uint32_t {
    OPT_t = 1 << 0, OPT_x = 1 << 1, OPT_C = 1 << 2, OPT_f = 1 << 3, OPT_O = 1 << 4,
    OPT_p = 1 << 5, OPT_v = 1 << 6, OPT_k = 1 << 7, OPT_c = 1 << 8, OPT_h = 1 << 9,
    OPT_j = 1 << 10, OPT_z = 1 << 11, OPT_NO_OWNER = 1 << 12, OPT_NO_PERMS = 1 << 13,
};

const struct option tar_long_opts[] = {
    {"list", no_argument, nullptr, 't'},
    {"extract", no_argument, nullptr, 'x'},
    {"directory", required_argument, nullptr, 'C'},
    {"file", required_argument, nullptr, 'f'},
    {"to-stdout", no_argument, nullptr, 'O'},
    {"same-permissions", no_argument, nullptr, 'p'},
    {"verbose", no_argument, nullptr, 'v'},
    {"keep-old", no_argument, nullptr, 'k'},
    {"create", no_argument, nullptr, 'c'},
    {"dereference", no_argument, nullptr, 'h'},
    {"bzip2", no_argument, nullptr, 'j'},
    {"gzip", no_argument, nullptr, 'z'},
    {"no-same-owner", no_argument, nullptr, 0xfd},
    {"no-same-permissions", no_argument, nullptr, 0xfe},
    {nullptr, 0, nullptr, 0},
};

// An operand counts as found when it selected a member, or when a member
// name read as a pattern matches it.
bool operand_found(archive_reader *r, str_list *operand)
{
    str_list one = {nullptr, operand->data};
    for (str_list *s = r->seen; s; s = s->next)
        if (find_path_pattern(&one, s->data))
            return true;
    return find_pattern(r->seen, operand->data) != nullptr;
}

} // namespace

int tar_main(int argc, char **argv)
{
    archive_reader *r = new_archive_reader();
    r->options = ARCH_RESTORE_MTIME | ARCH_MAKE_PARENTS | ARCH_REPLACE_EXISTING;
    const char *dir = nullptr, *file = "-";
    int verbose = 0;
    long_opts = tar_long_opts;
    opt_rules = "--:tt:vv:?:X::T::c:t:x:c--tx:t--cx:x--ct";
    uint32_t opts = parse_opts(argc, argv, "txC:f:Opvkchjz", &dir, &file, &verbose, &verbose);
    if (verbose == 1)
        r->on_header = list_entry_name;
    else if (verbose > 1)
        r->on_header = list_entry_verbose;
    if (opts & OPT_x)
        r->on_data = extract_archive;
    if (opts & OPT_O)
        r->on_data = extract_to_stdout;
    if (opts & OPT_k)
        r->options &= uint8_t(~ARCH_REPLACE_EXISTING);
    if (opts & OPT_NO_OWNER)
        r->options |= ARCH_SKIP_OWNER;
    if (opts & OPT_NO_PERMS)
        r->options |= ARCH_SKIP_MODE;
    int (*reader)(archive_reader *) = read_tar_header;
    if (opts & OPT_j) {
        reader = read_tar_bz2_header;
    } else if (opts & OPT_z) {
        reader = read_tar_gz_header;
    }

    argv += optind;
    if (*argv && **argv == '-')
        argv++;
    for (; *argv; argv++) {
        size_t n = strlen(*argv);
        if (n > 1 && (*argv)[n - 1] == '/')
            (*argv)[n - 1] = '\0';
        str_list_append(&r->include, *argv);
    }
    if (r->include || r->exclude)
        r->select = select_included_not_excluded;
    bool create = opts & OPT_c;
    if (create && !r->include)
        die_with_error("empty archive");

    bool named = strcmp(file, "-") != 0;
    int fd;
    if (!named) {
        fd = create ? STDOUT_FILENO : STDIN_FILENO;
        r->skip = skip_by_read;
    } else {
        fd = create ? xopen_mode(file, O_WRONLY | O_CREAT | O_TRUNC, 0666) : xopen(file, O_RDONLY);
    }
    r->input_fd = fd;
    if (dir)
        xchdir(dir);

    if (create)
        return tar_write_archive(fd, named, verbose, opts & OPT_h, r->include,
                                 opts & OPT_j ? 2 : opts & OPT_z ? 1 : 0);

    while (reader(r) == 0) {
    }
    int status = 0;
    if (reader_child && wait_child_status(reader_child, opts & OPT_j ? "bzip2" : "gzip"))
        status = 1;
    for (str_list *op = r->include; op; op = op->next)
        if (!find_pattern(r->exclude, op->data) && !operand_found(r, op))
            die_with_error("%s: not found in archive", op->data);
    if (r->failures) {
        report_error("error exit delayed from previous errors");
        status = 1;
    }
    fflush_stdout_or_die();
    return status;
}
