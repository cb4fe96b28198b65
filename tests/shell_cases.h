// Tables of shell cases: (script, expected standard output, expected
// status). The same tables run against a reference shell when
// SHELL_REFERENCE names one (make shell-vs-dash): cases marked
// sh_differs are where this shell knowingly behaves otherwise, and are
// left out of that run; expected diagnostics are checked only here.
#pragma once
#include "harness/harness.h"

#include <cstdlib>
#include <string>
#include <vector>

enum { sh_differs = 1 };

struct shell_case {
    std::string script;
    std::string out;
    int status = 0;
    int flags = 0;
    const char *err = nullptr; // expected standard error (this shell only)
};

inline run_result run_shell(const std::string &script, const run_options &o = {})
{
    const char *ref = getenv("SHELL_REFERENCE");
    if (ref && *ref) {
        run_options r = o;
        r.program = ref;
        return run({"sh", "-c", script}, r);
    }
    return run({"sh", "-c", script}, o);
}

inline void run_shell_cases(const std::vector<shell_case> &cases, const run_options &o = {})
{
    const char *ref = getenv("SHELL_REFERENCE");
    bool reference = ref && *ref;
    for (const auto &c : cases) {
        if (reference && (c.flags & sh_differs))
            continue;
        SCOPED_TRACE(c.script);
        run_result r = run_shell(c.script, o);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        if (!reference && c.err) {
            EXPECT_EQ(r.err, c.err);
        }
    }
}
