// ip: show and change links, addresses, routes, neighbours and rules
// through rtnetlink, with the output of iproute2's ip where scripts read it.
#include "net/ip.h"
#include "common/common.h"
#include "net/netcfg.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/veth.h>
#include <net/if_arp.h>
#include <fcntl.h>
#include <unistd.h>

int ip_family;
bool ip_oneline;

namespace {
int nl_fd = -1;
uint32_t nl_seq;

void nl_open()
{
    if (nl_fd >= 0)
        return;
    nl_fd = xsocket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    int size = 1 << 20;
    setsockopt(nl_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Reads answers to the last request until its end; 0, or the kernel's
// error number.
int nl_receive(void (*each)(nlmsghdr *, void *), void *ctx)
{
    static char buf[32768];
    for (;;) {
        ssize_t n = recv(nl_fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            die_with_syserror("netlink receive");
        }
        for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, unsigned(n)); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_seq != nl_seq)
                continue;
            if (h->nlmsg_type == NLMSG_DONE)
                return 0;
            if (h->nlmsg_type == NLMSG_ERROR)
                return -static_cast<nlmsgerr *>(NLMSG_DATA(h))->error;
            if (each)
                each(h, ctx);
        }
    }
}

void nl_send(nl_request *r)
{
    nl_open();
    r->h.nlmsg_seq = ++nl_seq;
    if (send(nl_fd, r, r->h.nlmsg_len, 0) < 0)
        die_with_syserror("netlink send");
}
} // namespace

void nl_start(nl_request *r, int type, int flags, const void *msg, unsigned len)
{
    memset(r, 0, sizeof *r);
    r->h.nlmsg_len = NLMSG_LENGTH(len);
    r->h.nlmsg_type = uint16_t(type);
    r->h.nlmsg_flags = uint16_t(NLM_F_REQUEST | flags);
    memcpy(NLMSG_DATA(&r->h), msg, len);
}

void nl_add(nl_request *r, int type, const void *data, unsigned len)
{
    auto *a = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(r) + NLMSG_ALIGN(r->h.nlmsg_len));
    a->rta_type = uint16_t(type);
    a->rta_len = uint16_t(RTA_LENGTH(len));
    if (len)
        memcpy(RTA_DATA(a), data, len);
    r->h.nlmsg_len = NLMSG_ALIGN(r->h.nlmsg_len) + RTA_ALIGN(a->rta_len);
}

rtattr *nl_nest(nl_request *r, int type)
{
    auto *a = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(r) + NLMSG_ALIGN(r->h.nlmsg_len));
    nl_add(r, type, nullptr, 0);
    return a;
}

void nl_nest_end(nl_request *r, rtattr *nest)
{
    nest->rta_len = uint16_t(reinterpret_cast<char *>(r) + r->h.nlmsg_len - reinterpret_cast<char *>(nest));
}

void nl_talk(nl_request *r)
{
    r->h.nlmsg_flags |= NLM_F_ACK;
    nl_send(r);
    if (int e = nl_receive(nullptr, nullptr)) {
        errno = e;
        fatal_exit_code = 2;
        die_with_syserror("RTNETLINK answers");
    }
}

void nl_dump(int type, const void *msg, unsigned len, void (*each)(nlmsghdr *, void *), void *ctx)
{
    nl_request r;
    nl_start(&r, type, NLM_F_DUMP, msg, len);
    nl_send(&r);
    if (int e = nl_receive(each, ctx)) {
        errno = e;
        fatal_exit_code = 2;
        die_with_syserror("Dump terminated");
    }
}

void nl_queue_copy(nl_queue *q, const nlmsghdr *h, int type)
{
    q->reqs = static_cast<nl_request **>(xrealloc(q->reqs, sizeof(nl_request *) * (q->count + 1)));
    auto *r = static_cast<nl_request *>(xzalloc(sizeof(nl_request)));
    memcpy(r, h, h->nlmsg_len < sizeof *r ? h->nlmsg_len : sizeof *r);
    r->h.nlmsg_type = uint16_t(type);
    r->h.nlmsg_flags = NLM_F_REQUEST;
    q->reqs[q->count++] = r;
}

void nl_queue_send(nl_queue *q)
{
    for (unsigned i = 0; i < q->count; i++)
        nl_talk(q->reqs[i]);
}

