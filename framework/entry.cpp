// Process entry: the name the program was started under picks the applet.
#include "common/common.h"

#include <clocale>
#include <cstring>
#include <new>
#include <unistd.h>

int main(int, char **argv)
{
    const char *name = argv[0] ? argv[0] : "kovanix";
    if (*name == '-')
        name++; // "-sh": a login shell
    if (const char *slash = strrchr(name, '/'))
        name = slash + 1;
    applet_name = name;
    // Containers that cannot grow end the applet like every other
    // allocation failure: "memory exhausted", not an abort.
    std::set_new_handler(die_memory_exhausted);

    read_privilege_config();
    if (getpid() != 1)
        setlocale(LC_ALL, "");

    if (!argv[0]) {
        static char *fallback[] = {const_cast<char *>("kovanix"), nullptr};
        argv = fallback;
    }
    run_applet_named(applet_name, argv);
    die_with_error("applet not found");
}
