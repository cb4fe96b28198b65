// The shell's built-in commands and the echo, test, [ and [[ applets.
#include "shell_cases.h"

#include <random>
#include <sstream>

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

TEST(shell_builtin, command)
{
    // a name as a built-in or a program, never a function; -v and -V
    // describe the first name; a special built-in loses only its special
    // rules (its effects stay, assignments after export are not split)
    run_shell_cases({
        {"command -v echo", "echo\n"},
        {"command -v ls", "/bin/ls\n"},
        {"command -v nosuch_cmd_x; echo $?", "127\n"},
        {"command -v if", "if\n"},
        {"alias ll='ls -l'; command -v ll", "alias ll='ls -l'\n"},
        {"f() { :; }; command -v f; command -V f", "f\nf is a shell function\n"},
        {"command -V echo", "echo is a shell builtin\n"},
        {"command -V set", "set is a special shell builtin\n"},
        {"command -V if", "if is a shell keyword\n"},
        {"command -V nosuch_cmd_x; echo $?", "nosuch_cmd_x: not found\n127\n"},
        {"command -v /bin/ls /nonexistent", "/bin/ls\n"},
        {"command -v /nonexistent; echo $?", "127\n"},
        {"f() { echo func; }; command f; echo $?", "127\n"},
        {"echo() { :; }; command echo hi", "hi\n"},
        {"command; echo $?", "0\n"},
        {"command -p ls /dev/null", "/dev/null\n"},
        {"command -pv ls", "/usr/bin/ls\n"},
        {"PATH=/nonexistent; command -p ls /dev/null; echo $?", "/dev/null\n0\n"},
        {"command exit 3; echo no", "", 3},
        {"command set -o nosuchopt 2>/dev/null; echo after $?", "after 2\n"},
        {"command readonly rr=1; rr=2; echo after", "", 2},
        {"command export ee=1; sh -c 'echo $ee'", "1\n"},
        {"command nosuch_cmd_x 2>/dev/null; echo $?", "127\n"},
        {"x=1 command true; echo ${x-unset}", "unset\n"},
        {"x=1 command :; echo ${x-unset}", "unset\n"},
        {"z=3 command sh -c 'echo $z'; echo ${z-unset}", "3\nunset\n"},
        {"command . /nonexistent 2>/dev/null; echo $?", "2\n"},
        {"command cd /nonexistent 2>/dev/null; echo $?", "2\n"},
        {"command -x 2>/dev/null; echo $?", "2\n"},
        {"command -- echo hi", "hi\n"},
        {"command command echo hi", "hi\n"},
        {"v=\"a b\"; command export x=$v; echo \"$x\"", "a b\n"},
        {"command eval 'x=5'; echo $x", "5\n"},
        {"command -v command getopts printf", "command\n"},
        {"type command getopts printf", "command is a shell builtin\ngetopts is a shell builtin\nprintf is a shell builtin\n"},
    }, {.env = {"PATH=/bin:/usr/bin"}});
}

