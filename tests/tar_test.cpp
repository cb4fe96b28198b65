// tar: archives read by GNU tar and bsdtar, theirs (gnu, ustar, pax, python
// tarfile) read by us, -z both ways, failures reported, and extraction that
// stays inside its directory when the archive is hostile.
#include "harness/harness.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <random>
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

// ---- Raw archives, block by block ----

// How a header's checksum is written.
enum sum_style { SUM_USUAL, SUM_BLANKS_FIRST, SUM_BLANK_AFTER, SUM_SHORT };

// A ustar header block; fields are given as the text to store.
struct raw_header {
    std::string name = "f", mode = "0000644", size = "00000000000", mtime = "14400000000";
    char type = '0';
    std::string link;
    sum_style sum = SUM_USUAL;
    std::string magic = std::string("ustar\0" "00", 8);
};

std::string header_block(const raw_header &h)
{
    std::string b(512, '\0');
    auto put = [&](size_t at, const std::string &v) { b.replace(at, v.size(), v); };
    put(0, h.name);
    put(100, h.mode);
    put(108, "0000000");
    put(116, "0000000");
    put(124, h.size);
    put(136, h.mtime);
    b[156] = h.type;
    put(157, h.link);
    put(257, h.magic);
    unsigned sum = 8 * ' ';
    for (size_t i = 0; i < 512; i++)
        sum += i >= 148 && i < 156 ? 0 : static_cast<unsigned char>(b[i]);
    char text[16];
    switch (h.sum) {
    case SUM_USUAL: snprintf(text, sizeof text, "%06o", sum); break;
    case SUM_BLANKS_FIRST: snprintf(text, sizeof text, "%7o", sum); break;
    case SUM_BLANK_AFTER: snprintf(text, sizeof text, "%07o ", sum); break;
    case SUM_SHORT: snprintf(text, sizeof text, "%o", sum); break;
    }
    put(148, std::string(text, strlen(text) + 1).substr(0, 8));
    if (h.sum == SUM_USUAL)
        b[155] = ' ';
    return b;
}

std::string padded(const std::string &data)
{
    return data + std::string((512 - data.size() % 512) % 512, '\0');
}

std::string octal(uint64_t v, int width)
{
    char t[32];
    snprintf(t, sizeof t, "%0*llo", width, (unsigned long long)v);
    return t;
}

// A member with data, and the end of an archive.
std::string member(const std::string &name, const std::string &data, char type = '0')
{
    raw_header h;
    h.name = name;
    h.type = type;
    h.size = octal(data.size(), 11);
    return header_block(h) + padded(data);
}

const std::string archive_end(1024, '\0');

// A regular member with a link name and no data is a file, whichever way
// the name comes: nothing is linked to what it names, nor changed there.
TEST(Tar, RegularMembersWithLinkNamesStayFiles)
{
    temp_dir t;
    std::string victim = t / "victim";
    std::string long_victim = "/"; // over 100 bytes: a long-link record
    for (int i = 0; i < 60; i++)
        long_victim += "./";
    long_victim += victim.substr(1);
    struct variant {
        const char *what, *format, *setup;
    } variants[] = {
        {"ustar link name", "USTAR_FORMAT", "i.linkname=V"},
        {"pax linkpath", "PAX_FORMAT", "i.pax_headers={'linkpath': V}"},
        {"GNU long link", "GNU_FORMAT", "i.linkname=LV"},
        {"contiguous file", "USTAR_FORMAT", "i.type=tarfile.CONTTYPE; i.linkname=V"},
    };
    for (auto &v : variants) {
        write_file(victim, "s\n", 0600);
        chmod(victim.c_str(), 0600);
        std::string py = "import tarfile\nV=" + q(victim) + "\nLV=" + q(long_victim) +
                         "\nt=tarfile.open('r.tar','w',format=tarfile." + v.format +
                         ")\ni=tarfile.TarInfo('r0'); i.mode=0o4777; i.mtime=0\n" + v.setup +
                         "\nt.addfile(i)\nt.close()\n";
        write_file(t / "gen.py", py);
        ASSERT_EQ(host_sh("cd " + q(t.path) + " && python3 gen.py && rm -rf x && mkdir x").status, 0) << v.what;
        auto r = run({"tar", "-xf", t / "r.tar", "-C", t / "x"});
        EXPECT_EQ(r.status, 0) << v.what << ": " << r.err;
        struct stat st;
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << v.what;
        EXPECT_EQ(st.st_nlink, 1u) << v.what;
        EXPECT_EQ(read_file(victim), "s\n") << v.what;
        ASSERT_EQ(lstat((t / "x/r0").c_str(), &st), 0) << v.what;
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1) << v.what;
    }
}

