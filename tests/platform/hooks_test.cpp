// Hooks of absent modules answer their fixed values, before game
// initialisation and on every call, and the platform's constant hooks too.
#include "platform/hooks.h"
#include "platform/platform.h"
#include "world/entity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

TEST(Hooks, FixedAnswersOnEveryCall)
{
    for (int round = 0; round < 3; round++) {
        hook_noop_init();
        hook_noop_arg(nullptr);
        world_clear_entry_flags(nullptr);
        hook_noop();
        hook_noop_world(nullptr);
        hook_noop_r1(nullptr);
        stub_module_init();
        stub_module_update();
        stub_state_sent();
        stub_chat_sent("hello");
        platform_noop();
        EXPECT_FALSE(hook_false_r1());
        EXPECT_FALSE(hook_false());
        EXPECT_EQ(hook_count_zero(), 0);
        for (int i : {-1, 0, 1, 8191, 1 << 30}) EXPECT_FALSE(hook_item_false(i));
        EXPECT_EQ(stub_chat_command("/dance"), 0);
        EXPECT_EQ(stub_chat_command(nullptr), 0);
        EXPECT_EQ(stub_overlay_active(), 0);
        EXPECT_EQ(stub_move_query_1() | stub_move_query_2() | stub_move_query_3(), 0);
        EXPECT_EQ(stub_pose_override(), 0);
        EXPECT_STREQ(stub_overlay_text(), "");
        EXPECT_EQ(platform_is_mobile(), 0);
        EXPECT_EQ(platform_screen_inset(), 0);
        EXPECT_EQ(platform_has_screen_inset(), 0);
        EXPECT_FALSE(platform_input_captured());
    }
}

TEST(Hooks, ClearEntryFlagsTouchesOnlyBatchedOfStaticEntries)
{
    auto pool = std::make_unique<EntityPool>();
    std::memset(pool.get(), 0, sizeof *pool);
    pool->slots[0].is_static = 1;
    pool->slots[0].batched = 1;
    pool->slots[1].batched = 1;
    pool->slots[2].is_static = 1;
    world_clear_entry_flags(pool.get());
    EXPECT_EQ(pool->slots[0].batched, 0);
    EXPECT_EQ(pool->slots[0].is_static, 1);
    EXPECT_EQ(pool->slots[1].batched, 1);
    EXPECT_EQ(pool->slots[2].is_static, 1);
}

} // namespace
