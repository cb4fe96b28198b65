// cp and mv: drivers around copy_file and remove_file.
#include "common/common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// 3 a directory, 1 something else, 0 missing; -1 after reporting.
int stat_kind(const char *path, struct stat *st, bool follow)
{
    if ((follow ? stat(path, st) : lstat(path, st)) == 0)
        return S_ISDIR(st->st_mode) ? 3 : 1;
    if (errno == ENOENT)
        return 0;
    report_syserror("cannot stat '%s'", path);
    return -1;
}

// dir/NAME where NAME is the last component of path (path itself untouched).
char *path_inside(const char *dir, const char *path)
{
    char *copy = xstrdup(path);
    char *r = concat_path(dir, last_path_component(copy));
    free(copy);
    return r;
}

// Options, then at least a source and a destination.
uint32_t parse_source_dest(int &argc, char **&argv, const char *rules, const char *optstr)
{
    opt_rules = rules;
    uint32_t opt = parse_opts(argc, argv, optstr);
    argc -= optind;
    argv += optind;
    if (argc < 2)
        die_with_usage();
    return opt;
}

} // namespace

int cp_main(int argc, char **argv)
{
    enum { OPT_p = 1, OPT_d = 2, OPT_R = 4, OPT_f = 8, OPT_i = 16, OPT_l = 32, OPT_s = 64 };
    uint32_t opt = parse_source_dest(argc, argv, "?:l--s:s--l:Pd:rR:apdR", "pdRfilsarPHL");
    // The option bits are the file-tree flags, except that -d turns
    // following symbolic links off.
    const int flags = int(opt & 0x7f) ^ FT_DEREFERENCE;
    const char *dest = argv[argc - 1];
    int status = 0;

    if (argc == 2) {
        struct stat sst, dst;
        int s = stat_kind(argv[0], &sst, !(opt & OPT_d));
        int d = s < 0 ? -1 : stat_kind(dest, &dst, true);
        if (s < 0 || d < 0)
            return 1;
        bool direct = (s != 3 && d != 3) || ((opt & OPT_R) && s == 3 && d == 0);
        char *target = direct ? xstrdup(dest) : path_inside(dest, argv[0]);
        status = copy_file(argv[0], target, flags) ? 1 : 0;
        free(target);
        return status;
    }
    for (int i = 0; i < argc - 1; i++) {
        char *target = path_inside(dest, argv[i]);
        if (copy_file(argv[i], target, flags))
            status = 1;
        free(target);
    }
    return status;
}

namespace {

// rename, or across file systems a copy with attributes followed by the
// removal of the source, which happens only when the whole copy worked.
int move_one(const char *source, const char *target, int target_kind)
{
    if (rename(source, target) == 0)
        return 0;
    if (errno != EXDEV) {
        report_syserror("cannot rename '%s'", source);
        return 1;
    }
    struct stat sst;
    int sk = stat_kind(source, &sst, false);
    if (sk <= 0) {
        if (sk == 0)
            report_syserror("cannot rename '%s'", source);
        return 1;
    }
    if (target_kind > 0) {
        if (target_kind == 3 && sk != 3) {
            report_error("cannot overwrite %sdirectory with %sdirectory", "", "non-");
            return 1;
        }
        if (target_kind != 3 && sk == 3) {
            report_error("cannot overwrite %sdirectory with %sdirectory", "non-", "");
            return 1;
        }
        if ((target_kind == 3 ? rmdir(target) : unlink(target)) != 0) {
            report_syserror("cannot remove '%s'", target);
            return 1;
        }
    }
    if (copy_file(source, target, FT_PRESERVE | FT_RECURSIVE)) {
        // The source stays whole; what was copied of it goes again.
        remove_file(target, FT_RECURSIVE | FT_FORCE);
        return 1;
    }
    return remove_file(source, FT_RECURSIVE | FT_FORCE) ? 1 : 0;
}

// True (after reporting) when target is the source itself under another
// name: a hard link of it, or the file a symbolic link source leads to.
// Renaming would then lose the data (a link replacing its own file).
bool same_file(const char *source, const char *target)
{
    struct stat s, t;
    if (lstat(target, &t) != 0 || lstat(source, &s) != 0)
        return false;
    bool same = s.st_dev == t.st_dev && s.st_ino == t.st_ino;
    if (!same && S_ISLNK(s.st_mode) && stat(source, &s) == 0)
        same = s.st_dev == t.st_dev && s.st_ino == t.st_ino;
    if (same)
        report_error("'%s' and '%s' are the same file", source, target);
    return same;
}

} // namespace

int mv_main(int argc, char **argv)
{
    enum { OPT_f = 1, OPT_i = 2 };
    uint32_t opt = parse_source_dest(argc, argv, "f-i:i-f", "fi");
    const char *dest = argv[argc - 1];
    bool into_dir = true;
    int dest_kind = 0;
    struct stat st;
    if (argc == 2) {
        dest_kind = stat_kind(dest, &st, true);
        if (dest_kind < 0)
            return 1;
        into_dir = dest_kind == 3;
    }
    int status = 0;
    for (int i = 0; i < argc - 1; i++) {
        char *target = into_dir ? path_inside(dest, argv[i]) : xstrdup(dest);
        int kind = into_dir ? stat_kind(target, &st, true) : dest_kind;
        if (kind < 0 || (kind > 0 && same_file(argv[i], target))) {
            status = 1;
        } else if (kind > 0 && !(opt & OPT_f) &&
                   ((opt & OPT_i) || (access(target, W_OK) != 0 && isatty(STDIN_FILENO)))) {
            fflush(stdout);
            if (fprintf(stderr, "mv: overwrite '%s'? ", target) < 0)
                status = 1;
            else if (ask_confirmation())
                status |= move_one(argv[i], target, kind);
        } else {
            status |= move_one(argv[i], target, kind);
        }
        free(target);
    }
    return status;
}
