// The home screen's game list at 1280x720: home_draw_frame of a guest's list
// of 12 games with their thumbnails, beside the same screen's shapes laid out
// plainly from its data (screen_batch.h's ScreenLayout: the "Games" title,
// the tabs, and the three rows of four cards of its list, each its thumbnail,
// title and count, the chosen one in a box), boxes and images in one draw,
// glyphs in another. "ratio" is the median over alternated rounds of the
// screen's time over that layout's, GPU finish and the window clear included
// in both; "draws_figure_calls" the draw calls of one frame and
// "pixels_figure_px" the fragments it wrote, each held to a fixed number for
// this fixed scene (this screen is bound by its fill, so the time goal alone
// would pass a draw a shape). "same_triangles_ratio" (no goal) is the screen
// against the very triangles it drew, drawn as it drew them, one draw a
// program, in the frame's own viewport; "catalog_layout_ratio" the same
// against as many rectangles, images and glyphs laid out as a grid;
// "per_shape_ratio" a record of the screen with every shape sent at once (a
// draw each, as without the batched layer) against the layout;
// "draws_baseline_calls" the shapes the layer was asked for;
// "same_triangles_draws" that baseline's draws; "pixels_drawn",
// "geometry_pixels_drawn", "catalog_layout_pixels_drawn" and
// "baseline_pixels_drawn" the fragments the screen, its triangles, the grid
// and the layout wrote in one frame (a baseline that drew none fails the run).
#include "render/texture.h"
#include "screens/home.h"
#include "ui/batch2d.h"
#include "ui/text.h"

#include "bench/screens/screen_batch.h"
#include "bench/support/bench_rounds.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int W = 1280, H = 720;
constexpr int kGames = 12;
constexpr int kRounds = 9, kFramesPerRound = 6;   // alternated rounds of this many frames each
// The goals of this scene: the screen against its plain layout, its draw calls and the fragments it writes.
constexpr double kGoal = 2.5;
constexpr int64_t kDrawsCap = 20, kPixelsCap = 410000;   // 18 draws and 396,921 fragments when set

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

// The list's shapes as plain boxes, images and strings, in the window's pixels.
ScreenLayout layout(const HomeScreen &home)
{
    ScreenLayout l;
    l.w = W, l.h = H;
    char line[48];
    screen_layout_text(&l, 560, 26, 26, "Games");
    for (int t = 0; t < 3; t++) screen_layout_box(&l, 420 + 150.0f * t, 74, 130, 34);
    for (int i = 0; i < home.game_count; i++) {
        const HomeGameCard &c = home.games[i];
        float x = 180 + 230.0f * (i % 4), y = 140 + 180.0f * (i / 4);
        if (i == home.selected) screen_layout_box(&l, x - 3, y - 3, 206, 118.5f);
        screen_layout_image(&l, x, y, 200, 112.5f, i);
        std::string title(c.title, std::min<size_t>(std::strlen(c.title), 27));
        screen_layout_text(&l, x, y + 120.5f, 14, title.c_str());
        if (c.playing_now > 0) std::snprintf(line, sizeof line, "%d playing", c.playing_now);
        else std::snprintf(line, sizeof line, "%d plays", c.plays);
        screen_layout_text(&l, x, y + 136.5f, 13, line);
    }
    return l;
}

void BM_HomeScreenDraw(benchmark::State &state)
{
    static GLFWwindow *window = bench_gl_window(W, H);
    if (!window || !text_init() || !screen_layout_ready()) {
        state.SkipWithError("no GL context, fonts or layout programs");
        return;
    }
    static HomeScreen home;
    static bool built = false;
    if (!built) build(&home), built = true;
    auto draw = [] { home_draw_frame(&home, W, H); };
    draw();   // rasterises every glyph once
    Batch2dStats drawn;
    ScreenBatch same = screen_batch_capture(draw, &drawn);
    ScreenBatch grid = screen_batch_build((drawn.vertices - drawn.glyph_vertices) / 6, drawn.glyph_vertices / 6);
    const ScreenLayout plain = layout(home);
    ScreenLayoutBatch b = screen_layout_batch(plain);
    const HomeViewport vp = home_viewport(W, H);
    auto same_base = [&] {
        glViewport(vp.x, vp.y_bottom, vp.w, vp.h);
        screen_batch_draw(same);
    };
    auto grid_base = [&] {
        glViewport(0, 0, W, H);
        screen_batch_draw(grid);
    };
    auto base = [&] {
        glViewport(0, 0, W, H);
        screen_layout_draw(b);
    };
    int64_t drawn_pixels[4] = {0, 0, 0, 0};
    if (!screen_pixels_each(drawn_pixels, draw, same_base, grid_base, base)) {
        state.SkipWithError("a baseline or the screen drew no pixels");
        return;
    }
    BenchRounds rounds = {}, same_rounds = {}, grid_rounds = {};
    for (auto _ : state) {
        rounds = bench_rounds_run(kRounds, [&] { return screen_round_seconds(kFramesPerRound, draw); },
                                  [&] { return screen_round_seconds(kFramesPerRound, base); });
        same_rounds = bench_rounds_run(kRounds, [&] { return screen_round_seconds(kFramesPerRound, draw); },
                                       [&] { return screen_round_seconds(kFramesPerRound, same_base); });
        grid_rounds = bench_rounds_run(kRounds, [&] { return screen_round_seconds(kFramesPerRound, draw); },
                                       [&] { return screen_round_seconds(kFramesPerRound, grid_base); });
    }
    bench_rounds_report(state, &rounds, "", "us", 1e6);
    bench_rounds_report(state, &same_rounds, "same_triangles", "us", 1e6);
    bench_rounds_report(state, &grid_rounds, "catalog_layout", "us", 1e6);
    state.counters["goal"] = kGoal;
    BenchRounds per_shape = screen_per_shape_rounds(kRounds, kFramesPerRound, draw, base);
    bench_rounds_report(state, &per_shape, "per_shape", "us", 1e6);
    // counted, so judged at any load: fixed numbers for this fixed scene
    screen_layout_report(state, plain, drawn.draws, kDrawsCap, drawn_pixels[0], kPixelsCap);
    state.counters["draws_baseline_calls"] = (double)drawn.shapes;   // each was a draw before the batched layer
    state.counters["same_triangles_draws"] = screen_batch_draws(same);   // one a program
    state.counters["quads"] = grid.vertices[0] / 6.0;
    state.counters["glyphs"] = grid.vertices[1] / 6.0;
    state.counters["pixels_drawn"] = (double)drawn_pixels[0];
    state.counters["geometry_pixels_drawn"] = (double)drawn_pixels[1];
    state.counters["catalog_layout_pixels_drawn"] = (double)drawn_pixels[2];
    state.counters["baseline_pixels_drawn"] = (double)drawn_pixels[3];
}

} // namespace

BENCHMARK(BM_HomeScreenDraw)->Unit(benchmark::kMillisecond)->Iterations(1);
