// HUD record and chat: the ring of the last lines with ageing and grow-in, the
// chat window's states (closed, viewing, typing), the input line with its
// shortcode completion, the unread mark, scrolling, the pending line handed
// to the frame, and the chat's drawing.
#include "ui/hud.h"

#include "platform/platform.h"
#include "ui/emoji.h"
#include "ui/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// The HUD record, and the line waiting for the frame.
static struct {
    // Static storage starts zeroed, so until the GL objects are made ready is 0 and chat_draw
    // returns at once.
    Hud hud;
    // The pending line lives outside the HUD record (hud_init wipes that): the chat
    // and the chat wheel both hand lines to the frame.
    struct {
        // As large as the input buffer, so a submitted line fits whole.
        char line[HUD_INPUT_BYTES];
        // Kept apart from the text, so that an empty line can be pending too.
        uint8_t pending;
    } pending;
} g_hud_chat;

Hud *hud_main() { return &g_hud_chat.hud; }

// Wipes the whole record before building it, GL names included, so a HUD that already holds GL
// objects must go through hud_release_gl_objects first or their names are lost. The local name,
// icons and friends panel have to be set again afterwards.
void hud_init(Hud *hud)
{
    if (!hud) return;
    std::memset(hud, 0, sizeof *hud);
    hud_create_gl_objects(hud);
    textfield_init(&hud->input_state, 0);
    hud->caret_time = 0;
}

// Empties what belongs to one world: chat lines, unread mark, name colours and the list's state.
// The GL objects, icons and local name stay, so no new hud_init is needed.
void hud_reset_world(Hud *hud)
{
    if (!hud) return;
    // Zero count and head make the ring empty; the old text stays in its slots until put_line
    // overwrites it.
    hud->count = hud->head = 0;
    hud->chat_open = hud->input_active = hud->opened_by_key = hud->unread = 0;
    hud->scroll = 0;
    // Set directly instead of through chat_tick, so an open window vanishes at once without its
    // closing animation.
    hud->chat_anim = 0;
    hud_clear_name_colors(hud);
    hud->row_count = 0;
    hud->list_width = hud->list_height = 0;
    hud->list_rows = 0;
    std::memset(hud->row_fade, 0, sizeof hud->row_fade);
}

// chat_add uses this name to recognise the user's own lines. Null stores an empty name, and then
// no line counts as own.
void hud_set_local_name(Hud *hud, const char *name)
{
    if (!hud) return;
    utf8_copy(hud->local_name, sizeof hud->local_name, name ? name : "", name ? (int)std::strlen(name) : 0);
}

// The slot a new line takes: the oldest when the ring is full.
static int take_slot(Hud *hud)
{
    // When full, the head slot is reused and head moves on, which turns the oldest slot into the
    // newest. With head 0, slot 0 is returned and head becomes 1, so walking count lines from head
    // ends at slot 0.
    if (hud->count == HUD_CHAT_LINES) {
        int slot = hud->head;
        hud->head = (hud->head + 1) % HUD_CHAT_LINES;
        return slot;
    }
    // Until the ring is full the line goes just behind the last one: head 0 and count 3 give slot
    // 3 and leave count at 4.
    return (hud->head + hud->count++) % HUD_CHAT_LINES;
}

// Writes each per-slot array that the readers in this file use, so nothing of an evicted line
// shows through in a reused slot. Callers have already rejected null and empty text.
static void put_line(Hud *hud, const char *text, int32_t sender, uint8_t system)
{
    int slot = take_slot(hud);
    utf8_copy(hud->lines[slot], HUD_LINE_BYTES, text, (int)std::strlen(text));
    hud->sender[slot] = sender;
    hud->system[slot] = system;
    // Both start at 0 and are advanced by chat_tick: age decides when the closed overlay drops the
    // line, grow how far it has unfolded.
    hud->age[slot] = hud->grow[slot] = 0;
}

void chat_add(Hud *hud, const char *text, int32_t sender)
{
    if (!hud || !text || !text[0]) return;
    put_line(hud, text, sender, 0);
    size_t n = std::strlen(hud->local_name);
    // A line is own when the local name is followed directly by a colon: for "Ann", "Ann: hi"
    // matches but "Anna: hi" does not, as its fourth byte is 'a'. Reading text[n] stays in bounds
    // because the n bytes before it matched.
    bool own = n > 0 && std::strncmp(text, hud->local_name, n) == 0 && text[n] == ':';
    if (!hud->chat_open && !own) hud->unread = 1;
}

