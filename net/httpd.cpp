// httpd: a small HTTP/1.0 server. Static files from a home directory, CGI
// programs below cgi-bin, address rules and Basic authentication from
// httpd.conf files; a forking daemon on a port or, with -i, one connection
// on standard input and output. One response per connection.
#include "common/accounts.h"
#include "common/common.h"
#include "net/httpd.h"

#include <cerrno>
#include <cstdarg>
#include <clocale>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/sendfile.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct address_rule {
    address_rule *next;
    uint32_t address, mask;
    char kind; // 'A' or 'D'
};

struct path_credentials {
    path_credentials *next;
    char *path;        // absolute, simplified, no trailing slash ("/" stays)
    char *credentials; // user:password (the password may be a crypt hash)
};

struct httpd_state {
    char line[8192];
    char in[8192]; // bytes read from the connection and not yet used
    size_t in_pos, in_len;
    const char *realm;
    char *remote_user, *query, *referer, *cookie, *content_type_in;
    const char *config_file;
    uint32_t remote_ipv4;
    char *remote_text;
    unsigned port;
    const char *content_type;
    char *redirect;
    long long content_length;
    time_t mtime;
    address_rule *rules;
    int deny_all;
    path_credentials *paths;
    int listen_fd, in_fd, out_fd;
    bool daemon_mode;
};

httpd_state *G;
volatile sig_atomic_t timed_out;
volatile sig_atomic_t children;

const char *const mime_table[][2] = {
    {".htm.html", "text/html"},     {".jpg.jpeg", "image/jpeg"}, {".gif", "image/gif"},
    {".png", "image/png"},          {".txt.h.c.cc.cpp", "text/plain"}, {".css", "text/css"},
    {".wav", "audio/wav"},          {".avi", "video/x-msvideo"}, {".qt.mov", "video/quicktime"},
    {".mpe.mpeg", "video/mpeg"},    {".mid.midi", "audio/midi"}, {".mp3", "audio/mpeg"},
};

struct status_text {
    short code;
    const char *reason, *body;
};
const status_text statuses[] = {
    {200, "OK", nullptr},
    {302, "Found", "Directories must end with a slash."},
    {408, "Request Timeout", "No request appeared within a reasonable time period."},
    {501, "Not Implemented", "The requested method is not recognized by this server."},
    {401, "Unauthorized", ""},
    {404, "Not Found", "The requested URL was not found on this server."},
    {400, "Bad Request", "Unsupported method."},
    {403, "Forbidden", ""},
    {500, "Internal Server Error", "Internal Server Error"},
};

void http_date(char *buf, size_t size, time_t t)
{
    struct tm tm;
    strftime(buf, size, "%a, %d %b %Y %H:%M:%S GMT", gmtime_r(&t, &tm));
}

// Appends to the response head in G->line; the text is cut at its end.
void add(size_t &at, const char *fmt, ...) KV_PRINTF(2, 3);
void add(size_t &at, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(G->line + at, sizeof G->line - at, fmt, ap);
    va_end(ap);
    if (n > 0)
        at += size_t(n) < sizeof G->line - at ? size_t(n) : sizeof G->line - at - 1;
}

void send_response(int code)
{
    const status_text *s = statuses;
    while (s->code != code && s + 1 < statuses + sizeof statuses / sizeof *statuses)
        s++;
    char date[64];
    size_t at = 0;
    http_date(date, sizeof date, time(nullptr));
    add(at, "HTTP/1.0 %d %s\r\nContent-type: %s\r\nDate: %s\r\nConnection: close\r\n", code, s->reason,
        code == 200 ? G->content_type : "text/html", date);
    if (code == 401)
        add(at, "WWW-Authenticate: Basic realm=\"%s\"\r\n", G->realm);
    if (code == 302)
        add(at, "Location: %s/%s%s\r\n", G->redirect, G->query ? "?" : "", G->query ? G->query : "");
    if (G->content_length != -1) {
        http_date(date, sizeof date, G->mtime);
        add(at, "Last-Modified: %s\r\n%s %lld\r\n", date, "Content-length:", G->content_length);
    }
    add(at, "\r\n");
    if (s->body)
        add(at, "<HTML><HEAD><TITLE>%d %s</TITLE></HEAD>\n<BODY><H1>%d %s</H1>\n%s\n</BODY></HTML>\n", code,
            s->reason, code, s->reason, s->body);
    full_write(G->out_fd, G->line, at);
}

