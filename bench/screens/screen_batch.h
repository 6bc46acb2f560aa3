// The one-batch baselines of the screens' benchmarks, each set in one vertex
// buffer and drawn in one draw (bench_draw_batches) with images from one
// 512 x 768 atlas: the very triangles a screen's pass sent (screen_batch_capture),
// or as many rectangles, images and glyphs laid out on a grid
// (screen_batch_build); the fragments one draw wrote, and the mean time of a
// round of frames.
#pragma once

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

// The triangles one call of draw sends through the batched layer, in clip
// space: the glyphs' as glyphs, every other one as an image of the atlas.
// stats (if given) gets the layer's counts of that pass.
template <typename Draw> ScreenBatch screen_batch_capture(Draw draw, Batch2dStats *stats)
{
    batch2d_stats_reset();
    draw();
    Batch2dStats drawn = batch2d_stats();
    if (stats) *stats = drawn;
    std::vector<float> sets[2] = {std::vector<float>((size_t)drawn.vertices * 4), std::vector<float>((size_t)drawn.vertices * 4)};
    Batch2dCapture capture = {sets[0].data(), sets[1].data(), (int)drawn.vertices, 0, 0};
    batch2d_set_capture(&capture);
    draw();
    batch2d_set_capture(nullptr);
    ScreenBatch b;
    b.atlas = screen_batch_atlas();
    const int counts[2] = {capture.shape_count, capture.glyph_count};
    for (int i = 0; i < 2; i++) {
        b.vertices[i] = counts[i];
        b.vao[i] = bench_quad_vertices(sets[i].data(), (size_t)counts[i] * 4, &b.vbo[i]);
    }
    return b;
}

inline void screen_batch_draw(const ScreenBatch &b) { bench_draw_batches(b.atlas, b.vao, b.vertices); }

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
