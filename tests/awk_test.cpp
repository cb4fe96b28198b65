// awk, compared with the standard awks: mawk, gawk --posix and the one true
// awk (original-awk). Each case of the peer tables runs through all three
// and through kovanix awk; the peers agree on every case chosen, and awk
// must give the same output and exit status. Generated programs on
// generated input (fixed seed) are compared the same way. Behaviour where
// this awk knowingly differs from the peers has tables of its own.
#include "harness/harness.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct awk_case {
    std::vector<std::string> args; // after "awk": options, program, operands
    std::string input;
};

const std::vector<std::string> peer_programs[] = {{"/usr/bin/mawk"}, {"/usr/bin/gawk", "--posix"},
                                                  {"/usr/bin/original-awk"}};

run_result run_awk(const std::vector<std::string> &prefix, const awk_case &c, const std::string &cwd)
{
    std::vector<std::string> argv = prefix.empty() ? std::vector<std::string>{"awk"} : prefix;
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    run_options o{.input = c.input, .env = {"LC_ALL=C", "TZ=UTC"}, .cwd = cwd};
    if (!prefix.empty())
        o.program = prefix[0];
    return run(argv, o);
}

std::string show(const awk_case &c)
{
    std::string s;
    for (auto &a : c.args)
        s += "'" + a + "' ";
    return s + "<<< '" + c.input + "'";
}

// Output and status of awk against the peers on each case; the peers must
// agree with each other (else the case says nothing).
void expect_like_peers(const std::vector<awk_case> &cases, const std::string &cwd = "")
{
    signal(SIGPIPE, SIG_IGN);
    for (auto &c : cases) {
        run_result ref = run_awk(peer_programs[0], c, cwd);
        for (int p = 1; p < 3; p++) {
            run_result other = run_awk(peer_programs[p], c, cwd);
            ASSERT_EQ(other.out, ref.out) << "the peers disagree on " << show(c);
            ASSERT_EQ(other.status, ref.status) << "the peers disagree on " << show(c);
        }
        run_result ours = run_awk({}, c, cwd);
        EXPECT_EQ(ours.out, ref.out) << show(c) << "\n" << ours.err;
        EXPECT_EQ(ours.status, ref.status) << show(c) << "\n" << ours.err;
    }
}

struct expected_case {
    std::vector<std::string> args;
    std::string input, out;
    int status = 0;
};

void expect_cases(const std::vector<expected_case> &cases, const std::string &cwd = "")
{
    for (auto &c : cases) {
        run_result r = run_awk({}, {c.args, c.input}, cwd);
        EXPECT_EQ(r.out, c.out) << show({c.args, c.input}) << "\n" << r.err;
        EXPECT_EQ(r.status, c.status) << show({c.args, c.input}) << "\n" << r.err;
    }
}

std::vector<awk_case> programs(const std::vector<std::pair<std::string, std::string>> &list)
{
    std::vector<awk_case> v;
    for (auto &[prog, input] : list)
        v.push_back({{prog}, input});
    return v;
}

TEST(Awk, ExpressionsLikePeers)
{
    expect_like_peers(programs({
        {"BEGIN { print 2^3^2, -2^2, 2^-1, 10 % 3 * 2, 2 * 3 ^ 2, 1 - -1 }", ""},
        {"BEGIN { x = 5; print 1 \" \" -1, x \" \" -1, \"a\" -1, 2 \" \" 3 -1, x -1 \" \" 3 }", ""},
        {"BEGIN { x = 0; y = 5; print (!x == y), !0, !1, !\"\", !\"a\", - -3 }", ""},
        {"BEGIN { x = 1; x = x++ + ++x; print x; a += a += 2; print a; x = y = 3; print x, y }", ""},
        {"BEGIN { print (1 < 2), (\"a\" < \"b\"), (\"10\" < \"9\"), (10 < 9), (1 == 1.0), (1 > 2) ? \"y\" : \"n\" }", ""},
        {"BEGIN { if (u == 0 && u == \"\") print \"both\"; print length(u), u + 0 }", ""},
        {"{ print ($1 > $2), ($1 > \"9\"), ($1 == 10), ($1 == \"10.0\") }", "10.0 9\n"},
        {"{ if ($1) print \"t\"; else print \"f\" }", "0\n0.0\n00\nx\n\n 0 \n+0\n.0e1\n"},
        {"{ a = $1; b = $2; print (a < b), a + b, a b }", "abc 10\n 2  10 \n1e2 99\n"},
        {"BEGIN { print -7 % 3, 7 % -3, 7.5 % 2, 5 % 2.5, int(-3.9), int(\"4x\"), int(3.9) }", ""},
        {"BEGIN { x = 2; x ^= 10; print x; x %= 1000; print x; x /= 8; print x }", ""},
        {"BEGIN { print (1 == 1), (2 > 1) (1 > 2), \"x\" (1 < 2), 1 2, 1 \" \" 2 }", ""},
        {"BEGIN { s = \"abc\"; print s ~ /b/, s ~ \"^a\", s !~ /z/, \"a.c\" ~ \"a\\\\.c\", \"abc\" ~ \"a\\\\.c\" }", ""},
        {"BEGIN { print \"aB\" ~ /[[:upper:]]/, \"a/b\" ~ /a\\/b/, \"xyz\" ~ /^(x|y)+z$/, \"\" ~ //, \"a[b\" ~ /\\[/ }", ""},
        {"BEGIN { a[1]; print (1 in a), (2 in a); a[1, 2] = 3; print ((1, 2) in a) }", ""},
        {"BEGIN { a[1,2] = 3; for (k in a) { split(k, p, SUBSEP); print p[1], p[2] } }", ""},
        {"BEGIN { x[\"a\"] = 1; x[\"b\"] = 2; delete x[\"a\"]; for (k in x) print k, x[k]; delete x; for (k in x) n++; print n + 0 }", ""},
        {"BEGIN { i = 0; do { i++ } while (i < 5); print i; for (;;) if (++n > 3) break; print n }", ""},
        {"BEGIN { for (i = 0; i < 10; i++) { if (i % 2) continue; s = s i }; print s; while (j++ < 3) print j }", ""},
        {"BEGIN { if (1) if (0) print \"a\"; else print \"b\"; if (0) print 1; else if (1) print 2; else print 3 }", ""},
        {"BEGIN {\n  x = 1\n  if (x)\n    print \"yes\"\n  else\n    print \"no\"\n  print 1,\n    2\n  y = 1 ||\n    0; print y\n}\n", ""},
        {"# a comment\nBEGIN { print \"c\" } # trailing\nBEGIN { x = 1 + \\\n 2; print x }", ""},
        {"BEGIN { printf(\"%s %s\\n\", \"a\", \"b\"); print(\"a\", \"b\"); print (\"a\") (\"b\"); print (1)(2) }", ""},
        {"BEGIN { print (1, 2) > \"/dev/stdout\"; print (3 > 2); print 1 > \"/dev/stdout\" }", ""},
        {"{ print length, length(), length($0), (length($0) > 3) }", "hello\nab\n"},
        {"BEGIN { print length(12345), length(1/4), length(\"\"), length(0.1 + 0.2) }", ""},
        {"NR == 2, NR == 4 { print NR \": \" $0 }\n/b/, /d/ { print \"r\", $0 }", "a\nb\nc\nd\ne\nb\n"},
        {"NF\n!NF { print \"empty\" }\n/a/ && /b/ { print \"ab\" }\n!/a/\nNR % 2 { print \"odd\" }", "a\n\nb\nab\n"},
        {"$1 == \"x\", $1 == \"y\" { print NR }", "a\nx\nb\ny\nc\nx\n"},
    }));
}

