// wget against real servers on the loopback of the test's own network
// namespace: python's http.server with a handler for the odd answers,
// lighttpd, httpd itself and pyftpdlib; GNU wget fetches the same URLs.
#include "harness/harness.h"
#include "harness/netns.h"

#include <random>

namespace {

const bool in_netns = enter_private_net();
constexpr int PY = 8000, LIGHT = 8001, OURS = 8002, FTP = 2121;

// The odd answers: ranges honoured or ignored, short and chunked bodies,
// redirections of every kind, and the request echoed back.
const char server_py[] = R"(
import http.server, os, sys
data = open(sys.argv[2], 'rb').read()
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def send(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers: self.send_header(k, v)
        if not any(k == 'Content-Length' for k, v in headers): self.send_header('Content-Length', str(len(body)))
        self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        p = self.path
        rng = self.headers.get('Range')
        start = int(rng[6:-1]) if rng else 0
        if p.startswith('http://'):
            self.send(200, ('proxied ' + self.requestline + '\n' + str(self.headers)).encode())
        elif p == '/range':
            if start: self.send(206, data[start:], [('Content-Range', 'bytes %d-%d/%d' % (start, len(data) - 1, len(data)))])
            else: self.send(200, data)
        elif p == '/norange': self.send(200, data)
        elif p == '/short':
            self.send(200, data[:500], [('Content-Length', '1000')])
        elif p == '/chunked':
            self.send_response(200); self.send_header('Transfer-Encoding', 'chunked'); self.send_header('Connection', 'close'); self.end_headers()
            self.wfile.write(b'5\r\nhello\r\n3\r\n-42\r\n0\r\n\r\n')
        elif p == '/chunked-cut':
            self.send_response(200); self.send_header('Transfer-Encoding', 'chunked'); self.send_header('Connection', 'close'); self.end_headers()
            self.wfile.write(b'5\r\nhello\r\n')
        elif p == '/dir/rel': self.send(302, b'', [('Location', 'target')])
        elif p == '/dir/target': self.send(200, b'relative ok\n')
        elif p == '/abs': self.send(301, b'', [('Location', 'http://127.0.0.1:%s/range' % sys.argv[1])])
        elif p == '/r307': self.send(307, b'', [('Location', '/dir/target')])
        elif p == '/r308': self.send(308, b'', [('Location', '/dir/target')])
        elif p.startswith('/loop'): self.send(302, b'', [('Location', p + 'x')])
        elif p == '/hdr': self.send(200, (self.requestline + '\n' + str(self.headers)).encode())
        elif p == '/badlen': self.send(200, b'x', [('Content-Length', '12x')])
        elif p == '/gzip': self.send(200, b'x', [('Transfer-Encoding', 'gzip')])
        else: self.send(404, b'no')
http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()
)";

struct servers {
    temp_dir t;
    std::string data;
    std::vector<std::unique_ptr<background>> procs;
    servers()
    {
        EXPECT_TRUE(in_netns) << "cannot make a network namespace (root needed)";
        std::mt19937 rng(5);
        for (int i = 0; i < 300000; i++)
            data.push_back(char(rng()));
        host_sh("mkdir -p " + t / "www" + " " + t / "ftp" + " " + t / "out");
        write_file(t / "www/data.bin", data);
        write_file(t / "ftp/data.bin", data);
        write_file(t / "server.py", server_py);
        write_file(t / "lighttpd.conf", "server.document-root = \"" + t / "www" + "\"\nserver.port = " +
                                             std::to_string(LIGHT) + "\nserver.bind = \"127.0.0.1\"\n");
        procs.push_back(std::make_unique<background>(
            std::vector<std::string>{"python3", t / "server.py", std::to_string(PY), t / "www/data.bin"},
            "/usr/bin/python3"));
        procs.push_back(std::make_unique<background>(
            std::vector<std::string>{"lighttpd", "-D", "-f", t / "lighttpd.conf"}, "/usr/sbin/lighttpd"));
        procs.push_back(std::make_unique<background>(
            std::vector<std::string>{"httpd", "-f", "-p", std::to_string(OURS), "-h", t / "www"}));
        procs.push_back(std::make_unique<background>(
            std::vector<std::string>{"python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(FTP), "-d",
                                     t / "ftp", "-u", "tv", "-P", "secret"},
            "/usr/bin/python3"));
        for (int port : {PY, LIGHT, OURS, FTP})
            EXPECT_TRUE(wait_for_port(port)) << port;
    }
    std::string url(int port, const std::string &path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
    run_result wget(std::vector<std::string> args, const std::string &input = "")
    {
        args.insert(args.begin(), "wget");
        run_options o;
        o.cwd = t / "out";
        o.input = input;
        o.env = {"http_proxy=", "ftp_proxy="};
        return run(args, o);
    }
    std::string out(const std::string &name) { return read_file(t / ("out/" + name)); }
};

TEST(Wget, DownloadsFromEachServer)
{
    servers s;
    for (int port : {PY, LIGHT, OURS}) {
        std::string path = port == PY ? "/norange" : "/data.bin";
        auto r = s.wget({"-q", "-O", "f" + std::to_string(port), s.url(port, path)});
        EXPECT_EQ(r.status, 0) << port << r.err;
        EXPECT_TRUE(s.out("f" + std::to_string(port)) == s.data) << port;
        // GNU wget fetches the same bytes.
        auto g = host_sh("cd " + s.t / "out" + " && wget -q --no-proxy -O g" + std::to_string(port) + " " +
                         s.url(port, path));
        EXPECT_TRUE(s.out("g" + std::to_string(port)) == s.data) << port;
    }
    // The output name from the URL; -P puts a directory before it.
    auto r = s.wget({"-q", s.url(LIGHT, "/data.bin")});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(s.out("data.bin") == s.data);
    r = s.wget({"-q", s.url(LIGHT, "/data.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wget: can't open 'data.bin': File exists\n");
    // A device is no file to keep: it is written to.
    EXPECT_EQ(s.wget({"-q", "-O", "/dev/null", s.url(LIGHT, "/data.bin")}).status, 0);
    host_sh("mkdir " + s.t / "out/sub");
    r = s.wget({"-q", "-P", "sub", s.url(OURS, "/")});
    EXPECT_EQ(r.status, 1) << "index.html is missing: 404";
    write_file(s.t / "www/index.html", "home\n");
    r = s.wget({"-q", "-P", "sub", s.url(OURS, "/")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.out("sub/index.html"), "home\n");
    // Standard output, and the "Connecting to" line without -q.
    r = s.wget({"-O", "-", s.url(PY, "/dir/target")});
    EXPECT_EQ(r.out, "relative ok\n");
    EXPECT_EQ(r.err.substr(0, 42), "Connecting to 127.0.0.1:8000 (127.0.0.1:80");
}

TEST(Wget, AnswersAndFailures)
{
    servers s;
    struct {
        std::string path, out, err;
        int status;
    } cases[] = {
        {"/chunked", "hello-42", "", 0},
        {"/dir/rel", "relative ok\n", "", 0},
        {"/r307", "relative ok\n", "", 0},
        {"/r308", "relative ok\n", "", 0},
        {"/abs", s.data, "", 0},
        {"/loop", "", "wget: too many redirections\n", 1},
        {"/nothing", "", "wget: server returned error: HTTP/1.1 404 Not Found\n", 1},
        {"/short", std::string(s.data, 0, 500), "wget: connection closed prematurely\n", 1},
        {"/chunked-cut", "hello", "wget: connection closed prematurely\n", 1},
        {"/badlen", "", "wget: content-length 12x is garbage\n", 1},
        {"/gzip", "", "wget: server wants to do gzip transfer encoding\n", 1},
    };
    for (auto &c : cases) {
        auto r = s.wget({"-q", "-O", "-", s.url(PY, c.path)});
        EXPECT_EQ(r.status, c.status) << c.path << r.err;
        EXPECT_TRUE(r.out == c.out) << c.path << ": " << r.out.size();
        EXPECT_EQ(r.err, c.err) << c.path;
    }
    // Blanks and line breaks would make new header lines or commands.
    for (std::string bad : {"/a b", "/a\r\nX: y", "/a\n"}) {
        auto r = s.wget({"-q", "-O", "-", s.url(PY, bad)});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_EQ(r.err, "wget: bad character in URL: " + s.url(PY, bad) + "\n");
    }
    auto r = s.wget({"-q", "--header", "X: a\r\nY: b", "-O", "-", s.url(PY, "/hdr")});
    EXPECT_EQ(r.err, "wget: bad header: X: a\r\nY: b\n");
    EXPECT_EQ(s.wget({"-O", "-", "gopher://x/"}).err, "wget: not an http or ftp url: gopher://x/\n");
    // Spider: the answer decides, nothing is written.
    EXPECT_EQ(s.wget({"-q", "-s", s.url(PY, "/range")}).status, 0);
    EXPECT_EQ(s.wget({"-q", "-s", s.url(PY, "/nothing")}).status, 1);
    EXPECT_EQ(host_sh("ls " + s.t / "out").out, "");
}

TEST(Wget, RequestHeadersAndProxy)
{
    servers s;
    auto r = s.wget({"-q", "-O", "-", "-U", "TV/1.0", "--header", "X-Box: 7", "--header", "Accept: text/plain",
                     "http://tv:pin%20@127.0.0.1:" + std::to_string(PY) + "/hdr"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "GET /hdr HTTP/1.1\nHost: 127.0.0.1:8000\nUser-Agent: TV/1.0\nAuthorization: Basic "
                     "dHY6cGluJTIw\nX-Box: 7\nAccept: text/plain\nConnection: close\n\n");
    run_options o;
    o.env = {"http_proxy=http://u:p@127.0.0.1:" + std::to_string(PY)};
    r = run({"wget", "-q", "-O", "-", "http://tv.invalid/some/file"}, o);
    EXPECT_EQ(r.out, "proxied GET http://tv.invalid/some/file HTTP/1.1\nHost: tv.invalid\nUser-Agent: Wget\n"
                     "Proxy-Authorization: Basic dTpw\nConnection: close\n\n");
    // -Y off: the proxy is not used, the name does not resolve.
    r = run({"wget", "-q", "-Y", "off", "-O", "-", "http://tv.invalid/some/file"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wget: bad address 'tv.invalid'\n");
}

TEST(Wget, ContinueWithAndWithoutRanges)
{
    servers s;
    struct {
        int port;
        std::string path;
    } cases[] = {{PY, "/range"}, {PY, "/norange"}, {LIGHT, "/data.bin"}, {OURS, "/data.bin"}};
    for (auto &c : cases) {
        // A partial file whose tail differs: after a 206 only the rest is
        // appended; after a 200 the file starts over.
        std::string partial = s.data.substr(0, 1000);
        write_file(s.t / "out/part", partial);
        auto r = s.wget({"-q", "-c", "-O", "part", s.url(c.port, c.path)});
        EXPECT_EQ(r.status, 0) << c.port << c.path << r.err;
        EXPECT_TRUE(s.out("part") == s.data) << c.port << c.path << " " << s.out("part").size();
    }
    // -c without a file is a plain download.
    auto r = s.wget({"-q", "-c", "-O", "fresh", s.url(LIGHT, "/data.bin")});
    EXPECT_TRUE(s.out("fresh") == s.data);
}

TEST(Wget, Ftp)
{
    servers s;
    std::string base = "ftp://tv:secret@127.0.0.1:" + std::to_string(FTP);
    auto r = s.wget({"-q", base + "/data.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(s.out("data.bin") == s.data);
    write_file(s.t / "out/part", s.data.substr(0, 12345));
    r = s.wget({"-q", "-c", "-O", "part", base + "/data.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(s.out("part") == s.data);
    r = s.wget({"-q", "-O", "-", "ftp://tv:wrong@127.0.0.1:" + std::to_string(FTP) + "/data.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wget: ftp login: Authentication failed.\n");
    r = s.wget({"-q", "-O", "-", base + "/nosuch"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, 30), "wget: bad response to RETR: 55") << r.err;
    // A command in the path would reach the server as its own line.
    r = s.wget({"-q", "-O", "-", base + "/x\r\nDELE data.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(s.t / "ftp/data.bin") == s.data);
}

TEST(Wget, ProgressBarOnATerminal)
{
    servers s;
    auto r = run_on_pty({"wget", "-O", s.t / "out/bar", s.url(LIGHT, "/data.bin")}, "", {.env = {"http_proxy="}}, 80);
    EXPECT_EQ(r.status, 0) << r.out;
    // 80 columns: a bar of 29 characters.
    EXPECT_NE(r.out.find("\rbar                  100% |*****************************|   292 KB "), std::string::npos)
        << r.out;
    EXPECT_TRUE(s.out("bar") == s.data);
}

} // namespace
