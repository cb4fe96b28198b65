// ifup and ifdown in network namespaces of their own, each run with a
// private /etc/network (an overlay over /etc) and /run (a directory of the
// test), so the host's files are never read or written. The commands they
// run find ifconfig, route and run-parts of the program under test first
// along PATH, and a stub DHCP client of the test.
#include "harness/harness.h"
#include "harness/named_netns.h"

#include <sys/stat.h>

namespace {

struct ifupdown_env {
    temp_dir t;
    named_netns ns{"ifup"};
    ifupdown_env()
    {
        for (const char *d : {"etc", "etc/network", "etc/network/if-pre-up.d", "etc/network/if-up.d",
                              "etc/network/if-down.d", "etc/network/if-post-down.d", "run", "bin"})
            mkdir((t / d).c_str(), 0755);
        for (const char *a : {"ifconfig", "route", "run-parts", "ifup", "ifdown"})
            EXPECT_EQ(symlink(kovanix_bin, (t / "bin/" + a).c_str()), 0);
        // The DHCP client stand-in: records its arguments and writes the
        // pid file it is given with the pid of a process that waits.
        write_file(t / "bin/udhcpc",
                   "#!/bin/sh\necho \"udhcpc $*\" >> /run/log\n"
                   "while [ $# -gt 0 ]; do [ \"$1\" = -p ] && pidfile=$2; shift; done\n"
                   "sleep 1000 </dev/null >/dev/null 2>&1 & echo $! > $pidfile\n",
                   0755);
        write_file(t / "etc/network/if-up.d/record", "#!/bin/sh\necho \"if-up.d $IFACE $MODE\" >> /run/log\n", 0755);
        EXPECT_EQ(ns.sh("ip link add veth0 type veth peer name veth1 && ip link set veth1 up").status, 0);
    }
    void interfaces(const std::string &text) { write_file(t / "etc/network/interfaces", text); }
    // The script in the namespace with the private /etc and /run.
    run_result sh(const std::string &script)
    {
        return ns.sh("mount -t overlay overlay -o lowerdir=" + t.path + "/etc:/etc /etc && mount --bind " + t.path +
                     "/run /run && export PATH=" + t.path + "/bin:/usr/bin:/bin && " + script);
    }
    std::string file(const std::string &name) { return read_file(t / name); }
};

TEST(Ifupdown, FileErrors)
{
    ifupdown_env e;
    struct {
        const char *file, *err;
    } cases[] = {
        {"iface eth0 inet\n", "ifup: too few parameters for line \"iface eth0 inet\""},
        {"iface eth0 inet static extra # note\n", "ifup: too many parameters \"iface eth0 inet static extra\""},
        {"iface eth0 inet9 static\n", "ifup: unknown address type \"inet9\""},
        {"iface eth0 inet6 dhcp\n", "ifup: unknown method \"dhcp\""},
        {"iface eth0 inet dhcp\niface eth0 inet static\n", "ifup: duplicate interface \"eth0\""},
        {"iface eth0 inet dhcp\n\taddress   # none\n", "ifup: option with empty value \"address\""},
        {"iface eth0 inet dhcp\n hostname a\n hostname b\n", "ifup: duplicate option \"hostname\""},
        {"auto lo eth0\nauto eth0\n", "ifup: interface declared auto twice \"eth0\""},
        {"  address 1.2.3.4\n", "ifup: misplaced option \"address 1.2.3.4\""},
        {"mapping eth*\n script /a\n script /b\n", "ifup: duplicate script in mapping \"script /b\""},
        {"mapping eth*\n frob x\n", "ifup: misplaced option \"frob x\""},
    };
    for (auto &c : cases) {
        e.interfaces(c.file);
        run_result r = e.sh("ifup -n eth0");
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.err, std::string(c.err) + "\n") << c.file;
        EXPECT_EQ(r.out, "");
    }
    run_result r = e.sh("ifup -i /nonexistent eth0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ifup: /nonexistent: No such file or directory\n");
    for (const char *bad : {"ifup", "ifdown -a eth0", "ifup -x eth0"}) {
        r = e.sh(bad);
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find("Usage: if"), std::string::npos) << bad;
    }
}

