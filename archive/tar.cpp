// tar: list, extract and create ustar archives with GNU long names; reads
// POSIX (pax) extended headers; -z through a gzip child either way.
#include "archive/archive.h"
#include "common/common.h"
#include "common/filetree.h"
#include "common/lazy.h"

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
constexpr size_t MAX_SPARSE_PIECES = 1 << 20;

struct tar_header {
    char name[100], mode[8], uid[8], gid[8], size[12], mtime[12], chksum[8], typeflag;
    char linkname[100], magic[6], version[2], uname[32], gname[32], devmajor[8], devminor[8];
    char prefix[155], pad[12];
};
static_assert(sizeof(tar_header) == BLOCK);

// ---- Reading ----

// Extended-header values for the next member (or, from a global header,
// for every member), each present when its bit is set.
enum : unsigned {
    PAX_PATH = 1, PAX_LINK = 2, PAX_SIZE = 4, PAX_MTIME = 8, PAX_UID = 16, PAX_GID = 32,
    PAX_SPARSE_NAME = 64, PAX_REAL_SIZE = 128, PAX_MAP = 256, PAX_MAP_IN_DATA = 512,
};
struct pax_values {
    unsigned has;
    std::string path, link, sparse_name;
    uint64_t size, uid, gid, real_size;
    int64_t mtime;
    uint64_t offset; // of the next piece of a map given piece by piece
    std::vector<sparse_piece> map;
};

struct read_state {
    bool prev_zero;
    bool warned_slash;
    bool unsafe_seen; // a member was left out for its ".."
    char *long_name, *long_link;
    pax_values local, global;
    std::vector<sparse_piece> map; // of the current member
};
constinit lazy<read_state> rs;

[[noreturn]] void bad_number()
{
    die_with_error("corrupted octal value in tar header");
}

// A numeric header field as tar programs write them: octal digits after
// optional blanks, ended by a NUL, a blank or the field's end; or, with the
// top bit of the first byte set, a base-256 number (negative from 0xff).
uint64_t parse_octal_field(const char *field, size_t width)
{
    const unsigned char *f = reinterpret_cast<const unsigned char *>(field);
    if (f[0] & 0x80) {
        uint64_t v = f[0] == 0xff ? ~uint64_t(0) : f[0] & 0x3f;
        for (size_t i = 1; i < width; i++) {
            if (v >> 56 && v >> 56 != 0xff)
                bad_number();
            v = v << 8 | f[i];
        }
        return v;
    }
    size_t i = 0;
    while (i < width && f[i] == ' ')
        i++;
    uint64_t v = 0;
    for (; i < width && f[i] >= '0' && f[i] <= '7'; i++) {
        if (v >> 61)
            bad_number();
        v = v << 3 | unsigned(f[i] - '0');
    }
    if (i < width && f[i] && f[i] != ' ')
        bad_number();
    return v;
}

bool checksum_ok(const unsigned char *b)
{
    unsigned usum = 0;
    int ssum = 0;
    for (size_t i = 0; i < BLOCK; i++) {
        unsigned char c = i >= 148 && i < 156 ? ' ' : b[i];
        usum += c;
        ssum += static_cast<signed char>(c);
    }
    uint64_t stored = parse_octal_field(reinterpret_cast<const char *>(b) + 148, 8);
    return stored == usum || int64_t(stored) == ssum;
}

bool is_tar_header(const unsigned char *b)
{
    return memcmp(b + 257, "ustar", 5) == 0 && checksum_ok(b);
}

char *read_long_data(archive_reader *r, uint64_t size, uint64_t limit)
{
    if (size > limit)
        die_with_error("tar header record too long");
    char *buf = static_cast<char *>(xzalloc(size_t(size) + 1));
    if (read_input(r, buf, size_t(size)) != size) {
        free(buf);
        die_with_error("short read");
    }
    r->position += size;
    return buf;
}

[[noreturn]] void bad_pax()
{
    die_with_error("invalid pax header");
}

