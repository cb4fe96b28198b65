// Fast matching for sed and grep: a regular expression (regcomp/regexec)
// together with the literal that every match of it must contain. Text
// without that literal never reaches regexec; an expression that is no more
// than its literal is matched without regexec at all.
#pragma once
#include <cstddef>
#include <regex.h>

// A string searched for by memchr of its rarest byte in usual text (or by
// memmem once that byte turns out to be frequent), or with a case-folding
// Horspool search when icase is set.
struct literal_search {
    char *text = nullptr; // folded to lower case when icase
    size_t len = 0;
    bool icase = false;
    unsigned char *shift = nullptr; // Horspool shifts (icase only)
    unsigned char *fold = nullptr;  // byte to lower case (icase only)
    size_t rare = 0;                // offset of the byte memchr looks for
    unsigned char other = 0;        // that byte in the other case (icase)
    // Candidates that were no match, and the bytes they came from.
    mutable unsigned long misses = 0, scanned = 0;
    mutable bool dense = false;     // the rare byte is not rare here: memmem
};

void literal_search_set(literal_search *ls, const char *s, size_t n, bool icase);
void literal_search_free(literal_search *ls);
// First occurrence in [p, end), or none.
const char *literal_find(const literal_search *ls, const char *p, const char *end);

struct text_regex {
    regex_t re;
    bool compiled = false;
    bool has_literal = false; // lit holds a string every match contains
    bool pure = false;        // the expression matches exactly lit
    bool anchored = false;    // begins with '^' and has no alternation
    literal_search lit;
    // An anchored expression compiled with REG_NEWLINE is also kept
    // without it: on text without newlines it then tries only the start.
    regex_t *single_line = nullptr;
};

// Compiles with xregcomp (fatal "xregcomp: %s") and finds the literal.
void text_regex_compile(text_regex *r, const char *pattern, int cflags);
// A fixed string (no regcomp): pure, matched by literal_find only.
void text_regex_fixed(text_regex *r, const char *s, size_t n, bool icase);
void text_regex_free(text_regex *r);
// The leftmost match in s[from, len), with s[0, from) as context for '^'
// and word boundaries (REG_STARTEND). m[0..nm) get offsets into s.
bool text_regex_search(const text_regex *r, const char *s, size_t from, size_t len, regmatch_t *m,
                       size_t nm, int eflags);
