// httpd on the loopback of the test's own network namespace, driven by raw
// requests, curl, wget, ab and a headless chromium.
#include "harness/harness.h"
#include "harness/netns.h"

#include <crypt.h>
#include <random>

namespace {

const bool in_netns = enter_private_net();
constexpr int PORT = 8080;

// Date and Last-Modified lines out, CR LF as LF in the head.
std::string scrub(const std::string &s)
{
    size_t body = s.find("\r\n\r\n");
    std::string head = s.substr(0, body == std::string::npos ? s.size() : body + 2), out;
    for (size_t i = 0, e; (e = head.find("\r\n", i)) != std::string::npos; i = e + 2) {
        std::string line = head.substr(i, e - i);
        if (line.rfind("Date: ", 0) && line.rfind("Last-Modified: ", 0))
            out += line + "\n";
    }
    return body == std::string::npos ? out : out + "\n" + s.substr(body + 4);
}

std::string head_of(const std::string &s)
{
    return s.substr(0, s.find("\n\n"));
}

struct web {
    temp_dir t;
    std::string www = t / "www";
    std::unique_ptr<background> server;
    web()
    {
        EXPECT_TRUE(in_netns) << "cannot make a network namespace (root needed)";
        host_sh("mkdir -p " + www + "/dir " + www + "/cgi-bin " + www + "/cgi-bin2 " + www + "/admin/deep " + www +
                "/administrator " + www + "/emptydir");
        write_file(www + "/index.html", "<p>home</p>\n");
        write_file(www + "/dir/a.txt", "sub\n");
        write_file(www + "/httpd.conf", "");
        write_file(www + "/admin/index.html", "secret page\n");
        write_file(www + "/admin/deep/index.html", "deeper\n");
        write_file(www + "/administrator/index.html", "open\n");
        for (const char *f : {"a.txt", "p.png", "x.cpp", "x.h", "x.cc", "x.cp", "x.htm", "noext", "x.jpeg", "x.mp3"})
            write_file(www + "/" + f, "x");
        write_file(www + "/cgi-bin2/x.sh", "#!/bin/sh\necho ran\n", 0755);
    }
    void start(const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> argv = {"httpd", "-f", "-p", std::to_string(PORT), "-h", www};
        argv.insert(argv.end(), extra.begin(), extra.end());
        server = std::make_unique<background>(argv);
        ASSERT_TRUE(wait_for_port(PORT)) << "httpd does not listen";
    }
    std::string get(const std::string &request, bool v6 = false) { return scrub(send_and_read(PORT, request, v6)); }
};

std::string cgi(const std::string &body) { return "#!/bin/sh\n" + body; }

TEST(Httpd, StaticFilesAndErrors)
{
    web w;
    w.start();
    const std::string html = "Content-type: text/html\nConnection: close\n";
    struct {
        std::string request, expect;
    } cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\n" + html + "Content-length: 12\n\n<p>home</p>\n"},
        {"get /index.html HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.0 200 OK\n" + html + "Content-length: 12\n\n<p>home</p>\n"},
        {"GET /\r\n", "HTTP/1.0 200 OK\n" + html + "Content-length: 12\n\n<p>home</p>\n"},
        {"GET /dir HTTP/1.0\r\n\r\n", "HTTP/1.0 302 Found\n" + html + "Location: /dir/\n\n<HTML><HEAD><TITLE>302 Found"
                                      "</TITLE></HEAD>\n<BODY><H1>302 Found</H1>\nDirectories must end with a slash.\n"
                                      "</BODY></HTML>\n"},
        {"GET /dir?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.0 302 Found\n" + html + "Location: /dir/?x=1\n"},
        {"GET /../etc/passwd HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request\n" + html + "\n<HTML><HEAD><TITLE>400 Bad "
                                                "Request</TITLE></HEAD>\n<BODY><H1>400 Bad Request</H1>\nUnsupported "
                                                "method.\n</BODY></HTML>\n"},
        {"GET /dir/../../x HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request\n"},
        {"GET /dir/./../dir//a.txt HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\nContent-type: text/plain\n"},
        {"GET /a%2fb HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\n" + html + "\n<HTML><HEAD><TITLE>404 Not Found"
                                        "</TITLE></HEAD>\n<BODY><H1>404 Not Found</H1>\nThe requested URL was not "
                                        "found on this server.\n</BODY></HTML>\n"},
        {"GET /a%00b HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\n"},
        {"GET /a%zz HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request\n"},
        {"GET /dir/%61.txt HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\n"},
        {"GET /httpd.conf HTTP/1.0\r\n\r\n", "HTTP/1.0 403 Forbidden\n" + html + "\n<HTML><HEAD><TITLE>403 "
                                             "Forbidden</TITLE></HEAD>\n<BODY><H1>403 Forbidden</H1>\n\n</BODY></HTML>\n"},
        {"GET /dir/httpd.conf HTTP/1.0\r\n\r\n", "HTTP/1.0 403 Forbidden\n"},
        {"PUT / HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented\n" + html + "\n<HTML><HEAD><TITLE>501 Not "
                                   "Implemented</TITLE></HEAD>\n<BODY><H1>501 Not Implemented</H1>\nThe requested "
                                   "method is not recognized by this server.\n</BODY></HTML>\n"},
        {"GET\r\n\r\n", "HTTP/1.0 400 Bad Request\n"},
        {"GET x HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request\n"},
        {"POST /index.html HTTP/1.0\r\nContent-length: 0\r\n\r\n", "HTTP/1.0 501 Not Implemented\n"},
        {"POST /index.html HTTP/1.0\r\nContent-length: 5x\r\n\r\n", ""},
        {"POST /index.html HTTP/1.0\r\nContent-length: -1\r\n\r\n", ""},
        {"GET /nofile HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\n"},
        {"GET /emptydir/ HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\n"},
    };
    for (auto &c : cases) {
        std::string got = w.get(c.request);
        EXPECT_EQ(got.substr(0, c.expect.size()), c.expect) << c.request;
    }
    // Types by suffix: the first list holding it wins, ".cp" is in none.
    struct {
        const char *file, *type;
    } types[] = {{"a.txt", "text/plain"}, {"p.png", "image/png"}, {"x.cpp", "text/plain"}, {"x.h", "text/plain"},
                 {"x.cc", "text/plain"}, {"x.cp", "application/octet-stream"}, {"x.htm", "text/html"},
                 {"noext", "application/octet-stream"}, {"x.jpeg", "image/jpeg"}, {"x.mp3", "audio/mpeg"}};
    for (auto &t : types)
        EXPECT_EQ(head_of(w.get("GET /" + std::string(t.file) + " HTTP/1.0\r\n\r\n")),
                  "HTTP/1.0 200 OK\nContent-type: " + std::string(t.type) + "\nConnection: close\nContent-length: 1")
            << t.file;
    // The dual-stack listener answers on IPv6 too.
    EXPECT_EQ(w.get("GET /dir/a.txt HTTP/1.0\r\n\r\n", true).substr(0, 15), "HTTP/1.0 200 OK");
}

