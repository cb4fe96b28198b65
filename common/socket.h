// Socket addresses and connections: host text ("name", "1.2.3.4:80",
// "[::1]:8080") to addresses, sockets bound and connected, addresses back
// to text, raw ICMP sockets and the route-style name routines.
//
// Names are resolved through the C library's host database (hosts file
// and DNS), IPv4 before IPv6 when any family will do; numeric texts never
// reach the name service.
#pragma once
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

struct socket_address {
    socklen_t len; // size of the family's form: 16 (IPv4) or 28 (IPv6)
    union {
        sockaddr sa;
        sockaddr_in sin;
        sockaddr_in6 sin6;
    } u;
};

// Bits of host_to_sockaddr_flags.
enum : unsigned {
    HOST_DIE = 2,     // failures are fatal
    HOST_NUMERIC = 4, // numeric addresses only, no name service
    HOST_QUIET = 8,   // no message for a text that is no address
};

// Host text to a new record (free() it), the port (host order) taken from
// the text or else the default. Failures report "bad address '%s'" (or the
// number parser's message for a bad port) and return none, or die with
// HOST_DIE. family 0 takes any.
socket_address *host_to_sockaddr_flags(const char *text, int port, int family, unsigned flags);
socket_address *xhost_to_sockaddr(const char *text, int port);
socket_address *host_to_sockaddr(const char *text, int port);
socket_address *xnumeric_host_to_sockaddr(const char *text, int port);
socket_address *xhost_and_family_to_sockaddr(const char *text, int port, int family);
socket_address *host_and_family_to_sockaddr(const char *text, int port, int family);

// An IPv6 socket of the type, else an IPv4 one; *out becomes a new
// zero-filled any-address record of the family.
int socket_any_family(socket_address **out, int type);
// Socket of the type bound to the local numeric address (none or "": any
// address) and port (host order), with SO_REUSEADDR.
int create_and_bind(const char *local, int port, int type);
int create_and_bind_stream(const char *local, int port);
int create_and_bind_dgram(const char *local, int port);
int create_and_connect_stream(const char *host, int port);
void xconnect(int fd, const sockaddr *sa, socklen_t len);
void xconnect_address(int fd, const socket_address *a);
[[noreturn]] void die_cannot_connect(const sockaddr *sa); // with errno
void set_broadcast(int fd);
void set_reuseaddr(int fd);

// Port (host order) from a number or a service name of the protocol; none
// or unknown gives the default. errno is kept.
int port_by_name(const char *text, const char *protocol, int default_port);
int sockaddr_port(const sockaddr *sa); // network order; -1 for other families
void set_sockaddr_port(socket_address *a, int port_network_order);

// Address to a new string (free() it), or none when the name service fails.
char *sockaddr_to_text(const sockaddr *sa);         // name or number, ":port"
char *sockaddr_to_numeric_text(const sockaddr *sa); // number, ":port"
char *sockaddr_to_host(const sockaddr *sa);         // name or number
char *sockaddr_to_numeric_host(const sockaddr *sa); // number
char *sockaddr_to_hostname(const sockaddr *sa);     // name only

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as that IPv4 address (host
// order) in *ipv4; false for anything else but plain IPv4.
bool sockaddr_ipv4(const sockaddr *sa, uint32_t *ipv4);

// Raw ICMP sockets; the real user and group ids are taken back afterwards.
int create_icmp_socket();
int create_icmp6_socket();

hostent *xgethostbyname(const char *name);
[[noreturn]] void die_with_resolver_error(const char *fmt, const char *name);

// Route-style names (route, netstat, interface listings).
int route_ipv4_resolve(const char *name, sockaddr_in *out, bool host_first);
int route_ipv4_text(char *buf, size_t size, const sockaddr_in *sin, int flags, uint32_t netmask);
int route_ipv6_resolve(const char *host, sockaddr_in6 *out);
int route_ipv6_text(char *buf, size_t size, const sockaddr_in6 *sin6, int flags);
