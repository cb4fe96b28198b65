// The shell's built-in commands and the echo, test, [ and [[ applets.
#include "shell_cases.h"

#include <sys/resource.h>

TEST(shell_builtin, cd_and_pwd)
{
    temp_dir t;
    host_sh("mkdir -p " + t / "a/b" + " && ln -s " + t / "a/b" + " " + t / "link");
    run_shell_cases({
        {"cd /usr/../tmp; pwd", "/tmp\n"},
        {"cd /tmp; cd /; cd -", "/tmp\n"},
        {"cd /tmp; echo $PWD; cd /; echo $OLDPWD", "/tmp\n/tmp\n"},
        {"cd link; pwd; pwd -P | grep -c a/b; cd ..; pwd", t / "link" + "\n1\n" + t.path + "\n"},
        {"cd -P link; pwd | grep -c a/b", "1\n"},
        {"CDPATH=" + t.path + "; cd a; pwd", t / "a" + "\n" + t / "a" + "\n"},
        {"cd /nonexistent; echo $?", "2\n", 0, 0, "sh: cd: line 1: can't cd to /nonexistent\n"},
        {"HOME=" + t.path + "; cd; pwd", t.path + "\n"},
        {"cd //; pwd", "//\n"},
    }, {.cwd = t.path});
}

TEST(shell_builtin, read)
{
    run_shell_cases({
        {"echo 'a b c' | { read x y; echo \"[$x][$y]\"; }", "[a][b c]\n"},
        {"IFS=: read a b <<EOF\n1:2:3\nEOF\necho $a $b", "1 2:3\n"},
        {"printf 'a:b:\\n' | { IFS=: read x y; echo \"[$y]\"; }", "[b]\n"},
        {"printf 'a:b::\\n' | { IFS=: read x y; echo \"[$y]\"; }", "[b::]\n"},
        {"printf 'a::b\\n' | { IFS=: read x y; echo \"[$x][$y]\"; }", "[a][:b]\n"},
        {"printf '  a  b  \\n' | { read x y; echo \"[$x][$y]\"; }", "[a][b]\n"},
        {"printf ':a:\\n' | { IFS=: read x y z; echo \"[$x][$y][$z]\"; }", "[][a][]\n"},
        {"printf 'a\\\\ b c\\n' | { read x y; echo \"[$x][$y]\"; }", "[a b][c]\n"},
        {"printf 'a\\\\ b c\\n' | { read -r x y; echo \"[$x][$y]\"; }", "[a\\][b c]\n"},
        {"printf 'one\\\\\\ntwo\\n' | { read x; echo \"$x\"; }", "onetwo\n"},
        {"printf 'noeol' | { read x; echo $? $x; }", "1 noeol\n"},
        {"read x < /dev/null; echo $?", "1\n"},
        {"echo a | { read x y z; echo \"[$x][$y][$z]\"; }", "[a][][]\n"},
        {"read", "", 2, 0, "sh: read: line 1: arg count\n"},
        {"echo v | { IFS= read x; echo \"[$x]\"; }", "[v]\n"},
        {"printf '  lead\\n' | { IFS= read x; echo \"[$x]\"; }", "[  lead]\n"},
    });
}

TEST(shell_builtin, set_export_unset)
{
    run_shell_cases({
        {"readonly x=1; x=2; echo no", "", 2, 0, "sh: x: is read only\n"},
        {"readonly x=1; unset x; echo $?", "", 2, 0, "sh: unset: line 1: x: is read only\n"},
        {"x=1; export x; sh -c 'echo $x'", "1\n"},
        {"export y=2; sh -c 'echo $y'", "2\n"},
        {"export z; z=3; sh -c 'echo $z'", "3\n"},
        {"x=1; unset x; echo ${x-gone}", "gone\n"},
        {"unset nonexistent; echo $?", "0\n"},
        {"export -p | grep -c '^export PATH='", "1\n", 0, 0},
        {"export e1; export | grep e1", "export e1\n", 0, 0},
        {"qq='a b'; set | grep '^qq='", "qq='a b'\n"},
        {"x=\"it's\"; set | grep '^x='", "x='it'\"'\"'s'\n"},
        {"set -- a b c; shift 2; echo $@", "c\n"},
        {"set -- a b c; shift 4", "", 2, 0, "sh: shift: line 1: can't shift that many\n"},
        {"set -- a; set --; echo $#", "0\n"},
        {"set -e -u; echo $-", "ue\n", 0, 0},
        {"set -o foo", "", 2, 0, "sh: set: line 1: illegal option -o foo\n"},
        {"set -Q", "", 2, 0},
        {"set -o | grep -c .", "15\n", 0, "set -o lists the 14 options of this shell (dash has 18)"},
        {"set -o errexit; set -o | grep errexit", "errexit         on\n", 0, 0},
        {"set -f; set +f; echo /*bin | grep -c bin", "1\n"},
        {"allexport_x=1; set -a; ae=2; sh -c 'echo $ae'", "2\n"},
        {"f() { echo f; }; unset f; f 2>/dev/null; echo $?", "127\n", 0, "unset without -v removes the function when no variable has the name"},
        {"1x=2", "", 127, 0},
        {"export 1x=2", "", 2, 0, "sh: export: line 1: 1x: bad variable name\n"},
    });
}

