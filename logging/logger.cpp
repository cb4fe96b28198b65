// logger: send a message from the command line, or each line of standard
// input, to the system log.
#include "common/common.h"
#include "logging/logging.h"

#include <cstring>
#include <pwd.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// A name of the table (any case) or a decimal number; -1 when neither.
int decode(const char *text, const syslog_code *table, unsigned count)
{
    if (*text >= '0' && *text <= '9')
        return atoi(text);
    for (unsigned i = 0; i < count; i++)
        if (!strcasecmp(text, table[i].name))
            return table[i].value;
    return -1;
}

// "facility.level" or "level".
int decode_priority(const char *text)
{
    // A level alone is of facility user (the C library would send kern).
    int facility = LOG_USER;
    const char *level = text;
    if (const char *dot = strchr(text, '.')) {
        char *name = xstrndup(text, size_t(dot - text));
        facility = decode(name, facility_names, 22);
        if (facility < 0)
            die_with_error("unknown %s name: %s", "facility", name);
        level = dot + 1;
    }
    int value = decode(level, priority_names, 12);
    if (value < 0)
        die_with_error("unknown %s name: %s", "priority", text);
    return facility | value;
}

} // namespace

int logger_main(int argc, char **argv)
{
    const char *prio = nullptr, *tag = nullptr;
    unsigned opt = parse_opts(argc, argv, "p:st:", &prio, &tag);
    int pri = prio ? decode_priority(prio) : LOG_USER | LOG_NOTICE;
    if (!tag) {
        struct passwd *pw = getpwuid(geteuid());
        tag = pw ? xstrdup(pw->pw_name) : nullptr;
    }
    openlog(tag, opt & 2 ? LOG_PERROR : 0, 0);
    argv += optind;
    if (*argv) {
        size_t n = 0;
        for (char **a = argv; *a; a++)
            n += strlen(*a) + 1;
        char *msg = static_cast<char *>(xmalloc(n)), *q = msg;
        for (char **a = argv; *a; a++) {
            q = stpcpy(q, *a);
            *q++ = ' ';
        }
        q[-1] = '\0';
        syslog(pri, "%s", msg);
    } else {
        char buf[8192];
        while (fgets(buf, sizeof buf, stdin)) {
            chomp(buf);
            if (*buf)
                syslog(pri, "%s", buf);
        }
    }
    closelog();
    return 0;
}
