// Reading date texts into time stamps.
#include "common/common.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

struct date_parts {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    long nsec = 0;
    bool have_date = false, have_time = false;
    bool have_zone = false;
    long zone = 0; // seconds east of UTC
    // Relative items.
    long rel_years = 0, rel_months = 0, rel_days = 0;
    long long rel_seconds = 0;
};

// The length of a month of the Gregorian calendar: 2020-02-30 is no date.
int month_days(int year, int month)
{
    static const unsigned char days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return days[month - 1] + (month == 2 && leap);
}

// Reads up to max digits (at least min) into *v; returns the position after.
const char *digits(const char *p, int min, int max, int *v)
{
    int n = 0, value = 0;
    while (n < max && isdigit((unsigned char)p[n])) {
        value = value * 10 + (p[n] - '0');
        n++;
    }
    if (n < min)
        return nullptr;
    *v = value;
    return p + n;
}

// The 1 to 9 digits of a fraction of a second as nanoseconds.
const char *fraction(const char *p, long *ns)
{
    long v = 0;
    int n = 0;
    for (; isdigit((unsigned char)*p); p++, n++)
        if (n < 9)
            v = v * 10 + (*p - '0');
    if (n == 0)
        return nullptr;
    for (; n < 9; n++)
        v *= 10;
    *ns = v;
    return p;
}

bool item_end(const char *p) { return !*p || isspace((unsigned char)*p); }

// hh:mm[:ss[.frac]] with an optional zone right after it.
const char *read_time(const char *p, date_parts &d)
{
    const char *q = digits(p, 1, 2, &d.hour);
    if (!q || *q != ':' || !(q = digits(q + 1, 2, 2, &d.minute)))
        return nullptr;
    d.second = 0;
    d.nsec = 0;
    if (*q == ':') {
        if (!(q = digits(q + 1, 2, 2, &d.second)))
            return nullptr;
        if (*q == '.' || *q == ',')
            if (!(q = fraction(q + 1, &d.nsec)))
                return nullptr;
    }
    if (d.hour > 23 || d.minute > 59 || d.second > 60)
        return nullptr;
    d.have_time = true;
    return q;
}

// A numeric zone: +hh, +hhmm or +hh:mm.
const char *read_zone(const char *p, date_parts &d)
{
    int sign = *p == '-' ? -1 : 1;
    int h, m = 0;
    const char *q = digits(p + 1, 2, 2, &h);
    if (!q)
        return nullptr;
    if (*q == ':')
        q++;
    if (isdigit((unsigned char)*q) && !(q = digits(q, 2, 2, &m)))
        return nullptr;
    if (h > 24 || m > 59)
        return nullptr;
    d.have_zone = true;
    d.zone = sign * (h * 3600L + m * 60L);
    return q;
}

// A date in one of the numeric forms, then an optional 'T' or '-' and time.
const char *read_date(const char *p, date_parts &d)
{
    int a, b, c;
    const char *q = digits(p, 1, 8, &a);
    if (!q)
        return nullptr;
    size_t len = size_t(q - p);
    if (len == 8 && item_end(q)) { // YYYYMMDD
        d.year = a / 10000;
        d.month = a / 100 % 100;
        d.day = a % 100;
    } else if (len == 4 && (*q == '-' || *q == '/' || *q == '.')) {
        char sep = *q;
        if (!(q = digits(q + 1, 1, 2, &b)) || *q != sep || !(q = digits(q + 1, 1, 2, &c)))
            return nullptr;
        d.year = a, d.month = b, d.day = c;
    } else if (len <= 2 && *q == '/') { // MM/DD/YYYY
        if (!(q = digits(q + 1, 1, 2, &b)) || *q != '/' || !(q = digits(q + 1, 4, 4, &c)))
            return nullptr;
        d.month = a, d.day = b, d.year = c;
    } else {
        return nullptr;
    }
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > month_days(d.year, d.month))
        return nullptr;
    d.have_date = true;
    if ((*q == 'T' || *q == 't' || *q == '-') && isdigit((unsigned char)q[1]))
        q = read_time(q + 1, d);
    return q;
}

