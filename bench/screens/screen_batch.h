// The one-batch baselines of the screens' benchmarks: the very triangles a
// screen's pass sent, drawn as it drew them (screen_batch_capture: each
// vertex whole, with the program that drew it, so a flat colour stays a flat
// colour, a rounded box rounded and a glyph a glyph), one draw a program with
// images from one 512 x 768 atlas; or as many rectangles, images and glyphs
// laid out on a grid (screen_batch_build), each set in one draw
// (bench_draw_batches); or a screen's own shapes laid out plainly from its
// data (ScreenLayout: the boxes, images and strings its model says it shows,
// placed in pixels by the benchmark, drawn the same two ways). Also the
// fragments one draw wrote, and the mean time of a round of frames.
#pragma once

#include "render/shader.h"
#include "ui/batch2d.h"
#include "ui/text.h"

#include "bench/support/bench_gl.h"
#include "bench/support/bench_rounds.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstring>
#include <vector>

struct ScreenBatch {
    GLuint vao[2] = {0, 0}, vbo[2] = {0, 0}, atlas = 0;
    int vertices[2] = {0, 0};   // quads, glyphs
    // Captured: the vertices of each of the layer's programs, whole.
    bool as_drawn = false;
    GLuint program_vao[BATCH2D_PROGRAMS] = {}, program_vbo[BATCH2D_PROGRAMS] = {};
    int program_vertices[BATCH2D_PROGRAMS] = {};
};

inline GLuint screen_batch_atlas()
{
    std::vector<unsigned char> atlas(512 * 768 * 4, 255);
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 512, 768, 0, GL_RGBA, GL_UNSIGNED_BYTE, atlas.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return t;
}

inline ScreenBatch screen_batch_build(int64_t quads, int64_t glyphs)
{
    ScreenBatch b;
    b.atlas = screen_batch_atlas();
    std::vector<float> v[2];
    auto quad = [](std::vector<float> &out, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
        const float q[24] = {x0, y0, u0, v0, x1, y0, u1, v0, x1, y1, u1, v1, x0, y0, u0, v0, x1, y1, u1, v1, x0, y1, u0, v1};
        out.insert(out.end(), q, q + 24);
    };
    for (int64_t i = 0; i < quads; i++) {
        float x0 = (float)(i % 40) / 20 - 1, y0 = (float)(i / 40 % 40) / 20 - 1;
        float u0 = (float)(i % 8) / 8, v0 = (float)(i / 8 % 12) / 12;
        quad(v[0], x0, y0, x0 + 0.09f, y0 + 0.16f, u0, v0, u0 + 0.125f, v0 + 0.083f);
    }
    for (int64_t i = 0; i < glyphs; i++) {
        GlyphInfo g;
        if (!glyph_lookup('a' + (int)(i % 26), &g)) break;
        float x0 = (float)(i % 80) / 40 - 1, y0 = 1 - (float)(i / 80 % 50) / 25;
        quad(v[1], x0, y0, x0 + 0.01f, y0 - 0.03f, g.x0 / 1024, g.y0 / 1024, g.x1 / 1024, g.y1 / 1024);
    }
    for (int i = 0; i < 2; i++) {
        b.vertices[i] = (int)v[i].size() / 4;
        b.vao[i] = bench_quad_vertices(v[i].data(), v[i].size(), &b.vbo[i]);
    }
    return b;
}

// A screen's shapes laid out plainly in window pixels (origin top-left) of a
// w x h viewport: boxes in one flat colour, images reading one 64 x 64 cell
// of the white atlas, strings as glyph quads of the glyph atlas at the given
// pixel size with its advances; drawn with three programs of this file's own,
// one draw each. None of the screen's own drawing code runs.
struct ScreenLayout {
    int w = 0, h = 0;
    std::vector<float> sets[3];   // boxes, images, glyphs: x, y, u, v in clip space, six vertices a shape
    int boxes = 0, images = 0, strings = 0, characters = 0;
};
enum { SCREEN_LAYOUT_BOXES, SCREEN_LAYOUT_IMAGES, SCREEN_LAYOUT_GLYPHS };

