// chmod, chown and chgrp, and the space tools df, du and dd, compared
// with GNU coreutils on twin trees and the same input.
#include "harness/harness.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string sq(const std::string &s) { return "'" + s + "'"; }
std::string K() { return sq(kovanix_bin) + " "; }

// Runs the same script in two fresh directories, once with our applet
// (KV stands for it) and once with the reference tool, and returns both.
struct twin_result {
    run_result ours, theirs;
};
twin_result twin(const std::string &setup, const std::string &ours_cmd, const std::string &theirs_cmd,
                 const std::string &show)
{
    temp_dir a, b;
    twin_result r;
    r.ours = host_sh("cd " + sq(a.path) + " && " + setup + " && { " + ours_cmd + "; echo status $?; } && " + show);
    r.theirs = host_sh("cd " + sq(b.path) + " && " + setup + " && { " + theirs_cmd + "; echo status $?; } && " + show);
    return r;
}

TEST(Chmod, ModesLikeCoreutils)
{
    const char *modes[] = {
        "755", "0644", "4755", "1777", "7777", "0", "u+x", "go-w", "a=r", "g=u", "o=g", "u=g,g=o",
        "+X", "a+X", "u+s", "g+s", "+t", "=", "u=", "a-rwx", "u+rw-x", "ug+rwx,o-rwx",
        "-w", "+w", "=rx", "o+r,o-r", "a+rwxst", "u-s,g-s", "go=u-w", "u+", "a=,g+r",
    };
    const std::string setup = "umask 027; mkdir d; touch f x; chmod 644 f; chmod 711 x; chmod 750 d; "
                              "chmod 6755 x";
    const std::string show = "stat -c '%n %a' f x d";
    for (const char *m : modes) {
        std::string cmd = std::string(" -- ") + sq(m) + " f x d";
        if (m[0] != '-')
            cmd = " " + sq(m) + " f x d";
        auto r = twin(setup, K() + "chmod" + cmd, "chmod" + cmd, show);
        EXPECT_EQ(r.ours.out, r.theirs.out) << m << "\n" << r.ours.err;
    }
    // A mode that looks like an option, without "--".
    auto r = twin(setup, K() + "chmod -w f", "chmod -w f", show);
    EXPECT_EQ(r.ours.out, r.theirs.out);
    r = twin(setup, K() + "chmod -R -x d", "chmod -R -x d", show);
    EXPECT_EQ(r.ours.out, r.theirs.out);
    // "--" before names that begin with '-' or hold blanks and newlines,
    // after the mode as well as before it.
    const std::string odd = "touch -- -x 'a b' \"$(printf 'n\\nl')\"; chmod 644 -- -x 'a b' n?l";
    for (std::string args : {" 600 -- -x 'a b' n?l", " -- 600 -x 'a b'", " u+x -- -- -x", " 600 -- --"}) {
        r = twin(odd, K() + "chmod" + args, "chmod" + args, "stat -c '%n %a' -- -x 'a b' n?l");
        EXPECT_EQ(r.ours.out, r.theirs.out) << args << "\n" << r.ours.err;
        EXPECT_EQ(r.ours.status, r.theirs.status) << args;
    }
    // Where the shared mode parser differs from GNU chmod on purpose:
    // "o" holds no sticky bit, and empty clauses are skipped.
    temp_dir t;
    write_file(t / "f", "", 0644);
    EXPECT_EQ(run({"chmod", "o+t", t / "f"}).status, 0);
    EXPECT_EQ(host_sh("stat -c %a " + sq(t / "f")).out, "644\n");
    EXPECT_EQ(run({"chmod", ",u+x,,", t / "f"}).status, 0);
    EXPECT_EQ(host_sh("stat -c %a " + sq(t / "f")).out, "744\n");
}