// A decimal number at p, up to the first other character; a time may be
// negative and carry a fraction, which is dropped towards the earlier
// second.
uint64_t pax_number(const char *&p, bool time = false)
{
    bool negative = time && *p == '-';
    p += negative;
    if (*p < '0' || *p > '9')
        bad_pax();
    uint64_t n = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (n > (UINT64_MAX - 9) / 10)
            bad_pax();
        n = n * 10 + unsigned(*p - '0');
    }
    bool fraction = false;
    if (time && *p == '.')
        for (p++; *p >= '0' && *p <= '9'; p++)
            fraction |= *p != '0';
    return negative ? uint64_t(-int64_t(n) - fraction) : n;
}

// A value that is one number and nothing else.
uint64_t pax_value(const std::string &v, bool time = false)
{
    const char *p = v.c_str();
    uint64_t n = pax_number(p, time);
    if (*p)
        bad_pax();
    return n;
}

void add_piece(pax_values *pv, uint64_t offset, uint64_t length)
{
    if (pv->map.size() >= MAX_SPARSE_PIECES)
        die_with_error("invalid sparse map");
    pv->map.push_back({offset, length});
    pv->has |= PAX_MAP;
}

// The records "LENGTH KEY=VALUE\n" of an extended header.
void parse_pax(const char *p, const char *end, pax_values *pv)
{
    static const char *const keys[] = {
        "path", "linkpath", "size", "mtime", "uid", "gid", "GNU.sparse.name",
        "GNU.sparse.realsize", "GNU.sparse.size", "GNU.sparse.major", "GNU.sparse.map",
        "GNU.sparse.offset", "GNU.sparse.numbytes", nullptr};
    while (p < end) {
        const char *q = p;
        size_t len = 0;
        for (; q < end && *q >= '0' && *q <= '9' && len < MAX_PAX_HEADER; q++)
            len = len * 10 + size_t(*q - '0');
        // The length counts its own digits, the blank, "=" and the newline.
        if (q == p || q == end || *q != ' ' || len > size_t(end - p) || len < size_t(q - p) + 3)
            bad_pax();
        const char *key = q + 1, *rec_end = p + len;
        const char *eq = static_cast<const char *>(memchr(key, '=', size_t(rec_end - 1 - key)));
        if (!eq || rec_end[-1] != '\n')
            bad_pax();
        std::string k(key, size_t(eq - key)), v(eq + 1, size_t(rec_end - 1 - (eq + 1)));
        p = rec_end;
        int i = index_in_list(keys, k.c_str());
        // An empty value takes the keyword back.
        static const unsigned bit[] = {PAX_PATH, PAX_LINK, PAX_SIZE, PAX_MTIME, PAX_UID, PAX_GID,
                                       PAX_SPARSE_NAME, PAX_REAL_SIZE, PAX_REAL_SIZE,
                                       PAX_MAP_IN_DATA, PAX_MAP, PAX_MAP, PAX_MAP};
        if (i < 0)
            continue;
        if (v.empty() && i < 11) {
            pv->has &= ~bit[i];
            continue;
        }
        switch (i) {
        case 0: pv->path = v; break;
        case 1: pv->link = v; break;
        case 2: pv->size = pax_value(v); break;
        case 3: pv->mtime = int64_t(pax_value(v, true)); break;
        case 4: pv->uid = pax_value(v); break;
        case 5: pv->gid = pax_value(v); break;
        case 6: pv->sparse_name = v; break;
        case 7: case 8: pv->real_size = pax_value(v); break;
        case 9:
            if (pax_value(v) != 1)
                continue;
            break;
        case 10: { // "OFFSET,LENGTH,..."
            pv->map.clear();
            for (const char *m = v.c_str();; m++) {
                uint64_t off = pax_number(m);
                if (*m++ != ',')
                    bad_pax();
                add_piece(pv, off, pax_number(m));
                if (!*m)
                    break;
                if (*m != ',')
                    bad_pax();
            }
            break;
        }
        case 11: pv->offset = pax_value(v); continue;
        case 12: add_piece(pv, pv->offset, pax_value(v)); continue;
        }
        pv->has |= bit[i];
    }
}

