// Socket addresses and connections.
#include "common/common.h"
#include "common/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <unistd.h>

namespace {

// The port after a colon: digits only, 0..65535. Reports as the strict
// number parser does; -1 on bad text.
int parse_port(const char *s, bool die)
{
    char *end;
    errno = 0;
    unsigned long long v = (*s >= '0' && *s <= '9') ? strtoull(s, &end, 10) : 0;
    if (*s < '0' || *s > '9' || *end || errno) {
        if (die)
            die_with_error("invalid number '%s'", s);
        report_error("invalid number '%s'", s);
        return -1;
    }
    if (v > 65535) {
        if (die)
            die_with_error("number %s is not in 0..65535 range", s);
        report_error("number %s is not in 0..65535 range", s);
        return -1;
    }
    return int(v);
}

socket_address *new_address(int family)
{
    auto *a = static_cast<socket_address *>(xzalloc(sizeof(socket_address)));
    a->u.sa.sa_family = sa_family_t(family);
    a->len = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    return a;
}

// A numeric address of the family (0: either), or none. IPv4 takes the
// short forms of inet_aton ("127.1"); IPv6 may carry "%scope".
socket_address *numeric_address(const char *host, int family)
{
    in_addr a4;
    if (family != AF_INET6 && inet_aton(host, &a4)) {
        socket_address *a = new_address(AF_INET);
        a->u.sin.sin_addr = a4;
        return a;
    }
    if (family == AF_INET)
        return nullptr;
    char buf[INET6_ADDRSTRLEN + IF_NAMESIZE + 2];
    if (strlen(host) >= sizeof buf)
        return nullptr;
    strcpy(buf, host);
    char *scope = strchr(buf, '%');
    if (scope)
        *scope++ = '\0';
    in6_addr a6;
    if (inet_pton(AF_INET6, buf, &a6) != 1)
        return nullptr;
    unsigned index = 0;
    if (scope) {
        char *end;
        index = unsigned(strtoul(scope, &end, 10));
        if (!*scope || *end)
            index = if_nametoindex(scope);
        if (!index)
            return nullptr;
    }
    socket_address *a = new_address(AF_INET6);
    a->u.sin6.sin6_addr = a6;
    a->u.sin6.sin6_scope_id = index;
    return a;
}

// A name through the host database: the first address of the family.
socket_address *resolve_name(const char *host, int family)
{
    char stack[1024];
    char *buf = stack;
    size_t size = sizeof stack;
    socket_address *result = nullptr;
    for (int f : {AF_INET, AF_INET6}) {
        if (family && family != f)
            continue;
        hostent h, *hp = nullptr;
        int herr, rc;
        while ((rc = gethostbyname2_r(host, f, &h, buf, size, &hp, &herr)) == ERANGE && size < 65536) {
            if (buf != stack)
                free(buf);
            size *= 4;
            buf = static_cast<char *>(xmalloc(size));
        }
        if (rc == 0 && hp && hp->h_addr_list[0] && hp->h_addrtype == f) {
            result = new_address(f);
            if (f == AF_INET)
                memcpy(&result->u.sin.sin_addr, hp->h_addr_list[0], 4);
            else
                memcpy(&result->u.sin6.sin6_addr, hp->h_addr_list[0], 16);
            break;
        }
    }
    if (buf != stack)
        free(buf);
    return result;
}

// Address to host text: the name from the host database, or the number
// (with "%scope" for a scoped IPv6 address).
char *address_text(const sockaddr *sa, bool numeric, bool name_required)
{
    char host[128];
    const void *addr;
    int family = sa->sa_family;
    if (family == AF_INET)
        addr = &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr;
    else if (family == AF_INET6)
        addr = &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
    else
        return nullptr;
    socklen_t alen = family == AF_INET ? 4 : 16;
    if (!numeric) {
        hostent h, *hp = nullptr;
        char buf[1024];
        int herr;
        if (gethostbyaddr_r(addr, alen, family, &h, buf, sizeof buf, &hp, &herr) == 0 && hp && hp->h_name) {
            copy_bounded(host, hp->h_name, sizeof host);
            return xstrdup(host);
        }
        if (name_required)
            return nullptr;
    }
    if (!inet_ntop(family, addr, host, sizeof host))
        return nullptr;
    unsigned scope = family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_scope_id : 0;
    if (scope) {
        char name[IF_NAMESIZE];
        size_t n = strlen(host);
        if (if_indextoname(scope, name))
            snprintf(host + n, sizeof host - n, "%%%s", name);
        else
            snprintf(host + n, sizeof host - n, "%%%u", scope);
    }
    return xstrdup(host);
}

char *with_port(char *host, const sockaddr *sa)
{
    if (!host)
        return nullptr;
    int port = ntohs(uint16_t(sockaddr_port(sa)));
    char *r = sa->sa_family == AF_INET6 && strchr(host, ':') ? xasprintf("[%s]:%d", host, port)
                                                              : xasprintf("%s:%d", host, port);
    free(host);
    return r;
}

} // namespace

