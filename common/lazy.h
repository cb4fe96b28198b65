// A program-wide object made in place on first use and never destroyed,
// so that the applets that never touch it pay nothing for it at start or
// exit. Its storage is zero until then, so it costs no file space.
#pragma once

#include <new>

template <class T> struct lazy {
    T *p = nullptr;
    alignas(T) unsigned char storage[sizeof(T)] = {};
    T &get()
    {
        if (!p) [[unlikely]]
            p = new (storage) T();
        return *p;
    }
    T *operator->() { return &get(); }
    T &operator*() { return get(); }
    operator T &() { return get(); }
};
