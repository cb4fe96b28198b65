// The shell's compound commands, functions, loops, case, traps, errexit
// and aliases.
#include "shell_cases.h"

TEST(shell_control, compound_commands)
{
    run_shell_cases({
        {"if false; then echo a; elif true; then echo b; else echo c; fi", "b\n"},
        {"if false; then echo a; fi; echo $?", "0\n"},
        {"if false; then :; else (exit 3); fi; echo $?", "3\n"},
        {"i=0; while [ $i -lt 3 ]; do echo $i; i=$((i+1)); done", "0\n1\n2\n"},
        {"i=0; until [ $i -ge 2 ]; do i=$((i+1)); done; echo $i", "2\n"},
        {"while false; do :; done; echo $?", "0\n"},
        {"for i in 1 2 3; do if [ $i = 2 ]; then continue; fi; echo $i; done", "1\n3\n"},
        {"for i in 1 2 3; do for j in a b; do [ $j = b ] && break 2; echo $i$j; done; done", "1a\n"},
        {"for i in 1 2; do for j in a b; do [ $j = a ] && continue 2; echo x; done; echo no; done; echo end",
         "end\n"},
        {"break; echo after", "after\n"},
        {"for i in 1 2; do break 5; done; echo $i", "1\n"},
        {"for i; do echo $i; done", ""},
        {"set -- p q; for i; do echo $i; done", "p\nq\n"},
        {"for i in\ndo echo x; done; echo y", "y\n", 0, 0},
        {"case x in (x) echo paren;; esac", "paren\n"},
        {"case foo in f*|b*) echo fb;; *) echo other;; esac", "fb\n"},
        {"case bar in f*|b*) echo fb;; esac", "fb\n"},
        {"case x in y) echo y;; esac; echo $?", "0\n"},
        {"case x in\n x)\n echo multi\n ;;\nesac", "multi\n"},
        {"case x in x) ;; esac; echo empty", "empty\n"},
        {"case x in x) echo last; esac", "last\n"},
        {"x=a; case $x in \"a\") echo quoted;; esac", "quoted\n"},
        {"{ echo a; echo b; }", "a\nb\n"},
        {"(cd /; pwd); pwd | grep -qv '^/$' && echo kept", "/\nkept\n"},
        {"x=1; (x=2); echo $x", "1\n"},
        {"x=1; { x=2; }; echo $x", "2\n"},
    });
}

