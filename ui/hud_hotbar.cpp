// The HUD's fixed widgets: the tool hotbar with its pop animation, More panel,
// dragged slot and cooldown bar; the health bar; the boxed centre messages
// with their timers; and the music widget with its fade and slide.
#include "ui/hotbar_layout.h"
#include "ui/hud.h"

#include "ui/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// The widgets' own state: the boxed centre messages and the music widget.
static struct {
    HudMessageState messages;
    MusicWidgetState music;
} g_hud_hotbar;

static float approach(float v, float target, float step)
{
    if (v < target) return std::min(target, v + step);
    return std::max(target, v - step);
}

// An alpha of zero or less counts as unset and means fully opaque, so a slot cannot be hidden by
// setting alpha to 0. A caller fading a slot out passes small positive values, which hud_draw_slot
// drops below 0.01.
static float slot_alpha(const HotbarSlot *s) { return s->alpha > 0 ? s->alpha : 1.0f; }

// Draws one slot without opening a 2D pass of its own, so the caller must wrap it in hud_begin_2d
// and hud_end_2d. The hotbar, the More panel and the dragged slot all draw through here.
void hud_draw_slot(Hud *hud, const HotbarSlot *slot, int w, int h, float x, float y, float size, float icon, float corner,
                   float label_f, float emphasis)
{
    if (!hud || !hud->ready || !slot) return;
    float a = slot_alpha(slot), s = hud_ui_scale(hud);
    if (a < 0.01f) return;
    hud_draw_nine_slice(hud, hud->icons[HUD_ICON_DARK], w, h, x, y, size, size, corner, a, 1.0f / 11);
    if (slot->icon) {
        float iw = icon, ih = icon;
        if (slot->icon_w > 0 && slot->icon_h > 0) {
            // The longer side takes the full icon size and the shorter one shrinks to keep the
            // proportions: a 200x100 image at icon size 40 is drawn 40x20. Without known
            // dimensions the icon is drawn square.
            float aspect = (float)slot->icon_w / (float)slot->icon_h;
            if (aspect >= 1) ih = icon / aspect;
            else iw = icon * aspect;
        }
        hud_draw_quad(hud, slot->icon, w, h, x + (size - iw) / 2, y + (size - ih) / 2, iw, ih, 1, 1, 1, a, 0);
    }
    if (slot->label && slot->label[0]) {
        float ts = 8 * label_f, tw = text_measure_width(slot->label, ts), grey = 0.7f + 0.3f * emphasis;
        float tx = x + (size - tw) / 2, ty = y + size + 2 * s;
        // The dark copy, one pixel down and right, has to come first so that the label lies on top
        // of its shadow.
        hud_text_draw(slot->label, w, h, tx + 1, ty + 1, ts, 0, 0, 0, 0.6f * a);
        hud_text_draw(slot->label, w, h, tx, ty, ts, grey, grey, grey, a);
    }
    if (slot->cooldown > 0.02f) {
        // The overlay is anchored to the bottom of the slot and shrinks downwards as the cooldown
        // runs out. With a 64 * s slot, inner is 56 * s, so a cooldown of 0.5 covers 28 * s. The
        // minimum of 10 * s leaves room for two corners of 5 * s.
        float inner = size - 8 * s, ch = std::min(inner, std::max(10 * s, slot->cooldown * inner));
        hud_draw_nine_slice(hud, hud->icons[HUD_ICON_DARK], w, h, x + 4 * s, y + 4 * s + inner - ch, inner, ch, 5 * s, a, 1.0f / 11);
    }
}

