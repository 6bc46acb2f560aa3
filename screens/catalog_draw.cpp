// Catalog screen: every draw lays the screen out from the window size (scale,
// compact mode, tabs, grid, item view), draws it, and keeps the rectangles in
// the record for the press, release and wheel handlers; the item view's 3D
// preview with its flip and orbit camera goes through the avatar preview.
#include "screens/catalog.h"

#include "avatar/avatar.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "ui/batch2d.h"
#include "ui/draw2d.h"
#include "ui/text.h"
#include "ui/theme.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const char *const kCategoryLabels[CATALOG_CATEGORIES] = {"All", "Shirts", "Pants", "Heads", "Hats", "Packages", "Gears"};
const char *const kSortLabels[CATALOG_SORTS] = {"Recommended", "Newest", "Popular"};
const char *const kListLabels[CATALOG_LIST_TABS] = {"Limiteds", "Mods", "Creators"};
// Serves both as the length of a flip and as the shortest time between the starts of two flips.
constexpr float kFlipSeconds = 0.55f;

// The left and top edges count as inside, the right and bottom do not, so touching rectangles
// never both claim a point. A rectangle still at zero size contains nothing.
bool inside(const float r[4], float x, float y) { return x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3]; }
bool inside(float rx, float ry, float rw, float rh, float x, float y) { return x >= rx && x < rx + rw && y >= ry && y < ry + rh; }
void set4(float r[4], float x, float y, float w, float h) { r[0] = x, r[1] = y, r[2] = w, r[3] = h; }
// Until a layout has run the scale may still be zero; the value is then used unscaled, so a drag
// threshold does not shrink to nothing.
float sx(const CatalogScreen *s, float v) { return s->scale <= 0.1f ? v : v * s->scale; }

// Angular difference wrapped into (-180, 180].
float wrap180(float a)
{
    // fmod keeps the sign of its argument, which leaves a value between -360 and 360, and one
    // correction is enough: 350 becomes -10, and -180 becomes 180.
    a = std::fmod(a, 360.0f);
    if (a <= -180) a += 360;
    if (a > 180) a -= 360;
    return a;
}

const CatalogItem *item_of_view(const CatalogScreen *s) { return &s->selected; }

// The selected item's picture is its list entry's (the list owns the textures).
uint32_t thumbnail_of(const CatalogScreen *s, const CatalogItem *it)
{
    // The selected item is a copy taken at the click, so a thumbnail that arrives later is found
    // only by looking up its id here. Returns 0 when the list has no such item or its texture is
    // not there yet.
    for (int i = 0; i < s->item_count; i++)
        if (s->items[i].id == it->id && s->items[i].thumbnail) return s->items[i].thumbnail;
    return 0;
}

bool is_type(const char *t, const char *name) { return std::strcmp(t, name) == 0; }

void label_in(const char *text, float x, float y, float w, float h, float size, const float *c)
{
    float tw = text_measure_width(text, size);
    // Centred both ways, then raised by a tenth of the text size.
    ui_draw_text(text, x + (w - tw) * 0.5f, y + (h - size) * 0.5f - size * 0.1f, size, c[0], c[1], c[2], 1);
}

// Card i's rectangle in window pixels (before clipping).
void card_rect(const CatalogScreen *s, int i, float out[4])
{
    // Needs the columns and card sizes of catalog_layout, which keeps columns at 2 or more, so the
    // division is sound. At scale 1 outside compact mode a row is 86 + 10 + 32 = 128 high, so with
    // 8 columns card 9 lies 96 right of and 128 below the grid's corner, less the scroll.
    int col = i % s->columns, row = i / s->columns;
    float rh = s->card_w + s->card_gap + s->card_text_h;
    set4(out, s->grid[0] + col * (s->card_w + s->card_gap), s->grid[1] + row * rh - s->scroll, s->card_w,
         s->card_w + s->card_text_h);
}

} // namespace

float catalog_scale(int width, int height)
{
    // The tighter side decides: 1920 x 1080 gives min(1.54, 1.75) = 1.54. Windows below 1100 x 700
    // stay at 1 and rely on the compact layout or a smaller panel instead of smaller text.
    float s = std::min(height / 700.0f, width / 1100.0f);
    return std::clamp(s, 1.0f, 2.25f);
}

void catalog_text_init() { text_init(); }

void catalog_set_scissor(int width, int height, float x, float y, float w, float h)
{
    int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
    int x1 = x0 + (int)std::ceil(w), y1 = y0 + (int)std::ceil(h);
    // Both edges are clamped, so a rectangle wholly outside the window ends with zero size, not a
    // negative one.
    x0 = std::clamp(x0, 0, width), x1 = std::clamp(x1, 0, width);
    y0 = std::clamp(y0, 0, height), y1 = std::clamp(y1, 0, height);
    // Layout counts y downwards from the top, the clip counts upwards from the bottom, as OpenGL's
    // scissor does. In a window 700 high, a rectangle from y 100 to 300 starts at 400.
    batch2d_clip(x0, height - y1, std::max(0, x1 - x0), std::max(0, y1 - y0));
}

