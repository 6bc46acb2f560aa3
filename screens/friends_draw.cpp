// Friends panel layout, drawing and pointer handling: one layout computed
// from the window size and the panel state serves the drawing, the presses
// and the wheel, so a press always meets what was drawn. Sizes are in the
// layout unit u (the window height over 1080, limited, times the scale).
#include "screens/friends.h"

#include "net/web/account_state.h"
#include "platform/platform.h"
#include "render/texture.h"
#include "ui/batch2d.h"
#include "ui/draw2d.h"
#include "ui/hud.h"
#include "ui/kept_picture.h"
#include "ui/routing.h"
#include "ui/text.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// These sizes are layout units, so each use multiplies them by u before it meets window pixels; a
// bare number added to a pixel position, like the 1 in the borders, stays one pixel at any window
// size.
constexpr float kBarW = 240, kBarH = 36, kListH = 300, kRowH = 36;
// The messages area is what the chat leaves between header and input: 360 - 36 - 38 = 286 units.
// messages_limit and friends_layout both work this out, so a change to one of these values moves
// both together.
constexpr float kChatW = 280, kChatH = 360, kHeaderH = 36, kInputH = 38;
constexpr float kToastW = 260, kToastH = 78, kCardW = 220, kCardH = 156;
constexpr float kLineH = 14, kBubblePad = 6, kBubbleGap = 4, kBubbleText = 11;

const float kWhite[4] = {1, 1, 1, 1};
const float kDarkText[4] = {0.102f, 0.102f, 0.102f, 1};
const float kGreyText[4] = {0.533f, 0.533f, 0.533f, 1};
const float kHeader[4] = {0.133f, 0.133f, 0.133f, 1};
const float kBorder[4] = {0.867f, 0.867f, 0.867f, 1};
const float kPlaceholder[4] = {0.3f, 0.3f, 0.35f, 1};
const float kOwnBubble[4] = {0.863f, 0.973f, 0.776f, 1};
const float kFriendBubble[4] = {0.941f, 0.941f, 0.941f, 1};
const float kAccent[4] = {0.35f, 0.78f, 0.4f, 1};

