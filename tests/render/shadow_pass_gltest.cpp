// Sun shadows under a real context: the cascade targets and their formats,
// the caster queue, caster ids read back from the map, and a cube's shadow on
// the ground seen through the world pass.
#include "tests/render/scene_fixture.h"

#include "render/shadow.h"

#include <algorithm>
#include <cmath>

namespace {

class ShadowScene : public RenderScene {
protected:
    SceneEntity *ground = nullptr, *cube = nullptr;

    void SetUp() override
    {
        RenderScene::SetUp();
        if (!r) return;
        r->clear_color[0] = r->clear_color[1] = r->clear_color[2] = 0;
        r->light_dir[0] = 0.05, r->light_dir[1] = -1, r->light_dir[2] = 0.05;
        r->light_color[0] = r->light_color[1] = r->light_color[2] = 1;
        r->shadow_range = 30;
        ASSERT_TRUE(renderer_create_sun_shadow_maps(r, 512));
        look({0, 14, 14}, {0, 0, 0});
        ground = add_box({0, -0.5, 0}, {40, 1, 40}, {0.8f, 0.8f, 0.8f});
        // empty slots push the cube's caster id past what a half float holds exactly
        for (int i = 1; i < 3000; i++) entity_get(pool, entity_alloc(pool))->opacity = 1;
        cube = add_box({0, 4, 0}, {2, 2, 2}, {0.8f, 0.2f, 0.2f});
    }
    float ground_at(const std::vector<unsigned char> &px, Vec3 p)
    {
        int x, y;
        project(p, &x, &y);
        Rgb c = pixel(px, x, y);
        return c.r + c.g + c.b;
    }
    uint32_t id_at(const SunShadowCascade &c, Vec3 p)
    {
        Vec4d l = mat4_mul_vec4(c.light_space, p.x, p.y, p.z, 1);
        int x = (int)((l.x / l.w * 0.5 + 0.5) * r->shadow_map_size), y = (int)((l.y / l.w * 0.5 + 0.5) * r->shadow_map_size);
        uint32_t id = 0xdeadbeef;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, c.fbo);
        glReadBuffer(GL_COLOR_ATTACHMENT1);
        glReadPixels(x, y, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_INT, &id);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return id;
    }
};

GLint internal_format(uint32_t tex)
{
    GLint f = 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &f);
    glBindTexture(GL_TEXTURE_2D, 0);
    return f;
}

TEST_F(ShadowScene, MapsHoldTwoMomentsAndNoUnusedGlowMaps)
{
    EXPECT_EQ(r->shadow_map_size, 512);
    EXPECT_EQ(tex_width(r->shadow_main.color_map), 512);
    EXPECT_EQ(internal_format(r->shadow_main.color_map), GL_RG32F);
    EXPECT_FLOAT_EQ(r->evsm_exponent, 40.0f);
    EXPECT_EQ(internal_format(r->shadow_main.id_map), GL_R32UI);
    EXPECT_EQ(internal_format(r->shadow_main.depth_tex), GL_DEPTH_COMPONENT16);
    ASSERT_NE(r->shadow_near.fbo, 0u);
    EXPECT_EQ(internal_format(r->shadow_near.color_map), GL_RG32F);
    // nothing draws glow-lamp shadows: nothing is allocated for them
    EXPECT_EQ(r->glow_shadow_fbo, 0u);
    EXPECT_EQ(r->glow_shadow_map[0], 0u);
    EXPECT_EQ(r->glow_map_size, 0);

    // below 16 fails and leaves the maps alone; 16 is accepted
    uint32_t before = r->shadow_main.color_map;
    EXPECT_FALSE(renderer_create_sun_shadow_maps(r, 15));
    EXPECT_EQ(r->shadow_map_size, 512);
    EXPECT_EQ(r->shadow_main.color_map, before);
    EXPECT_TRUE(renderer_create_sun_shadow_maps(r, 16));
    EXPECT_EQ(tex_width(r->shadow_main.color_map), 16);
    EXPECT_EQ(r->shadow_plan.cascade[0].valid, 0);
}

TEST_F(ShadowScene, CasterQueueRules)
{
    float m[16];
    memcpy(m, mat4_translation({1, 2, 3}).m, sizeof m);
    GpuMesh no_vao{};
    EXPECT_EQ(renderer_queue_shadow_caster(r, &no_vao, m), 0);
    EXPECT_EQ(renderer_queue_shadow_caster(r, &box, m), 1);
    m[12] = 9;  // copied at queue time
    EXPECT_FLOAT_EQ(r->casters[0].model.m[12], 1.0f);
    r->sun_shadows_enabled = 0;
    r->glow_shadows_on = 0;
    EXPECT_EQ(renderer_queue_shadow_caster(r, &box, m), 1);
    r->glow_shadows_on = 1;  // glow shadows alone still take casters
    EXPECT_EQ(renderer_queue_shadow_caster(r, &box, m), 2);
    for (int i = 0; i < 600; i++) renderer_queue_shadow_caster(r, &box, m);
    EXPECT_EQ(r->caster_count, RENDER_CASTERS);
}

