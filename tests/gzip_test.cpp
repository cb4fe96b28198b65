// gzip, gunzip and zcat: exact decoding of every kind of stream the real
// tools make, clean failures on corrupt ones, the per-file rules, and our
// output read back by GNU gzip and python's zlib.
#include "harness/harness.h"
#include "archive/archive.h"

#include <cstring>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string sample_data()
{
    // Text, runs, binary noise and zeros: every block kind gets used.
    std::string d;
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; i++)
        d += "line " + std::to_string(i * 7919 % 1000) + " of the sample, with some repeated words\n";
    for (int i = 0; i < 60000; i++)
        d += char(rng() & 0xff);
    d += std::string(70000, '\0');
    for (int i = 0; i < 20000; i++)
        d += char('a' + rng() % 4);
    return d;
}

std::string K() { return sh_quote(kovanix_bin); }

uint32_t crc_of(const std::string &d)
{
    return ~crc32_update(crc32_slice_tables(), 0xFFFFFFFFu,
                         reinterpret_cast<const unsigned char *>(d.data()), d.size());
}

// Writes deflate bits least significant first; Huffman codes go MSB first.
struct bit_writer {
    std::string out;
    uint64_t buf = 0;
    int n = 0;
    void bits(uint32_t v, int count)
    {
        buf |= uint64_t(v) << n;
        n += count;
        while (n >= 8) {
            out += char(buf & 0xff);
            buf >>= 8;
            n -= 8;
        }
    }
    void code(uint32_t c, int len)
    {
        uint32_t r = 0;
        for (int i = 0; i < len; i++)
            r |= ((c >> i) & 1) << (len - 1 - i);
        bits(r, len);
    }
    // Fixed-code symbols.
    void literal(unsigned b) { b < 144 ? code(0x30 + b, 8) : code(0x190 + b - 144, 9); }
    void end_of_block() { code(0, 7); }
    void length258_distance1() { code(0xc5, 8); code(0, 5); }
    std::string finish()
    {
        if (n)
            out += char(buf & 0xff);
        buf = 0;
        n = 0;
        return out;
    }
};

std::string le32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; i++)
        s += char((v >> (8 * i)) & 0xff);
    return s;
}

std::string gzip_wrap(const std::string &deflate, uint32_t crc, uint32_t size)
{
    return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + deflate + le32(crc) + le32(size);
}

TEST(Gunzip, DecodesEveryLevelAndStrategyOfThePeers)
{
    temp_dir t;
    std::string data = sample_data();
    write_file(t / "data", data);
    std::string script = "cd " + sh_quote(t.path) + " && set -e\n"
        "for l in 1 2 3 4 5 6 7 8 9; do gzip -$l -c data > gzip$l.gz; done\n"
        "for l in 0 1 6 9 11; do pigz -$l -c data > pigz$l.gz; done\n"
        "pigz -c -p 4 -b 64 data > pigz-blocks.gz\n"
        "python3 -c \"\nimport zlib\nd=open('data','rb').read()\n"
        "for lvl in range(10):\n  for st in range(5):\n"
        "    c=zlib.compressobj(lvl,8,31,9,st); open('py%d_%d.gz'%(lvl,st),'wb').write(c.compress(d)+c.flush())\n\"\n";
    auto prep = host_sh(script);
    ASSERT_EQ(prep.status, 0) << prep.err;
    auto files = host_sh("cd " + sh_quote(t.path) + " && ls *.gz");
    int count = 0;
    for (size_t p = 0, e; (e = files.out.find('\n', p)) != std::string::npos; p = e + 1) {
        std::string f = files.out.substr(p, e - p);
        auto r = run({"zcat", t / f});
        EXPECT_EQ(r.status, 0) << f << ": " << r.err;
        EXPECT_TRUE(r.out == data) << f;
        count++;
    }
    EXPECT_EQ(count, 9 + 5 + 1 + 50);
}

// A dynamic block whose one distance code length is zero, over the
// code-length code {0: '0', 8: '1'}: 256 codes of 8 bits, a complete code,
// either with the end-of-block code (literal 255 left out) or without it
// (every literal).
std::string no_distances(bool with_end)
{
    bit_writer w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);  // 257 literal/length codes
    w.bits(0, 5);  // 1 distance code
    w.bits(15, 4); // 19 code-length codes
    // In the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 15.
    for (int i = 0; i < 19; i++)
        w.bits(i == 3 || i == 4 ? 1 : 0, 3);
    for (int i = 0; i < 257; i++) // code 1 is length 8, code 0 length 0
        w.code(with_end ? i != 255 : i != 256, 1);
    w.code(0, 1); // the distance length: 0
    if (with_end) {
        // Literals 0-254 and 256 have 8-bit codes, in symbol order.
        for (char c : std::string("hello hello hello"))
            w.code(uint8_t(c), 8);
        w.code(255, 8); // end of block: the last code
    }
    return w.finish();
}

