// patch: apply a unified diff. Every hunk's context and removed lines must
// match the file exactly (no fuzz, no offsets). A file is rewritten only
// when all its hunks apply: the new text goes to a temporary file that is
// renamed over it; otherwise the file stays as it was, its failed hunks go
// to FILE.rej and the original is kept as FILE.orig too.
#include "common/common.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct diff_reader {
    const char *p, *end;
    int line_no;
    // The next line with its newline (when it has one); false at the end.
    bool next(std::string_view &line)
    {
        if (p == end)
            return false;
        const char *nl = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        const char *e = nl ? nl + 1 : end;
        line = std::string_view(p, size_t(e - p));
        p = e;
        line_no++;
        return true;
    }
    bool peek(std::string_view &line)
    {
        diff_reader copy = *this;
        return copy.next(line);
    }
};

struct hunk {
    long old_start, old_count, new_start, new_count;
    std::string old_text, new_text; // the lines of each side, newlines as in the files
    std::string raw;                // the hunk as the diff has it (for .rej)
};

// The name of a "--- " or "+++ " line: up to a tab, without `strip` leading components.
std::string file_name(std::string_view line, int strip)
{
    line.remove_prefix(4);
    size_t e = line.find_first_of("\t\n");
    std::string name(line.substr(0, e));
    if (!name.empty() && name.back() == '\r')
        name.pop_back();
    if (name == "/dev/null")
        return name;
    for (int i = 0; i < strip; i++) {
        size_t slash = name.find('/');
        if (slash == std::string::npos)
            break;
        name.erase(0, slash + 1);
    }
    return name;
}

// Names from a diff must stay below the working directory.
bool safe_name(const std::string &name)
{
    if (name.empty() || name[0] == '/')
        return false;
    for (size_t p = 0; p <= name.size();) {
        size_t e = name.find('/', p);
        if (e == std::string::npos)
            e = name.size();
        if (name.compare(p, e - p, "..") == 0)
            return false;
        p = e + 1;
    }
    return true;
}

bool read_number(std::string_view &s, long &v)
{
    size_t i = 0;
    v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 100000000)
        v = v * 10 + (s[i++] - '0');
    s.remove_prefix(i);
    return i > 0;
}

// "@@ -a[,b] +c[,d] @@": a missing count is 1.
bool parse_header(std::string_view s, hunk &h)
{
    if (s.substr(0, 4) != "@@ -")
        return false;
    s.remove_prefix(4);
    h.old_count = h.new_count = 1;
    if (!read_number(s, h.old_start))
        return false;
    if (!s.empty() && s[0] == ',') {
        s.remove_prefix(1);
        if (!read_number(s, h.old_count))
            return false;
    }
    if (s.substr(0, 2) != " +")
        return false;
    s.remove_prefix(2);
    if (!read_number(s, h.new_start))
        return false;
    if (!s.empty() && s[0] == ',') {
        s.remove_prefix(1);
        if (!read_number(s, h.new_count))
            return false;
    }
    return s.substr(0, 3) == " @@";
}

// Reads the lines of a hunk after its header; false when the diff ends
// or holds something else before the counts are met.
bool read_hunk(diff_reader &in, hunk &h)
{
    long olds = 0, news = 0;
    std::string_view line;
    while (olds < h.old_count || news < h.new_count) {
        if (!in.next(line))
            return false;
        h.raw.append(line);
        // An empty line is taken for an empty context line.
        char kind = line[0] == '\n' ? ' ' : line[0];
        std::string_view text = line[0] == '\n' ? line : line.substr(1);
        bool to_old = kind == ' ' || kind == '-', to_new = kind == ' ' || kind == '+';
        if ((!to_old && !to_new) || (to_old && olds == h.old_count) || (to_new && news == h.new_count))
            return false;
        if (to_old) {
            h.old_text.append(text);
            olds++;
        }
        if (to_new) {
            h.new_text.append(text);
            news++;
        }
        // "\ No newline at end of file" after a line: that line has none.
        if (in.peek(line) && line[0] == '\\') {
            in.next(line);
            h.raw.append(line);
            if (to_old && !h.old_text.empty() && h.old_text.back() == '\n')
                h.old_text.pop_back();
            if (to_new && !h.new_text.empty() && h.new_text.back() == '\n')
                h.new_text.pop_back();
        }
    }
    return true;
}

// The start of each line of text (and its end).
std::vector<size_t> line_starts(const std::string &text)
{
    std::vector<size_t> v{0};
    for (size_t p = 0; (p = text.find('\n', p)) != std::string::npos; p++)
        if (p + 1 < text.size())
            v.push_back(p + 1);
    if (text.empty())
        v.clear();
    v.push_back(text.size());
    return v;
}

bool read_file_text(const char *name, std::string &text)
{
    int fd = open(name, O_RDONLY);
    if (fd < 0) {
        report_syserror("can't open '%s'", name);
        return false;
    }
    size_t len;
    char *data = read_fd_whole(fd, name, &len);
    close(fd);
    if (!data)
        return false;
    text.assign(data, len);
    free(data);
    return true;
}

