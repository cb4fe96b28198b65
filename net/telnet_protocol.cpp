// The telnet protocol reader and the escaping of outgoing data.
#include "net/telnet_protocol.h"

namespace {
enum : uint8_t { S_DATA, S_IAC, S_OPTION, S_SB, S_SB_IAC, S_CR };
}

size_t telnet_read(telnet_reader *r, const uint8_t *in, size_t n, uint8_t *out, telnet_command handler,
                   void *context)
{
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        uint8_t c = in[i];
        switch (r->state) {
        case S_CR:
            r->state = S_DATA;
            if (c == '\n' || c == 0)
                break;
            [[fallthrough]];
        case S_DATA:
            if (c == TELNET_IAC) {
                r->state = S_IAC;
            } else {
                out[k++] = c;
                if (c == '\r' && r->nvt_cr)
                    r->state = S_CR;
            }
            break;
        case S_IAC:
            if (c == TELNET_IAC) {
                out[k++] = c;
                r->state = S_DATA;
            } else if (c >= TELNET_WILL) {
                r->verb = c;
                r->state = S_OPTION;
            } else if (c == TELNET_SB) {
                r->sb_len = 0;
                r->state = S_SB;
            } else {
                r->state = S_DATA;
                handler(context, c, 0, nullptr, 0);
            }
            break;
        case S_OPTION:
            r->state = S_DATA;
            handler(context, r->verb, c, nullptr, 0);
            break;
        case S_SB:
            if (c == TELNET_IAC)
                r->state = S_SB_IAC;
            else if (r->sb_len < sizeof r->sb)
                r->sb[r->sb_len++] = c;
            break;
        case S_SB_IAC:
            if (c == TELNET_IAC) {
                if (r->sb_len < sizeof r->sb)
                    r->sb[r->sb_len++] = c;
                r->state = S_SB;
            } else {
                // IAC SE ends it; any other command ends it too.
                r->state = S_DATA;
                if (r->sb_len)
                    handler(context, TELNET_SB, r->sb[0], r->sb + 1, r->sb_len - 1u);
            }
            break;
        }
    }
    return k;
}

size_t telnet_escape(const uint8_t *in, size_t n, uint8_t *out)
{
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        out[k++] = in[i];
        if (in[i] == TELNET_IAC)
            out[k++] = TELNET_IAC;
    }
    return k;
}
