// udhcpd: hands out IPv4 leases from one pool on one interface and keeps
// them in a table that it writes to the lease file. A new address is
// probed by ARP before it is offered; the probes run beside the serving
// loop, so that other clients are answered meanwhile.
#include "common/common.h"
#include "dhcp/dhcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/ether.h>
#include <syslog.h>
#include <unistd.h>

namespace {

struct server_config {
    uint32_t start, end; // network order
    char *interface;
    uint32_t max_leases, remaining, auto_time, decline_time, conflict_time, offer_time, min_lease;
    char *lease_file, *pidfile, *notify_file;
    uint32_t siaddr;
    char *sname, *boot_file;
};
server_config conf;
// The configured options, ready to append (code, length, data), by their
// place in the option table, which is sorted by code.
uint8_t *conf_options[DHCP_OPTION_COUNT];

struct static_lease {
    uint8_t mac[6];
    uint32_t ip;
};
static_lease *static_leases;
unsigned static_count;

enum : uint8_t { KW_ADDR, KW_TEXT, KW_NUMBER, KW_YESNO, KW_OPTION, KW_STATIC };
struct keyword {
    char name[14];
    uint8_t kind, offset;
    const char *def;
};
#define F(f) uint8_t(offsetof(server_config, f))
const keyword keywords[] = {
    {"start", KW_ADDR, F(start), "192.168.0.20"},
    {"end", KW_ADDR, F(end), "192.168.0.254"},
    {"interface", KW_TEXT, F(interface), "eth0"},
    {"option", KW_OPTION, 0, nullptr},
    {"opt", KW_OPTION, 0, nullptr},
    {"max_leases", KW_NUMBER, F(max_leases), "254"},
    {"remaining", KW_YESNO, F(remaining), "yes"},
    {"auto_time", KW_NUMBER, F(auto_time), "7200"},
    {"decline_time", KW_NUMBER, F(decline_time), "3600"},
    {"conflict_time", KW_NUMBER, F(conflict_time), "3600"},
    {"offer_time", KW_NUMBER, F(offer_time), "60"},
    {"min_lease", KW_NUMBER, F(min_lease), "60"},
    {"lease_file", KW_TEXT, F(lease_file), DEFAULT_LEASE_FILE},
    {"pidfile", KW_TEXT, F(pidfile), "/var/run/udhcpd.pid"},
    {"notify_file", KW_TEXT, F(notify_file), nullptr},
    {"siaddr", KW_ADDR, F(siaddr), "0.0.0.0"},
    {"sname", KW_TEXT, F(sname), nullptr},
    {"boot_file", KW_TEXT, F(boot_file), nullptr},
    {"static_lease", KW_STATIC, 0, nullptr},
};
#undef F

bool parse_address(const char *text, uint32_t *out)
{
    socket_address *a = host_and_family_to_sockaddr(text, 0, AF_INET);
    if (!a)
        return false;
    *out = a->u.sin.sin_addr.s_addr;
    free(a);
    return true;
}

bool is_word(const char *s, const char *word)
{
    return strcasecmp(s, word) == 0;
}

// One name in DNS form at the end of the option data d (length *n), its
// suffixes compressed against the names already there; labels are
// lower-cased, 1 to 63 bytes, and the data stays below 256 bytes.
bool append_domain(uint8_t *d, int *n, const char *name)
{
    int old = *n, at = *n;
    for (const char *label = name;;) {
        size_t len = strcspn(label, ".");
        if (len == 0 || len > 63 || at + int(len) + 2 > 255)
            return false;
        for (int j = 0; j < old; j++) {
            char seen[1600];
            size_t used = 0;
            if (decode_name(d, old, j, seen, &used, sizeof seen) >= 0 && used == strlen(label) + 1 &&
                strncasecmp(seen, label, used - 1) == 0) {
                d[at++] = uint8_t(0xc0);
                d[at++] = uint8_t(j);
                *n = at;
                return true;
            }
        }
        d[at++] = uint8_t(len);
        for (size_t i = 0; i < len; i++)
            d[at++] = uint8_t(label[i] >= 'A' && label[i] <= 'Z' ? label[i] + 32 : label[i]);
        if (!label[len])
            break;
        label += len + 1;
    }
    d[at++] = 0;
    *n = at;
    return true;
}

// The value of one word by the option's type, appended to the option data
// d (length *n); false when it does not parse or fit.
bool append_value(uint8_t *d, int *n, const option_spec *o, const char *word)
{
    int type = o->flags & OPTION_TYPE_MASK;
    if (type == OPTION_DOMAINS)
        return append_domain(d, n, word);
    if (type == OPTION_STRING) {
        int len = int(strnlen(word, 254)), sep = *n > 0;
        if (*n + sep + len > 254)
            return true; // further words only while the option stays below 255
        if (sep)
            d[(*n)++] = ' ';
        memcpy(d + *n, word, size_t(len));
        *n += len;
        return true;
    }
    uint32_t v;
    if (type == OPTION_IP) {
        if (!parse_address(word, &v))
            return false;
        v = ntohl(v);
    } else if (type == OPTION_BOOLEAN) {
        if (!is_word(word, "yes") && !is_word(word, "no"))
            return false;
        v = is_word(word, "yes");
    } else {
        char *end;
        errno = 0;
        bool is_signed = type == OPTION_S16 || type == OPTION_S32;
        long long x = is_signed ? strtol(word, &end, 0) : (long long)strtoul(word, &end, 0);
        int bits = option_type_length[type] * 8;
        long long lo = is_signed ? -(1ll << (bits - 1)) : 0, hi = is_signed ? (1ll << (bits - 1)) - 1 : (1ll << bits) - 1;
        if (!*word || *end || errno || x < lo || x > hi || (!is_signed && *word == '-'))
            return false;
        v = uint32_t(x);
    }
    int size = option_type_length[type];
    if (*n + size > 255)
        return true; // it would not fit: the option stays as it was
    for (int i = size; i > 0; i--)
        d[(*n)++] = uint8_t(v >> (8 * (i - 1)));
    return true;
}

uint8_t *configured_option(uint8_t code)
{
    const option_spec *o = option_by_code(code);
    return o ? conf_options[o - dhcp_options] : nullptr;
}

bool add_option_line(char *value)
{
    char *rest = value + strcspn(value, " \t=");
    if (*rest)
        *rest++ = '\0';
    const option_spec *o = nullptr;
    for (const option_spec &s : dhcp_options)
        if (is_word(value, s.name))
            o = &s;
    if (!o)
        return false;
    uint8_t *&opt = conf_options[o - dhcp_options];
    bool any = false;
    for (char *w = strtok(rest, ", \t="); w; w = strtok(nullptr, ", \t=")) {
        if (opt && !(o->flags & OPTION_LIST))
            return true; // a second value of a single option changes nothing
        uint8_t d[256];
        int n = opt ? opt[1] : 0;
        if (opt)
            memcpy(d, opt + 2, size_t(n));
        if (!append_value(d, &n, o, w))
            return false;
        any = true;
        if (!opt) {
            report_info("Attaching option %s to list", o->name);
            opt = static_cast<uint8_t *>(xmalloc(257));
        } else {
            report_info("Attaching option %s to existing member of list", o->name);
        }
        opt[0] = o->code;
        opt[1] = uint8_t(n);
        memcpy(opt + 2, d, size_t(n));
    }
    return any;
}

bool add_static_lease(char *value)
{
    char *ip = skip_non_whitespace(value);
    if (*ip)
        *ip++ = '\0';
    static_lease s;
    unsigned m[6];
    int end = 0;
    if (sscanf(value, "%2x:%2x:%2x:%2x:%2x:%2x%n", m, m + 1, m + 2, m + 3, m + 4, m + 5, &end) != 6 ||
        value[end] || !parse_address(skip_whitespace(ip), &s.ip))
        return false;
    for (int i = 0; i < 6; i++)
        s.mac[i] = uint8_t(m[i]);
    static_leases = static_cast<static_lease *>(xrealloc(static_leases, (static_count + 1) * sizeof s));
    static_leases[static_count++] = s;
    for (unsigned i = 0; i < static_count; i++) {
        uint32_t mac;
        memcpy(&mac, static_leases[i].mac, 4);
        printf("PrintStaticLeases: Lease mac Value: %x\n", mac);
        printf("PrintStaticLeases: Lease ip Value: %x\n", static_leases[i].ip);
    }
    return true;
}

bool apply_keyword(const keyword &k, char *value)
{
    char *field = reinterpret_cast<char *>(&conf) + k.offset;
    uint32_t *number = reinterpret_cast<uint32_t *>(field);
    switch (k.kind) {
    case KW_ADDR:
        return parse_address(value, number);
    case KW_TEXT:
        free(*reinterpret_cast<char **>(field));
        *reinterpret_cast<char **>(field) = value ? xstrdup(value) : nullptr;
        return true;
    case KW_NUMBER: {
        char *end;
        errno = 0;
        unsigned long long v = strtoull(value, &end, 10);
        if (*value < '0' || *value > '9' || *end || errno || v > UINT32_MAX)
            return false;
        *number = uint32_t(v);
        return true;
    }
    case KW_YESNO:
        *number = is_word(value, "yes");
        return *number || is_word(value, "no");
    case KW_OPTION:
        return add_option_line(value);
    default:
        return add_static_lease(value);
    }
}

void apply_default(const keyword &k)
{
    if (k.kind == KW_TEXT || k.def) {
        char *v = k.def ? xstrdup(k.def) : nullptr;
        apply_keyword(k, v);
        free(v);
    }
}

void read_config(const char *file)
{
    for (const keyword &k : keywords)
        apply_default(k);
    FILE *f = fopen_or_warn(file, "r");
    if (!f)
        return;
    int number = 0;
    while (char *line = read_line_chomped(f)) {
        number++;
        char *whole = xstrdup(line);
        line[strcspn(line, "#")] = '\0';
        char *word = skip_whitespace(line);
        char *value = skip_non_whitespace(word);
        if (*value)
            *value++ = '\0';
        value = skip_whitespace(value);
        for (size_t n = strlen(value); n && (value[n - 1] == ' ' || value[n - 1] == '\t');)
            value[--n] = '\0';
        for (const keyword &k : keywords) {
            if (!*value || !is_word(word, k.name))
                continue;
            if (!apply_keyword(k, value)) {
                report_error("cannot parse line %d of %s", number, file);
                report_error("cannot parse '%s'", whole);
                apply_default(k);
            }
            break;
        }
        free(whole);
        free(line);
    }
    fclose(f);
}

// The lease table.
struct dhcp_lease {
    uint8_t chaddr[16];
    uint32_t yiaddr; // network order; 0 for a free slot
    int64_t expires; // seconds since the epoch
};
dhcp_lease *leases;
unsigned lease_count;
const uint8_t no_chaddr[16] = {};
const uint8_t broadcast_mac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
uint32_t server_ip, default_lease;
int ifindex, arp_fd = -1, listen_fd = -1;
uint8_t server_mac[6];

int64_t now()
{
    return time(nullptr);
}

bool expired(const dhcp_lease *l)
{
    return l->expires <= now();
}

bool in_pool(uint32_t a)
{
    return ntohl(a) >= ntohl(conf.start) && ntohl(a) <= ntohl(conf.end);
}

const static_lease *static_of_address(uint32_t ip)
{
    for (unsigned i = 0; i < static_count; i++)
        if (static_leases[i].ip == ip)
            return &static_leases[i];
    return nullptr;
}

// An address that may go to this client: never the server's own, never
// another client's static address.
bool usable(uint32_t a, const uint8_t *chaddr)
{
    const static_lease *s = static_of_address(a);
    return a && a != server_ip && (!s || memcmp(s->mac, chaddr, 6) == 0);
}

dhcp_lease *lease_of_chaddr(const uint8_t *chaddr)
{
    for (unsigned i = 0; i < lease_count; i++)
        if (leases[i].yiaddr && memcmp(leases[i].chaddr, chaddr, 16) == 0)
            return &leases[i];
    return nullptr;
}

dhcp_lease *lease_of_address(uint32_t a)
{
    for (unsigned i = 0; i < lease_count; i++)
        if (leases[i].yiaddr == a)
            return &leases[i];
    return nullptr;
}

dhcp_lease *add_lease(const uint8_t *chaddr, uint32_t yiaddr, int64_t length)
{
    bool has_chaddr = memcmp(chaddr, no_chaddr, 16) != 0;
    dhcp_lease *slot = nullptr;
    for (unsigned i = 0; i < lease_count; i++) {
        dhcp_lease &l = leases[i];
        if ((has_chaddr && memcmp(l.chaddr, chaddr, 16) == 0) || (yiaddr && l.yiaddr == yiaddr))
            l = {};
    }
    for (unsigned i = 0; i < lease_count; i++)
        if (expired(&leases[i]) && (!slot || leases[i].expires < slot->expires))
            slot = &leases[i];
    if (slot) {
        memcpy(slot->chaddr, chaddr, 16);
        slot->yiaddr = yiaddr;
        slot->expires = now() + length;
    }
    return slot;
}

void read_leases()
{
    int fd = open(conf.lease_file, O_RDONLY);
    if (fd < 0)
        return;
    lease_record r;
    unsigned count = 0;
    while (count < conf.max_leases && full_read(fd, &r, sizeof r) == sizeof r) {
        if (!in_pool(r.yiaddr))
            continue;
        int64_t left = ntohl(r.expires);
        if (!conf.remaining)
            left -= now();
        if (!add_lease(r.chaddr, r.yiaddr, left)) {
            report_error("too many leases while loading %s", conf.lease_file);
            break;
        }
        count++;
    }
    close(fd);
    report_info("Read %d leases", int(count));
}

// The lease file is replaced whole: a new file beside it, synced, then
// renamed over it, so that a crash leaves the old or the new one.
void write_leases()
{
    char *tmp = xasprintf("%s.XXXXXX", conf.lease_file);
    int fd = mkstemp(tmp);
    auto *out = static_cast<lease_record *>(xmalloc(lease_count * sizeof(lease_record) + 1));
    size_t count = 0;
    int64_t t = now();
    for (unsigned i = 0; i < lease_count; i++) {
        const dhcp_lease &l = leases[i];
        if (!l.yiaddr)
            continue;
        lease_record &r = out[count++];
        memcpy(r.chaddr, l.chaddr, 16);
        r.yiaddr = l.yiaddr;
        int64_t e = conf.remaining ? (l.expires > t ? l.expires - t : 0) : l.expires;
        r.expires = htonl(uint32_t(e));
    }
    size_t size = count * sizeof(lease_record);
    bool ok = fd >= 0 && fchmod(fd, 0644) == 0 && full_write(fd, out, size) == ssize_t(size) && fsync(fd) == 0;
    free(out);
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (!ok || rename(tmp, conf.lease_file) != 0) {
        report_syserror("cannot write %s", conf.lease_file);
        if (fd >= 0)
            unlink(tmp);
        free(tmp);
        return;
    }
    free(tmp);
    if (conf.notify_file) {
        // The command and its words, then the lease file: no shell.
        char *words = xstrdup(conf.notify_file);
        char *argv[16];
        int n = 0;
        for (char *w = strtok(words, " \t"); w && n < 14; w = strtok(nullptr, " \t"))
            argv[n++] = w;
        argv[n++] = conf.lease_file;
        argv[n] = nullptr;
        pid_t pid = spawn(argv);
        if (pid < 0)
            report_syserror("%s", argv[0]);
        else
            wait_for_pid(pid);
        free(words);
    }
}

void init_reply(dhcp_message *m, const dhcp_message *req, uint8_t type)
{
    new_message(m, type);
    m->xid = req->xid;
    m->flags = req->flags;
    m->ciaddr = req->ciaddr;
    m->giaddr = req->giaddr;
    memcpy(m->chaddr, req->chaddr, 16);
    append_value_option(m->options, DHCP_SERVER_ID, ntohl(server_ip));
}

// The lease time (none for 0), the configured options and the boot fields.
void add_server_options(dhcp_message *m, uint32_t length)
{
    if (length)
        append_value_option(m->options, DHCP_LEASE_TIME, length);
    for (uint8_t *o : conf_options)
        if (o && o[0] != DHCP_LEASE_TIME)
            append_option(m->options, o);
    m->siaddr = conf.siaddr;
    if (conf.sname)
        copy_bounded(reinterpret_cast<char *>(m->sname), conf.sname, sizeof m->sname);
    if (conf.boot_file)
        copy_bounded(reinterpret_cast<char *>(m->file), conf.boot_file, sizeof m->file);
}

int send_reply(dhcp_message *m, uint8_t type)
{
    if (m->giaddr) {
        report_info("Forwarding packet to relay");
        if (listen_fd >= 0)
            return send_udp_through(listen_fd, m, m->giaddr, SERVER_PORT);
        return send_udp_message(m, server_ip, SERVER_PORT, m->giaddr, SERVER_PORT);
    }
    uint32_t dest = INADDR_BROADCAST;
    const uint8_t *mac = broadcast_mac;
    if (type == DHCPNAK) {
        report_info("broadcasting packet to client (NAK)");
    } else if (m->ciaddr) {
        report_info("unicasting packet to client ciaddr");
        dest = m->ciaddr, mac = m->chaddr;
    } else if (m->flags & htons(0x8000)) {
        report_info("broadcasting packet to client (requested)");
    } else {
        report_info("unicasting packet to client yiaddr");
        dest = m->yiaddr, mac = m->chaddr;
    }
    return send_raw_message(m, server_ip, SERVER_PORT, dest, CLIENT_PORT, mac, ifindex);
}

uint32_t option_u32(dhcp_message *m, uint8_t code)
{
    uint8_t *p = find_option_sized(m, code, 4);
    uint32_t v = 0;
    if (p)
        memcpy(&v, p, 4);
    return v;
}

void send_offer(dhcp_message *req, uint32_t addr, uint32_t length)
{
    int r = -1;
    if (!add_lease(req->chaddr, addr, conf.offer_time)) {
        report_error("lease pool is full - OFFER abandoned");
    } else {
        dhcp_message m;
        init_reply(&m, req, DHCPOFFER);
        m.yiaddr = addr;
        add_server_options(&m, length);
        report_info("Sending OFFER of %s", ip_text(addr));
        r = send_reply(&m, DHCPOFFER);
    }
    if (r < 0)
        report_error("send OFFER failed");
}

void send_ack(dhcp_message *req, uint32_t addr)
{
    uint32_t length = default_lease, asked = ntohl(option_u32(req, DHCP_LEASE_TIME));
    if (asked >= conf.min_lease && asked <= default_lease)
        length = asked;
    dhcp_message m;
    init_reply(&m, req, DHCPACK);
    m.yiaddr = addr;
    add_server_options(&m, length);
    report_info("Sending ACK to %s", ip_text(addr));
    if (send_reply(&m, DHCPACK) >= 0)
        add_lease(req->chaddr, addr, length);
}

void send_nak(dhcp_message *req)
{
    dhcp_message m;
    init_reply(&m, req, DHCPNAK);
    report_info("Sending NAK");
    send_reply(&m, DHCPNAK);
}

// ARP probes of new addresses, waited for by the main loop. A probe keeps
// what the offer needs of the request: its fields up to chaddr.
constexpr size_t REQUEST_HEAD = offsetof(dhcp_message, sname);
constexpr unsigned MAX_PROBES = 256;
struct probe {
    uint8_t head[REQUEST_HEAD];
    uint32_t addr, length;
    int64_t deadline; // monotonic milliseconds
};
probe probes[MAX_PROBES];
unsigned probe_count;

bool probing(uint32_t a)
{
    for (unsigned i = 0; i < probe_count; i++)
        if (probes[i].addr == a)
            return true;
    return false;
}

void offer_probed(const probe &p)
{
    dhcp_message m{};
    memcpy(&m, p.head, REQUEST_HEAD);
    send_offer(&m, p.addr, p.length);
}

// The first address of the pool without a lease, then the first with an
// expired one; never the server's, a static one or one being probed.
uint32_t free_address()
{
    for (int pass = 0; pass < 2; pass++) {
        for (uint32_t h = ntohl(conf.start);; h++) {
            uint32_t a = htonl(h);
            dhcp_lease *l;
            if ((h & 0xff) != 0 && (h & 0xff) != 255 && a != server_ip && !static_of_address(a) && !probing(a) &&
                (!(l = lease_of_address(a)) || (pass && expired(l))))
                return a;
            if (h == ntohl(conf.end))
                break;
        }
    }
    return 0;
}

// Starts the probe of the next free address for p; false when p is done
// (offered without a probe, or nothing left to give).
bool start_probe(probe &p)
{
    p.addr = free_address();
    if (!p.addr) {
        report_error("no IP addresses to give - OFFER abandoned");
        report_error("send OFFER failed");
        return false;
    }
    if (arp_fd >= 0 && arp_request(arp_fd, p.addr, server_ip, server_mac) == 0) {
        p.deadline = monotonic_ms() + 2000;
        return true;
    }
    // Nobody can be asked: the address is not known to be taken.
    report_error("cannot probe %s, offering it unchecked", ip_text(p.addr));
    offer_probed(p);
    return false;
}

void drop_probe(unsigned i)
{
    probes[i] = probes[--probe_count];
}

void on_arp_frame()
{
    uint32_t sender = arp_reply_sender(arp_fd, server_mac);
    for (unsigned i = 0; sender && i < probe_count; i++) {
        if (probes[i].addr != sender)
            continue;
        report_info("%s belongs to someone, reserving it for %ld seconds", ip_text(sender), long(conf.conflict_time));
        add_lease(no_chaddr, sender, conf.conflict_time);
        if (!start_probe(probes[i]))
            drop_probe(i);
        break;
    }
}

// Offers the addresses whose probes got no answer in time.
void end_probes()
{
    int64_t t = monotonic_ms();
    for (unsigned i = 0; i < probe_count;) {
        if (probes[i].deadline > t) {
            i++;
            continue;
        }
        probe p = probes[i];
        drop_probe(i);
        offer_probed(p);
    }
}

void on_discover(dhcp_message *req, dhcp_lease *lease, uint32_t static_ip)
{
    uint32_t length = default_lease, addr = 0;
    uint32_t want = option_u32(req, DHCP_REQUESTED_IP);
    dhcp_lease *taken;
    if (static_ip) {
        addr = static_ip;
    } else if (lease && usable(lease->yiaddr, req->chaddr)) {
        addr = lease->yiaddr;
        if (!expired(lease))
            length = uint32_t(lease->expires - now());
    } else if (want && in_pool(want) && usable(want, req->chaddr) && !probing(want) &&
               (!(taken = lease_of_address(want)) || expired(taken))) {
        addr = want;
    }
    if (uint8_t *p = find_option_sized(req, DHCP_LEASE_TIME, 4)) {
        uint32_t asked;
        memcpy(&asked, p, 4);
        length = ntohl(asked) < default_lease ? ntohl(asked) : default_lease;
        if (length < conf.min_lease)
            length = default_lease;
    }
    if (addr) {
        send_offer(req, addr, length);
        return;
    }
    probe *p = probes;
    while (p < probes + probe_count && memcmp(p->head + offsetof(dhcp_message, chaddr), req->chaddr, 16))
        p++;
    if (p == probes + MAX_PROBES)
        return; // busy: the client asks again
    // A repeated discover is answered when its probe ends.
    memcpy(p->head, req, REQUEST_HEAD);
    p->length = length;
    if (p == probes + probe_count && start_probe(*p))
        probe_count++;
}

void on_request(dhcp_message *req, dhcp_lease *lease)
{
    uint32_t want = option_u32(req, DHCP_REQUESTED_IP);
    uint8_t *id = find_option_sized(req, DHCP_SERVER_ID, 4);
    if (lease) {
        bool ok = usable(lease->yiaddr, req->chaddr);
        if (id) {
            uint32_t server;
            memcpy(&server, id, 4);
            report_info("server_id = %08x", ntohl(server));
            if (server == server_ip && want && want == lease->yiaddr && ok)
                send_ack(req, lease->yiaddr);
        } else if ((want ? want : req->ciaddr) == lease->yiaddr && ok) {
            send_ack(req, lease->yiaddr);
        } else {
            send_nak(req);
        }
        return;
    }
    if (id || !want)
        return;
    if (dhcp_lease *l = lease_of_address(want)) {
        if (expired(l))
            memset(l->chaddr, 0, sizeof l->chaddr);
        else
            send_nak(req);
    } else if (!in_pool(want) || !usable(want, req->chaddr)) {
        send_nak(req);
    }
}

void on_message(dhcp_message *m)
{
    if (m->hops > 16) {
        report_info("message past 16 relays - ignoring");
        return;
    }
    uint8_t *type = find_option_sized(m, DHCP_MESSAGE_TYPE, 1);
    if (!type) {
        report_error("cannot get option from packet, ignoring");
        return;
    }
    dhcp_lease temporary{}, *lease = nullptr;
    uint32_t static_ip = 0;
    for (unsigned i = 0; i < static_count; i++) {
        if (memcmp(static_leases[i].mac, m->chaddr, 6) == 0) {
            static_ip = static_leases[i].ip;
            report_info("Found static lease: %x", static_ip);
            memcpy(temporary.chaddr, m->chaddr, 16);
            temporary.yiaddr = static_ip;
            lease = &temporary;
            break;
        }
    }
    if (!lease)
        lease = lease_of_chaddr(m->chaddr);
    switch (*type) {
    case DHCPDISCOVER:
        report_info("Received DISCOVER");
        on_discover(m, lease, static_ip);
        break;
    case DHCPREQUEST:
        report_info("received REQUEST");
        on_request(m, lease);
        break;
    case DHCPDECLINE:
        report_info("Received DECLINE");
        if (lease) {
            memset(lease->chaddr, 0, sizeof lease->chaddr);
            lease->expires = now() + conf.decline_time;
        }
        break;
    case DHCPRELEASE:
        report_info("Received RELEASE");
        if (lease)
            lease->expires = now();
        break;
    case DHCPINFORM: {
        report_info("Received INFORM");
        dhcp_message reply;
        init_reply(&reply, m, DHCPACK);
        add_server_options(&reply, 0);
        send_reply(&reply, DHCPACK);
        break;
    }
    default:
        report_info("Unsupported DHCP message (%02x) - ignoring", *type);
    }
}

} // namespace

