// World pass over 8192 plain bricks of one mesh: the time of a whole frame (up
// to the GPU finish) and draw calls, beside a baseline that draws the same
// bricks with one instanced call of the same program, the two in alternated
// rounds. The baseline is GL alone: the same program drawing the bricks' own
// matrices and colours from a static buffer in one instanced call. Goals near
// what the work needs: the one draw call this one mesh needs, and at most
// kTimeGoal the baseline's time. Needs a display for its hidden GL window;
// skips without one.
#include "render/gl_util.h"
#include "render/renderer.h"
#include "render/shader.h"
#include "world/entity.h"
#include "world/mesh.h"

#include "bench/support/bench_gl.h"

#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

static const int kDrawsCap = 1;          // one mesh: one instanced call
static const double kTimeGoal = 1.6;     // about 1.25-1.35 when set

static struct {
    bool tried, ready;
    GLFWwindow *window;
    Renderer *r;
    EntityPool *pool;
    GpuMesh box;
    Mat4 view, proj;
    uint32_t base_vao, base_instances;
} g_b;

static bool bench_setup()
{
    if (g_b.tried) return g_b.ready;
    g_b.tried = true;
    g_b.window = bench_gl_window(320, 240);
    if (!g_b.window) return false;
    char exe[512];
    if (shader_exe_dir(exe) && chdir(exe) != 0) return false;   // the build folder is an install root
    g_b.r = (Renderer *)calloc(1, sizeof(Renderer));
    g_b.pool = (EntityPool *)calloc(1, sizeof(EntityPool));
    if (!renderer_init(g_b.r, 320, 240)) return false;
    Mesh m{};
    if (!mesh_make_box(&m, 0.5f, 0.5f, 0.5f) || !render_mesh_upload(&m, &g_b.box)) return false;
    mesh_free(&m);
    // 8192 bricks on a 128 x 64 grid, all in view
    for (int i = 0; i < ENTITY_MAX; i++) {
        int k = entity_alloc(g_b.pool);
        SceneEntity *e = entity_get(g_b.pool, k);
        e->position[0] = (i % 128) * 1.1 - 70;
        e->position[1] = 0;
        e->position[2] = -(i / 128) * 1.1;
        e->size[0] = 1, e->size[1] = 0.4, e->size[2] = 1;
        e->colour[0] = (i % 7) / 7.0, e->colour[1] = 0.5, e->colour[2] = (i % 5) / 5.0;
        e->mesh = &g_b.box;
    }
    g_b.view = mat4_look_at({0, 60, 30}, {0, 0, -35}, {0, 1, 0});
    g_b.proj = mat4_perspective(70, 320.0f / 240, 0.5f, 1000);

    // baseline: one static instance buffer and one instanced draw
    std::vector<float> data((size_t)ENTITY_MAX * 24);
    for (int i = 0; i < ENTITY_MAX; i++) {
        Mat4 w;
        entity_world_matrix(&w, g_b.pool, i);
        float *dst = &data[(size_t)i * 24];
        memcpy(dst, w.m, 64);
        const SceneEntity &e = g_b.pool->slots[i];
        float rest[8] = {(float)e.colour[0], (float)e.colour[1], (float)e.colour[2], 0, 1, 0.4f, 1, 1};
        memcpy(dst + 16, rest, sizeof rest);
    }
    glGenVertexArrays(1, &g_b.base_vao);
    glBindVertexArray(g_b.base_vao);
    glBindBuffer(GL_ARRAY_BUFFER, g_b.box.position_buffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, g_b.box.normal_buffer);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g_b.box.index_buffer);
    glGenBuffers(1, &g_b.base_instances);
    glBindBuffer(GL_ARRAY_BUFFER, g_b.base_instances);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(data.size() * 4), data.data(), GL_STATIC_DRAW);
    for (int a = 0; a < 6; a++) {
        glEnableVertexAttribArray(4 + a);
        glVertexAttribPointer(4 + a, 4, GL_FLOAT, GL_FALSE, 96, (const void *)(uintptr_t)(a * 16));
        glVertexAttribDivisor(4 + a, 1);
    }
    glVertexAttrib3f(3, 1, 1, 1);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The baseline program gets its samplers on their own units once (with all of
    // them on unit 0 the driver refuses the draw), so its one call really draws.
    ShaderProgram world0 = g_b.r->world[0];
    g_b.r->world[0] = g_b.r->world[RV_INSTANCED];
    shader_use(&g_b.r->world[0]);
    render_bind_samplers(g_b.r);
    render_set_sun_shadow_uniforms(g_b.r);
    render_set_glow_uniforms(g_b.r);
    g_b.r->world[0] = world0;
    glUseProgram(0);
    g_b.ready = true;
    return true;
}

