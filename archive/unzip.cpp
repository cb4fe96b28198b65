// unzip: list and extract zip archives, walking their local headers.
//
// Members written by a streaming writer (flag bit 3) carry their sizes and
// CRC after the data; those are taken from the central directory at the end
// of the archive, which is read when the walk meets such a member. An archive
// on a pipe is first copied to an unnamed temporary file, so that it can be
// read out of order.
#include "archive/archive.h"
#include "common/common.h"
#include "common/filetree.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t SIG_LOCAL = 0x04034b50, SIG_CENTRAL = 0x02014b50, SIG_END = 0x06054b50,
                   SIG_END64 = 0x06064b50, SIG_LOCATOR64 = 0x07064b50, SIG_DESCRIPTOR = 0x08074b50;
constexpr size_t BUF = 32768;
constexpr uint32_t FLAG_ENCRYPTED = 1, FLAG_DESCRIPTOR = 8;

uint16_t le16(const unsigned char *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char *p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }
uint64_t le64(const unsigned char *p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// The archive, read through one buffer at an offset of our own.
struct zip_input {
    int fd;
    uint64_t off;         // next byte to read
    uint64_t buf_off;     // archive offset of buf[0]
    size_t buf_len;
    unsigned char buf[BUF];
};

// Up to n bytes at the current offset.
size_t zip_read(zip_input *z, void *dst, size_t n)
{
    size_t got = 0;
    while (got < n) {
        if (z->off < z->buf_off || z->off >= z->buf_off + z->buf_len) {
            ssize_t r;
            do
                r = pread(z->fd, z->buf, BUF, off_t(z->off));
            while (r < 0 && errno == EINTR);
            if (r < 0)
                die_with_syserror("read error");
            z->buf_off = z->off;
            z->buf_len = size_t(r);
            if (r == 0)
                break;
        }
        size_t at = size_t(z->off - z->buf_off), k = std::min(n - got, z->buf_len - at);
        memcpy(static_cast<unsigned char *>(dst) + got, z->buf + at, k);
        got += k;
        z->off += k;
    }
    return got;
}

void zip_read_exact(zip_input *z, void *dst, size_t n)
{
    if (zip_read(z, dst, n) != n)
        die_with_error("short read");
}

// Sizes and CRC of a member, as the central directory gives them.
struct member_sizes {
    uint64_t offset, csize, usize;
    uint32_t crc;
    bool zip64;
};

// The values of a zip64 extra field that stand for the 32-bit fields set to
// all ones, in their fixed order.
void apply_zip64(const unsigned char *extra, size_t len, uint64_t *fields[], int n)
{
    for (size_t i = 0; i + 4 <= len;) {
        unsigned id = le16(extra + i), size = le16(extra + i + 2);
        const unsigned char *p = extra + i + 4, *end = p + std::min<size_t>(size, len - i - 4);
        if (id == 1)
            for (int k = 0; k < n; k++)
                if (*fields[k] == 0xFFFFFFFFu && p + 8 <= end) {
                    *fields[k] = le64(p);
                    p += 8;
                }
        i += 4 + size;
    }
}

// Reads the central directory; empty when the archive has none.
std::vector<member_sizes> read_central_directory(zip_input *z)
{
    std::vector<member_sizes> list;
    struct stat st;
    if (fstat(z->fd, &st) < 0 || st.st_size < 22)
        return list;
    uint64_t size = uint64_t(st.st_size), tail = std::min<uint64_t>(size, 65535 + 22 + 20);
    std::string t(size_t(tail), '\0');
    z->off = size - tail;
    if (zip_read(z, t.data(), t.size()) != t.size())
        return list;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(t.data());
    size_t e = t.size() - 22;
    while (le32(b + e) != SIG_END)
        if (e-- == 0)
            return list;
    uint64_t count = le16(b + e + 10), cd_size = le32(b + e + 12), cd_off = le32(b + e + 16);
    if (e >= 20 && le32(b + e - 20) == SIG_LOCATOR64) {
        unsigned char h[56];
        z->off = le64(b + e - 12);
        if (zip_read(z, h, sizeof h) == sizeof h && le32(h) == SIG_END64) {
            count = le64(h + 32);
            cd_size = le64(h + 40);
            cd_off = le64(h + 48);
        }
    }
    z->off = cd_off;
    uint64_t end = cd_off + cd_size;
    for (uint64_t i = 0; i < count && z->off + 46 <= end; i++) {
        unsigned char h[46];
        if (zip_read(z, h, 46) != 46 || le32(h) != SIG_CENTRAL)
            break;
        member_sizes m{le32(h + 42), le32(h + 20), le32(h + 24), le32(h + 16), false};
        size_t name = le16(h + 28), extra_len = le16(h + 30), comment = le16(h + 32);
        z->off += name;
        std::string extra(extra_len, '\0');
        zip_read(z, extra.data(), extra_len);
        m.zip64 = m.usize == 0xFFFFFFFFu || m.csize == 0xFFFFFFFFu;
        uint64_t *fields[] = {&m.usize, &m.csize, &m.offset};
        apply_zip64(reinterpret_cast<const unsigned char *>(extra.data()), extra_len, fields, 3);
        z->off += comment;
        list.push_back(m);
    }
    qsort(list.data(), list.size(), sizeof(member_sizes), [](const void *a, const void *b) {
        uint64_t x = static_cast<const member_sizes *>(a)->offset, y = static_cast<const member_sizes *>(b)->offset;
        return x < y ? -1 : x > y;
    });
    return list;
}

struct unzip_run {
    zip_input *z;
    int out_fd;            // -p: standard output, else each member's file
    bool list, quiet, to_stdout, never, always, from_stdin, warned_slash;
    str_list *include, *exclude;
    std::vector<member_sizes> central;
    bool central_read;
    std::string safe_dir;  // the directory of the last member, found safe
    int status;
};

// One line of the terminal, without its newline; fatal at end of input.
std::string ask(const char *prompt, const char *name)
{
    fputs(prompt, stdout);
    if (*name)
        printf("%s? [y]es, [n]o, [A]ll, [N]one, [r]ename: ", name);
    fflush_stdout_or_die();
    char line[4096];
    if (!fgets(line, sizeof line, stdin)) {
        if (ferror(stdin))
            die_with_syserror("cannot read input");
        die_with_error("cannot read input");
    }
    chomp(line);
    return line;
}

// Decides about an existing file: true to overwrite it. May change name.
bool may_replace(unzip_run *u, std::string &name, bool *renamed)
{
    for (;;) {
        struct stat st;
        if (lstat(name.c_str(), &st) < 0) {
            if (errno == ENOENT)
                return true;
            die_with_syserror("cannot stat '%s'", name.c_str());
        }
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            die_with_error("'%s' exists but is not regular file", name.c_str());
        if (u->never)
            return false;
        if (u->always)
            return true;
        for (;;) {
            std::string a = ask("replace ", name.c_str());
            char c = a.empty() ? '\0' : a[0];
            if (c == 'y')
                return true;
            if (c == 'n')
                return false;
            if (c == 'A') {
                u->always = true;
                return true;
            }
            if (c == 'N') {
                u->never = true;
                return false;
            }
            if (c == 'r') {
                name = ask("new name: ", "");
                *renamed = true;
                break;
            }
            printf("error: invalid response [%c]\n", c);
        }
    }
}

void make_parents(const std::string &name)
{
    size_t slash = name.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return;
    std::string dir = name.substr(0, slash);
    if (!is_directory(dir.c_str(), false, nullptr) && make_directory(dir.data(), 0777, FT_RECURSIVE) < 0)
        die_with_error("exiting");
}

// Opens the output of a member; -1 when it is to be skipped.
int open_member(unzip_run *u, std::string &name)
{
    size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash);
    if (dir.empty() || dir != u->safe_dir) {
        if (!member_path_is_safe(name.c_str())) {
            report_error("%s: refusing to extract through a symbolic link", name.c_str());
            u->status = 1;
            return -1;
        }
        u->safe_dir = dir;
    }
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd >= 0)
        return fd;
    if (errno == EEXIST) {
        bool renamed = false;
        if (!may_replace(u, name, &renamed))
            return -1;
        if (renamed)
            return open_member(u, name);
        struct stat st;
        if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && unlink(name.c_str()) < 0)
            die_with_syserror("can't remove '%s'", name.c_str());
    } else if (errno == ENOENT) {
        make_parents(name);
    }
    return xopen_mode(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
}

