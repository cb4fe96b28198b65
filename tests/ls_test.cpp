// ls: golden output under TZ=UTC with fixed times, the one-per-line forms
// side by side with GNU ls, colour and width on a pseudo-terminal.
#include "harness/harness.h"

#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Ls : testing::Test {
    temp_dir t;
    void sh(const std::string &script)
    {
        auto r = host_sh("umask 022; " + script, {.cwd = t.path});
        ASSERT_EQ(r.status, 0) << script << "\n" << r.err;
    }
    run_result ls(std::vector<std::string> args, const std::string &cwd = "")
    {
        args.insert(args.begin(), "ls");
        return run(args, {.env = {"TZ=UTC", "LC_ALL=C", "COLUMNS=80"}, .cwd = cwd.empty() ? t.path : cwd});
    }
    std::string gnu(const std::string &args)
    {
        return host_sh("TZ=UTC LC_ALL=C ls " + args, {.cwd = t.path}).out;
    }
    // The blank-separated words of a command line.
    static std::vector<std::string> words(const std::string &line)
    {
        std::vector<std::string> v;
        for (size_t pos = 0, sp; pos < line.size(); pos = sp + 1) {
            sp = line.find(' ', pos);
            if (sp == std::string::npos)
                sp = line.size();
            v.push_back(line.substr(pos, sp - pos));
        }
        return v;
    }
    // The short date of a time as ls shows it: month, day and clock or year.
    static std::string short_date(time_t when, bool clock)
    {
        char buf[32];
        struct tm tm;
        gmtime_r(&when, &tm);
        strftime(buf, sizeof buf, clock ? "%b %e %H:%M" : "%b %e  %Y", &tm);
        return buf;
    }
};

