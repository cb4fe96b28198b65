// Stands in for the other users of plugmon's table (the mount helper and
// the TV application) in the tests: it derives the key on its own and
// reads or writes the raw segment bytes.
//   shm_peer dump               the 912 bytes as hexadecimal, one line
//   shm_peer poke OFFSET HEX    writes bytes at OFFSET
//   shm_peer create SIZE MODE   creates the segment first (MODE in octal)
//   shm_peer stat               "size SIZE mode MODE" of the segment
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

constexpr size_t TABLE_SIZE = 912;

int fail(const char *what)
{
    fprintf(stderr, "shm_peer: %s: %s\n", what, strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    key_t key = ftok("/sbin/usb_mount", 1);
    if (key == -1)
        return fail("ftok");
    const char *cmd = argv[1];
    if (!strcmp(cmd, "create") && argc == 4) {
        size_t size = strtoul(argv[2], nullptr, 10);
        int mode = int(strtol(argv[3], nullptr, 8));
        return shmget(key, size, IPC_CREAT | IPC_EXCL | mode) < 0 ? fail("shmget") : 0;
    }
    int id = shmget(key, 0, 0);
    if (id < 0)
        return fail("shmget");
    if (!strcmp(cmd, "stat")) {
        shmid_ds ds;
        if (shmctl(id, IPC_STAT, &ds) < 0)
            return fail("shmctl");
        printf("size %zu mode %o\n", size_t(ds.shm_segsz), unsigned(ds.shm_perm.mode & 0777));
        return 0;
    }
    auto *p = static_cast<unsigned char *>(shmat(id, nullptr, 0));
    if (p == reinterpret_cast<unsigned char *>(-1))
        return fail("shmat");
    if (!strcmp(cmd, "dump") && argc == 2) {
        for (size_t i = 0; i < TABLE_SIZE; i++)
            printf("%02x", p[i]);
        putchar('\n');
        return 0;
    }
    if (!strcmp(cmd, "poke") && argc == 4) {
        size_t off = strtoul(argv[2], nullptr, 10);
        const char *hex = argv[3];
        size_t n = strlen(hex) / 2;
        if (off + n > TABLE_SIZE)
            return 2;
        for (size_t i = 0; i < n; i++) {
            char byte[3] = {hex[2 * i], hex[2 * i + 1], 0};
            p[off + i] = (unsigned char)strtoul(byte, nullptr, 16);
        }
        return 0;
    }
    return 2;
}
