// Symbolic and octal file modes, as chmod, mkdir and install take them.
#include "common/common.h"

#include <sys/stat.h>

namespace {

mode_t widen(mode_t bits)
{
    mode_t r = 0;
    if (bits & 0444)
        r |= 0444;
    if (bits & 0222)
        r |= 0222;
    if (bits & 0111)
        r |= 0111;
    return r;
}

} // namespace

bool parse_mode(const char *s, mode_t *current)
{
    mode_t mode = *current;
    if (!*s)
        return false; // no mode at all
    if (*s >= '0' && *s <= '7') {
        mode_t v = 0;
        for (; *s; s++) {
            if (*s < '0' || *s > '7')
                return false;
            v = v * 8 + mode_t(*s - '0');
            if (v > 07777)
                return false;
        }
        *current = v;
        return true;
    }

    while (*s) {
        if (*s == ',') {
            s++;
            continue;
        }
        mode_t who = 0;
        for (;; s++) {
            if (*s == 'a')
                who |= 07777;
            else if (*s == 'u')
                who |= 04700;
            else if (*s == 'g')
                who |= 02070;
            else if (*s == 'o')
                who |= 0007;
            else
                break;
        }
        if (!*s || *s == ',')
            return false; // who letters without an operation
        while (*s && *s != ',') {
            char op = *s++;
            if (op != '+' && op != '-' && op != '=')
                return false;
            mode_t before = mode; // what u, g, o and X copy from
            if (op == '=')
                mode &= who ? ~who : ~mode_t(07777);
            mode_t bits = 0;
            if (*s == 'u' || *s == 'g' || *s == 'o') {
                mode_t cls = *s == 'u' ? 0700 : *s == 'g' ? 0070 : 0007;
                bits = widen(before & 0777 & cls);
                s++;
            } else {
                for (;; s++) {
                    if (*s == 'r')
                        bits |= 0444;
                    else if (*s == 'w')
                        bits |= 0222;
                    else if (*s == 'x')
                        bits |= 0111;
                    else if (*s == 'X') {
                        if (S_ISDIR(before) || (before & 0111))
                            bits |= 0111;
                    } else if (*s == 's')
                        bits |= 06000;
                    else if (*s == 't')
                        bits |= 01000;
                    else
                        break;
                }
            }
            mode_t mask = who;
            if (!mask) {
                mode_t u = umask(0);
                umask(u);
                mask = ~u;
            }
            bits &= mask;
            if (op == '-')
                mode &= ~bits;
            else
                mode |= bits;
        }
    }
    *current = mode;
    return true;
}