// One well-formed extended-header record.
std::string rec(const std::string &key, const std::string &value)
{
    size_t n = key.size() + value.size() + 3;
    n += std::to_string(n + std::to_string(n).size()).size();
    return std::to_string(n) + " " + key + "=" + value + "\n";
}

// Extended-header records that do not hold together are refused whole,
// never read past; well-formed ones of every kind are taken.
TEST(Tar, ExtendedHeaderRecords)
{
    struct pax_case {
        const char *what;
        std::string records;
        int status;
        std::string listing; // or the message
    } cases[] = {
        {"record shorter than its digits", "1 a", 1, "tar: invalid pax header\n"},
        {"length one short", "8 path=a\n", 1, "tar: invalid pax header\n"},
        {"length past the data", "99 path=a\n", 1, "tar: invalid pax header\n"},
        {"no '='", "7 path\n\n", 1, "tar: invalid pax header\n"},
        {"no length", " path=a\n", 1, "tar: invalid pax header\n"},
        {"huge length", "99999999999999999999999 path=a\n", 1, "tar: invalid pax header\n"},
        {"size not a number", "12 size=1x\n", 1, "tar: invalid pax header\n"},
        {"path", "10 path=a\n", 0, "a\n"},
        {"empty value takes it back", "10 path=a\n8 path=\n", 0, "f\n"},
        {"unknown keys are passed over", "15 SCHILY.x=yz\n10 path=b\n", 0, "b\n"},
        {"negative fractional time", rec("mtime", "-1.25"), 0, "f\n"},
    };
    temp_dir t;
    for (auto &c : cases) {
        std::string a = member("PaxHeaders/f", c.records, 'x') + member("f", "") + archive_end;
        auto r = run({"tar", "tf", "-"}, {.input = a});
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_EQ(c.status ? r.err : r.out, c.listing) << c.what;
    }
    // A global header holds for every member after it, under their own.
    std::string global = member("g", rec("uid", "4242"), 'g') + member("a", "") +
                         member("x", rec("uid", "1234"), 'x') + member("b", "") + member("c", "") + archive_end;
    auto r = run({"tar", "tvf", "-"}, {.input = global});
    EXPECT_EQ(r.status, 0) << r.err;
    auto owners = host_sh("awk '{print $2, $NF}'", {.input = r.out});
    EXPECT_EQ(owners.out, "4242/0 a\n1234/0 b\n4242/0 c\n");
}

// Numeric fields as other tar programs write them: blanks in front, a
// NUL or blank after, or base 256; GNU tar takes the same.
TEST(Tar, NumericFieldsOfOtherWriters)
{
    auto with = [](auto change) {
        raw_header h;
        h.size = octal(3, 11);
        change(h);
        return header_block(h) + padded("abc") + archive_end;
    };
    struct number_case {
        const char *what;
        std::string archive;
        bool valid;
    } cases[] = {
        {"checksum after blanks", with([](raw_header &h) { h.sum = SUM_BLANKS_FIRST; }), true},
        {"checksum with a blank after", with([](raw_header &h) { h.sum = SUM_BLANK_AFTER; }), true},
        {"short checksum", with([](raw_header &h) { h.sum = SUM_SHORT; }), true},
        {"size after blanks", with([](raw_header &h) { h.size = "         3"; }), true},
        {"size with a blank after", with([](raw_header &h) { h.size = "3 "; }), true},
        {"size in base 256", with([](raw_header &h) { h.size = std::string("\x80\0\0\0\0\0\0\0\0\0\0\x03", 12); }), true},
        {"time in base 256, negative", with([](raw_header &h) { h.mtime = std::string(11, '\xff') + "\xf0"; }), true},
        {"mode after blanks", with([](raw_header &h) { h.mode = "   644 "; }), true},
        {"size with a letter", with([](raw_header &h) { h.size = "00000000x03"; }), false},
        {"checksum wrong", with([](raw_header &h) { h.name = "g"; }), false},
    };
    cases[9].archive[148] = '7'; // after sealing
    temp_dir t;
    for (auto &c : cases) {
        write_file(t / "a.tar", c.archive);
        auto ours = run({"tar", "xOf", t / "a.tar"});
        auto gnu = host_sh("tar xOf " + q(t / "a.tar"));
        EXPECT_EQ(ours.status == 0, c.valid) << c.what << ": " << ours.err;
        EXPECT_EQ(gnu.status == 0, c.valid) << c.what << " (GNU tar): " << gnu.err;
        if (c.valid) {
            EXPECT_EQ(ours.out, "abc") << c.what;
        }
    }
}

