// The shell's word expansion: parameters, IFS splitting, globbing,
// arithmetic, command substitution, tilde and quoting.
#include "shell_cases.h"

TEST(shell_expand, parameters)
{
    run_shell_cases({
        {"x=/a/b/c; echo ${x#*/} ${x##*/} ${x%/*} ${x%%/*}", "a/b/c c /a/b\n"},
        {"x=/a/b/c; set -- ${x%%/*}; echo $#", "0\n"},
        {"x=abcabc; echo ${x#a*b} ${x##a*b} ${x%b*c} ${x%%b*c}", "cabc c abca a\n"},
        {"x=hello; echo ${#x} ${#y}", "5 0\n"},
        {"x=hello; echo $((${#x} > 3)) a${#x}b \"${#x}\"", "1 a5b 5\n"},
        {"set -- a b; echo ${#:-unset} ${#}", "2 2\n"},
        {"a=1; a=$((a+1)) b=$a; echo $a $b", "2 2\n"},
        {"echo ${y-def} ${y:-def2}; y=; echo [${y-def}] ${y:-def2}", "def def2\n[] def2\n"},
        {"y=v; echo ${y+alt} [${z+alt}] ${y:+alt2}; y=; echo [${y:+alt2}] ${y+set}", "alt [] alt2\n[] set\n"},
        {"echo ${z=assigned}; echo $z", "assigned\nassigned\n"},
        {"z=; echo ${z:=colon}; echo $z", "colon\ncolon\n"},
        {"echo ${u?custom message}", "", 2, 0, "sh: u: custom message\n"},
        {"u=; echo ${u:?}", "", 2, 0, "sh: u: parameter not set or null\n"},
        {"echo ${u?}", "", 2, 0, "sh: u: parameter not set\n"},
        {"set -u; echo $nope", "", 2, 0, "sh: nope: parameter not set\n"},
        {"set -u; echo ${nope-ok}", "ok\n"},
        {"set -- a b c d e f g h i j k; echo $10 ${10} $#", "j j 11\n", 0, "$10 is parameter 10 (dash: $1 and a 0)"},
        {"set -- a 'b c'; echo $# $1 \"$2\"", "2 a b c\n"},
        {"echo $$ | grep -q '^[0-9][0-9]*$' && echo pid", "pid\n"},
        {"sleep 0 & echo ${!+bg}", "bg\n"},
        {"echo ${!-none}", "none\n"},
        {"x='a b'; y=$x; echo \"$y\"", "a b\n"},
        {"x=1; echo \"${x}x\" '${x}' \\$x", "1x ${x} $x\n"},
        {"x='*'; echo \"$x\" \"${x#\"*\"}\"", "* \n"},
        {"x=a.b.c; echo ${x%.*} ${x#*.}", "a.b b.c\n"},
        {"x=foo; echo ${x%\"o\"}", "fo\n"},
        {"x=abc; echo \"${x#\"a\"}\" \"${x%'c'}\" ${x#\\a} \"${x#*}\" \"${x%\"*\"}\"", "bc ab bc abc abc\n"},
        {"x='a*c'; echo \"${x#a\\*}\" \"${x%\\**}\"", "c a\n"},
        {"x='a*b'; echo ${x#a\\*}", "b\n"},
        {"f() { echo $#:$1; }; f \"$@\"; set -- ''; f \"$@\"", "0:\n1:\n"},
        {"set --; for i in \"$@\"; do echo x; done; echo end", "end\n"},
        {"set -- 'a b' c; for i in \"$@\"; do echo \"[$i]\"; done", "[a b]\n[c]\n"},
        {"set -- a b; IFS=; echo \"$*\"; IFS=-; echo \"$*\"", "ab\na-b\n"},
        {"set -- a b; echo \"x$@y\"", "xa by\n"},
        {"x=; echo ${x:-~} \"~\" ~/d", "/root ~ /root/d\n"},
        {"HOME=/h; echo ~ ~/x a=~ x~", "/h /h/x a=~ x~\n"},
        {"HOME=/h; x=~/a:~/b; echo $x", "/h/a:/h/b\n"},
        {"echo ~root", "/root\n"},
    }, {.env = {"HOME=/root"}});
}