// Next byte of the connection; -1 at the end, on an error or a time-out.
int next_byte()
{
    if (G->in_pos == G->in_len) {
        ssize_t n;
        while ((n = read(G->in_fd, G->in, sizeof G->in)) < 0 && errno == EINTR && !timed_out) {
        }
        if (n <= 0)
            return -1;
        G->in_pos = 0;
        G->in_len = size_t(n);
    }
    return static_cast<unsigned char>(G->in[G->in_pos++]);
}

// One line into G->line without CRs or the newline, cut to 8191 bytes;
// its length, or -1 when nothing could be read.
int read_request_line()
{
    int len = 0, c = 0;
    bool any = false;
    while ((c = next_byte()) >= 0) {
        any = true;
        if (c == '\n')
            break;
        if (c != '\r' && len < int(sizeof G->line) - 1)
            G->line[len++] = char(c);
    }
    G->line[len] = '\0';
    return any ? len : -1;
}

int hex_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c |= 0x20;
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// In place; strict: a bad "%" is 400, a decoded '/' or NUL 404, else 0.
// Lenient: '+' is a blank and a bad "%" stays.
int url_decode(char *s, bool strict)
{
    char *d = s;
    for (; *s; s++) {
        int c = static_cast<unsigned char>(*s);
        if (c == '+' && !strict) {
            c = ' ';
        } else if (c == '%') {
            int h = hex_value(s[1]), l = h < 0 ? -1 : hex_value(s[2]);
            if (l < 0) {
                if (strict)
                    return 400;
            } else {
                c = h * 16 + l;
                if (strict && (c == '/' || c == 0))
                    return 404;
                s += 2;
            }
        }
        *d++ = char(c);
    }
    *d = '\0';
    return 0;
}

// Collapses "//", drops "." and resolves ".." in place; false for a ".."
// above the root. A trailing slash stays.
bool simplify_path(char *path)
{
    char *d = path + 1; // path[0] is '/'; d is always just after a '/'
    const char *s = path + 1;
    while (*s) {
        if (*s == '/') {
            s++;
            continue;
        }
        size_t n = strcspn(s, "/");
        if (n == 1 && s[0] == '.') {
            s++;
            continue;
        }
        if (n == 2 && s[0] == '.' && s[1] == '.') {
            if (d == path + 1)
                return false;
            for (d--; d[-1] != '/'; d--) {
            }
            s += 2;
            continue;
        }
        memmove(d, s, n);
        d += n;
        s += n;
        if (*s == '/')
            *d++ = '/', s++;
    }
    *d = '\0';
    return true;
}

// Octets "a.b.c.d" (missing ones 0); the count of octets written, or -1
// (with the address parsed so far) on bad text.
int parse_ipv4(const char *&s, uint32_t *out)
{
    uint32_t a = 0;
    int octets = 0;
    while (octets < 4) {
        if (*s < '0' || *s > '9')
            break;
        unsigned v = 0;
        while (*s >= '0' && *s <= '9' && v <= 255)
            v = v * 10 + unsigned(*s++ - '0');
        if (v > 255)
            break;
        a |= v << (24 - 8 * octets++);
        if (*s != '.')
            break;
        s++;
    }
    *out = a;
    return octets && (!*s || *s == '/') && s[-1] != '.' ? octets : -1;
}

void add_rule(char kind, const char *value)
{
    auto *r = static_cast<address_rule *>(xzalloc(sizeof(address_rule)));
    r->kind = kind;
    int octets = parse_ipv4(value, &r->address);
    bool ok = octets > 0;
    if (ok) {
        r->mask = octets == 4 ? 0xffffffffu : ~(0xffffffffu >> (8 * octets));
        if (*value == '/') {
            value++;
            const char *m = value;
            uint32_t mask;
            int n = parse_ipv4(m, &mask);
            if (n == 4 && !*m) {
                r->mask = mask;
            } else if (*value && strlen(value) <= 2 && strspn(value, "0123456789") == strlen(value) &&
                       atoi(value) <= 32) {
                int bits = atoi(value);
                r->mask = bits == 0 ? 0 : bits == 32 ? 0xffffffffu : ~(0xffffffffu >> bits);
            } else {
                ok = false;
            }
        }
    }
    if (!ok) {
        r->kind = 'D';
        r->mask = 0;
    }
    // Deny rules first (the last read first), then allow rules in order.
    if (r->kind == 'D') {
        r->next = G->rules;
        G->rules = r;
    } else {
        address_rule **p = &G->rules;
        while (*p)
            p = &(*p)->next;
        *p = r;
    }
}

