// Passwords, identity changes, the user's environment and shell, the login
// prompt and the issue file.
#include "common/accounts.h"
#include "common/common.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <shadow.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>
#ifndef KOVANIX_DEVICE_BUILD
#include <crypt.h>
#endif

namespace {
void ignore_signal(int) {}
} // namespace

char *ask_password(unsigned timeout, const char *prompt)
{
    static char buf[64];
    struct termios saved, t;
    bool tty = tcgetattr(0, &saved) == 0;
    // Echo goes off before the prompt shows, so that nothing typed after
    // it can appear on the screen.
    if (tty) {
        t = saved;
        t.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | TOSTOP);
        t.c_iflag &= ~tcflag_t(IUCLC | IXON | IXANY | IXOFF);
        tcsetattr(0, TCSANOW, &t);
    }
    tcflush(0, TCIFLUSH);
    memset(buf, 0, sizeof buf);
    fputs(prompt, stdout);
    fflush(stdout);
    struct sigaction sa = {}, old;
    if (timeout) {
        sa.sa_handler = ignore_signal; // no SA_RESTART: the read is cut short
        sigaction(SIGALRM, &sa, &old);
        alarm(timeout);
    }
    // A byte at a time, so that a line typed ahead (or piped) for a later
    // question stays where it is.
    ssize_t n = 0;
    for (char c; n < ssize_t(sizeof buf) - 1 && read(0, &c, 1) == 1; n++) {
        buf[n] = c;
        if (c == '\n' || c == '\r')
            break;
    }
    if (timeout) {
        alarm(0);
        sigaction(SIGALRM, &old, nullptr);
    }
    if (tty)
        tcsetattr(0, TCSANOW, &saved);
    fputs("\n", stdout);
    fflush(stdout);
    if (n <= 0)
        return nullptr;
    buf[strcspn(buf, "\r\n")] = '\0';
    return buf;
}

const char *stored_hash(const struct passwd *pw)
{
    const char *hash = pw->pw_passwd;
    if (!strcmp(hash, "x") || !strcmp(hash, "*")) {
        if (struct spwd *sp = getspnam(pw->pw_name))
            hash = sp->sp_pwdp;
        else
            report_error("no valid shadow password, checking ordinary one");
    }
    return hash;
}

const char *hash_password(const char *key, const char *salt)
{
    static char buf[128];
    if (pw_crypt(key, salt, buf))
        return buf;
#ifndef KOVANIX_DEVICE_BUILD
    // Kinds beyond the built-in ones, where the host's library is linked
    // anyway (bcrypt and others).
    struct crypt_data *data = static_cast<struct crypt_data *>(xzalloc(sizeof *data));
    const char *r = crypt_rn(key, salt, data, sizeof *data);
    bool fits = r && strlen(r) < sizeof buf;
    if (fits)
        strcpy(buf, r);
    wipe(data, sizeof *data);
    free(data);
    if (fits)
        return buf;
#endif
    return nullptr;
}

bool hash_matches(const char *typed, const char *hash)
{
    const char *h = hash_password(typed, hash);
    bool same = h && !strcmp(h, hash);
    if (h)
        wipe(const_cast<char *>(h), strlen(h));
    return same;
}

int password_matches(const struct passwd *pw)
{
    const char *hash = stored_hash(pw);
    if (!*hash)
        return 1;
    char *typed = ask_password(0, "Password: ");
    if (!typed)
        return 0;
    bool ok = hash_matches(typed, hash);
    wipe(typed, strlen(typed));
    return ok;
}

namespace {

// Equal ignoring case, or one contains the other; empty texts are never
// similar (an empty host name would match every password).
bool similar(const char *a, const char *b)
{
    if (!*a || !*b)
        return false;
    return !strcasecmp(a, b) || strcasestr(a, b) || strcasestr(b, a);
}

} // namespace

int password_obscure(const char *old_pw, const char *new_pw, const struct passwd *pw)
{
    const char *why = nullptr;
    size_t len = new_pw ? strlen(new_pw) : 0;
    char *reversed = static_cast<char *>(xzalloc(len + 1));
    for (size_t i = 0; i < len; i++)
        reversed[i] = new_pw[len - 1 - i];
    char host[256] = "";
    gethostname(host, 254);
    host[254] = '\0';
    auto like = [&](const char *s) { return similar(new_pw, s) || similar(reversed, s); };
    if (len <= 5) {
        why = "too short";
    } else if (like(pw->pw_name)) {
        why = "similar to username";
    } else if (pw->pw_gecos && *pw->pw_gecos && like(pw->pw_gecos)) {
        why = "similar to gecos";
    } else if (like(host)) {
        why = "similar to hostname";
    } else {
        unsigned count[256] = {}, classes = 0, seen = 0;
        for (size_t i = 0; i < len; i++) {
            auto c = static_cast<unsigned char>(new_pw[i]);
            if (++count[c] >= len / 2)
                why = "too many similar characters";
            seen |= islower(c) ? 1 : isupper(c) ? 2 : isdigit(c) ? 4 : 8;
        }
        for (unsigned b = seen; b; b &= b - 1)
            classes++;
        if (!why && len < 14 - 2 * classes)
            why = "too weak";
        if (!why && old_pw && *old_pw && like(old_pw))
            why = "similar to old password";
    }
    wipe(reversed, len);
    free(reversed);
    if (!why)
        return 0;
    printf("Bad password: %s\n", why);
    return 1;
}

