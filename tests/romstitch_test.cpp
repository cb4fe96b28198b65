// romstitch: joins BL0, BL1 and BL2 into the 256 KiB flash image.
#include "harness/harness.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const romstitch_bin = romstitch_BIN;
constexpr size_t IMAGE = 262144;

run_result stitch(const std::vector<std::string> &args, const std::string &cwd = "")
{
    std::vector<std::string> argv{"romstitch"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {.cwd = cwd, .program = romstitch_bin});
}

// Distinct contents per stage, so that every byte tells where it came from.
std::string stage_data(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = char((i * 31 + seed * 101 + i / 251) & 0xff);
    return s;
}

// The image built from the rule: 0xFF, then each stage at its offset.
std::string expected_image(const std::string &bl0, const std::string &bl1, const std::string &bl2)
{
    std::string img(IMAGE, '\xff');
    img.replace(0, bl0.size(), bl0);
    img.replace(0x1000, bl1.size(), bl1);
    img.replace(0x2000, bl2.size(), bl2);
    return img;
}

std::string progress(const std::string &out, const std::string (&paths)[3], const long (&kb)[3])
{
    std::string s;
    char line[64];
    for (int i = 0; i < 3; i++) {
        s += "Open BL" + std::to_string(i) + " " + paths[i] + "...\n";
        snprintf(line, sizeof line, "\tBL%d : %05ld KB\n", i, kb[i]);
        s += line;
    }
    return s + "Start write " + out +
           "...\nreading Bootloader0...\nreading Bootloader1...\nreading Bootloader2...\n"
           "writing merged image\n";
}

// Names in the directory: a failed or finished run leaves no temporary file.
std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string n = e->d_name; n != "." && n != "..")
                names.push_back(n);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct layout_case {
    const char *what;
    size_t bl0, bl1, bl2;
};

TEST(Romstitch, BuildsTheImage)
{
    const layout_case cases[] = {
        {"small stages", 3072, 2048, 20480},
        {"empty stages", 0, 0, 0},
        {"BL0 spills into BL1's slot", 5000, 100, 10},
        {"BL1 spills into BL2's slot", 10, 9000, 1000},
        {"every slot full", 4096, 4096, 253952},
        {"BL0 as large as the image", 262144, 1, 2},
        {"BL1 up to the end of the image", 0, 258048, 0},
        {"sizes that round down", 1023, 1025, 100},
    };
    for (auto &c : cases) {
        temp_dir d;
        std::string bl0 = stage_data(c.bl0, 1), bl1 = stage_data(c.bl1, 2),
                    bl2 = stage_data(c.bl2, 3);
        write_file(d / "bl0", bl0);
        write_file(d / "bl1", bl1);
        write_file(d / "bl2", bl2);
        const std::string paths[3] = {d / "bl0", d / "bl1", d / "bl2"};
        auto r = stitch({d / "out.img", paths[0], paths[1], paths[2]});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        const long kb[3] = {long(c.bl0 / 1024), long(c.bl1 / 1024), long(c.bl2 / 1024)};
        EXPECT_EQ(r.out, progress(d / "out.img", paths, kb) + "OK\n") << c.what;
        std::string img = read_file(d / "out.img");
        ASSERT_EQ(img.size(), IMAGE) << c.what;
        EXPECT_TRUE(img == expected_image(bl0, bl1, bl2)) << c.what;
    }
}

TEST(Romstitch, SpillIsOverwrittenOnlyForTheNextStagesLength)
{
    temp_dir d;
    write_file(d / "bl0", std::string(5000, 'A'));
    write_file(d / "bl1", std::string(100, 'B'));
    write_file(d / "bl2", "");
    auto r = stitch({d / "out", d / "bl0", d / "bl1", d / "bl2"});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string img = read_file(d / "out");
    EXPECT_EQ(img.substr(0, 4096), std::string(4096, 'A'));
    EXPECT_EQ(img.substr(4096, 100), std::string(100, 'B'));
    EXPECT_EQ(img.substr(4196, 804), std::string(804, 'A'));
    EXPECT_EQ(img.substr(5000), std::string(IMAGE - 5000, '\xff'));
}

