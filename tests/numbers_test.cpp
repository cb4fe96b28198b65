// Number, size, mode and escape parsing, the formatters and the CRC
// tables, checked against GNU coreutils and gzip where they overlap.
#include "harness/harness.h"
#include "harness/in_process.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Runs a strict parser; returns its value or the message it died with.
template <typename F>
std::string strict(F f)
{
    std::string value;
    testing::internal::CaptureStderr();
    int st = guarded([&] { value = std::to_string(f()); });
    std::string err = testing::internal::GetCapturedStderr();
    return st == -1 ? value : err;
}

TEST(Numbers, StrictUnsigned)
{
    struct {
        const char *text;
        const multiplier_suffix *sfx;
        std::string expect;
    } cases[] = {
        {"42", nullptr, "42"},
        {"4294967295", nullptr, "4294967295"},
        {" 5", nullptr, "true: invalid number ' 5'\n"},
        {"+5", nullptr, "true: invalid number '+5'\n"},
        {"-5", nullptr, "true: invalid number '-5'\n"},
        {"5x", nullptr, "true: invalid number '5x'\n"},
        {"", nullptr, "true: invalid number ''\n"},
        {"4294967296", nullptr, "true: invalid number '4294967296'\n"},
        {"2kD", dd_suffixes, "2000"},
        {"2k", dd_suffixes, "2048"},
        {"3G", dd_suffixes, "3221225472"},
        {"2kk", dd_suffixes, "true: invalid number '2kk'\n"},
        {"5000000G", dd_suffixes, "true: number 5000000G is not in 0..4294967295 range\n"},
        {"1m", time_suffixes, "60"},
    };
    for (auto &c : cases)
        EXPECT_EQ(strict([&] { return xparse_uint(c.text, 10, 0, UINT32_MAX, c.sfx); }), c.expect)
            << c.text;
    EXPECT_EQ(strict([] { return xparse_uint("70000", 10, 0, 65535); }),
              "true: number 70000 is not in 0..65535 range\n");
    EXPECT_EQ(strict([] { return xparse_uint("ff", 16, 0, 255); }), "255");
    EXPECT_EQ(strict([] { return xparse_ullong("18446744073709551615", 10, 0, UINT64_MAX); }),
              "18446744073709551615");
    EXPECT_EQ(strict([] { return xparse_ullong("5000000G", 10, 0, UINT64_MAX, dd_suffixes); }),
              "5368709120000000");
}

TEST(Numbers, StrictSigned)
{
    EXPECT_EQ(strict([] { return xatoi("-2147483648"); }), "-2147483648");
    EXPECT_EQ(strict([] { return xatoi("2147483647"); }), "2147483647");
    EXPECT_EQ(strict([] { return xatoi("-2147483649"); }),
              "true: number 2147483649 is not in 0..2147483648 range\n"); // without its minus
    EXPECT_EQ(strict([] { return xatoi("--5"); }), "true: invalid number '-5'\n");
    EXPECT_EQ(strict([] { return xatoi_range("-5", 0, 10); }), "true: number -5 is not in 0..10 range\n");
    EXPECT_EQ(strict([] { return xatoll("-9223372036854775808"); }), "-9223372036854775808");
}

TEST(Numbers, SoftParsers)
{
    struct {
        const char *text;
        uint32_t value;
        int err;
    } cases[] = {
        {"12", 12, 0},   {"12.", 12, EINVAL}, {"12:", 12, EINVAL},    {"12a", ~0u, ERANGE},
        {"-1", ~0u, ERANGE}, {" 1", ~0u, ERANGE}, {"4294967296", ~0u, ERANGE}, {"", ~0u, ERANGE},
    };
    for (auto &c : cases) {
        uint32_t v = soft_parse_uint(c.text, nullptr, 10);
        int e = errno;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(e, c.err) << c.text;
    }
    int32_t i = soft_parse_int("-7", nullptr, 10);
    int e = errno;
    EXPECT_EQ(i, -7);
    EXPECT_EQ(e, 0);
    soft_parse_int("-", nullptr, 10);
    EXPECT_EQ(errno, ERANGE);
    int64_t ll = soft_parse_llong("-9223372036854775808", nullptr, 10);
    e = errno;
    EXPECT_EQ(ll, INT64_MIN);
    EXPECT_EQ(e, 0);
}

