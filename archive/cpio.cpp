// cpio: list or extract "newc" and "crc" archives through the archive reader.
//
// Hard links: such an archive stores the data once, with the last name of
// the file; the names before it come with no data. While extracting, those
// names wait (keyed by device and inode) until the member with the data is
// made, and are then linked to it. Names of an empty file all come without
// data: at the end of the archive the first is made and the others linked.
#include "archive/archive.h"
#include "common/common.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t HEADER = 110, MAX_NAME = 65536;

struct file_key {
    uint64_t dev;
    uint32_t ino;
    bool operator==(const file_key &) const = default;
};

struct waiting_link {
    std::string name;
    file_key key;
    archive_entry entry;
};

struct cpio_state {
    std::vector<waiting_link> waiting;
    std::string name, target;   // the current entry's strings
    std::string data_name;      // the member whose links are to be made
    file_key data_key;
    uint32_t links_left;
    std::vector<file_key> had_data; // linked files whose data came
    bool defer_links;           // extracting: links wait for the data
    bool warned_slash;
    int failures;
};

cpio_state *cs;

uint32_t hex_field(const char *p)
{
    uint32_t v = 0;
    for (int i = 0; i < 8; i++) {
        unsigned c = static_cast<unsigned char>(p[i]), d;
        if (c - '0' < 10)
            d = c - '0';
        else if ((c | 0x20) - 'a' < 6)
            d = (c | 0x20) - 'a' + 10;
        else
            die_with_error("invalid cpio header");
        v = v << 4 | d;
    }
    return v;
}

// Reads `n` bytes of the archive into `s`; a shorter archive is fatal.
void read_string(archive_reader *r, std::string &s, size_t n)
{
    s.assign(n, '\0');
    size_t got = read_input(r, s.data(), n);
    if (got != n)
        die_with_error("short read: %u of %u", unsigned(got), unsigned(n));
    r->position += n;
    s.resize(strlen(s.c_str()));
}

void run_hooks(archive_reader *r)
{
    if (r->select(r)) {
        skip_entry_data(r);
    } else {
        r->on_data(r);
        r->on_header(&r->entry);
    }
}

// Links the names that waited for the member read last, which had the data.
void make_waiting_links(archive_reader *r)
{
    archive_entry *e = &r->entry;
    e->link_target = cs->data_name.data();
    e->size = 0;
    for (size_t i = 0; i < cs->waiting.size();) {
        waiting_link &w = cs->waiting[i];
        if (!(w.key == cs->data_key)) {
            i++;
            continue;
        }
        cs->name = w.name;
        e->name = cs->name.data();
        run_hooks(r);
        cs->links_left--;
        cs->waiting.erase(cs->waiting.begin() + long(i));
    }
    if (cs->links_left > 1)
        report_error("error resolving hardlink: archive made by GNU cpio 2.0-2.2?");
    cs->links_left = 0;
    e->link_target = nullptr;
}