TEST(shell_expand, locals_and_assignments)
{
    // local and unset, assignments before commands: each seen by the
    // next, undone after the command (also after a function), read-only
    // names refused
    run_shell_cases({
        {"f() { local x=l; unset x; echo \"in=${x-unset}\"; }; x=global; f; echo \"after=$x\"", "in=unset\nafter=global\n"},
        {"f() { local x; unset x; x=new; }; x=g; f; echo $x", "g\n"},
        {"f() { unset x; }; x=global; x=temp f; echo $x", "global\n"},
        {"f() { local x=1; g; echo \"f:$x\"; }; g() { unset x; x=g; }; x=top; f; echo $x", "f:g\ntop\n"},
        {"f() { local x=1; local x=2; echo $x; }; x=0; f; echo $x", "2\n0\n"},
        {"f() { local y=1; }; f; echo ${y-unset}", "unset\n"},
        {"f() { local x; echo \"[${x-unset}]\"; }; x=outer; f", "[outer]\n"},
        {"f() { local x=1; export x; sh -c 'echo $x'; }; f; sh -c 'echo ${x-unset}'", "1\nunset\n"},
        {"f() { local PATH=/nonexistent; ls 2>/dev/null; echo $?; }; f; ls /dev/null", "127\n/dev/null\n"},
        {"f() { local IFS=:; x=a:b; set -- $x; echo $#; }; f; x=a:b; set -- $x; echo $#", "2\n1\n"},
        {"f() { local x=2; unset x; local x=3; echo $x; }; x=1; f; echo $x", "3\n1\n"},
        {"f() { local n=$1; [ $n -gt 0 ] && f $((n-1)); echo $n; }; f 3", "0\n1\n2\n3\n"},
        {"f() { local x=in; unset x; }; unset x; f; echo ${x-unset}", "unset\n"},
        {"f() { local x=in; }; readonly x=ro; f 2>/dev/null; echo $? $x", "2 ro\n", 0, "local is no special built-in here: its error does not end the shell"},
        {"x=5 y=$((x+2)) :; echo $y", "7\n"},
        {"FOO=foo BAR=$FOO sh -c 'echo $BAR'", "foo\n"},
        {"f(){ :; }; unset z; z=1 f; echo ${z-unset}", "unset\n"},
        {"f() { echo $x; x=2; }; x=1 f; echo ${x-unset}", "1\nunset\n"},
        {"x=0; f() { x=2; }; x=1 f; echo $x", "0\n"},
        {"f() { sh -c 'echo $x'; }; x=1 f", "1\n"},
        {"x=old; x=1 read x <<EOF\nnew\nEOF\necho $x", "old\n"},
        {"HOME=/tmp cd; pwd", "/tmp\n"},
        {"x=1 true; echo ${x-unset}", "unset\n"},
        {"x=1 :; echo $x", "1\n"},
        {"x=1 eval 'echo $x'; echo $x", "1\n1\n"},
        {"x=a y=$x$x z=$y$y :; echo $x $y $z", "a aa aaaa\n"},
        {"x=1 x=2 sh -c 'echo $x'", "2\n"},
        {"export x=e; x=1 true; sh -c 'echo $x'", "e\n"},
        {"PATH=/nonexistent ls 2>/dev/null; echo $?", "127\n"},
        {"x=1 set -- a; echo $x $1", "1 a\n"},
        {"x=1 unset x; echo ${x-unset}", "unset\n"},
        {"x=1 export x; echo $x", "1\n"},
        {"v=$(echo a) w=${v}b; echo $w", "ab\n"},
        {"y=2; x=$y y=3 :; echo $x $y", "2 3\n"},
        {"IFS=: read a b <<EOF\n1:2\nEOF\nv=c:d; set -- $v; echo \"$a $b $#\"", "1 2 1\n"},
        {"readonly a; a=b true; echo no", "", 2},
        {"readonly a; a=b nosuchcmd; echo no", "", 2},
        {"readonly a; f() { :; }; a=b f; echo no", "", 2},
        {"readonly a; a=b; echo no", "", 2},
        {"e=; x=1 $e; echo $x", "1\n"},
    });
}

