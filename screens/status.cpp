// Status, loading and CPU-limit screens: the splash picture under a dark veil
// with a title, a text and a Leave button; the loading screen drawn at most 30
// times a second and presented without running input handlers or download
// callbacks (it is called from inside join steps); the CPU-limit test on the
// platform's load samples and its dialog; the theme's splash picture.
#include "screens/status.h"

#include "platform/files.h"
#include "platform/http.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/settings.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "ui/draw2d.h"
#include "ui/hud.h"
#include "ui/routing.h"
#include "ui/text.h"
#include "ui/theme.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// -1 while the menu's benchmark runs (no frame cap), else 0; the game's pacing reads it.
int32_t benchmark_fps_override;

// The status screens' state: their pictures, the loading screen's title and
// pacing, the CPU-limit prompt and its sampler, the injected clocks, and the
// game's settings and renderer the screens read.
static struct {
    StatusPictures pictures;
    char loading_title[64];
    char last_title[64];           // the title the last status screen showed (tests)
    double last_loading_draw;      // 0 never
    int loading_draws;
    CpuLimitSampler sampler;
    bool play_anyway, always_ticked, dialog_shown;
    bool button_latch;
    double (*now)();
    double (*cpu)();
    const GameSettings *settings;  // the "Always Play" choice and the play-test flag; null: neither
    const Renderer *renderer;      // its size stands in for the window's; null: 1 x 1
} g_status = {{}, "Loading", "", 0, 0, {}, false, false, false, false, nullptr, nullptr, nullptr, nullptr};

void status_install(const GameSettings *settings, const Renderer *renderer)
{
    g_status.settings = settings;
    g_status.renderer = renderer;
}

StatusPictures *status_pictures() { return &g_status.pictures; }
// Times of another clock mean nothing to this one: the loading screen's pacing starts over.
void status_set_clock(double (*now)()) { g_status.now = now, g_status.last_loading_draw = 0; }
void status_set_cpu_source(double (*sample)()) { g_status.cpu = sample; }
int status_loading_draws() { return g_status.loading_draws; }
const char *status_last_title() { return g_status.last_title; }

static double now_s() { return g_status.now ? g_status.now() : platform_time(); }
static float hud_s() { return hud_ui_scale(hud_main()); }
static bool always_play() { return g_status.settings && g_status.settings->always_play_cpu_limit; }
static const char *leave_label() { return g_status.settings && g_status.settings->playtest ? "Stop Playtest" : "Leave"; }

static void window_size(int *w, int *h)
{
    platform_window_size(w, h);
    if (*w > 0 && *h > 0) return;
    const Renderer *r = g_status.renderer;
    *w = std::max(r ? r->width : 0, 1), *h = std::max(r ? r->height : 0, 1);
}

// The built-in background, read once when nothing has set one.
static void load_default_splash()
{
    static bool tried;
    if (tried || g_status.pictures.splash) return;
    tried = true;
    size_t len = 0;
    char *bytes = platform_read_file("assets/load_bg.png", &len);
    if (bytes) g_status.pictures.splash = texture_load_image((const unsigned char *)bytes, len, false, true, &g_status.pictures.splash_w,
                                                      &g_status.pictures.splash_h);
    std::free(bytes);
}

