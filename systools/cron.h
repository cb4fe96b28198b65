// Cron tables: one job line of a user's table, and when it is due.
#pragma once
#include <ctime>
#include <sys/types.h>

struct cron_line {
    cron_line *next;
    char *command;
    pid_t pid; // 0 idle, -1 due to be started, > 0 running
    unsigned char minute[60], hour[24], mday[32], month[12], wday[7];
};

// Fills line from the text of a table line (trimmed, neither empty nor a
// comment): five time fields, then the command (a new string). False
// when a field is malformed.
bool parse_cron_line(const char *text, cron_line *line);
// True when the line's job is due in the minute of tm (local time).
bool cron_line_due(const cron_line *line, const struct tm *tm);
