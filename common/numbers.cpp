// Strict and soft number parsers.
#include "common/common.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

const multiplier_suffix dd_suffixes[] = {
    {"c", 1},       {"w", 2},          {"b", 512},        {"kD", 1000},
    {"k", 1024},    {"K", 1024},       {"MD", 1000000},   {"M", 1048576},
    {"GD", 1000000000}, {"G", 1073741824}, {nullptr, 0}};
const multiplier_suffix size_suffixes[] = {{"b", 512}, {"k", 1024}, {"m", 1048576}, {nullptr, 0}};
const multiplier_suffix time_suffixes[] = {{"s", 1}, {"m", 60}, {"h", 3600}, {"d", 86400}, {nullptr, 0}};
const multiplier_suffix block_suffixes[] = {{"b", 512}, {"k", 1024}, {"B", 1024}, {nullptr, 0}};

namespace {

bool same(const char *a, const char *b)
{
    while (*a && *a == *b)
        a++, b++;
    return *a == *b;
}

[[noreturn]] void die_invalid(const char *s)
{
    die_with_error("invalid number '%s'", s);
}

[[noreturn]] void die_range_u(const char *s, uint64_t lo, uint64_t hi)
{
    die_with_error("number %s is not in %llu..%llu range", s, (unsigned long long)lo,
                   (unsigned long long)hi);
}

// The one unsigned parser behind every strict form; type_max is the
// largest value of the result type, so 32-bit results overflow alike on
// 32- and 64-bit machines.
uint64_t parse_unsigned(const char *s, int base, uint64_t lo, uint64_t hi,
                        const multiplier_suffix *sfx, uint64_t type_max)
{
    if (*s == '-' || *s == '+' || isspace(static_cast<unsigned char>(*s)))
        die_invalid(s);
    int saved = errno;
    errno = 0;
    char *end;
    unsigned long long v = strtoull(s, &end, base);
    if (errno || end == s || v > type_max)
        die_invalid(s);
    errno = saved;
    if (sfx && *end) {
        for (; sfx->suffix; sfx++) {
            if (same(end, sfx->suffix)) {
                if (sfx->factor && v > type_max / sfx->factor)
                    die_range_u(s, lo, hi);
                v *= sfx->factor;
                end += __builtin_strlen(sfx->suffix);
                break;
            }
        }
    }
    if (*end)
        die_invalid(s);
    if (v < lo || v > hi)
        die_range_u(s, lo, hi);
    return v;
}

int64_t parse_signed(const char *s, int base, int64_t lo, int64_t hi,
                     const multiplier_suffix *sfx, uint64_t pos_max)
{
    bool negative = *s == '-';
    uint64_t mag = parse_unsigned(s + negative, base, 0, pos_max + negative, sfx, UINT64_MAX);
    // Two's complement: the magnitude pos_max + 1 is the smallest value.
    int64_t v = negative ? int64_t(0 - mag) : int64_t(mag);
    if (v < lo || v > hi)
        die_with_error("number %s is not in %lld..%lld range", s, (long long)lo, (long long)hi);
    return v;
}

} // namespace

uint32_t xparse_uint(const char *s, int base, uint32_t lowest, uint32_t highest,
                     const multiplier_suffix *suffixes)
{
    return uint32_t(parse_unsigned(s, base, lowest, highest, suffixes, UINT32_MAX));
}

uint64_t xparse_ullong(const char *s, int base, uint64_t lowest, uint64_t highest,
                       const multiplier_suffix *suffixes)
{
    return parse_unsigned(s, base, lowest, highest, suffixes, UINT64_MAX);
}

int32_t xparse_int(const char *s, int base, int32_t lowest, int32_t highest,
                   const multiplier_suffix *suffixes)
{
    return int32_t(parse_signed(s, base, lowest, highest, suffixes, INT32_MAX));
}

int64_t xparse_llong(const char *s, int base, int64_t lowest, int64_t highest,
                     const multiplier_suffix *suffixes)
{
    return parse_signed(s, base, lowest, highest, suffixes, INT64_MAX);
}

namespace {

// The soft parsers share one rule set; conv is strtoull or strtoll.
template <typename T, typename Conv>
T soft_parse(const char *s, char **endp, int base, bool is_signed, Conv conv, T lo, T hi)
{
    unsigned char c0 = static_cast<unsigned char>(*s);
    if (!isalnum(c0) && !(is_signed && c0 == '-')) {
        errno = ERANGE;
        return T(-1);
    }
    errno = 0;
    char *end;
    auto v = conv(s, &end, base);
    if (endp)
        *endp = end;
    bool overflow = errno == ERANGE || v < lo || v > hi;
    // Only a sign, or no digits at all.
    if (end == s || end[-1] == '-') {
        errno = ERANGE;
        return T(-1);
    }
    if (overflow) {
        errno = ERANGE;
        return T(-1);
    }
    if (*end) {
        if (isalnum(static_cast<unsigned char>(*end))) {
            errno = ERANGE;
            return T(-1);
        }
        errno = EINVAL;
    }
    return T(v);
}

} // namespace

uint32_t soft_parse_uint(const char *s, char **end, int base)
{
    return soft_parse<uint32_t>(s, end, base, false, strtoull, 0ULL, 0xffffffffULL);
}

uint64_t soft_parse_ullong(const char *s, char **end, int base)
{
    return soft_parse<uint64_t>(s, end, base, false, strtoull, 0ULL, ~0ULL);
}

int32_t soft_parse_int(const char *s, char **end, int base)
{
    return soft_parse<int32_t>(s, end, base, true, strtoll, (long long)INT32_MIN,
                               (long long)INT32_MAX);
}

int64_t soft_parse_llong(const char *s, char **end, int base)
{
    return soft_parse<int64_t>(s, end, base, true, strtoll, (long long)INT64_MIN,
                               (long long)INT64_MAX);
}
