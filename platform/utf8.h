// UTF-8: the one place that reads, cuts, copies, checks and repairs UTF-8 text.
// Text from outside (servers, scripts, web replies, files, the clipboard, the
// command line) is repaired once where it enters: every malformed sequence
// becomes U+FFFD. Every walker here moves forward on any bytes, valid or not.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t UTF8_REPLACEMENT = 0xFFFD;   // stands for each malformed sequence

// One code point. A malformed or truncated sequence decodes as U+FFFD and spans
// its longest well-formed prefix (at least one byte), so walks always advance.
int utf8_decode(const char *s, int avail, uint32_t *cp);   // bytes used (1..4); 0 only when avail <= 0
int utf8_char_len(const char *s, int avail);               // bytes of a well-formed character at s; 0 when malformed or NUL
const char *utf8_next(const char *s, int32_t *cp);         // NUL-terminated walk: pointer after the character; NUL: same pointer
int utf8_next_boundary(const char *text, int length, int index); // index after the character at index, at most length
int utf8_prev_boundary(const char *text, int index);             // start of the character before index, at least 0
int utf8_char_start(const char *text, int length, int index);    // start of the character that holds byte index

// 1..4 bytes of one code point; surrogates and values above U+10FFFF give U+FFFD.
// Inline so that tables can be built at compile time.
constexpr int utf8_from_codepoint(uint32_t cp, char out[4])
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = UTF8_REPLACEMENT;
    if (cp < 0x80) return out[0] = (char)cp, 1;
    if (cp < 0x800) return out[0] = (char)(0xC0 | cp >> 6), out[1] = (char)(0x80 | (cp & 0x3F)), 2;
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | cp >> 12), out[1] = (char)(0x80 | ((cp >> 6) & 0x3F)), out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | cp >> 18), out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F)), out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// Cuts and copies: never inside a character.
int utf8_cut(const char *text, int max_bytes);             // bytes of the longest whole-character prefix within max_bytes
int utf8_prefix(const char *text, int max_chars, int max_bytes); // bytes of at most max_chars whole characters within max_bytes
int utf8_whole_prefix(const char *bytes, int count);       // count less a last character that a cut at count may have split
void utf8_copy(char *dst, int dst_size, const char *src, int src_len); // repaired, whole characters, NUL-terminated; src_len < 0: to the NUL
void utf8_copy_cut(char *dst, size_t size, const char *src, size_t max_bytes); // utf8_copy into at most max_bytes (and size) bytes; reads src no further

// Validation and repair
bool utf8_valid(const char *bytes, int count);             // well-formed, no surrogates, no NUL
int utf8_repair(char *dst, int dst_size, const char *src, int src_len); // like utf8_copy; returns the bytes written
int utf8_repair_in_place(char *text, int capacity);        // repairs a NUL-terminated text within its buffer; returns its length

// Terminal: control characters (C0 but the tab, DEL, C1) and malformed bytes as
// \xNN; valid UTF-8, printable ASCII and tabs kept. Cut on whole pieces; returns the length.
int utf8_escape_controls(char *dst, int dst_size, const char *src);

// ASCII rules: the case and the character classes of the C locale, whatever
// locale the process runs under (the window library sets LC_CTYPE from the
// desktop, and the C library's tolower then leaves 'I' as it is under a Turkish
// one). Bytes from 0x80 on have no case and are in no class, so UTF-8 text passes
// through whole. Every comparison without case, case change and character class
// of the client and its scripts goes through these.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }
constexpr bool ascii_is_upper(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool ascii_is_lower(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool ascii_is_alpha(int c) { return ascii_is_upper(c) || ascii_is_lower(c); }
constexpr bool ascii_is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool ascii_is_alnum(int c) { return ascii_is_alpha(c) || ascii_is_digit(c); }
constexpr bool ascii_is_xdigit(int c) { return ascii_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool ascii_is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool ascii_is_cntrl(int c) { return (c >= 0 && c < 0x20) || c == 0x7F; }
constexpr bool ascii_is_graph(int c) { return c > 0x20 && c < 0x7F; }
constexpr bool ascii_is_punct(int c) { return ascii_is_graph(c) && !ascii_is_alnum(c); }
int ascii_casecmp(const char *a, const char *b);              // strcasecmp by these rules
int ascii_ncasecmp(const char *a, const char *b, size_t n);   // strncasecmp by these rules
bool ascii_equal_nocase(const char *a, const char *b);        // equal by these rules; false when either is null