TEST(Awk, NumbersLikePeers)
{
    expect_like_peers(programs({
        {"BEGIN { print 0.1, 3.0, 1e6 \"\", 1/3, 100000 * 1000, 1e-5, 123456789, 1234567.5, 0.000001234 }", ""},
        {"BEGIN { x = 0.1 + 0.2; print (x == 0.3), x; print -0.0 \"\", (0 == -0), -0 }", ""},
        {"BEGIN { CONVFMT = \"%.2g\"; a = 3.14159; b = a \"\"; print b; OFMT = \"%.3f\"; print a, a \"\" }", ""},
        {"BEGIN { OFMT = \"%.2f\"; x = 3.14159; print x; print x \"\"; print 17, 17.0 }", ""},
        {"BEGIN { print 1e3, 1E3, .5, 5., 017, 08 }", ""},
        {"BEGIN { x = \"3.0\"; print x + 0, x \"\"; print 1 + \"1e2\", \"a\" + 1, \"+\" + 1, \" 12 \" + 0 }", ""},
        {"{ print $1 + 0, $1 \"\", ($1 == 3), ($1 == \"3\") }", "3.0\n"},
        {"BEGIN { printf \"%d %s|%5.2f|%c|%x|%o|%e|%g|%G|%i|%5s|%-5s|%.2s\\n\", 42, \"str\", 3.14159, 65, 255, 8, "
         "12345.678, 0.0001234, 1e20, 7, \"ab\", \"ab\", \"abc\" }",
         ""},
        {"BEGIN { printf \"[%10.3s][%-10s][%.1s][%5d][%-5d][%05d][%+5d][% 5d]\\n\", \"abcdef\", \"ab\", \"\", 42, 42, 42, 42, 42 }",
         ""},
        {"BEGIN { printf \"[%e][%E][%g][%G][%f][%.0f][%.0f][%#o][%#x][%+.2e]\\n\", 1234.5, 0.00012, 1e-10, 1e20, 1/3, "
         "0.5, 2.5, 8, 255, 12345 }",
         ""},
        {"BEGIN { printf \"%d %d %d %i\\n\", 1.9, -1.9, \"3.7\", 42.9 }", ""},
        {"BEGIN { printf \"%c%c%c|%c|%5c|%-3c|\\n\", 72, \"i\", 256 + 33, \"hello\", \"x\", 66 }", ""},
        {"{ printf \"%c|%c|%d|%s\\n\", $1, $1 + 0, $2, $2 }", "65 1e3\n"},
        {"BEGIN { printf \"%%d|no args\\n\", 5; printf \"%s %s\\n\", \"a\", \"b\", \"c\"; x = sprintf(\"%c\", 10); print length(x) }",
         ""},
        {"BEGIN { print sprintf(\"%.3f\", 2/3), sprintf(\"%5.1e\", 12345), sprintf(\"%03d-%s\", 7, \"x\") }", ""},
        {"BEGIN { print exp(0), log(1), sqrt(16), sin(0), cos(0), atan2(0, 1), atan2(1, 0) * 2, exp(1), atan2(1, 1) * 4 }", ""},
        {"BEGIN { print sin(1), cos(2), atan2(-3, -4), exp(-2.5), log(10), 2^0.5, 10^-2, 3^19, 1.5^7.25 }", ""},
        {"BEGIN { srand(1); a = rand(); srand(1); b = rand(); print (a == b), (a >= 0 && a < 1); print srand(5), srand(7) }", ""},
        {"BEGIN { print (2147483647 + 1 > 2147483647), 1e15 / 3, int(1e9 + 0.5), 2^53 % 10 }", ""},
    }));
}

