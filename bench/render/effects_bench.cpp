// The effects' costs: a light-volume rebuild of a 64^3 grid with 500 parts
// beside the visibility sweep alone on an empty grid ("sweep_ratio", the
// median of alternated rounds); and, as figures alone (no baseline here does
// the same work), the particles of 16 full explosions ("particles_figure_ms")
// and a whole benchmark-scene frame ("frame_figure_ms"), each the median of
// rounds of whole frames, GPU finish included. The GL rows need a display.
#include "render/bench_scene.h"
#include "render/fx.h"
#include "render/renderer.h"
#include "render/voxel_light.h"
#include "world/entity.h"
#include "world/mesh.h"

#include "bench/support/bench_gl.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

struct Bench {
    Renderer *r;
    EntityPool *pool;
    GpuMesh box;
    uint32_t atlas;
    bool gl;
};

uint32_t g_atlas;
uint32_t bench_atlas() { return g_atlas; }
bool bench_focus(double out[3])
{
    out[0] = out[1] = out[2] = 0;
    return true;
}

// 500 parts in and around the volume: boxes, cylinders (500 indices) and spheres.
void fill_parts(EntityPool *pool, GpuMesh *box)
{
    for (int i = 0; i < 500; i++) {
        int k = entity_alloc(pool);
        SceneEntity *e = entity_get(pool, k);
        e->position[0] = (i % 25) * 9.0 - 110;
        e->position[1] = (i % 7) * 6.0 - 10;
        e->position[2] = (i / 25) * 11.0 - 110;
        e->size[0] = 3 + i % 4, e->size[1] = 2 + i % 3, e->size[2] = 4;
        e->rotation[1] = (i * 37) % 360;
        e->opacity = 1;
        e->mesh = box;
    }
}

Bench *gl_bench()
{
    static Bench b;
    static bool tried;
    if (tried) return b.gl ? &b : nullptr;
    tried = true;
    if (!bench_gl_window(640, 360) || !bench_scratch_root("effects")) return nullptr;
    b.r = (Renderer *)calloc(1, sizeof *b.r);
    b.pool = (EntityPool *)calloc(1, sizeof *b.pool);
    if (!renderer_init(b.r, 640, 360)) return nullptr;
    renderer_set_render_scale(b.r, 1.0f);
    Mesh m{};
    if (!mesh_make_box(&m, 0.5f, 0.5f, 0.5f) || !render_mesh_upload(&m, &b.box)) return nullptr;
    mesh_free(&m);
    std::vector<unsigned char> white(64 * 64 * 4, 255);
    g_atlas = texture_create_from_pixels(white.data(), 64, 64, 4);
    static const FxHost host = {bench_focus, bench_atlas, nullptr};
    fx_set_host(&host);
    if (!fx_init_resources() || !g_atlas) return nullptr;
    fill_parts(b.pool, &b.box);
    b.r->light_dir[0] = -0.3, b.r->light_dir[1] = -1, b.r->light_dir[2] = 0.2;
    b.r->light_color[0] = b.r->light_color[1] = b.r->light_color[2] = 1;
    b.r->voxel_enabled = 1;
    b.r->sun_shadows_enabled = 0;
    b.gl = true;
    return &b;
}

void BM_VoxelRebuild500Parts(benchmark::State &state)
{
    Bench *b = gl_bench();
    if (!b) {
        state.SkipWithError("no display");
        return;
    }
    renderer_set_light_volume_range(b->r, 160);   // side 64
    auto rebuild = [&] {
        b->r->voxel_valid = 0;
        render_update_light_volume(b->r, b->pool, {0, 0, 0});
    };
    const int Q = b->r->voxel_side;
    std::vector<uint8_t> occ((size_t)Q * Q * Q, 0), vis(occ.size());
    auto sweep = [&] { voxel_sweep(occ.data(), vis.data(), Q, {-0.3, -1, 0.2}); };
    for (auto _ : state) rebuild();
    state.counters["side"] = Q;
    BenchRounds r = bench_rounds_run(
        BENCH_ROUNDS_DEFAULT, [&] { return bench_seconds_per_run(rebuild, 2); }, [&] { return bench_seconds_per_run(sweep, 2); });
    bench_rounds_report(state, &r, "sweep", "ms", 1e3);
}
BENCHMARK(BM_VoxelRebuild500Parts)->Unit(benchmark::kMillisecond);

void BM_SixteenExplosionsFrame(benchmark::State &state)
{
    Bench *b = gl_bench();
    if (!b) {
        state.SkipWithError("no display");
        return;
    }
    Mat4 view = mat4_look_at({0, 8, 40}, {0, 2, 0}, {0, 1, 0}), proj = mat4_perspective(60, 16 / 9.0f, 0.1f, 300);
    fx_reset();
    for (int i = 0; i < FX_EMITTERS; i++) spawn_explosion((i % 4) * 8.0 - 12, 0, (i / 4) * 8.0 - 12, 3);
    fx_update_emitters(0.1f);   // every particle is past its delay
    fx_draw_particles(b->r, view.m, proj.m);
    int n = fx_record_count();
    auto effects = [&] { fx_draw_particles(b->r, view.m, proj.m); };
    BenchRounds r = bench_frame_rounds(state, [&] { return bench_finished_frame_seconds(b->r, effects); });
    state.counters["records"] = n;
    bench_rounds_report_figure(state, &r, "particles", "ms", 1e3);
}
// A fixed count of pairs, enough for the rounds however slow the frames are.
BENCHMARK(BM_SixteenExplosionsFrame)->Unit(benchmark::kMillisecond)->Iterations(3 * BENCH_ROUNDS_DEFAULT);

// Seconds of one whole benchmark-scene frame, GPU finish included.
double scene_frame_seconds(Renderer *r, float t)
{
    double t0 = glfwGetTime();
    benchmark_scene_draw(r, r->width, r->height, nullptr, t);
    glFinish();
    return glfwGetTime() - t0;
}

void BM_BenchmarkSceneFrame(benchmark::State &state)
{
    Bench *b = gl_bench();
    if (!b) {
        state.SkipWithError("no display");
        return;
    }
    b->r->voxel_enabled = 0;
    float t = 0;
    BenchRounds r = bench_frame_rounds(state, [&] {
        t += 1 / 60.0f;
        return scene_frame_seconds(b->r, t);
    });
    bench_rounds_report_figure(state, &r, "frame", "ms", 1e3);
    b->r->voxel_enabled = 1;
}
BENCHMARK(BM_BenchmarkSceneFrame)->Unit(benchmark::kMillisecond)->Iterations(3 * BENCH_ROUNDS_DEFAULT);

}  // namespace
