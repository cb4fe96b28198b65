// Archives and compression: the archive reader, the stream codecs and the
// per-file driver of the gzip family.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "common/str_list.h"

// ---- Archive reader ----

// One stored piece of a sparse member: `length` bytes at `offset`.
struct sparse_piece {
    uint64_t offset, length;
};

// One member's header, overwritten for each member. The strings belong to
// the header reader that filled it.
struct archive_entry {
    char *name;        // nullptr: no entry
    char *link_target; // symlink target, or for a hard link the earlier member
    uint64_t size;     // data bytes that follow the header
    uint32_t uid, gid;
    uint32_t mode;     // type bits and the twelve permission bits
    int64_t mtime;
    uint64_t device;
    // A sparse member: its data holds these pieces, in order, of a file of
    // real_size bytes; the rest of the file reads as zeros.
    const sparse_piece *sparse;
    size_t sparse_count;
    uint64_t real_size;
};

enum : uint8_t {
    ARCH_RESTORE_MTIME = 0x01,
    ARCH_MAKE_PARENTS = 0x02,
    ARCH_REPLACE_EXISTING = 0x04,
    ARCH_QUIET = 0x08,
    ARCH_ONLY_IF_NEWER = 0x10,
    ARCH_SKIP_OWNER = 0x20,
    ARCH_SKIP_MODE = 0x40,
};

struct archive_reader {
    int (*select)(archive_reader *r);     // 0 accepts the current entry
    str_list *include;
    str_list *exclude;
    str_list *seen;                       // accepted names, newest first
    archive_entry entry;
    void (*on_header)(const archive_entry *e);
    void (*on_data)(archive_reader *r);
    int input_fd;
    uint64_t position;                    // archive bytes consumed so far
    void (*skip)(archive_reader *r, uint64_t amount);
    uint8_t options;
    int failures;                         // objects that could not be created
    // Archive bytes read ahead of the current position (one fixed buffer).
    unsigned char *inbuf;
    size_t in_pos, in_len;
};

archive_reader *new_archive_reader();

int select_all(archive_reader *r);
int select_included(archive_reader *r);
int select_included_not_excluded(archive_reader *r);
str_list *find_pattern(str_list *list, const char *name);
str_list *find_path_pattern(str_list *list, const char *name);

void ignore_header(const archive_entry *e);
void list_entry_name(const archive_entry *e);
void list_entry_verbose(const archive_entry *e);

void skip_entry_data(archive_reader *r);
void extract_to_stdout(archive_reader *r);
void extract_archive(archive_reader *r);
// After the last member: gives the directories extract_archive made their
// final modification times (and modes withheld so their contents could be
// written), which creating their contents has changed meanwhile.
void finish_extraction(archive_reader *r);

void skip_by_seek(archive_reader *r, uint64_t amount);
void skip_by_read(archive_reader *r, uint64_t amount);
void align_input(archive_reader *r, unsigned boundary);
size_t read_input_record(archive_reader *r, void *buf, size_t count);
// Up to `count` archive bytes (fewer only at the end of the input).
size_t read_input(archive_reader *r, void *buf, size_t count);
// Exactly `count` archive bytes to `to` (negative: discarded); fatal when
// the archive ends first or writing fails.
void copy_input(archive_reader *r, int to, uint64_t count);
// Puts bytes read past the reader back in front of its input.
void unread_input(archive_reader *r, const void *buf, size_t count);

// Makes a member name safe to create below the current directory: strips
// leading '/' (reporting it once per run through *warned) and refuses ".."
// components. Returns the cleaned name inside `name`, or nullptr.
const char *safe_member_name(const char *name, bool *warned);
// Whether the directories on the way to `name` are safe to create in: no
// symbolic link this run made, none that leads outside the target.
bool member_path_is_safe(const char *name);

// ---- Decompressors ----

// Reads a compressed stream from `in`, writes the plain bytes to `out`;
// reports its own errors; negative on failure.
using decompressor = int (*)(int in, int out);

// A compressed format: both routines start after the two magic bytes.
struct decompressor_format {
    const char *name;
    unsigned char magic[2];
    int (*read_header)(int fd);    // after the magic; none, or -1 reported
    decompressor decode;           // after the magic (and header); none: not built in
};
// Every format this program can unpack, keyed by its two magic bytes.
extern const decompressor_format decompressor_formats[];
const decompressor_format *find_decompressor(const char *name);
// The format whose magic starts `p` (n bytes), or none.
const decompressor_format *find_decompressor_by_magic(const unsigned char *p, size_t n);

