// In-game menu: the row layout of each page, the sliders and buttons that
// change settings (each change saved at once), pointer, wheel, drag-scroll and
// key handling on that layout, the graphics benchmark's timing and the menu's
// entries of the overlay routing table. Drawing is in menu_draw.cpp.
#include "screens/menu.h"

#include "net/web/account.h"
#include "platform/audio.h"
#include "platform/input.h"
#include "platform/input_routing.h"
#include "platform/platform.h"
#include "platform/settings.h"
#include "screens/status.h"
#include "ui/routing.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// KEY_SHIFT is polled through input_key_down; the other codes arrive as the key argument of
// settings_menu_key.
enum { KEY_ENTER = 13, KEY_SHIFT = 16, KEY_LEFT = 37, KEY_UP = 38, KEY_RIGHT = 39, KEY_DOWN = 40 };

// The HUD the settings menu draws on, and where it reads the Shift key.
static struct {
    Hud *hud;
    // Null until a source is set; shift_held then polls the real key.
    bool (*shift)();
    GameSettings *live;   // the game's settings, which the routing entries act on
} g_menu;

static bool shift_key_held() { return input_key_down(KEY_SHIFT) != 0; }
static bool shift_held() { return g_menu.shift ? g_menu.shift() : shift_key_held(); }

void settings_menu_set_shift_source(bool (*held)()) { g_menu.shift = held; }
void settings_menu_set_gl(Hud *hud) { g_menu.hud = hud; }
Hud *settings_menu_hud() { return g_menu.hud; }

// The comparison also fails for zero, negative and NaN values, so a ui_scale that was never filled
// in lays out at 1 rather than collapsing each row to nothing.
float settings_menu_scale(const GameSettings *s) { return s->ui_scale > 0.1f ? s->ui_scale : 1.0f; }
bool settings_menu_is_open(const GameSettings *s) { return s->open != 0; }

static void clear_drags(GameSettings *s)
{
    s->drag_scroll = s->drag_moved = 0;
    // None is -1 and not 0, because 0 is SLIDER_QUALITY; readers test slider_drag >= 0.
    s->slider_drag = -1;
}

void settings_menu_toggle(GameSettings *s)
{
    if (s->open) {
        settings_menu_close(s);
        return;
    }
    s->open = 1;
    s->page = MENU_PAGE_MAIN;
    s->selected_row = -1;
    s->scroll = 0;
    // Forgetting the last pointer position makes the first move after opening pick a row, however
    // small that move is.
    s->has_last_mouse = 0;
    clear_drags(s);
}

void settings_menu_close(GameSettings *s)
{
    s->open = 0;
    clear_drags(s);
}

static void go_to_page(GameSettings *s, int page)
{
    s->page = page;
    // The selection is an index into the old page's rows and the scroll was an offset in its
    // column, so neither carries over to the new page.
    s->selected_row = -1;
    s->scroll = 0;
}

// ---- sliders -------------------------------------------------------------------------------

struct SliderSpec {
    // steps counts the used entries of values; the rest of the array is zero. With always_snaps
    // the slider lands on a listed value even without Shift.
    int32_t type, steps;
    bool always_snaps;
    float values[11];
};

// The quality slider stores the index of a step and not its value, so entries 0 to 5 must stay
// equal to their index. Its seventh entry, index 6, is Manual, stored as gfx_quality 7.
static const SliderSpec kSliders[] = {
    {SLIDER_QUALITY, 7, true, {0, 1, 2, 3, 4, 5, 7}},
    {SLIDER_RENDER_SCALE, 7, false, {0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f}},
    {SLIDER_ANTIALIAS, 4, true, {0, 2, 4, 8}},
    {SLIDER_UI_SCALE, 9, false, {0.75f, 1, 1.25f, 1.5f, 2, 2.5f, 3, 3.5f, 4}},
    {SLIDER_FPS, 6, true, {0, 30, 60, 144, 180, 240}},
    {SLIDER_VOL_MASTER, 11, false, {0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f}},
    {SLIDER_VOL_MUSIC, 11, false, {0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f}},
    {SLIDER_VOL_SFX, 11, false, {0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f}},
};

static const SliderSpec *slider_spec(int type)
{
    for (const SliderSpec &p : kSliders)
        if (p.type == type) return &p;
    return nullptr;
}

// Exact float comparison works for its callers, since the antialias and FPS lists hold whole
// numbers converted from integers. A value that is not in the list counts as the first step.
static int index_of(const SliderSpec *p, float v)
{
    for (int i = 0; i < p->steps; i++)
        if (p->values[i] == v) return i;
    return 0;
}

