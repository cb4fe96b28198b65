// Network namespaces for the DHCP tests: each test makes its own (unique
// names), joins them with veth pairs, runs peers and applets inside with a
// /dev of their own (no log socket of the host) and a private
// /etc/resolv.conf, and removes everything, processes first, at the end.
#pragma once
#include "harness/harness.h"
#include "harness/netns.h"

#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Under qemu-user the kernel's note that a frame from a peer on this
// machine carries only a partial UDP checksum does not reach the program;
// there the links send full checksums, as frames from another machine have.
inline bool need_full_checksums()
{
    return device_build();
}

inline int64_t monotonic_ms_now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Polls until ready() holds; false after the deadline (a hang, not a
// measured time: the deadline is far above what any run needs).
inline bool wait_for(const std::function<bool()> &ready, int seconds = 240)
{
    for (int64_t end = monotonic_ms_now() + seconds * 1000LL;;) {
        if (ready())
            return true;
        if (monotonic_ms_now() > end)
            return false;
        usleep(50000);
    }
}

inline size_t count_of(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// Sends size bytes through fd to the address (network order) and port.
inline void send_datagram(int fd, const void *data, size_t size, uint32_t address, int port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = address;
    sendto(fd, data, size, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

struct dhcp_lab {
    temp_dir dir;
    std::string prefix;
    std::vector<std::string> spaces;

    dhcp_lab()
    {
        static int serial;
        prefix = "kvdhcp" + std::to_string(getpid()) + "n" + std::to_string(serial++);
        write_file(dir / "enter.sh",
                   "r=$1\nshift\n"
                   "mount -t tmpfs -o mode=755 kvdev /dev || exit 1\n"
                   "for n in null:3 zero:5 random:8 urandom:9; do\n"
                   "    mknod -m 666 \"/dev/${n%:*}\" c 1 \"${n#*:}\" || exit 1\n"
                   "done\n"
                   "mount --bind \"$r\" /etc/resolv.conf || exit 1\n"
                   "exec \"$@\"\n");
    }
    ~dhcp_lab()
    {
        for (const std::string &s : spaces)
            host_sh("ip netns pids " + s + " | xargs -r kill -9; ip netns del " + s);
    }
    std::string path(const std::string &name) const { return dir / name; }

    // A new namespace with its loopback up.
    std::string space(const std::string &name)
    {
        std::string full = prefix + name;
        run_result r = host_sh("ip netns add " + full + " && ip -n " + full + " link set lo up");
        EXPECT_EQ(r.status, 0) << "cannot make network namespace " << full << " (root needed): " << r.err;
        spaces.push_back(full);
        write_file(path(full + ".resolv"), "");
        return full;
    }

    // A veth pair, up, interface ia in a and ib in b; mac sets ib's address.
    void link(const std::string &a, const std::string &ia, const std::string &b, const std::string &ib,
              const std::string &mac = "")
    {
        std::string s = "ip link add " + ia + " netns " + a + " type veth peer name " + ib + " netns " + b;
        if (!mac.empty())
            s += " && ip -n " + b + " link set " + ib + " address " + mac;
        s += " && ip -n " + a + " link set " + ia + " up && ip -n " + b + " link set " + ib + " up";
        if (need_full_checksums())
            s += " && ip netns exec " + a + " ethtool -K " + ia + " tx off > /dev/null && ip netns exec " + b +
                 " ethtool -K " + ib + " tx off > /dev/null";
        run_result r = host_sh(s);
        EXPECT_EQ(r.status, 0) << s << ": " << r.err;
    }

    // A shell script inside the namespace.
    run_result sh(const std::string &space, const std::string &script, int timeout = 120)
    {
        run_options o;
        o.timeout = timeout;
        return host_sh("ip netns exec " + space + " sh " + path("enter.sh") + " " + path(space + ".resolv") +
                           " sh -c " + sh_quote(script),
                       o);
    }

    // A command left running in the namespace, its output in log; its pid.
    int start(const std::string &space, const std::string &command, const std::string &log)
    {
        run_result r = sh(space, command + " > " + log + " 2>&1 < /dev/null & echo $!");
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        return atoi(r.out.c_str());
    }

    // An event script that adds each event and its environment (less the
    // variables of the shell that runs it) to file, and puts the leased
    // address on the interface as a real script would. The file is
    // replaced whole (rename), so that a reader never sees half an event.
    std::string recorder(const std::string &name, const std::string &file)
    {
        std::string p = path(name);
        write_file(p,
                   "#!/bin/sh\nf=" + file + "\n" + whole_append("{ echo \"== $1\"; env | grep -v -e '^PWD=' -e "
                                                               "'^SHLVL=' -e '^_=' -e '^OLDPWD=' -e '^PATH=' -e "
                                                               "'^HOME=' | sort; }") +
                       "case $1 in\n"
                       "deconfig) ip -4 addr flush dev \"$interface\" ;;\n"
                       "bound|renew) ip addr replace \"$ip/${mask:-32}\" dev \"$interface\" ;;\n"
                       "esac\n",
                   0755);
        return p;
    }

    // Shell text that adds what command prints to the file named by $f,
    // replacing the file whole.
    static std::string whole_append(const std::string &command)
    {
        return "{ cat \"$f\" 2> /dev/null; " + command + "; } > \"$f.new\" && mv \"$f.new\" \"$f\"\n";
    }

    // Runs f in a forked child that has entered the namespace; returns what
    // the child printed.
    template <typename F>
    std::string in_space(const std::string &space, F f)
    {
        return in_private_net([&] {
            int ns = open(("/run/netns/" + space).c_str(), O_RDONLY);
            if (ns < 0 || setns(ns, CLONE_NEWNET)) {
                printf("cannot enter %s\n", space.c_str());
                fflush(stdout);
                _exit(1);
            }
            close(ns);
            f();
        });
    }
};

// The blocks of an event file: "event\nNAME=VALUE\n..." each.
inline std::vector<std::string> event_blocks(const std::string &text)
{
    std::vector<std::string> blocks;
    for (size_t at = text.find("== "); at != std::string::npos;) {
        size_t next = text.find("\n== ", at);
        blocks.push_back(text.substr(at + 3, next == std::string::npos ? std::string::npos : next + 1 - at - 3));
        at = next == std::string::npos ? next : next + 1;
    }
    return blocks;
}

inline std::string kovanix_command(const std::string &applet)
{
    return std::string(kovanix_bin) + " " + applet;
}
