// The account editors: adduser, addgroup, deluser and delgroup. Every
// change goes through the safe rewrite of the account files, and the
// checks that keep them consistent (names and ids in use) are made again
// on the text being rewritten, so that a second editor at the same time
// cannot slip in a duplicate.
#include "common/accounts.h"
#include "common/common.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <shadow.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char passwd_file[] = "/etc/passwd", shadow_file[] = "/etc/shadow", group_file[] = "/etc/group",
           gshadow_file[] = "/etc/gshadow";

// Ids of the account kinds: system accounts and ordinary ones.
constexpr unsigned SYSTEM_FIRST = 100, SYSTEM_LAST = 999, USER_FIRST = 1000, USER_LAST = 59999;

std::string file_text(const char *path)
{
    size_t len;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char *p = read_fd_whole(fd, path, &len);
    close(fd);
    std::string s(p ? p : "", p ? len : 0);
    free(p);
    return s;
}

bool has_line_named(std::string_view text, std::string_view name)
{
    bool found = false;
    for_each_account_line(text, [&](std::string_view l) { found |= account_field(l, 0) == name; });
    return found;
}

// The id (field 2) of the line named name, or -1.
long id_of(std::string_view text, std::string_view name)
{
    long id = -1;
    for_each_account_line(text, [&](std::string_view l) {
        if (id < 0 && account_field(l, 0) == name)
            id = atol(std::string(account_field(l, 2)).c_str());
    });
    return id;
}

bool id_used(std::string_view text, unsigned id)
{
    std::string want = std::to_string(id);
    bool used = false;
    for_each_account_line(text, [&](std::string_view l) { used |= account_field(l, 2) == want; });
    return used;
}

// The first id of [first, last] that no line of any of the texts uses.
long free_id(std::initializer_list<std::string_view> texts, unsigned first, unsigned last)
{
    std::vector<bool> used(last - first + 1);
    for (std::string_view text : texts)
        for_each_account_line(text, [&](std::string_view l) {
            std::string_view f = account_field(l, 2);
            unsigned long v = 0;
            if (f.empty() || f.size() > 10)
                return;
            for (char c : f) {
                if (c < '0' || c > '9')
                    return;
                v = v * 10 + unsigned(c - '0');
            }
            if (v >= first && v <= last)
                used[v - first] = true;
        });
    for (unsigned i = 0; i <= last - first; i++)
        if (!used[i])
            return long(first + i);
    return -1;
}

// Portable account names: letters, digits, '_', '.', '-' (not first), an
// optional '$' at the end, at most 32 characters, not all digits.
void check_name(const char *name)
{
    size_t n = strlen(name);
    bool ok = n && n <= 32 && name[0] != '-' && name[0] != '.' && strspn(name, "0123456789") != n;
    for (size_t i = 0; ok && i < n; i++) {
        char c = name[i];
        ok = isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' || (c == '$' && i == n - 1);
    }
    if (!ok)
        die_with_error("invalid name '%s'", name);
}

void check_field(const char *what, const char *text)
{
    if (!account_text_ok(text))
        die_with_error("invalid %s '%s'", what, text);
}

// A line to add; refused when its name (or, for id files, its id) is in
// use in the text being rewritten.
struct new_line {
    std::string line, name;
    long id; // -1: not checked
};

bool append_line(std::string_view old, std::string &out, void *arg)
{
    auto *n = static_cast<new_line *>(arg);
    if (has_line_named(old, n->name)) {
        report_error("'%s' in use", n->name.c_str());
        return false;
    }
    if (n->id >= 0 && id_used(old, unsigned(n->id))) {
        report_error("id %ld in use", n->id);
        return false;
    }
    out.reserve(old.size() + n->line.size() + 2);
    out.append(old);
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    out.append(n->line).append("\n");
    return true;
}

int add_line(const char *path, const std::string &line, const std::string &name, long id)
{
    new_line n = {line, name, id};
    return rewrite_account_file(path, append_line, &n);
}

