// Shared set-up of the GL benchmarks: a hidden window with a 3.3 core context,
// and the frame timer that counts CPU submission time only.
#pragma once

#include "render/renderer.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

GLFWwindow *bench_gl_window(int width, int height);   // context current and loaded; null without a display

// Runs one frame per iteration and returns the mean CPU seconds of the
// submission (the GPU finishing is left out of the timing).
template <typename Frame> double bench_timed_frames(benchmark::State &state, Renderer *r, Frame frame)
{
    double total = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        double t0 = glfwGetTime();
        renderer_begin_frame(r);
        renderer_begin_scene(r);
        frame();
        total += glfwGetTime() - t0;
        frames++;
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
    }
    return frames ? total / frames : 0;
}