TEST(Httpd, RealClients)
{
    web w;
    std::string big;
    std::mt19937 rng(1);
    for (int i = 0; i < (1 << 20) + 17; i++)
        big.push_back(char(rng()));
    write_file(w.www + "/big.bin", big);
    w.start();
    std::string url = "http://127.0.0.1:" + std::to_string(PORT);
    auto r = host_sh("cd " + w.t.path + " && curl -sS --noproxy '*' -o c.bin " + url + "/big.bin && wget -q "
                     "--no-proxy -O w.bin " + url + "/big.bin && curl -sS -g --noproxy '*' -o c6.bin "
                     "'http://[::1]:" + std::to_string(PORT) + "/big.bin' && curl -sS -o /dev/null -w '%{http_code} "
                     "%{redirect_url}' --noproxy '*' " + url + "/dir");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "302 " + url + "/dir/");
    for (const char *f : {"c.bin", "w.bin", "c6.bin"})
        EXPECT_TRUE(read_file(w.t / f) == big) << f;
    // wget follows the redirect of a directory.
    r = host_sh("cd " + w.t.path + " && wget -q --no-proxy -O - " + url + "/dir");
    EXPECT_EQ(r.status, 8) << "index.html is missing there: wget reports the 404";
}

TEST(Httpd, AddressRules)
{
    web w;
    host_sh("ip addr add 10.1.2.3/32 dev lo && ip addr add 192.168.1.5/32 dev lo && ip addr add 192.168.1.77/32 dev "
            "lo");
    struct {
        std::string conf;
        std::vector<std::pair<std::string, int>> clients; // source address ("::1" for IPv6), status
    } cases[] = {
        {"D:*\nA:10\n", {{"10.1.2.3", 200}, {"192.168.1.5", 403}, {"127.0.0.1", 403}, {"::1", 403}}},
        // A rule's address is masked too: the whole /24 is denied.
        {"D:192.168.1.5/24\n", {{"192.168.1.77", 403}, {"192.168.1.5", 403}, {"10.1.2.3", 200}}},
        {"d:*\na:192.168.1.77/24 # the device's LAN\n", {{"192.168.1.5", 200}, {"127.0.0.1", 403}}},
        {"D:10.1.2.3/255.255.0.0\n", {{"10.1.2.3", 403}, {"127.0.0.1", 200}}},
        // Clients on the dual-stack listener arrive as ::ffff:127.0.0.1.
        {"D:127.0.0.1\n", {{"127.0.0.1", 403}, {"::1", 200}}},
        // Malformed: a deny rule that matches every client.
        {"A:*\nD:10.x\n", {{"127.0.0.1", 403}}},
        {"A : 1 0 . 1 . 2 . 3\nD:*\n", {{"10.1.2.3", 200}, {"127.0.0.1", 403}}},
        {"", {{"127.0.0.1", 200}, {"::1", 200}}},
    };
    for (auto &c : cases) {
        write_file(w.t / "httpd.conf", c.conf);
        w.start({"-c", w.t / "httpd.conf"});
        for (auto &[client, status] : c.clients) {
            bool v6 = client == "::1";
            std::string url = v6 ? "'http://[::1]:" + std::to_string(PORT) + "/'"
                                 : "http://127.0.0.1:" + std::to_string(PORT) + "/";
            auto r = host_sh("curl -s -g --noproxy '*' -o /dev/null -w '%{http_code}' " +
                             (v6 ? std::string() : "--interface " + client + " ") + url);
            EXPECT_EQ(r.out, std::to_string(status)) << c.conf << " from " << client;
        }
        w.server.reset();
    }
    // A directory's own file adds its rules for what lies below it.
    write_file(w.www + "/dir/httpd.conf", "D:10\n");
    w.start();
    auto r = host_sh("for p in dir/a.txt index.html; do curl -s --noproxy '*' -o /dev/null -w '%{http_code} ' "
                     "--interface 10.1.2.3 http://127.0.0.1:" + std::to_string(PORT) + "/$p; done");
    EXPECT_EQ(r.out, "403 200 ");
}