TEST(shell_expand, splitting)
{
    // $@ and $* unquoted (also with a null or non-blank IFS), lengths and
    // arithmetic results split or not
    run_shell_cases({
        {"set -- a \"b c\"; IFS=; printf '[%s]' $*; echo", "[a][b c]\n"},
        {"set -- a \"b c\"; IFS=; printf '[%s]' $@; echo", "[a][b c]\n"},
        {"set -- a \"b c\"; IFS=; printf '[%s]' \"$*\"; echo", "[ab c]\n"},
        {"IFS=x; set -- one \"\" two; set -- $@; echo $#", "2\n"},
        {"IFS=x; set -- one \"\" two; set -- \"$@\"; echo $#", "3\n"},
        {"IFS=x; set -- ax b; set -- $@; echo $#", "2\n"},
        {"IFS=x; set -- a xb; set -- $@; echo $#", "2\n"},
        {"set -- \"\" \"\"; set -- $*; echo $#", "0\n"},
        {"IFS=; set -- \"\" \"\" a; set -- $*; echo $#", "1\n"},
        {"IFS=; set -- \"a b\" c; set -- x$*y; echo \"$#:$1:$2\"", "2:xa b:cy\n"},
        {"set -- \"a b\" c; IFS=; v=$*; echo \"[$v]\"", "[a bc]\n"},
        {"set -- a b; IFS=x; v=$*; echo \"[$v]\"; unset IFS; v=$*; echo \"[$v]\"", "[axb]\n[a b]\n"},
        {"set -- \"a b\" c; set -- $@; echo $#", "3\n"},
        {"IFS=:; set -- a:b c; set -- $@; echo $#", "3\n"},
        {"IFS=' :'; set -- 'a :b' c; set -- $*; echo $#", "3\n"},
        {"IFS=:; set -- a: b; set -- $@; echo $#", "2\n"},
        {"set -- \"a b\" c; printf '[%s]' ${1+\"$@\"}; echo", "[a b][c]\n"},
        {"set -- \"a b\" c; printf '[%s]' ${1+$@}; echo", "[a][b][c]\n"},
        {"IFS=; set -- a b; printf '[%s]' ${x-$@}; echo", "[a][b]\n"},
        {"v=hello; IFS=5; echo \"[${#v}]\"", "[5]\n"},
        {"v=hello; IFS=5; echo [${#v}]", "[ ]\n"},
        {"IFS=1; x=10; echo $((x)) \"$((x))\"", " 0 10\n"},
        {"IFS=2; set -- $(echo 121); echo $#", "\n"},
        {"IFS=o; v=foo; echo ${v}x \"${v}\"", "f  x foo\n"},
    });
    // IFS is the shell's own, not the environment's
    run_shell_cases({
        {"x=axb; set -- $x; echo $# \"[$IFS]\"", "1 [ \t\n]\n"},
    }, {.env = {"IFS=x"}});
}

