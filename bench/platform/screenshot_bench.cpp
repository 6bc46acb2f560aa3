// F2 at 1920 x 1080: the main thread's share (reading the back buffer,
// flipping it, handing it to the worker that encodes and writes the PNG)
// beside a bare glReadPixels of the same picture. "ratio" is F2 over the bare
// read (the median of alternated rounds). Each side starts on an idle machine:
// the worker's encoding of the last F2 is waited for, untimed, before the next
// timing, so the bare read never runs beside it.
#include "platform/screenshot.h"

#include "bench/support/bench_gl.h"
#include "bench/support/bench_rounds.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

double seconds_of(auto work)
{
    glFinish();
    auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_F2MainThreadAt1080p(benchmark::State &state)
{
    const int w = 1920, h = 1080;
    GLFWwindow *win = bench_gl_window(w, h);
    if (!win) {
        state.SkipWithError("no display");
        return;
    }
    int fw, fh;
    glfwGetFramebufferSize(win, &fw, &fh);
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("qg_shot_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path old = fs::current_path();
    fs::current_path(dir);
    screenshot_set_hooks(nullptr);   // the file only

    std::vector<unsigned char> bare((size_t)fw * fh * 3);
    int beside_encoding = 0;   // timings that began while an encoding still ran (none, when idle)
    // One F2 and one bare read in turn, the first of the two alternating,
    // after three of each untimed (the first reads build the driver's
    // conversion code, the first F2 its kept buffer).
    auto pair = [&](bool read_first, double *f2_s, double *read_s) {
        glClearColor(0.3f, 0.5f, 0.7f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        auto f2 = [&] {
            beside_encoding += screenshot_jobs_running() > 0;
            *f2_s = seconds_of([&] {
                screenshot_take(win);
                screenshot_capture_pending(win);
            });
        };
        auto read = [&] {
            beside_encoding += screenshot_jobs_running() > 0;
            *read_s = seconds_of([&] {
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glReadBuffer(GL_BACK);
                glReadPixels(0, 0, fw, fh, GL_RGB, GL_UNSIGNED_BYTE, bare.data());
            });
        };
        auto encoded = [] {
            while (screenshot_jobs_running() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        if (read_first) read(), f2(), encoded();
        else f2(), encoded(), read();
        for (auto &e : fs::directory_iterator(dir)) fs::remove(e.path());
    };
    double f2 = 0, read = 0;
    for (int i = 0; i < 3; i++) pair(i % 2, &f2, &read);
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state);
    int64_t n = 0;
    for (auto _ : state) {
        pair(n++ % 2, &f2, &read);
        bench_rounds_pair_add(&pairs, f2, read);
    }
    fs::current_path(old);
    fs::remove_all(dir);
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "ms", 1000);
    state.counters["goal"] = 1.5;
    state.counters["timed_beside_encoding"] = beside_encoding;
    state.SetLabel(std::to_string(fw) + "x" + std::to_string(fh));
}
BENCHMARK(BM_F2MainThreadAt1080p)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
