// wget: downloads one URL over HTTP or FTP into a file or standard output,
// optionally through a proxy, with resumption, redirections, chunked
// bodies and a progress bar on standard error.
#include "common/common.h"
#include "net/ftp_session.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>

namespace {

struct parsed_url {
    char *text;  // the modified copy everything points into
    char *host;  // host, with ":port" when given
    char *path;  // without the leading '/'
    char *user;  // user:password, or none
    int port;    // default port of the scheme
    bool ftp;
};

struct transfer {
    long long resume;    // offset the server was asked to start at
    long long remaining; // of a known length
    long long total;     // length at the start, for the percentage
    long long got;       // bytes transferred
    bool known, chunked;
    time_t start, last_data;
    const char *name;
    bool quiet;
};

transfer T;
volatile int redraw;

char *url_copy(const char *url)
{
    for (const char *p = url; *p; p++)
        if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7f)
            die_with_error("bad character in URL: %s", url);
    return xstrdup(url);
}

void parse_url(const char *url, parsed_url *u)
{
    u->text = url_copy(url);
    char *p = u->text;
    if (!strncmp(p, "http://", 7)) {
        u->ftp = false;
        u->port = port_by_name("http", "tcp", 80);
        p += 7;
    } else if (!strncmp(p, "ftp://", 6)) {
        u->ftp = true;
        u->port = port_by_name("ftp", "tcp", 21);
        p += 6;
    } else {
        die_with_error("not an http or ftp url: %s", url);
    }
    u->host = p;
    char *sep = p + strcspn(p, "/?#");
    if (*sep == '/') {
        *sep = '\0';
        u->path = sep + 1;
    } else if (*sep) {
        // "host?x": the '?' begins the path; the host moves back one byte.
        memmove(u->host - 1, u->host, size_t(sep - u->host));
        u->host--;
        sep[-1] = '\0';
        u->path = sep;
    } else {
        u->path = sep;
    }
    char *at = strrchr(u->host, '@');
    u->user = nullptr;
    if (at) {
        *at = '\0';
        u->user = u->host;
        u->host = at + 1;
    }
}

int connect_to(const char *host, int port, bool quiet)
{
    socket_address *a = xhost_to_sockaddr(host, port);
    if (!quiet) {
        char *t = sockaddr_to_numeric_text(&a->u.sa);
        fprintf(stderr, "Connecting to %s (%s)\n", host, t ? t : "?");
        free(t);
    }
    int fd = xsocket(a->u.sa.sa_family, SOCK_STREAM, 0);
    xconnect_address(fd, a);
    free(a);
    return fd;
}

void send_text(int fd, const char *text)
{
    xwrite(fd, text, strlen(text));
}

char *base64(const char *s)
{
    size_t n = strlen(s);
    char *out = static_cast<char *>(xmalloc(4 * (n + 2) / 3 + 4));
    encode_base64_table(s, out, n, base64_alphabet);
    return out;
}

// The progress bar, drawn from the main flow when the timer says so.
void draw_progress()
{
    redraw = 0;
    long long done = T.resume + T.got, whole = T.resume + T.total;
    int percent = T.known && !T.chunked && whole > 0 ? int(done * 100 / whole) : 100;
    if (percent > 100)
        percent = 100;
    fprintf(stderr, "\r%-20.20s%4d%% ", T.name, percent);
    unsigned width = 0, rows;
    get_terminal_size(2, &width, &rows);
    int bar = int(width) - 51;
    if (bar - 1 >= 0 && bar - 1 <= 254) {
        int stars = bar * percent / 100;
        char line[260];
        memset(line, '*', size_t(stars));
        memset(line + stars, ' ', size_t(bar - stars));
        line[bar] = '\0';
        fprintf(stderr, "|%s|", line);
    }
    long long amount = done;
    int unit = 0;
    while (amount > 99999) {
        amount /= 1024;
        unit++;
    }
    fprintf(stderr, "%6d %c%c ", int(amount), " KMGTPEZY"[unit], unit ? 'B' : ' ');
    time_t now = time(nullptr);
    long elapsed = long(now - T.start);
    if (now - T.last_data > 4) {
        fputs(" - stalled -", stderr);
    } else if (!T.known || T.chunked || !T.got || elapsed < 1) {
        fputs("--:--:-- ETA", stderr);
    } else {
        long long left = T.total - T.got;
        long eta = long(left / (T.got / elapsed ? T.got / elapsed : 1));
        fprintf(stderr, "%02ld:%02ld:%02ld ETA", eta / 3600, eta / 60 % 60, eta % 60);
    }
    fflush(stderr);
}

void on_alarm(int)
{
    redraw = 1;
}

long long chunk_size(net_conn *c)
{
    char line[512];
    if (!conn_line(c, line, sizeof line))
        die_with_error("connection closed prematurely");
    char *end;
    errno = 0;
    long long n = strtoll(line, &end, 16);
    if (errno || end == line || n < 0)
        die_with_error("bad chunk size: %s", line);
    return n;
}