TEST(shell_expand, tilde_and_patterns)
{
    temp_dir t;
    write_file(t / "f", "");
    // a tilde's directory is not split and is expanded in forms' words;
    // a backslash in a value quotes in a pattern and stays otherwise
    run_shell_cases({
        {"HOME=\"/a b\"; set -- ~; echo $#", "1\n"},
        {"HOME=\"/a b\"; set -- ~/x; echo $# \"$1\"", "1 /a b/x\n"},
        {"HOME='/a*'; echo ~", "/a*\n"},
        {"HOME=/hh; unset y; echo ${y:=~}; echo $y", "/hh\n/hh\n"},
        {"HOME=/hh; unset y; echo \"${y:=~}\"", "~\n"},
        {"HOME=/hh; e=/hh/x; echo ${e#~} \"${e#~}\" ${e#~/}", "/x /x x\n"},
        {"HOME=/hh; unset x; echo \"${x-~}\" ${x-~} ${x-~/a} ${x-a~}", "~ /hh /hh/a a~\n"},
        {"HOME=/hh; x=a:~:~/b; echo $x", "a:/hh:/hh/b\n"},
        {"HOME=/hh; echo a=~ b:~", "a=~ b:~\n"},
        {"HOME=/hh; case /hh in ~) echo m;; esac", "m\n"},
        {"v='\\*'; case '*' in $v) echo m;; *) echo no;; esac", "m\n"},
        {"v='\\*'; case 'a' in $v) echo m;; *) echo no;; esac", "no\n"},
        {"v='\\x'; case x in $v) echo m;; *) echo no;; esac", "m\n"},
        {"v='\\x'; case '\\x' in $v) echo m;; *) echo no;; esac", "no\n"},
        {"v='x\\*'; case 'x*' in $v) echo m;; *) echo n;; esac; case 'x\\*' in $v) echo m;; *) echo n;; esac", "m\nn\n"},
        {"p='\\'; case '\\' in $p) echo m;; *) echo n;; esac", "m\n"},
        {"v='\\*'; x='a*b*'; echo ${x%$v}", "a*b\n"},
        {"v='[ab]'; case b in $v) echo m;; *) echo n;; esac", "m\n"},
        {"v='\\[ab]'; case '[ab]' in $v) echo m;; *) echo n;; esac", "m\n"},
        {"v='\\\\'; case '\\' in $v) echo m;; *) echo n;; esac", "m\n"},
        {"v='*'; case x in \"$v\") echo q;; $v) echo u;; esac", "u\n"},
        {"v='a\\b'; case 'a\\b' in \"$v\") echo q;; *) echo n;; esac", "q\n"},
        {"v='\\f'; printf '%s\\n' $v", "\\f\n"},
        {"v='[\\f]'; printf '%s\\n' $v", "f\n"},
        {"v='*\\'; printf '%s\\n' $v", "*\\\n"},
        {"v='\\*'; printf '%s\\n' $v", "\\*\n"},
        {"v='f\\'; printf '%s\\n' $v", "f\\\n"},
        {"v='\\\\f'; printf '%s\\n' $v", "\\\\f\n"},
        {"v='a\\b'; printf '%s\\n' $v \"$v\"", "a\\b\na\\b\n"},
    }, {.cwd = t.path});
}

TEST(shell_expand, trace_and_special_parameters)
{
    temp_dir t;
    run_shell_cases({
        {"exec 2>&1; PS4='+$x '; x=7; set -x; echo hi", "+7 echo hi\nhi\n"},
        {"exec 2>&1; PS4='+${x:=1}$((2+3)) '; set -x; echo hi; echo $x", "+15 echo hi\nhi\n+15 echo 1\n1\n"},
        {"exec 2>&1; set -x; x=1 echo a", "+ x=1 echo a\na\n"},
        {"exec 2>&1; PS4='<$#>'; set -x; set -- a b; echo c", "<0>set -- a b\n<2>echo c\nc\n"},
        {"echo 'echo $?' > f2; (exit 5); . ./f2; rm f2", "5\n"},
        {"false; . /dev/null; echo $?", "0\n"},
        {"false; eval 'echo $?'; false; eval ''; echo $?", "1\n0\n"},
        {"(exit 3); eval 'echo $?'", "3\n"},
        {"set -- 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25; echo ${###}", "25\n"},
        {"set -- a b; echo ${##} ${#?} ${#-x} ${#:-y} ${#%2} ${##2}", "1 1 2 2\n"},
        {"echo $00 $01", "sh0 sh1\n"},
        {"set -- a b; echo ${#-\"\"}", "2\n"},
        {"set -- a b c d e f g h i j k; echo ${10} ${#10}", "j 1\n"},
        {"x=abc; echo ${#x} \"${#x}\"", "3 3\n"},
        {"set -- a bb; echo ${#@} ${#*} ${#1}", "4 4 1\n"},
    }, {.cwd = t.path});
}