static float *volume_of(GameSettings *s, int type)
{
    return type == SLIDER_VOL_MASTER ? &s->vol_master : type == SLIDER_VOL_MUSIC ? &s->vol_music : &s->vol_sfx;
}

// The inverse of settings_slider_set: it turns the stored setting into a track position. Sliders
// with a list of whole numbers are spaced evenly by index, so an FPS limit of 60, index 2 of 0..5,
// sits at 0.4 although its value is a quarter of 240.
float settings_slider_value(const GameSettings *s, int type)
{
    const SliderSpec *p = slider_spec(type);
    if (!p) return 0;
    switch (type) {
    // Manual (7) sits at the right end, 6/6. Quality 6 has no stop of its own and shows at High's
    // place, 3/6.
    case SLIDER_QUALITY: return (s->gfx_quality == 7 ? 6 : s->gfx_quality == 6 ? 3 : std::clamp(s->gfx_quality, 0, 5)) / 6.0f;
    // Linear over 0.4 to 1.0: a scale of 0.7 gives (0.7 - 0.4) / 0.6 = 0.5. Anything smaller than
    // 0.4 rests at the left end.
    case SLIDER_RENDER_SCALE: return s->manual_render_scale < 0.4f ? 0 : (std::min(s->manual_render_scale, 1.0f) - 0.4f) / 0.6f;
    case SLIDER_ANTIALIAS: return index_of(p, (float)s->antialias) / 3.0f;
    case SLIDER_UI_SCALE: return s->ui_scale < 0.75f ? 0 : (std::min(s->ui_scale, 4.0f) - 0.75f) / 3.25f;
    case SLIDER_FPS: return index_of(p, (float)s->fps_limit) / 5.0f;
    // volume_of takes a mutable pointer because the setter shares it; the cast is used here for
    // reading alone.
    default: return std::clamp(*volume_of(const_cast<GameSettings *>(s), type), 0.0f, 1.0f);
    }
}

// Choosing Manual starts its options from the tier that was in effect.
static void seed_manual(GameSettings *s)
{
    // The old tier has to be read before gfx_quality is overwritten with 7 below. Quality 6 counts
    // as High.
    int q = s->gfx_quality == 6 ? 3 : s->gfx_quality;
    static const struct {
        uint8_t fog;
        float scale;
        int32_t glow;
    } kSeed[4] = {{0, 0.42f, 0}, {1, 0.65f, 1}, {1, 0.75f, 1}, {1, 1.0f, 1}};
    // The table ends at High, so tiers 4 and 5 start from High's row as well. Coming from Medium
    // (2) gives fog on, scale 0.75 and glow leak 1.
    const auto &e = kSeed[std::clamp(q, 0, 3)];
    s->manual_fog = e.fog;
    s->manual_render_scale = e.scale;
    s->manual_glow_leak = e.glow;
    s->gfx_quality = 7;
}

static bool set_float(float *field, float v, float epsilon)
{
    // A change smaller than epsilon reports false, which spares the callers a save. A NaN already
    // in the field fails this test and is therefore overwritten.
    if (std::fabs(*field - v) < epsilon) return false;
    *field = v;
    return true;
}

// Applies the setting but does not save it. A click or key press saves when this returns true,
// while a drag calls it repeatedly and saves once on release.
bool settings_slider_set(GameSettings *s, int type, float position, bool shift)
{
    const SliderSpec *p = slider_spec(type);
    if (!p) return false;
    // std::clamp passes NaN through, so a non-finite position is turned into 0 first.
    float pos = std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f;
    bool snap = p->always_snaps || shift;
    // Nearest step: on the FPS slider 0.55 * 5 = 2.75 rounds to index 3, which is 144.
    int index = std::clamp((int)std::lround(pos * (p->steps - 1)), 0, p->steps - 1);
    float v = snap ? p->values[index] : pos;
    switch (type) {
    case SLIDER_QUALITY:
        // Picking Manual while already in Manual must not seed again, or it would overwrite the
        // player's own manual options.
        if (index == 6) {
            if (s->gfx_quality == 7) return false;
            seed_manual(s);
            return true;
        }
        if (s->gfx_quality == index) return false;
        s->gfx_quality = index;
        // An old benchmark result no longer describes the chosen tier. With status empty the
        // benchmark button goes back to its default label.
        s->status[0] = 0;
        return true;
    case SLIDER_RENDER_SCALE: return set_float(&s->manual_render_scale, snap ? v : 0.4f + 0.6f * pos, 0.001f);
    case SLIDER_ANTIALIAS:
        if (s->antialias == (int32_t)v) return false;
        s->antialias = (int32_t)v;
        platform_set_msaa(s->antialias);
        return true;
    case SLIDER_UI_SCALE:
        // Rounded to whole percent: position 0.5 gives 0.75 + 1.625 = 2.375, stored as 2.38.
        if (!snap) v = std::clamp(std::round((0.75f + 3.25f * pos) * 100.0f) / 100.0f, 0.75f, 4.0f);
        return set_float(&s->ui_scale, v, 0.0005f);
    case SLIDER_FPS:
        if (s->fps_limit == (int32_t)v) return false;
        s->fps_limit = (int32_t)v;
        return true;
    default:
        if (!set_float(volume_of(s, type), v, 0.0005f)) return false;
        // The audio call takes all three volumes together, so moving one slider passes the other
        // two on unchanged.
        audio_set_volumes(s->vol_master, s->vol_music, s->vol_sfx);
        return true;
    }
}

