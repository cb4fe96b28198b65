// The applet table and the ways one applet starts another.
#pragma once
#include <cstdint>

using applet_entry = int (*)(int argc, char **argv);

struct applet_record {
    const char *name;
    applet_entry entry;
    uint8_t install_dir; // index into install_dirs
    uint8_t suid_rule;   // 0 drop privileges, 1 keep them, 2 require root
    uint8_t noexec;      // may run in a forked child without a new exec
    uint8_t nofork;      // may run inside the calling process
};

// Generated from framework/applets.list: sorted by strcmp, ended by an
// all-zero record.
extern const applet_record applet_table[];
extern const unsigned applet_count;
// The usage texts, one per applet in table order, each ended by NUL (0x08
// first: no text), packed with bzip2; usage_texts_size is their unpacked size.
extern const unsigned char usage_texts_packed[];
extern const unsigned usage_packed_size, usage_texts_size;
extern const char *const install_dirs[5];

extern const char *applet_name;
extern const applet_record *current_applet;
extern const char kovanix_banner[];

const applet_record *find_applet(const char *name);
void run_applet_named(const char *name, char **argv);
[[noreturn]] void start_applet(char **argv);
[[noreturn]] void die_with_usage();
int exec_by_name(const char *name, char **argv);
int run_applet_in_process(const applet_record *a, char **argv);

// The real user id recorded at start-up, before any privilege change.
extern unsigned startup_real_uid;

// The privilege file: read at start-up (records startup_real_uid first);
// once active, it decides instead of the table's suid_rule.
void read_privilege_config();
bool privilege_config_active();
void apply_privilege_config(const applet_record *a);