const char *become_user(const struct passwd *pw)
{
    if (initgroups(pw->pw_name, pw->pw_gid))
        return "cannot set groups";
    endgrent();
    xsetgid(pw->pw_gid);
    xsetuid(pw->pw_uid);
    return nullptr;
}

void xbecome_user(const struct passwd *pw)
{
    if (const char *why = become_user(pw))
        die_with_syserror("%s", why);
}

void sleep_at_least(unsigned seconds)
{
    time_t start = time(nullptr);
    while (difftime(time(nullptr), start) < seconds)
        sleep(seconds);
}

int shell_not_listed(const char *shell)
{
    setusershell();
    while (char *s = getusershell()) {
        if (*s != '#' && !strcmp(s, shell)) {
            endusershell();
            return 0;
        }
    }
    endusershell();
    return 1;
}

void prepare_user_environment(const char *shell, bool login, bool change, const struct passwd *pw)
{
    if (login) {
        if (chdir(pw->pw_dir)) {
            xchdir("/");
            fputs("warning: cannot change to home directory\n", stderr);
        }
        const char *term = getenv("TERM");
        char *kept = term ? xstrdup(term) : nullptr;
        clearenv();
        if (kept) {
            xsetenv("TERM", kept);
            free(kept);
        }
        xsetenv("PATH", pw->pw_uid ? "/bin:/usr/bin" : "/sbin:/usr/sbin:/bin:/usr/bin");
    } else if (!change) {
        return;
    }
    xsetenv("HOME", pw->pw_dir);
    xsetenv("SHELL", shell);
    if (login || pw->pw_uid) {
        xsetenv("USER", pw->pw_name);
        xsetenv("LOGNAME", pw->pw_name);
    }
}

void exec_user_shell(const char *shell, bool login, const char *command, char **args)
{
    const char *base = strrchr(shell, '/');
    base = base ? base + 1 : shell;
    size_t n = 0;
    while (args && args[n])
        n++;
    char **argv = static_cast<char **>(xzalloc(sizeof(char *) * (n + 4)));
    size_t i = 0;
    argv[i++] = login ? xasprintf("-%s", base) : const_cast<char *>(base);
    if (command) {
        argv[i++] = const_cast<char *>("-c");
        argv[i++] = const_cast<char *>(command);
    }
    for (size_t j = 0; j < n; j++)
        argv[i++] = args[j];
    execv(shell, argv);
    die_with_syserror("cannot run %s", shell);
}

void show_login_prompt()
{
    char host[256];
    if (gethostname(host, sizeof host) == 0) {
        host[sizeof host - 1] = '\0';
        fputs(host, stdout);
    }
    fputs(" login: ", stdout);
    fflush(stdout);
}

void show_issue_file(const char *issue, const char *tty)
{
    time_t now = time(nullptr);
    struct utsname u;
    uname(&u);
    fputs("\r\n", stdout);
    FILE *f = fopen(issue, "r");
    if (!f)
        return;
    char buf[256];
    struct tm tm;
    localtime_r(&now, &tm);
    int c;
    while ((c = getc(f)) != EOF) {
        if (c == '\n') {
            fputs("\n\r", stdout);
            continue;
        }
        if (c != '\\' && c != '%') {
            putchar(c);
            continue;
        }
        if ((c = getc(f)) == EOF)
            break;
        const char *s = nullptr;
        switch (c) {
        case 's': s = u.sysname; break;
        case 'n': s = u.nodename; break;
        case 'r': s = u.release; break;
        case 'v': s = u.version; break;
        case 'm': s = u.machine; break;
        case 'h':
            s = gethostname(buf, sizeof buf) == 0 ? buf : "";
            buf[sizeof buf - 1] = '\0';
            break;
        case 'D':
        case 'o': s = u.domainname; break;
        case 'd': s = strftime(buf, sizeof buf, "%A, %d %B %Y", &tm) ? buf : ""; break;
        case 't': s = strftime(buf, sizeof buf, "%H:%M:%S", &tm) ? buf : ""; break;
        case 'l': s = tty; break;
        }
        if (s)
            fputs(s, stdout);
        else
            putchar(c);
    }
    fclose(f);
    fflush(stdout);
}

const char *short_tty_name(int fd, char *buf, size_t size)
{
    const char *t = ttyname(fd);
    if (!t)
        t = "UNKNOWN";
    else if (!strncmp(t, "/dev/", 5))
        t += 5;
    copy_bounded(buf, t, size);
    return buf;
}

void touch_accounting_file(const char *path)
{
    if (access(path, R_OK | W_OK) == 0)
        return;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0664);
    if (fd >= 0) {
        fchmod(fd, 0664);
        close(fd);
    }
}