struct unit_entry {
    const char *name;
    int kind; // 0 seconds, 1 days, 2 months, 3 years
    long factor;
};
const unit_entry units[] = {
    {"second", 0, 1}, {"sec", 0, 1}, {"minute", 0, 60}, {"min", 0, 60},
    {"hour", 0, 3600}, {"day", 1, 1}, {"week", 1, 7}, {"fortnight", 1, 14},
    {"month", 2, 1}, {"year", 3, 1},
};

// A unit word, singular or plural; the amount goes into the parts.
const char *read_unit(const char *p, long amount, date_parts &d)
{
    const char *e = p;
    while (isalpha((unsigned char)*e))
        e++;
    size_t n = size_t(e - p);
    for (auto &u : units) {
        size_t l = strlen(u.name);
        if ((n == l || (n == l + 1 && (p[l] == 's' || p[l] == 'S'))) && !strncasecmp(p, u.name, l)) {
            switch (u.kind) {
            case 0: d.rel_seconds += (long long)amount * u.factor; break;
            case 1: d.rel_days += amount * u.factor; break;
            case 2: d.rel_months += amount; break;
            default: d.rel_years += amount; break;
            }
            return e;
        }
    }
    return nullptr;
}

bool word_is(const char *p, const char *w)
{
    size_t n = strlen(w);
    return !strncasecmp(p, w, n) && item_end(p + n);
}

} // namespace

bool parse_date_text(const char *text, struct timespec *out)
{
    const char *p = skip_whitespace(text);
    if (*p == '@') {
        char *end;
        errno = 0;
        long long s = strtoll(p + 1, &end, 10);
        if (end == p + 1 || errno)
            return false;
        long ns = 0;
        if (*end == '.' || *end == ',') {
            const char *q = fraction(end + 1, &ns);
            if (!q)
                return false;
            end = const_cast<char *>(q);
            if (s < 0 || p[1] == '-') { // -1.5 is 1.5 seconds before the epoch
                s -= 1;
                ns = 1000000000L - ns;
                if (ns == 1000000000L)
                    s += 1, ns = 0;
            }
        }
        if (*skip_whitespace(end))
            return false;
        out->tv_sec = time_t(s);
        out->tv_nsec = ns;
        return true;
    }

    date_parts d;
    bool can_ago = false; // a relative item came last, so "ago" may follow
    long before_days = 0, before_months = 0, before_years = 0;
    long long before_secs = 0;
    while (*p) {
        const char *q = nullptr;
        if (word_is(p, "now") || word_is(p, "today")) {
            q = p + (tolower(*p) == 'n' ? 3 : 5);
        } else if (word_is(p, "yesterday")) {
            d.rel_days -= 1;
            q = p + 9;
        } else if (word_is(p, "tomorrow")) {
            d.rel_days += 1;
            q = p + 8;
        } else if (word_is(p, "ago")) {
            if (!can_ago)
                return false;
            // Negate what the last relative item added.
            d.rel_days = before_days - (d.rel_days - before_days);
            d.rel_months = before_months - (d.rel_months - before_months);
            d.rel_years = before_years - (d.rel_years - before_years);
            d.rel_seconds = before_secs - (d.rel_seconds - before_secs);
            can_ago = false;
            q = p + 3;
        } else if (word_is(p, "utc") || word_is(p, "gmt") || word_is(p, "z")) {
            d.have_zone = true;
            d.zone = 0;
            q = p + (item_end(p + 1) ? 1 : 3);
        } else if ((*p == '+' || *p == '-') && d.have_time && !d.have_zone && isdigit((unsigned char)p[1]) &&
                   (q = read_zone(p, d)) && item_end(q)) {
            // a zone after the time
        } else if (isdigit((unsigned char)*p) || *p == '+' || *p == '-') {
            q = nullptr;
            if (isdigit((unsigned char)*p) && !d.have_date)
                q = read_date(p, d);
            if (!q && isdigit((unsigned char)*p) && !d.have_time)
                q = read_time(p, d);
            if (q && !item_end(q)) {
                // A zone glued to the time: 10:00Z, 10:00+02:00.
                if (*q == 'Z' || *q == 'z') {
                    d.have_zone = true;
                    d.zone = 0;
                    q++;
                } else if ((*q == '+' || *q == '-') && d.have_time) {
                    q = read_zone(q, d);
                }
            }
            if (!q) {
                // A relative item: [+-]N unit.
                char *end;
                errno = 0;
                long amount = strtol(p, &end, 10);
                if (end == p || errno)
                    return false;
                before_days = d.rel_days, before_months = d.rel_months;
                before_years = d.rel_years, before_secs = d.rel_seconds;
                q = read_unit(skip_whitespace(end), amount, d);
                can_ago = true;
            }
        } else if (isalpha((unsigned char)*p)) {
            before_days = d.rel_days, before_months = d.rel_months;
            before_years = d.rel_years, before_secs = d.rel_seconds;
            q = read_unit(p, 1, d); // "day" alone is one day
            can_ago = true;
        }
        if (!q || !item_end(q))
            return false;
        p = skip_whitespace(q);
    }

    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm tm;
    time_t now_s = now.tv_sec;
    if (d.have_zone) {
        now_s += d.zone;
        gmtime_r(&now_s, &tm);
    } else {
        localtime_r(&now_s, &tm);
    }
    long nsec = now.tv_nsec;
    if (d.have_date) {
        tm.tm_year = d.year - 1900;
        tm.tm_mon = d.month - 1;
        tm.tm_mday = d.day;
        if (!d.have_time)
            tm.tm_hour = tm.tm_min = tm.tm_sec = 0, nsec = 0;
    }
    if (d.have_time) {
        tm.tm_hour = d.hour;
        tm.tm_min = d.minute;
        tm.tm_sec = d.second;
        nsec = d.nsec;
    }
    tm.tm_year += int(d.rel_years);
    tm.tm_mon += int(d.rel_months);
    tm.tm_mday += int(d.rel_days);
    tm.tm_isdst = -1;
    time_t t;
    errno = 0;
    if (d.have_zone) {
        t = timegm(&tm);
        if (t == time_t(-1) && errno == EOVERFLOW)
            return false;
        t -= d.zone;
    } else {
        t = mktime(&tm);
        if (t == time_t(-1) && errno == EOVERFLOW)
            return false;
    }
    out->tv_sec = t + time_t(d.rel_seconds);
    out->tv_nsec = nsec;
    return true;
}

