// Text fields and key repeat: caret, selection and edits over UTF-8 byte
// buffers owned by the caller, the clipboard through the platform, and the
// per-key repeat timers (the module's only state).
#include "ui/textfield.h"

#include "platform/input.h"
#include "platform/platform.h"
#include "ui/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Both arrays are indexed by virtual-key code. key_repeat_update zeroes the two entries of a key
// that is up, so each new press waits the full delay again.
struct KeyRepeat {
    float held[256];   // seconds the key has been down
    float next[256];   // seconds until its next repeat
};
// How long each key has been held, for the text fields' key repeat.
KeyRepeat g_key_repeat;

// Bytes from 0x80 up count as word bytes, which covers every byte of a multi-byte UTF-8 character.
// The byte-by-byte word scans below therefore cannot stop in the middle of one.
bool is_word(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80; }

// Limits the index to the text before looking for the character start; a negative length is
// treated as an empty text.
int snap(const char *text, int length, int i)
{
    return utf8_char_start(text, length, std::clamp(i, 0, std::max(length, 0)));
}

// Clamp both ends into the text and onto character starts.
void fix(TextFieldState *s, const char *text, int length)
{
    // The range comes first because the snapping reads the text at these positions. Without a text
    // only the range can be kept.
    textfield_clamp_selection(s, length);
    if (text) s->cursor = snap(text, length, s->cursor), s->anchor = snap(text, length, s->anchor);
}

// Returns i itself when it stands just after a newline: in "ab\ncd" index 4 gives 3, and 3 gives
// 3. Comparing single bytes is enough, since no byte of a multi-byte UTF-8 character equals '\n'.
int line_start(const char *text, int i)
{
    while (i > 0 && text[i - 1] != '\n') i--;
    return i;
}

// The result is the index of the newline, or length on the last line. The newline is left out, so
// callers that want the whole line add one.
int line_end(const char *text, int length, int i)
{
    while (i < length && text[i] != '\n') i++;
    return i;
}

// Removes the bytes in [from, to). The caller guarantees 0 <= from <= to <= *length.
void erase(char *buf, int *length, int from, int to)
{
    // The extra byte carries the terminating NUL along. Removing 2..4 from "abcdef" moves 6 - 4 +
    // 1 = 3 bytes: 'e', 'f' and the NUL.
    memmove(buf + from, buf + to, (size_t)(*length - to) + 1);
    *length -= to - from;
}

// Every keyboard move ends here: without shift the anchor follows the caret and the selection
// disappears.
void place(TextFieldState *s, int pos, bool shift)
{
    s->cursor = pos;
    if (!shift) s->anchor = pos;
}

// The clipboard call takes a NUL-terminated string, so the range goes through a temporary copy. An
// empty range returns false and leaves the clipboard as it was.
bool copy_range(const char *text, int from, int to)
{
    if (to <= from) return false;
    char *tmp = (char *)malloc((size_t)(to - from) + 1);
    if (!tmp) return false;
    memcpy(tmp, text + from, (size_t)(to - from));
    tmp[to - from] = 0;
    platform_clipboard_set(tmp);
    free(tmp);
    return true;
}

} // namespace

// The click time of -10 makes a first click at time 0 come 10 s after the "last" one, well over
// the 0.4 s limit, so it counts as a single click.
void textfield_init(TextFieldState *s, int position)
{
    if (!s) return;
    *s = {position, position, 0, -10.0f, -1, 1};
}

// Keeps the range only. The ends may still lie inside a character, which fix corrects when it has
// the text.
void textfield_clamp_selection(TextFieldState *s, int length)
{
    if (!s) return;
    length = std::max(length, 0);
    s->cursor = std::clamp(s->cursor, 0, length);
    s->anchor = std::clamp(s->anchor, 0, length);
}

bool textfield_has_selection(const TextFieldState *s) { return s && s->cursor != s->anchor; }
// The caret may stand before the anchor after a backward selection, so start and end are taken by
// value and not by role.
int textfield_selection_start(const TextFieldState *s) { return s ? std::min(s->cursor, s->anchor) : 0; }
int textfield_selection_end(const TextFieldState *s) { return s ? std::max(s->cursor, s->anchor) : 0; }

