// libFuzzer target for the DHCP option parser: every input is taken as a
// message (options scanned for every code, across overloaded fields, and
// turned into the client's script environment), as a raw frame and as a
// datagram, and as DNS-encoded names. Bad input must be reported and
// refused, never crash or overrun.
#include "common/common.h"
#include "dhcp/dhcp.h"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int pair[2] = {-1, -1};
    if (pair[0] < 0 && socketpair(AF_UNIX, SOCK_DGRAM, 0, pair))
        return 0;
    die_delay = -1;
    log_mode = LOGMODE_NONE;
    applet_name = "fuzz";
    volatile unsigned sink = 0;

    dhcp_message m{};
    memcpy(&m, data, size < sizeof m ? size : sizeof m);
    // The table's codes, and those the programs look for beyond it.
    for (unsigned k = 0; k < DHCP_OPTION_COUNT + 5; k++) {
        static const uint8_t more[5] = {DHCP_OVERLOAD, DHCP_PARAM_REQ, DHCP_CLIENT_ID, DHCP_FQDN, 99};
        uint8_t code = k < DHCP_OPTION_COUNT ? dhcp_options[k].code : more[k - DHCP_OPTION_COUNT];
        if (uint8_t *p = find_option(&m, code))
            for (int i = 0; i < p[-1]; i++)
                sink = sink + p[i];
    }
    for (char **e = script_environment(&m, "eth0"); *e; e++)
        sink = sink + unsigned(strlen(*e));

    for (int as_frame = 0; as_frame < 2; as_frame++) {
        if (size > 600 || write(pair[0], data, size) != ssize_t(size))
            break;
        dhcp_message got;
        int n = as_frame ? receive_raw_message(&got, pair[1]) : receive_udp_message(&got, pair[1]);
        if (n >= 0)
            sink = sink + got.op;
    }

    char names[6200];
    for (int pos = 0; pos < int(size) && pos < 64; pos++) {
        size_t used = 0;
        if (decode_name(data, int(size), pos, names, &used, sizeof names) >= 0)
            sink = sink + unsigned(used);
    }
    return 0;
}
