// Fault classes that every system utility must survive: output that
// cannot be written, output whose reader went away, and bad operands
// mixed with good ones.
#include "harness/harness.h"

#include <string>
#include <vector>

namespace {

std::string sq(const std::string &s)
{
    std::string r = "'";
    for (char c : s) {
        if (c == '\'')
            r += "'\\''";
        else
            r += c;
    }
    return r + "'";
}

std::string K() { return sq(kovanix_bin) + " "; }

// Commands that print something on success; with standard output on a
// full device each must say so and fail, never claim success.
const char *const printing_commands[] = {
    "date",
    "date -u +%s",
    "df",
    "df /",
    "du .",
    "du -a .",
    "env",
    "hostid",
    "id",
    "id -u",
    "id -un",
    "pwd",
    "pwd -P",
    "realpath .",
    "readlink -f .",
    "uname -a",
    "whoami",
    "mktemp -u",
    "which sh",
    "run-parts --list .",
    "run-parts --test .",
    "tty",
    "clear",
    "reset",
    "md5sum part",
    "sha1sum part",
    "md5sum -c sums",
    "od part",
    "wc part",
    "wc -c part",
    "seq 3",
    "seq 1 0.5 2",
    "ls -l .",
    "id -G",
    "expr 1 + 1",
    "date +%3000Y",
    "who -H /dev/null",
};

} // namespace

TEST(Robustness, WriteErrorOnStandardOutputIsReportedAndFails)
{
    temp_dir t;
    write_file(t / "part", "#!/bin/sh\n", 0755);
    write_file(t / "sums", "3e2b31c72181b87149ff995e7202c0e3  part\n");
    for (const char *cmd : printing_commands) {
        auto r = host_sh("cd " + sq(t.path) + " && " + K() + cmd + " >/dev/full; echo \"rc=$?\"");
        EXPECT_EQ(r.out.find("rc=0"), std::string::npos) << cmd << ": " << r.out;
        EXPECT_NE(r.err.find("standard output: No space left on device"), std::string::npos)
            << cmd << ": " << r.err;
    }
}

TEST(Robustness, WatchEndsWhenItsScreenIsGone)
{
    // With SIGPIPE ignored (as under many daemons) the writes fail with
    // EPIPE; watch must end rather than run its command forever.
    auto r = host_sh("trap '' PIPE; " + K() + "watch -n 0.1 echo x 2>err | head -c1 >/dev/null; cat err");
    EXPECT_NE(r.out.find("watch: standard output: Broken pipe"), std::string::npos) << r.out;
}

TEST(Robustness, BadOperandsAmongGoodOnesAreEachReported)
{
    temp_dir t;
    write_file(t / "good", "x");
    struct {
        std::string cmd;
        std::vector<std::string> messages; // each must appear on standard error
        std::string out;                   // standard output, exactly; "*": anything but empty
    } cases[] = {
        {"realpath /no/such/a . /no/such/b", {"/no/such/a", "/no/such/b"}, t.path + "\n"},
        {"du -s /no/such good", {"'/no/such'"}, "*"},
        {"rmdir /no/such/a /no/such/b", {"'/no/such/a'", "'/no/such/b'"}, ""},
        {"touch /no/such/a good /no/such/b", {"'/no/such/a'", "'/no/such/b'"}, ""},
        {"chmod 600 /no/such good", {"'/no/such'"}, ""},
        {"mkfifo /no/such/f fifo", {"'/no/such/f'"}, ""},
    };
    for (auto &c : cases) {
        auto r = host_sh("cd " + sq(t.path) + " && " + K() + c.cmd);
        EXPECT_EQ(r.status, 1) << c.cmd;
        for (auto &m : c.messages)
            EXPECT_NE(r.err.find(m), std::string::npos) << c.cmd << ": " << r.err;
        if (c.out == "*")
            EXPECT_NE(r.out.find("good"), std::string::npos) << c.cmd << ": " << r.out;
        else
            EXPECT_EQ(r.out, c.out) << c.cmd;
    }
}