TEST(Gunzip, EdgeStreams)
{
    struct edge {
        const char *what;
        std::string deflate, plain;
    };
    std::vector<edge> cases;
    {
        // Stored block of length 0, then a fixed block.
        bit_writer w;
        w.bits(0, 1);
        w.bits(0, 2);
        w.bits(0, 5); // to the byte boundary
        w.bits(0, 16);
        w.bits(0xffff, 16);
        w.bits(1, 1);
        w.bits(1, 2);
        for (char c : std::string("abc"))
            w.literal(uint8_t(c));
        w.end_of_block();
        cases.push_back({"stored length 0", w.finish(), "abc"});
    }
    {
        // A distance of 1 with length 258 repeats the last byte.
        bit_writer w;
        w.bits(1, 1);
        w.bits(1, 2);
        w.literal('x');
        w.length258_distance1();
        w.end_of_block();
        cases.push_back({"distance 1 run", w.finish(), std::string(259, 'x')});
    }
    {
        // Empty final fixed block.
        bit_writer w;
        w.bits(1, 1);
        w.bits(1, 2);
        w.end_of_block();
        cases.push_back({"empty", w.finish(), ""});
    }
    cases.push_back({"literals only, no distance code", no_distances(true), "hello hello hello"});
    temp_dir t;
    for (auto &c : cases) {
        std::string gz = gzip_wrap(c.deflate, crc_of(c.plain), uint32_t(c.plain.size()));
        if (c.plain == "abc") { // with a header CRC
            std::string h("\x1f\x8b\x08\x02\x00\x00\x00\x00\x00\x03", 10);
            uint32_t hcrc = crc_of(h);
            gz = h + std::string{char(hcrc & 0xff), char(hcrc >> 8 & 0xff)} + gz.substr(10);
        }
        auto r = run({"zcat"}, {.input = gz});
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.plain) << c.what;
        write_file(t / "e.gz", gz);
        EXPECT_EQ(host_sh("gzip -t " + sh_quote(t / "e.gz")).status, 0) << c.what << " (GNU gzip disagrees)";
    }
}

// Short inputs at libdeflate's levels use blocks with no distance code or
// a single one: each level's members, concatenated, decode as one file.
TEST(Gunzip, ShortInputsAtEveryLibdeflateLevel)
{
    temp_dir t;
    auto prep = host_sh("cd " + sh_quote(t.path) + " && python3 -c \"\n"
                        "import random, subprocess\nrandom.seed(1)\n"
                        "for level in range(1, 13):\n"
                        "  plain = open('p%d' % level, 'wb'); packed = open('m%d.gz' % level, 'wb')\n"
                        "  for i in range(25):\n"
                        "    s = ''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randrange(20, 400))).encode()\n"
                        "    plain.write(s)\n"
                        "    packed.write(subprocess.run(['libdeflate-gzip', '-%d' % level, '-c'], input=s, capture_output=True, check=True).stdout)\n"
                        "\"");
    ASSERT_EQ(prep.status, 0) << prep.err;
    for (int level = 1; level <= 12; level++) {
        auto r = run({"zcat", t / ("m" + std::to_string(level) + ".gz")});
        EXPECT_EQ(r.status, 0) << "level " << level << ": " << r.err;
        EXPECT_TRUE(r.out == read_file(t / ("p" + std::to_string(level)))) << "level " << level;
    }
}

