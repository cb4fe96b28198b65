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

addrinfo *lookup(const char *name, int flags)
{
    addrinfo hint{}, *res;
    hint.ai_flags = flags;
    hint.ai_socktype = SOCK_DGRAM;
    int r = getaddrinfo(name, nullptr, &hint, &res);
    if (r)
        die_with_error("%s", gai_strerror(r));
    return res;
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
        addrinfo *res = lookup(host, 0);
        const char *sep = "";
        std::string seen;
        for (addrinfo *a = res; a; a = a->ai_next) {
            char *t = sockaddr_to_numeric_host(a->ai_addr);
            if (t && seen.find(" " + std::string(t) + " ") == std::string::npos) {
                printf("%s%s", sep, t);
                seen += " " + std::string(t) + " ";
                sep = " ";
            }
            free(t);
        }
        putchar('\n');
        return 0;
    } else if (opts & (OPT_FQDN | OPT_DOMAIN)) {
        addrinfo *res = lookup(host, AI_CANONNAME);
        copy_bounded(host, res->ai_canonname ? res->ai_canonname : host, sizeof host);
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
