// Comparison with a standard tool: the same command line, input,
// environment and directory go through kovanix and through the peer
// program; standard output, exit status and whether anything was written
// to standard error must agree (message texts differ between tools).
#pragma once
#include "harness/harness.h"

#include <csignal>
#include <string>
#include <vector>

struct peer_case {
    std::vector<std::string> argv; // argv[0] names the applet and the peer
    std::string input;
    std::string why = ""; // shown on failure (what the case is about)
};

inline std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (auto &a : v)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

// peer: the standard program's path; defaults to /usr/bin/ARGV0.
inline void expect_like_peer(const peer_case &c, run_options o, std::string peer = "")
{
    // Some cases end before their input is read: no SIGPIPE for the test.
    signal(SIGPIPE, SIG_IGN);
    o.input = c.input;
    o.env.push_back("LC_ALL=C");
    auto ours = run(c.argv, o);
    o.program = peer.empty() ? "/usr/bin/" + c.argv[0] : peer;
    auto ref = run(c.argv, o);
    std::string where = joined(c.argv) + (c.why.empty() ? "" : "  (" + c.why + ")");
    EXPECT_EQ(ours.out, ref.out) << where << "\ninput: " << c.input.substr(0, 300);
    EXPECT_EQ(ours.status, ref.status) << where << "\nours: " << ours.err << "\npeer: " << ref.err;
    EXPECT_EQ(ours.err.empty(), ref.err.empty()) << where << "\nours: " << ours.err << "\npeer: " << ref.err;
}

inline void expect_like_peer(const std::vector<peer_case> &cases, const run_options &o, const std::string &peer = "")
{
    for (auto &c : cases)
        expect_like_peer(c, o, peer);
}
