// The home screen's game list at 1280x720: home_draw_frame of a guest's list
// of 12 games with their thumbnails, beside the very triangles the frame drew,
// drawn as it drew them (flat colour where it used flat colour, rounded boxes,
// images of one atlas, glyphs), one draw a program, in the frame's own
// viewport. "ratio" is the median over alternated rounds of the screen's time
// over that batch's, GPU finish and the window clear included in both: what
// the drawing costs beyond one batch of the same quads and glyphs.
// "catalog_layout_ratio" is the same against as many rectangles, images and
// glyphs laid out as the catalog's benchmark lays them (a quarter of the
// screen's area, so it mostly measures the area the screen fills);
// "per_shape_ratio" a record of the screen with every shape sent at once (a
// draw each, as without the batched layer) against the same triangles;
// "draws_figure_calls" the draw calls of one frame, at most half its shapes
// (this screen is bound by its fill, so the time goal alone would pass a draw
// a shape); "same_triangles_draws" the baseline's; "pixels_drawn",
// "geometry_pixels_drawn" and "baseline_pixels_drawn" the fragments the
// screen, the same triangles and the catalog layout wrote in one frame (a
// baseline that drew none fails the run).
#include "render/texture.h"
#include "screens/home.h"
#include "ui/batch2d.h"
#include "ui/text.h"

#include "bench/screens/screen_batch.h"
#include "bench/support/bench_rounds.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int W = 1280, H = 720;
constexpr int kGames = 12;
constexpr int kRounds = 9, kFramesPerRound = 6;   // alternated rounds of this many frames each

// A guest's games tab: the list in, each card with a 400x225 thumbnail of its own.
void build(HomeScreen *home)
{
    *home = HomeScreen{};
    home_init(home);
    home->view = HOME_VIEW_GAMES;
    home->list_loaded = true;
    home->list_fetch_armed = false;
    home->banner_visible = false;
    home->selected = 1;
    // as the decoder hands a picture over: its pixels, then their mip chain
    const size_t base = 400 * 225 * 4;
    std::vector<unsigned char> px(base + picture_mip_chain_bytes(400, 225, 4));
    for (int i = 0; i < kGames; i++) {
        HomeGameCard &c = home->games[i];
        c.id = i + 1;
        std::snprintf(c.title, sizeof c.title, i % 3 ? "Game number %d" : "A rather long game title number %d", i + 1);
        std::snprintf(c.creator, sizeof c.creator, "Creator%d", i);
        c.plays = 1000 * i, c.playing_now = i, c.likes = 10 * i;
        for (size_t p = 0; p < base; p += 4) px[p] = (unsigned char)(i * 20), px[p + 1] = 120, px[p + 2] = 60, px[p + 3] = 255;
        picture_mip_chain_build(px.data(), 400, 225, 4, px.data() + base);
        c.thumb.texture = home_thumb_upload(px.data(), 400, 225);
        c.thumb.width = 400, c.thumb.height = 225;
        c.thumb.done = c.thumb.requested = true;
    }
    home->game_count = kGames;
}

void BM_HomeScreenDraw(benchmark::State &state)
{
    static GLFWwindow *window = bench_gl_window(W, H);
    if (!window || !text_init()) {
        state.SkipWithError("no GL context or fonts");
        return;
    }
    static HomeScreen home;
    static bool built = false;
    if (!built) build(&home), built = true;
    auto draw = [] { home_draw_frame(&home, W, H); };
    draw();   // rasterises every glyph once
    Batch2dStats drawn;
    ScreenBatch same = screen_batch_capture(draw, &drawn);
    ScreenBatch b = screen_batch_build((drawn.vertices - drawn.glyph_vertices) / 6, drawn.glyph_vertices / 6);
    const HomeViewport vp = home_viewport(W, H);
    auto same_base = [&] {
        glViewport(vp.x, vp.y_bottom, vp.w, vp.h);
        screen_batch_draw(same);
    };
    auto base = [&] {
        glViewport(0, 0, W, H);
        screen_batch_draw(b);
    };
    for (int i = 0; i < 3; i++) bench_gpu_seconds(draw), bench_gpu_seconds(base), bench_gpu_seconds(same_base);
    // Twice each: a state one frame leaves behind must not hide the next one's pixels.
    int64_t drawn_pixels[3] = {0, 0, 0};
    for (int i = 0; i < 2; i++)
        drawn_pixels[0] = screen_pixels_drawn(draw), drawn_pixels[1] = screen_pixels_drawn(same_base),
        drawn_pixels[2] = screen_pixels_drawn(base);
    if (drawn_pixels[0] <= 0 || drawn_pixels[1] <= 0 || drawn_pixels[2] <= 0) {
        state.SkipWithError("a baseline or the screen drew no pixels");
        return;
    }
    BenchRounds rounds = {};
    for (auto _ : state)
        rounds = bench_rounds_run(kRounds, [&] { return screen_round_seconds(kFramesPerRound, draw); },
                                  [&] { return screen_round_seconds(kFramesPerRound, same_base); });
    bench_rounds_report(state, &rounds, "", "us", 1e6);
    BenchRounds layout = bench_rounds_run(kRounds, [&] { return screen_round_seconds(kFramesPerRound, draw); },
                                          [&] { return screen_round_seconds(kFramesPerRound, base); });
    bench_rounds_report(state, &layout, "catalog_layout", "us", 1e6);
    state.counters["goal"] = 1.3;
    BenchRounds per_shape = screen_per_shape_rounds(kRounds, kFramesPerRound, draw, same_base);
    bench_rounds_report(state, &per_shape, "per_shape", "us", 1e6);
    // draw calls of one pass, and its shapes (each was a draw before the batched layer)
    state.counters["draws_figure_calls"] = (double)drawn.draws;
    state.counters["draws_baseline_calls"] = (double)drawn.shapes;
    // counted, so judged at any load: one draw a shape misses it
    state.counters["draws_goal_figure"] = (double)(drawn.shapes / 2);
    state.counters["same_triangles_draws"] = screen_batch_draws(same);   // one a program
    state.counters["quads"] = b.vertices[0] / 6.0;
    state.counters["glyphs"] = b.vertices[1] / 6.0;
    state.counters["pixels_drawn"] = (double)drawn_pixels[0];
    state.counters["geometry_pixels_drawn"] = (double)drawn_pixels[1];
    state.counters["baseline_pixels_drawn"] = (double)drawn_pixels[2];
}

} // namespace

BENCHMARK(BM_HomeScreenDraw)->Unit(benchmark::kMillisecond)->Iterations(1);