// A sparse file made with holes, data at both ends and many pieces.
void make_sparse(const std::string &path, int pieces)
{
    auto r = host_sh("python3 -c \"\nf=open('" + path + "','wb')\nfor i in range(" + std::to_string(pieces) +
                     "):\n  f.seek(i*70000); f.write(bytes([65+i%26])*3000)\nf.seek(" +
                     std::to_string(pieces * 70000 + 5000) + "); f.write(b'end'); f.close()\"");
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(Tar, SparseMembersOfEveryGnuForm)
{
    temp_dir t;
    make_sparse(t / "few", 3);
    make_sparse(t / "many", 40); // old GNU headers need extension blocks
    write_file(t / "after", "after\n");
    for (std::string form : {"--format=gnu", "--format=pax --sparse-version=0.0",
                             "--format=pax --sparse-version=0.1", "--format=pax --sparse-version=1.0"}) {
        ASSERT_EQ(host_sh("cd " + q(t.path) + " && tar -S " + form + " -cf s.tar few many after && rm -rf o && mkdir o").status, 0);
        auto r = run({"tar", "xf", t / "s.tar", "-C", t / "o"});
        EXPECT_EQ(r.status, 0) << form << ": " << r.err;
        EXPECT_EQ(r.err, "") << form;
        for (const char *f : {"few", "many", "after"})
            EXPECT_EQ(host_sh("cmp " + q(t / f) + " " + q(t / "o" + "/" + f)).status, 0) << form << " " << f;
        // Holes stay holes.
        struct stat st;
        ASSERT_EQ(stat((t / "o/many").c_str(), &st), 0);
        EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(st.st_size) / 2) << form;
        EXPECT_EQ(run({"tar", "tf", t / "s.tar"}).out, "few\nmany\nafter\n") << form;
        auto v = run({"tar", "tvf", t / "s.tar", "many"});
        EXPECT_NE(v.out.find(" " + std::to_string(st.st_size) + " "), std::string::npos) << form << v.out;
        EXPECT_TRUE(run({"tar", "xOf", t / "s.tar", "many"}).out == read_file(t / "many")) << form;
    }
}

// A member with ".." is listed like any other; extracting leaves it out,
// says so, goes on and ends with status 2.
TEST(Tar, DotDotMembersListedAndLeftOut)
{
    std::string names[] = {"a", "in/../../x", "b", "../y", "c/..", "c"};
    std::string a;
    for (auto &n : names)
        a += member(n, "hi");
    raw_header h;
    h.name = "h";
    h.type = '1';
    h.link = "../a";
    a += header_block(h) + archive_end;
    temp_dir t;
    write_file(t / "d.tar", a);
    auto l = run({"tar", "tf", t / "d.tar"});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.out, host_sh("tar tf " + q(t / "d.tar") + " 2>/dev/null").out);
    host_sh("mkdir " + q(t / "o"));
    auto r = run({"tar", "xf", t / "d.tar", "-C", t / "o"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tar: name with '..' encountered: 'in/../../x'\n"
                     "tar: name with '..' encountered: '../y'\n"
                     "tar: name with '..' encountered: 'c/..'\n"
                     "tar: name with '..' encountered: '../a'\n"
                     "tar: error exit delayed from previous errors\n");
    EXPECT_EQ(host_sh("cd " + q(t / "o") + " && ls -A").out, "a\nb\nc\n");
    EXPECT_EQ(run({"tar", "xOf", t / "d.tar"}).out, "hihihi");
}