socket_address *host_to_sockaddr_flags(const char *text, int port, int family, unsigned flags)
{
    bool die = flags & HOST_DIE;
    char *copy = xstrdup(text);
    char *host = copy;
    char *port_text = nullptr;
    socket_address *a = nullptr;
    if (*host == '[') {
        char *close = strchr(host, ']');
        if (!close || close[1] != ':') {
            free(copy);
            if (die)
                die_with_error("bad address '%s'", text);
            report_error("bad address '%s'", text);
            return nullptr;
        }
        *close = '\0';
        host++;
        port_text = close + 2;
    } else {
        char *colon = strchr(host, ':');
        if (colon && !strchr(colon + 1, ':')) {
            *colon = '\0';
            port_text = colon + 1;
        }
    }
    if (port_text && (port = parse_port(port_text, die)) < 0) {
        free(copy);
        return nullptr;
    }
    a = numeric_address(host, family);
    if (!a && !(flags & HOST_NUMERIC) && *host)
        a = resolve_name(host, family);
    free(copy);
    if (!a) {
        if (!(flags & HOST_QUIET))
            report_error("bad address '%s'", text);
        if (die)
            die_silently();
        return nullptr;
    }
    set_sockaddr_port(a, htons(uint16_t(port)));
    return a;
}

socket_address *xhost_to_sockaddr(const char *text, int port)
{
    return host_to_sockaddr_flags(text, port, 0, HOST_DIE);
}

socket_address *host_to_sockaddr(const char *text, int port)
{
    return host_to_sockaddr_flags(text, port, 0, 0);
}

socket_address *xnumeric_host_to_sockaddr(const char *text, int port)
{
    return host_to_sockaddr_flags(text, port, 0, HOST_DIE | HOST_NUMERIC);
}

socket_address *xhost_and_family_to_sockaddr(const char *text, int port, int family)
{
    return host_to_sockaddr_flags(text, port, family, HOST_DIE);
}

socket_address *host_and_family_to_sockaddr(const char *text, int port, int family)
{
    return host_to_sockaddr_flags(text, port, family, 0);
}

int socket_any_family(socket_address **out, int type)
{
    int family = AF_INET6;
    int fd = socket(AF_INET6, type, 0);
    if (fd < 0) {
        family = AF_INET;
        fd = xsocket(AF_INET, type, 0);
    }
    *out = new_address(family);
    return fd;
}

int create_and_bind(const char *local, int port, int type)
{
    socket_address *a;
    int fd;
    if (local && *local) {
        a = xnumeric_host_to_sockaddr(local, port);
        fd = xsocket(a->u.sa.sa_family, type, 0);
    } else {
        fd = socket_any_family(&a, type);
        set_sockaddr_port(a, htons(uint16_t(port)));
    }
    set_reuseaddr(fd);
    xbind(fd, &a->u.sa, a->len);
    free(a);
    return fd;
}

int create_and_bind_stream(const char *local, int port)
{
    return create_and_bind(local, port, SOCK_STREAM);
}

int create_and_bind_dgram(const char *local, int port)
{
    return create_and_bind(local, port, SOCK_DGRAM);
}

