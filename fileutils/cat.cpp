// cat: concatenate files to standard output. Plain copies move whole blocks
// (sendfile where the kernel allows it); the display options (-n -b -s -v
// -E -T and the combinations -e -t -A) go through a line-aware filter.
//
// cat runs in-process (nofork): it closes every file it opens and keeps its
// buffers on the stack.
#include "common/common.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum : uint32_t {
    CAT_U = 1, CAT_N = 2, CAT_B = 4, CAT_S = 8, CAT_V = 16, CAT_E = 32, CAT_T = 64,
    CAT_VE = 128, CAT_VT = 256, CAT_A = 512,
};

// Copies a descriptor to standard output unchanged; false on failure
// (reported).
bool copy_plain(int fd, const char *name)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        for (;;) {
            ssize_t r = sendfile(1, fd, nullptr, 1 << 30);
            if (r > 0)
                continue;
            if (r == 0)
                return true;
            if (errno == EINTR)
                continue;
            if (errno == EINVAL || errno == ENOSYS)
                break; // this output cannot take sendfile: copy by blocks
            report_syserror("write error");
            return false;
        }
    }
    char buf[128 * 1024];
    for (;;) {
        ssize_t r = safe_read(fd, buf, sizeof buf);
        if (r == 0)
            return true;
        if (r < 0) {
            report_syserror("%s", name);
            return false;
        }
        if (full_write(1, buf, size_t(r)) != r) {
            report_syserror("write error");
            return false;
        }
    }
}

struct display_state {
    unsigned long line_no = 0;
    int blank_run = 0;      // consecutive empty lines seen (for -s)
    bool at_line_start = true;
};

// Writes one byte in the visible form of -v (^X, M-x, ^?).
void put_visible(out_buffer &out, unsigned char c, uint32_t opt)
{
    if (c == '\t') {
        if (opt & CAT_T)
            out.put("^I", 2);
        else
            out.put('\t');
        return;
    }
    if (!(opt & CAT_V) || c == '\n') {
        out.put(char(c));
        return;
    }
    if (c >= 128) {
        out.put("M-", 2);
        c -= 128;
    }
    if (c < 32) {
        out.put('^');
        out.put(char(c + '@'));
    } else if (c == 127) {
        out.put("^?", 2);
    } else {
        out.put(char(c));
    }
}

bool copy_display(int fd, const char *name, uint32_t opt, display_state &st, out_buffer &out)
{
    line_reader in(fd, name);
    std::string_view line;
    while (in.next(line)) {
        bool has_nl = line.back() == '\n';
        size_t body = line.size() - has_nl;
        // A line that started in a previous file continues here.
        bool fresh = st.at_line_start;
        if (fresh && body == 0 && has_nl) {
            if ((opt & CAT_S) && st.blank_run++)
                continue;
        } else if (fresh) {
            st.blank_run = 0;
        }
        if (fresh && ((opt & CAT_B) ? body > 0 : (opt & CAT_N))) {
            char num[32];
            int k = snprintf(num, sizeof num, "%6lu\t", ++st.line_no);
            out.put(num, size_t(k));
        }
        if (opt & (CAT_V | CAT_T)) {
            for (size_t i = 0; i < body; i++)
                put_visible(out, static_cast<unsigned char>(line[i]), opt);
        } else {
            out.put(line.data(), body);
        }
        if (has_nl) {
            if (opt & CAT_E)
                out.put('$');
            out.put('\n');
        }
        st.at_line_start = has_nl;
        if (out.failed)
            return false;
    }
    return !in.error;
}

} // namespace

int cat_main(int argc, char **argv)
{
    uint32_t opt = parse_opts(argc, argv, "unbsvETetA");
    // -e is -vE, -t is -vT, -A is -vET; -b overrides -n.
    if (opt & CAT_VE)
        opt |= CAT_V | CAT_E;
    if (opt & CAT_VT)
        opt |= CAT_V | CAT_T;
    if (opt & CAT_A)
        opt |= CAT_V | CAT_E | CAT_T;
    bool display = opt & (CAT_N | CAT_B | CAT_S | CAT_V | CAT_E | CAT_T);
    const char *const *names = operands_or_stdin(argv + optind);

    fflush(stdout);
    int status = 0;
    struct stat out_st;
    bool have_out = fstat(1, &out_st) == 0 && S_ISREG(out_st.st_mode);
    display_state st;
    out_buffer out;
    for (; *names; names++) {
        int fd = open_input(*names);
        if (fd < 0) {
            status = 1;
            continue;
        }
        // Copying a file onto its own end would never stop.
        struct stat in_st;
        if (have_out && fstat(fd, &in_st) == 0 && S_ISREG(in_st.st_mode) && in_st.st_dev == out_st.st_dev &&
            in_st.st_ino == out_st.st_ino && lseek(fd, 0, SEEK_CUR) < in_st.st_size) {
            report_error("%s: input file is output file", *names);
            close_input(fd);
            status = 1;
            continue;
        }
        bool ok = display ? copy_display(fd, *names, opt, st, out) : copy_plain(fd, *names);
        close_input(fd);
        if (!ok)
            status = 1;
        if (out.failed)
            break;
    }
    if (!out.flush())
        status = 1;
    return status;
}