TEST_F(ShadowScene, CubeDarkensTheGroundBeneathItOnly)
{
    r->sun_shadows_enabled = 0;
    draw();
    auto lit = read_scene();
    r->sun_shadows_enabled = 1;
    render_sun_shadow_pass(r, pool, {0, 0, 0});
    draw();
    auto shadowed = read_scene();

    Vec3 beneath{0.2, 0.01, 0.2}, beside{-6, 0.01, 0}, far_side{6, 0.01, -3};
    float b0 = ground_at(lit, beneath), b1 = ground_at(shadowed, beneath);
    EXPECT_GT(b0, 0.6f);
    EXPECT_LT(b1, 0.7f * b0) << "the cube's shadow on the ground";
    for (Vec3 p : {beside, far_side}) EXPECT_NEAR(ground_at(shadowed, p), ground_at(lit, p), 0.03f);

    // the map keeps the cube's caster id whole, past 2048
    EXPECT_EQ(id_at(r->shadow_main, {0, 4, 0}), 3001u);
    EXPECT_EQ(id_at(r->shadow_main, {-6, 0, 0}), 1u);  // the ground

    // the cube moved away: its shadow leaves with it
    cube->position[0] = 8;
    render_sun_shadow_pass(r, pool, {0, 0, 0});
    draw();
    EXPECT_NEAR(ground_at(read_scene(), beneath), b0, 0.03f);
}

TEST_F(ShadowScene, QueuedAvatarCastsWithItsGroupAndIsRedrawnWhenItMoves)
{
    cube->opacity = 0.5f;  // no longer a caster
    float m[16];
    memcpy(m, mat4_multiply(mat4_translation({0, 4, 0}), mat4_scaling({2, 2, 2})).m, sizeof m);
    r->caster_count = 0;
    renderer_queue_shadow_caster(r, &box, m);
    render_sun_shadow_pass(r, pool, {0, 0, 0});
    EXPECT_EQ(id_at(r->shadow_main, {0, 4, 0}), 0x80000000u);  // queued group, id 0

    // one frame later it has moved by two units: the next even pass redraws around it
    r->shadow_plan.pass_counter |= 1;
    m[12] = 2;
    r->caster_count = 0;
    renderer_queue_shadow_caster(r, &box, m);
    render_sun_shadow_pass(r, pool, {0, 0, 0});
    EXPECT_EQ(id_at(r->shadow_main, {2, 4, 0}), 0x80000000u);
    EXPECT_EQ(id_at(r->shadow_main, {-0.6, 4, 0}), 1u);  // its old place shows the ground again
}

}  // namespace

namespace {

// Pixels strictly between shadow and light on the brighter side's edge.
int edge_pixels(const std::vector<float> &row)
{
    float lo = 1e9f, hi = -1e9f;
    for (float v : row) lo = std::min(lo, v), hi = std::max(hi, v);
    int n = 0;
    for (float v : row) n += v > lo + 0.15f * (hi - lo) && v < hi - 0.15f * (hi - lo);
    return n;
}

}  // namespace

TEST_F(ShadowScene, ShadowEdgeFallsOffOverSeveralPixels)
{
    ASSERT_TRUE(renderer_create_sun_shadow_maps(r, 128));   // coarse texels: each spans a few pixels, as at 1280 x 720 in the game
    r->near_range = 0;
    r->sun_shadows_enabled = 1;
    auto gradient = [&](bool blur) {
        uint32_t program = r->shadow_blur_program.id;
        if (!blur) r->shadow_blur_program.id = 0;
        r->shadow_plan.cascade[0].valid = r->shadow_plan.cascade[1].valid = 0;
        render_sun_shadow_pass(r, pool, {0, 0, 0});
        r->shadow_blur_program.id = program;
        draw();
        auto px = read_scene();
        int xa, ya, xb, yb;
        project({-4, 0.01, 0.2}, &xa, &ya);
        project({4, 0.01, 0.2}, &xb, &yb);
        std::vector<float> row;
        for (int x = xa; x <= xb; x++) {
            Rgb c = pixel(px, x, ya);
            row.push_back(c.r + c.g + c.b);
        }
        return edge_pixels(row);
    };
    ASSERT_NE(r->shadow_blur_program.id, 0u);
    int sharp = gradient(false), soft = gradient(true);
    EXPECT_GE(soft, 5) << "a gradient across both edges of the shadow";
    EXPECT_GE(soft, 2 * sharp) << "the unblurred moments step at a texel";
}