TEST(Awk, FieldsAndRecordsLikePeers)
{
    expect_like_peers(programs({
        {"{ print $2, NF; $5 = \"x\"; print; print NF; NF = 2; print; $0 = \"p q\"; print $2; $1 = $1; print }", "a b c\n"},
        {"{ print NF, $1 \"|\" $NF }", "  lead  trail  \n\n \ta\tb \n"},
        {"{ $3 = \"\"; print; print NF; $(NF + 2) = \"z\"; print NF, $0 }", "a b c d\n"},
        {"{ $2 = \"X\"; print }", "a  b   c\n"},
        {"{ NF++; $NF = \"new\"; print; print $NF, $(NF - 1) }", "a b\n"},
        {"{ x = $0; $0 = \"a b\"; print x, NF; n = NF; $0 = \"\"; print n, NF }", "one two three\n"},
        {"BEGIN { $0 = \"a b c\"; $2 = \"\"; print; print NF; $0 = \"  a  b  \"; print NF; $1 = $1; print \"[\" $0 \"]\" }", ""},
        {"BEGIN { $0 = \"a b\"; $4 = \"d\"; print \"[\" $0 \"]\", NF; NF = 5; print \"[\" $0 \"]\"; NF = 1; print \"[\" $0 \"]\" }", ""},
        {"BEGIN { OFS = \"-\" } { $1 = $1 } 1", "a b c\n"},
        {"BEGIN { OFS = \"-\" } { NF = NF; print; $0 = $0; print }", "a b c\n"},
        {"BEGIN { FS = \":\" } { print $2, NF }", "a:b:c\n::\na::b\n"},
        {"BEGIN { FS = \",\" } { print NF; $2 = \"X\"; print }", ",\n\na,\na,b,c\n"},
        {"BEGIN { FS = \",\"; OFS = \";\" } { $1 = $1; print }", "a,b,c\n"},
        {"BEGIN { FS = \"[0-9]+\" } { print $1 \"|\" $2 \"|\" NF }", "ab12cd345ef\n12ab\n"},
        {"BEGIN { FS = \"[ ]\" } { print NF \":\" $2 \":\" }", " a b\n"},
        {"BEGIN { FS = \"\\t\" } { print NF \":\" $2 }", "a\t\tb\n"},
        {"BEGIN { FS = \"ab\" } { print NF, $2 } ", "xabyabz\n"},
        {"BEGIN { FS = \"|\" } { print $2 } BEGIN { FS2 = \".\" }", "a|b\n"},
        {"BEGIN { FS = \".\" } { print $2 }", "a.b\n"},
        {"BEGIN { FS = \"\\\\.\" } { print $2 }", "a.b\n"},
        {"{ FS = \":\"; print $1 }", "a:b c\nd:e f\n"},
        {"{ print NF \":\" $2 }", "a\tb\n"},
        {"BEGIN { RS = \"\" } { print NR \": \" $0 \"|\" NF } END { print NR }", "\n\na b\nc\n\n\n\nd\ne f\n\n"},
        {"BEGIN { RS = \"\" } { for (i = 1; i <= NF; i++) printf \"[%s]\", $i; print \"\" }", "a b\nc d\n\ne\n"},
        {"BEGIN { RS = \";\" } { print NR \": [\" $0 \"]\" }", "a;b;c\n"},
        {"BEGIN { RS = \"x\" } { print NR \":\" $0 }", "axbxc"},
        {"{ print NR \": [\" $0 \"]\" }", "no newline at end"},
        {"{ print NR \": [\" $0 \"]\" }", "\n\n\n"},
        {"END { print NR, $0, NF }", "a b\nc d e\n"},
        {"{ print NR, FNR }", "a\nb\n"},
    }));
}

