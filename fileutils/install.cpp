// install: copies files (or makes directories) and sets their mode and
// owner in one step; -s strips the copies.
#include "common/common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum { OPT_c = 1, OPT_d = 2, OPT_D = 4, OPT_p = 8, OPT_s = 16, OPT_m = 32, OPT_o = 64, OPT_g = 128 };

struct install_settings {
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

// Owner, then mode: a chown clears set-id bits that the mode may ask for.
int set_attributes(const char *path, const install_settings &s)
{
    if ((s.uid != uid_t(-1) || s.gid != gid_t(-1)) && lchown(path, s.uid, s.gid)) {
        report_syserror("can't change ownership of '%s'", path);
        return 1;
    }
    if (chmod(path, s.mode)) {
        report_syserror("can't change permissions of '%s'", path);
        return 1;
    }
    return 0;
}

int strip_file(const char *path)
{
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        report_syserror("fork");
        return 1;
    }
    if (pid == 0) {
        const char *args[] = {"strip", "-p", path, nullptr};
        execvp("strip", const_cast<char **>(args));
        report_syserror("can't execute '%s'", "strip");
        _exit(127);
    }
    int st;
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return 1;
    if (!WIFEXITED(st) || WEXITSTATUS(st)) {
        report_error("strip of '%s' failed", path);
        return 1;
    }
    return 0;
}

int make_parents_of(const char *dest)
{
    std::string dir = dest;
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return 0;
    dir.resize(slash);
    return make_directory(dir.data(), -1, FT_RECURSIVE) ? 1 : 0;
}

int install_one(const char *source, const char *dest, uint32_t opt, const install_settings &s)
{
    if ((opt & OPT_D) && make_parents_of(dest))
        return 1;
    if (copy_file(source, dest, FT_DEREFERENCE | ((opt & OPT_p) ? FT_PRESERVE : 0)))
        return 1;
    if ((opt & OPT_s) && strip_file(dest))
        return 1;
    return set_attributes(dest, s);
}

} // namespace

int install_main(int argc, char **argv)
{
    const char *mode_text = nullptr, *owner = nullptr, *group = nullptr;
    opt_rules = "d--D:D--d";
    uint32_t opt = parse_opts(argc, argv, "cdDpsm:o:g:", &mode_text, &owner, &group);
    argc -= optind;
    argv += optind;

    install_settings s = {0755, uid_t(-1), gid_t(-1)};
    if (opt & OPT_m) {
        // Symbolic modes start from nothing, so "u+x" gives 0100.
        mode_t m = 0;
        if (!parse_mode(mode_text, &m))
            die_with_error("invalid mode '%s'", mode_text);
        s.mode = m;
    }
    if (opt & OPT_o)
        s.uid = uid_t(id_or_lookup(owner, [](const char *n) { return (unsigned long)xuser_to_uid(n); }));
    if (opt & OPT_g)
        s.gid = gid_t(id_or_lookup(group, [](const char *n) { return (unsigned long)xgroup_to_gid(n); }));

    int status = 0;
    if (opt & OPT_d) {
        if (argc < 1)
            die_with_usage();
        for (int i = 0; i < argc; i++) {
            if (make_directory(argv[i], -1, FT_RECURSIVE) || set_attributes(argv[i], s))
                status = 1;
        }
        return status;
    }
    if (argc < 2)
        die_with_usage();
    const char *dest = argv[argc - 1];
    struct stat st;
    bool into_dir = argc > 2 || (!(opt & OPT_D) && stat(dest, &st) == 0 && S_ISDIR(st.st_mode));
    if (argc > 2 && (opt & OPT_D) && make_directory(const_cast<char *>(dest), -1, FT_RECURSIVE))
        return 1;
    for (int i = 0; i < argc - 1; i++) {
        if (!into_dir) {
            status |= install_one(argv[i], dest, opt, s);
            continue;
        }
        char *copy = xstrdup(argv[i]);
        char *target = concat_path(dest, last_path_component(copy));
        status |= install_one(argv[i], target, opt, s);
        free(target);
        free(copy);
    }
    return status;
}
