// The benchmark scene: a ground plate, a golden-angle spiral of blocks and a
// ring of walkers, seen by a camera circling the scene, drawn at a render
// scale capped to about 1280 x 720 pixels so the frame rate measures the machine.
#include "render/bench_scene.h"

#include <cmath>

#include "render/renderer.h"
#include "world/mesh.h"

// The box mesh the benchmark scenes draw, once uploaded.
static struct {
    GpuMesh box;
    // Is 1 only while box holds an uploaded mesh; drawing and releasing both test it first.
    uint8_t box_ready;
} g_bench_scene;

static const double kBlockColours[9][3] = {{0.75, 0.22, 0.22}, {0.22, 0.45, 0.85}, {0.25, 0.7, 0.35},
                                           {0.9, 0.75, 0.2},   {0.65, 0.3, 0.8},   {0.9, 0.5, 0.15},
                                           {0.55, 0.55, 0.6},  {0.95, 0.95, 0.95}, {0.2, 0.2, 0.22}};
static const double kSkinColours[6][3] = {{0.92, 0.78, 0.65}, {0.55, 0.35, 0.22}, {0.85, 0.7, 0.55},
                                          {0.4, 0.26, 0.16},  {0.98, 0.88, 0.78}, {0.7, 0.5, 0.38}};

// Uploads on first use. If making or uploading fails, the flag stays 0 and the next call tries
// again; the CPU copy is freed either way.
static bool ensure_box()
{
    if (g_bench_scene.box_ready) return true;
    Mesh m{};
    // Half sides of 0.5 give a cube of side 1, which is why benchmark_draw_box scales by twice the
    // half sizes.
    if (mesh_make_box(&m, 0.5f, 0.5f, 0.5f) && render_mesh_upload(&m, &g_bench_scene.box)) g_bench_scene.box_ready = 1;
    mesh_free(&m);
    return g_bench_scene.box_ready;
}

void benchmark_release()
{
    if (g_bench_scene.box_ready) render_mesh_free(&g_bench_scene.box);
    g_bench_scene.box_ready = 0;
}

// Draws nothing until ensure_box has succeeded, as it does not upload the mesh itself. The box is
// scaled, then turned, then moved; another order would skew it or swing it around the origin.
void benchmark_draw_box(Renderer *r, const float view[16], const float proj[16], float yaw, const double c[3],
                        const double half[3], const double colour[3])
{
    if (!g_bench_scene.box_ready) return;
    Mat4 m = mat4_multiply(mat4_translation({c[0], c[1], c[2]}), mat4_rotation_y(yaw));
    m = mat4_multiply(m, mat4_scaling({2 * half[0], 2 * half[1], 2 * half[2]}));
    render_mesh_draw_opaque(r, &g_bench_scene.box, m.m, 0, 0, view, colour[0], colour[1], colour[2], proj);
}

// Scales both sides by the square root of the pixel ratio. 1920 x 1080 gives sqrt(921600 /
// 2073600) = 0.667, so 1280 x 720; 3840 x 2160 would give 0.333 and is held at 0.4.
float benchmark_render_scale(int w, int h)
{
    double px = (double)w * h;
    if (!(px > 921600.0)) return 1.0f;
    double s = std::sqrt(921600.0 / px);
    return s < 0.4 ? 0.4f : (float)s;
}

// Depends on i alone, so every frame and every run gets the same blocks without storing them.
BenchBlock benchmark_block(int i)
{
    BenchBlock b{};
    // 17 and 38 share no factor, so the radius takes each whole value from 4 to 41 before
    // repeating: i = 3 gives 51 % 38 + 4 = 17.
    double angle = i * 2.399963, radius = (17 * i) % 38 + 4, h = 0, y = 0;
    double hx = 0, hy = 0, hz = 0;
    // A centre height equal to the half height stands the block on y = 0, the top of the ground
    // plate. Cases 2 and 3 add a step that can lift it: i = 2 gives y = 2.75, so its underside is
    // at 2.4.
    switch (i % 7) {
    case 0: h = 0.35 * (i % 5) + 0.4, hx = 1.2, hy = h, hz = 1.2, y = h; break;
    case 1: h = 0.8 * (i % 6) + 2, hx = 0.6, hy = h, hz = 0.6, y = h; break;
    case 2: hx = 2.5, hy = 0.35, hz = 0.5, y = 1.2 * (i % 3) + 0.35; break;
    case 3: hx = hy = hz = 0.5, y = 0.55 * (i % 8) + 0.5; break;
    case 4: hx = hy = hz = 1.8, y = 1.8; break;
    case 5: h = (i % 4) + 4.5, hx = 0.4, hy = h, hz = 0.4, y = h; break;
    default: hx = 3, hy = 0.25, hz = 3, y = 0.25; break;
    }
    b.centre[0] = radius * std::cos(angle), b.centre[1] = y, b.centre[2] = radius * std::sin(angle);
    b.half[0] = hx, b.half[1] = hy, b.half[2] = hz;
    for (int a = 0; a < 3; a++) b.colour[a] = kBlockColours[i % 9][a];
    b.yaw = (float)((37 * i) % 360);
    return b;
}

