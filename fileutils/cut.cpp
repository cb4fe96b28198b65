// cut: print selected bytes (-b), characters (-c, the same as bytes here)
// or delimiter-separated fields (-f) of each line.
#include "common/common.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum : uint32_t { CUT_B = 1, CUT_C = 2, CUT_F = 4, CUT_D = 8, CUT_S = 16, CUT_N = 32, CUT_Z = 64, CUT_OD = 128, CUT_CPL = 256 };

struct range {
    size_t lo, hi; // 1-based, inclusive; hi SIZE_MAX for "N-"
};

// Parses "N", "N-M", "N-" and "-M" items separated by ',' or blanks.
std::vector<range> parse_list(const char *text)
{
    std::vector<range> v;
    const char *p = text;
    auto number = [&](size_t *out) {
        if (*p < '0' || *p > '9')
            return false;
        char *end;
        unsigned long long n = strtoull(p, &end, 10);
        if (n == 0)
            die_with_error("fields and positions are numbered from 1");
        *out = n > SIZE_MAX ? SIZE_MAX : size_t(n);
        p = end;
        return true;
    };
    for (;;) {
        range r{1, SIZE_MAX};
        bool have_lo = number(&r.lo);
        if (*p == '-') {
            p++;
            bool have_hi = number(&r.hi);
            if (!have_lo && !have_hi)
                die_with_error("invalid range with no endpoint: -");
        } else if (have_lo) {
            r.hi = r.lo;
        } else {
            die_with_error("invalid byte, character or field list");
        }
        if (r.hi < r.lo)
            die_with_error("invalid decreasing range");
        v.push_back(r);
        if (!*p)
            break;
        if (*p != ',' && *p != ' ' && *p != '\t')
            die_with_error("invalid byte, character or field list");
        p++;
    }
    std::sort(v.begin(), v.end(), [](const range &a, const range &b) { return a.lo < b.lo; });
    std::vector<range> merged;
    for (auto &r : v) {
        if (!merged.empty() && r.lo <= merged.back().hi + (merged.back().hi != SIZE_MAX))
            merged.back().hi = std::max(merged.back().hi, r.hi);
        else
            merged.push_back(r);
    }
    return merged;
}

// The complement of a sorted, merged list.
std::vector<range> complement(const std::vector<range> &v)
{
    std::vector<range> c;
    size_t next = 1;
    for (auto &r : v) {
        if (r.lo > next)
            c.push_back({next, r.lo - 1});
        if (r.hi == SIZE_MAX)
            return c;
        next = r.hi + 1;
    }
    c.push_back({next, SIZE_MAX});
    return c;
}

struct cut_job {
    std::vector<range> ranges;
    bool fields;
    char delim = '\t';
    char eol = '\n';
    bool only_delimited = false;
    std::string out_delim;
    bool have_out_delim = false;
};

void cut_bytes(std::string_view line, const cut_job &j, out_buffer &out)
{
    size_t len = line.size();
    bool first = true;
    for (auto &r : j.ranges) {
        if (r.lo > len)
            break;
        size_t hi = std::min(r.hi, len);
        if (!first && j.have_out_delim)
            out.put(j.out_delim);
        out.put(line.data() + r.lo - 1, hi - r.lo + 1);
        first = false;
    }
    out.put(j.eol);
}

void cut_fields(std::string_view line, const cut_job &j, out_buffer &out)
{
    const char *p = line.data(), *e = p + line.size();
    const char *d = static_cast<const char *>(memchr(p, j.delim, line.size()));
    if (!d) {
        if (!j.only_delimited) {
            out.put(line);
            out.put(j.eol);
        }
        return;
    }
    size_t field = 1;
    bool first = true;
    auto ri = j.ranges.begin(), re = j.ranges.end();
    for (;;) {
        const char *fe = d ? d : e;
        while (ri != re && ri->hi < field)
            ++ri;
        if (ri == re)
            break;
        if (field >= ri->lo) {
            if (!first)
                out.put(j.out_delim);
            out.put(p, size_t(fe - p));
            first = false;
        }
        if (!d)
            break;
        p = d + 1;
        field++;
        d = static_cast<const char *>(memchr(p, j.delim, size_t(e - p)));
    }
    out.put(j.eol);
}

} // namespace

int cut_main(int argc, char **argv)
{
    const char *blist = nullptr, *clist = nullptr, *flist = nullptr, *delim = nullptr, *odelim = nullptr;
    static const struct option cut_longs[] = {
        {"bytes", 1, nullptr, 'b'}, {"characters", 1, nullptr, 'c'}, {"fields", 1, nullptr, 'f'},
        {"delimiter", 1, nullptr, 'd'}, {"only-delimited", 0, nullptr, 's'},
        {"output-delimiter", 1, nullptr, 256}, {"complement", 0, nullptr, 257},
        {"zero-terminated", 0, nullptr, 'z'}, {nullptr, 0, nullptr, 0}};
    long_opts = cut_longs;
    opt_rules = "b--cf:c--bf:f--bc";
    uint32_t opt = parse_opts(argc, argv, "b:c:f:d:snz", &blist, &clist, &flist, &delim, &odelim);
    if (opt & OPT_CONFLICT)
        die_with_error("only one type of list may be specified");
    const char *list = blist ? blist : clist ? clist : flist;
    if (!list)
        die_with_error("you must specify a list of bytes, characters, or fields");
    cut_job j;
    j.fields = flist != nullptr;
    if ((opt & (CUT_D | CUT_S)) && !j.fields)
        die_with_error("an input delimiter may be specified only when operating on fields");
    if (delim) {
        if (strlen(delim) > 1)
            die_with_error("the delimiter must be a single character");
        j.delim = *delim; // an empty -d '' means NUL
    }
    j.only_delimited = opt & CUT_S;
    j.eol = (opt & CUT_Z) ? '\0' : '\n';
    j.ranges = parse_list(list);
    if (opt & CUT_CPL)
        j.ranges = complement(j.ranges);
    if (odelim) {
        j.out_delim = odelim;
        j.have_out_delim = true;
    } else {
        j.out_delim.assign(1, j.delim);
    }

    const char *const *names = operands_or_stdin(argv + optind);
    fflush(stdout);
    out_buffer out;
    int status = for_each_input_line(names, j.eol, [&](std::string_view line) {
        if (line.back() == j.eol)
            line.remove_suffix(1);
        if (j.fields)
            cut_fields(line, j, out);
        else
            cut_bytes(line, j, out);
    });
    if (!out.flush())
        status = 1;
    return status;
}
