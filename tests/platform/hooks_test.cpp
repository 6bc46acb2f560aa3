// Hooks of absent modules answer their fixed values, before game
// initialisation and on every call, and the platform's constant hooks too.
#include "platform/hooks.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

TEST(Hooks, FixedAnswersOnEveryCall)
{
    for (int round = 0; round < 3; round++) {
        hook_noop_init();
        stub_module_init();
        platform_noop();
        EXPECT_EQ(platform_is_mobile(), 0);
        EXPECT_EQ(platform_screen_inset(), 0);
        EXPECT_EQ(platform_has_screen_inset(), 0);
        EXPECT_FALSE(platform_input_captured());
    }
}

} // namespace