void hud_draw_hotbar(Hud *hud, const HotbarSlot *slots, int count, int w, int h, float reserve, double clock)
{
    if (!hud || !slots || count < 1) return;
    // The first call has no earlier time and gives 0. Later steps are held to between 0 and 50 ms,
    // so a clock running backwards changes nothing and a long stall does not finish the animation
    // in one jump.
    float dt = hud->hotbar_time > 0 ? (float)std::clamp(clock - hud->hotbar_time, 0.0, 0.05) : 0.0f;
    hud->hotbar_time = clock;
    float step = dt / 0.28f;
    // The loop covers every animated slot, also those past count, so a slot that has gone away
    // sinks back to 0 instead of reappearing half raised. A full rise or fall takes 0.28 s.
    for (int j = 0; j < HUD_POP_SLOTS; j++)
        hud->slot_pop[j] = approach(hud->slot_pop[j], j < count && slots[j].selected ? 1.0f : 0.0f, step);
    // This is where the More panel's progress advances; hud_draw_slots tests the value but does
    // not step it. The panel therefore opens and closes only while this function is being called
    // with at least one slot.
    hud->more_anim = approach(hud->more_anim, hud->more_open ? 1.0f : 0.0f, step);
    // The test comes after the animation steps, so they keep running while the HUD is not yet
    // ready to draw.
    if (!hud->ready) return;
    HotbarLayout l;
    hud_hotbar_layout(hud, count, (float)w, (float)h, &l, reserve);
    float s = l.s;
    hud_begin_2d(w, h);
    for (int j = 0; j < count; j++) {
        // slot_pop holds linear progress and the easing is applied only for drawing. Slots beyond
        // HUD_POP_SLOTS have no stored progress and jump straight between lowered and raised.
        float e = j < HUD_POP_SLOTS ? hud_ease(hud->slot_pop[j]) : (slots[j].selected ? 1.0f : 0.0f);
        hud_draw_slot(hud, &slots[j], w, h, l.x0 + j * l.step, l.y0 - l.pop * e, l.slot, 40 * s, 6 * s, 1.2f * s, e);
    }
    hud_end_2d();
}

// Sets only the target; hud_draw_hotbar then moves more_anim towards it over 0.28 s.
void hud_set_more_open(Hud *hud, bool open)
{
    if (hud) hud->more_open = open ? 1 : 0;
}

bool hud_more_open(const Hud *hud) { return hud && hud->more_open; }

void hud_draw_slots(Hud *hud, const HotbarSlot *slots, int count, int visible, int w, int h, float reserve)
{
    // The test is on more_anim rather than more_open, so a panel that has been closed is still
    // drawn while it fades out.
    if (!hud || !hud->ready || !slots || hud->more_anim <= 0.01f || count < 1 || visible < 1) return;
    MorePanelLayout p;
    hud_more_panel_layout(hud, count, visible, (float)w, (float)h, reserve, &p);
    if (p.e <= 0.01f) return;
    float s = hud_ui_scale(hud);
    hud_begin_2d(w, h);
    hud_draw_nine_slice(hud, hud->icons[HUD_ICON_DARK], w, h, p.rect.x, p.rect.y, p.rect.w, p.rect.h, 8 * s, 0.92f * p.e, 1.0f / 11);
    for (int i = 0; i < count; i++) {
        HotbarSlot item = slots[i];
        // The unset alpha must become 1 before it is multiplied by the panel's own fade. A product
        // of 0 would be read by slot_alpha as opaque, and the slot would stand out in a half-faded
        // panel.
        item.alpha = (slots[i].alpha > 0 ? slots[i].alpha : 1.0f) * p.e;
        // Items fill a row from left to right and further rows stack upwards from bottom_y. With 5
        // columns, item 7 lands in column 2 of the second row from the bottom. The column count
        // must be at least 1, as it is a divisor.
        float x = p.x0 + (i % p.columns) * p.col_step, y = p.bottom_y - (i / p.columns) * p.row_step;
        if (item.selected) y -= 8 * s * p.e;
        hud_draw_slot(hud, &item, w, h, x, y, 64 * s, 40 * s, 6 * s, 1.2f * s, item.selected ? p.e : 0.0f);
    }
    hud_end_2d();
}

// Here x and y are the centre of the slot, not its top left corner as in hud_draw_slot. The slot
// is drawn 8% larger than in the bar, slightly transparent and with full emphasis.
void hud_draw_dragged_slot(Hud *hud, const HotbarSlot *slot, int visible, int w, int h, float x, float y, float reserve)
{
    if (!hud || !hud->ready || !slot) return;
    float s = hud_ui_scale(hud), size = 64 * s * 1.08f;
    HotbarSlot d = *slot;
    d.alpha = slot->alpha > 0 ? 0.92f * slot->alpha : 0.92f;
    // Cleared on the local copy only, so the slot in the bar keeps its cooldown while the dragged
    // image shows none.
    d.cooldown = 0;
    hud_begin_2d(w, h);
    hud_draw_slot(hud, &d, w, h, x - size / 2, y - size / 2, size, 40 * s * 1.08f, 6 * s, 1.2f * s, 1);
    hud_end_2d();
}

