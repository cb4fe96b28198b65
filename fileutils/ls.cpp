// ls: lists files and directories in columns, one per line or in the long
// form; everything it shows is chosen by one flag word built from the
// options through a table.
#include "common/common.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

enum : uint64_t {
    LS_INODE = 0x1,
    LS_BLOCKS = 0x2,
    LS_MODE = 0x4,
    LS_NLINK = 0x8,
    LS_ID_NAME = 0x10,
    LS_ID_NUMBER = 0x20,
    LS_SIZE = 0x80,
    LS_DATE = 0x200,
    LS_FULL_TIME = 0x400,
    LS_NAME = 0x800,
    LS_LINK_TARGET = 0x1000,
    LS_TYPE_DIR = 0x2000,
    LS_TYPE_ALL = 0x4000,
    LS_HEADER = 0x8000,
    LS_DOT = 0x10000,
    LS_DOTDOT = 0x20000,
    LS_DIR_AS_FILE = 0x40000,
    LS_RECURSE = 0x80000,
    LS_ACROSS = 0x100000,
    LS_STYLE = 0x600000,
    LS_STYLE_COLUMNS = 0x200000,
    LS_STYLE_LONG = 0x400000,
    LS_STYLE_SINGLE = 0x600000,
    LS_CTIME = 0x800000,
    LS_ATIME = 0x1000000,
    LS_TIME_KIND = LS_CTIME | LS_ATIME,
    LS_FOLLOW = 0x2000000,
    LS_HUMAN = 0x4000000,
    LS_REVERSE = 0x8000000,
    LS_SORT = 0x70000000,
    // Beyond the first word: the options added to the table's set.
    LS_HIDE_CONTROL = 0x100000000, // show what a terminal would act on as '?'
    LS_COMMAS = 0x200000000,       // names across, separated by ", "
    LS_NO_GROUP = 0x400000000,     // the long form without the group
    LS_UNSORTED = 0x800000000,     // directory order
    LS_FOLLOW_ARGS = 0x1000000000, // follow links named as arguments
};
constexpr int SORT_SHIFT = 28;
enum { SORT_NAME, SORT_SIZE, SORT_ATIME, SORT_CTIME, SORT_MTIME, SORT_NONE = 7 };

// What each letter of the option string does to the flag word, in the
// order of the string.
struct option_effect {
    uint64_t clears, sets;
};
constexpr const char ls_options[] = "Cadil1gnsxAkcetuSXrvFpLRhT:w:qmofH";
constexpr option_effect ls_effects[] = {
    {LS_STYLE, 0x200800},             // C
    {0, LS_DOT | LS_DOTDOT},          // a
    {0, LS_DIR_AS_FILE},              // d
    {0, LS_INODE},                    // i
    {LS_STYLE, 0x401A9C},             // l
    {LS_STYLE, 0x600800},             // 1
    {0, 0},                           // g
    {0, LS_ID_NUMBER},                // n
    {0, LS_BLOCKS},                   // s
    {0x1F8000, LS_ACROSS},            // x
    {0, LS_DOT},                      // A
    {0, 0},                           // k
    {LS_SORT | LS_TIME_KIND, 0x30800000}, // c
    {0, LS_FULL_TIME},                // e
    {LS_SORT, 0x40000000},            // t
    {LS_SORT | LS_TIME_KIND, 0x21000000}, // u
    {LS_SORT, 0x10000000},            // S
    {LS_SORT, 0x60000000},            // X
    {0, LS_REVERSE},                  // r
    {LS_SORT, 0x50000000},            // v
    {0, LS_TYPE_DIR | LS_TYPE_ALL},   // F
    {0, LS_TYPE_DIR},                 // p
    {0, LS_FOLLOW},                   // L
    {0, LS_RECURSE},                  // R
    {0, LS_HUMAN},                    // h
    {0, 0},                           // T
    {0, 0},                           // w
    {0, LS_HIDE_CONTROL},             // q
    {LS_STYLE, LS_COMMAS | LS_NAME},  // m
    {LS_STYLE, 0x401A9C | LS_NO_GROUP}, // o
    {0, LS_DOT | LS_DOTDOT | LS_UNSORTED}, // f
    {0, LS_FOLLOW_ARGS},              // H
};
constexpr int OPT_T = 25, OPT_w = 26, OPT_color = int(sizeof ls_effects / sizeof ls_effects[0]);
constexpr int COLOR_VAL = 0x100;
const struct option ls_long_options[] = {
    {"color", optional_argument, nullptr, COLOR_VAL},
    {nullptr, 0, nullptr, 0},
};