// ---- layout --------------------------------------------------------------------------------

void settings_menu_panel_bounds(int page, int h, float su, float *top, float *bottom)
{
    float t = page == MENU_PAGE_MAIN ? 32 * su + 0.22f * h
            : page == MENU_PAGE_GRAPHICS || page == MENU_PAGE_AUDIO ? 50 * su + 0.08f * h
                                                                    : 32 * su + 0.08f * h;
    *top = t;
    *bottom = std::max(t + 40 * su, h - 28 * su);
}

struct RowBuilder {
    MenuRow *rows;
    // Doubles as the index of the next free row.
    int count;
    // y is the top of the next row before scrolling, and w the width given to each new row. x
    // stays 0, since settings_menu_rows centres the rows afterwards.
    float x, y, w, su;
};

static void add_row(RowBuilder *b, const char *label, int32_t id, bool slider, float extra_gap)
{
    // Rows beyond the caller's array are dropped silently, and y does not advance for them.
    if (b->count >= MENU_ROWS_MAX) return;
    const SliderSpec *p = slider ? slider_spec(id) : nullptr;
    MenuRow &r = b->rows[b->count++];
    b->y += extra_gap;
    float h = (slider ? 68 : 44) * b->su;
    // steps is copied into the row so that the arrow keys can work out their step without looking
    // up the slider's spec.
    r = {b->x, b->y, b->w, h, {}, id, (uint8_t)(slider ? 1 : 0), p ? p->steps : 0};
    std::snprintf(r.label, sizeof r.label, "%s", label);
    b->y += h + 10 * b->su;
}

// A row whose label is formatted.
[[gnu::format(printf, 4, 5)]] static void add(RowBuilder *b, bool slider, int32_t id, const char *format, ...)
{
    char label[MENU_LABEL_BYTES];
    va_list args;
    va_start(args, format);
    std::vsnprintf(label, sizeof label, format, args);
    va_end(args);
    // The finished text travels as an argument from here on, never as a format, so the percent
    // sign in "Render scale: 70%" is harmless.
    add_row(b, label, id, slider, 0);
}

static void add_back(RowBuilder *b) { add_row(b, "Back", BUTTON_BACK, false, 10 * b->su); }

static const char *on_off(uint8_t v) { return v ? "On" : "Off"; }

const char *settings_tier_name(int q)
{
    static const char *const kNames[] = {"Potato", "Low", "Medium", "High", "Ultra", "Full Quality", "High", "Manual"};
    // Quality 6 shares the name High with 3, in line with its place on the slider; values outside
    // 0..7 read High too.
    return q >= 0 && q <= 7 ? kNames[q] : "High";
}

// These labels are more than text: main_action compares them to decide what a press does, so a
// renamed label must be changed there as well. The rows carry id -1.
static void main_rows(const GameSettings *s, RowBuilder *b, int h)
{
    b->w = 280 * b->su;
    b->y = 0.28f * h;
    // Row height 44 plus the same gap of 10 that add_row leaves.
    float step = 54 * b->su;
    const char *labels[6];
    int n = 0;
    labels[n++] = "Resume";
    labels[n++] = s->reset_allowed ? "Reset Character" : "Reset Disabled";
    if (s->playtest) {
        labels[n++] = "Settings";
        labels[n++] = "Stop Playtest";
    } else {
        labels[n++] = "Avatar Editor";
        labels[n++] = "Catalog";
        labels[n++] = "Settings";
        labels[n++] = "Leave Game";
    }
    for (int i = 0; i < n; i++) {
        MenuRow &r = b->rows[b->count++];
        r = {0, b->y, b->w, 44 * b->su, {}, -1, 0, 0};
        std::snprintf(r.label, sizeof r.label, "%s", labels[i]);
        b->y += step;
    }
}

