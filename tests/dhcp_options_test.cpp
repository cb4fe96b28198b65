// The DHCP message layer in process: option scanning across overloaded
// fields, building options, checksums, name decoding and the checks of
// received datagrams and frames (fed through a datagram socket pair).
#include "harness/harness.h"
#include "common/common.h"
#include "dhcp/dhcp.h"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string hex(const uint8_t *p, int n)
{
    std::string s;
    char b[4];
    for (int i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The option's data in hex or "none", and " (bogus)" when it was reported.
std::string found(dhcp_message &m, uint8_t code)
{
    testing::internal::CaptureStderr();
    uint8_t *p = find_option(&m, code);
    std::string err = testing::internal::GetCapturedStderr();
    std::string r = p ? hex(p, p[-1]) : "none";
    if (err.find("bogus packet, option fields too long") != std::string::npos)
        r += " (bogus)";
    return r;
}

void put(uint8_t *field, std::initializer_list<int> bytes)
{
    for (int b : bytes)
        *field++ = uint8_t(b);
}

TEST(DhcpOptions, FindAcrossFields)
{
    struct {
        const char *what;
        void (*fill)(dhcp_message &);
        uint8_t code;
        const char *expect;
    } cases[] = {
        {"in the options field", [](dhcp_message &m) { put(m.options, {0, 0, 6, 4, 10, 0, 0, 1, 255}); }, 6,
         "0a000001"},
        {"zero-length option", [](dhcp_message &m) { put(m.options, {12, 0, 255}); }, 12, ""},
        {"file with overload 1", [](dhcp_message &m) {
             put(m.options, {52, 1, 1, 255});
             put(m.file, {6, 4, 1, 2, 3, 4, 255});
         }, 6, "01020304"},
        {"sname with overload 2", [](dhcp_message &m) {
             put(m.options, {52, 1, 2, 255});
             put(m.sname, {6, 4, 5, 6, 7, 8, 255});
         }, 6, "05060708"},
        {"sname with overload 3", [](dhcp_message &m) {
             put(m.options, {52, 1, 3, 255});
             put(m.file, {3, 4, 1, 1, 1, 1, 255});
             put(m.sname, {6, 4, 9, 9, 9, 9, 255});
         }, 6, "09090909"},
        {"file not read without overload", [](dhcp_message &m) {
             put(m.options, {255});
             put(m.file, {6, 4, 1, 2, 3, 4, 255});
         }, 6, "none"},
        {"absent from every field", [](dhcp_message &m) {
             put(m.options, {52, 1, 3, 255});
             put(m.file, {255});
             put(m.sname, {255});
         }, 6, "none"},
        {"data past the end", [](dhcp_message &m) {
             memset(m.options, 0, sizeof m.options);
             put(m.options + 300, {6, 10, 1, 2, 3, 4, 5, 6});
         }, 6, "none (bogus)"},
        {"length byte past the end", [](dhcp_message &m) {
             memset(m.options, 0, sizeof m.options);
             m.options[307] = 6;
         }, 6, "none (bogus)"},
        {"no end option", [](dhcp_message &m) { memset(m.options, 0, sizeof m.options); }, 6, "none (bogus)"},
        {"sname without end", [](dhcp_message &m) {
             put(m.options, {52, 1, 2, 255});
             memset(m.sname, 1, sizeof m.sname);
         }, 6, "none (bogus)"},
        {"overload of no length", [](dhcp_message &m) { put(m.options, {52, 0, 255}); }, 6, "none"},
    };
    for (auto &c : cases) {
        dhcp_message m{};
        c.fill(m);
        EXPECT_EQ(found(m, c.code), c.expect) << c.what;
    }
}

TEST(DhcpOptions, Append)
{
    log_mode = LOGMODE_STDIO;
    uint8_t opts[OPTIONS_SIZE];
    auto at_300 = [&] {
        memset(opts, 0, sizeof opts);
        opts[300] = DHCP_END;
    };
    const uint8_t four[] = {3, 4, 1, 2, 3, 4}, five[] = {3, 5, 1, 2, 3, 4, 5};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    at_300();
    EXPECT_EQ(append_option(opts, four), 6);
    EXPECT_EQ(hex(opts + 300, 7), "03040102030" "4ff");
    at_300();
    EXPECT_EQ(append_option(opts, five), 0);
    EXPECT_EQ(opts[300], DHCP_END);
    memset(opts, 0, sizeof opts);
    opts[0] = DHCP_END;
    EXPECT_EQ(append_value_option(opts, DHCP_LEASE_TIME, 0x01020304), 6);
    EXPECT_EQ(append_value_option(opts, 26, 1500), 4);       // mtu, 16 bits
    EXPECT_EQ(append_value_option(opts, 53, DHCPACK), 3);    // 8 bits
    EXPECT_EQ(append_value_option(opts, 99, 1), 0);           // not in the table
    EXPECT_EQ(hex(opts, 14), "3304010203041a0205dc350105ff");
    EXPECT_EQ(options_end(opts), 13);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kovanix: option 0x03 did not fit into the packet\nkovanix: cannot add option 0x63\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "adding option 0x03\nadding option 0x33\nadding option 0x1a\nadding option 0x35\n");
}

TEST(DhcpOptions, TextOptionNeverWraps)
{
    std::string text(300, 'x');
    struct {
        size_t len;
        int extra;
        int expect;
    } cases[] = {{5, 0, 5}, {5, 3, 8}, {255, 0, 255}, {300, 0, 255}, {253, 3, 255}, {300, 3, 255}};
    for (auto &c : cases) {
        std::string t = text.substr(0, c.len);
        uint8_t *o = text_option(DHCP_FQDN, t.c_str(), c.extra);
        EXPECT_EQ(o[0], DHCP_FQDN);
        EXPECT_EQ(o[1], c.expect) << c.len << "+" << c.extra;
        for (int i = 0; i < c.extra; i++)
            EXPECT_EQ(o[2 + i], 0);
        EXPECT_EQ(o[2 + c.extra], 'x');
        free(o);
    }
}

TEST(DhcpOptions, ChecksumAndNewMessage)
{
    const uint8_t rfc[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(ntohs(inet_checksum(rfc, 8)), 0x220d);
    EXPECT_EQ(ntohs(inet_checksum(rfc, 7)), 0x2304); // the odd byte counts as a high byte
    log_mode = LOGMODE_NONE;
    struct {
        uint8_t type, op;
    } cases[] = {{DHCPDISCOVER, 1}, {DHCPOFFER, 2}, {DHCPREQUEST, 1}, {DHCPDECLINE, 0},
                 {DHCPACK, 2},      {DHCPNAK, 2},   {DHCPRELEASE, 1}, {DHCPINFORM, 1}};
    for (auto &c : cases) {
        dhcp_message m;
        memset(&m, 0xaa, sizeof m);
        new_message(&m, c.type);
        EXPECT_EQ(m.op, c.op);
        EXPECT_EQ(m.htype, 1);
        EXPECT_EQ(m.hlen, 6);
        EXPECT_EQ(m.xid, 0u);
        EXPECT_EQ(ntohl(m.cookie), DHCP_MAGIC);
        EXPECT_EQ(hex(m.options, 4), "3501" + hex(&c.type, 1) + "ff");
    }
    log_mode = LOGMODE_STDIO;
}

TEST(DhcpOptions, DecodeNames)
{
    struct {
        std::vector<uint8_t> data;
        int pos;
        const char *expect;
    } cases[] = {
        {{1, 'a', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0}, 0, "a.example. 11"},
        {{1, 'a', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 1, 'b', 0xc0, 2}, 11, "b.example. 15"},
        {{0}, 0, " 1"},
        {{3, 'a', 'b'}, 0, "fail"},                    // label past the end
        {{1, 'a'}, 0, "fail"},                         // no end of name
        {{0xc0, 0}, 0, "fail"},                        // a pointer to itself
        {{0xc0}, 0, "fail"},                           // half a pointer
        {{0xc0, 2, 0xc0, 4, 0xc0, 6, 0xc0, 8, 0xc0, 10, 0xc0, 12, 0xc0, 14, 0}, 0, "fail"}, // seven pointers
        {{0xc0, 2, 0xc0, 4, 0xc0, 6, 0xc0, 8, 0xc0, 10, 0xc0, 12, 0xc0, 14, 0}, 2, " 4"},  // six pointers
        {{0xc0, 40}, 0, "fail"},                       // outside the data
    };
    for (auto &c : cases) {
        char out[64];
        size_t used = 0;
        int r = decode_name(c.data.data(), int(c.data.size()), c.pos, out, &used, sizeof out);
        std::string got = r < 0 ? "fail" : std::string(out, used) + " " + std::to_string(r);
        EXPECT_EQ(got, c.expect);
    }
    // Output that would not fit fails instead of overrunning.
    uint8_t big[] = {10, 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 0};
    char small[8];
    size_t used = 0;
    EXPECT_EQ(decode_name(big, sizeof big, 0, small, &used, sizeof small), -1);
}

struct datagram_pair {
    int fd[2];
    datagram_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fd), 0); }
    ~datagram_pair()
    {
        close(fd[0]);
        close(fd[1]);
    }
};