struct ls_entry {
    std::string name;  // as found, for sorting
    std::string shown; // as shown
    std::string path;  // to examine it again
    struct stat st;
    size_t width = 0; // columns the name takes
};

struct ls_state {
    uint64_t fmt;
    unsigned width, gap;
    unsigned line_length; // of the comma-separated form
    time_t now;
    bool colour;
    bool printed; // a listing or header is already out
    int status;
    // The directories being listed, innermost first: a followed link that
    // leads back to one of them is reported instead of listed again.
    const struct open_dir *open_dirs;
};
// Plain data only: a program-wide object with a destructor costs every
// applet's start and exit.
ls_state ls;

struct open_dir {
    dev_t dev;
    ino_t ino;
    const open_dir *up;
};

int sort_key() { return int((ls.fmt & LS_SORT) >> SORT_SHIFT); }

const struct timespec &chosen_time(const struct stat &st)
{
    if (ls.fmt & LS_CTIME)
        return st.st_ctim;
    if (ls.fmt & LS_ATIME)
        return st.st_atim;
    return st.st_mtim;
}

template <typename T>
int newer_first(const T &a, const T &b)
{
    return a > b ? -1 : a < b ? 1 : 0;
}

int compare_times(const struct timespec &a, const struct timespec &b)
{
    int r = newer_first(a.tv_sec, b.tv_sec);
    return r ? r : newer_first(a.tv_nsec, b.tv_nsec);
}

int compare_entries(const ls_entry *a, const ls_entry *b)
{
    int r = 0;
    switch (sort_key()) {
    case SORT_SIZE:
        r = newer_first(a->st.st_size, b->st.st_size);
        break;
    case SORT_ATIME:
        r = compare_times(a->st.st_atim, b->st.st_atim);
        break;
    case SORT_CTIME:
        r = compare_times(a->st.st_ctim, b->st.st_ctim);
        break;
    case SORT_MTIME:
        r = compare_times(a->st.st_mtim, b->st.st_mtim);
        break;
    }
    if (!r)
        r = strcoll(a->name.c_str(), b->name.c_str());
    return (ls.fmt & LS_REVERSE) ? -r : r;
}

void sort_entries(std::vector<ls_entry *> &v)
{
    if (sort_key() == SORT_NONE)
        return;
    std::stable_sort(v.begin(), v.end(), [](const ls_entry *a, const ls_entry *b) { return compare_entries(a, b) < 0; });
}

char type_char(mode_t mode)
{
    if (!(ls.fmt & LS_TYPE_DIR))
        return 0;
    if (S_ISDIR(mode))
        return '/';
    if (!(ls.fmt & LS_TYPE_ALL))
        return 0;
    if (S_ISREG(mode) && (mode & 0111))
        return '*';
    if (S_ISFIFO(mode))
        return '|';
    if (S_ISLNK(mode))
        return '@';
    if (S_ISSOCK(mode))
        return '=';
    return 0;
}

// Attribute and colour of a file type.
std::pair<int, int> colour_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return {1, 34};
    if (S_ISLNK(mode))
        return {1, 36};
    if (S_ISBLK(mode) || S_ISCHR(mode) || S_ISSOCK(mode))
        return {1, 35};
    if (S_ISFIFO(mode))
        return {0, 35};
    if (S_ISREG(mode) && (mode & 0111))
        return {1, 32};
    return {0, 0};
}

// A name or link text as it is shown, and its width in columns: with -q
// (the default on a terminal) what is no printable character is a '?'.
std::string shown_text(const char *text, size_t *width)
{
    std::string s = text;
    if (ls.fmt & LS_HIDE_CONTROL) {
        *width = make_printable(s.data());
        s.resize(strlen(s.c_str()));
    } else {
        *width = s.size();
    }
    return s;
}

// Appends printf-formatted text to out; returns the characters added.
int append(std::string &out, const char *fmt, ...) KV_PRINTF(2, 3);
int append(std::string &out, const char *fmt, ...)
{
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out.append(buf, n < int(sizeof buf) ? size_t(n) : sizeof buf - 1);
    return n;
}

// Appends text, coloured when colour is on.
void put_coloured(std::string &out, const std::string &text, bool have_colour, std::pair<int, int> c)
{
    if (have_colour)
        append(out, "\x1b[%d;%dm", c.first, c.second);
    out += text;
    if (have_colour)
        out += "\x1b[0m";
}

