// Socket addresses and connections: host texts to addresses (compared with
// the C library's getaddrinfo and getnameinfo on generated numeric texts),
// the error forms, binding and connecting on a private loopback.
#include "harness/harness.h"
#include "harness/in_process.h"
#include "harness/netns.h"

#include <arpa/inet.h>
#include <cstring>
#include <random>

namespace {

// The address as "family numeric-host port", or the messages of a failure
// (with "DIED" when the routine died).
std::string parsed(const char *text, int port, int family, unsigned flags)
{
    std::string r;
    testing::internal::CaptureStderr();
    int st = guarded([&] {
        socket_address *a = host_to_sockaddr_flags(text, port, family, flags);
        if (!a) {
            r = "none";
            return;
        }
        char *h = sockaddr_to_numeric_text(&a->u.sa);
        r = std::to_string(a->u.sa.sa_family) + " " + std::to_string(a->len) + " " + h;
        free(h);
        free(a);
    });
    std::string err = testing::internal::GetCapturedStderr();
    if (st != -1)
        r = "DIED";
    if (!err.empty() && err.back() == '\n')
        err.pop_back();
    return r + (err.empty() ? "" : " / " + err);
}

const char hosts[] = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n10.1.2.3 tv.example tv\n"
                     "fd00::7 six.example\n";

TEST(Socket, HostTexts)
{
    std::string out = in_private_net(
        [] {
            struct {
                const char *text;
                int family;
                unsigned flags;
            } cases[] = {
                {"localhost:80", 0, 0},   {"tv.example", 0, 0},      {"tv:8080", AF_INET, HOST_DIE},
                {"six.example:1", 0, 0},  {"six.example", AF_INET, 0}, {"[::1]:8080", 0, 0},
                {"::1", 0, 0},            {"[::1]", 0, 0},           {"[::1]", 0, HOST_DIE},
                {"[::1", 0, 0},           {"1.2.3.4:65536", 0, 0},   {"1.2.3.4:65536", 0, HOST_DIE},
                {"1.2.3.4:www", 0, 0},    {"1.2.3.4:www", 0, HOST_DIE}, {"1.2.3.4:", 0, 0},
                {"127.1", 0, HOST_NUMERIC}, {"tv.example", 0, HOST_NUMERIC | HOST_DIE},
                {"nosuch.example", 0, 0}, {"::ffff:10.0.0.1", 0, 0}, {"[fe80::1%lo]:7", 0, 0},
                {"fe80::1%nosuchif", 0, 0}, {"1.2.3.4", AF_INET6, 0}, {"", 0, 0},
            };
            for (auto &c : cases)
                printf("%s -> %s\n", c.text, parsed(c.text, 21, c.family, c.flags).c_str());
        },
        hosts);
    EXPECT_EQ(out, "localhost:80 -> 2 16 127.0.0.1:80\n"
                   "tv.example -> 2 16 10.1.2.3:21\n"
                   "tv:8080 -> 2 16 10.1.2.3:8080\n"
                   "six.example:1 -> 10 28 [fd00::7]:1\n"
                   "six.example -> none / true: bad address 'six.example'\n"
                   "[::1]:8080 -> 10 28 [::1]:8080\n"
                   "::1 -> 10 28 [::1]:21\n"
                   "[::1] -> none / true: bad address '[::1]'\n"
                   "[::1] -> DIED / true: bad address '[::1]'\n"
                   "[::1 -> none / true: bad address '[::1'\n"
                   "1.2.3.4:65536 -> none / true: number 65536 is not in 0..65535 range\n"
                   "1.2.3.4:65536 -> DIED / true: number 65536 is not in 0..65535 range\n"
                   "1.2.3.4:www -> none / true: invalid number 'www'\n"
                   "1.2.3.4:www -> DIED / true: invalid number 'www'\n"
                   "1.2.3.4: -> none / true: invalid number ''\n"
                   "127.1 -> 2 16 127.0.0.1:21\n"
                   "tv.example -> DIED / true: bad address 'tv.example'\n"
                   "nosuch.example -> none / true: bad address 'nosuch.example'\n"
                   "::ffff:10.0.0.1 -> 10 28 [::ffff:10.0.0.1]:21\n"
                   "[fe80::1%lo]:7 -> 10 28 [fe80::1%lo]:7\n"
                   "fe80::1%nosuchif -> none / true: bad address 'fe80::1%nosuchif'\n"
                   "1.2.3.4 -> none / true: bad address '1.2.3.4'\n"
                   " -> none / true: bad address ''\n");
}

// Numeric texts of both families, as the C library's own routines read and
// show them.
TEST(Socket, NumericLikeTheCLibrary)
{
    std::mt19937 rng(19);
    for (int i = 0; i < 400; i++) {
        char text[64];
        if (i % 2) {
            snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(rng() % 256), unsigned(rng() % 256), unsigned(rng() % 256),
                     unsigned(rng() % 256));
        } else {
            in6_addr a6;
            for (auto &b : a6.s6_addr)
                b = rng() % 3 ? 0 : uint8_t(rng());
            if (i % 10 == 0)
                memcpy(a6.s6_addr, "\0\0\0\0\0\0\0\0\0\0\xff\xff", 12);
            inet_ntop(AF_INET6, &a6, text, sizeof text);
        }
        addrinfo hint{}, *res;
        hint.ai_flags = AI_NUMERICHOST;
        hint.ai_socktype = SOCK_STREAM;
        ASSERT_EQ(getaddrinfo(text, "4242", &hint, &res), 0) << text;
        char h[128], s[16];
        getnameinfo(res->ai_addr, res->ai_addrlen, h, sizeof h, s, sizeof s, NI_NUMERICHOST | NI_NUMERICSERV);
        std::string want = std::to_string(res->ai_family) + " " + std::to_string(res->ai_addrlen) + " " +
                           (res->ai_family == AF_INET6 ? "[" + std::string(h) + "]" : h) + ":" + s;
        freeaddrinfo(res);
        EXPECT_EQ(parsed(text, 4242, 0, HOST_NUMERIC), want);
    }
}