float hud_cooldown_width(const Hud *hud, int count)
{
    float s = hud_ui_scale(hud);
    // The width follows the row of slots, 64 * s each with gaps of 6 * s, within fixed limits. One
    // slot gives 64 * s, raised to 100 * s; three give 204 * s; four would give 274 * s and are
    // cut to 220 * s.
    return std::clamp((count - 1) * 6 * s + count * 64 * s, 100 * s, 220 * s);
}

void hud_draw_cooldown(Hud *hud, int count, int w, int h, float fraction, float reserve)
{
    if (!hud || !hud->ready || count < 1) return;
    float f = std::clamp(fraction, 0.0f, 1.0f), s = hud_ui_scale(hud);
    HotbarLayout l;
    hud_hotbar_layout(hud, count, (float)w, (float)h, &l, reserve);
    // The bar is 12 * s high and starts 20 * s above the slots' resting top edge, which leaves a
    // gap of 8 * s.
    float bw = hud_cooldown_width(hud, count), x = (w - bw) / 2, top = l.y0 - 20 * s;
    hud_begin_2d(w, h);
    hud_draw_nine_slice(hud, hud->icons[HUD_ICON_DARK], w, h, x, top, bw, 12 * s, 5 * s, 1, 1.0f / 11);
    float fill = (bw - 6 * s) * f;
    // The colour runs from green when full (0.60, 0.90, 0.27) to orange when nearly empty (0.95,
    // 0.55, 0.12). A fill of half a pixel or less is left out.
    if (fill > 0.5f) hud_draw_pill(hud, w, h, x + 3 * s, top + 3 * s, fill, 6 * s, 0.95f - 0.35f * f, 0.55f + 0.35f * f, 0.12f + 0.15f * f, 0.95f);
    hud_end_2d();
}

// ---- gamepad crosshair ----------------------------------------------------------------------

void hud_draw_crosshair(Hud *hud, int w, int h)
{
    if (!hud || !hud->ready || !hud->white_texture) return;
    float s = hud_ui_scale(hud), cx = w / 2.0f, cy = h / 2.0f, len = 6 * s, thick = 2 * s;
    const float uv[4] = {0, 0, 1, 1};
    // Each arm reaches from 4 * s to 10 * s from the centre, leaving the middle open so that the
    // target stays visible.
    const float bars[4][4] = {{cx - 10 * s, cy - thick / 2, len, thick}, {cx + 4 * s, cy - thick / 2, len, thick},
                              {cx - thick / 2, cy - 10 * s, thick, len}, {cx - thick / 2, cy + 4 * s, thick, len}};
    hud_begin_2d(w, h);
    for (const float *b : bars) hud_draw_image(hud, hud->white_texture, w, h, b[0], b[1], b[2], b[3], uv, 1, 1, 1, 0.9f);
    hud_end_2d();
}

// ---- health ---------------------------------------------------------------------------------

int hud_health_color(float value) { return value < 30 ? 0 : (value < 60 ? 1 : 2); }

void hud_draw_health(Hud *hud, float value, float maximum, int w, int h, float anchor_x, float anchor_y)
{
    if (!hud || !hud->ready || value >= 100) return;
    float s = hud_ui_scale(hud), bw = 120 * s, bh = 16 * s, x, y;
    // A negative anchor_x means no anchor and puts the bar in the top right corner. Otherwise its
    // right edge sits 8 * s left of the anchor, but the bar never starts closer than 10 * s to the
    // left edge of the screen.
    if (anchor_x >= 0) {
        x = std::max(10 * s, anchor_x - 8 * s - bw);
        y = anchor_y < 0 ? 10 * s : anchor_y;
    } else {
        x = w - 130 * s, y = 10 * s;
    }
    hud_begin_2d(w, h);
    hud_draw_nine_slice(hud, hud->icons[HUD_ICON_DARK], w, h, x, y, bw, bh, 6 * s, 1, 1.0f / 11);
    // A maximum of zero or less gives an empty bar instead of a division by zero. The full fill of
    // 112 * s is the bar's 120 * s less a margin of 4 * s on each side.
    float share = maximum > 0 ? std::clamp(value / maximum, 0.0f, 1.0f) : 0.0f, fill = share * 112 * s;
    static const float kColors[3][3] = {{0.9f, 0.2f, 0.1f}, {0.9f, 0.7f, 0.1f}, {0.2f, 0.8f, 0.2f}};
    const float *c = kColors[hud_health_color(value)];
    if (fill > 0.5f) hud_draw_pill(hud, w, h, x + 4 * s, y + 4 * s, fill, 8 * s, c[0], c[1], c[2], 0.95f);
    char text[32];
    std::snprintf(text, sizeof text, "%d/%d", (int)value, (int)maximum);
    float ts = 7.6f * s, tw = text_measure_width(text, ts);
    hud_text(text, w, h, x + (bw - tw) / 2, y + (bh - ts) / 2, ts, 1, 1, 1, 1, 0.6f);
    hud_end_2d();
}