void catalog_view_angles(float x, float y, float z, double height, float *yaw, float *pitch, float *distance)
{
    // Turns an eye position into orbit angles around the point at the given height on the vertical
    // axis. Yaw is 0 on +z and grows towards +x. The eye (3, 3.5, 4) looking at height 3 gives yaw
    // 36.9, pitch 5.7 and distance 5.02.
    double dy = y - height;
    double d = std::sqrt((double)x * x + dy * dy + (double)z * z);
    // An eye almost on the target has no usable direction; a distance of 1 avoids dividing by
    // zero. The clamp below keeps rounding from pushing asin out of its domain.
    if (d < 0.05) d = 1;
    *distance = (float)d;
    *yaw = (float)(std::atan2((double)x, (double)z) * 180.0 / M_PI);
    *pitch = (float)(std::asin(std::clamp(dy / d, -1.0, 1.0)) * 180.0 / M_PI);
}

void catalog_set_view(CatalogScreen *s, float x, float y, float z, double height)
{
    catalog_view_angles(x, y, z, height, &s->front[0], &s->front[1], &s->front[2]);
    // Negating x and z carries the eye to the other side of the vertical axis: same pitch and
    // distance, yaw half a turn away, such as 36.9 and -143.1. catalog_flip moves between these
    // two views.
    catalog_view_angles(-x, y, -z, height, &s->back_view[0], &s->back_view[1], &s->back_view[2]);
    s->yaw = s->front[0], s->pitch = s->front[1], s->distance = s->front[2];
    s->spin = 0;
    s->front_shown = 1;
    s->flipping = 0;
    s->look_height = height;
}

void catalog_preview_preset(CatalogScreen *s, const char *type)
{
    // A null or unlisted type gets the wide view of the last branch. The others aim at a height
    // suited to the part: 3 for shirts, 1 for pants, 4.5 for heads, the head being seen from yaw
    // 90.
    const char *t = type ? type : "";
    if (is_type(t, "shirt") || is_type(t, "tshirt")) catalog_set_view(s, 3, 3.5f, 4, 3);
    else if (is_type(t, "pants")) catalog_set_view(s, 3, 1.5f, 4, 1);
    else if (is_type(t, "head")) catalog_set_view(s, 3, 4.5f, 0, 4.5);
    else catalog_set_view(s, 5, 2.5f, 6, 2.5);
}

void catalog_flip(CatalogScreen *s, double now)
{
    // The time test is needed besides the flag because a press on the preview clears flipping:
    // without it, the click's release would start a new flip from the middle of the old one. The
    // check for last_flip above 0 lets the first flip of a cleared record through at once.
    if (s->flipping || (s->last_flip > 0 && now - s->last_flip < kFlipSeconds)) return;
    s->last_flip = now;
    // After an orbit the camera may stand anywhere, so the flip goes to whichever side is further
    // from the current yaw, not to the opposite of front_shown. A tie goes to the back.
    bool to_back = std::fabs(wrap180(s->yaw - s->front[0])) <= std::fabs(wrap180(s->yaw - s->back_view[0]));
    const float *target = to_back ? s->back_view : s->front;
    s->front_shown = to_back ? 0 : 1;
    // The turn always runs towards smaller yaw. From 36.9 to a back view at -143.1, h is 180 and
    // the end is -143.1; flipping to the front again ends at -323.1, the same direction as 36.9.
    // Yaw therefore keeps falling from flip to flip, which is why the comparison above wraps its
    // differences.
    float h = std::fmod(target[0] - s->yaw, 360.0f);
    if (h < 0) h += 360;
    s->flip_from[0] = s->yaw, s->flip_from[1] = s->pitch, s->flip_from[2] = s->distance;
    s->flip_to[0] = s->yaw - (360 - h), s->flip_to[1] = target[1], s->flip_to[2] = target[2];
    s->flip_elapsed = 0, s->flip_duration = kFlipSeconds;
    s->flipping = 1;
}

void catalog_flip_step(CatalogScreen *s, float frame_time)
{
    if (!s->flipping) return;
    // One step counts for at most 0.05 s, so a slow frame delays the turn and does not jump over
    // it; a negative time adds nothing.
    s->flip_elapsed += std::clamp(frame_time, 0.0f, 0.05f);
    float duration = s->flip_duration <= 0.01f ? kFlipSeconds : s->flip_duration;
    float u = std::min(1.0f, s->flip_elapsed / duration);
    // Speeds up over the first half and slows down over the second: u of 0.25 gives 0.125, 0.5
    // gives 0.5 and 0.75 gives 0.875. At 1 it is exactly 1, so the camera arrives at the target
    // before flipping is cleared.
    float e = u < 0.5f ? 2 * u * u : 1 - 0.5f * (2 - 2 * u) * (2 - 2 * u);
    s->yaw = s->flip_from[0] + (s->flip_to[0] - s->flip_from[0]) * e;
    s->pitch = s->flip_from[1] + (s->flip_to[1] - s->flip_from[1]) * e;
    s->distance = s->flip_from[2] + (s->flip_to[2] - s->flip_from[2]) * e;
    if (u >= 1) s->flipping = 0;
}

void catalog_short_name(const char *name, float width, float size, char *out, size_t cap)
{
    if (cap == 0) return;
    // If the prefix reaches the terminator, neither the character limit nor the buffer cut
    // anything, and the width alone decides whether the name can stay whole. A name over the
    // character limit always gets the dots, even when it would fit.
    size_t whole = (size_t)utf8_prefix(name, CATALOG_NAME_CUT, (int)cap - 1);
    if (!name[whole] && text_measure_width(name, size) <= width) {
        std::memcpy(out, name, whole);
        out[whole] = 0;
        return;
    }
    // the longest prefix of whole characters that fits with "..."
    size_t best = 0, at = 0, chars = 0;
    char buf[256];
    // Grows the name by one whole character at a time and measures it with the dots attached, so
    // the dots never push the result past the width. Stops at the first prefix too wide; when not
    // even one character fits, the result is the dots alone.
    while (name[at] && chars < CATALOG_NAME_CUT && chars < 60) {
        size_t n = (size_t)utf8_decode(name + at, 4, nullptr);
        // The 4 is the three dots and the terminator.
        if (at + n + 4 > sizeof buf || at + n + 4 > cap) break;
        std::memcpy(buf, name, at + n);
        std::memcpy(buf + at + n, "...", 4);
        if (text_measure_width(buf, size) > width) break;
        at += n, chars++, best = at;
    }
    std::memcpy(out, name, best);
    std::memcpy(out + best, "...", 4);
}

