// unzip: what Info-ZIP zip, python's zipfile and bsdtar write (stored and
// deflated members, directories, empty files, streamed archives with data
// descriptors) extracted, listed and piped as Info-ZIP unzip does; the
// overwrite rules; damaged and hostile archives fail cleanly and stay inside.
#include "archive_inputs.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A tree from the seed: files of every size class (empty ones too) in
// nested directories, and one empty directory.
void make_tree(const std::string &top, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::string> dirs = {top};
    mkdir(top.c_str(), 0755);
    for (int i = 0; i < 4; i++) {
        dirs.push_back(dirs[rng() % dirs.size()] + "/d" + std::to_string(i));
        mkdir(dirs.back().c_str(), 0755);
    }
    for (int i = 0; i < 12; i++) {
        static const size_t sizes[] = {0, 1, 700, 40000, 150000};
        write_file(dirs[rng() % dirs.size()] + "/f" + std::to_string(i) + ".txt", mixed_data(rng(), sizes[rng() % 5]));
    }
    mkdir((top + "/empty").c_str(), 0755);
}

// Zip writers: each makes OUT from the current directory's contents.
const std::vector<std::pair<std::string, std::string>> writers = {
    {"zip -0", "zip -q -r -0 OUT ."},
    {"zip -1", "zip -q -r -1 OUT ."},
    {"zip -9", "zip -q -r -9 OUT ."},
    {"zip to a pipe", "zip -q -r - . | cat > OUT"},
    {"bsdtar", "bsdtar --format zip -cf OUT ."},
    {"python deflated", "python3 -c \"import zipfile,os,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                        "for d,ds,fs in sorted(os.walk('.')):\n  ds.sort()\n  for n in sorted(fs)+[x+'/' for x in ds]: z.write(os.path.join(d,n)[2:].rstrip('/') or '.', os.path.join(d,n)[2:])\n"
                        "z.close()\" OUT"},
    // A stream writer: sizes and CRC after the data (flag bit 3), stored
    // members included.
    {"python stream", "python3 -c \"import zipfile,os,sys\nclass W:\n  def __init__(s,f): s.f=f\n  def write(s,b): return s.f.write(b)\n  def flush(s): pass\n"
                      "z=zipfile.ZipFile(W(open(sys.argv[1],'wb')),'w')\n"
                      "for d,ds,fs in sorted(os.walk('.')):\n  ds.sort()\n  for i,n in enumerate(sorted(fs)):\n"
                      "    p=os.path.join(d,n)[2:]\n    z.write(p,p,zipfile.ZIP_STORED if i%2 else zipfile.ZIP_DEFLATED)\n"
                      "z.close()\" OUT"},
};

std::string make_zip(const std::string &src, const std::string &command, const std::string &out)
{
    std::string cmd = command;
    cmd.replace(cmd.find("OUT"), 3, quote(out));
    auto r = host_sh("cd " + quote(src) + " && rm -f " + quote(out) + " && " + cmd);
    EXPECT_EQ(r.status, 0) << command << r.err;
    return out;
}

// (length, name, month-day-year hour:minute) of each listed member.
std::vector<std::string> listed(const std::string &out, bool ours)
{
    std::vector<std::string> rows;
    for (size_t p = 0, e; (e = out.find('\n', p)) != std::string::npos; p = e + 1) {
        std::string line = out.substr(p, e - p);
        char date[16], time[8], name[4096];
        unsigned long long size;
        if (sscanf(line.c_str(), "%llu %15s %7s %4095s", &size, date, time, name) != 4 || !strchr(date, '-'))
            continue;
        std::string d = date;
        if (!ours) // yyyy-mm-dd as mm-dd-yy
            d = d.substr(5, 2) + "-" + d.substr(8, 2) + "-" + d.substr(2, 2);
        rows.push_back(std::to_string(size) + " " + d + " " + time + " " + name);
    }
    return rows;
}

