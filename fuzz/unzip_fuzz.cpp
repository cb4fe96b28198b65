// libFuzzer target for the zip header reader: each input is listed (unzip
// -l) and its members decoded to nowhere (unzip -p). Errors end in the die
// path, which throws in-process; nothing may leak.
#include "archive/archive.h"
#include "common/common.h"

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

int unzip_main(int argc, char **argv);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        int null = open("/dev/null", O_WRONLY);
        fflush(stdout);
        dup2(null, STDOUT_FILENO);
        return true;
    }();
    (void)quiet;
    die_delay = -1;
    log_mode = LOGMODE_NONE;
    applet_name = "unzip";
    int in = memfd_create("fuzz-input", 0);
    if (in < 0 || write(in, data, size) != ssize_t(size))
        return 0;
    std::string path = "/proc/self/fd/" + std::to_string(in);
    for (const char *mode : {"-l", "-p"}) {
        char a0[] = "unzip";
        std::string m = mode;
        char *argv[] = {a0, m.data(), path.data(), nullptr};
        optind = 0; // a fresh scan of a new vector
        try {
            unzip_main(3, argv);
        } catch (const applet_unwind &) {
        }
    }
    close(in);
    return 0;
}