TEST(Gunzip, CorruptStreamsFailCleanly)
{
    std::string good;
    {
        bit_writer w;
        w.bits(1, 1);
        w.bits(1, 2);
        for (char c : std::string("hello hello hello"))
            w.literal(uint8_t(c));
        w.end_of_block();
        good = w.finish();
    }
    std::string plain = "hello hello hello";
    std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    auto wrap = [&](const std::string &d) { return gzip_wrap(d, crc_of(plain), uint32_t(plain.size())); };
    // Dynamic headers over the code-length code {0: '0', 2: '10', 8: '11'}.
    auto dynamic = [](int literals_of_8, int zeros_after, int distance_symbol) {
        bit_writer w;
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(0, 5);  // 257 literal/length codes
        w.bits(0, 5);  // 1 distance code
        w.bits(12, 4); // 16 code-length code lengths
        for (int i = 0; i < 16; i++)
            w.bits(i == 3 ? 1 : i == 4 || i == 15 ? 2 : 0, 3);
        for (int i = 0; i < literals_of_8; i++)
            w.code(3, 2);
        for (int i = 0; i < zeros_after; i++)
            w.code(0, 1);
        distance_symbol == 2 ? w.code(2, 2) : w.code(0, 1);
        return w.finish();
    };
    struct bad {
        const char *what;
        std::string input;
        const char *message;
    };
    std::string block3 = std::string(1, '\x07'); // last, type 3
    std::string stored_bad("\x01\x05\x00\x00\x00", 5);
    std::string too_far;
    {
        bit_writer w;
        w.bits(1, 1);
        w.bits(1, 2);
        w.literal('a');
        w.code(0xc5, 8);
        w.code(1, 5); // distance 2, with only one byte produced
        w.end_of_block();
        too_far = w.finish();
    }
    std::vector<bad> cases = {
        {"empty input", "", "short read"},
        {"not gzip", "hello", "invalid magic"},
        {"bad second magic byte", "\x1f\x00", "invalid magic"},
        {"method 7", std::string("\x1f\x8b\x07\x00\x00\x00\x00\x00\x00\x03", 10), "unknown compression method 7"},
        {"reserved flag", std::string("\x1f\x8b\x08\x20\x00\x00\x00\x00\x00\x03", 10) + good, "unsupported gzip flags 0x20"},
        {"header crc", std::string("\x1f\x8b\x08\x02\x00\x00\x00\x00\x00\x03\x00\x00", 12) + good, "header crc error"},
        {"header cut", std::string("\x1f\x8b\x08\x00", 4), "short read"},
        {"stream cut", header + good.substr(0, 6), "unexpected end of file"},
        {"block type 3", header + block3, "bad block type 3"},
        {"stored length check", header + stored_bad, "inflate error 1"},
        {"crc", gzip_wrap(good, crc_of(plain) ^ 1, uint32_t(plain.size())), "crc error"},
        {"length", gzip_wrap(good, crc_of(plain), uint32_t(plain.size() + 1)), "incorrect length"},
        {"trailer cut", wrap(good).substr(0, wrap(good).size() - 3), "short read"},
        {"distance before the start", header + too_far, "inflate_codes error 2"},
        {"no end-of-block code", header + no_distances(false), "inflate error 2"},
        {"incomplete literal code", header + dynamic(255, 2, 0), "incomplete literal tree"},
        {"incomplete distance code", header + dynamic(256, 1, 2), "incomplete distance tree"},
    };
    temp_dir t;
    for (auto &c : cases) {
        auto r = run({"zcat"}, {.input = c.input});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(std::string("zcat: ") + c.message + "\n"), std::string::npos)
            << c.what << ": " << r.err;
        // gunzip keeps the input and removes the partial output.
        write_file(t / "in.gz", c.input);
        auto g = run({"gunzip", t / "in.gz"});
        EXPECT_EQ(g.status, 1) << c.what;
        EXPECT_EQ(access((t / "in").c_str(), F_OK), -1) << c.what;
        EXPECT_EQ(read_file(t / "in.gz"), c.input) << c.what;
        unlink((t / "in.gz").c_str());
    }
}

TEST(Gunzip, MutatedStreamsNeverCrash)
{
    temp_dir t;
    std::string data = sample_data().substr(0, 60000);
    write_file(t / "d", data);
    ASSERT_EQ(host_sh("gzip -9 -c " + sh_quote(t / "d") + " > " + sh_quote(t / "d.gz")).status, 0);
    std::string gz = read_file(t / "d.gz");
    std::mt19937 rng(11);
    for (int i = 0; i < 150; i++) {
        std::string m = gz;
        int flips = 1 + int(rng() % 3);
        for (int k = 0; k < flips; k++)
            m[10 + rng() % (m.size() - 10)] ^= char(1 + rng() % 255);
        auto r = run({"zcat"}, {.input = m});
        ASSERT_LT(r.status, 2) << "mutation " << i << " ended by a signal";
        if (r.status == 0)
            EXPECT_TRUE(r.out == data) << "mutation " << i << " accepted with wrong output";
        else
            EXPECT_FALSE(r.err.empty());
    }
}

