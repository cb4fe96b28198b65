// The account editors and passwd on account files of a test root: the
// results as shadow's own checkers (pwck -r, grpck -r) and getent read
// them, adduser against shadow's useradd, and the files' safety under
// kills at random points, two writers at once and a full disk.
#include "accounts_env.h"

#include "common/accounts.h"

#include <random>
#include <set>
#include <sstream>

using namespace accounts_test;

namespace {

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

std::string line_named(const std::string &text, const std::string &name)
{
    for (auto &l : lines_of(text))
        if (l.compare(0, name.size() + 1, name + ":") == 0)
            return l;
    return "";
}

size_t fields(const std::string &line)
{
    return size_t(std::count(line.begin(), line.end(), ':')) + 1;
}

// Every line of the account files has its number of fields.
void expect_well_formed(account_root &r)
{
    for (auto [name, n] : {std::pair{"passwd", 7}, {"shadow", 9}, {"group", 4}, {"gshadow", 4}})
        for (auto &l : lines_of(r.file(name)))
            EXPECT_EQ(fields(l), size_t(n)) << name << ": " << l;
}

std::string days_now()
{
    return std::to_string(time(nullptr) / 86400);
}

} // namespace

// A session of the editors, step by step, then the checkers of shadow.
TEST(account_editors, add_and_delete_users_groups_and_members)
{
    account_root r;
    std::string b = r.bin + "/", skel = r.t / "skel";
    mkdir(skel.c_str(), 0755);
    write_file(skel + "/.profile", "echo hello\n");
    struct step {
        std::string command;
        int status;
        std::string err;
    } steps[] = {
        {"adduser -D -H -h / kvdave", 0, ""},
        {"adduser -D -H -h / kvdave", 1, "adduser: user 'kvdave' in use\n"},
        {"adduser -D -H -h / -u 4201 kvzed", 1, "adduser: uid 4201 in use\n"},
        {"adduser -D -H bad:name", 1, "adduser: invalid name 'bad:name'\n"},
        {"adduser -D -H -- -rf", 1, "adduser: invalid name '-rf'\n"},
        {"adduser -D -H -g 'a:b' kvx", 1, "adduser: invalid GECOS 'a:b'\n"},
        {"adduser -D -H -s \"$(printf '/bin/sh\\nroot::0:0::/:/bin/sh')\" kvx", 1, "adduser: invalid shell"},
        {"adduser -D -H -G nosuch kvx", 1, "adduser: unknown group nosuch\n"},
        {"adduser -D -S -H -h / kvsys", 0, ""},
        {"adduser -D -G staff -h " + r.t / "home/eve" + " -k " + skel + " -s /bin/false -g 'Eve E' kveve", 0, ""},
        {"addgroup kvgrp", 0, ""},
        {"addgroup -S kvsysgrp", 0, ""},
        {"addgroup -g 4300 kvg2", 1, "addgroup: gid 4300 in use\n"},
        {"addgroup kvgrp", 1, "addgroup: group 'kvgrp' in use\n"},
        {"addgroup kvdave kvgrp", 0, ""},
        {"addgroup kvdave kvgrp", 0, ""},
        {"addgroup kveve kvgrp", 0, ""},
        {"addgroup nosuch kvgrp", 1, "addgroup: unknown user nosuch\n"},
        {"addgroup kvdave nosuch", 1, "addgroup: unknown group nosuch\n"},
        {"delgroup kvdave kvgrp", 0, ""},
        {"delgroup kvdave kvgrp", 1, "delgroup: user 'kvdave' is not a member of group 'kvgrp'\n"},
        {"delgroup staff", 1, "delgroup: 'kveve' still has 'staff' as their primary group!\n"},
        {"delgroup nosuch", 1, "delgroup: unknown group nosuch\n"},
        {"deluser nosuch", 1, "deluser: unknown user nosuch\n"},
        {"deluser --remove-home kvcarol", 1, "deluser: not removing home directory '/'\n"},
    };
    for (auto &s : steps) {
        auto res = r.sh(b + s.command);
        EXPECT_EQ(res.status, s.status) << s.command << "\n" << res.err;
        EXPECT_EQ(res.err.substr(0, s.err.empty() ? std::string::npos : s.err.size()), s.err) << s.command;
    }
    EXPECT_EQ(line_named(r.file("passwd"), "kvdave"), "kvdave:x:1000:1000::/:/bin/sh");
    EXPECT_EQ(line_named(r.file("shadow"), "kvdave"), "kvdave:!:" + days_now() + ":0:99999:7:::");
    EXPECT_EQ(line_named(r.file("group"), "kvdave"), "kvdave:x:1000:");
    EXPECT_EQ(line_named(r.file("gshadow"), "kvdave"), "kvdave:!::");
    EXPECT_EQ(line_named(r.file("passwd"), "kvsys"), "kvsys:x:100:100::/:/bin/sh");
    EXPECT_EQ(line_named(r.file("passwd"), "kveve"), "kveve:x:1001:4300:Eve E:" + r.t / "home/eve" + ":/bin/false");
    EXPECT_EQ(line_named(r.file("group"), "kvgrp"), "kvgrp:x:1001:kveve");
    EXPECT_EQ(line_named(r.file("gshadow"), "kvgrp"), "kvgrp:!::kveve");
    EXPECT_EQ(line_named(r.file("group"), "kvsysgrp"), "kvsysgrp:x:101:");
    EXPECT_EQ(line_named(r.file("passwd"), "kvcarol"), "") << "the user goes even when the home stays";
    // The home is made from the skeleton and given to the user.
    struct stat st;
    ASSERT_EQ(stat((r.t / "home/eve/.profile").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1001u);
    EXPECT_EQ(read_file(r.t / "home/eve/.profile"), "echo hello\n");
    expect_well_formed(r);
    auto checked = r.sh("pwck -r /etc/passwd /etc/shadow && grpck -r /etc/group /etc/gshadow && getent passwd kveve "
                        "&& getent group kvgrp && getent shadow kvdave");
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out, "kveve:x:1001:4300:Eve E:" + r.t / "home/eve" + ":/bin/false\nkvgrp:x:1001:kveve\n" +
                               "kvdave:!:" + days_now() + ":0:99999:7:::\n");

    // deluser takes the user out of every file, with the user's own group.
    auto del = r.sh(b + "deluser --remove-home kveve && " + b + "deluser kvdave");
    EXPECT_EQ(del.status, 0) << del.err;
    for (const char *f : {"passwd", "shadow", "group", "gshadow"}) {
        EXPECT_EQ(line_named(r.file(f), "kvdave"), "") << f;
        EXPECT_EQ(r.file(f).find("kveve"), std::string::npos) << f;
    }
    EXPECT_EQ(line_named(r.file("group"), "kvgrp"), "kvgrp:x:1001:");
    EXPECT_NE(access((r.t / "home/eve").c_str(), F_OK), 0);
    checked = r.sh("pwck -r /etc/passwd /etc/shadow && grpck -r /etc/group /etc/gshadow");
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

// adduser and useradd on the same generated accounts write the same lines.
TEST(account_editors, adduser_writes_what_useradd_writes)
{
    account_root ours, theirs;
    std::mt19937 g(18);
    const char *shells[] = {"/bin/sh", "/bin/false", "/usr/sbin/nologin"};
    std::string a, u;
    std::vector<std::string> names;
    for (int i = 0; i < 12; i++) {
        std::string name = "kvgen" + std::to_string(i) + char('a' + g() % 26);
        std::string uid = std::to_string(5000 + g() % 3000), gecos = "User " + std::to_string(g() % 1000);
        std::string shell = shells[g() % 3], home = i % 2 ? "/" : "/tmp";
        a += ours.bin + "/adduser -D -H -u " + uid + " -g '" + gecos + "' -s " + shell + " -h " + home + " " + name +
             " || exit 1; ";
        u += "useradd -M -U -u " + uid + " -c '" + gecos + "' -s " + shell + " -d " + home + " " + name +
             " || exit 1; ";
        names.push_back(name);
    }
    auto ra = ours.sh(a), ru = theirs.sh(u);
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(ru.status, 0) << ru.err;
    for (auto &n : names)
        for (const char *f : {"passwd", "shadow", "group", "gshadow"})
            EXPECT_EQ(line_named(ours.file(f), n), line_named(theirs.file(f), n)) << f;
}

TEST(passwd, lock_unlock_and_delete_as_root)
{
    std::string hash = hash_password("Old#Secret1", "$6$saltsaltsalt");
    account_root r("", hash);
    std::string p = r.bin + "/passwd ";
    struct {
        std::string args;
        int status;
        std::string out, err, field;
    } cases[] = {
        {"-l kvalice", 0, "Password for kvalice changed by root\n", "", "!" + hash},
        {"-l kvalice", 1, "", "passwd: password for kvalice is already locked\n", "!" + hash},
        {"-u kvalice", 0, "Password for kvalice changed by root\n", "", hash},
        {"-u kvalice", 1, "", "passwd: password for kvalice is already unlocked\n", hash},
        {"-d kvalice", 0, "Password for kvalice changed by root\n", "", ""},
        {"-l", 1, "", "Kovanix", ""},
        {"-l nosuch", 1, "", "passwd: unknown user nosuch\n", ""},
        {"-a blowfish kvalice", 1, "", "passwd: unknown algorithm 'blowfish'\n", ""},
    };
    for (auto &c : cases) {
        std::string before = r.file("shadow");
        auto res = r.sh(p + c.args);
        EXPECT_EQ(res.status, c.status) << c.args;
        EXPECT_EQ(res.out, c.out) << c.args;
        EXPECT_EQ(res.err.substr(0, c.err.size()), c.err) << c.args << ": " << res.err;
        std::string line = line_named(r.file("shadow"), "kvalice");
        EXPECT_EQ(line, "kvalice:" + c.field + ":19000:0:99999:7:::") << c.args;
        if (c.status == 0)
            EXPECT_EQ(r.file("shadow-"), before) << "the backup holds the previous version";
        else
            EXPECT_EQ(r.file("shadow"), before);
    }
    // An account without a shadow line has its hash in /etc/passwd.
    write_file(r.etc + "/shadow", "root::19000:0:99999:7:::\n", 0640);
    auto res = r.sh(p + "-l kvbob");
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "passwd: no record of kvbob in /etc/shadow, using /etc/passwd\n");
    EXPECT_EQ(line_named(r.file("passwd"), "kvbob"), "kvbob:!x:4202:4202::" + r.t / "home/bob" + ":" + r.bin + "/sh");
}

