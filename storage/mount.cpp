// mount and umount: attach file systems (devices, image files through loop
// devices, bind mounts, remounts, all of /etc/fstab) and detach them. The
// kernel's /proc/mounts is the only record of what is mounted.
#include "common/common.h"
#include "common/loop.h"

#include <cerrno>
#include <cstring>
#include <mntent.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

// Marks of /etc/fstab entries that "mount -a" leaves alone.
constexpr long MOUNT_NOAUTO = 0x20000000, MOUNT_SWAP = 0x40000000;
constexpr unsigned long PROPAGATION = MS_SHARED | MS_SLAVE | MS_PRIVATE | MS_UNBINDABLE;
constexpr unsigned long SPECIAL = MS_BIND | MS_MOVE | MS_REMOUNT;

// A value of 0 or more is added to the flags; a negative one keeps only
// the bits that are set in it.
struct mount_option {
    const char *name;
    long value;
};

const mount_option mount_options[] = {
    {"loop", 0},
    {"defaults", 0},
    {"noauto", MOUNT_NOAUTO},
    {"sw", MOUNT_SWAP},
    {"swap", MOUNT_SWAP},
    {"nosuid", MS_NOSUID},
    {"suid", ~long(MS_NOSUID)},
    {"dev", ~long(MS_NODEV)},
    {"nodev", MS_NODEV},
    {"exec", ~long(MS_NOEXEC)},
    {"noexec", MS_NOEXEC},
    {"sync", MS_SYNCHRONOUS},
    {"async", ~long(MS_SYNCHRONOUS)},
    {"atime", ~long(MS_NOATIME)},
    {"noatime", MS_NOATIME},
    {"diratime", ~long(MS_NODIRATIME)},
    {"nodiratime", MS_NODIRATIME},
    {"relatime", MS_RELATIME},
    {"norelatime", ~long(MS_RELATIME)},
    {"strictatime", MS_STRICTATIME},
    {"nostrictatime", ~long(MS_STRICTATIME)},
    {"lazytime", MS_LAZYTIME},
    {"nolazytime", ~long(MS_LAZYTIME)},
    {"dirsync", MS_DIRSYNC},
    {"mand", MS_MANDLOCK},
    {"nomand", ~long(MS_MANDLOCK)},
    {"iversion", MS_I_VERSION},
    {"noiversion", ~long(MS_I_VERSION)},
    {"nosymfollow", MS_NOSYMFOLLOW},
    {"silent", MS_SILENT},
    {"loud", ~long(MS_SILENT)},
    {"bind", MS_BIND},
    {"rbind", MS_BIND | MS_REC},
    {"move", MS_MOVE},
    {"shared", MS_SHARED},
    {"slave", MS_SLAVE},
    {"private", MS_PRIVATE},
    {"unbindable", MS_UNBINDABLE},
    {"rshared", MS_SHARED | MS_REC},
    {"rslave", MS_SLAVE | MS_REC},
    {"rprivate", MS_PRIVATE | MS_REC},
    {"runbindable", MS_UNBINDABLE | MS_REC},
    {"ro", MS_RDONLY},
    {"rw", ~long(MS_RDONLY)},
    {"remount", MS_REMOUNT},
};

const char no_root[] = "permission denied. (are you root?)";

struct mount_record {
    char *source, *target, *type, *options;
};

// True when the comma-separated list holds item (n bytes) as a whole item.
bool has_item(const char *list, const char *item, size_t n)
{
    for (const char *p = list; *p; p += *p == ',') {
        size_t len = strcspn(p, ",");
        if (len == n && !strncmp(p, item, n))
            return true;
        p += len;
    }
    return false;
}

// Adds the items of add that list does not hold yet; an empty list
// becomes a copy of add.
char *merge_option_list(const char *list, const char *add)
{
    if (!list || !*list)
        return xstrdup(add);
    char *r = xstrdup(list);
    for (const char *p = add; *p; p += *p == ',') {
        size_t len = strcspn(p, ",");
        if (len && !has_item(r, p, len))
            r = xasprintf("%s,%.*s", r, int(len), p);
        p += len;
    }
    return r;
}

