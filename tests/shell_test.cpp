// The shell: simple commands, lists, pipelines, exit statuses,
// redirections, -c, scripts and standard input.
#include "shell_cases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static std::string repeat(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

TEST(shell, simple_commands_and_lists)
{
    run_shell_cases({
        {"echo hello world", "hello world\n"},
        {"echo a; echo b", "a\nb\n"},
        {"true && echo yes; false && echo no; echo $?", "yes\n1\n"},
        {"false || echo alt; true || echo never", "alt\n"},
        {"false && echo x; echo $?", "1\n"},
        {"! true; echo $?; ! false; echo $?", "1\n0\n"},
        {"x=1; y=$x$x; echo $y", "11\n"},
        {"x=1 true; echo ${x-unset}", "unset\n"},
        {"x=1 :; echo $x", "1\n"},
        {"f() { :; }; x=1 f; echo ${x-unset}", "unset\n"},
        {"echo a # a comment\necho b", "a\nb\n"},
        {"echo a\\\nb", "ab\n"},
        {"{ echo a; echo b; } | wc -l", "2\n"},
        {"(exit 3); echo $?", "3\n"},
        {"(echo sub; exit 4) ; echo $?", "sub\n4\n"},
        {"echo $( (echo nested) )", "nested\n"},
        {";", "", 2, 0, "sh: syntax error: \";\" unexpected\n"},
        {"echo )", "", 2, 0, "sh: syntax error: \")\" unexpected\n"},
        {"if true; then echo x; fi; fi", "", 2, 0, "sh: syntax error: \"fi\" unexpected\n"},
        {"if true; then", "", 2, 0,
         "sh: syntax error: end of file unexpected (expecting \"fi\")\n"},
        {"echo 'abc", "", 2, 0, "sh: syntax error: Unterminated quoted string\n"},
        // nesting is bounded: past it a syntax error, not a stack overflow
        {std::string(400, '(') + "echo deep" + std::string(400, ')'), "deep\n"},
        {repeat("{ ", 300) + "echo deep;" + repeat(" }", 300), "deep\n"},
        {std::string(40000, '(') + "echo x" + std::string(40000, ')'), "", 2, "nesting past 1000 levels is a syntax error here (dash recurses as deep as it may)",
         "sh: syntax error: commands nested too deeply\n"},
        {"echo " + repeat("$(", 20000) + "echo x" + std::string(20000, ')'), "", 2, "nesting past 1000 levels is a syntax error here (dash recurses as deep as it may)",
         "sh: syntax error: commands nested too deeply\n"},
        {repeat("if :; then ", 5000) + ":" + repeat("; fi", 5000), "", 2, "nesting past 1000 levels is a syntax error here (dash recurses as deep as it may)",
         "sh: syntax error: commands nested too deeply\n"},
    });
}

