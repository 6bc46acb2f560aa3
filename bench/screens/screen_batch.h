// The one-batch baselines of the screens' benchmarks: the very triangles a
// screen's pass sent, drawn as it drew them (screen_batch_capture: each
// vertex whole, with the program that drew it, so a flat colour stays a flat
// colour, a rounded box rounded and a glyph a glyph), one draw a program with
// images from one 512 x 768 atlas; or as many rectangles, images and glyphs
// laid out on a grid (screen_batch_build), each set in one draw
// (bench_draw_batches). Also the fragments one draw wrote, and the mean time
// of a round of frames.
#pragma once

#include "render/shader.h"
#include "ui/batch2d.h"
#include "ui/text.h"

#include "bench/support/bench_gl.h"
#include "bench/support/bench_rounds.h"

#include <GL/glew.h>

#include <cstdint>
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
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glActiveTexture(GL_TEXTURE0);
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
