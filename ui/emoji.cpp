// Emoji shortcodes: the table (built at compile time from the shortcode and
// code point list) and the chat's replacement, prefix and completion
// operations over it.
#include "ui/emoji.h"

#include "platform/utf8.h"

#include <array>
#include <cstring>

namespace {

// The table built below keeps the name pointer and does not copy the characters.
struct EmojiSource {
    const char *name;
    uint32_t cp;
};

constexpr EmojiSource kSource[] = {
#include "ui/emoji_table.inc"
};
// The loops and the binary search run to EMOJI_COUNT, so the list and that constant have to change
// together.
static_assert(sizeof kSource / sizeof kSource[0] == EMOJI_COUNT, "the shortcode table has 1412 entries");

// Runs at compile time, which is why the name length is counted by hand. Entries keep the order of
// the list, and emoji_find relies on that being ascending in the sense of compare.
constexpr std::array<EmojiEntry, EMOJI_COUNT> build_table()
{
    std::array<EmojiEntry, EMOJI_COUNT> t{};
    for (int i = 0; i < EMOJI_COUNT; i++) {
        EmojiEntry &e = t[i];
        uint32_t c = kSource[i].cp;
        e.shortcode = kSource[i].name;
        int n = 0;
        while (kSource[i].name[n]) n++;
        e.shortcode_len = (uint8_t)n;
        e.emoji_len = (uint8_t)utf8_from_codepoint(c, e.emoji);
    }
    return t;
}

constexpr std::array<EmojiEntry, EMOJI_COUNT> kTable = build_table();

// Order of a typed name against a shortcode: <0 before, 0 equal, >0 after.
int compare(const char *name, int length, const EmojiEntry &e)
{
    // The first differing byte decides. When the typed name ends first it sorts before the longer
    // shortcode, so "smi" against "smile" gives -1.
    for (int i = 0; i < length; i++) {
        if (i >= e.shortcode_len) return 1;   // runs past a shortcode it starts with
        // Just the typed side is lowered, so a shortcode with capitals in the table could not be
        // matched. The unsigned casts keep bytes above 127 from sorting as negative.
        unsigned char a = (unsigned char)ascii_lower(name[i]), b = (unsigned char)e.shortcode[i];
        if (a != b) return a < b ? -1 : 1;
    }
    return length < e.shortcode_len ? -1 : 0;
}

bool all_shortcode_chars(const char *s, int n)
{
    for (int i = 0; i < n; i++)
        if (!emoji_is_shortcode_char(s[i])) return false;
    return true;
}

} // namespace

// Points at EMOJI_COUNT entries that last for the whole program.
const EmojiEntry *emoji_table() { return kTable.data(); }