void add_path_rule(const char *dir, char *line)
{
    char *colon = strchr(line, ':');
    *colon = '\0';
    char *path = xasprintf("%s%s/", dir, line);
    simplify_path(path);
    size_t n = strlen(path);
    if (n > 1)
        path[n - 1] = '\0';
    auto *r = static_cast<path_credentials *>(xmalloc(sizeof(path_credentials)));
    r->path = path;
    r->credentials = xstrdup(colon + 1);
    // Longest paths first; among equal lengths the last read first.
    path_credentials **p = &G->paths;
    while (*p && strlen((*p)->path) > strlen(path))
        p = &(*p)->next;
    r->next = *p;
    *p = r;
}

void free_rules()
{
    while (address_rule *r = G->rules) {
        G->rules = r->next;
        free(r);
    }
    G->deny_all = 0;
}

// Reads a configuration file; dir is the URL directory of a per-directory
// file ("" at start-up). Lines are read whole.
void parse_config(const char *path, const char *dir)
{
    free_rules();
    FILE *f = fopen(path, "r");
    if (!f)
        return;
    while (char *line = read_line_chomped(f)) {
        char *d = line;
        for (char *s = line; *s && *s != '#'; s++)
            if (!strchr(" \t\r\n\v\f", *s))
                *d++ = *s;
        *d = '\0';
        char *colon = strchr(line, ':');
        if (colon && colon[1]) {
            char kind = char(*line & ~0x20);
            if (colon[1] == '*') {
                if (*line == 'D' || *line == 'd')
                    G->deny_all++;
            } else if ((kind == 'A' || kind == 'D') && colon == line + 1) {
                add_rule(kind, colon + 1);
            } else if (*line == '/') {
                add_path_rule(dir, line);
            }
        }
        free(line);
    }
    fclose(f);
}

bool address_allowed()
{
    for (address_rule *r = G->rules; r; r = r->next)
        if ((G->remote_ipv4 & r->mask) == (r->address & r->mask))
            return r->kind == 'A';
    return G->deny_all == 0;
}

// Equal texts, in a time that does not depend on where they differ.
bool same_secret(const char *a, const char *b)
{
    size_t la = strlen(a), lb = strlen(b);
    unsigned diff = la != lb;
    for (size_t i = 0; i < la; i++)
        diff |= unsigned(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i < lb ? i : 0]));
    return diff == 0;
}

// Stored "user:password" against given "user:password"; a stored password
// of the form $id$... is a crypt hash.
bool credentials_match(const char *stored, const char *given)
{
    const char *sc = strchr(stored, ':'), *gc = strchr(given, ':');
    if (!sc || !gc || size_t(sc - stored) != size_t(gc - given) || strncmp(stored, given, size_t(sc - stored)))
        return false;
    const char *pass = sc + 1;
    if (pass[0] == '$' && strchr(pass + 1, '$')) {
        const char *h = hash_password(gc + 1, pass);
        bool same = h && same_secret(h, pass);
        if (h)
            wipe(const_cast<char *>(h), strlen(h));
        return same;
    }
    return same_secret(pass, gc + 1);
}

bool path_covers(const char *rule, const char *url)
{
    if (!strcmp(rule, "/"))
        return true;
    size_t n = strlen(rule);
    return !strncmp(rule, url, n) && (url[n] == '/' || !url[n]);
}