TEST(shell_builtin, getopts)
{
    run_shell_cases({
        {"getopts ab: o -a; echo \"$? $o [${OPTARG-unset}] $OPTIND\"", "0 a [] 2\n"},
        {"getopts ab: o -b; echo \"$? $o [${OPTARG-unset}] $OPTIND\"", "0 ? [unset] 2\n"},
        {"getopts :ab: o -b; echo \"$? $o [${OPTARG-unset}] $OPTIND\"", "0 : [b] 2\n"},
        {"getopts ab o -c; echo \"$? $o [${OPTARG-unset}] $OPTIND\"", "0 ? [unset] 2\n"},
        {"getopts :ab o -c; echo \"$? $o [${OPTARG-unset}] $OPTIND\"", "0 ? [c] 2\n"},
        {"OPTARG=zz; getopts ab o -a; echo \"$? $o [${OPTARG-unset}] $OPTIND\"", "0 a [] 2\n"},
        {"getopts ab o x; echo \"$? $o [${OPTARG-unset}] $OPTIND\"", "1 ? [unset] 1\n"},
        {"getopts ab o -- x; echo \"$? $o [${OPTARG-unset}] $OPTIND\"", "1 ? [unset] 2\n"},
        {"getopts ab o - x; echo \"$? $o [${OPTARG-unset}] $OPTIND\"", "1 ? [unset] 1\n"},
        {"getopts ab o; echo \"$? $o $OPTIND\"", "1 ? 1\n"},
        {"set -- -ab -c; while getopts abc o; do echo \"$o $OPTIND\"; done; echo \"end $o $OPTIND\"", "a 2\nb 2\nc 3\nend ? 3\n"},
        {"getopts abc o -ab; OPTIND=1; getopts abc o -cb; echo \"$o $OPTIND\"", "c 2\n"},
        {"getopts 2>/dev/null; echo $?", "2\n"},
        {"getopts a 1x -a 2>/dev/null; echo $?", "2\n"},
        {"getopts ab: o -bxyz; echo \"$? $o [${OPTARG-unset}] $OPTIND\"", "0 b [xyz] 2\n"},
        {"getopts ab: o -b xyz; echo \"$? $o [${OPTARG-unset}] $OPTIND\"", "0 b [xyz] 3\n"},
        {"getopts a o -a; OPTIND=1; getopts a o -a; echo \"$? $OPTIND\"", "0 2\n"},
        {"OPTIND=3; getopts a o -a -b -a; echo \"$? $o $OPTIND\"", "0 a 4\n"},
        {"f() { getopts a o; echo \"$? $o $OPTIND\"; }; f -a", "0 a 2\n"},
        {"getopts \"\" o -a 2>/dev/null; echo \"$? $o\"", "0 ?\n"},
        {"while getopts :a:b o -a 1 -b -c -a; do echo \"$o ${OPTARG-u}\"; done; echo $OPTIND", "a 1\nb \n? c\n: a\n6\n"},
        {"set -- -x -y arg -z; while getopts xyz o; do :; done; shift $((OPTIND-1)); echo \"$*\"", "arg -z\n"},
        {"echo $OPTIND", "1\n"},
        // unsetting OPTIND starts over
        {"getopts a o -a; unset OPTIND; getopts a o -a; echo \"$? $o $OPTIND\"", "0 a 2\n", 0,
         "unsetting OPTIND starts getopts over (dash refuses the unset)"},
    });
}

TEST(shell_builtin, kill_signal_forms)
{
    // -s NAME and -n NUMBER, in the shell and in the applet
    run_shell_cases({
        {"sleep 100 & kill -s STOP $!; kill -s CONT $!; kill -s TERM $!; wait $!; echo $?", "143\n"},
        {"sleep 100 & kill -s KILL $!; wait $!; echo $?", "137\n"},
        {"sleep 100 & kill -0 $!; echo $?; kill -s 0 $!; echo $?; kill $!", "0\n0\n"},
        {"kill -l 15", "TERM\n"},
        {"kill -s NOSUCH $$ 2>/dev/null; echo $?", "1\n", 0, "kill's errors give the kill applet's status 1 (dash's built-in gives 2)"},
        {"sleep 100 & kill -n 9 $!; wait $!; echo $?", "137\n", 0, "kill -n NUMBER is taken here; dash has no -n"},
        {"sleep 100 & kill -s 2>/dev/null; echo $?; kill $!", "1\n", 0, "kill's errors give the kill applet's status 1 (dash's built-in gives 2)"},
    });
    std::string k = kovanix_bin;
    run_result r = run({"sh", "-c", "sleep 100 & kill -s STOP $!; " + k + " kill -s CONT $!; " + k +
                                        " kill -n 15 $!; wait $!; echo $?"});
    EXPECT_EQ(r.out, "143\n");
}

TEST(shell_builtin, trap_resets_and_bad_signals)
{
    // a number first resets the conditions named; a bad signal is
    // reported with status 1 and the shell goes on
    run_shell_cases({
        {"trap 'echo x' 0 2; trap 0 2; trap; echo done", "done\n"},
        {"trap 'echo x' EXIT; trap 0; echo done", "done\n"},
        {"trap 'echo x' INT; trap 2; trap", ""},
        {"trap 'echo x' NOSUCH 2>/dev/null; echo $?", "1\n"},
        {"trap 'echo x' NOSUCH EXIT 2>/dev/null; echo $?", "1\n"},
        {"trap - EXIT NOSUCH 2>/dev/null; echo $?", "1\n"},
        {"trap '' USR1; trap", "trap -- '' USR1\n"},
        {"trap 'echo t' 0; trap - 0; trap", ""},
        {"trap -- 'echo dd' EXIT; echo main", "main\ndd\n"},
        {"trap 'echo a' HUP INT; trap", "trap -- 'echo a' HUP\ntrap -- 'echo a' INT\n"},
        {"trap 'echo a' NOSUCH; echo $?", "1\n", 0, 0, "sh: trap: line 1: NOSUCH: bad trap\n"},
    });
}

