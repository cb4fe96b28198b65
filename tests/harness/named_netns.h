// Named network namespaces for the interface tools' tests, made with the
// host's ip (a name unique to the test process), joined by veth pairs, and
// removed with everything in them at the end.
#pragma once
#include "harness/harness.h"

#include <string>
#include <unistd.h>
#include <vector>

struct named_netns {
    std::string name;
    explicit named_netns(const std::string &tag)
    {
        static int serial;
        name = "kvx-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        run_result r = host_sh("ip netns add " + name + " && ip -n " + name + " link set lo up");
        EXPECT_EQ(r.status, 0) << "cannot make the network namespace " << name << ": " << r.err;
    }
    ~named_netns() { host_sh("ip netns pids " + name + " 2>/dev/null | xargs -r kill -9; ip netns del " + name); }
    named_netns(const named_netns &) = delete;
    named_netns &operator=(const named_netns &) = delete;

    // The host's sh runs the script in the namespace, with $K naming the
    // program under test.
    run_result sh(const std::string &script, run_options o = {}) const
    {
        o.env.push_back(std::string("K=") + kovanix_bin);
        return host_sh("exec ip netns exec " + name + " sh -c " + sh_quote(script), o);
    }
    // The applet with its arguments, run in the namespace.
    run_result run(const std::vector<std::string> &args, run_options o = {}) const
    {
        std::vector<std::string> a = {"ip", "netns", "exec", name, kovanix_bin};
        a.insert(a.end(), args.begin(), args.end());
        o.program = "/bin/ip";
        return ::run(a, o);
    }
};

// A veth pair: end a in namespace x, end b in namespace y, both up.
inline void veth_pair(const named_netns &x, const std::string &a, const named_netns &y, const std::string &b)
{
    run_result r = host_sh("ip -n " + x.name + " link add name " + a + " type veth peer name " + b + " netns " + y.name +
                           " && ip -n " + x.name + " link set dev " + a + " up && ip -n " + y.name + " link set dev " + b +
                           " up");
    EXPECT_EQ(r.status, 0) << r.err;
}

// Waits (a minute at most) until the script, run in the namespace,
// succeeds; for states such as an address that has left its tentative
// phase.
inline bool wait_until(const named_netns &ns, const std::string &script)
{
    for (int i = 0; i < 600; i++) {
        if (ns.sh(script).status == 0)
            return true;
        usleep(100000);
    }
    return false;
}

// qemu-user translates only some requests of a 32-bit program to the
// 64-bit kernel: no neighbour or rule messages of rtnetlink, no IPv6
// routing or address-deletion requests. On the device build those steps
// are left to the device's own kernel, and the test says so.
inline bool qemu_lacks(const std::string &what)
{
    if (!device_build())
        return false;
    printf("note: qemu-user does not translate %s; left to the device's kernel\n", what.c_str());
    return true;
}