// The flags of an option list; options the table does not know go, comma
// separated, into data (the file system's own options).
unsigned long decode_mount_flags(const char *options, char **data)
{
    unsigned long flags = MS_SILENT;
    for (const char *p = options; *p; p += *p == ',') {
        size_t len = strcspn(p, ",");
        const mount_option *o = mount_options;
        const mount_option *end = o + sizeof mount_options / sizeof *o;
        while (o < end && (strlen(o->name) != len || strncasecmp(o->name, p, len)))
            o++;
        if (o < end)
            flags = o->value >= 0 ? flags | o->value : flags & o->value;
        else if (data && len)
            *data = *data ? xasprintf("%s,%.*s", *data, int(len), p) : xstrndup(p, len);
        p += len;
    }
    return flags;
}

// Absolute form of a path without ".", ".." and repeated slashes; symbolic
// links are not resolved.
char *simplified_path(const char *path)
{
    char *cwd = *path == '/' ? nullptr : xgetcwd(nullptr);
    char *in = xasprintf("%s/%s", cwd ? cwd : "", path);
    char *out = static_cast<char *>(xzalloc(strlen(in) + 2)), *o = out;
    for (char *c = strtok(in, "/"); c; c = strtok(nullptr, "/")) {
        if (!strcmp(c, "..")) {
            while (o > out && *--o != '/') {
            }
            *o = '\0';
        } else if (strcmp(c, ".")) {
            o += sprintf(o, "/%s", c);
        }
    }
    if (o == out)
        *o = '/';
    free(cwd);
    free(in);
    return out;
}

std::vector<mount_record> read_mount_table(const char *path)
{
    FILE *f = setmntent(path, "r");
    if (!f)
        die_with_syserror("cannot read %s", path);
    std::vector<mount_record> table;
    while (struct mntent *e = getmntent(f))
        table.push_back({xstrdup(e->mnt_fsname), xstrdup(e->mnt_dir), xstrdup(e->mnt_type), xstrdup(e->mnt_opts)});
    endmntent(f);
    return table;
}

// Type lists of "mount -a -t" and "umount -t": names separated by commas;
// a leading "no" makes the list one of types to leave out.
bool type_in_list(const char *type, const char *list)
{
    bool negated = !strncmp(list, "no", 2);
    return has_item(list + (negated ? 2 : 0), type, strlen(type)) != negated;
}

// The kernel makes a bind mount with its source's flags and ignores ro,
// nosuid, nodev, noexec and the atime options given with it: a second call
// sets them, and when it fails the bind is undone (never a writable mount
// that was asked read-only).
int bind_flags(const char *target, unsigned long flags)
{
    constexpr unsigned long PER_MOUNT = MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NOATIME | MS_NODIRATIME |
                                        MS_RELATIME;
    if ((flags & (MS_BIND | MS_REMOUNT)) != MS_BIND || !(flags & PER_MOUNT))
        return 0;
    if (!mount("none", target, nullptr, MS_REMOUNT | MS_BIND | (flags & PER_MOUNT), nullptr))
        return 0;
    int e = errno;
    umount2(target, MNT_DETACH);
    errno = e;
    return -1;
}

int try_mount(const mount_record &r, unsigned long &flags, const char *data, int held)
{
    for (;;) {
        if (!mount(r.source, r.target, *r.type ? r.type : nullptr, flags, data))
            return bind_flags(r.target, flags);
        if (!(flags & MS_RDONLY) && (errno == EROFS || errno == EACCES)) {
            flags |= MS_RDONLY;
            report_error("%s is write-protected, mounting read-only", r.source);
            continue;
        }
        if (errno == EPERM) {
            // Closing the loop device releases a binding made for this mount.
            if (held >= 0)
                close(held);
            die_with_error(no_root);
        }
        return -1;
    }
}

// The names of /etc/filesystems and /proc/filesystems, for probing.
str_list *probe_types()
{
    static str_list *types;
    static bool done;
    for (const char *path : {"/etc/filesystems", "/proc/filesystems"}) {
        FILE *f = done ? nullptr : fopen(path, "r");
        char line[256];
        while (f && fgets(line, sizeof line, f)) {
            if (!strncmp(line, "nodev", 5) && isspace((unsigned char)line[5]))
                continue;
            char *name = skip_whitespace(line);
            *skip_non_whitespace(name) = '\0';
            if (*name && *name != '#' && *name != '*')
                str_list_append(&types, xstrdup(name));
        }
        if (f)
            fclose(f);
    }
    done = true;
    return types;
}

