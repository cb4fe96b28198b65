// plugmon: the USB-disk table in System V shared memory. Every run happens
// in fresh IPC and mount namespaces: /sbin holds only the key file
// usb_mount and /sys/block is a fake tree, so no segment of the host is
// ever seen or left behind. The segment is read back byte by byte through
// shm_peer, which plays the other users of the table.
#include "harness/harness.h"

#include <cstring>
#include <map>
#include <sys/stat.h>

namespace {

const char *const plugmon_bin = plugmon_BIN;
const char *const peer_bin = shm_peer_BIN;

// The table as the other users see it: 6 disk records of 152 bytes, each
// with 5 partition entries of 20 bytes from offset 52.
constexpr size_t TABLE = 912;
constexpr size_t disk_off(int disk)
{
    return 152 * size_t(disk);
}
constexpr size_t entry_off(int disk, int entry)
{
    return disk_off(disk) + 52 + 20 * size_t(entry);
}
constexpr size_t cmd_off(int disk, int entry)
{
    return entry_off(disk, entry) + 4;
}

using image = std::vector<unsigned char>;

void put_word(image &img, size_t off, int32_t v)
{
    memcpy(img.data() + off, &v, 4);
}

std::string hex(const std::string &bytes)
{
    std::string h;
    char b[3];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}

std::string word_bytes(int32_t v)
{
    return std::string(reinterpret_cast<char *>(&v), 4);
}

// Lists every byte where the two tables differ.
std::string diff(const image &got, const image &want)
{
    std::string d;
    for (size_t i = 0; i < TABLE; i++)
        if (got[i] != want[i])
            d += "offset " + std::to_string(i) + ": got " + std::to_string(got[i]) + ", want " +
                 std::to_string(want[i]) + "\n";
    return d;
}

struct ns_result {
    int status = -1;
    std::vector<std::string> lines; // standard output without the dumps
    std::vector<image> dumps;       // every "dump" in the order printed
    std::string err;
};

struct plugmon_env {
    temp_dir dir;

    explicit plugmon_env(bool key_file = true)
    {
        mkdir((dir / "sbin").c_str(), 0755);
        mkdir((dir / "block").c_str(), 0755);
        if (key_file)
            write_file(dir / "sbin/usb_mount", "#!/bin/sh\n", 0755);
        chmod(dir.path.c_str(), 0755); // the unprivileged runs must reach the key file
    }

    // Adds a file of the fake /sys/block tree.
    void sys(const std::string &rel) const
    {
        host_sh("mkdir -p \"$(dirname '" + dir / "block/" + rel + "')\" && echo x > '" +
                dir / "block/" + rel + "'");
    }

