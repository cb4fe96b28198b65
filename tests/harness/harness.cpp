#include "harness/harness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

const char *const kovanix_bin = KOVANIX_BIN;

bool device_build()
{
#if defined(__arm__)
    return true;
#else
    return false;
#endif
}

namespace {

std::vector<std::string> make_env(const run_options &opt)
{
    std::vector<std::string> env;
    if (!opt.clean_env)
        for (char **e = environ; *e; e++)
            env.emplace_back(*e);
    // Applets exit without freeing what lives as long as they do; under the
    // sanitizers only errors count, not memory held at exit.
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    for (auto &kv : opt.env) {
        auto name = kv.substr(0, kv.find('=') + 1);
        std::erase_if(env, [&](const std::string &e) { return e.compare(0, name.size(), name) == 0; });
        env.push_back(kv);
    }
    return env;
}

std::vector<char *> c_vector(std::vector<std::string> &v)
{
    std::vector<char *> r;
    for (auto &s : v)
        r.push_back(s.data());
    r.push_back(nullptr);
    return r;
}

} // namespace

run_result run(const std::vector<std::string> &argv_in, const run_options &opt)
{
    std::vector<std::string> args = argv_in, env = make_env(opt);
    auto cargs = c_vector(args), cenv = c_vector(env);
    std::string prog = opt.program.empty() ? kovanix_bin : opt.program;

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()))
            _exit(125);
        signal(SIGPIPE, SIG_DFL);
        execve(prog.c_str(), cargs.data(), cenv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // Feed standard input and drain both outputs without deadlocking.
    run_result r;
    size_t written = 0;
    int infd = in[1];
    if (opt.input.empty()) {
        close(infd);
        infd = -1;
    } else {
        fcntl(infd, F_SETFL, O_NONBLOCK);
    }
    int fds[2] = {out[0], err[0]};
    std::string *dst[2] = {&r.out, &r.err};
    time_t deadline = time(nullptr) + opt.timeout;
    bool killed = false;
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd p[3];
        int n = 0;
        for (int i = 0; i < 2; i++)
            if (fds[i] >= 0)
                p[n++] = {fds[i], POLLIN, 0};
        if (infd >= 0)
            p[n++] = {infd, POLLOUT, 0};
        int pr = poll(p, nfds_t(n), 1000);
        if (time(nullptr) > deadline && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        if (pr <= 0)
            continue;
        for (int i = 0; i < n; i++) {
            if (!p[i].revents)
                continue;
            if (p[i].fd == infd) {
                ssize_t w = write(infd, opt.input.data() + written, opt.input.size() - written);
                if (w > 0)
                    written += size_t(w);
                if (w < 0 || written == opt.input.size()) {
                    close(infd);
                    infd = -1;
                }
                continue;
            }
            int k = p[i].fd == fds[0] ? 0 : 1;
            char buf[65536];
            ssize_t got = read(fds[k], buf, sizeof buf);
            if (got > 0) {
                dst[k]->append(buf, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[k]);
                fds[k] = -1;
            }
        }
    }
    if (infd >= 0)
        close(infd);
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (killed)
        r.err += "\n[harness: killed after timeout]\n";
    return r;
}

run_result host_sh(const std::string &script, const run_options &opt)
{
    run_options o = opt;
    o.program = "/bin/sh";
    return run({"sh", "-c", script}, o);
}

run_result run_on_pty(const std::vector<std::string> &argv_in, const std::string &input,
                      const run_options &opt, unsigned short columns, unsigned short rows)
{
    run_result r;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) || unlockpt(master))
        return r;
    std::string slave = ptsname(master);
    std::vector<std::string> args = argv_in, env = make_env(opt);
    auto cargs = c_vector(args), cenv = c_vector(env);
    std::string prog = opt.program.empty() ? kovanix_bin : opt.program;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int fd = open(slave.c_str(), O_RDWR);
        if (fd < 0)
            _exit(126);
        winsize ws{};
        ws.ws_col = columns;
        ws.ws_row = rows;
        ioctl(fd, TIOCSWINSZ, &ws);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()))
            _exit(125);
        signal(SIGPIPE, SIG_DFL);
        execve(prog.c_str(), cargs.data(), cenv.data());
        _exit(127);
    }
    // Typed ahead: the terminal keeps the lines until the program reads.
    if (!input.empty() && write(master, input.data(), input.size()) != ssize_t(input.size()))
        r.err = "[harness: short write to the terminal]";
    time_t deadline = time(nullptr) + opt.timeout;
    bool killed = false;
    for (;;) {
        pollfd p = {master, POLLIN, 0};
        int pr = poll(&p, 1, 1000);
        if (time(nullptr) > deadline && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        if (pr < 0 && errno == EINTR)
            continue;
        if (pr == 0)
            continue;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break; // EIO once the last holder of the terminal is gone
        r.out.append(buf, size_t(n));
    }
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    close(master);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (killed)
        r.err += "\n[harness: killed after timeout]\n";
    return r;
}

void make_deep_tree(const std::string &top, int levels, const std::string &name)
{
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0) << top;
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < levels; i++) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(next, 0);
        close(fd);
        fd = next;
    }
    close(openat(fd, "leaf", O_CREAT | O_WRONLY, 0644));
    close(fd);
}

std::string sh_quote(const std::string &s)
{
    std::string r = "'";
    for (char c : s)
        r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &data, int mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
    ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
    fchmod(fd, mode_t(mode));
    close(fd);
}

temp_dir::temp_dir()
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kovanix-test-XXXXXX";
    char *p = mkdtemp(tmpl.data());
    path = p ? p : "";
}

temp_dir::~temp_dir()
{
    if (!path.empty())
        host_sh("chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'");
}