// The body to out; the whole known length must arrive.
void copy_body(net_conn *c, int out)
{
    if (!T.quiet) {
        install_handler(SIGALRM, on_alarm);
        itimerval it = {{1, 0}, {1, 0}};
        setitimer(ITIMER_REAL, &it, nullptr);
        T.start = T.last_data = time(nullptr);
        draw_progress();
    }
    static char buf[65536];
    if (T.chunked)
        T.remaining = chunk_size(c), T.known = true;
    for (;;) {
        if (redraw)
            draw_progress();
        if (T.chunked && T.remaining == 0) {
            char line[512];
            conn_line(c, line, sizeof line); // the CR LF after the chunk
            if ((T.remaining = chunk_size(c)) == 0)
                break;
        }
        size_t want = sizeof buf;
        if (T.known && T.remaining < (long long)want)
            want = size_t(T.remaining);
        if (want == 0)
            break;
        ssize_t n = conn_block(c, buf, want, &redraw);
        if (n == -2)
            continue;
        if (n < 0)
            die_with_syserror("read error");
        if (n == 0) {
            if (T.known)
                die_with_error("connection closed prematurely");
            break;
        }
        if (full_write(out, buf, size_t(n)) != n)
            die_with_syserror("write error");
        T.got += n;
        T.last_data = time(nullptr);
        if (T.known)
            T.remaining -= n;
    }
    if (!T.quiet) {
        itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        draw_progress();
        fputc('\n', stderr);
    }
}

int open_output(const char *name, int fd)
{
    if (fd >= 0)
        return fd;
    // A file that exists is never overwritten; a device such as /dev/null
    // is written to.
    struct stat st;
    bool device = stat(name, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    return xopen_mode(name, device ? O_WRONLY : O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0666);
}

enum : uint32_t { OPT_C = 1, OPT_S = 2, OPT_Q = 4, OPT_O = 8, OPT_P = 16, OPT_Y = 32, OPT_U = 64, OPT_HEADER = 128 };

const struct option wget_longs[] = {
    {"continue", 0, nullptr, 'c'},        {"spider", 0, nullptr, 's'},     {"quiet", 0, nullptr, 'q'},
    {"output-document", 1, nullptr, 'O'}, {"directory-prefix", 1, nullptr, 'P'}, {"proxy", 1, nullptr, 'Y'},
    {"user-agent", 1, nullptr, 'U'},      {"header", 1, nullptr, 'H'},     {nullptr, 0, nullptr, 0}};

} // namespace

