#!/bin/sh
# Seeds for the DHCP target: a few offers and acknowledgements as servers
# send them (lists, texts, a compressed search list, overloaded fields),
# and the same message as a whole IPv4/UDP frame.
set -e
python3 - "$1" << 'PY'
import struct, sys
out = sys.argv[1]
def message(options, sname=b'', file=b''):
    head = struct.pack('!BBBBIHHIIII', 2, 1, 6, 0, 0x1234, 0, 0, 0, 0x0a000032, 0x0a000001, 0)
    return head + b'\x02' * 6 + b'\0' * 10 + sname.ljust(64, b'\0') + file.ljust(128, b'\0') + \
        struct.pack('!I', 0x63825363) + options.ljust(308, b'\0')
def opt(code, data):
    return bytes([code, len(data)]) + data
ip = lambda *a: bytes(a)
seeds = {
    'offer': message(opt(53, b'\x02') + opt(54, ip(10, 0, 0, 1)) + opt(51, b'\0\0\x0e\x10') +
                     opt(1, ip(255, 255, 255, 0)) + opt(3, ip(10, 0, 0, 1) + ip(10, 0, 0, 2)) +
                     opt(6, ip(10, 0, 0, 1)) + opt(15, b'lan.example') + opt(12, b'box') + b'\xff'),
    'search': message(opt(53, b'\x05') + opt(119, b'\x03lan\x07example\x00\x02tv\xc0\x00') +
                      opt(2, b'\xff\xff\xff\x00') + opt(26, b'\x05\xdc') + opt(23, b'\x40') + b'\xff'),
    'overload': message(opt(53, b'\x05') + opt(52, b'\x03') + b'\xff',
                        sname=opt(6, ip(10, 0, 0, 53)) + b'\xff', file=opt(12, b'boxname') + b'\xff'),
    'fields': message(opt(53, b'\x05') + b'\xff', sname=b'server', file=b'pxe.bin'),
}
for name, m in seeds.items():
    open(out + '/' + name, 'wb').write(m)
# The offer as a frame: IPv4 and UDP headers with checksums.
def checksum(b):
    if len(b) % 2:
        b += b'\0'
    s = sum(struct.unpack('!%dH' % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff
m = seeds['offer']
udp_len = 8 + len(m)
pseudo = struct.pack('!4s4sBBH', ip(10, 0, 0, 1), ip(255, 255, 255, 255), 0, 17, udp_len)
udp = struct.pack('!HHHH', 67, 68, udp_len, 0) + m
udp = udp[:6] + struct.pack('!H', checksum(pseudo + udp)) + udp[8:]
iph = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 20 + udp_len, 0, 0, 64, 17, 0, ip(10, 0, 0, 1), ip(255, 255, 255, 255))
iph = iph[:10] + struct.pack('!H', checksum(iph)) + iph[12:]
open(out + '/frame', 'wb').write(iph + udp)
PY