bool credentials_accepted(const char *url, const char *given)
{
    const char *fixed = nullptr;
    for (path_credentials *r = G->paths; r; r = r->next) {
        if (fixed ? strcmp(r->path, fixed) : !path_covers(r->path, url))
            continue;
        fixed = r->path;
        if (credentials_match(r->credentials, given)) {
            free(G->remote_user);
            G->remote_user = xstrndup(given, size_t(strchr(given, ':') - given));
            return true;
        }
    }
    return !fixed;
}

// Base64 in place: characters outside the alphabet are skipped, '='
// counts as zero, an incomplete last group is dropped.
void decode_base64(char *s)
{
    char *d = s;
    unsigned acc = 0, n = 0;
    for (const char *p = s; *p; p++) {
        const char *k = *p == '=' ? base64_alphabet : strchr(base64_alphabet, *p);
        if (!k || k - base64_alphabet >= 64)
            continue;
        acc = acc << 6 | unsigned(*p == '=' ? 0 : k - base64_alphabet);
        if (++n == 4) {
            *d++ = char(acc >> 16);
            *d++ = char(acc >> 8);
            *d++ = char(acc);
            acc = n = 0;
        }
    }
    *d = '\0';
}

const char *mime_type(const char *path)
{
    const char *dot = strrchr(path, '.');
    if (dot && !strchr(dot, '/'))
        for (auto &m : mime_table) {
            const char *at = strstr(m[0], dot);
            size_t n = strlen(dot);
            if (at && (at[n] == '\0' || at[n] == '.'))
                return m[1];
        }
    return "application/octet-stream";
}

bool is_directory(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_cgi_path(const char *path)
{
    return !strncmp(path, "/cgi-bin/", 9);
}

// The parsed request.
struct request {
    char *url;     // decoded and simplified path
    char *raw_url; // as sent, before "?"
    bool post;
    long long body_length;
    bool authorized;
    int code; // decided response, 0 when the request is to be served
};

// Request line, path checks, address rules and headers. Returns false
// when the connection is to end without a response.
bool read_request(request *rq)
{
    memset(rq, 0, sizeof *rq);
    alarm(60);
    if (read_request_line() < 0)
        return false;
    char *line = G->line;
    size_t mlen = strcspn(line, " \t");
    if (!line[mlen]) {
        rq->code = 400;
        return true;
    }
    line[mlen] = '\0';
    if (!strcasecmp(line, "POST"))
        rq->post = true;
    else if (strcasecmp(line, "GET")) {
        rq->code = 501;
        return true;
    }
    char *url = line + mlen + 1;
    url += strspn(url, " ");
    char *url_end = url + strcspn(url, " ");
    bool has_version = false;
    if (*url_end) {
        *url_end = '\0';
        const char *v = url_end + 1 + strspn(url_end + 1, " ");
        has_version = !strncmp(v, "HTTP/", 5) && v[5] >= '0' && v[5] <= '9';
    }
    if (*url != '/') {
        rq->code = 400;
        return true;
    }
    rq->raw_url = xstrdup(url);
    if (char *q = strchr(rq->raw_url, '?')) {
        *q = '\0';
        G->query = xstrdup(q + 1);
    }
    rq->url = xstrdup(rq->raw_url);
    if ((rq->code = url_decode(rq->url, true)))
        return true;
    if (!simplify_path(rq->url)) {
        rq->code = 400;
        return true;
    }
    size_t ulen = strlen(rq->url);
    if (rq->url[ulen - 1] != '/' && is_directory(rq->url + 1))
        G->redirect = xstrdup(rq->url);
    // Address rules: the start-up ones, then each directory's own file on
    // the way to the file.
    bool allowed = address_allowed();
    for (char *slash = rq->url + 1; allowed && (slash = strchr(slash, '/')); slash++) {
        *slash = '\0';
        if (is_directory(rq->url + 1)) {
            char *conf = xasprintf("%s/httpd.conf", rq->url + 1);
            parse_config(conf, rq->url);
            free(conf);
            allowed = address_allowed();
        }
        *slash = '/';
    }
    if (has_version) {
        for (;;) {
            alarm(60);
            int n = read_request_line();
            if (n <= 0)
                break;
            char *value;
            auto header = [&](const char *name) {
                size_t k = strlen(name);
                if (strncasecmp(G->line, name, k))
                    return false;
                value = skip_whitespace(G->line + k);
                return true;
            };
            if (rq->post && header("Content-length:")) {
                char *end;
                errno = 0;
                long long v = strtoll(value, &end, 10);
                if (!*value || *end || errno || v < 0)
                    return false;
                rq->body_length = v;
            } else if (header("Cookie:")) {
                free(G->cookie), G->cookie = xstrdup(value);
            } else if (header("Content-Type:")) {
                free(G->content_type_in), G->content_type_in = xstrdup(value);
            } else if (header("Referer:")) {
                free(G->referer), G->referer = xstrdup(value);
            } else if (header("Authorization:") && !strncasecmp(value, "Basic", 5)) {
                decode_base64(value + 5);
                rq->authorized = strchr(value + 5, ':') && credentials_accepted(rq->url, value + 5);
            }
        }
    }
    alarm(0);
    if (timed_out)
        return false;
    const char *last = strrchr(rq->url, '/') + 1;
    if (!strcmp(last, "httpd.conf") || !allowed)
        rq->code = 403;
    else if (!rq->authorized && !credentials_accepted(rq->url, ":"))
        rq->code = 401;
    else if (G->redirect)
        rq->code = 302;
    else if (!strcmp(rq->url, "/cgi-bin/"))
        rq->code = 403;
    else if (!is_cgi_path(rq->url) && rq->post)
        rq->code = 501;
    return true;
}

void on_alarm(int)
{
    timed_out = 1;
}

void on_child(int)
{
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0)
        children = children - 1;
    errno = saved;
}