TEST(shell_control, statuses_and_skips)
{
    // the status a return leaves under !, loops and lists; case and loop
    // statuses; errexit in command substitutions; break and continue that
    // reach a caller's loop or not; return in sourced files
    temp_dir t;
    run_shell_cases({
        {"f() { ! return 5; }; f; echo $?", "5\n"},
        {"g() { while return 6; do :; done; }; g; echo $?", "6\n"},
        {"g() { until return 7; do :; done; }; g; echo $?", "7\n"},
        {"g() { while true; do return 8; done; }; g; echo $?", "8\n"},
        {"g() { for i in 1; do ! return 9; done; }; g; echo $?", "9\n"},
        {"f() { if return 3; then echo no; fi; }; f; echo $?", "3\n"},
        {"f() { return 4 && echo no; }; f; echo $?", "4\n"},
        {"f() { return 2 || echo no; }; f; echo $?", "2\n"},
        {"f() { { return 5; }; echo no; }; f; echo $?", "5\n"},
        {"f() { case x in x) return 6;; esac; echo no; }; f; echo $?", "6\n"},
        {"f() { ! ! return 3; }; f; echo $?", "", 2},
        {"for i in 1; do ! break; done; echo $?", "0\n"},
        {"false; while break; do :; done; echo $?", "0\n"},
        {"false; case a in a) echo $?;; esac", "1\n"},
        {"false; case a in b) ;; esac; echo $?", "0\n"},
        {"false; case a in a) ;; esac; echo $?", "0\n"},
        {"false; case a in a) (exit 4);; esac; echo $?", "4\n"},
        {"(exit 3); case $? in 3) echo three $?;; esac", "three 3\n"},
        {"set -e; echo $(echo one; false; echo two)", "one\n"},
        {"set -e; x=$(echo a; false; echo b); echo no", "", 1},
        {"set -e; echo \"$(false; echo in)\"; echo after", "\nafter\n"},
        {"set -e; (false; echo no); echo after", "", 1},
        {"set -e; f() { false; echo no; }; f || echo caught", "no\n"},
        {"set -e; echo $(false) after", "after\n"},
        {"set +e; echo $(set -e; false; echo two) three", "three\n"},
        {"f() { break; }; for i in 1 2 3; do echo $i; f; done", "1\n2\n3\n"},
        {"f() { continue; }; for i in 1 2; do f; echo $i; done", "1\n2\n"},
        {"echo break > b1; for i in 1 2 3; do echo $i; . ./b1; done; rm b1", "1\n"},
        {"echo continue > c1; for i in 1 2; do . ./c1; echo no; done; echo end; rm c1", "end\n"},
        {"echo \"return 3; echo no\" > r; f() { . ./r; echo after $?; }; f; echo $?; rm r", "after 3\n0\n"},
        {"echo 'return 7' > r2; . ./r2; echo $?; rm r2", "7\n"},
        {"f() { echo 'return 2' > r3; . ./r3; echo in $?; return 1; }; f; echo $?; rm r3", "in 2\n1\n"},
        {"echo break > b2; . ./b2; echo after; rm b2", "after\n"},
        {"for i in 1 2; do (break); echo $i; done", "1\n2\n"},
        {"f() { for j in a b; do break 2; done; echo f; }; for i in 1 2; do f; done", "f\nf\n"},
        {"for i in 1 2 3; do eval break; echo no; done; echo $i", "1\n"},
        {"for i in 1 2; do eval 'continue'; echo no; done; echo $i", "2\n"},
        {"f() { return 3; }; for i in 1 2; do f; echo $?; done", "3\n3\n"},
        {"readonly a; a=b nosuchcmd; echo no", "", 2},
        {"readonly a; a=b echo x; echo no", "", 2},
        {"set -e; echo 'false; echo no' > e1; . ./e1; echo after", "", 1},
        {"while false; do :; done; echo $?", "0\n"},
        {"false; for i in; do :; done; echo $?", "0\n"},
        {"false; for i in 1; do :; done; echo $?", "0\n"},
        {"false; if false; then :; fi; echo $?", "0\n"},
    }, {.cwd = t.path});
}

TEST(shell_control, functions)
{
    run_shell_cases({
        {"f() { echo $1 $#; }; f a b", "a 2\n"},
        {"f() { return 7; echo no; }; f; echo $?", "7\n"},
        {"f() { false; }; f; echo $?", "1\n"},
        {"f() { echo $0; }; f", "sh\n"},
        {"f() { local x=2; echo $x; }; x=1; f; echo $x", "2\n1\n"},
        {"f() { local x; x=3; }; unset x; f; echo ${x-unset}", "unset\n"},
        {"f() { local -; set -x; }; f; case $- in *x*) echo on;; *) echo off;; esac", "off\n", 0, 0},
        {"f() { set -- in; echo $1; }; set -- out; f; echo $1", "in\nout\n"},
        {"f() { echo f1; }; f() { echo f2; }; f", "f2\n"},
        {"f() { echo f; }; unset -f f; f 2>/dev/null; echo $?", "127\n"},
        {"f() { g() { echo inner; }; }; f; g", "inner\n"},
        {"fact() { if [ $1 -le 1 ]; then echo 1; else echo $(( $1 * $(fact $(($1-1))) )); fi; }; fact 5", "120\n"},
        {"f() { for i in 1 2 3; do return $i; done; }; f; echo $?", "1\n"},
        {"f() (echo subshell body); f", "subshell body\n"},
        {"f() { echo \"$@\"; }; f 'a b' c", "a b c\n"},
        {"return 3; echo no", "", 3},
        {"set() { :; }", "", 2, 0, "sh: syntax error: Bad function name\n"},
        {"f=1; f() { echo fn; }; f; echo $f", "fn\n1\n"},
        // 1000 calls deep is allowed; one more ends the shell as dash does
        {"f() { [ $1 -lt 1000 ] && f $(($1+1)); }; f 1; echo ok $?", "ok 1\n"},
        {"f() { f; }; f; echo after", "", 2, 0, "sh: Maximum function recursion depth (1000) reached\n"},
        {"f() { f; }; (f); echo after $?", "after 2\n", 0, 0, "sh: Maximum function recursion depth (1000) reached\n"},
    });
}

