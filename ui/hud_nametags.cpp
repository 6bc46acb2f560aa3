// Name tags over other players' avatars (badges and name in its colour with a
// black outline, shrinking with distance, registering hit rectangles) and
// speech bubbles of recent chat lines, stacked above the speaker.
#include "ui/hud.h"

#include "ui/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Takes a world point through the view and projection matrices, both stored column by column, to
// pixels with y pointing down. On false the outputs are untouched; sx and sy must not be null,
// while depth may be.
bool hud_project(const float view[16], const float proj[16], float x, float y, float z, int w, int h, float limit, float *sx,
                 float *sy, float *depth)
{
    if (!view || !proj) return false;
    float e[4], c[4], p[4] = {x, y, z, 1};
    for (int r = 0; r < 4; r++) e[r] = view[r] * p[0] + view[4 + r] * p[1] + view[8 + r] * p[2] + view[12 + r] * p[3];
    for (int r = 0; r < 4; r++) c[r] = proj[r] * e[0] + proj[4 + r] * e[1] + proj[8 + r] * e[2] + proj[12 + r] * e[3];
    // A value of zero or less lies behind the camera, where the division would mirror the point
    // onto the screen. The limit is the greatest depth at which the caller still wants to draw.
    if (c[3] <= 0 || c[3] > limit) return false;
    float nx = c[0] / c[3], ny = c[1] / c[3];
    // Points up to 20% beyond the edge are accepted, so a tag or bubble whose anchor has just left
    // the screen does not vanish at once.
    if (nx < -1.2f || nx > 1.2f || ny < -1.2f || ny > 1.2f) return false;
    *sx = w * (nx + 1) / 2;
    *sy = h * (1 - ny) / 2;
    if (depth) *depth = c[3];
    return true;
}

float hud_tag_unit(const Hud *hud, float depth)
{
    // Constant up to depth 5, then inversely proportional. The two parts meet at 3, and depth 10
    // gives 1.5.
    float k = depth <= 5 ? 3.0f : 15.0f / depth;
    return hud && hud->ui_scale > 0.1f ? k * hud->ui_scale : k;
}

void hud_draw_name_tag(Hud *hud, const char *name, uint8_t badges, int32_t user_id, const float view[16], const float proj[16],
                       float x, float y, float z, int w, int h)
{
    float r, g, b;
    hud_name_color(hud, name, &r, &g, &b);
    hud_draw_name_tag_projected(hud, name, badges, user_id, view, proj, x, y, z, w, h, r, g, b);
}