// One member: 0, or 1 at the end of the archive.
int read_cpio_header(archive_reader *r)
{
    archive_entry *e = &r->entry;
    if (cs->links_left)
        make_waiting_links(r);

    align_input(r, 4);
    char h[HEADER];
    if (read_input_record(r, h, HEADER) == 0)
        return 1;
    r->position += HEADER;
    if (memcmp(h, "07070", 5) != 0 || (h[5] != '1' && h[5] != '2'))
        die_with_error("unsupported cpio format, use newc or crc");
    uint32_t ino = hex_field(h + 6), nlink = hex_field(h + 38);
    e->mode = hex_field(h + 14);
    e->uid = hex_field(h + 22);
    e->gid = hex_field(h + 30);
    e->mtime = hex_field(h + 46);
    e->size = hex_field(h + 54);
    file_key key{makedev(hex_field(h + 62), hex_field(h + 70)), ino};
    e->device = makedev(hex_field(h + 78), hex_field(h + 86));
    uint32_t name_size = hex_field(h + 94);
    if (name_size > MAX_NAME)
        die_with_error("invalid cpio header");
    read_string(r, cs->name, name_size);
    align_input(r, 4);

    if (cs->name == "TRAILER!!!") {
        for (waiting_link &w : cs->waiting) {
            if (std::find(cs->had_data.begin(), cs->had_data.end(), w.key) != cs->had_data.end()) {
                report_error("%s not created: cannot resolve hardlink", w.name.c_str());
                cs->failures++;
                continue;
            }
            // An empty file: its first name is made, the others link to it.
            auto first = std::find_if(cs->waiting.begin(), cs->waiting.end(),
                                      [&](const waiting_link &o) { return o.key == w.key; });
            *e = w.entry;
            cs->name = w.name;
            e->name = cs->name.data();
            cs->target = first->name;
            e->link_target = &*first == &w ? nullptr : cs->target.data();
            run_hooks(r);
        }
        cs->waiting.clear();
        e->link_target = nullptr;
        printf("%u blocks\n", unsigned((r->position + 511) / 512));
        return 1;
    }
    e->link_target = nullptr;
    if (S_ISLNK(e->mode)) {
        if (e->size > MAX_NAME)
            die_with_error("invalid cpio header");
        read_string(r, cs->target, size_t(e->size));
        e->link_target = cs->target.data();
        e->size = 0;
    }

    // Names stay below the directory we work in: no leading '/', no "..".
    const char *clean = safe_member_name(cs->name.c_str(), &cs->warned_slash);
    if (!clean || !*clean) {
        report_error("name with '..' encountered: '%s'", cs->name.c_str());
        cs->failures++;
        r->skip(r, e->size);
        r->position += e->size;
        return 0;
    }
    cs->name.erase(0, size_t(clean - cs->name.c_str()));
    e->name = cs->name.data();

    if (cs->defer_links && nlink > 1 && S_ISREG(e->mode)) {
        if (e->size == 0) {
            cs->waiting.push_back({cs->name, key, *e});
            return 0;
        }
        cs->links_left = nlink;
        cs->data_name = cs->name;
        cs->data_key = key;
        cs->had_data.push_back(key);
    }
    run_hooks(r);
    r->position += e->size;
    e->link_target = nullptr;
    return 0;
}

// An existing directory is used as it is, whatever its age.
void extract_member(archive_reader *r)
{
    uint8_t options = r->options;
    if (S_ISDIR(r->entry.mode))
        r->options &= uint8_t(~ARCH_ONLY_IF_NEWER);
    extract_archive(r);
    r->options = options;
}

enum : uint32_t { OPT_i = 1, OPT_t = 2, OPT_u = 4, OPT_v = 8, OPT_F = 16, OPT_d = 32 };

} // namespace

int cpio_main(int argc, char **argv)
{
    const char *file = nullptr;
    uint32_t opts = parse_opts(argc, argv, "ituvF:dm", &file);
    if (!(opts & (OPT_i | OPT_t)))
        die_with_usage();
    cpio_state state{};
    cs = &state;
    // Freed however the run ends (a fatal error in an in-process run too).
    struct owner {
        archive_reader *r = new_archive_reader();
        ~owner()
        {
            str_list_free(&r->include);
            free(r->inbuf);
            if (r->input_fd != STDIN_FILENO)
                close(r->input_fd);
            free(r);
            cs = nullptr;
        }
    } own;
    archive_reader *r = own.r;
    r->input_fd = STDIN_FILENO;
    r->skip = skip_by_read;
    r->options = ARCH_RESTORE_MTIME | ARCH_ONLY_IF_NEWER;
    if (opts & OPT_t) {
        r->on_header = opts & OPT_v ? list_entry_verbose : list_entry_name;
    } else {
        r->on_data = extract_member;
        state.defer_links = true;
        if (opts & OPT_v)
            r->on_header = list_entry_name;
    }
    if (opts & OPT_u)
        r->options = uint8_t((r->options & ~ARCH_ONLY_IF_NEWER) | ARCH_REPLACE_EXISTING);
    if (opts & OPT_F) {
        r->input_fd = xopen(file, O_RDONLY);
        r->skip = skip_by_seek;
    }
    if (opts & OPT_d)
        r->options |= ARCH_MAKE_PARENTS;
    for (char **arg = argv + optind; *arg; arg++) {
        str_list_push(&r->include, *arg);
        r->select = select_included;
    }
    while (read_cpio_header(r) == 0) {
    }
    fflush_stdout_or_die();
    return state.failures || r->failures ? 1 : 0;
}
