// libFuzzer target for the bzip2 decoder: every input is decoded from a
// descriptor (all its streams) and from memory into a bounded buffer.
// Failures must be reported and returned, never crash or hang.
#include "archive/archive.h"
#include "common/common.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int out = open("/dev/null", O_WRONLY);
    static char *plain = static_cast<char *>(malloc(1 << 20));
    die_delay = -1;
    log_mode = LOGMODE_NONE;
    applet_name = "fuzz";
    int in = memfd_create("fuzz-input", 0);
    if (in < 0 || write(in, data, size) != ssize_t(size))
        return 0;
    lseek(in, 0, SEEK_SET);
    bzip2_decoder(in, out);
    close(in);
    bzip2_unpack_memory(data, size, plain, 1 << 20);
    return 0;
}
