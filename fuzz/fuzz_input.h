// What the fuzz targets share: the die paths throw and report nothing, the
// input is an in-memory file, and what an applet prints goes nowhere.
#pragma once
#include "common/common.h"

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// Sets up one run; returns a descriptor of an in-memory file holding the
// prefix and then the input, at its start, or -1.
inline int fuzz_input(const uint8_t *data, size_t size, const char *applet, const std::string &prefix = "")
{
    static bool quiet = [] {
        fflush(stdout);
        dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
        return true;
    }();
    (void)quiet;
    die_delay = -1;
    log_mode = LOGMODE_NONE;
    applet_name = applet;
    int in = memfd_create("fuzz-input", 0);
    if (in < 0 || write(in, prefix.data(), prefix.size()) != ssize_t(prefix.size()) ||
        write(in, data, size) != ssize_t(size)) {
        if (in >= 0)
            close(in);
        return -1;
    }
    lseek(in, 0, SEEK_SET);
    return in;
}

// Runs an applet's entry routine in-process with the given arguments, the
// input file's path standing in for "@".
inline void fuzz_applet(int (*entry)(int, char **), int in, std::vector<std::string> args)
{
    std::string path = "/proc/self/fd/" + std::to_string(in);
    std::vector<char *> argv;
    for (auto &a : args) {
        if (a == "@")
            a = path;
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    optind = 0; // a fresh scan of a new vector
    try {
        entry(int(args.size()), argv.data());
    } catch (const applet_unwind &) {
    }
}
