// Logins on real terminals: getty and login started by init in a PID and
// mount namespace (driven through tmux), login's failures, su, sulogin and
// vlock on pseudo-terminals; the records read by the host's who and last.
#include "accounts_env.h"

#include "common/accounts.h"

#include <crypt.h>
#include <csignal>
#include <thread>

using namespace accounts_test;

namespace {

const char alice_password[] = "Wonder#Land7", root_password[] = "R00t&Branch";

// Alice's hash is of Debian's default kind, made by the C library.
std::string debian_default_hash(const char *password)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    struct crypt_data data = {};
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt))
        return "";
    const char *h = crypt_rn(password, salt, &data, sizeof data);
    return h ? h : "";
}

struct login_root : account_root {
    login_root() : account_root(hash_password(root_password, "$6$rootsaltroot"), debian_default_hash(alice_password))
    {
        write_file(etc + "/issue", "Welcome to \\n on \\l\n");
    }
    std::string who() { return host_sh("who -a " + t.path + "/run/utmp").out; }
    std::string last() { return host_sh("last -f " + t.path + "/wtmp").out; }
};

// A detached tmux session of a private socket.
struct tmux_pane {
    std::string sock = "kvlogin" + std::to_string(getpid());
    explicit tmux_pane(const std::string &command)
    {
        host_sh("tmux -L " + sock + " kill-server 2>/dev/null");
        auto r = host_sh("tmux -L " + sock + " new-session -d -x 400 -y 50 " + sh_quote("ASAN_OPTIONS=detect_leaks=0 " + command));
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // The pane's command (unshare, which takes the namespace's init with
    // it) is ended first: getty took the terminal, so the hang-up of the
    // pane no longer reaches it.
    ~tmux_pane()
    {
        std::string pid = host_sh("tmux -L " + sock + " display-message -p '#{pane_pid}'").out;
        if (int p = atoi(pid.c_str()); p > 0) {
            kill(p, SIGKILL);
            for (int i = 0; i < 600 && kill(p, 0) == 0; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        host_sh("tmux -L " + sock + " kill-server 2>/dev/null");
    }
    std::string screen() { return host_sh("tmux -L " + sock + " capture-pane -p -S -100").out; }
    void keys(const std::string &text) { host_sh("tmux -L " + sock + " send-keys -l " + sh_quote(text) + " \\; send-keys Enter"); }
    // Waits until the screen shows text n times; returns the screen.
    std::string wait_for(const std::string &text, size_t n = 1)
    {
        std::string s;
        for (int i = 0; i < 1200; i++) {
            s = screen();
            size_t count = 0;
            for (size_t at = 0; (at = s.find(text, at)) != std::string::npos; at += text.size())
                count++;
            if (count >= n)
                return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "never saw " << n << " x \"" << text << "\":\n" << s;
        return s;
    }
};

} // namespace

// init respawns getty on the pane's terminal; getty shows the issue file and
// runs login, whose shell starts in the home with a fresh environment; the
// session is in utmp and wtmp while it lasts and marked ended afterwards.
TEST(getty_login, whole_login_through_init_on_a_terminal)
{
    login_root r;
    std::string k = r.bin + "/";
    tmux_pane pane("unshare --pid --fork --kill-child --mount --propagation private sh -c " +
                   sh_quote(r.setup() + "mount -t proc proc /proc; T=$(tty); T=${T#/dev/}; echo \"$T::respawn:" + k +
                            "getty -l " + k + "login 38400 $T vt100\" > /etc/inittab; exec " + k + "init"));
    std::string s = pane.wait_for("login:");
    char host[256] = "";
    gethostname(host, sizeof host);
    EXPECT_NE(s.find("Welcome to " + std::string(host) + " on pts/"), std::string::npos) << s;
    EXPECT_NE(r.who().find("LOGIN"), std::string::npos) << r.who();
    pane.keys("kvalice");
    pane.wait_for("Password:");
    pane.keys(alice_password);
    // each line is typed at the shell's prompt ("...$>") that answers it
    pane.wait_for("$>");
    pane.keys("echo MARK:$HOME:$USER:$LOGNAME:$SHELL:$PATH:$TERM:$(pwd)");
    s = pane.wait_for("MARK:/", 1);
    EXPECT_NE(s.find("MARK:" + r.t / "home/alice:kvalice:kvalice:" + r.bin + "/sh:/bin:/usr/bin:vt100:" +
                     r.t / "home/alice"),
              std::string::npos)
        << s;
    EXPECT_EQ(s.find(alice_password), std::string::npos);
    std::string during = host_sh("who " + r.t.path + "/run/utmp").out;
    EXPECT_NE(during.find("kvalice  pts/"), std::string::npos) << during;
    // The host's last sees no process of the namespace's pid: "gone".
    EXPECT_NE(r.last().find("gone - no logout"), std::string::npos) << r.last();
    pane.wait_for("$>", 2);
    pane.keys("exit");
    pane.wait_for("login:", 2);
    std::string after = host_sh("who " + r.t.path + "/run/utmp").out;
    EXPECT_EQ(after.find("kvalice"), std::string::npos) << after;
    std::string last = r.last();
    EXPECT_NE(last.find("kvalice"), std::string::npos) << last;
    EXPECT_EQ(last.find("still logged in"), std::string::npos) << last;
    EXPECT_EQ(last.find("gone - no logout"), std::string::npos) << last;
}

// Unknown, locked and refused names are asked for a password like any
// other and answered alike, after the same delay; the third failure ends
// login with one warning in the authentication log.
TEST(getty_login, failures_look_alike_and_end_after_three)
{
    login_root r;
    write_file(r.etc + "/securetty", "# consoles only\nconsole\n");
    std::string passwd = r.file("passwd");
    write_file(r.etc + "/passwd", passwd + "kvlocked:!x:4210:4210::/:/bin/sh\n");
    pty_session s(r.in_namespace("exec " + r.bin + "/login"));
    for (const char *name : {"nosuch", "kvlocked", "root"}) {
        s.expect("login: ");
        s.type(std::string(name) + "\r");
        s.expect("Password: ");
        s.type(std::string(name == std::string("root") ? root_password : "guess") + "\r");
        s.expect("Login incorrect");
    }
    EXPECT_EQ(s.status(), 1);
    std::string log = read_file(r.t / "console");
    size_t first = log.find("invalid password for 'root' on 'pts/");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("invalid password", first + 1), std::string::npos) << log;
}

// Root logs in where securetty allows it; -f is refused to others; nologin
// keeps users out and lets root in.
TEST(getty_login, securetty_nologin_and_preauthentication)
{
    login_root r;
    write_file(r.etc + "/nologin", "Back soon\n");
    {
        pty_session s(r.in_namespace("exec " + r.bin + "/login"));
        s.expect("login: ");
        s.type("kvcarol\r"); // no password
        s.expect("Back soon");
        EXPECT_EQ(s.status(), 1);
    }
    {
        pty_session s(r.in_namespace("exec " + r.bin + "/login -f root"));
        s.expect("[Disconnect bypassed -- root login allowed.]");
        s.type("echo ROOT:$USER:$PATH\r");
        s.expect("ROOT:root:/sbin:/usr/sbin:/bin:/usr/bin");
        s.type("exit\r");
        EXPECT_EQ(s.status(), 0);
    }
    unlink((r.etc + "/nologin").c_str());
    auto refused = r.sh(account_root::as_user(ALICE) + r.bin + "/login -f root </dev/null");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "login: -f is for root only\r\n");
}

TEST(su, users_roots_and_shells)
{
    login_root r;
    std::string su = r.bin + "/su ", id = r.bin + "/id";
    std::string passwd = r.file("passwd");
    write_file(r.etc + "/passwd", passwd + "kvnoshell:x:4211:4211::/:/usr/sbin/nologin\nkvodd:x:4212:4212::/:/bin/sh\n");
    // kvodd's hash is of no kind that can be computed: no password matches.
    write_file(r.etc + "/shadow", r.file("shadow") + "kvnoshell::19000:0:99999:7:::\nkvodd:$9$nothing:19000::::::\n", 0640);
    struct {
        std::string who, args, password, shown;
        int status;
    } cases[] = {
        // root needs no password.
        {"", "kvalice -c '" + id + " -u; echo $HOME:$USER'", "", "4201\r\n" + r.t / "home/alice:kvalice", 0},
        {"", "- kvalice -c 'echo $USER:$PATH:$OLDMARK; pwd'", "", "kvalice:/bin:/usr/bin:\r\n" + r.t / "home/alice", 0},
        {"", "-m kvalice -c 'echo $HOME:$OLDMARK'", "", "/root:kept", 0},
        // A user gives the target's password; the real uid decides.
        {account_root::as_user(BOB), "kvalice -c '" + id + " -u'", alice_password, "4201", 0},
        {account_root::as_user(BOB), "-l root -c 'echo in'", "wrong", "su: incorrect password", 1},
        {account_root::as_user(BOB), "nosuch", "", "su: unknown id: nosuch", 1},
        {account_root::as_user(BOB), "kvodd -c 'echo in'", "$9$nothing", "su: incorrect password", 1},
        {account_root::as_user(BOB), "-s /bin/sh kvnoshell -c 'echo in'", "", "su: using restricted shell", 1},
    };
    for (auto &c : cases) {
        pty_session s(r.in_namespace("HOME=/root OLDMARK=kept exec " + c.who + su + c.args));
        if (!c.password.empty()) {
            s.expect("Password: ");
            s.type(c.password + "\r");
        }
        s.expect(c.shown);
        EXPECT_EQ(s.status(), c.status) << c.args << "\n" << s.screen;
    }
}

TEST(sulogin, control_d_timeout_wrong_and_right_passwords)
{
    login_root r;
    std::string prompt = "(or type Control-D for normal startup):";
    {
        pty_session s(r.in_namespace("exec " + r.bin + "/sulogin"));
        s.expect(prompt);
        s.type("\x04");
        s.expect("Normal startup");
        EXPECT_EQ(s.status(), 0);
    }
    {
        pty_session s(r.in_namespace("exec " + r.bin + "/sulogin -t 1"));
        s.expect("Normal startup");
        EXPECT_EQ(s.status(), 0);
    }
    {
        pty_session s(r.in_namespace("SUSHELL=" + r.bin + "/sh exec " + r.bin + "/sulogin"));
        s.expect(prompt);
        s.type("wrong\r");
        s.expect("sulogin: login incorrect");
        s.expect(prompt);
        s.type(std::string(root_password) + "\r");
        s.expect("System Maintenance Mode");
        s.type("echo SHELL-$0\r");
        s.expect("SHELL--sh");
        s.type("exit\r");
        EXPECT_EQ(s.status(), 0);
    }
    auto no_tty = r.sh(r.bin + "/sulogin </dev/null >/dev/null");
    EXPECT_EQ(no_tty.status, 1);
    EXPECT_EQ(no_tty.err, "") << "without a terminal the message goes to syslog only";
}

TEST(vlock, unlocks_only_with_the_users_password)
{
    login_root r;
    pty_session s(r.in_namespace("exec " + account_root::as_user(ALICE) + r.bin + "/vlock"));
    s.expect("This terminal is locked by kvalice.");
    s.expect("Password: ");
    s.type(std::string(root_password) + "\r");
    s.expect("Incorrect password");
    s.expect("Password: ");
    s.type(std::string(alice_password) + "\r");
    EXPECT_EQ(s.status(), 0);
    auto all = r.sh(r.bin + "/vlock -a </dev/null");
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.err, "vlock: not a virtual console\n");
}