static void settings_rows(const GameSettings *s, RowBuilder *b, int h)
{
    b->y = 0.16f * h;
    add(b, true, SLIDER_QUALITY, "Game Quality: %s", settings_tier_name(s->gfx_quality));
    // While idle the button shows the last result from status, if there is one.
    add(b, false, BUTTON_BENCHMARK, "%s", s->bench_running ? "Benchmarking..." : s->status[0] ? s->status : "Run Graphics Benchmark");
    add(b, false, BUTTON_GRAPHICS, "Graphics");
    add(b, false, BUTTON_AUDIO, "Audio");
    add(b, false, BUTTON_DARK_MODE, "Dark Mode: %s", on_off(s->dark_mode));
    add(b, false, BUTTON_TOUCH, "Touch Controls: %s", on_off(s->force_mobile_controls));
    add(b, false, BUTTON_ALWAYS_PLAY, "Always Play: %s", on_off(s->always_play_cpu_limit));
    add(b, false, BUTTON_CLOUD_SAVE, "Cloud Save Screenshots: %s", on_off(s->cloud_save_screenshots));
    add_back(b);
}

static void graphics_rows(const GameSettings *s, RowBuilder *b, int h)
{
    bool manual = s->gfx_quality == 7;
    // Manual adds three rows, so its column starts higher up.
    b->y = (manual ? 0.12f : 0.16f) * h;
    add(b, false, BUTTON_LIGHTING, "Lighting: %s", s->lighting_tech == 1 ? "Voxel" : "Shadow Map");
    if (s->antialias == 0) add(b, true, SLIDER_ANTIALIAS, "Antialiasing: Off");
    else add(b, true, SLIDER_ANTIALIAS, "Antialiasing: %dx", s->antialias);
    if (manual) {
        add(b, false, BUTTON_FOG, "Fog: %s", on_off(s->manual_fog));
        // Shows the floor of 40 that the slider position also uses, so label and knob agree for a
        // smaller stored scale.
        float scale = s->manual_render_scale < 0.4f ? 40.0f : 100.0f * s->manual_render_scale;
        add(b, true, SLIDER_RENDER_SCALE, "Render scale: %.0f%%", scale);
        add(b, false, BUTTON_GLOW_LEAK, "Glow Leak: %s", s->manual_glow_leak ? "Distance" : "None");
    }
    add(b, true, SLIDER_UI_SCALE, "UI Scale: %.0f%%", 100.0f * s->ui_scale);
    if (s->fps_limit == 0) add(b, true, SLIDER_FPS, "FPS Limit: Auto");
    else add(b, true, SLIDER_FPS, "FPS Limit: %d", s->fps_limit);
    add(b, false, BUTTON_FULLSCREEN, "Fullscreen: %s", on_off(s->fullscreen));
    add_back(b);
}

static void audio_rows(const GameSettings *s, RowBuilder *b, int h)
{
    b->y = 0.22f * h;
    add(b, true, SLIDER_VOL_MASTER, "Master: %.0f%%", 100.0f * s->vol_master);
    add(b, true, SLIDER_VOL_MUSIC, "Music: %.0f%%", 100.0f * s->vol_music);
    add(b, true, SLIDER_VOL_SFX, "SFX: %.0f%%", 100.0f * s->vol_sfx);
    add_back(b);
}

// Rows are laid out unscrolled to find the scroll limit, then moved by the clamped scroll.
int settings_menu_rows(GameSettings *s, int w, int h, MenuRow rows[MENU_ROWS_MAX], float su)
{
    RowBuilder b = {rows, 0, 0, 0, 340 * su, su};
    switch (s->page) {
    case MENU_PAGE_SETTINGS: settings_rows(s, &b, h); break;
    case MENU_PAGE_GRAPHICS: graphics_rows(s, &b, h); break;
    case MENU_PAGE_AUDIO: audio_rows(s, &b, h); break;
    default: main_rows(s, &b, h); break;
    }
    float last_bottom = b.count ? rows[b.count - 1].y + rows[b.count - 1].h : 0;
    // Leaves 34 * su free below the last row. On the audio page with h = 400 and su = 1 the Back
    // row ends at 88 + 3 * 78 + 10 + 44 = 376, so scroll_max is 376 + 34 - 400 = 10.
    s->scroll_max = std::max(0.0f, last_bottom + 34 * su - h);
    // A NaN would survive the clamp and spoil the position of each row.
    if (!std::isfinite(s->scroll)) s->scroll = 0;
    s->scroll = std::clamp(s->scroll, 0.0f, s->scroll_max);
    for (int i = 0; i < b.count; i++) {
        // Centred by the row's own width, because the main page's rows are narrower than those of
        // the other pages.
        rows[i].x = (w - rows[i].w) / 2;
        rows[i].y -= s->scroll;
    }
    return b.count;
}

