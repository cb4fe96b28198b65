// bunzip2, bzcat and tar -j: exact decoding of what bzip2, lbzip2, pbzip2
// and python's bz2 write (multi-stream files included), generated inputs
// against bzip2 itself, clean failures, and the per-file rules.
#include "archive_inputs.h"
#include "archive/archive.h"
#include "harness/in_process.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(Bunzip2, DecodesWhatThePeersWrite)
{
    temp_dir t;
    const std::vector<std::pair<std::string, size_t>> inputs = {
        {"empty", 0}, {"one", 1}, {"small", 3000}, {"blocks", 260000}};
    const std::vector<std::string> peers = {
        "bzip2 -1", "bzip2 -2", "bzip2 -3", "bzip2 -4", "bzip2 -5", "bzip2 -6", "bzip2 -7", "bzip2 -8",
        "bzip2 -9", "lbzip2 -1 -n2", "lbzip2 -9 -n2",
        // pbzip2 writes one stream per chunk: several streams in one file.
        "pbzip2 -1 -b1 -p2",
        "python3 -c 'import bz2,sys; sys.stdout.buffer.write(bz2.compress(sys.stdin.buffer.read(), 3))'",
        "python3 -c 'import bz2,sys\nc=bz2.BZ2Compressor(9)\nd=sys.stdin.buffer.read()\n"
        "sys.stdout.buffer.write(b\"\".join(c.compress(d[i:i+999]) for i in range(0,len(d),999))+c.flush())'",
    };
    for (size_t i = 0; i < inputs.size(); i++) {
        std::string data = mixed_data(uint32_t(i + 1), inputs[i].second);
        write_file(t / "in", data);
        for (auto &p : peers) {
            auto c = host_sh(p + " < " + quote(t / "in") + " > " + quote(t / "in.bz2"));
            ASSERT_EQ(c.status, 0) << p << c.err;
            auto r = run({"bzcat", t / "in.bz2"});
            EXPECT_EQ(r.status, 0) << p << " " << inputs[i].first << ": " << r.err;
            EXPECT_TRUE(r.out == data) << p << " " << inputs[i].first;
        }
    }
}

// Generated inputs, whole and damaged, against bzip2 -d: both succeed with
// the same output, or both fail. One deliberate difference: where bzip2
// stops at the first stream with a clean end and garbage after it, so do
// we (both warn); a second stream is decoded by both.
TEST(Bunzip2, GeneratedInputsAgreeWithBzip2)
{
    temp_dir t;
    std::mt19937 rng(20240517);
    for (int i = 0; i < 40; i++) {
        std::string data = mixed_data(rng(), rng() % 3 ? rng() % 40000 : rng() % 400000);
        write_file(t / "d", data);
        std::string level = std::to_string(1 + rng() % 9);
        ASSERT_EQ(host_sh("bzip2 -" + level + " -c " + quote(t / "d") + " > " + quote(t / "d.bz2")).status, 0);
        std::string bz = read_file(t / "d.bz2");
        std::string what = "case " + std::to_string(i) + " level " + level;
        switch (i % 5) {
        case 1: // bytes changed
            for (int k = 1 + int(rng() % 3); k; k--)
                bz[4 + rng() % (bz.size() - 4)] ^= char(1 + rng() % 255);
            what += " changed";
            break;
        case 2: // cut short
            bz.resize(rng() % bz.size());
            what += " cut";
            break;
        case 3: // two streams
            bz += bz;
            what += " twice";
            break;
        case 4: // garbage after the end
            bz += "garbage";
            what += " garbage";
            break;
        }
        write_file(t / "m.bz2", bz);
        auto ref = host_sh("bzip2 -dc " + quote(t / "m.bz2"));
        auto r = run({"bzcat", t / "m.bz2"});
        EXPECT_EQ(r.status == 0, ref.status == 0) << what << ": " << r.err << " / " << ref.err;
        if (r.status == 0 && ref.status == 0) {
            EXPECT_TRUE(r.out == ref.out) << what;
        }
        if (r.status) {
            EXPECT_FALSE(r.err.empty()) << what;
        }
    }
}