TEST(Format, HumanSize)
{
    struct {
        uint64_t size;
        unsigned long block, unit;
        const char *text;
    } cases[] = {
        {0, 1, 0, "0"},           {1023, 1, 0, "1023"},      {1024, 1, 0, "1.0k"},
        {1536, 1, 0, "1.5k"},     {1048575, 1, 0, "1024.0k"}, {1048576, 1, 0, "1.0M"},
        {3, 1024, 0, "3.0k"},     {5ULL << 40, 1, 0, "5.0T"},  {5ULL << 50, 1, 0, "5120.0T"},
        {1500, 1, 1000, "2"},     {1499, 1, 1000, "1"},
    };
    for (auto &c : cases)
        EXPECT_STREQ(human_size(c.size, c.block, c.unit), c.text) << c.size;
}

TEST(Format, ModeStringMatchesCoreutils)
{
    temp_dir t;
    const mode_t modes[] = {0644, 0755, 07777, 04644, 02644, 01644, 04755, 02755, 01777, 0, 0111};
    for (mode_t m : modes) {
        for (const char *kind : {"f", "d"}) {
            std::string p = t / (std::string(kind) + std::to_string(m));
            host_sh(std::string(kind[0] == 'f' ? "touch " : "mkdir ") + p + " && chmod " +
                    std::to_string(0) + std::to_string(m >> 9) + std::to_string((m >> 6) & 7) +
                    std::to_string((m >> 3) & 7) + std::to_string(m & 7) + " " + p);
            struct stat st;
            ASSERT_EQ(lstat(p.c_str(), &st), 0);
            std::string gnu = host_sh("stat -c %A " + p).out;
            EXPECT_EQ(std::string(mode_string(st.st_mode)) + "\n", gnu) << p;
        }
    }
    EXPECT_STREQ(mode_string(S_IFLNK | 0777), "lrwxrwxrwx");
    EXPECT_STREQ(mode_string(S_IFIFO | 0600), "prw-------");
    EXPECT_STREQ(mode_string(S_IFCHR | 0620), "crw--w----");
    EXPECT_STREQ(mode_string(S_IFSOCK | 0755), "srwxr-xr-x");
    EXPECT_STREQ(mode_string(S_IFDIR | (02750 & ~010)), "drwxr-S---");
}

// The mode GNU chmod gives a file of mode `start` for `text` under `mask`.
mode_t gnu_chmod(const temp_dir &t, bool dir, mode_t start, const char *text, mode_t mask)
{
    std::string p = t / "probe";
    char cmd[512];
    snprintf(cmd, sizeof cmd,
             "rm -rf %s; %s %s && chmod %o %s && umask %03o && chmod -- '%s' %s && stat -c %%a %s",
             p.c_str(), dir ? "mkdir" : "touch", p.c_str(), unsigned(start), p.c_str(),
             unsigned(mask), text, p.c_str(), p.c_str());
    return mode_t(strtoul(host_sh(cmd).out.c_str(), nullptr, 8));
}

TEST(Mode, ParseModeMatchesGnuChmod)
{
    temp_dir t;
    struct {
        const char *text;
        mode_t start, mask;
        bool dir;
    } cases[] = {
        {"755", 0, 022, false},    {"u+x", 0644, 022, false},  {"g=u", 0740, 022, false},
        {"+X", 0644, 022, false},  {"+X", 0645, 022, false},   {"+X", 0644, 022, true},
        {"u+r-w", 0200, 022, false}, {"+x", 0644, 027, false},
        {"a=r,u+w", 0777, 022, false}, {"go-rwx", 0777, 022, false}, {"u+s,g+s", 0755, 022, false},
        {"=", 0777, 022, false},   {"o=g", 0750, 0, false},    {"a-x,u+x", 0755, 022, false},
        {"ug=rw", 04777, 022, false}, {"+t", 0644, 0, false}, {"u=g-w", 0770, 0, false},
    };
    for (auto &c : cases) {
        mode_t m = c.start | (c.dir ? S_IFDIR : S_IFREG);
        mode_t old = umask(c.mask);
        bool ok = parse_mode(c.text, &m);
        umask(old);
        ASSERT_TRUE(ok) << c.text;
        EXPECT_EQ(m & 07777, gnu_chmod(t, c.dir, c.start, c.text, c.mask))
            << c.text << " from " << std::oct << c.start;
    }
}

TEST(Mode, OtherClassHoldsNoStickyBit)
{
    // Unlike GNU chmod, "o+t" changes nothing: the o mask is 0007 only.
    mode_t m = S_IFREG | 0644;
    ASSERT_TRUE(parse_mode("o+t", &m));
    EXPECT_EQ(m & 07777, 0644u);
}

TEST(Mode, InvalidModes)
{
    for (const char *bad : {"", "8", "0789", "17777", "u", "u,", "a*r", "u+r!", "x"}) {
        mode_t m = 0644;
        EXPECT_FALSE(parse_mode(bad, &m)) << bad;
    }
}