// The first row whose part inside the panel bounds holds the point, -1 none.
static int row_at(const MenuRow *rows, int n, float top, float bottom, float x, float y)
{
    if (y < top || y > bottom) return -1;
    for (int i = 0; i < n; i++) {
        const MenuRow &r = rows[i];
        // A row cut by the panel edge reacts on its visible part alone. For a row wholly outside,
        // y1 does not exceed y0 and nothing matches. The gaps between rows give -1.
        float y0 = std::max(r.y, top), y1 = std::min(r.y + r.h, bottom);
        if (x >= r.x && x < r.x + r.w && y >= y0 && y < y1) return i;
    }
    return -1;
}

struct Layout {
    MenuRow rows[MENU_ROWS_MAX];
    int count;
    float su, top, bottom;
    float scroll;                  // the scroll the rows were placed with
};

static void layout(GameSettings *s, int w, int h, Layout *l)
{
    l->su = settings_menu_scale(s);
    l->count = settings_menu_rows(s, w, h, l->rows, l->su);
    // Read after settings_menu_rows, which may have clamped it; this has to be the scroll the rows
    // were really moved by.
    l->scroll = s->scroll;
    settings_menu_panel_bounds(s->page, h, l->su, &l->top, &l->bottom);
}

static float track_position(const MenuRow &r, float su, float x)
{
    // The track is inset by 22 * su at both ends of the row. For a row at x = 470, 340 wide and su
    // = 1, it runs from 492 to 788, and a pointer at 640 gives 148 / 296 = 0.5.
    float width = r.w - 44 * su;
    if (width < 1) return 0;
    return std::clamp((x - (r.x + 22 * su)) / width, 0.0f, 1.0f);
}

// Looks the slider up again on a fresh layout, as the rows may have moved since the last call. If
// the current page does not show that slider nothing changes. Saving is left to
// settings_menu_mouse_up.
bool settings_slider_drag(GameSettings *s, int type, int w, int h, float mouse_x)
{
    Layout l;
    layout(s, w, h, &l);
    for (int i = 0; i < l.count; i++)
        if (l.rows[i].is_slider && l.rows[i].id == type)
            return settings_slider_set(s, type, track_position(l.rows[i], l.su, mouse_x), shift_held());
    return false;
}

// ---- actions -------------------------------------------------------------------------------

static int main_action(GameSettings *s, const char *label)
{
    if (!std::strcmp(label, "Resume")) {
        settings_menu_close(s);
        return MENU_RESUME;
    }
    // The prefix covers both "Reset Character" and "Reset Disabled". MENU_RESET is returned for
    // either; reset_allowed decides here just whether the menu closes.
    if (!std::strncmp(label, "Reset", 5)) {
        if (s->reset_allowed) settings_menu_close(s);
        return MENU_RESET;
    }
    if (!std::strcmp(label, "Avatar Editor")) return MENU_AVATAR_EDITOR;
    if (!std::strcmp(label, "Catalog")) return MENU_CATALOG;
    if (!std::strcmp(label, "Settings")) {
        go_to_page(s, MENU_PAGE_SETTINGS);
        return MENU_NONE;
    }
    if (!std::strcmp(label, "Leave Game") || !std::strcmp(label, "Stop Playtest")) {
        settings_menu_close(s);
        return MENU_LEAVE;
    }
    return MENU_NONE;
}

static void flip(GameSettings *s, uint8_t *field)
{
    *field = *field ? 0 : 1;
    settings_save(s);
}

static int button_action(GameSettings *s, int id)
{
    SettingsAppliers *a = settings_appliers();
    switch (id) {
    case BUTTON_BENCHMARK:
        // A press during a run is ignored, so the timing is not restarted.
        if (s->bench_running) return MENU_NONE;
        settings_start_benchmark(s, false);
        return MENU_BENCHMARK;
    case BUTTON_LIGHTING:
        s->lighting_tech = s->lighting_tech == 1 ? 0 : 1;
        settings_save(s);
        break;
    case BUTTON_FOG: flip(s, &s->manual_fog); break;
    case BUTTON_GLOW_LEAK:
        s->manual_glow_leak = s->manual_glow_leak ? 0 : 1;
        settings_save(s);
        break;
    case BUTTON_FULLSCREEN:
        a->set_fullscreen(!s->fullscreen);
        // The setting takes the state reported after the request and not the requested one, so a
        // refused switch is stored and shown as it turned out.
        s->fullscreen = a->is_fullscreen() ? 1 : 0;
        settings_save(s);
        break;
    case BUTTON_TOUCH: flip(s, &s->force_mobile_controls); break;
    // Pages form two levels: Graphics and Audio go back to Settings, and Settings goes back to the
    // main page.
    case BUTTON_BACK: go_to_page(s, s->page == MENU_PAGE_SETTINGS ? MENU_PAGE_MAIN : MENU_PAGE_SETTINGS); break;
    case BUTTON_GRAPHICS: go_to_page(s, MENU_PAGE_GRAPHICS); break;
    case BUTTON_AUDIO: go_to_page(s, MENU_PAGE_AUDIO); break;
    case BUTTON_DARK_MODE:
        s->dark_mode = s->dark_mode ? 0 : 1;
        if (a->theme_set_dark) a->theme_set_dark(s->dark_mode != 0);
        settings_save(s);
        break;
    case BUTTON_ALWAYS_PLAY: flip(s, &s->always_play_cpu_limit); break;
    case BUTTON_CLOUD_SAVE: flip(s, &s->cloud_save_screenshots); break;
    default: break;
    }
    return MENU_NONE;
}

