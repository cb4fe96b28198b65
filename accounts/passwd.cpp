// passwd: change, lock, unlock or delete a user's password in the shadow
// or the password file.
#include "common/accounts.h"
#include "common/common.h"

#include <cstring>
#include <shadow.h>
#include <syslog.h>
#include <unistd.h>

int passwd_main(int argc, char **argv)
{
    enum { OPT_A = 1, OPT_L = 2, OPT_U = 4, OPT_D = 8 };
    const char *algorithm = "sha512";
    openlog(applet_name, LOG_NOWAIT, LOG_AUTH);
    log_mode = LOGMODE_BOTH;
    opt_rules = "?1";
    uint32_t opt = parse_opts(argc, argv, "a:lud", &algorithm);
    argv += optind;
    // Every check below is about the real user: passwd runs set-uid root.
    uid_t caller_uid = getuid();
    if ((opt & (OPT_L | OPT_U | OPT_D)) && (!argv[0] || caller_uid != 0))
        die_with_usage();
    char *caller = xstrdup(uid_to_name(static_cast<char *>(xzalloc(32)), caller_uid, 32));
    const char *user = argv[0] ? argv[0] : caller;
    struct passwd *found = getpwnam(user);
    if (!found)
        die_with_error("unknown user %s", user);
    struct passwd pw = *found;
    pw.pw_name = xstrdup(pw.pw_name);
    pw.pw_passwd = xstrdup(pw.pw_passwd);
    pw.pw_gecos = xstrdup(pw.pw_gecos ? pw.pw_gecos : "");
    if (caller_uid != 0 && caller_uid != pw.pw_uid)
        die_with_error("%s can't change password for %s", caller, user);

    struct spwd *sp = getspnam(user);
    char *old_hash = xstrdup(sp ? sp->sp_pwdp : pw.pw_passwd);
    if (!sp)
        report_error("no record of %s in %s, using %s", user, "/etc/shadow", "/etc/passwd");

    char *new_hash = nullptr;
    const char *unchanged = nullptr;
    if (opt & OPT_L) {
        if (old_hash[0] == '!')
            die_with_error("password for %s is already %slocked", user, "");
        new_hash = xasprintf("!%s", old_hash);
    } else if (opt & OPT_U) {
        if (old_hash[0] != '!')
            die_with_error("password for %s is already %slocked", user, "un");
        new_hash = xstrdup(old_hash + 1);
    } else if (opt & OPT_D) {
        new_hash = xstrdup("");
    } else {
        char setting[32];
        if (!make_salt(setting, algorithm))
            die_with_error("unknown algorithm '%s'", algorithm);
        if (caller_uid != 0 && old_hash[0] == '!')
            die_with_error("cannot change locked password for %s", user);
        printf("Changing password for %s\n", user);
        fflush(stdout);
        char *old_typed = nullptr;
        if (caller_uid != 0 && old_hash[0]) {
            char *t = ask_password(0, "Old password:");
            old_typed = t ? xstrdup(t) : nullptr;
            if (t)
                wipe(t, strlen(t));
            if (!old_typed || !hash_matches(old_typed, old_hash)) {
                syslog(LOG_WARNING, "incorrect password for '%s'", user);
                sleep_at_least(3);
                puts("Incorrect password");
                unchanged = "";
            }
        }
        char *first = nullptr;
        if (!unchanged) {
            char *t = ask_password(0, "New password:");
            first = t ? xstrdup(t) : nullptr;
            if (t)
                wipe(t, strlen(t));
            if (!first || (password_obscure(old_typed, first, &pw) && caller_uid != 0))
                unchanged = "";
        }
        if (!unchanged) {
            char *again = ask_password(0, "Retype password:");
            if (!again || strcmp(again, first)) {
                puts("Passwords don't match");
                unchanged = "";
            } else {
                const char *h = hash_password(first, setting);
                if (!h)
                    unchanged = "";
                else
                    new_hash = xstrdup(h);
            }
            if (again)
                wipe(again, strlen(again));
        }
        for (char *t : {old_typed, first})
            if (t) {
                wipe(t, strlen(t));
                free(t);
            }
        if (unchanged) {
            log_mode = LOGMODE_STDIO;
            die_with_error("password for %s is unchanged", user);
        }
    }

    if (setuid(0))
        die_with_syserror("setuid");
    if (lckpwdf())
        report_syserror("warning: cannot lock the account files");
    if (set_account_hash(user, new_hash, sp != nullptr))
        die_with_error("cannot update password file %s", sp ? "/etc/shadow" : "/etc/passwd");
    report_info("Password for %s changed by %s", user, caller);
    return 0;
}