// The commands of every method, printed by -n.
TEST(Ifupdown, MethodCommands)
{
    ifupdown_env e;
    e.interfaces("# every method\n"
                 "iface s1 inet static\n address 10.0.0.2\n netmask 255.0.0.0\n"
                 "iface s2 inet static\n address 10.0.0.2\n netmask 255.0.0.0\n gateway 10.0.0.1\n"
                 "  hwaddress 02:00:00:00:00:01\n mtu 1400\n broadcast 10.255.255.255\n up echo \"$IFACE up\"\n"
                 "iface s3 inet static\n address 10.0.0.2\n"
                 "iface d1 inet dhcp\n hostname tv\n script /etc/dhcp.sh\n"
                 "iface l1 inet loopback\n"
                 "iface l1 inet6 loopback\n"
                 "iface v6 inet6 static\n address fd00::2\n netmask 64\n gateway fd00::1\n mtu 1280\n"
                 "iface p1 inet ppp\n provider isp\n"
                 "iface w1 inet wvdial\n"
                 "iface b1 inet bootp\n server 10.0.0.9\n"
                 "iface m1 inet manual\n pre-up echo one\n pre-up echo two\n");
    const std::string pre = "run-parts /etc/network/if-pre-up.d\n", post = "run-parts /etc/network/if-up.d\n";
    struct {
        const char *cmd;
        int status;
        std::string out, err;
    } cases[] = {
        {"ifup -n eth0=s1", 0,
         pre + "ifconfig eth0 up\nifconfig eth0 10.0.0.2 netmask 255.0.0.0 \n" + post, ""},
        {"ifup -n eth0:1=s2", 0,
         pre + "ifconfig eth0 hw 02:00:00:00:00:01 mtu 1400 up\n"
               "ifconfig eth0 10.0.0.2 netmask 255.0.0.0 broadcast 10.255.255.255 \n"
               "route add default gw 10.0.0.1 eth0\necho \"$IFACE up\"\n" + post,
         ""},
        {"ifup -n eth0=s3", 1, "", "ifup: don't seem to have all the variables for s3/inet\n"},
        {"ifup -n eth0=d1", 0,
         pre + "udhcpc -R -n -p /var/run/udhcpc.eth0.pid -i eth0 -H tv -s /etc/dhcp.sh\n" + post, ""},
        {"ifdown -n -f eth0=d1", 0,
         "run-parts /etc/network/if-down.d\nkill -TERM `cat /var/run/udhcpc.eth0.pid` 2>/dev/null\n"
         "run-parts /etc/network/if-post-down.d\n",
         ""},
        {"ifup -n lo=l1", 0, pre + "ifconfig lo 127.0.0.1 up\n" + post + pre + "ifconfig lo add ::1\n" + post, ""},
        {"ifdown -n -f lo=l1", 0,
         "run-parts /etc/network/if-down.d\nifconfig lo 127.0.0.1 down\nrun-parts /etc/network/if-post-down.d\n"
         "run-parts /etc/network/if-down.d\nifconfig lo del ::1\nrun-parts /etc/network/if-post-down.d\n",
         ""},
        {"ifup -n eth0=v6", 0,
         pre + "ifconfig eth0 mtu 1280 up\nifconfig eth0 add fd00::2/64\nroute -A inet6 add ::/0 gw fd00::1\n" +
             post,
         ""},
        {"ifup -n ppp0=p1", 0, pre + "pon isp\n" + post, ""},
        {"ifup -n ppp0=w1", 0,
         pre + "start-stop-daemon --start -x wvdial -p /var/run/wvdial.ppp0 -b -m --\n" + post, ""},
        {"ifup -n eth0=b1", 0,
         pre + "bootpc --dev eth0 --server 10.0.0.9 --returniffail --serverbcast\n" + post, ""},
        {"ifup -n eth0=m1", 0, "echo one\necho two\n" + pre + post, ""},
        {"ifup -n eth0", 1, "", "ifup: ignoring unknown interface eth0\n"},
    };
    for (auto &c : cases) {
        run_result r = e.sh(c.cmd);
        EXPECT_EQ(r.status, c.status) << c.cmd;
        EXPECT_EQ(r.out, c.out) << c.cmd;
        EXPECT_EQ(r.err, c.err) << c.cmd;
    }
    EXPECT_EQ(e.file("run/ifstate"), "");
}