bool drop_named_line(std::string_view old, std::string &out, void *arg)
{
    auto *name = static_cast<std::string_view *>(arg);
    out.reserve(old.size());
    for_each_account_line(old, [&](std::string_view l) {
        if (account_field(l, 0) != *name)
            out.append(l).append("\n");
    });
    return true;
}

int drop_line(const char *path, std::string_view name)
{
    return rewrite_account_file(path, drop_named_line, &name);
}

// Adds (or removes) a member in the fourth field of group lines: of one
// group, or with group empty, of every group.
struct member_change {
    std::string_view group, user;
    bool add;
    bool changed;
};

bool edit_members(std::string_view old, std::string &out, void *arg)
{
    auto *m = static_cast<member_change *>(arg);
    out.reserve(old.size() + m->user.size() + 1);
    for_each_account_line(old, [&](std::string_view l) {
        std::string_view name = account_field(l, 0);
        size_t colons = 0, at = 0;
        for (; at < l.size() && colons < 3; at++)
            colons += l[at] == ':';
        if ((!m->group.empty() && name != m->group) || colons < 3) {
            out.append(l).append("\n");
            return;
        }
        std::string members;
        bool present = false;
        std::string_view rest = l.substr(at);
        while (!rest.empty()) {
            size_t c = rest.find(',');
            std::string_view mem = rest.substr(0, c);
            rest.remove_prefix(c == std::string_view::npos ? rest.size() : c + 1);
            if (mem == m->user) {
                present = true;
                if (!m->add)
                    continue;
            }
            if (!mem.empty())
                members.append(members.empty() ? "" : ",").append(mem);
        }
        if (m->add && !present)
            members.append(members.empty() ? "" : ",").append(m->user);
        m->changed |= present != m->add;
        out.append(l.substr(0, at)).append(members).append("\n");
    });
    return true;
}

int change_members(const char *path, std::string_view group, std::string_view user, bool add, bool *changed)
{
    member_change m = {group, user, add, false};
    int r = rewrite_account_file(path, edit_members, &m);
    if (changed)
        *changed = m.changed;
    return r;
}

bool exists(const char *path)
{
    return access(path, F_OK) == 0;
}

// One editor at a time reads, checks and rewrites the files (the lock that
// shadow's own tools take too).
void lock_account_files()
{
    if (lckpwdf())
        die_with_syserror("can't lock the account files");
}

// The members field of a group line.
bool is_member(std::string_view group_text, std::string_view group, std::string_view user)
{
    bool member = false;
    for_each_account_line(group_text, [&](std::string_view l) {
        if (account_field(l, 0) != group)
            return;
        std::string_view rest = account_field(l, 3);
        while (!rest.empty()) {
            size_t c = rest.find(',');
            member |= rest.substr(0, c) == user;
            rest.remove_prefix(c == std::string_view::npos ? rest.size() : c + 1);
        }
    });
    return member;
}

int add_group(const char *name, long gid)
{
    if (add_line(group_file, std::string(name) + ":x:" + std::to_string(gid) + ":", name, gid))
        return 1;
    if (exists(gshadow_file) && add_line(gshadow_file, std::string(name) + ":!::", name, -1))
        return 1;
    return 0;
}

int add_member(const char *user, const char *group)
{
    std::string groups = file_text(group_file);
    if (!has_line_named(file_text(passwd_file), user))
        die_with_error("unknown user %s", user);
    if (!has_line_named(groups, group))
        die_with_error("unknown group %s", group);
    if (is_member(groups, group, user))
        return 0;
    if (change_members(group_file, group, user, true, nullptr))
        return 1;
    if (exists(gshadow_file) && change_members(gshadow_file, group, user, true, nullptr))
        return 1;
    return 0;
}

int remove_member(const char *user, const char *group)
{
    std::string groups = file_text(group_file);
    if (!has_line_named(groups, group))
        die_with_error("unknown group %s", group);
    if (!is_member(groups, group, user))
        die_with_error("user '%s' is not a member of group '%s'", user, group);
    if (change_members(group_file, group, user, false, nullptr))
        return 1;
    if (exists(gshadow_file) && change_members(gshadow_file, group, user, false, nullptr))
        return 1;
    return 0;
}