// A click on row i at pointer x (sliders take the position under x).
static int activate(GameSettings *s, const Layout &l, int i, float x)
{
    const MenuRow &r = l.rows[i];
    // Main page rows all have id -1, so their label is what tells them apart.
    if (s->page == MENU_PAGE_MAIN) return main_action(s, r.label);
    if (!r.is_slider) return button_action(s, r.id);
    if (settings_slider_set(s, r.id, track_position(r, l.su, x), shift_held())) settings_save(s);
    return MENU_NONE;
}

int settings_menu_click(GameSettings *s, int w, int h, float x, float y)
{
    if (!s->open) return MENU_NONE;
    Layout l;
    layout(s, w, h, &l);
    int i = row_at(l.rows, l.count, l.top, l.bottom, x, y);
    return i < 0 ? MENU_NONE : activate(s, l, i, x);
}

// ---- pointer -------------------------------------------------------------------------------

void settings_menu_mouse_down(GameSettings *s, int w, int h, float x, float y)
{
    if (!s->open) return;
    Layout l;
    layout(s, w, h, &l);
    if (y < l.top || y > l.bottom) return;
    int i = row_at(l.rows, l.count, l.top, l.bottom, x, y);
    if (i >= 0 && l.rows[i].is_slider && s->page != MENU_PAGE_MAIN) {
        s->slider_drag = l.rows[i].id;
        settings_slider_set(s, l.rows[i].id, track_position(l.rows[i], l.su, x), shift_held());
        return;
    }
    s->drag_scroll = 1;
    s->drag_moved = 0;
    s->drag_start_x = x;
    s->drag_start_y = s->drag_last_y = y;
}

void settings_menu_mouse_move(GameSettings *s, int w, int h, float x, float y)
{
    if (!s->open) return;
    if (s->slider_drag >= 0) {
        settings_slider_drag(s, s->slider_drag, w, h, x);
        return;
    }
    // A pointer that has barely moved is ignored, so repeated events from a resting mouse do not
    // take the selection away from a row chosen by keys.
    if (s->has_last_mouse && std::hypot(x - s->last_mouse_x, y - s->last_mouse_y) < 0.5f) return;
    s->last_mouse_x = x, s->last_mouse_y = y, s->has_last_mouse = 1;
    Layout l;
    layout(s, w, h, &l);
    s->selected_row = row_at(l.rows, l.count, l.top, l.bottom, x, y);
}

int settings_menu_mouse_up(GameSettings *s, int w, int h, float x, float y)
{
    if (s->slider_drag >= 0) {
        s->slider_drag = -1;
        // The one save for the whole slider drag, made even if the value ended where it began.
        settings_save(s);
        return MENU_NONE;
    }
    if (!s->drag_scroll) return MENU_NONE;
    // Read before the flags are cleared. drag_step sets it once the pointer has travelled far
    // enough, and then the release must not press the row underneath.
    bool moved = s->drag_moved;
    s->drag_scroll = s->drag_moved = 0;
    return moved ? MENU_NONE : settings_menu_click(s, w, h, x, y);
}

void settings_menu_scroll(GameSettings *s, float delta)
{
    if (!std::isfinite(delta)) return;
    // 56 * scale pixels per unit, so a delta of 2 at scale 1 scrolls 112. scroll_max comes from
    // the latest layout of the page.
    s->scroll = std::clamp(s->scroll + delta * 56 * settings_menu_scale(s), 0.0f, s->scroll_max);
}

bool settings_menu_take_wheel(GameSettings *s)
{
    float amount = input_get_state()->scroll;
    if (!s->open || amount == 0.0f) return false;
    settings_menu_scroll(s, amount);
    // Cleared just when the menu has used the wheel; while it is closed the pending amount stays
    // in the input state.
    input_clear_scroll();
    return true;
}

// ---- keys ----------------------------------------------------------------------------------