// ---- centre messages ------------------------------------------------------------------------

void hud_draw_center_message(Hud *hud, const char *text, int w, int h, float cx, float cy, float f, float alpha, float offset)
{
    if (!hud || !hud->ready || !text || !text[0] || alpha <= 0.01f) return;
    float s = hud_ui_scale(hud), size = 8 * f, step = size + 4 * s;
    char lines[6][HUD_LINE_BYTES];
    int n = hud_wrap_text(text, lines, 6, 0.7f * w, size);
    float widest = 0;
    for (int i = 0; i < n; i++) widest = std::max(widest, text_measure_width(lines[i], size));
    // The gap after the last line is taken off again, leaving 10 * s of padding above and below.
    // With s and f at 1, two lines give 2 * 12 + 20 - 4 = 40 pixels.
    float bw = widest + 36 * s, bh = n * step + 20 * s - 4 * s, top = cy + offset - bh / 2;
    hud_begin_2d(w, h);
    hud_draw_nine_slice(hud, hud->icons[HUD_ICON_DARK], w, h, cx - bw / 2, top, bw, bh, 10 * s, 0.92f * alpha, 1.0f / 11);
    for (int i = 0; i < n; i++) {
        float lw = text_measure_width(lines[i], size);
        hud_text(lines[i], w, h, cx - lw / 2, top + 10 * s + i * step, size, 1, 1, 1, alpha, 0.55f * alpha);
    }
    hud_end_2d();
}

// The one shared message state, which hud_notify, hud_notify_at_once and hud_set_text write to.
// The functions that take a pointer work on any state.
HudMessageState *hud_messages() { return &g_hud_hotbar.messages; }

// Alpha and offset are left as they are, so a notice that replaces a visible one carries on from
// its current fade, even if that one was leaving. A null text stores an empty notice, which the
// step function treats as none.
void hud_message_notify(HudMessageState *m, const char *text, float seconds)
{
    if (!m) return;
    utf8_copy(m->notice, sizeof m->notice, text ? text : "", text ? (int)std::strlen(text) : 0);
    m->notice_time = seconds > 0 ? seconds : 3.0f;
    m->notice_leaving = 0;
}

void hud_message_set_line(HudMessageState *m, const char *text, float seconds)
{
    if (!m) return;
    // A line replacing one that is mostly visible stays fully visible; any other fades in.
    bool showing = m->line[0] && m->line_alpha > 0.5f;
    // This copy overwrites the old line, so whether one was showing has to be worked out before
    // it.
    utf8_copy(m->line, sizeof m->line, text ? text : "", text ? (int)std::strlen(text) : 0);
    // A time of -1 marks a line without a limit, because hud_messages_step counts down positive
    // times only.
    m->line_time = seconds > 0 ? seconds : -1.0f;
    m->line_leaving = 0;
    m->line_alpha = showing ? 1.0f : 0.0f;
}

void hud_notify(const char *text, float seconds)
{
    if (!text) return;
    // Infinity would pass the greater-than-zero test in hud_message_notify and never run out, so
    // it is replaced by 3 s here.
    hud_message_notify(hud_messages(), text, std::isfinite(seconds) ? seconds : 3.0f);
}

void hud_notify_at_once(const char *text, float seconds)
{
    if (!text) return;
    hud_notify(text, seconds);
    HudMessageState *m = hud_messages();   // no fade-in, no slide
    m->notice_alpha = 1, m->notice_offset = 0;
}

void hud_set_text(const char *text, float seconds)
{
    // Negative or not a number: 8 s; 0 keeps the line until it is replaced. A script's line shows at once.
    HudMessageState *m = hud_messages();
    hud_message_set_line(m, text ? text : "", !std::isfinite(seconds) || seconds < 0.0f ? 8.0f : seconds);
    // Must follow hud_message_set_line, which sets alpha to 0 when no line was clearly visible
    // before.
    m->line_alpha = 1.0f;
}

