// Black-box test helpers: run a built program under an applet name with
// arguments, standard input, environment and a working directory, and
// collect its status and output.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

struct run_result {
    int status = -1;   // exit status, or 128 + signal number
    std::string out;   // standard output
    std::string err;   // standard error
};

struct run_options {
    std::string input;                 // standard input (empty: /dev/null)
    std::vector<std::string> env;      // NAME=VALUE entries added or replaced
    bool clean_env = false;            // start from an empty environment
    std::string cwd;                   // working directory (empty: unchanged)
    std::string program;               // binary to run (default: kovanix)
    int timeout = 60;                  // seconds before the child is killed
};

// Runs the program with argv[0] = argv.front(); argv[0] selects the applet.
run_result run(const std::vector<std::string> &argv, const run_options &opt = {});

// Runs "sh -c script" with the host's /bin/sh (for peers and set-up).
run_result host_sh(const std::string &script, const run_options &opt = {});

// Runs the program on a fresh pseudo-terminal of the given size (its
// controlling terminal and all three standard descriptors), with input
// typed ahead; out holds everything the terminal showed, err stays empty.
run_result run_on_pty(const std::vector<std::string> &argv, const std::string &input,
                      const run_options &opt = {}, unsigned short columns = 80, unsigned short rows = 24);

// Creates top and below it a chain of levels directories called name, with
// an empty file "leaf" at the bottom: deeper than one path may name.
void make_deep_tree(const std::string &top, int levels, const std::string &name);

// The text as one shell word in single quotes.
std::string sh_quote(const std::string &s);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data, int mode = 0644);

// A fresh temporary directory, removed with everything in it afterwards.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

extern const char *const kovanix_bin;

// True when the program under test is the armhf device build.
bool device_build();