// The right and bottom edges are outside, so two touching rectangles never both claim a point. The
// width test makes a zeroed rectangle miss everything, which is how closed or inactive pieces of
// FriendsLayout drop out of the pointer tests.
bool inside(const FriendsRect &r, float x, float y) { return r.w > 0 && x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

void text(const char *s, int w, int h, float x, float y, float size, const float c[4])
{
    if (s && s[0]) text_draw(s, w, h, x, y, size, c[0], c[1], c[2], c[3]);
}

// How far the chat can scroll: the height of all bubbles less the 286 units in view, never below
// zero. The width 0.8 * (kChatW - 16) must equal max_w in draw_bubbles, or the two would wrap
// differently and the end of the chat would be missed. Ten one-line messages at u = 1 take 10 *
// (14 + 12 + 4) = 300, so the limit is 14.
float messages_limit(const FriendsPanel *p, float u)
{
    return std::max(0.0f, friends_chat_height(p, u, 0.8f * (kChatW - 16) * u, kLineH * u, kBubblePad * u, kBubbleGap * u) -
                              (kChatH - kHeaderH - kInputH) * u);
}

// An empty list counts as one row, the room of its "No friends yet" line. At u = 1 the view is 292
// high: 8 friends need 288 and do not scroll, 10 need 360 and scroll up to 68.
float list_limit(const FriendsPanel *p, float u)
{
    float content = (p->friend_count > 0 ? kRowH * p->friend_count : kRowH) * u;
    return std::max(0.0f, content - (kListH - 8) * u);
}

void clamp_scrolls(FriendsPanel *p, float u)
{
    float chat_max = messages_limit(p, u);
    // While the chat sticks to the bottom the offset is recomputed, not kept, so new messages or a
    // resized window leave the newest message in view. Otherwise the reader's own offset is only
    // pulled back into range.
    p->chat_scroll = p->stick_to_bottom ? chat_max : std::clamp(p->chat_scroll, 0.0f, chat_max);
    p->list_scroll = std::clamp(p->list_scroll, 0.0f, list_limit(p, u));
}

// The list row under a point, -1 none (rows are clipped to the inside less 4).
int list_row_at(const FriendsPanel *p, const FriendsLayout &L, float x, float y)
{
    float u = L.u, top = L.list.y + 4 * u, bottom = L.list.y + L.list.h - 4 * u;
    if (!inside(L.list, x, y) || y < top || y >= bottom) return -1;
    // This inverts the row position used by draw_list, so the two formulas must change together.
    // With u = 1, top 748 and no scroll, a press at y = 800 gives 52 / 36, row 1; scrolled by 20
    // it gives 72 / 36, row 2. The division may land past the last friend, hence the range test
    // after it.
    int i = (int)((y - top + p->list_scroll) / (kRowH * u));
    return i >= 0 && i < p->friend_count ? i : -1;
}

uint32_t chat_picture(const FriendsPanel *p)
{
    // The chat borrows the picture of its friend's list entry and holds no handle of its own. A
    // friend who is not in the list, or whose picture has not loaded, gives 0, and draw_chat then
    // shows the placeholder square.
    for (int i = 0; i < p->friend_count; i++)
        if (p->friends[i].user_id == p->chat_friend_id && p->friends[i].avatar_loaded) return p->friends[i].avatar_texture;
    return 0;
}

void panel_quads(const FriendsPanel *p, uint32_t texture, int w, int h, const float *v, int count);

void picture(const FriendsPanel *p, uint32_t tex, bool loaded, int w, int h, float x, float y, float size)
{
    // A plain square stands in until both the picture and the image program are there, so the
    // names beside it do not shift when the picture arrives.
    if (loaded && tex && p->program && p->vao) friends_draw_texture(p, tex, w, h, x, y, size, size);
    else friends_draw_rect(w, h, x, y, size, size, kPlaceholder);
}

void draw_button(const FriendsPanel *p, int w, int h, const FriendsRect &r, float radius)
{
    friends_draw_panel(p, w, h, r.x, r.y, r.w, r.h, radius);
}

void draw_toasts(const FriendsPanel *p, const FriendsLayout &L, int w, int h)
{
    float u = L.u;
    static const float kAcceptText[4] = {0.45f, 0.95f, 0.5f, 1}, kDeclineText[4] = {0.95f, 0.45f, 0.45f, 1};
    static const float kSub[4] = {0.75f, 0.75f, 0.75f, 1};
    for (int i = 0; i < FRIENDS_TOASTS; i++) {
        const FriendsRect &r = L.toasts[i];
        // friends_layout fills a toast's rectangle under the toast's own index, so zero width here
        // means that slot is inactive.
        if (r.w <= 0) continue;
        const RequestToast &t = p->toasts[i];
        friends_draw_panel(p, w, h, r.x, r.y, r.w, r.h, 8 * u);
        picture(p, t.avatar_texture, t.avatar_loaded, w, h, r.x + 10 * u, r.y + 14 * u, 48 * u);
        text(t.name, w, h, r.x + 68 * u, r.y + 12 * u, 14 * u, kWhite);
        text("Friend request", w, h, r.x + 68 * u, r.y + 30 * u, 11 * u, kSub);
        draw_button(p, w, h, L.accept[i], 5 * u);
        draw_button(p, w, h, L.decline[i], 5 * u);
        text("Accept", w, h, L.accept[i].x + 14 * u, L.accept[i].y + 5 * u, 11 * u, kAcceptText);
        text("Decline", w, h, L.decline[i].x + 12 * u, L.decline[i].y + 5 * u, 11 * u, kDeclineText);
    }
}

void draw_card(const FriendsPanel *p, const FriendsLayout &L, int w, int h)
{
    const PlayerCard &c = p->card;
    if (!c.open) return;
    float u = L.u;
    const FriendsRect &r = L.card;
    static const float kMessage[4] = {0.85f, 0.85f, 0.55f, 1};
    friends_draw_panel(p, w, h, r.x, r.y, r.w, r.h, 8 * u);
    picture(p, c.avatar_texture, c.avatar_loaded, w, h, r.x + 14 * u, r.y + 14 * u, 48 * u);
    text(c.name, w, h, r.x + 74 * u, r.y + 22 * u, 16 * u, kWhite);
    if (c.message[0]) text(c.message, w, h, r.x + 14 * u, r.y + (kCardH - 20) * u, 11 * u, kMessage);
    draw_button(p, w, h, L.card_profile, 6 * u);
    text("View Profile", w, h, L.card_profile.x + 42 * u, L.card_profile.y + 7 * u, 13 * u, kWhite);
    draw_button(p, w, h, L.card_friend, 6 * u);
    float offset = 0, rgb[3];
    // The label comes with its own offset in layout units from the button's left edge, which is
    // how texts of different length end up roughly centred without being measured.
    const char *label = friends_card_label(&c, &offset, rgb);
    const float colour[4] = {rgb[0], rgb[1], rgb[2], 1};
    text(label, w, h, L.card_friend.x + offset * u, L.card_friend.y + 7 * u, 13 * u, colour);
}

void draw_bubbles(const FriendsPanel *p, const FriendsLayout &L, int w, int h)
{
    float u = L.u;
    const FriendsRect &a = L.messages;
    // The first bubble starts one gap below the top. friends_chat_height counts one gap per
    // message, so at the scroll limit the last bubble ends exactly on the lower edge of the area.
    float max_w = 0.8f * a.w, y = a.y + kBubbleGap * u - p->chat_scroll;
    static char lines[FRIENDS_WRAP_LINES][FRIENDS_TEXT_BYTES];
    friends_set_scissor(w, h, a.x, a.y, a.w, a.h);
    for (int i = 0; i < p->message_count; i++) {
        const ChatMessage &m = p->messages[i];
        // Each message is wrapped even when it is scrolled out of view, because its line count is
        // needed to place the ones below. The shared static buffer is overwritten on each pass, so
        // lines must be used before the next wrap.
        int n = friends_wrap_text(m.text, lines, kBubbleText * u, max_w - 16 * u);
        float widest = 0;
        for (int k = 0; k < n; k++) widest = std::max(widest, text_measure_width(lines[k], kBubbleText * u));
        // Ten units of padding on either side of the widest line, at least 28 units and at most
        // max_w. At u = 1 a text 100 wide gives a bubble of 120, and a text 3 wide gives 28.
        float bw = std::min(max_w, std::max(28 * u, 20 * u + widest));
        float bh = n * kLineH * u + 2 * kBubblePad * u;
        if (y + bh >= a.y && y <= a.y + a.h) {
            float bx = m.mine ? a.x + a.w - bw : a.x;
            friends_draw_rect(w, h, bx, y, bw, bh, m.mine ? kOwnBubble : kFriendBubble);
            for (int k = 0; k < n; k++)
                text(lines[k], w, h, bx + 10 * u, y + kBubblePad * u + k * kLineH * u, kBubbleText * u, kDarkText);
        }
        // The step down stays outside the visibility test; skipping it for hidden bubbles would
        // pull the later ones up.
        y += bh + kBubbleGap * u;
    }
    batch2d_unclip();
}

void draw_input(const FriendsPanel *p, const FriendsLayout &L, int w, int h)
{
    float u = L.u;
    const FriendsRect &c = L.chat;
    static const float kSeparator[4] = {0.933f, 0.933f, 0.933f, 1};
    float line_y = c.y + c.h - kInputH * u, tx = c.x + 12 * u, ty = c.y + c.h - 26 * u, size = 12 * u;
    friends_draw_rect(w, h, c.x, line_y, c.w, 1 * u, kSeparator);
    // The hint needs an empty field without focus. A focused empty field goes on to the code
    // below, so that its caret is drawn.
    if (p->input_len == 0 && !p->input_focused) {
        text(friends_message(FRIENDS_MSG_PLACEHOLDER), w, h, tx, ty, size, kGreyText);
        return;
    }
    if (p->input_focused && textfield_has_selection(&p->input_state)) {
        // The selection ends are byte offsets kept apart from the text. Limiting them to input_len
        // keeps the measuring inside the text if it has become shorter than the stored selection.
        int a = std::clamp(textfield_selection_start(&p->input_state), 0, (int)p->input_len);
        int b = std::clamp(textfield_selection_end(&p->input_state), 0, (int)p->input_len);
        float x0 = tx + textfield_measure_range(p->input, a, size), x1 = tx + textfield_measure_range(p->input, b, size);
        const float sel[4] = {kAccent[0], kAccent[1], kAccent[2], 0.35f};
        // The highlight is drawn before the text, so the letters lie on top of it.
        friends_draw_rect(w, h, x0, ty - 2 * u, x1 - x0, size + 2 * u, sel);
    }
    text(p->input, w, h, tx, ty, size, kDarkText);
    // The fraction of caret_time makes the caret visible for the first half of each second: 3.2
    // shows it, 3.7 hides it. docked_look repeats this test for caret_on, and the two must agree
    // or the kept picture would hold the wrong phase.
    float frac = p->caret_time - (float)(int)p->caret_time;
    if (p->input_focused && frac < 0.5f) {
        int at = std::clamp((int)p->input_state.cursor, 0, (int)p->input_len);
        friends_draw_rect(w, h, tx + textfield_measure_range(p->input, at, size), ty - 1 * u, 2 * u, size + 2 * u, kAccent);
    }
}

void draw_chat(const FriendsPanel *p, const FriendsLayout &L, int w, int h)
{
    float u = L.u;
    const FriendsRect &c = L.chat;
    static const float kClose[4] = {0.67f, 0.67f, 0.67f, 1};
    friends_draw_rect(w, h, c.x, c.y, c.w, c.h, kBorder);
    // A white rectangle one pixel smaller on each side leaves the grey one below visible as a
    // frame. The header is drawn afterwards and covers the frame at the top.
    friends_draw_rect(w, h, c.x + 1, c.y + 1, c.w - 2, c.h - 2, kWhite);
    friends_draw_rect(w, h, c.x, c.y, c.w, kHeaderH * u, kHeader);
    uint32_t pic = chat_picture(p);
    picture(p, pic, pic != 0, w, h, c.x + 10 * u, c.y + 6 * u, 24 * u);
    text(p->chat_name[0] ? p->chat_name : "Chat", w, h, c.x + 42 * u, c.y + 10 * u, 13 * u, kWhite);
    // The letter starts 258 units from the chat's left edge; the area that closes the chat in
    // friends_panel_mouse_down runs from 252 to 274 around it, so moving one means moving the
    // other.
    text("x", w, h, c.x + (kChatW - 22) * u, c.y + 10 * u, 14 * u, kClose);
    draw_bubbles(p, L, w, h);
    draw_input(p, L, w, h);
}

void draw_list(const FriendsPanel *p, const FriendsLayout &L, int w, int h)
{
    float u = L.u;
    const FriendsRect &r = L.list;
    friends_draw_rect(w, h, r.x, r.y, r.w, r.h, kBorder);
    friends_draw_rect(w, h, r.x + 1, r.y + 1, r.w - 2, r.h - 2, kWhite);
    if (p->friend_count == 0) {
        text(friends_message(FRIENDS_MSG_NO_FRIENDS), w, h, r.x + 16 * u, r.y + 16 * u, 12 * u, kGreyText);
        return;
    }
    friends_set_scissor(w, h, r.x + 1, r.y + 4 * u, r.w - 2, r.h - 8 * u);
    for (int i = 0; i < p->friend_count; i++) {
        // list_row_at undoes this sum to find the row under a press.
        float y = r.y + 4 * u + kRowH * u * i - p->list_scroll;
        // Rows fully outside the list are skipped to save drawing; rows cut by an edge are still
        // drawn and trimmed by the clip set above.
        if (y + kRowH * u < r.y || y > r.y + r.h) continue;
        const FriendEntry &e = p->friends[i];
        picture(p, e.avatar_texture, e.avatar_loaded, w, h, r.x + 12 * u, y + 4 * u, 28 * u);
        text(e.name, w, h, r.x + 50 * u, y + 10 * u, 13 * u, kDarkText);
        if (e.unread > 0) friends_draw_badge(e.unread, w, h, r.x + (kBarW - 20 - 12) * u, y + 10 * u, 20 * u, 16 * u, u);
    }
    batch2d_unclip();
}

void draw_bar(const FriendsPanel *p, const FriendsLayout &L, int w, int h)
{
    float u = L.u;
    const FriendsRect &b = L.bar;
    friends_draw_rect(w, h, b.x, b.y, b.w, b.h, kHeader);
    text("Chat", w, h, b.x + 14 * u, b.y + 10 * u, 14 * u, kWhite);
    if (p->total_unread > 0) friends_draw_badge(p->total_unread, w, h, b.x + (kBarW - 22 - 10) * u, b.y + 9 * u, 22 * u, 18 * u, u);
}

// What the chat, the list and the bar are drawn from, in one comparable
// record (strings up to their ends, the rest zero).
struct DockedLook {
    // draw_docked compares this record byte by byte to decide whether the kept picture still
    // holds. Anything new that the chat, list or bar draws needs a field here and a line in
    // docked_look, or its changes would not show until something else changed.
    int w, h;
    float u;
    // The caret is stored as on or off, not as its running time, so a blinking caret costs two
    // redraws a second instead of one per frame.
    uint8_t list_open, chat_open, focused, caret_on, images, stick_to_bottom;
    float chat_scroll, list_scroll;
    int32_t total_unread, friend_count, message_count, input_len, cursor, anchor;
    uint32_t chat_picture;
    char chat_name[FRIENDS_NAME_BYTES];
    FriendEntry friends[FRIENDS_MAX];
    ChatMessage messages[FRIENDS_MESSAGES];
    char input[FRIENDS_INPUT_BYTES];
};

// The chat, list and bar as last drawn, kept as a picture and drawn from it
// while what they show stays the same: their text is most of the panel's cost.
struct FriendsDrawState {
    KeptPicture picture;
    // Each record is over 10 KB, as 40 messages of 224 bytes alone take 8960, so both live in the
    // global state and not on the stack.
    DockedLook shown, now;   // what the picture shows; this frame's
};
FriendsDrawState g_friends_draw;

void copy_text(char *out, const char *text, size_t size)
{
    // No terminator is written: the output must already be zeroed, and at most size - 1 bytes are
    // copied, so the last one stays 0. Bytes left behind the end of the source string are not
    // copied and so cannot cause a needless redraw.
    size_t n = strnlen(text, size - 1);
    std::memcpy(out, text, n);
}

void docked_look(const FriendsPanel *p, int w, int h, float u, DockedLook *d)
{
    // Clearing the whole record also clears its padding and unused array entries, which memcmp
    // would otherwise compare as leftovers.
    std::memset(d, 0, sizeof *d);
    d->w = w, d->h = h, d->u = u;
    d->list_open = p->list_open, d->chat_open = p->chat_open, d->focused = p->input_focused;
    d->caret_on = p->input_focused && p->caret_time - (float)(int)p->caret_time < 0.5f;
    // Without these handles the avatars are drawn as placeholders, so the moment they are handed
    // over must count as a change.
    d->images = p->program && p->vao;
    d->stick_to_bottom = p->stick_to_bottom;
    d->chat_scroll = p->chat_scroll, d->list_scroll = p->list_scroll;
    d->total_unread = p->total_unread;
    // The counts bound the loops and the copy below, so they are limited to the array sizes first.
    // The input keeps one byte less than its array for the NUL.
    d->friend_count = std::clamp(p->friend_count, 0, (int32_t)FRIENDS_MAX);
    d->message_count = std::clamp(p->message_count, 0, (int32_t)FRIENDS_MESSAGES);
    d->input_len = std::clamp(p->input_len, 0, (int32_t)FRIENDS_INPUT_BYTES - 1);
    d->cursor = p->input_state.cursor, d->anchor = p->input_state.anchor;
    d->chat_picture = chat_picture(p);
    copy_text(d->chat_name, p->chat_name, sizeof d->chat_name);
    for (int i = 0; i < d->friend_count; i++) {
        const FriendEntry &e = p->friends[i];
        FriendEntry &o = d->friends[i];
        // Copied field by field, since a plain struct assignment may bring along padding bytes and
        // old text behind the name's end.
        o.user_id = e.user_id, o.unread = e.unread, o.avatar_texture = e.avatar_texture, o.avatar_loaded = e.avatar_loaded;
        copy_text(o.name, e.name, sizeof o.name);
    }
    for (int i = 0; i < d->message_count; i++) {
        d->messages[i].mine = p->messages[i].mine;
        copy_text(d->messages[i].text, p->messages[i].text, sizeof d->messages[i].text);
    }
    std::memcpy(d->input, p->input, (size_t)d->input_len);
}

// Whole window pixels around the bar, and the list and chat when open.
void docked_box(const FriendsLayout &L, int w, int h, int box[4])
{
    float x0 = L.bar.x, y0 = L.bar.y, x1 = L.bar.x + L.bar.w, y1 = L.bar.y + L.bar.h;
    for (const FriendsRect *r : {&L.list, &L.chat}) {
        // A closed piece is a zeroed rectangle at (0, 0); taking it in would stretch the box to
        // the window's top left corner.
        if (r->w <= 0) continue;
        x0 = std::min(x0, r->x), y0 = std::min(y0, r->y);
        x1 = std::max(x1, r->x + r->w), y1 = std::max(y1, r->y + r->h);
    }
    // Edges are rounded outwards so that partly covered pixels belong to the picture, then limited
    // to the window. With a 1920 x 1000 window and only the bar, the left edge 1697.8 becomes 1697
    // and the width 223. The result is x, y, width, height, not two corners.
    box[0] = std::clamp((int)std::floor(x0), 0, w), box[1] = std::clamp((int)std::floor(y0), 0, h);
    box[2] = std::clamp((int)std::ceil(x1), 0, w) - box[0], box[3] = std::clamp((int)std::ceil(y1), 0, h) - box[1];
}

// The chat, list and bar, drawn into their kept picture when anything they
// show changed (or straight on the window when no picture can be kept).
void draw_docked(FriendsPanel *p, const FriendsLayout &L, int w, int h)
{
    FriendsDrawState &g = g_friends_draw;
    docked_look(p, w, h, L.u, &g.now);
    // The scrolls were clamped when the picture was drawn: the same state clamps the same.
    if (!g.picture.valid || std::memcmp(&g.now, &g.shown, sizeof g.now) != 0) {
        // Clamping may change the scroll offsets, so the look is taken again afterwards. If the
        // earlier record were stored, the next frame would compare clamped offsets with unclamped
        // ones and redraw once more for nothing.
        clamp_scrolls(p, L.u);
        docked_look(p, w, h, L.u, &g.shown);
        int box[4];
        docked_box(L, w, h, box);
        bool kept = kept_picture_begin(&g.picture, w, h, box[0], box[1], box[2], box[3]);
        if (p->chat_open) draw_chat(p, L, w, h);
        if (p->list_open) draw_list(p, L, w, h);
        draw_bar(p, L, w, h);
        // Without a kept picture the three pieces have just gone straight to the window, so there
        // is nothing left to copy there.
        if (!kept) return;
        kept_picture_end(&g.picture);
    }
    kept_picture_draw(&g.picture);
}

// Six vertices of a window-pixel rectangle (position, texture coordinate).
float *put_rect(float *v, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1)
{
    // Two triangles that share the diagonal from (x0, y0) to (x1, y1). The return value points
    // behind the 24 floats written, so that calls can be chained to fill one array; the caller
    // provides the room.
    const float q[24] = {x0, y0, u0, v0, x1, y0, u1, v0, x1, y1, u1, v1, x0, y0, u0, v0, x1, y1, u1, v1, x0, y1, u0, v1};
    std::memcpy(v, q, sizeof q);
    return v + 24;
}

// Triangles of (x, y, u, v) window pixels, the image untinted at full opacity,
// through the batched layer.
void panel_quads(const FriendsPanel *p, uint32_t texture, int w, int h, const float *v, int count)
{
    // The count is in vertices: 54 is nine rectangles of six, the most the clip array holds and
    // just what friends_draw_panel sends. A larger count draws nothing.
    if (!p->program || !p->vao || !texture || w <= 0 || h <= 0 || count > 54) return;
    float clip[54 * 4];
    // Window pixels become clip coordinates, with y turned over because window y grows downwards.
    // In a window 1920 wide x = 480 becomes -0.5; y = 0 becomes 1 and y = h becomes -1.
    const float sx = 2.0f / w, sy = -2.0f / h;
    for (int i = 0; i < count; i++) {
        clip[i * 4] = v[i * 4] * sx - 1, clip[i * 4 + 1] = v[i * 4 + 1] * sy + 1;
        clip[i * 4 + 2] = v[i * 4 + 2], clip[i * 4 + 3] = v[i * 4 + 3];
    }
    batch2d_triangles(BATCH2D_IMAGE, texture, BATCH2D_STRAIGHT, batch2d_look(1, 1, 1, 1), clip, count);
}

} // namespace

