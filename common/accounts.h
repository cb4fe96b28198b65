// Account and login helpers: passwords (asking, checking, judging, hashing),
// identity changes, the user's environment and shell, the login prompt and
// the issue file, and safe rewrites of the account files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <pwd.h>
#include <string>
#include <string_view>

// The password hash formats of the account files, computed here: yescrypt
// "$y$", SHA-512 "$6$", SHA-256 "$5$", MD5 "$1$" and traditional DES.
// Fills out (128 bytes) and returns true, or false for a setting of no
// known kind or a malformed one.
bool pw_crypt(const char *key, const char *setting, char *out);
// A fresh setting for a new hash of the kind named "des", "md5", "sha256"
// or "sha512" (any case), salt from getrandom; false for another name.
bool make_salt(char *setting, const char *kind);
void md5_blocks(uint32_t *h, const unsigned char *p, size_t nblocks);

// The typed text in a shared 64-byte buffer, or none (end of input, error,
// time-out). timeout 0: none.
char *ask_password(unsigned timeout, const char *prompt);
// The account's stored hash: the shadow one when the field is "x" or "*".
const char *stored_hash(const struct passwd *pw);
// True when the typed text hashes to the stored one; a hash of no known
// kind never matches.
bool hash_matches(const char *typed, const char *hash);
// 1 when the typed password matches (or the account has none), else 0.
int password_matches(const struct passwd *pw);
// 0 when acceptable, else 1 after "Bad password: REASON".
int password_obscure(const char *old_pw, const char *new_pw, const struct passwd *pw);
// The hash in a shared 128-byte buffer, or none.
const char *hash_password(const char *key, const char *salt);
void wipe(void *p, size_t n);
// None on success, or "cannot set groups".
const char *become_user(const struct passwd *pw);
void xbecome_user(const struct passwd *pw);
void sleep_at_least(unsigned seconds);
int shell_not_listed(const char *shell);
void prepare_user_environment(const char *shell, bool login, bool change, const struct passwd *pw);
[[noreturn]] void exec_user_shell(const char *shell, bool login, const char *command, char **args);
void show_login_prompt();
void show_issue_file(const char *issue, const char *tty);
// The tty of descriptor fd without "/dev/", into buf (size bytes); "UNKNOWN"
// when there is none.
const char *short_tty_name(int fd, char *buf, size_t size);
// Creates a login accounting file (utmp, wtmp) with mode 0664 unless it
// can already be read and written.
void touch_accounting_file(const char *path);

// Rewrites an account file (/etc/passwd, /etc/shadow, /etc/group ...)
// so that it is never seen half-written: the new text goes to FILE+
// (created exclusively, so that a second writer waits up to 3 seconds,
// with the mode and owner of FILE), is synced and renamed over FILE;
// FILE- keeps the previous version. build(old, out, arg) makes the new
// text; false gives up (after a report). Returns 0, or -1 after a report,
// with FILE unchanged.
using account_rewriter = bool (*)(std::string_view old, std::string &out, void *arg);
int rewrite_account_file(const char *path, account_rewriter build, void *arg);
// Field n (0-based) of a colon-separated line.
std::string_view account_field(std::string_view line, unsigned n);
// Calls f(line) for each line of text, without its newline.
template <typename F>
void for_each_account_line(std::string_view text, F f)
{
    while (!text.empty()) {
        size_t nl = text.find('\n');
        f(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
}
// True when a name or text may go into an account file field (no ':',
// newline or other control character).
bool account_text_ok(const char *s);
// Puts a new hash into the user's line of /etc/shadow or /etc/passwd.
int set_account_hash(const char *user, const char *hash, bool in_shadow);