TEST(shell_builtin, option_commands)
{
    // set +o prints the commands that restore the options
    run_shell_cases({
        {"set +o | grep -c 'set [+-]o'", "14\n", 0, "set +o restores the 14 options of this shell (dash has 18)"},
        {"set +o | grep errexit; set -e; set +o | grep errexit", "set +o errexit\nset -o errexit\n"},
        {"set -e; s=$(set +o); set +e; eval \"$s\"; set -o | grep errexit", "errexit         on\n"},
        {"set -f -u; s=$(set +o); set +f +u; eval \"$s\"; echo $-", "uf\n"},
        {"set -o emacs; echo $?", "0\n"},
        {"set +o | head -n 3", "set +o errexit\nset +o noglob\nset +o ignoreeof\n"},
        {"set -o vi; set -o emacs; set -o | grep '^vi '", "vi              off\n", 0,
         "set -o lists the 14 options of this shell (dash has 18)"},
    });
}

TEST(shell_builtin, umask_symbolic)
{
    // u, g and o copy the permissions before the change; without u, g, o
    // or a a mode is for everyone; empty clauses are refused
    run_shell_cases({
        {"umask 0124; umask a=u; umask", "0111\n"},
        {"umask 0777; umask +r; umask", "0333\n"},
        {"umask 022; umask u+r,,u-r 2>/dev/null; echo $?; umask", "2\n0022\n"},
        {"umask 022; umask ,u+r 2>/dev/null; echo $?", "2\n"},
        {"umask 022; umask u+r,; echo $?; umask", "0\n0022\n"},
        {"umask 0777; umask a+rw; umask", "0111\n"},
        {"umask 022; umask g=o; umask", "0022\n"},
        {"umask 022; umask o=; umask; umask -S", "0027\nu=rwx,g=rx,o=\n"},
        {"umask 000; umask go-w; umask", "0022\n"},
        {"umask 022; umask u=rwx,g=rx,o=; umask", "0027\n"},
        {"umask 077; umask g+u; umask", "0007\n"},
        {"umask 022; umask a-x; umask", "0133\n"},
        {"umask 022; umask q=r 2>/dev/null; echo $?", "2\n"},
    });
}

TEST(shell_builtin, unset_errors)
{
    // a read-only variable or a bad name is an error of a special built-in
    run_shell_cases({
        {"readonly r; unset r; echo still", "", 2},
        {"unset %; echo $?", "", 2},
        {"unset 1x; echo $?", "", 2},
        {"x=1; unset -v x; echo ${x-unset}", "unset\n"},
        {"f() { echo f; }; unset -f f; f 2>/dev/null; echo $?", "127\n"},
        {"readonly r=1; unset -f r; echo $? $r", "0 1\n"},
        {"x=1 y=2; unset x y; echo ${x-u}${y-u}", "uu\n"},
        {"unset nosuch; echo $?", "0\n"},
        {"readonly r; unset r", "", 2, 0, "sh: unset: line 1: r: is read only\n"},
        {"unset %", "", 2, 0, "sh: unset: line 1: %: bad variable name\n"},
    });
}

TEST(shell_builtin, login_shell)
{
    // -l makes a login shell, as a leading '-' in its name does: it reads
    // /etc/profile (a copy bound over it in a private mount namespace) and
    // the .profile of HOME
    temp_dir t;
    write_file(t / "profile", "echo etc profile\n");
    write_file(t / ".profile", "echo home profile\n");
    for (const char *sh : {kovanix_bin, "/usr/bin/dash"}) {
        std::string run_sh = std::string(sh) + (sh == kovanix_bin ? " sh" : "");
        run_result r = host_sh("unshare -m sh -c 'mount --bind " + t / "profile" + " /etc/profile && cd " + t.path +
                               " && HOME=" + t.path + " " + run_sh + " -l -c \"echo cmd\" && echo \"echo in\" | HOME=" +
                               t.path + " " + run_sh + " -l'");
        EXPECT_EQ(r.out, "etc profile\nhome profile\ncmd\netc profile\nhome profile\nin\n") << sh << r.err;
    }
}