// ---- layout ----

float friends_unit(const FriendsPanel *p, int h)
{
    // A height of 1440 gives 1.33, 2160 is held at 1.35 and 480 is raised to 0.55. A scale of 0.1
    // or less, zero included, is ignored, so the layout cannot shrink to nothing.
    float u = h < 1 ? 1.0f : std::clamp(h / 1080.0f, 0.55f, 1.35f);
    return p->scale > 0.1f ? u * p->scale : u;
}

FriendsLayout friends_layout(FriendsPanel *p, int w, int h)
{
    // Everything starts at zero, and pieces that are not shown simply stay so; the zero width is
    // what the drawing and the pointer tests go by.
    FriendsLayout L{};
    float u = L.u = friends_unit(p, h);
    L.bar_shown = p->enabled && account_signed_in();
    // base is the lower edge for the next toast. It starts 16 units above the window's bottom and
    // rises over whatever is open below: at 1080 high it is 1036 above the bar, 736 above the list
    // and 712 above the chat.
    float base = h - 16 * u;
    if (L.bar_shown) {
        L.bar = {w - kBarW * u, h - kBarH * u, kBarW * u, kBarH * u};
        base = L.bar.y - 8 * u;
        if (p->list_open) {
            L.list = {w - kBarW * u, h - (kBarH + kListH) * u, kBarW * u, kListH * u};
            base = L.list.y - 8 * u;
        }
        if (p->chat_open) {
            // The chat stands left of the list's column, which stays reserved even while the list
            // is closed. In a narrow window it stops 8 units from the left edge instead of leaving
            // the window.
            L.chat = {std::max(8 * u, w - (kBarW + 8 + kChatW) * u), h - kChatH * u, kChatW * u, kChatH * u};
            L.messages = {L.chat.x + 8 * u, L.chat.y + kHeaderH * u, (kChatW - 16) * u, (kChatH - kHeaderH - kInputH) * u};
            base = std::min(base, L.chat.y - 8 * u);
        }
    }
    // The stack is built upwards from the last slot, so the highest active index lies lowest.
    // Inactive slots are passed over without moving base and leave no gap.
    for (int i = FRIENDS_TOASTS - 1; i >= 0; i--) {
        if (!p->toasts[i].active) continue;
        float y = base - kToastH * u;
        L.toasts[i] = {w - (kToastW + 16) * u, y, kToastW * u, kToastH * u};
        L.accept[i] = {L.toasts[i].x + 68 * u, y + (kToastH - 24 - 10) * u, 74 * u, 24 * u};
        L.decline[i] = {L.accept[i].x + (74 + 6) * u, L.accept[i].y, 74 * u, 24 * u};
        base = y - 8 * u;
    }
    if (p->card.open) {
        float cw = kCardW * u, ch = kCardH * u;
        // The 8 is in window pixels. The upper limit is applied first, so in a window smaller than
        // the card the left and top margins win. At u = 1 and 1920 wide, a card opened at x = 1800
        // moves to 1692.
        p->card.x = std::max(8.0f, std::min(p->card.x, w - 8 - cw));
        p->card.y = std::max(8.0f, std::min(p->card.y, h - 8 - ch));
        L.card = {p->card.x, p->card.y, cw, ch};
        L.card_profile = {L.card.x + 14 * u, L.card.y + 74 * u, (kCardW - 28) * u, 30 * u};
        L.card_friend = {L.card_profile.x, L.card_profile.y + (30 + 8) * u, L.card_profile.w, 30 * u};
    }
    return L;
}