TEST(Chmod, RecursiveVerboseAndErrors)
{
    const std::string setup = "umask 022; mkdir -p d/e/f; touch d/a d/e/b; ln -s ../a d/e/link; "
                              "ln -s /etc/passwd d/out; chmod 600 d/a";
    const std::string show = "find d | sort | xargs stat -c '%n %a' && stat -c '%a' /etc/passwd";
    for (std::string args : {"-R go-rwx d", "-R 700 d", "-R a+X d", "-R u=rwX,go= d", "go-r d/e/link"}) {
        auto r = twin(setup, K() + "chmod " + args, "chmod " + args, show);
        EXPECT_EQ(r.ours.out, r.theirs.out) << args << "\n" << r.ours.err;
    }
    // -v and -c print what changes, in the form GNU chmod uses.
    for (std::string args : {"-v 640 d/a d/e/b", "-c 644 d/a d/e/b", "-v -R o-rx d", "-c u+x d/a"}) {
        auto r = twin(setup, K() + "chmod " + args, "chmod " + args, "true");
        EXPECT_EQ(r.ours.out, r.theirs.out) << args;
    }
    temp_dir t;
    auto e = run({"chmod", "644", t / "missing", t.path});
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, "chmod: can't access '" + t / "missing" + "': No such file or directory\n");
    e = run({"chmod", "-f", "644", t / "missing"});
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, "");
    for (std::string bad : {"u+q", "9", "07777777", "ugx", "u", "a=rwx,z"}) {
        e = run({"chmod", bad, t.path});
        EXPECT_EQ(e.status, 1) << bad;
        EXPECT_EQ(e.err, "chmod: invalid mode '" + bad + "'\n") << bad;
    }
    e = run({"chmod", "644"});
    EXPECT_NE(e.err.find("Usage: chmod"), std::string::npos);
}

TEST(Chown, OwnersLikeCoreutils)
{
    // bin (uid 2, primary group 2) and nogroup exist on Debian; 4321 has no account.
    const char *owners[] = {"bin", "bin:", "bin:nogroup", ":nogroup", "bin.nogroup", "4321", "4321:4322",
                            ":4322", "0:0", "daemon:bin", "1:4"};
    const std::string setup = "touch f; mkdir d; ln -s f lnk; chown 5:5 f d; chown -h 6:6 lnk";
    const std::string show = "stat -c '%n %u %g' f d lnk";
    for (const char *o : owners) {
        for (std::string opts : {"", "-h "}) {
            std::string args = opts + sq(o) + " f lnk";
            auto r = twin(setup, K() + "chown " + args, "chown " + args, show);
            EXPECT_EQ(r.ours.out, r.theirs.out) << args << "\n" << r.ours.err;
        }
    }
    // A numeric user with "user:" takes the account's primary group (GNU
    // chown refuses the form).
    temp_dir t;
    write_file(t / "f", "");
    EXPECT_EQ(run({"chown", "2:", t / "f"}).status, 0);
    EXPECT_EQ(host_sh("stat -c '%u %g' " + sq(t / "f")).out, "2 2\n");
    EXPECT_EQ(run({"chown", "4321:", t / "f"}).status, 0); // no account: the group is the same number
    EXPECT_EQ(host_sh("stat -c '%u %g' " + sq(t / "f")).out, "4321 4321\n");
    for (std::string g : {"bin", "nogroup", "4322", "0"}) {
        std::string args = g + " f lnk d";
        auto r = twin(setup, K() + "chgrp " + args, "chgrp " + args, show);
        EXPECT_EQ(r.ours.out, r.theirs.out) << args << "\n" << r.ours.err;
        args = "-h " + args;
        r = twin(setup, K() + "chgrp " + args, "chgrp " + args, show);
        EXPECT_EQ(r.ours.out, r.theirs.out) << args << "\n" << r.ours.err;
    }
}

