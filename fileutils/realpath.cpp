// realpath and readlink: resolve symbolic links. readlink alone prints a
// link's contents; -f (and realpath) give the canonical absolute name.
#include "common/common.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum canon_mode {
    CANON_ALL_EXIST,      // every component must exist
    CANON_LAST_MAY_MISS,  // all but the last component must exist
    CANON_MISSING_OK,     // nothing needs to exist
};

// Resolves path to an absolute name without ".", ".." or symbolic links.
// Returns false with errno set when the mode's existence rule fails.
bool canonicalize(const char *path, canon_mode mode, std::string &out)
{
    std::string rest = path;
    if (rest.empty()) {
        errno = ENOENT;
        return false;
    }
    if (rest[0] != '/') {
        char *cwd = xgetcwd(nullptr);
        if (!cwd)
            return false;
        rest = std::string(cwd) + "/" + rest;
        free(cwd);
    }
    out = "";
    int links = 0;
    size_t pos = 0;
    bool missing = false; // a component before this one did not exist
    while (pos < rest.size()) {
        while (pos < rest.size() && rest[pos] == '/')
            pos++;
        size_t end = rest.find('/', pos);
        if (end == std::string::npos)
            end = rest.size();
        std::string name = rest.substr(pos, end - pos);
        pos = end;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            size_t slash = out.rfind('/');
            out.resize(slash == std::string::npos ? 0 : slash);
            missing = false; // the parent may well exist
            continue;
        }
        bool last = rest.find_first_not_of('/', pos) == std::string::npos;
        bool dir_wanted = last && pos < rest.size(); // a trailing '/'
        out += "/" + name;
        if (missing) {
            // Only the missing-ok mode goes on past a missing component.
            continue;
        }
        struct stat st;
        if (lstat(out.c_str(), &st) != 0) {
            if (errno != ENOENT || mode == CANON_ALL_EXIST || (mode == CANON_LAST_MAY_MISS && !last))
                return false;
            missing = true;
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > 40) {
                // A loop: an error, except when nothing needs to exist.
                if (mode != CANON_MISSING_OK) {
                    errno = ELOOP;
                    return false;
                }
                missing = true;
                continue;
            }
            char *target = xreadlink(out.c_str());
            if (!target)
                return false;
            std::string tail = rest.substr(pos);
            if (target[0] == '/') {
                out = "";
                rest = std::string(target) + tail;
            } else {
                size_t slash = out.rfind('/');
                out.resize(slash);
                rest = out + "/" + target + tail;
                out = "";
            }
            free(target);
            pos = 0;
            continue;
        }
        if ((!last || dir_wanted) && !S_ISDIR(st.st_mode)) {
            if (mode != CANON_MISSING_OK) {
                errno = ENOTDIR;
                return false;
            }
            missing = true; // what follows cannot exist
        }
    }
    if (out.empty())
        out = "/";
    return true;
}

} // namespace

int realpath_main(int argc, char **argv)
{
    opt_rules = "-1:e--m:m--e:?";
    uint32_t opts = parse_opts(argc, argv, "emqsz");
    canon_mode mode = (opts & 1) ? CANON_ALL_EXIST : (opts & 2) ? CANON_MISSING_OK : CANON_LAST_MAY_MISS;
    char end = (opts & 16) ? '\0' : '\n';
    int status = 0;
    for (argv += optind; *argv; argv++) {
        std::string out;
        if (!canonicalize(*argv, mode, out)) {
            if (!(opts & 4))
                report_syserror("%s", *argv);
            status = 1;
            continue;
        }
        fputs(out.c_str(), stdout);
        putchar(end);
    }
    return status;
}

int readlink_main(int argc, char **argv)
{
    opt_rules = "-1:f--em:e--fm:m--fe:?";
    uint32_t opts = parse_opts(argc, argv, "femnqsvz");
    enum { F = 1, E = 2, M = 4, N = 8, Q = 16, S = 32, V = 64, Z = 128 };
    bool canon = opts & (F | E | M);
    bool verbose = (opts & V) && !(opts & (Q | S));
    argv += optind;
    // With several operands every line keeps its end, as -n would make them run together.
    bool no_newline = (opts & N) && !argv[1];
    int status = 0;
    for (; *argv; argv++) {
        std::string out;
        if (canon) {
            canon_mode mode = (opts & E) ? CANON_ALL_EXIST : (opts & M) ? CANON_MISSING_OK : CANON_LAST_MAY_MISS;
            if (!canonicalize(*argv, mode, out)) {
                if (verbose)
                    report_syserror("%s", *argv);
                status = 1;
                continue;
            }
        } else {
            // readlink(2) directly, so that failures stay quiet unless -v.
            char buf[PATH_MAX + 1];
            ssize_t n = readlink(*argv, buf, sizeof buf - 1);
            if (n < 0) {
                if (verbose)
                    report_syserror("%s", *argv);
                status = 1;
                continue;
            }
            out.assign(buf, size_t(n));
        }
        fputs(out.c_str(), stdout);
        if (!no_newline)
            putchar((opts & Z) ? '\0' : '\n');
    }
    return status;
}