void nl_parse(rtattr **tb, int max, rtattr *rta, int len)
{
    memset(tb, 0, sizeof(rtattr *) * size_t(max + 1));
    for (; RTA_OK(rta, len); rta = RTA_NEXT(rta, len))
        if (rta->rta_type <= max && !tb[rta->rta_type])
            tb[rta->rta_type] = rta;
}

int ip_index(const char *name)
{
    int i = int(if_nametoindex(name));
    if (!i)
        die_with_error("Cannot find device \"%s\"", name);
    return i;
}

const char *ip_ifname(int index)
{
    static char buf[IF_NAMESIZE + 12];
    static int last = -1;
    if (index != last && !if_indextoname(unsigned(index), buf))
        snprintf(buf, sizeof buf, "if%d", index);
    last = index;
    return buf;
}

[[noreturn]] void ip_bad_argument(const char *arg)
{
    die_with_error("either \"%s\" is duplicate, or is a garbage", arg);
}

void ip_get_prefix(ip_prefix *p, const char *text, int family)
{
    memset(p, 0, sizeof *p);
    p->bits = -1;
    char buf[64];
    copy_bounded(buf, text, sizeof buf);
    char *slash = strchr(buf, '/');
    if (slash)
        *slash++ = '\0';
    if (!strcmp(buf, "default") || !strcmp(buf, "all") || !strcmp(buf, "any")) {
        p->family = family ? family : AF_INET;
        p->bytes = p->family == AF_INET6 ? 16 : 4;
        p->bits = 0;
        return;
    }
    p->family = strchr(buf, ':') ? AF_INET6 : AF_INET;
    p->bytes = p->family == AF_INET6 ? 16 : 4;
    if ((family && family != p->family) || inet_pton(p->family, buf, p->addr) != 1)
        die_with_error("invalid address \"%s\"", text);
    if (slash) {
        char *end;
        errno = 0;
        unsigned long bits = strtoul(slash, &end, 10);
        if (errno || *end || !*slash || bits > unsigned(p->bytes * 8))
            die_with_error("invalid prefix \"%s\"", text);
        p->bits = int(bits);
    }
}

const char *ip_addr_text(int family, const void *addr)
{
    static char buf[2][INET6_ADDRSTRLEN];
    static int which;
    which ^= 1;
    if (!inet_ntop(family, addr, buf[which], sizeof buf[which]))
        strcpy(buf[which], "?");
    return buf[which];
}

// Tables are "name\0number\0name\0number\0...\0".
unsigned ip_lookup(const char *names, const char *text)
{
    for (const char *p = names; *p; p += strlen(p) + 1) {
        const char *number = p + strlen(p) + 1;
        if (!strcmp(p, text))
            return unsigned(atoi(number));
        p = number;
    }
    char *end;
    errno = 0;
    unsigned long v = strtoul(text, &end, 0);
    if (errno || *end || !*text)
        ip_bad_argument(text);
    return unsigned(v);
}

const char *ip_name(const char *names, unsigned value, char *buf)
{
    for (const char *p = names; *p; p += strlen(p) + 1) {
        const char *number = p + strlen(p) + 1;
        if (unsigned(atoi(number)) == value)
            return p;
        p = number;
    }
    sprintf(buf, "%u", value);
    return buf;
}

const char rt_table_names[] = "default\0" "253\0" "main\0" "254\0" "local\0" "255\0";
const char rt_scope_names[] = "global\0" "0\0" "site\0" "200\0" "link\0" "253\0" "host\0" "254\0" "nowhere\0" "255\0";

bool ip_matches(const char *word, const char *full)
{
    size_t n = strlen(word);
    return n && !strncmp(word, full, n);
}

void ip_line_break()
{
    fputs(ip_oneline ? "\\" : "\n", stdout);
}

