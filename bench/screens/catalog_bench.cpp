// The catalog's grid at 1920x1080 (into an offscreen target): catalog_draw of
// a full list of 96 items with their thumbnails, beside the same screen's
// shapes laid out plainly from its data (screen_batch.h's ScreenLayout: the
// dimmed window, the panel and its header with the title, the balance and the
// close box, and the four rows of six items the grid shows, each its
// thumbnail, name and price), boxes and images in one draw, glyphs in another.
// "ratio" is the median over alternated rounds of the screen's time over that
// layout's, GPU finish and the clear included in both; "draws_figure_calls"
// the draw calls of one frame of the grid and "pixels_figure_px" the fragments
// it wrote, each held to a fixed number for this fixed scene;
// "same_triangles_ratio" (no goal) the screen against the very triangles it
// drew, drawn as it drew them, one draw a program; "per_shape_ratio" a record
// of the screen with every shape sent at once (a draw each, as without the
// batched layer) against the layout; "draws_baseline_calls" the shapes the
// layer was asked for; "same_triangles_draws" that baseline's draws;
// "pixels_drawn", "same_triangles_pixels_drawn" and "baseline_pixels_drawn"
// the fragments the screen, its triangles and the layout wrote in one frame
// (a baseline that drew none fails the run).
#include "render/texture.h"
#include "screens/catalog.h"
#include "ui/batch2d.h"
#include "ui/text.h"

#include "bench/support/bench_gl.h"
#include "bench/screens/screen_batch.h"
#include "bench/support/bench_rounds.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int W = 1920, H = 1080;
constexpr int kRounds = 9, kFramesPerRound = 4;   // alternated rounds of this many frames each
// The goals of this scene: the screen against its plain layout, its draw calls and the fragments it writes.
constexpr double kGoal = 2;
constexpr int64_t kDrawsCap = 44, kPixelsCap = 3500000;   // 40 draws and 3,403,360 fragments when set

struct Target {
    GLuint fbo = 0, colour = 0;
};

Target make_target()
{
    Target t;
    glGenTextures(1, &t.colour);
    glBindTexture(GL_TEXTURE_2D, t.colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.colour, 0);
    return t;
}

// A full list of 96 items, each with a 64x64 thumbnail of its own.
void build(CatalogScreen *s)
{
    std::memset(s, 0, sizeof *s);
    catalog_open(s, "http://127.0.0.1:1", nullptr);
    s->loading = s->first_frame = 0;
    s->bricks = 1200, s->duz = 35;
    std::vector<unsigned char> px(64 * 64 * 4);
    for (int i = 0; i < CATALOG_ITEMS_MAX; i++) {
        CatalogItem &it = s->items[i];
        it.id = i + 1;
        std::snprintf(it.name, sizeof it.name, i % 3 ? "Item number %d" : "A rather long item name number %d", i + 1);
        std::snprintf(it.type, sizeof it.type, "shirt");
        it.price = 10 + i, it.price_in_duz = i % 2;
        for (size_t p = 0; p < px.size(); p += 4) px[p] = (unsigned char)(i * 2), px[p + 1] = 90, px[p + 2] = 200, px[p + 3] = 255;
        it.thumbnail = texture_create_linear_clamped(px.data(), 64, 64);
        it.thumbnail_done = it.thumbnail_requested = 1;
    }
    s->item_count = CATALOG_ITEMS_MAX;
}

