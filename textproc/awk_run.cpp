// awk: values and their conversions, arrays, fields and records, the
// interpreter of the compiled chains, and the applet's start-up.
#include "textproc/awk.h"

#include <alloca.h>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

awk_var *v_CONVFMT, *v_OFMT, *v_FS, *v_OFS, *v_ORS, *v_RS, *v_RT, *v_FILENAME, *v_SUBSEP, *v_ARGIND,
    *v_ARGC, *v_ARGV, *v_ERRNO, *v_FNR, *v_NR, *v_NF, *v_IGNORECASE, *v_ENVIRON, *v_RSTART,
    *v_RLENGTH, *v_ZERO;
uint16_t convfmt_gen;
bool awk_icase;
awk_var *awk_frame;
int awk_unwinding;
uint32_t awk_line;

namespace {

awk_var *ret_slot;      // where S_RETURN stores the function's value
uintptr_t stack_top;    // deepest C stack address allowed for calls and nesting
int exit_status;

const double pow10_table[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A decimal number at s; exact short forms are computed here, the rest
// (exponents, long mantissas, hex, inf, nan) by strtod.
double parse_number(const char *s, const char **end)
{
    const char *p = s;
    while (is_space(*p))
        p++;
    bool neg = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    uint64_t m = 0;
    const char *d = p;
    while (*p >= '0' && *p <= '9')
        m = m * 10 + unsigned(*p++ - '0');
    int whole = int(p - d), frac = 0;
    if (*p == '.') {
        const char *f = ++p;
        while (*p >= '0' && *p <= '9')
            m = m * 10 + unsigned(*p++ - '0');
        frac = int(p - f);
    }
    char c = char(*p | 0x20);
    if (whole + frac == 0 || whole + frac > 15 || c == 'e' || c == 'x' || c == 'n' || c == 'i') {
        char *e;
        double r = strtod(s, &e);
        *end = e;
        return r;
    }
    *end = p;
    double r = frac ? double(m) / pow10_table[frac] : double(m);
    return neg ? -r : r;
}

char *utoa_digits(char *end, uint64_t u)
{
    do
        *--end = char('0' + u % 10);
    while (u /= 10);
    return end;
}

void array_in_scalar_context() { awk_fatal("Attempt to use array in a scalar context"); }

void free_walk(awk_var *v)
{
    free(v->extra.walk);
    v->extra.walk = nullptr;
    v->flags &= uint16_t(~VF_WALK);
}

// Frees what a value owns (a local at function return, an array element).
void free_value(awk_var *v)
{
    release(v);
    if (v->flags & VF_WALK)
        free_walk(v);
    if ((v->flags & (VF_ARRAY | VF_ARGUMENT)) == VF_ARRAY) {
        hash_clear(v->extra.array);
        free(v->extra.array);
    }
}

uint32_t hash_key(const char *s, size_t n)
{
    uint32_t h = 2166136261u;
    while (n--)
        h = (h ^ uint8_t(*s++)) * 16777619u;
    return h;
}

void hash_grow(awk_hash *h)
{
    uint32_t size = (h->mask + 1) * 4;
    auto **b = static_cast<awk_elem **>(xzalloc(size * sizeof(awk_elem *)));
    for (uint32_t i = 0; i <= h->mask; i++)
        for (awk_elem *e = h->buckets[i], *n; e; e = n) {
            n = e->next;
            e->next = b[e->hash & (size - 1)];
            b[e->hash & (size - 1)] = e;
        }
    free(h->buckets);
    h->buckets = b;
    h->mask = size - 1;
}

} // namespace

// --- values

bool stack_exhausted() { return uintptr_t(__builtin_frame_address(0)) < stack_top; }

void awk_fatal(const char *fmt, ...)
{
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    unsigned line;
    const char *src = awk_source_of(awk_line, &line);
    die_with_error("%s:%u: %s", src, line, msg);
}

void awk_fatal_sys(const char *fmt, ...)
{
    const char *err = strerror(errno);
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    awk_fatal("%s: %s", msg, err);
}

double var_number_slow(awk_var *v)
{
    if (v->flags & VF_ARRAY)
        array_in_scalar_context();
    double d = 0;
    if (v->len) {
        const char *end, *s = v->string;
        d = parse_number(s, &end);
        if (v->flags & VF_USER) {
            if (end == s)
                v->flags &= uint16_t(~VF_USER);
            while (is_space(*end))
                end++;
            if (end != s + v->len)
                v->flags &= uint16_t(~VF_USER);
        }
    } else {
        v->flags &= uint16_t(~VF_USER);
    }
    v->number = d;
    v->flags |= VF_CACHED;
    return d;
}

const char *var_string_slow(awk_var *v)
{
    if ((v->flags & VF_CACHED) && (!(v->flags & VF_FMT) || v->fmt_gen == convfmt_gen))
        return v->string ? v->string : "";
    char buf[256];
    const char *fmt = v_CONVFMT->flags & VF_NUMBER ? "%.6g" : var_string(v_CONVFMT);
    size_t n = format_number(buf, sizeof buf, fmt, v->number, true);
    release(v);
    v->string = xstrndup(buf, n);
    v->len = uint32_t(n);
    v->flags = uint16_t((v->flags & ~(VF_FIXED | VF_FMT)) | VF_CACHED);
    if (v->number != trunc(v->number) || fabs(v->number) >= 1e30) {
        v->flags |= VF_FMT;
        v->fmt_gen = convfmt_gen;
    }
    return v->string;
}

bool is_numeric(awk_var *v)
{
    if (v->flags & VF_NUMBER)
        return true;
    if (v->flags & VF_USER) {
        var_number(v);
        return v->flags & VF_USER;
    }
    return !(v->flags & VF_CHANGED) && !v->len;
}

bool var_true(awk_var *v)
{
    if (v->flags & VF_NUMBER)
        return v->number != 0;
    if ((v->flags & VF_USER) && is_numeric(v))
        return v->number != 0;
    return v->len != 0;
}

void clear_value(awk_var *v)
{
    if (v->flags & VF_ARRAY)
        array_in_scalar_context();
    release(v);
    v->string = nullptr;
    v->len = 0;
    v->flags = uint16_t((v->flags & VF_SPECIAL) | VF_CHANGED);
}

void set_number_slow(awk_var *v, double d)
{
    clear_value(v);
    v->number = d;
    v->flags |= VF_NUMBER;
    if (v->flags & VF_SPECIAL)
        on_special_assign(v);
}

void adopt_string(awk_var *v, char *s, size_t n)
{
    clear_value(v);
    if (n) {
        v->string = s;
        v->len = uint32_t(n);
    } else {
        free(s);
    }
    if (v->flags & VF_SPECIAL)
        on_special_assign(v);
}

void set_string(awk_var *v, const char *s, size_t n, bool user)
{
    char *c = nullptr;
    if (n) {
        c = static_cast<char *>(xmalloc(n + 1));
        memcpy(c, s, n);
        c[n] = 0;
    }
    clear_value(v);
    v->string = c;
    v->len = uint32_t(n);
    if (user)
        v->flags |= VF_USER;
    if (v->flags & VF_SPECIAL)
        on_special_assign(v);
}

void copy_value(awk_var *dest, awk_var *src)
{
    if (dest == src)
        return;
    if (src->flags & VF_ARRAY)
        array_in_scalar_context();
    if (src->flags & VF_NUMBER) {
        set_number(dest, src->number);
        return;
    }
    char *c = nullptr;
    if (src->len) {
        c = static_cast<char *>(xmalloc(src->len + 1));
        memcpy(c, src->string, src->len + 1);
    }
    clear_value(dest);
    dest->string = c;
    dest->len = src->len;
    dest->number = src->number;
    dest->flags = uint16_t((dest->flags & VF_SPECIAL) | (src->flags & (VF_USER | VF_CACHED | VF_CHANGED)));
    if (dest->flags & VF_SPECIAL)
        on_special_assign(dest);
}

// Moves a temporary's value into a variable without copying its string.
void move_value(awk_var *dest, awk_var *t)
{
    if ((t->flags & (VF_FIXED | VF_NUMBER)) || !t->string) {
        copy_value(dest, t);
        release(t);
        return;
    }
    clear_value(dest);
    dest->string = t->string;
    dest->len = t->len;
    dest->number = t->number;
    dest->flags = uint16_t((dest->flags & VF_SPECIAL) | (t->flags & (VF_USER | VF_CACHED | VF_CHANGED)));
    t->string = nullptr;
    if (dest->flags & VF_SPECIAL)
        on_special_assign(dest);
}

void own_value(awk_var *t, awk_var *v)
{
    if (t == v)
        return;
    *t = awk_var{};
    if (v->flags & VF_NUMBER) {
        t->number = v->number;
        t->flags = VF_NUMBER | VF_CHANGED;
        return;
    }
    t->string = v->len ? xstrndup(v->string, v->len) : nullptr;
    t->len = v->len;
    t->number = v->number;
    t->flags = uint16_t(v->flags & (VF_USER | VF_CACHED | VF_CHANGED));
}

// Text of a number with the integer shortcut: whole values print as integers.
size_t integer_text(char *buf, double d)
{
    char tmp[24], *e = tmp + sizeof tmp;
    uint64_t u = d < 0 ? uint64_t(-int64_t(d)) : uint64_t(int64_t(d));
    char *p = utoa_digits(e, u);
    if (d < 0 && u)
        *--p = '-';
    size_t n = size_t(e - p);
    memcpy(buf, p, n);
    buf[n] = 0;
    return n;
}

size_t format_number(char *buf, size_t size, const char *fmt, double d, bool int_shortcut)
{
    if (int_shortcut && fabs(d) < 9.2e18 && d == double(int64_t(d)))
        return integer_text(buf, d);
    if (int_shortcut && fabs(d) < 1e30 && d == trunc(d)) {
        int n = snprintf(buf, size, "%.0f", d);
        return size_t(n) < size ? size_t(n) : size - 1;
    }
    return format_one_number(buf, size, fmt, d);
}

// --- arrays

awk_var *hash_find(awk_hash *h, const char *key, size_t len, bool create)
{
    if (!h->buckets) {
        if (!create)
            return nullptr;
        h->mask = 15;
        h->buckets = static_cast<awk_elem **>(xzalloc(16 * sizeof(awk_elem *)));
    }
    uint32_t hv = hash_key(key, len);
    for (awk_elem *e = h->buckets[hv & h->mask]; e; e = e->next)
        if (e->hash == hv && e->klen == len && !memcmp(e->key, key, len))
            return &e->value;
    if (!create)
        return nullptr;
    if (h->count > h->mask)
        hash_grow(h);
    auto *e = static_cast<awk_elem *>(xzalloc(sizeof(awk_elem) + len));
    e->hash = hv;
    e->klen = uint32_t(len);
    memcpy(e->key, key, len);
    awk_elem **b = &h->buckets[hv & h->mask];
    e->next = *b;
    *b = e;
    h->count++;
    return &e->value;
}

void hash_delete(awk_hash *h, const char *key, size_t len)
{
    if (!h->buckets)
        return;
    uint32_t hv = hash_key(key, len);
    for (awk_elem **p = &h->buckets[hv & h->mask]; *p; p = &(*p)->next) {
        awk_elem *e = *p;
        if (e->hash == hv && e->klen == len && !memcmp(e->key, key, len)) {
            *p = e->next;
            free_value(&e->value);
            free(e);
            h->count--;
            return;
        }
    }
}

void hash_clear(awk_hash *h)
{
    if (!h->buckets)
        return;
    for (uint32_t i = 0; i <= h->mask; i++)
        for (awk_elem *e = h->buckets[i], *n; e; e = n) {
            n = e->next;
            free_value(&e->value);
            free(e);
        }
    free(h->buckets);
    *h = awk_hash{};
}

awk_hash *as_array(awk_var *v)
{
    while ((v->flags & VF_ARGUMENT) && v->extra.parent)
        v = v->extra.parent;
    if (!(v->flags & VF_ARRAY)) {
        if (v->flags & (VF_NUMBER | VF_CHANGED))
            awk_fatal("Attempt to use a scalar as an array");
        v->flags |= VF_ARRAY;
        v->extra.array = static_cast<awk_hash *>(xzalloc(sizeof(awk_hash)));
    }
    return v->extra.array;
}

// The for-in key list: the keys of the array when the loop started.
struct awk_walk {
    uint32_t count, pos;
    struct {
        const char *key;
        uint32_t len;
    } keys[1];
};

// --- fields and records

namespace {

constexpr int FIELD_BLOCK = 64;
awk_var **field_blocks;
int field_block_count;
int nf;              // fields split so far (all of them when split_done)
bool split_started, split_done, record_dirty;
split_cursor scursor;
char *fbuf;
size_t fbuf_cap, fbuf_used;
char *record_buf;
size_t record_cap;
awk_var empty_field;

awk_var *field_slot(int k)
{
    int b = (k - 1) / FIELD_BLOCK;
    if (b >= field_block_count) {
        field_blocks = static_cast<awk_var **>(xrealloc(field_blocks, (b + 1) * sizeof(awk_var *)));
        for (; field_block_count <= b; field_block_count++) {
            auto *blk = static_cast<awk_var *>(xzalloc(FIELD_BLOCK * sizeof(awk_var)));
            for (int i = 0; i < FIELD_BLOCK; i++) {
                blk[i].flags = VF_SPECIAL;
                blk[i].extra.p = reinterpret_cast<void *>(uintptr_t(field_block_count * FIELD_BLOCK + i + 1));
            }
            field_blocks[field_block_count] = blk;
        }
    }
    return &field_blocks[b][(k - 1) % FIELD_BLOCK];
}

void set_nf_value()
{
    v_NF->number = nf;
    v_NF->flags = VF_NUMBER | VF_CHANGED | VF_SPECIAL;
    release(v_NF);
    v_NF->string = nullptr;
}

void invalidate_fields()
{
    split_started = split_done = false;
    nf = 0;
}

void split_more(int upto)
{
    if (!split_started) {
        const char *s = var_string(v_ZERO);
        size_t n = v_ZERO->len;
        if (fbuf_cap < 2 * n + 2) {
            free(fbuf);
            fbuf_cap = 2 * n + 64;
            fbuf = static_cast<char *>(xmalloc(fbuf_cap));
        }
        fbuf_used = 0;
        split_begin(scursor, s, n, &fs_splitter);
        split_started = true;
    }
    while (nf < upto) {
        const char *f;
        size_t fl;
        if (!split_next(scursor, &f, &fl)) {
            split_done = true;
            set_nf_value();
            return;
        }
        awk_var *v = field_slot(++nf);
        release(v);
        char *d = fbuf + fbuf_used;
        memcpy(d, f, fl);
        d[fl] = 0;
        fbuf_used += fl + 1;
        v->string = d;
        v->len = uint32_t(fl);
        v->flags = VF_SPECIAL | VF_USER | VF_CHANGED | VF_FIXED;
    }
}

// Makes the field table n entries long: new fields are empty strings.
void resize_fields(int n)
{
    for (int k = nf + 1; k <= n; k++) {
        awk_var *v = field_slot(k);
        release(v);
        v->string = nullptr;
        v->len = 0;
        v->flags = VF_SPECIAL | VF_CHANGED;
    }
    nf = n;
    set_nf_value();
    record_dirty = true;
}

void rebuild_record()
{
    record_dirty = false;
    const char *ofs = var_string(v_OFS);
    size_t ofs_len = v_OFS->len, total = 0;
    for (int k = 1; k <= nf; k++)
        total += var_string(field_slot(k)) ? field_slot(k)->len + ofs_len : 0;
    char *s = static_cast<char *>(xmalloc(total + 1)), *p = s;
    for (int k = 1; k <= nf; k++) {
        if (k > 1) {
            memcpy(p, ofs, ofs_len);
            p += ofs_len;
        }
        awk_var *v = field_slot(k);
        memcpy(p, var_string(v), v->len);
        p += v->len;
    }
    *p = 0;
    release(v_ZERO);
    v_ZERO->string = s;
    v_ZERO->len = uint32_t(p - s);
    v_ZERO->flags = VF_SPECIAL | VF_CHANGED;
}

} // namespace

void split_all_fields()
{
    if (!split_done)
        split_more(1 << 30);
}

awk_var *get_field(int k)
{
    if (k > nf && !split_done)
        split_more(k);
    return k <= nf ? field_slot(k) : &empty_field;
}

awk_var *record_value()
{
    if (record_dirty)
        rebuild_record();
    return v_ZERO;
}

void set_record(const char *s, size_t n)
{
    if (!(v_ZERO->flags & VF_FIXED))
        release(v_ZERO);
    if (record_cap < n + 1) {
        free(record_buf);
        record_cap = n + 1 > 256 ? n + n / 2 + 1 : 256;
        record_buf = static_cast<char *>(xmalloc(record_cap));
    }
    memcpy(record_buf, s, n);
    record_buf[n] = 0;
    v_ZERO->string = record_buf;
    v_ZERO->len = uint32_t(n);
    v_ZERO->flags = VF_SPECIAL | VF_USER | VF_CHANGED | VF_FIXED;
    invalidate_fields();
    record_dirty = false;
}

void on_special_assign(awk_var *v)
{
    if (v == v_ZERO) {
        invalidate_fields();
        record_dirty = false;
    } else if (v == v_NF) {
        double want = var_number(v);
        split_all_fields();
        if (want < 0 || want > 1e7)
            awk_fatal("NF set to a bad value");
        int n = int(want);
        if (n < nf)
            nf = n;
        resize_fields(n);
    } else if (v == v_FS) {
        // The current record keeps the fields of the old separator.
        split_all_fields();
        make_splitter(var_string(v), v->len, &fs_splitter);
    } else if (v == v_RS) {
        make_splitter(var_string(v), v->len, &rs_splitter);
    } else if (v == v_IGNORECASE) {
        awk_icase = var_true(v);
    } else if (v == v_CONVFMT) {
        convfmt_gen++;
    } else if (uintptr_t k = reinterpret_cast<uintptr_t>(v->extra.p); k) {
        // A field: the record becomes the fields joined with OFS.
        if (int(k) > nf) {
            resize_fields(int(k) - 1);
            nf = int(k);
            set_nf_value();
        }
        record_dirty = true;
    }
}

// --- the interpreter

namespace {

// A key for an array subscript: numbers by CONVFMT, into buf.
const char *key_of(awk_var *v, char *buf, size_t *len)
{
    if (v->flags & VF_NUMBER) {
        if ((v->flags & VF_CACHED) && !(v->flags & VF_FMT)) {
            *len = v->len;
            return v->string;
        }
        const char *fmt = v_CONVFMT->flags & VF_NUMBER ? "%.6g" : var_string(v_CONVFMT);
        *len = format_number(buf, 256, fmt, v->number, true);
        return buf;
    }
    *len = v->len;
    return v->string ? v->string : "";
}

// Builds the key of a subscript (a SUBSEP-joined list for a[i, j]).
struct key_text {
    char small[256];
    char *heap = nullptr;
    const char *s;
    size_t len;
    ~key_text() { free(heap); }
};

void subscript_key(awk_node *sub, key_text &k)
{
    awk_var t{};
    if (sub->op != X_CONCAT || sub->sub != 1) {
        awk_var *v = eval(sub, &t);
        k.s = key_of(v, k.small, &k.len);
        if (v == &t && k.s != k.small) {
            k.heap = t.string; // keeps the temporary's string alive
            t.string = nullptr;
        } else if (k.s != k.small && (sub->flags & NODE_IMPURE)) {
            k.s = k.heap = xstrndup(k.s, k.len);
        }
        release(&t);
        return;
    }
    awk_var tmp{};
    concat_values(sub, &tmp);
    k.s = tmp.string ? tmp.string : "";
    k.len = tmp.len;
    k.heap = tmp.string;
}

awk_var *array_var(awk_node *n) { return n->op == X_LOCAL ? &awk_frame[n->u.index] : n->u.var; }

awk_var *elem_ref(awk_node *n)
{
    key_text k;
    subscript_key(n->right, k);
    return hash_find(as_array(array_var(n->left)), k.s, k.len, true);
}

int field_index(awk_node *n)
{
    if (!n->left)
        return n->u.index;
    double d = eval_num(n->left);
    if (d < 0 || d > 1e7)
        awk_fatal("Field index out of range");
    return int(d);
}

double arith(int op, double a, double b)
{
    switch (op) {
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    case '/':
        if (b == 0)
            awk_fatal("Division by zero");
        return a / b;
    case '%':
        if (b == 0)
            awk_fatal("Division by zero");
        return fmod(a, b);
    }
    return awk_pow(a, b);
}

// -1, 0, 1, or 2 when the numbers are unordered (NaN).
int compare_values(awk_var *a, awk_var *b)
{
    if (is_numeric(a) && is_numeric(b)) {
        double x = var_number(a), y = var_number(b);
        return x < y ? -1 : x > y ? 1 : x == y ? 0 : 2;
    }
    char ba[256], bb[256];
    size_t la, lb;
    const char *sa = key_of(a, ba, &la), *sb = key_of(b, bb, &lb);
    size_t n = la < lb ? la : lb;
    int c = awk_icase ? strncasecmp(sa, sb, n) : memcmp(sa, sb, n);
    if (!c)
        c = la < lb ? -1 : la > lb;
    return c < 0 ? -1 : c > 0;
}

bool compare_nodes(awk_node *n)
{
    awk_var ta{}, tb{};
    awk_var *a = eval(n->left, &ta);
    if ((n->flags & NODE_LATE_IMPURE) && a != &ta) {
        own_value(&ta, a);
        a = &ta;
    }
    awk_var *b = eval(n->right, &tb);
    int c = compare_values(a, b);
    release(&ta);
    release(&tb);
    switch (n->sub) {
    case CMP_LT: return c == -1;
    case CMP_LE: return c == -1 || c == 0;
    case CMP_GT: return c == 1;
    case CMP_GE: return c == 1 || c == 0;
    case CMP_EQ: return c == 0;
    }
    return c != 0;
}

awk_var *assign(awk_node *n)
{
    awk_node *l = n->left;
    if (n->sub) {
        double b = eval_num(n->right);
        awk_var *v = l->op == X_VAR ? l->u.var : lvalue(l);
        set_number(v, arith(n->sub, var_number(v), b));
        return v;
    }
    awk_var t{};
    awk_var *r = eval(n->right, &t);
    if (r != &t && (l->op == X_FIELD || l->op == X_NF || (l->flags & NODE_IMPURE))) {
        own_value(&t, r);
        r = &t;
    }
    awk_var *v = lvalue(l);
    if (r == &t)
        move_value(v, &t);
    else
        copy_value(v, r);
    return v;
}

awk_var *incdec(awk_node *n, awk_var *t)
{
    awk_var *v = lvalue(n->left);
    double d = var_number(v);
    double step = n->op == X_PREINC || n->op == X_POSTINC ? 1 : -1;
    set_number(v, d + step);
    if (n->op == X_PREINC || n->op == X_PREDEC)
        return v;
    t->number = d;
    t->flags = VF_NUMBER | VF_CHANGED;
    return t;
}

awk_var *call_function(awk_node *n, awk_var *t)
{
    awk_func *f = n->u.func;
    if (!f->defined)
        awk_fatal("Call to undefined function");
    if (stack_exhausted())
        awk_fatal("Function call nesting too deep");
    auto *frame = static_cast<awk_var *>(alloca(sizeof(awk_var) * size_t(f->nlocals + 1)));
    memset(frame, 0, sizeof(awk_var) * size_t(f->nlocals + 1));
    int i = 0;
    for (awk_node *a = n->left; a && i < f->nparams; a = a->next, i++) {
        if (a->op == X_VAR || a->op == X_LOCAL) {
            awk_var *v = array_var(a), *base = v;
            while ((base->flags & VF_ARGUMENT) && base->extra.parent)
                base = base->extra.parent;
            if ((base->flags & VF_ARRAY) || (!(v->flags & (VF_CHANGED | VF_NUMBER)) && !v->len)) {
                frame[i].flags = VF_ARGUMENT;
                frame[i].extra.parent = v;
                continue;
            }
            copy_value(&frame[i], v);
            continue;
        }
        awk_var tmp{};
        awk_var *v = eval(a, &tmp);
        if (v == &tmp)
            move_value(&frame[i], &tmp);
        else
            copy_value(&frame[i], v);
        if (awk_unwinding)
            break;
    }
    awk_var *old_frame = awk_frame, *old_slot = ret_slot;
    uint32_t old_line = awk_line;
    int status = RUN_END;
    if (!awk_unwinding) {
        awk_frame = frame;
        ret_slot = t;
        status = run_chain(f->body);
        awk_frame = old_frame;
        ret_slot = old_slot;
        awk_line = old_line;
    }
    for (i = 0; i < f->nlocals; i++)
        free_value(&frame[i]);
    if (status == RUN_NEXT || status == RUN_NEXTFILE || status == RUN_EXIT)
        awk_unwinding = status;
    return t;
}

void exec_expr(awk_node *e)
{
    switch (e->op) {
    case X_POSTINC: case X_PREINC: case X_POSTDEC: case X_PREDEC: {
        awk_var *v = e->left->op == X_VAR ? e->left->u.var : lvalue(e->left);
        set_number(v, var_number(v) + (e->op == X_POSTINC || e->op == X_PREINC ? 1 : -1));
        return;
    }
    case X_ASSIGN:
        assign(e);
        return;
    }
    awk_var t{};
    eval(e, &t);
    release(&t);
}

void walk_init(awk_node *n)
{
    awk_var *slot = lvalue(n->u.node);
    if (slot->flags & VF_WALK)
        free_walk(slot);
    awk_hash *h = as_array(array_var(n->right));
    size_t size = sizeof(awk_walk) + h->count * sizeof(awk_walk::keys[0]);
    size_t bytes = size;
    for (uint32_t i = 0; h->buckets && i <= h->mask; i++)
        for (awk_elem *e = h->buckets[i]; e; e = e->next)
            bytes += e->klen + 1;
    auto *w = static_cast<awk_walk *>(xmalloc(bytes));
    char *p = reinterpret_cast<char *>(w) + size;
    w->count = 0;
    w->pos = 0;
    for (uint32_t i = 0; h->buckets && i <= h->mask; i++)
        for (awk_elem *e = h->buckets[i]; e; e = e->next) {
            memcpy(p, e->key, e->klen);
            p[e->klen] = 0;
            w->keys[w->count].key = p;
            w->keys[w->count++].len = e->klen;
            p += e->klen + 1;
        }
    slot->extra.walk = w;
    slot->flags |= VF_WALK;
}

} // namespace

void concat_values(awk_node *n, awk_var *t)
{
    size_t cap = 64, len = 0;
    char *buf = static_cast<char *>(xmalloc(cap));
    const char *sep = nullptr;
    size_t sep_len = 0;
    if (n->sub == 1) {
        sep = var_string(v_SUBSEP);
        sep_len = v_SUBSEP->len;
    }
    for (awk_node *a = n->left; a; a = a->next) {
        awk_var tmp{};
        awk_var *v = eval(a, &tmp);
        char nb[256];
        size_t l;
        const char *s = key_of(v, nb, &l);
        size_t need = len + l + sep_len + 1;
        if (need > cap) {
            cap = need * 2;
            buf = static_cast<char *>(xrealloc(buf, cap));
        }
        if (a != n->left && sep_len) {
            memcpy(buf + len, sep, sep_len);
            len += sep_len;
        }
        memcpy(buf + len, s, l);
        len += l;
        release(&tmp);
    }
    buf[len] = 0;
    t->string = buf;
    t->len = uint32_t(len);
    t->flags = VF_CHANGED;
}

awk_var *lvalue(awk_node *n)
{
    switch (n->op) {
    case X_VAR:
        return n->u.var;
    case X_NF:
        split_all_fields();
        return v_NF;
    case X_LOCAL:
        return &awk_frame[n->u.index];
    case X_ELEM:
        return elem_ref(n);
    case X_FIELD: {
        int k = field_index(n);
        if (!k)
            return record_value();
        split_all_fields();
        awk_var *v = field_slot(k);
        if (k > nf) { // not a field yet: empty until assigned
            release(v);
            v->string = nullptr;
            v->len = 0;
            v->flags = VF_SPECIAL | VF_CHANGED;
        }
        return v;
    }
    }
    awk_fatal("Possible syntax error");
}

double eval_num(awk_node *n)
{
    switch (n->op) {
    case X_CONST: case X_VAR:
        return var_number(n->u.var);
    case X_LOCAL:
        return var_number(&awk_frame[n->u.index]);
    case X_ARITH: {
        double a = eval_num(n->left);
        return arith(n->sub, a, eval_num(n->right));
    }
    case X_NEG:
        return -eval_num(n->left);
    case X_PLUS:
        return eval_num(n->left);
    case X_CMP: case X_AND: case X_OR: case X_NOT: case X_MATCH: case X_IN:
        return eval_bool(n);
    case X_FIELD: {
        int k = field_index(n);
        return var_number(k ? get_field(k) : record_value());
    }
    }
    awk_var t{};
    double d = var_number(eval(n, &t));
    release(&t);
    return d;
}

bool eval_bool(awk_node *n)
{
    switch (n->op) {
    case X_AND:
        return eval_bool(n->left) && eval_bool(n->right);
    case X_OR:
        return eval_bool(n->left) || eval_bool(n->right);
    case X_NOT:
        return !eval_bool(n->left);
    case X_CMP:
        if (n->right->op == X_CONST && (n->right->u.var->flags & VF_NUMBER) &&
            (n->left->op == X_VAR || n->left->op == X_LOCAL)) {
            awk_var *v = array_var(n->left);
            if (v->flags & VF_NUMBER) {
                double a = v->number, b = n->right->u.var->number;
                switch (n->sub) {
                case CMP_LT: return a < b;
                case CMP_LE: return a <= b;
                case CMP_GT: return a > b;
                case CMP_GE: return a >= b;
                case CMP_EQ: return a == b;
                }
                return a != b;
            }
        }
        return compare_nodes(n);
    case X_MATCH: {
        awk_var t{};
        awk_var *v = eval(n->left, &t);
        if (v != &t)
            own_value(&t, v);
        var_string(&t);
        bool m = match_node(n->right, t.string ? t.string : "", t.len);
        release(&t);
        return m != (n->sub != 0);
    }
    case X_REGEX: {
        awk_var *z = record_value();
        const char *s = var_string(z);
        return match_node(n, s, z->len);
    }
    case X_IN: {
        key_text k;
        subscript_key(n->left, k);
        return hash_find(as_array(array_var(n->right)), k.s, k.len, false);
    }
    case X_CONST: case X_VAR:
        return var_true(n->u.var);
    }
    awk_var t{};
    bool b = var_true(eval(n, &t));
    release(&t);
    return b;
}

awk_var *eval(awk_node *n, awk_var *t)
{
    switch (n->op) {
    case X_CONST: case X_VAR:
        return n->u.var;
    case X_NF: case X_LOCAL: case X_ELEM:
        return lvalue(n);
    case X_FIELD: {
        int k = field_index(n);
        return k ? get_field(k) : record_value();
    }
    case X_ASSIGN:
        return assign(n);
    case X_COND:
        return eval(eval_bool(n->left) ? n->right : n->u.node, t);
    case X_IN: case X_AND: case X_OR: case X_NOT: case X_MATCH: case X_REGEX: case X_CMP:
        t->number = eval_bool(n);
        t->flags = VF_NUMBER | VF_CHANGED;
        return t;
    case X_ARITH: case X_NEG: case X_PLUS:
        t->number = eval_num(n);
        t->flags = VF_NUMBER | VF_CHANGED;
        return t;
    case X_CONCAT:
        concat_values(n, t);
        return t;
    case X_PREINC: case X_PREDEC: case X_POSTINC: case X_POSTDEC:
        return incdec(n, t);
    case X_CALL:
        return call_function(n, t);
    case X_BUILTIN:
        return call_builtin(n, t);
    case X_GETLINE:
        return do_getline(n, t);
    }
    awk_fatal("Possible syntax error");
}

int run_chain(awk_node *n)
{
    while (n) {
        awk_line = n->line;
        switch (n->op) {
        case S_EXPR:
            exec_expr(n->left);
            break;
        case S_PRINT: case S_PRINTF:
            do_print(n);
            break;
        case S_BRANCH:
            // sub 0: on to next when true; sub 1 (do-while): back to right when true
            n = eval_bool(n->left) == !n->sub ? n->next : n->right;
            if (awk_unwinding)
                return awk_unwinding;
            continue;
        case S_JUMP:
            n = n->right;
            continue;
        case S_NOP:
            break;
        case S_TEST: {
            bool take;
            if (n->u.node) {
                if (n->flags & NODE_RANGE_OPEN) {
                    take = true;
                    if (eval_bool(n->u.node))
                        n->flags &= uint16_t(~NODE_RANGE_OPEN);
                } else if ((take = eval_bool(n->left))) {
                    if (!eval_bool(n->u.node))
                        n->flags |= NODE_RANGE_OPEN;
                }
            } else {
                take = eval_bool(n->left);
            }
            if (awk_unwinding)
                return awk_unwinding;
            n = take ? n->next : n->right;
            continue;
        }
        case S_WALK_INIT:
            walk_init(n);
            break;
        case S_WALK_NEXT: {
            awk_var *slot = lvalue(n->u.node);
            awk_walk *w = slot->extra.walk;
            if (!w || w->pos >= w->count) {
                if (w)
                    free_walk(slot);
                n = n->right;
                continue;
            }
            auto &k = w->keys[w->pos++];
            set_string(lvalue(n->left), k.key, k.len);
            break;
        }
        case S_DELETE: {
            awk_hash *h = as_array(array_var(n->left));
            if (n->right) {
                key_text k;
                subscript_key(n->right, k);
                hash_delete(h, k.s, k.len);
            } else {
                hash_clear(h);
            }
            break;
        }
        case S_NEXT:
            return RUN_NEXT;
        case S_NEXTFILE:
            return RUN_NEXTFILE;
        case S_EXIT:
            if (n->left)
                exit_status = int(int64_t(eval_num(n->left)));
            return awk_unwinding ? awk_unwinding : RUN_EXIT;
        case S_RETURN:
            if (n->left) {
                awk_var t{};
                awk_var *v = eval(n->left, &t);
                if (ret_slot) {
                    if (v == &t)
                        move_value(ret_slot, &t);
                    else
                        copy_value(ret_slot, v);
                }
                release(&t);
            }
            return awk_unwinding ? awk_unwinding : RUN_RETURN;
        }
        if (awk_unwinding)
            return awk_unwinding;
        n = n->next;
    }
    return RUN_END;
}

namespace {

enum : uint8_t { SV_SPECIAL = 1, SV_ARRAY = 2, SV_NUMBER = 4 };
struct special_var {
    const char *name;
    const char *value;
    uint8_t kind;
};
const special_var specials[] = {
    {"CONVFMT", "%.6g", SV_SPECIAL}, {"OFMT", "%.6g", 0}, {"FS", " ", SV_SPECIAL}, {"OFS", " ", 0},
    {"ORS", "\n", 0}, {"RS", "\n", SV_SPECIAL}, {"RT", "", 0}, {"FILENAME", "", 0},
    {"SUBSEP", "\034", 0}, {"ARGIND", "0", SV_NUMBER}, {"ARGC", "0", SV_NUMBER},
    {"ARGV", "", SV_ARRAY}, {"ERRNO", "0", SV_NUMBER}, {"FNR", "0", SV_NUMBER},
    {"NR", "0", SV_NUMBER}, {"NF", "0", SV_NUMBER | SV_SPECIAL}, {"IGNORECASE", "0", SV_NUMBER | SV_SPECIAL},
    {"ENVIRON", "", SV_ARRAY}, {"RSTART", "0", SV_NUMBER}, {"RLENGTH", "-1", SV_NUMBER},
};
awk_var **const special_slots[] = {&v_CONVFMT, &v_OFMT, &v_FS, &v_OFS, &v_ORS, &v_RS, &v_RT,
                                   &v_FILENAME, &v_SUBSEP, &v_ARGIND, &v_ARGC, &v_ARGV, &v_ERRNO,
                                   &v_FNR, &v_NR, &v_NF, &v_IGNORECASE, &v_ENVIRON, &v_RSTART,
                                   &v_RLENGTH};

void load_program_file(const char *name)
{
    size_t len;
    char *text;
    if (!strcmp(name, "-")) {
        text = read_fd_whole(0, name, &len);
    } else {
        int fd = open(name, O_RDONLY);
        if (fd < 0)
            die_with_syserror("can't open '%s'", name);
        text = read_fd_whole(fd, name, &len);
        close(fd);
    }
    if (!text)
        die_silently();
    add_awk_source(name, text);
}

} // namespace

int awk_main(int argc, char **argv)
{
    fatal_exit_code = 2;
    setlocale(LC_NUMERIC, "C");
    // Calls may use the stack down to a margin before its limit.
    size_t room = 6 << 20;
    struct rlimit rl;
    if (!getrlimit(RLIMIT_STACK, &rl) && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < room + (1 << 20))
        room = rl.rlim_cur > (1 << 20) ? rl.rlim_cur - (512 << 10) : rl.rlim_cur / 2;
    stack_top = uintptr_t(__builtin_frame_address(0)) - room;

    for (size_t i = 0; i < sizeof specials / sizeof specials[0]; i++) {
        awk_var *v = awk_global(specials[i].name);
        *special_slots[i] = v;
        uint8_t kind = specials[i].kind;
        if (kind & SV_NUMBER)
            set_number(v, atof(specials[i].value));
        else if (kind & SV_ARRAY)
            as_array(v);
        else
            set_string(v, specials[i].value, strlen(specials[i].value));
        if (kind & SV_SPECIAL)
            v->flags |= VF_SPECIAL;
    }
    v_ZERO = static_cast<awk_var *>(xzalloc(sizeof(awk_var)));
    v_ZERO->flags = VF_SPECIAL | VF_CHANGED;
    empty_field.flags = VF_CHANGED; // fields past NF are empty strings
    make_splitter(" ", 1, &fs_splitter);
    make_splitter("\n", 1, &rs_splitter);
    for (char **e = environ; *e; e++)
        if (const char *eq = strchr(*e, '='))
            set_string(hash_find(v_ENVIRON->extra.array, *e, size_t(eq - *e), true), eq + 1,
                       strlen(eq + 1), true);
    init_streams();

    const char *fs_text = nullptr, *w_text = nullptr;
    str_list *assigns = nullptr, *files = nullptr;
    opt_rules = "v::f::";
    uint32_t opt = parse_opts(argc, argv, "+F:v:f:W:", &fs_text, &assigns, &files, &w_text);
    if (opt & 8)
        report_error("warning: unrecognized option '-W %s' ignored", w_text);
    if (fs_text) {
        char *d = static_cast<char *>(xmalloc(strlen(fs_text) + 1));
        size_t n;
        decode_escapes(d, fs_text, &n, false);
        set_string(v_FS, d, n);
        free(d);
    }
    for (str_list *l = assigns; l; l = l->next)
        if (!assign_operand(l->data, true))
            die_with_usage();
    argv += optind;
    if (files) {
        for (str_list *l = files; l; l = l->next)
            load_program_file(l->data);
    } else {
        if (!*argv)
            die_with_usage();
        add_awk_source("cmd. line", *argv++);
    }
    compile_program();

    awk_hash *av = as_array(v_ARGV);
    int n = 0;
    set_string(hash_find(av, "0", 1, true), "awk", 3);
    for (; argv[n]; n++) {
        char key[16];
        size_t kl = size_t(snprintf(key, sizeof key, "%d", n + 1));
        set_string(hash_find(av, key, kl, true), argv[n], strlen(argv[n]), true);
    }
    set_number(v_ARGC, n + 1);

    int status = run_chain(awk_prog.begin);
    if (awk_unwinding)
        status = awk_unwinding;
    awk_unwinding = 0;
    if (status != RUN_EXIT && (awk_prog.main || awk_prog.end)) {
        for (;;) {
            awk_line = awk_prog.main ? awk_prog.main->line : awk_line;
            int r = read_main_record();
            if (r < 0)
                awk_fatal_sys("read error");
            if (!r)
                break;
            status = run_chain(awk_prog.main);
            if (awk_unwinding)
                status = awk_unwinding;
            awk_unwinding = 0;
            if (status == RUN_EXIT)
                break;
            if (status == RUN_NEXTFILE)
                skip_main_file();
        }
    }
    run_chain(awk_prog.end); // an exit in END ends it at once
    awk_unwinding = 0;
    close_all_streams();
    flush_stdout_and_exit(exit_status);
}