// Decodes one member's data at the current offset into fd (or nowhere).
void decode_member(unzip_run *u, int fd, unsigned method, uint64_t csize, uint64_t usize, uint32_t crc)
{
    zip_input *z = u->z;
    uint64_t made;
    uint32_t reg;
    if (method == 8) {
        if (lseek(z->fd, off_t(z->off), SEEK_SET) < 0)
            die_with_syserror("seek failure");
        if (inflate_zip_member(csize, z->fd, fd, &made, &reg) < 0) {
            u->status = 1;
            return;
        }
    } else {
        const crc32_slices *t = crc32_slice_tables();
        reg = 0xFFFFFFFFu;
        made = 0;
        unsigned char chunk[BUF];
        while (made < csize) {
            size_t n = zip_read(z, chunk, size_t(std::min<uint64_t>(BUF, csize - made)));
            if (n == 0)
                die_with_error("short read");
            reg = crc32_update(t, reg, chunk, n);
            if (full_write(fd, chunk, n) != ssize_t(n))
                die_with_syserror("write error");
            made += n;
        }
    }
    if (crc != ~reg) {
        report_error("invalid compressed data--%s error", "crc");
        u->status = 1;
    } else if (made != usize) {
        report_error("invalid compressed data--%s error", "length");
        u->status = 1;
    }
}

