// libFuzzer target for the cpio header reader: each input is listed as
// cpio -t and cpio -tv would. Errors end in the die path, which throws
// in-process; nothing may leak.
#include "fuzz/fuzz_input.h"

int cpio_main(int argc, char **argv);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int in = fuzz_input(data, size, "cpio");
    if (in < 0)
        return 0;
    fuzz_applet(cpio_main, in, {"cpio", "-t", "-F", "@"});
    fuzz_applet(cpio_main, in, {"cpio", "-tv", "-F", "@"});
    close(in);
    return 0;
}