// A number on its own line in the map in front of a sparse member's data.
uint64_t map_number(archive_reader *r, char *block, size_t *at, uint64_t *consumed)
{
    uint64_t n = 0;
    for (int digits = 0;; digits++) {
        if (*at == BLOCK) {
            if (*consumed + BLOCK > r->entry.size || read_input(r, block, BLOCK) != BLOCK)
                die_with_error("invalid sparse map");
            *consumed += BLOCK;
            *at = 0;
        }
        char c = block[(*at)++];
        if (c == '\n' && digits)
            return n;
        if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10)
            die_with_error("invalid sparse map");
        n = n * 10 + unsigned(c - '0');
    }
}

// The pieces of an old GNU sparse header: entries of 24 bytes (offset and
// length, 12 each) from `p`, up to `count` or an empty one.
void old_gnu_pieces(const char *p, int count)
{
    for (; count-- && *p; p += 24) {
        if (rs->map.size() >= MAX_SPARSE_PIECES)
            die_with_error("invalid sparse map");
        rs->map.push_back({parse_octal_field(p, 12), parse_octal_field(p + 12, 12)});
    }
}

// The pieces must follow each other inside the file and add up to the data.
void check_sparse_map(const archive_entry *e)
{
    uint64_t end = 0, sum = 0;
    for (const sparse_piece &p : rs->map) {
        if (p.offset < end || p.length > e->real_size || p.offset > e->real_size - p.length)
            die_with_error("invalid sparse map");
        end = p.offset + p.length;
        sum += p.length;
    }
    if (sum != e->size)
        die_with_error("invalid sparse map");
}

} // namespace