// ---- layout ----

void catalog_layout(CatalogScreen *s, int width, int height)
{
    float W = (float)width, H = (float)height;
    // The scale comes first, since nearly all sizes below are multiples of it. The rectangles of
    // both views are computed on every call, and the drawing and pointer code pick theirs by view,
    // so what is clicked matches what was last drawn.
    s->scale = catalog_scale(width, height);
    float k = s->scale;
    s->compact = width < 760 || height < 500;
    bool c = s->compact;
    if (c) set4(s->panel, 0, 0, W, H);
    else {
        // The panel keeps at least 24 unscaled pixels of margin on each side. A 1920 x 1080 window
        // has k = 1.54 and a panel of about 1358 x 987.
        float pw = std::min(W - 48, 880 * k), ph = std::min(H - 48, 640 * k);
        set4(s->panel, (W - pw) * 0.5f, (H - ph) * 0.5f, pw, ph);
    }
    const float px = s->panel[0], py = s->panel[1], pw = s->panel[2], ph = s->panel[3];
    s->header_h = (c ? 56 : 52) * k;
    s->cat_h = (c ? 44 : 36) * k;
    float cat_label = (c ? 16 : 14) * k, cat_pad = (c ? 28 : 22) * k;
    s->list_row_h = (c ? 30 : 26) * k;
    float list_label = (c ? 13 : 12) * k;
    // The tabs are a little lower than their row, which leaves a gap before the grid.
    s->list_h = s->list_row_h - 4 * k;
    float close = (c ? 44 : 28) * k;
    s->card_w = (c ? 96 : 86) * k, s->card_gap = (c ? 12 : 10) * k, s->card_text_h = (c ? 36 : 32) * k;
    set4(s->close, px + pw - 12 * k - close, py + (s->header_h - close) * 0.5f, close, close);

    float x = px + 16 * k, y = py + s->header_h + 8 * k;
    for (int i = 0; i < CATALOG_CATEGORIES; i++) {
        float w = text_measure_width(kCategoryLabels[i], cat_label) + cat_pad;
        // A label that would cross the right margin starts a new row. The first is exempt, since
        // moving it would only leave an empty row. y ends on the last row used, so the list tabs
        // and the grid move down with the number of rows.
        if (i > 0 && x + w > px + pw - 16 * k) x = px + 16 * k, y += s->cat_h + 6 * k;
        s->cat_x[i] = x, s->cat_y[i] = y, s->cat_w[i] = w;
        x += w + 8 * k;
    }
    float list_top = y + s->cat_h + 6 * k;
    x = px + 16 * k;
    for (int i = 0; i < CATALOG_LIST_TABS; i++) {
        s->list_w[i] = text_measure_width(kListLabels[i], list_label) + 16 * k;
        s->list_x[i] = x, s->list_y[i] = list_top;
        x += s->list_w[i] + 6 * k;
    }
    // Outside compact mode the 20 k left below the grid hold the error line, which catalog_draw
    // puts 18 k above the panel's bottom edge.
    float gy = list_top + s->list_row_h + 6 * k, gb = py + ph - (c ? 16 : 20) * k;
    set4(s->grid, px + 16 * k, gy, std::max(0.0f, pw - 32 * k), std::max(0.0f, gb - gy));
    // n cards need only n - 1 gaps, so one gap is added to the width before dividing: a grid 848
    // wide at scale 1 gives (848 + 10) / 96 = 8.9, so 8 columns. The lower bound of 2 also
    // protects the divisions by columns here and in card_rect.
    s->columns = std::clamp((int)std::floor((s->grid[2] + s->card_gap) / (s->card_w + s->card_gap)), 2, 8);
    // Rounded up, so a part-filled last row can be scrolled to: 9 items in 8 columns make 2 rows.
    int rows = (s->item_count + s->columns - 1) / s->columns;
    s->max_scroll = std::max(0.0f, rows * (s->card_w + s->card_gap + s->card_text_h) - s->grid[3]);
    // The scroll is clamped again on each layout because a resize or a shorter list can leave it
    // beyond the new end.
    s->scroll = std::clamp(s->scroll, 0.0f, s->max_scroll);

    // header: sort button after the title, narrowed before the close button
    float title_end = c ? px + 16 * k : px + 16 * k + text_measure_width("Catalog", 22 * k) + 16 * k;
    float sort_w = text_measure_width(kSortLabels[std::clamp(s->sort, 0, 2)], 13 * k) + 20 * k, sort_h = 28 * k;
    // Depends on the close button already being placed. The sort button gives way to it, but not
    // below 64 k.
    float limit = s->close[0] - 12 * k - title_end;
    if (sort_w > limit) sort_w = std::max(64 * k, limit);
    set4(s->sort_btn, title_end, py + (s->header_h - sort_h) * 0.5f, sort_w, sort_h);

    // item view
    float back_w = text_measure_width("Back", 14 * k) + 28 * k;
    set4(s->back, px + 16 * k, py + (s->header_h - 28 * k) * 0.5f, back_w, 28 * k);
    float top = py + s->header_h + 16 * k;
    if (!c) {
        float avail = py + ph - 16 * k - top;
        // The 64 k held back make room for the buy button's row. A panel 640 high at scale 1 has
        // 556 available and so takes the cap of 360; the width is then the smaller of 42% of the
        // panel and 82% of that height.
        float h = std::max(120 * k, std::min(avail - 64 * k, 360 * k));
        float w = std::min(0.42f * pw, 0.82f * h);
        set4(s->preview, px + 24 * k, top, w, h);
        set4(s->buy, px + pw - 24 * k - 160 * k, py + ph - 20 * k - 40 * k, 160 * k, 40 * k);
    } else {
        // Here the height follows the panel's width, as the text goes below the preview, not
        // beside it: a panel 400 wide at scale 1 gives a preview of 141 x 160.
        float h = std::max(120 * k, std::min(0.4f * pw, 260 * k));
        float w = std::min(0.88f * h, pw - 32 * k);
        set4(s->preview, px + (pw - w) * 0.5f, top, w, h);
        set4(s->buy, px + 16 * k, py + ph - 16 * k - 44 * k, pw - 32 * k, 44 * k);
    }
}

