// libFuzzer target for the inflate decoder: every input is decoded both as a
// whole gzip stream (header, members, trailers) and as one raw deflate
// stream. Failures must be reported and returned, never crash or hang.
#include "archive/archive.h"
#include "common/common.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int out = open("/dev/null", O_WRONLY);
    die_delay = -1;      // the die paths throw instead of exiting
    log_mode = LOGMODE_NONE;
    applet_name = "fuzz";
    int in = memfd_create("fuzz-input", 0);
    if (in < 0 || write(in, data, size) != ssize_t(size))
        return 0;
    try {
        lseek(in, 0, SEEK_SET);
        gunzip_fd(in, out);
    } catch (const applet_unwind &) {
    }
    try {
        lseek(in, 0, SEEK_SET);
        uint64_t n;
        uint32_t crc;
        inflate_zip_member(size, in, out, &n, &crc);
    } catch (const applet_unwind &) {
    }
    close(in);
    return 0;
}