void hud_draw_name_tag_projected(Hud *hud, const char *name, uint8_t badges, int32_t user_id, const float view[16],
                                 const float proj[16], float x, float y, float z, int w, int h, float r, float g, float b)
{
    if (!hud || !hud->ready || !name || !name[0]) return;
    float sx, sy, depth;
    if (!hud_project(view, proj, x, y, z, w, h, 20, &sx, &sy, &depth)) return;
    float k = hud_tag_unit(hud, depth), size = 8 * k, name_w = text_measure_width(name, size);
    uint32_t icons[7];
    int n = hud_badge_icons(hud, user_id, badges, icons);
    // Badges are 10 * k wide with gaps of 2.5 * k, plus 4 * k before the name; two of them take
    // 26.5 * k.
    float block = n > 0 ? (n - 1) * 2.5f * k + n * 10 * k + 4 * k : 0;
    float total = block + name_w, x0 = sx - total / 2, top = sy - 8 * k;
    // When the table is full the tag is still drawn, but hud_name_tag_at cannot find it.
    if (hud->tag_count < HUD_TAGS) {
        int i = hud->tag_count++;
        utf8_copy(hud->tag_names[i], HUD_NAME_BYTES, name, (int)std::strlen(name));
        hud->tag_x0[i] = x0 - 4 * k, hud->tag_y0[i] = top - 4 * k;
        hud->tag_x1[i] = x0 + total + 4 * k, hud->tag_y1[i] = top + 10 * k + 4 * k;
    }
    hud_begin_2d(w, h);
    for (int i = 0; i < n; i++) hud_draw_badge_icon(hud, icons[i], w, h, x0 + i * 12.5f * k, top + (8 * k - 10 * k) / 2, 10 * k);
    float nx = x0 + block;
    static const int kOutline[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    // Eight black copies shifted by one pixel form the outline, so the coloured name must be drawn
    // after them.
    for (const auto &o : kOutline) hud_text_draw(name, w, h, nx + o[0], top + o[1], size, 0, 0, 0, 0.92f);
    hud_text_draw(name, w, h, nx, top, size, r, g, b, 1);
    hud_end_2d();
}

// Has to run before each frame's tags are drawn. Otherwise old rectangles stay active and fill the
// table until new tags no longer register.
void hud_reset_hover(Hud *hud)
{
    if (hud) hud->tag_count = 0;
}

int hud_name_tag_at(const Hud *hud, float x, float y, char *name, int size)
{
    if (!hud) return -1;
    // Searches from the last tag drawn to the first, so where tags overlap the one on top wins.
    // The returned index holds only until the next hud_reset_hover.
    for (int i = std::min(hud->tag_count, HUD_TAGS) - 1; i >= 0; i--) {
        if (x < hud->tag_x0[i] || x > hud->tag_x1[i] || y < hud->tag_y0[i] || y > hud->tag_y1[i]) continue;
        if (name && size > 0) utf8_copy(name, size, hud->tag_names[i], (int)std::strlen(hud->tag_names[i]));
        return i;
    }
    return -1;
}

// Returns the height taken up, for the caller to add to stack before drawing the next bubble
// above. A bubble that is not drawn returns 0 and leaves no gap.
float hud_draw_bubble(Hud *hud, const char *text, const float view[16], const float proj[16], int w, int h, float x, float y,
                      float z, float stack, float grow, float age, bool newest)
{
    if (!hud || !hud->ready || !text || !text[0] || !hud->icons[HUD_ICON_BUBBLE]) return 0;
    if (grow < 0.01f) grow = std::min(age / 0.28f, 1.0f);
    float a = std::min(grow, 1.0f), m = 1;
    // The bubble fades during its fifth second: at age 4.25 its alpha is multiplied by 0.75, and
    // from age 5 it is gone.
    if (age > 4) m = std::max(0.0f, 5 - age), a *= m;
    if (a <= 0.01f) return 0;
    // Smooths the start and end of the movement; an alpha of 0.25 gives about 0.16.
    float e = a >= 1 ? 1 : a * a * (3 - 2 * a);
    float sx, sy, depth;
    if (!hud_project(view, proj, x, y, z, w, h, 25, &sx, &sy, &depth)) return 0;
    float D = depth <= 5 ? 1.0f : 5 / depth, S = hud->ui_scale > 0.1f ? D * hud->ui_scale : D;
    float size = 40 * S, gap = 2 * S, padx = 14 * S, pady = 6 * S;
    static char lines[16][HUD_LINE_BYTES];
    // Lines may take 45% of the screen width, but no more than 18 and no less than 4 times the
    // text size. At width 1000 and size 40 that is 450 pixels.
    float wrap = std::max(4 * size, std::min(w * 0.45f, 18 * size));
    int n = hud_wrap_text(text, lines, 16, wrap, size);
    float widest = 0;
    for (int i = 0; i < n; i++) widest = std::max(widest, text_measure_width(lines[i], size));
    float bw = 2 * padx + widest, bh = (n - 1) * gap + n * size + 2 * pady;
    float rise = (1 - e) * 14 * S - (m < 1 ? (1 - m) * 12 * S : 0);
    float bx = sx - bw / 2, by = sy - stack + rise - bh - 5 * D;
    hud_begin_2d(w, h);
    float corner = std::max(4.0f, std::min({0.35f * bw, 0.35f * bh, 12 * S}));
    hud_draw_nine_slice(hud, hud->icons[HUD_ICON_BUBBLE], w, h, bx, by, bw, bh, corner, a, 5.0f / 56);
    bool tail = newest && hud->icons[HUD_ICON_BUBBLE_TAIL];
    if (tail) hud_draw_quad(hud, hud->icons[HUD_ICON_BUBBLE_TAIL], w, h, sx - 25 * S, by + bh - 5 * D, 50 * S, 25 * S, 1, 1, 1, a, 0);
    for (int i = 0; i < n; i++) hud_text_draw(lines[i], w, h, bx + padx, by + pady - 4 * D + i * (gap + size), size, 0, 0, 0, a);
    hud_end_2d();
    // Scaling by e lets the bubbles above move up gradually as this one grows, and sink back as it
    // fades.
    return (bh + 4 * S + 0.55f * (tail ? 25 * S : 0)) * e;
}