static void scroll_into_view(GameSettings *s, const Layout &l, int i)
{
    const MenuRow &r = l.rows[i];
    // The caller may have changed s->scroll since the layout was made, so the old scroll is added
    // back before the current one is taken off.
    float margin = 8 * l.su, y = r.y + l.scroll - s->scroll;   // where the row is at the current scroll
    if (y < l.top + margin) s->scroll -= l.top + margin - y;
    else if (y + r.h > l.bottom - margin) s->scroll += y + r.h - (l.bottom - margin);
    s->scroll = std::clamp(s->scroll, 0.0f, s->scroll_max);
}

static int step_or_click(GameSettings *s, const Layout &l, int i, int direction)
{
    const MenuRow &r = l.rows[i];
    // Left and Right both press a button or main page row; the direction matters for sliders
    // alone.
    if (!r.is_slider || s->page == MENU_PAGE_MAIN) return activate(s, l, i, r.x + r.w / 2);
    // One listed step per press: at 60 FPS the position is 2/5, Right adds 1/5, and 0.6 selects
    // index 3, 144. Presses beyond either end are clamped by settings_slider_set and, with no
    // change, not saved.
    float step = r.steps >= 2 ? 1.0f / (r.steps - 1) : 0.05f;
    if (settings_slider_set(s, r.id, settings_slider_value(s, r.id) + direction * step, shift_held())) settings_save(s);
    return MENU_NONE;
}

int settings_menu_key(GameSettings *s, int key, int w, int h)
{
    if (!s->open) return MENU_NONE;
    Layout l;
    layout(s, w, h, &l);
    int n = l.count;
    // The wrap-around below divides by n.
    if (n == 0) return MENU_NONE;
    int sel = s->selected_row;
    // No usable selection: nothing chosen yet, or an index left from a longer list of rows.
    bool fresh = sel < 0 || sel >= n;
    if (fresh) s->selected_row = sel = 0;
    switch (key) {
    case KEY_UP:
        // Without a selection Up starts at the last row. Adding n - 1 instead of subtracting 1
        // keeps the operand of % from going negative: from row 0 of 6 it gives 5.
        s->selected_row = fresh ? n - 1 : (sel + n - 1) % n;
        if (!fresh && sel == 0) s->scroll = s->scroll_max;   // wrapped to the end of the column
        scroll_into_view(s, l, s->selected_row);
        return MENU_NONE;
    case KEY_DOWN:
        // Without a selection row 0 counts as already chosen, so Down goes to the second row if
        // there is one.
        s->selected_row = fresh ? (n > 1 ? 1 : 0) : (sel + 1) % n;
        if (!fresh && sel == n - 1) s->scroll = 0;           // wrapped back to the top
        scroll_into_view(s, l, s->selected_row);
        return MENU_NONE;
    case KEY_ENTER:
        // activate would take the row's middle as a pointer position and throw the slider to 0.5.
        if (l.rows[sel].is_slider && s->page != MENU_PAGE_MAIN) return MENU_NONE;
        return activate(s, l, sel, l.rows[sel].x + l.rows[sel].w / 2);
    case KEY_LEFT: return step_or_click(s, l, sel, -1);
    case KEY_RIGHT: return step_or_click(s, l, sel, 1);
    default: return MENU_NONE;
    }
}

// ---- per frame: drags and the benchmark ----------------------------------------------------

static void drag_step(GameSettings *s, int w, int h, float x, float y, bool left_held)
{
    if (s->slider_drag >= 0) {
        settings_slider_drag(s, s->slider_drag, w, h, x);
        return;
    }
    if (!s->drag_scroll) return;
    // Up to 6 pixels of travel on both axes still counts as a click, which tolerates a shaky
    // press.
    if (!s->drag_moved && (std::fabs(x - s->drag_start_x) > 6 || std::fabs(y - s->drag_start_y) > 6)) s->drag_moved = 1;
    if (s->drag_moved) {
        float dy = y - s->drag_last_y;
        if (std::fabs(dy) > 0.01f) {
            // The content follows the pointer: moving up from 500 to 490 gives dy = -10 and adds
            // 10 to the scroll.
            s->scroll = std::clamp(s->scroll - dy, 0.0f, s->scroll_max);
            s->drag_last_y = y;
        }
        // Ends a scroll whose release was not delivered. Without movement the flag must stay set,
        // because settings_menu_mouse_up still needs it to turn the release into a click.
        if (!left_held) s->drag_scroll = s->drag_moved = 0;
    }
}

int settings_benchmark_tier(float fps)
{
    // Written as a negation so that NaN also ends in tier 0.
    if (!(fps > 0)) return 0;
    // Each limit reached raises the tier by one: 60 FPS passes 35 and 50 and gives 2, Medium; 140
    // or more gives 5.
    static const float kLimits[5] = {35, 50, 70, 100, 140};
    int tier = 0;
    while (tier < 5 && fps >= kLimits[tier]) tier++;
    return tier;
}