TEST(shell_expand, field_splitting)
{
    run_shell_cases({
        {"IFS=:; x=a::b; set -- $x; echo $#", "3\n"},
        {"x='  a  b  '; set -- $x; echo $# \"$1\" \"$2\"", "2 a b\n"},
        {"unset IFS; x='  a  b  '; set -- $x; echo $#", "2\n"},
        {"IFS=; x='a b'; set -- $x; echo $#", "1\n"},
        {"IFS=' :'; x='a : b'; set -- $x; echo $# $2", "2 b\n"},
        {"IFS=' :'; x='a :: b'; set -- $x; echo $#", "3\n"},
        {"x=''; set -- $x; echo $#", "0\n"},
        {"x=''; set -- \"$x\"; echo $#", "1\n"},
        {"set -- $(printf 'a\\nb\\n'); echo $#", "2\n"},
        {"x='a b'; for i in $x; do echo $i; done", "a\nb\n"},
        {"IFS=,; x=a,b; echo $x \"$x\"", "a b a,b\n"},
        {"x='a  b'; echo $x", "a b\n"},
        {"x=\"$(printf 'a\\n\\n\\n')\"; echo \"[$x]\"", "[a]\n"},
    });
}

TEST(shell_expand, arithmetic)
{
    run_shell_cases({
        {"echo $(( 2 ** 10 )) $(( 7 / 2 )) $(( -7 % 3 )) $(( 1 ? 2 : 3 ))", "1024 3 -1 2\n", 0, "** is an operator of this shell's arithmetic; dash has none"},
        {"echo $((1+2*3)) $(((1+2)*3)) $((10-2-3)) $((2<<3)) $((-16>>2))", "7 9 5 16 -4\n"},
        {"echo $((0x10)) $((010)) $((1<2)) $((3==3)) $((!0)) $((~0))", "16 8 1 1 1 -1\n"},
        {"x=3+4; echo $((x*2))", "14\n", 0, "a variable's value is read as an expression; dash takes numbers only"},
        {"echo $((i++)) $i", "0 1\n", 0, "++ and -- are operators of this shell's arithmetic; dash has none"},
        {"i=5; echo $((i--)) $((--i)) $((++i)) $i", "5 3 4 4\n", 0, "++ and -- are operators of this shell's arithmetic; dash has none"},
        {"x=5; echo $((x+=3)) $x $((x*=2)) $((x%=7)) $x", "8 8 16 2 2\n"},
        {"x=1; echo $(( x > 0 && y == 0 )) $(( 0 || 0 ))", "1 0\n"},
        {"echo $((0 && (x=5))); echo ${x-unset}", "0\nunset\n"},
        {"echo $((1 || (x=5))); echo ${x-unset}", "1\nunset\n"},
        {"echo $((1 ? 2 : (x=5))) ${x-unset}", "2 unset\n"},
        {"echo $((0 && 1/0)) $((1 || 1/0)) $((1 ? 1 : 1/0))", "0 1 1\n"},
        {"echo $((1/0))", "", 2, 0, "sh: divide by zero\n"},
        {"echo $((5%0))", "", 2, 0, "sh: divide by zero\n"},
        {"echo $((2**-1))", "", 2, 0, "sh: exponent less than 0\n"},
        {"a=b; b=a; echo $((a))", "", 2, 0, "sh: expression recursion loop detected\n"},
        {"echo $((1 +))", "", 2, 0, "sh: syntax error: 1 +\n"},
        {"echo $((9223372036854775809)) $((0xFFFFFFFFFFFFFFFF)) $((-99999999999999999999))",
         "9223372036854775807 9223372036854775807 -9223372036854775807\n"},
        {"echo $((-9223372036854775807-1)) $((9223372036854775807+1))",
         "-9223372036854775808 -9223372036854775808\n"},
        {"m=-9223372036854775807; m=$((m-1)); echo $((m / -1)) $((m % -1))", "-9223372036854775808 0\n", 0, "the most negative number divided by -1 gives itself (dash dies of SIGFPE)"},
        {"echo $((1 << 64)) $((1 << -1)) $((-1 >> 70))", "1 -9223372036854775808 -1\n", 0, 0},
        {"echo $(( $((1+1)) * 3 ))", "6\n"},
        {"x=2; echo $(( x * $(echo 4) ))", "8\n"},
        {"echo $(( ))", "0\n", 0, "an empty expression is 0 here (dash: an error)"},
        {"x=; echo $((x+1))", "1\n"},
        {"echo \"$((1+1))\"", "2\n"},
        {"readonly r=1; echo $((r=2))", "", 2, 0, "sh: r: is read only\n"},
        {"echo $((" + std::string(300, '(') + "1" + std::string(300, ')') + "))", "1\n"},
        // nesting past any real use is a syntax error, not a stack overflow
        {"x=$(printf '%0100000d' 0 | tr 0 '('); echo $(($x 1))", "", 2, "dash overflows its stack on 100000 nested parentheses"},
        {"x=$(printf '%0100000d' 0 | tr 0 '!'); echo $(($x 1))", "", 2, "100000 nested operators are past this shell's nesting limit"},
    });
}