TEST(DhcpOptions, ReceivedDatagrams)
{
    struct {
        const char *what;
        size_t size;
        const char *vendor;
        bool bad_cookie;
        int expect;
        bool broadcast;
    } cases[] = {
        {"a request", sizeof(dhcp_message), "kovanix", false, sizeof(dhcp_message), false},
        {"broken client", sizeof(dhcp_message), "MSFT 98", false, sizeof(dhcp_message), true},
        {"near miss", sizeof(dhcp_message), "MSFT 98x", false, sizeof(dhcp_message), false},
        {"short message", 300, "MSFT 98", false, 300, true},
        {"cut before the cookie", 200, nullptr, false, -2, false},
        {"bad cookie", sizeof(dhcp_message), nullptr, true, -2, false},
    };
    for (auto &c : cases) {
        dhcp_message m;
        log_mode = LOGMODE_NONE;
        new_message(&m, DHCPDISCOVER);
        if (c.vendor) {
            uint8_t *o = text_option(DHCP_VENDOR, c.vendor, 0);
            append_option(m.options, o);
            free(o);
        }
        log_mode = LOGMODE_STDIO;
        if (c.bad_cookie)
            m.cookie = 0;
        datagram_pair p;
        ASSERT_EQ(write(p.fd[0], &m, c.size), ssize_t(c.size));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        dhcp_message got;
        int r = receive_udp_message(&got, p.fd[1]);
        std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.expect) << c.what;
        if (r > 0) {
            EXPECT_EQ(bool(got.flags & htons(0x8000)), c.broadcast) << c.what;
        }
        EXPECT_EQ(err.empty(), r > 0) << c.what << err;
        EXPECT_EQ(out.find("broken client (MSFT 98), forcing broadcast") != std::string::npos, c.broadcast && r > 0)
            << c.what;
    }
}