// Gives a new home and what it holds to its user (never follows links).
int give_to_user(const char *path, struct stat *, void *data, int)
{
    auto *pw = static_cast<struct passwd *>(data);
    if (lchown(path, pw->pw_uid, pw->pw_gid))
        report_syserror("%s", path);
    return WALK_OK;
}

void make_home(struct passwd *pw, const char *skel)
{
    char *parent = xstrdup(pw->pw_dir);
    if (char *slash = strrchr(parent, '/'); slash && slash != parent) {
        *slash = '\0';
        make_directory(parent, 0755, FT_RECURSIVE);
    }
    free(parent);
    // A directory that is already there may belong to someone else: it is
    // left as it is.
    if (mkdir(pw->pw_dir, 0755)) {
        report_syserror("can't create home directory '%s'", pw->pw_dir);
        return;
    }
    if (skel && is_directory(skel, true, nullptr)) {
        char *from = concat_path(skel, ".");
        copy_file(from, pw->pw_dir, FT_RECURSIVE);
        free(from);
    }
    walk_tree(pw->pw_dir, WALK_RECURSE, give_to_user, give_to_user, pw, 0);
}

} // namespace

int adduser_main(int argc, char **argv)
{
    enum { A_HOME = 1, A_GECOS = 2, A_SHELL = 4, A_GROUP = 8, A_SYSTEM = 16, A_NOPASS = 32, A_NOHOME = 64,
           A_UID = 128, A_SKEL = 256 };
    const char *home = nullptr, *gecos = "", *shell = "/bin/sh", *group = nullptr, *uid_text = nullptr,
               *skel = "/etc/skel";
    opt_rules = "=1";
    uint32_t opt = parse_opts(argc, argv, "h:g:s:G:SDHu:k:", &home, &gecos, &shell, &group, &uid_text, &skel);
    const char *user = argv[optind];
    check_name(user);
    char *default_home = xasprintf("/home/%s", user);
    if (!home)
        home = default_home;
    check_field("GECOS", gecos);
    check_field("home directory", home);
    check_field("shell", shell);

    lock_account_files();
    std::string passwd_text = file_text(passwd_file), group_text = file_text(group_file);
    if (has_line_named(passwd_text, user))
        die_with_error("user '%s' in use", user);
    bool system = opt & A_SYSTEM;
    unsigned first = system ? SYSTEM_FIRST : USER_FIRST, last = system ? SYSTEM_LAST : USER_LAST;
    long uid = uid_text ? long(xatou(uid_text)) : free_id({passwd_text}, first, last);
    if (uid < 0)
        die_with_error("no free user id");
    if (id_used(passwd_text, unsigned(uid)))
        die_with_error("uid %ld in use", uid);
    long gid;
    bool new_group = !group;
    if (group) {
        gid = id_of(group_text, group);
        if (gid < 0)
            die_with_error("unknown group %s", group);
    } else {
        if (has_line_named(group_text, user))
            die_with_error("group '%s' in use", user);
        gid = !id_used(group_text, unsigned(uid)) ? uid : free_id({group_text}, first, last);
        if (gid < 0)
            die_with_error("no free group id");
    }

    if (new_group && add_group(user, gid))
        return 1;
    bool shadowed = exists(shadow_file);
    if (shadowed) {
        std::string line = std::string(user) + ":!:" + std::to_string(time(nullptr) / 86400) + ":0:99999:7:::";
        if (add_line(shadow_file, line, user, -1))
            return 1;
    }
    std::string line = std::string(user) + (shadowed ? ":x:" : ":!:") + std::to_string(uid) + ":" +
                       std::to_string(gid) + ":" + gecos + ":" + home + ":" + shell;
    if (add_line(passwd_file, line, user, uid))
        return 1;

    if (!(opt & A_NOHOME)) {
        struct passwd pw = {};
        pw.pw_name = const_cast<char *>(user);
        pw.pw_uid = uid_t(uid);
        pw.pw_gid = gid_t(gid);
        pw.pw_dir = const_cast<char *>(home);
        make_home(&pw, skel);
    }
    ulckpwdf();
    if (opt & A_NOPASS)
        return 0;
    // The password is set by passwd, as root, on this terminal.
    char *args[] = {const_cast<char *>("passwd"), const_cast<char *>(user), nullptr};
    int status = wait_for_pid(xspawn(args));
    return status == 0 ? 0 : 1;
}