TEST(Awk, BuiltinsLikePeers)
{
    expect_like_peers(programs({
        {"BEGIN { print substr(\"hello\", 2), substr(\"hello\", 0, 2), substr(\"hello\", 10) \"|\", substr(\"hello\", 2, 100) }", ""},
        {"BEGIN { s = \"hello\"; print substr(s, 0) \"|\" substr(s, 1.5) \"|\" substr(s, 1.49, 2) \"|\" "
         "substr(s, 2, 1.5) \"|\" substr(s, 2.5, 2) \"|\" substr(s, 3, 0) \"|\" substr(s, 2, -1) }",
         ""},
        {"BEGIN { print index(\"foobar\", \"bar\"), index(\"foo\", \"x\"), (index(\"abc\", \"bc\") == 2) }", ""},
        {"BEGIN { s = \"banana\"; print match(s, /an+/), RSTART, RLENGTH; print match(s, /x/), RSTART, RLENGTH }", ""},
        {"BEGIN { print match(\"aaa\", /b*/), RSTART, RLENGTH; print match(\"xaaa\", /a+$/), RSTART, RLENGTH; r = \"a+\"; print match(\"baaa\", r), RLENGTH }",
         ""},
        {"BEGIN { n = split(\"a:b:c\", arr, \":\"); print n, arr[3]; print split(\"a.b.c\", arr, \".\"), split(\"abc\", arr, \"\"), arr[2] }", ""},
        {"BEGIN { print split(\"  a b  \", a), a[1]; print split(\"a  b\", a, / /), a[2] \"|\"; print split(\"a1b22c\", a, /[0-9]+/), a[3] }", ""},
        {"BEGIN { print split(\":a:\", a, \":\"), \"[\" a[1] \"]\" \"[\" a[3] \"]\"; print split(\"\", a), (1 in a) }", ""},
        {"BEGIN { split(\"10 9\", a); print (a[1] > a[2]); n = split(\"abc\", a, \"b\"); print n, a[1], a[2] }", ""},
        {"BEGIN { s = \"hello world\"; gsub(/o/, \"0\", s); print s; sub(/l+/, \"L\", s); print s }", ""},
        {"BEGIN { s = \"abxd\"; gsub(/x*/, \"-\", s); print s; s = \"hello\"; gsub(/l*/, \"X\", s); print s }", ""},
        {"BEGIN { s = \"banana\"; print gsub(/a/, \"[&]\", s), s; s = \"banana\"; gsub(/a/, \"\\\\&\", s); print s }", ""},
        {"BEGIN { s = \"aaa\"; gsub(/a/, \"\\\\\\\\&\", s); print s; s = \"aaa\"; gsub(/a/, \"\\\\\\\\\\\\&\", s); print s; "
         "s = \"abc\"; sub(/b/, \"\\\\q\", s); print s }",
         ""},
        {"BEGIN { s = \"foo bar\"; gsub(/^/, \">\", s); print s; s = \"aaa\"; gsub(/$/, \"<\", s); print s; s = \"abc\"; gsub(\"\", \"-\", s); print s }",
         ""},
        {"BEGIN { s = \"a.b.c\"; gsub(\".\", \"-\", s); print s; s = \"a.b.c\"; gsub(/\\./, \"-\", s); print s; s = \"x\"; print gsub(/y/, \"z\", s), s }",
         ""},
        {"{ n = gsub(/a/, \"b\"); print n, $0, NF; gsub(/b/, \"B\", $2); print; sub(/q/, \"Q\", $2); print \"[\" $0 \"]\", NF }",
         "banana bandana\n"},
        {"{ gsub(/[aeiou]/, \"<&>\"); print; sub(/^ +/, \"\"); print \"[\" $0 \"]\" }", "   education\n"},
        {"BEGIN { print tolower(\"ABC def\"), toupper(\"abc DEF\"), toupper(123), length(toupper(\"abc\")) }", ""},
        {"BEGIN { s = \"The Quick\"; print toupper(substr(s, 1, 1)) tolower(substr(s, 2)) }", ""},
    }));
}

TEST(Awk, FunctionsLikePeers)
{
    expect_like_peers(programs({
        {"function f(a, b) { a[1] = \"x\"; b = 5; return b * 2 } BEGIN { r = f(arr, q); print r, arr[1], q \"\" }", ""},
        {"function fib(n) { return n < 2 ? n : fib(n-1) + fib(n-2) } BEGIN { print fib(20) }", ""},
        {"function g(a) { a = 5; return a } BEGIN { print g(), g(1) }", ""},
        {"function h(a, b) { b[1] = a; return b[1] } BEGIN { print h(3) }", ""},
        {"function rec(n, arr) { if (n == 0) return 0; arr[n] = n; return n + rec(n - 1, arr) } BEGIN { print rec(5, q), q[5] }",
         ""},
        {"function r(n,   loc) { loc = n * 2; if (n > 0) r(n - 1); return loc } BEGIN { print r(3) }", ""},
        {"function cnt(a,  k, n) { for (k in a) n++; return n } BEGIN { z[1]; z[2]; print cnt(z) }", ""},
        {"function f(x) { x[1]++ } BEGIN { f(a); f(a); print a[1] }", ""},
        {"function qs(A, lo, hi,   i, last) { if (lo >= hi) return; last = lo; for (i = lo + 1; i <= hi; i++) "
         "if (A[i] < A[lo]) swap(A, ++last, i); swap(A, lo, last); qs(A, lo, last - 1); qs(A, last + 1, hi) }\n"
         "function swap(A, i, j,  t) { t = A[i]; A[i] = A[j]; A[j] = t }\n"
         "{ a[NR] = $1 } END { qs(a, 1, NR); for (i = 1; i <= NR; i++) print a[i] }",
         "5\n3\n9\n1\n7\n"},
        {"function f() { exit 5 } BEGIN { f(); print \"not reached\" }", ""},
        {"function f(n) { return n ? f(n-1) \"x\" : \"\" } BEGIN { print f(10) }", ""},
        {"function p(s) { print s } BEGIN { p(\"x\"); p() }", ""},
    }));
}

