// tar: archives read by GNU tar and bsdtar, theirs (gnu, ustar, pax, python
// tarfile) read by us, -z both ways, failures reported, and extraction that
// stays inside its directory when the archive is hostile.
#include "harness/harness.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string q(const std::string &s)
{
    std::string r = "'";
    for (char c : s)
        r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

std::string K() { return q(kovanix_bin); }

// A tree with every kind of member and the long-name corner cases.
void make_tree(const std::string &dir)
{
    std::string d99(99 - 4, 'd'); // "src/" + 95 = 99 bytes
    std::string l120(120, 'n');
    auto r = host_sh("set -e; cd " + q(dir) + "; mkdir -p src/sub/deep src/" + d99 + " src/" + l120 +
                     "; printf hello > src/a.txt; : > src/empty; printf after > src/z.txt"
                     "; printf b > src/sub/b.txt; ln src/a.txt src/hard; ln -s a.txt src/sym"
                     "; ln -s " + std::string(150, 't') + " src/longlink; mkfifo src/fifo"
                     "; printf long > src/" + l120 + "/" + l120 +
                     "; head -c 100000 /dev/urandom > src/sub/random; chmod 0751 src/sub"
                     "; chmod 0600 src/z.txt; touch -d '2021-05-06 07:08:09' src/a.txt");
    ASSERT_EQ(r.status, 0) << r.err;
}

// Type, mode, size, link target and content digest of every path below dir.
std::string describe(const std::string &dir)
{
    auto r = host_sh("cd " + q(dir) + " && find . -mindepth 1 | LC_ALL=C sort | while read -r p; do "
                     "printf '%s %s %s ' \"$p\" \"$(stat -c '%F %a' \"$p\")\" \"$(readlink \"$p\")\"; "
                     "if [ -f \"$p\" ] && [ ! -L \"$p\" ]; then md5sum < \"$p\"; else echo; fi; done");
    return r.out;
}

TEST(Tar, OurArchivesReadByGnuTarAndBsdtar)
{
    temp_dir t;
    make_tree(t.path);
    std::string want = describe(t / "src");
    auto r = run({"tar", "cf", t / "k.tar", "src"}, {.cwd = t.path});
    ASSERT_EQ(r.status, 0) << r.err;
    for (std::string peer : {"tar", "bsdtar"}) {
        std::string out = t / ("x-" + peer);
        auto x = host_sh("mkdir " + q(out) + " && " + peer + " -xf " + q(t / "k.tar") + " -C " + q(out));
        EXPECT_EQ(x.status, 0) << peer << x.err;
        EXPECT_EQ(describe(out + "/src"), want) << peer;
    }
    // GNU tar sees the hard link as one and the timestamps as stored.
    auto l = host_sh("tar tvf " + q(t / "k.tar"));
    EXPECT_NE(l.out.find("link to src/"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("2021-05-06 07:08"), std::string::npos) << l.out;
}

TEST(Tar, ReadsGnuUstarPaxAndPythonArchives)
{
    temp_dir t;
    make_tree(t.path);
    // ustar has no long names: a tree without them for it.
    ASSERT_EQ(host_sh("cd " + q(t.path) + " && mkdir -p short/d && printf x > short/d/f && ln -s f short/d/l"
                      " && mkdir -p deepname/" + std::string(90, 'p') + " && printf y > deepname/" +
                      std::string(90, 'p') + "/" + std::string(60, 'q')).status, 0);
    struct peer {
        const char *name, *command, *tree;
    } peers[] = {
        {"gnu", "tar --format=gnu -cf @A src", "src"},
        {"posix", "tar --format=posix -cf @A src", "src"},
        {"ustar", "tar --format=ustar -cf @A short deepname", "short"},
        {"bsdtar pax", "bsdtar --format=pax -cf @A src", "src"},
        {"bsdtar ustar", "bsdtar --format=ustar -cf @A short", "short"},
        {"python pax", "python3 -c \"import tarfile; t=tarfile.open('@A','w',format=tarfile.PAX_FORMAT); t.add('src'); t.close()\"", "src"},
        {"python gnu", "python3 -c \"import tarfile; t=tarfile.open('@A','w',format=tarfile.GNU_FORMAT); t.add('src'); t.close()\"", "src"},
    };
    for (auto &p : peers) {
        std::string cmd = p.command;
        std::string archive = t / "a.tar";
        cmd.replace(cmd.find("@A"), 2, archive);
        auto c = host_sh("cd " + q(t.path) + " && rm -f a.tar && " + cmd);
        ASSERT_EQ(c.status, 0) << p.name << c.err;
        std::string out = t / "out";
        host_sh("rm -rf " + q(out) + " && mkdir " + q(out));
        auto r = run({"tar", "xf", archive, "-C", out});
        EXPECT_EQ(r.status, 0) << p.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << p.name;
        EXPECT_EQ(describe(out + "/" + p.tree), describe(t / p.tree)) << p.name;
        if (std::string(p.name) == "ustar") { // the prefix field joins long paths
            EXPECT_EQ(describe(out + "/deepname"), describe(t / "deepname"));
        }
        auto l = run({"tar", "tf", archive});
        EXPECT_EQ(l.out, host_sh("tar tf " + q(archive)).out) << p.name;
    }
}

TEST(Tar, GzipBothWays)
{
    temp_dir t;
    make_tree(t.path);
    auto r = run({"tar", "czf", t / "k.tgz", "src"}, {.cwd = t.path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(host_sh("gzip -t " + q(t / "k.tgz")).status, 0);
    auto x = host_sh("mkdir " + q(t / "g") + " && tar xzf " + q(t / "k.tgz") + " -C " + q(t / "g"));
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(describe(t / "g/src"), describe(t / "src"));

    ASSERT_EQ(host_sh("cd " + q(t.path) + " && tar czf gnu.tgz src").status, 0);
    host_sh("mkdir " + q(t / "k"));
    r = run({"tar", "xzf", t / "gnu.tgz", "-C", t / "k"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(describe(t / "k/src"), describe(t / "src"));
    // Through a pipe too, and listing.
    r = run({"tar", "tzf", "-"}, {.input = read_file(t / "gnu.tgz")});
    EXPECT_EQ(r.out, host_sh("tar tzf " + q(t / "gnu.tgz")).out);
    r = run({"tar", "czf", "-", "src"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 0);
    write_file(t / "piped.tgz", r.out);
    EXPECT_EQ(host_sh("tar tzf " + q(t / "piped.tgz")).out, host_sh("tar tzf " + q(t / "k.tgz")).out);
}

TEST(Tar, DecompressorFailureIsTarFailure)
{
    temp_dir t;
    ASSERT_EQ(host_sh("cd " + q(t.path) + " && mkdir d && printf data > d/f && tar czf a.tgz d").status, 0);
    std::string gz = read_file(t / "a.tgz");
    gz[gz.size() - 8] ^= 0x55; // the CRC of the trailer
    write_file(t / "bad.tgz", gz);
    host_sh("mkdir " + q(t / "o"));
    auto r = run({"tar", "xzf", t / "bad.tgz", "-C", t / "o"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tar: crc error"), std::string::npos) << r.err;
    // Cut short in the middle: the archive is short.
    write_file(t / "cut.tgz", gz.substr(0, gz.size() / 2));
    r = run({"tar", "tzf", t / "cut.tgz"});
    EXPECT_EQ(r.status, 1);
    r = run({"tar", "xzf", t / "nonexistent.tgz"});
    EXPECT_EQ(r.status, 1);
    write_file(t / "plain.tar", std::string(1024, '\0'));
    r = run({"tar", "xzf", t / "plain.tar"});
    EXPECT_EQ(r.err, "tar: invalid gzip magic\n");
}

TEST(Tar, OperandsAndPatterns)
{
    temp_dir t;
    ASSERT_EQ(host_sh("cd " + q(t.path) + " && mkdir -p d/s && printf 1 > d/a.txt && printf 2 > d/b.txt"
                      " && printf 3 > d/c.dat && printf 4 > d/s/e.txt && tar cf a.tar d").status, 0);
    host_sh("mkdir " + q(t / "o"));
    auto r = run({"tar", "xf", t / "a.tar", "-C", t / "o", "d/*.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(t / "o/d/a.txt"), "1");
    EXPECT_EQ(access((t / "o/d/c.dat").c_str(), F_OK), -1);
    r = run({"tar", "tf", t / "a.tar", "d/s/"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "d/s/\nd/s/e.txt\n");
    r = run({"tar", "tf", t / "a.tar", "d/a.txt", "nothere"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "d/a.txt\n");
    EXPECT_EQ(r.err, "tar: nothere: not found in archive\n");
    r = run({"tar", "xOf", t / "a.tar", "d/b.txt"});
    EXPECT_EQ(r.out, "2");
    r = run({"tar", "tvf", t / "a.tar", "d/a.txt"});
    EXPECT_EQ(r.out.substr(0, 10), "-rw-r--r--");
    EXPECT_EQ(r.out.substr(r.out.size() - 9), " d/a.txt\n");
}

TEST(Tar, FailedCreationsAreReported)
{
    temp_dir t;
    // A directory "x", then a symlink and a hard link over it: neither can be made.
    ASSERT_EQ(host_sh("cd " + q(t.path) + " && python3 -c \"\nimport tarfile,io\n"
                      "t=tarfile.open('a.tar','w')\n"
                      "d=tarfile.TarInfo('x'); d.type=tarfile.DIRTYPE; t.addfile(d)\n"
                      "s=tarfile.TarInfo('x'); s.type=tarfile.SYMTYPE; s.linkname='y'; t.addfile(s)\n"
                      "h=tarfile.TarInfo('x'); h.type=tarfile.LNKTYPE; h.linkname='missing'; t.addfile(h)\n"
                      "f=tarfile.TarInfo('ok'); f.size=2; t.addfile(f, io.BytesIO(b'ok'))\n"
                      "t.close()\"").status, 0);
    host_sh("mkdir " + q(t / "o"));
    auto r = run({"tar", "xf", t / "a.tar", "-C", t / "o"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tar: cannot create symlink from x to 'y': File exists"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tar: cannot create hard link: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tar: error exit delayed from previous errors"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(t / "o/ok"), "ok"); // the rest was still extracted
}

TEST(Tar, CreationMessagesAndRules)
{
    temp_dir t;
    ASSERT_EQ(host_sh("cd " + q(t.path) + " && mkdir d && printf x > d/f").status, 0);
    auto r = run({"tar", "cf", t / "a.tar"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tar: empty archive\n");
    r = run({"tar", "cvf", t / "self.tar", t.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tar: removing leading '/' from member names\n"), std::string::npos);
    EXPECT_NE(r.err.find("file is the archive; skipping"), std::string::npos);
    EXPECT_NE(r.out.find(t.path.substr(1) + "/d/f\n"), std::string::npos) << r.out;
    r = run({"tar", "cf", t / "b.tar", t / "missing"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error exit delayed from previous errors"), std::string::npos) << r.err;
    // An archive to standard output keeps its mode: nothing is changed there.
    write_file(t / "out.tar", "");
    chmod((t / "out.tar").c_str(), 0600);
    r = host_sh("cd " + q(t.path) + " && " + K() + " tar cf - d > out.tar");
    EXPECT_EQ(r.status, 0);
    struct stat st;
    stat((t / "out.tar").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(host_sh("tar tf " + q(t / "out.tar")).out, "d/\nd/f\n");
    // Usage errors.
    EXPECT_EQ(run({"tar", "cx"}).status, 1);
    EXPECT_EQ(run({"tar"}).status, 1);
}

// Hostile archives are extracted on a tmpfs in a private mount namespace;
// the test then looks at everything outside the extraction directory.
TEST(Tar, HostileArchivesStayInside)
{
    temp_dir t;
    std::string gen = R"PY(
import tarfile, io, sys
def add(t, name, kind='file', data=b'evil', link=''):
    i = tarfile.TarInfo(name)
    if kind == 'file':
        i.size = len(data); t.addfile(i, io.BytesIO(data)); return
    i.type = {'sym': tarfile.SYMTYPE, 'hard': tarfile.LNKTYPE, 'dir': tarfile.DIRTYPE}[kind]
    i.linkname = link; t.addfile(i)
cases = {
  'abs':      [('/mnt/outside/abs', 'file')],
  'dotdot':   [('in/../../outside/dotdot', 'file')],
  'dotdot2':  [('..', 'dir')],
  'symdir':   [('link', 'sym', b'', '/mnt/outside'), ('link/through', 'file')],
  'symrel':   [('up', 'sym', b'', '../outside'), ('up/rel', 'file')],
  'symself':  [('d', 'dir'), ('d/l', 'sym', b'', '.'), ('d/l/x', 'file')],
  'symchain': [('a', 'sym', b'', 'b'), ('b', 'sym', b'', '/mnt/outside'), ('a/chain', 'file')],
  'hardabs':  [('h', 'hard', b'', '/mnt/outside/target')],
  'harddot':  [('h', 'hard', b'', '../outside/target')],
  'hardsym':  [('s', 'sym', b'', '/mnt/outside'), ('h', 'hard', b'', 's/target'), ('h', 'file', b'overwritten')],
  'replace':  [('f', 'sym', b'', '/mnt/outside/target'), ('f', 'file', b'replaced')],
}
for name, members in cases.items():
    t = tarfile.open(sys.argv[1] + '/' + name + '.tar', 'w', format=tarfile.GNU_FORMAT)
    for m in members: add(t, *m)
    t.close()
)PY";
    write_file(t / "gen.py", gen);
    ASSERT_EQ(host_sh("python3 " + q(t / "gen.py") + " " + q(t.path)).status, 0);
    std::string script =
        "set -u; M=/mnt; mount -t tmpfs none $M && mkdir $M/outside $M/x && printf secret > $M/outside/target\n"
        "for a in abs dotdot dotdot2 symdir symrel symself symchain hardabs harddot hardsym replace; do\n"
        "  rm -rf $M/x/* ; mkdir -p $M/x/in\n"
        "  (cd $M/x/in && " + K() + " tar xf " + q(t.path) + "/$a.tar > /dev/null 2> $M/err; echo \"$a $?\"; sed \"s/^/  /\" $M/err)\n"
        "  [ $a = hardsym ] && echo hardsym: $(cat $M/x/in/h)\n"
        "done\n"
        "echo outside:; ls -A $M/outside; echo target: $(cat $M/outside/target)\n";
    write_file(t / "run.sh", script);
    auto r = host_sh("unshare --mount --propagation private sh " + q(t / "run.sh"));
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::string &o = r.out;
    // Nothing outside changed.
    EXPECT_NE(o.find("outside:\ntarget\ntarget: secret\n"), std::string::npos) << o;
    // Leading '/' is stripped with a notice; ".." is refused.
    EXPECT_NE(o.find("abs 0\n  tar: removing leading '/' from member names\n"), std::string::npos) << o;
    EXPECT_NE(o.find("dotdot 2\n  tar: name with '..' encountered: 'in/../../outside/dotdot'\n"), std::string::npos) << o;
    EXPECT_NE(o.find("dotdot2 2\n"), std::string::npos) << o;
    EXPECT_NE(o.find("harddot 2\n  tar: name with '..' encountered: '../outside/target'\n"), std::string::npos) << o;
    // Nothing is written through a symlink the archive made or one that leads out.
    for (const char *a : {"symdir", "symrel", "symself", "symchain"})
        EXPECT_NE(o.find(std::string(a) + " 1\n  tar: "), std::string::npos) << a << "\n" << o;
    EXPECT_NE(o.find("refusing to extract through a symbolic link"), std::string::npos) << o;
    // An absolute hard-link target is taken inside: it does not exist there.
    EXPECT_NE(o.find("hardabs 1\n  tar: removing leading '/' from member names\n"
                     "  tar: cannot create hard link: No such file or directory\n"), std::string::npos) << o;
    EXPECT_NE(o.find("hardsym: overwritten\n"), std::string::npos) << o;
    EXPECT_NE(o.find("replace 0\n"), std::string::npos) << o;
}

} // namespace
