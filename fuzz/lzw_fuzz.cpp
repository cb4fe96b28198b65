// libFuzzer target for the LZW decoder of ".Z" files, as gunzip reaches it
// (after the two magic bytes) and through the whole gunzip stream decoder.
#include "archive/archive.h"
#include "common/common.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int out = open("/dev/null", O_WRONLY);
    die_delay = -1;
    log_mode = LOGMODE_NONE;
    applet_name = "fuzz";
    int in = memfd_create("fuzz-input", 0);
    if (in < 0 || write(in, "\x1f\x9d", 2) != 2 || write(in, data, size) != ssize_t(size))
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
