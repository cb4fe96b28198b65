// Whole-tree operations shared by the file utilities: a recursive walk with
// callbacks, copying, removing and creating directories. Failures are
// reported at once; the routines go on where that makes sense and return
// a failure status at the end. They never end the process.
#pragma once
#include <sys/stat.h>

// File-tree flags of copy_file, remove_file, remove_destination and
// make_directory.
constexpr int FT_PRESERVE = 1;       // keep times, owner and mode
constexpr int FT_DEREFERENCE = 2;    // follow symbolic links of the source; no hard-link keeping
constexpr int FT_RECURSIVE = 4;      // descend into directories; make_directory: create parents
constexpr int FT_FORCE = 8;          // remove: missing files are no error, never ask
constexpr int FT_INTERACTIVE = 16;   // ask before overwriting or removing
constexpr int FT_MAKE_HARDLINK = 32; // hard links instead of copies for non-directories
constexpr int FT_MAKE_SOFTLINK = 64; // symbolic links instead of copies for non-directories

// Walk flags.
constexpr int WALK_RECURSE = 1;
constexpr int WALK_FOLLOW_LINKS = 2;
constexpr int WALK_DEPTH_FIRST = 4;
// File actions of entries that are no directories may get a stat buffer
// holding only the file type (from the directory entry, without a stat).
constexpr int WALK_TYPE_ONLY = 8;

// Results of walk actions: 0 failure, 1 success, 2 skip the directory's
// contents (from a pre-order directory action; counts as success).
constexpr int WALK_FAIL = 0, WALK_OK = 1, WALK_SKIP = 2;

using walk_action = int (*)(const char *path, struct stat *st, void *data, int depth);

bool walk_tree(const char *path, int flags, walk_action file_action, walk_action dir_action,
               void *data, int depth);
int copy_file(const char *source, const char *dest, int flags);        // 0 or -1
int remove_destination(const char *path, int flags);                  // 1 removed, 0 declined, -1
int remove_file(const char *path, int flags);                         // 0 or -1
int make_directory(char *path, long mode, int flags);                 // 0 or -1; mode -1: default
bool is_directory(const char *path, bool follow_links, struct stat *st);
