// date: print or set the system date and time.
#include "common/common.h"

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>

namespace {

enum { D_RFC = 1, D_SET = 2, D_UTC = 4, D_DATE = 8, D_REF = 16, D_ISO = 32, D_INFMT = 64 };

// "+hh:mm" and the like (%:z, %::z, %:::z): %:::z shows only the parts
// that are not zero.
std::string zone_text(long gmtoff, int colons)
{
    char buf[48];
    long a = gmtoff < 0 ? -gmtoff : gmtoff;
    char sign = gmtoff < 0 ? '-' : '+';
    if (colons == 3 && a % 3600 == 0)
        snprintf(buf, sizeof buf, "%c%02ld", sign, a / 3600);
    else if (colons == 1 || (colons == 3 && a % 60 == 0))
        snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, a / 3600, a / 60 % 60);
    else
        snprintf(buf, sizeof buf, "%c%02ld:%02ld:%02ld", sign, a / 3600, a / 60 % 60, a % 60);
    return buf;
}

// strftime of one piece of a format; the result may be empty.
std::string strftime_piece(const std::string &fmt, const struct tm &tm)
{
    std::string f = " " + fmt; // keeps strftime's result from being empty
    std::string out(256 + f.size() * 8, '\0');
    size_t n;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    while ((n = strftime(out.data(), out.size(), f.c_str(), &tm)) == 0)
        out.resize(out.size() * 2);
#pragma GCC diagnostic pop
    return out.substr(1, n - 1);
}

// The numeric conversions: their natural width in digits and whether they
// are padded with blanks rather than zeros.
struct numeric_conversion {
    char letter;
    unsigned char digits;
    bool blank;
};
const numeric_conversion numeric_conversions[] = {
    {'C', 2, false}, {'d', 2, false}, {'e', 2, true},  {'g', 2, false}, {'G', 4, false}, {'H', 2, false},
    {'I', 2, false}, {'j', 3, false}, {'k', 2, true},  {'l', 2, true},  {'m', 2, false}, {'M', 2, false},
    {'q', 1, false}, {'s', 1, false}, {'S', 2, false}, {'u', 1, false}, {'U', 2, false}, {'V', 2, false},
    {'w', 1, false}, {'W', 2, false}, {'y', 2, false}, {'Y', 4, false}, {'z', 4, false},
};

long long numeric_value(char c, const struct tm &tm, time_t seconds)
{
    long long year = tm.tm_year + 1900LL;
    switch (c) {
    case 'C': return year / 100 - (year % 100 < 0);
    case 'd': case 'e': return tm.tm_mday;
    case 'H': case 'k': return tm.tm_hour;
    case 'I': case 'l': return (tm.tm_hour + 11) % 12 + 1;
    case 'j': return tm.tm_yday + 1;
    case 'm': return tm.tm_mon + 1;
    case 'M': return tm.tm_min;
    case 'q': return tm.tm_mon / 3 + 1;
    case 's': return seconds;
    case 'S': return tm.tm_sec;
    case 'u': return (tm.tm_wday + 6) % 7 + 1;
    case 'w': return tm.tm_wday;
    case 'y': return (year % 100 + 100) % 100;
    case 'Y': return year;
    case 'z': {
        long a = tm.tm_gmtoff < 0 ? -tm.tm_gmtoff : tm.tm_gmtoff;
        return (tm.tm_gmtoff < 0 ? -1 : 1) * (a / 3600 * 100 + a / 60 % 60);
    }
    default: // g G U V W: the C library knows the week rules
        return atoll(strftime_piece(std::string("%") + c, tm).c_str());
    }
}

void put_padding(size_t n, char c)
{
    char block[4096];
    memset(block, c, sizeof block);
    for (size_t k; n && !ferror(stdout); n -= k) {
        k = n < sizeof block ? n : sizeof block;
        fwrite(block, 1, k, stdout);
    }
}

// A number: the sign (always with +, for zones), then the digits padded
// to `want` characters in all, blanks before the sign, zeros after it.
std::string number_text(long long v, bool plus, size_t want, char pad)
{
    char digits[24];
    int len = snprintf(digits, sizeof digits, "%llu", v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v);
    bool sign = v < 0 || plus;
    size_t have = size_t(len) + sign, fill = want > have && want - have < 4096 ? want - have : 0;
    std::string s(pad == ' ' ? fill : 0, ' ');
    if (sign)
        s += v < 0 ? '-' : '+';
    s.append(pad == '0' ? fill : 0, '0');
    return s + digits;
}

