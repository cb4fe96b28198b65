// vconfig: add and remove 802.1Q VLAN interfaces and set their flags,
// priority maps and naming through the kernel's VLAN request.
#include "common/common.h"
#include "net/netcfg.h"

#include <cstring>
#include <linux/if_vlan.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

int vconfig_main(int, char **argv)
{
    static const char *const commands[] = {"add", "rem", "set_flag", "set_egress_map", "set_ingress_map",
                                           "set_name_type", nullptr};
    static const int requests[] = {ADD_VLAN_CMD, DEL_VLAN_CMD, SET_VLAN_FLAG_CMD, SET_VLAN_EGRESS_PRIORITY_CMD,
                                   SET_VLAN_INGRESS_PRIORITY_CMD, SET_VLAN_NAME_TYPE_CMD};
    static const int operands[] = {2, 1, 3, 3, 3, 1};
    int c = argv[1] ? index_in_list(commands, argv[1]) : -1;
    if (c < 0)
        die_with_usage();
    int count = 0;
    while (argv[2 + count])
        count++;
    if (count != operands[c])
        die_with_usage();
    vlan_ioctl_args a{};
    a.cmd = requests[c];
    if (c == 5) {
        static const char *const types[] = {"VLAN_PLUS_VID", "DEV_PLUS_VID", "VLAN_PLUS_VID_NO_PAD",
                                            "DEV_PLUS_VID_NO_PAD", nullptr};
        int t = index_in_list(types, argv[2]);
        if (t < 0)
            die_with_usage();
        a.u.name_type = unsigned(t);
    } else {
        if (strlen(argv[2]) >= sizeof a.device1)
            die_with_error("interface name '%s' too long", argv[2]);
        strcpy(a.device1, argv[2]);
        if (c == 0)
            a.u.VID = int(xatou_range(argv[3], 0, 4094));
        else if (c == 2) {
            a.u.flag = xatou(argv[3]);
            a.vlan_qos = short(xatou_range(argv[4], 0, 1));
        } else if (c >= 3) {
            a.u.skb_priority = xatou(argv[3]);
            a.vlan_qos = short(xatou_range(argv[4], 0, 7));
        }
    }
    if (ioctl(ioctl_socket(), SIOCSIFVLAN, &a) < 0)
        die_with_syserror("ioctl error for %s", argv[1]);
    return 0;
}
