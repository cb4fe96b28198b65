// gunzip and zcat, and unpack_files: the per-file driver that the gzip
// family shares (input to output name, creation, removal of the input).
#include "archive/archive.h"
#include "common/common.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the output of one file and puts the original standard output back.
bool finish_output(int saved_out, const char *out_name)
{
    bool ok = true;
    if (out_name && close(STDOUT_FILENO) < 0) {
        report_syserror("%s", out_name);
        ok = false;
    }
    if (dup2(saved_out, STDOUT_FILENO) < 0)
        die_with_syserror("can't duplicate file descriptor");
    return ok;
}

} // namespace

int unpack_files(char **operands, uint32_t options, char *(*output_name)(char *name),
                 int (*stream)())
{
    static char stdin_name[] = "-";
    static char *only_stdin[] = {stdin_name, nullptr};
    if (!*operands)
        operands = only_stdin;
    // The original descriptors: "-" means them even after earlier files.
    int saved_in = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    int saved_out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    bool to_stdout = options & (UNPACK_STDOUT | UNPACK_TEST);
    int status = 0;

    for (char **op = operands; *op; op++) {
        char *name = *op;
        bool named = strcmp(name, "-") != 0;
        std::string input = name;
        char *out_name = nullptr;
        bool out_allocated = false;

        if (named) {
            struct stat st;
            if (stat(name, &st) < 0) {
                report_syserror("%s", name);
                status = 1;
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                report_error("%s is a directory - ignored", name);
                status = 1;
                continue;
            }
            int fd = open_or_warn(name, O_RDONLY);
            if (fd < 0) {
                status = 1;
                continue;
            }
            xmove_descriptor(fd, STDIN_FILENO);
            if (!to_stdout) {
                out_name = output_name(name);
                if (!out_name) {
                    report_error("%s: unknown suffix - ignored", input.c_str());
                    status = 1;
                    continue;
                }
                out_allocated = out_name != name;
            }
            if (isatty(STDIN_FILENO) && !(options & UNPACK_FORCE))
                die_with_error("compressed data not read from terminal, use -f to force it");
            if (out_name) {
                if (options & UNPACK_FORCE)
                    unlink(out_name);
                int ofd = open_mode_or_warn(out_name, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 07777);
                if (ofd < 0) {
                    if (out_allocated)
                        free(out_name);
                    status = 1;
                    continue;
                }
                xmove_descriptor(ofd, STDOUT_FILENO);
            }
        } else {
            if (dup2(saved_in, STDIN_FILENO) < 0)
                die_with_syserror("can't duplicate file descriptor");
            if (isatty(STDIN_FILENO) && !(options & UNPACK_FORCE))
                die_with_error("compressed data not read from terminal, use -f to force it");
        }
        if (options & UNPACK_TEST) {
            int nfd = open_or_warn("/dev/null", O_WRONLY);
            if (nfd < 0) {
                status = 1;
                continue;
            }
            xmove_descriptor(nfd, STDOUT_FILENO);
        }

        bool ok = stream() >= 0;
        // A separate output is complete only once it is closed.
        const char *closing = out_name ? out_name : (options & UNPACK_TEST) ? "/dev/null" : nullptr;
        if (!finish_output(saved_out, closing))
            ok = false;
        if (out_name) {
            xunlink(ok ? input.c_str() : out_name);
            if (out_allocated)
                free(out_name);
        }
        if (!ok)
            status = 1;
    }
    close(saved_in);
    close(saved_out);
    return status;
}

char *gunzip_output_name(char *name)
{
    char *dot = strrchr(name, '.');
    if (!dot || strchr(dot, '/'))
        return nullptr;
    if (strcmp(dot + 1, "gz") == 0 || strcmp(dot + 1, "Z") == 0) {
        *dot = '\0';
        return name;
    }
    if (strcmp(dot + 1, "tgz") == 0) {
        char *out = xstrdup(name);
        strcpy(out + (dot - name) + 1, "tar");
        return out;
    }
    return nullptr;
}

int gunzip_stream()
{
    return gunzip_fd(STDIN_FILENO, STDOUT_FILENO);
}

int gunzip_main(int argc, char **argv)
{
    uint32_t opts = parse_opts(argc, argv, "cfvdt");
    if (applet_name[1] == 'c')
        opts |= UNPACK_STDOUT;
    return unpack_files(argv + optind, opts, gunzip_output_name, gunzip_stream);
}