// Only starts the fade. The texts stay in place until hud_messages_step has brought their alpha to
// 0, so that they can still be drawn on the way out.
void hud_message_hide(HudMessageState *m)
{
    if (!m) return;
    if (m->notice[0]) m->notice_leaving = 1;
    if (m->line[0]) m->line_leaving = 1;
}

// Advances both messages by dt seconds. A non-empty text marks a message as active, and the text
// is erased only when its fade-out ends.
void hud_messages_step(HudMessageState *m, float dt)
{
    if (!m) return;
    if (m->notice[0]) {
        if (m->notice_leaving) {
            // The fade-out takes 0.28 s from full alpha, during which the offset grows by about 10
            // pixels.
            m->notice_alpha -= dt / 0.28f;
            m->notice_offset += 36 * dt;
            if (m->notice_alpha <= 0) m->notice[0] = '\0', m->notice_leaving = 0, m->notice_alpha = m->notice_offset = 0;
        } else {
            m->notice_alpha = std::min(1.0f, m->notice_alpha + dt / 0.22f);
            // Exponential decay gives the same movement at any frame rate: after 0.1 s about 37%
            // of the offset is left.
            m->notice_offset *= std::exp(-10 * dt);
            // The countdown also runs during the fade-in, so a 3 s notice includes its first 0.22
            // s. The first test keeps a time of 0 from starting the fade-out.
            if (m->notice_time > 0 && (m->notice_time -= dt) <= 0) m->notice_time = 0, m->notice_leaving = 1;
        }
    }
    if (m->line[0]) {
        if (m->line_leaving) {
            m->line_alpha -= 4 * dt;
            if (m->line_alpha <= 0) m->line[0] = '\0', m->line_leaving = 0, m->line_alpha = 0;
        } else {
            m->line_alpha = std::min(1.0f, m->line_alpha + dt / 0.2f);
            if (m->line_time > 0 && (m->line_time -= dt) <= 0) m->line_time = 0, m->line_leaving = 1;
        }
    }
}

void hud_messages_clear(HudMessageState *m)
{
    if (m) *m = HudMessageState{};
}

// ---- music widget ---------------------------------------------------------------------------

MusicWidgetState *music_widget() { return &g_hud_hotbar.music; }

void music_widget_clear(MusicWidgetState *m)
{
    if (m) *m = MusicWidgetState{};
}

// Handles a track change first and then advances the resulting state, so a new track begins to
// fade in within the same call. A changed title is noticed only when the changes counter differs
// from the last one seen.
void music_widget_step(MusicWidgetState *m, const char *title, const char *artist, uint32_t changes, float dt, float s)
{
    if (!m) return;
    title = title ? title : "", artist = artist ? artist : "";
    if (changes != m->last_changes) {
        m->last_changes = changes;
        bool live = m->title[0] && m->alpha > 0.01f &&
                    (m->state == MUSIC_FADING_IN || m->state == MUSIC_SHOWN || m->state == MUSIC_SWITCHING);
        if (title[0]) {
            if (live) {
                // A counter change that brings the same title and artist leaves the widget alone
                // instead of fading it out and in again.
                if (std::strcmp(title, m->title) != 0 || std::strcmp(artist, m->artist) != 0) {
                    // The new track waits here while the old text fades out. If another one
                    // arrives meanwhile, it replaces the waiting track and the fade continues.
                    std::snprintf(m->next_title, sizeof m->next_title, "%s", title);
                    std::snprintf(m->next_artist, sizeof m->next_artist, "%s", artist);
                    m->state = MUSIC_SWITCHING;
                }
            } else {
                // With nothing on screen, or a widget already hiding, the text can be replaced
                // directly. It then starts invisible and 28 * s below its place.
                std::snprintf(m->title, sizeof m->title, "%s", title);
                std::snprintf(m->artist, sizeof m->artist, "%s", artist);
                m->state = MUSIC_FADING_IN;
                m->slide = 1;
                m->offset = 28 * s;
                m->alpha = 0;
            }
        } else if (m->title[0] && m->state != MUSIC_HIDING) {
            // The waiting track is dropped too, so a stop in the middle of a switch does not bring
            // up a title afterwards.
            m->next_title[0] = m->next_artist[0] = '\0';
            m->state = MUSIC_HIDING;
        }
    }
    switch (m->state) {
    case MUSIC_FADING_IN:
        m->alpha = std::min(1.0f, m->alpha + dt / 0.28f);
        if (m->slide) m->offset *= std::exp(-10 * dt);
        // Both the fade and the slide must finish. With s at 1 the offset needs about 0.4 s to
        // fall from 28 to under 0.5 pixels, longer than the 0.28 s fade.
        if (m->alpha >= 0.999f && (!m->slide || m->offset < 0.5f)) m->state = MUSIC_SHOWN, m->alpha = 1, m->offset = 0;
        break;
    case MUSIC_SWITCHING:
        m->alpha -= dt / 0.22f;
        if (m->alpha <= 0) {
            m->alpha = 0;
            // Copies the whole buffer by the size of the destination, so title and next_title,
            // like the two artist fields, must have the same size.
            std::memcpy(m->title, m->next_title, sizeof m->title);
            std::memcpy(m->artist, m->next_artist, sizeof m->artist);
            m->next_title[0] = m->next_artist[0] = '\0';
            m->state = m->title[0] ? MUSIC_FADING_IN : MUSIC_NONE;
            // Without the slide, the next track fades in where the previous one stood.
            m->slide = 0, m->offset = 0;
        }
        break;
    case MUSIC_HIDING:
        m->alpha -= dt / 0.28f;
        m->offset += 36 * s * dt;
        if (m->alpha <= 0) m->alpha = m->offset = 0, m->title[0] = m->artist[0] = '\0', m->state = MUSIC_NONE;
        break;
    // A shown widget has no timer; it stays until the counter reports a change.
    default: break;
    }
}

