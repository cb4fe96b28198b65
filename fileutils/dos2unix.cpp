// dos2unix and unix2dos: convert line ends between CR LF and LF. Files are
// converted in place (through a temporary file renamed over the original,
// so a failure leaves the original intact); without files, standard input
// goes to standard output. -u forces LF output, -d forces CR LF.
#include "common/common.h"

#include <climits>
#include <fcntl.h>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Converts in to out; `to_dos` selects the direction. A CR at the end of
// one block is held until the next shows what follows it.
bool convert(int in, int out, bool to_dos, const char *name)
{
    char buf[64 * 1024];
    out_buffer o(out);
    bool held_cr = false;
    for (;;) {
        ssize_t r = safe_read(in, buf, sizeof buf);
        if (r < 0) {
            report_syserror("%s", name);
            return false;
        }
        if (r == 0)
            break;
        for (ssize_t i = 0; i < r; i++) {
            char c = buf[i];
            if (held_cr) {
                held_cr = false;
                if (c == '\n') {
                    o.put(to_dos ? "\r\n" : "\n");
                    continue;
                }
                o.put('\r');
            }
            if (c == '\r')
                held_cr = true;
            else if (c == '\n' && to_dos)
                o.put("\r\n", 2);
            else
                o.put(c);
        }
        if (o.failed)
            return false;
    }
    if (held_cr)
        o.put('\r');
    return o.flush();
}

bool convert_in_place(const char *path, bool to_dos)
{
    // Symbolic links stay links: the file they point to is converted.
    char *real = realpath(path, nullptr);
    if (!real) {
        report_syserror("can't open '%s'", path);
        return false;
    }
    std::string target = real;
    free(real);
    int in = open_or_warn(target.c_str(), O_RDONLY);
    if (in < 0)
        return false;
    struct stat st;
    fstat(in, &st);
    std::string tmp = target + ".XXXXXX";
    int out = mkstemp(tmp.data());
    if (out < 0) {
        report_syserror("can't create temporary file for '%s'", path);
        close(in);
        return false;
    }
    bool ok = convert(in, out, to_dos, path);
    close(in);
    fchmod(out, st.st_mode & 07777);
    if (fchown(out, st.st_uid, st.st_gid) != 0) {
        // Not the owner: the file keeps our ownership, as a copy would.
    }
    if (close(out) != 0) {
        report_syserror("%s", tmp.c_str());
        ok = false;
    }
    if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
        report_syserror("can't rename '%s'", tmp.c_str());
        ok = false;
    }
    if (!ok)
        unlink(tmp.c_str());
    return ok;
}

} // namespace

int dos2unix_main(int argc, char **argv)
{
    opt_rules = "u--d:d--u";
    uint32_t opt = parse_opts(argc, argv, "ud");
    if (opt & OPT_CONFLICT)
        die_with_usage();
    bool to_dos = applet_name[0] == 'u'; // unix2dos
    if (opt & 1)
        to_dos = false;
    if (opt & 2)
        to_dos = true;
    argv += optind;
    if (!*argv) {
        fflush(stdout);
        return convert(0, 1, to_dos, "standard input") ? 0 : 1;
    }
    int status = 0;
    for (; *argv; argv++)
        if (!convert_in_place(*argv, to_dos))
            status = 1;
    return status;
}
