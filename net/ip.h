// ip: the netlink routines shared by its objects (link, address, route,
// neighbour, rule) and the options every object reads.
#pragma once
#include <cstdint>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

extern int ip_family;   // AF_UNSPEC, AF_INET or AF_INET6 from -4, -6, -f
extern bool ip_oneline; // -o

// A request under construction: the header, the family's message, then
// attributes.
struct nl_request {
    nlmsghdr h;
    char body[2048];
};
void nl_start(nl_request *r, int type, int flags, const void *msg, unsigned len);
void nl_add(nl_request *r, int type, const void *data, unsigned len);
rtattr *nl_nest(nl_request *r, int type);
void nl_nest_end(nl_request *r, rtattr *nest);
// Sends the request and waits for the kernel's answer; errors die with
// "RTNETLINK answers: ..." and status 2.
void nl_talk(nl_request *r);
// Dumps a table: each message reaches the callback.
void nl_dump(int type, const void *msg, unsigned len, void (*each)(nlmsghdr *, void *), void *ctx);
// Copies of dumped messages turned into requests of another type (the
// deletions of a flush), sent once the dump is over.
struct nl_queue {
    nl_request **reqs;
    unsigned count;
};
void nl_queue_copy(nl_queue *q, const nlmsghdr *h, int type);
void nl_queue_send(nl_queue *q);
// The attributes of a message (after its fixed part) into tb[0..max].
void nl_parse(rtattr **tb, int max, rtattr *rta, int len);

// Interface index by name (death with "Cannot find device" when missing)
// and name by index ("if%d" for unknown ones).
int ip_index(const char *name);
const char *ip_ifname(int index);
// An address with an optional "/prefix"; family from the text unless
// given; "default"/"all"/"any" is the zero address with length 0.
struct ip_prefix {
    int family;
    int bits;   // -1: none given
    int bytes;  // 4 or 16
    uint8_t addr[16];
};
void ip_get_prefix(ip_prefix *p, const char *text, int family);
// An address as text.
const char *ip_addr_text(int family, const void *addr);
// Numbers or names from a table of name and number pairs ("main 254 ...").
unsigned ip_lookup(const char *names, const char *text);
const char *ip_name(const char *names, unsigned value, char *buf);
[[noreturn]] void ip_bad_argument(const char *arg);
bool ip_matches(const char *word, const char *full);
void ip_line_break();

extern const char rt_table_names[];
extern const char rt_scope_names[];

int ip_route_command(char **argv);
int ip_neigh_command(char **argv);
int ip_rule_command(char **argv);