// The parser: newlines after operators, line continuations anywhere in a
// token, braces and quotes inside parameter forms, here-document
// delimiters and quotes inside backquotes; the same cases by -c, from a
// script file and typed into an interactive shell.
TEST(shell, parser)
{
    temp_dir t;
    run_shell_cases({
        {"true &&\necho ok", "ok\n"},
        {"false ||\necho ok", "ok\n"},
        {"true &&\n\n\n  echo two newlines", "two newlines\n"},
        {"true &&\n# a comment\necho after comment", "after comment\n"},
        {"echo a |\ntr a b", "b\n"},
        {"echo a |\n\n tr a c", "c\n"},
        {"true && ! false &&\necho negated", "negated\n"},
        {"if true &&\nfalse; then echo y; else echo n; fi", "n\n"},
        {"while false ||\nfalse; do :; done; echo w", "w\n"},
        {"{ true &&\necho brace; }", "brace\n"},
        {"x=$(true &&\necho sub); echo $x", "sub\n"},
        {"x=`true &&\necho bq`; echo $x", "bq\n"},
        {"f() { false ||\necho infn; }; f", "infn\n"},
        {"true &&\nfor i in 1 2; do echo $i; done", "1\n2\n"},
        {"true &&\nif true; then echo kw; fi", "kw\n"},
        {"false ||\ncase x in x) echo cs;; esac", "cs\n"},
        {"true &&\n{ echo group; }", "group\n"},
        {"true &&\n(echo paren)", "paren\n"},
        {"false ||\n! true; echo $?", "1\n"},
        {"echo a |\n! false; echo $?", "", 2},
        {"true &&", "", 2},
        {"true && && true", "", 2},
        {"| true", "", 2},
        {"true ||", "", 2},
        {"true &\\\n& echo and", "and\n"},
        {"false |\\\n| echo or", "or\n"},
        {"echo a |\\\n cat", "a\n"},
        {"echo x >\\\n> f9; cat f9; rm f9", "x\n"},
        {"cat <\\\n< E\nhere\nE", "here\n"},
        {"cat <<\\\n-E\n\ttabbed\n\tE", "tabbed\n"},
        {"echo $\\\n{HOME+set}", "set\n"},
        {"echo ${HO\\\nME+set}", "set\n"},
        {"x=ab; echo ${x\\\n#a}", "b\n"},
        {"echo $((1\\\n+2))", "3\n"},
        {"echo $\\\n((3*4))", "12\n"},
        {"ec\\\nho split word", "split word\n"},
        {"echo \"a\\\nb\"", "ab\n"},
        {"echo 'a\\\nb'", "a\\\nb\n"},
        {"x=1\\\n2; echo $x", "12\n"},
        {"echo $(\\\necho sub)", "sub\n"},
        {"i\\\nf true; then echo keyword; fi", "keyword\n"},
        {"echo a;\\\necho b", "a\nb\n"},
        {"unset v; echo \"${v-\\}}\"", "}\n"},
        {"unset v; echo \"${v-\"}\"}\"", "}\n"},
        {"unset v; echo ${v-\"}\"}", "}\n"},
        {"unset v; echo ${v-'}'}", "}\n"},
        {"unset v; echo \"${v-'x'}\"", "'x'\n"},
        {"unset v; echo ${v-\\}}", "}\n"},
        {"unset v; echo \"${v-a\\}b}\"", "a}b\n"},
        {"unset v; echo \"${v-\"a  b\"}\"", "a  b\n"},
        {"unset v; echo ${v-\"a  b\"}", "a  b\n"},
        {"v=x; echo \"${v+\"}\"}\"", "}\n"},
        {"unset v; echo \"${v:-\"x}y\"}\"", "x}y\n"},
        {"x=abc; echo \"${x#\"a\"}\" \"${x%\"}\"}\"", "bc abc\n"},
        {"unset a b; echo \"${a-${b-\"}\"}}\"", "}\n"},
        {"unset a b; echo ${a-${b-\"}\"}}", "}\n"},
        {"HOME=/h; unset a; echo \"${a-\"$HOME\"}\"", "/h\n"},
        {"unset a; echo \"${a-\"\\$x\"}\"", "$x\n"},
        {"unset u; set -- ${u-\\ x}; echo $#", "1\n"},
        {"unset u; set -- ${u-a\\ b}; echo $#", "1\n"},
        {"unset u; set -- ${u-\"a b\"}; echo $#", "1\n"},
        {"unset u; set -- ${u-a b}; echo $#", "2\n"},
        {"unset u; set -- \"${u-a\\ b}\"; echo \"$1\"", "a\\ b\n"},
        {"unset u; IFS=:; set -- ${u-a\\:b}; echo $#", "1\n"},
        {"unset u; set -- ${u-\\*}; echo \"$1\"", "*\n"},
        {"a=EOF; cat <<${a}\nhello\n${a}", "hello\n"},
        {"cat <<$x\nbody\n$x", "body\n"},
        {"cat <<\"$x\"\nb $y\n$x", "b $y\n"},
        {"cat <<'E F'\nb\nE F", "b\n"},
        {"HOME=/h; cat <<E\"O\"F\n$HOME\nEOF", "$HOME\n"},
        {"cat <<\\EOF\n$x `y`\nEOF", "$x `y`\n"},
        {"cat <<-EOF\n\t\tx\n\tEOF", "x\n"},
        {"cat <<E;echo after\nbody\nE", "body\nafter\n"},
        {"cat <<A; cat <<B\na\nA\nb\nB", "a\nb\n"},
        {"x=1; cat <<EOF\n$x ${x} $((x+1)) \"q\" 'sq' \\$x \\\\ \\a\nEOF", "1 1 2 \"q\" 'sq' $x \\ \\a\n"},
        {"cat <<EOF\na\nEOF\necho next", "a\nnext\n"},
        {"echo `echo \"abc`", "", 2},
        {"echo `echo 'abc`", "", 2},
        {"echo \"`echo \"abc\"`\"", "abc\n"},
        {"echo `echo \\\"q\\\"`", "\"q\"\n"},
        {"echo a#b a #b", "a#b a\n"},
        {"echo \"#\" '#'", "# #\n"},
        {"x=1#2; echo $x", "1#2\n"},
        {"{ echo a; }", "a\n"},
        {"echo {a,b}", "{a,b}\n"},
        {"echo }", "}\n"},
        {"if true; then echo ok; fi; echo $?", "ok\n0\n"},
    }, {.cwd = t.path}, {by_c, by_file, by_interactive});
}

