// The avatar pass with the local avatar and 96 remote players spread from 5 to
// 240 units away (animation by distance, accessories near), beside a baseline
// that draws the same composed parts and accessory pieces at fixed matrices
// with no avatar logic. The two run in turn within the one benchmark; "ratio"
// is the pass's CPU submission time over the baseline's (the median of
// alternated rounds). Needs a display for
// its hidden GL window.
#include "avatar/avatar.h"
#include "avatar/camera.h"
#include "avatar/character.h"
#include "platform/platform.h"
#include "platform/worker.h"
#include "render/renderer.h"
#include "render/shader.h"
#include "world/entity.h"

#include "bench/support/bench_gl.h"

#include <benchmark/benchmark.h>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

static struct {
    bool tried, ready;
    GLFWwindow *window;
    Renderer *r;
    EntityPool *pool;
    Mat4 view, proj;
    std::vector<Mat4> base_mats;
    std::vector<GpuMesh *> base_meshes;
} g_b;

// What the pass draws at these distances from the local avatar at the origin.
constexpr double kDrawDist2 = 48400, kAccessoryDist2 = 10000, kScale = 0.5;

static void add_base_draw(const AvatarModel *model, int part, GpuMesh *mesh, const double pos[3])
{
    Mat4 m;
    avatar_part_matrix(&m, model, part, 0, kScale, pos[0], pos[1], pos[2]);
    g_b.base_mats.push_back(m);
    g_b.base_meshes.push_back(mesh);
}

static void no_fetch(const char *, HttpCallback, void *) {}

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

    avatar_look_set_fetch(no_fetch);
    avatar_load_local_templates();   // the build folder's assets, read on the worker
    worker_drain();
    if (!avatar_template_loaded(0) || !avatar_template_loaded(1)) return false;
    const int32_t none[AVATAR_ACCESSORIES] = {};
    avatar_set_look("#c08040", 0, 0, 0, none);
    static const char HAT[] = "o Hat\nv -1 10.5 -1\nv 1 10.5 -1\nv 0 12 0\nv 0 10.5 1\nf 1 3 2\nf 2 3 4\nf 4 3 1\n";
    CharacterController *c = character_local();
    c->entity = -1;
    c->position[0] = 0, c->position[1] = 2.625, c->position[2] = 0;
    camera_main()->distance = 10;
    for (int i = 0; i < AVATAR_REMOTE_MAX; i++) {
        AvatarRemote *rp = avatar_remote(i);
        rp->alive = 1;
        rp->entity = entity_alloc(g_b.pool);
        SceneEntity *e = entity_get(g_b.pool, rp->entity);
        double dist = 5 + i * 2.5, a = i * 0.7;
        e->position[0] = dist * std::cos(a), e->position[1] = 0, e->position[2] = dist * std::sin(a);
        rp->state = i % 3 == 0 ? AVATAR_WALK : AVATAR_IDLE;
        rp->body_colour[0] = rp->body_colour[1] = rp->body_colour[2] = 0.8;
        avatar_compose_remote_body(i);
        for (int k = 0; k < 2; k++) attachment_model_load_obj(&rp->accessories[k], HAT, sizeof HAT - 1);
        if (dist * dist > kDrawDist2) continue;
        for (int p = 0; p < AVATAR_PARTS; p++)
            if (rp->model.parts[p].present) add_base_draw(&rp->model, p, &rp->model.parts[p].mesh, e->position);
        if (dist * dist > kAccessoryDist2) continue;
        for (const AttachmentModel &acc : rp->accessories)
            for (const AttachmentSlot &slot : acc.slots)
                if (acc.loaded && slot.uploaded && slot.part >= 0 && slot.part < AVATAR_PARTS)
                    add_base_draw(&rp->model, slot.part, (GpuMesh *)&slot.gpu, e->position);
    }
    AvatarDrawInfo local;
    avatar_local_draw_info(&local);
    const double feet[3] = {c->position[0], c->position[1] - 2.625, c->position[2]};
    for (int p = 0; p < AVATAR_PARTS; p++)
        if (local.model->parts[p].present) add_base_draw(local.model, p, (GpuMesh *)&local.model->parts[p].mesh, feet);
    g_b.view = mat4_look_at({0, 30, 60}, {0, 0, 0}, {0, 1, 0});
    g_b.proj = mat4_perspective(70, 320.0f / 240, 0.5f, 1000);
    g_b.ready = true;
    return true;
}

static void BM_AvatarPass97(benchmark::State &state)
{
    if (!bench_setup()) {
        state.SkipWithError("no display for a GL context");
        return;
    }
    AvatarRenderParams p = {};
    p.view = &g_b.view;
    p.projection = &g_b.proj;
    p.frame_time = 1.0 / 60;
    p.renderer = g_b.r;
    p.pool = g_b.pool;
    BenchRounds t = bench_paired_frame_rounds(
        state, g_b.r, [&] { render_world_pass(g_b.r, g_b.pool, g_b.view.m, g_b.proj.m, avatar_render_pass, &p); },
        [&] {
            render_world_pass(g_b.r, g_b.pool, g_b.view.m, g_b.proj.m, nullptr, nullptr);
            for (size_t i = 0; i < g_b.base_mats.size(); i++)
                render_mesh_draw_opaque(g_b.r, g_b.base_meshes[i], g_b.base_mats[i].m, 0, 0, g_b.view.m, 0.8, 0.8,
                                        0.8, g_b.proj.m);
        });
    state.counters["parts_in_baseline"] = (double)g_b.base_mats.size();
    bench_rounds_report(state, &t, "", "ms", 1000);
}
// A fixed count of pairs, enough for the rounds however slow the frames are.
BENCHMARK(BM_AvatarPass97)->Unit(benchmark::kMillisecond)->Iterations(3 * BENCH_ROUNDS_DEFAULT);
