// The catalog's grid at 1920x1080 (into an offscreen target): catalog_draw of
// a full list of 96 items with their thumbnails, beside the same number of
// rectangles and images drawn as one batch from one atlas, and as many glyphs
// as one batch. "ratio" is the screen's time over the batch's, GPU finish
// included in both.
#include "render/texture.h"
#include "screens/catalog.h"
#include "ui/text.h"

#include "bench/support/bench_gl.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int W = 1920, H = 1080;
constexpr int kChromeQuads = 40;   // veil, shadow, panel, header, tabs, pills, sort and close buttons

struct Target {
    GLuint fbo = 0, colour = 0;
};

Target make_target()
{
    Target t;
    glGenTextures(1, &t.colour);
    glBindTexture(GL_TEXTURE_2D, t.colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.colour, 0);
    return t;
}

// A full list of 96 items, each with a 64x64 thumbnail of its own.
void build(CatalogScreen *s)
{
    std::memset(s, 0, sizeof *s);
    catalog_open(s, "bench", "http://127.0.0.1:1", nullptr);
    s->loading = s->first_frame = 0;
    s->bricks = 1200, s->duz = 35;
    std::vector<unsigned char> px(64 * 64 * 4);
    for (int i = 0; i < CATALOG_ITEMS_MAX; i++) {
        CatalogItem &it = s->items[i];
        it.id = i + 1;
        std::snprintf(it.name, sizeof it.name, i % 3 ? "Item number %d" : "A rather long item name number %d", i + 1);
        std::snprintf(it.type, sizeof it.type, "shirt");
        it.price = 10 + i, it.price_in_duz = i % 2;
        for (size_t p = 0; p < px.size(); p += 4) px[p] = (unsigned char)(i * 2), px[p + 1] = 90, px[p + 2] = 200, px[p + 3] = 255;
        it.thumbnail = texture_create_linear_clamped(px.data(), 64, 64);
        it.thumbnail_done = it.thumbnail_requested = 1;
    }
    s->item_count = CATALOG_ITEMS_MAX;
}

struct Batch {
    GLuint vao[2] = {0, 0}, vbo[2] = {0, 0}, atlas = 0;
    int vertices[2] = {0, 0};   // quads, glyphs
};

// The visible cards' rectangles and pictures (from one atlas) with the screen's
// chrome, and as many glyphs as the visible texts hold.
Batch prebuild(const CatalogScreen *s)
{
    int visible = 0, glyphs = 60;   // title, tabs, sort label and balances
    float row = s->card_w + s->card_gap + s->card_text_h;
    for (int i = 0; i < s->item_count; i++) {
        float y = s->grid[1] + (i / s->columns) * row - s->scroll;
        if (y > s->grid[1] + s->grid[3]) break;
        visible++;
        char name[64], price[32];
        catalog_short_name(s->items[i].name, s->card_w, 12 * s->scale, name, sizeof name);
        catalog_price_label(s->items[i].price, s->items[i].price_in_duz, 0, false, false, price, sizeof price);
        glyphs += (int)(std::strlen(name) + std::strlen(price));
    }
    std::vector<unsigned char> atlas(512 * 768 * 4, 255);
    Batch b;
    glGenTextures(1, &b.atlas);
    glBindTexture(GL_TEXTURE_2D, b.atlas);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 512, 768, 0, GL_RGBA, GL_UNSIGNED_BYTE, atlas.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    std::vector<float> v[2];
    auto quad = [](std::vector<float> &out, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
        const float q[24] = {x0, y0, u0, v0, x1, y0, u1, v0, x1, y1, u1, v1, x0, y0, u0, v0, x1, y1, u1, v1, x0, y1, u0, v1};
        out.insert(out.end(), q, q + 24);
    };
    for (int i = 0; i < kChromeQuads + 2 * visible; i++) {
        float x0 = (float)(i % 40) / 20 - 1, y0 = (float)(i / 40 % 40) / 20 - 1;
        float u0 = (float)(i % 8) / 8, v0 = (float)(i / 8 % 12) / 12;
        quad(v[0], x0, y0, x0 + 0.09f, y0 + 0.16f, u0, v0, u0 + 0.125f, v0 + 0.083f);
    }
    for (int i = 0; i < glyphs; i++) {
        GlyphInfo g;
        if (!glyph_lookup('a' + i % 26, &g)) break;
        float x0 = (float)(i % 80) / 40 - 1, y0 = 1 - (float)(i / 80 % 50) / 25;
        quad(v[1], x0, y0, x0 + 0.01f, y0 - 0.03f, g.x0 / 1024, g.y0 / 1024, g.x1 / 1024, g.y1 / 1024);
    }
    for (int i = 0; i < 2; i++) {
        b.vertices[i] = (int)v[i].size() / 4;
        b.vao[i] = bench_quad_vertices(v[i].data(), v[i].size(), &b.vbo[i]);
    }
    return b;
}

void draw_batch(const Batch &b)
{
    glViewport(0, 0, W, H);
    bench_draw_batches(b.atlas, b.vao, b.vertices);
}

void BM_CatalogGrid(benchmark::State &state)
{
    static GLFWwindow *window = bench_gl_window(640, 360);
    if (!window || !text_init()) {
        state.SkipWithError("no GL context or fonts");
        return;
    }
    static Target target = make_target();
    static CatalogScreen screen;
    static bool built = false;
    if (!built) build(&screen), built = true;
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    auto draw = [] { catalog_draw(&screen, nullptr, W, H, 1.0f / 60); };
    draw();   // rasterises every glyph once and lays the grid out
    Batch b = prebuild(&screen);
    for (int i = 0; i < 3; i++) bench_gpu_seconds(draw), bench_gpu_seconds([&] { draw_batch(b); });
    double figure = 0, base = 0;
    int64_t n = 0;
    for (auto _ : state) {
        figure += bench_gpu_seconds(draw);
        base += bench_gpu_seconds([&] { draw_batch(b); });
        n++;
    }
    state.counters["figure_us"] = figure / n * 1e6;
    state.counters["baseline_us"] = base / n * 1e6;
    state.counters["ratio"] = figure / base;
    state.counters["quads"] = b.vertices[0] / 6.0;
    state.counters["glyphs"] = b.vertices[1] / 6.0;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace

BENCHMARK(BM_CatalogGrid)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