// ---- drawing ----

namespace {

// Pointers into the current palette, fetched again for each draw so that a theme change shows in
// the next frame; they are not meant to be kept.
struct Colours {
    const float *bg, *fg, *second, *panel, *line, *accent, *warn, *on_accent;
};

Colours colours()
{
    const UiPalette *p = ui_theme_get();
    return {p->c[UI_COLOR_BACKGROUND], p->c[UI_COLOR_TEXT], p->c[UI_COLOR_TEXT_SECONDARY], p->c[UI_COLOR_PANEL],
            p->c[UI_COLOR_BORDER], p->c[UI_COLOR_ACCENT], p->c[UI_COLOR_WARNING], p->c[UI_COLOR_ON_ACCENT]};
}

void draw_grid(CatalogScreen *s, int width, int height, float dt, const Colours &c)
{
    const float k = s->scale;
    if (s->loading) {
        s->pulse_time += dt;
        // The placeholder's brightness swings between 0.55 and 0.67 of the panel colour, about
        // once every 1.6 s.
        float p = 0.55f + 0.12f * (0.5f + 0.5f * std::sin(4 * s->pulse_time));
        int saved = s->item_count;
        s->item_count = 0;
        for (int i = 0; i < 8; i++) {
            float r[4];
            card_rect(s, i, r);
            if (r[1] > s->grid[1] + s->grid[3]) break;
            ui_draw_rounded_rect(r[0], r[1], r[2], r[2], 8 * k, c.panel[0] * p, c.panel[1] * p, c.panel[2] * p, 1);
        }
        s->item_count = saved;
        // The first loading draw after first_frame was set only clears it, so the placeholders are
        // shown before the list is asked for. Later draws ask as long as loading lasts, but only
        // while no list or item request is out; without that test each frame would queue another.
        if (s->first_frame) s->first_frame = 0;
        else if (!s->fetching && !s->item_fetching) catalog_fetch_page(s, false);
        return;
    }
    if (s->item_count == 0) {
        // The sort's hint; a message saying why the grid is empty shows in its own line.
        const char *t = catalog_message(s->sort == 0 ? CATALOG_MSG_NO_RECOMMENDATIONS : CATALOG_MSG_EMPTY_TAB);
        ui_draw_text(t, s->grid[0], s->grid[1] + 12 * k, 14 * k, c.second[0], c.second[1], c.second[2], 1);
    } else {
        // Cards scrolled halfway out would otherwise paint over the tabs and the panel's edge. The
        // clip must be lifted after the loop, or the rest of the screen would be cut to the grid
        // as well.
        catalog_set_scissor(width, height, s->grid[0], s->grid[1], s->grid[2], s->grid[3]);
        float name_size = (s->compact ? 13 : 12) * k;
        for (int i = 0; i < s->item_count; i++) {
            float r[4];
            card_rect(s, i, r);
            // Cards come in row order, so those above the grid are skipped one by one, while the
            // first one below it ends the loop.
            if (r[1] + r[3] < s->grid[1]) continue;
            if (r[1] > s->grid[1] + s->grid[3]) break;
            const CatalogItem *it = &s->items[i];
            ui_draw_rounded_rect(r[0], r[1], r[2], r[2], 8 * k, c.panel[0], c.panel[1], c.panel[2], 1);
            if (it->thumbnail) ui_draw_image(it->thumbnail, r[0] + 4 * k, r[1] + 4 * k, r[2] - 8 * k, r[2] - 8 * k);
            char name[64];
            catalog_short_name(it->name, r[2], name_size, name, sizeof name);
            ui_draw_text(name, r[0], r[1] + r[2] + 2 * k, name_size, c.fg[0], c.fg[1], c.fg[2], 1);
            char price[32];
            if (it->owned) {
                ui_draw_text("Owned", r[0], r[1] + r[2] + 4 * k + name_size, name_size, c.accent[0], c.accent[1], c.accent[2], 1);
            } else {
                catalog_price_label(it->price, it->price_in_duz, it->resale, it->offsale, it->donate, price, sizeof price);
                ui_draw_text(price, r[0], r[1] + r[2] + 4 * k + name_size, name_size, c.second[0], c.second[1], c.second[2], 1);
            }
        }
        batch2d_unclip();
    }
    // Runs for a filled and an empty grid but not during loading, which returned earlier, so no
    // further page is asked for while the first is still awaited.
    catalog_next_page_rule(s);
}

} // namespace