TEST(shell_control, errexit)
{
    run_shell_cases({
        {"set -e; false; echo no", "", 1},
        {"set -e; false || true; echo ok", "ok\n"},
        {"set -e; ! true; echo ok", "ok\n"},
        {"set -e; if false; then :; fi; echo ok", "ok\n"},
        {"set -e; false && true; echo ok", "ok\n"},
        {"set -e; while false; do :; done; echo ok", "ok\n"},
        {"set -e; f() { false; echo no; }; f; echo no2", "", 1},
        {"set -e; x=$(false); echo reached", "", 1},
        {"set -e; (false); echo no", "", 1},
        {"set -e; false | true; echo ok", "ok\n"},
        {"set -e; true | false; echo no", "", 1},
        {"set -e; eval false; echo no", "", 1},
        {"set -e; trap 'echo trapped' EXIT; false", "trapped\n", 1},
    });
}

TEST(shell_control, traps)
{
    run_shell_cases({
        {"trap 'echo bye' EXIT; exit 3", "bye\n", 3},
        {"trap 'echo bye' EXIT; trap", "trap -- 'echo bye' EXIT\nbye\n"},
        {"trap 'echo bye' 0; echo main", "main\nbye\n"},
        {"trap 'echo usr1' USR1; kill -USR1 $$; echo after", "usr1\nafter\n"},
        {"trap 'echo term' TERM; kill $$; echo after", "term\nafter\n"},
        {"trap '' INT; kill -INT $$; echo survived", "survived\n"},
        {"trap 'echo x' EXIT; trap - EXIT; echo done", "done\n"},
        {"trap 'echo \"it'\"'\"'s\"' EXIT; trap", "trap -- 'echo \"it'\"'\"'s\"' EXIT\nit's\n"},
        {"trap 'echo a' nosuch; echo $?", "1\n", 0, 0, "sh: trap: line 1: nosuch: bad trap\n"},
        {"trap 'echo sig' 10; kill -10 $$; :", "sig\n"},
        {"trap 'echo in sub' EXIT; (echo sub); echo main", "sub\nmain\nin sub\n"},
        {"trap 'exit 5' EXIT; exit 1", "", 5},
        {"kill -TERM $$; echo no", "", 143},
        // the signal comes while wait runs or just as its last job ends
        {"trap 'echo got' USR1; for i in 1 2 3 4 5; do (sleep 0.1; kill -USR1 $$) & wait; echo after; done",
         "got\nafter\ngot\nafter\ngot\nafter\ngot\nafter\ngot\nafter\n"},
        {"sh -c 'kill -INT $$'; echo $?", "130\n"},
    });
}

TEST(shell_control, aliases)
{
    run_shell_cases({
        {"alias e='echo aliased'\ne x", "aliased x\n"},
        {"alias e='echo '; alias w=word\ne w", "word\n"},
        {"alias x=''\nx echo vanished", "vanished\n"},
        {"alias ls=ls; alias ls", "ls='ls'\n", 0, 0},
        {"alias a='echo a' b='echo b'; alias", "a='echo a'\nb='echo b'\n", 0, 0},
        {"alias nope", "", 1, 0, "alias: nope not found\n"},
        {"unalias nope", "", 1, 0, "unalias: nope not found\n"},
        {"alias e=echo; unalias e; e x 2>/dev/null; echo $?", "127\n"},
        {"alias e=echo; unalias -a; alias", ""},
        {"alias r='echo one; echo two'\nr", "one\ntwo\n"},
    });
}

TEST(shell_control, eval_and_dot)
{
    temp_dir t;
    write_file(t / "lib.sh", "libvar=set\necho sourced $1\nreturn 4\necho never\n");
    run_shell_cases({
        {"eval 'echo a; echo b'", "a\nb\n"},
        {"x='echo y'; eval $x", "y\n"},
        {"eval 'x=1'; echo $x", "1\n"},
        {"eval 'exit 3'; echo no", "", 3},
        {"eval", ""},
        {". ./lib.sh arg; echo $? $libvar", "sourced arg\n4 set\n", 0, ". takes arguments for the positional parameters here"},
        {". ./nofile.sh; echo no", "", 2, 0, "sh: .: line 1: can't open ./nofile.sh\n"},
        {". nofile_x.sh; echo no", "", 2, 0, "sh: .: line 1: nofile_x.sh: not found\n"},
        {"PATH=.:$PATH; . lib.sh; echo $libvar", "sourced\nset\n"},
    }, {.cwd = t.path});
}