static void baseline_frame()
{
    const ShaderProgram &p = g_b.r->world[RV_INSTANCED];
    glUseProgram(p.id);
    glUniformMatrix4fv(p.u_view, 1, GL_FALSE, g_b.view.m);
    glUniformMatrix4fv(p.u_projection, 1, GL_FALSE, g_b.proj.m);
    glBindVertexArray(g_b.base_vao);
    glDrawElementsInstanced(GL_TRIANGLES, (GLsizei)g_b.box.index_count, GL_UNSIGNED_INT, nullptr, ENTITY_MAX);
    glBindVertexArray(0);
}

// Mean submission seconds of the baseline over n frames, each finished before the next.
static double baseline_seconds(int n)
{
    double total = 0;
    for (int i = 0; i < n; i++) {
        double t0 = glfwGetTime();
        renderer_begin_frame(g_b.r);
        renderer_begin_scene(g_b.r);
        baseline_frame();
        total += glfwGetTime() - t0;
        glFinish();
    }
    return total / n;
}

static void world_pass_frame()
{
    render_world_pass(g_b.r, g_b.pool, g_b.view.m, g_b.proj.m, nullptr, nullptr);
}

static void BM_InstancedBaseline(benchmark::State &state)
{
    if (!bench_setup()) {
        state.SkipWithError("no display for a GL context");
        return;
    }
    baseline_seconds(3);   // the driver builds its shader variants in the first frames
    gl_drain_errors();
    double per_frame = bench_timed_frames(state, g_b.r, baseline_frame);
    if (glGetError() != GL_NO_ERROR) state.SkipWithError("the baseline draw was refused by the driver");
    state.counters["draw_calls"] = 1;
    state.counters["instanced_call_ms"] = per_frame * 1000;
}
BENCHMARK(BM_InstancedBaseline)->Unit(benchmark::kMillisecond);

static void BM_WorldPass8192(benchmark::State &state)
{
    if (!bench_setup()) {
        state.SkipWithError("no display for a GL context");
        return;
    }
    Renderer *r = g_b.r;
    for (int i = 0; i < 3; i++) {   // the driver builds its shader variants in the first frames
        renderer_begin_frame(r);
        renderer_begin_scene(r);
        world_pass_frame();
        glFinish();
    }
    // The pass and the baseline in turn, in alternated rounds.
    BenchRounds rounds = bench_paired_frame_rounds(state, g_b.r, world_pass_frame, baseline_frame, true);
    bench_frame_seconds(r, world_pass_frame);   // the counts of one pass, whichever frame came last
    int draws = r->stat_draw_calls, instanced = r->stat_instanced_draws, parts = r->stat_parts_drawn;
    state.counters["instanced_draws"] = instanced;
    state.counters["parts_drawn"] = parts;
    // Rows of the bench table: draw calls against their cap, and the pass's
    // time against one instanced call of the same parts.
    state.counters["draws_figure_calls"] = draws;
    state.counters["draws_goal_figure"] = kDrawsCap;
    bench_rounds_report(state, &rounds, "time", "ms", 1000);
    state.counters["time_goal"] = kTimeGoal;
    double ratio = bench_rounds_median_ratio(&rounds);
    bool met = draws <= kDrawsCap && ratio > 0 && ratio <= kTimeGoal;
    char label[96];
    snprintf(label, sizeof label, "goal %s: <= %d draw calls, <= %.2gx one instanced call", met ? "met" : "missed", kDrawsCap,
             kTimeGoal);
    state.SetLabel(label);
}
// A fixed count of pairs, enough for the rounds however slow the frames are.
BENCHMARK(BM_WorldPass8192)->Unit(benchmark::kMillisecond)->Iterations(4 * BENCH_ROUNDS_DEFAULT);
