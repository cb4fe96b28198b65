// String, path and terminal helpers.
#include "common/common.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

char *skip_whitespace(const char *s)
{
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        s++;
    return const_cast<char *>(s);
}

char *skip_non_whitespace(const char *s)
{
    while (*s && *s != ' ' && !(*s >= '\t' && *s <= '\r'))
        s++;
    return const_cast<char *>(s);
}

char *ends_with_char(const char *s, int c)
{
    if (!s || !*s)
        return nullptr;
    const char *last = s + strlen(s) - 1;
    return *last == c ? const_cast<char *>(last) : nullptr;
}

void copy_bounded(char *dst, const char *src, size_t size)
{
    if (!size)
        return;
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void chomp(char *s)
{
    if (char *nl = ends_with_char(s, '\n'))
        *nl = '\0';
}

int index_in_list(const char *const *list, const char *s)
{
    for (int i = 0; list[i]; i++)
        if (!strcmp(list[i], s))
            return i;
    return -1;
}

int index_in_prefix_list(const char *const *list, const char *s)
{
    size_t n = strlen(s);
    if (!n)
        return -1;
    for (int i = 0; list[i]; i++)
        if (!strncmp(list[i], s, n))
            return i;
    return -1;
}

char *concat_path(const char *dir, const char *name)
{
    if (!dir)
        dir = "";
    while (*name == '/')
        name++;
    const char *sep = ends_with_char(dir, '/') ? "" : "/";
    return xasprintf("%s%s%s", dir, sep, name);
}

char *concat_subpath(const char *dir, const char *name)
{
    if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])))
        return nullptr;
    return concat_path(dir, name);
}

char *last_path_component(char *path)
{
    char *end = path + strlen(path);
    while (end > path && end[-1] == '/')
        end--;
    if (end == path) {
        // Empty, or nothing but slashes: "" stays "", "///" gives "/".
        if (*path)
            path[1] = '\0';
        return path;
    }
    *end = '\0';
    char *start = end;
    while (start > path && start[-1] != '/')
        start--;
    return start;
}

bool ask_confirmation()
{
    int c;
    while ((c = getchar()) == ' ' || c == '\t') {
    }
    bool yes = c == 'y' || c == 'Y';
    while (c != '\n' && c != EOF)
        c = getchar();
    return yes;
}

int get_terminal_size(int fd, unsigned *columns, unsigned *rows)
{
    winsize w{};
    int r = ioctl(fd, TIOCGWINSZ, &w);
    unsigned cols = w.ws_col, lines = w.ws_row;
    auto from_env = [](const char *name) -> unsigned {
        const char *s = getenv(name);
        return s ? unsigned(strtoul(s, nullptr, 10)) : 0;
    };
    if (!cols)
        cols = from_env("COLUMNS");
    if (!lines)
        lines = from_env("LINES");
    if (cols < 2 || cols > 29999)
        cols = 80;
    if (lines < 2 || lines > 29999)
        lines = 24;
    if (columns)
        *columns = cols;
    if (rows)
        *rows = lines;
    return r;
}