// A work file left by a crashed run is waited for, then the change fails.
TEST(passwd, stale_work_file_fails_the_change_and_keeps_the_file)
{
    account_root r;
    write_file(r.etc + "/shadow+", "half a line");
    std::string before = r.file("shadow");
    auto res = r.sh(r.bin + "/passwd -l kvalice");
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "passwd: cannot create '/etc/shadow+': File exists\n"
                       "passwd: cannot update password file /etc/shadow\n");
    EXPECT_EQ(r.file("shadow"), before);
    EXPECT_EQ(r.file("shadow+"), "half a line");
}

// New passwords typed on a terminal, by root and by the users themselves
// (through the set-uid copy), with the strength rules.
TEST(passwd, changes_typed_on_a_terminal)
{
    std::string old_hash = hash_password("Old#Secret1", "$6$abcdefgh");
    account_root r("", old_hash);
    struct {
        std::string who, args;
        std::vector<std::pair<std::string, std::string>> dialogue; // shown, then typed
        std::string last;
        int status;
        std::string prefix; // of the new hash; empty: unchanged
    } cases[] = {
        // root: the reasons are shown, the password is taken all the same.
        {"", "kvalice", {{"New password:", "kvalice1\r"}, {"similar to username", ""}, {"Retype password:", "kvalice1\r"}},
         "Password for kvalice changed by root", 0, "$6$"},
        {"", "-a md5 kvalice", {{"New password:", "aaaaab\r"}, {"too many similar characters", ""}, {"Retype", "aaaaab\r"}},
         "changed by root", 0, "$1$"},
        {"", "-a DES kvalice", {{"New password:", "Tr0ub4dor&3\r"}, {"Retype password:", "Tr0ub4dor&3\r"}},
         "changed by root", 0, "."},
        {"", "-a sha256 kvalice", {{"New password:", "Tr0ub4dor&3\r"}, {"Retype password:", "different\r"}},
         "Passwords don't match", 1, ""},
        // A user: the old password first, and the rules must be met.
        {account_root::as_user(ALICE), "", {{"Old password:", "wrong\r"}}, "Incorrect password", 1, ""},
        {account_root::as_user(ALICE), "", {{"Old password:", "Old#Secret1\r"}, {"New password:", "abcdef\r"}}, "Bad password: too weak", 1, ""},
        {account_root::as_user(ALICE), "", {{"Old password:", "Old#Secret1\r"}, {"New password:", "Old#Secret12\r"}},
         "Bad password: similar to old password", 1, ""},
        {account_root::as_user(ALICE), "", {{"Old password:", "Old#Secret1\r"}, {"New password:", "Wh1te&Rabbit\r"}, {"Retype", "Wh1te&Rabbit\r"}},
         "Password for kvalice changed by kvalice", 0, "$6$"},
        {account_root::as_user(ALICE), "kvbob", {}, "passwd: kvalice can't change password for kvbob", 1, ""},
        {account_root::as_user(ALICE), "-l kvalice", {}, "Usage: passwd", 1, ""},
        {account_root::as_user(BOB), "", {}, "passwd: cannot change locked password for kvbob", 1, ""},
    };
    for (auto &c : cases) {
        write_file(r.etc + "/shadow", "root::19000:0:99999:7:::\nkvalice:" + old_hash + ":19000:0:99999:7:::\n"
                                      "kvbob:!:19000:0:99999:7:::\n", 0640);
        pty_session s(r.in_namespace("exec " + c.who + r.bin + "/passwd " + c.args));
        for (auto &[shown, typed] : c.dialogue) {
            if (!s.expect(shown))
                break;
            if (!typed.empty())
                s.type(typed);
        }
        s.expect(c.last);
        EXPECT_EQ(s.status(), c.status) << c.who << c.args << "\n" << s.screen;
        std::string field = account_field(line_named(r.file("shadow"), "kvalice"), 1).data();
        field = field.substr(0, field.find(':'));
        if (c.prefix.empty())
            EXPECT_EQ(field, old_hash) << c.args;
        else if (c.prefix == ".")
            EXPECT_EQ(field.size(), 13u) << field;
        else
            EXPECT_EQ(field.substr(0, c.prefix.size()), c.prefix) << field;
        EXPECT_EQ(s.screen.find("Old#Secret1"), std::string::npos) << "typed passwords are not echoed";
    }
}