void hud_draw_music_widget(Hud *hud, const char *title, const char *artist, const float *levels, int count, int w, float alpha,
                           float offset, float f, int h)
{
    if (!hud || !hud->ready || !title || !title[0] || alpha <= 0.01f) return;
    float s = hud_ui_scale(hud), k = std::clamp(f, 0.4f, 1.5f) * s;
    bool has_artist = artist && artist[0];
    // With an artist the block is a 15 * k title, a gap of 3 * k and a 12 * k artist line, which
    // is why the artist is drawn 18 * k below the title.
    float block = has_artist ? 30 * k : 15 * k;
    float icon = hud->music_icon ? std::max(22 * k, block) : 0;
    int bars = levels ? std::min(count, 8) : 0;
    // Bars are 3.5 * k wide with gaps of 2 * k, matching the 5.5 * k spacing used when drawing.
    // Eight bars take 42 * k.
    float bars_w = bars > 0 ? bars * 3.5f * k + (bars - 1) * 2 * k : 0;
    float text_w = std::max(text_measure_width(title, 15 * k), has_artist ? text_measure_width(artist, 12 * k) : 0.0f);
    float content = text_w + (icon > 0 ? icon + 10 * k : 0) + (bars > 0 ? bars_w + 12 * k : 0);
    float pw = std::max(140 * k, content + 28 * k), ph = 20 * k + std::max(block, icon);
    // A positive offset moves the panel down, towards the lower edge of the screen.
    float x = (w - pw) / 2, y = h - ph - 16 * s + offset;
    hud_begin_2d(w, h);
    hud_draw_nine_slice(hud, hud->icons[HUD_ICON_DARK], w, h, x, y, pw, ph, 8 * k, 0.92f * alpha, 1.0f / 11);
    float tx = x + 14 * k;
    if (icon > 0) {
        hud_draw_quad(hud, hud->music_icon, w, h, x + 14 * k, y + (ph - icon) / 2, icon, icon, 1, 1, 1, alpha, 0);
        tx += icon + 10 * k;
    }
    float ty = y + (ph - block) / 2;
    hud_text(title, w, h, tx, ty, 15 * k, 1, 1, 1, alpha, 0.55f * alpha);
    if (has_artist) hud_text(artist, w, h, tx, ty + 18 * k, 12 * k, 0.75f, 0.75f, 0.78f, alpha, 0.55f * alpha);
    // Each bar gets 3 * k added to its height, so that amount is taken off the range here. A
    // silent bar remains a short stub and the loudest one just fills the inner height.
    float full = std::max(12 * k, ph - 20 * k) - 3 * k, bx = x + pw - 14 * k - bars_w, mid = y + ph / 2;
    for (int i = 0; i < bars; i++) {
        float bh = std::clamp(levels[i], 0.0f, 1.0f) * full + 3 * k;
        hud_draw_quad(hud, hud->white_texture, w, h, bx + i * 5.5f * k, mid - bh / 2, 3.5f * k, bh, 1, 1, 1, 0.95f * alpha, 0);
    }
    hud_end_2d();
}