TEST(Unzip, ExtractsWhatThePeersWrite)
{
    temp_dir t;
    make_tree(t / "src", 21);
    // Info-ZIP's listing shows the Unix time of its extra field, ours the
    // DOS time, which writers round up to even seconds: whole minutes keep
    // the two the same (a file made at hh:mm:59 would list a minute apart).
    ASSERT_EQ(host_sh("find " + quote(t / "src") + " -exec touch -h -d '2024-05-06 07:08:00' {} +").status, 0);
    for (auto &[what, command] : writers) {
        std::string z = make_zip(t / "src", command, t / "a.zip");
        host_sh("rm -rf " + quote(t / "ours") + " " + quote(t / "peer") + " && mkdir " + quote(t / "ours"));
        auto r = run({"unzip", "-q", z, "-d", t / "ours"});
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.err, "") << what;
        auto p = host_sh("unzip -q " + quote(z) + " -d " + quote(t / "peer"));
        ASSERT_LE(p.status, 1) << what << p.err;
        std::string ours = describe_tree(t / "ours", false, false);
        EXPECT_NE(ours.find("f1"), std::string::npos) << what;
        EXPECT_EQ(ours, describe_tree(t / "peer", false, false)) << what;
        // Piped data, and the listing (deliberate difference: the older
        // layout with a two-digit year, and "Archive:" lines aside).
        EXPECT_TRUE(run({"unzip", "-p", z}).out == host_sh("unzip -p " + quote(z)).out) << what;
        auto l = run({"unzip", "-l", z});
        EXPECT_EQ(l.status, 0) << what;
        EXPECT_EQ(listed(l.out, true), listed(host_sh("unzip -l " + quote(z)).out, false)) << what;
        // From standard input, the same.
        host_sh("rm -rf " + quote(t / "ours") + " && mkdir " + quote(t / "ours"));
        r = run({"unzip", "-q", "-", "-d", t / "ours"}, {.input = read_file(z)});
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(describe_tree(t / "ours", false, false), ours) << what;
    }
}

// Generated trees and writers, then the members chosen by patterns, against
// Info-ZIP unzip.
TEST(Unzip, GeneratedArchivesAgreeWithInfoZip)
{
    temp_dir t;
    std::mt19937 rng(99);
    for (int i = 0; i < 8; i++) {
        std::string src = t / ("s" + std::to_string(i));
        make_tree(src, rng());
        auto &[what, command] = writers[rng() % writers.size()];
        std::string z = make_zip(src, command, t / "g.zip");
        std::vector<std::string> args = {"unzip", "-q", "-o", z};
        std::string peer_args;
        if (i % 2) {
            args.insert(args.end(), {"*.txt", "-x", "*f1*"});
            peer_args = " '*.txt' -x '*f1*'";
        }
        host_sh("rm -rf " + quote(t / "ours") + " " + quote(t / "peer") + " && mkdir " + quote(t / "ours"));
        args.insert(args.end(), {"-d", t / "ours"});
        auto r = run(args);
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        host_sh("unzip -q -o " + quote(z) + peer_args + " -d " + quote(t / "peer"));
        EXPECT_EQ(describe_tree(t / "ours", false, false), describe_tree(t / "peer", false, false)) << what << " " << i;
    }
}

// A zip of one member m.txt holding dir/data, written by python with the
// given method.
std::string one_member(const std::string &dir, int method)
{
    std::string out = dir + "/one.zip";
    auto r = host_sh("python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                     "z.writestr(zipfile.ZipInfo('m.txt',(2020,1,2,3,4,6)),open(sys.argv[2],'rb').read()," +
                     std::to_string(method) + ")\nz.close()\" " + quote(out) + " " + quote(dir + "/data"));
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
}

TEST(Unzip, DamagedArchivesFailCleanly)
{
    temp_dir t;
    std::string data = mixed_data(31, 50000);
    write_file(t / "data", data);
    std::string deflated = read_file(one_member(t.path, 8)), stored = read_file(one_member(t.path, 0));
    // Changes to a member: bytes at offsets from the file start (the local
    // header is 30 bytes, then the name m.txt, then the data).
    auto patched = [](std::string z, std::vector<std::pair<size_t, unsigned>> bytes, bool flip = false) {
        for (auto [at, v] : bytes)
            z[at] = char(flip ? z[at] ^ v : v);
        return z;
    };
    struct bad {
        const char *what;
        std::string zip;
        std::string message;
    };
    const std::string &good = deflated;
    const std::vector<std::pair<size_t, unsigned>> huge = {{18, 0xf0}, {19, 0xff}, {20, 0xff}, {21, 0xff}};
    std::vector<std::pair<size_t, unsigned>> huge_both = huge;
    huge_both.insert(huge_both.end(), {{22, 0xf0}, {23, 0xff}, {24, 0xff}, {25, 0xff}});
    std::vector<bad> cases = {
        // A hostile compressed size: the member is streamed, nothing is
        // sized by it.
        {"huge compressed size", patched(deflated, huge), "short read"},
        {"huge stored size", patched(stored, huge_both), "short read"},
        {"deflated data changed", patched(deflated, {{2035, 0x55}}, true), ""},
        {"stored data changed", patched(stored, {{2035, 0x55}}, true), "invalid compressed data--crc error"},
        {"crc changed", patched(deflated, {{14, 1}}, true), "invalid compressed data--crc error"},
        {"length changed", patched(deflated, {{22, 1}}, true), "invalid compressed data--length error"},
        {"method 12", patched(deflated, {{8, 12}}), "unsupported compression method 12"},
        {"not a zip", "hello world", "invalid zip magic 6C6C6568"},
        {"cut", good.substr(0, 1000), ""},
        {"empty", "", "short read"},
    };
    for (auto &c : cases) {
        write_file(t / "bad.zip", c.zip);
        host_sh("rm -rf " + quote(t / "x") + " && mkdir " + quote(t / "x"));
        auto r = run({"unzip", "-o", "-q", t / "bad.zip", "-d", t / "x"}, {.timeout = 30});
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("unzip: " + c.message), std::string::npos) << c.what << ": " << r.err;
        r = run({"unzip", "-p", t / "bad.zip"}, {.timeout = 30});
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    }
    // Random damage: a clear failure or a success, never a crash or a hang.
    std::mt19937 rng(8);
    for (int i = 0; i < 60; i++) {
        std::string z = good;
        for (int k = 1 + int(rng() % 3); k; k--)
            z[rng() % z.size()] ^= char(1 + rng() % 255);
        write_file(t / "m.zip", z);
        auto r = run({"unzip", "-p", t / "m.zip"}, {.timeout = 30});
        EXPECT_LE(r.status, 1) << "mutation " << i;
        if (r.status) {
            EXPECT_FALSE(r.err.empty()) << "mutation " << i;
        }
    }
}

