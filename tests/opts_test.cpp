// The option parser: its rules language and the option sets of real applets.
#include "harness/harness.h"
#include "harness/in_process.h"

#include <cstdio>

namespace {

struct opts_fixture : ::testing::Test {
    void SetUp() override
    {
        reset_opt_globals();
        fflush(stderr);
    }
    void TearDown() override { reset_opt_globals(); }
};

using Opts = opts_fixture;

std::vector<std::string> list_items(str_list *l)
{
    std::vector<std::string> v;
    for (; l; l = l->next)
        v.emplace_back(l->data);
    return v;
}

TEST_F(Opts, Cp)
{
    const char *str = "pdRfilsarPHL";
    struct {
        std::vector<std::string> argv;
        uint32_t mask; // 0: usage expected
    } cases[] = {
        {{"cp", "-a", "x", "y"}, 128 | 1 | 2 | 4},
        {{"cp", "-P", "x", "y"}, 512 | 2},
        {{"cp", "-r", "x", "y"}, 256 | 4},
        {{"cp", "x", "-f", "y"}, 8}, // options are permuted
        {{"cp", "-l", "-s", "x", "y"}, 0},
        {{"cp", "-s", "-l", "x", "y"}, 0},
        {{"cp", "-z", "x", "y"}, 0},
    };
    for (auto &c : cases) {
        arg_vector a(c.argv);
        uint32_t mask = 0;
        int st = guarded([&] {
            opt_rules = "?:l--s:s--l:Pd:rR:apdR";
            mask = parse_opts(a.argc(), a.argv(), str);
        }, "false");
        if (c.mask) {
            EXPECT_EQ(st, -1) << c.argv[1];
            EXPECT_EQ(mask, c.mask) << c.argv[1];
            EXPECT_EQ(last_opt_mask, c.mask);
            EXPECT_EQ(a.argc() - optind, 2);
        } else {
            EXPECT_EQ(st, 1) << c.argv[1];
        }
    }
}

TEST_F(Opts, DateOptionalArgumentAndConflicts)
{
    struct {
        std::vector<std::string> argv;
        int status;
        const char *i_arg;
    } cases[] = {
        {{"date", "-I"}, -1, nullptr},
        {{"date", "-Iseconds"}, -1, "seconds"},
        {{"date", "-d", "x", "-s", "y"}, 1, nullptr},
        {{"date", "-R", "-I"}, 1, nullptr},
        {{"date", "-d"}, 1, nullptr}, // missing argument
    };
    for (auto &c : cases) {
        arg_vector a(c.argv);
        char *s = nullptr, *d = nullptr, *r = nullptr, *i = nullptr, *dd = nullptr;
        int st = guarded([&] {
            opt_rules = "?:d--s:s--d:R--I:I--R";
            parse_opts(a.argc(), a.argv(), "Rs:ud:r:I::D:", &s, &d, &r, &i, &dd);
        });
        EXPECT_EQ(st, c.status) << c.argv[1];
        if (st == -1) {
            EXPECT_STREQ(i, c.i_arg);
        }
    }
}

TEST_F(Opts, IdRequiresAndArgumentBound)
{
    struct {
        std::vector<std::string> argv;
        int status;
    } cases[] = {
        {{"id"}, -1},
        {{"id", "root"}, -1},
        {{"id", "-un"}, -1},
        {{"id", "-ru", "root"}, -1},
        {{"id", "-r"}, 1},
        {{"id", "-n"}, 1},
        {{"id", "-u", "-g"}, 1},
        {{"id", "a", "b"}, 1},
    };
    for (auto &c : cases) {
        arg_vector a(c.argv);
        int st = guarded([&] {
            opt_rules = "?1:?:u--g:g--u:r?ug:n?ug";
            parse_opts(a.argc(), a.argv(), "rnug");
        });
        EXPECT_EQ(st, c.status) << testing::PrintToString(c.argv);
    }
}

const struct option tar_long[] = {
    {"exclude", 1, nullptr, 'X'},
    {"files-from", 1, nullptr, 'T'},
    {"directory", 1, nullptr, 'C'},
    {nullptr, 0, nullptr, 0},
};

struct tar_result {
    int status = -1;
    uint32_t mask = 0;
    int t = 0, v = 0;
    std::string f, C;
    std::vector<std::string> X, T;
};

tar_result parse_tar(std::vector<std::string> args)
{
    arg_vector a(std::move(args));
    tar_result r;
    str_list *X = nullptr, *T = nullptr;
    char *C = nullptr, *f = nullptr;
    r.status = guarded([&] {
        opt_rules = "--:tt:vv:?:X::T::c:t:x:c--tx:t--cx:x--ct";
        long_opts = tar_long;
        r.mask = parse_opts(a.argc(), a.argv(), "txC:f:Opvkchjz", &C, &f, &X, &T, &r.t, &r.v);
    });
    r.C = C ? C : "";
    r.f = f ? f : "";
    r.X = list_items(X);
    r.T = list_items(T);
    str_list_free(&X);
    str_list_free(&T);
    return r;
}

TEST_F(Opts, TarBundledFirstArgumentCountersAndLists)
{
    auto r = parse_tar({"tar", "xvvf", "a.tar", "--exclude=*.o", "--exclude", "*.a", "--files-from", "list"});
    ASSERT_EQ(r.status, -1);
    EXPECT_EQ(r.mask & 0xfff, 2u | 8 | 64); // x, f, v
    EXPECT_EQ(r.mask >> 12, 1u | 2);        // X and T: the slots after the 12 letters
    EXPECT_EQ(r.v, 2);
    EXPECT_EQ(r.t, 0);
    EXPECT_EQ(r.f, "a.tar");
    EXPECT_EQ(r.X, (std::vector<std::string>{"*.o", "*.a"}));
    EXPECT_EQ(r.T, (std::vector<std::string>{"list"}));

    // --directory shares the -C slot and its destination.
    r = parse_tar({"tar", "-t", "--directory=/tmp"});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.C, "/tmp");
    EXPECT_EQ(r.t, 1);

