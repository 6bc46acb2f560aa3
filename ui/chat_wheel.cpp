// The chat wheel: a radial menu of eight categories of eight fixed phrases for
// chatting without typing; the chosen phrase becomes the pending chat line.
// Also the shadowed text and the shrinking text box its labels are drawn with.
#include "ui/hud.h"

#include "ui/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Row i here names row i of kPhrases, and the index is also the sector on the wheel: 0 starts at
// twelve o'clock and the rest follow clockwise. Reordering one table without the other puts
// phrases under the wrong category.
static const char *const kCategories[8] = {"Hi/Bye", "Social", "Combat", "Team", "Alert", "Opinion", "Game", "Funny"};
// Indexed as [category][sector]. radial_menu_update hands out these pointers directly, so a caller
// must not free or write to them.
static const char *const kPhrases[8][8] = {
    {"Hi!", "Hello!", "Hello again!", "See you later!", "Goodbye...", "Gotta go.", "Ahoy, Mateys!", "I shall leave ye."},
    {"I can only see menu chats. Press X to open menu chat!", "Let's be friends!", "Thanks!", "You're welcome!", "Nice shirt!",
     "Nice hat!", "Nice pants!", "Yarrr!"},
    {"Behind me!", "GGs!", "That was a close one...", "Behind cover!", "Under fire!", "Get down!", "Got you!",
     "I am the only winner!!! Bow down before me!"},
    {"Team up!", "Everyone attack!", "Everybody watch out!", "All of you, RUN!", "Get back!", "We're losing!", "We're winning!",
     "Good job, everybody!"},
    {"INCOMING!", "Danger coming in close!", "Danger ahead!", "Kill bricks!", "Escape!", "Uh oh, I'm stuck!", "I'm losing health!",
     "I'm almost dead..."},
    {"I rate this game 1 star.", "I rate this game 2 stars.", "I rate this game 3 stars.", "I rate this game 4 stars.",
     "I rate this game 5 stars.", "I don't have an opinion.", "I rate this game infinity stars.", "I rate this game."},
    {"Yes!", "No.", "Yeah!", "Nah.", "Maybe...", "I dunno, probably.", "Probably not.", "Yesn't."},
    {"LOLOL", "trolololol", "I am evil! Pure evil!", ">:D", ":O", ":)", "Wows.",
     "<(0_0<) <(0_0)> (>0_0)> non copyright pink ball character... dance!"},
};

// The chat wheel: open or shut, its level and choices, and its textures.
static RadialMenu g_chat_wheel;

RadialMenu *radial_menu() { return &g_chat_wheel; }

// Assigns a whole default RadialMenu, which overwrites the texture handles too, so
// radial_menu_set_textures has to come after it.
void radial_menu_init(RadialMenu *m)
{
    if (m) *m = RadialMenu{};
}

// A zero handle leaves the earlier one in place, so the two textures can be supplied by separate
// calls.
void radial_menu_set_textures(RadialMenu *m, uint32_t background, uint32_t highlight)
{
    if (!m) return;
    if (background) m->background = background;
    if (highlight) m->highlight = highlight;
}

bool radial_menu_is_open(const RadialMenu *m) { return m && m->open; }

// The sector under the pointer, or -1 outside the ring.
static int pointer_sector(int w, int h, float px, float py)
{
    // 0.36 of the shorter side is the wheel's radius R in chat_wheel_draw (half of 0.72), and the
    // two must change together. With a shorter side of 1000, R is 360 and the ring runs from 21.6
    // to 388.8 pixels from the centre.
    float m = (float)std::min(w, h), dx = px - w / 2.0f, dy = py - h / 2.0f, d = std::hypot(dx, dy);
    if (d < 0.06f * 0.36f * m || d > 1.08f * 0.36f * m) return -1;
    // Window y grows downward, so these arguments give an angle of 0 straight up, growing
    // clockwise. A pointer directly to the right gives a quarter turn, which is sector 2.
    float a = std::atan2(dx, -dy);
    // The left half comes out negative; straight left is -90 degrees, becomes 270 and lands in
    // sector 6.
    if (a < 0) a += 2 * (float)M_PI;
    // A tiny negative angle can round to a full turn above and divide to 8, which the remainder
    // brings back to sector 0.
    return (int)(a / ((float)M_PI / 4)) % 8;
}