TEST(shell_builtin, misc)
{
    run_shell_cases({
        {"umask 027; umask; umask -S", "0027\nu=rwx,g=rx,o=\n"},
        {"umask 022; umask -S", "u=rwx,g=rx,o=rx\n"},
        {"umask 022; umask g-r; umask", "0062\n"},
        {"umask 9", "", 2, 0, "sh: umask: line 1: Illegal number: 9\n"},
        {"umask 022; umask q=r", "", 2, 0, "sh: umask: line 1: illegal mode: q=r\n"},
        {"type cd", "cd is a shell builtin\n"},
        {"type set", "set is a special shell builtin\n"},
        {"type if", "if is a shell keyword\n"},
        {"f() { :; }; type f", "f is a shell function\n"},
        {"alias l=ls; type l", "l is an alias for ls\n"},
        {"type /bin/cat", "/bin/cat is /bin/cat\n"},
        {"type nosuch_cmd; echo $?", "nosuch_cmd: not found\n127\n"},
        {"PATH=/bin; type cat; cat /dev/null; type cat", "cat is /bin/cat\ncat is a tracked alias for /bin/cat\n"},
        {"PATH=/bin; cat </dev/null; hash", "/bin/cat\n", 0, 0},
        {"PATH=/bin; hash cat; hash -r; hash", ""},
        {"hash nosuch_cmd", "", 1, 0, "sh: hash: line 1: nosuch_cmd: not found\n"},
        {"let 1+1; echo $?; let 0; echo $?; let x=5; echo $x", "0\n1\n5\n", 0, "let is a built-in here; dash has none"},
        {"let", "", 2, "let is a built-in here; dash has none", "sh: let: line 1: expression expected\n"},
        {"true; echo $?; false; echo $?; :; echo $?", "0\n1\n0\n"},
        {"times | wc -l", "2\n"},
        {"times | grep -cE '^[0-9]+m[0-9]+\\.[0-9]{3}s [0-9]+m[0-9]+\\.[0-9]{3}s$'", "2\n", 0, "times shows milliseconds here"},
        {"echo 'echo src $1; return 3' > /tmp/kv_src.$$; source /tmp/kv_src.$$ a; echo $?; rm /tmp/kv_src.$$",
         "src a\n3\n", 0, "source is a built-in here; dash has only ."},
        {"chdir /tmp; pwd", "/tmp\n"},
        {"alias l=ls; type - cd if l /bin/cat nosuch; echo $?", "cd\nif\nalias l='ls'\n/bin/cat\n127\n", 0, "type - gives the short form here"},
        {"ulimit -t unlimited; ulimit -t; ulimit -a | grep '^time'", "unlimited\ntime(seconds)        unlimited\n", 0,
         0},
        {"set -- a b; shift; echo $1", "b\n"},
        {"for i in 1; do continue 0; done", "", 2, 0, "sh: continue: line 1: Illegal number: 0\n"},
        {"f() { return; }; false; f; echo $?", "1\n"},
        {"exit 300", "", 44},
        {"exit foo", "", 2, 0, "sh: exit: line 1: Illegal number: foo\n"},
        {"break 0", "", 2, 0},
        {"exec echo replaced; echo no", "replaced\n"},
        {"exec nosuch_prog; echo no", "", 127, 0, "sh: exec: line 1: nosuch_prog: not found\n"},
        {"exec 3>&1; echo via3 >&3", "via3\n"},
        {"x=1 exec sh -c 'echo $x'", "1\n"},
        {"wait; echo $?", "0\n"},
        {"sleep 0 & wait $!; echo $?", "0\n"},
        {"(exit 3) & wait $!; echo $?", "3\n"},
        {"wait 99999; echo $?", "127\n"},
        {"false & wait %1; echo $?", "1\n", 0, 0},
        {"sleep 5 & kill $!; wait $!; echo $?", "143\n"},
        {"kill -l 9; kill -l KILL", "KILL\n9\n", 0, "kill -l also turns names into numbers"},
        {"kill -l | grep -x -e HUP -e TERM", "HUP\nTERM\n"},
        // without job control a job is reached through its processes
        {"sleep 50 & kill %1; wait %1; echo $?", "143\n", 0, "without job control kill %job signals the job's processes (dash signals the shell's own group)"},
        {"sleep 50 | sleep 51 & kill %1; wait %1; echo $?", "143\n", 0, "without job control kill %job signals the job's processes (dash signals the shell's own group)"},
        {"kill -9 abc", "", 1, "kill's errors give the kill applet's status 1 (dash's built-in gives 2)", "kill: bad pid 'abc'\n"},
        {"kill -NOPE 1", "", 1, "kill's errors give the kill applet's status 1 (dash's built-in gives 2)", "kill: bad signal name 'NOPE'\n"},
        {"kill", "", 1, "kill's errors give the kill applet's status 1 (dash's built-in gives 2)", "kill: You need to specify whom to kill\n"},
        {"kill -NOPE 1; kill; echo alive $?", "alive 1\n", 0, "kill's errors give the kill applet's status 1 (dash's built-in gives 2)",
         "kill: bad signal name 'NOPE'\nkill: You need to specify whom to kill\n"},
        {"kill %3", "", 2, 0, "sh: kill: line 1: No such job: %3\n"},
        {"jobs; fg", "", 2, 0, "sh: fg: line 1: No current job\n"},
    });
}

