// free and uptime: memory totals and the time since boot.
#include "systools/sysinfo.h"
#include "common/common.h"

#include <cstring>

void print_memory_table(FILE *out, const struct sysinfo &si)
{
    // Values count memory units; KiB = value x unit / 1024, in 64 bits so
    // that units below 1024 do not vanish and large totals do not wrap.
    unsigned long long unit = si.mem_unit ? si.mem_unit : 1;
    auto kib = [unit](unsigned long long v) -> long long { return (long long)((v * unit) >> 10); };
    long long total = kib(si.totalram), free = kib(si.freeram), shared = kib(si.sharedram),
              buffers = kib(si.bufferram), swap = kib(si.totalswap), free_swap = kib(si.freeswap);
    fprintf(out, "%6s%13s%13s%13s%13s%13s\n", "", "total", "used", "free", "shared", "buffers");
    fprintf(out, "%6s%13lld%13lld%13lld%13lld%13lld\n", "Mem:", total, total - free, free, shared, buffers);
    fprintf(out, "%6s%13lld%13lld%13lld\n", "Swap:", swap, swap - free_swap, free_swap);
    fprintf(out, "%6s%13lld%13lld%13lld\n", "Total:", total + swap, total + swap - free_swap - free,
           free_swap + free);
}

int free_main(int, char **argv)
{
    if (argv[1] && argv[1][0] == '-')
        die_with_usage();
    struct sysinfo si;
    sysinfo(&si);
    print_memory_table(stdout, si);
    fflush_stdout_or_die();
    return 0;
}

void print_uptime_line(FILE *out, const struct tm &now, const struct sysinfo &si)
{
    fprintf(out, " %02d:%02d:%02d up ", now.tm_hour, now.tm_min, now.tm_sec);
    long minutes = si.uptime / 60, days = minutes / (60 * 24);
    long hours = (minutes / 60) % 24;
    minutes %= 60;
    if (days)
        fprintf(out, "%ld day%s, ", days, days == 1 ? "" : "s");
    if (hours)
        fprintf(out, "%2ld:%02ld, ", hours, minutes);
    else
        fprintf(out, "%ld min, ", minutes);
    auto whole = [](unsigned long l) { return long(l >> 16); };
    auto cents = [](unsigned long l) { return long(((l & 0xFFFF) * 100) >> 16); };
    fprintf(out, "load average: %ld.%02ld, %ld.%02ld, %ld.%02ld\n", whole(si.loads[0]), cents(si.loads[0]),
           whole(si.loads[1]), cents(si.loads[1]), whole(si.loads[2]), cents(si.loads[2]));
}

int uptime_main(int, char **)
{
    struct sysinfo si;
    sysinfo(&si);
    time_t t = time(nullptr);
    struct tm now;
    localtime_r(&t, &now);
    print_uptime_line(stdout, now, si);
    fflush_stdout_or_die();
    return 0;
}
