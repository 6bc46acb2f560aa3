// Touch controls at scale 1.5: button and joystick geometry, the stick's dead
// zone, the camera drag, and the release of everything when disabled.
#include "ui/touch.h"

#include "platform/input.h"

#include <gtest/gtest.h>

// Feeds touches to the controls on a 1280 x 720 window and reads the results from the shared input
// state, the touch view and the one-shot press queries. Each touch is followed by its id from
// touch_began to touch_ended. SetUp clears the keys before enabling the controls; TearDown
// disables them, which also lets go of a touch a test leaves down.
class Touch : public ::testing::Test {
protected:
    const int W = 1280, H = 720;
    void SetUp() override
    {
        input_reset_keys();
        touch_init();
        touch_set_enabled(true);
    }
    void TearDown() override { touch_set_enabled(false); }
};

TEST_F(Touch, JoystickActivatesAfterDistanceFromFixedCentre)
{
    ASSERT_TRUE(touch_began(1, W, H, false, 100, H - 100));
    touch_moved(1, 100 + 27.0f, H - 100);
    // Measured from the press, 27 px of travel is still too little and 27.4 px is enough.
    EXPECT_FALSE(touch_view().joystick_active);
    touch_moved(1, 100 + 27.4f, H - 100);
    TouchView v = touch_view();
    ASSERT_TRUE(v.joystick_active);
    EXPECT_FLOAT_EQ(v.radius, 140.25f);
    EXPECT_FLOAT_EQ(v.base_x, 176.25f);
    EXPECT_FLOAT_EQ(v.base_y, H - 176.25f);
    const float *stick = input_get_state()->move_stick;
    EXPECT_LT(stick[0], 0);   // the knob lies left of and below the centre
    EXPECT_GT(stick[1], 0);
    touch_moved(1, 176.25f + 14, H - 176.25f);
    // Dead zone: 14 / 140.25 is 0.0998, just under a tenth of the radius, and gives exactly 0.
    EXPECT_EQ(input_get_state()->move_stick[0], 0);
    touch_moved(1, 176.25f + 70.1f, H - 176.25f);
    // Past the dead zone the rest is stretched to the full range: 70.1 / 140.25 = 0.4998, and
    // (0.4998 - 0.1) / 0.9 = 0.444.
    EXPECT_NEAR(input_get_state()->move_stick[0], 0.44f, 0.01f);
    touch_ended(1);
    EXPECT_EQ(input_get_state()->move_stick[0], 0);
    EXPECT_FALSE(touch_owns_id(1));
}

TEST_F(Touch, CameraDragAndButtons)
{
    ASSERT_TRUE(touch_began(2, W, H, true, 100, H - 100));   // right press: camera even in the corner
    EXPECT_TRUE(input_get_state()->right_held);
    input_clear_mouse_delta();
    touch_moved(2, 110, H - 100);
    // 10 px of drag at 0.55 per pixel.
    EXPECT_FLOAT_EQ(input_get_state()->mouse_delta[0], 5.5f);
    touch_ended(2);
    EXPECT_FALSE(input_get_state()->right_held);
    // jump: 144 square at (W - 168, H - 168); shift-lock top at H - 301.32
    ASSERT_TRUE(touch_began(1, W, H, false, W - 96, H - 96));
    EXPECT_TRUE(input_get_state()->space_held);
    touch_ended(1);
    EXPECT_FALSE(input_get_state()->space_held);
    ASSERT_TRUE(touch_began(1, W, H, false, W - 96, H - 301.32f + 56.16f));
    // Shift-lock counts on release, and taking the press clears it, so a second take gives false.
    EXPECT_FALSE(touch_take_shiftlock_press());
    touch_ended(1);
    EXPECT_TRUE(touch_take_shiftlock_press());
    EXPECT_FALSE(touch_take_shiftlock_press());
    touch_set_extra_button(true);
    ASSERT_TRUE(touch_began(1, W, H, false, W - 168 - 18 - 44.64f, H - 96));
    // Unlike shift-lock, the extra button reports its press while the touch is still down.
    EXPECT_TRUE(touch_take_extra_button_press());
}

TEST_F(Touch, DisablingReleasesSpace)
{
    ASSERT_TRUE(touch_began(1, W, H, false, W - 96, H - 96));
    EXPECT_TRUE(input_key_down(32));
    touch_set_enabled(false);
    EXPECT_FALSE(input_key_down(32));
    EXPECT_FALSE(touch_owns_id(1));
    EXPECT_FALSE(touch_began(1, W, H, false, W - 96, H - 96));
}
