// User and group names and ids.
#include "common/common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>

char *name_or_id(char *buf, const char *name, long id, int size, char kind)
{
    if (size > 0) {
        if (name)
            copy_bounded(buf, name, size_t(size));
        else
            snprintf(buf, size_t(size), "%ld", id);
        return buf;
    }
    if (!name && size < 0)
        die_with_error("unknown %cid %ld", kind, id);
    return const_cast<char *>(name);
}

char *uid_to_name(char *buf, uid_t uid, int size)
{
    struct passwd *pw = getpwuid(uid);
    return name_or_id(buf, pw ? pw->pw_name : nullptr, long(uid), size, 'u');
}

char *gid_to_name(char *buf, gid_t gid, int size)
{
    struct group *gr = getgrgid(gid);
    return name_or_id(buf, gr ? gr->gr_name : nullptr, long(gid), size, 'g');
}

namespace {

struct cached_name {
    unsigned id;
    char name[12];
};
// A growing array; plain data, as a program-wide object with a destructor
// costs every applet's start and exit.
struct name_cache {
    cached_name *items;
    size_t count;
};
name_cache user_cache, group_cache;

template <typename F>
const char *cached(name_cache &cache, unsigned id, F fill)
{
    for (size_t i = 0; i < cache.count; i++)
        if (cache.items[i].id == id)
            return cache.items[i].name;
    cache.items = static_cast<cached_name *>(xrealloc(cache.items, (cache.count + 1) * sizeof *cache.items));
    cached_name &e = cache.items[cache.count++];
    e.id = id;
    fill(e.name, id);
    return e.name;
}

unsigned long user_lookup(const char *s) { return xuser_to_uid(s); }
unsigned long group_lookup(const char *s) { return xgroup_to_gid(s); }

} // namespace

const char *cached_user_name(uid_t uid)
{
    return cached(user_cache, uid, [](char *b, unsigned id) { uid_to_name(b, id, 12); });
}

const char *cached_group_name(gid_t gid)
{
    return cached(group_cache, gid, [](char *b, unsigned id) { gid_to_name(b, id, 12); });
}

void release_name_caches()
{
    for (name_cache *c : {&user_cache, &group_cache}) {
        free(c->items);
        *c = {};
    }
}

uid_t xuser_to_uid(const char *name)
{
    struct passwd *pw = getpwnam(name);
    if (!pw)
        die_with_error("unknown user name: %s", name);
    return pw->pw_uid;
}

gid_t xgroup_to_gid(const char *name)
{
    struct group *gr = getgrnam(name);
    if (!gr)
        die_with_error("unknown group name: %s", name);
    return gr->gr_gid;
}

unsigned long id_or_lookup(const char *s, unsigned long (*lookup)(const char *))
{
    unsigned long v = soft_parse_uint(s, nullptr, 10);
    if (errno)
        return lookup(s);
    return v;
}

bool parse_user_group(owner_ids *ids, const char *text, bool numeric_allowed)
{
    const char *colon = strchr(text, ':');
    char *user = colon ? xstrndup(text, size_t(colon - text)) : xstrdup(text);
    bool ok = true;
    unsigned long n = numeric_allowed ? soft_parse_uint(user, nullptr, 10) : 0;
    if (numeric_allowed && !errno) {
        ids->uid = uid_t(n);
        struct passwd *pw = getpwuid(ids->uid);
        ids->gid = pw ? pw->pw_gid : gid_t(n);
    } else if (struct passwd *pw = getpwnam(user)) {
        ids->uid = pw->pw_uid;
        ids->gid = pw->pw_gid;
    } else {
        ok = false;
    }
    free(user);
    if (!ok || !colon)
        return ok;
    const char *group = colon + 1;
    n = numeric_allowed ? soft_parse_uint(group, nullptr, 10) : 0;
    if (numeric_allowed && !errno) {
        ids->gid = gid_t(n);
    } else if (struct group *gr = getgrnam(group)) {
        ids->gid = gr->gr_gid;
    } else {
        return false;
    }
    return true;
}

void xparse_owner(owner_ids *ids, char *text)
{
    ids->uid = uid_t(-1);
    ids->gid = gid_t(-1);
    char *sep = strchr(text, '.');
    if (sep)
        *sep = ':';
    else
        sep = strchr(text, ':');
    if (!sep) {
        ids->uid = uid_t(id_or_lookup(text, user_lookup));
        return;
    }
    if (sep == text) {
        ids->gid = gid_t(id_or_lookup(sep + 1, group_lookup));
        return;
    }
    if (sep[1] == '\0')
        *sep = '\0'; // "user:" means the user and the user's primary group
    if (!parse_user_group(ids, text, true))
        die_with_error("unknown user/group %s", text);
}