// Formats one entry into out; returns the columns it takes.
int format_entry(const ls_entry &e, std::string &out)
{
    const uint64_t fmt = ls.fmt;
    const struct stat &st = e.st;
    int n = 0;
    if (fmt & LS_INODE)
        n += append(out, "%7llu ", (unsigned long long)st.st_ino);
    if (fmt & LS_BLOCKS)
        n += append(out, "%4lld ", (long long)st.st_blocks / 2);
    if (fmt & LS_MODE)
        n += append(out, "%-10s ", mode_string(st.st_mode));
    if (fmt & LS_NLINK)
        n += append(out, "%4lu ", (unsigned long)st.st_nlink);
    if (fmt & LS_ID_NAME)
        n += (fmt & LS_NO_GROUP) ? append(out, "%-8.8s ", cached_user_name(st.st_uid))
                                 : append(out, "%-8.8s %-8.8s", cached_user_name(st.st_uid), cached_group_name(st.st_gid));
    if (fmt & LS_ID_NUMBER)
        n += (fmt & LS_NO_GROUP) ? append(out, "%-8u ", unsigned(st.st_uid))
                                 : append(out, "%-8u %-8u", unsigned(st.st_uid), unsigned(st.st_gid));
    if (fmt & LS_SIZE) {
        if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))
            n += append(out, "%4u, %3u ", major(st.st_rdev), minor(st.st_rdev));
        else if (fmt & LS_HUMAN)
            n += append(out, "%9s ", human_size(uint64_t(st.st_size), 1, 0));
        else
            n += append(out, "%9lld ", (long long)st.st_size);
    }
    if (fmt & (LS_DATE | LS_FULL_TIME)) {
        time_t t = chosen_time(st).tv_sec;
        char text[64];
        if (!ctime_r(&t, text))
            strcpy(text, "???????????????????????????");
        if (fmt & LS_DATE) {
            n += append(out, "%6.6s ", text + 4);
            time_t age = ls.now - t;
            if (age > -900 && age < 15768000)
                n += append(out, "%5.5s ", text + 11);
            else
                n += append(out, " %4.4s ", text + 20);
        }
        if (fmt & LS_FULL_TIME)
            n += append(out, "%24.24s ", text);
    }
    char type = type_char(st.st_mode);
    if (fmt & LS_NAME) {
        struct stat lst;
        bool c = ls.colour && lstat(e.path.c_str(), &lst) == 0;
        put_coloured(out, e.shown, c, c ? colour_of(lst.st_mode) : std::pair<int, int>{});
        n += int(e.width);
    }
    if ((fmt & LS_LINK_TARGET) && S_ISLNK(st.st_mode)) {
        if (char *target = xreadlink(e.path.c_str())) {
            out += " -> ";
            n += 4;
            struct stat tst;
            bool ok = stat(e.path.c_str(), &tst) == 0;
            std::pair<int, int> c = ok ? colour_of(tst.st_mode) : std::pair<int, int>{1, 31};
            size_t w;
            put_coloured(out, shown_text(target, &w), ls.colour && (ok || errno == ENOENT), c);
            n += int(w);
            if (ok)
                type = type_char(tst.st_mode);
            free(target);
        }
    }
    if (type) {
        out += type;
        n++;
    }
    return n;
}

void show_listing(const std::vector<ls_entry *> &v)
{
    const size_t n = v.size();
    if (!n)
        return;
    ls.printed = true;
    std::string line;
    if (ls.fmt & LS_COMMAS) {
        // One stream of names: ", " between them, a new line where the
        // next would not fit.
        size_t pos = 0;
        for (size_t i = 0; i < n; i++) {
            std::string entry;
            size_t len = size_t(format_entry(*v[i], entry));
            if (i) {
                bool fits = pos + len + 2 < ls.line_length;
                line += fits ? ", " : ",\n";
                pos = fits ? pos + 2 : 0;
            }
            line += entry;
            pos += len;
        }
        line += '\n';
        fwrite(line.data(), 1, line.size(), stdout);
        return;
    }
    size_t cols = 1, rows = n, colw = 0;
    if ((ls.fmt & LS_STYLE) == LS_STYLE_COLUMNS) {
        size_t longest = 0;
        for (auto *e : v)
            longest = std::max(longest, e->width);
        colw = longest + ls.gap + ((ls.fmt & LS_INODE) ? 8 : 0) + ((ls.fmt & LS_BLOCKS) ? 5 : 0);
        cols = colw ? ls.width / colw : 0;
        if (cols >= 2)
            rows = (n + cols - 1) / cols;
        else
            cols = 1;
    }
    for (size_t r = 0; r < rows; r++) {
        size_t pos = 0, start = 0;
        line.clear();
        for (size_t c = 0; c < cols; c++) {
            size_t i = (ls.fmt & LS_ACROSS) ? c + r * cols : r + c * rows;
            if (i >= n)
                break;
            if (c) {
                start += colw;
                line.append(pos < start ? start - pos : 0, ' ');
                pos = std::max(pos, start);
            }
            pos += size_t(format_entry(*v[i], line));
        }
        line += '\n';
        fwrite(line.data(), 1, line.size(), stdout);
    }
}