// A bzip2 stream of `data` at level 1, made by the peer.
std::string packed(const std::string &data)
{
    return host_sh("bzip2 -1 -c", {.input = data}).out;
}

TEST(Bunzip2, FailuresAreReportedAndKeepTheInput)
{
    std::string data = mixed_data(5, 150000), good = packed(data);
    ASSERT_GT(good.size(), 100u);
    // The first block's header: marker at byte 4, its CRC at 10, then the
    // randomised bit; the stream CRC is the last 32 bits before padding.
    std::string bad_block_crc = good, bad_stream_crc = good, randomised = good;
    bad_block_crc[12] ^= 0x10;
    bad_stream_crc[bad_stream_crc.size() - 2] ^= 0x01;
    randomised[14] |= char(0x80);
    struct bad {
        const char *what;
        std::string input;
        const char *message;
    };
    const std::vector<bad> cases = {
        {"empty", "", "compressed file ends unexpectedly"},
        {"not bzip2", "hello, world", "decompression failed"},
        {"block size 0", "BZh0" + good.substr(4), "decompression failed"},
        {"cut short", good.substr(0, good.size() / 2), "compressed file ends unexpectedly"},
        {"header only", "BZh9", "compressed file ends unexpectedly"},
        {"block crc", bad_block_crc, "data integrity error when decompressing"},
        {"stream crc", bad_stream_crc, "data integrity error when decompressing"},
        {"randomised block", randomised, "decompression failed"},
        {"second stream cut", good + good.substr(0, 40), "compressed file ends unexpectedly"},
    };
    temp_dir t;
    for (auto &c : cases) {
        auto r = run({"bzcat"}, {.input = c.input});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(std::string("bzcat: ") + c.message + "\n"), std::string::npos) << c.what << ": " << r.err;
        write_file(t / "in.bz2", c.input);
        auto g = run({"bunzip2", t / "in.bz2"});
        EXPECT_EQ(g.status, 1) << c.what;
        EXPECT_EQ(access((t / "in").c_str(), F_OK), -1) << c.what << ": the partial output stays";
        EXPECT_EQ(read_file(t / "in.bz2"), c.input) << c.what;
        unlink((t / "in.bz2").c_str());
    }
    // A failing output is its own failure, not a short input.
    auto r = host_sh(kovanix() + " bzcat > /dev/full; echo $?", {.input = good});
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err, "bzcat: write: No space left on device\n");
    // Garbage after a whole stream is left with a warning.
    r = run({"bzcat"}, {.input = good + "junk"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "bzcat: trailing garbage ignored\n");
    EXPECT_TRUE(r.out == data);
}

