// ip route, ip neigh, ip rule: the routing tables, the neighbour tables and
// the routing policy rules through rtnetlink.
#include "common/common.h"
#include "net/ip.h"
#include "net/netcfg.h"

#include <cstring>
#include <linux/fib_rules.h>
#include <linux/neighbour.h>

namespace {

const char route_types[] = "unicast\0" "1\0" "local\0" "2\0" "broadcast\0" "3\0" "anycast\0" "4\0"
                           "multicast\0" "5\0" "blackhole\0" "6\0" "unreachable\0" "7\0" "prohibit\0" "8\0"
                           "throw\0" "9\0" "nat\0" "10\0";
const char route_protos[] = "redirect\0" "1\0" "kernel\0" "2\0" "boot\0" "3\0" "static\0" "4\0" "gated\0" "8\0"
                            "ra\0" "9\0" "mrt\0" "10\0" "zebra\0" "11\0" "bird\0" "12\0" "dhcp\0" "16\0"
                            "babel\0" "42\0" "bgp\0" "186\0" "isis\0" "187\0" "ospf\0" "188\0" "rip\0" "189\0";
const char metric_names[] = "lock\0mtu\0window\0rtt\0rttvar\0ssthresh\0cwnd\0advmss\0reordering\0hoplimit\0"
                            "initcwnd\0features\0rto_min\0initrwnd\0quickack\0";

// Commands that change a table: the message type and the flags.
struct change_kind {
    char word[8];
    uint16_t flags;
};
const change_kind change_kinds[] = {{"add", NLM_F_CREATE | NLM_F_EXCL}, {"replace", NLM_F_CREATE | NLM_F_REPLACE},
                                    {"change", NLM_F_REPLACE},          {"append", NLM_F_CREATE | NLM_F_APPEND},
                                    {"prepend", NLM_F_CREATE},          {"delete", 0}};

// The change command named by the word (prefixes allowed); any other word
// ends in the usage message.
int change_command(const char *word)
{
    for (unsigned i = 0; i < sizeof change_kinds / sizeof *change_kinds; i++)
        if (ip_matches(word, change_kinds[i].word))
            return int(i);
    die_with_usage();
}

bool is_show(const char *cmd)
{
    return ip_matches(cmd, "show") || ip_matches(cmd, "list") || !strcmp(cmd, "lst");
}

uint32_t attr_u32(rtattr *a)
{
    uint32_t v;
    memcpy(&v, RTA_DATA(a), 4);
    return v;
}

// Routes.

struct route_filter {
    int family;
    unsigned table; // 0: all
    int dev;
    int proto, scope, type; // -1: any
};

bool route_selected(const route_filter &f, const rtmsg *rtm, rtattr **tb)
{
    unsigned table = tb[RTA_TABLE] ? attr_u32(tb[RTA_TABLE]) : rtm->rtm_table;
    int dev = tb[RTA_OIF] ? int(attr_u32(tb[RTA_OIF])) : 0;
    return (!f.family || rtm->rtm_family == f.family) && !(rtm->rtm_flags & RTM_F_CLONED) && (!f.table || table == f.table) &&
           (!f.dev || dev == f.dev) && (f.proto < 0 || rtm->rtm_protocol == f.proto) &&
           (f.scope < 0 || rtm->rtm_scope == f.scope) && (f.type < 0 || rtm->rtm_type == f.type);
}

void each_route(nlmsghdr *h, void *ctx)
{
    auto *f = static_cast<route_filter *>(ctx);
    auto *rtm = static_cast<rtmsg *>(NLMSG_DATA(h));
    rtattr *tb[RTA_MAX + 1];
    nl_parse(tb, RTA_MAX, RTM_RTA(rtm), int(RTM_PAYLOAD(h)));
    if (!route_selected(*f, rtm, tb))
        return;
    unsigned table = tb[RTA_TABLE] ? attr_u32(tb[RTA_TABLE]) : rtm->rtm_table;
    int dev = tb[RTA_OIF] ? int(attr_u32(tb[RTA_OIF])) : 0;
    int fam = rtm->rtm_family;
    char num[12];
    // What the filter fixes is left out, as ip does.
    if (rtm->rtm_type != RTN_UNICAST && f->type < 0)
        printf("%s ", ip_name(route_types, rtm->rtm_type, num));
    if (tb[RTA_DST]) {
        fputs(ip_addr_text(fam, RTA_DATA(tb[RTA_DST])), stdout);
        if (rtm->rtm_dst_len != (fam == AF_INET6 ? 128 : 32))
            printf("/%u", rtm->rtm_dst_len);
        putchar(' ');
    } else {
        fputs(rtm->rtm_dst_len ? "0/0 " : "default ", stdout);
    }
    if (tb[RTA_SRC])
        printf("from %s/%u ", ip_addr_text(fam, RTA_DATA(tb[RTA_SRC])), rtm->rtm_src_len);
    if (tb[RTA_GATEWAY])
        printf("via %s ", ip_addr_text(fam, RTA_DATA(tb[RTA_GATEWAY])));
    if (dev && !f->dev)
        printf("dev %s ", ip_ifname(dev));
    if (table != RT_TABLE_MAIN && !f->table)
        printf("table %s ", ip_name(rt_table_names, table, num));
    if (rtm->rtm_protocol != RTPROT_BOOT && f->proto < 0)
        printf("proto %s ", ip_name(route_protos, rtm->rtm_protocol, num));
    if (rtm->rtm_scope != RT_SCOPE_UNIVERSE && f->scope < 0)
        printf("scope %s ", ip_name(rt_scope_names, rtm->rtm_scope, num));
    if (tb[RTA_PREFSRC])
        printf("src %s ", ip_addr_text(fam, RTA_DATA(tb[RTA_PREFSRC])));
    if (tb[RTA_PRIORITY])
        printf("metric %u ", attr_u32(tb[RTA_PRIORITY]));
    static const struct {
        unsigned bit;
        char name[10];
    } nh_flags[] = {{RTNH_F_DEAD, "dead"}, {RTNH_F_ONLINK, "onlink"}, {RTNH_F_PERVASIVE, "pervasive"},
                    {RTNH_F_LINKDOWN, "linkdown"}};
    for (auto &n : nh_flags)
        if (rtm->rtm_flags & n.bit)
            printf("%s ", n.name);
    if (tb[RTA_METRICS]) {
        rtattr *mx[RTAX_MAX + 1];
        nl_parse(mx, RTAX_MAX, static_cast<rtattr *>(RTA_DATA(tb[RTA_METRICS])), int(RTA_PAYLOAD(tb[RTA_METRICS])));
        unsigned locked = mx[RTAX_LOCK] ? attr_u32(mx[RTAX_LOCK]) : 0;
        const char *name = metric_names + strlen(metric_names) + 1;
        for (int i = 2; i <= RTAX_QUICKACK; i++, name += strlen(name) + 1) {
            if (!mx[i] || i == RTAX_CC_ALGO)
                continue;
            unsigned v = attr_u32(mx[i]);
            printf("%s %s", name, locked & (1u << i) ? "lock " : "");
            if (i == RTAX_RTT || i == RTAX_RTTVAR || i == RTAX_RTO_MIN)
                printf("%ums ", i == RTAX_RTT ? v / 8 : i == RTAX_RTTVAR ? v / 4 : v);
            else
                printf("%u ", v);
        }
    }
    if (tb[RTA_PREF]) {
        unsigned p = *static_cast<uint8_t *>(RTA_DATA(tb[RTA_PREF]));
        printf("pref %s", p == 0 ? "medium" : p == 1 ? "high" : p == 3 ? "low" : "?");
    }
    putchar('\n');
}

// Deletes every route the filter selects.
struct flush_list {
    route_filter f;
    nl_queue q;
};

void collect_flush(nlmsghdr *h, void *ctx)
{
    auto *l = static_cast<flush_list *>(ctx);
    auto *rtm = static_cast<rtmsg *>(NLMSG_DATA(h));
    rtattr *tb[RTA_MAX + 1];
    nl_parse(tb, RTA_MAX, RTM_RTA(rtm), int(RTM_PAYLOAD(h)));
    if (route_selected(l->f, rtm, tb))
        nl_queue_copy(&l->q, h, RTM_DELROUTE);
}

// A route type's number, or 0 for a word that is none.
unsigned route_type_word(const char *w)
{
    for (const char *p = route_types; *p; p += strlen(p) + 1) {
        const char *n = p + strlen(p) + 1;
        if (!strcmp(p, w))
            return unsigned(atoi(n));
        p = n;
    }
    return 0;
}

const char *const route_words[] = {"via", "dev", "oif", "table", "metric", "priority", "preference", "src",
                                   "proto", "scope", "mtu", "advmss", nullptr};

int route_command(char **argv)
{
    const char *cmd = *argv ? *argv++ : "show";
    int family = ip_family ? ip_family : AF_INET;
    bool flush = ip_matches(cmd, "flush");
    if (is_show(cmd) || flush) {
        flush_list l{};
        route_filter &f = l.f;
        f.family = family;
        f.table = RT_TABLE_MAIN;
        f.proto = f.scope = f.type = -1;
        if (flush && !*argv)
            die_with_error("Flush requires arguments.");
        for (; *argv; argv++) {
            char *w = *argv, *v = argv[1];
            if (!v)
                ip_bad_argument(w);
            argv++;
            if (!strcmp(w, "table"))
                f.table = !strcmp(v, "all") ? 0 : ip_lookup(rt_table_names, v);
            else if (!strcmp(w, "dev"))
                f.dev = ip_index(v);
            else if (!strcmp(w, "proto"))
                f.proto = int(ip_lookup(route_protos, v));
            else if (!strcmp(w, "scope"))
                f.scope = int(ip_lookup(rt_scope_names, v));
            else if (!strcmp(w, "type"))
                f.type = int(ip_lookup(route_types, v));
            else
                ip_bad_argument(w);
        }
        // Every table shows both families unless one is asked for.
        if (!f.table && !ip_family)
            f.family = AF_UNSPEC;
        rtmsg rtm{};
        rtm.rtm_family = uint8_t(f.family);
        if (!flush) {
            nl_dump(RTM_GETROUTE, &rtm, sizeof rtm, each_route, &f);
            return 0;
        }
        nl_dump(RTM_GETROUTE, &rtm, sizeof rtm, collect_flush, &l);
        nl_queue_send(&l.q);
        return 0;
    }
    int kind = change_command(cmd);
    bool del = kind == 5;
    rtmsg rtm{};
    rtm.rtm_family = uint8_t(family);
    rtm.rtm_table = RT_TABLE_MAIN;
    rtm.rtm_protocol = del ? 0 : RTPROT_BOOT;
    rtm.rtm_type = RTN_UNICAST;
    rtm.rtm_scope = del ? RT_SCOPE_NOWHERE : RT_SCOPE_UNIVERSE;
    nl_request r;
    nl_start(&r, del ? RTM_DELROUTE : RTM_NEWROUTE, change_kinds[kind].flags, &rtm, sizeof rtm);
    auto *m = static_cast<rtmsg *>(NLMSG_DATA(&r.h));
    bool have_dst = false, have_gw = false, scope_given = false, type_given = false;
    char metrics[64];
    unsigned metrics_len = 0;
    for (; *argv; argv++) {
        char *w = *argv, *v = argv[1];
        unsigned t;
        if (!strcmp(w, "onlink")) {
            m->rtm_flags |= RTNH_F_ONLINK;
            continue;
        }
        if (!have_dst && !type_given && (t = route_type_word(w)) != 0) {
            m->rtm_type = uint8_t(t);
            type_given = true;
            continue;
        }
        if (!have_dst && !strcmp(w, "to")) {
            if (!(w = *++argv))
                die_with_usage();
            v = argv[1];
        }
        if (!have_dst && index_in_list(route_words, w) < 0) {
            ip_prefix p;
            ip_get_prefix(&p, w, ip_family);
            m->rtm_family = uint8_t(p.family);
            m->rtm_dst_len = uint8_t(p.bits < 0 ? p.bytes * 8 : p.bits);
            if (m->rtm_dst_len)
                nl_add(&r, RTA_DST, p.addr, unsigned(p.bytes));
            have_dst = true;
            continue;
        }
        if (!v)
            ip_bad_argument(w);
        argv++;
        uint32_t n;
        if (!strcmp(w, "via") || !strcmp(w, "src")) {
            ip_prefix p;
            if (!strcmp(v, "inet") || !strcmp(v, "inet6"))
                v = *++argv;
            if (!v)
                ip_bad_argument(w);
            ip_get_prefix(&p, v, m->rtm_family);
            nl_add(&r, *w == 'v' ? RTA_GATEWAY : RTA_PREFSRC, p.addr, unsigned(p.bytes));
            have_gw = have_gw || *w == 'v';
        } else if (!strcmp(w, "dev") || !strcmp(w, "oif")) {
            n = uint32_t(ip_index(v));
            nl_add(&r, RTA_OIF, &n, 4);
        } else if (!strcmp(w, "table")) {
            n = ip_lookup(rt_table_names, v);
            if (n < 256)
                m->rtm_table = uint8_t(n);
            else
                nl_add(&r, RTA_TABLE, &n, 4);
        } else if (!strcmp(w, "metric") || !strcmp(w, "priority") || !strcmp(w, "preference")) {
            n = xatou(v);
            nl_add(&r, RTA_PRIORITY, &n, 4);
        } else if (!strcmp(w, "proto")) {
            m->rtm_protocol = uint8_t(ip_lookup(route_protos, v));
        } else if (!strcmp(w, "scope")) {
            m->rtm_scope = uint8_t(ip_lookup(rt_scope_names, v));
            scope_given = true;
        } else if ((!strcmp(w, "mtu") || !strcmp(w, "advmss")) && metrics_len + 8 <= sizeof metrics) {
            auto *a = reinterpret_cast<rtattr *>(metrics + metrics_len);
            a->rta_type = *w == 'm' ? RTAX_MTU : RTAX_ADVMSS;
            a->rta_len = RTA_LENGTH(4);
            n = xatou(v);
            memcpy(RTA_DATA(a), &n, 4);
            metrics_len += RTA_SPACE(4);
        } else {
            ip_bad_argument(w);
        }
    }
    if (!have_dst)
        die_with_error("need at least a destination address");
    if (metrics_len)
        nl_add(&r, RTA_METRICS, metrics, metrics_len);
    if (!del && !scope_given) {
        unsigned type = m->rtm_type;
        if (type == RTN_LOCAL || type == RTN_NAT)
            m->rtm_scope = RT_SCOPE_HOST;
        else if (type == RTN_BROADCAST || type == RTN_MULTICAST || type == RTN_ANYCAST)
            m->rtm_scope = RT_SCOPE_LINK;
        else if (type == RTN_UNICAST && !have_gw)
            m->rtm_scope = RT_SCOPE_LINK;
    }
    if (type_given && m->rtm_type == RTN_LOCAL && m->rtm_table == RT_TABLE_MAIN)
        m->rtm_table = RT_TABLE_LOCAL;
    nl_talk(&r);
    return 0;
}

// Neighbours.

const char nud_names[] = "INCOMPLETE\0REACHABLE\0STALE\0DELAY\0PROBE\0FAILED\0NOARP\0PERMANENT\0";

struct neigh_filter {
    int dev;
    bool flush;
    nl_queue q;
};

void each_neigh(nlmsghdr *h, void *ctx)
{
    auto *f = static_cast<neigh_filter *>(ctx);
    auto *nd = static_cast<ndmsg *>(NLMSG_DATA(h));
    if ((ip_family && nd->ndm_family != ip_family) || (f->dev && nd->ndm_ifindex != f->dev) ||
        (nd->ndm_flags & NTF_PROXY))
        return;
    unsigned state = nd->ndm_state;
    if (f->flush ? (state & (NUD_PERMANENT | NUD_NOARP)) || !state : !(state & ~NUD_NOARP))
        return;
    rtattr *tb[NDA_MAX + 1];
    nl_parse(tb, NDA_MAX, reinterpret_cast<rtattr *>(reinterpret_cast<char *>(nd) + NLMSG_ALIGN(sizeof *nd)),
             int(h->nlmsg_len - NLMSG_LENGTH(sizeof *nd)));
    if (!tb[NDA_DST])
        return;
    if (f->flush) {
        nl_queue_copy(&f->q, h, RTM_DELNEIGH);
        return;
    }
    printf("%s ", ip_addr_text(nd->ndm_family, RTA_DATA(tb[NDA_DST])));
    if (!f->dev)
        printf("dev %s ", ip_ifname(nd->ndm_ifindex));
    if (tb[NDA_LLADDR]) {
        char text[96];
        unsigned n = RTA_PAYLOAD(tb[NDA_LLADDR]);
        printf("lladdr %s ", mac_text(text, static_cast<uint8_t *>(RTA_DATA(tb[NDA_LLADDR])), n < 32 ? n : 32));
    }
    if (nd->ndm_flags & NTF_ROUTER)
        fputs("router ", stdout);
    const char *name = nud_names;
    const char *sep = "";
    for (unsigned bit = 1; *name; bit <<= 1, name += strlen(name) + 1)
        if (state & bit) {
            printf("%s%s", sep, name);
            sep = ",";
        }
    puts(" ");
}

unsigned nud_state(const char *text)
{
    const char *name = nud_names;
    for (unsigned bit = 1; *name; bit <<= 1, name += strlen(name) + 1)
        if (!strcasecmp(text, name) || (bit == NUD_PERMANENT && !strcmp(text, "perm")))
            return bit;
    if (!strcmp(text, "none"))
        return NUD_NONE;
    ip_bad_argument(text);
}

// Rules.

struct rule_filter {
    bool flush;
    nl_queue q;
};

void each_rule(nlmsghdr *h, void *ctx)
{
    auto *f = static_cast<rule_filter *>(ctx);
    auto *frh = static_cast<fib_rule_hdr *>(NLMSG_DATA(h));
    rtattr *tb[FRA_MAX + 1];
    nl_parse(tb, FRA_MAX, reinterpret_cast<rtattr *>(reinterpret_cast<char *>(frh) + NLMSG_ALIGN(sizeof *frh)),
             int(h->nlmsg_len - NLMSG_LENGTH(sizeof *frh)));
    unsigned prio = tb[FRA_PRIORITY] ? attr_u32(tb[FRA_PRIORITY]) : 0;
    if (f->flush) {
        if (prio)
            nl_queue_copy(&f->q, h, RTM_DELRULE);
        return;
    }
    int fam = frh->family;
    printf("%u:\t%sfrom ", prio, frh->flags & FIB_RULE_INVERT ? "not " : "");
    for (int which = 0; which < 2; which++) {
        rtattr *a = tb[which ? FRA_DST : FRA_SRC];
        unsigned len = which ? frh->dst_len : frh->src_len;
        if (which && !a)
            continue;
        if (which)
            fputs(" to ", stdout);
        if (!a)
            fputs("all", stdout);
        else if (len == (fam == AF_INET6 ? 128u : 32u))
            fputs(ip_addr_text(fam, RTA_DATA(a)), stdout);
        else
            printf("%s/%u", ip_addr_text(fam, RTA_DATA(a)), len);
    }
    if (tb[FRA_FWMARK]) {
        printf(" fwmark %#x", attr_u32(tb[FRA_FWMARK]));
        if (tb[FRA_FWMASK] && attr_u32(tb[FRA_FWMASK]) != 0xFFFFFFFFu)
            printf("/%#x", attr_u32(tb[FRA_FWMASK]));
    }
    if (tb[FRA_IIFNAME])
        printf(" iif %s", static_cast<char *>(RTA_DATA(tb[FRA_IIFNAME])));
    if (tb[FRA_OIFNAME])
        printf(" oif %s", static_cast<char *>(RTA_DATA(tb[FRA_OIFNAME])));
    unsigned table = tb[FRA_TABLE] ? attr_u32(tb[FRA_TABLE]) : frh->table;
    char num[12];
    if (frh->action == FR_ACT_TO_TBL)
        printf(" lookup %s", ip_name(rt_table_names, table, num));
    else if (frh->action == FR_ACT_BLACKHOLE)
        fputs(" blackhole", stdout);
    else if (frh->action == FR_ACT_UNREACHABLE)
        fputs(" unreachable", stdout);
    else if (frh->action == FR_ACT_PROHIBIT)
        fputs(" prohibit", stdout);
    putchar('\n');
}

} // namespace

