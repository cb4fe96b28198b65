// A program-wide object made on first use and never destroyed, so that
// the applets that never touch it pay nothing for it at start or exit.
#pragma once

template <class T> struct lazy {
    T *p;
    T &get()
    {
        if (!p) [[unlikely]]
            p = new T();
        return *p;
    }
    T *operator->() { return &get(); }
    T &operator*() { return get(); }
    operator T &() { return get(); }
};