TEST(Bunzip2, FileRules)
{
    temp_dir t;
    std::string one = packed("one\n"), two = packed("two\n");
    write_file(t / "a.bz2", one + two); // two streams, both decoded
    write_file(t / "b.tbz", one);
    write_file(t / "keep.bz2", one);
    write_file(t / "exists.bz2", one);
    write_file(t / "exists", "old");
    auto r = run({"bunzip2", t / "a.bz2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(t / "a"), "one\ntwo\n");
    EXPECT_EQ(access((t / "a.bz2").c_str(), F_OK), -1);

    r = run({"bunzip2", t / "b.tbz"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bunzip2: " + t / "b.tbz" + ": unknown suffix - ignored\n");

    r = run({"bunzip2", "-c", t / "keep.bz2"});
    EXPECT_EQ(r.out, "one\n");
    EXPECT_EQ(access((t / "keep.bz2").c_str(), F_OK), 0);
    r = run({"bzcat", t / "keep.bz2", "-", t / "keep.bz2"}, {.input = two});
    EXPECT_EQ(r.out, "one\ntwo\none\n");

    // An existing output fails that operand only; -f replaces it.
    r = run({"bunzip2", t / "exists.bz2", t / "keep.bz2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't open '" + t / "exists" + "': File exists"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(t / "exists"), "old");
    EXPECT_EQ(read_file(t / "keep"), "one\n");
    r = run({"bunzip2", "-f", t / "exists.bz2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(t / "exists"), "one\n");

    r = run({"bunzip2", "-t", t / "keep.bz2"});
    EXPECT_EQ(r.status, 1); // not an option of bunzip2
    EXPECT_NE(r.err.find("Usage: bunzip2"), std::string::npos);
}

// The input goes only once the whole output is written and closed.
TEST(Bunzip2, FullFileSystemKeepsTheInput)
{
    temp_dir t;
    std::string script =
        "set -e; M=/mnt; mount -t tmpfs -o size=256k none $M\n"
        "head -c 2000000 /dev/zero | bzip2 > $M/z.bz2\n"
        "set +e; " + kovanix() + " bunzip2 $M/z.bz2; echo \"status $?\"; ls $M\n";
    write_file(t / "run.sh", script);
    auto r = host_sh("unshare --mount --propagation private sh " + quote(t / "run.sh"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "status 1\nz.bz2\n");
    EXPECT_NE(r.err.find("bunzip2: write: No space left on device"), std::string::npos) << r.err;
}

TEST(Bunzip2, TarThroughTheDecompressingChild)
{
    temp_dir t;
    ASSERT_EQ(host_sh("cd " + quote(t.path) + " && mkdir -p src/sub && printf one > src/a && ln -s a src/l"
                      " && head -c 300000 /dev/urandom > src/sub/r && tar cjf gnu.tbz2 src").status, 0);
    host_sh("mkdir " + quote(t / "x"));
    auto r = run({"tar", "xjf", t / "gnu.tbz2", "-C", t / "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(describe_tree(t / "x/src", true), describe_tree(t / "src", true));
    r = run({"tar", "tjf", "-"}, {.input = read_file(t / "gnu.tbz2")});
    EXPECT_EQ(r.out, host_sh("tar tjf " + quote(t / "gnu.tbz2")).out);
    // A damaged stream fails tar, with the decoder's report.
    std::string bz = read_file(t / "gnu.tbz2");
    bz[bz.size() / 2] ^= 0x21;
    write_file(t / "bad.tbz2", bz);
    r = run({"tar", "tjf", t / "bad.tbz2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tar: "), std::string::npos);
}

// The decoder run in-process on damaged and random inputs (under ASan and
// UBSan in that configuration), as the fuzz target runs it, and from memory.
TEST(Bzip2Decoder, InProcessMutationsAreCleanFailures)
{
    std::string data = mixed_data(9, 30000), bz = packed(data);
    int out = open("/dev/null", O_WRONLY);
    unsigned saved_log = log_mode;
    log_mode = LOGMODE_NONE;
    std::mt19937 rng(6);
    for (int i = 0; i < 1500; i++) {
        std::string m = bz;
        if (i % 5 == 4) {
            m.resize(1 + rng() % 200);
            for (size_t k = 4; k < m.size(); k++)
                m[k] = char(rng());
        } else {
            for (int k = 1 + int(rng() % 3); k; k--)
                m[rng() % m.size()] ^= char(1 + rng() % 255);
            if (i % 7 == 0)
                m.resize(rng() % m.size());
        }
        int in = memory_file(m);
        ASSERT_GE(in, 0);
        EXPECT_EQ(guarded([&] { bzip2_decoder(in, out); }, "bzcat"), -1) << "mutation " << i;
        close(in);
        std::string back(data.size(), '\0');
        long n = bzip2_unpack_memory(m.data(), m.size(), back.data(), back.size());
        EXPECT_TRUE(n < 0 || (size_t(n) <= data.size()));
    }
    close(out);
    log_mode = saved_log;
    std::string back(data.size(), '\0');
    EXPECT_EQ(bzip2_unpack_memory(bz.data(), bz.size(), back.data(), back.size()), long(data.size()));
    EXPECT_TRUE(back == data);
    EXPECT_LT(bzip2_unpack_memory(bz.data(), bz.size(), back.data(), back.size() - 1), 0);
}

} // namespace
