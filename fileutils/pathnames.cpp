// basename, dirname and length: small string operations on their operands.
// All three run in-process (nofork): they only read their arguments (which
// the caller shares) and write to standard output.
#include "common/common.h"

namespace {

// The last component of a path: [*start, *end) without trailing slashes;
// "/" for a path of slashes only.
void last_component(const char *path, const char **start, const char **end)
{
    const char *e = path + strlen(path);
    while (e > path + 1 && e[-1] == '/')
        e--;
    const char *s = e;
    while (s > path && s[-1] != '/')
        s--;
    if (e - path == 1 && *path == '/')
        s = path;
    *start = s;
    *end = e;
}

} // namespace

int basename_main(int argc, char **argv)
{
    const char *suffix = nullptr;
    static const struct option basename_longs[] = {
        {"multiple", 0, nullptr, 'a'}, {"suffix", 1, nullptr, 's'}, {"zero", 0, nullptr, 'z'}, {nullptr, 0, nullptr, 0}};
    long_opts = basename_longs;
    opt_rules = "-1";
    uint32_t opt = parse_opts(argc, argv, "+as:z", &suffix);
    bool multiple = opt & 3;
    char eol = (opt & 4) ? '\0' : '\n';
    argv += optind;
    argc -= optind;
    if (!multiple) {
        if (argc > 2)
            die_with_usage();
        suffix = argc == 2 ? argv[1] : nullptr;
        argc = 1;
    }
    for (int i = 0; i < argc; i++) {
        const char *s, *e;
        last_component(argv[i], &s, &e);
        // The suffix goes only when something is left of the name.
        if (suffix && *s != '/') {
            size_t n = strlen(suffix);
            if (size_t(e - s) > n && !memcmp(e - n, suffix, n))
                e -= n;
        }
        fwrite(s, 1, size_t(e - s), stdout);
        putchar(eol);
    }
    fflush_stdout_or_die();
    return 0;
}

int dirname_main(int argc, char **argv)
{
    static const struct option dirname_longs[] = {{"zero", 0, nullptr, 'z'}, {nullptr, 0, nullptr, 0}};
    long_opts = dirname_longs;
    opt_rules = "-1";
    uint32_t opt = parse_opts(argc, argv, "z");
    char eol = (opt & 1) ? '\0' : '\n';
    for (char **p = argv + optind; *p; p++) {
        const char *path = *p, *s, *e;
        last_component(path, &s, &e);
        // What is left of the last component, without its trailing slashes.
        const char *d = s;
        while (d > path + 1 && d[-1] == '/')
            d--;
        if (d == path)
            fputs(*path == '/' ? (path[1] == '/' && path[2] != '/' && s != path ? "//" : "/") : ".", stdout);
        else
            fwrite(path, 1, size_t(d - path), stdout);
        putchar(eol);
    }
    fflush_stdout_or_die();
    return 0;
}

int length_main(int argc, char **argv)
{
    if (argc != 2)
        die_with_usage();
    printf("%zu\n", strlen(argv[1]));
    fflush_stdout_or_die();
    return 0;
}
