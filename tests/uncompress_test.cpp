// ".Z" files through gunzip and zcat: what compress writes at every code
// width, generated and damaged inputs against compress -d, the modes the
// peer never writes (no block mode, small widths) from an encoder of our
// own, and clean failures.
#include "archive_inputs.h"
#include "archive/archive.h"
#include "harness/in_process.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

TEST(Uncompress, DecodesWhatCompressWrites)
{
    temp_dir t;
    const std::vector<size_t> sizes = {0, 1, 5000, 300000};
    for (size_t i = 0; i < sizes.size(); i++) {
        std::string data = mixed_data(uint32_t(40 + i), sizes[i]);
        write_file(t / "in", data);
        // compress cannot read back its own 9-bit files once their table is
        // full, so 9 bits are taken only where it stays below that.
        for (int bits = sizes[i] > 200 ? 10 : 9; bits <= 16; bits++) {
            std::string what = std::to_string(sizes[i]) + " bytes, " + std::to_string(bits) + " bits";
            auto c = host_sh("compress -f -b" + std::to_string(bits) + " -c < " + quote(t / "in") + " > " +
                             quote(t / "in.Z"));
            ASSERT_LE(c.status, 2) << what << c.err; // 2: no space saved, written all the same
            auto r = run({"zcat", t / "in.Z"});
            EXPECT_EQ(r.status, 0) << what << ": " << r.err;
            EXPECT_TRUE(r.out == data) << what;
        }
    }
}

// Whole and damaged streams against compress -d. LZW has no check: a changed
// byte decodes to other bytes, which must be the same bytes the peer makes,
// or both must refuse the code.
TEST(Uncompress, GeneratedInputsAgreeWithCompress)
{
    temp_dir t;
    std::mt19937 rng(77);
    for (int i = 0; i < 40; i++) {
        std::string data = mixed_data(rng(), 1000 + rng() % 150000);
        write_file(t / "d", data);
        std::string bits = std::to_string(10 + rng() % 7);
        ASSERT_LE(host_sh("compress -f -b" + bits + " -c < " + quote(t / "d") + " > " + quote(t / "d.Z")).status, 2);
        std::string z = read_file(t / "d.Z");
        std::string what = "case " + std::to_string(i) + " bits " + bits;
        if (i % 3 == 1) {
            for (int k = 1 + int(rng() % 3); k; k--)
                z[3 + rng() % (z.size() - 3)] ^= char(1 + rng() % 255);
            what += " changed";
        } else if (i % 3 == 2) {
            z.resize(3 + rng() % (z.size() - 3));
            what += " cut";
        }
        write_file(t / "m.Z", z);
        auto ref = host_sh("compress -dc < " + quote(t / "m.Z"));
        auto r = run({"zcat", t / "m.Z"});
        EXPECT_EQ(r.status == 0, ref.status == 0) << what << ": " << r.err << " / " << ref.err;
        if (r.status == 0 && ref.status == 0) {
            EXPECT_TRUE(r.out == ref.out) << what;
        }
    }
}

// An LZW encoder in the compress format with the choices compress never
// makes: no block mode, widths below 10, and the string that uses the code
// being defined (KwKwK).
const char *const encoder = R"PY(
import sys
def encode(data, maxbits, block):
    out = bytearray(b'\x1f\x9d' + bytes([maxbits | (0x80 if block else 0)]))
    st = {'acc': 0, 'nacc': 0, 'pos': 0, 'start': 0, 'n': 9, 'j': 0}
    def bits(v, k):
        st['acc'] |= v << st['nacc']; st['nacc'] += k; st['pos'] += k
        while st['nacc'] >= 8:
            out.append(st['acc'] & 255); st['acc'] >>= 8; st['nacc'] -= 8
    first = 257 if block else 256
    def put(code):
        # The width the decoder has when it reads this code; a new width
        # starts at the next group of eight codes.
        seen = first if st['j'] == 0 else first + st['j'] - 1
        if min(seen, 1 << maxbits) > (1 << st['n']) - 1 and st['n'] < maxbits:
            while (st['pos'] - st['start']) % (8 * st['n']): bits(0, 1)
            st['start'] = st['pos']; st['n'] += 1
        bits(code, st['n']); st['j'] += 1
    table = {}; free = first; w = -1
    for c in data:
        if w < 0: w = c; continue
        if (w, c) in table: w = table[(w, c)]; continue
        put(w)
        if free < (1 << maxbits): table[(w, c)] = free; free += 1
        w = c
    if w >= 0: put(w)
    if st['nacc']: out.append(st['acc'] & 255)
    return bytes(out)
data = open(sys.argv[1], 'rb').read()
for maxbits in (9, 12, 16):
    for mode in ('block', 'plain'):
        open('%s-%d-%s.Z' % (sys.argv[1], maxbits, mode), 'wb').write(encode(data, maxbits, mode == 'block'))
)PY";