const char *friends_card_label(const PlayerCard *c, float *offset, float rgb[3])
{
    struct Label {
        const char *text;
        float offset, r, g, b;
    };
    static const Label kGuest = {"Guest", 78, 0.55f, 0.55f, 0.55f}, kBusy = {"...", 92, 0.7f, 0.7f, 0.7f},
                       kFriend = {"Unfriend", 68, 0.95f, 0.45f, 0.45f}, kSent = {"Pending Request", 36, 0.7f, 0.7f, 0.7f},
                       kReceived = {"Accept Request", 40, 0.45f, 0.95f, 0.5f},
                       kNone = {"Send Friend Request", 20, 0.45f, 0.95f, 0.5f};
    const Label *l = &kNone;
    // The order decides: guest first, then busy or unknown status, then the status itself.
    // friends_panel_mouse_down tests the same conditions in the same order, so the label agrees
    // with what a press does.
    if (c->user_id <= 0 || overlay_is_guest_name(c->name)) l = &kGuest;
    else if (c->busy || c->status == FRIEND_UNKNOWN) l = &kBusy;
    else if (c->status == FRIEND_YES) l = &kFriend;
    else if (c->status == FRIEND_SENT) l = &kSent;
    else if (c->status == FRIEND_RECEIVED) l = &kReceived;
    *offset = l->offset;
    rgb[0] = l->r, rgb[1] = l->g, rgb[2] = l->b;
    return l->text;
}

