// Avatar editor, its drawing: the veil, the panel with its header and close
// button, the preview with its frame, hint, spin button and skin swatches, the
// tabs and the item grid with thumbnails, the loading skeleton, the bottom
// line and the Save and Cancel buttons; and the look handed to the preview.
#include "screens/avatar_editor.h"

#include "avatar/avatar.h"
#include "net/web/account_state.h"
#include "ui/batch2d.h"
#include "ui/draw2d.h"
#include "ui/text.h"
#include "ui/theme.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Turns the editor's record into one frame, back to front. avatar_editor_draw advances the record
// with avatar_editor_step, then draws the veil and panel and one of three bodies: a sign-in
// message, the loading skeleton or the full editor. The draw_ helpers share a Canvas holding
// window size and palette, and take their rectangles from the record or the shared layout
// functions, so the step has to run before them. Drawing is batched in 2D except for the preview,
// which needs the batch flushed before it and the 2D state set again after it.
struct Canvas {
    int w, h;
    const UiPalette *pal;
};

const float *entry(const Canvas &c, int i) { return c.pal->c[i]; }

void fill(const Canvas &c, EditorRect r, const float *rgb, float a = 1)
{
    ui_fill_rect(c.w, c.h, r.x, r.y, r.w, r.h, rgb[0], rgb[1], rgb[2], a);
}

void round(const Canvas &c, EditorRect r, float radius, const float *rgb)
{
    ui_round_rect(c.w, c.h, r.x, r.y, r.w, r.h, radius, rgb[0], rgb[1], rgb[2]);
}

void grey(const Canvas &c, EditorRect r, float radius, float level)
{
    ui_round_rect(c.w, c.h, r.x, r.y, r.w, r.h, radius, level, level, level);
}

void text(const Canvas &c, const char *s, float x, float y, float size, const float *rgb)
{
    text_draw(s, c.w, c.h, x, y, size, rgb[0], rgb[1], rgb[2], 1);
}

