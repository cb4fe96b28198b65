// A private PID, mount and UTS namespace for daemons under test: its own
// /dev (a tmpfs with null, zero and urandom, and a plain file as the
// console, so /dev/log is the test's), the host name kvhost.example.org,
// and whatever more the test lays over. Commands run in it through
// nsenter; ending the namespace's first process ends all of them.
#pragma once
#include "harness/harness.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace daemon_test {

// Waits (up to ten minutes, the test's own limit) until ready() holds.
inline bool wait_until(const std::function<bool()> &ready)
{
    for (int i = 0; i < 60000; i++) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct daemon_ns {
    temp_dir t;
    std::string bin = t / "bin";
    pid_t holder = -1, init = -1;

    // setup: more shell commands, run in the namespace before anything else.
    explicit daemon_ns(const std::string &setup = "", const std::vector<std::string> &applets = {})
    {
        mkdir(bin.c_str(), 0755);
        for (const std::string &a : applets)
            symlink(kovanix_bin, (bin + "/" + a).c_str());
        std::string ready = t / "ready";
        // "@T@" in the set-up names the test's directory.
        std::string prepared = setup;
        for (size_t at; (at = prepared.find("@T@")) != std::string::npos;)
            prepared.replace(at, 3, t.path);
        std::string script = "set -e; mount -t tmpfs -o mode=755 kvdev /dev; mknod -m 666 /dev/null c 1 3; "
                             "mknod -m 666 /dev/zero c 1 5; mknod -m 666 /dev/urandom c 1 9; : > /dev/console; "
                             "ln -s /proc/self/fd /dev/fd; hostname kvhost.example.org; " +
                             (prepared.empty() ? "" : prepared + "; ") + ": > " + ready + "; exec sleep 1000000";
        holder = fork();
        if (holder == 0) {
            // A test that dies takes its namespace with it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            int err = open((t / "ns.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            execlp("unshare", "unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "--mount", "--uts", "--propagation",
                   "private", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        bool up = wait_until([&] {
            int status;
            if (waitpid(holder, &status, WNOHANG) == holder) {
                holder = -1;
                return true;
            }
            return access(ready.c_str(), F_OK) == 0;
        });
        EXPECT_TRUE(up && holder > 0) << "the namespace did not come up: " << read_file(t / "ns.err");
        std::string children = read_file("/proc/" + std::to_string(holder) + "/task/" + std::to_string(holder) + "/children");
        init = atoi(children.c_str());
        EXPECT_GT(init, 0) << "no first process in the namespace";
    }
    ~daemon_ns()
    {
        if (init > 0)
            kill(init, SIGKILL);
        if (holder > 0)
            waitpid(holder, nullptr, 0);
    }
    daemon_ns(const daemon_ns &) = delete;
    daemon_ns &operator=(const daemon_ns &) = delete;

    // The namespace's view of a path (its /dev, its mounts).
    std::string inside(const std::string &path) const { return "/proc/" + std::to_string(init) + "/root" + path; }
    std::string enter() const { return "nsenter -t " + std::to_string(init) + " -p -m -u -- "; }
    // Runs a shell script in the namespace.
    run_result sh(const std::string &script, run_options o = {}) const
    {
        return host_sh(enter() + "sh -c " + sh_quote("PATH=" + bin + ":$PATH; " + script), o);
    }
};

} // namespace daemon_test