// Directories get their own times once their contents are in, and a
// directory without write permission for its owner still gets them.
TEST(Tar, DirectoryTimesAndModesAfterTheirContents)
{
    temp_dir t;
    ASSERT_EQ(host_sh("cd " + q(t.path) + " && mkdir -p d/sub ro && echo f > d/sub/f && echo r > ro/f"
                      " && touch -d '2001-02-03 04:05:06' d && touch -d '2002-03-04 05:06:07' d/sub ro"
                      " && chmod 0555 ro && tar cf a.tar d ro && tar czf a.tgz d ro").status, 0);
    std::string want = host_sh("cd " + q(t.path) + " && stat -c '%n %a %Y' d d/sub ro").out;
    for (const char *a : {"a.tar", "a.tgz"}) {
        std::string o = t / (std::string("o-") + a);
        host_sh("mkdir " + q(o));
        auto r = run({"tar", "xf", t / a, "-C", o});
        EXPECT_EQ(r.status, 0) << a << r.err;
        EXPECT_EQ(host_sh("cd " + q(o) + " && stat -c '%n %a %Y' d d/sub ro").out, want) << a;
        EXPECT_EQ(read_file(o + "/ro/f"), "r\n") << a;
    }
    host_sh("chmod -R u+w " + q(t.path));
}

// Without -z, gzip data is told by its magic, from a file or a pipe; a tar
// header that merely starts with those bytes stays a tar header.
TEST(Tar, CompressedInputToldByItsMagic)
{
    temp_dir t;
    ASSERT_EQ(host_sh("cd " + q(t.path) + " && mkdir d && echo x > d/f && tar czf a.tgz d").status, 0);
    auto r = run({"tar", "tf", t / "a.tgz"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "d/\nd/f\n");
    r = run({"tar", "xOf", "-"}, {.input = read_file(t / "a.tgz")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "x\n");
    std::string magic_named = member("\x1f\x8b" "name", "data") + archive_end;
    r = run({"tar", "xOf", "-"}, {.input = magic_named});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "data");
}

// ---- Random trees through GNU tar, both ways ----

// A random tree: directories, files of every size (some sparse), symbolic
// and hard links, FIFOs, long names, and random modes, owners and times.
void random_tree(const std::string &top, std::mt19937 &rng)
{
    auto pick = [&](unsigned n) { return unsigned(rng() % n); };
    auto name = [&] {
        static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789 _.-";
        std::string n(1 + pick(pick(8) ? 12 : 110), 'x');
        for (auto &c : n)
            c = chars[pick(sizeof chars - 1)];
        return n == "." || n == ".." ? n + "x" : n;
    };
    std::vector<std::string> dirs = {top}, files;
    mkdir(top.c_str(), 0755);
    std::vector<std::pair<std::string, time_t>> dir_times;
    for (int i = 0, n = 10 + int(pick(25)); i < n; i++) {
        std::string parent = dirs[pick(unsigned(dirs.size()))];
        std::string path = parent + "/" + name();
        if (path.size() > 900)
            continue;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0)
            continue;
        unsigned kind = pick(20);
        if (kind < 4) {
            mkdir(path.c_str(), 0755);
            dirs.push_back(path);
        } else if (kind < 13) {
            size_t size = pick(4) == 0 ? 0 : pick(3) ? pick(2000) : pick(150000);
            std::string data(size, '\0');
            bool text = pick(2);
            for (auto &c : data)
                c = text ? "ab \n"[pick(4)] : char(rng());
            write_file(path, data);
            files.push_back(path);
        } else if (kind < 15) {
            // Holes between pieces of data, sometimes one at the end.
            int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
            off_t at = 0;
            for (int k = 0, pieces = 1 + int(pick(5)); k < pieces; k++) {
                at += off_t(pick(200000));
                std::string d(1 + pick(5000), char('A' + k));
                EXPECT_EQ(pwrite(fd, d.data(), d.size(), at), ssize_t(d.size()));
                at += off_t(d.size());
            }
            if (pick(2)) {
                EXPECT_EQ(ftruncate(fd, at + off_t(pick(100000))), 0);
            }
            close(fd);
            files.push_back(path);
        } else if (kind < 17) {
            std::string target = pick(3) ? name() : std::string(pick(120) + 100, 't');
            EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0);
            continue;
        } else if (kind < 19 && !files.empty()) {
            EXPECT_EQ(link(files[pick(unsigned(files.size()))].c_str(), path.c_str()), 0);
            continue;
        } else {
            mkfifo(path.c_str(), 0644);
        }
        static const unsigned file_modes[] = {0644, 0600, 0755, 0640, 0444, 04755, 0664};
        static const unsigned dir_modes[] = {0755, 0700, 0750, 0555, 01777};
        bool dir = kind < 4;
        static const unsigned owners[] = {0, 1000, 54321};
        EXPECT_EQ(lchown(path.c_str(), owners[pick(3)], owners[pick(3)]), 0);
        chmod(path.c_str(), dir ? dir_modes[pick(5)] : file_modes[pick(7)]);
        time_t t = time_t(631152000 + pick(1262304000u)); // 1990 to 2030
        struct timespec ts[2] = {{t, 0}, {t, 0}};
        if (dir)
            dir_times.push_back({path, t});
        else
            utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW);
    }
    // Directory times last: making their contents changed them.
    for (auto &[path, t] : dir_times) {
        struct timespec ts[2] = {{t, 0}, {t, 0}};
        utimensat(AT_FDCWD, path.c_str(), ts, 0);
    }
}

