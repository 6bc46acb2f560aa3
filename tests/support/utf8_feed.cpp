/*
 * Checks the UTF-8 functions against each other and then pushes the same text through the
 * line-wrapping and shortening code. Decoding comes first, because the later boundary checks walk
 * the text with the decoder and rely on it moving forward. The repaired copy made halfway is kept
 * and goes through the wraps beside the raw text. The first broken rule ends the run with false.
 */
#include "tests/support/utf8_feed.h"

#include "platform/utf8.h"
#include "screens/catalog.h"
#include "screens/friends.h"
#include "ui/hud.h"

#include <cstring>
#include <string>

namespace {

// Every walk by utf8_decode from 0 passes through index.
bool on_walk(const char *text, int length, int index)
{
    // Overshooting index means that it lies inside a character. The loop ends only because
    // decoding advances, which utf8_feed checks before it calls this.
    int i = 0;
    while (i < index) i += utf8_decode(text + i, length - i, nullptr);
    return i == index;
}

bool lines_sound(char lines[][HUD_LINE_BYTES], int count, int max_lines)
{
    if (count < 1 || count > max_lines) return false;
    // strnlen returns its limit when it finds no terminator, so such a line has run over its
    // buffer.
    for (int i = 0; i < count; i++)
        if (strnlen(lines[i], HUD_LINE_BYTES) >= HUD_LINE_BYTES) return false;
    return true;
}

} // namespace

bool utf8_feed(const uint8_t *data, size_t size)
{
    std::string bytes((const char *)data, size);
    const char *text = bytes.c_str();   // stops at the first NUL, like every C text
    int len = (int)std::strlen(text);

    // decoding always advances, by at most four bytes, and agrees with validation
    for (int i = 0; i < len;) {
        uint32_t cp = 0;
        int n = utf8_decode(text + i, len - i, &cp);
        if (n < 1 || n > 4 || i + n > len || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        // A malformed sequence decodes to the replacement character but has character length 0.
        // Checking the bytes themselves tells it from a replacement character really present in
        // the text, which keeps its length.
        if (utf8_char_len(text + i, len - i) != (cp == UTF8_REPLACEMENT && !utf8_valid(text + i, n) ? 0 : n)) return false;
        // Stepping forward from i and back again must land on the same two positions.
        if (utf8_next_boundary(text, len, i) != i + n || utf8_prev_boundary(text, i + n) != i) return false;
        i += n;
    }

    // cuts end on a character boundary within the limit
    for (int max : {0, 1, 2, 3, 5, 31, 159, 200}) {
        int cut = utf8_cut(text, max);
        if (cut < 0 || cut > max || cut > len || !on_walk(text, len, cut)) return false;
        // A prefix is limited by a character count of 3 as well as by max bytes, so it can't be
        // longer than the plain cut.
        int pre = utf8_prefix(text, 3, max);
        if (pre > cut || !on_walk(text, len, pre)) return false;
    }

    // repair gives valid text within the buffer; valid text comes through unchanged
    char fixed[600];
    int n = utf8_repair(fixed, sizeof fixed, text, len);
    if (n < 0 || n >= (int)sizeof fixed || fixed[n] != 0 || (int)std::strlen(fixed) != n || !utf8_valid(fixed, n)) return false;
    // Text that does not fit in the buffer has to be shortened, so only shorter valid text must
    // come back byte for byte.
    if (utf8_valid(text, len) && len < (int)sizeof fixed && (n != len || std::memcmp(fixed, text, (size_t)len) != 0)) return false;
    // A buffer this small forces a cut in longer texts, which must not split a character.
    char small[17];
    utf8_copy(small, sizeof small, text, len);
    if (!utf8_valid(small, (int)std::strlen(small))) return false;
    // The string is padded with NULs, but the repair is told of only the text and one terminator;
    // the result may not outgrow the text.
    std::string inplace = bytes.substr(0, (size_t)len) + std::string(8, '\0');
    int m = utf8_repair_in_place(inplace.data(), len + 1);
    if (m > len || !utf8_valid(inplace.data(), m)) return false;

    // escaped text holds no control byte and no malformed sequence
    char shown[600];
    int e = utf8_escape_controls(shown, sizeof shown, text);
    if (e < 0 || e >= (int)sizeof shown || !utf8_valid(shown, e)) return false;
    // Tab is the one control character allowed to stay.
    for (int i = 0; i < e; i++)
        if (((unsigned char)shown[i] < 0x20 && shown[i] != '\t') || shown[i] == 0x7F) return false;

    // the wraps end, with bounded lines, on the raw bytes and on the repaired text
    static char lines[96][HUD_LINE_BYTES];
    for (const char *t : {text, (const char *)fixed}) {
        for (int max_lines : {1, 6, 96}) {
            int count = hud_wrap_text(t, lines, max_lines, 100, 16);
            if (!lines_sound(lines, count, max_lines)) return false;
        }
        char wheel[4][96];
        int w = text_wrap_lines(t, wheel, 60, 12);
        if (w < 1 || w > 4) return false;
        for (int i = 0; i < w; i++)
            if (strnlen(wheel[i], 96) >= 96) return false;
        int starts[8];
        int tl = (int)std::strlen(t);
        int c = chat_input_wrap(t, tl, starts, 40, 12);
        if (c < 1 || c > 8) return false;
        // Each line must start after the one before it, so every wrapped line takes at least one
        // byte.
        for (int i = 0; i < c; i++)
            if (starts[i] < 0 || starts[i] > tl || (i > 0 && starts[i] <= starts[i - 1])) return false;
        static char bubble[FRIENDS_WRAP_LINES][FRIENDS_TEXT_BYTES];
        int b = friends_wrap_text(t, bubble, 12, 80);
        if (b < 1 || b > FRIENDS_WRAP_LINES) return false;
        for (int i = 0; i < b; i++)
            if (strnlen(bubble[i], FRIENDS_TEXT_BYTES) >= FRIENDS_TEXT_BYTES) return false;
        char card[64];
        catalog_short_name(t, 90, 12, card, sizeof card);
        if (strnlen(card, sizeof card) >= sizeof card) return false;
    }
    return true;
}
