// plugmon: keeps the table of attached USB mass-storage disks and their
// partitions in a System V shared-memory segment. The hot-plug machinery
// starts it once per event (and once at boot as "coldplug"); the mount
// helper at /sbin/usb_mount and the TV application attach to the same
// segment and act on the command words set here.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

// The table layout is shared with programs outside this source tree: every
// offset below is fixed. Integers are in the machine's byte order.
struct partition_entry {
    int32_t mount_status; // written by the other parties
    int32_t command;      // CMD_ADDED or CMD_REMOVED; 0 = never set
    int32_t reserved;
    char name[8];
};

struct disk_record {
    int32_t status; // written by the other parties
    char name[8];
    char vendor[20];
    char product[20];
    partition_entry entries[5]; // 0: the whole disk, 1 to 4: its partitions
};

constexpr int DISK_COUNT = 6; // sda to sdf
constexpr int ENTRY_COUNT = 5;

struct usb_table {
    disk_record disks[DISK_COUNT];
};

static_assert(sizeof(partition_entry) == 20);
static_assert(offsetof(partition_entry, command) == 4);
static_assert(offsetof(partition_entry, name) == 12);
static_assert(offsetof(disk_record, name) == 4);
static_assert(offsetof(disk_record, vendor) == 12);
static_assert(offsetof(disk_record, product) == 32);
static_assert(offsetof(disk_record, entries) == 52);
static_assert(sizeof(disk_record) == 152);
static_assert(sizeof(usb_table) == 912);

constexpr int32_t CMD_ADDED = 10;
constexpr int32_t CMD_REMOVED = 20;

// Read and write for the creator's user and group only. The mount helper
// acts on what it finds in the table, so a user outside that group must
// not be able to forge entries; the helper and the TV application run as
// root or in the creator's group.
constexpr int SEGMENT_MODE = 0660;

const char KEY_PATH[] = "/sbin/usb_mount";
constexpr int KEY_ID = 1;

// Each update is a store of one whole 32-bit word: instances running at
// once and readers see a word either before or after it, with no lock.
void set_command(partition_entry &e, int32_t cmd)
{
    std::atomic_ref<int32_t>(e.command).store(cmd, std::memory_order_relaxed);
}

int32_t load(int32_t &word)
{
    return std::atomic_ref<int32_t>(word).load(std::memory_order_relaxed);
}

// Creates the segment, or attaches the one that exists. A missing key file
// (ftok failing) is the same failure as a segment that cannot be made.
usb_table *attach_table()
{
    key_t key = ftok(KEY_PATH, KEY_ID);
    int id = -1;
    if (key != -1) {
        id = shmget(key, sizeof(usb_table), IPC_CREAT | IPC_EXCL | SEGMENT_MODE);
        // Asking for the full size refuses an existing segment that is
        // smaller than the table.
        if (id < 0)
            id = shmget(key, sizeof(usb_table), 0);
    }
    if (id < 0) {
        printf("%s:Shared Memory Make Fail!!\n", "plugmon");
        return nullptr;
    }
    void *p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1)) {
        fputs("Shared Memory Attach Fail!!\n", stdout);
        return nullptr;
    }
    return static_cast<usb_table *>(p);
}

struct target {
    int disk;  // 0 to 5
    int entry; // 0 (whole disk) to 4
};

// "sdb" or "sdb1" names disk 1 by its third character; the partition
// argument names the whole disk with three characters, partition N with a
// fourth character N. Anything that addresses no entry of the table is
// refused before the segment is touched.
bool parse_target(const char *disk_arg, const char *part_arg, target &t)
{
    if (strlen(disk_arg) < 3 || disk_arg[2] < 'a' || disk_arg[2] >= 'a' + DISK_COUNT) {
        printf("plugmon: disk \"%s\" is not one of sda to sdf\n", disk_arg);
        return false;
    }
    t.disk = disk_arg[2] - 'a';
    size_t len = strlen(part_arg);
    if (len == 3) {
        t.entry = 0;
    } else if (len == 4 && part_arg[3] >= '0' && part_arg[3] < '0' + ENTRY_COUNT) {
        t.entry = part_arg[3] - '0';
    } else {
        printf("plugmon: partition \"%s\" is neither a disk name nor partition 0 to 4 of one\n",
               part_arg);
        return false;
    }
    return true;
}

void print_table(usb_table &table)
{
    // Texts are written by other programs: never read past their fields,
    // even when one is not NUL-terminated.
    for (int i = 0; i < DISK_COUNT; i++) {
        disk_record &d = table.disks[i];
        printf("DEVICE \"%2d\", status : %d, dev \"%.*s\", vendor \"%.*s\", product \"%.*s\"\n", i,
               load(d.status), int(sizeof d.name), d.name, int(sizeof d.vendor), d.vendor,
               int(sizeof d.product), d.product);
        for (auto &e : d.entries)
            printf("\t\tMOUNT status : %d, partition \"%.*s\" cmd : %d\n", load(e.mount_status),
                   int(sizeof e.name), e.name, load(e.command));
    }
}

bool can_open(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Marks what the kernel shows as present; absent disks keep their entries.
void scan_present(usb_table &table)
{
    char path[64];
    for (int i = 0; i < DISK_COUNT; i++) {
        char c = char('a' + i);
        disk_record &d = table.disks[i];
        snprintf(path, sizeof path, "/sys/block/sd%c/device/vendor", c);
        if (can_open(path))
            set_command(d.entries[0], CMD_ADDED);
        for (int n = 1; n < ENTRY_COUNT; n++) {
            snprintf(path, sizeof path, "/sys/block/sd%c/sd%c%d/size", c, c, n);
            if (can_open(path))
                set_command(d.entries[n], CMD_ADDED);
        }
    }
}

void mark_added(usb_table &table, target t)
{
    disk_record &d = table.disks[t.disk];
    set_command(d.entries[t.entry], CMD_ADDED);
    if (t.entry > 0) {
        printf("ADD sd%c%d\n", 'a' + t.disk, t.entry);
        set_command(d.entries[0], CMD_ADDED);
    }
}

void mark_removed(usb_table &table, target t)
{
    disk_record &d = table.disks[t.disk];
    if (t.entry == 0) {
        printf("DELETE ALL sd%c\n", 'a' + t.disk);
        for (auto &e : d.entries)
            set_command(e, CMD_REMOVED);
    } else {
        set_command(d.entries[t.entry], CMD_REMOVED);
    }
}

} // namespace

// plugmon WORD DISK PARTITION: WORD is "debug", "coldplug", "add" or any
// other word for a removal. The segment outlives the program; its exit
// detaches it.
int main(int argc, char **argv)
{
    if (argc != 4) {
        fputs("Wrong Argument!!\n", stdout);
        return 255;
    }
    const char *word = argv[1];
    bool debug = strcmp(word, "debug") == 0;
    bool coldplug = strcmp(word, "coldplug") == 0;
    target t{};
    if (!debug && !coldplug && !parse_target(argv[2], argv[3], t))
        return 255;

    usb_table *table = attach_table();
    if (!table)
        return 255;
    if (debug)
        print_table(*table);
    else if (coldplug)
        scan_present(*table);
    else if (strcmp(word, "add") == 0)
        mark_added(*table, t);
    else
        mark_removed(*table, t);
    return 0;
}
