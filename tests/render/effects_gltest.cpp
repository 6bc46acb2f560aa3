// Effects under a real context: the light volume's texture round trip and its
// rebuild rules, the voxel-lit floor under a roof, the lens flare in view and
// behind a box, explosion sprites, the screen flash and the benchmark scene.
#include "tests/render/scene_fixture.h"

#include "render/bench_scene.h"
#include "render/fx.h"
#include "render/lens_flare.h"
#include "render/post.h"
#include "render/voxel_light.h"
#include "render/texture.h"
#include "tests/support/x_capture.h"
#include "ui/hud_program.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

class EffectsScene : public RenderScene {
protected:
    void SetUp() override
    {
        RenderScene::SetUp();
        if (!r) return;
        plain_scene({0.1f, 0.1f, 0.1f}, {0, -1, 0}, 0.9, {0.2f, 0.3f, 0.2f});
    }
    void TearDown() override
    {
        fx_reset();
        fx_set_host(nullptr);
        fx_release_resources();
        hud_program_release();
        benchmark_release();
        RenderScene::TearDown();
    }
    static Rgb at(const std::vector<unsigned char> &px, int x, int y)
    {
        size_t i = ((size_t)y * W + x) * 4;
        return {px[i] / 255.0f, px[i + 1] / 255.0f, px[i + 2] / 255.0f};
    }
    static float lum(Rgb c) { return c.r + c.g + c.b; }
    static long brightness(const std::vector<unsigned char> &px)
    {
        long s = 0;
        for (size_t i = 0; i < px.size(); i++)
            if (i % 4 != 3) s += px[i];
        return s;
    }
    std::vector<uint8_t> volume_texels(int Q)
    {
        std::vector<uint8_t> out((size_t)Q * Q * Q, 0xAB);
        glBindTexture(GL_TEXTURE_3D, r->voxel_tex);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RED, GL_UNSIGNED_BYTE, out.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_3D, 0);
        return out;
    }
};

TEST_F(EffectsScene, VolumeTextureRoundTripsAndRebuildsOnlyForANewCellOrHash)
{
    r->voxel_enabled = 1;
    SceneEntity *roof = add_box({0, 6, 0}, {8, 0.5f, 8}, {1, 1, 1});
    for (float range : {64.0f, 34.0f}) {   // sides 32 and 17 (rows not 4-byte aligned)
        ASSERT_GT(renderer_set_light_volume_range(r, range), 0.0f);
        int Q = r->voxel_side;
        render_update_light_volume(r, pool, {0, 0, 0});
        std::vector<uint8_t> tex = volume_texels(Q);
        ASSERT_EQ(memcmp(tex.data(), r->voxel_occ[1], tex.size()), 0) << "side " << Q;
        GLint align = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
        EXPECT_EQ(align, 4);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        int zero = 0;
        for (uint8_t v : tex) zero += v == 0;
        EXPECT_GT(zero, 0) << "the roof and the cells below it";
    }
    int builds = r->stat_voxel_builds;
    render_update_light_volume(r, pool, {0, 0, 0});
    render_update_light_volume(r, pool, {2, 0, 0});   // half a cell
    EXPECT_EQ(r->stat_voxel_builds, builds);
    render_update_light_volume(r, pool, {4, 0, 0});   // the next cell
    EXPECT_EQ(r->stat_voxel_builds, builds + 1);
    roof->position[0] += 0.001;                       // below the hash's 1/64
    render_update_light_volume(r, pool, {4, 0, 0});
    EXPECT_EQ(r->stat_voxel_builds, builds + 1);
    roof->position[0] += 0.5;
    render_update_light_volume(r, pool, {4, 0, 0});
    EXPECT_EQ(r->stat_voxel_builds, builds + 2);
    r->voxel_enabled = 0;
    render_update_light_volume(r, pool, {40, 0, 0});
    EXPECT_EQ(r->stat_voxel_builds, builds + 2);
}

