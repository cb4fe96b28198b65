// Finding and starting applets, usage texts, and in-process runs.
#include "archive/archive.h"
#include "common/common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int test_main(int argc, char **argv);

const char *applet_name = "kovanix";
const applet_record *current_applet;
unsigned startup_real_uid;
const char kovanix_banner[] = "Kovanix v1.6.0";
const char *const install_dirs[5] = {"", "/bin", "/sbin", "/usr/bin", "/usr/sbin"};

const applet_record *find_applet(const char *name)
{
    unsigned lo = 0, hi = applet_count;
    while (lo < hi) {
        unsigned mid = (lo + hi) / 2;
        int c = strcmp(name, applet_table[mid].name);
        if (c == 0)
            return &applet_table[mid];
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

void die_with_usage()
{
    if (current_applet) {
        fflush(stdout);
        // The texts are unpacked for this one message.
        char *texts = static_cast<char *>(malloc(usage_texts_size));
        long n = texts ? bzip2_unpack_memory(usage_texts_packed, usage_packed_size, texts, usage_texts_size)
                       : -1;
        const char *text = n == long(usage_texts_size) ? texts : nullptr;
        for (auto *r = applet_table; text && r != current_applet; r++) {
            const char *nul = static_cast<const char *>(memchr(text, 0, size_t(texts + n - text)));
            text = nul && nul + 1 < texts + n ? nul + 1 : nullptr;
        }
        if (!text)
            fprintf(stderr, "%s\n\nUsage: %s (no usage text: it cannot be unpacked)\n\n", kovanix_banner,
                    current_applet->name);
        else if (*text == '\b')
            fprintf(stderr, "%s\n\nNo help available.\n\n", kovanix_banner);
        else
            fprintf(stderr, "%s\n\nUsage: %s %s\n\n", kovanix_banner, current_applet->name, text);
        free(texts);
    }
    die_silently();
}

// The privilege step: only for a real user other than root.
static void apply_privilege_rule(const applet_record *a)
{
    if (startup_real_uid == 0)
        return;
    if (privilege_config_active()) {
        apply_privilege_config(a);
        return;
    }
    if (a->suid_rule == 2) {
        if (geteuid() != 0)
            die_with_error("applet requires root privileges!");
    } else if (a->suid_rule == 0) {
        xsetgid(getgid());
        xsetuid(getuid());
    }
}

static int count_args(char **argv)
{
    int n = 0;
    while (argv[n])
        n++;
    return n;
}

// State that each applet start resets; the mended part is the option
// globals, which an earlier applet of the same process may have left.
static void reset_applet_state()
{
    optind = 1;
    fatal_exit_code = 1;
    reset_opt_globals();
}

void start_applet(char **argv)
{
    int argc = count_args(argv);
    reset_applet_state();
    applet_name = current_applet->name;
    // (test reads "--help" as a string operand, true)
    if (argc == 2 && !strcmp(argv[1], "--help") && current_applet->entry != test_main)
        die_with_usage();
    apply_privilege_rule(current_applet);
    exit(current_applet->entry(argc, argv));
}

int exec_by_name(const char *name, char **argv)
{
    if (find_applet(name))
        execv("/proc/self/exe", argv);
    else
        execvp(name, argv);
    return -1;
}

int run_applet_in_process(const applet_record *a, char **argv)
{
    // The caller's context, put back whatever way the applet ends.
    struct saved_context {
        const applet_record *applet = current_applet;
        const char *name = applet_name;
        int exit_code = fatal_exit_code;
        uint32_t opt_mask = last_opt_mask;
        int delay = die_delay;
        const char *rules = opt_rules;
        const struct option *longs = long_opts;
        ~saved_context()
        {
            current_applet = applet;
            applet_name = applet ? applet->name : name;
            fatal_exit_code = exit_code;
            last_opt_mask = opt_mask;
            die_delay = delay;
            opt_rules = rules;
            long_opts = longs;
        }
    } saved;

    applet_name = a->name;
    current_applet = a;
    die_delay = -1;
    fatal_exit_code = 1;
    reset_opt_globals();

    int argc = count_args(argv);
    // The applet may reorder its vector; the caller's stays as it was.
    char **copy = static_cast<char **>(xmalloc(sizeof(char *) * size_t(argc + 1)));
    memcpy(copy, argv, sizeof(char *) * size_t(argc + 1));
    int status;
    try {
        status = a->entry(argc, copy);
    } catch (const applet_unwind &u) {
        status = u.status == UNWIND_STATUS_ZERO ? 0 : u.status;
    }
    free(copy);
    return status;
}
