// libFuzzer target for the zip header reader: each input is listed (unzip
// -l) and its members decoded to nowhere (unzip -p). Errors end in the die
// path, which throws in-process; nothing may leak.
#include "fuzz/fuzz_input.h"

int unzip_main(int argc, char **argv);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int in = fuzz_input(data, size, "unzip");
    if (in < 0)
        return 0;
    fuzz_applet(unzip_main, in, {"unzip", "-l", "@"});
    fuzz_applet(unzip_main, in, {"unzip", "-p", "@"});
    close(in);
    return 0;
}