// A notice is an ordinary line with sender 0, so unlike a system line it is also returned by
// chat_recent.
void hud_notice(Hud *hud, const char *text) { chat_add(hud, text, 0); }

// Marks the line as system, which draws it grey without a name colour and keeps it out of
// chat_recent. There is no test for own lines here, so with the chat closed it sets the unread
// mark.
void hud_add_system_line(Hud *hud, const char *text)
{
    if (!hud || !text || !text[0]) return;
    put_line(hud, text, 0, 1);
    if (!hud->chat_open) hud->unread = 1;
}

// Collects lines younger than max_age, oldest first, and returns how many items were filled; bad
// arguments or an empty ring give 0.
int chat_recent(const Hud *hud, ChatRecentItem *items, int max, float max_age)
{
    if (!hud || !items || max < 1 || hud->count == 0) return 0;
    int n = 0;
    for (int i = 0; i < hud->count && n < max; i++) {
        int k = (hud->head + i) % HUD_CHAT_LINES;
        if (hud->age[k] >= max_age || hud->system[k] || !hud->lines[k][0]) continue;
        items[n++] = {hud->lines[k], hud->sender[k], hud->age[k], hud->grow[k]};
    }
    return n;
}

// Moves v towards target by at most step and stops exactly on it: from 0.95 towards 1 with step
// 0.16 the result is 1, not 1.11. This needs a step that is not negative.
static float approach(float v, float target, float step)
{
    if (v < target) return std::min(target, v + step);
    return std::max(target, v - step);
}

// Advances the time-driven state that the drawing code reads, so it should run once per frame with
// the time passed.
void chat_tick(Hud *hud, float dt)
{
    if (!hud) return;
    for (int i = 0; i < hud->count; i++) {
        int k = (hud->head + i) % HUD_CHAT_LINES;
        hud->age[k] += dt;
        // Growing is complete once the dt values add up to 0.28; with dt 0.07 each tick adds 0.25
        // and four ticks finish it.
        if (hud->grow[k] < 1) hud->grow[k] = std::min(1.0f, hud->grow[k] + dt / 0.28f);
    }
    // Opening or closing takes a total dt of 0.1. The value outlives chat_open while closing,
    // which is why drawing tests chat_anim and not the flag.
    hud->chat_anim = approach(hud->chat_anim, hud->chat_open ? 1.0f : 0.0f, 10 * dt);
    for (int i = 0; i < hud->row_count && i < HUD_LIST_ROWS; i++) hud->row_fade[i] = std::min(1.0f, hud->row_fade[i] + 4 * dt);
    // Held at 0 while nobody types, so the caret's blink starts in its visible half when typing
    // begins.
    hud->caret_time = hud->input_active ? hud->caret_time + dt : 0;
}

// ---- input line -------------------------------------------------------------------------------

int chat_completions(const Hud *hud, const EmojiEntry **out)
{
    // Both are filled by emoji_prefix_at_end and read only after it has succeeded. For "hi :smi"
    // colon is 3 and the prefix is the three bytes from index 4. A lone colon has no prefix and
    // lists nothing. The out array needs room for 8 entries.
    int colon, plen;
    if (!hud || !emoji_prefix_at_end(hud->input, hud->input_len, &colon, &plen) || plen < 1) return 0;
    return emoji_complete(hud->input + colon + 1, plen, out, 8);
}

// Runs after a change to the text or cursor: brings the selection back inside the new length,
// shows the caret at once, and returns the highlight to the top row, since the list may now hold
// other entries.
static void after_edit(Hud *hud)
{
    textfield_clamp_selection(&hud->input_state, hud->input_len);
    hud->caret_time = 0;
    hud->completion_sel = 0;
}

// Text, length and cursor state are reset together, because a cursor left beyond the new length
// would point past the text.
static void clear_input(Hud *hud)
{
    hud->input[0] = '\0';
    hud->input_len = 0;
    textfield_init(&hud->input_state, 0);
}

// Accepts the highlighted completion; false when none is listed.
static bool accept_completion(Hud *hud, int row)
{
    const EmojiEntry *list[8];
    // The list is derived again from the current text instead of being remembered, so the row
    // handed in may belong to a longer list and is clamped below.
    int n = chat_completions(hud, list);
    if (n < 1) return false;
    row = std::clamp(row, 0, n - 1);
    // A completion replaces the end of the text, so the cursor moves to the new end. If the
    // replacement is refused the text field state is kept, but the key or click still counts as
    // used.
    if (emoji_accept_completion(hud->input, &hud->input_len, HUD_INPUT_BYTES, list[row]->shortcode))
        textfield_init(&hud->input_state, hud->input_len);
    after_edit(hud);
    return true;
}