int create_and_connect_stream(const char *host, int port)
{
    socket_address *a = xhost_to_sockaddr(host, port);
    int fd = xsocket(a->u.sa.sa_family, SOCK_STREAM, 0);
    set_reuseaddr(fd);
    xconnect_address(fd, a);
    free(a);
    return fd;
}

void xconnect(int fd, const sockaddr *sa, socklen_t len)
{
    if (connect(fd, sa, len))
        die_cannot_connect(sa);
}

void die_cannot_connect(const sockaddr *sa)
{
    if (sa->sa_family == AF_INET)
        die_with_syserror("%s (%s)", "cannot connect to remote host",
                          inet_ntoa(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr));
    die_with_syserror("cannot connect to remote host");
}

void xconnect_address(int fd, const socket_address *a)
{
    xconnect(fd, &a->u.sa, a->len);
}

static void set_flag(int fd, int option)
{
    int one = 1;
    setsockopt(fd, SOL_SOCKET, option, &one, sizeof one);
}

void set_broadcast(int fd)
{
    set_flag(fd, SO_BROADCAST);
}

void set_reuseaddr(int fd)
{
    set_flag(fd, SO_REUSEADDR);
}

int port_by_name(const char *text, const char *protocol, int default_port)
{
    if (!text)
        return default_port;
    int saved = errno;
    char *end;
    errno = 0;
    unsigned v = soft_parse_uint(text, &end, 10);
    int port = default_port;
    if (!errno && *text >= '0' && *text <= '9' && v <= 65535) {
        port = int(v);
    } else {
        servent se, *sp = nullptr;
        char buf[1024];
        if (getservbyname_r(text, protocol, &se, buf, sizeof buf, &sp) == 0 && sp)
            port = ntohs(uint16_t(sp->s_port));
    }
    errno = saved;
    return port;
}

int sockaddr_port(const sockaddr *sa)
{
    if (sa->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in *>(sa)->sin_port;
    if (sa->sa_family == AF_INET6)
        return reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_port;
    return -1;
}

void set_sockaddr_port(socket_address *a, int port_network_order)
{
    if (a->u.sa.sa_family == AF_INET)
        a->u.sin.sin_port = uint16_t(port_network_order);
    else if (a->u.sa.sa_family == AF_INET6)
        a->u.sin6.sin6_port = uint16_t(port_network_order);
}

char *sockaddr_to_text(const sockaddr *sa)
{
    return with_port(address_text(sa, false, false), sa);
}

char *sockaddr_to_numeric_text(const sockaddr *sa)
{
    return with_port(address_text(sa, true, false), sa);
}

char *sockaddr_to_host(const sockaddr *sa)
{
    return address_text(sa, false, false);
}

char *sockaddr_to_numeric_host(const sockaddr *sa)
{
    return address_text(sa, true, false);
}

char *sockaddr_to_hostname(const sockaddr *sa)
{
    return address_text(sa, false, true);
}

bool sockaddr_ipv4(const sockaddr *sa, uint32_t *ipv4)
{
    if (sa->sa_family == AF_INET) {
        *ipv4 = ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr);
        return true;
    }
    if (sa->sa_family != AF_INET6)
        return false;
    const in6_addr *a6 = &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(a6))
        return false;
    uint32_t v;
    memcpy(&v, a6->s6_addr + 12, 4);
    *ipv4 = ntohl(v);
    return true;
}

static int icmp_socket(int family, const char *name, int fallback)
{
    protoent *p = getprotobyname(name);
    int fd = socket(family, SOCK_RAW, p ? p->p_proto : fallback);
    if (fd < 0) {
        if (errno == EPERM)
            die_with_error("permission denied. (are you root?)");
        die_with_syserror("can't create raw socket");
    }
    // An applet installed with privilege keeps it only for the socket:
    // the group first, while the user id still allows it.
    xsetgid(getgid());
    xsetuid(getuid());
    return fd;
}

int create_icmp_socket()
{
    return icmp_socket(AF_INET, "icmp", 1);
}