// Killed at random points, passwd and adduser leave each file whole: the
// old version or the new one, never a part.
TEST(account_files, kills_at_random_points_leave_whole_files)
{
    account_root r;
    // Large files make the writing last long enough to be cut.
    std::string passwd = r.file("passwd"), shadow = r.file("shadow");
    for (int i = 0; i < 5000; i++) {
        passwd += "kvfill" + std::to_string(i) + ":x:" + std::to_string(20000 + i) + ":100::/:/bin/false\n";
        shadow += "kvfill" + std::to_string(i) + ":!:19000:0:99999:7:::\n";
    }
    write_file(r.etc + "/passwd", passwd);
    write_file(r.etc + "/shadow", shadow, 0640);
    std::mt19937 g(18);
    std::string script;
    for (int i = 0; i < 24; i++) {
        std::string cmd = i % 2 ? r.bin + "/adduser -D -H -h / kvkill" + std::to_string(i)
                                : r.bin + "/passwd " + (i % 4 ? "-u" : "-l") + " kvbob";
        char delay[32];
        snprintf(delay, sizeof delay, "0.%03u", unsigned(g() % 30));
        script += cmd + " >/dev/null 2>&1 & p=$!; sleep " + delay + "; kill -9 $p 2>/dev/null; wait $p; " +
                  "for f in passwd shadow group gshadow; do cat /etc/$f > " + r.t.path + "/snap-$f-" +
                  std::to_string(i) + "; done; rm -f /etc/passwd+ /etc/shadow+ /etc/group+ /etc/gshadow+; ";
    }
    auto res = r.sh(script);
    EXPECT_EQ(res.status, 0) << res.err;
    for (int i = 0; i < 24; i++)
        for (auto [name, n] : {std::pair{"passwd", 7}, {"shadow", 9}, {"group", 4}, {"gshadow", 4}}) {
            std::string snap = read_file(r.t / ("snap-" + std::string(name) + "-" + std::to_string(i)));
            ASSERT_FALSE(snap.empty()) << name << " missing after kill " << i;
            EXPECT_EQ(snap.back(), '\n') << name << " cut after kill " << i;
            auto ls = lines_of(snap);
            for (auto &l : ls)
                ASSERT_EQ(fields(l), size_t(n)) << name << " after kill " << i << ": " << l;
            if (!strcmp(name, "passwd")) {
                EXPECT_GE(ls.size(), 5005u);
            }
        }
    // shadow's checkers read every line; a kill between the rewrites of two
    // files may leave an account in one of them only, which they name.
    auto checked = r.sh("pwck -r /etc/passwd /etc/shadow; grpck -r /etc/group /etc/gshadow");
    EXPECT_EQ(checked.out.find("invalid"), std::string::npos) << checked.out;
    EXPECT_EQ(checked.err.find("invalid"), std::string::npos) << checked.err;
}

