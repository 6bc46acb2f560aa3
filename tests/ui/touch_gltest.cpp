// The touch controls drawn under a real context: nothing while disabled; the
// joystick, jump and shift-lock buttons where their hit areas are; the extra
// button only while shown; the jump button lighter while held and the knob
// following a joystick touch.
#include "ui/touch.h"

#include <GL/glew.h>

#include "tests/support/gl_context.h"
#include "ui/hud.h"
#include "ui/text.h"

#include <gtest/gtest.h>

namespace {

constexpr int W = 640, H = 400;

// Sum of the red, green and blue of one window pixel, y from the top.
int brightness(int x, int y)
{
    unsigned char px[4] = {};
    glFinish();
    glReadPixels(x, H - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return px[0] + px[1] + px[2];
}

TEST(TouchDraw, ControlsShowWhereTheyAreHit)
{
    if (!test_gl_context_open(W, H)) GTEST_SKIP() << "no display";
    ASSERT_TRUE(text_init());
    Hud hud{};
    hud_init(&hud);
    ASSERT_TRUE(hud.ready);
    touch_init();   // the images are read from the assets at once
    auto frame = [&] {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        touch_draw(&hud, W, H);
    };
    // Centres at this size: joystick (176.25, 223.75), jump (544, 304) with its
    // ring 65 px above, shift-lock (544, 154.84), extra (409.36, 304).
    frame();
    EXPECT_EQ(brightness(176, 224) + brightness(544, 304) + brightness(544, 155), 0) << "disabled";

    touch_set_enabled(true);
    frame();
    EXPECT_GT(brightness(176, 224), 250) << "the knob rests at the joystick's centre";
    EXPECT_GT(brightness(544, 239), 400) << "the jump button's ring";
    int jump_up = brightness(544, 304);
    EXPECT_GT(jump_up, 0);
    EXPECT_GT(brightness(544, 155), 400) << "the shift-lock button's dot";
    EXPECT_EQ(brightness(409, 304), 0) << "the extra button is hidden";
    EXPECT_EQ(brightness(320, 40), 0);

    touch_set_extra_button(true);
    ASSERT_TRUE(touch_began(1, W, H, false, 544, 304));
    ASSERT_TRUE(touch_began(2, W, H, false, 100, 300));
    touch_moved(2, 300, 224);
    frame();
    EXPECT_GT(brightness(409, 304), 250) << "the extra button";
    EXPECT_GT(brightness(544, 304), 2 * jump_up) << "held";
    EXPECT_GT(brightness(300, 224), 250) << "the knob follows the touch";
    EXPECT_LT(brightness(176, 224), 250);
    touch_ended(1);
    touch_ended(2);
    touch_set_extra_button(false);
    touch_set_enabled(false);
    hud_release_gl_objects(&hud);
}

} // namespace