TEST_F(EffectsScene, VoxelLightingDarkensTheFloorUnderARoof)
{
    look({0, 12, 30}, {0, 0, 0});
    r->light_color[0] = r->light_color[1] = r->light_color[2] = 0.5;
    add_box({0, -0.7f, 0}, {60, 1, 60}, {0.4f, 0.4f, 0.4f});   // top at -0.2, clear of a cell boundary
    add_box({-10, 6, 0}, {6, 0.5f, 6}, {0.4f, 0.4f, 0.4f});
    r->voxel_enabled = 1;
    renderer_set_light_volume_range(r, 64);
    render_update_light_volume(r, pool, {0, 0, 0});
    draw();
    auto px = read_scene();
    int xu, yu, xo, yo;
    project({-10, -0.2, 0}, &xu, &yu);
    project({10, -0.2, 0}, &xo, &yo);
    float under = lum(pixel(px, xu, yu)), open = lum(pixel(px, xo, yo));
    EXPECT_LT(under, 0.7f * open) << under << " vs " << open;
    r->voxel_enabled = 0;   // without the volume both are lit alike
    draw();
    px = read_scene();
    EXPECT_NEAR(lum(pixel(px, xu, yu)), lum(pixel(px, xo, yo)), 0.05f);
}

TEST_F(EffectsScene, LensFlareShowsWithTheSunInViewAndNotBehindABox)
{
    const Vec3 sun = {0, 0.3, -1};   // in front of the camera, above the centre
    draw();
    render_post_pass(r, view.m, proj.m, 0.1f, 800.0f);
    auto plain = read_window();
    render_lens_flare(r, view.m, proj.m, sun);
    auto flare = read_window();
    EXPECT_GT(brightness(flare), brightness(plain) + 2000);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    GLint dst = 0, mask = 0;
    glGetIntegerv(GL_BLEND_DST_RGB, &dst);
    glGetIntegerv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(mask, GL_TRUE);

    add_box({0, 0, 0}, {30, 30, 1}, {0.5f, 0.5f, 0.5f});   // a wall hides the sun
    draw();
    render_post_pass(r, view.m, proj.m, 0.1f, 800.0f);
    plain = read_window();
    render_lens_flare(r, view.m, proj.m, sun);
    EXPECT_EQ(brightness(read_window()), brightness(plain));
    render_lens_flare(r, view.m, proj.m, {0, 0.3, 1});   // behind the camera
    EXPECT_EQ(brightness(read_window()), brightness(plain));
}

uint32_t g_atlas;
uint32_t test_atlas() { return g_atlas; }
bool origin_focus(double out[3])
{
    out[0] = out[1] = out[2] = 0;
    return true;
}

TEST_F(EffectsScene, ExplosionSpritesBrightenTheScene)
{
    const unsigned char white[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    glGenTextures(1, &g_atlas);
    glBindTexture(GL_TEXTURE_2D, g_atlas);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    static const FxHost host = {origin_focus, test_atlas, nullptr};
    fx_set_host(&host);
    ASSERT_TRUE(fx_init_resources());
    look({0, 2, 12}, {0, 0, 0});
    draw();
    auto before = read_scene();
    spawn_explosion(0, 0, 0, 2);
    fx_update_emitters(0.05f);
    draw();
    fx_draw_particles(r, view.m, proj.m);
    auto after = read_scene();
    EXPECT_GT(fx_record_count(), 20);
    int cx, cy;
    project({0, 0, 0}, &cx, &cy);
    EXPECT_GT(lum(pixel(after, cx, cy)), lum(pixel(before, cx, cy)) + 0.5f);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(r->ov_keep_state, 0);
    glDeleteTextures(1, &g_atlas);
    g_atlas = 0;
}

// An atlas of four soft discs (alpha falling from the middle of each cell), as the effect atlas has.
uint32_t soft_atlas()
{
    std::vector<unsigned char> px(64 * 64 * 4);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            double dx = (x % 32 + 0.5) / 16 - 1, dy = (y % 32 + 0.5) / 16 - 1;
            double a = 1 - std::sqrt(dx * dx + dy * dy);
            unsigned char *p = &px[((size_t)y * 64 + x) * 4];
            p[0] = p[1] = p[2] = 255;
            p[3] = (unsigned char)(a > 0 ? a * 255 : 0);
        }
    return texture_create_from_pixels(px.data(), 64, 64, 4);
}