int friends_wrap_text(const char *text, char lines[][FRIENDS_TEXT_BYTES], float size, float width)
{
    int len = text ? (int)std::strlen(text) : 0;
    int n = 0, pos = 0;
    // Greedy wrapping, one line per pass. Spaces at the start of a line are skipped, and text that
    // does not fit in ten lines is dropped.
    while (n < FRIENDS_WRAP_LINES) {
        while (pos < len && text[pos] == ' ') pos++;
        if (pos >= len) break;
        int start = pos, end = pos, last_space = -1;
        bool overflow = false;
        float line_w = 0;   // advances add up, so the line is measured one character at a time
        while (end < len) {
            int next = textfield_next_char(text, len, end);
            char one[8] = {};
            std::memcpy(one, text + end, (size_t)std::min(next - end, 7));
            float step = text_measure_width(one, size);
            // The first test keeps a line within 219 bytes plus its NUL. The second lets the first
            // character of a line through even if it is wider than the line; without that, a very
            // narrow width would never advance through the text.
            if (next - start > FRIENDS_TEXT_BYTES - 1 || (end > start && line_w + step > width)) {
                overflow = true;
                break;
            }
            line_w += step;
            if (text[end] == ' ') last_space = end;
            end = next;
        }
        int cut = end;
        // An overflow inside a word goes back to the last space, and the next line starts behind
        // it. With room for 11 equal characters "hello big world" overflows at the "o", so the
        // lines are "hello big" and "world". If the overflowing character is itself a space, the
        // word before it fits whole and the cut stays there. A word without a space before it is
        // split between characters.
        if (overflow && last_space > start && text[end] != ' ') cut = last_space, end = last_space + 1;
        std::memcpy(lines[n], text + start, (size_t)(cut - start));
        lines[n][cut - start] = 0;
        n++;
        pos = end;
    }
    // Null, empty and blank texts yield one empty line, so a bubble keeps its one-line height and
    // callers get at least 1.
    if (n == 0) lines[n++][0] = 0;
    return n;
}