// Writes text as the new contents of target, through a temporary file in
// its directory; a new file gets its missing parent directories.
bool replace_file(const std::string &target, const std::string &text, mode_t mode)
{
    size_t slash = target.rfind('/');
    if (slash != std::string::npos) {
        std::string dir = target.substr(0, slash + 1);
        if (access(dir.c_str(), F_OK) && make_directory(dir.data(), -1, FT_RECURSIVE))
            return false;
    }
    std::string temp = target + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        report_syserror("cannot create file %s", target.c_str());
        return false;
    }
    fchmod(fd, mode);
    bool ok = full_write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (!ok)
        report_syserror("error writing to new file");
    if (close(fd) && ok) {
        report_syserror("error writing to new file");
        ok = false;
    }
    if (ok && rename(temp.c_str(), target.c_str())) {
        report_syserror("cannot create file %s", target.c_str());
        ok = false;
    }
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

struct patch_run {
    int strip;
    int status;
};

void set_status(patch_run &r, int s)
{
    if (r.status < s)
        r.status = s;
}

// One file section: its hunks follow in the diff.
void patch_file(patch_run &run, diff_reader &in, const std::string &header, std::string old_name, std::string new_name)
{
    bool created = old_name == "/dev/null", deleted = new_name == "/dev/null";
    std::string target = deleted ? old_name : new_name;
    bool safe = safe_name(target) && (created || old_name == target || safe_name(old_name));
    if (!safe) {
        report_error("ignoring potentially dangerous file name %s", (safe_name(target) ? old_name : target).c_str());
        set_status(run, 2);
    }
    struct stat st;
    bool exists = safe && stat(target.c_str(), &st) == 0;
    std::string source;
    bool have_source = false;
    if (exists) {
        bool other = !created && old_name != target && access(old_name.c_str(), F_OK) == 0;
        have_source = read_file_text(other ? old_name.c_str() : target.c_str(), source);
        if (!have_source) {
            set_status(run, 2);
            safe = false;
        }
    }
    if (safe)
        printf("patching file %s\n", target.c_str());
    std::vector<size_t> starts = line_starts(source);
    size_t nlines = starts.size() - 1;
    std::string out, rejects;
    size_t cur = 0;
    int hunks = 0, failed = 0;
    long last_new_start = -1;
    std::string_view line;
    while (in.peek(line) && line.substr(0, 3) == "@@ ") {
        in.next(line);
        hunk h;
        h.raw.append(line);
        int at = in.line_no;
        if (!parse_header(line, h) || !read_hunk(in, h)) {
            report_error("malformed patch at line %d", at);
            set_status(run, 2);
            return;
        }
        if (!safe)
            continue;
        hunks++;
        last_new_start = h.new_start;
        // Where the hunk's old lines begin: after line old_start when it
        // removes nothing, else at it.
        size_t pos = size_t(h.old_count == 0 ? h.old_start : h.old_start - 1);
        if (h.old_start == 0)
            pos = 0;
        bool ok = true;
        if (have_source) {
            size_t end = pos + size_t(h.old_count);
            ok = pos >= cur && end <= nlines &&
                 std::string_view(source).substr(starts[pos], starts[end] - starts[pos]) == h.old_text;
        }
        if (!ok) {
            report_error("hunk #%d FAILED at %ld", hunks, h.old_start);
            failed++;
            rejects += h.raw;
            continue;
        }
        if (have_source) {
            out.append(source, starts[cur], starts[pos] - starts[cur]);
            cur = pos + size_t(h.old_count);
        }
        out += h.new_text;
    }
    if (!safe)
        return;
    if (have_source)
        out.append(source, starts[cur], std::string::npos);
    if (failed) {
        report_error("%d out of %d hunk FAILED", failed, hunks);
        set_status(run, 1);
        std::string rej = target + ".rej", orig = target + ".orig";
        replace_file(rej, header + rejects, 0666 & ~umask(umask(0)));
        if (exists) {
            unlink(orig.c_str());
            if (link(target.c_str(), orig.c_str()))
                report_syserror("cannot create file %s", orig.c_str());
        }
        return;
    }
    if (out.empty() || last_new_start == 0) {
        if (exists && unlink(target.c_str()))
            die_with_syserror("can't remove file '%s'", target.c_str());
        if (!created && old_name != target && unlink(old_name.c_str()) && errno != ENOENT)
            die_with_syserror("can't remove file '%s'", old_name.c_str());
        return;
    }
    mode_t mode = exists ? st.st_mode & 07777 : 0666 & ~umask(umask(0));
    if (!replace_file(target, out, mode))
        set_status(run, 2);
}

} // namespace

int patch_main(int argc, char **argv)
{
    const char *p_text = nullptr, *i_text = nullptr;
    opt_rules = "?0";
    uint32_t opt = parse_opts(argc, argv, "p:i:", &p_text, &i_text);
    patch_run run = {(opt & 1) ? xatoi_range(p_text, -1, 65535) : 0, 0};
    int fd = 0;
    if (opt & 2) {
        fd = open(i_text, O_RDONLY);
        if (fd < 0)
            die_with_syserror("can't open '%s'", i_text);
    }
    size_t len;
    char *diff = read_fd_whole(fd, (opt & 2) ? i_text : "standard input", &len);
    if (!diff)
        return 2;
    diff_reader in = {diff, diff + len, 0};
    std::string_view line;
    while (in.next(line)) {
        if (line.substr(0, 4) != "--- ")
            continue;
        std::string_view plus;
        if (!in.peek(plus) || plus.substr(0, 4) != "+++ ") {
            report_error("invalid patch");
            set_status(run, 2);
            continue;
        }
        in.next(plus);
        std::string header = std::string(line) + std::string(plus);
        patch_file(run, in, header, file_name(line, run.strip), file_name(plus, run.strip));
    }
    free(diff);
    return run.status;
}