std::string basic(const std::string &credentials)
{
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < credentials.size(); i += 3) {
        unsigned v = unsigned(uint8_t(credentials[i])) << 16;
        if (i + 1 < credentials.size())
            v |= unsigned(uint8_t(credentials[i + 1])) << 8;
        if (i + 2 < credentials.size())
            v |= uint8_t(credentials[i + 2]);
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += i + 1 < credentials.size() ? a[(v >> 6) & 63] : '=';
        out += i + 2 < credentials.size() ? a[v & 63] : '=';
    }
    return "Authorization: Basic " + out + "\r\n";
}

TEST(Httpd, BasicAuthentication)
{
    web w;
    std::string hash = crypt("hunter2", "$6$kovanixsalt$");
    std::string long_password(300, 'p');
    write_file(w.t / "httpd.conf", "/admin:alice:secret\n/admin/deep:bob:" + hash + "\n/administrator/x:eve:e\n"
               "/dir:carol:" + long_password + "\n");
    write_file(w.www + "/emptydir/httpd.conf", "/:dave:d\n");
    w.start({"-c", w.t / "httpd.conf", "-r", "Kovanix TV"});
    auto status = [&](const std::string &path, const std::string &auth, const std::string &version = " HTTP/1.0") {
        std::string r = w.get("GET " + path + version + "\r\n" + auth + "\r\n");
        return r.substr(9, 3);
    };
    struct {
        std::string path, auth, code;
    } cases[] = {
        {"/admin/", "", "401"},
        {"/admin/", basic("alice:secret"), "200"},
        {"/admin", basic("alice:secret"), "302"},
        {"/admin/index.html", basic("alice:wrong"), "401"},
        {"/admin/", basic("alicesecret"), "401"},
        {"/admin/", basic("alice:secret:"), "401"},
        {"/administrator/", "", "200"},
        {"/admin/deep/", basic("bob:hunter2"), "200"},
        {"/admin/deep/", basic("bob:" + hash), "401"},
        {"/admin/deep/", basic("alice:secret"), "401"},
        {"/dir/a.txt", basic("carol:" + long_password), "200"},
        {"/dir/a.txt", basic("carol:" + long_password.substr(0, 150)), "401"},
        {"/index.html", basic("nocolon"), "200"},
        {"/emptydir/x", "", "401"},
        {"/emptydir/x", basic("dave:d"), "404"},
    };
    for (auto &c : cases)
        EXPECT_EQ(status(c.path, c.auth), c.code) << c.path << " " << c.auth;
    EXPECT_EQ(status("/admin/", basic("alice:secret"), ""), "401") << "HTTP/0.9 sends no headers";
    std::string r = w.get("GET /admin/ HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head_of(r), "HTTP/1.0 401 Unauthorized\nContent-type: text/html\nConnection: close\n"
                          "WWW-Authenticate: Basic realm=\"Kovanix TV\"");
    auto c = host_sh("curl -s --noproxy '*' -u alice:secret http://127.0.0.1:" + std::to_string(PORT) + "/admin/");
    EXPECT_EQ(c.out, "secret page\n");
}

