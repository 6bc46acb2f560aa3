// The trail's debug lines read back from the scene target: a step of 0.15
// studs or less is drawn green, a taller one orange; the overlay line and the
// trail label read back from the window.
#include "net/dev_aids.h"
#include "net/game.h"
#include "net/hud_frame.h"
#include "platform/input.h"
#include "tests/render/scene_fixture.h"
#include "ui/hud.h"
#include "ui/routing.h"
#include "ui/text.h"

#include <cstring>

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

// Bright pixels of the window's rows y0..y1 (from the top), left half.
static int lit_rows(int w, int h, int y0, int y1)
{
    glFinish();
    std::vector<unsigned char> px((size_t)w * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < w / 2; x++)
            if (px[((size_t)(h - 1 - y) * w + x) * 4 + 1] > 200) n++;
    return n;
}

TEST(DevText, OverlayLineAndTrailLabelShowOnlyWhenOn)
{
    const int w = 256, h = 128;
    if (!test_gl_context_open(w, h)) GTEST_SKIP() << "no display";
    ASSERT_TRUE(text_init());
    Hud hud{};
    hud_init(&hud);
    ASSERT_TRUE(hud.ready);
    std::unique_ptr<DevAids> d(new DevAids());
    DevOverlayValues v = {};
    v.fps = 60, v.render_scale = 1;
    auto frame = [&] {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        dev_overlay_draw(d.get(), &v, &hud, w, h);
        dev_trail_label_draw(d.get(), &hud, w, h);
    };
    frame();
    EXPECT_EQ(lit_rows(w, h, 0, h), 0) << "off, and no trail";
    d->overlay = 1;
    frame();
    EXPECT_GT(lit_rows(w, h, 8, 34), 20) << "the overlay line at y 10";
    EXPECT_EQ(lit_rows(w, h, 36, h), 0);
    d->trail_count = 2;
    frame();
    EXPECT_GT(lit_rows(w, h, 36, 60), 20) << "the trail label at y 36";
    d->hud_hidden = 1;
    frame();
    EXPECT_EQ(lit_rows(w, h, 0, h), 0) << "F1 hides both";
    hud_release_gl_objects(&hud);
}

// The chat wheel opens on X only while nothing blocks it: a hidden HUD (F1 or
// the session's own), a lost connection or an open menu keep it shut, and
// hiding the HUD closes one that is open, so no invisible wheel takes clicks.
TEST(ChatWheelFrame, AHiddenHudBlocksTheWheel)
{
    if (!test_gl_context_open(256, 128)) GTEST_SKIP() << "no display";
    auto frame = [](bool x) {
        if (x) input_key_press('X');
        game_hud_frame_begin(&g_game, 1.0f / 60);
        if (x) input_key_release('X');
        input_end_frame();
    };
    auto reset = [] {
        std::memset(&g_game, 0, sizeof g_game);
        routing_targets_reset();
        dev_aids()->hud_hidden = 0;
        radial_menu()->open = 0;
        input_reset_keys();
    };
    struct Case {
        const char *what;
        void (*block)();
        bool opens;
    } cases[] = {
        {"nothing", [] {}, true},
        {"F1", [] { dev_aids()->hud_hidden = 1; }, false},
        {"the session's hidden HUD", [] { g_game.session.hud_hidden = 1; }, false},
        {"disconnected", [] { g_game.session.disconnected = 1; }, false},
        {"the in-game menu", [] { routing_targets()->menu_is_open = [] { return true; }; }, false},
        {"the catalog", [] { routing_targets()->catalog_is_open = [] { return true; }; }, false},
    };
    for (const Case &c : cases) {
        reset();
        c.block();
        frame(true);
        EXPECT_EQ(radial_menu()->open != 0, c.opens) << c.what;
    }
    reset();
    frame(true);
    ASSERT_TRUE(radial_menu()->open);
    dev_aids()->hud_hidden = 1;
    frame(false);
    EXPECT_FALSE(radial_menu()->open) << "hiding the HUD closes the wheel";
    reset();
}

}  // namespace
