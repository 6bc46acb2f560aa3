// UTF-8 decoding, cuts, copies, validation, repair and terminal escaping.
// Decoding follows the well-formed byte ranges (no overlong forms, no
// surrogates, nothing above U+10FFFF); a malformed sequence is one U+FFFD.
#include "platform/utf8.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// The sequence at s: bytes it spans and whether it is a whole well-formed character.
int scan(const unsigned char *s, int avail, uint32_t *cp, bool *ok)
{
    *ok = false;
    *cp = UTF8_REPLACEMENT;
    if (avail <= 0) return 0;
    unsigned char c = s[0];
    if (c < 0x80) {
        *cp = c, *ok = true;
        return 1;
    }
    int need;
    unsigned char lo = 0x80, hi = 0xBF;   // range of the second byte
    uint32_t v;
    if (c >= 0xC2 && c <= 0xDF) need = 1, v = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) {
        need = 2, v = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;         // overlong
        if (c == 0xED) hi = 0x9F;         // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3, v = c & 0x07;
        if (c == 0xF0) lo = 0x90;         // overlong
        if (c == 0xF4) hi = 0x8F;         // above U+10FFFF
    } else {
        return 1;                         // C0, C1, F5-FF or a lone continuation byte
    }
    int i = 1;
    for (; i <= need; i++) {
        if (i >= avail) return i;         // cut short by the end
        unsigned char b = s[i];
        if (i == 1 ? (b < lo || b > hi) : !is_cont(b)) return i;
        v = v << 6 | (b & 0x3F);
    }
    *cp = v, *ok = true;
    return i;
}

int text_len(const char *src, int src_len)
{
    if (!src) return 0;
    if (src_len < 0) return (int)std::strlen(src);
    const void *nul = std::memchr(src, 0, (size_t)src_len);   // a C string ends at its NUL
    return nul ? (int)((const char *)nul - src) : src_len;
}

} // namespace

int utf8_decode(const char *s, int avail, uint32_t *cp)
{
    uint32_t v;
    bool ok;
    int n = s ? scan((const unsigned char *)s, avail, &v, &ok) : 0;
    if (cp) *cp = n ? v : 0;
    return n;
}

int utf8_char_len(const char *s, int avail)
{
    if (!s || avail <= 0 || s[0] == 0) return 0;
    uint32_t v;
    bool ok;
    int n = scan((const unsigned char *)s, avail, &v, &ok);
    return ok ? n : 0;
}

const char *utf8_next(const char *s, int32_t *cp)
{
    if (!s) return nullptr;
    if (s[0] == 0) {
        *cp = 0;
        return s;
    }
    uint32_t v;
    bool ok;
    // a NUL never counts as a continuation byte, so the scan stops before it
    int n = scan((const unsigned char *)s, 4, &v, &ok);
    *cp = (int32_t)v;
    return s + n;
}

int utf8_next_boundary(const char *text, int length, int index)
{
    if (length < 0) length = 0;
    if (!text || index >= length) return length;
    if (index < 0) index = 0;
    return index + utf8_decode(text + index, length - index, nullptr);
}

int utf8_char_start(const char *text, int length, int index)
{
    if (!text || index <= 0) return 0;
    if (index >= length) return length < 0 ? 0 : length;
    int i = index;
    // back over at most three continuation bytes, to a lead whose character holds index
    for (int k = 0; k < 3 && i > 0 && is_cont((unsigned char)text[i]); k++) i--;
    return i + utf8_decode(text + i, length - i, nullptr) > index ? i : index;
}

int utf8_prev_boundary(const char *text, int index)
{
    if (!text || index <= 1) return 0;
    return utf8_char_start(text, index, index - 1);
}

int utf8_cut(const char *text, int max_bytes) { return utf8_prefix(text, INT_MAX, max_bytes); }

int utf8_prefix(const char *text, int max_chars, int max_bytes)
{
    if (!text || max_bytes <= 0) return 0;
    int n = 0;
    for (int chars = 0; text[n] && chars < max_chars; chars++) {
        // a NUL is never a continuation byte, so the scan stops at the text's end
        // whatever room is left; the room is only kept from overflowing
        int room = max_bytes - n;
        int len = utf8_decode(text + n, room > INT_MAX - 4 ? INT_MAX : room + 4, nullptr);
        if (len > room) break;
        n += len;
    }
    return n;
}