TEST(Socket, PortsAndNames)
{
    std::string out = in_private_net(
        [] {
            errno = EDOM;
            printf("%d %d %d %d %d\n", port_by_name("80", "tcp", 1), port_by_name("ftp", "tcp", 1),
                   port_by_name("nosuchservice", "tcp", 7), port_by_name(nullptr, "tcp", 9),
                   port_by_name("65536", "tcp", 5));
            printf("errno kept: %d\n", errno == EDOM);
            socket_address *a = xhost_to_sockaddr("10.1.2.3:99", 0);
            char *t[5] = {sockaddr_to_text(&a->u.sa), sockaddr_to_numeric_text(&a->u.sa), sockaddr_to_host(&a->u.sa),
                          sockaddr_to_numeric_host(&a->u.sa), sockaddr_to_hostname(&a->u.sa)};
            for (char *s : t)
                printf("%s|", s ? s : "(none)");
            free(a);
            a = xhost_to_sockaddr("[fd00::8]:5", 0);
            char *u = sockaddr_to_text(&a->u.sa), *v = sockaddr_to_hostname(&a->u.sa);
            printf("\n%s %s %d\n", u, v ? v : "(none)", ntohs(uint16_t(sockaddr_port(&a->u.sa))));
            uint32_t v4 = 0;
            socket_address *m = xhost_to_sockaddr("::ffff:192.168.1.5", 0);
            bool mapped = sockaddr_ipv4(&m->u.sa, &v4);
            printf("mapped %d %08x, plain v6 %d\n", mapped, v4, sockaddr_ipv4(&a->u.sa, &v4));
        },
        hosts);
    // The services database of the machine names ftp 21.
    EXPECT_EQ(out, "80 21 7 9 5\nerrno kept: 1\n"
                   "tv.example:99|10.1.2.3:99|tv.example|10.1.2.3|tv.example|\n"
                   "[fd00::8]:5 (none) 5\n"
                   "mapped 1 c0a80105, plain v6 0\n");
}

