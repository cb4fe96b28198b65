// The DHCP layer shared by udhcpc, udhcpd and dhcprelay: the message
// record, the option table, scanning and building options, sending and
// receiving (raw frames on a packet socket or plain UDP), the interface
// query, transaction identifiers, the signal pipe and the ARP probe.
#pragma once
#include <cstdint>
#include <cstddef>
#include <poll.h>

enum : int { CLIENT_PORT = 68, SERVER_PORT = 67 };

enum : uint8_t {
    DHCPDISCOVER = 1, DHCPOFFER, DHCPREQUEST, DHCPDECLINE, DHCPACK, DHCPNAK, DHCPRELEASE, DHCPINFORM,
};

enum : uint8_t {
    DHCP_PAD = 0, DHCP_SUBNET = 1, DHCP_ROUTER = 3, DHCP_HOST_NAME = 12, DHCP_REQUESTED_IP = 50,
    DHCP_LEASE_TIME = 51, DHCP_OVERLOAD = 52, DHCP_MESSAGE_TYPE = 53, DHCP_SERVER_ID = 54,
    DHCP_PARAM_REQ = 55, DHCP_VENDOR = 60, DHCP_CLIENT_ID = 61, DHCP_FQDN = 81, DHCP_END = 255,
};

constexpr uint32_t DHCP_MAGIC = 0x63825363;
constexpr int OPTIONS_SIZE = 308;

// All multi-byte fields in network byte order.
struct dhcp_message {
    uint8_t op, htype, hlen, hops;
    uint32_t xid;
    uint16_t secs, flags;
    uint32_t ciaddr, yiaddr, siaddr, giaddr;
    uint8_t chaddr[16];
    uint8_t sname[64];
    uint8_t file[128];
    uint32_t cookie;
    uint8_t options[OPTIONS_SIZE];
};
static_assert(sizeof(dhcp_message) == 548);

// A lease as udhcpd writes it and dumpleases reads it: expires is
// big-endian, the seconds left or the absolute time.
struct lease_record {
    uint8_t chaddr[16];
    uint32_t yiaddr;
    uint32_t expires;
};
static_assert(sizeof(lease_record) == 24);
constexpr const char *DEFAULT_LEASE_FILE = "/var/lib/misc/udhcpd.leases";

// Value types of the option table (low four bits of the flags).
enum : uint8_t {
    OPTION_IP = 1, OPTION_IP_PAIR, OPTION_STRING, OPTION_DOMAINS, OPTION_BOOLEAN, OPTION_U8,
    OPTION_U16, OPTION_S16, OPTION_U32, OPTION_S32,
    OPTION_TYPE_MASK = 0x0f,
    OPTION_REQ = 0x10,  // the client asks for it
    OPTION_LIST = 0x20, // several values allowed
    OPTION_NAME = 0x40, // a string that must read as host or domain names
};

struct option_spec {
    char name[12];
    uint8_t flags;
    uint8_t code;
};
constexpr unsigned DHCP_OPTION_COUNT = 33;
extern const option_spec dhcp_options[DHCP_OPTION_COUNT];
extern const uint8_t option_type_length[11];
const option_spec *option_by_code(uint8_t code);

void new_message(dhcp_message *m, uint8_t type);
// The data of the first option with the code (its length is the byte
// before), or none; a malformed field reports and gives none.
uint8_t *find_option(dhcp_message *m, uint8_t code);
int options_end(const uint8_t *options);
int append_option(uint8_t *options, const uint8_t *option);
int append_value_option(uint8_t *options, uint8_t code, uint32_t value);
// A new option (malloc): extra zero bytes, then the text cut so that the
// length still fits in its byte.
uint8_t *text_option(uint8_t code, const char *text, int extra);
uint16_t inet_checksum(const void *bytes, int count);
// The option when its data has at least min bytes, else none.
uint8_t *find_option_sized(dhcp_message *m, uint8_t code, int min);
// One name in DNS wire form with compression, starting at pos of the
// option data: its labels, each followed by '.', are appended at
// out + *used (at most cap bytes in all, then a NUL). Returns the position
// after the name, or -1 when it does not decode or fit.
int decode_name(const uint8_t *data, int len, int pos, char *out, size_t *used, size_t cap);

int send_raw_message(const dhcp_message *m, uint32_t source, int source_port, uint32_t dest, int dest_port,
                     const uint8_t *dest_mac, int ifindex);
int send_udp_message(const dhcp_message *m, uint32_t source, int source_port, uint32_t dest, int dest_port);
// Sends through a socket already bound to the port (the listening one),
// so that no second socket on that port takes in the answer meanwhile.
int send_udp_through(int fd, const dhcp_message *m, uint32_t dest, int dest_port);
int receive_raw_message(dhcp_message *m, int fd);
int receive_udp_message(dhcp_message *m, int fd);
int open_dhcp_listener(uint32_t address, int port, const char *ifname);
int open_packet_listener(int ifindex);
// Fills what is asked (index, address in network order, hardware address).
int query_interface(const char *ifname, int *index, uint32_t *address, uint8_t *mac);
uint32_t new_xid();

// The ARP probe in pieces, so that a server can wait for many at once:
// a socket for ARP frames on the interface, a request for an address, and
// the sender address of a reply to us (0 for any other frame).
int arp_socket(int ifindex);
int arp_request(int fd, uint32_t test, uint32_t own, const uint8_t *mac);
uint32_t arp_reply_sender(int fd, const uint8_t *mac);
// 1 when nobody answered for the address within 2 seconds, 0 when somebody
// did, -1 when no probe could be made.
int arp_probe(uint32_t test, uint32_t own, const uint8_t *mac, int ifindex);

// The signal pipe: SIGUSR1, SIGUSR2 and SIGTERM become readable bytes.
// The loops poll it in p[0] beside their socket in p[1] (ignored when -1,
// made close-on-exec otherwise); the read gives the signal, 0 when the
// pipe was not readable, -1 when the read failed.
void signal_pipe_setup();
void signal_pipe_pollfds(pollfd p[2], int fd);
int signal_pipe_read(const pollfd p[2]);

// The environment of udhcpc's event script: the interface, PATH and HOME,
// and with a message its address and options as checked texts (in a
// static arena, valid until the next call).
char **script_environment(dhcp_message *m, const char *ifname);

// Seconds of the monotonic clock.
int64_t uptime();
// Dotted text of an address in network order, in one of four rotating
// buffers (so that one message can show several).
const char *ip_text(uint32_t address);