// Everything about every path below a directory, one sorted line each:
// type, mode, owner, time (not of links), link count, size, target or a
// digest of the content.
std::string tree_state(const std::string &top)
{
    static std::vector<std::string> *lines;
    static size_t skip;
    std::vector<std::string> all;
    lines = &all;
    skip = top.size();
    nftw(top.c_str(), [](const char *path, const struct stat *st, int, struct FTW *) {
        char line[256];
        snprintf(line, sizeof line, " %o %u/%u %lld %u %lld ", unsigned(st->st_mode), unsigned(st->st_uid),
                 unsigned(st->st_gid), S_ISLNK(st->st_mode) ? 0LL : (long long)st->st_mtime,
                 S_ISDIR(st->st_mode) ? 0u : unsigned(st->st_nlink), S_ISDIR(st->st_mode) ? 0LL : (long long)st->st_size);
        std::string l = std::string(path + skip) + line;
        if (S_ISLNK(st->st_mode)) {
            char t[4096];
            ssize_t n = readlink(path, t, sizeof t);
            l.append(t, n > 0 ? size_t(n) : 0);
        } else if (S_ISREG(st->st_mode)) {
            l += std::to_string(std::hash<std::string>{}(read_file(path)));
        }
        lines->push_back(l);
        return 0;
    }, 64, FTW_PHYS);
    std::sort(all.begin(), all.end());
    std::string out;
    for (auto &l : all)
        out += l + "\n";
    return out;
}

TEST(Tar, RandomTreesThroughGnuTarBothWays)
{
    std::mt19937 rng(20240612);
    for (int round = 0; round < 8; round++) {
        temp_dir t;
        random_tree(t / "src", rng);
        std::string want = tree_state(t / "src");
        std::string what = "round " + std::to_string(round);

        // Ours, read by GNU tar.
        bool z = rng() % 2;
        auto c = run({"tar", z ? "czf" : "cf", t / "k.tar", "src"}, {.cwd = t.path});
        ASSERT_EQ(c.status, 0) << what << c.err;
        auto x = host_sh("mkdir " + q(t / "g") + " && tar xf " + q(t / "k.tar") + " -C " + q(t / "g"));
        EXPECT_EQ(x.status, 0) << what << x.err;
        EXPECT_EQ(tree_state(t / "g/src"), want) << what << (z ? " (gzip)" : "");

        // GNU tar's, read by ours: every format, sparse or not, compressed
        // or not, named or told by its magic, from a file or a pipe.
        static const char *const formats[] = {"gnu", "oldgnu", "posix"};
        std::string gnu = std::string("tar --format=") + formats[rng() % 3] + (rng() % 2 ? " -S" : "") +
                          (rng() % 2 ? " -z" : "");
        auto g = host_sh("cd " + q(t.path) + " && " + gnu + " -cf gnu.tar src && mkdir k");
        ASSERT_EQ(g.status, 0) << what << g.err;
        bool named = rng() % 2, piped = rng() % 2;
        std::vector<std::string> argv = {"tar", "x"};
        if (named && gnu.find("-z") != std::string::npos)
            argv[1] += "z";
        argv[1] += "f";
        argv.push_back(piped ? "-" : t / "gnu.tar");
        argv.insert(argv.end(), {"-C", t / "k"});
        auto r = run(argv, {.input = piped ? read_file(t / "gnu.tar") : ""});
        what += " (" + gnu + (piped ? ", piped)" : ")");
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(tree_state(t / "k/src"), want) << what;
        EXPECT_EQ(run({"tar", "tf", t / "gnu.tar"}).out, host_sh("tar tf " + q(t / "gnu.tar")).out) << what;
        host_sh("chmod -R u+w " + q(t.path));
    }
}

} // namespace