void catalog_draw_wrapped(const char *text, float x, float y, float w, float bottom, float size, float line_h, const float *col)
{
    // Holds the 158 characters a line may have at four bytes each, 632 bytes, plus the terminator.
    char line[640];
    const char *p = text;
    // A line is drawn only if its full height fits above bottom; the rest of the text is dropped.
    while (*p && y + line_h <= bottom) {
        size_t len = 0, chars = 0, last_blank = 0;
        bool blank_seen = false;
        const char *q = p;
        while (*q && *q != '\n' && chars < 158) {
            size_t n = (size_t)utf8_decode(q, 4, nullptr);
            if (len + n >= sizeof line) break;
            std::memcpy(line + len, q, n);
            line[len + n] = 0;
            // Measured with the new character included. The first character is accepted even when
            // it is too wide, so each pass moves forward and a very narrow column cannot hold the
            // loop forever.
            if (text_measure_width(line, size) > w && len > 0) break;
            if (*q == ' ') last_blank = len, blank_seen = true;
            len += n, chars++, q += n;
        }
        size_t take = len;
        const char *next = q;
        // Only a line cut short goes back to its last blank; one that ended at a newline or at the
        // end of the text is kept whole. If "red hat shop" overflows inside "shop", the blank at
        // offset 7 leaves "red hat" and the next line starts at offset 8. A blank at offset 0 is
        // not used, as it would give an empty line.
        if (*q && *q != '\n' && blank_seen && last_blank > 0) take = last_blank, next = p + last_blank + 1;
        if (take == 0 && *q && *q != '\n') {   // not even one character fits: take one anyway
            size_t n = (size_t)utf8_decode(p, 4, nullptr);
            take = n, next = p + n;
        }
        line[take] = 0;
        ui_draw_text(line, x, y, size, col[0], col[1], col[2], 1);
        y += line_h;
        p = next;
        // Takes the one newline that ended the line. A second one straight after it yields an
        // empty line of its own, so blank lines in a description survive.
        if (*p == '\n') p++;
    }
}

namespace {

void draw_item(CatalogScreen *s, Renderer *r, int width, int height, float dt, const Colours &c)
{
    const float k = s->scale;
    const CatalogItem *it = item_of_view(s);
    const float *pv = s->preview;
    // Stepped before the preview is drawn, so the camera used below is this frame's.
    catalog_flip_step(s, dt);
    ui_draw_rounded_rect(pv[0], pv[1], pv[2], pv[3], 10 * k, c.panel[0], c.panel[1], c.panel[2], 1);
    // Gear, or any item when there is no renderer, shows its flat thumbnail instead. Until that
    // has arrived, the box stays empty.
    if (r && !is_type(it->type, "gear")) {
        // The preview wears the item on its own, the other slots staying 0, except that a package
        // also sets fixed shirt, pants and head ids. The newer mesh is chosen by a separate style
        // value for each part: 1 for shirts, 2 for pants, 4 for heads. Accessories and packages
        // leave it at 0 whatever their mesh_style says.
        int32_t shirt = 0, pants = 0, head = 0, package = 0, style = 0;
        int32_t acc[AVATAR_ACCESSORIES] = {};
        bool is_new = is_type(it->mesh_style, "new");
        if (is_type(it->type, "shirt") || is_type(it->type, "tshirt")) shirt = it->id, style = is_new ? 1 : 0;
        else if (is_type(it->type, "pants")) pants = it->id, style = is_new ? 2 : 0;
        else if (is_type(it->type, "head")) head = it->id, style = is_new ? 4 : 0;
        else if (is_type(it->type, "accessory")) acc[0] = it->id;
        else if (is_type(it->type, "package")) package = it->id, shirt = 1, pants = 10, head = 19;
        avatar_preview_set(s->base_url, s->skin, shirt, pants, head, acc, style, package);
        double target[3] = {0, s->look_height, 0};
        bool dragging = s->orbit_pressed && s->orbit_moved;
        batch2d_flush();   // what lies under the preview goes out before it
        // The camera and the last pointer position go in by address, so the preview can turn the
        // view itself during a drag; the dragging flag is set only once the press has passed the
        // orbit threshold.
        avatar_preview_draw(r, width, height, &s->yaw, &s->pitch, &s->distance, pv[0], pv[1], pv[2], pv[3], dt, 45,
                            target, false, dragging, &s->orbit_last_x, &s->orbit_last_y);
        // The text and button that follow are flat drawing over the whole window, so depth testing
        // and culling go off and the viewport returns to full size.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glViewport(0, 0, width, height);
    } else if (uint32_t t = thumbnail_of(s, it)) {
        ui_draw_image(t, pv[0] + 12 * k, pv[1] + 12 * k, pv[2] - 24 * k, pv[3] - 24 * k);
    }
    // the text column
    float tx, ty, tw;
    if (!s->compact) tx = pv[0] + pv[2] + 24 * k, ty = pv[1], tw = s->panel[0] + s->panel[2] - 24 * k - tx;
    else tx = s->panel[0] + 16 * k, ty = pv[1] + pv[3] + 12 * k, tw = s->panel[2] - 32 * k;
    char line[96];
    std::snprintf(line, sizeof line, "by %s", it->creator[0] ? it->creator : "Unknown");
    ui_draw_text(line, tx, ty, 14 * k, c.second[0], c.second[1], c.second[2], 1);
    ty += 22 * k;
    if (it->owned) ui_draw_text("Owned", tx, ty, 16 * k, c.accent[0], c.accent[1], c.accent[2], 1);
    else {
        catalog_price_label(it->price, it->price_in_duz, it->resale, it->offsale, it->donate, line, sizeof line);
        ui_draw_text(line, tx, ty, 16 * k, c.fg[0], c.fg[1], c.fg[2], 1);
    }
    ty += 24 * k;
    if (it->limited) {
        ui_draw_text("Limited", tx, ty, 13 * k, c.accent[0], c.accent[1], c.accent[2], 1);
        ty += 20 * k;
    }
    // Both modes end the description 30 k above the buy button.
    float reserve = s->buy[1] - 8 * k - (s->compact ? 0 : 22 * k);
    if (s->compact) reserve = s->buy[1] - 30 * k;
    catalog_draw_wrapped(it->description, tx, ty + 4 * k, tw, reserve, 13 * k, 18 * k, c.fg);
    const char *hint = s->compact ? "Tap to flip  |  drag to orbit" : "Click to flip  |  drag to orbit  |  scroll to zoom";
    // The hint is left out when it does not fit. Outside compact mode it shares the button's row,
    // so its room ends 8 k before the button.
    if (text_measure_width(hint, 12 * k) <= (s->compact ? tw : s->buy[0] - tx - 8 * k))
        ui_draw_text(hint, tx, s->buy[1] - 22 * k + (s->compact ? 0 : 20 * k) - (s->compact ? 0 : 0), 12 * k, c.second[0],
                     c.second[1], c.second[2], 1);

    // the buy button
    const char *label;
    bool accent = true;
    // The order matters: owned beats everything, and the sale states beat a purchase in progress.
    // An offsale item with a resale price keeps the accent colour, one without it turns grey. A
    // price of -1, meaning absent, still reads "Buy". This only picks the look; what a click does
    // is up to catalog_buy.
    if (it->owned) label = "Owned", accent = false;
    else if (it->donate) label = "Donate on site", accent = false;
    else if (it->offsale && it->resale < 1) label = "Offsale", accent = false;
    else if (it->offsale) label = "Offsale";
    else if (s->buying) label = "Buying...";
    else if (it->price == 0) label = "Get free";
    else label = "Buy";
    const float *fill = accent ? c.accent : c.panel, *text = accent ? c.on_accent : c.second;
    ui_draw_rounded_rect(s->buy[0], s->buy[1], s->buy[2], s->buy[3], 8 * k, fill[0], fill[1], fill[2], 1);
    label_in(label, s->buy[0], s->buy[1], s->buy[2], s->buy[3], 15 * k, text);
}

} // namespace