bool emoji_is_shortcode_char(char c)
{
    return c == '+' || c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The index emoji_find looks at first, 705 for 1412 entries; it has to follow any change to the
// search bounds there.
int emoji_first_probe() { return (EMOJI_COUNT - 1) / 2; }

// Binary search by name without the colons. The length is passed in, so the name can lie inside a
// longer text with no terminator after it.
const EmojiEntry *emoji_find(const char *name, int length)
{
    if (!name || length < 1 || length > EMOJI_NAME_MAX) return nullptr;
    int lo = 0, hi = EMOJI_COUNT - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = compare(name, length, kTable[mid]);
        if (c == 0) return &kTable[mid];
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return nullptr;
}

// open and close are the positions of the two colons, with at least one character between them.
// All checks come before the first write, so a false result leaves text and length untouched.
bool emoji_replace_shortcode(char *text, int *length, int capacity, int open, int close)
{
    if (!text || !length || open < 0 || close <= open + 1 || close >= *length) return false;
    if (text[open] != ':' || text[close] != ':') return false;
    int name_len = close - open - 1;
    if (!all_shortcode_chars(text + open + 1, name_len)) return false;
    const EmojiEntry *e = emoji_find(text + open + 1, name_len);
    if (!e) return false;
    // The span counts both colons. In an 8 byte text with open 3 and close 7 the span is 5, and a
    // 4 byte emoji leaves 7 bytes.
    int span = close - open + 1, grown = *length - span + e->emoji_len;
    // Equal to the capacity is refused too, because the terminator needs a byte.
    if (grown >= capacity) return false;
    // The tail moves first, since an emoji longer than its shortcode would overwrite it: a
    // one-letter name spans 3 bytes and its emoji may take 4. The ranges can overlap, hence
    // memmove.
    std::memmove(text + open + e->emoji_len, text + close + 1, (size_t)(*length - close - 1));
    std::memcpy(text + open, e->emoji, e->emoji_len);
    text[grown] = '\0';
    *length = grown;
    return true;
}

// Handles a text that has just received its closing colon, scanning back to the nearest earlier
// one. A character that cannot be in a name ends the search.
bool emoji_replace_at_end(char *text, int *length, int capacity)
{
    if (!text || !length || capacity < 4 || *length <= 2 || text[*length - 1] != ':') return false;
    int close = *length - 1;
    for (int i = close - 1; i >= 0; i--) {
        // Two colons in a row hold no name and are refused.
        if (text[i] == ':') return i < close - 1 && emoji_replace_shortcode(text, length, capacity, i, close);
        if (!emoji_is_shortcode_char(text[i])) return false;
    }
    return false;
}

// One pass from the left; the length is read again at each step because replacements change it.
int emoji_replace_all(char *text, int *length, int capacity)
{
    if (!text || !length || capacity <= 3 || *length <= 0) return 0;
    int count = 0, i = 0;
    while (i < *length) {
        if (text[i] != ':') {
            i++;
            continue;
        }
        int j = i + 1;
        while (j < *length && emoji_is_shortcode_char(text[j])) j++;
        if (j > i + 1 && j < *length && text[j] == ':') {
            const EmojiEntry *e = emoji_find(text + i + 1, j - i - 1);
            if (e && emoji_replace_shortcode(text, length, capacity, i, j)) {
                count++;
                // Steps over the emoji just written. The entry belongs to the table, so it stays
                // valid after the text has moved.
                i += e->emoji_len;
                continue;
            }
        }
        i++;   // an unknown name's closing colon may open the next shortcode
    }
    return count;
}

// Finds an unfinished shortcode at the end: "hey :sm" gives colon 4 and a prefix of 2. A colon as
// the last character succeeds with a prefix of 0, and on false the outputs are not set.
bool emoji_prefix_at_end(const char *text, int length, int *colon, int *prefix_len)
{
    if (!text) return false;
    for (int i = length - 1; i >= 0; i--) {
        if (text[i] == ':') {
            if (colon) *colon = i;
            if (prefix_len) *prefix_len = length - 1 - i;
            return true;
        }
        if (!emoji_is_shortcode_char(text[i])) return false;
    }
    return false;
}

// Scans in table order and stops once max entries are found, so the results come out in that
// order. An empty prefix gives none.
int emoji_complete(const char *prefix, int prefix_len, const EmojiEntry **out, int max)
{
    if (!prefix || !out || prefix_len <= 0 || max <= 0 || prefix_len > EMOJI_NAME_MAX) return 0;
    int n = 0;
    for (int i = 0; i < EMOJI_COUNT && n < max; i++) {
        const EmojiEntry &e = kTable[i];
        // Keeps the comparison below within the shortcode's own characters.
        if (e.shortcode_len < prefix_len) continue;
        int k = 0;
        while (k < prefix_len && ascii_lower(prefix[k]) == e.shortcode[k]) k++;
        if (k == prefix_len) out[n++] = &e;
    }
    return n;
}

// Replaces everything from the last colon to the end with the emoji of the given shortcode, which
// is passed without colons and is not compared with the typed prefix.
bool emoji_accept_completion(char *text, int *length, int capacity, const char *shortcode)
{
    int colon, plen;
    if (!text || !length || !shortcode || !emoji_prefix_at_end(text, *length, &colon, &plen)) return false;
    const EmojiEntry *e = emoji_find(shortcode, (int)std::strlen(shortcode));
    // The byte after the emoji must still be inside the buffer for the terminator. For "hey :sm"
    // and a 4 byte emoji the new length is 8, so a capacity of 9 is needed.
    if (!e || colon + e->emoji_len >= capacity) return false;
    std::memcpy(text + colon, e->emoji, e->emoji_len);
    *length = colon + e->emoji_len;
    text[*length] = '\0';
    return true;
}