bool status_screen_draw(const char *title, const char *text, bool with_button, bool clear, float)
{
    load_default_splash();
    std::snprintf(g_status.last_title, sizeof g_status.last_title, "%s", title ? title : "");
    int w, h;
    window_size(&w, &h);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, w, h);
    if (clear) {
        glClearColor(0.05f, 0.05f, 0.08f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // 2D state for the screen; the caller's depth test, culling and blending come
    // back after it (a frame that draws the world next blits over this one).
    hud_begin_2d(w, h);
    const InputState *in = input_get_state();
    bool down = in->left_pressed || input_left_held();
    ui_begin_frame(w, h, false, in->cursor[0], in->cursor[1]);
    const StatusPictures &p = g_status.pictures;
    if (p.splash && p.splash_w > 0 && p.splash_h > 0) {
        float aspect = (float)p.splash_w / (float)p.splash_h;
        if ((float)w / (float)h > aspect) {
            float ph = (float)w / aspect;
            ui_draw_image(p.splash, 0, ((float)h - ph) / 2, (float)w, ph);
        } else {
            float pw = aspect * (float)h;
            ui_draw_image(p.splash, ((float)w - pw) / 2, 0, pw, (float)h);
        }
    }
    ui_draw_rect(0, 0, (float)w, (float)h, 0.05f, 0.05f, 0.08f, 0.4f);
    float s = hud_s();
    // Texts in the HUD's message box: wrapped within the window, so a long kick
    // reason stays readable.
    Hud *hud = hud_main();
    if (title && title[0]) {
        hud_draw_center_message(hud, title, w, h, 0.5f * (float)w, 0.4f * (float)h, 3 * s, 1, 0);
        if (text && text[0]) hud_draw_center_message(hud, text, w, h, 0.5f * (float)w, 0.5f * (float)h, 2 * s, 0.92f, 0);
    }
    bool pressed = false;
    if (with_button) {
        hud_draw_center_message(hud, leave_label(), w, h, 0.5f * (float)w, 0.6f * (float)h + 24 * s, 2.2f * s, 1, 0);
        float bw = 180 * s, bh = 48 * s, bx = ((float)w - bw) / 2, by = 0.6f * (float)h;
        if (down) {
            if (!g_status.button_latch) {
                g_status.button_latch = true;
                pressed = ui_mouse_in_rect(bx, by, bw, bh);
            }
        } else {
            g_status.button_latch = false;
        }
        if (in->space_pressed) pressed = true;
    }
    ui_end_frame();
    hud_end_2d();
    return pressed;
}

// ---- the CPU-limit test ----

bool cpu_limit_sample(CpuLimitSampler *s, double percent)
{
    if (!s->primed) {
        s->primed = true;
        return false;
    }
    if (percent < 0) return false;
    if (percent >= 95) return ++s->high_count >= 2;
    s->high_count = 0;
    return false;
}

bool cpu_limit_due()
{
    if (g_status.play_anyway || always_play()) return false;
    double sample = g_status.cpu ? g_status.cpu() : platform_cpu_usage();
    return cpu_limit_sample(&g_status.sampler, sample);
}

bool cpu_limit_prompt_showing() { return g_status.dialog_shown; }

void cpu_limit_prompt_raise()
{
    if (g_status.play_anyway || always_play()) return;
    if (!g_status.dialog_shown) g_status.always_ticked = false;
    g_status.dialog_shown = true;
}

bool cpu_limit_always_ticked() { return g_status.always_ticked; }

void cpu_limit_reset()
{
    g_status.sampler = {};
    g_status.play_anyway = g_status.dialog_shown = false;
}

void cpu_limit_play_anyway()
{
    g_status.play_anyway = true;
    g_status.dialog_shown = false;
    g_status.sampler = {};
}

int cpu_limit_dialog_draw(bool interactive, float seconds)
{
    status_screen_draw(nullptr, nullptr, false, true, seconds);
    int w, h;
    window_size(&w, &h);
    const InputState *in = input_get_state();
    bool down = interactive && (in->left_pressed || input_left_held());
    hud_begin_2d(w, h);
    ui_begin_frame(w, h, down, in->cursor[0], in->cursor[1]);
    const UiPalette *pal = ui_theme_get();
    float s = hud_s(), fw = (float)w, fh = (float)h;
    const char *title = "CPU usage is over the limit!", *sub = "Close other apps, wait, and try again.";
    const float *tc = pal->c[UI_COLOR_TEXT], *sc = pal->c[UI_COLOR_TEXT_SECONDARY];
    float y = 0.34f * fh;
    ui_draw_text(title, (fw - text_measure_width(title, 28 * s)) / 2, y, 28 * s, tc[0], tc[1], tc[2], 1);
    ui_draw_text(sub, (fw - text_measure_width(sub, 16 * s)) / 2, y + 28 * s + 12 * s, 16 * s, sc[0], sc[1], sc[2], 1);
    float row_y = 0.58f * fh, aw = 240 * s, ah = 40 * s, ax = (fw - aw) / 2, ay = row_y - (40 * s + 14 * s);
    float box = 22 * s, bx = ax, by = ay + (ah - box) / 2;
    const float *panel = pal->c[UI_COLOR_PANEL], *acc = pal->c[UI_COLOR_ACCENT];
    ui_draw_rounded_rect(bx, by, box, box, 3 * s, panel[0], panel[1], panel[2], 1);
    if (g_status.always_ticked)
        ui_draw_rounded_rect(bx + 5 * s, by + 5 * s, box - 10 * s, box - 10 * s, 2 * s, acc[0], acc[1], acc[2], 1);
    ui_draw_text("Always Play", bx + box + 10 * s, ay + (ah - 18 * s) / 2, 18 * s, tc[0], tc[1], tc[2], 1);
    if (ui_clicked_in_rect(ax, ay, aw, ah)) g_status.always_ticked = !g_status.always_ticked;
    bool play = ui_button("Play Anyway", (fw - 240 * s) / 2, row_y, 240 * s, 48 * s, 20 * s);
    float lw = 180 * s, lh = 40 * s, lx = (fw - lw) / 2, ly = row_y + 48 * s + 16 * s;
    bool hover = ui_mouse_in_rect(lx, ly, lw, lh);
    ui_draw_rounded_rect(lx, ly, lw, lh, 6, panel[0], panel[1], panel[2], hover ? 1.0f : 0.92f);
    const char *leave = leave_label();
    ui_draw_text(leave, lx + (lw - text_measure_width(leave, 18 * s)) / 2, ly + (lh - 18 * s) / 2, 18 * s, tc[0], tc[1], tc[2], 1);
    bool left = ui_clicked_in_rect(lx, ly, lw, lh);
    ui_end_frame();
    hud_end_2d();
    return play ? 2 : left ? 1 : 0;
}

// ---- the loading screen ----

void loading_screen_show(const char *title)
{
    if (title && title[0]) std::snprintf(g_status.loading_title, sizeof g_status.loading_title, "%s", title);
    if (routing_targets()->joining() && cpu_limit_due()) cpu_limit_prompt_raise();
    double now = now_s();
    if (g_status.last_loading_draw > 0 && now - g_status.last_loading_draw < 1.0 / 30.0) return;
    g_status.last_loading_draw = now;
    g_status.loading_draws++;
    if (!platform_gl_current()) return;
    if (g_status.dialog_shown) cpu_limit_dialog_draw(false, 1.0f / 30.0f);
    else status_screen_draw(g_status.loading_title, nullptr, false, true, 1.0f / 30.0f);
    platform_present();
}

// ---- the theme's splash ----

// The splash covers the window: pictures above 4096 a side are refused from their
// header, larger ones than 2560 x 2560 scaled down on the worker.
enum { SPLASH_MAX_SIDE = 4096, SPLASH_FIT = 2560 };

static void on_splash_decoded(void *, unsigned char *rgba, int w, int h)
{
    uint32_t t = rgba ? texture_create_linear_clamped(rgba, w, h) : 0;
    if (!t) return;
    if (g_status.pictures.splash && g_status.pictures.splash != t) texture_delete(&g_status.pictures.splash);
    g_status.pictures.splash = t, g_status.pictures.splash_w = w, g_status.pictures.splash_h = h;
}

static void on_splash(const char *, const unsigned char *body, size_t len, void *)
{
    if (!body || len < 32) return;
    const PictureLimits limits = {SPLASH_MAX_SIDE, SPLASH_FIT, SPLASH_FIT, false};
    picture_decode_async(body, len, &limits, on_splash_decoded, nullptr);
}

void status_images_fetch()
{
    if (!ui_theme_fetched()) return;
    // The theme's logo is the home screen's one download; only the splash is fetched here.
    g_status.pictures.logo_fetched = true;
    const char *splash = ui_theme_splash_url();
    if (!g_status.pictures.splash_fetched && splash && splash[0]) {
        g_status.pictures.splash_fetched = true;
        if (std::strncmp(splash, "http://", 7) == 0 || std::strncmp(splash, "https://", 8) == 0)
            http_get_async(splash, on_splash, nullptr);
    }
}
