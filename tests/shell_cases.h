// Tables of shell cases: (script, expected standard output, expected
// status). The same tables run against a reference shell when
// SHELL_REFERENCE names one (make shell-vs-dash). A case where this shell
// knowingly gives another result carries the reason in `differs` and is
// left out of that run. Expected diagnostics are checked only here.
#pragma once
#include "harness/harness.h"

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

struct shell_case {
    std::string script;
    std::string out;
    int status = 0;
    const char *differs = nullptr; // why dash's result is another one
    const char *err = nullptr;     // expected standard error (this shell only)
};

// How the script reaches the shell: as the -c operand, on standard input,
// as a script file, or typed into an interactive shell (-i on a pipe:
// errors return to the prompt instead of ending the shell).
enum shell_input { by_c, by_stdin, by_file, by_interactive };

inline const char *shell_reference()
{
    const char *ref = getenv("SHELL_REFERENCE");
    return ref && *ref ? ref : nullptr;
}

inline run_result run_shell(const std::string &script, const run_options &o = {}, shell_input how = by_c)
{
    run_options r = o;
    if (const char *ref = shell_reference())
        r.program = ref;
    if (how == by_c)
        return run({"sh", "-c", script}, r);
    if (how == by_file) {
        char name[] = "/tmp/kv_script.XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        write_file(name, script);
        run_result res = run({"sh", name}, r);
        unlink(name);
        return res;
    }
    r.input = script + "\n";
    if (how == by_stdin)
        return run({"sh"}, r);
    r.env.push_back("PS1=");
    r.env.push_back("PS2=");
    return run({"sh", "-i"}, r);
}

inline void run_shell_cases(const std::vector<shell_case> &cases, const run_options &o = {},
                            const std::vector<shell_input> &ways = {by_c})
{
    bool reference = shell_reference() != nullptr;
    for (shell_input how : ways)
        for (const auto &c : cases) {
            SCOPED_TRACE(c.script + (how == by_c ? "" : how == by_stdin ? "  (standard input)"
                                                      : how == by_file  ? "  (script file)"
                                                                        : "  (interactive)"));
            // an interactive shell goes on after an error: only -c runs
            // those cases
            if (how == by_interactive && c.status)
                continue;
            if (reference && c.differs)
                continue;
            run_result r = run_shell(c.script, o, how);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.status, c.status);
            if (!reference && c.err && how == by_c) {
                EXPECT_EQ(r.err, c.err);
            }
        }
}
