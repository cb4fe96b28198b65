// ftpget and ftpput: one file each way over passive FTP.
#include "common/common.h"
#include "net/ftp_session.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum : uint32_t { OPT_C = 1, OPT_V = 2, OPT_U = 4, OPT_P = 8, OPT_PORT = 16 };

const struct option ftp_longs[] = {{"continue", 0, nullptr, 'c'}, {"verbose", 0, nullptr, 'v'},
                                   {"username", 1, nullptr, 'u'}, {"password", 1, nullptr, 'p'},
                                   {"port", 1, nullptr, 'P'},     {nullptr, 0, nullptr, 0}};

net_conn control;
bool verbose;

int command(const char *cmd, const char *arg, char *line, size_t size)
{
    int code = ftp_command(&control, cmd, arg, line, size);
    if (verbose)
        fprintf(stderr, "%s\n", line);
    return code;
}

} // namespace

int ftpgetput_main(int argc, char **argv)
{
    bool put = !strcmp(applet_name, "ftpput");
    const char *user = "anonymous", *password = "anonymous", *port_text = "21";
    long_opts = ftp_longs;
    opt_rules = "-2:?3";
    uint32_t opt = parse_opts(argc, argv, put ? "vu:p:P:" : "cvu:p:P:", &user, &password, &port_text);
    if (put)
        opt <<= 1; // the same bits as ftpget's
    verbose = opt & OPT_V;
    char **args = argv + optind;
    int nargs = argc - optind;
    const char *host = args[0];
    // ftpget HOST [LOCAL] REMOTE, ftpput HOST [REMOTE] LOCAL.
    const char *remote = put ? args[1] : args[nargs - 1];
    const char *local = put ? args[nargs - 1] : args[1];
    for (const char *p = remote; *p; p++)
        if (*p == '\r' || *p == '\n')
            die_with_error("bad file name: %s", remote);
    int port = port_by_name(port_text, "tcp", 21);
    control.fd = create_and_connect_stream(host, port);
    char line[512];
    ftp_login(&control, user, password, line, sizeof line);
    command("TYPE I", nullptr, line, sizeof line);
    bool to_stdout = !strcmp(local, "-");
    if (put) {
        int in = to_stdout ? 0 : xopen(local, O_RDONLY);
        int data = ftp_passive(&control, line, sizeof line);
        int code = command("STOR ", remote, line, sizeof line);
        if (code != 125 && code != 150)
            die_with_error("unexpected server response to %s: %s", "STOR", line);
        if (copy_fd(in, data, 0) < 0)
            die_with_syserror("error sending '%s'", local);
        close(data);
    } else {
        long long size = -1, offset = 0;
        if (command("SIZE ", remote, line, sizeof line) == 213)
            size = atoll(line + 4);
        int out = 1;
        if (!to_stdout) {
            out = xopen_mode(local, O_WRONLY | O_CREAT | ((opt & OPT_C) ? 0 : O_TRUNC), 0666);
            if (opt & OPT_C)
                offset = xlseek(out, 0, SEEK_END);
        }
        int data = ftp_passive(&control, line, sizeof line);
        if (offset) {
            char text[24];
            snprintf(text, sizeof text, "%lld", offset);
            if (command("REST ", text, line, sizeof line) != 350) {
                // No restart: the whole file again.
                if (ftruncate(out, 0) || lseek(out, 0, SEEK_SET))
                    die_with_syserror("can't truncate '%s'", local);
                offset = 0;
            }
        }
        int code = command("RETR ", remote, line, sizeof line);
        if (code != 125 && code != 150)
            die_with_error("unexpected server response to %s: %s", "RETR", line);
        off_t got = copy_fd(data, out, 0);
        if (got < 0)
            die_with_syserror("error receiving '%s'", remote);
        if (size >= 0 && offset + got != size)
            die_with_error("connection closed prematurely");
        close(data);
    }
    if (command(nullptr, nullptr, line, sizeof line) != 226)
        die_with_error("unexpected server response to %s: %s", put ? "STOR" : "RETR", line);
    command("QUIT", nullptr, line, sizeof line);
    return 0;
}