// Widens a rectangle about its centre, so one drawn first leaves a rim around the original: a 72 x
// 72 cell grown by 3 becomes 78 x 78 with a 3 pixel ring showing.
EditorRect grow(EditorRect r, float by) { return {r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }

void draw_panel(const Canvas &c, const AvatarEditor *e)
{
    EditorRect p = e->panel;
    static const float black[3] = {0, 0, 0};
    // Both shadows lie under the panel, so only the strips past its right and bottom edges stay
    // visible; where the two overlap the shade is darker.
    fill(c, {p.x + 10, p.y + 12, p.w, p.h}, black, 0.1f);
    fill(c, {p.x + 4, p.y + 5, p.w, p.h}, black, 0.08f);
    fill(c, p, entry(c, UI_COLOR_BACKGROUND));
    fill(c, {p.x, p.y, 4, p.h}, entry(c, UI_COLOR_ACCENT));
    // Starts 4 in from the left so that the accent strip stays visible beside the header.
    fill(c, {p.x + 4, p.y, p.w - 4, 52}, entry(c, UI_COLOR_PANEL));
    fill(c, {p.x + 4, p.y + 52, p.w - 4, 1}, entry(c, UI_COLOR_BORDER));
    text(c, "Avatar", p.x + 22, p.y + 16, 22, entry(c, UI_COLOR_TEXT));
    EditorRect x = avatar_editor_close_rect(p);
    round(c, x, 6, entry(c, UI_COLOR_BORDER));
    float tw = text_measure_width("X", 16);
    text(c, "X", x.x + (x.w - tw) / 2, x.y + (x.h - 16) / 2, 16, entry(c, UI_COLOR_TEXT));
}

void draw_skeleton(const Canvas &c, const AvatarEditor *e)
{
    // The sine is mapped to 0..1 first, so the grey level swings between 0.55 and 0.67, and the
    // darker shapes below scale from it.
    float p = 0.55f + 0.12f * (0.5f + 0.5f * std::sin(4 * e->pulse_time));
    EditorRect v = e->preview;
    grey(c, v, 8, p * 0.88f);
    grey(c, {v.x + (v.w - 168) / 2, v.y + (v.h - 240) / 2, 168, 240}, 40, p * 0.78f);
    // These two bars use the offsets of the drag hint and the "Skin" label in draw_preview, so the
    // text appears where its placeholder was.
    grey(c, {v.x, v.y + v.h + 10, 150, 12}, 4, p);
    grey(c, {v.x, v.y + v.h + 36, 40, 14}, 4, p);
    for (int i = 0; i < EDITOR_SWATCHES; i++) grey(c, avatar_editor_swatch_rect(e, i), 4, p);
    EditorRect g = avatar_editor_grid_rect(e);
    for (int t = 0; t < 5; t++) grey(c, {g.x + (float)t * 80, v.y, 72, 30}, 6, p);
    // Cells are 72 wide with a gap of 10, and the last column needs no gap, hence the added 10: a
    // grid 318 wide gives 328 / 82 = 4 columns.
    int cols = (int)std::floor((g.w + 10) / 82);
    // A very narrow grid would give 0 columns, and the loop below divides by this.
    if (cols < 1) cols = 1;
    for (int i = 0; i < 12 && i / cols < 3; i++) {
        EditorRect r = {g.x + (float)(i % cols) * 82, g.y + (float)(i / cols) * 82, 72, 72};
        // Cells run row by row, so once one passes the grid's bottom the rest would too.
        if (r.y + r.h > g.y + g.h) break;
        grey(c, r, 8, p);
    }
    grey(c, avatar_editor_cancel_rect(e), 8, p);
    grey(c, avatar_editor_save_rect(e), 8, p);
}

void draw_preview(const Canvas &c, AvatarEditor *e, Renderer *r, float dt)
{
    EditorRect v = e->preview;
    fill(c, grow(v, 2), entry(c, UI_COLOR_BORDER));
    fill(c, v, entry(c, UI_COLOR_TAB));
    // Handed over on each draw, so a changed choice shows without a save.
    avatar_preview_update_from_editor(e);
    batch2d_flush();   // what lies under the preview goes out before it
    // Angles, distance and last pointer position go by address, so what the preview changes in
    // them stays in the record for the next frame.
    avatar_preview_draw(r, c.w, c.h, &e->yaw, &e->pitch, &e->distance, v.x, v.y, v.w, v.h, dt, 42, nullptr,
                        e->spin != 0, e->dragging != 0, &e->last_x, &e->last_y);
    // The 2D drawing below works in whole-window coordinates without depth testing, so both are
    // set again whatever state the preview left.
    glViewport(0, 0, c.w, c.h);
    glDisable(GL_DEPTH_TEST);
    const float *sec = entry(c, UI_COLOR_TEXT_SECONDARY);
    text(c, "Drag right * scroll zoom", v.x, v.y + v.h + 10, 12, sec);
    EditorRect s = avatar_editor_spin_rect(e);
    round(c, s, 6, entry(c, UI_COLOR_PANEL));
    text(c, avatar_editor_spin_label(e), s.x + 10, s.y + (s.h - 13) / 2, 13, entry(c, UI_COLOR_TEXT));
    text(c, "Skin", v.x, v.y + v.h + 36, 14, entry(c, UI_COLOR_TEXT));
    for (int i = 0; i < EDITOR_SWATCHES; i++) {
        EditorRect sw = avatar_editor_swatch_rect(e, i);
        if (avatar_editor_swatch_chosen(e, i)) round(c, grow(sw, 3), 6, entry(c, UI_COLOR_ACCENT));
        float rgb[3];
        color_parse_hex(avatar_editor_palette[i], &rgb[0], &rgb[1], &rgb[2]);
        round(c, sw, 5, rgb);
    }
}

void draw_tabs(const Canvas &c, const AvatarEditor *e)
{
    for (int t = 0; t < EDITOR_TABS; t++) {
        EditorRect r = avatar_editor_tab_rect(e, t);
        round(c, r, 6, entry(c, UI_COLOR_PANEL));
        bool cur = t == e->tab;
        text(c, avatar_editor_tab_label(t), r.x + 12, r.y + 8, 14, entry(c, cur ? UI_COLOR_TEXT : UI_COLOR_TEXT_SECONDARY));
        if (cur) fill(c, {r.x, r.y + r.h - 2, r.w, 2}, entry(c, UI_COLOR_ACCENT));
    }
}

void draw_grid(const Canvas &c, const AvatarEditor *e)
{
    EditorRect g = avatar_editor_grid_rect(e);
    const EditorLookFields &L = e->look;
    // Stays empty on tabs other than hats and gears, and then no counter is drawn.
    char count[48] = "";
    if (e->tab == EDITOR_TAB_HATS)
        std::snprintf(count, sizeof count, "Worn %d/%d", avatar_editor_filled(L.accessories, AVATAR_ACCESSORY_SLOTS), 10);
    else if (e->tab == EDITOR_TAB_GEARS)
        std::snprintf(count, sizeof count, "Equipped %d/%d", avatar_editor_filled(L.gears, AVATAR_GEAR_SLOTS), 10);
    if (count[0]) text(c, count, g.x + g.w - text_measure_width(count, 13), g.y - 16, 13, entry(c, UI_COLOR_TEXT_SECONDARY));
    // One more than the inventory can hold, for the tab's special cell: 128 items and that cell
    // make 129.
    int items[EDITOR_INVENTORY_MAX + 1];
    EditorRect rects[EDITOR_INVENTORY_MAX + 1];
    int n = avatar_editor_cells(e, items, rects, EDITOR_INVENTORY_MAX + 1);
    for (int i = 0; i < n; i++) {
        EditorRect r = rects[i];
        if (avatar_editor_cell_chosen(e, items[i])) round(c, grow(r, 3), 8, entry(c, UI_COLOR_ACCENT));
        round(c, r, 8, entry(c, UI_COLOR_PANEL));
        // The special cell has index -1 and no thumbnail entry, so it must be finished before
        // thumbs is indexed.
        if (items[i] < 0) {
            const char *label = e->tab == EDITOR_TAB_PACKAGES ? "Default" : "None";
            float tw = text_measure_width(label, 13);
            text(c, label, r.x + (r.w - tw) / 2, r.y + (r.h - 13) / 2, 13, entry(c, UI_COLOR_TEXT));
            continue;
        }
        // Texture 0 means there is no picture, and the cell stays a plain tile. The inset of 6
        // centres 60 in 72.
        uint32_t tex = e->thumbs[items[i]].texture;
        if (tex) ui_tex_rect(c.w, c.h, tex, r.x + 6, r.y + 6, 60, 60);
    }
}

// A message takes precedence over the status, and the saved status is not shown because it is a
// marker for the game. With buttons false only this line is drawn, as the skeleton has its own
// bars in their place.
void draw_bottom(const Canvas &c, const AvatarEditor *e, bool buttons)
{
    EditorRect p = e->panel;
    if (e->message[0]) text(c, e->message, p.x + 24, p.y + p.h - 82, 14, entry(c, UI_COLOR_WARNING));
    else if (e->status[0] && std::strcmp(e->status, EDITOR_STATUS_SAVED) != 0)
        text(c, e->status, p.x + 24, p.y + p.h - 82, 14, entry(c, UI_COLOR_TEXT_SECONDARY));
    if (!buttons) return;
    EditorRect s = avatar_editor_save_rect(e), k = avatar_editor_cancel_rect(e);
    // Save shows as off (panel colour, secondary text) while there is no read look to store over.
    bool can = e->saving || avatar_editor_can_save(e);
    // avatar_editor_can_save is false while a save is under way, so the saving flag is what keeps
    // the button in accent colour behind "Saving...".
    round(c, s, 8, entry(c, can ? UI_COLOR_ACCENT : UI_COLOR_PANEL));
    const char *label = e->saving ? "Saving..." : "Save";
    float tw = text_measure_width(label, 16);
    text(c, label, s.x + (s.w - tw) / 2, s.y + (s.h - 16) / 2, 16, entry(c, can ? UI_COLOR_ON_ACCENT : UI_COLOR_TEXT_SECONDARY));
    round(c, k, 8, entry(c, UI_COLOR_PANEL));
    tw = text_measure_width("Cancel", 16);
    text(c, "Cancel", k.x + (k.w - tw) / 2, k.y + (k.h - 16) / 2, 16, entry(c, UI_COLOR_TEXT));
}

} // namespace

