// romstitch OUTPUT BL0 BL1 BL2: joins the three boot-loader stages into one
// 256 KiB flash image. BL0 goes to offset 0, BL1 to 0x1000, BL2 to 0x2000;
// bytes no stage covers keep the erased-flash value 0xFF. A BL0 or BL1 larger
// than 4 KiB spills into the next slot, where the next stage overwrites it.
// Runs on the build host.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long IMAGE_SIZE = 0x40000;
constexpr size_t MAX_OUTPUT_PATH = 255;

struct stage {
    const char *name;    // "BL0"
    const char *reading; // progress line
    long offset;
    const char *path;
    int fd = -1;
    long size = 0;
};

// Reads exactly size bytes; a file that ends early is an error.
bool read_stage(stage &s, unsigned char *dst)
{
    long done = 0;
    while (done < s.size) {
        ssize_t got = read(s.fd, dst + done, size_t(s.size - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            printf("error reading %s (%s): %s\n", s.name, s.path,
                   got < 0 ? strerror(errno) : "file is shorter than its size");
            return false;
        }
        done += got;
    }
    return true;
}

bool write_all(int fd, const unsigned char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Where the image goes. A regular file (or a new one) is replaced by a
// temporary file beside it, renamed into place only once the whole image
// is written, so a failed run leaves the old file and every stage intact,
// even when the output is one of the stages. Anything else that exists
// (a flash device, /dev/null) is written in place.
struct output_file {
    std::string path; // the file finally written (symbolic links resolved)
    std::string temp; // the temporary file, empty when writing in place
    int fd = -1;

    bool open_for(const char *given)
    {
        path = given;
        struct stat st;
        if (lstat(given, &st) == 0 && S_ISLNK(st.st_mode)) {
            if (char *real = realpath(given, nullptr)) {
                path = real;
                free(real);
            }
        }
        bool exists = stat(path.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) {
            fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            return fd >= 0;
        }
        size_t slash = path.rfind('/');
        temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
               ".romstitch.XXXXXX";
        fd = mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) {
            temp.clear();
            return false;
        }
        // The new file gets what the old one had, or what creating it
        // would have given.
        if (exists) {
            // Only root can hand the file over; anyone else keeps it.
            (void)!fchown(fd, st.st_uid, st.st_gid);
            fchmod(fd, st.st_mode & 0777);
        } else {
            mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
        }
        return true;
    }

    // Makes the written image the output; false when any step fails.
    bool commit()
    {
        bool ok = temp.empty() || fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        fd = -1;
        if (ok && !temp.empty()) {
            ok = rename(temp.c_str(), path.c_str()) == 0;
            if (ok)
                temp.clear();
        }
        return ok;
    }

    ~output_file()
    {
        if (fd >= 0)
            close(fd);
        if (!temp.empty())
            unlink(temp.c_str());
    }
};

// Everything between the first line and the verdict; true on success.
bool stitch(const char *output, stage (&stages)[3])
{
    if (strlen(output) > MAX_OUTPUT_PATH) {
        printf("output path too long (%zu characters, at most %zu)\n", strlen(output),
               MAX_OUTPUT_PATH);
        return false;
    }
    for (stage &s : stages) {
        printf("Open %s %s...\n", s.name, s.path);
        s.fd = open(s.path, O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (s.fd < 0 || fstat(s.fd, &st) != 0) {
            printf("error opening %s (%s)\n", s.name, s.path);
            return false;
        }
        printf("\t%s : %05ld KB\n", s.name, long(st.st_size / 1024));
        // A stage must end inside the image.
        if (st.st_size > IMAGE_SIZE - s.offset) {
            printf("%s (%s) is too large: %lld bytes, at most %ld fit from offset 0x%lx\n", s.name,
                   s.path, (long long)st.st_size, IMAGE_SIZE - s.offset, s.offset);
            return false;
        }
        s.size = long(st.st_size);
    }

    printf("Start write %s...\n", output);
    output_file out;
    if (!out.open_for(output)) {
        printf("error creating output file (%s)\n", output);
        return false;
    }
    auto *image = static_cast<unsigned char *>(malloc(IMAGE_SIZE));
    if (!image) {
        puts("fail to alloc temp_buffer");
        return false;
    }
    memset(image, 0xFF, IMAGE_SIZE);
    bool ok = true;
    for (stage &s : stages) {
        puts(s.reading);
        if (!read_stage(s, image + s.offset)) {
            ok = false;
            break;
        }
    }
    if (ok) {
        puts("writing merged image");
        ok = write_all(out.fd, image, IMAGE_SIZE) && out.commit();
        if (!ok)
            printf("error writing output file (%s): %s\n", output, strerror(errno));
    }
    free(image);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        fputs("Usage: romstitch OUTPUT BL0 BL1 BL2\n\n"
              "Join the three boot-loader stages into one 256 KiB flash image:\n"
              "BL0 at offset 0, BL1 at 0x1000, BL2 at 0x2000, the rest 0xFF.\n",
              stdout);
        return 1;
    }
    stage stages[3] = {
        {"BL0", "reading Bootloader0...", 0, argv[2]},
        {"BL1", "reading Bootloader1...", 0x1000, argv[3]},
        {"BL2", "reading Bootloader2...", 0x2000, argv[4]},
    };
    bool ok = stitch(argv[1], stages);
    for (stage &s : stages)
        if (s.fd >= 0)
            close(s.fd);
    puts(ok ? "OK" : "Fail to merge BL image");
    return ok ? 0 : 1;
}