TEST(shell, redirections_restore)
{
    // a descriptor that was closed is closed again after a redirection
    // that opened it (also when the file landed on it), whatever reads
    // the script
    temp_dir t;
    write_file(t / "f", "l1\nl2\n");
    run_shell_cases({
        {"exec 0<&-; read a < f; read b; echo \"$? [$a] [$b]\"", "1 [l1] []\n"},
        {"exec 3<&-; : 3< f; cat <&3 2>/dev/null; echo $?", "2\n"},
        {"exec 5<&-; { cat <&5; } 5< f; cat <&5 2>/dev/null; echo $?", "l1\nl2\n2\n"},
        {"exec 6<&-; exec 6<f; read l <&6; echo $l", "l1\n"},
        {"exec 4>&-; echo b 4>>o; echo c >&4 2>/dev/null; echo $?; cat o; rm o", "b\n2\n"},
        {"exec 7>&-; exec 7>o7 && echo ok >&7; cat o7; rm o7", "ok\n"},
        {"exec 1>&-; echo lost 2>/dev/null; exec 1>o8; echo kept; cat o8 >&2; rm o8", ""},
        {"exec 3>o3; echo x >&3; exec 3>&-; cat o3; rm o3", "x\n"},
        {"{ echo a >&3; } 3>&1", "a\n"},
        {"f() { echo in; } > o4; f; cat o4; rm o4", "in\n"},
        {"while read l; do echo \"<$l>\"; done < f", "<l1>\n<l2>\n"},
        {"for i in 1 2; do echo $i; done > o5; cat o5; rm o5", "1\n2\n"},
        {"echo x >&-; echo $?", "1\n"},
        {"exec 9<f; read l <&9; exec 9<&-; read m <&9 2>/dev/null; echo \"$l $?\"", "l1 2\n"},
        {"exec 0<&-; : < /dev/zero\necho NEXT", "NEXT\n"},
    }, {.cwd = t.path}, {by_c, by_stdin, by_file});
}

TEST(shell, exit_statuses)
{
    run_shell_cases({
        {"exit 3", "", 3},
        {"false", "", 1},
        {"nosuchcommand_x", "", 127, 0, "sh: nosuchcommand_x: not found\n"},
        {"/nonexistent/cmd; echo $?", "127\n", 0, 0, "sh: /nonexistent/cmd: not found\n"},
        {"/etc/passwd; echo $?", "126\n", 0, 0, "sh: /etc/passwd: Permission denied\n"},
        {"sh -c 'kill -9 $$'; echo $?", "137\n"},
        {"false | true; echo $?", "0\n"},
        {"true | false; echo $?", "1\n"},
        {"! false | false; echo $?", "0\n"},
        {"exit", "", 0},
        {"false; exit", "", 1},
        {"echo $((1/0)); echo not", "", 2, 0, "sh: divide by zero\n"},
    });
}

TEST(shell, pipelines)
{
    run_shell_cases({
        {"echo abc | tr a-c x-z", "xyz\n"},
        {"printf '3\\n1\\n2\\n' | sort | head -n 2", "1\n2\n"},
        {"echo a | { read x; echo got $x; }", "got a\n"},
        {"x=out; echo in | x=in; echo $x", "out\n"},
        {"yes | head -n 3", "y\ny\ny\n"},
        {"echo a | cat | cat | cat | cat | cat | cat", "a\n"},
    });
}

