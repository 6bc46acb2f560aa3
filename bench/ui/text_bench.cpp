// A screen of 2,000 glyphs (40 lines of 50) through text_draw beside one draw
// of the same 2,000 quads prebuilt from the same atlas: ASCII, then mixed
// Latin, CJK and emoji (whose baseline is one draw per atlas). "ratio" is the
// median over alternated rounds of text_draw's time over the prebuilt draw's,
// GPU finish included in both.
#include "render/shader.h"
#include "ui/text.h"

#include "bench/support/bench_gl.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Measures what text_draw costs beyond submitting its quads. Both benchmarks hand their lines to
// run, which draws them once so the glyphs are in the atlases, then has prebuild lay out the same
// quads from glyph_lookup. The loop times one frame of draw_text and one of draw_prebuilt per
// iteration and gathers the pairs into rounds for the report. Everything needs the GL context that
// run creates first.
constexpr int W = 1280, H = 800, LINES = 40, PER_LINE = 50;
constexpr float SIZE = 16;

std::vector<std::string> ascii_lines()
{
    std::vector<std::string> lines;
    for (int l = 0; l < LINES; l++) {
        std::string s;
        for (int i = 0; i < PER_LINE; i++) s += (char)('!' + (l * 7 + i) % 94);
        lines.push_back(s);
    }
    return lines;
}

std::vector<std::string> mixed_lines()
{
    const char *pieces[] = {"\xC3\xA9", "\xC3\xB1", "\xC5\x93", "\xE4\xB8\xAD", "\xE6\x96\x87", "\xE5\xAD\x97",
                            "\xF0\x9F\x98\x80", "\xE2\x9D\xA4", "a", "Z"};
    std::vector<std::string> lines;
    for (int l = 0; l < LINES; l++) {
        std::string s;
        // PER_LINE counts pieces, not bytes. Each line holds every one of the ten pieces five
        // times, starting three further on than the line before.
        for (int i = 0; i < PER_LINE; i++) s += pieces[(l * 3 + i) % 10];
        lines.push_back(s);
    }
    return lines;
}

struct Prebuilt {
    GLuint vao[2] = {0, 0}, vbo[2] = {0, 0};
    int glyphs[2] = {0, 0};   // mono, colour
};

// The quads text_draw would make, built once into two buffers.
Prebuilt prebuild(const std::vector<std::string> &lines)
{
    std::vector<float> v[2];
    for (int l = 0; l < LINES; l++) {
        // The start position and line step must equal those in draw_text, or the two sides would
        // cover different pixels. k is 16 / 64 = 0.25, so an advance of 40 moves the pen 10
        // pixels.
        float pen = 8, y = 4 + l * 19.5f, k = SIZE / 64;
        const char *p = lines[l].c_str();
        while (*p) {
            int32_t cp;
            p = utf8_next(p, &cp);
            GlyphInfo g;
            // A skipped code point leaves the pen where it is.
            if (cp < 32 || !glyph_lookup(cp, &g)) continue;
            // A glyph with an empty box adds no quad but still advances the pen below.
            if (g.x0 < g.x1 && g.y0 < g.y1) {
                float left = pen + g.xoff * k, top = y + SIZE + g.yoff * k;
                float right = left + (g.x1 - g.x0) * k, bottom = top + (g.y1 - g.y0) * k;
                // Pixels to clip space, with y turned over: x = 640 of 1280 becomes 0, and y = 0
                // at the top becomes 1.
                float x0 = left / W * 2 - 1, x1 = right / W * 2 - 1, y0 = 1 - top / H * 2, y1 = 1 - bottom / H * 2;
                float u0 = g.x0 / 1024, u1 = g.x1 / 1024, v0 = g.y0 / 1024, v1 = g.y1 / 1024;
                // Two triangles sharing the top-left to bottom-right diagonal: six vertices of x,
                // y, u, v, hence the 24 floats that the glyph count divides by.
                const float q[24] = {x0, y0, u0, v0, x1, y0, u1, v0, x1, y1, u1, v1, x0, y0, u0, v0, x1, y1, u1, v1, x0, y1, u0, v1};
                v[g.colour].insert(v[g.colour].end(), q, q + 24);
            }
            pen += g.advance * k;
        }
    }
    Prebuilt b;
    for (int i = 0; i < 2; i++) {
        b.glyphs[i] = (int)v[i].size() / 24;
        b.vao[i] = bench_quad_vertices(v[i].data(), v[i].size(), &b.vbo[i]);
    }
    return b;
}

void draw_prebuilt(const Prebuilt &b)
{
    // Looked up on the first call only, so the context must exist by then.
    static GLuint prog[2] = {shader_program_by_name("font_mono"), shader_program_by_name("font_color")};
    const GLuint tex[2] = {text_mono_texture(), text_colour_texture()};
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (int i = 0; i < 2; i++) {
        // An atlas that no glyph of these lines uses costs no draw call.
        if (!b.glyphs[i]) continue;
        glUseProgram(prog[i]);
        glUniform4f(glGetUniformLocation(prog[i], "u_color"), 1, 1, 1, 1);
        glUniform1i(glGetUniformLocation(prog[i], "u_tex"), 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tex[i]);
        glBindVertexArray(b.vao[i]);
        glDrawArrays(GL_TRIANGLES, 0, b.glyphs[i] * 6);
    }
    glBindVertexArray(0);
    glDisable(GL_BLEND);
}

void draw_text(const std::vector<std::string> &lines)
{
    for (int l = 0; l < LINES; l++) text_draw(lines[l].c_str(), W, H, 8, 4 + l * 19.5f, SIZE, 1, 1, 1, 1);
}

void run(benchmark::State &state, const std::vector<std::string> &lines, double goal)
{
    static GLFWwindow *window = bench_gl_window(W, H);   // one context: the atlases live in it
    if (!window || !text_init()) {
        state.SkipWithError("no GL context or fonts");
        return;
    }
    glViewport(0, 0, W, H);
    draw_text(lines);   // rasterises every glyph once
    Prebuilt b = prebuild(lines);
    // Three discarded frames of each side, so first-use costs stay out of the rounds.
    for (int i = 0; i < 3; i++) bench_gpu_seconds([&] { draw_text(lines); }), bench_gpu_seconds([&] { draw_prebuilt(b); });
    // One frame of each per iteration, the first of the two turning each time.
    auto text = [&] { return bench_gpu_seconds([&] { draw_text(lines); }); };
    auto base = [&] { return bench_gpu_seconds([&] { draw_prebuilt(b); }); };
    // Made before the loop because the round length comes from the state's iteration count.
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state);
    int64_t n = 0;
    for (auto _ : state) {
        bench_rounds_pair_run(&pairs, n++, text, base);
    }
    // Ending the pairs closes the last round, so it must come after the loop; 1e6 turns seconds
    // into microseconds.
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "us", 1e6);
    if (goal > 0) state.counters["goal"] = goal;
    // Counts quads, so a character without a visible box is not included.
    state.counters["glyphs"] = b.glyphs[0] + b.glyphs[1];
}

void BM_TextScreenAscii(benchmark::State &state) { run(state, ascii_lines(), 2.0); }
// A goal of 0 leaves the goal counter out.
void BM_TextScreenMixed(benchmark::State &state) { run(state, mixed_lines(), 0); }

} // namespace

// With a minimum time the library may call the function several times with growing iteration
// counts; the window is kept between calls, while the quads are built again each time.
BENCHMARK(BM_TextScreenAscii)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_TextScreenMixed)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
