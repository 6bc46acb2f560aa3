// The trail's debug lines read back from the scene target: a step of 0.15
// studs or less is drawn green, a taller one orange.
#include "net/dev_aids.h"
#include "tests/render/scene_fixture.h"

#include <memory>

namespace {

TEST_F(RenderScene, TrailStepsAreGreenAndClimbsOrange)
{
    std::unique_ptr<DevAids> d(new DevAids());
    d->trail[0] = {-4, 0, 0};
    d->trail[1] = {-1, 0.1, 0};   // 0.1 up: green
    d->trail[2] = {3, 2.1, 0};    // 2 up: orange
    d->trail_count = 3;
    draw();
    render_debug_init();
    glBindFramebuffer(GL_FRAMEBUFFER, r->scene_fbo);
    glViewport(0, 0, r->scaled_width, r->scaled_height);
    dev_trail_draw(d.get(), r, view.m, proj.m);
    glFinish();
    std::vector<unsigned char> px = read_scene();
    auto near = [&](Vec3 p, bool (*match)(Rgb)) {
        int x, y;
        project(p, &x, &y);
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++)
                if (match(pixel(px, x + dx, y + dy))) return true;
        return false;
    };
    auto green = [](Rgb c) { return c.g > 0.8f && c.r < 0.35f && c.b < 0.5f; };
    auto orange = [](Rgb c) { return c.r > 0.8f && c.g > 0.3f && c.g < 0.6f && c.b < 0.3f; };
    EXPECT_TRUE(near({-2.5, 0.05, 0}, green));
    EXPECT_FALSE(near({-2.5, 0.05, 0}, orange));
    EXPECT_TRUE(near({1, 1.1, 0}, orange));
    EXPECT_FALSE(near({1, 1.1, 0}, green));
}

}  // namespace
