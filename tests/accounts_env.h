// A test root for the login and account tools: a copy of kovanix installed
// set-uid root with links named after its applets, and account files of
// its own that a private mount namespace lays over /etc (an overlay whose
// upper layer is in the test's directory), with /run, /var/log/wtmp and
// /dev/console bound to files of the test. Nothing of the host's /etc,
// utmp or console is touched.
#pragma once
#include "harness/harness.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace accounts_test {

// The test users: ordinary ones with homes in the test root.
constexpr unsigned ALICE = 4201, BOB = 4202, CAROL = 4203;

struct account_root {
    temp_dir t;
    std::string bin = t / "bin", etc = t / "upper";

    explicit account_root(const std::string &root_hash = "", const std::string &alice_hash = "")
    {
        chmod(t.path.c_str(), 0755);
        for (const char *d : {"bin", "upper", "work", "run", "home", "home/root", "home/alice", "home/bob"})
            mkdir((t / d).c_str(), 0755);
        chown((t / "home/alice").c_str(), ALICE, ALICE);
        chown((t / "home/bob").c_str(), BOB, BOB);
        // The program must be a file of its own to carry the set-uid bit.
        EXPECT_EQ(host_sh("cp " + std::string(kovanix_bin) + " " + bin + "/kovanix && chmod 4755 " + bin + "/kovanix")
                      .status,
                  0);
        for (const char *a : {"addgroup", "adduser", "delgroup", "deluser", "getty", "login", "passwd", "su", "sulogin",
                              "vlock", "sh", "init", "id", "cat", "echo", "env", "pwd", "true", "sleep", "ps", "ls"})
            symlink((bin + "/kovanix").c_str(), (bin + "/" + a).c_str());
        write_file(t / "wtmp", "");
        write_file(t / "console", "");
        std::string sh = bin + "/sh";
        write_accounts("root:x:0:0:root:" + t / "home/root" + ":" + sh + "\n"
                       "daemon:x:1:1:daemon:/:/usr/sbin/nologin\n"
                       "kvalice:x:4201:4201:Alice Liddell:" + t / "home/alice" + ":" + sh + "\n"
                       "kvbob:x:4202:4202::" + t / "home/bob" + ":" + sh + "\n"
                       "kvcarol:x:4203:4203::/:" + sh + "\n",
                       "root:" + root_hash + ":19000:0:99999:7:::\n"
                       "daemon:*:19000:0:99999:7:::\n"
                       "kvalice:" + alice_hash + ":19000:0:99999:7:::\n"
                       "kvbob:!:19000:0:99999:7:::\n"
                       "kvcarol::19000:0:99999:7:::\n",
                       "root:x:0:\ndaemon:x:1:\nshadow:x:42:\nkvalice:x:4201:\nkvbob:x:4202:\nkvcarol:x:4203:\n"
                       "staff:x:4300:kvbob\n",
                       "root:*::\ndaemon:*::\nshadow:*::\nkvalice:!::\nkvbob:!::\nkvcarol:!::\nstaff:!::kvbob\n");
        write_file(etc + "/shells", "/bin/sh\n" + sh + "\n");
        write_file(etc + "/profile", ""); // login shells start from what login gave them
        write_file(etc + "/motd", "");
    }

    void write_accounts(const std::string &passwd, const std::string &shadow, const std::string &group,
                        const std::string &gshadow)
    {
        write_file(etc + "/passwd", passwd);
        write_file(etc + "/shadow", shadow, 0640);
        write_file(etc + "/group", group);
        write_file(etc + "/gshadow", gshadow, 0640);
        chown((etc + "/shadow").c_str(), 0, 42);
        chown((etc + "/gshadow").c_str(), 0, 42);
    }

    std::string file(const std::string &name) { return read_file(etc + "/" + name); }

    // The shell commands that lay the test's files over the system's; the
    // namespace must be private.
    std::string setup() const
    {
        return "set -e; mount -t overlay overlay -o lowerdir=/etc,upperdir=" + etc + ",workdir=" + t.path +
               "/work /etc; mount --bind " + t.path + "/run /run; mount --bind " + t.path +
               "/wtmp /var/log/wtmp; mount --bind " + t.path + "/console /dev/console; set +e; cd /; ";
    }

    // A command line run in a private mount namespace of this root.
    std::string in_namespace(const std::string &script) const
    {
        return "unshare --mount --propagation private sh -c " + sh_quote(setup() + script);
    }

    run_result sh(const std::string &script, const std::string &input = "")
    {
        run_options o;
        o.input = input;
        return host_sh(in_namespace(script), o);
    }

    // Runs a command as another user through the set-uid copy. Under
    // qemu-user (the armhf build) the kernel does not apply the set-uid bit
    // of the emulated program, so the process is given the credentials such
    // an exec gives: the real ids of the user, effective user root.
    static std::string as_user(unsigned uid, unsigned gid = 0)
    {
        if (!gid)
            gid = uid;
        return "setpriv --ruid=" + std::to_string(uid) + (device_build() ? " --euid=0" : " --euid=" + std::to_string(uid)) +
               " --regid=" + std::to_string(gid) + " --clear-groups ";
    }
};

// A command on a pseudo-terminal of its own (its controlling terminal):
// the test waits for what it shows and types the answers.
struct pty_session {
    int master = -1;
    pid_t pid = -1;
    std::string screen;
    size_t seen = 0;

    explicit pty_session(const std::string &command)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        std::string slave = ptsname(master);
        pid = fork();
        if (pid == 0) {
            setsid();
            int fd = open(slave.c_str(), O_RDWR);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            if (fd > 2)
                close(fd);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            setenv("TERM", "vt100", 1);
            execl("/bin/sh", "sh", "-c", command.c_str(), (char *)nullptr);
            _exit(127);
        }
    }
    ~pty_session()
    {
        if (pid > 0) {
            kill(-pid, SIGKILL); // the command's process group (its session)
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(master);
    }

    bool read_more(int timeout_ms)
    {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return false;
        screen.append(buf, size_t(n));
        return true;
    }

    // Waits until the text shows after what was matched before.
    bool expect(const std::string &text)
    {
        for (;;) {
            size_t at = screen.find(text, seen);
            if (at != std::string::npos) {
                seen = at + text.size();
                return true;
            }
            if (!read_more(60000)) {
                ADD_FAILURE() << "never showed \"" << text << "\"; the terminal shows:\n" << screen;
                return false;
            }
        }
    }

    void type(const std::string &text) { EXPECT_EQ(write(master, text.data(), text.size()), ssize_t(text.size())); }

    // The exit status of the command, once it has ended (the terminal is
    // read meanwhile); 128 + signal when killed.
    int status()
    {
        int st = 0;
        while (waitpid(pid, &st, WNOHANG) == 0)
            read_more(100);
        while (read_more(0)) {
        }
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

} // namespace accounts_test