static void benchmark_step(GameSettings *s, float dt)
{
    // Set again on each step of the run and put back to 0 when the run ends.
    benchmark_fps_override = -1;
    // One long stall counts as 0.1 s at most, so it can neither end the run by itself nor dominate
    // the average.
    dt = std::isfinite(dt) ? std::clamp(dt, 0.0f, 0.1f) : 0.0f;
    s->bench_elapsed += dt;
    // The first 0.35 s are left out of the average. A steady 60 FPS then counts about 135 frames
    // over the remaining 2.25 s.
    if (s->bench_elapsed > 0.35f) {
        s->bench_frames++;
        s->bench_timed += dt;
    }
    if (s->bench_elapsed < 2.6f) return;
    // With no usable time the result is 0 FPS, which selects the lowest tier.
    float fps = s->bench_timed > 0.001f && s->bench_frames > 0 ? s->bench_frames / s->bench_timed : 0.0f;
    int tier = settings_benchmark_tier(fps);
    s->gfx_quality = tier;
    s->bench_running = 0;
    benchmark_fps_override = 0;
    std::snprintf(s->status, sizeof s->status, "Result: %s (%.0f FPS)", settings_tier_name(tier), fps);
    // Marks the start-up run as done, so settings_needs_startup_benchmark turns false. A run
    // started from the button leaves these flags alone.
    if (s->bench_startup) {
        s->startup_benchmark_done = 1;
        s->bench_requested = 0;
        s->bench_startup = 0;
    }
    settings_save(s);
}

void settings_menu_update(GameSettings *s, float dt)
{
    if (s->open) {
        int w = 1, h = 1;
        input_routes()->window_size(&w, &h);
        const InputState *in = input_get_state();
        drag_step(s, w, h, in->cursor[0], in->cursor[1], input_left_held() != 0);
    }
    // Outside the open check, so a benchmark goes on timing while the menu is closed.
    if (s->bench_running) benchmark_step(s, dt);
}

void settings_start_benchmark(GameSettings *s, bool startup)
{
    if (s->bench_running) return;
    s->bench_running = 1;
    s->bench_startup = startup ? 1 : 0;
    // Set for start-up runs alone; it keeps settings_start_startup_benchmark from starting a
    // second one until benchmark_step clears it.
    if (startup) s->bench_requested = 1;
    s->bench_elapsed = s->bench_timed = 0;
    s->bench_frames = 0;
    benchmark_fps_override = -1;
    std::snprintf(s->status, sizeof s->status, "Benchmarking...");
}

void settings_start_startup_benchmark(GameSettings *s)
{
    if (s->bench_requested || s->bench_running) return;
    settings_start_benchmark(s, true);
}

bool settings_needs_startup_benchmark(const GameSettings *s) { return !s->skip_startup_benchmark && !s->startup_benchmark_done; }
bool settings_benchmark_requested(const GameSettings *s) { return s->bench_requested != 0; }

// ---- routing -------------------------------------------------------------------------------

static GameSettings *live() { return g_menu.live; }

static void routed_window_size(int *w, int *h)
{
    input_routes()->window_size(w, h);
    // If either side is unusable both become 1, so 800 by 0 is laid out as 1 by 1.
    if (*w <= 0 || *h <= 0) *w = *h = 1;
}

void menu_install_routes(RoutingTargets *t, GameSettings *settings)
{
    // The pointer is kept and the handlers below capture nothing, so settings must outlive the use
    // of the table, and a second call redirects handlers installed earlier too.
    g_menu.live = settings;
    t->menu_is_open = [] { return settings_menu_is_open(live()); };
    t->menu_toggle = [] {
        settings_menu_toggle(live());
        return settings_menu_is_open(live());
    };
    t->menu_key = [](int key) {
        int w, h;
        routed_window_size(&w, &h);
        return settings_menu_key(live(), key, w, h);
    };
    t->menu_mouse_down = [](int w, int h, float x, float y) { settings_menu_mouse_down(live(), w, h, x, y); };
    // This entry receives no window size, unlike the press and move entries, and asks for it
    // itself.
    t->menu_mouse_up = [](float x, float y) {
        int w, h;
        routed_window_size(&w, &h);
        return settings_menu_mouse_up(live(), w, h, x, y);
    };
    t->menu_mouse_move = [](int w, int h, float x, float y) { settings_menu_mouse_move(live(), w, h, x, y); };
    t->menu_set_reset_allowed = [](bool on) { live()->reset_allowed = on ? 1 : 0; };
}