TEST(Socket, BindConnectAndErrors)
{
    std::string out = in_private_net([] {
        // Any-address listener (dual stack) reached over both families.
        int l = create_and_bind_stream(nullptr, 0);
        xlisten(l, 4);
        socket_address *me;
        close(socket_any_family(&me, SOCK_STREAM));
        getsockname(l, &me->u.sa, &me->len);
        int port = ntohs(uint16_t(sockaddr_port(&me->u.sa)));
        printf("family %d len %u\n", me->u.sa.sa_family, me->len);
        for (const char *host : {"127.0.0.1", "[::1]"}) {
            std::string text = std::string(host) + ":" + std::to_string(port);
            int c = create_and_connect_stream(text.c_str(), 1);
            sockaddr_storage peer;
            socklen_t plen = sizeof peer;
            int a = accept(l, reinterpret_cast<sockaddr *>(&peer), &plen);
            char *who = sockaddr_to_numeric_host(reinterpret_cast<sockaddr *>(&peer));
            printf("%s accepted from %s\n", host, who);
            free(who);
            close(a);
            close(c);
        }
        // A given local address; a datagram socket; errors.
        int d = create_and_bind_dgram("127.0.0.1", 0);
        printf("dgram %d\n", d > 2);
        std::string err;
        testing::internal::CaptureStderr();
        guarded([&] { create_and_connect_stream("127.0.0.1:1", 1); });
        guarded([&] { create_and_connect_stream("[::1]:1", 1); });
        guarded([&] { create_and_bind_stream("tv.example", 1); });
        guarded([&] { create_and_bind_stream("127.0.0.1", port); });
        fputs(testing::internal::GetCapturedStderr().c_str(), stdout);
    });
    EXPECT_EQ(out, "family 10 len 28\n127.0.0.1 accepted from ::ffff:127.0.0.1\n[::1] accepted from ::1\n"
                   "dgram 1\n"
                   "true: cannot connect to remote host (127.0.0.1): Connection refused\n"
                   "true: cannot connect to remote host: Connection refused\n"
                   "true: bad address 'tv.example'\n"
                   "true: bind: Address already in use\n");
}

TEST(Socket, RouteNames)
{
    std::string out = in_private_net(
        [] {
            applet_name = "true";
            sockaddr_in a;
            char buf[64];
            for (const char *n : {"default", "10.1.2.3", "tv.example", "nosuch"})
                for (bool host_first : {true, false}) {
                    int r = route_ipv4_resolve(n, &a, host_first);
                    printf("%s %d %s\n", n, r, inet_ntoa(a.sin_addr));
                }
            route_ipv4_resolve("10.1.2.3", &a, true);
            route_ipv4_text(buf, sizeof buf, &a, 0, 0);
            printf("%s ", buf);
            route_ipv4_text(buf, sizeof buf, &a, 1, 0);
            printf("%s ", buf);
            route_ipv4_resolve("default", &a, true);
            route_ipv4_text(buf, sizeof buf, &a, 0, 0);
            printf("%s ", buf);
            route_ipv4_text(buf, sizeof buf, &a, 0x8000, 0);
            printf("%s\n", buf);
            sockaddr_in6 s6;
            printf("%d ", route_ipv6_resolve("six.example", &s6));
            route_ipv6_text(buf, sizeof buf, &s6, 0);
            printf("%s ", buf);
            route_ipv6_text(buf, sizeof buf, &s6, 1);
            printf("%s ", buf);
            memset(&s6.sin6_addr, 0, 16);
            route_ipv6_text(buf, sizeof buf, &s6, 0x8000);
            printf("%s\n", buf);
            fflush(stdout);
            route_ipv6_resolve("nosuch", &s6);
        },
        hosts);
    EXPECT_EQ(out, "default 1 0.0.0.0\ndefault 1 0.0.0.0\n10.1.2.3 0 10.1.2.3\n10.1.2.3 0 10.1.2.3\n"
                   "tv.example 0 10.1.2.3\ntv.example 0 10.1.2.3\nnosuch -1 0.0.0.0\nnosuch -1 0.0.0.0\n"
                   "tv.example 10.1.2.3 * default\n"
                   "0 six.example fd00::7 default\n"
                   // 2: TRY_AGAIN, as the namespace's name server refuses
                   "true: getaddrinfo: nosuch: 2\n");
}

TEST(Socket, IcmpDropsUserAndGroup)
{
    // As root with a real user and group of nobody: both ids come back.
    std::string out = in_private_net([] {
        if (setresgid(65534, 0, 0) || setresuid(65534, 0, 0)) {
            printf("cannot set real ids\n");
            return;
        }
        int fd = create_icmp_socket();
        printf("%d uid %d %d gid %d %d\n", fd > 2, getuid(), geteuid(), getgid(), getegid());
    });
    EXPECT_EQ(out, "1 uid 65534 65534 gid 65534 65534\n");
}

} // namespace
