// run_applet_named and the kovanix applet itself: the list of applets,
// --help APPLET and --install [-s].
#include "common/common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static const char notice[] =
    "Copyright (C) the kovanix developers.\n"
    "Licensed under the GNU General Public License, version 2.\n"
    "\n"
    "Usage: kovanix [function [arguments]...]\n"
    "   or: kovanix --install [-s]\n"
    "   or: function [arguments]...\n"
    "\n"
    "\tkovanix is a multi-call program: it runs the function named by its\n"
    "\tfirst argument, or by the name it was started under.\n"
    "\n"
    "Currently defined functions:\n";

[[noreturn]] static void list_applets()
{
    unsigned width;
    get_terminal_size(STDIN_FILENO, &width, nullptr);
    unsigned limit = width > 28 ? width - 28 : 0;
    printf("%s\n%s", kovanix_banner, notice);
    unsigned col = 0;
    for (const applet_record *a = applet_table; a->name; a++) {
        const char *prefix;
        if (col > limit) {
            fputs(",\n", stdout);
            col = 0;
            prefix = "\t";
        } else {
            prefix = col ? ", " : "\t";
        }
        col += unsigned(printf("%s%s", prefix, a->name));
    }
    fputs("\n\n", stdout);
    flush_stdout_and_exit(0);
}

[[noreturn]] static void install_links(bool symbolic)
{
    char *self = xreadlink("/proc/self/exe");
    if (!self)
        exit(1);
    for (const applet_record *a = applet_table; a->name; a++) {
        char *path = concat_path(install_dirs[a->install_dir], a->name);
        int r = symbolic ? symlink(self, path) : link(self, path);
        if (r && errno != EEXIST)
            report_syserror("%s", path);
        free(path);
    }
    exit(0);
}

void run_applet_named(const char *name, char **argv)
{
    current_applet = find_applet(name);
    if (current_applet)
        start_applet(argv);
    if (strncmp(name, "kovanix", 7))
        return;

    if (!argv[1])
        list_applets();
    if (!strcmp(argv[1], "--install"))
        install_links(argv[2] && !strcmp(argv[2], "-s"));
    if (!strcmp(argv[1], "--help")) {
        if (!argv[2])
            list_applets();
        // "kovanix --help ls" behaves as "ls --help"; it prints the text
        // even for test, which reads a lone "--help" as an operand.
        if ((current_applet = find_applet(last_path_component(argv[2])))) {
            applet_name = current_applet->name;
            die_with_usage();
        }
        argv[0] = argv[2];
        argv[1] = const_cast<char *>("--help");
        argv[2] = nullptr;
    } else {
        argv++;
    }
    applet_name = last_path_component(argv[0]);
    run_applet_named(applet_name, argv);
    die_with_error("applet not found");
}
