// nslookup: asks the configured name server (or a given one) for the
// addresses of a name (A and AAAA, following CNAMEs) or the name of an
// address (PTR), and shows the answers as the standard tool does.
#include "common/common.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <resolv.h>
#include <unistd.h>

namespace {

const char *const rcode_names[] = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED"};

struct lookup {
    int fd;
    socket_address *server;
    bool printed_any, non_authoritative_shown, failed;
};

// One query; the answer's length, or -1 when none came.
int ask(lookup *l, const char *name, int type, unsigned char *answer, int size)
{
    unsigned char q[512];
    int n = res_mkquery(QUERY, name, C_IN, type, nullptr, 0, nullptr, q, sizeof q);
    if (n < 0)
        die_with_error("bad name '%s'", name);
    for (int attempt = 0; attempt < 3; attempt++) {
        if (send(l->fd, q, size_t(n), 0) < 0)
            break;
        pollfd p = {l->fd, POLLIN, 0};
        while (poll(&p, 1, 5000) > 0) {
            ssize_t got = recv(l->fd, answer, size_t(size), 0);
            if (got >= HFIXEDSZ && !memcmp(answer, q, 2))
                return int(got);
            if (got < 0)
                return -1;
        }
    }
    return -1;
}

// Shows the answers of one reply; false when the server reported an error
// (shown once).
void show(lookup *l, const char *name, const unsigned char *msg, int len, bool cnames)
{
    HEADER h;
    memcpy(&h, msg, sizeof h);
    if (h.rcode) {
        if (!l->failed)
            printf("** server can't find %s: %s\n", name, h.rcode < 6 ? rcode_names[h.rcode] : "UNKNOWN");
        l->failed = true;
        return;
    }
    const unsigned char *p = msg + HFIXEDSZ, *end = msg + len;
    char text[NS_MAXDNAME];
    for (int i = ntohs(h.qdcount); i > 0 && p < end; i--) {
        int k = dn_skipname(p, end);
        if (k < 0)
            return;
        p += k + QFIXEDSZ;
    }
    for (int i = ntohs(h.ancount); i > 0 && p < end; i--) {
        char owner[NS_MAXDNAME];
        int k = dn_expand(msg, end, p, owner, sizeof owner);
        if (k < 0 || p + k + RRFIXEDSZ > end)
            return;
        p += k;
        int type = p[0] << 8 | p[1], rdlen = p[8] << 8 | p[9];
        p += RRFIXEDSZ;
        if (p + rdlen > end)
            return;
        if (!h.aa && !l->non_authoritative_shown) {
            printf("Non-authoritative answer:\n");
            l->non_authoritative_shown = true;
        }
        if ((type == T_A && rdlen == 4) || (type == T_AAAA && rdlen == 16)) {
            inet_ntop(type == T_A ? AF_INET : AF_INET6, p, text, sizeof text);
            printf("Name:\t%s\nAddress: %s\n", owner, text);
            l->printed_any = true;
        } else if ((type == T_CNAME && cnames) || type == T_PTR) {
            if (dn_expand(msg, end, p, text, sizeof text) >= 0)
                printf("%s\t%s = %s.\n", owner, type == T_PTR ? "name" : "canonical name", text);
            l->printed_any = true;
        }
        p += rdlen;
    }
}

// The first name server of /etc/resolv.conf, or the local one.
char *configured_server()
{
    FILE *f = fopen("/etc/resolv.conf", "r");
    char *found = nullptr;
    while (f && !found) {
        char *line = read_line_chomped(f);
        if (!line)
            break;
        char *p = skip_whitespace(line);
        if (!strncmp(p, "nameserver", 10) && (p[10] == ' ' || p[10] == '\t')) {
            p = skip_whitespace(p + 10);
            *skip_non_whitespace(p) = '\0';
            if (*p)
                found = xstrdup(p);
        }
        free(line);
    }
    if (f)
        fclose(f);
    return found ? found : xstrdup("127.0.0.1");
}

} // namespace

int nslookup_main(int argc, char **argv)
{
    opt_rules = "-1:?2";
    parse_opts(argc, argv, "");
    const char *name = argv[optind];
    char *server_text = argv[optind + 1] ? xstrdup(argv[optind + 1]) : configured_server();
    lookup l{};
    l.server = xhost_to_sockaddr(server_text, 53);
    l.fd = xsocket(l.server->u.sa.sa_family, SOCK_DGRAM, 0);
    xconnect_address(l.fd, l.server);
    unsigned char answer[4096];
    socket_address *as_address = host_to_sockaddr_flags(name, 0, 0, HOST_NUMERIC | HOST_QUIET);
    if (!as_address) {
        // The server is named for names only, as the standard tool does.
        char *numeric = sockaddr_to_numeric_host(&l.server->u.sa);
        printf("Server:\t\t%s\nAddress:\t%s#%d\n\n", server_text, numeric,
               ntohs(uint16_t(sockaddr_port(&l.server->u.sa))));
        int types[2] = {T_A, T_AAAA};
        for (int i = 0; i < 2; i++) {
            int n = ask(&l, name, types[i], answer, sizeof answer);
            if (n < 0)
                die_with_error("no answer from %s", server_text);
            show(&l, name, answer, n, i == 0);
        }
    } else {
        // An address: its reverse name.
        char reverse[80];
        const unsigned char *b = as_address->u.sa.sa_family == AF_INET
                                     ? reinterpret_cast<const unsigned char *>(&as_address->u.sin.sin_addr)
                                     : as_address->u.sin6.sin6_addr.s6_addr;
        char *r = reverse;
        if (as_address->u.sa.sa_family == AF_INET) {
            snprintf(reverse, sizeof reverse, "%u.%u.%u.%u.in-addr.arpa", b[3], b[2], b[1], b[0]);
        } else {
            for (int i = 15; i >= 0; i--)
                r += sprintf(r, "%x.%x.", b[i] & 15, b[i] >> 4);
            strcpy(r, "ip6.arpa");
        }
        int n = ask(&l, reverse, T_PTR, answer, sizeof answer);
        if (n < 0)
            die_with_error("no answer from %s", server_text);
        show(&l, reverse, answer, n, false);
    }
    if (!l.printed_any && !l.failed)
        printf("*** Can't find %s: No answer\n", name);
    printf("\n");
    return l.failed || !l.printed_any;
}