inline void screen_layout_quad(std::vector<float> &out, const ScreenLayout &l, float x, float y, float w, float h,
                               float u0, float v0, float u1, float v1)
{
    float x0 = 2 * x / l.w - 1, x1 = 2 * (x + w) / l.w - 1, y0 = 1 - 2 * y / l.h, y1 = 1 - 2 * (y + h) / l.h;
    const float q[24] = {x0, y0, u0, v0, x1, y0, u1, v0, x1, y1, u1, v1, x0, y0, u0, v0, x1, y1, u1, v1, x0, y1, u0, v1};
    size_t at = out.size();
    out.resize(at + 24);
    std::memcpy(out.data() + at, q, sizeof q);
}

inline void screen_layout_box(ScreenLayout *l, float x, float y, float w, float h)
{
    screen_layout_quad(l->sets[SCREEN_LAYOUT_BOXES], *l, x, y, w, h, 0, 0, 0, 0);
    l->boxes++;
}

inline void screen_layout_image(ScreenLayout *l, float x, float y, float w, float h, int cell)
{
    float u0 = (float)(cell % 8) / 8, v0 = (float)(cell / 8 % 12) / 12;
    screen_layout_quad(l->sets[SCREEN_LAYOUT_IMAGES], *l, x, y, w, h, u0, v0, u0 + 0.125f, v0 + 1.0f / 12);
    l->images++;
}

// A string of printable ASCII whose line box starts at (x, y), size pixels
// high; returns the width it took.
inline float screen_layout_text(ScreenLayout *l, float x, float y, float size, const char *text)
{
    const float k = size / TEXT_DESIGN_PX, base = y + 0.8f * size;
    float pen = x;
    for (const char *c = text; *c; c++) {
        GlyphInfo g;
        if (*c < 32 || !glyph_lookup(*c, &g)) continue;
        if (*c != ' ')
            screen_layout_quad(l->sets[SCREEN_LAYOUT_GLYPHS], *l, pen + g.xoff * k, base + g.yoff * k, (g.x1 - g.x0) * k,
                               (g.y1 - g.y0) * k, g.x0 / TEXT_ATLAS_SIZE, g.y0 / TEXT_ATLAS_SIZE,
                               g.x1 / TEXT_ATLAS_SIZE, g.y1 / TEXT_ATLAS_SIZE),
                l->characters++;
        pen += g.advance * k;
    }
    l->strings++;
    return pen - x;
}

// The layout's three sets in buffers, and its programs: a flat colour, an
// image, a glyph's coverage in a colour; blended, without depth test, scissor
// or culling.
struct ScreenLayoutBatch {
    GLuint vao[3] = {0, 0, 0}, vbo[3] = {0, 0, 0}, atlas = 0;
    int vertices[3] = {0, 0, 0};
};

inline GLuint screen_layout_program(const char *fragment)
{
    static const char *vertex = "#version 330 core\n"
                                "layout(location = 0) in vec2 a_position;\n"
                                "layout(location = 1) in vec2 a_uv;\n"
                                "out vec2 v_uv;\n"
                                "void main() { v_uv = a_uv; gl_Position = vec4(a_position, 0.0, 1.0); }\n";
    auto stage = [](GLenum type, const char *text) {
        GLuint sh = glCreateShader(type);
        glShaderSource(sh, 1, &text, nullptr);
        glCompileShader(sh);
        GLint ok = 0;
        glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
        if (!ok) glDeleteShader(sh), sh = 0;
        return sh;
    };
    GLuint vs = stage(GL_VERTEX_SHADER, vertex), fs = stage(GL_FRAGMENT_SHADER, fragment);
    if (!vs || !fs) return 0;
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    return ok ? p : 0;
}

inline const GLuint *screen_layout_programs()
{
    static GLuint p[3] = {
        screen_layout_program("#version 330 core\nout vec4 o;\nvoid main() { o = vec4(0.2, 0.3, 0.4, 0.9); }\n"),
        screen_layout_program("#version 330 core\nin vec2 v_uv;\nuniform sampler2D u_tex;\nout vec4 o;\n"
                              "void main() { o = texture(u_tex, v_uv); }\n"),
        screen_layout_program("#version 330 core\nin vec2 v_uv;\nuniform sampler2D u_tex;\nout vec4 o;\n"
                              "void main() { o = vec4(1.0, 1.0, 1.0, texture(u_tex, v_uv).r); }\n")};
    return p;
}

