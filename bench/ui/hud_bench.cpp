// A full HUD 2D pass (the open chat with 20 lines, a bar of 9 slots, a
// 48-row leaderboard with teams and columns, 20 name tags with bubbles) beside
// the same scene's shapes laid out plainly from its data (screen_batch.h's
// ScreenLayout: the chat's panel and lines, the slots' boxes, icons and labels,
// the board's rows, names and values, each tag's box and name and each
// bubble's box, tail and text), boxes and images in one draw, glyphs in
// another. "ratio" is the median over alternated rounds of the pass's time
// over that layout's, GPU finish and the clear included in both;
// "draws_figure_calls" the draw calls of one pass and "pixels_figure_px" the
// fragments it wrote, each held to a fixed number for this fixed scene;
// "same_triangles_ratio" (no goal) the pass against the very triangles it
// drew, drawn as it drew them, one draw a program; "per_shape_ratio" a record
// of the pass with every shape sent at once (a draw each, as without the
// batched layer) against the layout; "draws_baseline_calls" the shapes the
// layer was asked for; "same_triangles_draws" that baseline's draws;
// "pixels_drawn", "same_triangles_pixels_drawn" and "baseline_pixels_drawn"
// the fragments the pass, its triangles and the layout wrote in one pass (a
// baseline that drew none fails the run).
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
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int W = 1280, H = 800;
constexpr int kRounds = 9, kFramesPerRound = 6;   // alternated rounds of this many frames each
// The goals of this scene: the pass against its plain layout, its draw calls and the fragments it writes.
constexpr double kGoal = 4.5;   // 2.8-3.6 when set: the cost of its programs and triangles (same_triangles_ratio about 1.1)
constexpr int64_t kDrawsCap = 40, kPixelsCap = 500000;   // 38 draws and 483,611 fragments when set

struct Scene {
    Hud hud{};
    char chat[20][160];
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
        std::snprintf(s.chat[i], sizeof s.chat[i], "%s", line);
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

// The scene's shapes as plain boxes, images and strings.
ScreenLayout layout(const Scene &s)
{
    ScreenLayout l;
    l.w = W, l.h = H;
    char text[64];
    // the open chat: its panel, its 20 lines (each wrapped once), its input line
    screen_layout_box(&l, 8, 8, 400, 260);
    for (int i = 0; i < 20; i++) {
        size_t n = std::strlen(s.chat[i]), half = n / 2;
        std::string a(s.chat[i], half), b(s.chat[i] + half);
        screen_layout_text(&l, 14, 12 + 26 * i, 13, a.c_str());
        screen_layout_text(&l, 14, 25 + 26 * i, 13, b.c_str());
    }
    screen_layout_box(&l, 8, 540, 400, 24);
    screen_layout_image(&l, 8, 568, 20, 20, 0);
    // the bar of 9 slots: a box, its icon and its label
    for (int i = 0; i < 9; i++) {
        float x = (W - 9 * 68) / 2.0f + i * 68, y = H - 76;
        screen_layout_box(&l, x, y, 64, 64);
        screen_layout_image(&l, x + 8, y + 4, 48, 48, 1 + i);
        screen_layout_text(&l, x + 4, y + 50, 12, s.slots[i].label);
    }
    // the board: its header of columns, then a row a player (a box for a team)
    float bx = W - 268;
    screen_layout_box(&l, bx, 8, 260, 16 + HUD_LIST_ROWS * 12);
    for (int j = 0; j < 3; j++) screen_layout_text(&l, bx + 130 + 42 * j, 8, 12, s.columns[j]);
    for (int i = 0; i < HUD_LIST_ROWS; i++) {
        const HudPlayerRow &r = s.rows[i];
        float y = 24 + i * 12;
        if (r.team == HUD_TEAM_HEADER) screen_layout_box(&l, bx, y, 260, 12);
        screen_layout_text(&l, bx + 6, y, 12, r.name);
        if (r.team == HUD_TEAM_HEADER) continue;
        for (int j = 0; j < r.value_count; j++) {
            std::snprintf(text, sizeof text, "%g", r.values[j]);
            screen_layout_text(&l, bx + 130 + 42 * j, y, 12, text);
        }
    }
    // 20 name tags, each under its bubble with a tail
    for (int i = 0; i < 20; i++) {
        float x = 480 + (i % 5) * 80.0f, y = 300 + (i / 5) * 70.0f;
        screen_layout_box(&l, x, y + 40, 80, 16);
        screen_layout_text(&l, x + 4, y + 40, 13, s.names[i + 1]);
        screen_layout_box(&l, x - 35, y, 150, 30);
        screen_layout_image(&l, x + 35, y + 30, 10, 8, 20);
        screen_layout_text(&l, x - 30, y + 8, 12, "hello there, how are you?");
    }
    return l;
}

void BM_HudPass(benchmark::State &state)
{
    static GLFWwindow *window = bench_gl_window(W, H);
    if (!window || !text_init() || !screen_layout_ready()) {
        state.SkipWithError("no GL context, fonts or layout programs");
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
    ScreenBatch same;
    ScreenLayoutBatch b;
    static const ScreenLayout plain = layout(scene);
    auto same_base = [&] {
        glViewport(0, 0, W, H);
        screen_batch_draw(same);
    };
    auto base = [&] {
        glViewport(0, 0, W, H);
        screen_layout_draw(b);
    };
    Batch2dStats drawn;
    same = screen_batch_capture(draw, &drawn);
    b = screen_layout_batch(plain);
    int64_t drawn_pixels[3] = {0, 0, 0};
    if (!screen_pixels_each(drawn_pixels, draw, base, same_base)) {
        state.SkipWithError("a baseline or the pass drew no pixels");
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
    state.counters["hud_quads"] = (double)st.draws;
    state.counters["vertices"] = (double)st.vertices;
    state.counters["glyphs"] = (double)st.glyphs;
    state.counters["pixels_drawn"] = (double)drawn_pixels[0];
    state.counters["baseline_pixels_drawn"] = (double)drawn_pixels[1];
    state.counters["same_triangles_pixels_drawn"] = (double)drawn_pixels[2];
}

} // namespace

BENCHMARK(BM_HudPass)->Unit(benchmark::kMillisecond)->Iterations(1);