TEST(Ifupdown, StaticUpAndDown)
{
    ifupdown_env e;
    e.interfaces("auto veth0\n"
                 "iface veth0 inet static\n"
                 "    address 10.5.0.1\n    netmask 255.255.255.0\n    gateway 10.5.0.254\n"
                 "    dns-nameservers 10.0.0.1 10.0.0.2\n    my.odd-opt x\n"
                 "    pre-up echo \"pre-up $IFACE $ADDRFAM $METHOD $MODE $IF_DNS_NAMESERVERS $IF_MYODD_OPT\" >> /run/log\n"
                 "    up echo up >> /run/log\n    down echo down >> /run/log\n"
                 "    post-down env | grep -v ^PWD= | sort | tr '\\n' ' ' >> /run/log\n");
    run_result r = e.sh("ifup veth0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e.ns.sh("ip -o -4 addr show dev veth0 | cut -d' ' -f2-9; ip route show default").out,
              "veth0    inet 10.5.0.1/24 brd 10.5.0.255\n"
              "default via 10.5.0.254 dev veth0 \n");
    EXPECT_EQ(e.file("run/ifstate"), "veth0=veth0\n");
    // Once configured, ifup refuses and runs nothing; -f runs again.
    r = e.sh("ifup veth0");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "ifup: interface veth0 already configured\n");
    r = e.sh("ifup -f -n veth0");
    EXPECT_NE(r.out.find("route add default gw 10.5.0.254 veth0\n"), std::string::npos);
    r = e.sh("ifdown veth0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e.ns.sh("ip route show default; ip link show veth0 | grep -c ',UP'").out, "0\n");
    EXPECT_EQ(e.file("run/ifstate"), "");
    EXPECT_EQ(e.file("run/log"), "pre-up veth0 inet static start 10.0.0.1 10.0.0.2 x\nup\nif-up.d veth0 start\n"
                                 "down\nADDRFAM=inet IFACE=veth0 IF_ADDRESS=10.5.0.1 IF_DNS_NAMESERVERS=10.0.0.1 "
                                 "10.0.0.2 IF_GATEWAY=10.5.0.254 IF_MYODD_OPT=x IF_NETMASK=255.255.255.0 METHOD=static "
                                 "MODE=stop PATH=" +
                                     e.t.path + "/bin:/usr/bin:/bin ");
    r = e.sh("ifdown veth0");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "ifdown: interface veth0 not configured\n");
    // A failing hook stops the interface, and the state still records it.
    e.interfaces("iface veth0 inet manual\n pre-up false\n up echo never >> /run/log\n");
    r = e.sh("ifup -v veth0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "false\n\n");
    EXPECT_EQ(e.file("run/ifstate"), "veth0=veth0\n");
}

// A mapping script chooses the logical definition; ifdown takes down the
// definition recorded for the interface, and other lines of the state file
// stay as they were.
TEST(Ifupdown, MappingAndState)
{
    ifupdown_env e;
    write_file(e.t / "run/map.sh", "#!/bin/sh\nwhile read m; do echo \"map $1 $m\" >> /run/log; done\necho home\n",
               0755);
    e.interfaces("mapping veth* eth*\n script /run/map.sh\n map a b\n map c\n"
                 "iface home inet static\n address 10.6.0.1\n netmask 255.255.0.0\n down echo home-down >> /run/log\n"
                 "iface veth0 inet manual\n");
    write_file(e.t / "run/ifstate", "lo=lo\n");
    run_result r = e.sh("ifup -v veth0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Running mapping script /run/map.sh on veth0");
    EXPECT_EQ(e.file("run/ifstate"), "lo=lo\nveth0=home\n");
    EXPECT_NE(e.ns.sh("ip -o -4 addr show dev veth0").out.find("inet 10.6.0.1/16"), std::string::npos);
    r = e.sh("ifdown veth0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e.file("run/log"), "map veth0 a b\nmap veth0 c\nif-up.d veth0 start\nhome-down\n");
    EXPECT_EQ(e.file("run/ifstate"), "lo=lo\n");
    // -m skips the mapping: the definition named veth0 itself.
    r = e.sh("ifup -m veth0 && cat /run/ifstate");
    EXPECT_EQ(r.out, "lo=lo\nveth0=veth0\n");
}

// The DHCP method through the client's pid file; without one ifdown fails.
TEST(Ifupdown, Dhcp)
{
    ifupdown_env e;
    e.interfaces("auto lo veth0\niface lo inet loopback\niface veth0 inet dhcp\n hostname box\n");
    run_result r = e.sh("ifup -a && cat /var/run/udhcpc.veth0.pid");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string pid = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(e.file("run/log"), "if-up.d lo start\nudhcpc -R -n -p /var/run/udhcpc.veth0.pid -i veth0 -H box\n"
                                 "if-up.d veth0 start\n");
    EXPECT_EQ(e.file("run/ifstate"), "lo=lo\nveth0=veth0\n");
    EXPECT_EQ(e.ns.sh("ip -o -4 addr show dev lo | cut -d' ' -f7").out, "127.0.0.1/8\n");
    r = e.sh("ifdown veth0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e.sh("while kill -0 " + pid + " 2>/dev/null; do sleep 0.1; done; echo gone").out, "gone\n");
    // No client pid file: reported, status 1.
    r = e.sh("rm /run/udhcpc.veth0.pid; ifup veth0 && rm /run/udhcpc.veth0.pid && ifdown veth0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ifdown: no DHCP client to stop: /var/run/udhcpc.veth0.pid: No such file or directory\n");
}

} // namespace
