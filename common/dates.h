// Date texts as date -d/-s and touch -d/-t read them.
#pragma once
#include <cstdint>
#include <ctime>

// Absolute forms: "@SECONDS[.FRACTION]", "YYYY-MM-DD", "YYYY/MM/DD",
// "MM/DD/YYYY", "YYYYMMDD", "YYYY.MM.DD-hh:mm[:ss]", times "hh:mm[:ss[.frac]]"
// (a 'T' may join date and time), "now", "today", "yesterday", "tomorrow",
// a zone "UTC"/"Z"/"+hh[:]mm"; then relative items such as "+2 days",
// "1 hour ago", "-3 weeks". Missing parts default to the date of now and to
// 00:00:00 when only a date is given. Local time unless a zone is named.
bool parse_date_text(const char *text, struct timespec *out);

// "[[CC]YY]MMDDhhmm[.ss]", the stamp of touch -t, in local time.
bool parse_touch_stamp(const char *text, struct timespec *out);

// Microseconds and milliseconds of the monotonic clock (waits and round trips).
int64_t monotonic_us();
int64_t monotonic_ms();
