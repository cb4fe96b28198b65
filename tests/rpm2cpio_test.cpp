// rpm2cpio: packages built by rpmbuild from generated files, with gzip and
// bzip2 payloads, give the byte stream Debian's rpm2cpio gives (from a file
// and from a pipe); other payloads and damaged packages fail clearly.
#include "archive_inputs.h"

namespace {

// Builds a package of generated files with the given payload compression
// (an rpm "_binary_payload" value); returns its path.
std::string build_rpm(const temp_dir &t, const std::string &name, uint32_t seed, const std::string &payload)
{
    std::string top = t / ("rpm-" + name), spec = top + "/t.spec";
    host_sh("mkdir -p " + quote(top));
    write_file(top + "/data1", mixed_data(seed, 20000 + seed % 50000));
    write_file(top + "/data2", mixed_data(seed + 1, 300));
    write_file(spec, "Name: kv" + name + "\nVersion: 1.0\nRelease: 1\nSummary: test\nLicense: MIT\nBuildArch: noarch\n"
                     "%description\ntest\n%install\nmkdir -p %{buildroot}/opt/kv/sub\n"
                     "cp " + top + "/data1 %{buildroot}/opt/kv/one\ncp " + top + "/data2 %{buildroot}/opt/kv/sub/two\n"
                     "ln -s one %{buildroot}/opt/kv/link\n%files\n/opt/kv\n");
    auto r = host_sh("rpmbuild -bb --quiet --define " + quote("_topdir " + top) + " --define " +
                     quote("_binary_payload " + payload) + " --define '__os_install_post %{nil}' " + quote(spec) +
                     " && find " + quote(top + "/RPMS") + " -name '*.rpm'");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
}

TEST(Rpm2cpio, PayloadsAsTheRpmToolsGiveThem)
{
    temp_dir t;
    int n = 0;
    for (uint32_t seed : {11u, 12u}) {
        for (std::string payload : {"w9.gzdio", "w9.bzdio"}) {
            std::string rpm = build_rpm(t, std::to_string(n++), seed, payload);
            ASSERT_FALSE(rpm.empty());
            auto ref = host_sh("rpm2cpio " + quote(rpm));
            ASSERT_EQ(ref.status, 0) << ref.err;
            auto r = run({"rpm2cpio", rpm});
            EXPECT_EQ(r.status, 0) << payload << ": " << r.err;
            EXPECT_TRUE(r.out == ref.out) << payload;
            // Through a pipe, which cannot seek.
            auto p = host_sh("cat " + quote(rpm) + " | " + kovanix() + " rpm2cpio | md5sum");
            EXPECT_EQ(p.out, host_sh("rpm2cpio " + quote(rpm) + " | md5sum").out) << payload;
            // And the cpio stream is one our cpio reads.
            auto l = run({"cpio", "-t"}, {.input = r.out});
            EXPECT_EQ(l.status, 0) << l.err;
            EXPECT_NE(l.out.find("./opt/kv/sub/two\n"), std::string::npos) << l.out;
        }
    }
}

TEST(Rpm2cpio, FailuresAreClear)
{
    temp_dir t;
    std::string rpm = read_file(build_rpm(t, "g", 3, "w9.gzdio"));
    std::string xz = build_rpm(t, "x", 4, "w2.xzdio");
    auto r = run({"rpm2cpio", xz});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rpm2cpio: payload compressed with xz: not supported\n");
    EXPECT_EQ(r.out, "");

    // Where the payload starts: after the lead, the signature header padded
    // to 8 bytes, and the main header.
    auto header_end = [&](size_t at) {
        auto be32 = [&](size_t p) {
            return uint32_t(uint8_t(rpm[p])) << 24 | uint32_t(uint8_t(rpm[p + 1])) << 16 |
                   uint32_t(uint8_t(rpm[p + 2])) << 8 | uint8_t(rpm[p + 3]);
        };
        return at + 16 + 16 * size_t(be32(at + 8)) + be32(at + 12);
    };
    size_t sig_end = header_end(96), main_at = (sig_end + 7) / 8 * 8, payload = header_end(main_at);
    ASSERT_EQ(rpm.substr(payload, 2), "\x1f\x8b");
    std::string bad_payload = rpm;
    bad_payload[bad_payload.size() - 8] ^= 0x33; // the gzip trailer's CRC
    struct bad {
        const char *what;
        std::string input;
        std::string message;
    };
    auto with = [&](size_t at, const std::string &bytes) {
        std::string s = rpm;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    const std::vector<bad> cases = {
        {"lead magic", with(0, "\xed\xab\xee\xdc"), "rpm2cpio: invalid RPM magic\n"},
        {"short lead", rpm.substr(0, 50), "rpm2cpio: short read\n"},
        {"header magic", with(96, "\x8e\xad\xe9"), "rpm2cpio: invalid RPM header magic\n"},
        {"header version", with(main_at + 3, "\x02"), "rpm2cpio: unsupported RPM header version\n"},
        {"cut in the header", rpm.substr(0, main_at + 40), "rpm2cpio: short read\n"},
        {"payload magic", with(payload, "PK"), "rpm2cpio: invalid gzip magic\n"},
        {"payload damaged", bad_payload, "rpm2cpio: crc error\nrpm2cpio: error inflating\n"},
    };
    for (auto &c : cases) {
        r = run({"rpm2cpio"}, {.input = c.input});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.message) << c.what;
    }
    r = run({"rpm2cpio", "a", "b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: rpm2cpio"), std::string::npos);
}

} // namespace
