// libFuzzer target for httpd's request reader: the input is a
// configuration text and a request, split at the first NUL byte. The
// reader decodes, simplifies and checks the path, reads the headers and
// tests Basic credentials; it must never crash, hang or leak.
#include "common/common.h"
#include "net/httpd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A tree with a per-directory configuration file to walk through.
bool make_tree()
{
    char dir[] = "/tmp/kovanix-httpd-fuzz-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) || mkdir("a", 0755) || mkdir("a/b", 0755))
        return false;
    int fd = open("a/httpd.conf", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char conf[] = "D:10.0.0.0/8\n/a/b:user:$1$salt$abcdefghijklmnopqrstuv\n/b::\n";
    bool ok = fd >= 0 && write(fd, conf, sizeof conf - 1) == ssize_t(sizeof conf - 1);
    close(fd);
    return ok;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = make_tree();
    if (!ready)
        return 0;
    die_delay = -1;
    log_mode = LOGMODE_NONE;
    applet_name = "fuzz";
    const uint8_t *split = static_cast<const uint8_t *>(memchr(data, 0, size));
    size_t conf_size = split ? size_t(split - data) : 0;
    int conf = memfd_create("httpd-conf", 0), in = memfd_create("httpd-request", 0);
    if (conf < 0 || in < 0 || write(conf, data, conf_size) != ssize_t(conf_size))
        return 0;
    size_t rest = split ? size - conf_size - 1 : size;
    if (write(in, data + size - rest, rest) != ssize_t(rest))
        return 0;
    lseek(in, 0, SEEK_SET);
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", conf);
    try {
        httpd_check_request(in, path);
    } catch (const applet_unwind &) {
    }
    close(conf);
    close(in);
    return 0;
}
