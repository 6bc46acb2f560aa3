// The catalog's grid at 1920x1080 (into an offscreen target): catalog_draw of
// a full list of 96 items with their thumbnails, beside the very triangles the
// frame drew, drawn as it drew them (flat colour where it used flat colour,
// rounded boxes, images of one atlas, glyphs), one draw a program, which costs
// no more than the screen's own drawing. "ratio" is the median over
// alternated rounds of the screen's time over that batch's, GPU finish and the
// clear included in both: what the drawing costs beyond one batch of the same
// quads and glyphs; "draws_figure_calls" the draw calls of one frame of the
// grid (at most half its shapes); "per_shape_ratio" a record of the same with
// every shape sent at once (a draw each, as without the batched layer: it must
// miss the goal); "same_triangles_draws" the baseline's draws; "pixels_drawn"
// and "baseline_pixels_drawn" the fragments each wrote in one frame (a
// baseline that drew none fails the run).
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

void draw_batch(const ScreenBatch &b)
{
    glViewport(0, 0, W, H);
    screen_batch_draw(b);
}

void BM_CatalogGrid(benchmark::State &state)
{
    static GLFWwindow *window = bench_gl_window(640, 360);
    if (!window || !text_init()) {
        state.SkipWithError("no GL context or fonts");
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
    ScreenBatch b = screen_batch_capture(draw, &drawn);
    for (int i = 0; i < 3; i++) bench_gpu_seconds(draw), bench_gpu_seconds([&] { draw_batch(b); });
    // Twice each: a state one frame leaves behind must not hide the next one's pixels.
    int64_t drawn_pixels[2] = {0, 0};
    for (int i = 0; i < 2; i++) drawn_pixels[0] = screen_pixels_drawn(draw), drawn_pixels[1] = screen_pixels_drawn([&] { draw_batch(b); });
    if (drawn_pixels[0] <= 0 || drawn_pixels[1] <= 0) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        state.SkipWithError("the baseline or the screen drew no pixels");
        return;
    }
    BenchRounds rounds = {};
    for (auto _ : state)
        rounds = bench_rounds_run(kRounds, [&] { return screen_round_seconds(kFramesPerRound, draw); },
                                  [&] { return screen_round_seconds(kFramesPerRound, [&] { draw_batch(b); }); });
    bench_rounds_report(state, &rounds, "", "us", 1e6);
    state.counters["goal"] = 1.3;
    BenchRounds per_shape = screen_per_shape_rounds(kRounds, kFramesPerRound, draw, [&] { draw_batch(b); });
    bench_rounds_report(state, &per_shape, "per_shape", "us", 1e6);
    // draw calls of one pass, and its shapes (each was a draw before the batched layer)
    state.counters["draws_figure_calls"] = (double)drawn.draws;
    state.counters["draws_baseline_calls"] = (double)drawn.shapes;
    // counted, so judged at any load: one draw a shape misses it
    state.counters["draws_goal_figure"] = (double)(drawn.shapes / 2);
    state.counters["same_triangles_draws"] = screen_batch_draws(b);   // one a program
    state.counters["quads"] = b.vertices[0] / 6.0;
    state.counters["glyphs"] = b.vertices[1] / 6.0;
    state.counters["pixels_drawn"] = (double)drawn_pixels[0];
    state.counters["baseline_pixels_drawn"] = (double)drawn_pixels[1];
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace

BENCHMARK(BM_CatalogGrid)->Unit(benchmark::kMillisecond)->Iterations(1);
