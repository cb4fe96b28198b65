// libFuzzer target for the bzip2 decoder: every input is decoded from a
// descriptor (all its streams) and from memory into a bounded buffer.
// Failures must be reported and returned, never crash or hang.
#include "archive/archive.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int out = open("/dev/null", O_WRONLY);
    static char *plain = static_cast<char *>(malloc(1 << 20));
    int in = fuzz_input(data, size, "bzcat");
    if (in < 0)
        return 0;
    bzip2_decoder(in, out);
    close(in);
    bzip2_unpack_memory(data, size, plain, 1 << 20);
    return 0;
}