TEST_F(Ls, LongForm)
{
    sh("printf 12345 > f1 && : > exe && chmod 0755 exe && chown 1234:4321 exe && mknod -m 0644 dev c 1 3 &&"
       " ln -s f1 link && head -c 1536 /dev/zero > big && mkfifo -m 0600 fifo &&"
       " touch -h -d '2001-02-03 04:05:06 UTC' f1 exe dev link big fifo");
    auto r = ls({"-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // A directory's listing begins with its total of 1 KiB blocks.
    long long blocks = 0;
    for (const char *n : {"f1", "exe", "dev", "link", "big", "fifo"}) {
        struct stat lst;
        ASSERT_EQ(lstat((t / n).c_str(), &lst), 0);
        blocks += lst.st_blocks;
    }
    EXPECT_EQ(r.out, "total " + std::to_string(blocks / 2) + "\n"
                     "-rw-r--r--    1 root     root         1536 Feb  3  2001 big\n"
                     "crw-r--r--    1 root     root       1,   3 Feb  3  2001 dev\n"
                     "-rwxr-xr-x    1 1234     4321            0 Feb  3  2001 exe\n"
                     "-rw-r--r--    1 root     root            5 Feb  3  2001 f1\n"
                     "prw-------    1 root     root            0 Feb  3  2001 fifo\n"
                     "lrwxrwxrwx    1 root     root            2 Feb  3  2001 link -> f1\n");
    r = ls({"-lnhF", "big", "exe", "link"});
    EXPECT_EQ(r.out, "-rw-r--r--    1 0        0            1.5k Feb  3  2001 big\n"
                     "-rwxr-xr-x    1 1234     4321            0 Feb  3  2001 exe*\n"
                     "lrwxrwxrwx    1 0        0               2 Feb  3  2001 link -> f1\n");
    r = ls({"-le", "f1"});
    EXPECT_EQ(r.out, "-rw-r--r--    1 root     root            5 Feb  3  2001 Sat Feb  3 04:05:06 2001 f1\n");
    // Outside the long form -n, -e and the owners are dropped.
    r = ls({"-1ne", "f1"});
    EXPECT_EQ(r.out, "f1\n");
    struct stat st;
    ASSERT_EQ(stat((t / "big").c_str(), &st), 0);
    r = ls({"-1is", "big"});
    char want[64];
    snprintf(want, sizeof want, "%7llu %4lld big\n", (unsigned long long)st.st_ino, (long long)st.st_blocks / 2);
    EXPECT_EQ(r.out, want);
}

TEST_F(Ls, ClockOrYear)
{
    time_t now = time(nullptr);
    const struct {
        long offset;
        bool clock;
    } cases[] = {{-600, true}, {600, true}, {-200L * 86400, false}, {3600, false}};
    for (auto c : cases) {
        time_t when = now + c.offset;
        sh("touch -d @" + std::to_string(when) + " f");
        auto r = ls({"-l", "f"});
        EXPECT_EQ(r.out.substr(43), short_date(when, c.clock) + " f\n") << c.offset;
    }
}

TEST_F(Ls, Columns)
{
    sh("touch a bb ccc dddd e");
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-C", "-w", "13"}, "a     dddd\nbb    e\nccc\n"},
        {{"-Cx", "-w", "13"}, "a     bb\nccc   dddd\ne\n"},
        {{"-C", "-w", "13", "-T", "0"}, "a   ccc e\nbb  dddd\n"},
        {{"-C", "-w", "11"}, "a\nbb\nccc\ndddd\ne\n"},
        {{"-C", "-w", "80"}, "a     bb    ccc   dddd  e\n"},
        {{"-Cp", "-w", "80", "-T", "1"}, "a    bb   ccc  dddd e\n"},
    };
    for (auto &c : cases) {
        auto r = ls(c.args);
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    }
    // Without a terminal the default is one name per line.
    EXPECT_EQ(ls({}).out, "a\nbb\nccc\ndddd\ne\n");
}

TEST_F(Ls, OptionsApplyInTableOrder)
{
    sh("touch .hidden big small && head -c 100 /dev/zero > big && "
       "touch -d '2001-01-01' big && touch -d '2002-01-01' small && "
       "touch -a -d '2003-01-01' big && touch -a -d '2000-01-01' small && "
       "chmod 0600 small && sleep 0.05 && chmod 0600 big");
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-1", "-a", "-x"}, "big\nsmall\n"},              // -x undoes -a
        {{"-1", "-A", "-x"}, ".hidden\nbig\nsmall\n"},      // -A comes after -x
        {{"-1S"}, "big\nsmall\n"},
        {{"-1t"}, "small\nbig\n"},
        {{"-1tr"}, "big\nsmall\n"},
        {{"-1cS", "big", "small"}, "big\nsmall\n"},        // status-change time wins over size
        {{"-1Sc", "big", "small"}, "big\nsmall\n"},
        {{"-1tu", "big", "small"}, "big\nsmall\n"},        // access time
        {{"-1cu", "big", "small"}, "big\nsmall\n"},
        {{"-lcu", "big"}, "-rw-------    1 root     root          100 Jan  1  2003 big\n"},
        {{"-1aR"}, ".:\n.\n..\n.hidden\nbig\nsmall\n"},    // never into . or ..
        {{"-1dR", "."}, ".\n"},
    };
    for (auto &c : cases) {
        auto r = ls(c.args);
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(Ls, OnePerLineAsGnuLs)
{
    sh("mkdir -p d/sub/deeper e && echo 12 > d/f && echo 1 > d/g && echo 123 > h && : > d/sub/x &&"
       " ln -s h sym && mkfifo d/p && chmod 0755 d/g && touch .dot d/.dot2 &&"
       " touch -d '2001-01-01' d/f && touch -d '2002-01-01' d/g h && touch -d '2003-01-01' d/sub");
    for (const char *args : {"-1", "-1a", "-1A", "-1r", "-1t", "-1S", "-1Sr", "-1tr", "-1R", "-1RA", "-1F", "-1p",
                             "-1 h d e", "-1 d e", "-1d d e h", "-1R d h", "-1F d", "-1L sym d/f"}) {
        std::vector<std::string> argv = words(args);
        auto r = ls(argv);
        EXPECT_EQ(r.out, gnu(args)) << args;
        EXPECT_EQ(r.status, 0) << args;
    }
}

TEST_F(Ls, Colour)
{
    sh("mkdir d && : > f && : > x && chmod 0755 x && ln -s d l && ln -s nowhere dangling && mkfifo p");
    auto r = ls({"--color=always", "-1F"});
    EXPECT_EQ(r.out, "\x1b[1;34md\x1b[0m/\n"
                     "\x1b[1;36mdangling\x1b[0m@\n"
                     "\x1b[0;0mf\x1b[0m\n"
                     "\x1b[1;36ml\x1b[0m@\n"
                     "\x1b[0;35mp\x1b[0m|\n"
                     "\x1b[1;32mx\x1b[0m*\n");
    r = ls({"--color", "-l", "l", "dangling"});
    EXPECT_NE(r.out.find("\x1b[1;36mdangling\x1b[0m -> \x1b[1;31mnowhere\x1b[0m\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\x1b[1;36ml\x1b[0m -> \x1b[1;34md\x1b[0m\n"), std::string::npos) << r.out;
    for (const char *arg : {"--color=never", "--color=auto"})
        EXPECT_EQ(ls({arg, "-1", "f"}).out, "f\n") << arg;
}

TEST_F(Ls, TerminalGivesColumnsAndColour)
{
    sh("touch aaaa bbbb cccc dddd eeee ffff");
    auto r = run_on_pty({"ls"}, "", {.env = {"LS_COLORS=none"}, .cwd = t.path}, 20);
    // 19 usable columns, columns 6 wide: 3 per row, entries down the columns.
    EXPECT_EQ(r.out, "aaaa  cccc  eeee\r\nbbbb  dddd  ffff\r\n");
    r = run_on_pty({"ls", "aaaa"}, "", {.env = {"LS_COLORS="}, .cwd = t.path}, 20);
    EXPECT_EQ(r.out, "aaaa\r\n");
    r = run_on_pty({"ls", "aaaa"}, "", {.env = {"LS_COLORS=di=01;34"}, .cwd = t.path}, 20);
    EXPECT_EQ(r.out, "\x1b[0;0maaaa\x1b[0m\r\n");
    r = run_on_pty({"ls", "--color=never", "-w", "80"}, "", {.env = {"LS_COLORS=none"}, .cwd = t.path}, 20);
    EXPECT_EQ(r.out, "aaaa  bbbb  cccc  dddd  eeee  ffff\r\n");
}

TEST_F(Ls, HeadersAndFailures)
{
    sh("mkdir d1 d2 && touch d1/a d2/b f");
    auto r = ls({"d2", "missing", "f", "d1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ls: missing: No such file or directory\n");
    EXPECT_EQ(r.out, "f\n\nd1:\na\n\nd2:\nb\n");
    r = ls({"d1", "d2"});
    EXPECT_EQ(r.out, "d1:\na\n\nd2:\nb\n");
    r = ls({"-w", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ls: invalid number 'x'\n");
    r = ls({"-Z"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: ls "), std::string::npos);
}

TEST_F(Ls, RecursiveFollowingLinksStopsAtACycle)
{
    sh("mkdir -p top/a && touch top/a/f && ln -s .. top/a/up");
    auto r = ls({"-RL", "top"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ls: 'top/a/up': recursive directory loop\n");
    EXPECT_EQ(r.out, "top:\na\n\ntop/a:\nf\nup\n\ntop/a/up:\n");
}

TEST_F(Ls, ControlBytesInNamesOnATerminal)
{
    // Escape sequences, CSI (0x9b), CR, BEL, DEL and a newline in names: a
    // terminal is shown '?' for each, as GNU ls does (-q); other output
    // gets the names as they are unless -q is given.
    sh("touch \"$(printf 'a\\033]0;title\\007b')\" \"$(printf 'c\\233d')\" \"$(printf 'e\\rf')\" \"$(printf 'g\\nh')\""
       " \"$(printf 'i\\177j')\" \"$(printf 'k\\303\\251l')\"");
    auto r = run_on_pty({"ls", "-1"}, "", {.env = {"LC_ALL=C", "LS_COLORS=none"}, .cwd = t.path});
    EXPECT_EQ(r.out, "a?]0;title?b\r\nc?d\r\ne?f\r\ng?h\r\ni?j\r\nk??l\r\n");
    // In a UTF-8 locale a valid character stays; a lone 0x9b is none.
    r = run_on_pty({"ls", "-1"}, "", {.env = {"LC_ALL=C.UTF-8", "LS_COLORS=none"}, .cwd = t.path});
    EXPECT_NE(r.out.find("c?d\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("k\xc3\xa9l\r\n"), std::string::npos) << r.out;
    for (const char *args : {"-1q", "-1", "-q", "-1qR", "-mq"}) {
        std::vector<std::string> argv = words(args);
        EXPECT_EQ(ls(argv).out, gnu(args)) << args;
    }
}

TEST_F(Ls, MoreFormsAsGnuLs)
{
    sh("touch aaa bb c dddddddd eeeeee f1 f2 f3 && mkdir sub && touch sub/x && ln -s sub link");
    for (const char *args : {"-m", "-m -w 20", "-m -w 1", "-mF", "-mi", "-1f sub", "-1 -H link", "-1H sub link"})
    {
        std::vector<std::string> argv = words(args);
        EXPECT_EQ(ls(argv).out, gnu(args)) << args;
    }
    // -H follows a link named as an argument in the long form too; -o
    // leaves the group out; -x without a terminal still fills rows.
    EXPECT_EQ(ls({"-ldH", "link"}).out.substr(0, 1), "d");
    EXPECT_EQ(ls({"-ld", "link"}).out.substr(0, 1), "l");
    sh("touch -d '2001-02-03 04:05:06 UTC' aaa && chown 1234:4321 aaa");
    EXPECT_EQ(ls({"-o", "aaa"}).out, "-rw-r--r--    1 1234             0 Feb  3  2001 aaa\n");
    EXPECT_EQ(ls({"-x", "-w", "30"}).out, "aaa       bb        c\ndddddddd  eeeeee    f1\nf2        f3        link\nsub\n");
    // -s and the long form of a directory begin with its total.
    struct stat st;
    ASSERT_EQ(stat((t / "sub").c_str(), &st), 0);
    struct stat x;
    ASSERT_EQ(lstat((t / "sub/x").c_str(), &x), 0);
    EXPECT_EQ(ls({"-s", "sub"}).out, "total " + std::to_string(x.st_blocks / 2) + "\n   " +
                                         std::to_string(x.st_blocks / 2) + " x\n");
    EXPECT_EQ(ls({"-ls", "sub"}).out.rfind("total ", 0), 0u);
}

} // namespace
