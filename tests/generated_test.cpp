// Generated comparisons with the standard tools: for each utility a small
// generator draws options from what it supports and random inputs (a fixed
// seed, so every run is the same), and each case runs through kovanix and
// through GNU coreutils: output and status must match. Where this system
// knowingly differs, the generator leaves the case out and says why.
#include "harness/harness.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct gen_case {
    std::vector<std::string> argv; // argv[0] is the applet and /usr/bin/ program
    std::string input;
};

struct generator {
    std::mt19937 rng;
    explicit generator(unsigned seed) : rng(seed) {}
    unsigned below(unsigned n) { return unsigned(rng() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
    int between(int lo, int hi) { return lo + int(below(unsigned(hi - lo + 1))); }
    template <typename T>
    const T &pick(const std::vector<T> &v) { return v[below(unsigned(v.size()))]; }
    std::string pick_str(const std::vector<std::string> &v) { return pick(v); }
    // Lines of blank-separated fields drawn from words, numbers and blanks.
    std::string text(unsigned lines, bool numbers = true)
    {
        static const std::vector<std::string> words = {
            "apple", "Apple", "banana", "b", "B", "zeta", "a b", "", "x\ty", "Mar", "jan", "DEC", "1.5", "-3",
            "10", "2", "+4", "0x1f", "1e3", "  lead", "trail ", "1K", "2M", "3G", "v1.10", "v1.9", "__", "%"};
        std::string s;
        for (unsigned i = 0; i < lines; i++) {
            unsigned fields = below(5);
            for (unsigned f = 0; f < fields; f++) {
                if (f)
                    s += chance(20) ? "\t" : chance(10) ? "  " : " ";
                s += numbers && chance(30) ? std::to_string(between(-200, 200)) : pick(words);
            }
            s += '\n';
        }
        if (chance(20))
            s += "last line without newline";
        return s;
    }
    std::string bytes(unsigned n)
    {
        std::string s;
        for (unsigned i = 0; i < n; i++)
            s += char(chance(60) ? 'a' + below(8) : chance(50) ? below(256) : "\n \t0"[below(4)]);
        return s;
    }
};

std::string shown(const gen_case &c)
{
    std::string s;
    for (auto &a : c.argv)
        s += "'" + a + "' ";
    std::string in = c.input.substr(0, 200);
    return s + "<<< [" + in + (c.input.size() > 200 ? "..." : "") + "]";
}

// Runs every case through both; at most a few differences are reported.
void compare_all(const std::vector<gen_case> &cases, const std::vector<std::string> &env = {"LC_ALL=C"},
                 const std::string &cwd = "", bool compare_stderr = false)
{
    signal(SIGPIPE, SIG_IGN);
    int reported = 0;
    for (auto &c : cases) {
        run_options o{.input = c.input, .env = env, .cwd = cwd};
        auto ours = run(c.argv, o);
        o.program = "/usr/bin/" + c.argv[0];
        auto ref = run(c.argv, o);
        bool same = ours.out == ref.out && ours.status == ref.status && ours.err.empty() == ref.err.empty() &&
                    (!compare_stderr || ours.err == ref.err);
        if (!same && reported++ < 5) {
            ADD_FAILURE() << shown(c) << "\nours:   status " << ours.status << " out [" << ours.out.substr(0, 400)
                          << "] err [" << ours.err << "]\ntheirs: status " << ref.status << " out ["
                          << ref.out.substr(0, 400) << "] err [" << ref.err << "]";
        }
    }
}

TEST(Generated, Sort)
{
    generator g(1301);
    std::vector<gen_case> cases;
    // -M and -V are left out: their edge rules (month names with blanks,
    // version strings with odd suffixes) are GNU's own refinements.
    const std::vector<std::string> flags = {"-b", "-d", "-f", "-i", "-n", "-r", "-u", "-s", "-g", "-h", "-z"};
    for (int i = 0; i < 60; i++) {
        gen_case c{{"sort"}, g.text(g.below(25))};
        for (unsigned n = g.below(3); n--;)
            c.argv.push_back(g.pick(flags));
        if (g.chance(40))
            c.argv.push_back(g.chance(50) ? "-t " : "-t\t");
        for (unsigned n = g.below(3); n--;) {
            std::string k = std::to_string(g.between(1, 3));
            if (g.chance(30))
                k += "." + std::to_string(g.between(1, 3));
            if (g.chance(30))
                k += std::string(1, "bnrfg"[g.below(5)]);
            if (g.chance(50))
                k += "," + std::to_string(g.between(1, 4));
            c.argv.push_back("-k" + k);
        }
        cases.push_back(c);
    }
    compare_all(cases);
}

TEST(Generated, Cut)
{
    generator g(1302);
    std::vector<gen_case> cases;
    auto list = [&] {
        std::string l;
        for (unsigned n = 1 + g.below(3); n--;) {
            if (!l.empty())
                l += ",";
            int a = g.between(1, 6), b = a + g.between(0, 4);
            switch (g.below(4)) {
            case 0: l += std::to_string(a); break;
            case 1: l += std::to_string(a) + "-" + std::to_string(b); break;
            case 2: l += "-" + std::to_string(b); break;
            default: l += std::to_string(a) + "-"; break;
            }
        }
        return l;
    };
    for (int i = 0; i < 60; i++) {
        gen_case c{{"cut"}, g.text(g.below(12))};
        switch (g.below(3)) {
        case 0: c.argv.push_back("-b" + list()); break;
        case 1: c.argv.push_back("-c" + list()); break;
        default:
            c.argv.push_back("-f" + list());
            if (g.chance(60))
                c.argv.push_back(g.chance(50) ? "-d " : "-d,");
            if (g.chance(30))
                c.argv.push_back("-s");
            break;
        }
        if (g.chance(20))
            c.argv.push_back("--complement");
        cases.push_back(c);
    }
    compare_all(cases);
}

TEST(Generated, Tr)
{
    generator g(1303);
    std::vector<gen_case> cases;
    const std::vector<std::string> pieces = {"a-z", "A-Z", "0-9", "[:alpha:]", "[:digit:]", "[:space:]",
                                             "[:punct:]", "[:upper:]", "[:lower:]", "abc", "xyz", "\\n",
                                             "\\t", "\\\\", "\\101", "[=a=]", "e", " ", "-", "aa"};
    auto set = [&] {
        std::string s;
        for (unsigned n = 1 + g.below(3); n--;)
            s += g.pick(pieces);
        return s;
    };
    for (int i = 0; i < 60; i++) {
        gen_case c{{"tr"}, g.text(g.below(10)) + g.bytes(g.below(40))};
        switch (g.below(4)) {
        case 0: // translate; case classes only where both sets line up
            c.argv.push_back(set());
            if (g.chance(40)) {
                std::string t = std::string(1, char('a' + g.below(26)));
                c.argv.push_back(g.chance(50) ? "[" + t + "*]" : "[" + t + "*" + std::to_string(g.between(1, 5)) + "]" + set());
            } else {
                c.argv.push_back("a-j");
            }
            if (g.chance(30))
                c.argv.insert(c.argv.begin() + 1, g.chance(50) ? "-t" : "-s");
            break;
        case 1: c.argv = {"tr", "-d", set()}; break;
        case 2: c.argv = {"tr", "-s", set()}; break;
        default: c.argv = {"tr", g.chance(50) ? "-cd" : "-cs", set()}; break;
        }
        // Case classes translate only onto each other, in the same place.
        bool classes = false;
        for (size_t k = 2; k < c.argv.size(); k++)
            classes |= c.argv[k].find("[:upper:]") != std::string::npos || c.argv[k].find("[:lower:]") != std::string::npos;
        if (classes && c.argv.size() > 2 && c.argv[1][0] != '-')
            continue;
        cases.push_back(c);
    }
    compare_all(cases);
}

TEST(Generated, Od)
{
    generator g(1304);
    std::vector<gen_case> cases;
    const std::vector<std::string> types = {"a", "c", "d1", "d2", "d4", "d8", "o1", "o2", "o4", "u1", "u2",
                                            "u4", "u8", "x1", "x2", "x4", "x8", "f4", "f8", "dC", "xS", "uL",
                                            "x1z", "d2z", "fD"};
    for (int i = 0; i < 60; i++) {
        gen_case c{{"od"}, g.bytes(g.below(70))};
        for (unsigned n = g.below(3); n--;)
            c.argv.push_back("-t" + g.pick(types));
        if (g.chance(40))
            c.argv.push_back(std::string("-A") + "doxn"[g.below(4)]);
        if (g.chance(30))
            c.argv.push_back("-j" + std::to_string(g.below(20)));
        if (g.chance(30))
            c.argv.push_back("-N" + std::to_string(g.below(40)));
        if (g.chance(20))
            c.argv.push_back("-v");
        if (g.chance(20))
            c.argv.push_back("-w" + std::to_string(8 * g.between(1, 4)));
        if (g.chance(15))
            c.argv.push_back(std::string("-") + "bcdosx"[g.below(6)]);
        cases.push_back(c);
    }
    // Repeated lines and the traditional offset operand.
    cases.push_back({{"od", "-c"}, std::string(100, 'a')});
    cases.push_back({{"od", "-c", "+010"}, g.bytes(40)});
    cases.push_back({{"od", "-x", "+0x8"}, g.bytes(40)});
    compare_all(cases);
}

TEST(Generated, Wc)
{
    generator g(1305);
    std::vector<gen_case> cases;
    const std::vector<std::string> opts = {"-c", "-l", "-w", "-m", "-L"};
    for (int i = 0; i < 50; i++) {
        gen_case c{{"wc"}, g.chance(50) ? g.text(g.below(20)) : g.bytes(g.below(200))};
        for (unsigned n = g.below(3); n--;)
            c.argv.push_back(g.pick(opts));
        cases.push_back(c);
    }
    compare_all(cases);
    // Characters and widths of UTF-8 text, in a UTF-8 locale.
    std::vector<gen_case> utf8;
    const std::vector<std::string> chars = {"a", " ", "\n", "\xc3\xa9", "\xe4\xb8\xad", "\xe2\x80\x83", "\t",
                                            "\xf0\x9f\x98\x80", "\xff", "\xc3"};
    for (int i = 0; i < 20; i++) {
        gen_case c{{"wc", g.pick(opts)}, ""};
        for (unsigned n = g.below(40); n--;)
            c.input += g.pick(chars);
        utf8.push_back(c);
    }
    compare_all(utf8, {"LC_ALL=C.UTF-8"});
}

TEST(Generated, Uniq)
{
    generator g(1306);
    std::vector<gen_case> cases;
    const std::vector<std::string> opts = {"-c", "-d", "-u", "-i", "-D", "-f1", "-s2", "-w3", "-f2", "-s1"};
    const std::vector<std::string> lines = {"a", "a", "A", "b", "b b", "b  b", " b", "c x", "d x", "x", "", "ab", "aB"};
    for (int i = 0; i < 60; i++) {
        gen_case c{{"uniq"}, ""};
        for (unsigned n = g.below(15); n--;)
            c.input += g.pick(lines) + "\n";
        for (unsigned n = g.below(3); n--;)
            c.argv.push_back(g.pick(opts));
        // -D with -c means nothing in GNU uniq (an error); left out.
        bool D = false, cc = false;
        for (auto &a : c.argv) {
            D |= a == "-D";
            cc |= a == "-c";
        }
        if (D && cc)
            continue;
        cases.push_back(c);
    }
    compare_all(cases);
}

TEST(Generated, HeadTail)
{
    generator g(1307);
    temp_dir t;
    write_file(t / "f1", g.text(30));
    write_file(t / "f2", g.text(5) + "no newline");
    std::vector<gen_case> cases;
    for (int i = 0; i < 60; i++) {
        bool head = g.chance(50);
        gen_case c{{head ? "head" : "tail"}, g.text(g.below(40))};
        std::string n = std::to_string(g.below(12));
        const char *units = g.chance(50) ? "-n" : "-c";
        const char *sign = head ? (g.chance(30) ? "-" : "") : (g.chance(30) ? "+" : "");
        c.argv.push_back(std::string(units) + sign + n);
        if (g.chance(30)) {
            c.argv.push_back("f1");
            if (g.chance(50))
                c.argv.push_back("f2");
            if (g.chance(30))
                c.argv.push_back(g.chance(50) ? "-q" : "-v");
        }
        cases.push_back(c);
    }
    compare_all(cases, {"LC_ALL=C"}, t.path);
}

TEST(Generated, Expr)
{
    generator g(1308);
    std::vector<gen_case> cases;
    // Numbers stay small: GNU expr computes with numbers of any size, this
    // one with 64 bits, and reports what does not fit.
    auto number = [&] { return std::to_string(g.between(-30, 30)); };
    const std::vector<std::string> strings = {"abc", "", "a", "Abc", "hello", "10", "-3", "0", "x y"};
    const std::vector<std::string> ops = {"+", "-", "*", "/", "%", "<", "<=", "=", "!=", ">", ">=", "|", "&"};
    for (int i = 0; i < 80; i++) {
        gen_case c{{"expr"}, ""};
        switch (g.below(6)) {
        case 0:
        case 1: {
            c.argv.push_back(number());
            for (unsigned n = 1 + g.below(3); n--;) {
                c.argv.push_back(g.pick(ops));
                c.argv.push_back(g.chance(80) ? number() : g.pick(strings));
            }
            break;
        }
        case 2:
            c.argv.insert(c.argv.end(), {g.pick(strings), g.pick(ops), g.pick(strings)});
            break;
        case 3:
            c.argv.insert(c.argv.end(), {"substr", g.pick(strings), std::to_string(g.between(-1, 6)),
                                         std::to_string(g.between(-1, 6))});
            break;
        case 4:
            if (g.chance(50))
                c.argv.insert(c.argv.end(), {"index", g.pick(strings), g.pick(strings)});
            else
                c.argv.insert(c.argv.end(), {"length", g.pick(strings)});
            break;
        default: {
            const std::vector<std::string> res = {"a*", "\\(.\\)", "[a-c]*", "h\\(.*\\)o", ".*", "x", "\\(a\\)\\(b\\)"};
            if (g.chance(50))
                c.argv.insert(c.argv.end(), {g.pick(strings), ":", g.pick(res)});
            else
                c.argv.insert(c.argv.end(), {"match", g.pick(strings), g.pick(res)});
            break;
        }
        }
        if (g.chance(10))
            c.argv.insert(c.argv.begin() + 1, {"("});
        if (c.argv.size() > 2 && c.argv[1] == "(")
            c.argv.push_back(")");
        cases.push_back(c);
    }
    compare_all(cases);
}

TEST(Generated, Seq)
{
    generator g(1309);
    std::vector<gen_case> cases;
    const std::vector<std::string> decimals = {"0.5", "1.25", "-0.5", "2.0", "0.1", "3", "-2", "1e1", "0.05"};
    for (int i = 0; i < 60; i++) {
        gen_case c{{"seq"}, ""};
        if (g.chance(25))
            c.argv.push_back("-w");
        if (g.chance(25))
            c.argv.push_back(g.chance(50) ? "-s," : "-s::");
        else if (g.chance(20) && c.argv.size() == 1)
            c.argv.push_back(g.pick_str({"-f%g", "-f%.2f", "-f%e", "-fx%03.1fy"}));
        bool dec = g.chance(30);
        int first = g.between(-10, 10), last = g.between(-10, 30);
        switch (g.below(3)) {
        case 0: c.argv.push_back(std::to_string(last)); break;
        case 1: c.argv.insert(c.argv.end(), {std::to_string(first), std::to_string(last)}); break;
        default: {
            int step = g.between(-4, 4);
            std::string inc = dec ? g.pick(decimals) : std::to_string(step ? step : 3);
            c.argv.insert(c.argv.end(), {std::to_string(first), inc, std::to_string(last)});
        }
        }
        cases.push_back(c);
    }
    // Beyond 64 bits: exact, as GNU seq counts such integers.
    cases.push_back({{"seq", "18446744073709551610", "18446744073709551620"}, ""});
    cases.push_back({{"seq", "18446744073709551615", "7", "18446744073709551680"}, ""});
    cases.push_back({{"seq", "9223372036854775800", "9223372036854775810"}, ""});
    compare_all(cases);
}

TEST(Generated, DateFormats)
{
    generator g(1310);
    std::vector<gen_case> cases;
    // Conversions with flags and widths as GNU date applies them. Left out:
    // flags and widths on the composite forms other than %D and %F (GNU
    // date passes some flags into their parts), on "%%" and on E and O
    // modifiers, where GNU's results follow no general rule.
    const std::string numeric = "CdegGHIjklmMqsSuUVwWyYz", text = "aAbBhpPZnt", composite = "cDFrRTxX";
    const std::vector<std::string> flags = {"", "", "_", "-", "0", "^", "#"};
    const std::vector<std::string> literal = {"", " ", "-", ":", "at ", "%%", "[", "%Ey", "%OH", "%:z", "%::z",
                                              "%:::z", "%N", "%3N", "%J"};
    const std::vector<std::string> times = {"@0", "@1700000000.123456789", "@-34560000", "@951782400",
                                            "@2000000000", "@1234567890"};
    for (int i = 0; i < 80; i++) {
        std::string fmt = "+";
        for (unsigned n = 1 + g.below(4); n--;) {
            fmt += g.pick(literal);
            unsigned kind = g.below(3);
            std::string letters = kind == 0 ? numeric : kind == 1 ? text : composite;
            char conv = letters[g.below(unsigned(letters.size()))];
            bool free_flags = kind < 2 || conv == 'D' || conv == 'F';
            fmt += "%";
            if (free_flags || g.chance(30)) {
                std::string f = free_flags ? g.pick(flags) : "";
                fmt += f;
                if (g.chance(40) && (free_flags || f.empty()))
                    fmt += std::to_string(g.between(1, 14));
            }
            fmt += conv;
        }
        cases.push_back({{"date", "-d", g.pick(times), fmt}, ""});
    }
    // A third of the cases in each of three zones (one with half hours).
    const char *zones[] = {"TZ=UTC0", "TZ=America/New_York", "TZ=Asia/Kolkata"};
    for (int z = 0; z < 3; z++) {
        std::vector<gen_case> part;
        for (size_t k = size_t(z); k < cases.size(); k += 3)
            part.push_back(cases[k]);
        compare_all(part, {"LC_ALL=C", zones[z]});
    }
}

TEST(Generated, Dd)
{
    generator g(1311);
    std::vector<gen_case> cases;
    const std::vector<std::string> convs = {"lcase", "ucase", "swab", "block", "unblock", "ascii", "ebcdic",
                                            "sync", "notrunc", "noerror"};
    for (int i = 0; i < 50; i++) {
        gen_case c{{"dd", "status=noxfer"}, g.chance(50) ? g.text(g.below(10)) : g.bytes(g.below(90))};
        if (g.chance(40))
            c.argv.push_back("bs=" + std::to_string(g.between(1, 9)));
        if (g.chance(50))
            c.argv.push_back("ibs=" + std::to_string(g.between(1, 9)));
        if (g.chance(50))
            c.argv.push_back("obs=" + std::to_string(g.between(1, 9)));
        if (g.chance(40))
            c.argv.push_back("cbs=" + std::to_string(g.between(1, 8)));
        if (g.chance(20))
            c.argv.push_back("count=" + std::to_string(g.between(0, 6)));
        if (g.chance(20))
            c.argv.push_back("skip=" + std::to_string(g.between(0, 4)));
        std::string conv;
        for (unsigned n = g.below(3); n--;)
            conv += (conv.empty() ? "" : ",") + g.pick(convs);
        // Conflicting pairs end in an error the same way; keep a few.
        if (!conv.empty())
            c.argv.push_back("conv=" + conv);
        cases.push_back(c);
    }
    // bs= sets both sizes wherever ibs= and obs= stand.
    cases.push_back({{"dd", "status=noxfer", "ibs=2", "obs=3", "bs=4"}, g.bytes(30)});
    cases.push_back({{"dd", "status=noxfer", "bs=4", "ibs=2", "conv=ucase"}, g.bytes(30)});
    compare_all(cases, {"LC_ALL=C"}, "", true);
}

// chmod's mode algebra on files and directories against GNU chmod, each
// generated mode applied to the same set of starting modes. Left out: the
// sticky bit (this system's "o" class holds none of it, GNU's does) and
// set-id bits on directories (GNU keeps a directory's set-id bits unless
// the mode names them). Empty clauses are skipped here and refused by
// GNU, so none are generated.
TEST(Generated, ChmodModes)
{
    generator g(1312);
    temp_dir t;
    std::vector<std::string> modes;
    const std::vector<std::string> who = {"", "", "u", "g", "o", "a", "ug", "go", "uo", "ugo"};
    const std::vector<std::string> ops = {"+", "-", "="};
    for (int i = 0; i < 70; i++) {
        std::string m;
        if (g.chance(15)) {
            char buf[8];
            snprintf(buf, sizeof buf, "%o", g.below(0777 + 1) | (g.chance(30) ? 04000 : 0));
            m = buf;
        } else {
            for (unsigned clauses = 1 + g.below(3); clauses--;) {
                if (!m.empty())
                    m += ",";
                m += g.pick(who);
                for (unsigned o = 1 + g.below(2); o--;) {
                    m += g.pick(ops);
                    if (g.chance(25)) {
                        m += "ugo"[g.below(3)];
                    } else {
                        for (unsigned p = g.below(4); p--;)
                            m += "rwxXs"[g.below(5)];
                    }
                }
            }
        }
        modes.push_back(m);
    }
    modes.push_back(""); // no mode at all: refused by both
    // Each mode gets two copies (ours, theirs) of files and directories of
    // these starting modes; all is set up, changed and read in a few scripts.
    const unsigned starts[] = {0, 0644, 0700, 0755, 0611, 04755, 02710, 0007, 0070, 0777};
    std::string dirs, files, subdirs;
    for (size_t i = 0; i < modes.size(); i++) {
        const std::string &m = modes[i];
        bool dir_ok = m.find('s') == std::string::npos && !(m[0] >= '0' && m[0] <= '9' && std::stoul(m, nullptr, 8) > 0777);
        for (const char *side : {"a", "b"}) {
            std::string d = std::to_string(i) + side;
            dirs += " " + d;
            for (unsigned st : starts) {
                char o[8];
                snprintf(o, sizeof o, "%o", st);
                files += " " + d + "/f" + o;
                if (dir_ok && !(st & 06000))
                    subdirs += " " + d + "/d" + o;
            }
        }
    }
    std::string setup = "umask 022; mkdir" + dirs + " && touch" + files + " && mkdir" + subdirs;
    for (unsigned st : starts) {
        char o[8];
        snprintf(o, sizeof o, "%o", st);
        setup += std::string(" && chmod ") + o + " */f" + o + (st & 06000 ? "" : std::string(" */d") + o);
    }
    ASSERT_EQ(host_sh(setup, {.cwd = t.path}).status, 0);
    std::string ours_cmd = "umask 022", theirs_cmd = "umask 022";
    for (size_t i = 0; i < modes.size(); i++) {
        std::string n = std::to_string(i);
        ours_cmd += std::string("; '") + kovanix_bin + "' chmod -- '" + modes[i] + "' " + n + "a/*; echo " + n + " $?";
        theirs_cmd += "; chmod -- '" + modes[i] + "' " + n + "b/*; echo " + n + " $?";
    }
    auto ours = host_sh(ours_cmd, {.cwd = t.path});
    auto theirs = host_sh(theirs_cmd, {.cwd = t.path});
    EXPECT_EQ(ours.out, theirs.out) << "exit statuses";
    auto ours_state = host_sh("for d in *a; do stat -c \"${d%a} %n %a\" $d/*; done | sed 's|a/| |'", {.cwd = t.path});
    auto theirs_state = host_sh("for d in *b; do stat -c \"${d%b} %n %a\" $d/*; done | sed 's|b/| |'", {.cwd = t.path});
    std::istringstream a(ours_state.out), b(theirs_state.out);
    int reported = 0;
    for (std::string la, lb; std::getline(a, la) && std::getline(b, lb);) {
        if (la != lb && reported++ < 5)
            ADD_FAILURE() << "chmod " << modes[std::stoul(la)] << ": ours " << la << ", theirs " << lb;
    }
    EXPECT_EQ(std::count(ours_state.out.begin(), ours_state.out.end(), '\n'),
              std::count(theirs_state.out.begin(), theirs_state.out.end(), '\n'));
    // mkdir -m takes the same modes, from a=rwx, for a directory.
    for (const char *m : {"=+X", "a=rX", "u=u", "g=u-w", "o=,u+s", "go-rwx", "=r,+X"}) {
        auto ours = run({"mkdir", "-m", m, "ours"}, {.cwd = t.path});
        auto ref = run({"mkdir", "-m", m, "theirs"}, {.cwd = t.path, .program = "/usr/bin/mkdir"});
        EXPECT_EQ(ours.status, ref.status) << m;
        EXPECT_EQ(host_sh("stat -c %a ours", {.cwd = t.path}).out, host_sh("stat -c %a theirs", {.cwd = t.path}).out)
            << "mkdir -m " << m;
        host_sh("rmdir ours theirs", {.cwd = t.path});
    }
}

// printf is the shell's (as dash's), compared with GNU printf. Left out,
// where GNU knowingly differs: the escapes \x, \u, \U and \" and a \c in
// the format (GNU's extensions); flags that do not apply to a conversion
// ('#' on %d, '0' on %s) and a precision on %c (glibc ignores them, GNU
// refuses them); any flag, width or precision on %b (GNU takes none); %a
// and the digits of floating point values beyond double's (GNU computes
// in long double); the status of a bad directive (2 as in dash, GNU's 1);
// arguments left over by a format without conversions (GNU warns).
// Widths and precisions beyond int are refused here, where GNU takes a
// negative precision of any size as none and fails to write a width
// written in the format.
TEST(Generated, Printf)
{
    generator g(1313);
    std::vector<gen_case> cases;
    const std::vector<std::string> literal = {"a", "xyz", " ", "|", "-", "\\n", "\\t", "\\\\", "\\101", "\\0",
                                              "\\08", "\\1234", "\\e", "\\a", "\\q", "%%", "\\'", "\\?"};
    // The flags GNU accepts for each conversion.
    const std::vector<std::pair<std::string, std::string>> convs = {
        {"d", "-+ 0"}, {"i", "-+ 0"}, {"o", "-+ #0"}, {"u", "-+ 0"}, {"x", "-+ #0"}, {"X", "-+ #0"},
        {"e", "-+ #0"}, {"E", "-+ #0"}, {"f", "-+ #0"}, {"F", "-+ #0"}, {"g", "-+ #0"}, {"G", "-+ #0"},
        {"c", "-+ "}, {"s", "-+ "}, {"b", ""}};
    const std::vector<std::string> integers = {"0", "7", "-5", "+12", "255", "0x1f", "0X10", "010", "'a", "\"b",
                                               " 12", "12 ", "abc", "", "1.5", "-", "0x", "99999999999999999999",
                                               "-9223372036854775808", "18446744073709551615", "-1", "08"};
    // Exact in binary, or far from a rounding tie at the precisions drawn.
    const std::vector<std::string> reals = {"0", "2.5", "-3.75", "0.125", "1024", "1e3", "-0.5", "6.0625",
                                            "3.14159", "0.1", "1e-5", "0x10", "inf", "-inf", "nan", "-0", "abc",
                                            "1.5x", "'a", "", "123456.5"};
    const std::vector<std::string> texts = {"", "a", "hello", "a b", "%d", "-x", "\\n"};
    const std::vector<std::string> escaped = {"a\\tb", "\\0101", "\\101x", "x\\cy", "\\\\", "\\n", "\\e\\a",
                                              "\\08", "\\q", "\\01234", "plain", ""};
    for (int i = 0; i < 120; i++) {
        gen_case c{{"printf", ""}, ""};
        std::string &fmt = c.argv[1];
        std::vector<std::string> args;
        for (unsigned n = 1 + g.below(4); n--;) {
            if (g.chance(40)) {
                fmt += g.pick(literal);
                continue;
            }
            auto &[conv, allowed] = g.pick(convs);
            fmt += "%";
            if (conv != "b") {
                for (unsigned f = g.below(3); f--;)
                    fmt += allowed[g.below(unsigned(allowed.size()))];
                if (g.chance(20)) {
                    fmt += "*";
                    args.push_back(std::to_string(g.between(-8, 12)));
                } else if (g.chance(40)) {
                    fmt += std::to_string(g.between(0, 12));
                }
                if (conv != "c" && g.chance(40)) {
                    fmt += ".";
                    if (g.chance(25)) {
                        fmt += "*";
                        args.push_back(std::to_string(g.between(-3, 8)));
                    } else if (g.chance(80)) {
                        fmt += std::to_string(g.between(0, 8));
                    }
                }
            }
            fmt += conv;
            char k = conv[0];
            args.push_back(strchr("diouxX", k) ? g.pick(integers)
                           : strchr("eEfFgG", k) ? g.pick(reals)
                           : k == 'b'            ? g.pick(escaped)
                                                 : g.pick(texts));
        }
        // Missing arguments count as empty; more arguments use the format again.
        bool takes = !args.empty();
        if (g.chance(20) && !args.empty())
            args.pop_back();
        if (takes && g.chance(25)) {
            std::vector<std::string> again = args;
            args.insert(args.end(), again.begin(), again.end());
        }
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        cases.push_back(c);
    }
    // Widths and precisions from arguments at the edges of int.
    for (std::vector<std::string> a : {std::vector<std::string>{"a%*d|\\n", "4294967297", "7"},
                                       {"a%.*d|\\n", "2147483648", "0"}, {"%*d|%d\\n", "-12", "1", "2"},
                                       {"%*s|\\n", "x", "y"}, {"%.*s|\\n", "2147483647", "abc"}}) {
        a.insert(a.begin(), "printf");
        cases.push_back({a, ""});
    }
    compare_all(cases);
}

} // namespace
