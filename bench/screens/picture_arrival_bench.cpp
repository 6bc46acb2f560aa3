// Frames of the catalog's grid at 1920x1080 (into an offscreen target) while 96
// thumbnails of 4096 x 4096 arrive: real PNG bytes handed to the picture cache's
// download callback, decoded on the worker, their textures made between frames;
// beside the same grid with every picture held and nothing arriving, as many
// frames, paced alike at 60 Hz. "longest_frame_ms" (and figure_ms) is the longest
// frame with arrivals, baseline_ms the longest without, "ratio" the one over the
// other: medians over alternated rounds.
#include "net/web/webapi.h"
#include "platform/http.h"
#include "platform/worker.h"
#include "render/picture_cache.h"
#include "screens/catalog.h"
#include "ui/text.h"

#include "bench/support/bench_gl.h"
#include "bench/support/bench_rounds.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int W = 1920, H = 1080, kSide = 4096;
constexpr double kFrameSeconds = 1.0 / 60;

struct Download {
    std::string url;
    HttpCallback cb;
    void *user;
};
std::vector<Download> g_downloads;   // asked for by the catalog, answered at the next frame

void hold_download(const char *url, HttpCallback cb, void *user) { g_downloads.push_back({url, cb, user}); }

std::string picture_png()
{
    std::vector<unsigned char> px((size_t)kSide * kSide * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = 40, px[i + 1] = 160, px[i + 2] = 220, px[i + 3] = 255;
    std::string out;
    stbi_write_png_to_func([](void *ctx, void *data, int size) { ((std::string *)ctx)->append((char *)data, size); },
                           &out, kSide, kSide, 4, px.data(), kSide * 4);
    return out;
}

GLuint make_target()
{
    GLuint colour = 0, fbo = 0;
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    return fbo;
}

// The catalog opened on a full list of 96 items, each with a picture of its own
// address, none of them held yet.
void open_list()
{
    CatalogScreen *s = &g_catalog;
    catalog_open(s, "http://bench.invalid", nullptr);
    s->loading = s->first_frame = 0;
    s->bricks = 1200, s->duz = 35;
    for (int i = 0; i < CATALOG_ITEMS_MAX; i++) {
        CatalogItem &it = s->items[i];
        it = {};
        it.id = i + 1;
        std::snprintf(it.name, sizeof it.name, i % 3 ? "Item number %d" : "A rather long item name number %d", i + 1);
        std::snprintf(it.type, sizeof it.type, "shirt");
        std::snprintf(it.image_path, sizeof it.image_path, "/thumbs/%d.png", i + 1);
        it.price = 10 + i, it.price_in_duz = i % 2;
    }
    s->item_count = CATALOG_ITEMS_MAX;
    s->thumbnails_pending = 1;
}

bool all_arrived()
{
    for (int i = 0; i < g_catalog.item_count; i++)
        if (!g_catalog.items[i].thumbnail_done) return false;
    return true;
}

// One frame as the main loop runs it: the downloads ended since the last frame
// reach the cache, the worker's finished decodes become textures, the grid is
// drawn and finished. The frame's seconds; then the rest of the 60 Hz frame is waited.
double frame(const std::string &png)
{
    auto start = std::chrono::steady_clock::now();
    std::vector<Download> ended;
    ended.swap(g_downloads);
    for (const Download &d : ended) d.cb(d.url.c_str(), (const unsigned char *)png.data(), png.size(), d.user);
    http_pump_completions();
    catalog_draw(&g_catalog, nullptr, W, H, (float)kFrameSeconds);
    glFinish();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_until(start + std::chrono::duration<double>(kFrameSeconds));
    return seconds;
}

struct Run {
    double longest;
    int frames;
};

// Every picture arriving into a cache that holds none; frames until all are in.
Run arrivals(const std::string &png)
{
    catalog_close(&g_catalog);
    worker_drain();
    picture_cache_clear();
    g_downloads.clear();
    open_list();
    Run r = {0, 0};
    for (int guard = 0; guard < 60 * 600 && !all_arrived(); guard++) {
        r.longest = std::max(r.longest, frame(png));
        r.frames++;
    }
    return r;
}

// The same grid with every picture held: as many frames, nothing arriving.
double still(const std::string &png, int frames)
{
    double longest = 0;
    for (int i = 0; i < frames; i++) longest = std::max(longest, frame(png));
    return longest;
}

void BM_PictureArrival(benchmark::State &state)
{
    static GLFWwindow *window = bench_gl_window(640, 360);
    if (!window || !text_init()) {
        state.SkipWithError("no GL context or fonts");
        return;
    }
    static GLuint target = make_target();
    static const std::string png = picture_png();
    asset_set_fetch(hold_download);
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, W, H);
    open_list();   // a few frames lay the grid out and rasterise every glyph once
    for (int i = 0; i < 10; i++) frame(png);
    int frames = 0, arrived = 0;   // the first round runs the arrivals first
    for (auto _ : state) {
        BenchRounds rounds = bench_rounds_run(
            (int)state.range(0),
            [&] {
                Run r = arrivals(png);
                frames = r.frames;
                arrived = 0;
                for (int i = 0; i < g_catalog.item_count; i++) arrived += g_catalog.items[i].thumbnail != 0;
                return r.longest;
            },
            [&] { return still(png, std::max(frames, 60)); });
        bench_rounds_report(state, &rounds, "", "ms", 1e3);   // figure_ms, baseline_ms, ratio, rounds
        state.counters["longest_frame_ms"] = bench_rounds_median_ours(&rounds) * 1e3;
    }
    state.counters["frames"] = frames;
    state.counters["pictures"] = arrived;
    state.counters["png_bytes"] = (double)png.size();
    catalog_close(&g_catalog);
    worker_drain();
    picture_cache_clear();
    asset_set_fetch(nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace

BENCHMARK(BM_PictureArrival)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);
