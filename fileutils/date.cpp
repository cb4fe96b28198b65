// date: print or set the system date and time.
#include "common/common.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>

namespace {

enum { D_RFC = 1, D_SET = 2, D_UTC = 4, D_DATE = 8, D_REF = 16, D_ISO = 32, D_INFMT = 64 };

// "+hhmm" with the given number of colons (%z, %:z, %::z).
std::string zone_text(long gmtoff, int colons)
{
    char buf[48];
    long a = gmtoff < 0 ? -gmtoff : gmtoff;
    char sign = gmtoff < 0 ? '-' : '+';
    if (colons == 0)
        snprintf(buf, sizeof buf, "%c%02ld%02ld", sign, a / 3600, a / 60 % 60);
    else if (colons == 1)
        snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, a / 3600, a / 60 % 60);
    else
        snprintf(buf, sizeof buf, "%c%02ld:%02ld:%02ld", sign, a / 3600, a / 60 % 60, a % 60);
    return buf;
}

// strftime with two additions: %N (nanoseconds, %3N for the first three
// digits) and %:z / %::z (zones with colons).
std::string format_time(const char *fmt, const struct tm &tm, long nsec)
{
    std::string f = " "; // keeps strftime's result from being empty
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') {
            f += *p;
            continue;
        }
        const char *q = p + 1;
        if (*q == '%') {
            f += "%%";
            p = q;
            continue;
        }
        int width = 0;
        const char *w = q;
        while (*w >= '0' && *w <= '9')
            width = width * 10 + (*w++ - '0');
        if (*w == 'N') {
            char ns[16];
            snprintf(ns, sizeof ns, "%09ld", nsec);
            if (width > 0 && width < 9)
                ns[width] = '\0';
            f += ns;
            p = w;
            continue;
        }
        int colons = 0;
        while (q[colons] == ':')
            colons++;
        if (colons && colons <= 2 && q[colons] == 'z') {
            f += zone_text(tm.tm_gmtoff, colons);
            p = q + colons;
            continue;
        }
        f += '%';
    }
    size_t size = 256 + f.size() * 8;
    std::string out(size, '\0');
    size_t n;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    while ((n = strftime(out.data(), size, f.c_str(), &tm)) == 0) {
        size *= 2;
        out.resize(size);
    }
#pragma GCC diagnostic pop
    return out.substr(1, n - 1);
}

// The operand form of date: MMDDhhmm[[CC]YY][.ss].
bool parse_posix_set(const char *text, struct timespec *out)
{
    size_t n = strspn(text, "0123456789");
    if (n != 8 && n != 10 && n != 12)
        return false;
    // Move the year to the front and it reads as the stamp of touch -t.
    std::string s(text + 8, n - 8);
    s.append(text, 8);
    s += text + n;
    return parse_touch_stamp(s.c_str(), out);
}

void read_time_text(const char *text, const char *in_format, struct timespec *ts)
{
    if (in_format) {
        struct tm tm = {};
        tm.tm_isdst = -1;
        const char *end = strptime(text, in_format, &tm);
        if (!end || *skip_whitespace(end))
            die_with_error("invalid date '%s'", text);
        ts->tv_sec = mktime(&tm);
        ts->tv_nsec = 0;
        return;
    }
    if (!parse_date_text(text, ts))
        die_with_error("invalid date '%s'", text);
}

const char *iso_format(const char *precision)
{
    static const char *const names[] = {"date", "hours", "minutes", "seconds", "ns", nullptr};
    static const char *const formats[] = {"%Y-%m-%d", "%Y-%m-%dT%H%:z", "%Y-%m-%dT%H:%M%:z",
                                          "%Y-%m-%dT%H:%M:%S%:z", "%Y-%m-%dT%H:%M:%S,%N%:z"};
    if (!precision)
        return formats[0];
    int i = index_in_prefix_list(names, precision);
    if (i < 0)
        die_with_error("invalid argument '%s' for -I", precision);
    return formats[i];
}

} // namespace

int date_main(int argc, char **argv)
{
    const char *set_text = nullptr, *date_text = nullptr, *ref_file = nullptr;
    const char *iso_spec = nullptr, *in_format = nullptr;
    opt_rules = "?:d--s:s--d:R--I:I--R";
    uint32_t opts = parse_opts(argc, argv, "Rs:ud:r:I::D:", &set_text, &date_text, &ref_file, &iso_spec,
                               &in_format);
    argv += optind;
    const char *format = nullptr;
    bool posix_set = false;
    if (*argv && **argv == '+') {
        format = *argv + 1;
        argv++;
    } else if (*argv && !(opts & (D_SET | D_DATE))) {
        set_text = *argv++; // the operand form: MMDDhhmm[[CC]YY][.ss]
        opts |= D_SET;
        posix_set = true;
        if (*argv && **argv == '+')
            format = *argv++ + 1;
    }
    if (*argv)
        die_with_usage();
    if (opts & D_UTC) {
        xsetenv("TZ", "UTC0");
        tzset();
    }

    struct timespec ts;
    if (opts & D_DATE) {
        read_time_text(date_text, in_format, &ts);
    } else if (opts & D_SET) {
        if (posix_set) {
            if (!parse_posix_set(set_text, &ts))
                die_with_error("invalid date '%s'", set_text);
        } else {
            read_time_text(set_text, in_format, &ts);
        }
    } else if (opts & D_REF) {
        struct stat st;
        xstat(ref_file, &st);
        ts = st.st_mtim;
    } else {
        clock_gettime(CLOCK_REALTIME, &ts);
    }
    if (opts & D_SET) {
        if (clock_settime(CLOCK_REALTIME, &ts) != 0)
            die_with_syserror("can't set date");
    }

    struct tm tm;
    if (!localtime_r(&ts.tv_sec, &tm))
        die_with_error("time %lld is out of range", (long long)ts.tv_sec);
    if (!format) {
        if (opts & D_RFC)
            format = "%a, %d %b %Y %H:%M:%S %z";
        else if (opts & D_ISO)
            format = iso_format(iso_spec);
        else
            format = "%a %b %e %H:%M:%S %Z %Y";
    }
    std::string out = format_time(format, tm, ts.tv_nsec);
    out += '\n';
    fwrite(out.data(), 1, out.size(), stdout);
    fflush_stdout_or_die();
    return 0;
}
