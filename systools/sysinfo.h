// The memory table of free and the status line of uptime, from the
// kernel's sysinfo record.
#pragma once
#include <cstdio>
#include <ctime>
#include <sys/sysinfo.h>

void print_memory_table(FILE *out, const struct sysinfo &si);
void print_uptime_line(FILE *out, const struct tm &now, const struct sysinfo &si);