namespace {

// Links.

struct link_info {
    int index;
    unsigned flags;
    int link;       // IFLA_LINK, or -1
    bool other_ns;  // the link lies in another namespace
    char name[IF_NAMESIZE];
};

link_info *links;
unsigned link_count;

void collect_link(nlmsghdr *h, void *)
{
    auto *ifi = static_cast<ifinfomsg *>(NLMSG_DATA(h));
    rtattr *tb[IFLA_MAX + 1];
    nl_parse(tb, IFLA_MAX, IFLA_RTA(ifi), int(IFLA_PAYLOAD(h)));
    if (!tb[IFLA_IFNAME])
        return;
    links = static_cast<link_info *>(xrealloc(links, sizeof(link_info) * (link_count + 1)));
    link_info &l = links[link_count++];
    l.index = ifi->ifi_index;
    l.flags = ifi->ifi_flags;
    l.link = tb[IFLA_LINK] ? int(*static_cast<uint32_t *>(RTA_DATA(tb[IFLA_LINK]))) : -1;
    l.other_ns = tb[IFLA_LINK_NETNSID];
    copy_bounded(l.name, static_cast<char *>(RTA_DATA(tb[IFLA_IFNAME])), sizeof l.name);
}

const link_info *find_link(int index)
{
    for (unsigned i = 0; i < link_count; i++)
        if (links[i].index == index)
            return &links[i];
    return nullptr;
}

const char link_flag_names[] = "LOOPBACK\0BROADCAST\0POINTOPOINT\0MULTICAST\0NOARP\0ALLMULTI\0PROMISC\0MASTER\0"
                               "SLAVE\0DEBUG\0DYNAMIC\0AUTOMEDIA\0PORTSEL\0NOTRAILERS\0UP\0LOWER_UP\0DORMANT\0ECHO\0";
const unsigned link_flag_bits[] = {IFF_LOOPBACK, IFF_BROADCAST, IFF_POINTOPOINT, IFF_MULTICAST, IFF_NOARP,
                                   IFF_ALLMULTI, IFF_PROMISC,   IFF_MASTER,      IFF_SLAVE,     IFF_DEBUG,
                                   IFF_DYNAMIC,  IFF_AUTOMEDIA, IFF_PORTSEL,     IFF_NOTRAILERS, IFF_UP,
                                   0x10000, 0x20000, 0x40000}; // lower up, dormant, echo
const char oper_states[] = "UNKNOWN\0NOTPRESENT\0DOWN\0LOWERLAYERDOWN\0TESTING\0DORMANT\0UP\0";
const char link_types[] = "ether\0" "1\0" "loopback\0" "772\0" "sit\0" "776\0" "ipip\0" "768\0" "none\0" "65534\0"
                          "ppp\0" "512\0" "gre\0" "778\0" "tunnel6\0" "769\0" "ieee802.11\0" "801\0";

const char *nth_name(const char *list, unsigned n)
{
    while (n-- && *list)
        list += strlen(list) + 1;
    return *list ? list : "UNKNOWN";
}

void print_hw(const char *what, rtattr *a)
{
    char text[3 * 32];
    unsigned n = RTA_PAYLOAD(a) < 32 ? RTA_PAYLOAD(a) : 32;
    printf("%s%s", what, mac_text(text, static_cast<uint8_t *>(RTA_DATA(a)), n));
}

// Prints a link's two lines; with_mode adds "mode ..." as ip link does.
// Addresses of one family show a shorter first line and no second one.
void print_link(nlmsghdr *h, bool with_mode)
{
    auto *ifi = static_cast<ifinfomsg *>(NLMSG_DATA(h));
    rtattr *tb[IFLA_MAX + 1];
    nl_parse(tb, IFLA_MAX, IFLA_RTA(ifi), int(IFLA_PAYLOAD(h)));
    unsigned flags = ifi->ifi_flags;
    printf("%d: %s", ifi->ifi_index, tb[IFLA_IFNAME] ? static_cast<char *>(RTA_DATA(tb[IFLA_IFNAME])) : "?");
    bool master_down = false;
    if (tb[IFLA_LINK]) {
        int link = int(*static_cast<uint32_t *>(RTA_DATA(tb[IFLA_LINK])));
        const link_info *l = tb[IFLA_LINK_NETNSID] ? nullptr : find_link(link);
        if (!link)
            fputs("@NONE", stdout);
        else if (l)
            printf("@%s", l->name);
        else
            printf("@if%d", link);
        master_down = !l || !(l->flags & IFF_UP);
    }
    fputs(": <", stdout);
    const char *sep = "";
    if ((flags & IFF_UP) && !(flags & IFF_RUNNING)) {
        fputs("NO-CARRIER", stdout);
        sep = ",";
    }
    for (unsigned i = 0; i < sizeof link_flag_bits / sizeof *link_flag_bits; i++)
        if (flags & link_flag_bits[i]) {
            printf("%s%s", sep, nth_name(link_flag_names, i));
            sep = ",";
        }
    if (master_down)
        printf("%sM-DOWN", sep);
    putchar('>');
    if (tb[IFLA_MTU])
        printf(" mtu %u", *static_cast<uint32_t *>(RTA_DATA(tb[IFLA_MTU])));
    bool one_family = !with_mode && ip_family, brief = one_family && ip_family == AF_INET6;
    if (tb[IFLA_QDISC] && !brief)
        printf(" qdisc %s", static_cast<char *>(RTA_DATA(tb[IFLA_QDISC])));
    if (tb[IFLA_MASTER] && !brief)
        printf(" master %s", ip_ifname(int(*static_cast<uint32_t *>(RTA_DATA(tb[IFLA_MASTER])))));
    if (tb[IFLA_OPERSTATE])
        printf(" state %s", nth_name(oper_states, *static_cast<uint8_t *>(RTA_DATA(tb[IFLA_OPERSTATE]))));
    if (with_mode && tb[IFLA_LINKMODE])
        printf(" mode %s", *static_cast<uint8_t *>(RTA_DATA(tb[IFLA_LINKMODE])) ? "DORMANT" : "DEFAULT");
    if (tb[IFLA_GROUP] && !brief) {
        unsigned g = *static_cast<uint32_t *>(RTA_DATA(tb[IFLA_GROUP]));
        if (g)
            printf(" group %u", g);
        else
            fputs(" group default", stdout);
    }
    if (tb[IFLA_TXQLEN])
        printf(" qlen %u", *static_cast<uint32_t *>(RTA_DATA(tb[IFLA_TXQLEN])));
    if (one_family) {
        putchar('\n');
        return;
    }
    ip_line_break();
    char num[12];
    printf("    link/%s", ip_name(link_types, ifi->ifi_type, num));
    if (tb[IFLA_ADDRESS])
        print_hw(" ", tb[IFLA_ADDRESS]);
    if (tb[IFLA_BROADCAST])
        print_hw(flags & IFF_POINTOPOINT ? " peer " : " brd ", tb[IFLA_BROADCAST]);
    if (tb[IFLA_LINK_NETNSID])
        printf(" link-netnsid %d", *static_cast<int32_t *>(RTA_DATA(tb[IFLA_LINK_NETNSID])));
    putchar('\n');
}

struct show_filter {
    int index; // 0: every link
    bool up;
};

void show_one_link(nlmsghdr *h, void *ctx)
{
    auto *f = static_cast<show_filter *>(ctx);
    auto *ifi = static_cast<ifinfomsg *>(NLMSG_DATA(h));
    if ((f->index && ifi->ifi_index != f->index) || (f->up && !(ifi->ifi_flags & IFF_UP)))
        return;
    print_link(h, true);
}

void load_links()
{
    if (!links) {
        ifinfomsg ifi{};
        nl_dump(RTM_GETLINK, &ifi, sizeof ifi, collect_link, nullptr);
    }
}

// Reads "[dev] NAME" and "up" from a show command.
void show_options(char **argv, show_filter *f)
{
    for (; *argv; argv++) {
        if (!strcmp(*argv, "up"))
            f->up = true;
        else if (!strcmp(*argv, "dev") && argv[1])
            f->index = ip_index(*++argv);
        else if (!f->index)
            f->index = ip_index(*argv);
        else
            ip_bad_argument(*argv);
    }
}

const struct {
    char word[13];
    uint16_t flag;
} toggles[] = {{"arp", IFF_NOARP}, {"multicast", IFF_MULTICAST}, {"allmulticast", IFF_ALLMULTI},
               {"promisc", IFF_PROMISC}, {"dynamic", IFF_DYNAMIC}};

const char *const link_words[] = {"mtu", "txqueuelen", "qlen", "txqlen", "address", "name", "master", "link",
                                  "netns", nullptr};

int link_command(char **argv)
{
    const char *cmd = *argv ? *argv++ : "show";
    show_filter f{};
    if (ip_matches(cmd, "show") || ip_matches(cmd, "list") || !strcmp(cmd, "lst")) {
        show_options(argv, &f);
        load_links();
        ifinfomsg ifi{};
        nl_dump(RTM_GETLINK, &ifi, sizeof ifi, show_one_link, &f);
        return 0;
    }
    bool add = ip_matches(cmd, "add"), del = ip_matches(cmd, "delete");
    if (!add && !del && !ip_matches(cmd, "set") && !ip_matches(cmd, "change"))
        die_with_usage();
    nl_request r;
    ifinfomsg ifi{};
    ifi.ifi_family = AF_UNSPEC;
    const char *name = nullptr, *kind = nullptr, *peer = nullptr;
    int vlan_id = -1;
    char *words[16];
    int nwords = 0;
    for (; *argv; argv++) {
        char *w = *argv, *v = argv[1];
        bool on = v && !strcmp(v, "on");
        unsigned i = 0;
        while (i < sizeof toggles / sizeof *toggles && strcmp(w, toggles[i].word))
            i++;
        if (!strcmp(w, "up") || !strcmp(w, "down")) {
            ifi.ifi_change |= IFF_UP;
            if (*w == 'u')
                ifi.ifi_flags |= IFF_UP;
        } else if (i < sizeof toggles / sizeof *toggles) {
            if (!v || (!on && strcmp(v, "off")))
                ip_bad_argument(w);
            ifi.ifi_change |= toggles[i].flag;
            // arp on clears NOARP.
            if (on != (toggles[i].flag == IFF_NOARP))
                ifi.ifi_flags |= toggles[i].flag;
            argv++;
        } else if (!v || (strcmp(w, "dev") && strcmp(w, "type") && index_in_list(link_words, w) < 0)) {
            if (name)
                ip_bad_argument(w);
            name = w;
        } else if (!strcmp(w, "dev") || (add && !strcmp(w, "name"))) {
            name = *++argv;        } else if (!strcmp(w, "type")) {
            kind = *++argv;
            // What follows belongs to the type.
            for (argv++; *argv; argv++) {
                if (!strcmp(*argv, "peer") && argv[1] && !strcmp(argv[1], "name") && argv[2]) {
                    peer = argv[2];
                    argv += 2;
                } else if (!strcmp(*argv, "id") && argv[1]) {
                    vlan_id = int(xatou_range(*++argv, 0, 4094));
                } else {
                    ip_bad_argument(*argv);
                }
            }
            break;
        } else if (nwords < 14) {
            words[nwords++] = w;
            words[nwords++] = *++argv;
        }
    }
    if (!name)
        die_with_error("Not enough information: \"dev\" argument is required.");
    if (!add)
        ifi.ifi_index = ip_index(name);
    nl_start(&r, del ? RTM_DELLINK : RTM_NEWLINK, add ? NLM_F_CREATE | NLM_F_EXCL : 0, &ifi, sizeof ifi);
    if (add)
        nl_add(&r, IFLA_IFNAME, name, unsigned(strlen(name) + 1));
    for (int i = 0; i < nwords; i += 2) {
        const char *w = words[i], *v = words[i + 1];
        uint32_t n;
        if (!strcmp(w, "mtu") || !strcmp(w, "txqueuelen") || !strcmp(w, "qlen") || !strcmp(w, "txqlen")) {
            n = xatou(v);
            nl_add(&r, *w == 'm' ? IFLA_MTU : IFLA_TXQLEN, &n, 4);
        } else if (!strcmp(w, "address")) {
            uint8_t mac[6];
            if (!parse_mac(v, mac))
                die_with_error("\"%s\" is invalid lladdr.", v);
            nl_add(&r, IFLA_ADDRESS, mac, 6);
        } else if (!strcmp(w, "name")) {
            if (add)
                ip_bad_argument(w);
            nl_add(&r, IFLA_IFNAME, v, unsigned(strlen(v) + 1));
        } else if (!strcmp(w, "master") || !strcmp(w, "link")) {
            n = uint32_t(ip_index(v));
            nl_add(&r, *w == 'm' ? IFLA_MASTER : IFLA_LINK, &n, 4);
        } else if (!strcmp(w, "netns")) {
            char path[128];
            snprintf(path, sizeof path, "/run/netns/%s", v);
            int fd = open(path, O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                nl_add(&r, IFLA_NET_NS_FD, &fd, 4);
            } else {
                n = xatou(v);
                nl_add(&r, IFLA_NET_NS_PID, &n, 4);
            }
        } else {
            ip_bad_argument(w);
        }
    }
    if (!strcmp(name, "nomaster"))
        die_with_usage();
    if (kind) {
        rtattr *info = nl_nest(&r, IFLA_LINKINFO);
        nl_add(&r, IFLA_INFO_KIND, kind, unsigned(strlen(kind)));
        if (peer || vlan_id >= 0) {
            rtattr *data = nl_nest(&r, IFLA_INFO_DATA);
            if (vlan_id >= 0) {
                uint16_t id = uint16_t(vlan_id);
                nl_add(&r, IFLA_VLAN_ID, &id, 2);
            } else {
                rtattr *p = nl_nest(&r, VETH_INFO_PEER);
                ifinfomsg pi{};
                r.h.nlmsg_len += sizeof pi;
                memcpy(RTA_DATA(p), &pi, sizeof pi);
                nl_add(&r, IFLA_IFNAME, peer, unsigned(strlen(peer) + 1));
                nl_nest_end(&r, p);
            }
            nl_nest_end(&r, data);
        }
        nl_nest_end(&r, info);
    }
    nl_talk(&r);
    return 0;
}

// Addresses.

struct addr_list {
    nlmsghdr **msgs;
    unsigned count;
};

void collect_addr(nlmsghdr *h, void *ctx)
{
    auto *l = static_cast<addr_list *>(ctx);
    auto *ifa = static_cast<ifaddrmsg *>(NLMSG_DATA(h));
    if (ip_family && ifa->ifa_family != ip_family)
        return;
    l->msgs = static_cast<nlmsghdr **>(xrealloc(l->msgs, sizeof(nlmsghdr *) * (l->count + 1)));
    l->msgs[l->count] = static_cast<nlmsghdr *>(xmalloc(h->nlmsg_len));
    memcpy(l->msgs[l->count++], h, h->nlmsg_len);
}

const char addr_flag_names[] = "secondary\0nodad\0optimistic\0dadfailed\0home\0deprecated\0tentative\0dynamic\0"
                               "mngtmpaddr\0noprefixroute\0autojoin\0stable-privacy\0";

void print_addr(nlmsghdr *h, const char *ifname)
{
    auto *ifa = static_cast<ifaddrmsg *>(NLMSG_DATA(h));
    rtattr *tb[IFA_MAX + 1];
    nl_parse(tb, IFA_MAX, IFA_RTA(ifa), int(IFA_PAYLOAD(h)));
    int fam = ifa->ifa_family;
    if (ip_oneline)
        printf("%d: %s", ifa->ifa_index, ifname);
    fputs(fam == AF_INET6 ? "    inet6 " : "    inet ", stdout);
    rtattr *local = tb[IFA_LOCAL] ? tb[IFA_LOCAL] : tb[IFA_ADDRESS];
    if (local)
        fputs(ip_addr_text(fam, RTA_DATA(local)), stdout);
    if (tb[IFA_ADDRESS] && local != tb[IFA_ADDRESS] && memcmp(RTA_DATA(local), RTA_DATA(tb[IFA_ADDRESS]), RTA_PAYLOAD(local)))
        printf(" peer %s", ip_addr_text(fam, RTA_DATA(tb[IFA_ADDRESS])));
    printf("/%d ", ifa->ifa_prefixlen);
    if (tb[IFA_BROADCAST])
        printf("brd %s ", ip_addr_text(fam, RTA_DATA(tb[IFA_BROADCAST])));
    char num[12];
    printf("scope %s ", ip_name(rt_scope_names, ifa->ifa_scope, num));
    unsigned flags = tb[IFA_FLAGS] ? *static_cast<uint32_t *>(RTA_DATA(tb[IFA_FLAGS])) : ifa->ifa_flags;
    flags ^= IFA_F_PERMANENT; // shown as "dynamic" when absent
    const char *name = addr_flag_names;
    for (unsigned bit = 1; *name; bit <<= 1, name += strlen(name) + 1)
        if (flags & bit)
            printf("%s ", bit == IFA_F_SECONDARY && fam == AF_INET6 ? "temporary" : name);
    if (tb[IFA_LABEL])
        fputs(static_cast<char *>(RTA_DATA(tb[IFA_LABEL])), stdout);
    ip_line_break();
    auto *ci = tb[IFA_CACHEINFO] ? static_cast<ifa_cacheinfo *>(RTA_DATA(tb[IFA_CACHEINFO])) : nullptr;
    fputs("       valid_lft ", stdout);
    for (int i = 0; i < 2; i++) {
        uint32_t v = ci ? (i ? ci->ifa_prefered : ci->ifa_valid) : 0xFFFFFFFFu;
        if (v == 0xFFFFFFFFu)
            fputs("forever", stdout);
        else
            printf("%usec", v);
        if (!i)
            fputs(" preferred_lft ", stdout);
    }
    putchar('\n');
}

struct addr_show {
    show_filter f;
    addr_list addrs;
};

void show_link_and_addrs(nlmsghdr *h, void *ctx)
{
    auto *s = static_cast<addr_show *>(ctx);
    auto *ifi = static_cast<ifinfomsg *>(NLMSG_DATA(h));
    if ((s->f.index && ifi->ifi_index != s->f.index) || (s->f.up && !(ifi->ifi_flags & IFF_UP)))
        return;
    bool any = false;
    for (unsigned i = 0; i < s->addrs.count; i++)
        any = any || static_cast<ifaddrmsg *>(NLMSG_DATA(s->addrs.msgs[i]))->ifa_index == unsigned(ifi->ifi_index);
    if (ip_family && !any)
        return;
    const link_info *self = find_link(ifi->ifi_index);
    if (!ip_oneline)
        print_link(h, false);
    for (unsigned i = 0; i < s->addrs.count; i++)
        if (static_cast<ifaddrmsg *>(NLMSG_DATA(s->addrs.msgs[i]))->ifa_index == unsigned(ifi->ifi_index))
            print_addr(s->addrs.msgs[i], self ? self->name : "?");
}

int addr_command(char **argv)
{
    const char *cmd = *argv ? *argv++ : "show";
    bool flush = ip_matches(cmd, "flush");
    if (ip_matches(cmd, "show") || ip_matches(cmd, "list") || !strcmp(cmd, "lst") || flush) {
        addr_show s{};
        show_options(argv, &s.f);
        if (flush && !s.f.index)
            die_with_error("Flush requires arguments.");
        load_links();
        ifaddrmsg ifa{};
        ifa.ifa_family = uint8_t(ip_family);
        nl_dump(RTM_GETADDR, &ifa, sizeof ifa, collect_addr, &s.addrs);
        if (flush) {
            // Secondary addresses go with their primary: the last first.
            for (unsigned i = s.addrs.count; i-- > 0;) {
                nlmsghdr *m = s.addrs.msgs[i];
                if (static_cast<ifaddrmsg *>(NLMSG_DATA(m))->ifa_index != unsigned(s.f.index))
                    continue;
                m->nlmsg_type = RTM_DELADDR;
                m->nlmsg_flags = NLM_F_REQUEST;
                nl_request r;
                memcpy(&r, m, m->nlmsg_len < sizeof r ? m->nlmsg_len : sizeof r);
                r.h.nlmsg_flags |= NLM_F_ACK;
                nl_send(&r);
                nl_receive(nullptr, nullptr); // already gone with its primary
            }
            return 0;
        }
        ifinfomsg ifi{};
        nl_dump(RTM_GETLINK, &ifi, sizeof ifi, show_link_and_addrs, &s);
        return 0;
    }
    bool add = ip_matches(cmd, "add"), replace = !strcmp(cmd, "replace") || ip_matches(cmd, "change");
    if (!add && !replace && !ip_matches(cmd, "delete"))
        die_with_usage();
    ifaddrmsg ifa{};
    nl_request r;
    ip_prefix local{}, peer{};
    local.bytes = 0;
    const char *dev = nullptr, *label = nullptr, *brd = nullptr;
    int scope = -1;
    uint32_t extra_flags = 0;
    for (; *argv; argv++) {
        char *w = *argv, *v = argv[1];
        if (!strcmp(w, "nodad") || !strcmp(w, "noprefixroute")) {
            extra_flags |= *w == 'n' && w[2] == 'd' ? IFA_F_NODAD : IFA_F_NOPREFIXROUTE;
            continue;
        }
        if (local.bytes && !v)
            ip_bad_argument(w);
        if (!strcmp(w, "local") || (!local.bytes && !v) ||
            (strcmp(w, "dev") && strcmp(w, "peer") && strcmp(w, "brd") && strcmp(w, "broadcast") &&
             strcmp(w, "label") && strcmp(w, "scope") && !local.bytes)) {
            if (!strcmp(w, "local"))
                w = *++argv;
            if (local.bytes)
                ip_bad_argument(w);
            ip_get_prefix(&local, w, ip_family);
            continue;
        }
        argv++;
        if (!strcmp(w, "dev"))
            dev = v;
        else if (!strcmp(w, "peer"))
            ip_get_prefix(&peer, v, local.family);
        else if (!strcmp(w, "label"))
            label = v;
        else if (!strcmp(w, "scope"))
            scope = int(ip_lookup(rt_scope_names, v));
        else if (!strcmp(w, "brd") || !strcmp(w, "broadcast"))
            brd = v;
        else
            ip_bad_argument(w);
    }
    if (!dev || !local.bytes)
        die_with_error("Not enough information: \"dev\" argument is required.");
    ifa.ifa_family = uint8_t(local.family);
    ifa.ifa_index = unsigned(ip_index(dev));
    int bits = peer.bytes ? (peer.bits < 0 ? local.bytes * 8 : peer.bits) : local.bits;
    ifa.ifa_prefixlen = uint8_t(bits < 0 ? local.bytes * 8 : bits);
    if (scope < 0)
        scope = local.family == AF_INET && local.addr[0] == 127 && (add || replace) ? RT_SCOPE_HOST : 0;
    ifa.ifa_scope = uint8_t(scope);
    nl_start(&r, add || replace ? RTM_NEWADDR : RTM_DELADDR,
             add ? NLM_F_CREATE | NLM_F_EXCL : replace ? NLM_F_CREATE | NLM_F_REPLACE : 0, &ifa, sizeof ifa);
    nl_add(&r, IFA_LOCAL, local.addr, unsigned(local.bytes));
    nl_add(&r, IFA_ADDRESS, peer.bytes ? peer.addr : local.addr, unsigned(local.bytes));
    if (brd && local.family == AF_INET) {
        uint32_t b;
        if (!strcmp(brd, "+") || !strcmp(brd, "-")) {
            memcpy(&b, local.addr, 4);
            uint32_t m = prefix_mask(ifa.ifa_prefixlen);
            b = *brd == '+' ? (b | ~m) : (b & m);
        } else {
            ip_prefix p;
            ip_get_prefix(&p, brd, AF_INET);
            memcpy(&b, p.addr, 4);
        }
        nl_add(&r, IFA_BROADCAST, &b, 4);
    }
    if (label)
        nl_add(&r, IFA_LABEL, label, unsigned(strlen(label) + 1));
    if (extra_flags)
        nl_add(&r, IFA_FLAGS, &extra_flags, 4);
    nl_talk(&r);
    return 0;
}

} // namespace

