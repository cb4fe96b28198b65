// libFuzzer target for the telnet protocol reader of telnetd and telnet:
// the input, cut into pieces where its first byte says, must give the same
// data and commands as when read in one piece (no state may be lost at a
// cut), and escaped data must read back unchanged.
#include "net/telnet_protocol.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
void record(void *context, uint8_t verb, uint8_t option, const uint8_t *sb, size_t sb_len)
{
    auto *log = static_cast<std::string *>(context);
    log->push_back(char(verb));
    log->push_back(char(option));
    log->append(reinterpret_cast<const char *>(sb), sb_len);
    log->push_back('|');
}

std::string read_all(const uint8_t *data, size_t size, size_t piece, bool nvt)
{
    telnet_reader r{};
    r.nvt_cr = nvt;
    std::string out, log;
    std::vector<uint8_t> buf(size + 1);
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        out.append(reinterpret_cast<char *>(buf.data()), telnet_read(&r, data + at, n, buf.data(), record, &log));
    }
    return out + '\n' + log;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t piece = data[0] % 7 + 1;
    data++, size--;
    for (bool nvt : {false, true})
        if (read_all(data, size, size ? size : 1, nvt) != read_all(data, size, piece, nvt))
            abort();
    std::vector<uint8_t> escaped(2 * size + 1), back(2 * size + 1);
    size_t n = telnet_escape(data, size, escaped.data());
    telnet_reader r{};
    std::string log;
    size_t m = telnet_read(&r, escaped.data(), n, back.data(), record, &log);
    if (m != size || (size && memcmp(back.data(), data, size)) || !log.empty())
        abort();
    return 0;
}
