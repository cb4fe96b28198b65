// hostname: show or set the system's host name; -s, -f, -d and -i derive the
// short name, the canonical name, the domain and the addresses from it.
#include "common/common.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <netdb.h>
#include <unistd.h>

namespace {

enum : uint32_t { OPT_SHORT = 1, OPT_FQDN = 2, OPT_DOMAIN = 4, OPT_ADDRS = 8, OPT_FILE = 16 };

bool valid_name(const char *s)
{
    if (!*s || *s == '-' || *s == '.' || strlen(s) > 64)
        return false;
    for (; *s; s++)
        if (!isalnum(static_cast<unsigned char>(*s)) && !strchr("-._", *s))
            return false;
    return true;
}

// The host's entry for one family, or death with the resolver's message.
hostent *lookup(const char *name, int family, bool required)
{
    hostent *h = gethostbyname2(name, family);
    if (!h && required)
        die_with_resolver_error("%s", name);
    return h;
}

} // namespace

int hostname_main(int argc, char **argv)
{
    char *file;
    opt_rules = "?1";
    uint32_t opts = parse_opts(argc, argv, "sfdiF:", &file);
    const char *name = argv[optind];
    char line[256];
    if (opts & OPT_FILE) {
        FILE *f = xfopen(file, "r");
        name = nullptr;
        while (!name && fgets(line, sizeof line, f)) {
            char *w = skip_whitespace(line);
            *skip_non_whitespace(w) = '\0';
            if (*w && *w != '#')
                name = w;
        }
        fclose(f);
        if (!name)
            die_with_error("%s: no host name", file);
    }
    if (name) {
        if (!valid_name(name))
            die_with_error("the specified hostname is invalid");
        if (sethostname(name, strlen(name)))
            die_with_syserror("sethostname");
        return 0;
    }
    char host[256];
    if (gethostname(host, sizeof host))
        die_with_syserror("gethostname");
    host[sizeof host - 1] = '\0';
    if (opts & OPT_SHORT) {
        host[strcspn(host, ".")] = '\0';
    } else if (opts & OPT_ADDRS) {
        // IPv6 addresses first, as the C library sorts them.
        hostent *h6 = lookup(host, AF_INET6, false), *h4 = nullptr;
        const char *sep = "";
        for (int f = 0; f < 2; f++) {
            hostent *h = f ? h4 = lookup(host, AF_INET, !h6) : h6;
            for (char **a = h ? h->h_addr_list : nullptr; a && *a; a++) {
                char text[INET6_ADDRSTRLEN];
                printf("%s%s", sep, inet_ntop(h->h_addrtype, *a, text, sizeof text));
                sep = " ";
            }
        }
        putchar('\n');
        return 0;
    } else if (opts & (OPT_FQDN | OPT_DOMAIN)) {
        hostent *h = lookup(host, AF_INET, false);
        if (!h)
            h = lookup(host, AF_INET6, true);
        copy_bounded(host, h->h_name, sizeof host);
        if (opts & OPT_DOMAIN) {
            char *dot = strchr(host, '.');
            if (!dot)
                return 0;
            memmove(host, dot + 1, strlen(dot));
        }
    }
    puts(host);
    return 0;
}
