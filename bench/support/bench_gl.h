// Shared set-up of the GL benchmarks: a hidden window with a 3.3 core context,
// and the frame timers: those of a frame's submission alone, and those of a
// whole frame up to the GPU's finish (what a frame costs on a software driver,
// where the fill runs at the finish).
#pragma once

#include "render/renderer.h"

#include "bench/support/bench_rounds.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>

GLFWwindow *bench_gl_window(int width, int height);   // the program's one context, current, at this size; null without a display
bool bench_scratch_root(const char *name);              // a fresh /tmp folder made current, its assets the source's
// A vertex array over a static buffer of (x, y, u, v) floats: attribute 0 the
// position, 1 the texture coordinate. Returns the array; *vbo gets the buffer.
GLuint bench_quad_vertices(const float *v, size_t floats, GLuint *vbo);
// The baseline of the 2D benchmarks: vertices[0] quad vertices (ui_quad, one
// texture) and vertices[1] glyph vertices (font_mono) in one draw each, blended,
// without depth test, scissor or culling.
void bench_draw_batches(GLuint quad_texture, const GLuint vao[2], const int vertices[2]);

// CPU seconds of one frame's submission: the frame started, drawn and timed;
// the GPU finishing it afterwards is left out of the timing.
template <typename Frame> double bench_frame_seconds(Renderer *r, Frame frame)
{
    double t0 = glfwGetTime();
    renderer_begin_frame(r);
    renderer_begin_scene(r);
    frame();
    double t = glfwGetTime() - t0;
    glFinish();
    return t;
}

// Seconds of one whole frame: the frame started, drawn and finished by the GPU.
template <typename Frame> double bench_finished_frame_seconds(Renderer *r, Frame frame)
{
    double t0 = glfwGetTime();
    renderer_begin_frame(r);
    renderer_begin_scene(r);
    frame();
    glFinish();
    return glfwGetTime() - t0;
}

// Runs one frame per iteration and returns the mean CPU seconds of the
// submission (the iteration's own time includes the GPU finishing).
template <typename Frame> double bench_timed_frames(benchmark::State &state, Renderer *r, Frame frame)
{
    double total = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        total += bench_frame_seconds(r, frame);
        frames++;
    }
    return frames ? total / frames : 0;
}

// A frame and its baseline in turn, one of each per iteration, timed alike;
// mean CPU seconds of each submission, after three of each untimed (the first
// frames compile shaders and fill caches).
struct BenchPair {
    double frame, baseline;
};
template <typename Frame, typename Baseline>
BenchPair bench_paired_frames(benchmark::State &state, Renderer *r, Frame frame, Baseline baseline)
{
    BenchPair sum = {0, 0};
    int64_t n = 0;
    for (int i = 0; i < 3; i++) bench_frame_seconds(r, frame), bench_frame_seconds(r, baseline);
    for (auto _ : state) {
        sum.frame += bench_frame_seconds(r, frame);
        sum.baseline += bench_frame_seconds(r, baseline);
        n++;
    }
    return n ? BenchPair{sum.frame / n, sum.baseline / n} : sum;
}

// A frame and its baseline in alternated rounds (bench_rounds.h), timed alike:
// as whole frames up to the GPU finish (whole_frames: for a frame's cost) or
// as their submission alone (the default: the CPU work beside the same drawing). The
// order of the two inside an iteration turns each time, and each round holds
// the means of its share of the iterations; three of each untimed first.
template <typename Frame, typename Baseline>
BenchRounds bench_paired_frame_rounds(benchmark::State &state, Renderer *r, Frame frame, Baseline baseline,
                                      bool whole_frames = false)
{
    auto timed = [&](auto f) { return whole_frames ? bench_finished_frame_seconds(r, f) : bench_frame_seconds(r, f); };
    for (int i = 0; i < 3; i++) timed(frame), timed(baseline);
    BenchRoundsPairs p = bench_rounds_pairs_for(state);
    int64_t n = 0;
    for (auto _ : state) {
        bench_rounds_pair_run(&p, n++, [&] { return timed(frame); }, [&] { return timed(baseline); });
    }
    return *bench_rounds_pairs_end(&p);
}

// Whole frames of a figure without a baseline, gathered into rounds as above
// (the rounds' baselines are 0: report them with bench_rounds_report_figure).
template <typename Frame> BenchRounds bench_frame_rounds(benchmark::State &state, Frame frame)
{
    for (int i = 0; i < 3; i++) frame();
    BenchRoundsPairs p = bench_rounds_pairs_for(state);
    for (auto _ : state) bench_rounds_pair_add(&p, frame(), 0);
    return *bench_rounds_pairs_end(&p);
}

// Seconds of one call of f on a cleared window, GPU finish included.
template <typename F> double bench_gpu_seconds(F f)
{
    glClear(GL_COLOR_BUFFER_BIT);
    double t0 = glfwGetTime();
    f();
    glFinish();
    return glfwGetTime() - t0;
}