// Walks the members; the exit status.
int walk(unzip_run *u)
{
    zip_input *z = u->z;
    uint64_t total = 0;
    unsigned files = 0;
    bool header_done = false;
    for (;;) {
        uint64_t here = z->off;
        unsigned char h[30];
        zip_read_exact(z, h, 4);
        uint32_t sig = le32(h);
        if (sig == SIG_CENTRAL || sig == SIG_END) { // an empty archive has only its end record
            if (u->list)
                printf(" --------                   -------\n%9llu                   %u files\n",
                       (unsigned long long)total, files);
            return u->status;
        }
        if (sig != SIG_LOCAL)
            die_with_error("invalid zip magic %08X", sig);
        zip_read_exact(z, h + 4, 26);
        unsigned flags = le16(h + 6), method = le16(h + 8), dos_time = le16(h + 10), dos_date = le16(h + 12);
        if (method != 0 && method != 8)
            die_with_error("unsupported compression method %d", int(method));
        uint32_t crc = le32(h + 14);
        uint64_t csize = le32(h + 18), usize = le32(h + 22);
        std::string name(le16(h + 26), '\0'), extra(le16(h + 28), '\0');
        zip_read_exact(z, name.data(), name.size());
        zip_read_exact(z, extra.data(), extra.size());
        name.resize(strlen(name.c_str()));
        bool zip64 = csize == 0xFFFFFFFFu || usize == 0xFFFFFFFFu;
        uint64_t *fields[] = {&usize, &csize};
        apply_zip64(reinterpret_cast<const unsigned char *>(extra.data()), extra.size(), fields, 2);
        if (flags & FLAG_DESCRIPTOR) {
            // The sizes follow the data: the central directory has them.
            uint64_t data = z->off;
            if (!u->central_read) {
                u->central = read_central_directory(z);
                u->central_read = true;
            }
            auto m = std::lower_bound(u->central.begin(), u->central.end(), here,
                                      [](const member_sizes &a, uint64_t o) { return a.offset < o; });
            if (m == u->central.end() || m->offset != here)
                die_with_error("%s: sizes not found in the central directory", name.c_str());
            csize = m->csize;
            usize = m->usize;
            crc = m->crc;
            zip64 |= m->zip64;
            z->off = data;
        }
        uint64_t data_end = z->off + csize;

        bool selected = !find_pattern(u->exclude, name.c_str()) &&
                        (!u->include || find_pattern(u->include, name.c_str()));
        if (selected)
            total += usize;
        if (u->list) {
            if (!header_done)
                printf("  Length     Date   Time    Name\n --------    ----   ----    ----\n");
            header_done = true;
            if (selected) {
                files++;
                printf("%9llu  %02u-%02u-%02u %02u:%02u   %s\n", (unsigned long long)usize,
                       (dos_date >> 5) & 15, dos_date & 31, ((dos_date >> 9) + 80) % 100, dos_time >> 11,
                       (dos_time >> 5) & 63, name.c_str());
            }
        } else if (selected && (flags & FLAG_ENCRYPTED)) {
            report_error("%s: encrypted member skipped", name.c_str());
            u->status = 1;
        } else if (selected && u->to_stdout) {
            decode_member(u, STDOUT_FILENO, method, csize, usize, crc);
        } else if (selected) {
            const char *clean = safe_member_name(name.c_str(), &u->warned_slash);
            std::string path = clean ? clean : "";
            if (!clean || path.empty() || path == ".") {
                report_error("name with '..' encountered: '%s'", name.c_str());
                u->status = 1;
            } else if (path.back() == '/') {
                struct stat st;
                if (stat(path.substr(0, path.size() - 1).c_str(), &st) < 0) {
                    if (errno != ENOENT)
                        die_with_syserror("cannot stat '%s'", path.c_str());
                    if (!u->quiet)
                        printf("   creating: %s\n", path.c_str());
                    if (!member_path_is_safe(path.c_str())) {
                        report_error("%s: refusing to extract through a symbolic link", path.c_str());
                        u->status = 1;
                    } else if (make_directory(path.data(), 0777, FT_RECURSIVE) < 0) {
                        die_with_error("exiting");
                    }
                } else if (!S_ISDIR(st.st_mode)) {
                    die_with_error("'%s' exists but is not directory", path.c_str());
                }
            } else {
                int fd = open_member(u, path);
                if (fd >= 0) {
                    if (!u->quiet)
                        printf("  inflating: %s\n", path.c_str());
                    decode_member(u, fd, method, csize, usize, crc);
                    if (close(fd) < 0) {
                        report_syserror("%s", path.c_str());
                        u->status = 1;
                    }
                }
            }
        }
        z->off = data_end;
        if (flags & FLAG_DESCRIPTOR) {
            // Its own signature (optional), CRC, and two sizes of 4 or 8 bytes.
            unsigned char d[4];
            zip_read_exact(z, d, 4);
            z->off += (le32(d) == SIG_DESCRIPTOR ? 4 : 0) + (zip64 ? 16 : 8);
        }
    }
}

