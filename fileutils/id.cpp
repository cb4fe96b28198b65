// id, whoami and logname: who the process runs as.
#include "common/common.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

enum { ID_REAL = 1, ID_NAME = 2, ID_USER = 4, ID_GROUP = 8, ID_GROUPS = 16 };

void print_id(const char *label, unsigned id, const char *name)
{
    printf("%s%u", label, id);
    if (name)
        printf("(%s)", name);
}

const char *user_name_of(uid_t uid)
{
    struct passwd *pw = getpwuid(uid);
    return pw ? pw->pw_name : nullptr;
}

const char *group_name_of(gid_t gid)
{
    struct group *gr = getgrgid(gid);
    return gr ? gr->gr_name : nullptr;
}

// The supplementary groups of an account, primary group first.
std::vector<gid_t> account_groups(const char *user, gid_t primary)
{
    int n = 32;
    std::vector<gid_t> g(32);
    while (getgrouplist(user, primary, g.data(), &n) < 0)
        g.resize(size_t(n));
    g.resize(size_t(n));
    return g;
}

// The process's own groups: the real and effective groups first, as the
// kernel list need not hold them.
std::vector<gid_t> process_groups(gid_t rgid, gid_t egid)
{
    int n = getgroups(0, nullptr);
    std::vector<gid_t> list(size_t(n > 0 ? n : 0));
    if (n > 0)
        n = getgroups(n, list.data());
    std::vector<gid_t> g{rgid};
    if (egid != rgid)
        g.push_back(egid);
    for (int i = 0; i < n; i++)
        if (list[size_t(i)] != rgid && list[size_t(i)] != egid)
            g.push_back(list[size_t(i)]);
    return g;
}

} // namespace

int id_main(int argc, char **argv)
{
    opt_rules = "?1:?:u--gG:g--uG:G--ug:r?ugG:n?ugG";
    uint32_t opts = parse_opts(argc, argv, "rnugG");
    const char *user = argv[optind];
    uid_t ruid, euid;
    gid_t rgid, egid;
    std::vector<gid_t> groups;
    if (user) {
        struct passwd *pw = getpwnam(user);
        if (!pw) {
            unsigned long n = soft_parse_uint(user, nullptr, 10);
            if (!errno)
                pw = getpwuid(uid_t(n));
        }
        if (!pw)
            die_with_error("unknown user %s", user);
        ruid = euid = pw->pw_uid;
        rgid = egid = pw->pw_gid;
        groups = account_groups(pw->pw_name, pw->pw_gid);
    } else {
        ruid = getuid();
        euid = geteuid();
        rgid = getgid();
        egid = getegid();
        groups = process_groups(rgid, egid);
    }

    if (opts & ID_GROUPS) {
        // Every group, blank-separated; a group without a name shows its number.
        int status = 0;
        const char *sep = "";
        for (gid_t g : groups) {
            const char *name = (opts & ID_NAME) ? group_name_of(g) : nullptr;
            if ((opts & ID_NAME) && !name) {
                report_error("cannot find name for group ID %u", unsigned(g));
                status = 1;
            }
            if (name)
                printf("%s%s", sep, name);
            else
                printf("%s%u", sep, unsigned(g));
            sep = " ";
        }
        putchar('\n');
        fflush_stdout_or_die();
        return status;
    }
    if (opts & (ID_USER | ID_GROUP)) {
        unsigned id = (opts & ID_USER) ? ((opts & ID_REAL) ? ruid : euid) : ((opts & ID_REAL) ? rgid : egid);
        if (opts & ID_NAME) {
            const char *name = (opts & ID_USER) ? user_name_of(id) : group_name_of(id);
            if (!name) {
                report_error("cannot find name for %s ID %u", (opts & ID_USER) ? "user" : "group", id);
                printf("%u\n", id);
                return 1;
            }
            puts(name);
        } else {
            printf("%u\n", id);
        }
        fflush_stdout_or_die();
        return 0;
    }

    print_id("uid=", ruid, user_name_of(ruid));
    print_id(" gid=", rgid, group_name_of(rgid));
    if (euid != ruid)
        print_id(" euid=", euid, user_name_of(euid));
    if (egid != rgid)
        print_id(" egid=", egid, group_name_of(egid));
    const char *sep = " groups=";
    for (gid_t g : groups) {
        print_id(sep, g, group_name_of(g));
        sep = ",";
    }
    putchar('\n');
    fflush_stdout_or_die();
    return 0;
}

int whoami_main(int argc, char **)
{
    if (argc > 1)
        die_with_usage();
    uid_t uid = geteuid();
    const char *name = user_name_of(uid);
    if (!name)
        die_with_error("cannot find name for user ID %u", unsigned(uid));
    puts(name);
    fflush_stdout_or_die();
    return 0;
}

int logname_main(int argc, char **)
{
    if (argc > 1)
        die_with_usage();
    const char *name = getlogin();
    if (!name)
        die_with_error("no login name");
    puts(name);
    fflush_stdout_or_die();
    return 0;
}