int mount_one(mount_record r, bool busy_is_success)
{
    char *data = nullptr;
    unsigned long flags = decode_mount_flags(r.options, &data);
    if (!strcmp(r.type, "auto"))
        r.type = const_cast<char *>("");
    int held = -1; // the loop device bound for this mount, until it is done
    struct stat st;
    if (!(flags & SPECIAL) && !stat(r.source, &st)) {
        if (S_ISREG(st.st_mode)) {
            char *dev = nullptr;
            int e = loop_attach(&dev, simplified_path(r.source), 0, LOOP_AUTOCLEAR, &held);
            if (e < 0) {
                report_error(e == -EPERM || e == -EACCES ? no_root : "cannot setup loop device");
                return -e;
            }
            r.source = dev;
        } else if (S_ISDIR(st.st_mode) && !*r.type) {
            flags |= MS_BIND;
        }
    }
    int rc = -1;
    if (!*r.type && !(flags & SPECIAL)) {
        for (str_list *t = probe_types(); t && rc; t = t->next) {
            r.type = t->data;
            rc = try_mount(r, flags, data, held);
        }
    } else if (strchr(r.type, ',')) {
        // "-t ext3,ext2": each type in turn, as when probing.
        char *types = xstrdup(r.type), *save = nullptr;
        for (char *t = strtok_r(types, ",", &save); t && rc; t = strtok_r(nullptr, ",", &save)) {
            r.type = t;
            rc = try_mount(r, flags, data, held);
        }
    } else {
        rc = try_mount(r, flags, data, held);
    }
    int e = errno;
    if (held >= 0)
        close(held);
    if (rc && !(e == EBUSY && busy_is_success)) {
        errno = e;
        report_syserror("mounting %s on %s failed", r.source, r.target);
        return rc;
    }
    return 0;
}

// True when /proc/mounts has source on target already: "mount -a" skips
// such entries, as mounting them again would stack a second copy.
bool already_mounted(const mount_record &r)
{
    FILE *f = setmntent("/proc/mounts", "r");
    if (!f)
        return false;
    char *target = simplified_path(r.target);
    bool found = false;
    while (struct mntent *e = getmntent(f))
        found |= !strcmp(target, e->mnt_dir) && !strcmp(r.source, e->mnt_fsname);
    endmntent(f);
    free(target);
    return found;
}

} // namespace

int mount_main(int argc, char **argv)
{
    // "--bind" and the like are options of the list.
    char *options = nullptr;
    int n = 1;
    for (int i = 1; i < argc; i++) {
        if (!strncmp(argv[i], "--", 2))
            options = merge_option_list(options, argv[i] + 2);
        else
            argv[n++] = argv[i];
    }
    argv[n] = nullptr;
    argc = n;

    enum { M_OPTS = 1, M_TYPE = 2, M_RO = 4, M_RW = 8, M_ALL = 16 };
    str_list *opt_list = nullptr;
    char *type = nullptr;
    opt_rules = "o::?2";
    uint32_t opt = parse_opts(argc, argv, "o:t:rwanfvs", &opt_list, &type);
    for (str_list *l = opt_list; l; l = l->next)
        options = merge_option_list(options, l->data);
    if (opt & M_RO)
        options = merge_option_list(options, "ro");
    if (opt & M_RW)
        options = merge_option_list(options, "rw");
    if (!options)
        options = const_cast<char *>("");
    argv += optind;
    argc -= optind;

    if (!argc && !(opt & M_ALL)) {
        FILE *f = setmntent("/proc/mounts", "r");
        if (!f)
            die_with_error("no %s", "/proc/mounts");
        while (struct mntent *e = getmntent(f))
            if (!type || !strcmp(type, e->mnt_type))
                printf("%s on %s type %s (%s)\n", e->mnt_fsname, e->mnt_dir, e->mnt_type, e->mnt_opts);
        endmntent(f);
        return 0;
    }
    if (argc == 2)
        return mount_one({argv[0], argv[1], type ? type : const_cast<char *>(""), options}, false);

    unsigned long flags = decode_mount_flags(options, nullptr);
    if (flags & PROPAGATION) {
        if (!argc)
            die_with_usage();
        if (mount("", argv[0], "", flags, ""))
            die_with_syserror("%s", argv[0]);
        return 0;
    }
    const char *table_path = flags & MS_REMOUNT ? "/proc/mounts" : "/etc/fstab";
    std::vector<mount_record> table = read_mount_table(table_path);

    if (opt & M_ALL) {
        unsigned failed = 0;
        for (auto &e : table)
            if (!(type && !type_in_list(e.type, type)) &&
                !(decode_mount_flags(e.options, nullptr) & (MOUNT_NOAUTO | MOUNT_SWAP)) && !already_mounted(e))
                failed += mount_one(e, true) != 0;
        // The count is an exit status: it must not wrap round to 0.
        return failed > 255 ? 255 : int(failed);
    }

    char *wanted = simplified_path(argv[0]);
    mount_record *found = nullptr;
    for (auto &e : table)
        for (const char *f : {e.source, e.target})
            if (!strcmp(f, argv[0]) || !strcmp(f, wanted))
                found = &e;
    if (!found)
        die_with_error("can't find %s in %s", argv[0], table_path);
    found->options = merge_option_list(found->options, options);
    return mount_one(*found, false);
}