// Leaves the textures alone, so the menu can be reopened without loading them again.
static void close_menu(RadialMenu *m) { m->open = 0, m->level = 0, m->chosen = 0, m->highlighted = 0; }

// Advances the menu by one input step: force close, open, cancel and confirm are tried in that
// order, and cancel wins over confirm. It returns true just when a phrase was picked, which also
// shuts the menu.
bool radial_menu_update(RadialMenu *m, bool open, bool confirm, bool cancel, bool force_close, int w, float px, float py, int h,
                        const char **phrase)
{
    if (phrase) *phrase = nullptr;
    if (!m) return false;
    if (force_close) close_menu(m);
    if (!m->open) {
        // The opening call returns before confirm is read, so a press that opens the wheel cannot
        // also pick a category. The force_close test stops the same call from reopening what was
        // just shut.
        if (open && !force_close) m->open = 1, m->level = 0, m->chosen = 0, m->highlighted = 0;
        return false;
    }
    int sector = pointer_sector(w, h, px, py);
    // Off the ring the last highlight stays, so confirm still takes the sector the pointer left.
    if (sector >= 0) m->highlighted = sector;
    if (cancel) {
        // Going back puts the highlight on the category that was entered, until a pointer inside
        // the ring moves it.
        if (m->level == 1) m->level = 0, m->highlighted = m->chosen;
        else close_menu(m);
        return false;
    }
    if (!confirm) return false;
    if (m->level == 1) {
        // Copied first because close_menu zeroes both.
        int c = m->chosen, k = m->highlighted;
        close_menu(m);
        if (c < 0 || c > 7 || k < 0 || k > 7) return false;
        if (phrase) *phrase = kPhrases[c][k];
        return true;
    }
    if (m->highlighted >= 0 && m->highlighted <= 7) {
        m->chosen = m->highlighted;
        m->level = 1;
        // With the pointer off the ring the phrase level starts at sector 0 instead of carrying
        // over the category's index.
        m->highlighted = sector >= 0 ? sector : 0;
    }
    return false;
}

// The empty string for a bad sector makes text_draw_box draw nothing.
const char *radial_menu_label(const RadialMenu *m, int sector)
{
    if (!m || sector < 0 || sector > 7) return "";
    if (m->level == 1 && m->chosen >= 0 && m->chosen <= 7) return kPhrases[m->chosen][sector];
    return kCategories[sector];
}

// The dark copy goes first so the bright one covers it. Its offset is 8% of the size but at least
// one pixel: 1.6 at size 20, 1 at size 11.
void text_draw_shadowed(const char *text, int w, int h, float x, float y, float size, float blue, float alpha)
{
    if (!text || !text[0]) return;
    float o = std::max(0.08f * size, 1.0f);
    hud_text_draw(text, w, h, x + o, y + o, size, 0, 0, 0, 0.7f * alpha);
    hud_text_draw(text, w, h, x, y, size, 1, 1, blue, alpha);
}

int text_wrap_lines(const char *text, char lines[][96], float width, float size)
{
    if (!lines) return 0;
    char wrapped[5][HUD_LINE_BYTES];
    float wd = std::max(width, 8.0f);
    // Room for a fifth line is offered just to learn whether text remains beyond the four that are
    // kept.
    int n = hud_wrap_text(text, wrapped, 5, wd, size);
    bool more = n > 4;
    n = std::min(n, 4);
    for (int i = 0; i < n; i++) utf8_copy(lines[i], 96, wrapped[i], (int)std::strlen(wrapped[i]));
    if (more) {
        char *last = lines[n - 1];
        // 92 bytes of text, three dots and the terminator fill the 96 bytes of a line.
        int len = utf8_cut(last, 92);
        char probe[100];
        while (true) {
            std::memcpy(probe, last, (size_t)len);
            std::memcpy(probe + len, "...", 4);
            // Text is dropped from the end until it fits with the dots; at length 0 the dots stay
            // even if they are too wide, which ends the loop.
            if (len == 0 || text_measure_width(probe, size) <= wd) break;
            len = utf8_prev_boundary(last, len);
        }
        std::memcpy(last, probe, (size_t)len + 4);
    }
    return n;
}

