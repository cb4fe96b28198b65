// Inputs and comparisons shared by the tests of the archive applets: data
// generated from a seed, shell quoting, and a description of an extracted
// tree to compare with what a peer extracted.
#pragma once
#include "harness/harness.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>
#include <random>
#include <string>

inline std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string kovanix() { return quote(kovanix_bin); }

// An in-memory file holding data, at its start; -1 on failure.
inline int memory_file(const std::string &data)
{
    int fd = memfd_create("input", 0);
    if (fd >= 0 && write(fd, data.data(), data.size()) != ssize_t(data.size())) {
        close(fd);
        return -1;
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Data of every kind a compressor meets: text, noise, long runs of one
// byte, zeros and small alphabets, in pieces chosen by the seed.
inline std::string mixed_data(uint32_t seed, size_t size)
{
    static const char *const words[] = {"the", "archive", "member", "stream", "block", "of", "and",
                                        "kovanix", "header", "data", "a", "compressed", "\n", "  "};
    std::mt19937 rng(seed);
    std::string d;
    while (d.size() < size) {
        size_t piece = 1 + rng() % 20000;
        switch (rng() % 5) {
        case 0:
            while (piece--)
                d += std::string(words[rng() % 14]) + ' ';
            break;
        case 1:
            while (piece--)
                d += char(rng());
            break;
        case 2:
            d += std::string(piece * (1 + rng() % 8), char(rng()));
            break;
        case 3:
            d += std::string(piece, '\0');
            break;
        default:
            while (piece--)
                d += char('a' + rng() % (1 + rng() % 4));
        }
    }
    d.resize(size);
    return d;
}

// One line per path below dir, in name order: type and permission bits,
// link count, device number, link target, the first name of its hard-link
// group, and for regular files the size, a content digest and (with_times)
// the modification time. Without modes only the file type is shown.
inline void describe_below(const std::string &dir, const std::string &rel, std::vector<std::string> &lines,
                           std::map<std::pair<dev_t, ino_t>, std::string> &groups, bool with_times,
                           bool with_modes)
{
    DIR *d = opendir((dir + rel).c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (dirent *ent = readdir(d))
        if (strcmp(ent->d_name, ".") && strcmp(ent->d_name, ".."))
            names.push_back(ent->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (auto &n : names) {
        std::string path = rel + "/" + n, full = dir + path;
        struct stat st;
        if (lstat(full.c_str(), &st) < 0)
            continue;
        auto group = groups.emplace(std::make_pair(st.st_dev, st.st_ino), path).first->second;
        char link[4096] = "";
        if (S_ISLNK(st.st_mode))
            link[std::max<ssize_t>(0, readlink(full.c_str(), link, sizeof link - 1))] = '\0';
        char buf[256];
        if (with_modes)
            snprintf(buf, sizeof buf, " %o %lu %u:%u ", unsigned(st.st_mode), (unsigned long)st.st_nlink,
                     major(st.st_rdev), minor(st.st_rdev));
        else
            snprintf(buf, sizeof buf, " %o ", unsigned(st.st_mode & S_IFMT));
        std::string line = path + buf + link + " " + group;
        if (S_ISREG(st.st_mode)) {
            std::string data = read_file(full);
            line += " " + std::to_string(data.size()) + " " + std::to_string(std::hash<std::string>()(data));
            if (with_times)
                line += " " + std::to_string(st.st_mtime);
        }
        lines.push_back(line);
        if (S_ISDIR(st.st_mode))
            describe_below(dir, path, lines, groups, with_times, with_modes);
    }
}

inline std::string describe_tree(const std::string &dir, bool with_times, bool with_modes = true)
{
    std::vector<std::string> lines;
    std::map<std::pair<dev_t, ino_t>, std::string> groups;
    describe_below(dir, "", lines, groups, with_times, with_modes);
    std::string out;
    for (auto &l : lines)
        out += l + "\n";
    return out;
}
