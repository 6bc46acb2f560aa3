/*
 * Reads a byte string as a small program of text field edits and checks the field after every
 * step. Each round takes one operation byte, then whatever arguments that operation needs, from a
 * shared read position that yields zeros once the input is used up. The buffer, its length and the
 * selection state carry over from step to step, so a later edit works on whatever the earlier ones
 * left. The run stops at the first broken invariant.
 */
#include "tests/support/textfield_feed.h"

#include "ui/textfield.h"

#include <cstring>

namespace {

struct Cursor {
    const uint8_t *p;
    size_t n, at;
    // Reading past the end gives 0, so a script cut off in the middle of its arguments still runs.
    uint8_t byte() { return at < n ? p[at++] : 0; }
    bool more() const { return at < n; }
};

// A byte of the form 10xxxxxx continues a character: in C3 A9 index 1 is no boundary. The end
// counts as one and is tested before buf[i] is read.
bool on_boundary(const char *buf, int len, int i) { return i >= 0 && i <= len && (i == len || ((unsigned char)buf[i] & 0xC0) != 0x80); }

bool sound(const char *buf, int len, int cap, const TextFieldState &s)
{
    // The range of len is checked first, since buf[len] is read next.
    return len >= 0 && len < cap && buf[len] == 0 && (int)strlen(buf) == len && utf8_valid(buf, len) &&
           on_boundary(buf, len, s.cursor) && on_boundary(buf, len, s.anchor);
}

} // namespace

bool textfield_feed(const uint8_t *data, size_t size)
{
    if (size == 0) return true;
    const int caps[3] = {64, 128, 200};
    int cap = caps[data[0] % 3];
    char buf[256] = {0};
    int len = 0;
    TextFieldState s;
    textfield_init(&s, 0);
    Cursor c = {data, size, 1};
    float time = 0;
    while (c.more()) {
        uint8_t op = c.byte();
        // The low four bits choose the operation and the next two are modifiers: 0x34 is a move
        // left with both shift and ctrl.
        bool shift = op & 0x10, ctrl = op & 0x20;
        switch (op & 0x0F) {
        case 0: {   // raw bytes
            int n = c.byte() % 16;
            char bytes[16];
            for (int i = 0; i < n; i++) bytes[i] = (char)c.byte();
            textfield_insert(buf, &len, cap, &s, bytes, n);
            break;
        }
        case 1: {
            // Three bytes reach up to 0xFFFFFF, so surrogates and values beyond 0x10FFFF are tried
            // as well.
            uint32_t cp = (uint32_t)c.byte() << 16 | (uint32_t)c.byte() << 8 | c.byte();
            textfield_insert_codepoint(buf, &len, cap, &s, cp);
            break;
        }
        case 2: textfield_backspace(buf, &len, &s, ctrl); break;
        case 3: textfield_delete(buf, &len, &s, ctrl); break;
        case 4: textfield_move_left(&s, buf, len, shift, ctrl); break;
        case 5: textfield_move_right(&s, buf, len, shift, ctrl); break;
        case 6: textfield_home(&s, buf, len, shift, ctrl); break;
        case 7: textfield_end(&s, buf, len, shift, ctrl); break;
        case 8:
            // Time only moves forward, by 0 to 2.55 a click, so both quick and slow repeats occur.
            time += c.byte() / 100.0f;
            textfield_mouse_down(&s, buf, len, (int)c.byte() - 8, shift, time);
            break;
        case 9:
            textfield_mouse_drag(&s, textfield_hit_test(buf, 0, len, (float)c.byte() - 8, 16));
            textfield_mouse_up(&s);
            break;
        case 10: {   // paste
            int n = c.byte() % 64;
            char clip[65];
            for (int i = 0; i < n; i++) clip[i] = (char)c.byte();
            clip[n] = 0;
            textfield_paste(buf, &len, cap, &s, clip, false);
            break;
        }
        case 11: textfield_cut(buf, &len, &s, shift); break;
        case 12: textfield_select_from_start(&s, shift ? len : 0); break;
        case 13: textfield_delete_selection(buf, &len, &s); break;
        // Puts caret and anchor anywhere from -8 to 247, outside the text or inside a character;
        // after the move the check below expects both on boundaries again.
        case 14: s.cursor = (int)c.byte() - 8; s.anchor = (int)c.byte() - 8; textfield_move_right(&s, buf, len, shift, false); break;
        default: textfield_copy_selection(buf, &s, len, shift); break;
        }
        if (!sound(buf, len, cap, s)) return false;
    }
    return true;
}
