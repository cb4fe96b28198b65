// Terminal and console tools: stty and tty on pseudo-terminals the test
// opens itself (compared with GNU stty and tty), clear and reset, and the
// virtual-console tools on the machine's own consoles.
#include "harness/harness.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/keyboard.h>
#include <linux/vt.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string sq(const std::string &s) { return "'" + s + "'"; }
std::string KV() { return sq(kovanix_bin) + " "; }

// A pseudo-terminal pair; the master stays open while the test runs.
struct pty {
    int master = -1;
    std::string slave;
    pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave = ptsname(master);
    }
    ~pty()
    {
        if (master >= 0)
            close(master);
    }
};

TEST(Stty, ShowsLikeCoreutils)
{
    pty p;
    ASSERT_FALSE(p.slave.empty());
    struct {
        std::string setup; // applied with GNU stty first
        std::string args;
    } cases[] = {
        {"sane", "-a"}, {"sane", "-g"}, {"sane", ""}, {"raw", ""}, {"raw", "-a"}, {"-echo -icanon min 3 time 7", ""},
        {"intr ^A quit undef erase ^H", ""}, {"intr ^A quit undef erase ^H", "-a"}, {"9600", ""},
        {"ispeed 2400 ospeed 4800", ""}, {"ispeed 2400 ospeed 4800", "-a"}, {"rows 30 cols 100", "-a"},
        {"evenp", ""}, {"cs7 parodd cstopb", "-a"}, {"-opost tab3 cr2 nl1 ofill", ""}, {"line 2", ""},
        {"intr 255", "-a"}, {"eof 0x7f kill 200", ""}, {"sane", "speed"}, {"rows 12 cols 34", "size"},
    };
    for (auto &c : cases) {
        for (const char *cols : {"80", "50"}) {
            host_sh("stty -F " + p.slave + " sane " + c.setup);
            run_options o = {.env = {std::string("COLUMNS=") + cols}};
            auto a = host_sh(KV() + "stty -F " + p.slave + " " + c.args, o);
            auto b = host_sh("stty -F " + p.slave + " " + c.args, o);
            EXPECT_EQ(a.out, b.out) << c.setup << " / " << c.args << " / " << cols << a.err;
            EXPECT_EQ(a.status, b.status) << c.setup << " / " << c.args;
        }
    }
    // Standard input is the default device.
    host_sh("stty -F " + p.slave + " sane");
    auto a = host_sh(KV() + "stty -a < " + p.slave);
    auto b = host_sh("stty -a < " + p.slave);
    EXPECT_EQ(a.out, b.out);
}

TEST(Stty, SetsLikeCoreutils)
{
    // Settings made by ours are read back with GNU stty -g and compared
    // with those GNU stty makes itself.
    pty p;
    ASSERT_FALSE(p.slave.empty());
    const char *settings[] = {
        "raw", "-raw", "cooked", "cbreak", "-cbreak", "evenp", "parity", "oddp", "-evenp", "-parity", "nl", "-nl",
        "ek", "pass8", "-pass8", "litout", "-litout", "crt", "dec", "tabs", "-tabs", "lcase", "-lcase", "sane",
        "-echo", "echo -echoe echonl", "-isig -iexten", "igncr -icrnl inlcr", "ixoff -ixon ixany", "-opost onlret",
        "cs5", "cs6 cstopb", "parenb -parodd", "cmspar", "clocal -hupcl", "-cread", "crtscts", "istrip inpck parmrk",
        "ignbrk -brkint ignpar", "iutf8 -imaxbel", "noflsh tostop echoprt -echoctl -echoke flusho",
        "intr ^X", "quit ^-", "erase undef", "kill x", "eof 4", "eol 0x10", "eol2 ^?", "start ^A stop ^B",
        "susp ^Y rprnt ^R werase ^W lnext ^V discard ^O", "swtch ^Z", "min 9 time 20", "line 3",
        "300", "115200", "ispeed 9600", "ospeed 19200", "0",
        "ocrnl onocr ofdel olcuc", "nl1 cr3 tab1 bs1 vt1 ff1", "-crterase -ctlecho -crtkill -prterase",
        "hup -tandem", "-hup tandem",
    };
    for (const char *s : settings) {
        host_sh("stty -F " + p.slave + " sane");
        auto a = host_sh(KV() + "stty -F " + p.slave + " " + s + "; echo $?; stty -F " + p.slave + " -g");
        if (device_build() && !strcmp(s, "cmspar")) {
            // qemu's termios translation has no CMSPAR: the bit is lost on
            // the way, and stty finds and reports that.
            EXPECT_EQ(a.out.substr(0, 2), "1\n");
            EXPECT_EQ(a.err, "stty: " + p.slave + ": unable to perform all requested operations\n");
            continue;
        }
        host_sh("stty -F " + p.slave + " sane");
        auto b = host_sh("stty -F " + p.slave + " " + s + "; echo $?; stty -F " + p.slave + " -g");
        EXPECT_EQ(a.out, b.out) << s << a.err;
    }
    // The saved form restores every setting at once.
    host_sh("stty -F " + p.slave + " raw -echo intr ^B 1200 rows 5");
    std::string saved = host_sh("stty -F " + p.slave + " -g").out;
    saved.pop_back();
    host_sh("stty -F " + p.slave + " sane 38400");
    auto r = run({"stty", "-F", p.slave, saved});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(host_sh("stty -F " + p.slave + " -g").out, saved + "\n");
    // rows and cols set the window size.
    r = run({"stty", "-F", p.slave, "rows", "33", "cols", "77"});
    EXPECT_EQ(host_sh("stty -F " + p.slave + " size").out, "33 77\n");
    r = run({"stty", "-F", p.slave, "columns", "78"});
    EXPECT_EQ(host_sh("stty -F " + p.slave + " size").out, "33 78\n");
}

