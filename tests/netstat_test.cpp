// netstat beside net-tools' netstat, in a namespace of the test holding
// sockets of every kind a small Python program opens there.
#include "harness/harness.h"
#include "harness/named_netns.h"

namespace {

TEST(Netstat, BesideNetTools)
{
    named_netns ns("nst");
    temp_dir t;
    const std::string ready = t / "ready";
    write_file(t / "sockets.py",
               "import socket, sys, time\n"
               "s = socket.socket(); s.bind(('127.0.0.1', 8080)); s.listen()\n"
               "c = socket.create_connection(('127.0.0.1', 8080)); a, _ = s.accept(); c.send(b'x' * 10)\n"
               "s6 = socket.socket(socket.AF_INET6); s6.bind(('::', 9090)); s6.listen()\n"
               "c6 = socket.create_connection(('::1', 9090)); a6, _ = s6.accept()\n"
               "u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(('0.0.0.0', 5353))\n"
               "u2 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u2.connect(('127.0.0.1', 5353))\n"
               "u6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM); u6.bind(('::1', 5354))\n"
               "r = socket.socket(socket.AF_INET, socket.SOCK_RAW, 1)\n"
               "x = socket.socket(socket.AF_UNIX); x.bind(sys.argv[1] + '.sock'); x.listen()\n"
               "xc = socket.socket(socket.AF_UNIX); xc.connect(sys.argv[1] + '.sock'); xa, _ = x.accept()\n"
               "d = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); d.bind('\\0kvx-netstat-test')\n"
               "p = socket.socketpair()\n"
               "open(sys.argv[1], 'w').close()\n"
               "time.sleep(600)\n");
    ASSERT_EQ(ns.sh("python3 " + t.path + "/sockets.py " + ready + " </dev/null >/dev/null 2>&1 &").status, 0);
    ASSERT_TRUE(wait_until(ns, "test -e " + ready));
    // The UNIX table is per namespace too, but holds what other programs
    // of the namespace open; the program's own sockets are all there is.
    for (const char *opts : {"-an", "-tn", "-tln", "-tan", "-uan", "-ul", "-wan", "-xa", "-xl", "-x", "-tuwanp",
                             "-tanee", "-tane", "-axp", "-anpe", "-ltu", "-rn", "-rne", "-rnee", "-t"}) {
        run_result mine = ns.sh("$K netstat " + std::string(opts)), ref = ns.sh("netstat " + std::string(opts));
        EXPECT_EQ(mine.out, ref.out) << "netstat " << opts;
        EXPECT_EQ(mine.status, ref.status) << opts;
    }
    run_result r = ns.sh("$K netstat -q");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: netstat"), std::string::npos);
}

} // namespace
