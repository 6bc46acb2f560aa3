// In-game menu drawing: the dimmed window, the page title and hints, and the
// rows as nine-slice panels with their labels, slider tracks and knobs, clipped
// to the panel bounds; the in-game frame's menu step; the graphics
// benchmark's scene with its "Benchmarking" screen.
#include "screens/menu.h"

#include "avatar/avatar.h"
#include "platform/input.h"
#include "platform/input_routing.h"
#include "platform/settings.h"
#include "render/bench_scene.h"
#include "render/renderer.h"
#include "screens/status.h"
#include "ui/batch2d.h"
#include "ui/draw2d.h"
#include "ui/hud.h"
#include "ui/routing.h"
#include "ui/text.h"
#include "ui/theme.h"

#include <GL/glew.h>

#include <algorithm>

// Draws the in-game menu over the game's picture and decides, frame by frame, whether the menu or
// the benchmark's screen is shown. settings_menu_frame lets the menu state advance first, then
// either shows the benchmark title or refreshes a few flags, applies the pointer and hands over to
// settings_menu_draw. That function makes one 2D pass, back to front: dim, title and hints, then
// the rows clipped between the panel bounds. Sizes are multiplied by the menu scale su, with y
// growing downwards. The benchmark's menu path bypasses this and draws its own scene under the
// same status title.
static void centred_text(const char *text, int w, int h, float cx, float cy, float size, float grey, float a, float shadow)
{
    float tw = text_measure_width(text, size);
    hud_text(text, w, h, cx - tw / 2, cy - size / 2, size, grey, grey, grey, a, shadow);
}

// The label hangs from the row's top and the track from its bottom, so a taller row only widens
// the gap between them. With su 1 and a row 400 wide the track is 356 wide; a value of 0.5 fills
// 178 of it and centres the knob there.
static void draw_slider(Hud *hud, const GameSettings *s, const MenuRow &r, int w, int h, float su, float grey)
{
    float size = 13.6f * su;
    centred_text(r.label, w, h, r.x + r.w / 2, r.y + 8 * su + size / 2, size, grey, 1, 0);
    const UiPalette *p = ui_theme_get();
    float tx = r.x + 22 * su, tw = r.w - 44 * su, th = 10 * su, ty = r.y + r.h - 18 * su - th;
    // A row too narrow for its side margins keeps its label and shows no track.
    if (tw < 1) return;
    const float *track = p->c[UI_COLOR_PANEL], *fill = p->c[UI_COLOR_ACCENT];
    hud_draw_pill(hud, w, h, tx, ty, tw, th, track[0], track[1], track[2], 1);
    float filled = tw * settings_slider_value(s, r.id);
    // A fill no longer than the track is high has no room for two round ends, so the knob alone
    // marks such low values.
    if (filled > 10 * su) hud_draw_pill(hud, w, h, tx, ty, filled, th, fill[0], fill[1], fill[2], 1);
    float knob = 16 * su;
    hud_draw_quad(hud, hud->disc_texture, w, h, tx + filled - knob / 2, ty + th / 2 - knob / 2, knob, knob, 1, 1, 1, 1, 0);
}

