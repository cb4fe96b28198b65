// Regular expressions with a required-literal prefilter, and fixed-string
// search with and without case folding.
#include "common/common.h"
#include "common/textmatch.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

void literal_search_set(literal_search *ls, const char *s, size_t n, bool icase)
{
    literal_search_free(ls);
    ls->text = xstrndup(s, n);
    ls->len = n;
    ls->icase = icase && n;
    if (ls->icase) {
        ls->fold = static_cast<unsigned char *>(xmalloc(512));
        ls->shift = ls->fold + 256;
        for (int c = 0; c < 256; c++)
            ls->fold[c] = static_cast<unsigned char>(tolower(c));
        for (size_t i = 0; i < n; i++)
            ls->text[i] = static_cast<char>(ls->fold[static_cast<unsigned char>(s[i])]);
        memset(ls->shift, n > 255 ? 255 : int(n), 256);
        for (size_t i = n > 255 ? n - 255 : 0; i + 1 < n; i++)
            ls->shift[static_cast<unsigned char>(ls->text[i])] = static_cast<unsigned char>(n - 1 - i);
        // Both cases of a folded byte shift alike.
        for (int c = 0; c < 256; c++)
            ls->shift[c] = ls->shift[ls->fold[c]];
    }
    // Letters in their usual order of frequency, then digits: any byte
    // not listed (capitals, punctuation) is rarer still.
    static const char usual[] = "\n etaoinsrhldcumfpgwybvkxjqz0123456789";
    auto commonness = [](char c) {
        const char *q = c ? strchr(usual, c) : nullptr;
        return q ? int(sizeof usual - size_t(q - usual)) : 0;
    };
    for (size_t i = 1; i < n; i++)
        if (commonness(ls->text[i]) <= commonness(ls->text[ls->rare]))
            ls->rare = i;
    unsigned char key = n ? static_cast<unsigned char>(ls->text[ls->rare]) : 0;
    int upper = toupper(key);
    ls->other = ls->icase && ls->fold[upper] == key ? static_cast<unsigned char>(upper) : key;
}

void literal_search_free(literal_search *ls)
{
    free(ls->text);
    free(ls->fold);
    *ls = literal_search();
}

namespace {

bool same_text(const literal_search *ls, const char *s)
{
    if (!ls->icase)
        return memcmp(s, ls->text, ls->len) == 0;
    for (size_t i = 0; i < ls->len; i++)
        if (ls->fold[static_cast<unsigned char>(s[i])] != static_cast<unsigned char>(ls->text[i]))
            return false;
    return true;
}

const char *next_of(const char *q, int c, const char *end)
{
    const char *hit = q < end ? static_cast<const char *>(memchr(q, c, size_t(end - q))) : nullptr;
    return hit ? hit : end;
}

// A case-folding Horspool search.
const char *folded_find(const literal_search *ls, const char *p, const char *end)
{
    size_t n = ls->len;
    if (size_t(end - p) < n)
        return nullptr;
    const unsigned char *t = reinterpret_cast<const unsigned char *>(ls->text), *f = ls->fold;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(p);
    const unsigned char *last = reinterpret_cast<const unsigned char *>(end) - n;
    unsigned char tail = t[n - 1];
    while (s <= last) {
        unsigned char c = f[s[n - 1]];
        if (c == tail) {
            size_t i = 0;
            while (i + 1 < n && f[s[i]] == t[i])
                i++;
            if (i + 1 >= n)
                return reinterpret_cast<const char *>(s);
        }
        s += ls->shift[c];
    }
    return nullptr;
}

} // namespace

const char *literal_find(const literal_search *ls, const char *p, const char *end)
{
    size_t n = ls->len;
    if (size_t(end - p) < n)
        return nullptr;
    if (n && !ls->dense) {
        // Candidates where the rarest byte occurs; in its other case it
        // is looked for only before the next of the first.
        int key = static_cast<unsigned char>(ls->text[ls->rare]), other = ls->other;
        const char *q = p + ls->rare;
        const char *a = next_of(q, key, end);
        for (;;) {
            const char *hit = other != key ? next_of(q, other, a) : a;
            if (hit >= end)
                return nullptr;
            const char *start = hit - ls->rare;
            if (start + n <= end && same_text(ls, start))
                return start;
            ls->scanned += size_t(hit + 1 - q);
            q = hit + 1;
            // More than one miss in 32 bytes: a skipping search does better.
            if (++ls->misses >= 64 && ls->scanned < ls->misses * 32) {
                ls->dense = true;
                p = start + 1;
                break;
            }
            if (hit == a)
                a = next_of(q, key, end);
        }
    }
    if (ls->icase)
        return folded_find(ls, p, end);
    return static_cast<const char *>(memmem(p, size_t(end - p), ls->text, n));
}