int utf8_whole_prefix(const char *bytes, int count)
{
    if (!bytes || count <= 0) return 0;
    int last = utf8_prev_boundary(bytes, count);
    return utf8_char_len(bytes + last, count - last) == count - last ? count : last;
}

int utf8_repair(char *dst, int dst_size, const char *src, int src_len)
{
    if (!dst || dst_size <= 0) return 0;
    int len = text_len(src, src_len), n = 0;
    for (int i = 0; i < len;) {
        uint32_t v;
        bool ok;
        int used = scan((const unsigned char *)src + i, len - i, &v, &ok);
        if (ok) {
            if (n + used > dst_size - 1) break;
            std::memcpy(dst + n, src + i, (size_t)used);
            n += used;
        } else {
            if (n + 3 > dst_size - 1) break;
            n += utf8_from_codepoint(UTF8_REPLACEMENT, dst + n);
        }
        i += used;
    }
    dst[n] = '\0';
    return n;
}

void utf8_copy(char *dst, int dst_size, const char *src, int src_len) { utf8_repair(dst, dst_size, src, src_len); }

void utf8_copy_cut(char *dst, size_t size, const char *src, size_t max_bytes)
{
    if (!dst || size == 0) return;
    // the source may be an unterminated field: read no further than the room
    size_t cap = max_bytes < size - 1 ? max_bytes + 1 : size;
    if (cap > (size_t)INT_MAX) cap = (size_t)INT_MAX;
    int n = src ? (int)strnlen(src, cap - 1) : 0;
    utf8_copy(dst, (int)cap, src, n == (int)cap - 1 ? utf8_whole_prefix(src, n) : n);
}

bool utf8_valid(const char *bytes, int count)
{
    if (!bytes) return false;
    for (int i = 0; i < count;) {
        int n = utf8_char_len(bytes + i, count - i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

int utf8_repair_in_place(char *text, int capacity)
{
    if (!text || capacity <= 0) return 0;
    int len = (int)strnlen(text, (size_t)capacity);
    if (len >= capacity) len = capacity - 1, text[len] = '\0';   // terminate an unterminated buffer
    if (utf8_valid(text, len)) return len;
    // each malformed byte grows to at most three: the copy needs no more room than that
    int room = len <= (INT_MAX - 1) / 3 ? 3 * len + 1 : INT_MAX;
    if (room > capacity) room = capacity;
    char small[512];
    char *tmp = room <= (int)sizeof small ? small : (char *)std::malloc((size_t)room);
    if (!tmp) {   // no room for a copy: the malformed bytes become '?'
        for (int i = 0; i < len;) {
            int n = utf8_char_len(text + i, len - i);
            if (n == 0) text[i] = '?', n = 1;
            i += n;
        }
        return len;
    }
    int n = utf8_repair(tmp, room, text, len);
    std::memcpy(text, tmp, (size_t)n + 1);
    if (tmp != small) std::free(tmp);
    return n;
}

int utf8_escape_controls(char *dst, int dst_size, const char *src)
{
    if (!dst || dst_size <= 0) return 0;
    int len = text_len(src, -1), n = 0;
    for (int i = 0; i < len;) {
        uint32_t v;
        bool ok;
        int used = scan((const unsigned char *)src + i, len - i, &v, &ok);
        bool control = !ok || (v < 0x20 && v != '\t') || v == 0x7F || (v >= 0x80 && v <= 0x9F);   // a tab moves nothing but the pen
        if (!control) {
            if (n + used > dst_size - 1) break;
            std::memcpy(dst + n, src + i, (size_t)used);
            n += used;
        } else {
            if (n + 4 * used > dst_size - 1) break;
            for (int k = 0; k < used; k++) n += std::snprintf(dst + n, 5, "\\x%02X", (unsigned char)src[i + k]);
        }
        i += used;
    }
    dst[n] = '\0';
    return n;
}

// ---- ASCII rules ----

int ascii_ncasecmp(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char x = (unsigned char)ascii_lower(a[i]), y = (unsigned char)ascii_lower(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}

int ascii_casecmp(const char *a, const char *b) { return ascii_ncasecmp(a, b, SIZE_MAX); }

bool ascii_equal_nocase(const char *a, const char *b) { return a && b && ascii_casecmp(a, b) == 0; }