// No length is known here, so only the lower bound is applied; the next move or edit brings the
// caret into the text through fix.
void textfield_select_from_start(TextFieldState *s, int position)
{
    if (!s) return;
    s->anchor = 0;
    s->cursor = std::max(position, 0);
}

int textfield_next_char(const char *text, int length, int index) { return utf8_next_boundary(text, length, index); }

int textfield_prev_char(const char *text, int index) { return utf8_prev_boundary(text, index); }

// Skips back over non-word bytes, then over the word before them. In "foo, bar" index 5 passes the
// space and the comma to 3, then "foo" to 0.
int textfield_word_start(const char *text, int index)
{
    if (!text || index <= 0) return 0;
    int i = index;
    if (text[i - 1] == '\n') return index;
    while (i > 0 && !is_word((unsigned char)text[i - 1])) {
        // A newline met while skipping ends the search at the start of the line: in "a\n  " index
        // 4 gives 2.
        if (text[i - 1] == '\n') return i;
        i--;
    }
    while (i > 0 && is_word((unsigned char)text[i - 1])) i--;
    return i;
}

// Stops at the end of a word, or after a run of other bytes at the next word or newline. In "foo
// bar" index 0 gives 3 and index 3 gives 4. A newline is stepped over alone.
int textfield_word_end(const char *text, int length, int index)
{
    if (!text || index >= length) return std::max(length, 0);
    int i = std::max(index, 0);
    if (text[i] == '\n') return i + 1;
    if (is_word((unsigned char)text[i])) {
        while (i < length && is_word((unsigned char)text[i])) i++;
    } else {
        while (i < length && !is_word((unsigned char)text[i]) && text[i] != '\n') i++;
    }
    return i;
}

void textfield_move_left(TextFieldState *s, const char *text, int length, bool shift, bool ctrl)
{
    if (!s || !text) return;
    fix(s, text, length);
    int pos;
    // A plain move with a selection only collapses it to its near end. With shift or ctrl the move
    // starts from the caret.
    if (!shift && textfield_has_selection(s) && !ctrl) pos = textfield_selection_start(s);
    else pos = ctrl ? textfield_word_start(text, s->cursor) : textfield_prev_char(text, s->cursor);
    place(s, pos, shift);
}

void textfield_move_right(TextFieldState *s, const char *text, int length, bool shift, bool ctrl)
{
    if (!s || !text) return;
    fix(s, text, length);
    int pos;
    // The mirror of the left move: the selection collapses to its far end.
    if (!shift && textfield_has_selection(s) && !ctrl) pos = textfield_selection_end(s);
    else pos = ctrl ? textfield_word_end(text, length, s->cursor) : textfield_next_char(text, length, s->cursor);
    place(s, pos, shift);
}

void textfield_home(TextFieldState *s, const char *text, int length, bool shift, bool ctrl)
{
    if (!s || !text) return;
    fix(s, text, length);
    place(s, ctrl ? 0 : line_start(text, s->cursor), shift);
}

void textfield_end(TextFieldState *s, const char *text, int length, bool shift, bool ctrl)
{
    if (!s || !text) return;
    fix(s, text, length);
    place(s, ctrl ? length : line_end(text, length, s->cursor), shift);
}

// Puts the caret and anchor in order even when it returns false. Backspace and delete rely on
// that: they go on to use the cursor without calling fix themselves.
bool textfield_delete_selection(char *buf, int *length, TextFieldState *s)
{
    if (!buf || !length || !s) return false;
    fix(s, buf, *length);
    if (!textfield_has_selection(s)) return false;
    int a = textfield_selection_start(s), b = textfield_selection_end(s);
    erase(buf, length, a, b);
    s->cursor = s->anchor = a;
    return true;
}

