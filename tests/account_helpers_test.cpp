// The password strength rules and the issue file's escapes, and getty's
// line handling on a pseudo-terminal: speeds, a break, parity and the
// modes it leaves for login.
#include "accounts_env.h"

#include "common/accounts.h"

#include <sys/utsname.h>

using namespace accounts_test;

namespace {

// What a routine writes to standard output.
template <typename F>
std::string stdout_of(F f)
{
    temp_dir t;
    fflush(stdout);
    int saved = dup(1), fd = open((t / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    f();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return read_file(t / "out");
}

} // namespace

TEST(account_helpers, password_strength_rules)
{
    char host[256] = "";
    gethostname(host, sizeof host);
    struct passwd pw = {};
    pw.pw_name = const_cast<char *>("alice");
    pw.pw_gecos = const_cast<char *>("Wonderland Resident");
    struct {
        const char *old_pw;
        std::string new_pw, reason; // empty reason: accepted
    } cases[] = {
        {nullptr, "", "too short"},
        {nullptr, "Ab1#x", "too short"},
        {nullptr, "xALICEx", "similar to username"},
        {nullptr, "ecila99", "similar to username"},
        {nullptr, "resident", "similar to gecos"},
        {nullptr, std::string("Xx") + host + "12#z", "similar to hostname"},
        {nullptr, "aaaaab", "too many similar characters"},
        {nullptr, "abcdef", "too weak"},
        {nullptr, "abcdefghijk", "too weak"},
        {nullptr, "abcdefghijkl", ""},
        {nullptr, "Ab1#xy", ""},
        {nullptr, "Abcdefgh12", ""},
        {"Tr0ub4dor&3", "xTr0ub4dor&3", "similar to old password"},
        {"", "Tr0ub4dor&3", ""},
    };
    for (auto &c : cases) {
        int r = 0;
        std::string out = stdout_of([&] { r = password_obscure(c.old_pw, c.new_pw.c_str(), &pw); });
        EXPECT_EQ(r, c.reason.empty() ? 0 : 1) << c.new_pw;
        EXPECT_EQ(out, c.reason.empty() ? "" : "Bad password: " + c.reason + "\n") << c.new_pw;
    }
}

TEST(account_helpers, issue_file_escapes)
{
    temp_dir t;
    write_file(t / "issue", "Welcome to \\n on \\l\n%s %m %r \\q%%\\");
    struct utsname u;
    uname(&u);
    std::string out = stdout_of([&] { show_issue_file((t / "issue").c_str(), "ttyS0"); });
    EXPECT_EQ(out, "\r\nWelcome to " + std::string(u.nodename) + " on ttyS0\n\r" + u.sysname + " " + u.machine + " " +
                       u.release + " q%");
    EXPECT_EQ(stdout_of([&] { show_issue_file((t / "none").c_str(), "x"); }), "\r\n");
}

// getty on a terminal: a break switches to the next speed and prompts
// again; a name typed with the eighth bit as odd parity and ended by a
// carriage return reaches login with even parity, 7 bits and CR/LF
// translation.
TEST(getty, speeds_break_parity_and_the_modes_for_login)
{
    account_root r;
    write_file(r.etc + "/issue", "ISSUE\n");
    std::string report = r.t / "login.sh";
    write_file(report, "#!/bin/sh\necho \"ARGS $*\"; echo \" $(stty -a | tr -s ' ;\\n' ' ')\"; echo END\n", 0755);
    pty_session s(r.in_namespace("exec " + r.bin + "/getty -l " + report + " 115200,9600 - vt100"));
    s.expect("login: ");
    auto speed = [&] { return host_sh("stty -F " + std::string(ptsname(s.master)) + " speed").out; };
    EXPECT_EQ(speed(), "115200\n");
    s.type(std::string(1, '\0'));
    s.expect("ISSUE");
    s.expect("login: ");
    EXPECT_EQ(speed(), "9600\n");
    // 'k' has 4 bits set among its low seven: with the eighth bit the
    // byte has odd parity, which records even parity.
    s.type(std::string("\xebv") + "x\b\r");
    s.expect("END");
    EXPECT_NE(s.screen.find("ARGS -- kv"), std::string::npos) << s.screen;
    // A pseudo-terminal keeps 8 bits without a parity bit whatever is asked
    // (the kernel's pty driver forces it); the input side shows the parity.
    for (const char *mode : {"speed 9600", "-parodd", "istrip", "inpck", "icrnl", "onlcr", "icanon", "echo", "erase = ^H"})
        EXPECT_NE(s.screen.find(std::string(" ") + mode + " "), std::string::npos) << mode << "\n" << s.screen;
}