// Leaves typing and discards the text, so submit has to save the line before calling this.
void chat_close_input(Hud *hud)
{
    if (!hud) return;
    hud->input_active = 0;
    clear_input(hud);
    // Otherwise a slash still awaited from the opening key would be swallowed in the next typing
    // session.
    hud->swallow_slash = 0;
    hud->caret_time = 0;
    // A window that the key opened closes together with the input; one that was already open or
    // was opened by mouse goes back to viewing.
    if (hud->opened_by_key) hud->chat_open = hud->opened_by_key = 0;
}

static void submit(Hud *hud)
{
    // An empty line hands nothing to the frame but still closes the input. Shortcodes are replaced
    // before the hand-over, so the pending line already holds the emoji.
    if (hud->input_len > 0) {
        emoji_replace_all(hud->input, &hud->input_len, HUD_INPUT_BYTES);
        hud_set_pending_line(hud->input);
    }
    chat_close_input(hud);
}

// scroll counts wrapped lines back from the newest, 0 being the bottom. HUD_SCROLL_MAX is only a
// rough limit here; draw_history clamps to the lines that really exist.
static bool scroll_key(Hud *hud, int key)
{
    if (key == 33) hud->scroll = std::min(HUD_SCROLL_MAX, hud->scroll + 3);
    else if (key == 34) hud->scroll = std::max(0, hud->scroll - 3);
    else return false;
    return true;
}

// Returns true when the chat used the key. Without typing it reacts to the opening key and, with
// the window open, to scrolling; while typing, completions come first, then the ctrl shortcuts,
// then editing.
bool chat_on_key(Hud *hud, int key, bool shift, bool ctrl)
{
    if (!hud) return false;
    if (!hud->input_active) {
        if (key == 191) {
            // The same key press also arrives as a character, and chat_on_char drops that one
            // slash so it does not start the text.
            hud->swallow_slash = 1;
            // Must be read before the next line sets chat_open, or the window would always look as
            // if it had been open already.
            hud->opened_by_key = hud->chat_open ? 0 : 1;
            hud->chat_open = hud->input_active = 1;
            clear_input(hud);
            hud->unread = 0;
            hud->caret_time = 0;
            hud->completion_sel = 0;
            hud->scroll = 0;
            return true;
        }
        return hud->chat_open && scroll_key(hud, key);
    }
    const EmojiEntry *list[8];
    // Counted before anything is edited; it decides below whether keys 9, 38, 40 and 13 act on the
    // list or on the text.
    int n = chat_completions(hud, list);
    if (n > 0) {
        if (key == 9) return accept_completion(hud, hud->completion_sel);
        if (key == 38) {
            // Stepping up from the first row wraps to the last. The min covers a highlight left
            // over from a longer list: row 6 with n 3 gives row 2.
            hud->completion_sel = hud->completion_sel <= 0 ? n - 1 : std::min(hud->completion_sel, n) - 1;
            return true;
        }
        if (key == 40) {
            hud->completion_sel = hud->completion_sel >= n - 1 ? 0 : hud->completion_sel + 1;
            return true;
        }
    }
    TextFieldState *s = &hud->input_state;
    textfield_clamp_selection(s, hud->input_len);
    // These have to come before the switch, where a plain 'A' is swallowed. Other ctrl
    // combinations fall through, and the editing calls receive ctrl as an argument.
    if (ctrl) {
        if (key == 'A') return chat_select_all(hud);
        if (key == 'C') return chat_copy(hud);
        if (key == 'V') return chat_paste(hud, platform_clipboard_get());
        if (key == 'X') return chat_cut(hud);
    }
    switch (key) {
    case 8: textfield_backspace(hud->input, &hud->input_len, s, ctrl); break;
    case 46: textfield_delete(hud->input, &hud->input_len, s, ctrl); break;
    case 37: textfield_move_left(s, hud->input, hud->input_len, shift, ctrl); break;
    case 39: textfield_move_right(s, hud->input, hud->input_len, shift, ctrl); break;
    case 36: textfield_home(s, hud->input, hud->input_len, shift, ctrl); break;
    case 35: textfield_end(s, hud->input, hud->input_len, shift, ctrl); break;
    case 13:
        // With a list open this key takes the highlighted entry, so sending such a line needs a
        // second press once the list is gone.
        if (n > 0) return accept_completion(hud, hud->completion_sel);
        submit(hud);
        return true;
    case 27: chat_close_input(hud); return true;
    case 32: case 'W': case 'A': case 'S': case 'D': return true;   // never movement while typing
    // Scrolling returns without after_edit, so it leaves the caret's blink and the highlighted row
    // alone; an unknown key returns false and stays free for others.
    default: return scroll_key(hud, key);
    }
    after_edit(hud);
    return true;
}

