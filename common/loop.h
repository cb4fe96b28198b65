// Loop devices: binding files to /dev/loopN block devices (mount, losetup).
#pragma once
#include <cstdint>
#include <linux/loop.h>

// Flags of loop_attach.
enum : unsigned {
    LOOP_READ_ONLY = 1, // bind read-only even when the file could be written
    LOOP_AUTOCLEAR = 2, // the kernel releases the device at its last close
};

// Binds file at offset to *device; when *device is none, to a device
// already bound to the same file (device and inode) and offset, else to a
// free one, whose name (malloc) is then stored in *device. held, when
// given, receives the device's open descriptor for the caller to close
// (with LOOP_AUTOCLEAR the binding ends at that close unless the device
// is in use by then). Returns 0 bound read-write, 1 read-only, or a
// negative errno.
int loop_attach(char **device, const char *file, uint64_t offset, unsigned flags, int *held = nullptr);
// Clears the device's binding: the request's result (0, or -1 with errno),
// 1 when the device cannot be opened.
int loop_detach(const char *device);
// Clears the device's autoclear flag: it stays bound after its last close.
void loop_keep(const char *device);
// "OFFSET FILE" (malloc) of a bound device, or none with errno set
// (ENXIO: not bound).
char *loop_query(const char *device);
// The status of a loop device: 0, or a negative errno (-ENXIO: not bound,
// -ENOTTY: no loop device).
int loop_status(const char *device, struct loop_info64 *info);
// The first free loop device (malloc), or none with errno set.
char *loop_free_device();
// Calls f(path) for every /dev/loopN that exists, in directory order.
void loop_each_device(void (*f)(const char *path, void *arg), void *arg);
