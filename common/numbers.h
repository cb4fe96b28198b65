// Number, size, mode, escape and owner parsing, and the shared formatters.
//
// The strict parsers (x...) die with "invalid number '%s'" or
// "number %s is not in %llu..%llu range"; the soft ones report through
// errno and leave the decision to the caller.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct multiplier_suffix {
    const char *suffix;
    uint32_t factor;
};
extern const multiplier_suffix dd_suffixes[];    // c w b kD k K MD M GD G
extern const multiplier_suffix size_suffixes[];  // b k m (head, tail, hexdump)
extern const multiplier_suffix time_suffixes[];  // s m h d (sleep)
extern const multiplier_suffix block_suffixes[]; // b k B

uint32_t xparse_uint(const char *s, int base, uint32_t lowest, uint32_t highest,
                     const multiplier_suffix *suffixes = nullptr);
int32_t xparse_int(const char *s, int base, int32_t lowest, int32_t highest,
                   const multiplier_suffix *suffixes = nullptr);
uint64_t xparse_ullong(const char *s, int base, uint64_t lowest, uint64_t highest,
                       const multiplier_suffix *suffixes = nullptr);
int64_t xparse_llong(const char *s, int base, int64_t lowest, int64_t highest,
                     const multiplier_suffix *suffixes = nullptr);

// Convenience forms.
inline uint32_t xatou(const char *s) { return xparse_uint(s, 10, 0, UINT32_MAX); }
inline uint32_t xatou_range(const char *s, uint32_t lo, uint32_t hi) { return xparse_uint(s, 10, lo, hi); }
inline uint32_t xatou_sfx(const char *s, const multiplier_suffix *sfx) { return xparse_uint(s, 10, 0, UINT32_MAX, sfx); }
inline uint32_t xatou_base(const char *s, int base) { return xparse_uint(s, base, 0, UINT32_MAX); }
inline uint16_t xatou16(const char *s) { return uint16_t(xparse_uint(s, 10, 0, 65535)); }
inline int32_t xatoi_positive(const char *s) { return int32_t(xparse_uint(s, 10, 0, INT32_MAX)); }
inline int32_t xatoi(const char *s) { return xparse_int(s, 10, INT32_MIN, INT32_MAX); }
inline int32_t xatoi_range(const char *s, int32_t lo, int32_t hi) { return xparse_int(s, 10, lo, hi); }
inline uint64_t xatoull(const char *s) { return xparse_ullong(s, 10, 0, UINT64_MAX); }
inline uint64_t xatoull_sfx(const char *s, const multiplier_suffix *sfx) { return xparse_ullong(s, 10, 0, UINT64_MAX, sfx); }
inline int64_t xatoll(const char *s) { return xparse_llong(s, 10, INT64_MIN, INT64_MAX); }

uint32_t soft_parse_uint(const char *s, char **end, int base);
int32_t soft_parse_int(const char *s, char **end, int base);
uint64_t soft_parse_ullong(const char *s, char **end, int base);
int64_t soft_parse_llong(const char *s, char **end, int base);

// Users and groups.
struct owner_ids {
    uid_t uid;
    gid_t gid;
};
char *name_or_id(char *buf, const char *name, long id, int size, char kind);
char *uid_to_name(char *buf, uid_t uid, int size);
char *gid_to_name(char *buf, gid_t gid, int size);
const char *cached_user_name(uid_t uid);
const char *cached_group_name(gid_t gid);
void release_name_caches();
uid_t xuser_to_uid(const char *name);
gid_t xgroup_to_gid(const char *name);
unsigned long id_or_lookup(const char *s, unsigned long (*lookup)(const char *));
bool parse_user_group(owner_ids *ids, const char *text, bool numeric_allowed);
void xparse_owner(owner_ids *ids, char *text);

// Formatters; each static result buffer is overwritten by the next call.
const char *human_size(uint64_t size, unsigned long block_size, unsigned long display_unit);
const char *mode_string(mode_t mode);
// Makes text safe to show on a terminal, in place: characters that the
// locale does not count as printable (control codes, DEL, the C1 controls)
// and bytes that form no character become '?'. Returns its width in columns.
size_t make_printable(char *s);
char *utoa_to_buf(unsigned value, char *buf, size_t size);
char *itoa_to_buf(int value, char *buf, size_t size);
const char *utoa(unsigned value);
const char *itoa(int value);
char *hex_encode(char *dst, const void *src, size_t count);

bool parse_mode(const char *text, mode_t *mode);
char parse_escape(const char **cursor);
void encode_base64_table(const void *src, char *dst, size_t length, const char *alphabet);
extern const char base64_alphabet[]; // 64 characters and '='
uint32_t *crc32_table(uint32_t *table, bool msb_first);