// A descriptor for the archive that can be read at any offset.
int seekable_copy(int fd)
{
    if (lseek(fd, 0, SEEK_CUR) >= 0)
        return fd;
    const char *dir = getenv("TMPDIR");
    if (!dir || !*dir)
        dir = "/tmp";
    int tmp = open(dir, O_TMPFILE | O_RDWR, 0600);
    if (tmp < 0) {
        std::string path = std::string(dir) + "/unzipXXXXXX";
        tmp = mkstemp(path.data());
        if (tmp < 0)
            die_with_syserror("can't create temporary file in %s", dir);
        unlink(path.c_str());
    }
    if (copy_fd(fd, tmp, 0) < 0)
        die_silently();
    return tmp;
}

} // namespace

int unzip_main(int argc, char **argv)
{
    unzip_run u{};
    const char *file = nullptr, *dir = nullptr;
    int stage = 0; // 0: before the file name, 1: include patterns, 2: exclude patterns
    int c;
    while ((c = getopt(argc, argv, "-d:lnopqx")) != -1) {
        if (dir)
            die_with_usage(); // -d DIR comes last
        switch (c) {
        case 1:
            if (stage == 0) {
                file = optarg;
                stage = 1;
            } else {
                str_list_push(stage == 1 ? &u.include : &u.exclude, optarg);
            }
            break;
        case 'x':
            if (stage == 0)
                die_with_usage();
            stage = 2;
            break;
        case 'd':
            dir = optarg;
            break;
        case 'l': case 'n': case 'o': case 'p': case 'q':
            if (stage != 0)
                die_with_usage();
            if (c == 'l')
                u.list = true;
            else if (c == 'n')
                u.never = true;
            else if (c == 'o')
                u.always = true;
            else if (c == 'p')
                u.to_stdout = u.quiet = true;
            else
                u.quiet = true;
            break;
        default:
            die_with_usage();
        }
    }
    if (!file)
        die_with_usage();

    struct owner {
        zip_input *z = static_cast<zip_input *>(xzalloc(sizeof(zip_input)));
        unzip_run *u;
        ~owner()
        {
            if (z->fd > 2)
                close(z->fd);
            free(z);
            str_list_free(&u->include);
            str_list_free(&u->exclude);
        }
    } own{.u = &u};
    u.z = own.z;
    std::string opened = file;
    int fd;
    if (opened == "-") {
        u.from_stdin = true;
        if (!u.always)
            u.never = true;
        fd = seekable_copy(STDIN_FILENO);
    } else {
        fd = open(file, O_RDONLY);
        for (const char *suffix : {".zip", ".ZIP"}) {
            if (fd >= 0)
                break;
            opened = std::string(file) + suffix;
            fd = open(opened.c_str(), O_RDONLY);
        }
        if (fd < 0)
            die_with_error("cannot open %s, %s.zip, %s.ZIP", file, file, file);
    }
    u.z->fd = fd;
    if (dir && chdir(dir) < 0)
        die_with_syserror("chdir(%s)", dir);
    if (!u.quiet)
        printf("Archive:  %s\n", opened.c_str());
    int status = walk(&u);
    fflush_stdout_or_die();
    return status;
}