TEST(Httpd, Cgi)
{
    web w;
    std::string cb = w.www + "/cgi-bin/";
    write_file(cb + "env.sh", cgi("printf 'Content-type: text/plain\\n\\n'\nfor v in PATH SERVER_PORT PATH_INFO "
                                  "REQUEST_METHOD REQUEST_URI SCRIPT_FILENAME SCRIPT_NAME QUERY_STRING SERVER_SOFTWARE "
                                  "SERVER_PROTOCOL GATEWAY_INTERFACE REMOTE_ADDR CONTENT_LENGTH HTTP_COOKIE CONTENT_TYPE "
                                  "REMOTE_USER AUTH_TYPE HTTP_REFERER; do eval \"printf '%s=%s\\n' $v \\\"\\$$v\\\"\"; "
                                  "done\necho cwd=$(pwd)\nenv | cut -d= -f1 | grep -v -e '^PWD$' -e '^SHLVL$' "
                                  "-e '^_$' | sort | tr '\\n' ' '\necho\ncat\n"),
               0755);
    write_file(cb + "status.sh", cgi("printf 'Status: 404 Not Found\\nContent-type: text/plain\\n\\nnope\\n'\n"), 0755);
    write_file(cb + "redirect.sh", cgi("printf 'Location: /index.html\\n\\n'\n"), 0755);
    write_file(cb + "nph.sh", cgi("printf 'HTTP/1.0 201 Created\\r\\nX: y\\r\\n\\r\\nmade'\n"), 0755);
    write_file(cb + "binary.sh", cgi("printf 'Content-type: application/octet-stream\\n\\n'\nprintf 'a\\nb\\r\\n\\377\\000\\n'\n"),
               0755);
    write_file(cb + "short.sh", cgi("printf ab\n"), 0755);
    write_file(cb + "silent.sh", cgi("exit 0\n"), 0755);
    write_file(cb + "index.cgi", cgi("printf 'Content-type: text/plain\\n\\nindex for %s\\n' \"$QUERY_STRING\"\n"), 0755);
    write_file(cb + "private.sh", cgi("printf 'Content-type: text/plain\\n\\n%s %s\\n' \"$REMOTE_USER\" \"$AUTH_TYPE\"\n"),
               0755);
    write_file(w.t / "httpd.conf", "/cgi-bin/private.sh:carol:pw\n");
    w.start({"-c", w.t / "httpd.conf"});
    std::string real_cb = host_sh("realpath " + cb).out;
    real_cb.pop_back();
    std::string env = w.get("POST /cgi-bin/env.sh/extra/path?a=1&b=%20 HTTP/1.0\r\nContent-Length: 11\r\n"
                            "Cookie: c=1\r\nContent-Type: text/x\r\nReferer: http://r/\r\nUser-Agent: t\r\n\r\nbody\x01\xff"
                            "\nmore");
    EXPECT_EQ(env, "HTTP/1.0 200 OK\nContent-type: text/plain\n\nPATH=" + std::string(getenv("PATH")) +
                       "\nSERVER_PORT=8080\nPATH_INFO=/extra/path\nREQUEST_METHOD=POST\n"
                       "REQUEST_URI=/cgi-bin/env.sh/extra/path?a=1&b=%20\nSCRIPT_FILENAME=" + real_cb + "/env.sh\n"
                       "SCRIPT_NAME=/cgi-bin/env.sh\nQUERY_STRING=a=1&b=%20\n"
                       "SERVER_SOFTWARE=kovanix httpd/1.35 6-Oct-2004\nSERVER_PROTOCOL=HTTP/1.0\n"
                       "GATEWAY_INTERFACE=CGI/1.1\nREMOTE_ADDR=127.0.0.1\nCONTENT_LENGTH=11\nHTTP_COOKIE=c=1\n"
                       "CONTENT_TYPE=text/x\nREMOTE_USER=\nAUTH_TYPE=\nHTTP_REFERER=http://r/\n"
                       "cwd=" + real_cb + "\n"
                       "CONTENT_LENGTH CONTENT_TYPE GATEWAY_INTERFACE HTTP_COOKIE HTTP_REFERER PATH PATH_INFO "
                       "QUERY_STRING REMOTE_ADDR REQUEST_METHOD REQUEST_URI SCRIPT_FILENAME SCRIPT_NAME SERVER_PORT "
                       "SERVER_PROTOCOL SERVER_SOFTWARE \nbody\x01\xff\nmore");
    std::string v6 = w.get("GET /cgi-bin/env.sh HTTP/1.0\r\n\r\n", true);
    EXPECT_NE(v6.find("\nREMOTE_ADDR=[::1]\n"), std::string::npos) << v6;
    EXPECT_NE(v6.find("\nREQUEST_METHOD=GET\n"), std::string::npos) << v6;
    struct {
        std::string request, expect; // expect: the exact answer with CR LF kept
    } cases[] = {
        {"GET /cgi-bin/status.sh HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\r\nContent-type: text/plain\r\n\r\nnope\n"},
        {"GET /cgi-bin/redirect.sh HTTP/1.0\r\n\r\n", "HTTP/1.0 302 Found\r\nLocation: /index.html\r\n\r\n"},
        {"GET /cgi-bin/nph.sh HTTP/1.0\r\n\r\n", "HTTP/1.0 201 Created\r\nX: y\r\n\r\nmade"},
        // Only the head is turned to CR LF: the body comes through byte for byte.
        {"GET /cgi-bin/binary.sh HTTP/1.0\r\n\r\n",
         std::string("HTTP/1.0 200 OK\r\nContent-type: application/octet-stream\r\n\r\na\nb\r\n\377\0\n",
                     sizeof "HTTP/1.0 200 OK\r\nContent-type: application/octet-stream\r\n\r\na\nb\r\n\377\0\n" - 1)},
        {"GET /cgi-bin/short.sh HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\nab"},
        {"GET /cgi-bin/silent.sh HTTP/1.0\r\n\r\n", ""},
        {"GET /emptydir/ HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nindex for /emptydir/\n"},
        {"GET /cgi-bin/private.sh HTTP/1.0\r\n" + basic("carol:pw") + "\r\n",
         "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\ncarol Basic\n"},
    };
    for (auto &c : cases)
        EXPECT_EQ(send_and_read(PORT, c.request), c.expect) << c.request;
    // "cgi-bin" is a whole path component; /cgi-bin/ itself is refused.
    EXPECT_EQ(w.get("GET /cgi-bin2/x.sh HTTP/1.0\r\n\r\n"), "HTTP/1.0 200 OK\nContent-type: application/octet-stream\n"
                                                          "Connection: close\nContent-length: 19\n\n#!/bin/sh\necho ran\n");
    EXPECT_EQ(w.get("GET /cgi-bin/ HTTP/1.0\r\n\r\n").substr(0, 22), "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(w.get("GET /cgi-bin/nosuch HTTP/1.0\r\n\r\n").substr(0, 22), "HTTP/1.0 404 Not Found");
    EXPECT_EQ(w.get("GET /cgi-bin/private.sh HTTP/1.0\r\n\r\n").substr(0, 25), "HTTP/1.0 401 Unauthorized");
    // A large POST body through curl reaches the script whole.
    std::string body(300000, 'z');
    write_file(w.t / "body", body);
    auto r = host_sh("curl -s --noproxy '*' --data-binary @" + w.t / "body" + " http://127.0.0.1:" +
                     std::to_string(PORT) + "/cgi-bin/env.sh | tail -c 300000");
    EXPECT_TRUE(r.out == body) << r.out.size();
}

TEST(Httpd, BrowserFormAndCgiAnswer)
{
    web w;
    write_file(w.www + "/form.html", "<html><body><form id=\"f\" method=\"POST\" action=\"/cgi-bin/answer.sh\">"
                                     "<input name=\"channel\" value=\"BBC One\"><input type=\"submit\"></form>\n"
                                     "<script>if (location.hash == '#go') document.getElementById('f').submit();"
                                     "</script></body></html>\n");
    write_file(w.www + "/cgi-bin/answer.sh",
               cgi("printf 'Content-type: text/html\\n\\n'\nread body\necho \"<html><body><p id=a>You chose: "
                   "$body ($REQUEST_METHOD)</p></body></html>\"\n"),
               0755);
    w.start();
    std::string chromium = "chromium-headless-shell --no-sandbox --disable-gpu --virtual-time-budget=5000 --dump-dom ";
    std::string url = "http://127.0.0.1:" + std::to_string(PORT) + "/form.html";
    auto r = host_sh(chromium + url + " 2>/dev/null");
    EXPECT_NE(r.out.find("<input name=\"channel\" value=\"BBC One\">"), std::string::npos) << r.out << r.err;
    // The page submits its form: the browser shows the script's answer.
    r = host_sh(chromium + "'" + url + "#go' 2>/dev/null");
    EXPECT_NE(r.out.find("<p id=\"a\">You chose: channel=BBC+One (POST)</p>"), std::string::npos) << r.out;
}

TEST(Httpd, DecodeAndEscapeLikePython)
{
    // -d decodes as Python's unquote_plus; -e escapes all but ASCII letters
    // and digits.
    std::mt19937 rng(10);
    const char alphabet[] = "%+aZ09/ %2f%4G%%zA~&<>\"'\xc3\xa9\x01";
    std::string script = "import os, sys, urllib.parse\nfor a in map(os.fsencode, sys.argv[1:]):\n"
                         "    b = urllib.parse.unquote_to_bytes(a.replace(b'+', b' '))\n"
                         "    e = b''.join(bytes([c]) if chr(c).isascii() and chr(c).isalnum() else b'&#%d;' % c "
                         "for c in a)\n"
                         "    sys.stdout.buffer.write(b + b'|' + e + b'\\n')\n";
    write_file("/tmp/kovanix-httpd-decode-" + std::to_string(getpid()) + ".py", script);
    std::string args, ours;
    for (int i = 0; i < 40; i++) {
        std::string s;
        for (int k = int(rng() % 12); k >= 0; k--)
            s += alphabet[rng() % (sizeof alphabet - 1)];
        std::string q;
        for (char ch : s)
            q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        args += " '" + q + "'";
        ours += run({"httpd", "-d", s}).out + "|" + run({"httpd", "-e", s}).out + "\n";
    }
    std::string py = "/tmp/kovanix-httpd-decode-" + std::to_string(getpid()) + ".py";
    auto r = host_sh("/usr/bin/python3 " + py + args);
    unlink(py.c_str());
    EXPECT_EQ(ours, r.out) << r.err;
}

TEST(Httpd, ConnectionLimitQueuesTheRest)
{
    web w;
    w.start({"-M", "2"});
    // Four clients that send only part of their request: two are being
    // served, two wait in the listen queue.
    std::vector<int> fds;
    for (int i = 0; i < 4; i++) {
        fds.push_back(connect_loopback(PORT));
        ASSERT_GE(fds.back(), 0);
        ASSERT_EQ(write(fds.back(), "GET / HTTP/1.0\r\n", 16), 16);
    }
    std::string state;
    for (int i = 0; i < 6000 && state != "2 2"; i++) {
        usleep(10000);
        state = host_sh("echo $(pgrep -c -P " + std::to_string(w.server->pid) + ") $(ss -Hltn 'sport = :" +
                        std::to_string(PORT) + "' | awk '{print $2}')").out;
        state.pop_back();
    }
    EXPECT_EQ(state, "2 2") << "children, queued connections";
    for (int fd : fds) {
        ASSERT_EQ(write(fd, "\r\n", 2), 2);
    }
    for (int fd : fds) {
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            out.append(buf, size_t(n));
        close(fd);
        EXPECT_EQ(out.substr(0, 15), "HTTP/1.0 200 OK");
    }
}

TEST(Httpd, NoRequestLostUnderLoad)
{
    web w;
    w.start();
    auto r = host_sh("ab -q -n 600 -c 32 http://127.0.0.1:" + std::to_string(PORT) + "/index.html");
    EXPECT_NE(r.out.find("Complete requests:      600\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("Failed requests:        0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Non-2xx"), std::string::npos) << r.out;
}

TEST(Httpd, SilentClientGets408)
{
    // The answer comes after the server's 60 seconds.
    web w;
    w.start();
    EXPECT_EQ(w.get("GET / HT").substr(0, 29), "HTTP/1.0 408 Request Timeout\n");
}

TEST(Httpd, StartUpErrorsAndUser)
{
    temp_dir t;
    auto r = run({"httpd", "-f", "-c", t / "missing.conf", "-p", "8081"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "httpd: " + t / "missing.conf" + ": No such file or directory\n");
    r = run({"httpd", "-f", "-p", "65536"});
    EXPECT_EQ(r.err, "httpd: number 65536 is not in 0..65535 range\n");
    r = run({"httpd", "-f", "-h", t / "nosuchdir"});
    EXPECT_EQ(r.err, "httpd: chdir(" + t / "nosuchdir" + "): No such file or directory\n");
    // -u: served as that user after binding the privileged port.
    web w;
    write_file(w.www + "/cgi-bin/id.sh", cgi("printf 'Content-type: text/plain\\n\\n'; id -u; id -g\n"), 0755);
    host_sh("chmod -R a+rX " + w.t.path);
    std::vector<std::string> argv = {"httpd", "-f", "-p", "80", "-h", w.www, "-u", "nobody:nogroup"};
    background b(argv);
    ASSERT_TRUE(wait_for_port(80));
    EXPECT_EQ(send_and_read(80, "GET /cgi-bin/id.sh HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\n65534\n65534\n");
    // Daemon mode: the start returns at once, the daemon serves.
    r = run({"httpd", "-p", "8082", "-h", w.www});
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(wait_for_port(8082));
    EXPECT_EQ(send_and_read(8082, "GET /dir/a.txt HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
    host_sh("kill $(ss -Hltnp 'sport = :8082' | sed 's/.*pid=\\([0-9]*\\).*/\\1/')");
}

} // namespace