inline ScreenLayoutBatch screen_layout_batch(const ScreenLayout &l)
{
    ScreenLayoutBatch b;
    b.atlas = screen_batch_atlas();
    for (int i = 0; i < 3; i++) {
        b.vertices[i] = (int)l.sets[i].size() / 4;
        b.vao[i] = bench_quad_vertices(l.sets[i].data(), l.sets[i].size(), &b.vbo[i]);
    }
    return b;
}

// False when a program failed to build.
inline bool screen_layout_ready() { return screen_layout_programs()[0] && screen_layout_programs()[1] && screen_layout_programs()[2]; }

// The GL state every 2D pass draws in: no depth, scissor or culling, alpha blending.
inline void screen_2d_state()
{
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glActiveTexture(GL_TEXTURE0);
}

inline void screen_layout_draw(const ScreenLayoutBatch &b)
{
    const GLuint *p = screen_layout_programs();
    screen_2d_state();
    for (int i = 0; i < 3; i++) {
        if (!b.vertices[i]) continue;
        glUseProgram(p[i]);
        if (i) glUniform1i(glGetUniformLocation(p[i], "u_tex"), 0);
        glBindTexture(GL_TEXTURE_2D, i == SCREEN_LAYOUT_GLYPHS ? text_mono_texture() : b.atlas);
        glBindVertexArray(b.vao[i]);
        glDrawArrays(GL_TRIANGLES, 0, b.vertices[i]);
    }
    glBindVertexArray(0);
    glDisable(GL_BLEND);
}

// The counters of a screen's row held to fixed numbers for its fixed scene:
// "draws" the draw calls of one frame against draws_cap, "pixels" the fragments
// it wrote against pixels_cap (both counted, not timed), and what the plain
// layout holds.
inline void screen_layout_report(benchmark::State &state, const ScreenLayout &l, int64_t draws, int64_t draws_cap,
                                 int64_t pixels, int64_t pixels_cap)
{
    state.counters["draws_figure_calls"] = (double)draws;
    state.counters["draws_goal_figure"] = (double)draws_cap;
    state.counters["pixels_figure_px"] = (double)pixels;
    state.counters["pixels_goal_figure"] = (double)pixels_cap;
    state.counters["layout_boxes"] = l.boxes;
    state.counters["layout_images"] = l.images;
    state.counters["layout_strings"] = l.strings;
    state.counters["layout_glyphs"] = l.characters;
}

// The triangles one call of draw sends through the batched layer, whole, each
// set of one program in a buffer of its own. stats (if given) gets the layer's
// counts of that pass; vertices[0] and [1] count the shapes' and the glyphs'.
template <typename Draw> ScreenBatch screen_batch_capture(Draw draw, Batch2dStats *stats)
{
    batch2d_stats_reset();
    draw();
    Batch2dStats drawn = batch2d_stats();
    if (stats) *stats = drawn;
    size_t n = (size_t)drawn.vertices;
    std::vector<float> shapes(n * 4), glyphs(n * 4), whole(n * BATCH2D_VERTEX_FLOATS);
    std::vector<uint8_t> programs(n);
    Batch2dCapture capture = {shapes.data(), glyphs.data(), (int)n, 0, 0, whole.data(), programs.data(), 0};
    batch2d_set_capture(&capture);
    draw();
    batch2d_set_capture(nullptr);
    ScreenBatch b;
    b.atlas = screen_batch_atlas();
    b.as_drawn = true;
    b.vertices[0] = capture.shape_count, b.vertices[1] = capture.glyph_count;
    std::vector<float> set;
    for (int p = 0; p < BATCH2D_PROGRAMS; p++) {
        set.clear();
        for (int v = 0; v < capture.whole_count; v++)
            if (programs[(size_t)v] == p)
                set.insert(set.end(), &whole[(size_t)v * BATCH2D_VERTEX_FLOATS], &whole[(size_t)(v + 1) * BATCH2D_VERTEX_FLOATS]);
        b.program_vertices[p] = (int)(set.size() / BATCH2D_VERTEX_FLOATS);
        glGenVertexArrays(1, &b.program_vao[p]);
        glGenBuffers(1, &b.program_vbo[p]);
        glBindVertexArray(b.program_vao[p]);
        glBindBuffer(GL_ARRAY_BUFFER, b.program_vbo[p]);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(set.size() * sizeof(float)), set.data(), GL_STATIC_DRAW);
        const int sizes[5] = {2, 2, 4, 4, 4}, offsets[5] = {0, 2, 4, 8, 12};
        for (int i = 0; i < 5; i++) {
            glEnableVertexAttribArray((GLuint)i);
            glVertexAttribPointer((GLuint)i, sizes[i], GL_FLOAT, GL_FALSE, BATCH2D_VERTEX_FLOATS * 4,
                                  (void *)(size_t)(offsets[i] * 4));
        }
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return b;
}