class ExplosionLayer : public EffectsScene {
protected:
    void SetUp() override
    {
        EffectsScene::SetUp();
        if (!r) return;
        ASSERT_TRUE(hud_program_init());
        g_atlas = soft_atlas();
        ASSERT_NE(g_atlas, 0u);
        static const FxHost host = {origin_focus, test_atlas, hud_program};
        fx_set_host(&host);
        ASSERT_TRUE(fx_init_resources());
        look({0, 2, 6}, {0, 1, 0});
        add_box({0, -0.5f, 0}, {60, 1, 60}, {0.3f, 0.5f, 0.3f});
    }
    void TearDown() override
    {
        fx_set_fill_budgets(0, 0);
        texture_delete(&g_atlas);
        EffectsScene::TearDown();
    }
    // Four explosions of radius 40 in front of the camera (at depth z), 0.1 s old, over the world.
    std::vector<unsigned char> frame(bool explosions = true, double z = -4)
    {
        fx_reset();
        if (explosions)
            for (int i = 0; i < 4; i++) spawn_explosion(i * 1.5 - 2.25, 1, z, 40);
        fx_update_emitters(0.1f);
        draw();
        fx_draw_particles(r, view.m, proj.m);
        glFinish();
        return read_scene();
    }
    // Four explosions of radius 40 far ahead, 0.1 s old, and one small one (x, y, z,
    // radius) when asked, through the layer of this small scene.
    std::vector<unsigned char> wash_frame(const double *small = nullptr)
    {
        fx_set_fill_budgets(4000, 4000);
        fx_reset();
        for (int i = 0; i < 4; i++) spawn_explosion(i * 1.5 - 2.25, 1, -20, 40);
        if (small) spawn_explosion(small[0], small[1], small[2], small[3]);
        fx_update_emitters(0.1f);
        draw();
        fx_draw_particles(r, view.m, proj.m);
        glFinish();
        return read_scene();
    }
    static double mean_difference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
    {
        double s = 0;
        for (size_t i = 0; i < a.size(); i++)
            if (i % 4 != 3) s += std::abs(a[i] - b[i]);
        return s / (a.size() * 3 / 4) / 255.0;
    }
};

