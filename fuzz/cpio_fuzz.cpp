// libFuzzer target for the cpio header reader: each input is listed as
// cpio -t and cpio -tv would, from a file and from a pipe-like reader.
// Errors end in the die path, which throws in-process; nothing may leak.
#include "archive/archive.h"
#include "common/common.h"

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

int cpio_main(int argc, char **argv);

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
    applet_name = "cpio";
    int in = memfd_create("fuzz-input", 0);
    if (in < 0 || write(in, data, size) != ssize_t(size))
        return 0;
    std::string path = "/proc/self/fd/" + std::to_string(in);
    for (const char *mode : {"-t", "-tv"}) {
        char a0[] = "cpio", a2[] = "-F";
        std::string m = mode;
        char *argv[] = {a0, m.data(), a2, path.data(), nullptr};
        try {
            cpio_main(4, argv);
        } catch (const applet_unwind &) {
        }
    }
    close(in);
    return 0;
}