void catalog_draw(CatalogScreen *s, Renderer *r, int width, int height, float frame_time)
{
    // A closed catalog leaves the cursor alone (closing set the arrow), so the
    // avatar editor drawn before it keeps its own shape.
    if (!catalog_is_open(s) || width < 1 || height < 1) return;
    // Frame times that are zero, negative or 0.1 s and more count as one frame of about 1/60 s, so
    // the pulse and the flip do not jump after a stall.
    float dt = frame_time > 0 && frame_time < 0.1f ? frame_time : 0.016f;
    catalog_text_init();
    ui_begin_window_frame(width, height);
    const InputState *in = input_get_state();
    // Layout comes before the pointer step, which needs this frame's scale and max_scroll. The
    // pointer step comes before the drawing, so a drag moves the cards in the same frame.
    catalog_layout(s, width, height);
    const float k = s->scale;
    const Colours c = colours();
    const float *P = s->panel;

    catalog_pointer_step(s, in->cursor[0], in->cursor[1]);

    ui_draw_rect(0, 0, (float)width, (float)height, 0.1f, 0.12f, 0.08f, s->compact ? 0.72f : 0.45f);
    if (!s->compact) {
        // The shadow is three faint rectangles, the largest first and all shifted 4 k down. They
        // overlap, so it grows darker towards the panel.
        for (int i = 3; i >= 1; i--)
            ui_draw_rounded_rect(P[0] - 2 * i * k, P[1] - 2 * i * k + 4 * k, P[2] + 4 * i * k, P[3] + 4 * i * k, 16 * k,
                                 0, 0, 0, 0.06f);
    }
    ui_draw_rect(P[0], P[1], P[2], P[3], c.bg[0], c.bg[1], c.bg[2], 1);
    ui_draw_rect(P[0], P[1], 4 * k, P[3], c.accent[0], c.accent[1], c.accent[2], 1);
    ui_draw_rect(P[0] + 4 * k, P[1], P[2] - 4 * k, s->header_h, c.panel[0], c.panel[1], c.panel[2], 1);
    ui_draw_rect(P[0] + 4 * k, P[1] + s->header_h, P[2] - 4 * k, 1, c.line[0], c.line[1], c.line[2], 1);
    ui_draw_rounded_rect(s->close[0], s->close[1], s->close[2], s->close[3], 6 * k, c.line[0], c.line[1], c.line[2], 1);
    label_in("X", s->close[0], s->close[1], s->close[2], s->close[3], 16 * k, c.fg);

    // Asked for in both views, so the picture of an open item can still arrive while its page is
    // showing.
    if (!s->loading) catalog_request_thumbnails(s);
    if (s->view == 0) {
        if (!s->compact) ui_draw_text("Catalog", P[0] + 16 * k, P[1] + (s->header_h - 22 * k) * 0.5f, 22 * k, c.fg[0], c.fg[1], c.fg[2], 1);
        float cat_label = (s->compact ? 16 : 14) * k;
        for (int i = 0; i < CATALOG_CATEGORIES; i++) {
            bool on = i == s->category;
            float h = s->cat_h - 6 * k;
            ui_draw_rounded_rect(s->cat_x[i], s->cat_y[i], s->cat_w[i], h, 6 * k, c.panel[0], c.panel[1], c.panel[2], 1);
            label_in(kCategoryLabels[i], s->cat_x[i], s->cat_y[i], s->cat_w[i], h, cat_label, on ? c.fg : c.second);
            if (on) ui_draw_rect(s->cat_x[i], s->cat_y[i] + h - 3 * k, s->cat_w[i], 3 * k, c.accent[0], c.accent[1], c.accent[2], 1);
        }
        float list_label = (s->compact ? 13 : 12) * k;
        for (int i = 0; i < CATALOG_LIST_TABS; i++) {
            // list_filter counts from 1, with 0 meaning no filter, hence the i + 1 here and in
            // catalog_mouse_up.
            bool on = s->list_filter == i + 1;
            const float *fill = on ? c.accent : c.panel, *text = on ? c.on_accent : c.second;
            ui_draw_rounded_rect(s->list_x[i], s->list_y[i], s->list_w[i], s->list_h, s->list_h * 0.5f, fill[0], fill[1], fill[2], 1);
            label_in(kListLabels[i], s->list_x[i], s->list_y[i], s->list_w[i], s->list_h, list_label, text);
        }
        const float *b = s->sort_btn;
        ui_draw_rounded_rect(b[0], b[1], b[2], b[3], 6 * k, c.line[0], c.line[1], c.line[2], 1);
        label_in(kSortLabels[std::clamp(s->sort, 0, 2)], b[0], b[1], b[2], b[3], 13 * k, c.fg);
        char bal[64];
        if (s->duz < 1) std::snprintf(bal, sizeof bal, "%d Bricks", s->bricks);
        else std::snprintf(bal, sizeof bal, "%d Bricks \xC2\xB7 %d Duz", s->bricks, s->duz);
        float bw = text_measure_width(bal, 13 * k);
        // The balance stands right-aligned before the close button and is dropped when it would
        // come within 8 k of the sort button.
        if (s->close[0] - 12 * k - bw > b[0] + b[2] + 8 * k)
            ui_draw_text(bal, s->close[0] - 12 * k - bw, P[1] + (s->header_h - 13 * k) * 0.5f, 13 * k, c.second[0], c.second[1], c.second[2], 1);
        draw_grid(s, width, height, dt, c);
        if (s->message[0]) ui_draw_text(s->message, P[0] + 16 * k, P[1] + P[3] - 18 * k, 13 * k, c.warn[0], c.warn[1], c.warn[2], 1);
    } else {
        const float *b = s->back;
        ui_draw_rounded_rect(b[0], b[1], b[2], b[3], 6 * k, c.line[0], c.line[1], c.line[2], 1);
        label_in("Back", b[0], b[1], b[2], b[3], 14 * k, c.fg);
        const char *name = s->selected.name[0] ? s->selected.name : "Item";
        ui_draw_text(name, b[0] + b[2] + 12 * k, P[1] + (s->header_h - 18 * k) * 0.5f, 18 * k, c.fg[0], c.fg[1], c.fg[2], 1);
        draw_item(s, r, width, height, dt, c);
        float ly = s->buy[1] + (s->buy[3] - 13 * k) * 0.5f;
        float lx = s->compact ? P[0] + 16 * k : s->preview[0];
        if (s->compact) ly = s->buy[1] - 20 * k;
        // Both lines share one place, so an error hides the success text.
        if (s->message[0]) ui_draw_text(s->message, lx, ly, 13 * k, c.warn[0], c.warn[1], c.warn[2], 1);
        else if (s->status[0]) ui_draw_text(s->status, lx, ly, 13 * k, c.second[0], c.second[1], c.second[2], 1);
    }
    ui_end_frame();

    bool over_preview = s->view == 1 && inside(s->preview, in->cursor[0], in->cursor[1]);
    bool orbiting = s->orbit_pressed && s->orbit_moved;
    // Orbiting is tested first, so the drag shape stays when the pointer leaves the preview with
    // the button still down.
    platform_set_cursor_shape(orbiting ? 2 : over_preview ? 1 : 0);
}