TEST(Awk, InputOutputLikePeers)
{
    temp_dir t;
    write_file(t / "f1", "l1\nl2\n");
    write_file(t / "f1b", "x1\n");
    expect_like_peers(programs({
        {"BEGIN { while ((getline line < \"f1\") > 0) n++; print n, line; print (getline x < \"nonexistent\") }", ""},
        {"BEGIN { \"echo hello\" | getline x; print x; close(\"echo hello\"); \"echo hello\" | getline y; print y }", ""},
        {"BEGIN { \"echo a b\" | getline; print $2, NF, NR; \"echo q\" | getline v; print v, NR; print (\"echo q\" | getline v) }", ""},
        {"BEGIN { cmd = \"printf 'a\\\\nb\\\\n'\"; while ((cmd | getline line) > 0) print \"got \" line; close(cmd) }", ""},
        {"BEGIN { getline; print \"got\", $0, NR; getline x; print \"x\", x, NR }", "one\ntwo\n"},
        {"{ print; getline; print \"after\", $0 }", "1\n2\n3\n"},
        {"{ getline x; print $0 \"-\" x }", "1\n2\n3\n"},
        {"{ while ((getline line) > 0) n++ } END { print n, NR }", "a\nb\nc\n"},
        {"BEGIN { getline < \"f1\"; print $0, NF, NR }", ""},
        {"BEGIN { printf \"a\" > \"out1\"; printf \"b\" > \"out1\"; close(\"out1\"); getline l < \"out1\"; print l }", ""},
        {"BEGIN { printf \"\" > \"out2\"; close(\"out2\"); print \"x\" >> \"out2\"; close(\"out2\"); print \"y\" >> \"out2\"; close(\"out2\"); while ((getline l < \"out2\") > 0) print l }",
         ""},
        {"{ sum[$1] += $2 } END { for (k in sum) print k, sum[k] | \"sort\"; close(\"sort\"); print \"done\" }", "a 1\nb 2\na 3\n"},
        {"BEGIN { print \"b\" | \"sort\"; print \"a\" | \"sort\"; close(\"sort\"); print \"c\" }", ""},
        {"BEGIN { print \"p1\" | \"cat\"; print \"p2\" | \"cat\"; close(\"cat\"); print \"after\" }", ""},
        {"BEGIN { print 1; system(\"echo 2\"); print 3; print 4 | \"cat\"; close(\"cat\"); print 5 }", ""},
        {"BEGIN { print \"x\"; system(\"\"); print \"y\"; print system(\"true\") }", ""},
        {"BEGIN { print \"a\" > \"/dev/stderr\"; print \"to stdout\" > \"/dev/stdout\"; printf \"%s\", \"no newline\" }", ""},
        {"BEGIN { OFS = \":\"; ORS = \"|\"; print \"a\", \"b\"; print \"c\" }", ""},
        {"BEGIN { print 1; fflush(); system(\"echo 2\"); print 3 }", ""},
        {"BEGIN { print length(ENVIRON[\"TZ\"]), ENVIRON[\"LC_ALL\"] }", ""},
    }),
                      t.path);
}

TEST(Awk, CommandLineLikePeers)
{
    temp_dir t;
    write_file(t / "fa", "a:b\nc:d\n");
    write_file(t / "fb", "1 2\n");
    write_file(t / "ft", "a\tb c\n");
    write_file(t / "p1", "BEGIN { x = 1 }\n");
    write_file(t / "p2", "BEGIN { print x + 1 }\nEND { print NR }\n");
    expect_like_peers({
        {{"-F:", "{ print $2, FILENAME, FNR, NR }", "fa", "fb"}},
        {{"-F", ":", "{ print $1 }", "fa"}},
        {{"-v", "x=5", "-v", "y=a\\tb", "BEGIN { print x, y; print (x == 5.0) }"}},
        {{"{ print v, $0 }", "v=1", "fb", "v=2", "fb"}},
        {{"BEGIN { for (i = 0; i < ARGC; i++) if (i) print i, ARGV[i]; print ARGC }", "a", "b c"}},
        {{"END { print v, NR }", "fb", "v=7"}},
        {{"{ print v }", "v=a\\nb"}, "line\n"},
        {{"-F", "\\t", "{ print $2 }", "ft"}},
        {{"-F", "|", "{ print $2 }", "fa"}},
        {{"-F", " ", "{ print $2, NF }"}, "  a   b \n"},
        {{"-F", "[:,]+", "{ print $2, NF }"}, "a:,b,c\n"},
        {{"-F", "\\\\|", "{ print $2 }"}, "x|y\n"},
        {{"-f", "p1", "-f", "p2", "fb"}},
        {{"--", "{ print }", "fb"}},
        {{"{ print }", "fb", "-", "fb"}, "middle\n"},
        {{"BEGIN { ARGV[1] = \"\"; ARGV[2] = \"fb\"; ARGC = 3 } { print FILENAME, $0 }", "nonexistent"}},
        {{"BEGIN { exit 3 } END { print \"end\" }"}},
        {{"BEGIN { exit } END { exit 4 }"}},
        {{"{ exit NR + 1 }"}, "a\nb\n"},
        {{"{ print }", "nonexistent"}},
        {{"{ if (NR == 2) next; print }"}, "a\nb\nc\n"},
    },
                      t.path);
}