int ip_route_command(char **argv)
{
    return route_command(argv);
}

int ip_neigh_command(char **argv)
{
    const char *cmd = *argv ? *argv++ : "show";
    neigh_filter f{};
    f.flush = ip_matches(cmd, "flush");
    if (is_show(cmd) || f.flush) {
        for (; *argv; argv++) {
            if (!strcmp(*argv, "dev") && argv[1])
                f.dev = ip_index(*++argv);
            else
                ip_bad_argument(*argv);
        }
        if (f.flush && !f.dev)
            die_with_error("Flush requires arguments.");
        ndmsg nd{};
        nd.ndm_family = uint8_t(ip_family);
        nl_dump(RTM_GETNEIGH, &nd, sizeof nd, each_neigh, &f);
        nl_queue_send(&f.q);
        return 0;
    }
    int kind = change_command(cmd);
    bool del = kind == 5;
    ndmsg nd{};
    nd.ndm_state = del ? 0 : NUD_PERMANENT;
    ip_prefix dst{};
    uint8_t mac[6];
    bool have_mac = false;
    for (; *argv; argv++) {
        char *w = *argv, *v = argv[1];
        if (!strcmp(w, "router")) {
            nd.ndm_flags |= NTF_ROUTER;
            continue;
        }
        if (!dst.bytes && strcmp(w, "lladdr") && strcmp(w, "dev") && strcmp(w, "nud")) {
            ip_get_prefix(&dst, strcmp(w, "to") ? w : *++argv, ip_family);
            continue;
        }
        if (!v)
            ip_bad_argument(w);
        argv++;
        if (!strcmp(w, "lladdr")) {
            if (!parse_mac(v, mac))
                die_with_error("\"%s\" is invalid lladdr.", v);
            have_mac = true;
        } else if (!strcmp(w, "dev")) {
            nd.ndm_ifindex = ip_index(v);
        } else if (!strcmp(w, "nud")) {
            nd.ndm_state = uint16_t(nud_state(v));
        } else {
            ip_bad_argument(w);
        }
    }
    if (!dst.bytes || !nd.ndm_ifindex)
        die_with_error("Device and destination are required arguments.");
    nd.ndm_family = uint8_t(dst.family);
    nl_request r;
    nl_start(&r, del ? RTM_DELNEIGH : RTM_NEWNEIGH, change_kinds[kind].flags, &nd, sizeof nd);
    nl_add(&r, NDA_DST, dst.addr, unsigned(dst.bytes));
    if (have_mac)
        nl_add(&r, NDA_LLADDR, mac, 6);
    nl_talk(&r);
    return 0;
}