// ---- pointer ----

void catalog_pointer_step(CatalogScreen *s, float x, float y)
{
    if (s->pressed && !s->orbit_pressed) {   // past 10 s a grid press is a drag that scrolls
        float th = sx(s, 10);
        // moved stays set until the release, so a drag that returns to where it began does not
        // become a click. At scale 1.5 the limit is 15 pixels.
        if (std::fabs(x - s->press_x) > th || std::fabs(y - s->press_y) > th) s->moved = 1;
        // The content follows the pointer: moving it up by 30 pixels adds 30 to the scroll. The
        // last position is also updated below the threshold, so the grid does not jump when the
        // threshold is passed.
        if (s->moved && s->view == 0) s->scroll = std::clamp(s->scroll + (s->last_pointer_y - y), 0.0f, s->max_scroll);
        s->last_pointer_y = y;
    }
    if (s->orbit_pressed && !s->orbit_moved) {   // past 6 s an orbit press turns the preview and stops a flip
        float th = sx(s, 6);
        float dx = x - s->orbit_press_x, dy = y - s->orbit_press_y;
        // Uses the straight distance, unlike the grid's test of each axis. Stopping the flip
        // leaves the camera to the drag, since catalog_flip_step would otherwise overwrite it each
        // frame.
        if (dx * dx + dy * dy >= th * th) s->orbit_moved = 1, s->flipping = 0;
    }
}