// A frame as the raw listener reads it: IPv4 and UDP headers, the message.
struct frame {
    iphdr ip;
    udphdr udp;
    dhcp_message msg;
};
static_assert(sizeof(frame) == 576);

frame good_frame()
{
    frame f{};
    log_mode = LOGMODE_NONE;
    new_message(&f.msg, DHCPOFFER);
    log_mode = LOGMODE_STDIO;
    f.ip.protocol = IPPROTO_UDP;
    f.ip.saddr = htonl(0x0a000001);
    f.ip.daddr = INADDR_BROADCAST;
    f.ip.tot_len = htons(sizeof f.udp + sizeof f.msg);
    f.udp.source = htons(67);
    f.udp.dest = htons(68);
    f.udp.len = f.ip.tot_len;
    f.udp.check = inet_checksum(&f, sizeof f);
    f.ip.tot_len = htons(sizeof f);
    f.ip.version = 4;
    f.ip.ihl = 5;
    f.ip.ttl = 64;
    f.ip.check = inet_checksum(&f.ip, sizeof f.ip);
    return f;
}

void fix_ip_checksum(frame &f)
{
    f.ip.check = 0;
    f.ip.check = inet_checksum(&f.ip, sizeof f.ip);
}

TEST(DhcpOptions, ReceivedFrames)
{
    struct {
        const char *what;
        void (*change)(frame &);
        size_t size;
        int expect;
        const char *message;
    } cases[] = {
        {"a good frame", [](frame &) {}, sizeof(frame), sizeof(dhcp_message), "oooooh!!! got some!"},
        {"no UDP checksum", [](frame &f) { f.udp.check = 0; }, sizeof(frame), sizeof(dhcp_message),
         "oooooh!!! got some!"},
        {"bad UDP checksum", [](frame &f) { f.udp.check ^= 1; }, sizeof(frame), -2,
         "packet with bad UDP checksum received, ignoring"},
        {"bad IP checksum", [](frame &f) { f.ip.check ^= 1; }, sizeof(frame), -1, "bad IP header checksum, ignoring"},
        {"too short", [](frame &) {}, 27, -2, "Message too short, ignoring"},
        {"truncated", [](frame &) {}, 400, -2, "Truncated packet"},
        {"not UDP", [](frame &f) { f.ip.protocol = IPPROTO_TCP; fix_ip_checksum(f); }, sizeof(frame), -2,
         "Unrelated/bogus packet"},
        {"to the server port", [](frame &f) { f.udp.dest = htons(67); }, sizeof(frame), -2, "Unrelated/bogus packet"},
        {"IP options", [](frame &f) { f.ip.ihl = 6; fix_ip_checksum(f); }, sizeof(frame), -2,
         "Unrelated/bogus packet"},
        {"UDP length off", [](frame &f) { f.udp.len = htons(100); }, sizeof(frame), -2, "Unrelated/bogus packet"},
        {"total below the headers", [](frame &f) {
             f.ip.tot_len = htons(24);
             f.udp.len = htons(4);
             f.udp.check = 0;
             fix_ip_checksum(f);
         }, sizeof(frame), -2, "Unrelated/bogus packet"},
        {"total above a frame", [](frame &f) { f.ip.tot_len = htons(600); fix_ip_checksum(f); }, sizeof(frame), -2,
         "Truncated packet"},
        {"bad magic", [](frame &f) {
             f.msg.cookie = 0;
             f.udp.check = 0;
         }, sizeof(frame), -2, "received bogus message (bad magic) - ignoring"},
    };
    for (auto &c : cases) {
        frame f = good_frame();
        c.change(f);
        datagram_pair p;
        ASSERT_EQ(write(p.fd[0], &f, c.size), ssize_t(c.size));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        dhcp_message got;
        int r = receive_raw_message(&got, p.fd[1]);
        std::string text = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.expect) << c.what;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
        if (r > 0) {
            EXPECT_EQ(got.op, 2) << c.what;
        }
    }
}

} // namespace
