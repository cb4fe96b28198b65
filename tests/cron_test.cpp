// crond and crontab. The schedule runs on crond's test clock: "@START,END"
// runs the minutes from START to END without waiting for them; a clock file
// lets a test move the time by hand while a real job runs as its user in
// a private namespace (own /etc/passwd and /etc/group, own spool).
#include "daemon_ns.h"

#include <cstring>
#include <ctime>
#include <map>
#include <sys/stat.h>

using namespace daemon_test;

namespace {

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// "2027-03-01 00:15" in UTC.
time_t instant(const char *text)
{
    struct tm tm = {};
    strptime(text, "%Y-%m-%d %H:%M", &tm);
    return timegm(&tm);
}

// Runs crond over the minute at `at` alone on the simulated clock; returns
// its log.
std::string run_minute(const std::string &dir, time_t at, const std::vector<std::string> &extra = {},
                       const std::string &program = "")
{
    std::string log = dir + "/../cron.log";
    unlink(log.c_str());
    std::vector<std::string> argv = {"crond", "-f", "-L", log, "-c", dir};
    argv.insert(argv.end(), extra.begin(), extra.end());
    run_options o;
    o.env = {"TZ=UTC", "CROND_TEST_CLOCK=@" + std::to_string(at - 30) + "," + std::to_string(at + 6)};
    if (!program.empty()) {
        argv.insert(argv.begin(), {program, "--reuid=4242", "--regid=4242", "--clear-groups", kovanix_bin});
        o.program = "/usr/bin/setpriv";
    }
    auto r = run(argv, o);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(log);
}

struct schedule_case {
    const char *fields, *at;
    bool due;
};

TEST(crond, schedule_fields_and_the_day_rule)
{
    const schedule_case cases[] = {
        {"*/15 * * * *", "2027-03-02 10:00", true},
        {"*/15 * * * *", "2027-03-02 10:15", true},
        {"*/15 * * * *", "2027-03-02 10:45", true},
        {"*/15 * * * *", "2027-03-02 10:20", false},
        {"0 22-2 * * *", "2027-03-02 22:00", true},
        {"0 22-2 * * *", "2027-03-02 23:00", true},
        {"0 22-2 * * *", "2027-03-02 00:00", true},
        {"0 22-2 * * *", "2027-03-02 02:00", true},
        {"0 22-2 * * *", "2027-03-02 03:00", false},
        {"0 22-2 * * *", "2027-03-02 21:00", false},
        {"5,10,50 * * * *", "2027-03-02 10:10", true},
        {"5,10,50 * * * *", "2027-03-02 10:15", false},
        {"10-30/10 * * * *", "2027-03-02 10:20", true},
        {"10-30/10 * * * *", "2027-03-02 10:15", false},
        {"50-10/10 * * * *", "2027-03-02 10:00", true},
        {"50-10/10 * * * *", "2027-03-02 10:05", false},
        {"0 */6 * * *", "2027-03-02 12:00", true},
        {"0 */6 * * *", "2027-03-02 13:00", false},
        // Day of month or day of week, when both are restricted.
        {"0 1 1 * mon", "2027-12-01 01:00", true},  // a Wednesday, the first
        {"0 1 1 * mon", "2027-03-08 01:00", true},  // a Monday, the eighth
        {"0 1 1 * mon", "2027-03-02 01:00", false}, // a Tuesday
        {"0 1 * * mon", "2027-03-08 01:00", true},
        {"0 1 * * mon", "2027-12-01 01:00", false},
        {"0 1 1 * *", "2027-12-01 01:00", true},
        {"0 1 1 * *", "2027-03-08 01:00", false},
        // Names of months and days, in either case; ranges that wrap.
        {"0 0 * jan,Mar *", "2027-03-07 00:00", true},
        {"0 0 * jan,Mar *", "2027-02-01 00:00", false},
        {"0 0 * Feb-apr *", "2027-03-07 00:00", true},
        {"0 0 * 12 *", "2027-12-01 00:00", true},
        {"0 0 * 12 *", "2027-03-07 00:00", false},
        {"0 0 * * Sat,sun", "2027-03-07 00:00", true},
        {"0 0 * * fri-sun", "2027-03-07 00:00", true},
        {"0 0 * * fri-sun", "2027-03-08 00:00", false},
        {"0 0 * * 1-5", "2027-03-08 00:00", true},
        {"0 0 * * 1-5", "2027-03-06 00:00", false},
        {"0 0 31 * *", "2027-03-31 00:00", true},
        {"0 0 31 * *", "2027-03-01 00:00", false},
        {"\t7  3\t*  *  * ", "2027-03-02 03:07", true},
    };
    const char *bad[] = {"60 * * * *", "* 24 * * *", "* * 32 * *", "* * * 13 *", "* * * * 7", "* * * foo *",
                         "*/0 * * * *", "1,,2 * * * *", "*x * * * *", "* * * *"};
    temp_dir t;
    std::string dir = t / "tabs";
    mkdir(dir.c_str(), 0755);
    std::string table = "# a comment\n\n";
    for (size_t i = 0; i < std::size(cases); i++)
        table += std::string(cases[i].fields) + " true case" + std::to_string(i) + "\n";
    for (size_t i = 0; i < std::size(bad); i++)
        table += std::string(bad[i]) + " true bad" + std::to_string(i) + "\n";
    write_file(dir + "/root", table);
    // Tables of users that do not exist, and of one not owned by root.
    write_file(dir + "/nosuchuserkv", "* * * * * true ghost\n");
    write_file(dir + "/daemon", "* * * * * true not-roots\n");
    ASSERT_EQ(chown((dir + "/daemon").c_str(), 1, 1), 0);

    std::map<time_t, std::string> logs;
    for (auto &c : cases)
        if (!logs.count(instant(c.at)))
            logs[instant(c.at)] = run_minute(dir, instant(c.at), {"-l", "7"});
    for (size_t i = 0; i < std::size(cases); i++) {
        const std::string &log = logs[instant(cases[i].at)];
        EXPECT_EQ(contains(log, " cmd true case" + std::to_string(i) + "\n"), cases[i].due)
            << "'" << cases[i].fields << "' at " << cases[i].at;
    }
    const std::string &log = logs.begin()->second;
    EXPECT_EQ(log.rfind("crond 2.3.2 morvel, started, log level 7\n", 0), 0u) << log;
    for (size_t i = 0; i < std::size(bad); i++)
        EXPECT_TRUE(contains(log, "failed user root parsing " + std::string(bad[i]) + " true bad" + std::to_string(i) + "\n"))
            << bad[i];
    EXPECT_TRUE(contains(log, "ignoring nosuchuserkv\n")) << log;
    for (auto &[at, l] : logs)
        EXPECT_FALSE(contains(l, "ghost") || contains(l, "not-roots")) << l;
    // The default level leaves out "ignoring".
    EXPECT_FALSE(contains(run_minute(dir, instant("2027-03-02 10:00")), "ignoring"));
}

// Limits on a table's size: 256 jobs for a user other than root.
TEST(crond, long_tables_are_cut)
{
    temp_dir t;
    std::string dir = t / "tabs";
    mkdir(dir.c_str(), 0755);
    std::string table;
    for (int i = 0; i < 300; i++)
        table += "0 0 1 1 * true job" + std::to_string(i) + "\n";
    write_file(dir + "/daemon", table);
    std::string log = run_minute(dir, instant("2027-03-02 10:00"));
    EXPECT_TRUE(contains(log, "Maximum number of lines reached for user daemon\n")) << log;
}

// The job's child that cannot take the user's identity (crond is not root
// here) ends at once: the command never runs as crond's own user.
TEST(crond, failed_identity_change_runs_nothing)
{
    temp_dir t;
    std::string dir = t / "tabs", mark = t / "ran";
    mkdir(dir.c_str(), 0755);
    chmod(t.path.c_str(), 0777);
    write_file(dir + "/root", "* * * * * touch " + mark + "\n");
    std::string log = run_minute(dir, instant("2027-03-02 10:00"), {}, "setpriv");
    EXPECT_TRUE(contains(log, "cannot set groups for user root")) << log;
    EXPECT_NE(access(mark.c_str(), F_OK), 0);
}

// A namespace with the users root, john.doe (4242, also in kvcrew) and a
// spool of its own.
struct cron_ns : daemon_ns {
    std::string clock = t / "clock", log = t / "cron.log", home = t / "home";
    cron_ns()
        : daemon_ns("chmod 755 @T@ && mkdir @T@/home && chown 4242:4242 @T@/home && "
                    "printf 'root:x:0:0:root:/root:/bin/sh\\njohn.doe:x:4242:4242:John:@T@/home:/bin/sh\\n' > @T@/passwd && "
                    "printf 'root:x:0:\\njohn.doe:x:4242:\\nkvcrew:x:4243:john.doe\\n' > @T@/group && "
                    "mount --bind @T@/passwd /etc/passwd && mount --bind @T@/group /etc/group && "
                    "mount -t tmpfs kvspool /var/spool && mkdir -p /var/spool/cron/crontabs",
                    {"crond", "crontab"})
    {
    }
    std::string spool(const std::string &name) const { return inside("/var/spool/cron/crontabs/" + name); }
    // Waits until crond sleeps, then moves its clock to its wake-up time.
    void wake(time_t *was)
    {
        std::string sleep = clock + ".sleep";
        ASSERT_TRUE(wait_until([&] {
            time_t until = atoll(read_file(sleep).c_str());
            return until > *was;
        })) << read_file(log);
        *was = atoll(read_file(sleep).c_str());
        write_file(clock + ".tmp", std::to_string(*was) + "\n");
        rename((clock + ".tmp").c_str(), clock.c_str());
    }
};

struct crontab_case {
    std::string args, input;
    int status;
    std::string out, err;
};

TEST(crontab, installs_lists_edits_and_deletes)
{
    cron_ns ns;
    write_file(ns.t / "table", "1 2 3 4 5 from a file\n");
    write_file(ns.t / "editor", "#!/bin/sh\nsed s/stdin/editor/ \"$1\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n", 0755);
    const std::string unknown = "crontab: user nosuchuserkv unknown\n";
    const crontab_case cases[] = {
        {"-l", "", 1, "", "crontab: no crontab for root\n"},
        {"-d", "", 1, "", "crontab: no crontab for root\n"},
        {ns.t / "table", "", 0, "", ""},
        {"-l", "", 0, "1 2 3 4 5 from a file\n", ""},
        {"- -u john.doe", "* * * * * from stdin\n", 0, "", ""},
        {"-l john.doe", "", 0, "* * * * * from stdin\n", ""},
        {"-e -u john.doe", "", 0, "", ""},
        {"-u john.doe -l", "", 0, "* * * * * from editor\n", ""},
        {"-d", "", 0, "", ""},
        {"-l", "", 1, "", "crontab: no crontab for root\n"},
        {"-l nosuchuserkv", "", 1, "", unknown},
        {ns.t / "missing", "", 1, "", "crontab: cannot read replacement file\n"},
        {"", "", 1, "", ""},
        {"-l extra words", "", 1, "", ""},
    };
    for (auto &c : cases) {
        run_options o;
        o.input = c.input;
        o.env = {"VISUAL=" + ns.t / "editor"};
        auto r = ns.sh("crontab " + c.args, o);
        SCOPED_TRACE(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        if (c.status == 0 || !c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
    }
    // Tables are root's, 0600; each change named the user in the notice file.
    struct stat s;
    ASSERT_EQ(stat(ns.spool("john.doe").c_str(), &s), 0);
    EXPECT_EQ(s.st_uid, 0u);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(ns.spool("cron.update")), "root\njohn.doe\njohn.doe\nroot\n");
    EXPECT_NE(access(ns.inside("/var/spool/cron/crontabs/root").c_str(), F_OK), 0);
}

// A user's own table through a set-uid copy of crontab: only root names
// other users or another directory; the user's files are read, and the
// editor runs, with the user's identity. Under qemu-user the kernel does
// not apply the set-uid bit of the emulated program, so the process gets
// the credentials such an exec gives: real ids the user's, effective root.
TEST(crontab, a_user_works_on_his_own_table)
{
    cron_ns ns;
    std::string suid = ns.t / "suid";
    mkdir(suid.c_str(), 0755);
    ASSERT_EQ(host_sh("cp " + std::string(kovanix_bin) + " " + suid + "/kovanix && chmod 4755 " + suid +
                      "/kovanix && ln -s kovanix " + suid + "/crontab")
                  .status,
              0);
    std::string as_user = std::string("setpriv --ruid=4242 ") + (device_build() ? "--euid=0" : "--euid=4242") +
                          " --regid=4242 --clear-groups " + suid + "/crontab ";
    write_file(ns.t / "secret", "1 1 1 1 1 not yours\n", 0600);
    write_file(ns.t / "editor", "#!/bin/sh\nid -u > " + ns.home + "/editor.uid\necho '2 2 2 2 2 edited' > \"$1\"\n", 0755);
    const crontab_case cases[] = {
        {"-u root -l", "", 1, "", "crontab: only the superuser may specify a user\n"},
        {"-l root", "", 1, "", "crontab: only the superuser may specify a user\n"},
        {"-c /tmp -l", "", 1, "", "crontab: -c option: superuser only\n"},
        {ns.t / "secret", "", 1, "", "crontab: cannot read replacement file\n"},
        {"-", "5 * * * * mine\n", 0, "", ""},
        {"-l", "", 0, "5 * * * * mine\n", ""},
        {"-e", "", 0, "", ""},
        {"-l", "", 0, "2 2 2 2 2 edited\n", ""},
    };
    for (auto &c : cases) {
        run_options o;
        o.input = c.input;
        o.env = {"VISUAL=" + ns.t / "editor"};
        auto r = ns.sh(as_user + c.args, o);
        SCOPED_TRACE(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(read_file(ns.home + "/editor.uid"), "4242\n");
    struct stat s;
    ASSERT_EQ(stat(ns.spool("john.doe").c_str(), &s), 0);
    EXPECT_EQ(s.st_uid, 0u);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(ns.spool("cron.update")), "john.doe\njohn.doe\n");
}

// A job runs at its minute as its user, with the user's environment and
// home; while it runs crond wakes every 10 s; a jump of the clock by two
// hours runs nothing.
TEST(crond, runs_a_job_as_its_user)
{
    cron_ns ns;
    time_t now = instant("2027-03-02 10:00") - 40;
    write_file(ns.clock, std::to_string(now) + "\n");
    std::string out = ns.home + "/out", go = ns.t / "go";
    run_options o;
    o.env = {"TZ=UTC", "CROND_TEST_CLOCK=" + ns.clock};
    auto r = ns.sh("crond -L " + ns.log, o);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(wait_until([&] { return contains(read_file(ns.log), "started"); })) << read_file(ns.log);
    // Installed while crond sleeps: the notice file makes it read the table.
    o.input = "* * * * * (id; echo $USER $HOME $SHELL; pwd) > out.tmp; mv out.tmp out; until [ -e " + go +
              " ]; do sleep 0.1; done\n";
    r = ns.sh("crontab - -u john.doe", o);
    ASSERT_EQ(r.status, 0) << r.err;
    time_t was = 0;
    ns.wake(&was);
    EXPECT_EQ(was, now + 41);
    ASSERT_TRUE(wait_until([&] { return !read_file(out).empty(); })) << read_file(ns.log);
    EXPECT_EQ(read_file(out), "uid=4242(john.doe) gid=4242(john.doe) groups=4242(john.doe),4243(kvcrew)\njohn.doe " +
                                  ns.home + " /bin/sh\n" + ns.home + "\n");
    EXPECT_TRUE(contains(read_file(ns.log), "USER john.doe pid ")) << read_file(ns.log);
    struct stat s;
    ASSERT_EQ(stat(out.c_str(), &s), 0);
    EXPECT_EQ(s.st_uid, 4242u);
    // Still running after its five seconds: the next wake-up is at most
    // 10 s away (10:00:11), not a minute.
    ns.wake(&was);
    EXPECT_EQ(was, now + 46);
    ns.wake(&was);
    EXPECT_EQ(was, now + 51);
    write_file(go, "");
    ns.wake(&was);
    // A jump while crond waits for its next minute: two hours later
    // nothing runs, and that is logged.
    ASSERT_TRUE(wait_until([&] { return atoll(read_file(ns.clock + ".sleep").c_str()) > was; }));
    unlink(out.c_str());
    was = instant("2027-03-02 12:01") + 1;
    write_file(ns.clock, std::to_string(was) + "\n");
    ASSERT_TRUE(wait_until([&] { return contains(read_file(ns.log), "time disparity of 120 minutes detected"); }))
        << read_file(ns.log);
    ASSERT_TRUE(wait_until([&] { return atoll(read_file(ns.clock + ".sleep").c_str()) > was; }));
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

} // namespace