int wget_main(int argc, char **argv)
{
    const char *output = nullptr, *prefix = nullptr, *proxy_flag = "on", *agent = "Wget";
    str_list *headers = nullptr;
    long_opts = wget_longs;
    opt_rules = "-1:H::";
    uint32_t opt = parse_opts(argc, argv, "csqO:P:Y:U:", &output, &prefix, &proxy_flag, &agent, &headers);
    T.quiet = opt & OPT_Q;
    for (str_list *h = headers; h; h = h->next)
        if (strpbrk(h->data, "\r\n"))
            die_with_error("bad header: %s", h->data);
    parsed_url target, server, proxy_url;
    parse_url(argv[optind], &target);
    server = target;
    bool use_proxy = false;
    if (strcmp(proxy_flag, "off")) {
        const char *p = getenv(target.ftp ? "ftp_proxy" : "http_proxy");
        if (p && *p) {
            parse_url(p, &proxy_url);
            server = proxy_url;
            use_proxy = true;
        }
    }
    // The output name.
    bool to_stdout = output && !strcmp(output, "-");
    char *name;
    if (output) {
        name = xstrdup(output);
    } else {
        const char *slash = strrchr(target.path, '/');
        const char *last = slash ? slash + 1 : target.path;
        name = xstrdup(*last ? last : "index.html");
        if (prefix)
            name = concat_path(prefix, name);
    }
    T.name = to_stdout ? "-" : last_path_component(xstrdup(name));
    int out = to_stdout ? 1 : -1;
    if ((opt & OPT_C) && !to_stdout) {
        out = open(name, O_WRONLY);
        if (out >= 0)
            T.resume = xlseek(out, 0, SEEK_END);
    }

    static net_conn c;
    if (use_proxy || !target.ftp) {
        int status = 0;
        for (int requests = 0;; requests++) {
            if (requests == 4)
                die_with_error("too many redirections");
            c.fd = connect_to(server.host, server.port, T.quiet);
            c.pos = c.len = 0;
            std::string rq = use_proxy ? std::string("GET ") + (target.ftp ? "f" : "ht") + "tp://" + target.host + "/" +
                                             target.path + " HTTP/1.1\r\n"
                                       : std::string("GET /") + target.path + " HTTP/1.1\r\n";
            rq = rq + "Host: " + target.host + "\r\nUser-Agent: " + agent + "\r\n";
            if (target.user)
                rq = rq + "Authorization: Basic " + base64(target.user) + "\r\n";
            if (use_proxy && proxy_url.user)
                rq = rq + "Proxy-Authorization: Basic " + base64(proxy_url.user) + "\r\n";
            if (T.resume) {
                char range[48];
                snprintf(range, sizeof range, "Range: bytes=%lld-\r\n", T.resume);
                rq += range;
            }
            for (str_list *h = headers; h; h = h->next)
                rq = rq + h->data + "\r\n";
            rq += "Connection: close\r\n\r\n";
            xwrite(c.fd, rq.data(), rq.size());
            char line[512];
            for (;;) {
                if (!conn_line(&c, line, sizeof line))
                    die_with_error("no response from server");
                const char *blank = strchr(line, ' ');
                status = blank ? atoi(blank + 1) : 0;
                if (status != 0 && status != 100)
                    break;
                while (conn_line(&c, line, sizeof line) && *line) {
                }
            }
            bool redirect = status >= 300 && status <= 308 && status != 304 && status != 305 && status != 306;
            if (!(status == 200 || redirect || (status == 206 && T.resume))) {
                line[strcspn(line, "\r\n\x1b")] = '\0';
                die_with_error("server returned error: %s", line);
            }
            T.known = T.chunked = false;
            while (conn_line(&c, line, sizeof line) && *line) {
                char *p = line;
                while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '-')
                    *p = char(*p | (*p >= 'A' && *p <= 'Z' ? 0x20 : 0)), p++;
                if (*p != ':')
                    die_with_error("bad header line: %s", line);
                *p++ = '\0';
                p += strspn(p, " \t");
                if (!strcmp(line, "content-length")) {
                    char *end;
                    errno = 0;
                    T.remaining = strtoll(p, &end, 10);
                    if (errno || end == p || *end || T.remaining < 0)
                        die_with_error("content-length %s is garbage", p);
                    T.known = true;
                } else if (!strcmp(line, "transfer-encoding")) {
                    for (char *q = p; *q; q++)
                        *q = char(*q >= 'A' && *q <= 'Z' ? *q | 0x20 : *q);
                    if (strcmp(p, "chunked"))
                        die_with_error("server wants to do %s transfer encoding", p);
                    T.chunked = T.known = true;
                } else if (!strcmp(line, "location") && redirect) {
                    if (p[0] == '/' && p[1] != '/') {
                        target.path = url_copy(p + 1);
                    } else if (!strncmp(p, "http://", 7) || !strncmp(p, "ftp://", 6) || !strncmp(p, "//", 2)) {
                        std::string abs = p[0] == '/' ? std::string(target.ftp ? "ftp:" : "http:") + p : p;
                        parse_url(abs.c_str(), &target);
                        if (!use_proxy)
                            server = target;
                    } else {
                        // Relative to the directory of the current path.
                        const char *slash = strrchr(target.path, '/');
                        std::string dir(target.path, slash ? size_t(slash - target.path + 1) : 0);
                        target.path = url_copy((dir + p).c_str());
                    }
                    break;
                }
            }
            if (!redirect)
                break;
            close(c.fd);
        }
        if (status == 200 && T.resume) {
            // The server ignored the range: the whole file comes again.
            if (ftruncate(out, 0) || lseek(out, 0, SEEK_SET))
                die_with_syserror("can't truncate '%s'", name);
            T.resume = 0;
        }
        if (opt & OPT_S)
            return 0;
        T.total = T.known && !T.chunked ? T.remaining : 0;
        out = open_output(name, out);
        copy_body(&c, out);
        return 0;
    }

    // FTP.
    char line[512];
    c.fd = connect_to(server.host, server.port, T.quiet);
    const char *user = "anonymous", *password = "kovanix@";
    if (target.user) {
        char *colon = strchr(target.user, ':');
        if (colon)
            *colon = '\0', password = colon + 1;
        user = target.user;
    }
    ftp_login(&c, user, password, line, sizeof line);
    ftp_command(&c, "TYPE I", nullptr, line, sizeof line);
    if (ftp_command(&c, "SIZE ", target.path, line, sizeof line) == 213) {
        char *end;
        errno = 0;
        T.remaining = strtoll(line + 4, &end, 10);
        if (errno || end == line + 4 || T.remaining < 0)
            die_with_error("SIZE value is garbage");
        T.known = true;
    }
    static net_conn data;
    data.fd = ftp_passive(&c, line, sizeof line);
    if (T.resume) {
        char offset[24];
        snprintf(offset, sizeof offset, "%lld", T.resume);
        if (ftp_command(&c, "REST ", offset, line, sizeof line) == 350) {
            T.remaining -= T.resume;
        } else {
            // No restart: the whole file comes again.
            if (ftruncate(out, 0) || lseek(out, 0, SEEK_SET))
                die_with_syserror("can't truncate '%s'", name);
            T.resume = 0;
        }
    }
    if (ftp_command(&c, "RETR ", target.path, line, sizeof line) > 150)
        die_with_error("bad response to RETR: %s", line);
    if (opt & OPT_S)
        return 0;
    T.total = T.known ? T.remaining : 0;
    out = open_output(name, out);
    copy_body(&data, out);
    close(data.fd);
    if (ftp_command(&c, nullptr, nullptr, line, sizeof line) != 226)
        die_with_error("ftp error: %s", line + 4);
    send_text(c.fd, "QUIT\r\n");
    return 0;
}
