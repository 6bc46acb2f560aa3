// A full HUD 2D pass (the open chat with 20 lines, a bar of 9 slots, a
// 48-row leaderboard with teams and columns, 20 name tags with bubbles) beside
// the very triangles the pass drew, drawn as it drew them (flat colour where it
// used flat colour, rounded boxes, images of one atlas, glyphs), one draw a
// program. "ratio" is the median over alternated rounds of the pass's time
// over that batch's, GPU finish and the clear included in both;
// "draws_figure_calls" the draw calls of one pass (at most half its shapes);
// "per_shape_ratio" a record of the same against every shape sent at once (a
// draw each, as without the batched layer: it must miss the goal);
// "same_triangles_draws" the baseline's draws; "pixels_drawn" and
// "baseline_pixels_drawn" the fragments each wrote in one pass (a baseline
// that drew none fails the run).
#include "ui/batch2d.h"
#include "ui/hud.h"
#include "ui/text.h"

#include "bench/support/bench_gl.h"
#include "bench/screens/screen_batch.h"
#include "bench/support/bench_rounds.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int W = 1280, H = 800;
constexpr int kRounds = 9, kFramesPerRound = 6;   // alternated rounds of this many frames each

struct Scene {
    Hud hud{};
    HotbarSlot slots[9];
    HudPlayerRow rows[HUD_LIST_ROWS];
    char names[HUD_LIST_ROWS][32];
    const char *columns[3] = {"Kills", "Deaths", "Score"};
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float proj[16] = {1, 0, 0, 0, 0, 1.6f, 0, 0, 0, 0, -1.002f, -1, 0, 0, -0.2002f, 0};
};

void build(Scene &s)
{
    Hud &hud = s.hud;
    hud_init(&hud);
    for (int icon : {HUD_ICON_DARK, HUD_ICON_BUBBLE, HUD_ICON_BUBBLE_TAIL, HUD_ICON_MENU, HUD_ICON_CHAT_OPEN}) hud.icons[icon] = hud.white_texture;
    char line[160];
    for (int i = 0; i < 20; i++) {
        std::snprintf(line, sizeof line, "Player%d: line %d of the chat, long enough to wrap once in the window", i, i);
        chat_add(&hud, line, i + 1);
        hud.grow[i] = 1;
    }
    hud.chat_open = 1, hud.chat_anim = 1;
    static const char *labels[9] = {"Sword", "Bow", "Torch", "Rope", "Map", "Key", "Bomb", "Shield", "Wand"};
    for (int i = 0; i < 9; i++) s.slots[i] = {labels[i], hud.white_texture, 64, 64, (uint8_t)(i == 2), 0, 1};
    for (int i = 0; i < HUD_LIST_ROWS; i++) {
        HudPlayerRow &r = s.rows[i];
        r = HudPlayerRow{};
        std::snprintf(s.names[i], sizeof s.names[i], i % 16 == 0 ? "Team %d" : "Player%d", i);
        r.name = s.names[i];
        r.team = i % 16 == 0 ? HUD_TEAM_HEADER : i / 16;
        r.value_count = 3;
        for (int j = 0; j < 3; j++) r.values[j] = (float)(i * 3 + j);
    }
}

void pass(Scene &s)
{
    Hud &hud = s.hud;
    hud_begin_2d(W, H);   // as the game's HUD frame: one batched pass
    chat_draw(&hud, W, H);
    hud_draw_hotbar(&hud, s.slots, 9, W, H, 0, 1.0);
    hud_player_list(&hud, s.rows, HUD_LIST_ROWS, s.columns, 3, W, H);
    hud_reset_hover(&hud);
    for (int i = 0; i < 20; i++) {
        float x = -6 + (i % 5) * 3.0f, z = -8 - (i / 5) * 3.0f;
        hud_draw_name_tag_projected(&hud, s.names[i + 1], 0, 0, s.view, s.proj, x, 0, z, W, H, 1, 0.8f, 0.5f);
        hud_draw_bubble(&hud, "hello there, how are you?", s.view, s.proj, W, H, x, 0.8f, z, 0, 1, 1, true);
    }
    hud_end_2d();
}

void BM_HudPass(benchmark::State &state)
{
    static GLFWwindow *window = bench_gl_window(W, H);
    if (!window || !text_init()) {
        state.SkipWithError("no GL context or fonts");
        return;
    }
    static Scene scene;
    static bool built = false;
    if (!built) build(scene), built = true;
    glViewport(0, 0, W, H);
    hud_stats_reset();
    pass(scene);   // rasterises every glyph once and counts what the pass draws
    HudStats st = hud_stats();
    auto draw = [&] { pass(scene); };
    ScreenBatch b;
    auto base = [&] {
        glViewport(0, 0, W, H);
        screen_batch_draw(b);
    };
    Batch2dStats drawn;
    b = screen_batch_capture(draw, &drawn);
    for (int i = 0; i < 3; i++) bench_gpu_seconds(draw), bench_gpu_seconds(base);
    // Twice each: a state one pass leaves behind must not hide the next one's pixels.
    int64_t drawn_pixels[2] = {0, 0};
    for (int i = 0; i < 2; i++) drawn_pixels[0] = screen_pixels_drawn(draw), drawn_pixels[1] = screen_pixels_drawn(base);
    if (drawn_pixels[0] <= 0 || drawn_pixels[1] <= 0) {
        state.SkipWithError("the baseline or the pass drew no pixels");
        return;
    }
    BenchRounds rounds = {};
    for (auto _ : state)
        rounds = bench_rounds_run(kRounds, [&] { return screen_round_seconds(kFramesPerRound, draw); },
                                  [&] { return screen_round_seconds(kFramesPerRound, base); });
    bench_rounds_report(state, &rounds, "", "us", 1e6);
    state.counters["goal"] = 1.3;
    BenchRounds per_shape = screen_per_shape_rounds(kRounds, kFramesPerRound, draw, base);
    bench_rounds_report(state, &per_shape, "per_shape", "us", 1e6);
    // draw calls of one pass, and its shapes (each was a draw before the batched layer)
    state.counters["draws_figure_calls"] = (double)drawn.draws;
    state.counters["draws_baseline_calls"] = (double)drawn.shapes;
    // counted, so judged at any load: one draw a shape misses it
    state.counters["draws_goal_figure"] = (double)(drawn.shapes / 2);
    state.counters["same_triangles_draws"] = screen_batch_draws(b);   // one a program
    state.counters["hud_quads"] = (double)st.draws;
    state.counters["vertices"] = (double)st.vertices;
    state.counters["glyphs"] = (double)st.glyphs;
    state.counters["pixels_drawn"] = (double)drawn_pixels[0];
    state.counters["baseline_pixels_drawn"] = (double)drawn_pixels[1];
}

} // namespace

BENCHMARK(BM_HudPass)->Unit(benchmark::kMillisecond)->Iterations(1);
