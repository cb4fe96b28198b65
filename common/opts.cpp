// The option parser. Slots are built from the option string and long_opts,
// then opt_rules is read, then getopt_long scans the command line.
#include "common/common.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

const struct option no_long_opts[] = {{nullptr, 0, nullptr, 0}};
const char *opt_rules;
const struct option *long_opts = no_long_opts;
uint32_t last_opt_mask;

void reset_opt_globals()
{
    opt_rules = nullptr;
    long_opts = no_long_opts;
}

namespace {

struct opt_slot {
    int letter;
    uint32_t own;   // this slot's bit in the result
    uint32_t on;    // set when the option occurs
    uint32_t off;   // cleared when the option occurs
    uint32_t conflict;
    uint32_t requires_any;
    bool is_list;
    void *dest;     // char ** for a plain option, str_list ** for a list
    int *counter;
};

struct slot_table {
    opt_slot slot[OPT_MAX_SLOTS];
    int count = 0;
    opt_slot scratch{}; // target of rule letters that have no slot

    opt_slot *find(int letter)
    {
        for (int i = 0; i < count; i++)
            if (slot[i].letter == letter)
                return &slot[i];
        return nullptr;
    }
    opt_slot *add(int letter)
    {
        if (count == OPT_MAX_SLOTS)
            return nullptr;
        opt_slot &s = slot[count];
        s = {};
        s.letter = letter;
        s.own = s.on = 1u << count;
        count++;
        return &s;
    }
    opt_slot &rule_target(int letter)
    {
        if (opt_slot *s = find(letter))
            return *s;
        scratch = {};
        return scratch;
    }
    uint32_t bit(int letter)
    {
        opt_slot *s = find(letter);
        return s ? s->own : 0;
    }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Applies one occurrence of an option to the mask.
void apply_option(opt_slot &s, uint32_t &mask, bool fatal_conflicts, char *arg)
{
    if (mask & s.conflict) {
        if (fatal_conflicts)
            die_with_usage();
        mask |= OPT_CONFLICT;
    }
    uint32_t t = s.on & s.off;
    mask = ((mask & ~(s.off ^ t)) | (s.on ^ t)) ^ t;
    if (s.counter)
        ++*s.counter;
    if (s.is_list)
        str_list_append(static_cast<str_list **>(s.dest), arg);
    else if (s.dest)
        *static_cast<char **>(s.dest) = arg;
}

} // namespace

uint32_t parse_opts(int argc, char **argv, const char *optstr, ...)
{
    va_list ap;
    va_start(ap, optstr);
    slot_table t;

    // Slots from the option string; a leading '+' or '-' is only for getopt.
    const char *p = optstr;
    if (*p == '+' || *p == '-')
        p++;
    while (*p) {
        opt_slot *s = t.add(static_cast<unsigned char>(*p++));
        if (!s)
            break;
        if (*p == ':') {
            s->dest = va_arg(ap, void *);
            while (*p == ':')
                p++;
        }
    }
    // Slots of long options that bring letters of their own.
    for (const struct option *l = long_opts; l && l->name; l++) {
        if (l->flag || t.find(l->val))
            continue;
        opt_slot *s = t.add(l->val);
        if (!s)
            break;
        if (l->has_arg)
            s->dest = va_arg(ap, void *);
    }

    // The complementary rules.
    uint32_t mask = 0, at_least_one = 0;
    bool fatal_conflicts = false, rest_are_options = false;
    int min_args = 0, max_args = -1;
    for (const char *r = opt_rules; r && *r;) {
        char c = *r;
        if (c == ':') {
            r++;
        } else if (c == '?' && is_digit(r[1])) {
            max_args = r[1] - '0';
            r += 2;
        } else if (c == '?') {
            fatal_conflicts = true;
            r++;
        } else if (c == '-' && is_digit(r[1])) {
            min_args = r[1] - '0';
            r += 2;
        } else if (c == '-' && r[1] == '-') {
            if (argc > 1 && argv[1][0] && argv[1][0] != '-') {
                // Kept until the next rewrite: argv now points at it.
                static char *bundled;
                free(bundled);
                argv[1] = bundled = xasprintf("-%s", argv[1]);
            }
            r += 2;
        } else if (c == '-') {
            rest_are_options = true;
            r++;
        } else if (c == '=' && is_digit(r[1])) {
            min_args = max_args = r[1] - '0';
            r += 2;
        } else {
            // A group: x::, x, x-, or x[x]... with '-', '--' and '?' targets.
            opt_slot &s = t.rule_target(static_cast<unsigned char>(c));
            r++;
            if (r[0] == ':' && r[1] == ':') {
                s.is_list = true;
                r += 2;
                continue;
            }
            if (*r == ':' || !*r) {
                at_least_one |= s.own;
                continue;
            }
            if (r[0] == '-' && (r[1] == ':' || !r[1])) {
                mask |= s.own;
                s.conflict |= s.own;
                r++;
                continue;
            }
            if (*r == c) {
                s.counter = va_arg(ap, int *);
                r++;
            }
            uint32_t *target = &s.on;
            for (; *r && *r != ':'; r++) {
                if (*r == '-') {
                    target = target == &s.off ? &s.conflict : &s.off;
                } else if (*r == '?') {
                    target = &s.requires_any;
                } else {
                    *target |= t.bit(static_cast<unsigned char>(*r));
                }
            }
        }
    }
    va_end(ap);

    // getopt_long keeps hidden state between calls; optind 0 resets it.
    optind = 0;
    int c;
    while ((c = getopt_long(argc, argv, optstr, long_opts, nullptr)) != -1) {
        if (c == 0)
            continue; // a long option that stored into its own flag
        opt_slot *s = t.find(c);
        if (!s || c == '?' || c == ':')
            die_with_usage();
        apply_option(*s, mask, fatal_conflicts, optarg);
    }
    if (rest_are_options) {
        for (int i = optind; i < argc; i++) {
            while (*argv[i]) {
                opt_slot *s = t.find(static_cast<unsigned char>(*argv[i]));
                if (!s)
                    die_with_usage();
                argv[i]++;
                apply_option(*s, mask, fatal_conflicts, nullptr);
            }
        }
    }

    for (int i = 0; i < t.count; i++)
        if (t.slot[i].requires_any && (mask & t.slot[i].own) && !(mask & t.slot[i].requires_any))
            die_with_usage();
    if (at_least_one && !(mask & at_least_one))
        die_with_usage();
    int rest = argc - optind;
    if (rest < min_args || (max_args >= 0 && rest > max_args))
        die_with_usage();

    last_opt_mask = mask;
    return mask;
}