bool examine(ls_entry &e, bool follow)
{
    e.shown = shown_text(e.name.c_str(), &e.width);
    if ((follow ? stat(e.path.c_str(), &e.st) : lstat(e.path.c_str(), &e.st)) == 0)
        return true;
    report_syserror("%s", e.path.c_str());
    ls.status = 1;
    return false;
}

void show_directories(std::vector<ls_entry *> dirs);

void show_directory(const ls_entry &dir)
{
    if (ls.fmt & (LS_HEADER | LS_RECURSE)) {
        if (ls.printed)
            putchar('\n');
        size_t w;
        printf("%s:\n", shown_text(dir.path.c_str(), &w).c_str());
        ls.printed = true;
    }
    for (const open_dir *o = ls.open_dirs; o; o = o->up) {
        if (o->dev == dir.st.st_dev && o->ino == dir.st.st_ino) {
            report_error("'%s': recursive directory loop", dir.path.c_str());
            ls.status = 1;
            return;
        }
    }
    DIR *d = opendir_or_warn(dir.path.c_str());
    if (!d) {
        ls.status = 1;
        return;
    }
    std::vector<ls_entry> entries;
    while (struct dirent *de = readdir(d)) {
        const char *name = de->d_name;
        if (name[0] == '.') {
            if (!(ls.fmt & LS_DOT))
                continue;
            bool dots = !name[1] || (name[1] == '.' && !name[2]);
            if (dots && !(ls.fmt & LS_DOTDOT))
                continue;
        }
        ls_entry e;
        e.name = name;
        e.path = dir.path;
        if (e.path.empty() || e.path.back() != '/')
            e.path += '/';
        e.path += name;
        if (examine(e, ls.fmt & LS_FOLLOW))
            entries.push_back(std::move(e));
    }
    closedir(d);
    std::vector<ls_entry *> v;
    v.reserve(entries.size());
    for (auto &e : entries)
        v.push_back(&e);
    sort_entries(v);
    // The long form and block counts begin with the directory's total of
    // 1 KiB blocks.
    if ((ls.fmt & LS_STYLE) == LS_STYLE_LONG || (ls.fmt & LS_BLOCKS)) {
        uint64_t blocks = 0;
        for (auto *e : v)
            blocks += uint64_t(e->st.st_blocks);
        if (ls.fmt & LS_HUMAN)
            printf("total %s\n", human_size(blocks, 512, 0));
        else
            printf("total %llu\n", (unsigned long long)(blocks / 2));
        ls.printed = true;
    }
    show_listing(v);
    if (!(ls.fmt & LS_RECURSE))
        return;
    std::vector<ls_entry *> subdirs;
    for (auto *e : v) {
        const char *nm = e->name.c_str();
        bool dots = nm[0] == '.' && (!nm[1] || (nm[1] == '.' && !nm[2]));
        if (S_ISDIR(e->st.st_mode) && !dots)
            subdirs.push_back(e);
    }
    const open_dir me = {dir.st.st_dev, dir.st.st_ino, ls.open_dirs};
    ls.open_dirs = &me;
    show_directories(std::move(subdirs));
    ls.open_dirs = me.up;
}

void show_directories(std::vector<ls_entry *> dirs)
{
    sort_entries(dirs);
    for (auto *d : dirs)
        show_directory(*d);
}

} // namespace