// Behaviour where this awk goes its own way: the mends (64-bit
// integer conversions, rand below 1), the extensions (IGNORECASE, gensub,
// the bit functions, strftime), and the rules its own design fixes
// (index of an empty string is 0, missing printf arguments are empty,
// '*' in printf is refused, the default field separator is any white space).
TEST(Awk, OwnRules)
{
    temp_dir t;
    write_file(t / "ab", "joined name\n");
    write_file(t / "prog.awk", "BEGIN {\n  print 1\n  x = 1 % 0\n}\n");
    expect_cases({
        {{"BEGIN { printf \"%d %i %x %o %d\\n\", 2^53, -2^40, 2^40, 2^33, 1e30 }"}, "",
         "9007199254740992 -1099511627776 10000000000 100000000000 1000000000000000019884624838656\n"},
        {{"BEGIN { printf \"%x %o %u %c\\n\", -1, -1, -1, 256 + 65 }"}, "",
         "ffffffffffffffff 1777777777777777777777 18446744073709551615 A\n"},
        {{"BEGIN { print int(2^40), 2^40 % 7, 1e20 % 3, -2^53 % 1000, int(-1e30) }"}, "",
         "1099511627776 2 1 -992 -1e+30\n"},
        {{"BEGIN { print 2^31, 2^53, 2^63, -2^31 - 1, 100000000000000000000 \"\", 1e30 }"}, "",
         "2147483648 9007199254740992 9223372036854775808 -2147483649 100000000000000000000 1e+30\n"},
        {{"BEGIN { for (i = 0; i < 200000; i++) { r = rand(); if (r >= 1 || r < 0) bad++ } print bad + 0 }"}, "", "0\n"},
        {{"BEGIN { print index(\"abc\", \"\"), index(\"\", \"\"), close(\"never opened\") }"}, "", "0 0 0\n"},
        {{"BEGIN { printf \"%d %s|\\n\", 1; printf \"a%\"; printf \"\\n\" }"}, "", "1 |\na%\n"},
        {{"BEGIN { printf \"%*d\\n\", 3, 4 }"}, "", "", 2},
        {{"{ print NF, $2 }"}, "a\vb\fc\rd\n", "4 b\n"},
        {{"BEGIN { IGNORECASE = 1; print \"ABC\" ~ /b/, \"ABC\" == \"abc\", index(\"ABC\", \"b\"); $0 = \"aXbxc\"; FS = \"x\"; $0 = $0; print NF }"},
         "", "1 1 2\n3\n"},
        {{"BEGIN { print gensub(/(a)(n)/, \"\\\\2\\\\1\", \"g\", \"banana\"), gensub(/a/, \"A\", 2, \"banana\") }"}, "",
         "bnanaa banAna\n"},
        {{"{ print gensub(/o/, \"0\", \"g\"), $0 }"}, "foo\n", "f00 foo\n"},
        {{"BEGIN { print and(12, 10), or(12, 10), xor(12, 10), compl(0), lshift(1, 4), rshift(256, 4), lshift(1, 32) }"}, "",
         "8 14 6 4294967295 16 16 0\n"},
        {{"BEGIN { print strftime(\"%Y-%m-%d %H:%M\", 86400 * 365), (systime() > 1e9), (length(strftime()) > 0) }"}, "",
         "1971-01-01 00:00 1 1\n"},
        {{"BEGIN { print srand(), (srand(3) > 1000) }"}, "", "1 1\n"},
        {{"BEGIN { getline x < \"a\" \"b\"; print x }"}, "", "joined name\n"},
        {{"BEGIN { \"exit 3\" | getline; print close(\"exit 3\"); print system(\"kill -9 $$\") }"}, "", "3\n265\n"},
        {{"BEGIN { ORS = \"\"; printf \"%c\", \"\"; print 1 }"}, "", std::string("\0" "1", 2)},
        {{"{ print length($0), $2 }"}, std::string("a\0b c\n", 6), "5 c\n"},
        {{"-W", "version", "BEGIN { print \"w\" }"}, "", "w\n"},
        {{"function f(a) { a[1] = 1 } BEGIN { f(x); print length(x), x[1] }"}, "", "1 1\n"},
        {{"BEGIN { x = " + std::string(1000, '(') + "1" + std::string(1000, ')') + "; print x }"}, "", "1\n"},
        {{"function f() { next } { if (NR == 2) f(); print }"}, "a\nb\nc\n", "a\nc\n"},
        {{"BEGIN { a[1]; a[2]; print length(a); delete a; print length(a) }"}, "", "2\n0\n"},
    },
                 t.path);
}

TEST(Awk, ErrorsReportTheLine)
{
    temp_dir t;
    write_file(t / "prog.awk", "BEGIN {\n  print 1\n  x = 1 % 0\n}\n");
    // Nesting that would run out of stack ends in a message instead.
    write_file(t / "deep1", "BEGIN { x = " + std::string(1000000, '(') + "1" + std::string(1000000, ')') + " }\n");
    write_file(t / "deep2", "BEGIN " + std::string(1000000, '{') + std::string(1000000, '}') + "\n");
    struct {
        std::vector<std::string> args;
        std::string err; // the message, or its start
    } cases[] = {
        {{"BEGIN { x = 1; y = x / 0 }"}, "awk: cmd. line:1: Division by zero\n"},
        {{"-f", "prog.awk"}, "awk: prog.awk:3: Division by zero\n"},
        {{"BEGIN {\n print 1 +\n}"}, "awk: cmd. line:2: Unexpected end of string\n"},
        {{"BEGIN { print 1"}, "awk: cmd. line:1: Unexpected end of string\n"},
        {{"BEGIN { x = = 1 }"}, "awk: cmd. line:1: Unexpected token\n"},
        {{"BEGIN { print \"abc }"}, "awk: cmd. line:1: Unexpected end of string\n"},
        {{"BEGIN { f() }"}, "awk: cmd. line:1: Call to undefined function\n"},
        {{"BEGIN { print substr(\"a\") }"}, "awk: cmd. line:1: Too few arguments for builtin\n"},
        {{"BEGIN { print \"x\" ~ /(/ }"}, "awk: cmd. line:1: xregcomp: "},
        {{"BEGIN { r = \"[\"; print \"x\" ~ r }"}, "awk: cmd. line:1: xregcomp: "},
        {{"{ print $(-1) }"}, "awk: cmd. line:1: Field index out of range\n"},
        {{"BEGIN { printf \"%k\", 1 }"}, "awk: cmd. line:1: Invalid format specifier\n"},
        {{"BEGIN { OFMT = \"%s\"; print 0.5 }"}, "awk: cmd. line:1: Invalid format specifier\n"},
        {{"function f(n) { return f(n + 1) } BEGIN { f(1) }"}, "awk: cmd. line:1: Function call nesting too deep\n"},
        {{"{ print }", "nonexistent"}, "awk: cmd. line:1: can't open 'nonexistent': No such file or directory\n"},
        {{"-f", "nonexistent"}, "awk: can't open 'nonexistent': No such file or directory\n"},
        {{"BEGIN { a[1] = 1; a = 2 }"}, "awk: cmd. line:1: Attempt to use array in a scalar context\n"},
        {{"BEGIN { return 1 }"}, "awk: cmd. line:1: Unexpected token\n"},
        {{"-f", "deep1"}, "awk: deep1:1: Expression nesting too deep\n"},
        {{"-f", "deep2"}, "awk: deep2:1: Statement nesting too deep\n"},
    };
    for (auto &c : cases) {
        run_result r = run_awk({}, {c.args, "x\n"}, t.path);
        EXPECT_EQ(r.status, 2) << show({c.args, ""});
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << show({c.args, ""}) << r.err;
    }
    for (auto &bad : std::vector<std::vector<std::string>>{{"awk"}, {"awk", "-v"}, {"awk", "-v", "1x=2", "BEGIN {}"}}) {
        run_result r = run(bad, {});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("Usage: awk"), std::string::npos) << r.err;
    }
}