TEST(Chown, RecursiveAndLinks)
{
    // A tree with a link to a directory outside it, to see which links
    // each of -P (the default), -H and -L follows.
    const std::string setup = "mkdir -p out/o d/e; touch d/a d/e/b out/o/c; ln -s ../out d/e/olink; "
                              "ln -s out top; chown -R 7:7 d out; chown -h 7:7 d/e/olink top";
    const std::string show = "find d out top | sort | xargs stat -c '%n %u %g'";
    for (std::string args : {"-R 8:9 d", "-R 8 d", "-R :9 d", "-R 8:9 top", "-RH 8:9 top", "-RL 8:9 d",
                             "-RHL 8:9 top", "-RLP 8:9 d", "-R -h 8:9 top"}) {
        auto r = twin(setup, K() + "chown " + args, "chown " + args, show);
        EXPECT_EQ(r.ours.out, r.theirs.out) << args << "\n" << r.ours.err;
    }
    auto r = twin(setup, K() + "chgrp -R 12 d", "chgrp -R 12 d", show);
    EXPECT_EQ(r.ours.out, r.theirs.out);
    // -v and -c name both owners as GNU chown does (the order within a
    // tree may differ: compare sorted).
    for (std::string args : {"-v bin:nogroup d/a", "-Rv bin:nogroup d", "-Rc lp:nogroup d", "-v lp:lp d/a"}) {
        r = twin(setup, K() + "chown " + args + " | sort", "chown " + args + " | sort", "true");
        EXPECT_EQ(r.ours.out, r.theirs.out) << args;
    }
}

TEST(Chown, Errors)
{
    temp_dir t;
    write_file(t / "f", "");
    struct {
        std::vector<std::string> argv;
        std::string err;
    } cases[] = {
        {{"chown", "nosuchuser", t / "f"}, "chown: unknown user name: nosuchuser\n"},
        {{"chown", "nosuchuser:root", t / "f"}, "chown: unknown user/group nosuchuser:root\n"},
        {{"chown", "root:nosuchgroup", t / "f"}, "chown: unknown user/group root:nosuchgroup\n"},
        {{"chown", ":nosuchgroup", t / "f"}, "chown: unknown group name: nosuchgroup\n"},
        {{"chgrp", "nosuchgroup", t / "f"}, "chgrp: unknown group name: nosuchgroup\n"},
        {{"chown", "0", t / "missing"}, "chown: can't access '" + t / "missing" + "': No such file or directory\n"},
        {{"chown", "-f", "0", t / "missing"}, ""},
    };
    for (auto &c : cases) {
        auto r = run(c.argv);
        EXPECT_EQ(r.status, 1) << c.argv[1];
        EXPECT_EQ(r.err, c.err) << c.argv[1];
    }
    // Not root: the kernel refuses, each file is reported.
    chmod(t.path.c_str(), 0755);
    auto r = host_sh("exec setpriv --reuid=65534 --regid=65534 --clear-groups " + K() + "chown 0 " + sq(t / "f"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "chown: can't change ownership of '" + t / "f" + "': Operation not permitted\n");
    for (auto argv : std::vector<std::vector<std::string>>{{"chown"}, {"chown", "0"}, {"chgrp", "0"}, {"chown", "-x", "0", "f"}}) {
        auto u = run(argv);
        EXPECT_EQ(u.status, 1);
        EXPECT_NE(u.err.find("Usage: "), std::string::npos);
    }
}

TEST(Dd, CopiesLikeCoreutils)
{
    temp_dir t;
    auto r = host_sh("cd " + sq(t.path) + " && head -c 100000 /dev/urandom > in && head -c 3000 /dev/urandom > old");
    ASSERT_EQ(r.status, 0);
    // Output file contents and the two record lines must agree.
    const char *cases[] = {
        "", "bs=1000", "bs=1000 count=3", "ibs=300 obs=700", "ibs=300 obs=700 skip=2 count=50",
        "bs=512 skip=3 count=2 conv=sync", "ibs=7 obs=3 count=5", "bs=2x512 count=1", "bs=1k seek=2",
        "bs=1k seek=2 conv=notrunc", "bs=100 seek=5 count=3 conv=notrunc", "conv=notrunc", "bs=1b count=1",
        "oflag=append conv=notrunc bs=1k count=1",
        "bs=1w count=5", "bs=1kD count=2", "bs=1K count=2", "count=0", "bs=99999 conv=sync",
        "ibs=1000 obs=3000 count=4444 iflag=count_bytes", "bs=10 skip=17 iflag=skip_bytes count=3",
        "bs=10 seek=7 oflag=seek_bytes count=2 conv=notrunc", "bs=64k iflag=fullblock", "oflag=append bs=1k count=1",
        "bs=1M", "bs=1c count=10 conv=fsync", "bs=1000 count=2 conv=fdatasync,notrunc", "status=noxfer bs=333",
    };
    for (const char *c : cases) {
        std::string args = c;
        std::string go = "cd " + sq(t.path) + " && cp old out && ";
        auto a = host_sh(go + K() + "dd if=in of=out " + args + " 2>err; echo status $?; head -n2 err; cksum < out");
        auto b = host_sh(go + "dd if=in of=out " + args + " 2>err; echo status $?; head -n2 err; cksum < out");
        EXPECT_EQ(a.out, b.out) << args;
    }
    // Pipes on both sides: skip reads and drops, seek writes zeros.
    for (std::string args : {"bs=100 skip=5 count=3", "ibs=10 obs=25 skip=3", "bs=1k count=5 iflag=fullblock"}) {
        std::string in = "cat " + sq(t / "in") + " | ";
        auto a = host_sh(in + K() + "dd " + args + " 2>/dev/null | cksum");
        auto b = host_sh(in + "dd " + args + " 2>/dev/null | cksum");
        EXPECT_EQ(a.out, b.out) << args;
    }
    // seek= on a pipe writes zero blocks in place of the skipped ones.
    auto z = host_sh("printf abc | " + K() + "dd bs=2 seek=2 status=none | od -An -c");
    EXPECT_EQ(z.out, "  \\0  \\0  \\0  \\0   a   b   c\n");
    // skip= past the end of a file: a warning, and nothing is copied.
    z = run({"dd", "if=" + t / "old", "skip=1000", "status=noxfer"});
    EXPECT_EQ(z.status, 0);
    EXPECT_EQ(z.err, "dd: " + t / "old" + ": can't skip to specified offset\n0+0 records in\n0+0 records out\n");
    // The statistics line: bytes, time and rate.
    auto s = run({"dd", "if=" + t / "in", "of=/dev/null", "bs=1000"});
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.err.rfind("100+0 records in\n100+0 records out\n100000 bytes (97.7kB) copied, ", 0), 0u) << s.err;
    EXPECT_EQ(s.err.back(), '\n');
    EXPECT_NE(s.err.find("B/s\n"), std::string::npos);
    s = run({"dd", "if=" + t / "in", "of=/dev/null", "count=1", "status=none"});
    EXPECT_EQ(s.err, "");
    s = run({"dd", "count=2", "bs=3", "status=noxfer"}, {.input = "abcdefgh"});
    EXPECT_EQ(s.out, "abcdef");
    EXPECT_EQ(s.err, "2+0 records in\n2+0 records out\n");
}

