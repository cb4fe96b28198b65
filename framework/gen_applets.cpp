// Host-side generator: turns framework/applets.list and the usage texts
// into the sorted applet table, the usage texts packed by the host's bzip2
// and the list of install links. Runs at build time only; never part of the device program.
//
// A list line: name dir suid noexec nofork entry usage
//   dir    one of / /bin /sbin /usr/bin /usr/sbin
//   suid   0 drop, 1 keep, 2 needs root
//   usage  file name below the usage folder, or "-" for no usage text
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct row {
    std::string name, dir, entry, usage;
    int dir_index, suid, noexec, nofork;
    int line;
};

const char *const dirs[] = {"/", "/bin", "/sbin", "/usr/bin", "/usr/sbin"};

[[noreturn]] void fail(const std::string &where, const std::string &msg)
{
    std::cerr << where << ": " << msg << "\n";
    std::exit(1);
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        fail(path, "cannot read");
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A C string literal for arbitrary bytes.
std::string c_literal(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        char buf[8];
        if (c == '\\' || c == '"') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n\"\n\"";
        } else if (c >= 32 && c < 127 && c != '?') {
            out += char(c);
        } else {
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        fail("gen_applets", "usage: gen_applets LIST USAGE_DIR OUT_DIR");
    std::string list_path = argv[1], usage_dir = argv[2], out_dir = argv[3];

    std::vector<row> rows;
    std::istringstream lines(read_file(list_path));
    std::string line;
    for (int n = 1; std::getline(lines, line); n++) {
        auto hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream w(line);
        row r{};
        r.line = n;
        if (!(w >> r.name))
            continue;
        std::string where = list_path + ":" + std::to_string(n);
        if (!(w >> r.dir >> r.suid >> r.noexec >> r.nofork >> r.entry >> r.usage))
            fail(where, "expected: name dir suid noexec nofork entry usage");
        std::string extra;
        if (w >> extra)
            fail(where, "trailing text");
        auto d = std::find_if(std::begin(dirs), std::end(dirs),
                              [&](const char *x) { return r.dir == x; });
        if (d == std::end(dirs))
            fail(where, "unknown install directory " + r.dir);
        r.dir_index = int(d - std::begin(dirs));
        if (r.suid < 0 || r.suid > 2 || (r.noexec | r.nofork) > 1 || (r.nofork && !r.noexec))
            fail(where, "bad flags (nofork needs noexec)");
        rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end(), [](const row &a, const row &b) {
        return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    for (size_t i = 1; i < rows.size(); i++)
        if (rows[i].name == rows[i - 1].name)
            fail(list_path, "duplicate applet " + rows[i].name);

    std::ostringstream o;
    o << "// Generated from framework/applets.list; do not edit.\n"
         "#include \"framework/applet.h\"\n\n";
    std::vector<std::string> entries;
    for (auto &r : rows)
        if (std::find(entries.begin(), entries.end(), r.entry) == entries.end())
            entries.push_back(r.entry);
    for (auto &e : entries)
        o << "int " << e << "(int argc, char **argv);\n";
    o << "\nconst applet_record applet_table[] = {\n";
    for (auto &r : rows)
        o << "    {" << c_literal(r.name) << ", " << r.entry << ", " << r.dir_index << ", "
          << r.suid << ", " << r.noexec << ", " << r.nofork << "},\n";
    o << "    {nullptr, nullptr, 0, 0, 0, 0},\n};\n";
    o << "const unsigned applet_count = " << rows.size() << ";\n\n";

    // Usage texts: one per applet in table order, each ended by NUL; a text
    // starting with 0x08 means "no usage text".
    std::string blob;
    for (auto &r : rows) {
        if (r.usage == "-") {
            blob += '\b';
        } else {
            std::string t = read_file(usage_dir + "/" + r.usage);
            while (!t.empty() && t.back() == '\n')
                t.pop_back();
            if (t.find('\0') != std::string::npos)
                fail(r.usage, "NUL in usage text");
            blob += t;
        }
        blob += '\0';
    }
    // Stored packed by the host's bzip2, unpacked only to print one of them.
    std::string plain_path = out_dir + "/usage_texts", packed_path = plain_path + ".bz2";
    {
        std::ofstream f(plain_path, std::ios::binary);
        f << blob;
        if (!f)
            fail(plain_path, "cannot write");
    }
    std::string cmd = "bzip2 -1 -c '" + plain_path + "' > '" + packed_path + "'";
    if (std::system(cmd.c_str()) != 0)
        fail("bzip2", "cannot pack the usage texts (is bzip2 installed?)");
    std::string packed = read_file(packed_path);
    o << "const unsigned usage_texts_size = " << blob.size() << ";\n";
    o << "const unsigned usage_packed_size = " << packed.size() << ";\n";
    o << "const unsigned char usage_texts_packed[] = {";
    for (size_t i = 0; i < packed.size(); i++)
        o << (i % 16 ? "" : "\n   ") << " " << unsigned(static_cast<unsigned char>(packed[i])) << ",";
    o << "\n};\n";

    std::ofstream table(out_dir + "/applet_table.cpp", std::ios::binary);
    table << o.str();
    if (!table)
        fail(out_dir, "cannot write applet_table.cpp");

    std::ofstream links(out_dir + "/applet_links.txt");
    for (auto &r : rows)
        links << r.dir << (r.dir == "/" ? "" : "/") << r.name << "\n";
    return links ? 0 : 1;
}