int ip_rule_command(char **argv)
{
    const char *cmd = *argv ? *argv++ : "show";
    int family = ip_family ? ip_family : AF_INET;
    rule_filter f{};
    f.flush = ip_matches(cmd, "flush");
    if (is_show(cmd) || f.flush) {
        if (*argv)
            ip_bad_argument(*argv);
        fib_rule_hdr frh{};
        frh.family = uint8_t(family);
        nl_dump(RTM_GETRULE, &frh, sizeof frh, each_rule, &f);
        nl_queue_send(&f.q);
        return 0;
    }
    int kind = change_command(cmd);
    bool del = kind == 5;
    fib_rule_hdr frh{};
    frh.family = uint8_t(family);
    frh.action = del ? FR_ACT_UNSPEC : FR_ACT_TO_TBL;
    nl_request r;
    nl_start(&r, del ? RTM_DELRULE : RTM_NEWRULE, change_kinds[kind].flags & ~NLM_F_EXCL, &frh, sizeof frh);
    auto *h = static_cast<fib_rule_hdr *>(NLMSG_DATA(&r.h));
    bool have_table = false;
    for (; *argv; argv++) {
        char *w = *argv, *v = argv[1];
        if (!strcmp(w, "not")) {
            h->flags |= FIB_RULE_INVERT;
            continue;
        }
        static const char *const actions[] = {"blackhole", "unreachable", "prohibit", nullptr};
        int a = index_in_list(actions, w);
        if (a >= 0) {
            h->action = uint8_t(FR_ACT_BLACKHOLE + a);
            continue;
        }
        if (!v)
            ip_bad_argument(w);
        argv++;
        uint32_t n;
        if (!strcmp(w, "from") || !strcmp(w, "to")) {
            ip_prefix p;
            ip_get_prefix(&p, v, family);
            unsigned bits = unsigned(p.bits < 0 ? p.bytes * 8 : p.bits);
            if (*w == 'f')
                h->src_len = uint8_t(bits);
            else
                h->dst_len = uint8_t(bits);
            if (bits)
                nl_add(&r, *w == 'f' ? FRA_SRC : FRA_DST, p.addr, unsigned(p.bytes));
        } else if (!strcmp(w, "pref") || !strcmp(w, "priority") || !strcmp(w, "order")) {
            n = xatou(v);
            nl_add(&r, FRA_PRIORITY, &n, 4);
        } else if (!strcmp(w, "table") || !strcmp(w, "lookup")) {
            n = ip_lookup(rt_table_names, v);
            if (n < 256)
                h->table = uint8_t(n);
            else
                nl_add(&r, FRA_TABLE, &n, 4);
            have_table = true;
            if (!del)
                h->action = FR_ACT_TO_TBL;
        } else if (!strcmp(w, "iif") || !strcmp(w, "dev") || !strcmp(w, "oif")) {
            nl_add(&r, *w == 'o' ? FRA_OIFNAME : FRA_IIFNAME, v, unsigned(strlen(v) + 1));
        } else if (!strcmp(w, "fwmark")) {
            char *slash = strchr(v, '/');
            if (slash)
                *slash++ = '\0';
            n = xparse_uint(v, 0, 0, UINT32_MAX);
            nl_add(&r, FRA_FWMARK, &n, 4);
            if (slash) {
                n = xparse_uint(slash, 0, 0, UINT32_MAX);
                nl_add(&r, FRA_FWMASK, &n, 4);
            }
        } else {
            ip_bad_argument(w);
        }
    }
    if (!del && !have_table && h->action == FR_ACT_TO_TBL)
        h->table = RT_TABLE_MAIN;
    nl_talk(&r);
    return 0;
}