// Writes the time in the format to standard output: strftime's
// conversions with their flags (_ - 0 ^ #) and widths applied as in GNU
// date, and the additions %N (nanoseconds, %3N for the first three
// digits), %q (quarter), %:z, %::z and %:::z. The padding of a wide field
// (%2000000000Y) is written as it goes, never held in memory.
void put_time(const char *fmt, const struct tm &tm, time_t seconds, long nsec)
{
    std::string f; // text for strftime, written before the next field
    auto flush = [&] {
        std::string t = strftime_piece(f, tm);
        fwrite(t.data(), 1, t.size(), stdout);
        f.clear();
    };
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') {
            f += *p;
            continue;
        }
        const char *q = p + 1;
        const char *flags = q;
        while (*q && strchr("_-0^#", *q))
            q++;
        const std::string flag_text(flags, q);
        const char *digits = q;
        unsigned width = 0;
        for (; *q >= '0' && *q <= '9'; q++)
            width = width > (INT_MAX - 9) / 10 ? unsigned(INT_MAX) : width * 10 + unsigned(*q - '0');
        const bool has_width = q > digits, given = q > flags;
        const char *conv = q;
        while (*conv == 'E' || *conv == 'O')
            conv++;
        const char c = *conv;
        if (c == 'N' && conv == q) {
            char ns[16];
            snprintf(ns, sizeof ns, "%09ld", nsec);
            if (width > 0 && width < 9)
                ns[width] = '\0';
            f += ns;
            p = q;
            continue;
        }
        int colons = 0;
        while (q[colons] == ':')
            colons++;
        if (!given && colons && colons <= 3 && q[colons] == 'z') {
            f += zone_text(tm.tm_gmtoff, colons);
            p = q + colons;
            continue;
        }
        if (c == '%' && given) {
            // Flags on "%%" make no field: the text stays as written,
            // padded as GNU date pads it (to one more than the width).
            std::string literal = "%" + std::string(flags, q) + "%";
            size_t fill = has_width && flag_text.find('-') == std::string::npos && width + 1ULL > literal.size()
                              ? width + 1 - literal.size() : 0;
            flush();
            put_padding(fill, flag_text.find('0') != std::string::npos ? '0' : ' ');
            fputs(literal.c_str(), stdout);
            p = conv;
            continue;
        }
        if (!c || (conv != q && given) || !strchr("aAbBcCdDeFgGhHIjklmMnpPqrRsStTuUVwWxXyYzZ%", c)) {
            f += '%'; // left to strftime, which shows what it does not know
            continue;
        }
        const bool no_pad = flag_text.find('-') != std::string::npos;
        char pad = flag_text.find('_') != std::string::npos ? ' ' : flag_text.find('0') != std::string::npos ? '0' : 0;
        const numeric_conversion *num = nullptr;
        for (auto &n : numeric_conversions)
            if (n.letter == c && conv == q)
                num = &n;
        flush();
        if (num) {
            long long v = numeric_value(c, tm, seconds);
            bool plus = c == 'z';
            // The width counts the sign; without one the digits get their
            // natural width.
            size_t want = no_pad ? 0 : has_width ? width : size_t(num->digits) + (plus || v < 0);
            if (!pad)
                pad = num->blank ? ' ' : '0';
            size_t have = number_text(v, plus, 0, pad).size();
            if (pad == ' ' && want > have)
                put_padding(want - have, ' ');
            std::string t = number_text(v, plus, 0, pad);
            size_t sign = plus || v < 0;
            fwrite(t.data(), 1, sign, stdout);
            if (pad == '0' && want > have)
                put_padding(want - have, '0');
            fputs(t.c_str() + sign, stdout);
            p = conv;
            continue;
        }
        std::string text;
        if (c == 'D' && conv == q) {
            // The year of %D takes the flags; the width is the whole text's.
            text = strftime_piece("%m/%d/", tm) +
                   number_text((tm.tm_year + 1900LL) % 100, false, no_pad ? 0 : 2, pad ? pad : '0');
        } else if (c == 'F' && conv == q) {
            // The width of %F is the year's, the rest of the date after it.
            size_t year = no_pad ? 0 : has_width ? (width > 6 ? width - 6 : 0) : 4;
            if (year > 4096) {
                put_padding(year - 4, pad == ' ' ? ' ' : '0');
                year = 4;
            }
            text = number_text(tm.tm_year + 1900LL, false, year, pad ? pad : '0') + strftime_piece("-%m-%d", tm);
            fwrite(text.data(), 1, text.size(), stdout);
            p = conv;
            continue;
        } else {
            // Other text: the case flags are strftime's, the width is ours.
            std::string case_flags;
            for (char fl : flag_text)
                if (fl == '^' || fl == '#')
                    case_flags += fl;
            text = strftime_piece("%" + case_flags + std::string(q, conv + 1), tm);
        }
        if (has_width && !no_pad && width > text.size())
            put_padding(width - text.size(), pad ? pad : ' ');
        fwrite(text.data(), 1, text.size(), stdout);
        p = conv;
    }
    flush();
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
    use_locale(LC_TIME); // the names of days and months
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
    put_time(format, tm, ts.tv_sec, ts.tv_nsec);
    putchar('\n');
    fflush_stdout_or_die();
    return 0;
}