// The register of the CRC after `n` more zero bytes, by squaring the
// operator of one zero bit (so 4 GiB costs no 4 GiB of work).
uint32_t crc_zeros(uint32_t reg, uint64_t n)
{
    auto times = [](const uint32_t *mat, uint32_t vec) {
        uint32_t sum = 0;
        for (; vec; vec >>= 1, mat++)
            if (vec & 1)
                sum ^= *mat;
        return sum;
    };
    auto square = [&](uint32_t *sq, const uint32_t *mat) {
        for (int i = 0; i < 32; i++)
            sq[i] = times(mat, mat[i]);
    };
    uint32_t odd[32], even[32];
    odd[0] = 0xedb88320u;
    for (int i = 1; i < 32; i++)
        odd[i] = 1u << (i - 1);
    square(even, odd); // two zero bits
    square(odd, even); // four
    square(even, odd); // eight: one zero byte
    uint32_t *op = even, *next = odd;
    while (n) {
        if (n & 1)
            reg = times(op, reg);
        n >>= 1;
        square(next, op);
        std::swap(op, next);
    }
    return reg;
}

TEST(Gunzip, OutputsOfFourGibibytesAndMore)
{
    EXPECT_EQ(~crc_zeros(0xFFFFFFFFu, 100000), crc_of(std::string(100000, '\0')));
    const uint64_t total = (uint64_t(1) << 32) + 4321;
    bit_writer w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.literal(0);
    uint64_t produced = 1;
    while (total - produced >= 258) {
        w.length258_distance1();
        produced += 258;
    }
    while (produced < total) {
        w.literal(0);
        produced++;
    }
    w.end_of_block();
    std::string gz = gzip_wrap(w.finish(), ~crc_zeros(0xFFFFFFFFu, total), uint32_t(total));
    temp_dir t;
    write_file(t / "big.gz", gz);
    auto r = run({"gunzip", "-t", t / "big.gz"}, {.timeout = 590});
    EXPECT_EQ(r.status, 0) << r.err;
    // The length field holds the size modulo 2^32: a wrong one is caught.
    gz[gz.size() - 4] ^= 1;
    write_file(t / "bad.gz", gz);
    r = run({"gunzip", "-t", t / "bad.gz"}, {.timeout = 590});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("incorrect length"), std::string::npos) << r.err;
}