// Two writers at once: every change of both lands, ids stay unique.
TEST(account_files, two_writers_at_once_both_land)
{
    account_root r;
    std::string script;
    for (int i = 0; i < 10; i++)
        script += r.bin + "/adduser -D -H -h / kvwa" + std::to_string(i) + " & " + r.bin + "/adduser -D -H -h / kvwb" +
                  std::to_string(i) + " & " + r.bin + "/passwd " + (i % 2 ? "-u" : "-l") + " kvalice & wait; ";
    auto res = r.sh(script + "pwck -r /etc/passwd /etc/shadow && grpck -r /etc/group /etc/gshadow");
    EXPECT_EQ(res.status, 0) << res.out << res.err;
    std::set<std::string> uids;
    for (int i = 0; i < 10; i++)
        for (const char *w : {"kvwa", "kvwb"}) {
            std::string l = line_named(r.file("passwd"), w + std::to_string(i));
            ASSERT_FALSE(l.empty()) << w << i;
            EXPECT_TRUE(uids.insert(std::string(account_field(l, 2))).second) << l;
            EXPECT_FALSE(line_named(r.file("shadow"), w + std::to_string(i)).empty());
        }
    EXPECT_EQ(line_named(r.file("shadow"), "kvalice"), "kvalice::19000:0:99999:7:::");
    expect_well_formed(r);
}