int create_icmp6_socket()
{
    return icmp_socket(AF_INET6, "ipv6-icmp", 58);
}

void die_with_resolver_error(const char *fmt, const char *name)
{
    const char *why = hstrerror(h_errno);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    char *text = xasprintf(fmt, name);
#pragma GCC diagnostic pop
    die_with_error("%s: %s", text, why);
}

hostent *xgethostbyname(const char *name)
{
    hostent *h = gethostbyname(name);
    if (!h)
        die_with_resolver_error("%s", name);
    return h;
}

// Names looked up by route_ipv4_text, kept for the rest of the process.
namespace {
struct route_name {
    route_name *next;
    uint32_t address;
    bool host;
    char text[1];
};
route_name *route_names;
} // namespace

int route_ipv4_resolve(const char *name, sockaddr_in *out, bool host_first)
{
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    if (!strcmp(name, "default"))
        return 1;
    if (inet_aton(name, &out->sin_addr))
        return 0;
    hostent *h;
    if (host_first && (h = gethostbyname(name)) && h->h_addrtype == AF_INET) {
        memcpy(&out->sin_addr, h->h_addr_list[0], 4);
        return 0;
    }
    netent *n = getnetbyname(name);
    if (n) {
        out->sin_addr.s_addr = htonl(n->n_net);
        return 1;
    }
    if (host_first)
        return -1;
    h = gethostbyname(name);
    if (!h || h->h_addrtype != AF_INET)
        return -1;
    memcpy(&out->sin_addr, h->h_addr_list[0], 4);
    return 0;
}

int route_ipv4_text(char *buf, size_t size, const sockaddr_in *sin, int flags, uint32_t netmask)
{
    if (sin->sin_family != AF_INET) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    uint32_t address = sin->sin_addr.s_addr;
    if (flags & 0xFFF) {
        copy_bounded(buf, inet_ntoa(sin->sin_addr), size);
        return 0;
    }
    if (address == 0) {
        copy_bounded(buf, flags & 0x8000 ? "default" : "*", size);
        return 0;
    }
    bool host = (address & ~netmask) || (flags & 0x4000);
    for (route_name *r = route_names; r; r = r->next)
        if (r->address == address && r->host == host) {
            copy_bounded(buf, r->text, size);
            return 0;
        }
    const char *name = nullptr;
    if (host) {
        hostent *h = gethostbyaddr(&address, 4, AF_INET);
        name = h ? h->h_name : nullptr;
    } else {
        netent *n = getnetbyaddr(ntohl(address), AF_INET);
        name = n ? n->n_name : nullptr;
    }
    if (!name)
        name = inet_ntoa(sin->sin_addr);
    size_t len = strlen(name);
    auto *r = static_cast<route_name *>(xmalloc(sizeof(route_name) + len));
    r->address = address;
    r->host = host;
    memcpy(r->text, name, len + 1);
    r->next = route_names;
    route_names = r;
    copy_bounded(buf, r->text, size);
    return 0;
}

int route_ipv6_resolve(const char *host, sockaddr_in6 *out)
{
    socket_address *a = numeric_address(host, AF_INET6);
    if (!a)
        a = resolve_name(host, AF_INET6);
    if (!a) {
        report_error("getaddrinfo: %s: %d", host, h_errno);
        return -1;
    }
    memcpy(out, &a->u.sin6, sizeof *out);
    free(a);
    return 0;
}

int route_ipv6_text(char *buf, size_t size, const sockaddr_in6 *sin6, int flags)
{
    if (sin6->sin6_family != AF_INET6) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    if (flags & 0x7FFF) {
        inet_ntop(AF_INET6, &sin6->sin6_addr, buf, socklen_t(size));
        return 0;
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&sin6->sin6_addr)) {
        copy_bounded(buf, flags & 0x8000 ? "default" : "*", size);
        return 0;
    }
    char *name = address_text(reinterpret_cast<const sockaddr *>(sin6), false, false);
    if (!name) {
        report_error("getnameinfo failed");
        return -1;
    }
    copy_bounded(buf, name, size);
    free(name);
    return 0;
}
