// libFuzzer target for the LZW decoder of ".Z" files, as gunzip reaches it
// (after the two magic bytes) and through the whole gunzip stream decoder.
#include "archive/archive.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int out = open("/dev/null", O_WRONLY);
    int in = fuzz_input(data, size, "zcat", "\x1f\x9d");
    if (in < 0)
        return 0;
    try {
        lseek(in, 2, SEEK_SET);
        lzw_decoder(in, out);
        lseek(in, 0, SEEK_SET);
        gunzip_fd(in, out);
    } catch (const applet_unwind &) {
    }
    close(in);
    return 0;
}
