// tftp: one file each way over TFTP (RFC 1350), with the block-size
// option (RFC 2348) when -b asks for it.
#include "common/common.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

enum : uint16_t { RRQ = 1, WRQ = 2, DATA = 3, ACK = 4, ERROR = 5, OACK = 6 };
enum : uint32_t { OPT_G = 1, OPT_P = 2, OPT_L = 4, OPT_R = 8, OPT_B = 16 };

uint16_t get16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

void put16(uint8_t *p, unsigned v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

} // namespace

int tftp_main(int argc, char **argv)
{
    const char *local = nullptr, *remote = nullptr, *size_text = nullptr;
    opt_rules = "-1:?2:g--p:p--g";
    uint32_t opt = parse_opts(argc, argv, "gpl:r:b:", &local, &remote, &size_text);
    if (!(opt & (OPT_G | OPT_P)))
        die_with_usage();
    if (!remote)
        remote = local;
    if (!local)
        local = remote;
    if (!remote)
        die_with_usage();
    if (strlen(remote) > 255)
        die_with_error("remote filename is too long");
    bool get = opt & OPT_G;
    unsigned block_size = 512;
    if (size_text)
        block_size = xatou_range(size_text, 8, 65464);
    int port = port_by_name(argv[optind + 1], "udp", 69);
    socket_address *server = xhost_to_sockaddr(argv[optind], port);
    int fd = xsocket(server->u.sa.sa_family, SOCK_DGRAM, 0);
    bool to_std = !strcmp(local, "-");
    int file = to_std ? (get ? 1 : 0)
                      : get ? xopen_mode(local, O_WRONLY | O_CREAT | O_TRUNC, 0666) : xopen(local, O_RDONLY);

    std::vector<uint8_t> packet(4 + 65464), reply(4 + 65464 + 1);
    // The request.
    size_t len = 2;
    put16(packet.data(), get ? RRQ : WRQ);
    auto add_text = [&](const char *s) {
        size_t n = strlen(s) + 1;
        memcpy(packet.data() + len, s, n);
        len += n;
    };
    add_text(remote);
    add_text("octet");
    if (size_text) {
        add_text("blksize");
        add_text(utoa(block_size));
    }
    bool tid_known = false;
    unsigned block = 0; // the last block sent or received
    bool finished = false, last_sent = false;
    unsigned granted = size_text ? 0 : 512; // block size in force
    for (int tries = 0;;) {
        if (sendto(fd, packet.data(), len, 0, &server->u.sa, server->len) < 0)
            die_with_syserror("sendto");
        if (finished)
            break;
        pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, 2000);
        if (r == 0) {
            if (++tries == 5)
                die_with_error("timeout");
            continue;
        }
        socket_address from;
        from.len = sizeof from.u;
        ssize_t n = recvfrom(fd, reply.data(), reply.size(), 0, &from.u.sa, &from.len);
        if (n < 4)
            continue;
        if (!tid_known) {
            // The server answers from a port of its own: that is the peer now.
            set_sockaddr_port(server, sockaddr_port(&from.u.sa));
            tid_known = true;
        } else if (sockaddr_port(&from.u.sa) != sockaddr_port(&server->u.sa)) {
            continue;
        }
        uint16_t op = get16(reply.data()), num = get16(reply.data() + 2);
        if (op == ERROR) {
            reply[size_t(n)] = 0;
            die_with_error("server error: (%u) %s", num, reinterpret_cast<char *>(reply.data() + 4));
        }
        if (op == OACK && block == 0 && !granted) {
            granted = 512;
            for (char *o = reinterpret_cast<char *>(reply.data() + 2); o < reinterpret_cast<char *>(reply.data() + n);) {
                char *v = o + strlen(o) + 1;
                if (v >= reinterpret_cast<char *>(reply.data() + n))
                    break;
                if (!strcasecmp(o, "blksize"))
                    granted = unsigned(atoi(v));
                o = v + strlen(v) + 1;
            }
            if (granted < 8 || granted > block_size)
                die_with_error("server granted a bad block size");
            if (get) {
                put16(packet.data(), ACK);
                put16(packet.data() + 2, 0);
                len = 4;
                tries = 0;
                continue;
            }
            op = ACK, num = 0; // for a write the options answer counts as ACK 0
        }
        if (!granted)
            granted = 512; // the server ignored the option
        if (get && op == DATA && num == uint16_t(block + 1)) {
            size_t data = size_t(n) - 4;
            if (full_write(file, reply.data() + 4, data) != ssize_t(data))
                die_with_syserror("write error");
            block++;
            put16(packet.data(), ACK);
            put16(packet.data() + 2, block);
            len = 4;
            tries = 0;
            finished = data < granted;
        } else if (!get && op == ACK && num == uint16_t(block)) {
            if (last_sent)
                break;
            block++;
            put16(packet.data(), DATA);
            put16(packet.data() + 2, block);
            ssize_t k = full_read(file, packet.data() + 4, granted);
            if (k < 0)
                die_with_syserror("read error");
            len = 4 + size_t(k);
            last_sent = size_t(k) < granted;
            tries = 0;
        }
    }
    if (!to_std && get)
        close(file);
    return 0;
}