bool catalog_mouse_down(CatalogScreen *s, float x, float y)
{
    // A press counts as taken wherever it lands while the catalog is open, even outside the panel.
    // Apart from stopping a flip, it only records where it began; the action follows on release.
    if (!catalog_is_open(s)) return false;
    s->press_seen = 1;
    // Before the first layout the panel has no size and everything would seem to be outside it, so
    // the width is checked first.
    s->pressed_outside = s->panel[2] > 1 && !inside(s->panel, x, y);
    if (s->view == 1 && inside(s->preview, x, y)) {
        s->orbit_pressed = 1, s->orbit_moved = 0;
        s->flipping = 0;
        s->orbit_press_x = s->orbit_last_x = x;
        s->orbit_press_y = s->orbit_last_y = y;
    } else {
        s->pressed = 1, s->moved = 0;
        s->press_x = x, s->press_y = y, s->last_pointer_y = y;
    }
    return true;
}

void catalog_mouse_up(CatalogScreen *s, float x, float y)
{
    // A release with no press recorded here, such as that of the click which opened the catalog,
    // must not hit a button.
    if (!catalog_is_open(s) || !s->press_seen) return;
    // The press state is copied and then cleared before anything is decided, so none of the early
    // returns below can leave a press hanging.
    bool orbit = s->orbit_pressed, orbit_moved = s->orbit_moved, moved = s->moved, outside = s->pressed_outside;
    s->press_seen = s->pressed = s->moved = s->orbit_pressed = s->orbit_moved = s->pressed_outside = 0;
    if (orbit) {
        float th = sx(s, 6);
        float dx = x - s->orbit_press_x, dy = y - s->orbit_press_y;
        // The distance is measured again because the pointer may have moved since the last draw,
        // when orbit_moved was last updated.
        if (!orbit_moved && dx * dx + dy * dy < th * th) catalog_flip(s, platform_time());
        return;
    }
    if (moved) return;
    if (inside(s->close, x, y)) {
        catalog_close(s);
        return;
    }
    const float k = s->scale;
    if (s->view == 0) {
        // Setting loading switches the grid to placeholders and blocks clicks on the old cards
        // while the new list is awaited.
        auto refetch = [s] {
            s->loading = 1;
            catalog_fetch_page(s, false);
        };
        if (inside(s->sort_btn, x, y)) {
            s->sort = (s->sort + 1) % CATALOG_SORTS;
            refetch();
            return;
        }
        for (int i = 0; i < CATALOG_LIST_TABS; i++) {
            if (inside(s->list_x[i], s->list_y[i], s->list_w[i], s->list_h, x, y)) {
                // Clicking the active tab turns its filter off, whereas clicking the current
                // category does nothing.
                s->list_filter = s->list_filter == i + 1 ? 0 : i + 1;
                refetch();
                return;
            }
        }
        for (int i = 0; i < CATALOG_CATEGORIES; i++) {
            // The 6 k taken off must match the height catalog_draw gives the tab, or the gap below
            // it would react to clicks.
            if (inside(s->cat_x[i], s->cat_y[i], s->cat_w[i], s->cat_h - 6 * k, x, y)) {
                if (i != s->category) s->category = i, refetch();
                return;
            }
        }
        // The test against the grid matters because cards scrolled out of it still have
        // rectangles, which lie under the tabs.
        if (!s->loading && inside(s->grid, x, y)) {
            for (int i = 0; i < s->item_count; i++) {
                float r[4];
                card_rect(s, i, r);
                if (r[1] > s->grid[1] + s->grid[3]) break;
                if (inside(r, x, y)) {
                    // Taken as a copy, so later changes to the list do not disturb the item view.
                    s->selected = s->items[i];
                    s->view = 1;
                    s->message[0] = s->status[0] = 0;
                    catalog_preview_preset(s, s->selected.type);
                    return;
                }
            }
        }
        // Press and release must both fall outside the panel, so a press begun inside it and let
        // go outside does not close the catalog. The item view has no such rule.
        if (!s->compact && outside && !inside(s->panel, x, y)) catalog_close(s);
        return;
    }
    if (inside(s->back, x, y)) {
        // With a purchase prompt pending, going back closes the catalog and does not lead to the
        // grid.
        if (s->outcome.pending) catalog_close(s);
        else s->view = 0, s->message[0] = s->status[0] = 0;
        return;
    }
    if (inside(s->buy, x, y)) catalog_buy(s);
}

bool catalog_scroll(CatalogScreen *s, float x, float y, float wheel)
{
    if (!catalog_is_open(s)) return false;
    if (s->view == 0) {
        // The grid scrolls wherever the pointer is; only the zoom below needs it over the panel.
        s->scroll = std::clamp(s->scroll + wheel * sx(s, 28), 0.0f, s->max_scroll);
    } else if (inside(s->preview, x, y) || inside(s->panel, x, y)) {
        // A distance not yet set starts from 6. The shirt view at about 5.02 goes to 5.57 for one
        // wheel step, and the result stays between 2.5 and 12.
        float d = s->distance < 0.5f ? 6 : s->distance;
        s->distance = std::clamp(d + 0.55f * wheel, 2.5f, 12.0f);
    }
    return true;
}