// Centres the text on (cx, cy), wrapping it again at each smaller size because the line breaks
// change with it. Size 14 goes to 12.32, then to 10.84, which is raised to the floor of 11 and
// drawn whether it fits or not.
void text_draw_box(const char *text, bool highlighted, int w, int h, float cx, float cy, float max_w, float max_h, float size)
{
    if (!text || !text[0]) return;
    char lines[4][96];
    int n = text_wrap_lines(text, lines, max_w, size);
    for (int tries = 0; tries < 5; tries++) {
        float widest = 0;
        for (int i = 0; i < n; i++) widest = std::max(widest, text_measure_width(lines[i], size));
        if (widest <= max_w + 0.5f && n * (size + 2) <= max_h) break;
        size *= 0.88f;
        if (size < 11) {
            size = 11;
            n = text_wrap_lines(text, lines, max_w, size);
            break;
        }
        n = text_wrap_lines(text, lines, max_w, size);
    }
    // Half the block's height above the centre: two lines at size 14 have a step of 16, so the top
    // is cy - 16.
    float step = size + 2, top = cy - n * step / 2;
    for (int i = 0; i < n; i++) {
        float lw = text_measure_width(lines[i], size);
        text_draw_shadowed(lines[i], w, h, cx - lw / 2, top + i * step, size, highlighted ? 0.82f : 1.0f, highlighted ? 1.0f : 0.96f);
    }
}

void chat_wheel_draw(RadialMenu *m, Hud *hud, int w, int h)
{
    if (!m || !m->open || !hud) return;
    float cx = w / 2.0f, cy = h / 2.0f, D = 0.72f * std::min(w, h), R = D / 2, s = hud_ui_scale(hud);
    hud_begin_2d(w, h);
    const float full[4] = {0, 0, 1, 1};
    hud_draw_image(hud, m->background, w, h, cx - R, cy - R, D, D, full, 1, 1, 1, 1);
    int k = m->highlighted;
    const float q = (float)M_PI / 4;
    if (k >= 0 && k <= 7 && m->highlight) hud_draw_wedge(hud, m->highlight, w, h, cx, cy, 0.76610976f * R, k * q, (k + 1) * q, 1, 1, 1, 1);
    float label = std::max(D / 42, 14 * s);
    for (int i = 0; i < 8; i++) {
        // Half a sector is added so the label sits on the middle of its wedge, with the same
        // clockwise-from-top angle as pointer_sector.
        float a = (i + 0.5f) * q, lx = cx + 0.34f * D * std::sin(a), ly = cy - 0.34f * D * std::cos(a);
        text_draw_box(radial_menu_label(m, i), i == k, w, h, lx, ly, 0.26f * D, 0.17f * D, label);
    }
    const char *title = m->level == 1 && m->chosen >= 0 && m->chosen <= 7 ? kCategories[m->chosen] : "Chat";
    float ts = std::max(D / 36, 16 * s);
    text_draw_shadowed(title, w, h, cx - text_measure_width(title, ts) / 2, cy - ts / 2, ts, 1, 1);
    const char *hint = m->level == 1 ? "A  send     B  back" : "A  category     B  close";
    float hs = std::max(D / 52, 13 * s);
    hud_text_draw(hint, w, h, cx - text_measure_width(hint, hs) / 2, cy + R + 8 * s, hs, 1, 1, 1, 0.95f);
    hud_end_2d();
}