namespace {

// Skips a bracket expression; p is just after its '['.
const char *skip_bracket(const char *p)
{
    if (*p == '^')
        p++;
    if (*p == ']')
        p++;
    while (*p && *p != ']') {
        if (*p == '[' && (p[1] == ':' || p[1] == '=' || p[1] == '.')) {
            char kind = p[1];
            const char *q = p + 2;
            while (*q && !(q[0] == kind && q[1] == ']'))
                q++;
            p = *q ? q + 2 : q;
        } else {
            p++;
        }
    }
    return *p ? p + 1 : p;
}

// Skips an interval "{m,n}" (p at its first digit or comma) up to its end.
const char *skip_interval(const char *p, bool ere)
{
    while (*p && !(ere ? *p == '}' : (p[0] == '\\' && p[1] == '}')))
        p++;
    return !*p ? p : p + (ere ? 1 : 2);
}

// Finds the longest run of ordinary characters that every match of the
// expression must contain. Returns false when the expression has an
// alternation at its top level (no literal is then certain).
bool required_literal(const char *p, bool ere, std::string &best)
{
    bool multibyte = MB_CUR_MAX > 1;
    std::string run;
    size_t char_start = 0; // where the last character of run begins
    auto end_run = [&] {
        if (run.size() > best.size())
            best = run;
        run.clear();
    };
    while (*p) {
        int lit = -1;
        if (*p == '\\') {
            char d = p[1];
            if (!d)
                return false;
            p += 2;
            if (ere ? strchr(".[]*^$\\/+?(){}|", d) : strchr(".[]*^$\\/", d)) {
                lit = static_cast<unsigned char>(d);
            } else if (!ere && d == '|') {
                return false;
            } else if (!ere && d == '(') {
                for (int depth = 1; *p && depth;) {
                    if (*p == '\\' && p[1]) {
                        depth += p[1] == '(' ? 1 : p[1] == ')' ? -1 : 0;
                        p += 2;
                    } else {
                        p = *p == '[' ? skip_bracket(p + 1) : p + 1;
                    }
                }
                end_run();
            } else if (!ere && d == '{') {
                p = skip_interval(p, false);
                end_run();
            } else {
                end_run(); // \w, \<, a back-reference ...
            }
        } else if (*p == '[') {
            p = skip_bracket(p + 1);
            end_run();
        } else if (ere && *p == '(') {
            p++;
            for (int depth = 1; *p && depth;) {
                if (*p == '\\' && p[1]) {
                    p += 2;
                } else {
                    depth += *p == '(' ? 1 : *p == ')' ? -1 : 0;
                    p = *p == '[' ? skip_bracket(p + 1) : p + 1;
                }
            }
            end_run();
        } else if (ere && *p == '|') {
            return false;
        } else if (*p == '.' || *p == '^' || *p == '$' || *p == '*' || (ere && strchr("+?{", *p))) {
            p = ere && *p == '{' ? skip_interval(p + 1, true) : p + 1;
            end_run();
        } else {
            lit = static_cast<unsigned char>(*p++);
        }
        if (lit < 0)
            continue;
        if (!multibyte || (lit & 0xC0) != 0x80)
            char_start = run.size();
        run += static_cast<char>(lit);
        // A quantifier after the character: it may be absent (or repeat).
        bool optional = *p == '*' || (ere ? *p == '?' || *p == '{' : p[0] == '\\' && (p[1] == '?' || p[1] == '{'));
        bool repeated = ere ? *p == '+' : p[0] == '\\' && p[1] == '+';
        if (optional) {
            run.resize(char_start);
            end_run();
        } else if (repeated) {
            end_run();
        }
    }
    end_run();
    return true;
}

} // namespace

void text_regex_compile(text_regex *r, const char *pattern, int cflags)
{
    xregcomp(&r->re, pattern, cflags);
    r->compiled = true;
    std::string lit;
    bool ere = cflags & REG_EXTENDED, icase = cflags & REG_ICASE;
    bool certain = required_literal(pattern, ere, lit);
    bool anchored = *pattern == '^';
    r->anchored = certain && anchored;
    r->has_literal = false;
    r->pure = false;
    if (r->anchored && (cflags & REG_NEWLINE)) {
        r->single_line = static_cast<regex_t *>(xmalloc(sizeof(regex_t)));
        xregcomp(r->single_line, pattern, cflags & ~REG_NEWLINE);
    }
    if (!certain)
        return;
    // Folding bytes one by one is only right for single-byte characters.
    if (icase && MB_CUR_MAX > 1)
        for (unsigned char c : lit)
            if (c >= 0x80)
                return;
    // The whole expression is one run of ordinary characters when the
    // literal holds as many bytes as the pattern spells out.
    size_t plain = 0;
    for (const char *p = pattern; *p; p++, plain++)
        if (*p == '\\')
            p++;
    r->pure = lit.size() == plain && !anchored;
    if (!lit.empty() || r->pure) {
        r->has_literal = true;
        literal_search_set(&r->lit, lit.data(), lit.size(), icase);
    }
}

void text_regex_fixed(text_regex *r, const char *s, size_t n, bool icase)
{
    r->compiled = false;
    r->has_literal = r->pure = true;
    r->anchored = false;
    literal_search_set(&r->lit, s, n, icase);
}

void text_regex_free(text_regex *r)
{
    if (r->compiled)
        regfree(&r->re);
    if (r->single_line) {
        regfree(r->single_line);
        free(r->single_line);
        r->single_line = nullptr;
    }
    r->compiled = false;
    literal_search_free(&r->lit);
}

bool text_regex_search(const text_regex *r, const char *s, size_t from, size_t len, regmatch_t *m, size_t nm,
                       int eflags)
{
    if (r->has_literal) {
        const char *hit = literal_find(&r->lit, s + from, s + len);
        if (!hit)
            return false;
        if (r->pure) {
            if (!nm)
                return true;
            m[0].rm_so = regoff_t(hit - s);
            m[0].rm_eo = regoff_t(hit - s + regoff_t(r->lit.len));
            for (size_t i = 1; i < nm; i++)
                m[i].rm_so = m[i].rm_eo = -1;
            return true;
        }
    }
    regmatch_t whole[1];
    if (!nm) {
        m = whole;
        nm = 1;
    }
    m[0].rm_so = regoff_t(from);
    m[0].rm_eo = regoff_t(len);
    const regex_t *re = r->single_line && !memchr(s, '\n', len) ? r->single_line : &r->re;
    return regexec(re, s, nm, m, eflags | REG_STARTEND) == 0;
}