int udhcpd_main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    opt_rules = "?1";
    parse_opts(argc, argv, "");
    const char *file = argv[optind] ? argv[optind] : "/etc/udhcpd.conf";
    openlog(applet_name, LOG_PID, LOG_LOCAL0);
    log_mode |= LOGMODE_SYSLOG;
    read_config(file);
    sanitize_std_fds();
    report_info("%s (v%s) started", applet_name, "1.6.0");

    uint32_t first = ntohl(conf.start), last = ntohl(conf.end);
    if (first > last)
        die_with_error("start %s is past end %s", ip_text(conf.start), ip_text(conf.end));
    uint8_t *lease = configured_option(DHCP_LEASE_TIME);
    default_lease = lease && lease[1] == 4 ? uint32_t(lease[2] << 24 | lease[3] << 16 | lease[4] << 8 | lease[5])
                                           : 864000;
    uint64_t pool = uint64_t(last) - first + 1;
    if (conf.max_leases > pool) {
        report_info("max_leases value (%lu) not sane, setting to %lu instead", (unsigned long)conf.max_leases,
                    (unsigned long)pool);
        conf.max_leases = uint32_t(pool);
    }
    lease_count = conf.max_leases;
    leases = static_cast<dhcp_lease *>(xzalloc(lease_count * sizeof(dhcp_lease)));
    read_leases();
    if (query_interface(conf.interface, &ifindex, &server_ip, server_mac))
        return 1;
    arp_fd = arp_socket(ifindex);
    signal_pipe_setup();
    int &fd = listen_fd;
    fd = open_dhcp_listener(INADDR_ANY, SERVER_PORT, conf.interface);
    if (fd < 0)
        die_with_syserror("cannot listen on %s", conf.interface);
    int64_t next_write = now() + conf.auto_time;
    for (;;) {
        if (fd < 0)
            fd = open_dhcp_listener(INADDR_ANY, SERVER_PORT, conf.interface);
        if (conf.auto_time && now() >= next_write) {
            write_leases();
            next_write = now() + conf.auto_time;
        }
        int64_t wait = conf.auto_time ? (next_write - now()) * 1000 : INT32_MAX;
        for (unsigned i = 0; i < probe_count; i++) {
            int64_t left = probes[i].deadline - monotonic_ms();
            if (left < wait)
                wait = left < 0 ? 0 : left;
        }
        if (fd < 0 && wait > 1000)
            wait = 1000;
        pollfd p[3];
        signal_pipe_pollfds(p, fd);
        p[2] = {arp_fd, POLLIN, 0};
        int ready = poll(p, 3, int(wait < INT32_MAX ? wait : INT32_MAX));
        if (ready < 0) {
            if (errno != EINTR)
                report_syserror("error on select");
            continue;
        }
        end_probes();
        if (ready == 0)
            continue;
        switch (signal_pipe_read(p)) {
        case SIGUSR1:
            report_info("Received a SIGUSR1");
            write_leases();
            next_write = now() + conf.auto_time;
            break;
        case SIGTERM:
            // Leases given since the last write are kept too.
            report_info("Received a SIGTERM");
            write_leases();
            return 0;
        }
        if (p[2].revents)
            on_arp_frame();
        if (p[1].revents) {
            dhcp_message m;
            int n = receive_udp_message(&m, fd);
            if (n == -1 && errno != EINTR) {
                report_error("error on read, %s, reopening socket", strerror(errno));
                close(fd);
                fd = -1;
            } else if (n >= 0) {
                on_message(&m);
            }
        }
    }
}