TEST_F(ExplosionLayer, ScreenFillingSpritesInTheLayerLookAsDrawnAtFullSize)
{
    fx_set_fill_budgets(INT32_MAX, INT32_MAX);   // every sprite at full size, one by one
    auto full = frame();
    EXPECT_EQ(fx_layer_stats().layered, 0);
    auto plain = frame(false);
    fx_set_fill_budgets(4000, 4000);   // a quarter of this small scene: most sprites go to the layer
    auto layered = frame();
    FxLayerStats s = fx_layer_stats();
    EXPECT_GT(s.layered, 40);
    EXPECT_EQ(s.direct, 0);
    EXPECT_GT(s.width, 0);
    EXPECT_LT(s.width, W / 2 + 1);
    EXPECT_LE((double)s.width * s.height, W * H / 4.0);
    double changed = mean_difference(full, plain), off = mean_difference(full, layered);
    EXPECT_GT(changed, 0.1) << "the explosions change the picture";
    // What lies behind the wash shows as much as the particles let through (a plain
    // difference of the copies, as if they let everything through, is off by twice this).
    EXPECT_LT(off, 0.035 * changed) << "the layer stays close to what the explosions change";
    if (const char *dump = std::getenv("QG_TEST_DUMP")) {
        for (auto [pic, name] : {std::pair{&full, "full"}, std::pair{&layered, "layer"}}) {
            XCapture c;
            c.width = W, c.height = H;
            for (int y = H - 1; y >= 0; y--)
                for (int x = 0; x < W; x++)
                    for (int k = 0; k < 3; k++) c.rgb.push_back((*pic)[((size_t)y * W + x) * 4 + k]);
            x_capture_save_png(c, std::string(dump) + "-" + name + ".png");
        }
    }
    // The frame's state is left as the world pass expects it.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLint fbo = 0, buf1 = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
    glGetIntegerv(GL_DRAW_BUFFER1, &buf1);
    EXPECT_EQ((uint32_t)fbo, r->scene_fbo);
    if (r->fog_mrt) EXPECT_EQ(buf1, GL_COLOR_ATTACHMENT1);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// The layer's program is a variant of the world's with uniforms of its own:
// the layered draw sets each of them through that program's locations.
TEST_F(ExplosionLayer, TheLayersProgramGetsItsOwnUniforms)
{
    fx_set_fill_budgets(4000, 4000);
    frame();
    FxLayerStats s = fx_layer_stats();
    ASSERT_GT(s.width, 0);
    ASSERT_NE(s.program, 0u);
    ASSERT_NE(s.program, r->world[0].id);
    struct Unit { const char *name; int unit; } units[] = {
        {"u_texture", 0},     {"u_shadow_map", 1},  {"u_normal_map", 2},   {"u_inlet_map", 3},     {"u_voxel_map", 4},
        {"u_shadow_map_near", 7}, {"u_mat_albedo", 8}, {"u_mat_normal", 9}, {"u_mat_specular", 10}, {"u_decal_map", 11},
        {"u_decal_nml_map", 12}, {"u_decal_spec_map", 13},
    };
    int checked = 0;
    for (const Unit &u : units) {
        GLint loc = glGetUniformLocation(s.program, u.name);
        if (loc < 0) continue;   // not used by the variant
        GLint v = -1;
        glGetUniformiv(s.program, loc, &v);
        EXPECT_EQ(v, u.unit) << u.name;
        checked++;
    }
    EXPECT_GT(checked, 0);
    GLint range = glGetUniformLocation(s.program, "u_shadow_range");
    if (range >= 0) {
        GLfloat v = 0;
        glGetUniformfv(s.program, range, &v);
        EXPECT_GT(v, 1.0f) << "the shadow uniforms reach it too";
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// The frame's particles go to the GPU as one batch, already in world space,
// culled here, blended premultiplied. Drawn instead one record at a time with
// the world program's own blending and culling, as each particle is on its
// own, the picture is the same.
TEST_F(ExplosionLayer, BatchedParticlesLookAsDrawnOneByOne)
{
    fx_set_fill_budgets(INT32_MAX, INT32_MAX);   // all at full size
    look({0.5, 3, 5}, {0, 0.5, -1});             // from above: the flat rings show their kept side
    auto scatter = [] {
        fx_reset();
        const double at[4][4] = {{-1.5, 0, -2, 1.5}, {1.2, 0.3, -1, 1}, {0, 0, -5, 3}, {0.4, 1.5, 2.5, 1}};
        for (const double *e : at) spawn_explosion(e[0], e[1], e[2], e[3]);   // the last one beside the eye
        fx_update_emitters(0.12f);
    };
    scatter();
    draw();
    fx_draw_particles(r, view.m, proj.m);
    glFinish();
    auto batched = read_scene();
    FxLayerStats s = fx_layer_stats();
    EXPECT_EQ(s.layered, 0);
    EXPECT_EQ(s.draws, 1);

    // The same records, one draw each.
    Mesh m{};
    GpuMesh quad{};
    ASSERT_TRUE(mesh_make_quad(&m) && render_mesh_upload(&m, &quad));
    mesh_free(&m);
    scatter();
    draw();
    Mat4 inv = mat4_inverse(view);
    const double eye[3] = {inv.m[12], inv.m[13], inv.m[14]};
    static ParticleDrawRecord recs[FX_DRAW_RECORDS];
    int n = fx_build_records(eye, true, recs, FX_DRAW_RECORDS);
    ASSERT_GT(n, 100);
    std::qsort(recs, (size_t)n, sizeof recs[0], cmp_depth_then_layer);
    r->ov_keep_state = 1;
    int debris = 0, flat = 0;
    for (int i = 0; i < n; i++) {
        const ParticleDrawRecord &d = recs[i];
        if (!fx_record_in_view(d, view.m, proj.m)) continue;
        Mat4 model = fx_record_model(d, inv);
        renderer_set_caster_group(r, 0);
        if (d.is_debris) {
            debris++;
            renderer_set_draw_overrides(r, 0, 0, d.glow);
            render_mesh_draw(r, &box, model.m, 0, 0, view.m, d.opacity, d.colour[0], d.colour[1], d.colour[2], proj.m);
            continue;
        }
        if (!(d.opacity > 0.001f) || !(d.size > 0.01f)) continue;
        flat += d.flat;
        int c = d.variant < 3 ? d.variant : 3;
        renderer_set_draw_overrides(r, d.additive, 2, d.glow);
        renderer_set_uv_rect(r, (c % 2) * 0.5f + 1.0f / 128, (c / 2) * 0.5f + 1.0f / 128, 0.484375f, 0.484375f);
        render_mesh_draw(r, &quad, model.m, g_atlas, 4, view.m, d.opacity, d.colour[0], d.colour[1], d.colour[2], proj.m);
    }
    r->ov_keep_state = 0;
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFinish();
    auto single = read_scene();
    render_mesh_free(&quad);
    EXPECT_GT(debris, 8);
    EXPECT_GT(flat, 0);

    auto plain = frame(false);
    double changed = mean_difference(single, plain), off = mean_difference(single, batched);
    int worst = 0;
    for (size_t i = 0; i < single.size(); i++)
        if (i % 4 != 3) worst = std::max(worst, std::abs(single[i] - batched[i]));
    EXPECT_GT(changed, 0.05) << "the explosions change the picture";
    EXPECT_LT(off, 0.001) << "of " << changed;
    EXPECT_LE(worst, 4) << "no pixel differs by more than a rounding";
}

// Particles at full size nearer than every layered one are drawn over the
// layer's wash, not under it.
TEST_F(ExplosionLayer, SmallParticlesBeforeTheWashShowOverIt)
{
    const double between[4] = {0.6, 1.2, -5, 1};   // a small one between the eye and the wash
    auto wash = wash_frame(), both = wash_frame(between);
    ASSERT_GT(fx_layer_stats().width, 0);
    EXPECT_GT(mean_difference(wash, both), 0.002) << "the near explosion shows (a sixth of that when drawn under the wash)";
}

// The full-size particles nearer than the wash are drawn after its composite,
// still hidden by what stands before them.
TEST_F(ExplosionLayer, ParticlesDrawnAfterTheWashStayBehindAWall)
{
    add_box({-1.2f, 1.5f, 2}, {2, 5, 0.5f}, {0.6f, 0.2f, 0.2f});
    const double behind[4] = {-1.2, 1.5, -1, 0.5};   // right behind the wall, nearer than the wash
    auto wash = wash_frame(), both = wash_frame(behind);
    ASSERT_GT(fx_layer_stats().width, 0);
    int x, y;
    project({-1.2, 1.5, 2.25}, &x, &y);
    ASSERT_TRUE(x >= 8 && x < W - 8 && y >= 8 && y < H - 8) << x << ", " << y;
    for (int dy = -8; dy <= 8; dy += 4)
        for (int dx = -8; dx <= 8; dx += 4)
            EXPECT_NEAR(lum(pixel(wash, x + dx, y + dy)), lum(pixel(both, x + dx, y + dy)), 0.02f)
                << "the wall at " << x + dx << ", " << y + dy;
}

// A multisampled scene is resolved before the layer copies it: the layer is
// used, and the picture is the one a plain scene gives.
TEST_F(ExplosionLayer, AMultisampledSceneGoesThroughTheLayerToo)
{
    fx_set_fill_budgets(4000, 4000);
    auto plain_scene_layered = frame();
    renderer_create_msaa_target(r, r->scaled_width, r->scaled_height, 4);
    if (!r->msaa_fbo) GTEST_SKIP() << "no multisampled target here";
    auto multisampled = frame();
    FxLayerStats s = fx_layer_stats();
    EXPECT_GT(s.width, 0);
    EXPECT_EQ(s.direct, 0);
    EXPECT_EQ(r->msaa_drawn, 0) << "resolved before the copy";
    EXPECT_LT(mean_difference(plain_scene_layered, multisampled), 0.01);
    renderer_destroy_msaa_target(r);
}

TEST_F(ExplosionLayer, AWallInFrontHidesTheLayerAndWithoutItTheNearestDraw)
{
    add_box({-1.2f, 1.5f, 2}, {2, 5, 0.5f}, {0.6f, 0.2f, 0.2f});   // on the left of the picture, before the explosions
    fx_set_fill_budgets(4000, 4000);
    auto plain = frame(false), layered = frame(true, -20);   // far enough that no debris flies before the wall
    ASSERT_GT(fx_layer_stats().layered, 0);
    ASSERT_GT(fx_layer_stats().width, 0);
    int wall_x, wall_y, open_x, open_y;
    project({-1.2, 1.5, 2.25}, &wall_x, &wall_y);
    project({1.5, 1.0, -20}, &open_x, &open_y);
    ASSERT_TRUE(wall_x >= 4 && wall_x < W - 4 && wall_y >= 4 && wall_y < H - 4) << wall_x << ", " << wall_y;
    ASSERT_TRUE(open_x > wall_x + 8 && open_x < W && open_y >= 0 && open_y < H) << open_x << ", " << open_y;
    for (int dy = -4; dy <= 4; dy += 4)
        for (int dx = -4; dx <= 4; dx += 4) {
            Rgb a = pixel(plain, wall_x + dx, wall_y + dy), b = pixel(layered, wall_x + dx, wall_y + dy);
            EXPECT_NEAR(lum(a), lum(b), 0.02f) << "the wall at " << wall_x + dx << ", " << wall_y + dy;
        }
    EXPECT_GT(lum(pixel(layered, open_x, open_y)), lum(pixel(plain, open_x, open_y)) + 0.3f);

    uint32_t strip = r->fog_vao;   // a renderer without its full-screen strip cannot composite
    r->fog_vao = 0;
    frame();
    r->fog_vao = strip;
    FxLayerStats s = fx_layer_stats();
    EXPECT_EQ(s.width, 0);
    EXPECT_GT(s.layered, FX_DIRECT_LAYER_CAP);
    EXPECT_EQ(s.direct, FX_DIRECT_LAYER_CAP);
}

TEST_F(EffectsScene, ScreenFlashTintsTheWindow)
{
    ASSERT_TRUE(hud_program_init());
    static const FxHost host = {origin_focus, nullptr, hud_program};
    fx_set_host(&host);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    fx_draw_screen_flash(r);   // no flash yet: nothing
    EXPECT_EQ(brightness(read_window()), 0);
    spawn_explosion(0, 0, 0, 1);
    fx_draw_screen_flash(r);
    auto px = read_window();
    Rgb c = at(px, W / 2, H / 2), corner = at(px, 1, 1);
    EXPECT_GT(c.r, 0.2f);
    EXPECT_GT(c.r, c.g);
    EXPECT_GT(c.g, c.b);
    EXPECT_NEAR(corner.r, c.r, 0.01f);
    GLint dst = 0;
    glGetIntegerv(GL_BLEND_DST_RGB, &dst);
    EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
}

TEST_F(EffectsScene, BenchmarkSceneShowsGroundAndBlocksAndRestoresTheRenderer)
{
    r->fog_on = 1;
    r->shadow_range = 64;
    r->shadow_mode = 1;
    renderer_set_render_scale(r, 1.0f);
    benchmark_scene_draw(r, W, H, nullptr, 0.0f);
    auto px = read_window();
    // the camera at t = 0 looks from (0, 18, 42) at (0, 3, 0): sky on top, ground at the bottom
    Rgb top = at(px, W / 2, H - 2);
    EXPECT_NEAR(top.b, 0.95f, 0.05f);
    int ground = 0;
    for (int y = 0; y < H / 4; y++)
        for (int x = 0; x < W; x++) {
            Rgb c = at(px, x, y);
            ground += c.g > c.r + 0.1f && c.g > c.b + 0.1f;
        }
    EXPECT_GT(ground, W * H / 8) << "most of the lower quarter is ground";
    // some blocks stand in the middle of the picture: colours other than ground and sky
    int other = 0;
    for (int y = H / 3; y < 2 * H / 3; y++)
        for (int x = 0; x < W; x++) {
            Rgb c = at(px, x, y);
            bool sky = std::fabs(c.b - 0.95f) < 0.05f && c.r < 0.5f, plate = c.g > c.r + 0.1f && c.g > c.b + 0.1f;
            other += !sky && !plate;
        }
    EXPECT_GT(other, 100);
    EXPECT_EQ(r->fog_on, 1);
    EXPECT_FLOAT_EQ(r->shadow_range, 64.0f);
    EXPECT_EQ(r->shadow_mode, 1);
    EXPECT_FLOAT_EQ(r->render_scale, 1.0f);
    EXPECT_FLOAT_EQ(r->clear_color[0], 0.1f);
}

TEST_F(EffectsScene, BenchmarkFramesAtASaved4096AllocateNoShadowMaps)
{
    // Small maps recorded as 4096 stand for the saved size of tiers 4 and 5
    // without a third of a gigabyte of textures.
    ASSERT_TRUE(renderer_create_sun_shadow_maps(r, 256));
    r->shadow_map_size = 4096;
    int builds = r->stat_shadow_map_builds;
    uint32_t map = r->shadow_main.color_map;
    for (int i = 0; i < 2; i++) benchmark_scene_draw(r, W, H, nullptr, i / 60.0f);
    EXPECT_EQ(r->stat_shadow_map_builds, builds);
    EXPECT_EQ(r->shadow_map_size, 4096);
    EXPECT_EQ(renderer_sun_shadow_size(r), 4096);
    EXPECT_EQ(r->shadow_main.color_map, map);
    EXPECT_EQ(tex_width(map), 256);
    // a size that stays asked for is taken at the next shadow pass
    renderer_resize_sun_shadow(r, 1024);
    EXPECT_EQ(r->stat_shadow_map_builds, builds);
    r->sun_shadows_enabled = 1;
    render_sun_shadow_pass(r, pool, {0, 0, 0});
    EXPECT_EQ(r->stat_shadow_map_builds, builds + 1);
    EXPECT_EQ(tex_width(r->shadow_main.color_map), 1024);
}

}  // namespace
