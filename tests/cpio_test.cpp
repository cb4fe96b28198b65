// cpio: what GNU cpio writes in newc and crc (generated trees with hard
// links, symbolic links, devices and FIFOs) extracted and listed as GNU cpio
// does; hard links, options and failures; hostile archives stay inside.
#include "archive_inputs.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes a tree below argv[1] from the seed argv[2]: files of random sizes
// and modes, nested directories, hard-link groups, symbolic links, FIFOs
// and character devices, with fixed modification times.
const char *const tree_maker = R"PY(
import os, random, sys
top, rng = sys.argv[1], random.Random(int(sys.argv[2]))
os.makedirs(top)
dirs, files = [top], []
for i in range(rng.randrange(3, 7)):
    d = os.path.join(rng.choice(dirs), 'd%d' % i); os.mkdir(d); dirs.append(d)
for i in range(rng.randrange(10, 30)):
    f = os.path.join(rng.choice(dirs), 'f%d' % i)
    with open(f, 'wb') as o: o.write(bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 100, 3000, 20000]))))
    os.chmod(f, rng.choice([0o644, 0o600, 0o755, 0o640, 0o4755]))
    os.utime(f, (1500000000 + i * 3600, 1500000000 + i * 3600)); files.append(f)
for i in range(rng.randrange(1, 4)):
    src = rng.choice(files)
    for k in range(rng.randrange(1, 3)): os.link(src, os.path.join(rng.choice(dirs), 'h%d_%d' % (i, k)))
for i in range(rng.randrange(1, 4)):
    os.symlink(rng.choice(['f1', '../x', 'd0/f2', 'nowhere']), os.path.join(rng.choice(dirs), 's%d' % i))
os.mkfifo(os.path.join(rng.choice(dirs), 'fifo'))
os.mknod(os.path.join(rng.choice(dirs), 'null'), 0o620 | 0o020000, os.makedev(1, 3))
)PY";

// A newc (or crc) archive of the given members, written by us for cases the
// peers cannot make: argv[1] output, argv[2] a Python list of members.
const char *const newc_writer = R"PY(
import sys
out = bytearray()
def member(name, mode, data=b'', ino=1, nlink=1, dev=(0, 0), rdev=(0, 0), mtime=1600000000, magic='070701'):
    n = name.encode() + b'\0'
    f = [ino, mode, 0, 0, nlink, mtime, len(data), dev[0], dev[1], rdev[0], rdev[1], len(n), 0]
    out.extend((magic + ''.join('%08X' % v for v in f)).encode() + n)
    while len(out) % 4: out.append(0)
    out.extend(data)
    while len(out) % 4: out.append(0)
for m in eval(sys.argv[2]): member(*m)
member('TRAILER!!!', 0)
open(sys.argv[1], 'wb').write(out)
)PY";

struct fixture {
    temp_dir t;
    fixture()
    {
        write_file(t / "tree.py", tree_maker);
        write_file(t / "newc.py", newc_writer);
    }
    // Writes the members (a Python list of tuples) as archive `name`.
    std::string archive(const std::string &name, const std::string &members)
    {
        auto r = host_sh("python3 " + quote(t / "newc.py") + " " + quote(t / name) + " " + quote(members));
        EXPECT_EQ(r.status, 0) << r.err;
        return t / name;
    }
};

TEST(Cpio, ExtractsAndListsWhatGnuCpioWrites)
{
    fixture f;
    for (int seed = 1; seed <= 3; seed++) {
        for (std::string format : {"newc", "crc"}) {
            std::string what = "seed " + std::to_string(seed) + " " + format, src = f.t / ("src" + std::to_string(seed));
            if (format == "newc") {
                ASSERT_EQ(host_sh("python3 " + quote(f.t / "tree.py") + " " + quote(src) + " " + std::to_string(seed)).status, 0);
            }
            std::string a = f.t / "a.cpio";
            ASSERT_EQ(host_sh("cd " + quote(src) + " && find . | cpio -o -H " + format + " > " + quote(a)).status, 0);
            host_sh("rm -rf " + quote(f.t / "ours") + " " + quote(f.t / "gnu") + " && mkdir " + quote(f.t / "ours") +
                    " " + quote(f.t / "gnu"));
            auto r = run({"cpio", "-i", "-d"}, {.input = read_file(a), .cwd = f.t / "ours"});
            EXPECT_EQ(r.status, 0) << what << ": " << r.err;
            EXPECT_EQ(r.err, "") << what;
            auto g = host_sh("cd " + quote(f.t / "gnu") + " && cpio -i -d -m < " + quote(a));
            ASSERT_EQ(g.status, 0) << what << g.err;
            std::string ours = describe_tree(f.t / "ours", true);
            ASSERT_NE(ours.find("fifo"), std::string::npos) << what;
            EXPECT_EQ(ours, describe_tree(f.t / "gnu", true)) << what;
            EXPECT_EQ(ours, describe_tree(src, true)) << what;
            // The same names in the same order. Deliberate difference: the
            // block count goes to standard output, where GNU cpio writes it
            // to standard error.
            auto l = run({"cpio", "-t", "-F", a});
            auto gl = host_sh("cpio -t < " + quote(a));
            EXPECT_EQ(l.out, gl.out + gl.err) << what;
        }
    }
}