// Passes the edited look rather than the saved one; gears and the service's equipped package are
// not part of it. Does nothing for a null or closed editor.
void avatar_preview_update_from_editor(AvatarEditor *e)
{
    if (!avatar_editor_is_open(e)) return;
    const EditorLookFields &L = e->look;
    avatar_preview_set(e->base_url, L.skin, L.shirt, L.pants, L.head, L.accessories, avatar_editor_style_bits(e),
                       L.body_package);
}

void avatar_editor_draw(AvatarEditor *e, Renderer *r, int w, int h, float dt)
{
    if (!avatar_editor_is_open(e)) return;
    // A window without area returns before the step, so the pulse and the fetches pause as well.
    if (w < 1 || h < 1) return;
    avatar_editor_step(e, w, h, dt);
    // Open is checked again because the step works on the record and nothing may be drawn for a
    // closed editor.
    if (!e->open) return;
    text_init();
    glViewport(0, 0, w, h);
    batch2d_begin();
    glDisable(GL_DEPTH_TEST);
    Canvas c = {w, h, ui_theme_get()};
    ui_fill_rect(w, h, 0, 0, (float)w, (float)h, 0.1f, 0.12f, 0.08f, 0.45f);
    draw_panel(c, e);
    // Being signed out is tested before loading, so neither skeleton nor buttons appear then, and
    // a message already set replaces the sign-in prompt.
    if (!account_signed_in()) {
        EditorRect p = e->panel;
        text(c, e->message[0] ? e->message : EDITOR_MSG_SIGN_IN, p.x + 24, p.y + 80, 16, entry(c, UI_COLOR_WARNING));
    } else if (e->loading) {
        draw_skeleton(c, e);
        // The bottom line is drawn during loading too, so a message set meanwhile can be read.
        draw_bottom(c, e, false);
    } else {
        draw_preview(c, e, r, dt);
        draw_tabs(c, e);
        draw_grid(c, e);
        draw_bottom(c, e, true);
    }
    // The batch ends while depth testing is still off; turning it on first could affect 2D shapes
    // still queued. Depth testing is left on for whatever is drawn next.
    batch2d_end();
    glEnable(GL_DEPTH_TEST);
}