int addgroup_main(int argc, char **argv)
{
    const char *gid_text = nullptr;
    opt_rules = "-1:?2";
    uint32_t opt = parse_opts(argc, argv, "g:S", &gid_text);
    argv += optind;
    lock_account_files();
    if (argv[1]) {
        if (opt & 1)
            die_with_usage();
        return add_member(argv[0], argv[1]);
    }
    const char *name = argv[0];
    check_name(name);
    std::string group_text = file_text(group_file);
    if (has_line_named(group_text, name))
        die_with_error("group '%s' in use", name);
    bool system = opt & 2;
    long gid = gid_text ? long(xatou(gid_text))
                        : free_id({group_text}, system ? SYSTEM_FIRST : USER_FIRST, system ? SYSTEM_LAST : USER_LAST);
    if (gid < 0)
        die_with_error("no free group id");
    if (id_used(group_text, unsigned(gid)))
        die_with_error("gid %ld in use", gid);
    return add_group(name, gid);
}

// deluser [--remove-home] USER, deluser USER GROUP, delgroup GROUP and
// delgroup USER GROUP.
int deluser_main(int argc, char **argv)
{
    static const struct option longs[] = {{"remove-home", no_argument, nullptr, 'r'}, {nullptr, 0, nullptr, 0}};
    bool is_deluser = !strcmp(applet_name, "deluser");
    if (is_deluser)
        long_opts = longs;
    opt_rules = "-1:?2";
    uint32_t opt = parse_opts(argc, argv, "");
    argv += optind;
    lock_account_files();
    if (argv[1]) {
        if (opt)
            die_with_usage();
        return remove_member(argv[0], argv[1]);
    }
    const char *name = argv[0];
    std::string passwd_text = file_text(passwd_file), group_text = file_text(group_file);
    if (!is_deluser) {
        long gid = id_of(group_text, name);
        if (gid < 0)
            die_with_error("unknown group %s", name);
        for_each_account_line(passwd_text, [&](std::string_view l) {
            if (account_field(l, 3) == std::to_string(gid))
                die_with_error("'%s' still has '%s' as their primary group!", std::string(account_field(l, 0)).c_str(),
                               name);
        });
        if (drop_line(group_file, name))
            return 1;
        return exists(gshadow_file) && drop_line(gshadow_file, name) ? 1 : 0;
    }

    struct passwd *pw = getpwnam(name);
    if (!has_line_named(passwd_text, name) || !pw)
        die_with_error("unknown user %s", name);
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    char *home = xstrdup(pw->pw_dir);
    if (drop_line(passwd_file, name))
        return 1;
    if (exists(shadow_file) && drop_line(shadow_file, name))
        return 1;
    if (change_members(group_file, "", name, false, nullptr))
        return 1;
    if (exists(gshadow_file) && change_members(gshadow_file, "", name, false, nullptr))
        return 1;
    // The user's own group goes too, when nobody else is in it or has it
    // as primary group.
    group_text = file_text(group_file);
    passwd_text = file_text(passwd_file);
    bool shared = false;
    for_each_account_line(passwd_text, [&](std::string_view l) { shared |= account_field(l, 3) == std::to_string(gid); });
    for_each_account_line(group_text, [&](std::string_view l) {
        if (account_field(l, 0) == name && (account_field(l, 2) != std::to_string(gid) || !account_field(l, 3).empty()))
            shared = true;
    });
    if (!shared && has_line_named(group_text, name)) {
        if (drop_line(group_file, name) || (exists(gshadow_file) && drop_line(gshadow_file, name)))
            return 1;
    }
    if (opt & 1) {
        // Only a directory of the user's own, and never the root.
        struct stat st;
        if (!strcmp(home, "/") || lstat(home, &st) || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
            report_error("not removing home directory '%s'", home);
            return 1;
        }
        if (remove_file(home, FT_RECURSIVE | FT_FORCE))
            return 1;
    }
    return 0;
}