TEST(Romstitch, MissingStageFailsAndWritesNothing)
{
    temp_dir d;
    write_file(d / "bl0", std::string(2048, 'x'));
    write_file(d / "bl2", "y");
    auto r = stitch({d / "out", d / "bl0", d / "bl1", d / "bl2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Open BL0 " + d / "bl0" + "...\n\tBL0 : 00002 KB\nOpen BL1 " + d / "bl1" +
                         "...\nerror opening BL1 (" + d / "bl1" + ")\nFail to merge BL image\n");
    EXPECT_EQ(names_in(d.path), (std::vector<std::string>{"bl0", "bl2"}));

    // A missing BL0 stops before the others are opened.
    r = stitch({d / "out", d / "none", d / "bl0", d / "bl2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Open BL0 " + d / "none" + "...\nerror opening BL0 (" + d / "none" +
                         ")\nFail to merge BL image\n");
}

TEST(Romstitch, FailureLeavesTheOldOutput)
{
    temp_dir d;
    write_file(d / "out", "old image", 0640);
    write_file(d / "bl0", "a");
    write_file(d / "bl1", "b");
    mkdir((d / "dir").c_str(), 0755); // opens, but cannot be read
    auto r = stitch({d / "out", d / "bl0", d / "bl1", d / "dir"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("reading Bootloader2...\nerror reading BL2 (" + d / "dir" + "): "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 23), "Fail to merge BL image\n");
    EXPECT_EQ(r.out.find("writing merged image"), std::string::npos);
    EXPECT_EQ(read_file(d / "out"), "old image");
    EXPECT_EQ(names_in(d.path), (std::vector<std::string>{"bl0", "bl1", "dir", "out"}));
}

TEST(Romstitch, ShortReadIsAFailure)
{
    // Attribute files of sysfs report a size of one page but hold a line.
    const std::string attr = "/sys/kernel/uevent_seqnum";
    struct stat st;
    ASSERT_EQ(stat(attr.c_str(), &st), 0) << attr << " is needed for this test";
    ASSERT_GT(st.st_size, 100) << attr;
    temp_dir d;
    write_file(d / "bl", "x");
    auto r = stitch({d / "out", d / "bl", attr, d / "bl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("reading Bootloader1...\nerror reading BL1 (" + attr +
                         "): file is shorter than its size\nFail to merge BL image\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(names_in(d.path), std::vector<std::string>{"bl"});
}

TEST(Romstitch, FailedWriteIsAFailure)
{
    temp_dir d;
    write_file(d / "bl", "x");
    auto r = stitch({"/dev/full", d / "bl", d / "bl", d / "bl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("writing merged image\nerror writing output file (/dev/full): "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 23), "Fail to merge BL image\n");

    // Devices are written in place, not replaced.
    r = stitch({"/dev/null", d / "bl", d / "bl", d / "bl"});
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(Romstitch, OutputMayBeAStage)
{
    temp_dir d;
    std::string bl0 = stage_data(1000, 4), bl1 = stage_data(3000, 5), bl2 = stage_data(70000, 6);
    write_file(d / "bl0", bl0);
    write_file(d / "bl1", bl1);
    write_file(d / "bl2", bl2, 0751);
    auto r = stitch({d / "bl2", d / "bl0", d / "bl1", d / "bl2"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(read_file(d / "bl2") == expected_image(bl0, bl1, bl2));
    struct stat st;
    ASSERT_EQ(stat((d / "bl2").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u); // the replaced file keeps its modes
    EXPECT_EQ(names_in(d.path), (std::vector<std::string>{"bl0", "bl1", "bl2"}));
}

TEST(Romstitch, NewOutputFollowsUmaskAndLinks)
{
    temp_dir d;
    write_file(d / "bl", "z");
    write_file(d / "target", "old", 0600);
    symlink("target", (d / "link").c_str());
    // Relative paths, umask 027, through a symbolic link.
    auto r = host_sh("umask 027 && \"$R\" new.img bl bl bl && \"$R\" link bl bl bl",
                     {.env = {std::string("R=") + romstitch_bin}, .cwd = d.path});
    ASSERT_EQ(r.status, 0) << r.out;
    struct stat st;
    ASSERT_EQ(stat((d / "new.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(lstat((d / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(d / "target").size(), IMAGE);
    ASSERT_EQ(stat((d / "target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(names_in(d.path), (std::vector<std::string>{"bl", "link", "new.img", "target"}));
}

TEST(Romstitch, RefusesStagesThatDoNotFit)
{
    struct too_large {
        int stage;
        size_t size;
        std::string reason; // after "BLn (PATH) is too large: "
    };
    const too_large cases[] = {
        {2, 253953, "253953 bytes, at most 253952 fit from offset 0x2000"},
        {1, 258049, "258049 bytes, at most 258048 fit from offset 0x1000"},
        {0, 262145, "262145 bytes, at most 262144 fit from offset 0x0"},
    };
    for (auto &c : cases) {
        temp_dir d;
        std::string paths[3];
        for (int i = 0; i < 3; i++) {
            paths[i] = d / ("bl" + std::to_string(i));
            write_file(paths[i], i == c.stage ? std::string(c.size, 's') : "s");
        }
        auto r = stitch({d / "out", paths[0], paths[1], paths[2]});
        EXPECT_EQ(r.status, 1) << c.stage;
        std::string tail = "BL" + std::to_string(c.stage) + " (" + paths[c.stage] +
                           ") is too large: " + c.reason + "\nFail to merge BL image\n";
        ASSERT_GE(r.out.size(), tail.size());
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
        EXPECT_EQ(r.out.find("Start write"), std::string::npos);
        EXPECT_EQ(names_in(d.path).size(), 3u);
    }
}

TEST(Romstitch, OutputPathOfAtMost255Characters)
{
    temp_dir d;
    write_file(d / "bl", "q");
    // A relative path of exactly 255 characters, in directories below cwd.
    std::string dir = std::string(100, 'd') + "/" + std::string(100, 'e');
    ASSERT_EQ(host_sh("mkdir -p " + dir, {.cwd = d.path}).status, 0);
    std::string path255 = dir + "/" + std::string(255 - dir.size() - 1, 'f');
    ASSERT_EQ(path255.size(), 255u);
    auto r = stitch({path255, "bl", "bl", "bl"}, d.path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(d / path255).size(), IMAGE);

    std::string path256 = dir + "/" + std::string(256 - dir.size() - 1, 'g');
    r = stitch({path256, "bl", "bl", "bl"}, d.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "output path too long (256 characters, at most 255)\nFail to merge BL image\n");
    EXPECT_EQ(access((d / path256).c_str(), F_OK), -1);
}

TEST(Romstitch, NeedsExactlyFourPaths)
{
    for (auto args : std::vector<std::vector<std::string>>{
             {}, {"out"}, {"out", "a", "b"}, {"out", "a", "b", "c", "d"}}) {
        temp_dir d;
        auto r = stitch(args, d.path);
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.out.rfind("Usage: romstitch OUTPUT BL0 BL1 BL2\n", 0), 0u) << r.out;
        EXPECT_TRUE(names_in(d.path).empty());
    }
}

} // namespace
