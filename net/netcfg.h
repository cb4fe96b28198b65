// Interface configuration helpers shared by ifconfig, route, arp, nameif,
// vconfig, arping, zcip and ip: interface requests, hardware addresses,
// prefix lengths and ARP frames on packet sockets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <net/if.h>
#include <netinet/in.h>

// A datagram socket of the family for interface requests (kept open).
int ioctl_socket(int family = AF_INET);
// Zeroed request for the interface (name cut to IFNAMSIZ - 1 bytes).
void ifreq_for(ifreq *r, const char *name);
// The request on the socket; a failure dies with "name: system error".
int xioctl(int fd, unsigned long request, void *arg, const char *name);
// The interface's index, or death with "interface NAME not found".
unsigned xinterface_index(const char *name);

// "aa:bb:cc:dd:ee:ff" (groups of one or two hex digits) to 6 bytes.
bool parse_mac(const char *text, uint8_t mac[6]);
// Bytes as lower-case hex pairs joined by ':' into buf (3 * n bytes).
char *mac_text(char *buf, const uint8_t *bytes, size_t n);

// IPv4 prefix length to a mask in network order, and back (-1: not
// contiguous).
uint32_t prefix_mask(unsigned bits);
int mask_prefix(uint32_t mask_network_order);

// An ARP packet after the link header, IPv4 over Ethernet.
struct __attribute__((packed)) arp_packet {
    uint16_t hw_type, proto;
    uint8_t hw_len, proto_len;
    uint16_t op;
    uint8_t sender_mac[6];
    uint32_t sender_ip;
    uint8_t target_mac[6];
    uint32_t target_ip;
};

// A packet socket for ARP bound to the interface (index and own MAC out).
int arp_socket(const char *ifname, unsigned *index, uint8_t mac[6]);
// Sends one ARP packet (addresses in network order) to the link address
// dest (broadcast when none).
void send_arp(int fd, unsigned index, int op, const uint8_t sender_mac[6], uint32_t sender_ip,
              const uint8_t target_mac[6], uint32_t target_ip, const uint8_t *dest);
// Waits at most ms milliseconds (negative: forever) for an ARP packet;
// true when one arrived in *p, with its link source address in from.
bool receive_arp(int fd, arp_packet *p, uint8_t from[6], int ms);

// The Internet checksum of the bytes (ICMP messages), in network order.
uint16_t inet_checksum(const uint8_t *data, size_t len);

// The kernel's routing table as route shows it (layout 0: MSS, window and
// irtt; 1: metric, references and use; 2: both), or the IPv6 table.
void show_routes(bool ipv6, bool numeric, int layout);
