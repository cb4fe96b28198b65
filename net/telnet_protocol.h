// The telnet protocol reader shared by telnet and telnetd: a state machine
// that separates data bytes from commands across any split of the input,
// and the escaping of outgoing data.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint8_t {
    TELNET_SE = 240, TELNET_NOP = 241, TELNET_SB = 250, TELNET_WILL = 251, TELNET_WONT = 252,
    TELNET_DO = 253, TELNET_DONT = 254, TELNET_IAC = 255,
    TELOPT_BINARY = 0, TELOPT_ECHO = 1, TELOPT_SGA = 3, TELOPT_TTYPE = 24, TELOPT_NAWS = 31,
    TELOPT_LFLOW = 33, TELOPT_NEW_ENVIRON = 39,
};

struct telnet_reader {
    uint8_t state;
    uint8_t verb;        // WILL, WONT, DO or DONT while its option is awaited
    bool nvt_cr;         // CR LF and CR NUL keep only the CR (telnetd's input)
    uint8_t sb_len;      // bytes of the subnegotiation kept (the rest dropped)
    uint8_t sb[64];      // option then parameters, IAC IAC undone
};

// Called for each command: verb (WILL ... DONT, SB with its bytes, or a
// two-byte command such as NOP) and option.
using telnet_command = void (*)(void *context, uint8_t verb, uint8_t option, const uint8_t *sb, size_t sb_len);

// Filters n input bytes: data bytes go to out (at most n), commands to the
// handler. Returns the count of data bytes.
size_t telnet_read(telnet_reader *r, const uint8_t *in, size_t n, uint8_t *out, telnet_command handler,
                   void *context);

// Copies data to out doubling every 0xFF (out needs 2n bytes); the new size.
size_t telnet_escape(const uint8_t *in, size_t n, uint8_t *out);