int ls_main(int argc, char **argv)
{
    const char *gap_arg = nullptr, *width_arg = nullptr, *colour_arg = nullptr;
    // More options than the shared parser has slots for: getopt directly,
    // one bit per letter of the option string.
    uint64_t opt = 0;
    optind = 0;
    for (int c; (c = getopt_long(argc, argv, ls_options, ls_long_options, nullptr)) != -1;) {
        const char *at = c == COLOR_VAL ? nullptr : strchr(ls_options, c);
        if (c != COLOR_VAL && (!at || c == ':'))
            die_with_usage();
        int bit = OPT_color;
        if (at) {
            bit = 0;
            for (const char *p = ls_options; p < at; p++)
                bit += *p != ':';
        }
        opt |= uint64_t(1) << bit;
        if (c == 'T')
            gap_arg = optarg;
        else if (c == 'w')
            width_arg = optarg;
        else if (c == COLOR_VAL)
            colour_arg = optarg;
    }
    auto given = [&](int bit) { return (opt >> bit) & 1; };
    argv += optind;

    ls = {};
    ls.fmt = LS_NAME;
    for (int i = 0; i < OPT_color; i++)
        if (given(i))
            ls.fmt = (ls.fmt & ~ls_effects[i].clears) | ls_effects[i].sets;
    if (ls.fmt & LS_DIR_AS_FILE)
        ls.fmt &= ~LS_RECURSE;
    if (ls.fmt & LS_CTIME)
        ls.fmt = (ls.fmt & ~LS_SORT) | (uint32_t(SORT_CTIME) << SORT_SHIFT);
    if (ls.fmt & LS_ATIME)
        ls.fmt = (ls.fmt & ~LS_SORT) | (uint32_t(SORT_ATIME) << SORT_SHIFT);
    // -f: directory order, whatever sorting was asked for.
    if (ls.fmt & LS_UNSORTED)
        ls.fmt = (ls.fmt & ~(LS_SORT | LS_REVERSE)) | (uint64_t(SORT_NONE) << SORT_SHIFT);
    if ((ls.fmt & LS_STYLE) != LS_STYLE_LONG)
        ls.fmt &= ~(LS_ID_NAME | LS_ID_NUMBER | LS_FULL_TIME);
    else if (ls.fmt & LS_ID_NUMBER)
        ls.fmt &= ~LS_ID_NAME;
    const bool tty = isatty(STDOUT_FILENO);
    if (tty)
        ls.fmt |= LS_HIDE_CONTROL;
    // Names sort as the locale orders them and show as its characters.
    if (!(ls.fmt & LS_UNSORTED))
        use_locale(LC_COLLATE);
    if (ls.fmt & LS_HIDE_CONTROL)
        use_locale(LC_CTYPE);
    // -x asks for columns (filled across) even when no terminal would.
    if (!(ls.fmt & (LS_STYLE | LS_COMMAS)))
        ls.fmt |= tty || (ls.fmt & LS_ACROSS) ? LS_STYLE_COLUMNS : LS_STYLE_SINGLE;

    unsigned columns = 80;
    get_terminal_size(STDOUT_FILENO, &columns, nullptr);
    ls.width = columns - 1;
    ls.line_length = columns;
    ls.gap = 2;
    if (given(OPT_T))
        ls.gap = xatou(gap_arg);
    if (given(OPT_w))
        ls.width = ls.line_length = xatou(width_arg);
    ls.now = time(nullptr);

    if (tty) {
        const char *env = getenv("LS_COLORS");
        ls.colour = !env || (*env && strcmp(env, "none") != 0);
    }
    if (given(OPT_color)) {
        if (!colour_arg || !strcmp(colour_arg, "always"))
            ls.colour = true;
        else if (!strcmp(colour_arg, "never"))
            ls.colour = false;
        else if (!strcmp(colour_arg, "auto"))
            ls.colour = tty;
    }

    static char dot[] = ".";
    static char *no_args[] = {dot, nullptr};
    if (!*argv)
        argv = no_args;
    else if (argv[1])
        ls.fmt |= LS_HEADER;

    // Outside the long form a link to a directory is listed as the
    // directory; a link that leads nowhere is still listed as itself.
    const bool follow_args = (ls.fmt & LS_STYLE) != LS_STYLE_LONG || (ls.fmt & (LS_FOLLOW | LS_FOLLOW_ARGS));
    std::vector<ls_entry> args;
    for (; *argv; argv++) {
        ls_entry e;
        e.name = e.path = *argv;
        e.shown = shown_text(*argv, &e.width);
        if (follow_args && stat(*argv, &e.st) == 0) {
            args.push_back(std::move(e));
            continue;
        }
        int err = errno;
        if (follow_args && !((ls.fmt & LS_STYLE) == LS_STYLE_LONG) && err == ENOENT && lstat(*argv, &e.st) == 0 &&
            S_ISLNK(e.st.st_mode)) {
            args.push_back(std::move(e));
            continue;
        }
        errno = err;
        if (!follow_args && lstat(*argv, &e.st) == 0) {
            args.push_back(std::move(e));
            continue;
        }
        report_syserror("%s", *argv);
        ls.status = 1;
    }

    std::vector<ls_entry *> files, dirs;
    for (auto &e : args)
        ((ls.fmt & LS_DIR_AS_FILE) || !S_ISDIR(e.st.st_mode) ? files : dirs).push_back(&e);
    sort_entries(files);
    show_listing(files);
    show_directories(std::move(dirs));
    fflush_stdout_or_die();
    return ls.status;
}