    EXPECT_EQ(parse_tar({"tar", "-v"}).status, 1);        // one of c, t, x needed
    EXPECT_EQ(parse_tar({"tar", "-c", "-x"}).status, 1);  // and only one
    EXPECT_EQ(parse_tar({"tar", "tx"}).status, 1);
}

TEST_F(Opts, GrepClearsAndLists)
{
    arg_vector a({"grep", "-h", "-H", "-e", "a", "-e", "b", "-A", "1", "-C", "2", "-A", "3", "f"});
    str_list *e = nullptr, *f = nullptr;
    char *A = nullptr, *B = nullptr, *C = nullptr;
    uint32_t m = 0;
    int st = guarded([&] {
        opt_rules = "H-h:e::f::C-AB";
        m = parse_opts(a.argc(), a.argv(), "hHe:f:A:B:C:", &e, &f, &A, &B, &C);
    });
    ASSERT_EQ(st, -1);
    EXPECT_EQ(m, 2u | 4 | 16 | 64); // -h cleared by -H; -A set again after -C cleared it
    EXPECT_EQ(list_items(e), (std::vector<std::string>{"a", "b"}));
    EXPECT_STREQ(A, "3");
    EXPECT_STREQ(C, "2");
    EXPECT_EQ(a.argv()[optind], std::string("f"));
    str_list_free(&e);
}

TEST_F(Opts, DumpleasesTakesNoArguments)
{
    const struct option dl_long[] = {{"all", 0, nullptr, 'a'}, {"remaining", 0, nullptr, 'r'},
                                     {"file", 1, nullptr, 'f'}, {nullptr, 0, nullptr, 0}};
    auto st = [&](std::vector<std::string> v) {
        arg_vector a(std::move(v));
        char *file = nullptr;
        return guarded([&] {
            opt_rules = "=0:?:a--r:r--a";
            long_opts = dl_long;
            parse_opts(a.argc(), a.argv(), "arf:", &file);
        });
    };
    EXPECT_EQ(st({"dumpleases", "--all", "-f", "x"}), -1);
    EXPECT_EQ(st({"dumpleases", "x"}), 1);
    EXPECT_EQ(st({"dumpleases", "-a", "--remaining"}), 1);
}