float friends_chat_height(const FriendsPanel *p, float u, float bubble_w, float line_h, float margin, float gap)
{
    static char lines[FRIENDS_WRAP_LINES][FRIENDS_TEXT_BYTES];
    float total = 0;
    for (int i = 0; i < p->message_count; i++) {
        // Text size and the 16 units taken off the width must match draw_bubbles, as the scroll
        // limit rests on both counting the same lines.
        int n = friends_wrap_text(p->messages[i].text, lines, kBubbleText * u, bubble_w - 16 * u);
        total += n * line_h + 2 * margin + gap;
    }
    return total;
}

float friends_chat_scroll_limit(const FriendsPanel *p, float u) { return messages_limit(p, u); }

// ---- drawing ----

void friends_panel_draw(FriendsPanel *p, int w, int h)
{
    if (w <= 0 || h <= 0) return;
    FriendsLayout L = friends_layout(p, w, h);
    // Toasts and the card do not depend on the bar, so they are drawn even when the panel is
    // disabled or no account is signed in.
    bool any = L.bar_shown || p->card.open;
    for (const RequestToast &t : p->toasts) any = any || t.active;
    if (!any) return;
    hud_begin_2d(w, h);
    draw_toasts(p, L, w, h);
    draw_card(p, L, w, h);
    if (L.bar_shown) draw_docked(p, L, w, h);
    hud_end_2d();
}