TEST(Escape, ParseEscape)
{
    struct {
        const char *in;
        char value;
        size_t consumed;
    } cases[] = {
        {"101", 'A', 3}, {"400", ' ', 2}, {"xZ", '\\', 0}, {"x41g", 'A', 3}, {"x", '\\', 0},
        {"n", '\n', 1},  {"t", '\t', 1},  {"\\", '\\', 1}, {"q", '\\', 0},   {"0", '\0', 1},
        {"0123", '\012', 3}, {"1234", '\123', 3}, {"xff", '\xff', 3}, {"", '\\', 0},
    };
    for (auto &c : cases) {
        const char *p = c.in;
        EXPECT_EQ(parse_escape(&p), c.value) << c.in;
        EXPECT_EQ(size_t(p - c.in), c.consumed) << c.in;
    }
}

uint32_t crc_reflected(const uint32_t *t, const std::string &s)
{
    uint32_t c = ~0u;
    for (unsigned char b : s)
        c = t[(c ^ b) & 255] ^ (c >> 8);
    return ~c;
}

TEST(Crc, TablesMatchGzipAndCksum)
{
    temp_dir t;
    std::string data = "The quick brown fox jumps over the lazy dog\n";
    for (int i = 0; i < 50; i++)
        data += char(i * 37);
    write_file(t / "d", data);
    uint32_t table[256];
    crc32_table(table, false);

    // gzip stores the CRC-32 of the data in its trailer, little-endian.
    std::string gz = host_sh("gzip -c < " + (t / "d")).out;
    ASSERT_GE(gz.size(), 8u);
    uint32_t stored;
    memcpy(&stored, gz.data() + gz.size() - 8, 4);
    EXPECT_EQ(crc_reflected(table, data), stored);
    EXPECT_EQ(crc_reflected(table, "123456789"), 0xCBF43926u);

    // cksum: the MSB-first CRC over the data and then its length.
    uint32_t *msb = crc32_table(nullptr, true);
    uint32_t c = 0;
    auto feed = [&](unsigned char b) { c = (c << 8) ^ msb[(c >> 24) ^ b]; };
    for (unsigned char b : data)
        feed(b);
    for (size_t n = data.size(); n; n >>= 8)
        feed((unsigned char)(n & 255));
    free(msb);
    EXPECT_EQ(std::to_string(~c), host_sh("cksum < " + (t / "d") + " | cut -d' ' -f1").out.substr(0, std::to_string(~c).size()));
}

TEST(Format, NumbersHexAndBase64)
{
    EXPECT_STREQ(utoa(0), "0");
    EXPECT_STREQ(utoa(4294967295u), "4294967295");
    EXPECT_STREQ(itoa(-2147483647 - 1), "-2147483648");
    char buf[4];
    *utoa_to_buf(12345, buf, sizeof buf) = '\0';
    EXPECT_STREQ(buf, "123"); // at most size - 1 digits
    char hex[7] = {};
    hex_encode(hex, "\x01\xab\xff", 3);
    EXPECT_STREQ(hex, "01abff");
    for (auto [in, out] : {std::pair{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                           {"foobar", "Zm9vYmFy"}, {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}}) {
        char b[64];
        encode_base64_table(in, b, strlen(in), base64_alphabet);
        EXPECT_STREQ(b, out);
    }
}

TEST(Owner, ParseOwner)
{
    struct {
        const char *text;
        long uid, gid; // -1: unchanged
    } cases[] = {
        {"root", 0, -1},       {"0", 0, -1},          {"1000", 1000, -1}, {"root:", 0, 0},
        {":root", -1, 0},      {"root.root", 0, 0},   {"daemon:0", 1, 0}, {":0", -1, 0},
        {"54321:54322", 54321, 54322},
    };
    for (auto &c : cases) {
        owner_ids ids{};
        std::string s = c.text;
        ASSERT_EQ(guarded([&] { xparse_owner(&ids, s.data()); }), -1) << c.text;
        EXPECT_EQ(long(int(ids.uid)), c.uid) << c.text;
        EXPECT_EQ(long(int(ids.gid)), c.gid) << c.text;
    }
    testing::internal::CaptureStderr();
    std::string s = "nosuchuser:root";
    EXPECT_EQ(guarded([&] { owner_ids ids; xparse_owner(&ids, s.data()); }), 1);
    s = "nosuchuser";
    EXPECT_EQ(guarded([&] { owner_ids ids; xparse_owner(&ids, s.data()); }), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "true: unknown user/group nosuchuser:root\ntrue: unknown user name: nosuchuser\n");
    EXPECT_STREQ(cached_user_name(0), "root");
    EXPECT_STREQ(cached_user_name(54321), "54321");
}

} // namespace