TEST(Uncompress, ModesCompressNeverWrites)
{
    temp_dir t;
    write_file(t / "enc.py", encoder);
    const std::vector<std::string> inputs = {"abababababababababab", std::string(5000, 'x'),
                                             mixed_data(3, 70000)};
    for (size_t i = 0; i < inputs.size(); i++) {
        std::string in = t / std::to_string(i);
        write_file(in, inputs[i]);
        auto e = host_sh("python3 " + quote(t / "enc.py") + " " + quote(in));
        ASSERT_EQ(e.status, 0) << e.err;
        for (int bits : {9, 12, 16}) {
            for (std::string mode : {"block", "plain"}) {
                std::string z = in + "-" + std::to_string(bits) + "-" + mode + ".Z";
                auto r = run({"zcat", z});
                EXPECT_EQ(r.status, 0) << z << ": " << r.err;
                EXPECT_TRUE(r.out == inputs[i]) << z;
                // The peer agrees, except on 9-bit codes once the table is
                // full, which it reads wrongly (as it does its own).
                if (bits > 9 || i < 2) {
                    EXPECT_TRUE(host_sh("compress -dc < " + quote(z)).out == inputs[i]) << z;
                }
            }
        }
    }
}

TEST(Uncompress, FailuresAndFileRules)
{
    temp_dir t;
    std::string data = mixed_data(8, 20000);
    write_file(t / "d", data);
    ASSERT_EQ(host_sh("compress -c " + quote(t / "d") + " > " + quote(t / "d.Z")).status, 0);
    std::string z = read_file(t / "d.Z");
    struct bad {
        const char *what;
        std::string input;
        std::vector<std::string> messages;
    };
    std::string first_too_big = z.substr(0, 3) + std::string("\xff\x01", 2) + z.substr(5);
    const std::vector<bad> cases = {
        {"17 bits", std::string("\x1f\x9d\x91", 3) + z.substr(3), {"compressed with 17 bits, can only handle 16 bits"}},
        {"no header byte", "\x1f\x9d", {"short read", "error inflating"}},
        {"first code not a byte", first_too_big, {"uncompress: corrupt input", "error inflating"}},
    };
    for (auto &c : cases) {
        auto r = run({"zcat"}, {.input = c.input});
        EXPECT_EQ(r.status, 1) << c.what;
        for (auto &m : c.messages)
            EXPECT_NE(r.err.find("zcat: " + m + "\n"), std::string::npos) << c.what << ": " << r.err;
        write_file(t / "x.Z", c.input);
        r = run({"gunzip", t / "x.Z"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(access((t / "x").c_str(), F_OK), -1) << c.what;
        EXPECT_EQ(access((t / "x.Z").c_str(), F_OK), 0) << c.what;
    }
    auto r = run({"zcat"}, {.input = first_too_big});
    EXPECT_NE(r.err.find("zcat: insize:"), std::string::npos) << r.err;

    // gunzip x.Z makes x and removes x.Z; a failed write keeps the input.
    r = host_sh(kovanix() + " zcat " + quote(t / "d.Z") + " > /dev/full; echo $?");
    EXPECT_EQ(r.out, "1\n");
    EXPECT_NE(r.err.find("zcat: write: No space left on device"), std::string::npos) << r.err;
    unlink((t / "d").c_str());
    r = run({"gunzip", t / "d.Z"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(t / "d") == data);
    EXPECT_EQ(access((t / "d.Z").c_str(), F_OK), -1);
}

// The decoder in-process on damaged and random inputs, as the fuzz target runs it.
TEST(LzwDecoder, InProcessMutationsAreCleanFailures)
{
    std::string z = host_sh("compress -c", {.input = mixed_data(4, 30000)}).out;
    ASSERT_GT(z.size(), 3u);
    int out = open("/dev/null", O_WRONLY);
    unsigned saved_log = log_mode;
    log_mode = LOGMODE_NONE;
    std::mt19937 rng(12);
    for (int i = 0; i < 1500; i++) {
        std::string m = z.substr(2);
        if (i % 5 == 4) {
            m.resize(1 + rng() % 300);
            for (size_t k = 1; k < m.size(); k++)
                m[k] = char(rng());
        } else {
            for (int k = 1 + int(rng() % 3); k; k--)
                m[rng() % m.size()] ^= char(1 + rng() % 255);
        }
        int in = memory_file(m);
        ASSERT_GE(in, 0);
        EXPECT_EQ(guarded([&] { lzw_decoder(in, out); }, "zcat"), -1) << "mutation " << i;
        close(in);
    }
    close(out);
    log_mode = saved_log;
}

} // namespace
