// Hotbar geometry: the bar of slots centred along the bottom edge, the pop-up
// of the selected slot, the More panel rising above the More button and the
// music widget's height, for drawing and hit tests alike.
#include "ui/hotbar_layout.h"

#include <algorithm>
#include <cmath>

// Lays out the hotbar, its More panel and the music widget's height from the HUD scale and
// animations, so drawing and hit tests can share one set of numbers. The bar is centred and sits
// above the bottom margin, raised by the reserve. The panel layout builds on the bar layout, and
// both hit tests recompute their layout from the arguments, so count, window size and reserve must
// match those used for drawing. At scale 1, nine slots in an 800 pixel window span 624 and start
// at x 88.
void hud_hotbar_layout(const Hud *hud, int count, float w, float h, HotbarLayout *out, float reserve)
{
    float s = hud_ui_scale(hud);
    int n = std::max(count, 1);
    HotbarLayout l;
    l.s = s;
    l.slot = 64 * s;
    l.gap = 6 * s;
    l.step = l.slot + l.gap;
    l.label_size = 8 * 1.2f * s;
    l.slot_h = l.slot + l.label_size + 4 * s;
    l.margin = 10 * s;
    l.pop = 16 * s;
    l.x0 = (w - ((n - 1) * l.gap + n * l.slot)) / 2;
    l.y0 = h - l.margin - l.slot_h - std::max(0.0f, reserve);
    l.count = n;
    *out = l;
}

// The pop of slot j: animated for the first slots, at rest beyond them.
static float slot_pop(const Hud *hud, int j) { return hud && j < HUD_POP_SLOTS ? hud_ease(hud->slot_pop[j]) : 0.0f; }

int hud_hotbar_slot_at(const Hud *hud, int count, float w, float h, float x, float y, float reserve)
{
    if (count < 1) return 0;
    HotbarLayout l;
    hud_hotbar_layout(hud, count, w, h, &l, reserve);
    float s = l.s;
    // Quick reject: 26 is the full 16 pop plus the 10 margin, so a fully raised slot is still
    // reachable.
    if (y < l.y0 - 26 * s || y > l.y0 + 74 * s) return 0;
    for (int j = 0; j < count; j++) {
        float left = l.x0 + j * l.step, top = l.y0 - l.pop * slot_pop(hud, j);
        // The 3.5 margins exceed half the gap of 6, so neighbours overlap slightly and the left
        // slot wins.
        if (x >= left - 3.5f * s && x <= left + l.slot + 3.5f * s && y >= top - 10 * s && y <= top + 74 * s) return j + 1;
    }
    return 0;
}

void hud_more_panel_layout(const Hud *hud, int count, int visible, float w, float h, float reserve, MorePanelLayout *out)
{
    HotbarLayout l;
    int v = std::max(visible, 1);
    hud_hotbar_layout(hud, v, w, h, &l, reserve);
    float s = l.s;
    MorePanelLayout p;
    p.e = hud ? hud_ease(hud->more_anim) : 0.0f;
    p.columns = v;
    // Rounds up: 7 items in 3 columns give 9 / 3 = 3 rows.
    p.rows = count > 0 ? (count + v - 1) / v : 0;
    p.col_step = l.step;
    p.row_step = l.slot_h + 6 * s;
    p.x0 = l.x0;
    // Row 0 is the bottom one and starts 16 s lower, rising into place as the panel opens.
    p.bottom_y = l.y0 - l.pop * slot_pop(hud, v - 1) - 46 * s - l.slot_h + 16 * s * (1 - p.e);
    float top = p.bottom_y - (p.rows - 1) * p.row_step;
    float m = 8 * s;
    p.rect = {p.x0 - m, top - m, (v - 1) * p.col_step + l.slot + 2 * m, p.bottom_y + l.slot_h - top + 2 * m};
    *out = p;
}

int hud_more_slot_at(const Hud *hud, int count, int visible, float w, float h, float x, float y, float reserve)
{
    if (!hud || count < 1 || visible < 1) return 0;
    // A closing panel keeps taking hits until its animation falls to 0.4.
    if (hud->more_anim <= 0.4f && !hud->more_open) return 0;
    MorePanelLayout p;
    hud_more_panel_layout(hud, count, visible, w, h, reserve, &p);
    float s = hud_ui_scale(hud), slot = 64 * s;
    for (int n = 0; n < count; n++) {
        float left = p.x0 + (n % p.columns) * p.col_step, top = p.bottom_y - (n / p.columns) * p.row_step;
        if (x >= left - 3.5f * s && x <= left + slot + 3.5f * s && y >= top - 10 * s && y <= top + slot + 10 * s) return n + 1;
    }
    float m = 10 * s;
    const HudRect &r = p.rect;
    if (x >= r.x - m && x <= r.x + r.w + m && y >= r.y - m && y <= r.y + r.h + m) return -1;
    return 0;
}

float hud_music_widget_height(const Hud *hud, float factor)
{
    float s = hud_ui_scale(hud);
    float e = std::clamp(factor, 0.4f, 1.5f) * s;
    return 50 * e + 16 * s;
}

float hud_music_reserve(const Hud *hud, float show)
{
    // Written as a negation so that NaN also reserves nothing.
    if (!(show > 0.01f)) return 0.0f;
    // At scale 1 and full show this is 8 + 50 + 16 = 74 pixels.
    return (8 * hud_ui_scale(hud) + hud_music_widget_height(hud, 1)) * show;
}