// ---- pointer ----

bool friends_panel_covers(FriendsPanel *p, int w, int h, float x, float y)
{
    if (w <= 0 || h <= 0) return false;
    FriendsLayout L = friends_layout(p, w, h);
    if (L.bar_shown && (inside(L.bar, x, y) || (p->chat_open && inside(L.chat, x, y)) || (p->list_open && inside(L.list, x, y))))
        return true;
    for (int i = 0; i < FRIENDS_TOASTS; i++)
        if (p->toasts[i].active && inside(L.toasts[i], x, y)) return true;
    // The press handler goes further than this: with the card open it also takes a press beside
    // every piece, to close the card.
    return p->card.open && inside(L.card, x, y);
}

// Pieces are tested in a fixed order (bar, chat, list, toasts, card) and the first one hit takes
// the press; true means it was used here. The action and id are cleared up front, so they are
// valid on every return. Both pointers must be given, while name may be null.
bool friends_panel_mouse_down(FriendsPanel *p, int w, int h, int32_t *action, int32_t *user_id, char *name, float x,
                              float y, int name_capacity)
{
    *action = FRIEND_ACT_NONE, *user_id = 0;
    if (name && name_capacity > 0) name[0] = 0;
    auto give_name = [&](const char *n) {
        if (name && name_capacity > 0) utf8_copy(name, name_capacity, n, (int)std::strlen(n));
    };
    FriendsLayout L = friends_layout(p, w, h);
    float u = L.u;
    if (L.bar_shown && inside(L.bar, x, y)) {
        p->list_open = !p->list_open;
        // 99 lies far beyond the list's 5 second period, so the list is due at the next poll
        // instead of opening with old entries. Closing the list closes the chat as well.
        if (p->list_open) p->list_timer = 99.0f;
        else friends_close_chat(p);
        return true;
    }
    if (L.bar_shown && p->chat_open && inside(L.chat, x, y)) {
        FriendsRect close = {L.chat.x + L.chat.w - 28 * u, L.chat.y + 6 * u, 22 * u, 26 * u};
        if (inside(close, x, y)) {
            friends_close_chat(p);
        } else {
            // A press anywhere else in the chat, bubbles included, gives the input the focus; the
            // cursor is not moved to the pressed place.
            p->input_focused = 1;
            textfield_clamp_selection(&p->input_state, p->input_len);
        }
        return true;
    }
    if (L.bar_shown && p->list_open && inside(L.list, x, y)) {
        // A press on the list's margin or below the last friend opens nothing but is still used
        // up.
        int row = list_row_at(p, L, x, y);
        if (row >= 0 && p->friends[row].user_id > 0) friends_open_chat(p, p->friends[row].user_id, p->friends[row].name);
        return true;
    }
    for (int i = FRIENDS_TOASTS - 1; i >= 0; i--) {
        if (!inside(L.toasts[i], x, y)) continue;
        RequestToast &t = p->toasts[i];
        *user_id = t.user_id;
        if (inside(L.accept[i], x, y) || inside(L.decline[i], x, y)) {
            bool accept = inside(L.accept[i], x, y);
            *action = accept ? FRIEND_ACT_ACCEPT : FRIEND_ACT_DECLINE;
            if (accept) give_name(t.name);
            // The picture goes back to the cache before the slot is cleared, because clearing it
            // would lose the handle. The id and name were taken from the toast above for the same
            // reason.
            friends_release_avatar(&t.avatar_texture);
            t = {};
        } else {
            *action = FRIEND_ACT_PROFILE;
            give_name(t.name);
        }
        return true;
    }
    if (p->card.open) {
        PlayerCard &c = p->card;
        // The press that closes the card is used up, so it does not also act on what lies behind.
        // Presses on the bar, chat, list or toasts were handled earlier and leave the card open.
        if (!inside(L.card, x, y)) {
            friends_close_card(p);
            return true;
        }
        if (inside(L.card_profile, x, y)) {
            *action = FRIEND_ACT_PROFILE, *user_id = c.user_id;
            give_name(c.name);
        } else if (inside(L.card_friend, x, y)) {
            if (c.user_id <= 0 || overlay_is_guest_name(c.name)) {
                std::snprintf(c.message, sizeof c.message, "%s", friends_message(FRIENDS_MSG_GUEST));
            } else if (!c.busy && c.status != FRIEND_UNKNOWN) {
                // Indexed by status: 0 none sends a request, 1 friend unfriends, 2 sent cancels, 3
                // received accepts. The unknown status -1 was ruled out above.
                static const int32_t kByStatus[4] = {FRIEND_ACT_SEND, FRIEND_ACT_UNFRIEND, FRIEND_ACT_CANCEL, FRIEND_ACT_ACCEPT};
                *action = kByStatus[std::clamp((int)c.status, 0, 3)], *user_id = c.user_id;
                give_name(c.name);
                // While busy is set the label reads "..." and further presses on the button report
                // nothing, so one press cannot start the action twice.
                c.busy = 1;
                if (*action == FRIEND_ACT_SEND) std::snprintf(c.message, sizeof c.message, "%s", friends_message(FRIENDS_MSG_SENDING));
            }
        }
        return true;
    }
    return false;
}