TEST(Stty, Errors)
{
    pty p;
    ASSERT_FALSE(p.slave.empty());
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"bogus"}, "stty: invalid argument 'bogus'\n"},
        {{"-cs8"}, "stty: invalid argument '-cs8'\n"},
        {{"-sane"}, "stty: invalid argument '-sane'\n"},
        {{"12345"}, "stty: invalid argument '12345'\n"},
        {{"intr"}, "stty: missing argument to 'intr'\n"},
        {{"intr", "abc"}, "stty: invalid argument 'abc'\n"},
        {{"intr", "256"}, "stty: invalid argument '256'\n"},
        {{"min", "300"}, "stty: number 300 is not in 0..255 range\n"},
        {{"ispeed", "7"}, "stty: invalid argument '7'\n"},
        {{"rows", "x"}, "stty: invalid number 'x'\n"},
        {{"1:2:3"}, "stty: invalid argument '1:2:3'\n"},
        {{"-a", "-g"}, "stty: the options for verbose and stty-readable output styles are mutually exclusive\n"},
        {{"-a", "raw"}, "stty: when specifying an output style, modes may not be set\n"},
    };
    for (auto &c : cases) {
        std::vector<std::string> argv = {"stty", "-F", p.slave};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run(argv);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    auto r = run({"stty"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "stty: standard input: Inappropriate ioctl for device\n");
    r = run({"stty", "-F", "/no/such/tty"});
    EXPECT_EQ(r.err, "stty: can't open '/no/such/tty': No such file or directory\n");
    r = run({"stty", "-F"});
    EXPECT_NE(r.err.find("Usage: stty"), std::string::npos);
}

TEST(Tty, NamesTheTerminal)
{
    pty p;
    ASSERT_FALSE(p.slave.empty());
    for (std::string args : {"", "-s"}) {
        auto a = host_sh(KV() + "tty " + args + " < " + p.slave);
        auto b = host_sh("tty " + args + " < " + p.slave);
        EXPECT_EQ(a.out, b.out) << args;
        EXPECT_EQ(a.status, b.status) << args;
        a = host_sh(KV() + "tty " + args + " < /dev/null");
        b = host_sh("tty " + args + " < /dev/null");
        EXPECT_EQ(a.out, b.out) << args;
        EXPECT_EQ(a.status, b.status) << args;
    }
    EXPECT_EQ(host_sh(KV() + "tty < " + p.slave).out, p.slave + "\n");
    EXPECT_EQ(run({"tty", "x"}).status, 2);
    EXPECT_EQ(run({"tty", "-x"}).status, 2);
}

TEST(Screen, ClearAndReset)
{
    auto r = run({"clear"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\033[H\033[J");
    r = run({"reset"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\033c\033(B\033[m\033[J\033[?25h");
    // On a terminal, reset also restores the sane line settings.
    pty p;
    ASSERT_FALSE(p.slave.empty());
    host_sh("stty -F " + p.slave + " raw -echo intr ^A; stty -F " + p.slave + " sane");
    std::string sane = host_sh("stty -F " + p.slave + " -g").out;
    host_sh("stty -F " + p.slave + " raw -echo intr ^A");
    auto s = host_sh(KV() + "reset < " + p.slave + " > /dev/null; echo $?; stty -F " + p.slave + " -g");
    EXPECT_EQ(s.out, "0\n" + sane);
}

// The virtual consoles of the machine: /dev/tty0 must be there for the
// tests of real behaviour; without it they fail and say why.
int open_console()
{
    int fd = open("/dev/tty0", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        ADD_FAILURE() << "no virtual console to test on: /dev/tty0: " << strerror(errno);
    return fd;
}

struct vt_stat console_state(int fd)
{
    struct vt_stat st = {};
    EXPECT_EQ(ioctl(fd, VT_GETSTATE, &st), 0) << "VT_GETSTATE: " << strerror(errno);
    return st;
}

TEST(Console, ArgumentsAndErrors)
{
    struct {
        std::vector<std::string> argv;
        std::string err;
    } cases[] = {
        {{"chvt", "0"}, "chvt: number 0 is not in 1..63 range\n"},
        {{"chvt", "64"}, "chvt: number 64 is not in 1..63 range\n"},
        {{"chvt", "x"}, "chvt: invalid number 'x'\n"},
        {{"deallocvt", "0"}, "deallocvt: number 0 is not in 1..63 range\n"},
        {{"deallocvt", "-1"}, "deallocvt: invalid option -- '1'\nKovanix"},
        {{"openvt", "-c", "99", "true"}, "openvt: number 99 is not in 1..63 range\n"},
        {{"chvt"}, "Kovanix"},
        {{"chvt", "1", "2"}, "Kovanix"},
        {{"deallocvt", "1", "2"}, "Kovanix"},
        {{"loadkmap", "x"}, "Kovanix"},
        {{"openvt", "-x"}, "openvt: invalid option -- 'x'\nKovanix"},
    };
    for (auto &c : cases) {
        auto r = run(c.argv);
        EXPECT_EQ(r.status, 1) << c.argv[0] << " " << c.argv.size();
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.argv[0];
    }
    // Without any console: every device and standard descriptor fails the
    // keyboard test (in a mount namespace with an empty /dev).
    auto r = host_sh("exec unshare --mount --propagation private sh -c 'mount -t tmpfs none /dev && exec " + KV() +
                     "chvt 1' < /dev/null > /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "chvt: can't open console\n");
    for (std::string input : std::vector<std::string>{"", "bkeymap", "notakeymap" + std::string(300, 'x'), "bkeymap" + std::string(10, '\1')}) {
        auto k = run({"loadkmap"}, {.input = input});
        EXPECT_EQ(k.status, 1);
        EXPECT_EQ(k.err, "loadkmap: not a valid binary keymap\n");
    }
}

TEST(Console, SwitchesOpensAndFrees)
{
    int fd = open_console();
    if (fd < 0)
        return;
    struct vt_stat before = console_state(fd);
    unsigned other = before.v_active == 1 ? 2 : 1;
    auto r = run({"chvt", std::to_string(other)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(console_state(fd).v_active, other);
    r = run({"chvt", std::to_string(before.v_active)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(console_state(fd).v_active, before.v_active);

    // openvt on a free console: the command runs there with it as its
    // terminal; deallocvt frees it afterwards.
    temp_dir t;
    int vt = 0;
    ASSERT_EQ(ioctl(fd, VT_OPENQRY, &vt), 0);
    ASSERT_GT(vt, 0);
    std::string out = t / "out";
    r = run({"openvt", "-c", std::to_string(vt), "-w", "sh", "-c", "tty > " + out + "; exit 3"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(read_file(out), "/dev/tty" + std::to_string(vt) + "\n");
    r = run({"deallocvt", std::to_string(vt)});
    EXPECT_EQ(r.status, 0) << r.err;
    // -s -w: switch there and back, and free it.
    r = run({"openvt", "-s", "-w", "sh", "-c", "tty > " + out});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string name = read_file(out);
    EXPECT_EQ(name.rfind("/dev/tty", 0), 0u) << name;
    EXPECT_EQ(console_state(fd).v_active, before.v_active);
    // The active console cannot be freed.
    r = run({"deallocvt", std::to_string(before.v_active)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "deallocvt: VT_DISALLOCATE: Device or resource busy\n");
    close(fd);
}

TEST(Console, LoadsKeymaps)
{
    int fd = open_console();
    if (fd < 0)
        return;
    // The current plain keymap, then the same with one key changed.
    std::vector<uint16_t> keys(NR_KEYS);
    for (unsigned i = 0; i < NR_KEYS; i++) {
        struct kbentry e = {0, (unsigned char)i, 0};
        ASSERT_EQ(ioctl(fd, KDGKBENT, &e), 0) << strerror(errno);
        keys[i] = e.kb_value;
    }
    auto keymap = [](const std::vector<uint16_t> &k) {
        std::string m = "bkeymap";
        std::string flags(MAX_NR_KEYMAPS, '\0');
        flags[0] = 1;
        m += flags;
        m.append(reinterpret_cast<const char *>(k.data()), k.size() * 2);
        return m;
    };
    const unsigned key = 87; // F11 on a PC keyboard
    std::vector<uint16_t> changed = keys;
    changed[key] = uint16_t(K(KT_LATIN, 'q'));
    auto r = run({"loadkmap"}, {.input = keymap(changed)});
    if (device_build()) {
        // qemu-user does not pass KDSKBENT on to the kernel: loadkmap must
        // say so, and the keymap stays as it was.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "loadkmap: KDSKBENT: Function not implemented\n");
        struct kbentry e = {0, (unsigned char)key, 0};
        ASSERT_EQ(ioctl(fd, KDGKBENT, &e), 0);
        EXPECT_EQ(e.kb_value, keys[key]);
        close(fd);
        return;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    struct kbentry e = {0, (unsigned char)key, 0};
    ASSERT_EQ(ioctl(fd, KDGKBENT, &e), 0);
    EXPECT_EQ(e.kb_value, changed[key]);
    r = run({"loadkmap"}, {.input = keymap(keys)});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(ioctl(fd, KDGKBENT, &e), 0);
    EXPECT_EQ(e.kb_value, keys[key]);
    // Whatever happened, the machine keeps its keymap.
    e.kb_value = keys[key];
    ioctl(fd, KDSKBENT, &e);
    close(fd);
}

} // namespace
