// rpm2cpio: the cpio archive inside an RPM package, decompressed.
//
// The package is a 96-byte lead, the signature header (padded to 8 bytes),
// the main header, then the compressed payload. The headers are read and
// passed over, so that the package may come through a pipe.
#include "archive/archive.h"
#include "common/common.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

void read_exactly(int fd, void *buf, size_t n)
{
    if (full_read(fd, buf, n) != ssize_t(n))
        die_with_error("short read");
}

void pass_over(int fd, uint64_t n)
{
    unsigned char buf[8192];
    while (n) {
        size_t k = n < sizeof buf ? size_t(n) : sizeof buf;
        read_exactly(fd, buf, k);
        n -= k;
    }
}

uint32_t be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Passes over one header structure; returns its length.
uint64_t skip_rpm_header(int fd)
{
    unsigned char h[16];
    read_exactly(fd, h, 16);
    if (memcmp(h, "\x8e\xad\xe8", 3) != 0)
        die_with_error("invalid RPM header magic");
    if (h[3] != 1)
        die_with_error("unsupported RPM header version");
    uint64_t rest = 16 * uint64_t(be32(h + 8)) + be32(h + 12);
    pass_over(fd, rest);
    return 16 + rest;
}

// Payload compressions that this program cannot decode, by their magic.
struct payload_kind {
    const char *name;
    unsigned char length, magic[4];
};
const payload_kind unsupported[] = {
    {"xz", 4, {0xfd, '7', 'z', 'X'}},
    {"zstd", 4, {0x28, 0xb5, 0x2f, 0xfd}},
    {"lzma", 2, {0x5d, 0x00}},
};

} // namespace

int rpm2cpio_main(int argc, char **argv)
{
    if (argc > 2)
        die_with_usage();
    int fd = argc == 2 ? xopen(argv[1], O_RDONLY) : STDIN_FILENO;
    unsigned char lead[96];
    read_exactly(fd, lead, sizeof lead);
    if (memcmp(lead, "\xed\xab\xee\xdb", 4) != 0)
        die_with_error("invalid RPM magic");
    uint64_t pos = sizeof lead + skip_rpm_header(fd);
    pass_over(fd, (8 - pos % 8) % 8);
    skip_rpm_header(fd);

    unsigned char m[4];
    read_exactly(fd, m, 2);
    for (const decompressor_format *f = decompressor_formats; f->name; f++) {
        if (!f->decode || memcmp(f->magic, m, 2) != 0)
            continue;
        if (f->read_header && f->read_header(fd) < 0)
            return 1;
        if (f->decode(fd, STDOUT_FILENO) < 0) {
            if (m[0] == 0x1f)
                report_error("error inflating");
            return 1;
        }
        return 0;
    }
    if (memcmp(m, "07", 2) == 0) {
        // Not compressed at all.
        if (full_write(STDOUT_FILENO, m, 2) != 2 || copy_fd(fd, STDOUT_FILENO, 0) < 0)
            return 1;
        return 0;
    }
    read_exactly(fd, m + 2, 2);
    for (const payload_kind &k : unsupported)
        if (memcmp(k.magic, m, k.length) == 0)
            die_with_error("payload compressed with %s: not supported", k.name);
    die_with_error("invalid gzip magic");
}