TEST(Unzip, StreamedMembersAndOddArchives)
{
    temp_dir t;
    make_tree(t / "src", 5);
    std::string z = make_zip(t / "src", writers.back().second, t / "s.zip");
    std::string zip = read_file(z);
    // Without its central directory a streamed member has no sizes.
    size_t cd = zip.find(std::string("PK\1\2", 4));
    ASSERT_NE(cd, std::string::npos);
    write_file(t / "nocd.zip", zip.substr(0, cd));
    auto r = run({"unzip", "-l", t / "nocd.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sizes not found in the central directory"), std::string::npos) << r.err;
    // A streamed member whose data changed fails its CRC.
    std::string bad = zip;
    bad[cd / 2] ^= 0x40;
    write_file(t / "bad.zip", bad);
    r = run({"unzip", "-p", t / "bad.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("unzip: "), std::string::npos);
    // An empty archive, and an encrypted member (left alone).
    ASSERT_EQ(host_sh("cd " + quote(t.path) + " && python3 -c \"import zipfile; zipfile.ZipFile('e.zip','w').close()\""
                      " && cd src && zip -q -P secret ../enc.zip $(find . -name '*.txt' | head -n 2)").status, 0);
    r = run({"unzip", "-l", t / "e.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Archive:  " + t / "e.zip" + "\n --------                   -------\n        0                   0 files\n");
    r = run({"unzip", "-p", t / "enc.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("encrypted member skipped"), std::string::npos) << r.err;
}

TEST(Unzip, OverwriteRulesAndNames)
{
    temp_dir t;
    ASSERT_EQ(host_sh("cd " + quote(t.path) + " && mkdir -p s/sub && printf new > s/f && printf two > s/sub/g"
                      " && cd s && zip -q -r ../arch.zip f sub").status, 0);
    auto fresh = [&] {
        host_sh("rm -rf " + quote(t / "x") + " && mkdir -p " + quote(t / "x/sub") + " && printf old > " + quote(t / "x/f") +
                " && printf old > " + quote(t / "x/sub/g"));
    };
    struct answer {
        const char *what;
        std::vector<std::string> options;
        std::string input, f, g, extra;
        std::string out_has;
    };
    const std::vector<answer> cases = {
        {"-n", {"-n"}, "", "old", "old", "", ""},
        {"-o", {"-o"}, "", "new", "two", "", ""},
        {"yes, no", {}, "y\nn\n", "new", "old", "", "replace f? [y]es, [n]o, [A]ll, [N]one, [r]ename: "},
        {"All", {}, "A\n", "new", "two", "", ""},
        {"None", {}, "N\n", "old", "old", "", ""},
        {"rename", {}, "r\nrenamed\nn\n", "old", "old", "new", "new name: "},
        {"invalid", {}, "?\ny\ny\n", "new", "two", "", "error: invalid response [?]\n"},
    };
    for (auto &c : cases) {
        fresh();
        std::vector<std::string> argv = {"unzip", "-q"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(t / "arch");
        auto r = run(argv, {.input = c.input, .cwd = t / "x"});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(read_file(t / "x/f"), c.f) << c.what;
        EXPECT_EQ(read_file(t / "x/sub/g"), c.g) << c.what;
        if (!c.extra.empty()) {
            EXPECT_EQ(read_file(t / "x/renamed"), c.extra) << c.what;
        }
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << c.what << ": " << r.out;
    }
    fresh();
    auto r = run({"unzip", t / "arch.zip"}, {.input = "", .cwd = t / "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("unzip: cannot read input"), std::string::npos) << r.err;
    // Read from standard input, existing files are never replaced.
    fresh();
    r = run({"unzip", "-"}, {.input = read_file(t / "arch.zip"), .cwd = t / "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(t / "x/f"), "old");
    r = run({"unzip", "-o", "-"}, {.input = read_file(t / "arch.zip"), .cwd = t / "x"});
    EXPECT_EQ(read_file(t / "x/f"), "new");
    EXPECT_EQ(r.out, "Archive:  -\n  inflating: f\n  inflating: sub/g\n");

    struct failure {
        std::vector<std::string> argv;
        std::string message;
    };
    ASSERT_EQ(host_sh("cd " + quote(t.path) + " && mkdir -p y/f && printf x > y/sub").status, 0);
    const std::vector<failure> failures = {
        {{"unzip", t / "nosuch"}, "unzip: cannot open " + t / "nosuch" + ", " + t / "nosuch.zip, " + t / "nosuch.ZIP\n"},
        {{"unzip", t / "arch.zip", "-d", t / "missing"}, "unzip: chdir(" + t / "missing" + "): No such file or directory\n"},
        {{"unzip", "-o", t / "arch.zip", "-d", t / "y"}, "unzip: '" + std::string("f") + "' exists but is not regular file\n"},
        {{"unzip", "-o", "-q", t / "arch.zip", "sub/*", "-d", t / "y"}, "unzip: 'sub/' exists but is not directory\n"},
        {{"unzip", t / "arch.zip", "-l"}, "Usage: unzip"},
        {{"unzip", t / "arch.zip", "-d", t.path, "f"}, "Usage: unzip"},
        {{"unzip"}, "Usage: unzip"},
    };
    for (auto &f : failures) {
        r = run(f.argv);
        EXPECT_EQ(r.status, 1) << f.argv.back();
        EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    }
}

TEST(Unzip, HostileArchivesStayInside)
{
    temp_dir t;
    std::string gen = R"PY(
import zipfile, sys
cases = {
  'abs': [('/mnt/outside/abs', b'evil')],
  'dotdot': [('in/../../outside/dotdot', b'evil')],
  'olddir': [('link/through', b'evil')],
  'oldfile': [('file', b'replaced')],
  'inside': [('indir/ok', b'fine')],
}
for name, members in cases.items():
    z = zipfile.ZipFile(sys.argv[1] + '/' + name + '.zip', 'w')
    for n, d in members:
        i = zipfile.ZipInfo('x'); i.filename = n; z.writestr(i, d)
    z.close()
)PY";
    write_file(t / "gen.py", gen);
    ASSERT_EQ(host_sh("python3 " + quote(t / "gen.py") + " " + quote(t.path)).status, 0) << "zip";
    std::string script = "set -u; M=/mnt; mount -t tmpfs none $M && mkdir $M/outside $M/x && printf secret > $M/outside/target\n";
    for (std::string a : {"abs", "dotdot", "olddir", "oldfile", "inside"}) {
        script += "rm -rf $M/x/*; mkdir -p $M/x/in/real; ln -s /mnt/outside $M/x/in/link; ln -s /mnt/outside/target $M/x/in/file;"
                  " ln -s real $M/x/in/indir\n"
                  "(cd $M/x/in && " + kovanix() + " unzip -o -q " + quote(t / (a + ".zip")) + " 2> $M/err; echo \"" + a +
                  " $?\"; sed 's/^/  /' $M/err)\n";
        if (a == "inside")
            script += "cat $M/x/in/real/ok; echo\n";
    }
    script += "echo outside:; ls -A $M/outside; echo target: $(cat $M/outside/target)\n";
    write_file(t / "run.sh", script);
    auto r = host_sh("unshare --mount --propagation private sh " + quote(t / "run.sh"));
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const std::string &o = r.out;
    EXPECT_NE(o.find("outside:\ntarget\ntarget: secret\n"), std::string::npos) << o;
    EXPECT_NE(o.find("abs 0\n  unzip: removing leading '/' from member names\n"), std::string::npos) << o;
    EXPECT_NE(o.find("dotdot 1\n  unzip: name with '..' encountered: 'in/../../outside/dotdot'\n"), std::string::npos) << o;
    EXPECT_NE(o.find("olddir 1\n  unzip: link/through: refusing to extract through a symbolic link\n"), std::string::npos) << o;
    EXPECT_NE(o.find("oldfile 0\n"), std::string::npos) << o;
    EXPECT_NE(o.find("inside 0\nfine\n"), std::string::npos) << o;
}

} // namespace