// Capacity counts the terminating NUL, and *length must be below it. The bytes are validated
// before the selection is removed, so malformed input leaves the field untouched.
bool textfield_insert(char *buf, int *length, int capacity, TextFieldState *s, const char *bytes, int count)
{
    if (!buf || !length || !s || !bytes || count <= 0 || capacity < 2) return false;
    if (!utf8_valid(bytes, count)) return false;
    // The selection goes first so that the room it frees counts for the new bytes.
    textfield_delete_selection(buf, length, s);
    fix(s, buf, *length);
    // Cuts the input at a character start. With capacity 10 and length 6 there is room for 3
    // bytes; if byte 3 is the second half of a character that began at 2, only 2 bytes go in.
    if (*length + count >= capacity) {
        count = utf8_char_start(bytes, count, capacity - 1 - *length);
    }
    if (count <= 0) return false;
    int at = s->cursor;
    // Opens the gap, moving the tail together with its NUL.
    memmove(buf + at + count, buf + at, (size_t)(*length - at) + 1);
    memcpy(buf + at, bytes, (size_t)count);
    *length += count;
    buf[*length] = 0;
    s->cursor = s->anchor = at + count;
    return true;
}

// Refuses control codes, DEL, surrogates and values beyond Unicode. A newline is below 32, so it
// can enter only through textfield_insert or a paste.
bool textfield_insert_codepoint(char *buf, int *length, int capacity, TextFieldState *s, uint32_t cp)
{
    if (cp < 32 || cp == 127 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    char enc[4];
    int n = utf8_from_codepoint(cp, enc);
    return textfield_insert(buf, length, capacity, s, enc, n);
}

bool textfield_backspace(char *buf, int *length, TextFieldState *s, bool ctrl)
{
    if (!buf || !length || !s) return false;
    // A selection is removed alone, whatever ctrl says; the character or word before the caret
    // then stays.
    if (textfield_delete_selection(buf, length, s)) return true;
    if (s->cursor == 0) return false;
    int from = ctrl ? textfield_word_start(buf, s->cursor) : textfield_prev_char(buf, s->cursor);
    erase(buf, length, from, s->cursor);
    s->cursor = s->anchor = from;
    return true;
}

bool textfield_delete(char *buf, int *length, TextFieldState *s, bool ctrl)
{
    if (!buf || !length || !s) return false;
    if (textfield_delete_selection(buf, length, s)) return true;
    if (s->cursor >= *length) return false;
    int to = ctrl ? textfield_word_end(buf, *length, s->cursor) : textfield_next_char(buf, *length, s->cursor);
    erase(buf, length, s->cursor, to);
    s->anchor = s->cursor;
    return true;
}

bool textfield_copy_selection(const char *text, const TextFieldState *s, int length, bool whole_if_none)
{
    if (!text || !s) return false;
    // The caller's state is const, so the ends are put in order on a copy.
    TextFieldState t = *s;
    fix(&t, text, length);
    if (textfield_has_selection(&t)) return copy_range(text, textfield_selection_start(&t), textfield_selection_end(&t));
    return whole_if_none && length > 0 && copy_range(text, 0, length);
}

bool textfield_cut(char *buf, int *length, TextFieldState *s, bool line_mode)
{
    if (!buf || !length || !s) return false;
    fix(s, buf, *length);
    if (!textfield_has_selection(s)) {
        if (!line_mode || *length == 0) return false;
        // Without a selection, line mode selects the caret's whole line and then takes the same
        // path as an ordinary cut.
        int a = line_start(buf, s->cursor), b = line_end(buf, *length, s->cursor);
        // Taking the newline too makes the line vanish instead of leaving an empty one. The last
        // line has none to take.
        if (b < *length) b++;
        // The caret on an empty last line, as at 3 in "ab\n", has nothing to cut.
        if (b <= a) return false;
        s->anchor = a, s->cursor = b;
    }
    // The bytes must be copied before the deletion closes the gap over them.
    textfield_copy_selection(buf, s, *length, false);
    return textfield_delete_selection(buf, length, s);
}

// dst_size includes the NUL. Filtering stops at the first item that does not fit, so the result
// always comes from the beginning of the source. Carriage returns are dropped, which turns "\r\n"
// into a single newline.
int textfield_filter_paste(const char *src, char *dst, int dst_size, bool multi_line)
{
    if (!dst || dst_size <= 0) return 0;
    int n = 0;
    const unsigned char *p = (const unsigned char *)(src ? src : "");
    while (*p && n < dst_size - 1) {
        unsigned char c = *p;
        if (c == '\t') {
            int spaces = multi_line ? 4 : 1;
            // A tab goes in with all its spaces or not at all.
            if (n + spaces > dst_size - 1) break;
            for (int i = 0; i < spaces; i++) dst[n++] = ' ';
            p++;
        } else if (c == '\n') {
            dst[n++] = multi_line ? '\n' : ' ';
            p++;
        } else if (c >= 32 && c < 127) {
            dst[n++] = (char)c;
            p++;
        } else if (c >= 0x80) {
            int len = utf8_char_len((const char *)p, 4);
            if (len == 0) {
                p++;   // a malformed byte never enters a field
                continue;
            }
            if (n + len > dst_size - 1) break;   // only whole characters
            memcpy(dst + n, p, (size_t)len);
            n += len, p += len;
        } else {
            p++;   // other control bytes, DEL included
        }
    }
    dst[n] = 0;
    return n;
}

// The scratch buffer needs no more than the field's capacity, since nothing longer could fit. When
// the filter leaves nothing, the insertion is not called and the selection survives.
bool textfield_paste(char *buf, int *length, int capacity, TextFieldState *s, const char *clipboard, bool multi_line)
{
    if (!buf || !length || !s || !clipboard || capacity < 2) return false;
    char *scratch = (char *)malloc((size_t)capacity);
    if (!scratch) return false;
    int n = textfield_filter_paste(clipboard, scratch, capacity, multi_line);
    bool ok = n > 0 && textfield_insert(buf, length, capacity, s, scratch, n);
    free(scratch);
    return ok;
}

void textfield_mouse_down(TextFieldState *s, const char *text, int length, int index, bool shift, float time)
{
    if (!s || !text) return;
    fix(s, text, length);
    index = snap(text, length, index);
    s->dragging = 1;
    if (shift) {
        // Shift keeps the anchor and extends the selection. The count restarts at 1, so a quick
        // click after it can still become a double click.
        s->cursor = index;
        s->click_count = 1;
    } else if (time - s->last_click_time > 0.4f || abs(index - s->last_click_index) > 2 || s->click_count >= 3) {
        // Clicks chain only within 0.4 s and 2 bytes of the last one; after a triple click the
        // next starts over at 1.
        s->click_count = 1;
        s->cursor = s->anchor = index;
    } else if (++s->click_count == 2) {
        if (index < length && is_word((unsigned char)text[index])) {
            // Scans from the index in both directions. textfield_word_start would not do here:
            // from the first letter of a word it goes back to the previous word.
            int a = index, b = index;
            while (a > 0 && is_word((unsigned char)text[a - 1])) a--;
            while (b < length && is_word((unsigned char)text[b])) b++;
            s->anchor = a, s->cursor = b;
        } else if (index > 0 && is_word((unsigned char)text[index - 1])) {
            // The click landed just behind a word, so that word is taken.
            s->anchor = textfield_word_start(text, index), s->cursor = index;
        } else {
            // Between words the one character after the click is selected.
            s->anchor = index, s->cursor = textfield_next_char(text, length, index);
        }
        // At the end of the text there is no next character, so the selection is still empty and
        // the line is taken instead.
        if (s->anchor == s->cursor) {
            s->anchor = line_start(text, index);
            s->cursor = line_end(text, length, index);
        }
    } else {
        // The third click takes the line with its newline, when it has one.
        s->anchor = line_start(text, index);
        int e = line_end(text, length, index);
        s->cursor = e < length ? e + 1 : e;
    }
    s->last_click_time = time;
    s->last_click_index = index;
}

void textfield_mouse_drag(TextFieldState *s, int index)
{
    // The anchor stays where the mouse press put it. With no text at hand the index is neither
    // snapped nor limited above; later calls do that through fix.
    if (s && s->dragging) s->cursor = std::max(index, 0);
}

void textfield_mouse_up(TextFieldState *s)
{
    if (s) s->dragging = 0;
}

// text_measure_width needs a NUL-terminated string, so the range is copied. A failed allocation
// measures as 0.
float textfield_measure_range(const char *bytes, int count, float size)
{
    if (!bytes || count <= 0) return 0;
    char *tmp = (char *)malloc((size_t)count + 1);
    if (!tmp) return 0;
    memcpy(tmp, bytes, (size_t)count);
    tmp[count] = 0;
    float w = text_measure_width(tmp, size);
    free(tmp);
    return w;
}

// Measures the run from first up to each character boundary in turn until it reaches x, so the
// cost grows with the square of the run's length. An x beyond the run gives last.
int textfield_hit_test(const char *text, int first, int last, float x, float size)
{
    if (!text || x <= 0 || last <= first) return first;
    int i = first;
    float wi = 0;
    while (i < last) {
        int j = textfield_next_char(text, last, i);
        float wj = textfield_measure_range(text + first, j - first, size);
        // Picks the nearer boundary. With boundaries at 10 and 20, x = 14 gives the first and 16
        // the second; the tie at 15 stays with the first.
        if (wj >= x) return (wj - x < x - wi) ? j : i;
        i = j, wi = wj;
    }
    return last;
}

// Editing keys, space and letters repeat; digits do so only without shift. key_repeat_update tests
// the same set by its own conditions, so a change here has to be made there as well.
bool key_is_repeatable(int code, bool shift)
{
    if (code == 8 || code == 35 || code == 36 || (code >= 37 && code <= 40) || code == 46 || code == 32) return true;
    if (code >= 65 && code <= 90) return true;
    return code >= 48 && code <= 57 && !shift;
}

void key_repeat_update(bool enabled, KeyRepeatKeySink key_sink, KeyRepeatCharSink char_sink, void *user, float dt)
{
    // Leaves the timers as they stand when disabled; key_repeat_reset is what clears them.
    if (!enabled || (!key_sink && !char_sink)) return;
    bool shift = input_get_state()->shift_held != 0;
    bool ctrl = input_key_down(17) != 0;
    for (int k = 0; k < 256; k++) {
        if (!input_key_down(k)) {
            g_key_repeat.held[k] = g_key_repeat.next[k] = 0;
            continue;
        }
        // Shift, Ctrl and Alt only modify other keys and never repeat themselves.
        if (k >= 16 && k <= 18) continue;
        g_key_repeat.held[k] += dt;
        // The first repeat comes in the first update at or past 0.42 s, because next is still 0
        // then.
        if (g_key_repeat.held[k] < 0.42f) continue;
        // The update that brings the timer to 0 or below does not fire yet; the following one
        // does. At dt = 0.016 the timer runs 0.033, 0.017, 0.001, -0.015, so a repeat comes every
        // fourth update.
        if (g_key_repeat.next[k] > 0) {
            g_key_repeat.next[k] -= dt;
            continue;
        }
        g_key_repeat.next[k] = 0.033f;
        bool edit = k == 8 || (k >= 35 && k <= 40) || k == 46;
        if (edit) {
            if (key_sink) key_sink(k, shift, ctrl, user);
        } else if (!ctrl && char_sink) {   // Ctrl+V held must not type "vvv"
            // Letter key codes equal the ASCII capitals, so adding 32 gives the small letter: 65
            // becomes 97, 'a'.
            if (k == 32) char_sink(32, user);
            else if (k >= 65 && k <= 90) char_sink((uint32_t)(shift ? k : k + 32), user);
            else if (k >= 48 && k <= 57 && !shift) char_sink((uint32_t)k, user);
        }
    }
}

// A key still held after this waits the full delay before it repeats again.
void key_repeat_reset() { memset(&g_key_repeat, 0, sizeof g_key_repeat); }