TEST(shell_expand, command_substitution)
{
    run_shell_cases({
        {"echo $(echo a) `echo b`", "a b\n"},
        {"echo \"$(echo 'a  b')\"", "a  b\n"},
        {"x=$(false); echo $?", "1\n"},
        {"x=$(exit 7); echo $?", "7\n"},
        {"echo `echo \\`echo nested\\``", "nested\n"},
        {"echo $(echo $(echo deep))", "deep\n"},
        {"echo \"`echo \\\"q\\\"`\"", "q\n"},
        {"echo $(case x in x) echo c;; esac)", "c\n"},
        {"x=$(printf 'a\\n\\n'); echo \"[$x]\"", "[a]\n"},
        {"echo $(echo a; echo b)", "a b\n"},
        {"echo $(cat <<EOF\nhd\nEOF\n)", "hd\n"},
        {"echo $( )x", "x\n"},
    });
}

TEST(shell_expand, globbing)
{
    temp_dir t;
    host_sh("mkdir " + t / "sub");
    for (const char *f : {"a1", "a2", "b1", ".hidden", "sub/c1", "sub/c2", "sp ace"})
        write_file(t / f, "");
    run_shell_cases({
        {"echo a*", "a1 a2\n"},
        {"echo ?1", "a1 b1\n"},
        {"echo [ab]1", "a1 b1\n"},
        {"echo [!a]1", "b1\n"},
        {"echo sub/*", "sub/c1 sub/c2\n"},
        {"echo */c1", "sub/c1\n"},
        {"echo .h*", ".hidden\n"},
        {"echo *e*", "sp ace\n"},
        {"echo nomatch*", "nomatch*\n"},
        {"echo \"a*\" 'a*' a\\*", "a* a* a*\n"},
        {"x='a*'; echo $x \"$x\"", "a1 a2 a*\n"},
        {"set -f; echo a*", "a*\n"},
        {"for f in *1; do echo \"<$f>\"; done", "<a1>\n<b1>\n"},
        {"echo s*/", "sub/\n"},
        {"x=$(echo a*); echo \"$x\"", "a1 a2\n"},
        {"case a1 in a*) echo glob;; esac; case 'a*' in 'a*') echo lit;; esac", "glob\nlit\n"},
        {"case ab in a\\?) echo no;; a?) echo yes;; esac", "yes\n"},
        {"p='a?'; case ab in $p) echo var;; esac; case ab in \"$p\") echo q;; *) echo nq;; esac", "var\nnq\n"},
    }, {.cwd = t.path});
}

TEST(shell_expand, glob_path_limit)
{
    // a path longer than the expansion buffer is an error, not an overflow
    temp_dir t;
    std::string name(250, 'd');
    host_sh("cd " + t.path + " && for i in 1 2 3 4 5 6 7 8 9; do mkdir " + name + " && cd " + name + "; done");
    run_result r = run({"sh", "-c", "echo */*/*/*/*/*/*/*/*; echo after"}, {.cwd = t.path});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.find("after"), std::string::npos);
    EXPECT_NE(r.err.find("File name too long"), std::string::npos);
}
