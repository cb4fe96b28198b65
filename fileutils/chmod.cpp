// chmod, chown and chgrp: change the mode or the owner of files, with -R
// through whole trees.
#include "common/common.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum follow_rule { FOLLOW_NONE, FOLLOW_TOP, FOLLOW_ALL };

struct change_job {
    // Applies the change to one file; st describes it (the link itself
    // when follow is false).
    bool (*apply)(const char *path, const struct stat &st, bool follow, change_job &job);
    bool recursive;
    follow_rule links;
    bool verbose, changes_only, quiet;
    const char *mode_text; // chmod
    owner_ids ids;         // chown, chgrp
};

void report_failure(const change_job &job, const char *what, const char *path)
{
    if (!job.quiet)
        report_syserror("can't %s '%s'", what, path);
}

// Below the named files: walk_tree, following links only with -L.
int tree_action(const char *path, struct stat *st, void *data, int)
{
    change_job &job = *static_cast<change_job *>(data);
    return job.apply(path, *st, job.links == FOLLOW_ALL, job) ? WALK_OK : WALK_FAIL;
}

// A named file: its links are followed unless the rule says otherwise
// (-h, or -R with -P); a directory's entries are walked with -R.
bool visit(const char *path, change_job &job)
{
    bool follow = job.links != FOLLOW_NONE;
    struct stat st;
    if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) {
        report_failure(job, "access", path);
        return false;
    }
    bool ok = job.apply(path, st, follow, job);
    if (!job.recursive || !S_ISDIR(st.st_mode))
        return ok;
    DIR *dir = opendir(path);
    if (!dir) {
        report_failure(job, "open directory", path);
        return false;
    }
    int flags = WALK_RECURSE | (job.links == FOLLOW_ALL ? WALK_FOLLOW_LINKS : 0);
    while (struct dirent *e = readdir(dir)) {
        char *sub = concat_subpath(path, e->d_name);
        if (!sub)
            continue;
        ok &= walk_tree(sub, flags, tree_action, tree_action, &job, 1);
        free(sub);
    }
    closedir(dir);
    return ok;
}

int run_job(char **files, change_job &job)
{
    // -f: walk_tree's own reports stay quiet too.
    if (job.quiet)
        log_mode = LOGMODE_NONE;
    int status = 0;
    for (; *files; files++)
        if (!visit(*files, job))
            status = 1;
    return status;
}

bool apply_mode(const char *path, const struct stat &st, bool follow, change_job &job)
{
    // chmod cannot change a symbolic link; links met inside a tree are left.
    if (!follow && S_ISLNK(st.st_mode)) {
        if (job.verbose)
            printf("neither symbolic link '%s' nor referent has been changed\n", path);
        return true;
    }
    mode_t mode = st.st_mode;
    if (!parse_mode(job.mode_text, &mode))
        die_with_error("invalid mode '%s'", job.mode_text);
    mode &= 07777;
    mode_t old = st.st_mode & 07777;
    if (chmod(path, mode) != 0) {
        report_failure(job, "change mode of", path);
        return false;
    }
    if (job.verbose || (job.changes_only && mode != old)) {
        char before[11], after[11];
        strcpy(before, mode_string(old) + 1);
        strcpy(after, mode_string(mode) + 1);
        if (mode == old)
            printf("mode of '%s' retained as %04o (%s)\n", path, unsigned(mode), after);
        else
            printf("mode of '%s' changed from %04o (%s) to %04o (%s)\n", path, unsigned(old), before,
                   unsigned(mode), after);
    }
    return true;
}

bool apply_owner(const char *path, const struct stat &st, bool follow, change_job &job)
{
    uid_t uid = job.ids.uid;
    gid_t gid = job.ids.gid;
    int r = follow ? chown(path, uid, gid) : lchown(path, uid, gid);
    if (r != 0) {
        report_failure(job, "change ownership of", path);
        return false;
    }
    uid_t new_uid = uid == uid_t(-1) ? st.st_uid : uid;
    gid_t new_gid = gid == gid_t(-1) ? st.st_gid : gid;
    bool changed = new_uid != st.st_uid || new_gid != st.st_gid;
    if (job.verbose || (job.changes_only && changed)) {
        char old_u[32], old_g[32], new_u[32], new_g[32];
        uid_to_name(old_u, st.st_uid, sizeof old_u);
        gid_to_name(old_g, st.st_gid, sizeof old_g);
        uid_to_name(new_u, new_uid, sizeof new_u);
        gid_to_name(new_g, new_gid, sizeof new_g);
        if (changed)
            printf("changed ownership of '%s' from %s:%s to %s:%s\n", path, old_u, old_g, new_u, new_g);
        else
            printf("ownership of '%s' retained as %s:%s\n", path, old_u, old_g);
    }
    return true;
}

// The options shared by chown and chgrp.
enum { O_RECURSE = 1, O_NODEREF = 2, O_CHANGES = 4, O_QUIET = 8, O_VERBOSE = 16, O_TOP = 32, O_ALL = 64 };

int owner_main(int argc, char **argv, bool group_only)
{
    opt_rules = "-2:H-LP:L-HP:P-HL";
    uint32_t opts = parse_opts(argc, argv, "RhcfvHLP");
    argv += optind;
    change_job job = {};
    job.apply = apply_owner;
    job.recursive = opts & O_RECURSE;
    job.verbose = opts & O_VERBOSE;
    job.changes_only = opts & O_CHANGES;
    job.quiet = opts & O_QUIET;
    if (job.recursive)
        job.links = (opts & O_ALL) ? FOLLOW_ALL : (opts & O_TOP) ? FOLLOW_TOP : FOLLOW_NONE;
    else
        job.links = (opts & O_NODEREF) ? FOLLOW_NONE : FOLLOW_ALL;
    if (group_only) {
        std::string owner_text = std::string(":") + argv[0];
        xparse_owner(&job.ids, owner_text.data());
    } else {
        xparse_owner(&job.ids, argv[0]);
    }
    return run_job(argv + 1, job);
}

} // namespace

int chmod_main(int argc, char **argv)
{
    change_job job = {};
    job.apply = apply_mode;
    job.links = FOLLOW_TOP;
    // A mode such as -w looks like an option: options are only the
    // arguments made entirely of option letters.
    int i = 1;
    bool ended = false; // "--" seen: the rest are the mode and names
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        if (!strcmp(argv[i], "--")) {
            i++;
            ended = true;
            break;
        }
        if (strspn(argv[i] + 1, "Rcfv") != strlen(argv[i] + 1))
            break;
        for (const char *p = argv[i] + 1; *p; p++) {
            job.recursive |= *p == 'R';
            job.changes_only |= *p == 'c';
            job.quiet |= *p == 'f';
            job.verbose |= *p == 'v';
        }
    }
    if (argc - i < 2)
        die_with_usage();
    job.mode_text = argv[i];
    mode_t probe = 0;
    if (!parse_mode(job.mode_text, &probe))
        die_with_error("invalid mode '%s'", job.mode_text);
    // chmod MODE -- FILE...: the usual guard before names that may begin with '-'.
    if (!ended && argc - i > 2 && !strcmp(argv[i + 1], "--"))
        i++;
    return run_job(argv + i + 1, job);
}

int chown_main(int argc, char **argv) { return owner_main(argc, argv, false); }

int chgrp_main(int argc, char **argv) { return owner_main(argc, argv, true); }