// --- output buffering: full to a pipe, by line to a terminal.

// Waits until process pid blocks reading its standard input.
bool wait_reading_stdin(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    for (int i = 0; i < 3000; i++) {
        std::string s = read_file(path);
        // "0 0x0 ..." is read(0, ...) on x86-64; on 32-bit ARM read is 3.
        if (s.rfind("0 0x0 ", 0) == 0 || s.rfind("3 0x0 ", 0) == 0)
            return true;
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return false;
        usleep(10000);
    }
    return false;
}

TEST(Awk, OutputToAPipeIsBuffered)
{
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (!pid) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execl(kovanix_bin, "awk", "BEGIN { print \"early\" } { print }", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // Blocked on its input with a line printed: nothing has reached the pipe.
    ASSERT_TRUE(wait_reading_stdin(pid));
    int pending = -1;
    ASSERT_EQ(ioctl(out[0], FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 0);
    close(in[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        got.append(buf, size_t(n));
    close(out[0]);
    int st;
    waitpid(pid, &st, 0);
    EXPECT_EQ(got, "early\n");
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(Awk, OutputToATerminalGoesOutByLine)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    pid_t pid = fork();
    if (!pid) {
        setsid();
        int fd = open(slave.c_str(), O_RDWR);
        dup2(in[0], 0);
        dup2(fd, 1);
        close(in[1]);
        execl(kovanix_bin, "awk", "{ print \"got \" $0 }", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    ASSERT_EQ(write(in[1], "one\n", 4), 4);
    // The line shows while awk still waits for more input.
    std::string screen;
    while (screen.find("got one") == std::string::npos) {
        pollfd p = {master, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 60000), 0) << "no output on the terminal: " << screen;
        char buf[256];
        ssize_t n = read(master, buf, sizeof buf);
        ASSERT_GT(n, 0);
        screen.append(buf, size_t(n));
    }
    int st;
    EXPECT_EQ(waitpid(pid, &st, WNOHANG), 0);
    close(in[1]);
    waitpid(pid, &st, 0);
    close(master);
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

// --- generated programs on generated input, compared with the peers.

struct program_maker {
    std::mt19937 rng;
    explicit program_maker(unsigned seed) : rng(seed) {}
    int pick(int n) { return int(rng() % unsigned(n)); }
    std::string one(std::initializer_list<const char *> l) { return l.begin()[pick(int(l.size()))]; }
    std::string num(int n) { return std::to_string(pick(n)); }

    std::string leaf()
    {
        switch (pick(3)) {
        case 0: return one({"0", "1", "2", "3", "7", "10", "0.5", "2.25", "100", "1e2", "0.1"});
        case 1: return one({"\"a\"", "\"abc\"", "\"10\"", "\"\"", "\" x \"", "\"B\"", "\"2.0\"", "\"foo bar\""});
        }
        return one({"x", "y", "s", "n", "NR", "NF", "$0", "$1", "$2", "$3", "$NF", "a[\"k\"]", "a[x]", "a[1]"});
    }
    std::string regex() { return one({"/a/", "/^[0-9]+$/", "/[a-c]+/", "/x|y/", "/^$/", "/b.d/", "/[[:digit:]]/", "/o+/", "/^ab*c?$/"}); }
    std::string lvalue() { return one({"x", "y", "s", "n", "a[\"k\"]", "a[x]", "a[$1]", "$1", "$2", "$4"}); }
    std::string expr(int d)
    {
        if (d <= 0)
            return leaf();
        std::string a = expr(d - 1), b = expr(d - 1);
        switch (pick(22)) {
        case 0: return "(" + a + " + " + b + ")";
        case 1: return "(" + a + " - " + b + ")";
        case 2: return "(" + a + " * " + b + ")";
        case 3: return "(" + a + " / (" + b + " + 0 == 0 ? 4 : " + b + "))";
        case 4: return "(int(" + a + ") % (int(" + b + ") == 0 ? 7 : int(" + b + ")))";
        case 5: return "(-" + a + ")";
        case 6: return "(!" + a + ")";
        case 7: return "(" + a + ") (" + b + ")";
        case 8: return "(" + a + one({" < ", " <= ", " == ", " != ", " > ", " >= "}) + b + ")";
        case 9: return "(" + a + " ? " + b + " : " + expr(d - 1) + ")";
        case 10: return "(" + a + " && " + b + ")";
        case 11: return "(" + a + " || " + b + ")";
        case 12: return "(" + a + (pick(2) ? " ~ " : " !~ ") + regex() + ")";
        case 13: return "length(" + a + ")";
        case 14: return "substr(" + a + ", " + num(4) + ", " + num(5) + ")";
        case 15: return "index(" + a + ", \"" + one({"a", "1", "o", "b"}) + "\")";
        case 16: return one({"toupper(", "tolower("}) + a + ")";
        case 17: return "int(" + a + ")";
        case 18: return "(" + lvalue() + " = " + a + ")";
        case 19: return one({"(x++)", "(++n)", "(y--)"});
        case 20: return one({"2", "3", "0.5", "10"}) + "^" + num(4);
        }
        return "(" + a + " in a)";
    }
    // d: how deep statements may still nest; loops use counters of their depth.
    std::string statement(int d)
    {
        std::string i = "i" + std::to_string(d);
        switch (pick(d > 0 ? 13 : 8)) {
        case 0: case 1: return "print " + expr(2) + ", " + expr(1);
        case 2: return "printf " + one({"\"%d\\n\"", "\"%s\\n\"", "\"%.3s|\\n\"", "\"%x\\n\""}) + ", " + expr(2) +
                       (pick(2) ? "" : "; printf " + one({"\"%5.2f|%s\\n\"", "\"[%-4s][%3d]\\n\"", "\"%e %g\\n\""}) + ", " + expr(1) + ", " + expr(1));
        case 3: return lvalue() + " = " + expr(2);
        case 4: return lvalue() + one({" += ", " -= ", " *= "}) + expr(1);
        case 5: return one({"sub(", "gsub("}) + regex() + ", \"" + one({"&&", "x", "[&]", ""}) + "\", " + lvalue() + ")";
        case 6: return "n = split(" + expr(1) + ", p, \"" + one({" ", ":", "b", "0"}) + "\"); print n, p[1]";
        case 7: return "NF = " + std::to_string(1 + pick(4)) + "; print";
        case 8: return "if (" + expr(2) + ") { " + statement(d - 1) + " } else { " + statement(d - 1) + " }";
        case 9: return "for (" + i + " = 0; " + i + " < " + num(4) + "; " + i + "++) { " + statement(d - 1) + " }";
        case 10: return i + " = 0; while (" + i + "++ < " + num(3) + ") { " + statement(d - 1) + " }";
        case 11: return "t = 0; c = 0; for (k in a) { t += a[k]; c++ }; print t, c";
        }
        return "delete a[" + one({"x", "$1", "1", "\"k\"", "n"}) + "]; c = 0; for (k in a) c++; print c";
    }
    std::string block(int count)
    {
        std::string s = "{ ";
        for (int k = 0; k < count; k++)
            s += statement(2) + "; ";
        return s + "}";
    }
    std::string program()
    {
        std::string p;
        if (pick(3) == 0)
            p += "BEGIN { " + one({"OFS = \"-\"", "FS = \":\"", "x = 5", "s = \"B\"", "CONVFMT = \"%.2g\""}) + " }\n";
        for (int r = 1 + pick(3); r > 0; r--) {
            switch (pick(4)) {
            case 0: p += regex() + " "; break;
            case 1: p += expr(1) + " "; break;
            }
            p += block(1 + pick(3)) + "\n";
        }
        if (pick(2))
            p += "END " + block(1 + pick(2)) + "\n";
        return p;
    }
    std::string input()
    {
        std::string s;
        for (int l = pick(6); l > 0; l--) {
            if (pick(4) == 0)
                s += " ";
            for (int f = pick(6), first = 1; f > 0; f--, first = 0)
                s += (first ? "" : one({" ", "  ", "\t", ":", " : "})) +
                     one({"a", "b", "abc", "x", "foo", "bar", "B", "10", "9", "0", "-3", "2.5", "0.10", "1e2", "010", "bd", "y"});
            s += "\n";
        }
        return s;
    }
};

TEST(Awk, GeneratedProgramsLikePeers)
{
    signal(SIGPIPE, SIG_IGN);
    program_maker m(20240611);
    int compared = 0, disagreeing = 0;
    std::string example;
    for (int i = 0; i < 300; i++) {
        awk_case c{{m.program()}, m.input()};
        run_result ref = run_awk(peer_programs[0], c, "");
        bool agree = true;
        for (int p = 1; p < 3 && agree; p++) {
            run_result other = run_awk(peer_programs[p], c, "");
            agree = other.out == ref.out && other.status == ref.status;
        }
        if (!agree) { // the peers themselves differ: nothing to compare with
            disagreeing++;
            if (example.empty())
                example = show(c);
            continue;
        }
        compared++;
        run_result ours = run_awk({}, c, "");
        EXPECT_EQ(ours.out, ref.out) << "case " << i << ": " << show(c) << "\n" << ours.err;
        EXPECT_EQ(ours.status, ref.status) << "case " << i << ": " << show(c) << "\n" << ours.err;
    }
    printf("generated programs: %d compared, %d where the peers disagree (e.g. %s)\n", compared, disagreeing,
           example.c_str());
    EXPECT_GT(compared, 2 * disagreeing) << "the generator makes too many programs the peers disagree on";
}

} // namespace