// Takes each character while typing and returns true even when it inserts nothing, so refused
// characters do not reach other handlers.
bool chat_on_char(Hud *hud, uint32_t cp)
{
    if (!hud || !hud->input_active) return false;
    if (hud->swallow_slash) {
        // Cleared whatever arrives, so just the first character can be swallowed; if it is not a
        // slash it is inserted normally.
        hud->swallow_slash = 0;
        if (cp == '/') return true;
    }
    // Control characters, values above the Unicode range and surrogates are not text and would not
    // give valid UTF-8.
    if (cp < 32 || cp == 127 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return true;
    if (!textfield_insert_codepoint(hud->input, &hud->input_len, HUD_INPUT_BYTES, &hud->input_state, cp)) return true;
    // A typed colon may finish a shortcode at the end of the text. The replacement changes the
    // length, so the cursor is set to the new end.
    if (cp == ':' && emoji_replace_at_end(hud->input, &hud->input_len, HUD_INPUT_BYTES))
        textfield_init(&hud->input_state, hud->input_len);
    after_edit(hud);
    return true;
}

// Changes no text, so it skips after_edit and leaves the caret and highlighted row as they are.
bool chat_copy(Hud *hud)
{
    if (!hud || !hud->input_active) return false;
    textfield_copy_selection(hud->input, &hud->input_state, hud->input_len, true);
    return true;
}

bool chat_cut(Hud *hud)
{
    if (!hud || !hud->input_active) return false;
    TextFieldState *s = &hud->input_state;
    textfield_clamp_selection(s, hud->input_len);
    if (textfield_has_selection(s)) {
        textfield_cut(hud->input, &hud->input_len, s, false);
    } else if (hud->input_len > 0) {
        // Without a selection the whole line is cut; the copy must come first, because clear_input
        // empties the buffer it reads.
        textfield_copy_selection(hud->input, s, hud->input_len, true);
        clear_input(hud);
    }
    after_edit(hud);
    return true;
}

bool chat_paste(Hud *hud, const char *text)
{
    if (!hud || !hud->input_active) return false;
    // The shortcode check runs only if the paste succeeded, and looks at the end of the text;
    // submit replaces the remaining ones. Null text inserts nothing but still counts as handled.
    if (text && textfield_paste(hud->input, &hud->input_len, HUD_INPUT_BYTES, &hud->input_state, text, false) &&
        emoji_replace_at_end(hud->input, &hud->input_len, HUD_INPUT_BYTES))
        textfield_init(&hud->input_state, hud->input_len);
    after_edit(hud);
    return true;
}

bool chat_select_all(Hud *hud)
{
    if (!hud || !hud->input_active) return false;
    textfield_select_from_start(&hud->input_state, hud->input_len);
    after_edit(hud);
    return true;
}

// ---- mouse --------------------------------------------------------------------------------

static int input_byte_at(const Hud *hud, float x, float y)
{
    // The drawn layout knows the wrapped lines. Before the window has been drawn there is none,
    // and the text is treated as a single line.
    if (hud->input_layout_valid) return chat_input_hit_test(hud, x, y);
    float s = hud_ui_scale(hud);
    return textfield_hit_test(hud->input, 0, hud->input_len, x - 16 * s, 11.6f * s);
}

// Tests the completion list, the chat icon, the input and then the rest of the window, in that
// order, because the list can lie over the window. True means the click is used up.
bool chat_on_mouse_down(Hud *hud, float x, float y, bool shift, double now)
{
    if (!hud) return false;
    float s = hud_ui_scale(hud);
    // These bounds were stored by draw_completions in the last frame; chat_draw zeroes
    // completion_rows when no list is shown. The row height test keeps the division below away
    // from zero.
    if (hud->input_active && hud->completion_rows > 0 && hud->completion_row_h > 0.5f && x >= hud->completion_x &&
        x <= hud->completion_x + hud->completion_w && y >= hud->completion_y &&
        y <= hud->completion_y + hud->completion_rows * hud->completion_row_h) {
        // A click exactly on the lower edge would give one row too many: 60 / 20 is 3 with three
        // rows, clamped to row 2.
        int row = std::clamp((int)std::floor((y - hud->completion_y) / hud->completion_row_h), 0, hud->completion_rows - 1);
        const EmojiEntry *list[8];
        // The text may have changed since the list was drawn, so the row must still exist in the
        // fresh list.
        if (chat_completions(hud, list) > row) accept_completion(hud, row);
        return true;
    }
    // The same square in which chat_draw puts the chat icon: 30 * s wide, from 45 * s and 10 * s.
    if (x >= 45 * s && x <= 75 * s && y >= 10 * s && y <= 40 * s) {
        if (hud->chat_open) {
            hud->chat_open = hud->input_active = hud->opened_by_key = 0;
            clear_input(hud);
            hud->completion_sel = 0;
        } else {
            // Opened by mouse, so chat_close_input will later keep the window open.
            hud->opened_by_key = 0;
            hud->chat_open = 1;
            hud->input_active = 0;
            hud->unread = 0;
            hud->scroll = 0;
        }
        return true;
    }
    if (!hud->chat_open || x < 10 * s || x > 270 * s) return false;
    float top = 48 * s, bottom = 216 * s;
    if (y >= bottom - 74.4f * s && y <= bottom) {
        if (!hud->input_active) {
            // A click starts typing in a window that is already open: ending it returns to
            // viewing, and no slash is due to be swallowed.
            hud->opened_by_key = 0;
            hud->input_active = 1;
            hud->swallow_slash = 0;
            hud->unread = 0;
        }
        int at = input_byte_at(hud, x, y);
        textfield_mouse_down(&hud->input_state, hud->input, hud->input_len, at, shift, (float)now);
        after_edit(hud);
        return true;
    }
    // A click on the history does nothing, but is reported as used so that it does not pass
    // through the window.
    return y >= top && y <= bottom;
}

void chat_on_mouse_drag(Hud *hud, float x, float y)
{
    if (!hud || !hud->input_active || !hud->input_state.dragging) return;
    // Without a drawn layout the position under the mouse is unknown, and the selection extends to
    // the end of the text.
    int at = hud->input_layout_valid ? chat_input_hit_test(hud, x, y) : hud->input_len;
    textfield_mouse_drag(&hud->input_state, at);
}

void chat_on_mouse_up(Hud *hud)
{
    // Not tied to input_active, so a drag also ends when the input was closed while the button was
    // down.
    if (hud) textfield_mouse_up(&hud->input_state);
}

bool chat_scroll(Hud *hud, float x, float y, float delta)
{
    if (!hud || delta == 0) return false;
    // During the closing animation the window still scrolls until it is half gone.
    if (!hud->chat_open && hud->chat_anim <= 0.5f) return false;
    float s = hud_ui_scale(hud);
    // The drawn rectangle follows the opening slide; the fallback is the window's resting place.
    HudRect r = hud->window_rect_valid ? hud->window_rect : HudRect{10 * s, 48 * s, 260 * s, 168 * s};
    if (x < r.x || x > r.x + r.w || y < r.y || y > r.y + r.h) return false;
    // Three lines per unit, rounded, but at least one: a delta of 1 moves 3 lines, 0.5 moves 2 and
    // 0.1 still moves 1.
    int n = std::max(1, (int)(std::fabs(delta) * 3 + 0.5f));
    hud->scroll = delta < 0 ? std::min(HUD_SCROLL_MAX, hud->scroll + n) : std::max(0, hud->scroll - n);
    return true;
}

// ---- pending line ------------------------------------------------------------------------

void hud_set_pending_line(const char *text)
{
    // There is one slot, so a second line set before the frame takes the first replaces it.
    utf8_copy(g_hud_chat.pending.line, sizeof g_hud_chat.pending.line, text ? text : "", text ? (int)std::strlen(text) : 0);
    g_hud_chat.pending.pending = 1;
}

// Points into the static buffer, so the text holds until the next hud_set_pending_line; clearing
// drops just the flag. The reader calls hud_clear_pending_line afterwards, or it gets the same
// line again.
const char *hud_pending_line() { return g_hud_chat.pending.pending ? g_hud_chat.pending.line : nullptr; }

void hud_clear_pending_line() { g_hud_chat.pending.pending = 0; }

void hud_set_friends_panel(Hud *hud, const void *panel)
{
    // Kept as an opaque pointer that hud_badge_icons passes to the friend status reader; the HUD
    // does not free it.
    if (hud) hud->friends_panel = panel;
}

// ---- drawing ------------------------------------------------------------------------------

void chat_draw_line(Hud *hud, const char *text, bool system, bool name_color, int w, int h, float x, float y, float f,
                    float alpha)
{
    if (!hud || !text || !text[0] || alpha <= 0.01f) return;
    // f scales the 8 pixel font: the chat passes 1.45 * s, which gives 11.6 * s, the size its
    // lines were wrapped with. The two must agree or lines overrun the window.
    float size = 8 * f;
    if (system) {
        hud_text(text, w, h, x, y, size, 0.62f, 0.62f, 0.62f, alpha, 0.55f * alpha);
        return;
    }
    const char *colon = name_color && text[0] != ' ' ? std::strchr(text, ':') : nullptr;
    int n = colon ? (int)(colon - text) : 0;
    // The part before the colon must be 1 to 31 bytes to fit name with its terminator; otherwise
    // the line is drawn white as a whole.
    if (n < 1 || n > 31) {
        hud_text(text, w, h, x, y, size, 1, 1, 1, alpha, 0.55f * alpha);
        return;
    }
    char name[32];
    std::memcpy(name, text, (size_t)n);
    name[n] = '\0';
    float r, g, b;
    hud_name_color(hud, name, &r, &g, &b);
    hud_text(name, w, h, x, y, size, r, g, b, alpha, 0.55f * alpha);
    // Rounded down to whole pixels; the rest is drawn from the colon itself, so the colon is white
    // and not in the name's colour.
    float nx = x + std::floor(text_measure_width(name, size));
    hud_text(colon, w, h, nx, y, size, 1, 1, 1, alpha, 0.55f * alpha);
}

// Eases 0 to 1 with a flat start and end: 0.25 becomes 0.156 and 0.5 stays 0.5. Values outside are
// clamped.
static float smooth(float v) { return v >= 1 ? 1 : (v > 0 ? v * v * (3 - 2 * v) : 0); }

struct DisplayLine {
    char text[HUD_LINE_BYTES];
    float grow;
    // first marks the opening row of a wrapped line, the one row that can carry the sender's name.
    uint8_t system, first;
};

static void draw_history(Hud *hud, int w, int h, float s, float panel_y, float text_area)
{
    float size = 11.6f * s, lh = 15.6f * s, inner = 244 * s;
    if (hud->count == 0) {
        hud->scroll = 0;
        return;
    }
    // Static to keep these large arrays off the stack; the function is therefore not reentrant.
    static DisplayLine lines[HUD_SCROLL_MAX];
    static char wrapped[HUD_SCROLL_MAX][HUD_LINE_BYTES];
    int total = 0;
    for (int i = 0; i < hud->count && total < HUD_SCROLL_MAX; i++) {
        int k = (hud->head + i) % HUD_CHAT_LINES;
        int n = hud_wrap_text(hud->lines[k], wrapped, HUD_SCROLL_MAX - total, inner, size);
        for (int j = 0; j < n && total < HUD_SCROLL_MAX; j++, total++) {
            std::memcpy(lines[total].text, wrapped[j], HUD_LINE_BYTES);
            lines[total].grow = hud->grow[k];
            lines[total].system = hud->system[k];
            lines[total].first = j == 0;
        }
    }
    int visible = std::min(total, std::max(1, (int)(text_area / lh)));
    // Written back, so scrolling beyond the oldest line does not pile up: 30 rows with 8 visible
    // allow at most 22.
    hud->scroll = std::clamp(hud->scroll, 0, std::max(0, total - visible));
    // With 30 rows, 8 visible and scroll 5 this shows rows 17 to 24.
    int first = std::max(0, total - visible - hud->scroll), last = std::min(total, first + visible);
    float area_top = panel_y + 8 * s, bottom = area_top + text_area, y = bottom;
    // Laid out from the bottom up, so a new row that is still growing pushes the older ones
    // upwards smoothly.
    for (int i = last - 1; i >= first; i--) {
        const DisplayLine &d = lines[i];
        float lh_i = d.grow >= 1 ? lh : smooth(d.grow) * lh;
        y -= lh_i;
        float a = d.grow * hud->chat_anim;
        if (lh_i > 0.35f * s && a > 0.01f && y + lh_i > area_top - 2 && y < bottom + 2)
            chat_draw_line(hud, d.text, d.system, d.first && !d.system, w, h, 18 * s, y, 1.45f * s, a);
    }
}

static void draw_completions(Hud *hud, int w, int h, float s, float box_top)
{
    const EmojiEntry *list[8];
    int n = hud->input_active ? chat_completions(hud, list) : 0;
    if (n < 1) return;
    // Three rows give a height of 3 * 19.6 + 8 = 66.8, times s. The list sits just above the input
    // box but is kept from rising above 10 * s.
    float row_h = 19.6f * s, list_h = n * row_h + 8 * s, y = std::max(10 * s, box_top - list_h - 4 * s), a = hud->chat_anim;
    if (hud->icons[HUD_ICON_DARK]) hud_draw_nine_slice(hud, hud->icons[HUD_ICON_DARK], w, h, 10 * s, y, 260 * s, list_h, 8 * s, a, 1.0f / 11);
    else hud_draw_quad(hud, hud->white_texture, w, h, 10 * s, y, 260 * s, list_h, 0.1f, 0.1f, 0.12f, 0.94f * a, 0);
    hud->completion_sel = std::clamp(hud->completion_sel, 0, n - 1);
    // Stored for chat_on_mouse_down, which finds the clicked row from these values.
    hud->completion_x = 10 * s, hud->completion_y = y, hud->completion_w = 260 * s, hud->completion_row_h = row_h;
    hud->completion_rows = n;
    for (int j = 0; j < n; j++) {
        float yj = y + 4 * s + j * row_h;
        if (j == hud->completion_sel) {
            hud_draw_quad(hud, hud->white_texture, w, h, 12 * s, yj, 256 * s, 17.6f * s, 0.22f, 0.24f, 0.28f, 0.9f * a, 0);
            hud_draw_quad(hud, hud->white_texture, w, h, 12 * s, yj, 3 * s, 17.6f * s, 0.35f, 0.78f, 0.4f, 0.95f * a, 0);
        }
        char row[80];
        std::snprintf(row, sizeof row, "%s  :%s:", list[j]->emoji, list[j]->shortcode);
        hud_text(row, w, h, 22 * s, yj + 2 * s, 11.6f * s, 1, 1, 1, a, 0);
    }
}

static void draw_input(Hud *hud, int w, int h, float s, float box_top, const int *starts, int nlines)
{
    float size = 11.6f * s, lh = 15.6f * s, a = hud->chat_anim;
    int len = hud->input_len;
    if (len == 0 && !hud->input_active) {
        hud_text("Click here or press / to chat", w, h, 18 * s, box_top + 8 * s, size, 1, 1, 1, 0.45f * a, 0);
        return;
    }
    int caret = std::clamp(hud->input_state.cursor, 0, len), caret_line = 0;
    for (int j = 0; j < nlines; j++)
        if (starts[j] <= caret) caret_line = j;
    int shown = std::min(nlines, 4), hidden = nlines - shown;
    int first = hud->input_active ? std::min(hidden, caret_line) : hidden;
    if (caret_line >= first + shown) first = caret_line - shown + 1;
    float ta = hud->input_active ? a : 0.55f * a;
    int sel0 = textfield_selection_start(&hud->input_state), sel1 = textfield_selection_end(&hud->input_state);
    for (int j = 0; j < shown && first + j < nlines; j++) {
        int l = first + j, b0 = starts[l], b1 = l + 1 < nlines ? starts[l + 1] : len;
        float y = box_top + 8 * s + j * lh;
        // The selection is cut to this line's bytes, and each line draws its own part of the
        // highlight.
        int s0 = std::max(sel0, b0), s1 = std::min(sel1, b1);
        if (s1 > s0) {
            float x0 = textfield_measure_range(hud->input + b0, s0 - b0, size), x1 = textfield_measure_range(hud->input + b0, s1 - b0, size);
            hud_draw_quad(hud, hud->white_texture, w, h, 18 * s + x0, y, x1 - x0, lh, 0.35f, 0.78f, 0.4f, 0.35f * a, 0);
        }
        char text[HUD_INPUT_BYTES];
        std::memcpy(text, hud->input + b0, (size_t)(b1 - b0));
        text[b1 - b0] = '\0';
        hud_text(text, w, h, 18 * s, y, size, 1, 1, 1, ta, 0);
        // Visible for the first half of each unit of caret_time; edits reset that time, so the
        // caret stays visible while typing.
        if (hud->input_active && l == caret_line && std::fmod(hud->caret_time, 1.0f) < 0.5f) {
            float cx = textfield_measure_range(hud->input + b0, caret - b0, size);
            hud_draw_quad(hud, hud->white_texture, w, h, 18 * s + cx, y, 2 * s, size, 0.35f, 0.78f, 0.4f, ta, 0);
        }
    }
}

static void draw_closed_overlay(Hud *hud, int w, int h, float s)
{
    float lh = 15.6f * s, y = 56 * s, width = std::min((float)w - 36 * s, 244 * s);
    int laid = 0;
    char wrapped[8][HUD_LINE_BYTES];
    for (int i = 0; i < hud->count && laid < 14; i++) {
        int k = (hud->head + i) % HUD_CHAT_LINES;
        if (hud->age[k] >= 5) continue;
        // Full strength up to age 4, then fading to nothing at 5: age 4.5 gives 0.5. The last
        // factor fades the overlay out as the window opens.
        float a = hud->grow[k] * (hud->age[k] > 4 ? 5 - hud->age[k] : 1) * (1 - hud->chat_anim);
        if (a <= 0.01f) continue;
        int n = hud_wrap_text(hud->lines[k], wrapped, 8, width, 11.6f * s);
        float e = a >= 1 ? 1 : a * a * (3 - 2 * a);
        for (int j = 0; j < n && laid < 14; j++, laid++) {
            // The row height shrinks along with the alpha, so the rows below a vanishing line
            // slide up instead of jumping.
            float lhj = e * lh;
            if (lhj > 0.35f * s) chat_draw_line(hud, wrapped[j], hud->system[k], j == 0 && !hud->system[k], w, h, 18 * s, y, 1.45f * s, a);
            y += lhj;
        }
    }
}

void chat_draw(Hud *hud, int w, int h)
{
    if (!hud || !hud->ready) return;
    hud_begin_2d(w, h);
    float s = hud_ui_scale(hud);
    hud_draw_quad(hud, hud->icons[HUD_ICON_MENU], w, h, 10 * s, 10 * s, 30 * s, 30 * s, 1, 1, 1, 1, 0);
    const int order_open[] = {HUD_ICON_CHAT_OPEN, HUD_ICON_CHAT_UNREAD, HUD_ICON_CHAT_CLOSED};
    // Starts at the icon for the current state and falls back to the later ones when that texture
    // is not loaded yet.
    int start = hud->chat_open ? 0 : (hud->unread ? 1 : 2);
    for (int i = start; i < 3; i++)
        if (hud->icons[order_open[i]]) {
            hud_draw_quad(hud, hud->icons[order_open[i]], w, h, 45 * s, 10 * s, 30 * s, 30 * s, 1, 1, 1, 1, 0);
            break;
        }
    hud->completion_rows = 0;
    // Invalidated each frame and set again only if the window is drawn, so the mouse code does not
    // use the layout of a window that is gone.
    hud->window_rect_valid = hud->input_layout_valid = 0;
    if (hud->chat_anim > 0.01f) {
        // The window slides down 12 * s while opening: at chat_anim 0.5 it stands at 42 * s
        // instead of 48 * s.
        float wy = 48 * s - 12 * s * (1 - hud->chat_anim), inner = 244 * s, size = 11.6f * s, lh = 15.6f * s;
        hud->window_rect = {10 * s, wy, 260 * s, 168 * s};
        hud->window_rect_valid = 1;
        // Eight entries, the most chat_input_wrap writes. Empty input counts as one line starting
        // at 0.
        int starts[8] = {0};
        int nlines = hud->input_len > 0 ? chat_input_wrap(hud->input, hud->input_len, starts, inner, size) : 1;
        // The input box grows and the history shrinks within a fixed 168 * s: one line gives a box
        // of 31.6, a gap of 4 and a panel of 132.4.
        float box_h = std::min(nlines, 4) * lh + 16 * s, panel_h = 168 * s - box_h - 4 * s;
        hud_draw_nine_slice(hud, hud->icons[HUD_ICON_DARK], w, h, 10 * s, wy, 260 * s, panel_h, 8 * s, hud->chat_anim, 1.0f / 11);
        draw_history(hud, w, h, s, wy, panel_h - 16 * s);
        float box_top = wy + 168 * s - box_h;
        draw_completions(hud, w, h, s, box_top);
        hud_draw_nine_slice(hud, hud->icons[HUD_ICON_DARK], w, h, 10 * s, box_top, 260 * s, box_h, 8 * s, hud->chat_anim, 1.0f / 11);
        hud->input_rect = {10 * s, box_top, 260 * s, box_h};
        // chat_input_hit_test repeats the wrap with these numbers, so they must equal those used
        // for drawing, or clicks land on the wrong character.
        hud->input_pad = 8 * s, hud->input_line_h = lh, hud->input_text_size = size, hud->input_wrap_w = inner;
        hud->input_layout_valid = 1;
        draw_input(hud, w, h, s, box_top, starts, nlines);
    }
    if (1 - hud->chat_anim > 0.01f && hud->count > 0) draw_closed_overlay(hud, w, h, s);
    hud_end_2d();
}