int ip_main(int, char **argv)
{
    for (argv++; *argv && **argv == '-'; argv++) {
        const char *o = *argv + 1 + (argv[0][1] == '-');
        if (!strcmp(o, "4"))
            ip_family = AF_INET;
        else if (!strcmp(o, "6"))
            ip_family = AF_INET6;
        else if (!strcmp(o, "0"))
            ip_family = AF_PACKET;
        else if (ip_matches(o, "oneline"))
            ip_oneline = true;
        else if (ip_matches(o, "family") && argv[1]) {
            const char *f = *++argv;
            ip_family = !strcmp(f, "inet") ? AF_INET : !strcmp(f, "inet6") ? AF_INET6 : -1;
            if (ip_family < 0)
                die_with_usage();
        } else {
            die_with_usage();
        }
    }
    const char *object = *argv;
    if (!object)
        die_with_usage();
    argv++;
    if (ip_matches(object, "address"))
        return addr_command(argv);
    if (ip_matches(object, "route"))
        return ip_route_command(argv);
    if (ip_matches(object, "rule"))
        return ip_rule_command(argv);
    if (ip_matches(object, "link"))
        return link_command(argv);
    if (ip_matches(object, "neighbour") || ip_matches(object, "neighbor"))
        return ip_neigh_command(argv);
    die_with_error("Object \"%s\" is unknown, try \"ip help\".", object);
}