bool friends_panel_scroll(FriendsPanel *p, int w, int h, float x, float y, float steps)
{
    if (steps == 0 || !p->enabled || !account_signed_in()) return false;
    FriendsLayout L = friends_layout(p, w, h);
    if (p->chat_open && inside(L.chat, x, y)) {
        float limit = messages_limit(p, L.u);
        // A wheel step moves 40 window pixels whatever the unit is, and positive steps go towards
        // newer messages.
        p->chat_scroll = std::clamp(p->chat_scroll + steps * 40, 0.0f, limit);
        // Scrolling up lets go of the bottom, as clamp_scrolls would otherwise put the view back
        // there. Coming within one pixel of the end takes hold again, which allows for rounding; a
        // chat that fits entirely has limit 0 and always sticks.
        p->stick_to_bottom = p->chat_scroll >= limit - 1;
        return true;
    }
    if (p->list_open && inside(L.list, x, y)) {
        p->list_scroll = std::clamp(p->list_scroll + steps * 40, 0.0f, list_limit(p, L.u));
        return true;
    }
    return false;
}

// ---- primitives ----

void friends_badge_text(int count, char out[8])
{
    if (count >= 100) std::snprintf(out, 8, "99+");
    else std::snprintf(out, 8, "%d", count < 0 ? 0 : count);
}

void friends_draw_badge(int count, int w, int h, float x, float y, float bw, float bh, float u)
{
    static const float kBadge[4] = {0.898f, 0.224f, 0.208f, 1};
    friends_draw_rect(w, h, x, y, bw, bh, kBadge);
    char label[8];
    friends_badge_text(count, label);
    float size = 10 * u;
    // Half of the width left over goes on each side, so "5" and "99+" are both centred.
    text(label, w, h, x + (bw - text_measure_width(label, size)) / 2, y + 2 * u, size, kWhite);
}

void friends_draw_rect(int w, int h, float x, float y, float rw, float rh, const float rgba[4])
{
    if (rw <= 0 || rh <= 0) return;
    ui_fill_rect(w, h, x, y, rw, rh, rgba[0], rgba[1], rgba[2], rgba[3]);
}

void friends_draw_texture(const FriendsPanel *p, uint32_t texture, int w, int h, float x, float y, float rw, float rh)
{
    float v[24];
    put_rect(v, x, y, x + rw, y + rh, 0, 0, 1, 1);
    panel_quads(p, texture, w, h, v, 6);
}

int32_t friends_mask_tint_location(uint32_t program)
{
    // GL is asked only with a program and a current context; otherwise the answer is -1, the same
    // value GL gives for a uniform that does not exist.
    return program && platform_gl_current() ? glGetUniformLocation(program, "u_mask_tint") : -1;
}

void friends_draw_panel(const FriendsPanel *p, int w, int h, float x, float y, float rw, float rh, float corner)
{
    if (!p->panel_texture || !p->program || !p->vao || w <= 0 || h <= 0) {
        static const float kFallback[4] = {0.12f, 0.12f, 0.14f, 1};
        friends_draw_rect(w, h, x, y, rw, rh, kFallback);
        return;
    }
    float c = corner;
    // The size is raised to at least two corners each way; a smaller one would make the middle
    // slices run backwards.
    rw = std::max(rw, 2 * c), rh = std::max(rh, 2 * c);
    const float xs[4] = {x, x + c, x + rw - c, x + rw}, ys[4] = {y, y + c, y + rh - c, y + rh};
    // The picture's border is one eleventh of its side. The corner slices are drawn at the given
    // corner size, the edges stretch along one direction and the centre along both, so the rounded
    // corners keep their shape at any panel size.
    const float us[4] = {0, 1.0f / 11, 10.0f / 11, 1};
    float v[54 * 4], *q = v;
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++) q = put_rect(q, xs[i], ys[j], xs[i + 1], ys[j + 1], us[i], us[j], us[i + 1], us[j + 1]);
    panel_quads(p, p->panel_texture, w, h, v, 54);
}

void friends_set_scissor(int w, int h, float x, float y, float rw, float rh)
{
    float x0 = std::max(0.0f, x), y0 = std::max(0.0f, y);
    float x1 = std::min((float)w, x + rw), y1 = std::min((float)h, y + rh);
    if (x1 - x0 <= 0 || y1 - y0 <= 0) return;
    // The clip rectangle is measured from the bottom of the window, so its lower edge is h - y1:
    // with h = 1080, an area from y = 100 to 300 starts at 780.
    batch2d_clip((int)x0, (int)(h - y1), (int)(x1 - x0), (int)(y1 - y0));
}
