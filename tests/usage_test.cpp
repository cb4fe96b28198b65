// The usage texts, stored packed: every applet's --help prints its own text
// from framework/usage as it is written there, and a usage message from an
// in-process run leaves nothing behind.
#include "harness/harness.h"
#include "harness/in_process.h"

#include <fstream>
#include <sstream>

namespace {

TEST(Usage, EveryAppletPrintsItsOwnText)
{
    std::istringstream list(read_file(std::string(SOURCE_DIR) + "/framework/applets.list"));
    std::string line;
    int applets = 0;
    while (std::getline(list, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream w(line);
        std::string name, dir, suid, noexec, nofork, entry, usage;
        if (!(w >> name >> dir >> suid >> noexec >> nofork >> entry >> usage))
            continue;
        std::string want = "Kovanix v1.6.0\n\nNo help available.\n\n";
        if (usage != "-") {
            std::string text = read_file(std::string(SOURCE_DIR) + "/framework/usage/" + usage);
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            want = "Kovanix v1.6.0\n\nUsage: " + name + " " + text + "\n\n";
        }
        auto r = run({"kovanix", "--help", name});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, want) << name;
        applets++;
    }
    EXPECT_GT(applets, 0) << "no applet read from the list";
}

TEST(Usage, InProcessUsageMessageFreesItsBuffer)
{
    // mkdir without operands ends in its usage message through the die path;
    // under the leak checker nothing of the unpacked texts may stay.
    arg_vector argv({"mkdir"});
    int status = guarded([&] { run_applet_in_process(find_applet("mkdir"), argv.argv()); }, "mkdir");
    EXPECT_EQ(status, -1); // the in-process run returned its status itself
    int got = run_applet_in_process(find_applet("mkdir"), argv.argv());
    EXPECT_EQ(got, 1);
}

} // namespace
