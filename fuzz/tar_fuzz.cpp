// libFuzzer target for the tar header reader and its extended-header
// (pax) and sparse-map readers: every input is listed as an archive, and
// again as the records of an extended header in front of one member.
// Failures must be reported and returned, never crash, hang or leak.
#include "archive/archive.h"
#include "common/common.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

archive_reader *reader;

void list_archive(const void *data, size_t size)
{
    int in = memfd_create("fuzz-tar", 0);
    if (in < 0 || write(in, data, size) != ssize_t(size) || lseek(in, 0, SEEK_SET) != 0) {
        close(in);
        return;
    }
    archive_reader *r = reader;
    free(r->entry.name);
    free(r->entry.link_target);
    r->entry = {};
    str_list_free(&r->seen, free);
    r->input_fd = in;
    r->position = 0;
    r->in_pos = r->in_len = 0;
    reset_tar_reader();
    try {
        while (read_tar_header(r) == 0) {
        }
    } catch (const applet_unwind &) {
    }
    close(in);
}

// A header block of the given type and size, sealed.
std::string header(const char *name, char type, size_t size)
{
    std::string b(512, '\0');
    memcpy(&b[0], name, strlen(name));
    memcpy(&b[100], "0000644", 7);
    snprintf(&b[124], 12, "%011zo", size);
    b[156] = type;
    memcpy(&b[257], "ustar\0" "00", 8);
    unsigned sum = 8 * ' ';
    for (size_t i = 0; i < 512; i++)
        sum += i >= 148 && i < 156 ? 0 : static_cast<unsigned char>(b[i]);
    snprintf(&b[148], 8, "%06o", sum);
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!reader) {
        reader = new_archive_reader();
        reader->on_header = list_entry_verbose;
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    die_delay = -1; // the die paths throw instead of exiting
    log_mode = LOGMODE_NONE;
    applet_name = "tar";
    list_archive(data, size);
    if (size <= 1 << 16) {
        std::string a = header("PaxHeaders/f", 'x', size);
        a.append(reinterpret_cast<const char *>(data), size);
        a.append((512 - size % 512) % 512, '\0');
        a += header("f", '0', 0) + std::string(1024, '\0');
        list_archive(a.data(), a.size());
    }
    return 0;
}
