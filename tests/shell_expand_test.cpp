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