void benchmark_scene_draw(Renderer *r, int width, int height, const BenchmarkAvatars *av, float t)
{
    if (!r || width < 1 || height < 1 || !ensure_box()) return;
    // Asked once per frame, before any setting changes; without ready avatars the ring of boxes is
    // drawn instead.
    bool walkers = av && av->prepare && av->draw && av->prepare(av->user);

    // Saved settings; the sun map size is only asked for, so changing it and
    // back within the frame allocates nothing.
    float saved_range = r->shadow_range, saved_scale = r->render_scale;
    int32_t saved_mode = r->shadow_mode, saved_map = renderer_sun_shadow_size(r);
    uint8_t saved_fog = r->fog_on;
    float saved_clear[4];
    for (int a = 0; a < 4; a++) saved_clear[a] = r->clear_color[a];
    r->shadow_range = 50.0f;
    r->shadow_mode = 0;
    renderer_resize_sun_shadow(r, 2048);
    // Must come before renderer_begin_frame, which compares the scale with 1 to choose the target
    // and also reads the clear colour set below.
    renderer_set_render_scale(r, benchmark_render_scale(width, height));

    Vec3 eye = {42 * std::sin(0.35 * t), 2 * std::sin(0.55 * t) + 18, 42 * std::cos(0.35 * t)};
    Mat4 view = mat4_look_at(eye, {0, 3, 0}, {0, 1, 0});
    Mat4 proj = mat4_perspective(60.0f, (float)width / (float)height, 0.1f, 300.0f);
    r->fog_on = 0;
    r->clear_color[0] = 0.45f, r->clear_color[1] = 0.68f, r->clear_color[2] = 0.95f, r->clear_color[3] = 1.0f;

    renderer_begin_frame(r);
    const double ground_c[3] = {0, -0.4, 0}, ground_h[3] = {55, 0.4, 55}, ground_col[3] = {0.32, 0.55, 0.3};
    benchmark_draw_box(r, view.m, proj.m, 0.0f, ground_c, ground_h, ground_col);
    for (int i = 0; i < BENCH_BLOCKS; i++) {
        BenchBlock b = benchmark_block(i);
        benchmark_draw_box(r, view.m, proj.m, b.yaw, b.centre, b.half, b.colour);
    }
    if (walkers) {
        for (int i = 0; i < BENCH_WALKERS; i++) {
            // The step 0.22439948 is a full turn divided by 28. Four speeds and five radii, 7 to
            // 18.2, make the walkers overtake one another.
            double angle = (0.55 + 0.12 * (i % 4)) * t + i * 0.22439948, radius = 7 + 2.8 * (i % 5);
            const double pos[3] = {radius * std::cos(angle), 0, radius * std::sin(angle)};
            av->draw(av->user, r, i, pos, 90 + angle * 57.295776, kSkinColours[i % 6], view.m, proj.m);
        }
    } else {
        for (int i = 0; i < BENCH_BOXES; i++) {
            // A sixteenth of a turn apart and all at one speed, so the spacing stays even.
            double angle = i * 0.3926991 + 0.7 * t;
            const double c[3] = {10 * std::cos(angle), 2.5, 10 * std::sin(angle)}, half[3] = {0.7, 1.2, 0.4};
            benchmark_draw_box(r, view.m, proj.m, (float)(angle * 57.3 + 90), c, half, kSkinColours[i % 6]);
        }
    }
    renderer_set_caster_group(r, 0);
    renderer_blit_scaled_scene(r);
    renderer_bind_default_framebuffer(r);

    r->fog_on = saved_fog;
    for (int a = 0; a < 4; a++) r->clear_color[a] = saved_clear[a];
    r->shadow_range = saved_range;
    r->shadow_mode = saved_mode;
    // With 1024 maps in place, asking for 1024 again cancels the noted 2048.
    if (saved_map > 0) renderer_resize_sun_shadow(r, saved_map);
    // The scale comes back, the targets keep the benchmark's size: the next frame
    // of the benchmark finds them ready, and the game's own frame sets its scale
    // (and so its targets) before it draws.
    r->render_scale = render_clamp_scale(saved_scale > 0.01f ? saved_scale : 1.0f);
}