void settings_menu_draw(GameSettings *s, int w, int h)
{
    Hud *hud = settings_menu_hud();
    if (!s->open || !hud || !hud->ready || w <= 0 || h <= 0) return;
    float su = settings_menu_scale(s);
    MenuRow rows[MENU_ROWS_MAX];
    int n = settings_menu_rows(s, w, h, rows, su);
    float top, bottom;
    // Both bounds are distances from the window's top, like the rows' y.
    settings_menu_panel_bounds(s->page, h, su, &top, &bottom);
    hud_begin_2d(w, h);

    // The dim samples the 1x1 white texture, so every fragment gets the tint.
    float dim = s->bench_running ? 0.2f : s->dark_mode ? 0.62f : 0.5f;
    hud_draw_quad(hud, hud->white_texture, w, h, 0, 0, (float)w, (float)h, 0, 0, 0, dim, 0);

    static const char *const kTitles[] = {"Menu", "Settings", "Graphics", "Audio"};
    float title_y = (s->page == MENU_PAGE_MAIN ? 0.22f : 0.08f) * h, title = 24 * su;
    // The clamp keeps a page number outside 0 to 3 from reading past the four titles.
    centred_text(kTitles[std::clamp(s->page, 0, 3)], w, h, w / 2.0f, title_y, title, 1, 1, 0.5f);
    if (s->page == MENU_PAGE_GRAPHICS || s->page == MENU_PAGE_AUDIO)
        centred_text("Hold Shift to snap", w, h, w / 2.0f, title_y + title / 2 + 4 * su + 5.4f * su, 10.8f * su, 0.72f, 0.9f, 0);

    const InputState *in = input_get_state();
    ui_begin_frame(w, h, input_left_held() != 0, in->cursor[0], in->cursor[1]);
    // The clip rectangle counts from the window's bottom, hence the flip: with h 1000, top 150 and
    // bottom 900 it starts at 100 and is 750 high. The max stops crossed bounds from giving a
    // negative height.
    batch2d_clip(0, (int)(h - bottom), w, (int)std::max(0.0f, bottom - top));
    uint32_t panel = s->panel_texture ? s->panel_texture : hud->icons[HUD_ICON_DARK];
    const float dark_tint[3] = {0.22f, 0.24f, 0.18f}, white[3] = {1, 1, 1};
    for (int i = 0; i < n; i++) {
        const MenuRow &r = rows[i];
        // Only rows wholly outside the bounds are skipped; one that straddles an edge is drawn and
        // cut by the clip.
        if (r.y + r.h < top || r.y > bottom) continue;
        hud_draw_nine_slice_tinted(hud, panel, w, h, r.x, r.y, r.w, r.h, 8 * su, s->dark_mode ? dark_tint : white, 1, 1.0f / 11);
        // A dragged slider stays bright even when the selection is on another row. The is_slider
        // test comes first so that another kind of row cannot match the drag by its id.
        bool lit = s->page == MENU_PAGE_MAIN || i == s->selected_row || (r.is_slider && r.id == s->slider_drag);
        float grey = lit ? 1.0f : 0.8f;
        if (r.is_slider) draw_slider(hud, s, r, w, h, su, grey);
        else centred_text(r.label, w, h, r.x + r.w / 2, r.y + r.h / 2, 16 * su, grey, 1, 0);
    }
    ui_end_frame();
    if (s->scroll_max > 1) centred_text("Drag or scroll for more", w, h, w / 2.0f, h - 18 * su - 5 * su, 10 * su, 0.75f, 0.9f, 0);
    hud_end_2d();
}

// ---- the frame's side ----------------------------------------------------------------------

static void window_size(const Renderer *r, int *w, int *h)
{
    input_routes()->window_size(w, h);
    // One unusable dimension replaces both, so width and height come from the same source; the
    // floor of 1 keeps later divisions valid.
    if (*w <= 0 || *h <= 0) *w = std::max(r->width, 1), *h = std::max(r->height, 1);
}

void settings_menu_frame(GameSettings *s, Renderer *r, float dt)
{
    if (!s->open && !s->bench_running) return;
    // The update may change the state, so bench_running and open are both read again below.
    settings_menu_update(s, dt);
    if (s->bench_running) {
        status_screen_draw("Benchmarking", "", false, false, dt);
        return;
    }
    if (!s->open) return;
    RoutingTargets *rt = routing_targets();
    s->reset_allowed = rt->respawn_allowed() ? 1 : 0;
    s->fullscreen = settings_appliers()->is_fullscreen() ? 1 : 0;
    int w, h;
    window_size(r, &w, &h);
    // The pointer is applied with the same w and h as the drawing, so both work from one layout.
    settings_menu_mouse_move(s, w, h, input_get_state()->cursor[0], input_get_state()->cursor[1]);
    settings_menu_draw(s, w, h);
}

void settings_benchmark_scene(Renderer *r, float seconds)
{
    int w, h;
    window_size(r, &w, &h);
    AvatarDrawInfo info;
    avatar_local_draw_info(&info);
    benchmark_scene_draw(r, w, h, avatar_benchmark_walkers(&info), seconds);
}

// The benchmark pre-empts the home screen: the first test in a menu frame also
// advances the timing; the second, after the home screen's update, only
// catches a sign-in that just happened.
bool settings_benchmark_menu_frame(GameSettings *s, Renderer *r, bool signed_in, float dt, bool first)
{
    bool due = signed_in && settings_needs_startup_benchmark(s);
    // The first call goes on if a benchmark is requested, running or due. The second goes on only
    // if one is due and not yet requested, so it cannot restart what the first call began.
    if (first ? !s->bench_requested && !s->bench_running && !due : !due || s->bench_requested) return false;
    settings_start_startup_benchmark(s);
    // These renderer values are written again on each frame that gets this far, not just on the
    // one that starts the benchmark.
    r->sun_shadows_enabled = 0;
    r->fog_on = 0;
    r->shadow_range = 50;
    r->lamp_range_mode = 1;
    renderer_resize_sun_shadow(r, 2048);
    if (first) settings_menu_update(s, dt);
    // The flag is read again after the start and the update; if it is clear by now, false tells
    // the caller that nothing was drawn here.
    if (!s->bench_requested) return false;
    settings_benchmark_scene(r, first ? s->bench_elapsed : 0.0f);
    status_screen_draw("Benchmarking", "", false, false, dt);
    return true;
}