TEST(shell_builtin, printf)
{
    // the shell's printf, run in its own process: widths and precisions
    // from arguments, %b and format escapes, the format used again,
    // missing arguments, numbers from characters, bad numbers
    run_shell_cases({
        {"printf '[%*.3s]\\n' 9 hello", "[      hel]\n"},
        {"printf '[%-*s]|[%*s]|[%.*s]\\n' 5 ab -5 ab -1 abc", "[ab   ]|[ab   ]|[abc]\n"},
        {"printf '%b|' 'a\\tb' '\\0101' '\\101' '\\1234' '\\e' '\\q' 'x\\cy' z; echo", "a\tb|A|A|S4|\033|\\q|x\n"},
        {"printf 'a\\101\\0101\\e\\q\\c|\\n' | od -An -c", "   a   A  \\b   1 033   \\   q   \\   c   |  \\n\n"},
        {"printf '%s %s\\n' a b c", "a b\nc \n"},
        {"printf '%d %d\\n' 1 2 3", "1 2\n3 0\n"},
        {"printf '%s|%d|%x|%b\\n'; printf '%c' | od -An -tx1", "|0|0|\n 00\n"},
        {"printf -- '%s\\n' x", "x\n"},
        {"printf '%d %d %d\\n' \"'a\" '\"b' \"'\"", "97 98 0\n"},
        {"printf '%d\\n' 0x10 010 -5 +3 ' 7'", "16\n8\n-5\n3\n7\n"},
        {"printf '%d\\n' 12abc 2>/dev/null; echo $?", "12\n1\n"},
        {"printf '%d\\n' abc 2>/dev/null; echo $?", "0\n1\n"},
        {"printf '%i %o %u %x %X\\n' 255 255 255 255 255", "255 377 255 ff FF\n"},
        {"printf '%5.2f|%-8.3e|%+d|% d|%#o|%#x\\n' 3.14159 31.4 5 5 8 255", " 3.14|3.140e+01|+5| 5|010|0xff\n"},
        {"printf '%c%c%c\\n' abc d e", "ade\n"},
        {"printf '%z\\n' 1 2>/dev/null; echo $?", "2\n"},
        {"printf 'x%' 2>/dev/null; echo \" $?\"", "x 2\n"},
        {"printf '%u %x\\n' -1 -1", "18446744073709551615 ffffffffffffffff\n"},
        {"printf '%d\\n' 9223372036854775808 2>/dev/null; echo $?", "9223372036854775807\n1\n"},
        {"printf '%s %b\\n' 'a\\n' 'b\\n'", "a\\n b\n\n"},
        {"printf '%10b|%-4b|%.2b|\\n' 'x\\ty' a abc", "       x\ty|a   |ab|\n"},
        {"printf '%s\\c' a b; echo", "a\\cb\\c\n"},
        {"printf '%b %s\\n' 'x\\cy' z; echo", "x\n"},
        {"printf '%*d|\\n' 3", "  0|\n"},
        {"printf '%.*d|\\n'", "|\n"},
        {"printf '%d\\n' ''", "0\n"},
        {"printf '%d %s\\n' 1", "1 \n"},
        {"printf '%.0s|%.1s\\n' abc abc", "|a\n"},
        {"printf '%f %g\\n' 1e500 1e500 2>/dev/null; echo $?", "inf inf\n1\n"},
        {"printf '%a\\n' 1", "0x1p+0\n"},
        {"type printf", "printf is a shell builtin\n"},
        {"PATH=/nonexistent; printf '%s\\n' still", "still\n"},
        {"i=0; while [ $i -lt 3 ]; do printf '%d,' $i; i=$((i+1)); done; echo", "0,1,2,\n"},
        {"printf '%s\\n' \"$(printf 'a%sb' 1 2)\"", "a1ba2b\n"},
        {"f() { printf '%s-' \"$@\"; echo; }; f 1 2 3", "1-2-3-\n"},
        {"printf '%5s|%-5s|\\n' abcdefg a", "abcdefg|a    |\n"},
        {"printf; echo $?", "1\n", 0, "a missing format is the applet's usage error, status 1 (dash: 2)"},
        // widths and precisions past int are refused, not cut down
        {"printf '%*d|' 4294967297 7; echo \" $?\"", " 1\n", 0, "dash cuts the width down to int",
         "printf: invalid field width: '4294967297'\n"},
        {"printf '%.*d|' -2147483649 0; echo \" $?\"", " 1\n", 0, "dash cuts the precision down to int",
         "printf: invalid precision: '-2147483649'\n"},
        {"printf '%99999999999d|' 1; echo \" $?\"", " 1\n", 0, "dash cuts the width down to int",
         "printf: invalid field width: '99999999999'\n"},
    });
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
        // up to four arguments their number decides how they are read
        {"test ! = !; echo $?", "0\n"},
        {"[ -a -a ]; echo $?", "1\n"},
        {"test '!' = x; echo $?", "1\n"},
        {"test '(' -f ')'; echo $?", "0\n"},
        {"test '(' '!' ')'; echo $?", "0\n"},
        {"test ! t -a ''; echo $?", "0\n"},
        {"test x -o ''; echo $?; test '' -a x; echo $?", "0\n1\n"},
        {"test '(' ! -n ')'; echo $?", "1\n"},
        {"test '(' ')'; echo $?", "1\n"},
        {"test -z; echo $?; test ! -z; echo $?", "0\n1\n"},
        {"test --help; echo $?", "0\n"},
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
    // one argument, "--help" too, is a string: true
    r = run({"test", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
}

// Runs the lines of a script in this shell and in dash (as the built-ins
// test and printf) and compares what they print.
static void compare_with_dash(const std::string &script, const std::string &cwd)
{
    run_result ours = run_shell(script, {.cwd = cwd});
    run_result theirs = run({"sh", "-c", script}, {.cwd = cwd, .program = "/usr/bin/dash"});
    ASSERT_EQ(theirs.status, 0) << "dash did not run the script: " << theirs.err;
    std::istringstream a(ours.out), b(theirs.out), lines(script);
    std::string la, lb, line;
    while (std::getline(lines, line)) {
        std::getline(a, la);
        std::getline(b, lb);
        EXPECT_EQ(la, lb) << line;
    }
}

TEST(shell_builtin, test_against_dash)
{
    // random argument lists of operators, operands and files; dash runs
    // each list in a process of its own and with no redirection (its test
    // reads past the end of some lists that lack an operand, and with a
    // redirection or other commands before it, it has crashed there)
    temp_dir t;
    write_file(t / "f", "x");
    host_sh("mkdir " + t / "d");
    static const char *const atoms[] = {"!", "(", ")", "-a", "-o", "=", "!=", "-n", "-z", "-f", "-d", "-e",
                                        "x", "", "f", "d", "1", "2", "-eq", "-lt", "<", ">", "-t"};
    std::mt19937 rng(5);
    std::string script, expected;
    for (int i = 0; i < 800; i++) {
        std::vector<std::string> argv = {"sh", "-c", "test \"$@\"; echo $?", "sh"};
        script += "test";
        for (int n = int(rng() % 7); n > 0; n--) {
            argv.push_back(atoms[rng() % (sizeof atoms / sizeof *atoms)]);
            script += " '" + argv.back() + "'";
        }
        script += " 2>/dev/null; echo $?\n";
        expected += run(argv, {.cwd = t.path, .program = "/usr/bin/dash"}).out;
    }
    if (shell_reference())
        return;
    EXPECT_EQ(run_shell(script, {.cwd = t.path}).out, expected);
}

TEST(shell_builtin, printf_against_dash)
{
    // random formats (flags, widths and precisions, from the format or
    // from arguments, every conversion, escapes) with numbers, strings and
    // malformed numbers as arguments
    static const char *const texts[] = {"ab", " ", "x=", "\\n", "\\t", "\\\\", "\\101", "\\0", "\\e",
                                        "\\q", "%%", "\\c", "\\7", "\\400"};
    static const char *const widths[] = {"", "", "3", "10", "*", "0"};
    static const char *const precisions[] = {"", "", ".2", ".0", ".*", "."};
    static const char *const values[] = {"1", "-7", "0x1f", "010", "'a", "\"b", "", "12abc", "abc", "1.5", "-2.25e3",
                                         "3", "-4", "hello", "a\\tb", "\\0101", "x\\cy", "\\1234", " 5"};
    const std::string convs = "diouxXeEfgGcsbaA", flags = "-+ #0";
    std::mt19937 rng(9);
    auto pick = [&](auto &table) { return std::string(table[rng() % (sizeof table / sizeof *table)]); };
    auto quote = [](std::string s) {
        for (size_t i = 0; (i = s.find('\'', i)) != std::string::npos; i += 4)
            s.replace(i, 1, "'\\''");
        return "'" + s + "'";
    };
    std::string script;
    for (int i = 0; i < 500; i++) {
        std::string fmt;
        for (int n = 1 + int(rng() % 4); n > 0; n--) {
            if (rng() % 100 < 15) {
                fmt += pick(texts);
                continue;
            }
            fmt += '%';
            for (int f = int(rng() % 3); f > 0; f--)
                fmt += flags[rng() % flags.size()];
            fmt += pick(widths) + pick(precisions) + convs[rng() % convs.size()];
        }
        script += "printf " + quote(fmt);
        for (int n = int(rng() % 6); n > 0; n--)
            script += " " + quote(pick(values));
        script += " 2>/dev/null; echo \" [$?]\"\n";
    }
    compare_with_dash(script, "/");
}
