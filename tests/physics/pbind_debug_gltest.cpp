// Physics debug lines drawn through the renderer: a body's wire box from the binding's
// debug renderer lands on the scene target in the body's colour.
#include "tests/physics/pbind_scene.h"
#include "tests/render/scene_fixture.h"

#include <cmath>

using namespace pbtest;

TEST_F(RenderScene, PhysicsDebugLinesDrawTheBodiesWireBoxes)
{
    Scene s;
    s.box(PbVec3{0, 0, 0, 0}, PbVec3{2, 2, 2, 0}, PB_STATIC, 0);                 // grey
    s.box(PbVec3{0, 0, -30, 0}, PbVec3{0.5f, 0.5f, 0.5f, 0}, PB_KINEMATIC, 1);   // green, far behind
    draw();
    RenderDebugView dv{r, view.m, proj.m};
    PbDebugRenderer *dr = pbind_debug_renderer_create(&dv, render_physics_debug_line);
    PbBodyDrawSettings ds;
    pbind_body_draw_settings_init(&ds);
    glBindFramebuffer(GL_FRAMEBUFFER, r->scene_fbo);
    glViewport(0, 0, r->scaled_width, r->scaled_height);
    pbind_physics_system_draw_bodies(s.sys, &ds, dr);
    glFinish();
    pbind_debug_renderer_destroy(dr);
    std::vector<unsigned char> px = read_scene();
    // Somewhere near the front top edge's middle the line is grey; the box's middle stays clear.
    int x, y;
    project({0, 2, 2}, &x, &y);
    bool grey = false;
    for (int dy = -2; dy <= 2; dy++) {
        Rgb c = pixel(px, x, y + dy);
        grey = grey || (fabsf(c.r - 0.5f) < 0.06f && fabsf(c.g - 0.5f) < 0.06f && fabsf(c.b - 0.5f) < 0.06f);
    }
    EXPECT_TRUE(grey);
    project({0, 0, 2}, &x, &y);
    Rgb mid = pixel(px, x, y);
    EXPECT_FALSE(fabsf(mid.r - 0.5f) < 0.06f && fabsf(mid.g - 0.5f) < 0.06f && fabsf(mid.b - 0.5f) < 0.06f);
    // The kinematic box shows in green.
    bool green = false;
    project({0, 0.5f, -29.5f}, &x, &y);
    for (int dy = -2; dy <= 2; dy++)
        for (int dx = -2; dx <= 2; dx++) {
            Rgb c = pixel(px, x + dx, y + dy);
            green = green || (c.g > 0.8f && c.r < 0.2f && c.b < 0.2f);
        }
    EXPECT_TRUE(green);
}
