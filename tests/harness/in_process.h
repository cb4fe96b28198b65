// White-box helpers: call a library routine that may take the die path,
// the way an in-process applet run does, and get its status back.
#pragma once
#include "common/common.h"

#include <dirent.h>
#include <string>
#include <vector>

// Runs f with die paths throwing; returns -1 when f returned normally,
// else the exit status the die path carried (0 for the -2222 marker).
template <typename F>
int guarded(F f, const char *applet = "true")
{
    int saved_delay = die_delay;
    die_delay = -1;
    current_applet = find_applet(applet);
    applet_name = applet;
    int status = -1;
    try {
        f();
    } catch (const applet_unwind &u) {
        status = u.status == UNWIND_STATUS_ZERO ? 0 : u.status;
    }
    die_delay = saved_delay;
    return status;
}

// A mutable argument vector, as main() receives one.
struct arg_vector {
    std::vector<std::string> store;
    std::vector<char *> ptrs;
    explicit arg_vector(std::vector<std::string> a) : store(std::move(a))
    {
        for (auto &s : store)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return int(store.size()); }
    char **argv() { return ptrs.data(); }
};

// The number of descriptors this process holds (with the one reading the
// list), to check that an in-process run closed what it opened.
inline int open_descriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d))
        n++;
    closedir(d);
    return n;
}
