// The privilege file of a set-uid kovanix: every rule form, the ownership
// checks and parse errors, run as users of a test root.
#include "accounts_env.h"

using namespace accounts_test;

namespace {

struct priv_case {
    std::string conf;  // the file's text (empty: no file)
    mode_t mode;       // its mode
    unsigned owner;    // its owner
    unsigned user;     // who runs
    std::string applet;
    std::string out, err;
    int status;
};

} // namespace

TEST(privilege_file, rules_checks_and_parse_errors)
{
    account_root r;
    const std::string none = "uid=4201(kvalice) gid=4201(kvalice) groups=4201(kvalice)\n";
    const std::string as_root = "uid=4201(kvalice) gid=4201(kvalice) euid=0(root) egid=0(root) groups=4201(kvalice),0(root)\n";
    const std::string parse = "Parse error in /etc/kovanix.conf, line ";
    priv_case cases[] = {
        // No file: the table's rule (id drops privileges).
        {"", 0644, 0, ALICE, "id", none, "", 0},
        {"[SUID]\nid = ssx root.root\n", 0644, 0, ALICE, "id", as_root, "", 0},
        {"[suid]\n  id=ssx 0.0   # comment\n", 0644, 0, ALICE, "id", as_root, "", 0},
        // User only: the group stays the real one.
        {"[SUID]\nid = sxx root.root\n", 0644, 0, ALICE, "id",
         "uid=4201(kvalice) gid=4201(kvalice) euid=0(root) groups=4201(kvalice)\n", "", 0},
        // The later line for an applet decides.
        {"[SUID]\nid = ssx root.root\nid = --x root.root\n", 0644, 0, ALICE, "id", none, "", 0},
        // The owner's triplet, the group's (by its member list), the others'.
        {"[SUID]\nid = S-x kvalice.root\n", 0644, 0, ALICE, "id", "", "id: you have no permission to run this applet!\n", 1},
        {"[SUID]\nid = S-x kvalice.root\n", 0644, 0, BOB, "id",
         "uid=4202(kvbob) gid=4202(kvbob) euid=4201(kvalice) groups=4202(kvbob)\n", "", 0},
        {"[SUID]\nid = sx- root.staff\n", 0644, 0, BOB, "id",
         "uid=4202(kvbob) gid=4202(kvbob) euid=0(root) groups=4202(kvbob)\n", "", 0},
        {"[SUID]\nid = sx- root.staff\n", 0644, 0, ALICE, "id", "", "id: you have no permission to run this applet!\n", 1},
        // Unknown applets and other sections are skipped.
        {"[other]\nanything at all\n[SUID]\nnosuch = ssx root.root\nid = ssx 0.root\n", 0644, 0, ALICE, "id", as_root, "", 0},
        // A file others may write, or not owned by root, is ignored.
        {"[SUID]\nid = ssx root.root\n", 0664, 0, ALICE, "id", none, "", 0},
        {"[SUID]\nid = ssx root.root\n", 0644, ALICE, ALICE, "id", none, "", 0},
        // Parse errors name the line; no applet keeps privileges.
        {"[SUID]\nid = sx root.0\n", 0644, 0, ALICE, "id", none, parse + "2: mode\n", 0},
        {"[SUID]\nid = ssx root\n", 0644, 0, ALICE, "id", none, parse + "2: <uid>.<gid>\n", 0},
        {"[SUID]\nid = ssxroot.root\n", 0644, 0, ALICE, "id", none, parse + "2: <uid>.<gid>\n", 0},
        {"[SUID]\nid = ssx nosuchuser.root\n", 0644, 0, ALICE, "id", none, parse + "2: user\n", 0},
        {"[SUID]\nid = ssx root.nosuchgroup\n", 0644, 0, ALICE, "id", none, parse + "2: group\n", 0},
        {"[SUID]\n= ssx root.root\n", 0644, 0, ALICE, "id", none, parse + "2: keyword\n", 0},
        {"[SUID]\nid ssx root.root\n", 0644, 0, ALICE, "id", none, parse + "2: keyword\n", 0},
        {"id = ssx root.root\n", 0644, 0, ALICE, "id", none, parse + "1: keyword outside section\n", 0},
        {"[SUID\n", 0644, 0, ALICE, "id", none, parse + "1: section header\n", 0},
        {"[ ]\n", 0644, 0, ALICE, "id", none, parse + "1: section header\n", 0},
        {"[SUID]\nid = ssx root.root\n# " + std::string(300, 'x') + "\n", 0644, 0, ALICE, "id", none,
         parse + "3: line too long\n", 0},
        {"[SUID]\nid = ssx root.root\nsh = sTx root.root\n", 0644, 0, ALICE, "id", none, parse + "3: mode\n", 0},
        // A line of 255 characters is fine, and the last line needs no newline.
        {"[SUID]\nid = ssx root.root #" + std::string(235, 'x') + "\n[x]", 0644, 0, ALICE, "id", as_root, "", 0},
        // Root never reads the file.
        {"garbage\n", 0644, 0, 0, "id", "uid=0(root) gid=0(root) groups=0(root)\n", "", 0},
    };
    for (auto &c : cases) {
        std::string path = r.etc + "/kovanix.conf";
        unlink(path.c_str());
        if (!c.conf.empty()) {
            write_file(path, c.conf, c.mode);
            chmod(path.c_str(), c.mode);
            EXPECT_EQ(chown(path.c_str(), c.owner, 0), 0);
        }
        std::string who = c.user ? account_root::as_user(c.user) : "";
        auto res = r.sh(who + r.bin + "/" + c.applet);
        EXPECT_EQ(res.out, c.out) << c.conf;
        EXPECT_EQ(res.err, c.err) << c.conf;
        EXPECT_EQ(res.status, c.status) << c.conf;
    }
}

// With the file active the table's rules no longer count: passwd (which
// the table wants run as root) runs with the user's own ids.
TEST(privilege_file, active_file_without_a_rule_drops_privileges)
{
    account_root r;
    write_file(r.etc + "/kovanix.conf", "[SUID]\nid = ssx root.root\n");
    auto res = r.sh(account_root::as_user(ALICE) + r.bin + "/passwd </dev/null");
    EXPECT_EQ(res.err.find("applet requires root privileges"), std::string::npos) << res.err;
    EXPECT_NE(res.err.find("no record of kvalice in /etc/shadow"), std::string::npos) << res.err;
    unlink((r.etc + "/kovanix.conf").c_str());
    res = r.sh(account_root::as_user(ALICE) + r.bin + "/passwd -d kvalice </dev/null");
    EXPECT_NE(res.err.find("Usage: passwd"), std::string::npos) << res.err;
}
