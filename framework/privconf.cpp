// The privilege file /etc/kovanix.conf: which applets a set-uid kovanix
// runs with which user and group, and who may run them. Read once at start
// by a user other than root; consulted just before the applet's entry.
#include "common/common.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

const char conf_path[] = "/etc/kovanix.conf";

struct priv_rule {
    const applet_record *applet;
    uid_t uid;
    gid_t gid;
    unsigned mode;
    priv_rule *next;
};

priv_rule *rules; // the last line of the file first
bool active;

void free_rules()
{
    while (priv_rule *r = rules) {
        rules = r->next;
        delete r;
    }
}

char *trim(char *s)
{
    s = skip_whitespace(s);
    size_t n = strlen(s);
    while (n && isspace(static_cast<unsigned char>(s[n - 1])))
        s[--n] = '\0';
    return s;
}

// An id: decimal, or a name the database knows; false when unknown.
bool lookup_id(const char *text, bool user, unsigned *id)
{
    char *end;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (*text && !*end && !errno && v <= 0xffffffffu) {
        *id = unsigned(v);
        return true;
    }
    if (user) {
        struct passwd *pw = getpwnam(text);
        return pw && (*id = pw->pw_uid, true);
    }
    struct group *gr = getgrnam(text);
    return gr && (*id = gr->gr_gid, true);
}

// The mode characters of one line: "sx-" and the like; none on a bad one.
const char *parse_mode_chars(const char *p, unsigned *mode)
{
    static const char letters[] = "Ssx-Tt";
    // Per position, the bits of each letter; 0xffff marks an invalid one.
    static const unsigned short bits[3][6] = {{04000, 04100, 0100, 0, 0xffff, 0xffff},
                                              {02000, 02010, 010, 0, 0xffff, 0xffff},
                                              {0xffff, 0xffff, 01, 0, 0, 01}};
    *mode = 0;
    for (int i = 0; i < 3; i++) {
        const char *l = p[i] ? strchr(letters, p[i]) : nullptr;
        if (!l || bits[i][l - letters] == 0xffff)
            return nullptr;
        *mode |= bits[i][l - letters];
    }
    return p + 3;
}

// One line of the SUID section; none, or the failure word.
const char *parse_rule(char *line)
{
    char *eq = strchr(line, '=');
    if (!eq)
        return "keyword";
    *eq = '\0';
    char *name = trim(line);
    if (!*name)
        return "keyword";
    const applet_record *a = find_applet(name);
    if (!a)
        return nullptr;
    priv_rule *r = new priv_rule{a, 0, 0, 0, rules};
    rules = r;
    const char *p = parse_mode_chars(skip_whitespace(eq + 1), &r->mode);
    if (!p)
        return "mode";
    if (!isspace(static_cast<unsigned char>(*p)))
        return "<uid>.<gid>";
    char *owner = skip_whitespace(p), *dot = strchr(owner, '.');
    if (!dot)
        return "<uid>.<gid>";
    *dot = '\0';
    if (!lookup_id(owner, true, &r->uid))
        return "user";
    if (!lookup_id(dot + 1, false, &r->gid))
        return "group";
    return nullptr;
}

const char *parse_file(FILE *f, int *line_no)
{
    enum { BEFORE, IN_SUID, IN_OTHER } state = BEFORE;
    char buf[257]; // 255 characters, the newline and the terminator
    for (*line_no = 1;; ++*line_no) {
        if (!fgets(buf, sizeof buf, f))
            return ferror(f) ? "reading" : nullptr;
        size_t n = strlen(buf);
        if (n && buf[n - 1] == '\n')
            buf[n - 1] = '\0';
        else if (getc(f) != EOF)
            return "line too long";
        if (char *hash = strchr(buf, '#'))
            *hash = '\0';
        char *line = trim(buf);
        if (!*line)
            continue;
        if (*line == '[') {
            size_t len = strlen(line);
            if (line[len - 1] != ']')
                return "section header";
            line[len - 1] = '\0';
            char *name = trim(line + 1);
            if (!*name)
                return "section header";
            state = strcasecmp(name, "SUID") ? IN_OTHER : IN_SUID;
        } else if (state == BEFORE) {
            return "keyword outside section";
        } else if (state == IN_SUID) {
            if (const char *why = parse_rule(line))
                return why;
        }
    }
}

// The rule's uid is in the group's member list as some account.
bool member_of(gid_t gid, uid_t uid)
{
    struct group *gr = getgrgid(gid);
    for (char **m = gr ? gr->gr_mem : nullptr; m && *m; m++) {
        struct passwd *pw = getpwnam(*m);
        if (pw && pw->pw_uid == uid)
            return true;
    }
    return false;
}

} // namespace

void read_privilege_config()
{
    startup_real_uid = getuid();
    if (startup_real_uid == 0)
        return;
    struct stat st;
    if (stat(conf_path, &st) || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022))
        return;
    FILE *f = fopen(conf_path, "re");
    if (!f)
        return;
    active = true;
    int line_no;
    if (const char *why = parse_file(f, &line_no)) {
        fprintf(stderr, "Parse error in %s, line %d: %s\n", conf_path, line_no, why);
        free_rules(); // no applet gains privileges from a file that does not parse
    }
    fclose(f);
}

bool privilege_config_active()
{
    return active;
}

void apply_privilege_config(const applet_record *a)
{
    priv_rule *r = rules;
    while (r && r->applet != a)
        r = r->next;
    uid_t ruid = getuid();
    gid_t rgid = getgid();
    if (!r) {
        xsetgid(rgid);
        xsetuid(ruid);
        return;
    }
    unsigned bits = r->mode;
    if (r->uid == ruid)
        bits >>= 6;
    else if (r->gid == rgid || member_of(r->gid, ruid))
        bits >>= 3;
    if (!(bits & 1))
        die_with_error("you have no permission to run this applet!");
    gid_t gid = (r->mode & 02010) == 02010 ? r->gid : rgid;
    if (setresgid(gid_t(-1), gid, gid))
        die_with_syserror("setresgid");
    uid_t uid = (r->mode & 04000) ? r->uid : ruid;
    if (setresuid(uid_t(-1), uid, uid))
        die_with_syserror("setresuid");
}
