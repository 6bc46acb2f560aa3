// Screen-space passes under a real context: occlusion in an inside corner, the
// bloom around a glowing part, and the fog composite that carries the scene to
// the window unchanged where there is no fog.
#include "tests/render/scene_fixture.h"

#include "render/post.h"

#include <cmath>

namespace {

class PostScene : public RenderScene {
protected:
    void SetUp() override
    {
        RenderScene::SetUp();
        if (!r) return;
        plain_scene({0.1f, 0.2f, 0.3f}, {-0.3, -1, -0.5}, 0.8, {0.2f, 0.7f, 0.4f});
    }
    std::vector<unsigned char> frame_with_post()
    {
        draw();
        render_post_pass(r, view.m, proj.m, 0.1f, 800.0f);
        return read_window(W, H);
    }
    static float lum(Rgb c) { return c.r + c.g + c.b; }
};

int max_diff(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (i % 4 != 3) worst = std::max(worst, std::abs((int)a[i] - (int)b[i]));
    return worst;
}

TEST_F(PostScene, FogCompositeCarriesTheSceneToTheWindowUnchanged)
{
    add_box({0, 0, 0}, {3, 3, 3}, {0.9f, 0.4f, 0.1f});
    add_box({-2, -2, -4}, {20, 1, 20}, {0.3f, 0.8f, 0.3f});
    for (int fog : {0, 1}) {
        r->fog_on = (uint8_t)fog;
        draw();
        auto scene = read_scene();
        render_post_pass(r, view.m, proj.m, 0.1f, 800.0f);
        EXPECT_EQ(r->scene_active, 0);
        EXPECT_LE(max_diff(read_window(W, H), scene), 1) << "fog " << fog << ": everything is nearer than the fog";
        // the 2D drawing continues with this state
        GLint src = 0;
        glGetIntegerv(GL_BLEND_SRC_RGB, &src);
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        EXPECT_EQ(src, GL_SRC_ALPHA);
    }

    // a wall far away takes the fog colour with fog on, and keeps its own without
    add_box({0, 0, -470}, {2000, 2000, 1}, {1, 0, 0});  // 480 away: past the fog start of 336
    int x = 3, y = H - 3;
    r->fog_on = 0;
    draw();
    Rgb own = pixel(read_scene(), x, y);
    render_post_pass(r, view.m, proj.m, 0.1f, 800.0f);
    Rgb clear_fog = pixel(read_window(W, H), x, y);
    EXPECT_NEAR(clear_fog.r, own.r, 0.01f);
    r->fog_on = 1;
    draw();
    render_post_pass(r, view.m, proj.m, 0.1f, 800.0f);
    Rgb fogged = pixel(read_window(W, H), x, y);
    EXPECT_LT(fogged.r, own.r - 0.05f);
    EXPECT_GT(fogged.g, own.g + 0.05f);

    // a scaled output target takes the composite instead of the window
    renderer_set_render_scale(r, 0.5f);
    renderer_begin_frame(r);
    ASSERT_TRUE(r->scaled_active);
    renderer_begin_scene(r);
    render_world_pass(r, pool, view.m, proj.m, nullptr, nullptr);
    auto scene = read_scene();
    render_post_pass(r, view.m, proj.m, 0.1f, 800.0f);
    std::vector<unsigned char> out((size_t)r->scaled_width * r->scaled_height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, r->scaled_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(0, 0, r->scaled_width, r->scaled_height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_LT(max_diff(out, scene), 120);  // same picture, only the far wall fogged
    EXPECT_GT(max_diff(out, scene), 30);
}

TEST_F(PostScene, OcclusionDarkensTheInsideCornerOfTwoBoxes)
{
    // a floor and a wall meeting along z = -2, seen from the front and above
    renderer_resize_window(r, 320, 320);
    add_box({0, -1, 0}, {12, 2, 12}, {0.8f, 0.8f, 0.8f});
    add_box({0, 3, -3}, {12, 8, 2}, {0.8f, 0.8f, 0.8f});
    look({0, 2.5, 3}, {0, 0.5, -2});
    draw();
    auto plain = read_scene();
    r->ssao_enabled = 1;
    draw();
    auto occluded = read_scene();
    int cx, cy, fx, fy, wx, wy;
    project({0, 0.05, -1.9}, &cx, &cy);   // the corner line
    project({0, 0.05, 0}, &fx, &fy);      // open floor
    project({0, 2.5, -1.95}, &wx, &wy);   // open wall
    ASSERT_TRUE(fx >= 0 && fx < 320 && fy >= 0 && fy < 320 && wx >= 0 && wx < 320 && wy >= 0 && wy < 320);
    float c0 = lum(pixel(plain, cx, cy)), c1 = lum(pixel(occluded, cx, cy));
    EXPECT_LT(c1, 0.85f * c0) << "corner";
    EXPECT_GT(lum(pixel(occluded, fx, fy)), 0.92f * lum(pixel(plain, fx, fy))) << "floor";
    EXPECT_GT(lum(pixel(occluded, wx, wy)), 0.92f * lum(pixel(plain, wx, wy))) << "wall";
    // the occlusion target is half size
    EXPECT_EQ(r->ao_width, 160);
    EXPECT_EQ(tex_width(r->ao_tex), 160);
}

TEST_F(PostScene, BloomBrightensAroundAGlowingPartOnly)
{
    r->clear_color[0] = r->clear_color[1] = r->clear_color[2] = 0;
    SceneEntity *lamp = add_box({0, 0, 0}, {1.5f, 1.5f, 1.5f}, {1.0f, 0.6f, 0.2f});
    lamp->glow = 1.0f;
    int x, y, ex, ey;
    project({0, 0, 0.75}, &x, &y);
    project({1.0, 0, 0.75}, &ex, &ey);  // beside the lamp, on the black background
    auto plain = frame_with_post();
    r->glow_mode = 2;
    auto bloom = frame_with_post();
    EXPECT_LT(lum(pixel(plain, ex, ey)), 0.02f);
    EXPECT_GT(lum(pixel(bloom, ex, ey)), lum(pixel(plain, ex, ey)) + 0.05f) << "halo of light around the part";
    EXPECT_GE(lum(pixel(bloom, x, y)), lum(pixel(plain, x, y)));
    EXPECT_EQ(r->bloom_width, W);

    // glow 0.04 stays out of the bloom
    lamp->glow = 0.04f;
    r->glow_mode = 0;
    plain = frame_with_post();
    r->glow_mode = 2;
    bloom = frame_with_post();
    EXPECT_LE(max_diff(plain, bloom), 1);
}

}  // namespace