TEST(Cpio, HardLinks)
{
    fixture f;
    // Three names of one file, the data with the last; two files that share
    // an inode number on different devices; the data with the first name,
    // as GNU cpio 2.0-2.2 wrote it.
    std::string a = f.archive("links.cpio", "[('a', 0o100644, b'', 7, 3), ('sub', 0o40755), ('sub/b', 0o100644, b'', 7, 3),"
                                            " ('c', 0o100644, b'shared', 7, 3),"
                                            " ('x', 0o100600, b'', 9, 2, (8, 1)), ('y', 0o100600, b'', 9, 2, (8, 2)),"
                                            " ('x2', 0o100600, b'on 8:1', 9, 2, (8, 1)), ('y2', 0o100600, b'on 8:2', 9, 2, (8, 2))]");
    auto r = run({"cpio", "-i"}, {.input = read_file(a), .cwd = f.t.path});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat sa, sb, sc, sx, sy;
    ASSERT_EQ(stat((f.t / "a").c_str(), &sa), 0);
    ASSERT_EQ(stat((f.t / "sub/b").c_str(), &sb), 0);
    ASSERT_EQ(stat((f.t / "c").c_str(), &sc), 0);
    EXPECT_TRUE(sa.st_ino == sc.st_ino && sb.st_ino == sc.st_ino && sc.st_nlink == 3);
    EXPECT_EQ(read_file(f.t / "a"), "shared");
    ASSERT_EQ(stat((f.t / "x").c_str(), &sx), 0);
    ASSERT_EQ(stat((f.t / "y").c_str(), &sy), 0);
    EXPECT_EQ(read_file(f.t / "x"), "on 8:1");
    EXPECT_EQ(read_file(f.t / "y"), "on 8:2");
    EXPECT_NE(sx.st_ino, sy.st_ino);
    // Listing shows every name where the archive has it.
    r = run({"cpio", "-t", "-F", a});
    EXPECT_EQ(r.out, "a\nsub\nsub/b\nc\nx\ny\nx2\ny2\n3 blocks\n");

    std::string old = f.archive("old.cpio", "[('first', 0o100644, b'data', 5, 2), ('second', 0o100644, b'', 5, 2)]");
    host_sh("mkdir " + quote(f.t / "o"));
    r = run({"cpio", "-i"}, {.input = read_file(old), .cwd = f.t / "o"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cpio: error resolving hardlink: archive made by GNU cpio 2.0-2.2?\n"
                     "cpio: second not created: cannot resolve hardlink\n");
    EXPECT_EQ(read_file(f.t / "o/first"), "data");
}

TEST(Cpio, OptionsAndFailures)
{
    fixture f;
    std::string a = f.archive("a.cpio", "[('d', 0o40755), ('d/e', 0o100644, b'new', 1, 1, (0, 0), (0, 0), 1600000000),"
                                        " ('f', 0o100600, b'eff', 2), ('l', 0o120777, b'f', 3)]");
    std::string in = read_file(a);
    // -v prints each name once it is made; the count of 512-byte blocks read.
    auto r = run({"cpio", "-iv"}, {.input = in, .cwd = f.t.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "d\nd/e\nf\nl\n2 blocks\n");
    EXPECT_EQ(readlink((f.t / "l").c_str(), std::vector<char>(8).data(), 8), 1);
    // -tv: the verbose lines, with a link's target.
    r = run({"cpio", "-tv", "-F", a}, {.env = {"TZ=UTC"}});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "drwxr-xr-x 0/0         0 2020-09-13 12:26:40 d");
    EXPECT_NE(r.out.find("lrwxrwxrwx 0/0         0 2020-09-13 12:26:40 l -> f\n"), std::string::npos) << r.out;
    struct stat st;
    ASSERT_EQ(stat((f.t / "d/e").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
    // A newer file is kept and reported (the run still succeeds); -u replaces it.
    write_file(f.t / "d/e", "mine");
    r = run({"cpio", "-i", "d/e"}, {.input = in, .cwd = f.t.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "cpio: d/e not created: newer or same age file exists\n");
    EXPECT_EQ(read_file(f.t / "d/e"), "mine");
    r = run({"cpio", "-iu", "-F", a, "d/*"}, {.cwd = f.t.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.t / "d/e"), "new");
    // Without -d a missing directory is fatal; with it, made.
    std::string deep = f.archive("deep.cpio", "[('p/q/r', 0o100644, b'x')]");
    host_sh("mkdir " + quote(f.t / "n"));
    r = run({"cpio", "-i", "-F", deep}, {.cwd = f.t / "n"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't open 'p/q/r'"), std::string::npos) << r.err;
    r = run({"cpio", "-id", "-F", deep}, {.cwd = f.t / "n"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.t / "n/p/q/r"), "x");
    // A member that cannot be made fails the run at its end.
    std::string blocked = f.archive("blocked.cpio", "[('n/p', 0o40755), ('n/p/q/r/s', 0o40755), ('ok', 0o100644, b'y')]");
    r = run({"cpio", "-i", "-F", blocked}, {.cwd = f.t.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cpio: extract_archive: n/p/q/r/s"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(f.t / "ok"), "y");

    struct bad {
        const char *what;
        std::string input;
        std::string message;
    };
    std::string odc = host_sh("cd " + quote(f.t.path) + " && echo f | cpio -o -H odc").out;
    std::vector<bad> cases = {
        {"old format", odc, "cpio: unsupported cpio format, use newc or crc\n"},
        {"header cut", in.substr(0, 50), "cpio: short read: 50 of 110\n"},
        {"name cut", in.substr(0, 111), "cpio: short read: 1 of 2\n"},
        {"bad number", "070701ZZZZZZZZ" + in.substr(14), "cpio: invalid cpio header\n"},
    };
    for (auto &c : cases) {
        r = run({"cpio", "-t"}, {.input = c.input});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.message) << c.what;
    }
    r = run({"cpio", "-v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: cpio"), std::string::npos);
}

TEST(Cpio, HostileArchivesStayInside)
{
    fixture f;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abs", "[('/mnt/outside/abs', 0o100644, b'evil')]"},
        {"dotdot", "[('in/../../outside/dotdot', 0o100644, b'evil')]"},
        {"symdir", "[('link', 0o120777, b'/mnt/outside'), ('link/through', 0o100644, b'evil')]"},
        {"symrel", "[('up', 0o120777, b'../outside'), ('up/rel', 0o100644, b'evil')]"},
        {"symself", "[('d', 0o40755), ('d/l', 0o120777, b'.'), ('d/l/x', 0o100644, b'evil')]"},
        {"replace", "[('t', 0o120777, b'/mnt/outside/target'), ('t', 0o100644, b'replaced')]"},
        {"hardsym", "[('s', 0o120777, b'/mnt/outside'), ('h', 0o100644, b'', 4, 2), ('s/target', 0o100644, b'evil', 4, 2)]"},
    };
    std::string script = "set -u; M=/mnt; mount -t tmpfs none $M && mkdir $M/outside $M/x && printf secret > $M/outside/target\n";
    for (auto &[name, members] : cases) {
        f.archive(name + ".cpio", members);
        script += "rm -rf $M/x/*; mkdir -p $M/x/in; (cd $M/x/in && " + kovanix() + " cpio -iud -F " +
                  quote(f.t / (name + ".cpio")) + " > /dev/null 2> $M/err; echo \"" + name +
                  " $?\"; sed 's/^/  /' $M/err)\n";
    }
    script += "echo outside:; ls -A $M/outside; echo target: $(cat $M/outside/target)\n";
    write_file(f.t / "run.sh", script);
    auto r = host_sh("unshare --mount --propagation private sh " + quote(f.t / "run.sh"));
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::string &o = r.out;
    EXPECT_NE(o.find("outside:\ntarget\ntarget: secret\n"), std::string::npos) << o;
    EXPECT_NE(o.find("abs 0\n  cpio: removing leading '/' from member names\n"), std::string::npos) << o;
    EXPECT_NE(o.find("dotdot 1\n  cpio: name with '..' encountered: 'in/../../outside/dotdot'\n"), std::string::npos) << o;
    for (const char *c : {"symdir", "symrel", "symself", "hardsym"})
        EXPECT_NE(o.find(std::string(c) + " 1\n  cpio: "), std::string::npos) << c << "\n" << o;
    EXPECT_NE(o.find("refusing to extract through a symbolic link"), std::string::npos) << o;
    EXPECT_NE(o.find("replace 0\n"), std::string::npos) << o;
}

} // namespace
