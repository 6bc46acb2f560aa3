// GL test fixture for the renderer: a scratch install root, an initialised
// renderer, an entity pool with helpers to place boxes, a camera, a frame
// draw and pixel read-back from the scene target.
#pragma once

#include "render/renderer.h"
#include "render/shadow.h"
#include "render/sky.h"
#include "tests/support/gl_context.h"
#include "world/entity.h"
#include "world/mesh.h"

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// Gives each test a zeroed renderer and entity pool, built in SetUp and released in TearDown, with
// the working directory moved to a scratch root in between. A test fills the pool with add_box,
// aims the camera with look and proj, calls draw, then samples read_scene through pixel. The
// helpers share r, pool, view and proj, so project finds the right pixel only while the camera is
// still the one used by draw. Rows run bottom up, as glReadPixels returns them, so y = 0 is the
// bottom edge in both pixel and project.
struct Rgb { float r, g, b; };

class RenderScene : public ::testing::Test {
protected:
    static constexpr int W = 128, H = 128;
    Renderer *r = nullptr;
    EntityPool *pool = nullptr;
    GpuMesh box{};
    Mat4 view{}, proj{};
    std::string old_cwd;

    void SetUp() override
    {
        // GTEST_SKIP returns from this SetUp only, with r and pool still null. A derived SetUp
        // therefore has to test r before it uses the renderer, and TearDown still runs.
        if (!test_gl_context_open(W, H)) GTEST_SKIP() << "no display";
        char buf[1024];
        old_cwd = getcwd(buf, sizeof buf) ? buf : ".";
        std::string root = test_scratch_root(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_EQ(chdir(root.c_str()), 0);
        r = (Renderer *)calloc(1, sizeof *r);
        pool = (EntityPool *)calloc(1, sizeof *pool);
        ASSERT_TRUE(renderer_init(r, W, H));
        Mesh m{};
        // The tests count on 0.5 being a half extent, so the mesh is a unit cube and an entity's
        // size is its world size: height 1 centred at y -0.5 puts the top at y 0.
        ASSERT_TRUE(mesh_make_box(&m, 0.5f, 0.5f, 0.5f));
        ASSERT_TRUE(render_mesh_upload(&m, &box));
        mesh_free(&m);
        look({0, 0, 10}, {0, 0, 0});
        proj = mat4_perspective(60.0f, 1.0f, 0.5f, 500.0f);
    }
    void TearDown() override
    {
        // r is null after a skip or a failed chdir; no GL call may be made then.
        if (r) {
            render_mesh_free(&box);
            render_decal_cache_clear();
            renderer_shutdown(r);
        }
        free(r);
        free(pool);
        // The negation uses chdir's result, because GCC can still warn about an ignored result
        // after a plain cast to void.
        if (!old_cwd.empty()) (void)!chdir(old_cwd.c_str());
    }
    // Up is fixed at +y, so eye and at must not lie on one vertical line.
    void look(Vec3 eye, Vec3 at) { view = mat4_look_at(eye, at, {0, 1, 0}); }
    // Only the world pass: no sun shadows, occlusion or glow; a flat clear colour, a sun and sky colours.
    void plain_scene(Rgb clear, Vec3 light_dir, double light, Rgb sky)
    {
        r->sun_shadows_enabled = 0;
        r->ssao_enabled = 0;
        r->glow_mode = 0;
        r->clear_color[0] = clear.r, r->clear_color[1] = clear.g, r->clear_color[2] = clear.b, r->clear_color[3] = 1;
        r->light_dir[0] = light_dir.x, r->light_dir[1] = light_dir.y, r->light_dir[2] = light_dir.z;
        r->light_color[0] = r->light_color[1] = r->light_color[2] = light;
        // The parts of sky are three grey levels, not one colour: {0.2, 0.5, 0.1} makes the zenith
        // 0.2, the horizon 0.5 and the ground 0.1 in all channels.
        for (int i = 0; i < 3; i++) r->zenith[i] = sky.r, r->horizon[i] = sky.g, r->ground[i] = sky.b;
    }
    std::vector<unsigned char> read_window(int w = W, int h = H)
    {
        std::vector<unsigned char> px((size_t)w * h * 4);
        glFinish();
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }

    SceneEntity *add_box(Vec3 pos, Vec3 size, Rgb c, float opacity = 1.0f)
    {
        int i = entity_alloc(pool);
        EXPECT_GE(i, 0);
        SceneEntity *e = entity_get(pool, i);
        e->position[0] = pos.x, e->position[1] = pos.y, e->position[2] = pos.z;
        e->size[0] = size.x, e->size[1] = size.y, e->size[2] = size.z;
        e->colour[0] = c.r, e->colour[1] = c.g, e->colour[2] = c.b;
        e->opacity = opacity;
        e->mesh = &box;
        return e;
    }
    void draw(Sky *sky = nullptr, bool sun_shadows = false)
    {
        renderer_begin_frame(r);
        // The argument only decides whether the shadow maps are redrawn here;
        // r->sun_shadows_enabled is left as the test set it.
        if (sun_shadows) {
            renderer_set_caster_group(r, 0);
            render_sun_shadow_pass(r, pool, {0, 0, 0});
        }
        renderer_begin_scene(r);
        if (sky) sky_draw(sky, view.m, proj.m);
        render_world_pass(r, pool, view.m, proj.m, nullptr, nullptr);
        glFinish();
    }
    std::vector<unsigned char> read_scene()
    {
        int w = r->scaled_width, h = r->scaled_height;
        std::vector<unsigned char> px((size_t)w * h * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, r->scene_fbo);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return px;
    }
    Rgb pixel(const std::vector<unsigned char> &px, int x, int y)
    {
        // Four bytes per pixel, rows packed: at width 128, pixel (3, 2) starts at (2 * 128 + 3) *
        // 4 = 1036. x and y must lie inside the target.
        size_t i = ((size_t)y * r->scaled_width + x) * 4;
        return {px[i] / 255.0f, px[i + 1] / 255.0f, px[i + 2] / 255.0f};
    }
    // Window pixel of a world point under the current camera.
    void project(Vec3 p, int *x, int *y)
    {
        // Dividing by w gives -1..1, which is mapped to 0..1 and then to pixels: 0 lands on 64 at
        // width 128. The point must be in front of the camera, and one outside the view gives
        // coordinates outside the target.
        Vec4d c = mat4_mul_vec4(mat4_multiply(proj, view), p.x, p.y, p.z, 1.0);
        *x = (int)((c.x / c.w * 0.5 + 0.5) * r->scaled_width);
        *y = (int)((c.y / c.w * 0.5 + 0.5) * r->scaled_height);
    }
    static int tex_width(uint32_t tex)
    {
        GLint w = 0;
        glBindTexture(GL_TEXTURE_2D, tex);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glBindTexture(GL_TEXTURE_2D, 0);
        return w;
    }
    static int tex_height(uint32_t tex)
    {
        GLint h = 0;
        glBindTexture(GL_TEXTURE_2D, tex);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        glBindTexture(GL_TEXTURE_2D, 0);
        return h;
    }
};