TEST(shell_builtin, ulimit)
{
    run_shell_cases({
        {"ulimit -n 64; ulimit -n; ulimit -Hn", "64\n64\n"},
        {"ulimit -Sn 32; ulimit -Sn; ulimit -Hn | grep -vc '^32$'", "32\n1\n"},
        {"ulimit -c 0; ulimit -c", "0\n"},
        {"ulimit -a | grep -c .", "11\n", 0, "ulimit -a shows the 11 limits of this shell (dash has 12)"},
        {"ulimit -f x", "", 2, 0, "sh: ulimit: line 1: bad number\n"},
        {"ulimit -f 1 2", "", 2, 0, "sh: ulimit: line 1: too many arguments\n"},
        {"ulimit -n 99999999999; echo $?", "2\n", 0, 0,
         "sh: ulimit: line 1: error setting limit (Operation not permitted)\n"},
        {"ulimit -f 36028797018963968", "", 2, "a limit that overflows in bytes is refused (dash wraps it)", "sh: ulimit: line 1: bad number\n"},
        {"ulimit -f 99999999999999999999999", "", 2, "a limit that overflows in bytes is refused (dash wraps it)", "sh: ulimit: line 1: bad number\n"},
    });
}

TEST(shell_builtin, echo)
{
    run_shell_cases({
        {"echo -n -e 'a\\tb'; echo", "a\tb\n", 0, "echo takes -n, -e and -E and expands escapes only with -e (dash always does)"},
        {"echo -x", "-x\n"},
        {"echo -n x; echo y", "xy\n"},
        {"echo 'a\\nb'", "a\\nb\n", 0, "echo takes -n, -e and -E and expands escapes only with -e (dash always does)"},
        {"echo -e 'a\\nb\\c'; echo d", "a\nbd\n", 0, "echo takes -n, -e and -E and expands escapes only with -e (dash always does)"},
        {"echo -e '\\0101\\101\\x41'", "AAA\n", 0, "echo takes -n, -e and -E and expands escapes only with -e (dash always does)"},
        {"echo -en '\\q'", "\\q", 0, "echo takes -n, -e and -E and expands escapes only with -e (dash always does)"},
        {"echo -neE x", "x", 0, "echo takes -n, -e and -E and expands escapes only with -e (dash always does)"},
        {"echo -- a", "-- a\n"},
        {"echo", "\n"},
    });
    run_result r = run({"echo", "-e", "x\\ty"});
    EXPECT_EQ(r.out, "x\ty\n");
    r = run({"echo", "-n", "a", "b"});
    EXPECT_EQ(r.out, "a b");
}