TEST(shell, redirections)
{
    temp_dir t;
    run_options o{.cwd = t.path};
    run_shell_cases({
        {"echo one > f; cat f", "one\n"},
        {"echo one > f; echo two >> f; cat f", "one\ntwo\n"},
        {"echo x > f; cat < f", "x\n"},
        {"echo err 2>&1 >/dev/null | cat", ""},
        {"{ echo out; echo err >&2; } 2>&1 | sort", "err\nout\n"},
        {"echo keep > g; : <> g; cat g", "keep\n"},
        {": <> new; test -f new && echo created", "created\n"},
        {"printf abcdef > h; echo XY 1<> h; cat h; echo", "XY\ndef\n"},
        {"exec 3> fd3; echo three >&3; exec 3>&-; cat fd3", "three\n"},
        {"exec >&-; echo lost; exit 0", ""},
        {"cat <&5; echo $?", "2\n", 0, 0, "sh: 5: Bad file descriptor\n"},
        {"echo x > /nonexistent/f; echo $?", "2\n", 0, 0,
         "sh: cannot create /nonexistent/f: nonexistent directory\n"},
        {"cat < /nonexistent; echo $?", "2\n", 0, 0, "sh: cannot open /nonexistent: no such file\n"},
        {"set -C; echo a > nc; echo b > nc; echo $?; cat nc; echo c >| nc; cat nc", "2\na\nc\n", 0, 0,
         "sh: cannot create nc: File exists\n"},
        {"set -C; echo ok > /dev/null; echo $?", "0\n"},
        {"echo x 2>&2", "x\n"},
        {"f() { echo in f; } > fo; f; cat fo", "in f\n"},
        {"{ echo block; } > fb; cat fb", "block\n"},
        {"for i in 1 2; do echo $i; done > fl; cat fl", "1\n2\n"},
        {"x=f2; echo v > $x; cat f2", "v\n"},
        {"echo a > 'sp ace'; cat 'sp ace'", "a\n"},
        {"set > /nonexistent/f; echo after", "", 2, 0},
        {"cd / > /nonexistent/f; echo $?", "2\n", 0, 0},
        {"exec 4<&0; echo ok", "ok\n"},
    }, o);
}

TEST(shell, here_documents)
{
    run_shell_cases({
        {"cat <<EOF\nhello $((1+1))\nEOF", "hello 2\n"},
        {"x=v; cat <<'EOF'\n$x `no`\nEOF", "$x `no`\n"},
        {"x=v; cat <<\"EOF\"\n$x\nEOF", "$x\n"},
        {"x=v; cat <<E\\OF\n$x\nEOF", "$x\n"},
        {"cat <<-EOF\n\t\ttabbed\n\tEOF", "tabbed\n"},
        {"cat <<A; cat <<B\na\nA\nb\nB", "a\nb\n"},
        {"x=$(cat <<EOF\ninside\nEOF\n); echo $x", "inside\n"},
        {"cat <<EOF\nlast line\nEOF", "last line\n"},
        {"x=1; cat <<EOF\n\\$x \\\\ \\a \"q\"\nEOF", "$x \\ \\a \"q\"\n"},
        {"cat <<EOF | tr a b\naaa\nEOF", "bbb\n"},
        {"f() { cat <<EOF\nin $1\nEOF\n}; f one; f two", "in one\nin two\n"},
        {"cat <<EOF\n${x:-def} $(echo cmd)\nEOF", "def cmd\n"},
    });
}

TEST(shell, here_document_delimiter_at_end_of_input)
{
    // the delimiter is the last line, without a newline
    run_result r = run({"sh"}, {.input = "cat <<EOF\nbody\nEOF"});
    EXPECT_EQ(r.out, "body\n");
    EXPECT_EQ(r.status, 0);
}

TEST(shell, long_here_documents)
{
    std::string body(10000, 'x');
    for (const char *q : {"EOF", "'EOF'"}) {
        run_result r = run_shell(std::string("cat <<") + q + "\n" + body + "\nEOF\n");
        EXPECT_EQ(r.out, body + "\n");
    }
}