TEST(Dd, ErrorsAndNoerror)
{
    temp_dir t;
    // Reading a directory fails on every block: without noerror dd stops at
    // once, with it dd goes on (count= bounds the run).
    auto a = run({"dd", "if=" + t.path, "of=" + t / "o", "count=2", "status=noxfer"});
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.err, "dd: error reading '" + t.path + "': Is a directory\n0+0 records in\n0+0 records out\n");
    a = run({"dd", "if=" + t.path, "of=" + t / "o", "count=2", "conv=noerror", "status=noxfer"});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.err, "dd: error reading '" + t.path + "': Is a directory\n" + "dd: error reading '" + t.path +
                         "': Is a directory\n0+2 records in\n0+0 records out\n");
    a = run({"dd", "if=" + t.path, "of=" + t / "o", "count=2", "bs=4", "conv=noerror,sync", "status=noxfer"});
    EXPECT_EQ(read_file(t / "o"), std::string(8, '\0')); // bad blocks become zeros
    struct {
        std::vector<std::string> argv;
        std::string err;
    } cases[] = {
        {{"dd", "bs=0"}, "dd: number 0 is not in 1..18446744073709551615 range\n"},
        {{"dd", "bs=1kk"}, "dd: invalid number '1kk'\n"},
        {{"dd", "count=-1"}, "dd: invalid number '-1'\n"},
        {{"dd", "conv=bogus"}, "dd: invalid conversion 'bogus'\n"},
        {{"dd", "conv=sync,bogus"}, "dd: invalid conversion 'bogus'\n"},
        {{"dd", "iflag=x"}, "dd: invalid input flag 'x'\n"},
        {{"dd", "oflag=x"}, "dd: invalid output flag 'x'\n"},
        {{"dd", "status=loud"}, "dd: invalid status level 'loud'\n"},
        {{"dd", "if=" + t / "missing"}, "dd: can't open '" + t / "missing" + "': No such file or directory\n"},
        {{"dd", "of=" + t / "no/out"}, "dd: can't open '" + t / "no/out" + "': No such file or directory\n"},
        // Offsets beyond a file offset are refused, not wrapped round to the start.
        {{"dd", "if=" + t / "o", "bs=2", "skip=9223372036854775808"}, "dd: invalid number '9223372036854775808'\n"},
        {{"dd", "of=" + t / "o2", "seek=18014398509481984"}, "dd: invalid number '18014398509481984'\n"},
        {{"dd", "of=" + t / "o2", "seek=9223372036854775808", "oflag=seek_bytes"},
         "dd: invalid number '9223372036854775808'\n"},
        {{"dd", "of=/dev/full", "count=1", "status=noxfer", "if=/dev/zero"},
         "dd: error writing '/dev/full': No space left on device\n1+0 records in\n0+0 records out\n"},
    };
    for (auto &c : cases) {
        auto r = run(c.argv);
        EXPECT_EQ(r.status, 1) << c.argv[1];
        EXPECT_EQ(r.err, c.err) << c.argv[1];
    }
    for (auto argv : std::vector<std::vector<std::string>>{{"dd", "junk"}, {"dd", "bogus=1"}, {"dd", "-x"}}) {
        auto r = run(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Usage: dd"), std::string::npos);
    }
}