void set_env(const char *name, const char *value)
{
    if (value)
        setenv(name, value, 1);
}

// Sends the collected head of a CGI answer with the status line it needs:
// every LF of its header lines without a CR before it becomes CR LF; what
// follows the blank line goes through unchanged.
bool send_cgi_head(const char *h, size_t len)
{
    size_t end = len;
    for (size_t i = 0; i + 1 < len; i++)
        if (h[i] == '\n' && (h[i + 1] == '\n' || (h[i + 1] == '\r' && i + 2 < len && h[i + 2] == '\n'))) {
            end = i + (h[i + 1] == '\n' ? 2 : 3);
            break;
        }
    static char out[2 * 8192 + 32]; // a head of LFs doubles
    size_t k = 0, from = 0;
    if (!strncmp(h, "Status: ", 8)) {
        memcpy(out, "HTTP/1.0 ", 9), k = 9;
        from = 8;
    } else if (strncmp(h, "HTTP", 4)) {
        bool location = false;
        for (size_t i = 0; i < end && !location; i++)
            location = (i == 0 || h[i - 1] == '\n') && !strncasecmp(h + i, "Location:", 9);
        const char *status = location ? "HTTP/1.0 302 Found\r\n" : "HTTP/1.0 200 OK\r\n";
        k = strlen(status);
        memcpy(out, status, k);
    }
    for (size_t i = from; i < end; i++) {
        if (h[i] == '\n' && (i == 0 || h[i - 1] != '\r'))
            out[k++] = '\r';
        out[k++] = h[i];
    }
    return full_write(G->out_fd, out, k) == ssize_t(k) &&
           full_write(G->out_fd, h + end, len - end) == ssize_t(len - end);
}