bool parse_touch_stamp(const char *text, struct timespec *out)
{
    size_t n = strspn(text, "0123456789");
    const char *rest = text + n;
    int sec = 0;
    if (*rest == '.') {
        const char *q = digits(rest + 1, 2, 2, &sec);
        if (!q || *q || sec > 60)
            return false;
    } else if (*rest) {
        return false;
    }
    if (n != 8 && n != 10 && n != 12)
        return false;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm tm;
    localtime_r(&now.tv_sec, &tm);
    const char *p = text;
    int v = 0;
    if (n == 12) {
        digits(p, 4, 4, &v);
        tm.tm_year = v - 1900;
        p += 4;
    } else if (n == 10) {
        digits(p, 2, 2, &v);
        tm.tm_year = v < 69 ? v + 100 : v; // 69..99 are 1969..1999
        p += 2;
    }
    int mon = 0, day = 0, hour = 0, min = 0;
    digits(p, 2, 2, &mon);
    digits(p + 2, 2, 2, &day);
    digits(p + 4, 2, 2, &hour);
    digits(p + 6, 2, 2, &min);
    if (mon < 1 || mon > 12 || day < 1 || day > month_days(tm.tm_year + 1900, mon) || hour > 23 || min > 59)
        return false;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    errno = 0;
    time_t t = mktime(&tm);
    if (t == time_t(-1) && errno == EOVERFLOW)
        return false;
    out->tv_sec = t;
    out->tv_nsec = 0;
    return true;
}

int64_t monotonic_us()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

int64_t monotonic_ms()
{
    return monotonic_us() / 1000;
}