// Runs `d` in a child that reads `in` and writes a pipe; returns the pipe's
// read end and the child's pid.
int start_decompressor(int in, decompressor d, pid_t *child);
// Waits for a child and turns its end into 0 (success) or 1.
int wait_child_status(pid_t pid, const char *what);

// ---- gzip and inflate ----

struct inflate_state;
void skip_gzip_header(int fd);  // fatal on a bad header
int read_gzip_header(int fd);   // -1 after reporting a bad header
// What the last gzip header read held: the stored name (empty when none)
// and modification time.
struct gzip_header_info {
    uint32_t mtime;
    char name[256];
};
extern gzip_header_info last_gzip_header;
// -q of the gzip family: warnings (trailing garbage) are not shown.
extern bool gzip_quiet;
// Inflates one raw deflate stream; 0, or -1 after a reported failure.
int inflate_stream(inflate_state *s, int in, int out);
// Inflates the member whose header was consumed, checks its trailer and
// decodes every member that follows it the same way; 1 when data that is
// no gzip member followed (reported unless gzip_quiet).
int inflate_gzip_member(int in, int out);
int inflate_zip_member(uint64_t compressed_size, int in, int out, uint64_t *bytes_out, uint32_t *crc);
// A whole gzip stream (magic included) from `in` to `out`; 1 after a
// warning.
int gunzip_fd(int in, int out);
// The same for a stream of format f whose magic was read.
int gunzip_after_magic(const decompressor_format *f, int in, int out);

// Reflected CRC-32 over a buffer, sliced eight bytes at a time.
struct crc32_slices {
    uint32_t t[8][256];
};
const crc32_slices *crc32_slice_tables();
uint32_t crc32_update(const crc32_slices *t, uint32_t crc, const unsigned char *p, size_t n);

// ---- bzip2 and LZW ----

// Every bzip2 stream of `in` (one after another) to `out`; 0, or negative
// after a reported failure.
int bzip2_decoder(int in, int out);
// The same when the caller has read the two magic bytes "BZ".
int bzip2_decoder_after_magic(int in, int out);
// A bzip2 stream held in memory into at most out_len bytes: the count
// made, or negative. Reports nothing.
long bzip2_unpack_memory(const void *in, size_t in_len, void *out, size_t out_len);
// The LZW data of a ".Z" file after its magic 0x1f 0x9d; 0 or -1 (reported).
int lzw_decoder(int in, int out);
char *bunzip2_output_name(char *name);

// ---- The per-file driver of gunzip, gzip, bunzip2 ----

enum : uint32_t {
    UNPACK_STDOUT = 0x01,
    UNPACK_FORCE = 0x02,
    UNPACK_VERBOSE = 0x04,
    UNPACK_DECOMPRESS = 0x08,
    UNPACK_TEST = 0x10,
    UNPACK_KEEP = 0x20,     // -k: the input stays
    UNPACK_NAME = 0x40,     // -N: store or restore the name and time
    UNPACK_NO_NAME = 0x80,  // -n: store neither
};
// Choices of the gzip family that the option bits do not carry.
struct unpack_settings {
    const char *suffix;               // -S, or none
    const char *const *try_suffixes;  // tried on an operand that does not exist
    const char *input_name;           // the operand at hand; none for standard input
    bool compressing;                 // names with a compressed suffix are left alone
};
extern unpack_settings unpack_setup;
// Runs `stream` on each operand: 0, 1 after an error, 2 after warnings
// only. A stream returns negative on failure, 1 after a warning.
int unpack_files(char **operands, uint32_t options, char *(*output_name)(char *name),
                 int (*stream)());
char *gunzip_output_name(char *name);
int gunzip_stream();
// The options of the gzip family (GZIP variable first): the UNPACK_ bits;
// -1..-9 set *level, -l sets *list.
uint32_t parse_gzip_options(int argc, char **argv, int *level, bool *list, char ***operands);
// gunzip's run over the operands: listing (-l) or unpacking.
int gunzip_files(char **operands, uint32_t options, bool list);

// ---- tar ----

// The tar header reader: one member (or one skipped block) per call, 0;
// 1 at the end of the archive.
int read_tar_header(archive_reader *r);
// Forgets what the reader kept between members (pending long names and
// extended headers): for a new archive in the same process.
void reset_tar_reader();