void run_cgi(const request *rq, const char *url, bool post)
{
    int to_script[2], from_script[2];
    if (pipe(to_script))
        return;
    if (pipe(from_script)) {
        close(to_script[0]), close(to_script[1]);
        return;
    }
    pid_t pid = fork();
    if (pid < 0)
        return;
    if (pid == 0) {
        if (G->listen_fd > 1)
            close(G->listen_fd);
        xmove_descriptor(to_script[0], 0);
        xmove_descriptor(from_script[1], 1);
        close(to_script[1]);
        close(from_script[0]);
        if (G->in_fd > 1)
            close(G->in_fd);
        if (G->out_fd > 1 && G->out_fd != G->in_fd)
            close(G->out_fd);
        G->out_fd = 1;
        fatal_exit_code = 242;
        signal(SIGPIPE, SIG_DFL);
        char *script = xstrdup(url + 1);
        const char *path_info = "";
        for (char *s = strchr(script, '/'); s; s = strchr(s + 1, '/')) {
            *s = '\0';
            if (!is_directory(script)) {
                path_info = url + 1 + (s - script);
                break;
            }
            *s = '/';
        }
        char real[4096];
        if (realpath(script, real)) {
            set_env("PATH_INFO", path_info);
            set_env("REQUEST_METHOD", post ? "POST" : "GET");
            char *uri = G->query ? xasprintf("%s?%s", rq->raw_url, G->query) : rq->raw_url;
            set_env("REQUEST_URI", uri);
            set_env("SCRIPT_FILENAME", real);
            set_env("SCRIPT_NAME", xasprintf("/%s", script));
            set_env("QUERY_STRING", G->query ? G->query : "");
            set_env("SERVER_SOFTWARE", "kovanix httpd/1.35 6-Oct-2004");
            set_env("SERVER_PROTOCOL", "HTTP/1.0");
            set_env("GATEWAY_INTERFACE", "CGI/1.1");
            char *addr = xstrdup(G->remote_text ? G->remote_text : "");
            char *colon = strrchr(addr, ':');
            if (colon && !strchr(colon, ']'))
                *colon = '\0';
            set_env("REMOTE_ADDR", addr);
            if (rq->body_length)
                set_env("CONTENT_LENGTH", xasprintf("%lld", rq->body_length));
            set_env("HTTP_COOKIE", G->cookie);
            set_env("CONTENT_TYPE", G->content_type_in);
            if (G->remote_user) {
                set_env("REMOTE_USER", G->remote_user);
                set_env("AUTH_TYPE", "Basic");
            }
            set_env("HTTP_REFERER", G->referer);
            char *slash = strrchr(real, '/');
            *slash = '\0';
            if (chdir(*real ? real : "/") == 0) {
                *slash = '/';
                char *args[] = {slash + 1, nullptr};
                execv(real, args);
            }
        }
        send_response(404);
        _exit(242);
    }
    close(to_script[0]);
    close(from_script[1]);
    signal(SIGPIPE, SIG_IGN);
    int to = to_script[1], from = from_script[0];
    long long body_left = rq->body_length;
    if (!body_left)
        close(to), to = -1;
    static char head[8192]; // the answer's head until its blank line
    size_t head_len = 0;
    bool settled = false;
    char buf[4096];
    for (;;) {
        // The body already read with the head goes first.
        if (to >= 0 && G->in_pos < G->in_len) {
            size_t n = G->in_len - G->in_pos;
            if ((long long)n > body_left)
                n = size_t(body_left);
            if (full_write(to, G->in + G->in_pos, n) != ssize_t(n))
                close(to), to = -1;
            G->in_pos += n;
            body_left -= (long long)n;
            if (!body_left && to >= 0)
                close(to), to = -1;
            continue;
        }
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(from, &rd);
        int top = from;
        if (to >= 0) {
            FD_SET(G->in_fd, &rd);
            top = G->in_fd > top ? G->in_fd : top;
        }
        if (select(top + 1, &rd, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (to >= 0 && FD_ISSET(G->in_fd, &rd)) {
            size_t want = body_left < (long long)sizeof buf ? size_t(body_left) : sizeof buf;
            ssize_t n = safe_read(G->in_fd, buf, want);
            if (n <= 0 || full_write(to, buf, size_t(n)) != n) {
                close(to), to = -1;
            } else if (!(body_left -= n)) {
                close(to), to = -1;
            }
        }
        if (!FD_ISSET(from, &rd))
            continue;
        ssize_t n = safe_read(from, buf, sizeof buf);
        if (n <= 0) {
            if (!settled && head_len)
                send_cgi_head(head, head_len);
            break;
        }
        if (settled) {
            if (full_write(G->out_fd, buf, size_t(n)) != n)
                break;
            continue;
        }
        size_t take = size_t(n) < sizeof head - head_len ? size_t(n) : sizeof head - head_len;
        memcpy(head + head_len, buf, take);
        head_len += take;
        bool blank = memmem(head, head_len, "\n\n", 2) || memmem(head, head_len, "\n\r\n", 3);
        if (blank || head_len == sizeof head) {
            settled = true;
            if (!send_cgi_head(head, head_len) ||
                full_write(G->out_fd, buf + take, size_t(n) - take) != ssize_t(size_t(n) - take))
                break;
        }
    }
    if (to >= 0)
        close(to);
    close(from);
}

void send_file(const request *rq)
{
    char *path = rq->url[strlen(rq->url) - 1] == '/' ? xasprintf("%sindex.html", rq->url + 1) : xstrdup(rq->url + 1);
    if (!*path) {
        free(path);
        path = xstrdup("index.html");
    }
    struct stat st = {};
    if (stat(path, &st) == 0) {
        G->content_length = st.st_size;
        G->mtime = st.st_mtime;
    } else if (rq->url[strlen(rq->url) - 1] == '/' && access("cgi-bin/index.cgi", X_OK) == 0) {
        free(G->query);
        G->query = xstrdup(rq->url);
        run_cgi(rq, "/cgi-bin/index.cgi", false);
        return;
    }
    G->content_type = mime_type(path);
    int fd = open(path, O_RDONLY);
    if (fd < 0 || S_ISDIR(st.st_mode)) {
        G->content_length = -1;
        send_response(404);
        return;
    }
    send_response(200);
    off_t left = st.st_size;
    while (left > 0) {
        ssize_t n = sendfile(G->out_fd, fd, nullptr, size_t(left > (1 << 30) ? 1 << 30 : left));
        if (n <= 0) {
            if (n < 0 && (errno == EINVAL || errno == ENOSYS))
                copy_fd(fd, G->out_fd, left);
            break;
        }
        left -= n;
    }
    close(fd);
    G->content_length = -1;
}

// Shut writing, then read and drop what the client still sends until it
// has been quiet for 2 seconds.
void close_connection()
{
    if (shutdown(G->out_fd, SHUT_WR) == 0) {
        char buf[4096];
        pollfd p = {G->in_fd, POLLIN, 0};
        while (poll(&p, 1, 2000) > 0 && read(G->in_fd, buf, sizeof buf) > 0) {
        }
        shutdown(G->in_fd, SHUT_RD);
    }
    close(G->in_fd);
    if (G->out_fd != G->in_fd)
        close(G->out_fd);
}

void serve_connection()
{
    install_handler(SIGALRM, on_alarm);
    request rq;
    bool answer = read_request(&rq);
    if (timed_out) {
        send_response(408);
    } else if (answer) {
        if (rq.code)
            send_response(rq.code);
        else if (is_cgi_path(rq.url))
            run_cgi(&rq, rq.url, rq.post);
        else
            send_file(&rq);
    }
    close_connection();
}

void set_remote(const sockaddr *sa)
{
    sockaddr_in v4{};
    if (sockaddr_ipv4(sa, &G->remote_ipv4) && sa->sa_family == AF_INET6) {
        // A client on an IPv4-mapped address is that IPv4 client.
        v4.sin_family = AF_INET;
        v4.sin_port = uint16_t(sockaddr_port(sa));
        v4.sin_addr.s_addr = htonl(G->remote_ipv4);
        sa = reinterpret_cast<const sockaddr *>(&v4);
    }
    free(G->remote_text);
    G->remote_text = sockaddr_to_numeric_text(sa);
}

void init_state()
{
    G = static_cast<httpd_state *>(xzalloc(sizeof(httpd_state)));
    G->realm = "Web Server Authentication";
    G->port = 80;
    G->content_length = -1;
    G->listen_fd = -1;
}

enum : uint32_t { OPT_C = 1, OPT_D = 2, OPT_H = 4, OPT_E = 8, OPT_R = 16, OPT_P = 32, OPT_I = 64, OPT_F = 128,
                  OPT_U = 256, OPT_M = 512 };

} // namespace

int httpd_check_request(int fd, const char *config_path)
{
    init_state();
    G->in_fd = fd;
    G->out_fd = -1;
    G->remote_ipv4 = 0x0a000001;
    parse_config(config_path, "");
    install_handler(SIGALRM, on_alarm);
    request rq;
    int code = read_request(&rq) ? rq.code : -1;
    alarm(0);
    free_rules();
    while (path_credentials *p = G->paths) {
        G->paths = p->next;
        free(p->path), free(p->credentials), free(p);
    }
    for (char *s : {G->remote_user, G->query, G->referer, G->cookie, G->content_type_in, G->redirect, rq.url,
                    rq.raw_url})
        free(s);
    free(G);
    G = nullptr;
    return code;
}

int httpd_main(int argc, char **argv)
{
    setlocale(LC_TIME, "C");
    tzset(); // once, not in every connection's child
    init_state();
    const char *config = nullptr, *decode = nullptr, *home = "./", *escape = nullptr, *port = nullptr,
               *user = nullptr, *max_text = nullptr;
    uint32_t opt = parse_opts(argc, argv, "c:d:h:e:r:p:ifu:M:", &config, &decode, &home, &escape, &G->realm, &port,
                              &user, &max_text);
    if (opt & OPT_D) {
        char *s = xstrdup(decode);
        url_decode(s, false);
        fputs(s, stdout);
        return 0;
    }
    if (opt & OPT_E) {
        for (const unsigned char *s = reinterpret_cast<const unsigned char *>(escape); *s; s++)
            if ((*s >= '0' && *s <= '9') || ((*s | 0x20) >= 'a' && (*s | 0x20) <= 'z'))
                putchar(*s);
            else
                printf("&#%d;", *s);
        return 0;
    }
    if (port)
        G->port = xatou16(port);
    // At most this many connections are served at once; more wait in the
    // listen queue.
    int max_children = max_text ? int(xatou_range(max_text, 1, 100000)) : 64;
    if (config && access(config, R_OK))
        die_with_syserror("%s", config);
    G->config_file = config;
    xchdir(home);
    G->daemon_mode = !(opt & OPT_I);
    if (G->daemon_mode) {
        G->listen_fd = create_and_bind_stream(nullptr, int(G->port));
        // A queue deep enough for a burst of clients: those beyond it would
        // wait seconds for their connection to be taken.
        xlisten(G->listen_fd, max_children > 128 ? max_children : 128);
    }
    char *path = getenv("PATH");
    path = path ? xstrdup(path) : nullptr;
    clearenv();
    if (path)
        setenv("PATH", path, 1);
    if (G->daemon_mode)
        setenv("SERVER_PORT", utoa(G->port), 1);
    if (config)
        parse_config(config, "");
    else if (access("/etc/httpd.conf", R_OK) == 0)
        parse_config("/etc/httpd.conf", "");
    else
        parse_config("httpd.conf", "");
    if (opt & OPT_U) {
        owner_ids ids;
        char *u = xstrdup(user);
        xparse_owner(&ids, u);
        if (ids.gid != gid_t(-1)) {
            if (setgroups(1, &ids.gid))
                die_with_syserror("setgroups");
            xsetgid(ids.gid);
        }
        if (ids.uid != uid_t(-1))
            xsetuid(ids.uid);
    }
    if (!G->daemon_mode) {
        sockaddr_storage peer;
        socklen_t len = sizeof peer;
        if (getpeername(0, reinterpret_cast<sockaddr *>(&peer), &len) == 0)
            set_remote(reinterpret_cast<sockaddr *>(&peer));
        G->in_fd = 0;
        G->out_fd = 1;
        serve_connection();
        return 0;
    }
    if (!(opt & OPT_F))
        daemonize(0);
    install_handler(SIGCHLD, on_child);
    for (;;) {
        if (children >= max_children) {
            block_signal(SIGCHLD);
            while (children >= max_children)
                wait_for_any_signal();
            unblock_signal(SIGCHLD);
        }
        sockaddr_storage peer;
        socklen_t len = sizeof peer;
        int fd = accept(G->listen_fd, reinterpret_cast<sockaddr *>(&peer), &len);
        if (fd < 0)
            continue;
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        block_signal(SIGCHLD);
        pid_t pid = fork();
        if (pid == 0) {
            unblock_signal(SIGCHLD);
            signal(SIGCHLD, SIG_IGN);
            close(G->listen_fd);
            G->listen_fd = -1;
            G->remote_ipv4 = 0;
            set_remote(reinterpret_cast<sockaddr *>(&peer));
            G->in_fd = G->out_fd = fd;
            serve_connection();
            _exit(0);
        }
        if (pid > 0)
            children = children + 1;
        unblock_signal(SIGCHLD);
        close(fd);
    }
}