int umount_main(int argc, char **argv)
{
    enum { U_FORCE = 1, U_LAZY = 2, U_KEEP_LOOP = 4, U_RO = 16, U_ALL = 32, U_DETACH = 128, U_TYPES = 256 };
    const char *types = nullptr;
    uint32_t opt = parse_opts(argc, argv, "flDnravdt:", &types);
    argv += optind;
    if (!*argv && !(opt & (U_TYPES | U_ALL)))
        die_with_usage();

    // The list of mounts, newest last: it is walked from the end.
    std::vector<mount_record> list;
    if (access("/proc/mounts", F_OK) == 0)
        for (auto &e : read_mount_table("/proc/mounts"))
            if (!types || type_in_list(e.type, types))
                list.push_back(e);

    int status = 0;
    // Unmounts target (of list entry e, when it came from the list).
    auto unmount = [&](const char *target, const mount_record *e) {
        struct loop_info64 info;
        bool loop = e && !loop_status(e->source, &info);
        bool autoclear = loop && (info.lo_flags & LO_FLAGS_AUTOCLEAR);
        // A binding that mount made ends with its last unmount, unless -D
        // keeps it.
        if (autoclear && (opt & U_KEEP_LOOP))
            loop_keep(e->source);
        int r = umount(target);
        if (r && (opt & (U_LAZY | U_FORCE))) {
            r = umount2(target, opt & U_LAZY ? MNT_DETACH : MNT_FORCE);
            if (r)
                report_error("forced umount of %s failed!", target);
        }
        if (!r) {
            if (loop && !autoclear && (opt & U_DETACH) && !(opt & U_KEEP_LOOP))
                loop_detach(e->source);
        } else if ((opt & U_RO) && errno == EBUSY && e) {
            if (mount(e->source, target, nullptr, MS_REMOUNT | MS_RDONLY, nullptr)) {
                report_error("cannot remount %s read-only", e->source);
                status = 1;
            } else {
                report_error("%s busy - remounted read-only", e->source);
            }
        } else {
            report_syserror("cannot umount %s", target);
            status = 1;
        }
    };

    long cur = long(list.size()) - 1;
    if (opt & U_ALL) {
        // Every file system but the root, in the reverse order of mounting.
        for (; cur >= 0; cur--)
            if (strcmp(list[cur].target, "/"))
                unmount(list[cur].target, &list[cur]);
        return status;
    }
    if (!(opt & U_TYPES))
        cur = -1;
    const char *path = nullptr;
    for (;;) {
        const char *target;
        if (cur >= 0) {
            path = target = list[cur].target;
        } else {
            if (!*argv)
                break;
            char *real = realpath(*argv, nullptr);
            path = real ? real : *argv;
            target = *argv++;
            for (cur = long(list.size()) - 1; cur >= 0 && strcmp(list[cur].target, path) && strcmp(list[cur].source, path); cur--) {
            }
            if (cur >= 0)
                target = list[cur].target;
        }
        unmount(target, cur >= 0 ? &list[cur] : nullptr);
        // A device name unmounts every mount of that device, newest first.
        if (cur >= 0)
            for (cur--; cur >= 0 && strcmp(list[cur].source, path); cur--) {
            }
    }
    return status;
}
