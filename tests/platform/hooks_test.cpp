// Hooks of absent modules are safe before game initialisation and on every
// call, and what the desktop answers for a device's traits decides the
// layout: touch controls only when the player forces them.
#include "platform/hooks.h"
#include "platform/platform.h"
#include "platform/settings.h"

#include <gtest/gtest.h>

namespace {

TEST(Hooks, ADesktopShowsTouchControlsOnlyWhenForced)
{
    for (int round = 0; round < 2; round++) {
        hook_noop_init();
        stub_module_init();
        platform_noop();
    }
    GameSettings s = {};
    EXPECT_FALSE(settings_touch_layout(&s));
    EXPECT_FALSE(settings_touch_layout(nullptr));
    s.force_mobile_controls = 1;
    EXPECT_TRUE(settings_touch_layout(&s));
}

} // namespace
