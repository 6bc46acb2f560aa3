// A whole world frame at 1280 x 720 with the camera inside 16 explosions,
// beside the same frame without them, in alternated rounds (GPU finish
// included): world pass over a floor and 420 bricks, the particles, the post
// pass and the screen flash, under the lowest quality's settings (fast
// lighting, render scale 0.38). Radius 400 covers the screen with every
// particle; radius 4 puts the camera among them. The frame's particle update
// is timed on both sides (the one without explosions steps none). Goal: each
// at most 2x.
#include "platform/files.h"
#include "render/fx.h"
#include "render/post.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "ui/hud_program.h"
#include "world/entity.h"
#include "world/mesh.h"

#include "bench/support/bench_gl.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

struct ExplosionBench {
    bool tried, ready;
    Renderer *r;
    EntityPool *pool;
    GpuMesh box;
    uint32_t atlas;
    Mat4 view, proj;
};
ExplosionBench g_eb;

const double kPlayer[3] = {0, 3, 0};

uint32_t bench_atlas() { return g_eb.atlas; }
bool bench_focus(double out[3])
{
    for (int a = 0; a < 3; a++) out[a] = kPlayer[a];
    return true;
}

uint32_t load_atlas()
{
    size_t len = 0;
    char *bytes = platform_read_file("assets/fx/explosion.png", &len);
    uint32_t t = bytes && len ? texture_load_image((const unsigned char *)bytes, len, true, true, nullptr, nullptr) : 0;
    std::free(bytes);
    return t;
}

// A 400 x 400 floor and 420 bricks of 4 units around the player.
void fill_world(EntityPool *pool, GpuMesh *box)
{
    for (int i = 0; i < 421; i++) {
        SceneEntity *e = entity_get(pool, entity_alloc(pool));
        if (i == 0) {
            e->position[1] = -0.5;
            e->size[0] = e->size[2] = 400, e->size[1] = 1;
        } else {
            e->position[0] = ((i - 1) % 21) * 9.0 - 90;
            e->position[1] = 2;
            e->position[2] = ((i - 1) / 21) * 9.0 - 95;
            e->size[0] = e->size[1] = e->size[2] = 4;
        }
        e->colour[0] = 0.3 + (i % 5) * 0.1, e->colour[1] = 0.5, e->colour[2] = 0.3 + (i % 3) * 0.2;
        e->opacity = 1;
        e->mesh = box;
    }
}

bool setup()
{
    ExplosionBench &b = g_eb;
    if (b.tried) return b.ready;
    b.tried = true;
    if (!bench_gl_window(1280, 720) || !bench_scratch_root("explosions")) return false;
    b.r = (Renderer *)calloc(1, sizeof *b.r);
    b.pool = (EntityPool *)calloc(1, sizeof *b.pool);
    if (!renderer_init(b.r, 1280, 720)) return false;
    Mesh m{};
    if (!mesh_make_box(&m, 0.5f, 0.5f, 0.5f) || !render_mesh_upload(&m, &b.box)) return false;
    mesh_free(&m);
    b.atlas = load_atlas();
    if (!b.atlas || !hud_program_init()) return false;
    static const FxHost host = {bench_focus, bench_atlas, hud_program};
    fx_set_host(&host);
    if (!fx_init_resources()) return false;
    fill_world(b.pool, &b.box);
    Renderer *r = b.r;
    // The lowest quality's switches (the frame function's tier 0).
    r->fast_lit = 1, r->glow_mode = 1, r->shadow_mode = 0, r->sun_shadows_enabled = 0, r->voxel_enabled = 0;
    r->ssao_enabled = 0, r->fog_on = 0, r->max_glow_lamps = 0;
    renderer_set_render_scale(r, 0.38f);
    r->light_dir[0] = -0.3, r->light_dir[1] = -1, r->light_dir[2] = 0.2;
    r->light_color[0] = r->light_color[1] = r->light_color[2] = 1;
    r->clear_color[0] = 0.45f, r->clear_color[1] = 0.68f, r->clear_color[2] = 0.95f, r->clear_color[3] = 1;
    // The orbit camera a little behind and above the player, among the explosions.
    b.view = mat4_look_at({0, 4, 5}, {0, 2, 0}, {0, 1, 0});
    b.proj = mat4_perspective(70, 1280.0f / 720.0f, 0.1f, 800.0f);
    b.ready = true;
    return true;
}

constexpr float kFrameDt = 1.0f / 60;

// One frame, the explosions (when asked) 0.1 s old, as after their first
// frames: its particle update (the frame's step of every emitter and the
// flash, with none to step without explosions) and its drawing, timed whole.
double frame_seconds(bool explosions, double radius)
{
    ExplosionBench &b = g_eb;
    Renderer *r = b.r;
    fx_reset();
    if (explosions) {
        for (int i = 0; i < FX_EMITTERS; i++)
            spawn_explosion(kPlayer[0] + (i % 4) * 2.0 - 3, 2, kPlayer[2] + (i / 4) * 2.0 - 3, radius);
        fx_update_emitters(0.1f - kFrameDt);
    }
    double t0 = glfwGetTime();
    fx_update_emitters(kFrameDt);
    renderer_begin_frame(r);
    renderer_clear_lights(r);
    fx_add_effect_lights(r);
    renderer_begin_scene(r);
    render_world_pass(r, b.pool, b.view.m, b.proj.m, nullptr, nullptr);
    fx_draw_particles(r, b.view.m, b.proj.m);
    render_post_pass(r, b.view.m, b.proj.m, 0.1f, 800.0f);
    fx_draw_screen_flash(r);
    glFinish();
    return glfwGetTime() - t0;
}

void BM_ExplosionsAroundTheCamera(benchmark::State &state)
{
    if (!setup()) {
        state.SkipWithError("no display");
        return;
    }
    double radius = (double)state.range(0);
    for (int i = 0; i < 2; i++) frame_seconds(true, radius), frame_seconds(false, radius);
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state);
    int64_t n = 0;
    for (auto _ : state) {
        bench_rounds_pair_run(&pairs, n++, [&] { return frame_seconds(true, radius); },
                              [&] { return frame_seconds(false, radius); });
    }
    frame_seconds(true, radius);
    FxLayerStats s = fx_layer_stats();
    int updated = 0;   // particles and debris the timed update stepped in a frame with explosions
    for (int i = 0; i < FX_EMITTERS; i++) {
        const EffectEmitter &e = fx_emitters()[i];
        if (e.active) updated += (e.particle_count < FX_PARTICLES ? e.particle_count : FX_PARTICLES) + FX_DEBRIS;
    }
    state.counters["updated_particles"] = updated;
    state.counters["records"] = fx_record_count();
    state.counters["layered"] = s.layered;
    state.counters["draws"] = s.draws;
    state.counters["layer_pixels"] = (double)s.width * s.height;
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "ms", 1e3);
    state.counters["goal"] = 2.0;
}
// A fixed count of pairs, enough for the rounds however slow the frames are.
BENCHMARK(BM_ExplosionsAroundTheCamera)->Arg(400)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3 * BENCH_ROUNDS_DEFAULT);

}  // namespace
