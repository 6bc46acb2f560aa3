// The sun-shadow pass over 8192 bricks: a first full fit (both cascades refitted
// and redrawn) beside an incremental frame in which one queued caster moves.
// "full_ratio" is the incremental frame's time over the full fit's (the median
// of alternated rounds). The planning
// runs always (draws counted, not made); the GL pass runs too when a display is there.
#include "render/renderer.h"
#include "render/shadow.h"
#include "world/entity.h"
#include "world/mesh.h"

#include "bench/support/bench_gl.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

struct Bench {
    EntityPool *pool;
    Renderer *r;
    GpuMesh brick;
    double t;          // the moving caster's phase
    int64_t draws;
    bool gl;
};

void fill_pool(EntityPool *pool, GpuMesh *mesh)
{
    // 8192 bricks of 4 x 1.2 x 2 on a 128 x 64 grid, spaced 3 x 5, around the focus
    for (int i = 0; i < ENTITY_MAX; i++) {
        int k = entity_alloc(pool);
        SceneEntity *e = entity_get(pool, k);
        e->position[0] = (i % 128) * 3.0 - 192;
        e->position[1] = 0.6 + (i % 7) * 0.4;
        e->position[2] = (i / 128) * 5.0 - 160;
        e->size[0] = 4, e->size[1] = 1.2, e->size[2] = 2;
        e->colour[0] = e->colour[1] = e->colour[2] = 0.7;
        e->opacity = 1;
        e->mesh = mesh;
    }
}

void queue_mover(Bench *b)
{
    Mat4 m = mat4_multiply(mat4_translation({3 * cos(b->t), 3, 3 * sin(b->t)}), mat4_scaling({2, 2, 1}));
    b->r->caster_count = 0;
    renderer_queue_shadow_caster(b->r, &b->brick, m.m);
}

void count_draw(void *user, int, uint32_t, const void *, const Mat4 *) { ((Bench *)user)->draws++; }

void plan_frame(Bench *b, bool full)
{
    if (full) b->r->shadow_plan.cascade[0].valid = b->r->shadow_plan.cascade[1].valid = 0;
    b->t += 0.02;
    queue_mover(b);
    ShadowFrame f;
    render_shadow_gather(b->r, b->pool, {0, 0, 0}, &f);
    ShadowDrawOps ops = {b, nullptr, count_draw, nullptr};
    shadow_plan_pass(&b->r->shadow_plan, &f, &ops);
}

void gl_frame(Bench *b, bool full)
{
    if (full) b->r->shadow_plan.cascade[0].valid = b->r->shadow_plan.cascade[1].valid = 0;
    b->t += 0.02;
    queue_mover(b);
    render_sun_shadow_pass(b->r, b->pool, {0, 0, 0});
    glFinish();
}

void set_light(Renderer *r)
{
    r->light_dir[0] = -0.4, r->light_dir[1] = -0.8, r->light_dir[2] = -0.3;
    r->shadow_range = 50;
    r->near_range = 40;
    r->sun_shadows_enabled = 1;
}

Bench *planner_bench()
{
    static Bench b;
    if (b.pool) return &b;
    b.pool = (EntityPool *)calloc(1, sizeof *b.pool);
    b.r = (Renderer *)calloc(1, sizeof *b.r);
    b.brick.vao = 1;  // never drawn here: the planner only counts
    b.brick.index_count = 36;
    b.brick.radius = 0.87f;
    fill_pool(b.pool, &b.brick);
    set_light(b.r);
    b.r->shadow_map_size = 2048;
    b.r->shadow_near.fbo = b.r->shadow_near.color_map = b.r->shadow_near.depth_tex = 1;
    return &b;
}

// A hidden window, and a scratch install root whose assets are the source's.
Bench *gl_bench()
{
    static Bench b;
    static bool tried;
    if (tried) return b.gl ? &b : nullptr;
    tried = true;
    if (!bench_gl_window(64, 64) || !bench_scratch_root("shadow")) return nullptr;
    b.pool = (EntityPool *)calloc(1, sizeof *b.pool);
    b.r = (Renderer *)calloc(1, sizeof *b.r);
    if (!renderer_init(b.r, 64, 64)) return nullptr;
    renderer_resize_sun_shadow(b.r, 2048);   // the cascades come with the quality switch
    if (!b.r->shadow_main.fbo) return nullptr;
    Mesh m{};
    if (!mesh_make_box(&m, 0.5f, 0.5f, 0.5f) || !render_mesh_upload(&m, &b.brick)) return nullptr;
    mesh_free(&m);
    fill_pool(b.pool, &b.brick);
    set_light(b.r);
    b.gl = true;
    return &b;
}

// The row "full": alternated rounds of incremental frames (each round after a
// full fit, untimed) against full fits; the ratio is the incremental over the full.
template <typename Frame> void report_against_full(benchmark::State &state, Frame frame, int incremental, int full)
{
    BenchRounds r = bench_rounds_run(
        BENCH_ROUNDS_DEFAULT,
        [&] {
            frame(true);
            return bench_seconds_per_run([&] { frame(false); }, incremental);
        },
        [&] { return bench_seconds_per_run([&] { frame(true); }, full); });
    bench_rounds_report(state, &r, "full", "ms", 1e3);
}

void BM_ShadowPlanFullFit(benchmark::State &state)
{
    Bench *b = planner_bench();
    b->draws = 0;
    for (auto _ : state) plan_frame(b, true);
    state.counters["draws"] = (double)b->draws / (double)state.iterations();
}
BENCHMARK(BM_ShadowPlanFullFit)->Unit(benchmark::kMillisecond);

void BM_ShadowPlanOneMovingCaster(benchmark::State &state)
{
    Bench *b = planner_bench();
    plan_frame(b, true);
    b->draws = 0;
    for (auto _ : state) plan_frame(b, false);
    state.counters["draws"] = (double)b->draws / (double)state.iterations();
    report_against_full(state, [&](bool full) { plan_frame(b, full); }, 4, 2);
}
BENCHMARK(BM_ShadowPlanOneMovingCaster)->Unit(benchmark::kMillisecond);

void BM_ShadowPassGlFullFit(benchmark::State &state)
{
    Bench *b = gl_bench();
    if (!b) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state) gl_frame(b, true);
}
BENCHMARK(BM_ShadowPassGlFullFit)->Unit(benchmark::kMillisecond);

void BM_ShadowPassGlOneMovingCaster(benchmark::State &state)
{
    Bench *b = gl_bench();
    if (!b) {
        state.SkipWithError("no display");
        return;
    }
    gl_frame(b, true);
    for (auto _ : state) gl_frame(b, false);
    report_against_full(state, [&](bool full) { gl_frame(b, full); }, 2, 1);
}
BENCHMARK(BM_ShadowPassGlOneMovingCaster)->Unit(benchmark::kMillisecond);

}  // namespace
