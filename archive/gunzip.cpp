// gunzip and zcat, the options the gzip family shares, gzip -l, and
// unpack_files: the per-file driver of the family (input to output name,
// creation, attributes, removal of the input).
#include "archive/archive.h"
#include "common/common.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

unpack_settings unpack_setup;

namespace {

uint32_t run_options; // of the run at hand, for the stream routines
bool to_own_file;     // the output is a file this run made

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

bool ends_with(const char *s, const char *suffix)
{
    size_t n = strlen(suffix), l = strlen(s);
    return n && l > n && strcmp(s + l - n, suffix) == 0 && s[l - n - 1] != '/';
}

// The suffix of a name that is already compressed, or none.
const char *compressed_suffix(const char *name)
{
    if (unpack_setup.suffix && ends_with(name, unpack_setup.suffix))
        return unpack_setup.suffix;
    for (const char *s : {".gz", ".tgz"})
        if (ends_with(name, s))
            return s;
    return nullptr;
}

// Mode, owner and times of the input go to the output that replaces it
// (the time from the gzip header instead when one is given).
void copy_attributes(int fd, const struct stat *st, int64_t mtime)
{
    if (fchown(fd, st->st_uid, st->st_gid) < 0 && fchown(fd, uid_t(-1), st->st_gid) < 0) {
        // Not ours to give away: the file stays the caller's.
    }
    fchmod(fd, st->st_mode & 07777);
    struct timespec ts[2] = {st->st_atim, st->st_mtim};
    if (mtime >= 0)
        ts[1] = {time_t(mtime), 0};
    futimens(fd, ts);
}

// Finds the file an operand means: itself, or, when it is not there, the
// operand with one of the compressed suffixes. false after a report.
bool resolve_operand(std::string &path, struct stat *st)
{
    if (lstat(path.c_str(), st) == 0)
        return true;
    int err = errno;
    const char *const *t = unpack_setup.try_suffixes;
    bool suffixed = false;
    for (const char *const *l = t; l && *l; l++)
        suffixed |= ends_with(path.c_str(), *l);
    if (err == ENOENT && t && !suffixed && !compressed_suffix(path.c_str())) {
        const char *own[] = {unpack_setup.suffix, nullptr};
        const char *const *lists[] = {own, t};
        for (const char *const *list : lists)
            for (; *list; list++)
                if (lstat((path + *list).c_str(), st) == 0) {
                    path += *list;
                    return true;
                }
        path += unpack_setup.suffix ? unpack_setup.suffix : t[0];
    }
    errno = err;
    report_syserror("%s", path.c_str());
    return false;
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
    bool force = options & UNPACK_FORCE;
    bool failed = false, warned = false;
    run_options = options;

    for (char **op = operands; *op; op++) {
        bool named = strcmp(*op, "-") != 0;
        std::string input = *op, out_name;
        struct stat st;
        int64_t mtime = -1;
        unpack_setup.input_name = nullptr;

        if (named) {
            if (!resolve_operand(input, &st)) {
                failed = true;
                continue;
            }
            if (S_ISLNK(st.st_mode) && !force && !to_stdout) {
                errno = ELOOP;
                report_syserror("%s", input.c_str());
                failed = true;
                continue;
            }
            if (stat(input.c_str(), &st) < 0) {
                report_syserror("%s", input.c_str());
                failed = true;
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                report_error("%s is a directory - ignored", input.c_str());
                failed = true;
                continue;
            }
            // A device or FIFO is never replaced by a packed copy: its
            // node would be removed (gzip /dev/sda). Standard output is fine.
            if (!to_stdout && !S_ISREG(st.st_mode)) {
                report_error("%s is not a directory or a regular file - ignored", input.c_str());
                failed = true;
                continue;
            }
            // Removing one name of several would not free the file.
            if (!to_stdout && !force && st.st_nlink > 1) {
                report_error("%s has %u other link%s - ignored", input.c_str(),
                             unsigned(st.st_nlink - 1), st.st_nlink > 2 ? "s" : "");
                warned = true;
                continue;
            }
            if (unpack_setup.compressing && !to_stdout && !force) {
                if (const char *suffix = compressed_suffix(input.c_str())) {
                    report_error("%s already has %s suffix - unchanged", input.c_str(), suffix);
                    continue;
                }
            }
            int fd = open_or_warn(input.c_str(), O_RDONLY);
            if (fd < 0) {
                failed = true;
                continue;
            }
            xmove_descriptor(fd, STDIN_FILENO);
            unpack_setup.input_name = input.c_str();
            if (!to_stdout) {
                std::string work = input;
                char *o = output_name(work.data());
                if (!o) {
                    report_error("%s: unknown suffix - ignored", input.c_str());
                    failed = true;
                    continue;
                }
                out_name = o;
                if (o != work.data())
                    free(o);
                // -N: the name and time the header holds, in the input's
                // directory (its last part only: no other place).
                if ((options & UNPACK_NAME) && !unpack_setup.compressing) {
                    unsigned char m[2];
                    if (full_read(STDIN_FILENO, m, 2) == 2 && m[0] == 0x1f && m[1] == 0x8b &&
                        read_gzip_header(STDIN_FILENO) == 0) {
                        const char *stored = strrchr(last_gzip_header.name, '/');
                        stored = stored ? stored + 1 : last_gzip_header.name;
                        if (*stored && strcmp(stored, ".") && strcmp(stored, "..")) {
                            size_t slash = input.rfind('/');
                            out_name = (slash == std::string::npos ? "" : input.substr(0, slash + 1)) + stored;
                        }
                        if (last_gzip_header.mtime)
                            mtime = last_gzip_header.mtime;
                    }
                    xlseek(STDIN_FILENO, 0, SEEK_SET);
                }
            }
            if (isatty(STDIN_FILENO) && !force)
                die_with_error("compressed data not read from terminal, use -f to force it");
            if (!out_name.empty()) {
                if (force)
                    unlink(out_name.c_str());
                int ofd = open_mode_or_warn(out_name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (ofd < 0) {
                    failed = true;
                    continue;
                }
                xmove_descriptor(ofd, STDOUT_FILENO);
            }
        } else {
            if (dup2(saved_in, STDIN_FILENO) < 0)
                die_with_syserror("can't duplicate file descriptor");
            if (isatty(STDIN_FILENO) && !force)
                die_with_error("compressed data not read from terminal, use -f to force it");
        }
        if (options & UNPACK_TEST) {
            int nfd = open_or_warn("/dev/null", O_WRONLY);
            if (nfd < 0) {
                failed = true;
                continue;
            }
            xmove_descriptor(nfd, STDOUT_FILENO);
        }

        to_own_file = !out_name.empty();
        int r = stream();
        if (r > 0)
            warned = true;
        bool ok = r >= 0;
        if (ok && to_own_file)
            copy_attributes(STDOUT_FILENO, &st, mtime);
        // A separate output is complete only once it is closed.
        const char *closing = to_own_file ? out_name.c_str() : (options & UNPACK_TEST) ? "/dev/null" : nullptr;
        if (!finish_output(saved_out, closing))
            ok = false;
        if (to_own_file && (!ok || !(options & UNPACK_KEEP)))
            xunlink(ok ? input.c_str() : out_name.c_str());
        if (!ok)
            failed = true;
    }
    close(saved_in);
    close(saved_out);
    unpack_setup.input_name = nullptr;
    return failed ? 1 : warned ? 2 : 0;
}

char *gunzip_output_name(char *name)
{
    if (unpack_setup.suffix && ends_with(name, unpack_setup.suffix)) {
        name[strlen(name) - strlen(unpack_setup.suffix)] = '\0';
        return name;
    }
    char *dot = strrchr(name, '.');
    if (!dot || strchr(dot, '/') || dot == name || dot[-1] == '/')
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

// With -f, data to standard output that is in no format we know is copied
// as it is.
int gunzip_stream()
{
    if (!(run_options & UNPACK_FORCE) || to_own_file)
        return gunzip_fd(STDIN_FILENO, STDOUT_FILENO);
    unsigned char m[2];
    ssize_t n = full_read(STDIN_FILENO, m, 2);
    const decompressor_format *f = n == 2 && m[0] == 0x1f ? find_decompressor_by_magic(m, 2) : nullptr;
    if (f && f->decode)
        return gunzip_after_magic(f, STDIN_FILENO, STDOUT_FILENO);
    if (n < 0 || full_write(STDOUT_FILENO, m, size_t(n)) != n || copy_fd(STDIN_FILENO, STDOUT_FILENO, 0) < 0)
        return -1;
    return 0;
}

// gzip -l: sizes from the member's trailer, the ratio counting the data
// without its header and trailer.
int list_gzip_files(char **operands)
{
    static char stdin_name[] = "-";
    static char *only_stdin[] = {stdin_name, nullptr};
    if (!*operands)
        operands = only_stdin;
    printf("%19s %19s %6s %s\n", "compressed", "uncompressed", "ratio", "uncompressed_name");
    int status = 0, files = 0;
    uint64_t all_in = 0, all_out = 0, all_overhead = 0;
    auto line = [](uint64_t in, uint64_t out, uint64_t overhead, const char *name) {
        double saved = out ? (double(out) - double(in - overhead)) * 100 / double(out) : 0;
        printf("%19llu %19llu %5.1f%% %s\n", (unsigned long long)in, (unsigned long long)out, saved, name);
    };
    for (char **op = operands; *op; op++) {
        bool named = strcmp(*op, "-") != 0;
        std::string input = *op;
        struct stat st;
        int fd = STDIN_FILENO;
        if (named && (!resolve_operand(input, &st) || (fd = open_or_warn(input.c_str(), O_RDONLY)) < 0)) {
            status = 1;
            continue;
        }
        unsigned char m[2];
        uint64_t in = 10;
        if (full_read(fd, m, 2) != 2 || m[0] != 0x1f || m[1] != 0x8b) {
            report_error("%s: not in gzip format", named ? input.c_str() : "stdin");
            status = 1;
        } else if (read_gzip_header(fd) < 0) {
            status = 1;
        } else {
            off_t at = lseek(fd, 0, SEEK_CUR);
            uint64_t overhead = (at > 0 ? uint64_t(at) : 10) + 8;
            in = overhead - 8;
            // The trailer is the last eight bytes.
            unsigned char buf[8192], tail[8] = {};
            for (ssize_t n; (n = safe_read(fd, buf, sizeof buf)) > 0; in += uint64_t(n)) {
                size_t keep = size_t(n) >= 8 ? 0 : 8 - size_t(n);
                memmove(tail, tail + 8 - keep, keep);
                memcpy(tail + keep, buf + n - (8 - keep), 8 - keep);
            }
            uint64_t out = uint32_t(tail[4] | tail[5] << 8 | tail[6] << 16 | uint32_t(tail[7]) << 24);
            std::string work = input;
            char *o = named ? gunzip_output_name(work.data()) : nullptr;
            line(in, out, overhead, o ? o : named ? input.c_str() : "stdout");
            if (o && o != work.data())
                free(o);
            all_in += in;
            all_out += out;
            all_overhead += overhead;
            files++;
        }
        if (named)
            close(fd);
    }
    if (files > 1)
        line(all_in, all_out, all_overhead, "(totals)");
    fflush_stdout_or_die();
    return status;
}

// The options of gzip, gunzip and zcat, with those of the GZIP variable
// first. *level is set by -1..-9; *list by -l.
uint32_t parse_gzip_options(int argc, char **argv, int *level, bool *list, char ***operands)
{
    static const struct option longs[] = {
        {"stdout", no_argument, nullptr, 'c'}, {"force", no_argument, nullptr, 'f'},
        {"decompress", no_argument, nullptr, 'd'}, {"test", no_argument, nullptr, 't'},
        {"keep", no_argument, nullptr, 'k'}, {"list", no_argument, nullptr, 'l'},
        {"suffix", required_argument, nullptr, 'S'}, {"version", no_argument, nullptr, 0xff},
        {nullptr, 0, nullptr, 0},
    };
    // The variable may only carry options that do not change where data goes.
    char *env = getenv("GZIP") ? xstrdup(getenv("GZIP")) : nullptr;
    char **args = static_cast<char **>(xmalloc(sizeof(char *) * (size_t(argc) + 1 + (env ? strlen(env) : 0))));
    int n = 0;
    args[n++] = argv[0];
    for (char *w = env ? skip_whitespace(env) : nullptr; w && *w; w = skip_whitespace(w)) {
        char *end = skip_non_whitespace(w);
        bool last = !*end;
        *end = '\0';
        if (w[0] != '-' || !w[1] || w[strspn(w + 1, "123456789nNqv") + 1])
            die_with_error("%s: option not valid in GZIP environment variable", w);
        args[n++] = w;
        w = last ? end : end + 1;
    }
    for (int i = 1; i <= argc; i++)
        args[n++] = argv[i];
    long_opts = longs;
    const char *suffix = nullptr;
    uint32_t o = parse_opts(n - 1, args, "cfvdtqklnNS:123456789", &suffix);
    if (o & (1u << 20)) {
        printf("%s (%s)\n", applet_name, kovanix_banner);
        flush_stdout_and_exit(0);
    }
    if (suffix) {
        if (!*suffix || strchr(suffix, '/'))
            die_with_error("invalid suffix '%s'", suffix);
        unpack_setup.suffix = suffix;
    }
    gzip_quiet = o & (1u << 5);
    *list = o & (1u << 7);
    for (int d = 9; d >= 1; d--)
        if (o & (1u << (10 + d))) {
            *level = d;
            break;
        }
    *operands = args + optind;
    uint32_t bits = o & 0x1f;
    if (o & (1u << 6))
        bits |= UNPACK_KEEP;
    if (o & (1u << 8))
        bits |= UNPACK_NO_NAME;
    if (o & (1u << 9))
        bits |= UNPACK_NAME;
    return bits;
}

// gunzip and gzip -d: what they unpack, with -S and the usual suffixes
// tried on an operand that is not there.
int gunzip_files(char **operands, uint32_t options, bool list)
{
    static const char *const tried[] = {".gz", ".tgz", ".Z", nullptr};
    unpack_setup.try_suffixes = tried;
    if (list)
        return list_gzip_files(operands);
    return unpack_files(operands, options, gunzip_output_name, gunzip_stream);
}

int gunzip_main(int argc, char **argv)
{
    int level = 0;
    bool list;
    char **operands;
    uint32_t opts = parse_gzip_options(argc, argv, &level, &list, &operands);
    if (applet_name[1] == 'c')
        opts |= UNPACK_STDOUT;
    return gunzip_files(operands, opts, list);
}
