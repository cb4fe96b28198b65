// hostid: print the numeric identifier of this host in hexadecimal.
#include "common/common.h"

#include <unistd.h>

int hostid_main(int argc, char **)
{
    if (argc > 1)
        die_with_usage();
    printf("%08lx\n", (unsigned long)gethostid() & 0xffffffffUL);
    return fflush(stdout) ? 1 : 0;
}
