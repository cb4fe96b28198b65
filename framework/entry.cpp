// Process entry: the name the program was started under picks the applet.
#include "common/common.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

// What the program links in place of larger run-time parts it never needs.
//
// An exception that nothing catches ends the program here. The run time's
// own handler would name the exception's type, which brings in the whole
// C++ name demangler.
namespace __gnu_cxx {
[[noreturn]] void __verbose_terminate_handler()
{
    static const char text[] = ": internal error: an exception was not caught\n";
    if (applet_name)
        (void)!write(2, applet_name, strlen(applet_name));
    (void)!write(2, text, sizeof text - 1);
    abort();
}
} // namespace __gnu_cxx

// The C library's own messages (a failed assertion in the library, the
// option scanner) go through a printer that also serves wide-character
// streams and so brings in the wide printf; this program has none.
extern "C" int __vfxprintf(FILE *f, const char *fmt, va_list ap)
{
    return vfprintf(f ? f : stderr, fmt, ap);
}
extern "C" int __fxprintf(FILE *f, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = __vfxprintf(f, fmt, ap);
    va_end(ap);
    return n;
}
extern "C" int __fxprintf_nocancel(FILE *f, const char *fmt, ...) __attribute__((alias("__fxprintf")));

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
    // The locale is taken from the environment category by category, by
    // the applets that use one (use_locale): each is a file to read.

    if (!argv[0]) {
        static char *fallback[] = {const_cast<char *>("kovanix"), nullptr};
        argv = fallback;
    }
    run_applet_named(applet_name, argv);
    die_with_error("applet not found");
}