TEST(Dd, StatusOnSignal)
{
    // SIGUSR1 prints the statistics so far and the copy goes on. Input
    // comes through a FIFO: once the first byte is out, the handler is in
    // place. The signal may meet dd before or during its wait for the
    // second byte, so the first report holds one or two records.
    temp_dir t;
    auto r = host_sh("cd " + sq(t.path) + " && mkfifo p && { " + K() + "dd if=p of=o bs=1 status=noxfer 2>err & pid=$!; "
                     "exec 3>p; printf a >&3; until [ -s o ]; do sleep 0.01; done; kill -USR1 $pid; printf b >&3; "
                     "exec 3>&-; wait $pid; echo $?; cat err o; }");
    std::string last = "2+0 records in\n2+0 records out\nab";
    EXPECT_TRUE(r.out == "0\n1+0 records in\n1+0 records out\n" + last ||
                r.out == "0\n2+0 records in\n2+0 records out\n" + last)
        << r.out;
}

// A tree with several sizes, a hard link and a sparse file.
void make_du_tree(const std::string &d)
{
    auto r = host_sh("cd " + sq(d) + " && mkdir -p t/a/b t/c && head -c 5000 /dev/zero > t/f1 && "
                     "head -c 70000 /dev/zero > t/a/f2 && head -c 1 /dev/zero > t/a/b/f3 && "
                     "ln t/f1 t/c/hard && truncate -s 10M t/c/sparse && ln -s f1 t/sym && "
                     "head -c 1048576 /dev/zero > t/meg");
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(Du, LikeCoreutils)
{
    temp_dir t;
    make_du_tree(t.path);
    for (std::string args : {"t", "-s t", "-a t", "-c t t/a", "-k t", "-m t", "-d 1 t", "-d 0 t", "-sc t/a t/c",
                             "-a -d 2 t", "-l t", "-L t", "t/sym", "-L t/sym", "-D t/sym", "t/c/hard t/f1",
                             "t/f1 t/c/hard", "-x t", "-s t/a/b/f3", "", "-a"}) {
        std::string cd = "cd " + sq(t.path) + (args.empty() || args == "-a" ? "/t" : "") + " && ";
        auto a = host_sh(cd + K() + "du " + args);
        auto b = host_sh(cd + "du " + args);
        EXPECT_EQ(a.out, b.out) << args << "\n" << a.err;
        EXPECT_EQ(a.status, b.status) << args;
    }
    auto h = run({"du", "-sh", t / "t/meg"});
    EXPECT_EQ(h.out, "1.0M\t" + t / "t/meg" + "\n");
    h = run({"du", "-h", t / "t/a/b"});
    EXPECT_EQ(h.out, "8.0k\t" + t / "t/a/b" + "\n");
    h = run({"du", t / "none"});
    EXPECT_EQ(h.status, 1);
    EXPECT_EQ(h.err, "du: can't access '" + t / "none" + "': No such file or directory\n");
    EXPECT_EQ(run({"du", "-s", "-d", "1", "."}).status, 1);
}

TEST(Du, TreeDeeperThanPathMax)
{
    // 300 levels of 17 characters: beyond what one path may name.
    temp_dir t;
    make_deep_tree(t / "deep", 300, "component-number");
    for (std::string args : {"-s deep", "-a deep"}) {
        auto a = host_sh("cd " + sq(t.path) + " && " + K() + "du " + args);
        auto b = host_sh("cd " + sq(t.path) + " && du " + args);
        EXPECT_EQ(a.status, 0) << args << ": " << a.err.substr(0, 200);
        EXPECT_EQ(a.out, b.out) << args;
    }
}

TEST(Du, StaysOnOneFileSystem)
{
    // A tmpfs mounted inside the tree, in a private mount namespace.
    temp_dir t;
    make_du_tree(t.path);
    std::string d = sq(t / "t");
    std::string ns = "exec unshare --mount --propagation private sh -c '";
    std::string mount = "mount -t tmpfs -o size=4m none " + t / "t/c && head -c 200000 /dev/zero > " + t / "t/c/big && ";
    for (std::string args : {"-s", "-x -s", "-x -a", "-x -d 1"}) {
        auto a = host_sh(ns + mount + K() + "du " + args + " " + t / "t'");
        auto b = host_sh(ns + mount + "du " + args + " " + t / "t'");
        EXPECT_EQ(a.out, b.out) << args << a.err;
    }
}

TEST(Df, LikeCoreutils)
{
    // A tmpfs of known size, in a private mount namespace; the numbers of
    // each column must agree with GNU df (the layout of the columns differs).
    temp_dir t;
    std::string m = t.path;
    std::string ns = "exec unshare --mount --propagation private sh -c 'mount -t tmpfs -o size=4m,nr_inodes=1000 kvtest " +
                     m + " && head -c 1048576 /dev/zero > " + m + "/f && mkdir " + m + "/sub && ";
    std::string fields = " | tail -n +2 | tr -s \" \" | cut -d\" \" -f1-6'";
    for (std::string args : {"", "-k", "-P", "-Pk", "-m", "-i", "-T"}) {
        for (std::string target : {m, m + "/sub", m + "/f"}) {
            std::string env = args.find('P') != std::string::npos && args.find('k') == std::string::npos
                                  ? "POSIXLY_CORRECT=1 " : "";
            auto a = host_sh(ns + K() + "df " + args + " " + target + fields);
            auto b = host_sh(ns + env + "df " + args + " " + target + fields);
            EXPECT_EQ(a.out, b.out) << args << " " << target << a.err;
            EXPECT_EQ(a.status, 0);
        }
    }
    auto h = host_sh(ns + K() + "df -h " + m + "'");
    EXPECT_EQ(h.out, "Filesystem                 Size       Used  Available Use% Mounted on\n"
                     "kvtest                     4.0M       1.0M       3.0M  25% " + m + "\n");
    auto p = host_sh(ns + K() + "df -P " + m + "'");
    EXPECT_EQ(p.out, "Filesystem           512-blocks       Used  Available Capacity Mounted on\n"
                     "kvtest                     8192       2048       6144      25% " + m + "\n");
    // Every mounted file system with blocks shows up, in mount order.
    auto all = host_sh(ns + K() + "df | tail -n +2 | grep -c . '");
    auto gnu = host_sh(ns + "df -a --output=size | tail -n +2 | grep -vc \"^ *0$\"'");
    EXPECT_GE(std::stoi(all.out), 1);
    EXPECT_LE(std::stoi(all.out), std::stoi(gnu.out));
    auto e = run({"df", t / "none"});
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, "df: " + t / "none" + ": No such file or directory\n");
}

} // namespace