    // Runs the script in new namespaces. In the script $PLUGMON and $PEER
    // name the programs, "dump" prints the table as a line of its own.
    ns_result run(const std::string &script) const
    {
        std::string setup =
            "mount --bind \"$T/sbin\" /sbin && mount --bind \"$T/block\" "
            "/sys/block || exit 99\n"
            "dump() { printf 'dump '; \"$PEER\" dump; }\n"
            "segments() { echo \"segments $(tail -n +2 /proc/sysvipc/shm | wc -l)\"; }\n";
        auto r = host_sh(
            "exec unshare --ipc --mount --propagation private /bin/sh -c \"$NS_SCRIPT\"",
            {.env = {"NS_SCRIPT=" + setup + script, "T=" + dir.path,
                     std::string("PLUGMON=") + plugmon_bin, std::string("PEER=") + peer_bin}});
        ns_result n;
        n.status = r.status;
        n.err = r.err;
        size_t pos = 0;
        while (pos < r.out.size()) {
            size_t end = r.out.find('\n', pos);
            if (end == std::string::npos)
                end = r.out.size();
            std::string line = r.out.substr(pos, end - pos);
            pos = end + 1;
            if (line.rfind("dump ", 0) == 0) {
                image img;
                for (size_t i = 5; i + 1 < line.size(); i += 2)
                    img.push_back((unsigned char)std::stoi(line.substr(i, 2), nullptr, 16));
                EXPECT_EQ(img.size(), TABLE) << line;
                img.resize(TABLE);
                n.dumps.push_back(img);
            } else {
                n.lines.push_back(line);
            }
        }
        return n;
    }
};

std::string q(const std::string &s)
{
    return "'" + s + "'";
}

std::string plugmon(const std::vector<std::string> &args)
{
    std::string s = "\"$PLUGMON\"";
    for (auto &a : args)
        s += " " + q(a);
    return s + "; echo \"status $?\"\n";
}

struct mark {
    int disk, entry, cmd;
};

struct event_case {
    std::vector<std::string> args;
    std::vector<std::string> lines; // standard output, then "status N"
    std::vector<mark> marks;        // the command words set
};

TEST(Plugmon, EventsSetCommandWords)
{
    const event_case cases[] = {
        {{"add", "sda", "sda"}, {"status 0"}, {{0, 0, 10}}},
        {{"add", "sda", "sda2"}, {"ADD sda2", "status 0"}, {{0, 2, 10}, {0, 0, 10}}},
        {{"add", "sdc", "sdc0"}, {"status 0"}, {{2, 0, 10}}},
        {{"add", "sdf1", "sdf4"}, {"ADD sdf4", "status 0"}, {{5, 4, 10}, {5, 0, 10}}},
        // The disk comes from the second argument, the number from the third.
        {{"add", "sda", "sdb1"}, {"ADD sda1", "status 0"}, {{0, 1, 10}, {0, 0, 10}}},
        {{"remove", "sdb", "sdb"},
         {"DELETE ALL sdb", "status 0"},
         {{1, 0, 20}, {1, 1, 20}, {1, 2, 20}, {1, 3, 20}, {1, 4, 20}}},
        {{"remove", "sdb", "sdb3"}, {"status 0"}, {{1, 3, 20}}},
        {{"unplug", "sde", "sde0"},
         {"DELETE ALL sde", "status 0"},
         {{4, 0, 20}, {4, 1, 20}, {4, 2, 20}, {4, 3, 20}, {4, 4, 20}}},
        {{"ADD", "sdf", "sdf1"}, {"status 0"}, {{5, 1, 20}}}, // words are case-sensitive
    };
    for (auto &c : cases) {
        plugmon_env env;
        auto r = env.run(plugmon(c.args) + "dump\n");
        ASSERT_EQ(r.dumps.size(), 1u) << r.err;
        EXPECT_EQ(r.lines, c.lines) << c.args[0] << " " << c.args[2];
        EXPECT_EQ(r.err, "") << c.args[0] << " " << c.args[2]; // all messages go to stdout
        image want(TABLE, 0);
        for (auto &m : c.marks)
            put_word(want, cmd_off(m.disk, m.entry), m.cmd);
        EXPECT_EQ(diff(r.dumps[0], want), "") << c.args[0] << " " << c.args[2];
    }
}

TEST(Plugmon, WritesOnlyCommandWords)
{
    // Fill the table the way the other users would, then add and remove:
    // every byte but the command words keeps its value.
    image want(TABLE);
    for (size_t i = 0; i < TABLE; i++)
        want[i] = (unsigned char)(i * 7 + 3);
    plugmon_env env;
    auto r = env.run(plugmon({"add", "sdc", "sdc3"}) + "\"$PEER\" poke 0 " +
                     hex(std::string(want.begin(), want.end())) + "\n" +
                     plugmon({"add", "sdc", "sdc3"}) + plugmon({"remove", "sdd", "sdd"}) +
                     plugmon({"remove", "sdf", "sdf4"}) + "dump\n");
    ASSERT_EQ(r.dumps.size(), 1u) << r.err;
    put_word(want, cmd_off(2, 3), 10);
    put_word(want, cmd_off(2, 0), 10);
    for (int k = 0; k < 5; k++)
        put_word(want, cmd_off(3, k), 20);
    put_word(want, cmd_off(5, 4), 20); // the last word of the table
    EXPECT_EQ(diff(r.dumps[0], want), "");
}

std::vector<std::string> fresh_debug_lines()
{
    std::vector<std::string> lines;
    for (int i = 0; i < 6; i++) {
        lines.push_back("DEVICE \" " + std::to_string(i) +
                        "\", status : 0, dev \"\", vendor \"\", product \"\"");
        for (int k = 0; k < 5; k++)
            lines.push_back("\t\tMOUNT status : 0, partition \"\" cmd : 0");
    }
    return lines;
}

TEST(Plugmon, DebugPrintsTheTable)
{
    plugmon_env env;
    auto r = env.run(plugmon({"debug", "x", "y"}));
    auto want = fresh_debug_lines();
    want.push_back("status 0");
    EXPECT_EQ(r.lines, want);

    // Texts written by the other users; full fields without a NUL are
    // printed up to their end and no further.
    auto poke = [](size_t off, const std::string &bytes) {
        return "\"$PEER\" poke " + std::to_string(off) + " " + hex(bytes) + "\n";
    };
    std::string script =
        plugmon({"add", "sdc", "sdc1"}) +
        poke(disk_off(2), word_bytes(1) + "sdc" + std::string(1, '\0')) +
        poke(disk_off(2) + 12, std::string("Kingston\0", 9)) +
        poke(disk_off(2) + 32, std::string("DataTraveler\0", 13)) +
        poke(entry_off(2, 1), word_bytes(3)) +
        poke(entry_off(2, 1) + 12, std::string("sdc1\0", 5)) + poke(disk_off(5) + 4, "ABCDEFGH") +
        poke(disk_off(5) + 12, "VVVVVVVVVVVVVVVVVVVV") +
        poke(disk_off(5) + 32, "PPPPPPPPPPPPPPPPPPPP") + poke(entry_off(5, 0), word_bytes(-5)) +
        poke(entry_off(5, 4) + 12, "12345678") + plugmon({"debug", "sda", "sda"});
    r = env.run(script);
    want = fresh_debug_lines();
    want[12] =
        "DEVICE \" 2\", status : 1, dev \"sdc\", vendor \"Kingston\", product \"DataTraveler\"";
    want[13] = "\t\tMOUNT status : 0, partition \"\" cmd : 10";
    want[14] = "\t\tMOUNT status : 3, partition \"sdc1\" cmd : 10";
    want[30] = "DEVICE \" 5\", status : 0, dev \"ABCDEFGH\", vendor \"VVVVVVVVVVVVVVVVVVVV\", "
               "product \"PPPPPPPPPPPPPPPPPPPP\"";
    want[31] = "\t\tMOUNT status : -5, partition \"\" cmd : 0";
    want[35] = "\t\tMOUNT status : 0, partition \"12345678\" cmd : 0";
    want.insert(want.begin(), {"ADD sdc1", "status 0"});
    want.push_back("status 0");
    ASSERT_EQ(r.lines.size(), want.size()) << r.err;
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(r.lines[i], want[i]) << "line " << i;
}

TEST(Plugmon, ColdplugMarksWhatIsPresent)
{
    plugmon_env env;
    for (auto f : {"sda/device/vendor", "sda/sda1/size", "sda/sda3/size", "sdc/device/vendor",
                   "sdd/sdd2/size", "sdf/device/vendor", "sdf/sdf4/size",
                   // outside the table or not what is probed
                   "sdg/device/vendor", "sda/sda5/size", "sda/sda0/size", "sdb/device/model",
                   "sde/sde1/start"})
        env.sys(f);
    // Earlier removals of absent disks and partitions stay as they are.
    auto r = env.run(plugmon({"remove", "sdb", "sdb"}) + plugmon({"remove", "sda", "sda2"}) +
                     plugmon({"coldplug", "-", "-"}) + "dump\n");
    ASSERT_EQ(r.dumps.size(), 1u) << r.err;
    EXPECT_EQ(r.lines,
              (std::vector<std::string>{"DELETE ALL sdb", "status 0", "status 0", "status 0"}));
    image want(TABLE, 0);
    for (int k = 0; k < 5; k++)
        put_word(want, cmd_off(1, k), 20);
    put_word(want, cmd_off(0, 2), 20);
    for (auto m : std::vector<mark>{
             {0, 0, 10}, {0, 1, 10}, {0, 3, 10}, {2, 0, 10}, {3, 2, 10}, {5, 0, 10}, {5, 4, 10}})
        put_word(want, cmd_off(m.disk, m.entry), m.cmd);
    EXPECT_EQ(diff(r.dumps[0], want), "");
}

TEST(Plugmon, SegmentOutlivesEachRun)
{
    plugmon_env env;
    auto r = env.run(plugmon({"add", "sda", "sda1"}) + plugmon({"remove", "sda", "sda1"}) +
                     plugmon({"debug", "sda", "sda"}) + "segments\n\"$PEER\" stat\n");
    ASSERT_GE(r.lines.size(), 4u) << r.err;
    EXPECT_EQ(r.lines[0], "ADD sda1");
    EXPECT_EQ(r.lines[3], "DEVICE \" 0\", status : 0, dev \"\", vendor \"\", product \"\"");
    EXPECT_EQ(r.lines[4], "\t\tMOUNT status : 0, partition \"\" cmd : 10");
    EXPECT_EQ(r.lines[5], "\t\tMOUNT status : 0, partition \"\" cmd : 20");
    // One segment of the table's size, readable and writable by the
    // creator's user and group only.
    EXPECT_EQ(r.lines[r.lines.size() - 2], "segments 1");
    EXPECT_EQ(r.lines.back(), "size 912 mode 660");
}

TEST(Plugmon, OtherUsersCannotAttach)
{
    plugmon_env env;
    const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::string in_group = "setpriv --reuid=65534 --regid=0 --clear-groups ";
    auto r = env.run(plugmon({"add", "sda", "sda"}) + as_nobody + plugmon({"add", "sdb", "sdb"}) +
                     in_group + plugmon({"add", "sdc", "sdc"}) + "dump\n");
    EXPECT_EQ(r.lines, (std::vector<std::string>{"status 0", "Shared Memory Attach Fail!!",
                                                 "status 255", "status 0"}))
        << r.err;
    ASSERT_EQ(r.dumps.size(), 1u) << r.err;
    image want(TABLE, 0);
    put_word(want, cmd_off(0, 0), 10);
    put_word(want, cmd_off(2, 0), 10);
    EXPECT_EQ(diff(r.dumps[0], want), "");
}

TEST(Plugmon, AttachesASegmentMadeByAnotherUser)
{
    // The mount helper may have made the table first, with modes of its
    // own: plugmon uses it as it is.
    plugmon_env env;
    auto r = env.run("\"$PEER\" create 912 600\n\"$PEER\" poke " + std::to_string(cmd_off(4, 2)) +
                     " " + hex(word_bytes(20)) + "\n" + plugmon({"add", "sde", "sde1"}) +
                     "segments\n\"$PEER\" stat\ndump\n");
    EXPECT_EQ(r.lines,
              (std::vector<std::string>{"ADD sde1", "status 0", "segments 1", "size 912 mode 600"}))
        << r.err;
    ASSERT_EQ(r.dumps.size(), 1u) << r.err;
    image want(TABLE, 0);
    put_word(want, cmd_off(4, 2), 20);
    put_word(want, cmd_off(4, 1), 10);
    put_word(want, cmd_off(4, 0), 10);
    EXPECT_EQ(diff(r.dumps[0], want), "");
}

TEST(Plugmon, SegmentTooSmallIsAFailure)
{
    plugmon_env env;
    auto r = env.run("\"$PEER\" create 100 666\n" + plugmon({"add", "sda", "sda"}) +
                     plugmon({"debug", "a", "b"}) + "\"$PEER\" stat\n");
    EXPECT_EQ(r.lines, (std::vector<std::string>{"plugmon:Shared Memory Make Fail!!", "status 255",
                                                 "plugmon:Shared Memory Make Fail!!", "status 255",
                                                 "size 100 mode 666"}))
        << r.err;
}

TEST(Plugmon, MissingKeyFileIsAFailure)
{
    // Without /sbin/usb_mount there is no key: nothing is made under any
    // other key.
    plugmon_env env(false);
    auto r =
        env.run(plugmon({"coldplug", "a", "b"}) + plugmon({"add", "sda", "sda1"}) + "segments\n");
    EXPECT_EQ(r.lines, (std::vector<std::string>{"plugmon:Shared Memory Make Fail!!", "status 255",
                                                 "plugmon:Shared Memory Make Fail!!", "status 255",
                                                 "segments 0"}))
        << r.err;
}

TEST(Plugmon, RefusesWhatNamesNoEntry)
{
    struct refusal {
        std::vector<std::string> args;
        std::string message;
    };
    const refusal cases[] = {
        {{}, "Wrong Argument!!"},
        {{"debug"}, "Wrong Argument!!"},
        {{"debug", "sda"}, "Wrong Argument!!"},
        {{"add", "sda"}, "Wrong Argument!!"},
        {{"add", "sda", "sda1", "x"}, "Wrong Argument!!"},
        {{"add", "sdg", "sdg"}, "plugmon: disk \"sdg\" is not one of sda to sdf"},
        {{"add", "sd`", "sd`1"}, "plugmon: disk \"sd`\" is not one of sda to sdf"},
        {{"remove", "sdz1", "sdz1"}, "plugmon: disk \"sdz1\" is not one of sda to sdf"},
        {{"add", "sd", "sda"}, "plugmon: disk \"sd\" is not one of sda to sdf"},
        {{"remove", "", "sda"}, "plugmon: disk \"\" is not one of sda to sdf"},
    };
    const char *bad_partitions[] = {"sda5", "sda9", "sda/", "sdaa", "sda12", "sd", "", "sda1 "};
    std::string script;
    std::vector<std::string> want;
    for (auto &c : cases) {
        script += plugmon(c.args);
        want.push_back(c.message);
        want.push_back("status 255");
    }
    for (auto p : bad_partitions) {
        script += plugmon({"add", "sda", p}) + plugmon({"remove", "sda", p});
        for (int i = 0; i < 2; i++) {
            want.push_back("plugmon: partition \"" + std::string(p) +
                           "\" is neither a disk name nor partition 0 to 4 of one");
            want.push_back("status 255");
        }
    }
    plugmon_env env;
    // Refused before the table is touched: not even a segment is made.
    auto r = env.run(script + "segments\n");
    want.push_back("segments 0");
    EXPECT_EQ(r.lines, want);
    EXPECT_EQ(r.err, "");
}

TEST(Plugmon, ConcurrentRunsLoseNoUpdate)
{
    // Many events at once, three runs per partition, racing also to make
    // the segment: every command word ends set, in one segment.
    std::string adds, removes;
    for (char c = 'a'; c <= 'f'; c++)
        for (int n = 1; n <= 4; n++)
            for (int copy = 0; copy < 3; copy++) {
                std::string d = std::string("sd") + c, p = d + char('0' + n);
                adds += "\"$PLUGMON\" add " + d + " " + p + " || echo FAIL &\n";
                removes += "\"$PLUGMON\" remove " + d + " " + p + " || echo FAIL &\n";
            }
    plugmon_env env;
    auto r = env.run(adds + "wait\nsegments\ndump\n" + removes + "wait\nsegments\ndump\n");
    ASSERT_EQ(r.dumps.size(), 2u) << r.err;
    std::map<std::string, int> counts;
    for (auto &l : r.lines)
        counts[l]++;
    EXPECT_EQ(counts["segments 1"], 2);
    EXPECT_EQ(counts.count("FAIL"), 0u);
    for (char c = 'a'; c <= 'f'; c++)
        for (int n = 1; n <= 4; n++)
            EXPECT_EQ(counts[std::string("ADD sd") + c + char('0' + n)], 3);
    EXPECT_EQ(r.lines.size(), 6u * 4 * 3 + 2);

    image added(TABLE, 0), removed(TABLE, 0);
    for (int i = 0; i < 6; i++)
        for (int k = 0; k < 5; k++) {
            put_word(added, cmd_off(i, k), 10);
            put_word(removed, cmd_off(i, k), k == 0 ? 10 : 20);
        }
    EXPECT_EQ(diff(r.dumps[0], added), "");
    EXPECT_EQ(diff(r.dumps[1], removed), "");
}

} // namespace