TEST_F(Opts, RepeatsDefaultOnAndNonFatalConflicts)
{
    arg_vector a({"t", "-x", "1", "-x", "2", "-c", "-c"});
    char *x = nullptr;
    int count = 0;
    uint32_t m = 0;
    guarded([&] {
        opt_rules = "cc:q-";
        m = parse_opts(a.argc(), a.argv(), "x:cq", &x, &count);
    });
    EXPECT_STREQ(x, "2");
    EXPECT_EQ(count, 2);
    EXPECT_EQ(m, 1u | 2 | 4); // q is on unless given

    arg_vector b({"t", "-q"});
    guarded([&] {
        opt_rules = "q-";
        m = parse_opts(b.argc(), b.argv(), "cq");
    });
    EXPECT_EQ(m, 2u | OPT_CONFLICT); // giving it is a conflict, not fatal here
}

TEST_F(Opts, AtMostThirtyOneSlots)
{
    // 40 letters: the 32nd and later get no slot and end in usage; bit 31
    // stays the conflict flag.
    const char *letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
    auto st = [&](const char *opt, uint32_t *m) {
        arg_vector a({"t", opt});
        return guarded([&] { *m = parse_opts(a.argc(), a.argv(), letters); });
    };
    uint32_t m = 0;
    EXPECT_EQ(st("-E", &m), -1); // the 31st letter
    EXPECT_EQ(m, 1u << 30);
    EXPECT_EQ(st("-F", &m), 1);
    EXPECT_EQ(st("-N", &m), 1);
}

TEST_F(Opts, DashDashRuleLeavesOptionsAlone)
{
    for (auto first : {"-x", ""}) {
        arg_vector a({"t", first, "f"});
        char *orig = a.argv()[1];
        guarded([&] {
            opt_rules = "--";
            parse_opts(a.argc(), a.argv(), "x");
        });
        EXPECT_EQ(a.argv()[1], orig);
    }
}

TEST_F(Opts, RemainingArgumentsAsLetters)
{
    arg_vector a({"t", "-a", "bc", "b"});
    uint32_t m = 0;
    int st = guarded([&] {
        opt_rules = "-";
        m = parse_opts(a.argc(), a.argv(), "abc");
    });
    EXPECT_EQ(st, -1);
    EXPECT_EQ(m, 7u);
    EXPECT_STREQ(a.argv()[2], "");
    EXPECT_STREQ(a.argv()[3], "");

    arg_vector b({"t", "bz"});
    EXPECT_EQ(guarded([&] {
        opt_rules = "-";
        parse_opts(b.argc(), b.argv(), "abc");
    }), 1);
}

TEST_F(Opts, ArgumentCountBounds)
{
    auto st = [&](const char *rules, std::vector<std::string> v) {
        arg_vector a(std::move(v));
        return guarded([&] {
            opt_rules = rules;
            parse_opts(a.argc(), a.argv(), "a");
        });
    };
    EXPECT_EQ(st("-1", {"t"}), 1);
    EXPECT_EQ(st("-1", {"t", "x"}), -1);
    EXPECT_EQ(st("?2", {"t", "x", "y"}), -1);
    EXPECT_EQ(st("?2", {"t", "x", "y", "z"}), 1);
    EXPECT_EQ(st("=1", {"t", "-a", "x"}), -1);
    EXPECT_EQ(st("=1", {"t", "-a"}), 1);
}

TEST_F(Opts, RulesAreResetBetweenInProcessRuns)
{
    // A previous caller's rules must not leak into the next applet.
    opt_rules = "=0";
    arg_vector a({"true", "x"});
    EXPECT_EQ(run_applet_in_process(find_applet("true"), a.argv()), 0);
    EXPECT_STREQ(opt_rules, "=0"); // and the caller's are restored
}

} // namespace