// On a full disk the rewrite fails and the file stays as it was.
TEST(account_files, full_disk_keeps_the_old_file)
{
    account_root r;
    std::string before = r.file("shadow");
    std::string small = r.t / "small";
    mkdir(small.c_str(), 0755);
    auto res = host_sh("unshare --mount --propagation private sh -c " +
                       sh_quote("set -e; mount -t tmpfs -o size=64k kvfull " + small + "; mkdir " + small + "/u " + small +
                                "/w; cp -a " + r.etc + "/. " + small + "/u/; mount -t overlay overlay -o lowerdir=/etc,upperdir=" +
                                small + "/u,workdir=" + small + "/w /etc; dd if=/dev/zero of=" + small +
                                "/u/fill bs=1k count=64 2>/dev/null || true; set +e; " + r.bin +
                                "/passwd -d kvalice; echo status=$?; cat /etc/shadow > " + r.t.path +
                                "/after; ls /etc/shadow+ 2>&1"));
    EXPECT_NE(res.out.find("status=1"), std::string::npos) << res.out << res.err;
    EXPECT_NE(res.err.find("No space left on device"), std::string::npos) << res.err;
    EXPECT_NE(res.err.find("cannot update password file /etc/shadow"), std::string::npos) << res.err;
    EXPECT_NE(res.out.find("No such file"), std::string::npos) << "the work file is removed";
    EXPECT_EQ(read_file(r.t / "after"), before);
}