TEST(Gunzip, FileRules)
{
    temp_dir t;
    std::string data = "some data\n";
    write_file(t / "plain", data);
    ASSERT_EQ(host_sh("cd " + sh_quote(t.path) + " && gzip -c plain > a.gz && gzip -c plain > b.tgz"
                      " && cp a.gz keep.gz && cp a.gz t.gz && printf x > c.txt && cp a.gz exists.gz"
                      " && printf old > exists").status, 0);
    auto r = run({"gunzip", t / "a.gz", t / "b.tgz"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(t / "a"), data);
    EXPECT_EQ(read_file(t / "b.tar"), data);
    EXPECT_EQ(access((t / "a.gz").c_str(), F_OK), -1);
    EXPECT_EQ(access((t / "b.tgz").c_str(), F_OK), -1);

    r = run({"gunzip", "-t", t / "t.gz"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(access((t / "t.gz").c_str(), F_OK), 0);

    r = run({"gunzip", "-c", t / "keep.gz"});
    EXPECT_EQ(r.out, data);
    EXPECT_EQ(access((t / "keep.gz").c_str(), F_OK), 0);

    r = run({"gunzip", t / "c.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gunzip: " + t / "c.txt" + ": unknown suffix - ignored\n");

    // An existing output makes that operand fail and leaves both files.
    r = run({"gunzip", t / "exists.gz"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't open '" + t / "exists" + "': File exists"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(t / "exists"), "old");
    EXPECT_EQ(access((t / "exists.gz").c_str(), F_OK), 0);

    r = run({"gunzip", t / "missing.gz"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gunzip: " + t / "missing.gz" + ": No such file or directory\n");
}

TEST(Gunzip, ConcatenatedMembersAndPadding)
{
    temp_dir t;
    ASSERT_EQ(host_sh("cd " + sh_quote(t.path) + " && printf one | gzip > m.gz && printf two | gzip -9 >> m.gz"
                      " && printf '' | gzip >> m.gz && printf three | pigz >> m.gz"
                      " && cp m.gz padded.gz && head -c 1000 /dev/zero >> padded.gz"
                      " && cp m.gz junk.gz && printf junk >> junk.gz").status, 0);
    auto r = run({"gunzip", t / "m.gz"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(t / "m"), "onetwothree");
    EXPECT_EQ(access((t / "m.gz").c_str(), F_OK), -1);
    r = run({"zcat", t / "padded.gz"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "onetwothree");
    r = run({"zcat", t / "junk.gz"});
    EXPECT_EQ(r.out, "onetwothree");
    EXPECT_EQ(r.err, "zcat: trailing garbage ignored\n");
}

TEST(Gunzip, StandardStreamsAndTerminal)
{
    temp_dir t;
    ASSERT_EQ(host_sh("printf abc | gzip > " + sh_quote(t / "s.gz")).status, 0);
    std::string gz = read_file(t / "s.gz");
    auto r = run({"zcat"}, {.input = gz});
    EXPECT_EQ(r.out, "abc");
    r = run({"gunzip", "-"}, {.input = gz});
    EXPECT_EQ(r.out, "abc");
    // A terminal as input is refused unless forced.
    r = host_sh("script -qec " + sh_quote(K() + " zcat; echo status=$?") + " /dev/null");
    EXPECT_NE(r.out.find("compressed data not read from terminal, use -f to force it"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status=1"), std::string::npos) << r.out;
    // A failing output is a failure, and the input stays.
    r = host_sh(K() + " gunzip -c " + sh_quote(t / "s.gz") + " > /dev/full; echo $?");
    EXPECT_EQ(r.out, "1\n");
    EXPECT_NE(r.err.find("write: No space left on device"), std::string::npos) << r.err;
}

TEST(Gzip, OutputReadByThePeers)
{
    temp_dir t;
    std::mt19937 rng(3);
    std::string random(100000, '\0');
    for (auto &c : random)
        c = char(rng());
    std::vector<std::pair<std::string, std::string>> inputs = {
        {"empty", ""},
        {"one byte", "x"},
        {"sample", sample_data()},
        {"random", random},
        {"zeros", std::string(300000, '\0')},
        {"short runs", std::string(5000, 'a') + "b" + std::string(5000, 'a')},
    };
    for (auto &[what, data] : inputs) {
        auto r = run({"gzip", "-c"}, {.input = data});
        ASSERT_EQ(r.status, 0) << what << r.err;
        write_file(t / "o.gz", r.out);
        EXPECT_EQ(host_sh("gzip -t " + sh_quote(t / "o.gz")).status, 0) << what;
        EXPECT_TRUE(host_sh("gzip -dc " + sh_quote(t / "o.gz")).out == data) << what;
        auto py = host_sh("python3 -c \"import zlib,sys; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],'rb').read(),31))\" " +
                          sh_quote(t / "o.gz"));
        EXPECT_TRUE(py.out == data) << what << py.err;
        auto back = run({"zcat", t / "o.gz"});
        EXPECT_TRUE(back.out == data) << what;
    }
    // The empty input: header, one final block with the end code, zero CRC and size.
    auto e = run({"gzip", "-c"}, {.input = ""});
    ASSERT_GE(e.out.size(), 18u);
    EXPECT_EQ(e.out.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));
    EXPECT_EQ(e.out.substr(8, 2), std::string("\x02\x03", 2));
    EXPECT_EQ(e.out.substr(e.out.size() - 8), std::string(8, '\0'));
}

TEST(Gzip, FileRulesAndSize)
{
    temp_dir t;
    std::string data = sample_data();
    write_file(t / "f", data);
    write_file(t / "g", "second");
    ASSERT_EQ(host_sh("touch -d '2020-01-02 03:04:05 UTC' " + sh_quote(t / "f")).status, 0);
    auto r = run({"gzip", t / "f", t / "g"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(access((t / "f").c_str(), F_OK), -1);
    std::string gz = read_file(t / "f.gz");
    EXPECT_EQ(gz.substr(4, 4), le32(1577934245)); // the input's modification time
    EXPECT_EQ(gz[3], '\0'); // no name unless asked (GNU gzip stores it by default)
    write_file(t / "named", "x");
    r = run({"gzip", "-N", "-k", t / "named"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(t / "named.gz").substr(3, 1) + read_file(t / "named.gz").substr(10, 6),
              std::string("\x08named\0", 7));
    r = run({"gzip", "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 5), "gzip ");
    EXPECT_TRUE(host_sh("gzip -dc " + sh_quote(t / "f.gz")).out == data);
    EXPECT_EQ(host_sh("gzip -dc " + sh_quote(t / "g.gz")).out, "second");
    // Within 1% of gzip -9.
    write_file(t / "f", data);
    size_t ref = host_sh("gzip -9 -c " + sh_quote(t / "f") + " | wc -c").out.empty()
                     ? 0 : std::stoul(host_sh("gzip -9 -c " + sh_quote(t / "f") + " | wc -c").out);
    EXPECT_LE(double(gz.size()), double(ref) * 1.01);
    // gzip leaves a .gz alone unless forced; -d is gunzip.
    r = run({"gzip", t / "g.gz"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "gzip: " + t / "g.gz" + " already has .gz suffix - unchanged\n");
    EXPECT_EQ(access((t / "g.gz.gz").c_str(), F_OK), -1);
    r = run({"gzip", "-f", t / "g.gz"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(access((t / "g.gz.gz").c_str(), F_OK), 0);
    r = run({"gzip", "-d", t / "g.gz.gz"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"gzip", "-d", t / "g.gz"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(t / "g"), "second");
    // A directory is no input.
    r = run({"gzip", t.path});
    EXPECT_EQ(r.status, 1);
    // Nor is a device or a FIFO when a packed file would replace it: the
    // node stays, no .gz appears, and the next operand is still done.
    ASSERT_EQ(host_sh("cd " + sh_quote(t.path) + " && mknod null c 1 3 && mkfifo fifo && mknod node.gz c 1 3"
                      " && echo data > h && gzip -c h > dev.gz").status, 0);
    for (std::vector<std::string> argv : {std::vector<std::string>{"gzip", t / "null", t / "fifo", t / "h"},
                                          {"gunzip", t / "node.gz", t / "h.gz"}}) {
        r = run(argv);
        EXPECT_EQ(r.status, 1) << argv[0];
        EXPECT_NE(r.err.find(argv[1] + " is not a directory or a regular file - ignored"), std::string::npos)
            << r.err;
    }
    struct stat st;
    EXPECT_TRUE(stat((t / "null").c_str(), &st) == 0 && S_ISCHR(st.st_mode));
    EXPECT_TRUE(stat((t / "fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_NE(access((t / "null.gz").c_str(), F_OK), 0);
    EXPECT_EQ(read_file(t / "h"), "data\n"); // gzip, then gunzip, went on to it
    // To standard output a device is read like any input.
    r = run({"zcat", t / "dev.gz"});
    EXPECT_EQ(r.out, "data\n");
    r = run({"gzip", "-c", t / "null"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(host_sh("gzip -dc", {.input = r.out}).out, "");
}

} // namespace

namespace {

// On a file system that fills up, the input stays and the cut output goes.
TEST(Gunzip, FullFileSystemKeepsTheInput)
{
    temp_dir t;
    std::string script =
        "set -e; M=/mnt; mount -t tmpfs -o size=256k none $M\n"
        "head -c 2000000 /dev/zero | gzip > $M/z.gz\n"
        "printf small > $M/s && gzip $M/s\n"
        "set +e; " + K() + " gunzip $M/z.gz; echo \"status $?\"\n"
        "ls $M; " + K() + " gunzip $M/s.gz; echo \"status $?\"; cat $M/s; echo\n"
        "head -c 200000 /dev/urandom > $M/r; " + K() + " gzip $M/r; echo \"status $?\"; ls $M\n";
    write_file(t / "run.sh", script);
    auto r = host_sh("unshare --mount --propagation private sh " + sh_quote(t / "run.sh"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("status 1\ns.gz\nz.gz\nstatus 0\nsmall\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("gunzip: write: No space left on device"), std::string::npos) << r.err;
    // gzip stops at the short write, removes its output and keeps the input.
    EXPECT_NE(r.out.find("status 1\nr\ns\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("gzip: short write\n"), std::string::npos) << r.err;
}

} // namespace

#include "harness/in_process.h"

#include <fcntl.h>
#include <sys/mman.h>

namespace {

// The fuzz target's body, run in-process over mutated and random inputs
// (under ASan and UBSan in that configuration).
TEST(Inflate, InProcessMutationsAreCleanFailures)
{
    temp_dir t;
    std::string data = sample_data().substr(0, 20000);
    write_file(t / "d", data);
    ASSERT_EQ(host_sh("gzip -6 -c " + sh_quote(t / "d") + " > " + sh_quote(t / "d.gz")).status, 0);
    std::string gz = read_file(t / "d.gz");
    int out = open("/dev/null", O_WRONLY);
    unsigned saved_log = log_mode;
    log_mode = LOGMODE_NONE;
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; i++) {
        std::string m;
        if (i % 4 == 3) {
            m.resize(1 + rng() % 300);
            for (auto &c : m)
                c = char(rng());
        } else {
            m = gz;
            for (int k = 1 + int(rng() % 4); k; k--)
                m[rng() % m.size()] ^= char(1 + rng() % 255);
            if (i % 7 == 0)
                m.resize(rng() % m.size());
        }
        int in = memfd_create("mutated", 0);
        ASSERT_GE(in, 0);
        ASSERT_EQ(write(in, m.data(), m.size()), ssize_t(m.size()));
        lseek(in, 0, SEEK_SET);
        int r = 0;
        guarded([&] { r = gunzip_fd(in, out); }, "gunzip");
        lseek(in, 0, SEEK_SET);
        uint64_t n;
        uint32_t crc;
        guarded([&] { inflate_zip_member(m.size(), in, out, &n, &crc); }, "gunzip");
        close(in);
        (void)r;
    }
    log_mode = saved_log;
    close(out);
}

} // namespace

namespace {

// ---- Generated inputs through the peers, both ways ----

std::string random_input(std::mt19937 &rng)
{
    auto pick = [&](unsigned n) { return unsigned(rng() % n); };
    static const char *const words[] = {"the ", "archive ", "of ", "data ", "compressed ", "\n", "0123 "};
    std::string d;
    size_t size = pick(5) == 0 ? pick(40) : pick(250000);
    while (d.size() < size) {
        switch (pick(4)) {
        case 0: // noise
            for (unsigned n = pick(4000); n--;)
                d += char(rng());
            break;
        case 1: // text
            for (unsigned n = pick(2000); n--;)
                d += words[pick(7)];
            break;
        case 2: // a run
            d.append(pick(3000), char(pick(3) ? 0 : rng()));
            break;
        default: // a repeat from far back
            if (!d.empty()) {
                size_t from = pick(unsigned(d.size())), n = pick(300);
                for (size_t k = 0; k < n; k++)
                    d += d[from + k];
            }
        }
    }
    d.resize(size);
    return d;
}

TEST(Gzip, GeneratedInputsThroughThePeersBothWays)
{
    temp_dir t;
    std::mt19937 rng(1952);
    for (int i = 0; i < 24; i++) {
        std::string data = random_input(rng);
        std::string what = "input " + std::to_string(i) + " of " + std::to_string(data.size()) + " bytes";
        write_file(t / "d", data);
        // Ours, at a level drawn, read by GNU gzip and zlib; about as small
        // as GNU gzip at that level.
        int level = int(rng() % 10);
        std::vector<std::string> argv = {"gzip", "-c"};
        if (level)
            argv.push_back("-" + std::to_string(level));
        auto c = run(argv, {.input = data});
        ASSERT_EQ(c.status, 0) << what << c.err;
        write_file(t / "k.gz", c.out);
        EXPECT_TRUE(host_sh("gzip -dc " + sh_quote(t / "k.gz")).out == data) << what << " level " << level;
        auto py = host_sh("python3 -c \"import zlib,sys; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],'rb').read(),31))\" " +
                          sh_quote(t / "k.gz"));
        EXPECT_TRUE(py.out == data) << what << " level " << level << py.err;
        size_t gnu = std::stoul(host_sh("gzip -" + std::to_string(level ? level : 9) + " -c " + sh_quote(t / "d") + " | wc -c").out);
        EXPECT_LE(c.out.size(), gnu + gnu / 50 + 16) << what << " level " << level;

        // The peers', at a level and strategy drawn, read by ours.
        static const char *const peers[] = {
            "gzip -@ -c d", "pigz -@ -c d", "libdeflate-gzip -@ -c d",
            "python3 -c \"import zlib,sys; c=zlib.compressobj(@ % 10, 8, 31, 1 + @ % 9, @ % 5); "
            "sys.stdout.buffer.write(c.compress(open('d','rb').read())+c.flush())\""};
        std::string peer = peers[rng() % 4];
        std::string lv = std::to_string(1 + rng() % 9);
        for (size_t at; (at = peer.find('@')) != std::string::npos;)
            peer.replace(at, 1, lv);
        auto p = host_sh("cd " + sh_quote(t.path) + " && " + peer + " > p.gz");
        ASSERT_EQ(p.status, 0) << peer << p.err;
        auto d = run({"zcat", t / "p.gz"});
        EXPECT_EQ(d.status, 0) << what << " from " << peer << ": " << d.err;
        EXPECT_TRUE(d.out == data) << what << " from " << peer;
    }
}

// The state of a directory after a command: every file's name, mode and
// time, with the plain content (of gzip data: decoded, with the time its
// header holds).
std::string dir_state(const std::string &dir)
{
    auto r = host_sh("cd " + sh_quote(dir) + " && for f in $(ls -A | LC_ALL=C sort); do "
                     "printf '%s ' \"$f\" \"$(stat -c '%F %a %Y' \"$f\")\"; "
                     "if [ -L \"$f\" ]; then readlink \"$f\"; "
                     "elif gzip -t \"$f\" 2>/dev/null; then printf 'gz %s ' \"$(od -An -tu4 -j4 -N4 \"$f\")\"; gzip -dc \"$f\" | md5sum; "
                     "else md5sum < \"$f\"; fi; done");
    return r.out;
}

// The per-file rules beside GNU gzip: the same command in two copies of
// one directory must leave the same files and end with the same status.
TEST(Gzip, FileRulesBesideGnuGzip)
{
    temp_dir t;
    ASSERT_EQ(host_sh("mkdir " + sh_quote(t / "bin") + " && for a in gzip gunzip zcat; do ln -s " + K() + " " +
                      sh_quote(t / "bin") + "/$a; done").status, 0);
    const std::string setup =
        "seq 1 3000 > f && touch -d '2001-02-03 04:05:06' f && chmod 0640 f"
        " && printf 'g data\\n' > orig && touch -d '2010-10-10' orig && gzip -N orig && mv orig.gz g.gz && touch -d '2011-01-01' g.gz"
        " && seq 5 > h && ln h h2 && ln -s f l && printf 'not gzip\\n' > p && cp -p f f2 && gzip -S .zz f2"
        " && cp g.gz junk.gz && printf junk >> junk.gz && touch -h -d '2015-05-05' h l p f2.zz junk.gz"
        " && echo future > future && touch -d '2200-01-01' future && echo past > past && touch -d '1960-01-01' past";
    struct rule {
        const char *command;
        bool compare_stdout;
    } rules[] = {
        {"gzip f", false},
        {"gzip -k f", false},
        {"gzip -1 -n f", false},
        {"gzip future past", false},  // times outside 32 bits: stored as 0, status 2
        {"GZIP=-c gzip f", false},    // not an option for the variable
        {"gzip -S .zz f", false},
        {"GZIP=-9 gzip f", false},
        {"gzip g.gz", false},        // already compressed: left alone
        {"gzip -f g.gz", false},
        {"gzip h", false},           // more than one link: refused
        {"gzip -f h", false},
        {"gzip l", false},           // a symbolic link: refused
        {"gzip -f l", false},
        {"gzip -c l | gzip -dc", true}, // (GNU's output holds the name)
        {"gunzip g.gz", false},
        {"gunzip -N g.gz", false},   // the stored name
        {"gunzip g", false},         // g.gz is tried
        {"gunzip -k g.gz", false},
        {"gunzip -S .zz f2.zz", false},
        {"gzip -d -c g.gz", true},
        {"gzip -t g.gz junk.gz", false},
        {"zcat junk.gz", true},      // trailing garbage: status 2
        {"gzip -cdf p g.gz", true},  // data in no format we know passes
        {"gzip -l g.gz", true},
        {"gzip -q -t junk.gz", false},
        {"gunzip -c h", true},       // not gzip
    };
    for (auto &r : rules) {
        for (const char *side : {"ours", "gnu"})
            ASSERT_EQ(host_sh("rm -rf " + sh_quote(t / side) + " && mkdir " + sh_quote(t / side) + " && cd " +
                              sh_quote(t / side) + " && " + setup).status, 0);
        auto ours = host_sh("cd " + sh_quote(t / "ours") + " && PATH=" + sh_quote(t / "bin") + ":$PATH " + r.command);
        auto gnu = host_sh("cd " + sh_quote(t / "gnu") + " && " + r.command);
        EXPECT_EQ(ours.status, gnu.status) << r.command << "\nours: " << ours.err << "GNU: " << gnu.err;
        EXPECT_EQ(dir_state(t / "ours"), dir_state(t / "gnu")) << r.command;
        if (r.compare_stdout) {
            EXPECT_TRUE(ours.out == gnu.out) << r.command << "\nours: " << ours.out << "\nGNU: " << gnu.out;
        }
    }
}

} // namespace
