// ln: hard and symbolic links, with backups and forced replacement.
#include "common/common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The directory entry a path names: its directory's identity and its name.
struct entry_id {
    dev_t dev;
    ino_t ino;
    std::string name;
};

bool identify_entry(const std::string &path, entry_id *id)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "." : p.substr(0, slash + 1);
    struct stat st;
    if (stat(dir.c_str(), &st))
        return false;
    *id = {st.st_dev, st.st_ino, slash == std::string::npos ? p : p.substr(slash + 1)};
    return true;
}

// True when removing link_name would take away the file the new link is
// to lead to: link_name is that very directory entry, or the only name of
// the file a symbolic link's text resolves to.
bool replaces_source(const char *source, const char *link_name, bool symbolic)
{
    struct stat ls, ss;
    if (lstat(link_name, &ls) || S_ISDIR(ls.st_mode))
        return false;
    std::string src = source;
    // A symbolic link's text is read from the link's own directory.
    if (symbolic && src[0] != '/') {
        std::string dir = link_name;
        size_t slash = dir.rfind('/');
        if (slash != std::string::npos)
            src = dir.substr(0, slash + 1) + src;
    }
    entry_id a, b;
    if (identify_entry(src, &a) && identify_entry(link_name, &b) && a.dev == b.dev && a.ino == b.ino &&
        a.name == b.name)
        return true;
    return symbolic && stat(src.c_str(), &ss) == 0 && ss.st_dev == ls.st_dev && ss.st_ino == ls.st_ino &&
           ls.st_nlink == 1;
}

} // namespace

int ln_main(int argc, char **argv)
{
    enum { OPT_s = 1, OPT_f = 2, OPT_n = 4, OPT_b = 8, OPT_S = 16, OPT_L = 32, OPT_P = 64 };
    const char *suffix = "~";
    // -L and -P cancel each other: the later one counts.
    opt_rules = "L-P:P-L";
    uint32_t opt = parse_opts(argc, argv, "sfnbS:LP", &suffix);
    // A hard link to a symbolic link names the link itself unless -L.
    const int link_flags = (opt & OPT_L) ? AT_SYMLINK_FOLLOW : 0;
    argc -= optind;
    argv += optind;
    if (argc < 1)
        die_with_usage();
    char *single = nullptr;
    const char *dest;
    int nsources = argc - 1;
    if (argc == 1) {
        single = xstrdup(argv[0]);
        dest = last_path_component(single);
        nsources = 1;
    } else {
        dest = argv[argc - 1];
    }
    const bool symbolic = opt & OPT_s;
    int status = 0;
    for (int i = 0; i < nsources; i++) {
        const char *source = argv[i];
        struct stat st;
        bool dest_is_dir = ((opt & OPT_n) ? lstat(dest, &st) : stat(dest, &st)) == 0 && S_ISDIR(st.st_mode);
        char *link_name;
        if (dest_is_dir) {
            char *copy = xstrdup(source);
            link_name = concat_path(dest, last_path_component(copy));
            free(copy);
        } else {
            link_name = xstrdup(dest);
        }
        if (!symbolic && stat(source, &st) != 0 && !(lstat(source, &st) == 0 && S_ISLNK(st.st_mode))) {
            report_syserror("%s", source);
            status = 1;
        } else if ((opt & (OPT_f | OPT_b)) && replaces_source(source, link_name, symbolic)) {
            report_error("'%s' and '%s' are the same file", source, link_name);
            status = 1;
        } else {
            bool go = true;
            if (opt & OPT_b) {
                std::string backup = std::string(link_name) + suffix;
                if (rename(link_name, backup.c_str()) && errno != ENOENT) {
                    report_syserror("%s", link_name);
                    status = 1;
                    go = false;
                } else {
                    unlink(link_name);
                }
            } else if (opt & OPT_f) {
                unlink(link_name);
            }
            if (go && (symbolic ? symlink(source, link_name)
                                : linkat(AT_FDCWD, source, AT_FDCWD, link_name, link_flags))) {
                report_syserror("%s", link_name);
                status = 1;
            }
        }
        free(link_name);
    }
    free(single);
    return status;
}