TEST(shell, long_lists)
{
    // lists lean left as they are parsed; evaluating one of many thousand
    // commands (a long line, a long and-or list, a long function body)
    // must not take as many stack frames
    const int n = 100000;
    std::string seq, andor, body;
    for (int i = 0; i < n; i++) {
        seq += ":; ";
        andor += "true && ";
        body += ":\n";
    }
    std::string script = seq + "echo seq\n" + andor + "echo and || echo or\nf() {\n" + body + "echo fn\n}\nf\n";
    run_result r = run({"sh"}, {.input = script});
    EXPECT_EQ(r.out, "seq\nand\nfn\n");
    EXPECT_EQ(r.status, 0);
}

TEST(shell, scripts_and_operands)
{
    temp_dir t;
    write_file(t / "s.sh", "echo $0 $1 $2 $#\nexit 5\n", 0755);
    run_result r = run({"sh", t / "s.sh", "x", "y"});
    EXPECT_EQ(r.out, t / "s.sh" + " x y 2\n");
    EXPECT_EQ(r.status, 5);

    r = run({"sh", "-c", "echo $0 $1", "a", "b"});
    EXPECT_EQ(r.out, "a b\n");

    r = run({"sh", "-s", "x", "y"}, {.input = "echo $1 $2\n"});
    EXPECT_EQ(r.out, "x y\n");

    r = run({"sh"}, {.input = "echo from stdin\nexit 4\necho never\n"});
    EXPECT_EQ(r.out, "from stdin\n");
    EXPECT_EQ(r.status, 4);

    r = run({"sh", "-c"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "sh: -c requires an argument\n");

    r = run({"sh", t / "missing.sh"});
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.err, "sh: can't open " + t / "missing.sh" + "\n");

    // a script without #! runs through /bin/sh
    write_file(t / "plain", "echo plain $1\n", 0755);
    r = run({"sh", "-c", t / "plain" + " arg"});
    EXPECT_EQ(r.out, "plain arg\n");

    // errors name the script and the line
    write_file(t / "e.sh", "echo a\n\ncd /nonexistent\necho b\n", 0755);
    r = run({"sh", t / "e.sh"});
    EXPECT_EQ(r.out, "a\nb\n");
    EXPECT_EQ(r.err, t / "e.sh" + ": cd: line 3: can't cd to /nonexistent\n");

    // NUL bytes in a script are dropped
    write_file(t / "nul.sh", std::string("echo a\0b\n", 9), 0755);
    r = run({"sh", t / "nul.sh"});
    EXPECT_EQ(r.out, "ab\n");
}

TEST(shell, login_profile_comes_from_home)
{
    temp_dir home, cwd;
    write_file(home / ".profile", "echo home profile\n");
    write_file(cwd / ".profile", "echo cwd profile\n");
    run_result r = run({"-sh", "-c", "echo cmd"}, {.env = {"HOME=" + home.path}, .cwd = cwd.path});
    EXPECT_EQ(r.out.find("cwd profile"), std::string::npos);
    EXPECT_NE(r.out.find("home profile\ncmd\n"), std::string::npos);
}

TEST(shell, verbose_and_xtrace)
{
    run_result r = run({"sh", "-v"}, {.input = "echo a\n"});
    EXPECT_EQ(r.out, "a\n");
    EXPECT_EQ(r.err, "echo a\n");
    r = run({"sh", "-x", "-c", "x=1 echo a b"});
    EXPECT_EQ(r.out, "a b\n");
    EXPECT_EQ(r.err, "+ x=1 echo a b\n");
}

TEST(shell, cttyhack)
{
    // not on a serial line or console: the program runs on the descriptors
    // it was given
    run_result r = run({"cttyhack", "sh", "-c", "echo on $#"});
    EXPECT_EQ(r.out, "on 0\n");
    EXPECT_EQ(r.status, 0);
    r = run({"cttyhack", "/nonexistent/prog"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cttyhack: cannot exec '/nonexistent/prog': No such file or directory\n");
    r = run({"cttyhack"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No help available."), std::string::npos);
}
