// sleep and usleep: wait for a time. sleep adds up its operands, each a
// number (decimal fractions allowed) with an optional unit s, m, h or d.
#include "common/common.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Sleeps the whole time even when a caught signal interrupts the wait.
void sleep_for(struct timespec t)
{
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// One operand in seconds. Whole numbers go through the strict parser with
// the unit table; "1.5m" and the like are read by hand.
long double parse_duration(const char *text)
{
    const char *dot = strchr(text, '.');
    if (!dot)
        return (long double)xparse_ullong(text, 10, 0, UINT64_MAX, time_suffixes);
    long double whole = 0, frac = 0, scale = 1;
    const char *p = text;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; p++, digits = true)
        whole = whole * 10 + (*p - '0');
    if (*p != '.')
        die_with_error("invalid number '%s'", text);
    for (p++; *p >= '0' && *p <= '9'; p++, digits = true) {
        scale /= 10;
        frac += (*p - '0') * scale;
    }
    if (!digits)
        die_with_error("invalid number '%s'", text);
    uint32_t factor = 1;
    if (*p) {
        const multiplier_suffix *s = time_suffixes;
        while (s->suffix && strcmp(s->suffix, p))
            s++;
        if (!s->suffix)
            die_with_error("invalid number '%s'", text);
        factor = s->factor;
    }
    return (whole + frac) * factor;
}

} // namespace

int sleep_main(int argc, char **argv)
{
    int i = 1;
    if (i < argc && !strcmp(argv[i], "--"))
        i++;
    if (i >= argc)
        die_with_usage();
    long double total = 0;
    for (; i < argc; i++)
        total += parse_duration(argv[i]);
    // Beyond what time_t holds the wait is as good as forever.
    long double limit = 9.2e18L;
    if (total > limit)
        total = limit;
    struct timespec t;
    t.tv_sec = time_t(total);
    t.tv_nsec = long((total - (long double)t.tv_sec) * 1e9L);
    sleep_for(t);
    return 0;
}

int usleep_main(int argc, char **argv)
{
    if (argc != 2)
        die_with_usage();
    uint32_t us = xatou(argv[1]);
    struct timespec t = {time_t(us / 1000000), long(us % 1000000) * 1000};
    sleep_for(t);
    return 0;
}