// The screen's shapes as plain boxes, images and strings: 24 items shown.
ScreenLayout layout(const CatalogScreen &s)
{
    ScreenLayout l;
    l.w = W, l.h = H;
    char text[96];
    screen_layout_box(&l, 0, 0, W, H);
    const float px = 410, py = 150, pw = 1100, ph = 780;
    screen_layout_box(&l, px, py, pw, ph);
    screen_layout_box(&l, px, py, pw, 56);
    screen_layout_text(&l, px + 16, py + 16, 22, "Catalog");
    std::snprintf(text, sizeof text, "%d Bricks - %d Duz", s.bricks, s.duz);
    screen_layout_text(&l, px + pw - 260, py + 20, 13, text);
    screen_layout_box(&l, px + pw - 44, py + 12, 32, 32);
    screen_layout_text(&l, px + pw - 34, py + 18, 16, "X");
    for (int i = 0; i < 24 && i < s.item_count; i++) {
        const CatalogItem &it = s.items[i];
        float x = px + 24 + (i % 6) * 178.0f, y = py + 80 + (i / 6) * 172.0f;
        screen_layout_image(&l, x, y, 134, 134, i);
        screen_layout_text(&l, x, y + 138, 13, it.name);
        std::snprintf(text, sizeof text, "%d %s", it.price, it.price_in_duz ? "Duz" : "Bricks");
        screen_layout_text(&l, x, y + 154, 12, text);
    }
    return l;
}

void draw_batch(const ScreenBatch &b)
{
    glViewport(0, 0, W, H);
    screen_batch_draw(b);
}

void BM_CatalogGrid(benchmark::State &state)
{
    static GLFWwindow *window = bench_gl_window(640, 360);
    if (!window || !text_init() || !screen_layout_ready()) {
        state.SkipWithError("no GL context, fonts or layout programs");
        return;
    }
    static Target target = make_target();
    static CatalogScreen screen;
    static bool built = false;
    if (!built) build(&screen), built = true;
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    auto draw = [] { catalog_draw(&screen, nullptr, W, H, 1.0f / 60); };
    draw();   // rasterises every glyph once and lays the grid out
    Batch2dStats drawn;
    ScreenBatch same = screen_batch_capture(draw, &drawn);
    const ScreenLayout plain = layout(screen);
    ScreenLayoutBatch b = screen_layout_batch(plain);
    auto base = [&] {
        glViewport(0, 0, W, H);
        screen_layout_draw(b);
    };
    auto same_base = [&] { draw_batch(same); };
    int64_t drawn_pixels[3] = {0, 0, 0};
    if (!screen_pixels_each(drawn_pixels, draw, base, same_base)) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        state.SkipWithError("a baseline or the screen drew no pixels");
        return;
    }
    BenchRounds rounds = {}, same_rounds = {};
    for (auto _ : state) {
        rounds = bench_rounds_run(kRounds, [&] { return screen_round_seconds(kFramesPerRound, draw); },
                                  [&] { return screen_round_seconds(kFramesPerRound, base); });
        same_rounds = bench_rounds_run(kRounds, [&] { return screen_round_seconds(kFramesPerRound, draw); },
                                       [&] { return screen_round_seconds(kFramesPerRound, same_base); });
    }
    bench_rounds_report(state, &rounds, "", "us", 1e6);
    bench_rounds_report(state, &same_rounds, "same_triangles", "us", 1e6);
    state.counters["goal"] = kGoal;
    BenchRounds per_shape = screen_per_shape_rounds(kRounds, kFramesPerRound, draw, base);
    bench_rounds_report(state, &per_shape, "per_shape", "us", 1e6);
    // counted, so judged at any load: fixed numbers for this fixed scene
    screen_layout_report(state, plain, drawn.draws, kDrawsCap, drawn_pixels[0], kPixelsCap);
    state.counters["draws_baseline_calls"] = (double)drawn.shapes;   // each was a draw before the batched layer
    state.counters["same_triangles_draws"] = screen_batch_draws(same);   // one a program
    state.counters["quads"] = same.vertices[0] / 6.0;
    state.counters["glyphs"] = same.vertices[1] / 6.0;
    state.counters["pixels_drawn"] = (double)drawn_pixels[0];
    state.counters["baseline_pixels_drawn"] = (double)drawn_pixels[1];
    state.counters["same_triangles_pixels_drawn"] = (double)drawn_pixels[2];
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace

BENCHMARK(BM_CatalogGrid)->Unit(benchmark::kMillisecond)->Iterations(1);
