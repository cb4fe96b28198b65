// A connection read through a buffer (lines for protocol heads, blocks
// for bodies) and the FTP control steps shared by wget, ftpget and ftpput.
#pragma once
#include <cstddef>
#include <sys/types.h>

struct net_conn {
    int fd;
    size_t pos, len;
    char buf[65536];
};

// A line without its line end (cut to size, the rest dropped); false at
// the end of input before any byte.
bool conn_line(net_conn *c, char *line, size_t size);
// Up to n bytes, buffered ones first; 0 at the end, -1 on an error, -2
// when a read was interrupted while *interrupted was set.
ssize_t conn_block(net_conn *c, char *dst, size_t n, volatile int *interrupted = nullptr);

// Sends "cmd" and arg (cmd none: sends nothing) and reads the reply lines
// up to the final one; its code, with its text in line. Dies with "error
// getting response" when the server goes away.
int ftp_command(net_conn *c, const char *cmd, const char *arg, char *line, size_t size);
// The greeting (220) and the login (USER, and PASS on 331); dies with the
// server's text.
void ftp_login(net_conn *c, const char *user, const char *password, char *line, size_t size);
// PASV, then a stream to the port it names on the control peer's address.
int ftp_passive(net_conn *c, char *line, size_t size);