void reset_tar_reader()
{
    free(rs->long_name);
    free(rs->long_link);
    rs->long_name = rs->long_link = nullptr;
    rs->prev_zero = rs->warned_slash = rs->unsafe_seen = false;
    rs->local.has = rs->global.has = 0;
    rs->local.map.clear();
    rs->global.map.clear();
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
        if (!rs->prev_zero) {
            rs->prev_zero = true;
            return 0;
        }
        // The end: drain what follows, so that a writing child can finish.
        while (read_input(r, block, BLOCK) == BLOCK) {
        }
        return 1;
    }
    rs->prev_zero = false;

    if (memcmp(h->magic, "ustar", 5) != 0)
        die_with_error("invalid tar magic");
    if (!checksum_ok(block))
        die_with_error("invalid tar header checksum");
    bool posix = h->magic[5] == '\0';
    char type = h->typeflag ? h->typeflag : '0';

    e->device = 0;
    if (h->devmajor[0])
        e->device = makedev(unsigned(parse_octal_field(h->devmajor, 8)),
                            unsigned(parse_octal_field(h->devminor, 8)));
    // Only links have a target: the link name of any other member is noise,
    // and taking it would make a regular file a hard link to anywhere.
    e->link_target = nullptr;
    bool link = type == '1' || type == '2';
    if (link && h->linkname[0])
        e->link_target = xstrndup(h->linkname, 100);
    e->mtime = int64_t(parse_octal_field(h->mtime, 12));
    e->size = parse_octal_field(h->size, 12);
    e->gid = uint32_t(parse_octal_field(h->gid, 8));
    e->uid = uint32_t(parse_octal_field(h->uid, 8));
    e->mode = uint32_t(parse_octal_field(h->mode, 8)) & 07777;
    e->sparse = nullptr;
    e->sparse_count = 0;
    e->name = nullptr;
    bool member = (type >= '0' && type <= '7') || type == 'S', sparse = false;
    if (member) {
        if (posix && h->prefix[0]) {
            const char *n = h->name;
            size_t nl = strnlen(h->name, 100), pl = strnlen(h->prefix, 155);
            while (nl && *n == '/')
                n++, nl--;
            char joined[257];
            memcpy(joined, h->prefix, pl);
            if (joined[pl - 1] != '/')
                joined[pl++] = '/';
            memcpy(joined + pl, n, nl);
            joined[pl + nl] = '\0';
            e->name = xstrdup(joined);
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
    case 'S': { // old GNU sparse file: the map is in the header and the blocks after it
        e->mode |= S_IFREG;
        rs->map.clear();
        const char *b = reinterpret_cast<const char *>(block);
        old_gnu_pieces(b + 386, 4);
        e->real_size = parse_octal_field(b + 483, 12);
        bool extended = b[482];
        while (extended) {
            if (read_input_record(r, block, BLOCK) != BLOCK)
                die_with_error("short read");
            r->position += BLOCK;
            old_gnu_pieces(b, 21);
            extended = b[504];
        }
        sparse = true;
        break;
    }
    case 'L':
    case 'K': {
        char **slot = type == 'L' ? &rs->long_name : &rs->long_link;
        free(*slot);
        *slot = read_long_data(r, e->size, MAX_LONG_NAME);
        goto again;
    }
    case 'x':
    case 'g': {
        char *data = read_long_data(r, e->size, MAX_PAX_HEADER);
        try {
            parse_pax(data, data + e->size, type == 'x' ? &rs->local : &rs->global);
        } catch (...) {
            free(data);
            throw;
        }
        free(data);
        goto again;
    }
    case 'D': case 'M': case 'N': case 'V': {
        report_error("warning: skipping header '%c'", type);
        uint64_t rounded = (e->size + BLOCK - 1) / BLOCK * BLOCK;
        r->skip(r, rounded);
        r->position += rounded;
        goto again;
    }
    default:
        die_with_error("unknown typeflag: 0x%x", unsigned(static_cast<unsigned char>(type)));
    }

    if (rs->long_name) {
        free(e->name);
        e->name = rs->long_name;
        rs->long_name = nullptr;
    }
    if (rs->long_link) {
        if (link) {
            free(e->link_target);
            e->link_target = rs->long_link;
        } else {
            free(rs->long_link);
        }
        rs->long_link = nullptr;
    }
    // A member's own extended values win over the global ones.
    pax_values &l = rs->local, &g = rs->global;
    auto value = [&](unsigned bit) -> const pax_values * {
        return l.has & bit ? &l : g.has & bit ? &g : nullptr;
    };
    auto set_string = [](char **slot, const std::string &v) {
        free(*slot);
        *slot = xstrdup(v.c_str());
    };
    if (auto *v = value(PAX_PATH))
        set_string(&e->name, v->path);
    if (auto *v = value(PAX_SPARSE_NAME))
        set_string(&e->name, v->sparse_name);
    if (auto *v = value(PAX_LINK); v && link)
        set_string(&e->link_target, v->link);
    if (auto *v = value(PAX_SIZE))
        e->size = v->size;
    if (auto *v = value(PAX_MTIME))
        e->mtime = v->mtime;
    if (auto *v = value(PAX_UID))
        e->uid = uint32_t(v->uid);
    if (auto *v = value(PAX_GID))
        e->gid = uint32_t(v->gid);
    if (S_ISREG(e->mode) && type != '1' && (l.has & (PAX_MAP | PAX_MAP_IN_DATA))) {
        e->real_size = l.has & PAX_REAL_SIZE ? l.real_size : e->size;
        rs->map.swap(l.map);
        if (l.has & PAX_MAP_IN_DATA) {
            // The map leads the data: a count, then offset and length
            // pairs, one number a line, padded to whole blocks.
            rs->map.clear();
            char mb[BLOCK];
            size_t at = BLOCK;
            uint64_t consumed = 0;
            uint64_t count = map_number(r, mb, &at, &consumed);
            while (count--) {
                uint64_t off = map_number(r, mb, &at, &consumed);
                uint64_t len = map_number(r, mb, &at, &consumed);
                if (rs->map.size() >= MAX_SPARSE_PIECES)
                    die_with_error("invalid sparse map");
                rs->map.push_back({off, len});
            }
            e->size -= consumed;
            r->position += consumed;
        }
        sparse = true;
    }
    rs->local.has = 0;
    rs->local.map.clear();
    if (sparse) {
        rs->map.reserve(1);
        e->sparse = rs->map.data();
        e->sparse_count = rs->map.size();
        check_sparse_map(e);
    }

    // Names stay below the directory we work in: no leading '/'; a member
    // with ".." in its name or its hard-link target is listed but not
    // extracted.
    const char *clean = safe_member_name(e->name, &rs->warned_slash);
    if (clean && clean != e->name)
        memmove(e->name, clean, strlen(clean) + 1);
    const char *unsafe = clean ? nullptr : e->name;
    if (type == '1' && e->link_target) {
        const char *t = safe_member_name(e->link_target, &rs->warned_slash);
        if (!t)
            unsafe = unsafe ? unsafe : e->link_target;
        else if (t != e->link_target)
            memmove(e->link_target, t, strlen(t) + 1);
    }
    bool extracting = r->on_data != skip_entry_data;

    size_t len = strlen(e->name);
    bool slash = len > 1 && e->name[len - 1] == '/';
    if (r->select(r)) {
        skip_entry_data(r);
        free(e->name);
    } else if (unsafe && extracting) {
        report_error("name with '..' encountered: '%s'", unsafe);
        rs->unsafe_seen = true;
        skip_entry_data(r);
        str_list_push(&r->seen, e->name);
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
    e->sparse = nullptr;
    return 0;
}

namespace {

pid_t reader_child;
const char *reader_format;

// The bytes already read, then the rest of the input: for input that
// cannot be sought back to its start, fed to a pipe by a child.
const unsigned char *replay_head;
size_t replay_length;

int replay_input(int in, int out)
{
    bool ok = full_write(out, replay_head, replay_length) == ssize_t(replay_length) && copy_fd(in, out, 0) >= 0;
    return ok ? 0 : -1;
}

// Reads the archive through a decompressing child of format `f`.
void read_tar_compressed(archive_reader *r, const decompressor_format *f)
{
    r->skip = skip_by_read;
    unsigned char magic[2];
    if (full_read(r->input_fd, magic, 2) != 2)
        die_with_error("short read");
    if (magic[0] != f->magic[0] || magic[1] != f->magic[1])
        die_with_error("invalid %s magic", f->name);
    if (f->read_header && f->read_header(r->input_fd) < 0)
        die_silently();
    int in = r->input_fd;
    r->input_fd = start_decompressor(in, f->decode, &reader_child);
    reader_format = f->name;
    close(in);
    r->position = 0;
    while (read_tar_header(r) == 0) {
    }
    close(r->input_fd);
}

// Reads a whole archive; with no format named, compressed input is
// recognised by its magic, unless its first block is a tar header.
void read_tar_archive(archive_reader *r, const decompressor_format *f)
{
    if (!f) {
        unsigned char head[BLOCK];
        ssize_t n = full_read(r->input_fd, head, BLOCK);
        if (n < 0)
            die_with_syserror("read error");
        if (!(n == ssize_t(BLOCK) && is_tar_header(head)))
            f = find_decompressor_by_magic(head, size_t(n));
        if (!f) {
            unread_input(r, head, size_t(n));
            while (read_tar_header(r) == 0) {
            }
            return;
        }
        if (!f->decode)
            die_with_error("%s decompression is not available", f->name);
        if (lseek(r->input_fd, -off_t(n), SEEK_CUR) < 0) {
            replay_head = head;
            replay_length = size_t(n);
            pid_t feeder;
            int in = r->input_fd;
            r->input_fd = start_decompressor(in, replay_input, &feeder);
            close(in);
        }
    }
    read_tar_compressed(r, f);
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
    // -j and -z name the format; without them it is told by its magic.
    const decompressor_format *format = nullptr;
    if (opts & (OPT_j | OPT_z)) {
        format = find_decompressor(opts & OPT_j ? "bzip2" : "gzip");
        if (!(opts & OPT_c) && !format->decode)
            die_with_error("%s decompression is not available", format->name);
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

    read_tar_archive(r, format);
    finish_extraction(r);
    int status = 0;
    if (reader_child && wait_child_status(reader_child, reader_format))
        status = 1;
    for (str_list *op = r->include; op; op = op->next)
        if (!find_pattern(r->exclude, op->data) && !operand_found(r, op))
            die_with_error("%s: not found in archive", op->data);
    if (r->failures || rs->unsafe_seen) {
        report_error("error exit delayed from previous errors");
        status = rs->unsafe_seen ? 2 : 1;
    }
    fflush_stdout_or_die();
    return status;
}
