// xargs: run a command with the words read from standard input added
// behind its own, as many at a time as fit.
#include "common/common.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum : uint32_t { OPT_t = 1, OPT_r = 2, OPT_n = 4, OPT_s = 8, OPT_e = 16, OPT_x = 32, OPT_0 = 64, OPT_E = 128 };

struct xargs_word {
    xargs_word *next;
    size_t len; // with the terminating zero byte
    char text[1];
};

struct xargs_state {
    int fd;        // the words (standard input as it was)
    char buf[4096];
    size_t pos, end;
    bool at_eof;   // input used up, or the end-of-file string seen
    const char *eof_string;
    size_t limit;  // bytes of read words per command
    xargs_word *head, **tail;
    size_t held;   // bytes of the words in the list
    unsigned want; // -n: words one command takes
    std::string word;
    // An input error ends the run once the words read before it have run:
    // a word too long, or an unmatched quote (which one).
    bool too_long;
    const char *unmatched;
};

xargs_state *x;

int next_char()
{
    if (x->pos == x->end) {
        ssize_t r = safe_read(x->fd, x->buf, sizeof x->buf);
        if (r <= 0)
            return -1;
        x->pos = 0;
        x->end = size_t(r);
    }
    return static_cast<unsigned char>(x->buf[x->pos++]);
}


bool take_char(int c)
{
    x->word += char(c);
    if (x->word.size() < x->limit)
        return true;
    x->too_long = x->at_eof = true;
    return false;
}

// Adds the finished word to the list, or ends the input at the
// end-of-file string.
void finish_word()
{
    if (x->eof_string && x->word == x->eof_string) {
        x->at_eof = true;
    } else {
        size_t len = x->word.size() + 1;
        auto *w = static_cast<xargs_word *>(xmalloc(sizeof(xargs_word) + len));
        w->next = nullptr;
        w->len = len;
        memcpy(w->text, x->word.c_str(), len);
        *x->tail = w;
        x->tail = &w->next;
        x->held += len;
    }
    x->word.clear();
}

// Reads words until the list holds what the next command takes, or the
// input ends.
void read_words(bool zero)
{
    unsigned words = 0;
    for (xargs_word *w = x->head; w; w = w->next)
        words++;
    while (!x->at_eof && x->held <= x->limit && (!x->want || words < x->want)) {
        bool in_word = false;
        int quote = 0, c;
        bool escaped = false;
        for (;;) {
            c = next_char();
            if (c < 0) {
                x->at_eof = true;
                if (quote) {
                    x->unmatched = quote == '\'' ? "single" : "double";
                    return;
                }
                break;
            }
            bool taken = true;
            if (zero) {
                if (!c)
                    break;
                in_word = true;
                taken = take_char(c);
            } else if (escaped) {
                escaped = false;
                taken = take_char(c);
            } else if (quote) {
                if (c != quote)
                    taken = take_char(c);
                else
                    quote = 0;
            } else if (strchr(" \t\n\r\v\f", c)) {
                if (in_word)
                    break;
            } else {
                in_word = true;
                if (c == '\\')
                    escaped = true;
                else if (c == '\'' || c == '"')
                    quote = c;
                else
                    taken = take_char(c);
            }
            if (!taken)
                return;
        }
        if (in_word || (zero && c == 0)) {
            finish_word();
            words++;
        }
    }
}

} // namespace

int xargs_main(int argc, char **argv)
{
    const char *n_text = nullptr, *s_text = nullptr, *e_text = nullptr, *E_text = nullptr;
    uint32_t opt = parse_opts(argc, argv, "+trn:s:e::x0E:", &n_text, &s_text, &e_text, &E_text);
    argv += optind;
    static char echo[] = "echo";
    static char *default_cmd[] = {echo, nullptr};
    if (!*argv)
        argv = default_cmd;
    xargs_state st = {};
    x = &st;
    st.tail = &st.head;
    st.eof_string = "_";
    if (opt & OPT_e)
        st.eof_string = e_text;
    if (opt & OPT_E)
        st.eof_string = E_text;
    if (opt & OPT_0)
        st.eof_string = nullptr;
    long arg_max = sysconf(_SC_ARG_MAX);
    size_t system_limit = size_t(arg_max < 0 ? INT_MAX : arg_max) - 2048;
    st.limit = system_limit < 20480 ? system_limit : 20480;
    size_t own = 0;
    int nown = 0;
    for (; argv[nown]; nown++)
        own += strlen(argv[nown]) + 1;
    if (opt & OPT_s) {
        size_t s = xparse_uint(s_text, 10, 1, uint32_t(system_limit > UINT32_MAX ? UINT32_MAX : system_limit));
        if (own >= s)
            die_with_error("cannot fit single argument within argument list size limit");
        st.limit = s - own;
    }
    unsigned max_words = (opt & OPT_n) ? xatou_range(n_text, 1, INT_MAX) : 0;
    st.want = max_words;
    // The commands get /dev/null as input; the words come from the
    // standard input as it was.
    st.fd = dup(0);
    int null_fd = open("/dev/null", O_RDONLY);
    if (st.fd < 0 || null_fd < 0)
        die_with_syserror("/dev/null");
    xmove_descriptor(null_fd, 0);
    fcntl(st.fd, F_SETFD, FD_CLOEXEC);

    int status = 0;
    bool ran = false;
    char **cmd = static_cast<char **>(xmalloc(sizeof(char *) * size_t(nown + 1)));
    for (;;) {
        read_words(opt & OPT_0);
        if (!st.head && st.too_long)
            die_with_error("argument line too long");
        if (!st.head && st.unmatched)
            die_with_error("unmatched %s quote", st.unmatched);
        if (!st.head && ((opt & OPT_r) || ran))
            break;
        // As many words as fit, never more than the size limit allows.
        size_t total = 0;
        unsigned count = 0;
        xargs_word *w = st.head;
        for (; w && (max_words == 0 || count < max_words) && (count == 0 || total + w->len <= st.limit); w = w->next) {
            total += w->len;
            count++;
        }
        if ((opt & OPT_x) && w && max_words && count < max_words)
            die_with_error("argument list too long");
        cmd = static_cast<char **>(xrealloc(cmd, sizeof(char *) * (size_t(nown + count) + 1)));
        memcpy(cmd, argv, sizeof(char *) * size_t(nown));
        w = st.head;
        for (unsigned i = 0; i < count; i++, w = w->next)
            cmd[nown + int(i)] = w->text;
        cmd[nown + int(count)] = nullptr;
        if (opt & OPT_t) {
            std::string line;
            for (char **a = cmd; *a; a++)
                line.append(a == cmd ? "" : " ").append(*a);
            line += '\n';
            full_write(2, line.data(), line.size());
        }
        int r = command_and_wait(cmd);
        ran = true;
        int stop = 0;
        if (r < 0) {
            report_syserror("%s", cmd[0]);
            stop = errno == ENOENT ? 127 : 126;
        } else if (r >= 1000) {
            report_error("%s: terminated by signal %d", cmd[0], r - 1000);
            stop = 125;
        } else if (r == 255) {
            report_error("%s: exited with status 255; aborting", cmd[0]);
            stop = 124;
        } else if (r) {
            status = 123;
        }
        for (unsigned i = 0; i < count; i++) {
            xargs_word *done = st.head;
            st.head = done->next;
            st.held -= done->len;
            free(done);
        }
        if (!st.head)
            st.tail = &st.head;
        if (stop)
            return stop;
    }
    return status;
}