// The captured sets, one draw each with the layer's program of that set
// (images read the atlas, glyphs the glyph atlas), blended, without depth
// test, scissor or culling.
inline void screen_batch_draw_as_drawn(const ScreenBatch &b)
{
    static const char *const names[BATCH2D_PROGRAMS] = {"ui_color", "ui_tex", "ui_round", "ui_round_tex", "ui_glyph"};
    static GLuint programs[BATCH2D_PROGRAMS] = {};
    screen_2d_state();
    for (int p = 0; p < BATCH2D_PROGRAMS; p++) {
        if (b.program_vertices[p] == 0) continue;
        if (!programs[p]) {
            programs[p] = shader_program_by_name(names[p]);
            glUseProgram(programs[p]);
            glUniform1i(glGetUniformLocation(programs[p], "u_tex"), 0);
        }
        glUseProgram(programs[p]);
        glBindTexture(GL_TEXTURE_2D, p == BATCH2D_GLYPH ? text_mono_texture() : b.atlas);
        glBindVertexArray(b.program_vao[p]);
        glDrawArrays(GL_TRIANGLES, 0, b.program_vertices[p]);
    }
    glBindVertexArray(0);
    glDisable(GL_BLEND);
}

inline int screen_batch_draws(const ScreenBatch &b)
{
    int n = 0;
    for (int p = 0; p < BATCH2D_PROGRAMS; p++) n += b.as_drawn && b.program_vertices[p] > 0;
    return b.as_drawn ? n : 2;
}

inline void screen_batch_draw(const ScreenBatch &b)
{
    if (b.as_drawn) screen_batch_draw_as_drawn(b);
    else bench_draw_batches(b.atlas, b.vao, b.vertices);
}

// Fragments that reached the framebuffer in one call of draw, on a cleared one.
template <typename Draw> int64_t screen_pixels_drawn(Draw draw)
{
    GLuint query = 0;
    glGenQueries(1, &query);
    glClear(GL_COLOR_BUFFER_BIT);
    glBeginQuery(GL_SAMPLES_PASSED, query);
    draw();
    glEndQuery(GL_SAMPLES_PASSED);
    GLuint64 n = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &n);
    glDeleteQueries(1, &query);
    return (int64_t)n;
}

// Mean seconds of one of frames calls of draw, each on a cleared window with the GPU finish.
// Warms each pass, then counts the fragments each draws into out[], twice (a
// state one pass leaves behind must not hide the next one's pixels); false
// when one of them drew none.
template <typename... Draws> bool screen_pixels_each(int64_t *out, Draws... draws)
{
    for (int i = 0; i < 3; i++) (bench_gpu_seconds(draws), ...);
    for (int i = 0; i < 2; i++) {
        int k = 0;
        ((out[k++] = screen_pixels_drawn(draws)), ...);
    }
    for (size_t k = 0; k < sizeof...(Draws); k++)
        if (out[k] <= 0) return false;
    return true;
}

template <typename Draw> double screen_round_seconds(int frames, Draw draw)
{
    double t = 0;
    for (int i = 0; i < frames; i++) t += bench_gpu_seconds(draw);
    return t / frames;
}

// The record of a worse client: rounds of draw with every shape sent at once
// (a draw each, as without the batched layer) against the same baseline.
template <typename Draw, typename Base> BenchRounds screen_per_shape_rounds(int rounds, int frames, Draw draw, Base base)
{
    auto per_shape = [&] {
        batch2d_set_immediate(true);
        draw();
        batch2d_set_immediate(false);
    };
    return bench_rounds_run(rounds, [&] { return screen_round_seconds(frames, per_shape); },
                            [&] { return screen_round_seconds(frames, base); });
}