TEST(shell_builtin, test_and_brackets)
{
    run_shell_cases({
        {"[ -f /etc/passwd ]; echo $?", "0\n"},
        {"[ -d /etc/passwd ]; echo $?", "1\n"},
        {"[ 1 -lt 2 -a ! x = y ]; echo $?", "0\n"},
        {"[ a = ]; echo $?", "2\n", 0, 0, "sh: =: argument expected\n"},
        {"[ 1 -eq x ]; echo $?", "2\n", 0, 0, "sh: x: bad number\n"},
        {"[ 1 -eq 99999999999999999999 ]; echo $?", "2\n", 0, 0,
         "sh: 99999999999999999999: out of range\n"},
        {"[ a = a ]; echo $?", "0\n"},
        {"[ 1 -eq 1 ; echo $?", "2\n", 0, 0, "sh: missing ]\n"},
        {"[[ a = a ]]; echo $?", "0\n", 0, "[[ is test's third name here; dash has no [["},
        {"[[ a = a ]; echo $?", "2\n", 0, "[[ is test's third name here; dash has no [[", "sh: missing ]]\n"},
        {"test; echo $?; test ''; echo $?; test x; echo $?", "1\n1\n0\n"},
        {"test ! x; echo $?; test ! ''; echo $?", "1\n0\n"},
        {"test -z ''; echo $?; test -n ''; echo $?", "0\n1\n"},
        {"test a '<' b; echo $?; test b '>' a; echo $?", "0\n0\n"},
        {"test \\( a = a \\) -o a = b; echo $?", "0\n"},
        {"test \\( a = a; echo $?", "2\n", 0, 0, "sh: closing paren expected\n"},
        {"test a b; echo $?", "2\n", 0, 0, "sh: b: unknown operand\n"},
        {"test 2 -gt 1 -a 3 -ge 3 -a 1 -le 1 -a 1 -ne 2; echo $?", "0\n"},
        {"test -e /nonexistent -o -e /; echo $?", "0\n"},
        {"test /etc/passwd -ef /etc/passwd; echo $?; test / -nt /nonexistent; echo $?", "0\n1\n", 0, 0},
        {"test -t 0 </dev/null; echo $?", "1\n"},
        {"test -x /bin/sh; echo $?; test -r /etc/shadow; echo $?", "0\n0\n"},
        {"test -h /nonexistent; echo $?", "1\n"},
        {"test ! -f /etc/passwd; echo $?", "1\n"},
        {"test ! a = b; echo $?", "0\n"},
        // long chains of -o, -a and ! are no deep recursion; parentheses
        // nested past any real use are an error, not a stack overflow
        {"x=$(printf '%0100000d' 0 | sed 's/0/x -o /g'); test $x ''; echo $?", "0\n"},
        {"x=$(printf '%0100000d' 0 | sed 's/0/x -a /g'); test $x ''; echo $?", "1\n"},
        {"x=$(printf '%0100001d' 0 | sed 's/0/! /g'); test $x a; echo $?", "1\n"},
        {"o=$(printf '%0100000d' 0 | sed 's/0/( /g'); c=$(printf '%0100000d' 0 | sed 's/0/) /g'); "
         "test $o a $c; echo $?",
         "2\n", 0, "dash overflows its stack on 100000 nested parentheses", "sh: nested too deeply\n"},
    });
    run_result r = run({"[", "1", "-lt", "2", "]"});
    EXPECT_EQ(r.status, 0);
    r = run({"[", "1", "-lt", "2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "[: missing ]\n");
    r = run({"test", "x", "-eq", "1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "test: x: bad number\n");
    r = run({"[[", "a", "!=", "b", "]]"});
    EXPECT_EQ(r.status, 0);
}
