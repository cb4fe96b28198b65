// uuencode and uudecode: the traditional uuencoded format ("begin MODE
// NAME", length-prefixed lines of 45 bytes, "end") and its base64 form
// (-m: "begin-base64", base64 lines, "====").
#include "common/common.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The uuencode alphabet: value 0 is written '`' rather than a blank, so
// that lines keep no trailing blanks; '`' also fills the last group.
const char uu_alphabet[] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`";

bool read_block(int fd, unsigned char *buf, size_t want, size_t *got, const char *name)
{
    ssize_t r = full_read(fd, buf, want);
    if (r < 0) {
        report_syserror("%s", name);
        return false;
    }
    *got = size_t(r);
    return true;
}

} // namespace

int uuencode_main(int argc, char **argv)
{
    static const struct option uu_longs[] = {{"base64", 0, nullptr, 'm'}, {nullptr, 0, nullptr, 0}};
    long_opts = uu_longs;
    opt_rules = "-1:?2";
    uint32_t opt = parse_opts(argc, argv, "m");
    bool base64 = opt & 1;
    argv += optind;
    argc -= optind;
    const char *src = argc == 2 ? argv[0] : "-";
    const char *remote = argv[argc - 1];
    int fd = 0;
    mode_t mode;
    if (strcmp(src, "-")) {
        fd = xopen(src, O_RDONLY);
        struct stat st;
        if (fstat(fd, &st) != 0)
            die_with_syserror("can't stat '%s'", src);
        mode = st.st_mode & 0777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    const char *alphabet = base64 ? base64_alphabet : uu_alphabet;
    size_t per_line = 45; // bytes per line in both forms, as sharutils writes them
    fflush(stdout);
    out_buffer out;
    char header[64];
    snprintf(header, sizeof header, "begin%s %o ", base64 ? "-base64" : "", unsigned(mode));
    out.put(header);
    out.put(remote);
    out.put('\n');
    unsigned char in[45];
    char line[80];
    int status = 0;
    for (;;) {
        size_t n;
        if (!read_block(fd, in, per_line, &n, src)) {
            status = 1;
            break;
        }
        if (n == 0)
            break;
        if (!base64)
            out.put(uu_alphabet[n]);
        encode_base64_table(in, line, n, alphabet);
        out.put(line);
        out.put('\n');
        if (n < per_line)
            break;
    }
    out.put(base64 ? "====\n" : "`\nend\n");
    close_input(fd);
    if (!out.flush())
        status = 1;
    return status;
}

namespace {

int b64_value(char c)
{
    const char *p = c ? strchr(base64_alphabet, c) : nullptr;
    return p && p - base64_alphabet < 64 ? int(p - base64_alphabet) : -1;
}

// Decodes the body after a begin line; false on a malformed or short input.
bool decode_body(FILE *in, bool base64, int out_fd, const char *name)
{
    char *line;
    std::string data;
    unsigned bits = 0, nbits = 0;
    while ((line = read_line_chomped(in))) {
        std::string l(line);
        free(line);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (base64) {
            if (l == "====") {
                full_write(out_fd, data.data(), data.size());
                return true;
            }
            for (char c : l) {
                if (c == '=')
                    break;
                int v = b64_value(c);
                if (v < 0) {
                    report_error("%s: invalid input", name);
                    return false;
                }
                bits = bits << 6 | unsigned(v);
                nbits += 6;
                if (nbits >= 8) {
                    nbits -= 8;
                    data += char(bits >> nbits);
                }
            }
        } else {
            if (l.empty()) {
                continue;
            }
            size_t n = size_t((l[0] - ' ') & 077);
            if (n == 0) {
                full_write(out_fd, data.data(), data.size());
                char *end = read_line_chomped(in);
                bool ok = end && !strncmp(end, "end", 3);
                free(end);
                if (!ok)
                    report_error("%s: no 'end' line", name);
                return ok;
            }
            if ((l.size() - 1) * 3 / 4 < n) {
                report_error("%s: short line", name);
                return false;
            }
            // The last group may lack the characters that carry no data
            // bits (writers that cut trailing blanks): they read as zero.
            l.resize(std::max(l.size(), 1 + (n + 2) / 3 * 4), '`');
            const char *p = l.c_str() + 1;
            for (; n > 0; p += 4) {
                unsigned v[4];
                for (int i = 0; i < 4; i++)
                    v[i] = unsigned((p[i] - ' ') & 077);
                unsigned char b[3] = {static_cast<unsigned char>(v[0] << 2 | v[1] >> 4),
                                      static_cast<unsigned char>(v[1] << 4 | v[2] >> 2),
                                      static_cast<unsigned char>(v[2] << 6 | v[3])};
                size_t take = n < 3 ? n : 3;
                data.append(reinterpret_cast<char *>(b), take);
                n -= take;
            }
        }
        if (data.size() >= 65536) {
            if (full_write(out_fd, data.data(), data.size()) < 0)
                die_with_syserror("write error");
            data.clear();
        }
    }
    report_error("%s: short file", name);
    return false;
}

} // namespace

int uudecode_main(int argc, char **argv)
{
    const char *outfile = nullptr;
    opt_rules = "?1";
    parse_opts(argc, argv, "o:", &outfile);
    const char *name = argv[optind] ? argv[optind] : "-";
    FILE *in = fopen_for_read(name);
    if (!in)
        return 1;
    int status = 1;
    char *line;
    while ((line = read_line_chomped(in))) {
        bool base64 = !strncmp(line, "begin-base64 ", 13);
        if (!base64 && strncmp(line, "begin ", 6)) {
            free(line);
            continue;
        }
        char *p = line + (base64 ? 13 : 6);
        char *end;
        unsigned long mode = strtoul(p, &end, 8);
        if (end == p || *end != ' ' || !end[1]) {
            free(line);
            continue;
        }
        std::string target = outfile ? outfile : end + 1;
        while (!target.empty() && target.back() == '\r')
            target.pop_back();
        free(line);
        int fd = 1;
        if (target != "-" && target != "/dev/stdout") {
            // The recorded mode, without set-id bits.
            fd = xopen_mode(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode_t(mode & 0777));
            fchmod(fd, mode_t(mode & 0777));
        }
        fflush(stdout);
        status = decode_body(in, base64, fd, name) ? 0 : 1;
        if (fd != 1 && close(fd) != 0) {
            report_syserror("%s", target.c_str());
            status = 1;
        }
        fclose_unless_stdin(in);
        return status;
    }
    report_error("%s: no 'begin' line", name);
    fclose_unless_stdin(in);
    return status;
}
