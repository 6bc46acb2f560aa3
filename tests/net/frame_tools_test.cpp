// The in-game step's tools offline: cycling, digits with nine or three visible
// slots, Backspace, the gear table's cooldowns and heals, the click latch and
// the cooldowns' count-down.
#include "avatar/character.h"
#include "net/game.h"
#include "platform/input.h"
#include "ui/hotbar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

struct FrameTools : ::testing::Test {
    void SetUp() override
    {
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        *toolbar() = Toolbar{};
        *character_local() = CharacterController{};
        character_local()->health = 100;
        g_frame.left_latch = 0;
    }
    void TearDown() override { SetUp(); }
    static void fill(const char *names)   // one slot per character; '.' is an empty slot
    {
        Toolbar *tb = toolbar();
        tb->count = (int32_t)std::strlen(names);
        for (int i = 0; i < tb->count; i++) {
            std::snprintf(tb->slots[i].name, sizeof tb->slots[i].name, "T%d", i);
            tb->slots[i].present = names[i] != '.';
        }
    }
    static void press_digit(int d)
    {
        InputState in = {};
        in.digit_pressed[d - 1] = 1;
        game_tool_keys(&g_game, &in);
    }
};

TEST_F(FrameTools, CyclingSkipsEmptySlotsAndPassesThroughNothing)
{
    fill("xx.x");   // slots 1, 2 and 4 present
    struct Case { int32_t from; int dir; int32_t want; } cases[] = {
        {0, 1, 1}, {2, 1, 4}, {4, 1, 0},    // forward from the last selects nothing
        {0, -1, 4}, {4, -1, 2}, {1, -1, 0}, // backward from nothing: the last present slot
    };
    for (const Case &k : cases) EXPECT_EQ(toolbar_cycle(toolbar(), k.from, k.dir), k.want) << k.from << " " << k.dir;
}

TEST_F(FrameTools, DigitsSelectWithinTheVisibleSlots)
{
    fill("xxxxx");
    press_digit(3);
    EXPECT_EQ(toolbar()->selected, 3);
    press_digit(3);
    EXPECT_EQ(toolbar()->selected, 0);   // pressed again: deselected
    press_digit(9);
    EXPECT_EQ(toolbar()->selected, 0);   // past the count
    g_game.settings.force_mobile_controls = 1;
    press_digit(4);
    EXPECT_EQ(toolbar()->selected, 0);   // three visible slots with touch controls
    press_digit(2);
    EXPECT_EQ(toolbar()->selected, 2);
    fill("x.x");
    press_digit(2);
    EXPECT_EQ(toolbar()->selected, 2);   // an empty slot is not selected
}

TEST_F(FrameTools, OfflineBackspaceOnlyDeselects)
{
    fill("xx");
    toolbar()->selected = 2;
    InputState in = {};
    in.backspace_pressed = 1;
    game_tool_keys(&g_game, &in);
    EXPECT_EQ(toolbar()->selected, 0);
    EXPECT_EQ(toolbar()->count, 2);
}

TEST_F(FrameTools, GearCooldownsAndHeals)
{
    struct Case {
        const char *tool;
        int32_t health, want_health;
        float cooldown;
    } cases[] = {
        {"QuilSoda", 90, 100, 5.0f},
        {"QuilSoda", 50, 75, 5.0f},
        {"Cheeseburger", 3, 100, 15.0f},
        {"QuilSoda", 0, 0, 5.0f},       // dead: a heal does not revive
        {"Cheeseburger", 0, 0, 15.0f},
        {"Sword", 40, 40, 0.5f},
        {"Unknown", 40, 40, 1.0f},
        {"", 40, 40, 1.0f},
    };
    for (const Case &k : cases) {
        SetUp();
        fill("x");
        std::snprintf(toolbar()->slots[0].name, 32, "%s", k.tool);
        character_set_health(character_local(), (uint32_t)k.health);
        InputState in = {};
        game_tool_activate(&g_game, &in, &toolbar()->slots[0]);
        EXPECT_EQ(character_local()->health, k.want_health) << k.tool;
        EXPECT_EQ(character_local()->dead, k.health == 0) << k.tool;
        EXPECT_FLOAT_EQ(toolbar()->slots[0].cooldown, k.cooldown) << k.tool;
        EXPECT_FLOAT_EQ(toolbar()->slots[0].cooldown_length, k.cooldown) << k.tool;
    }
    EXPECT_EQ(gear_find("sword"), nullptr);   // names match exactly
    EXPECT_STREQ(gear_find("RocketLauncher")->display, "Rocket Launcher");
}

TEST_F(FrameTools, AClickFiresOncePerPressAndNotWhenConsumed)
{
    fill("x");
    std::snprintf(toolbar()->slots[0].name, 32, "QuilSoda");
    toolbar()->selected = 1;
    character_local()->health = 10;
    InputState in = {};
    in.left_pressed = 1;
    game_tool_click(&g_game, &in, true);   // an overlay used the press
    EXPECT_EQ(character_local()->health, 10);
    g_frame.left_latch = 0;
    game_tool_click(&g_game, &in, false);
    EXPECT_EQ(character_local()->health, 35);
    toolbar()->slots[0].cooldown = 0;
    game_tool_click(&g_game, &in, false);   // the same press: handled already
    EXPECT_EQ(character_local()->health, 35);
    in.left_pressed = 0;
    game_tool_click(&g_game, &in, false);
    in.left_pressed = 1;
    toolbar()->slots[0].cooldown = 0.1f;    // a new press while cooling down
    game_tool_click(&g_game, &in, false);
    EXPECT_EQ(character_local()->health, 35);
    game_tool_cooldowns(0.04f);
    EXPECT_NEAR(toolbar()->slots[0].cooldown, 0.06f, 1e-6);
    game_tool_cooldowns(0.5f);
    EXPECT_EQ(toolbar()->slots[0].cooldown, 0.0f);   // exactly 0, never below
}

} // namespace
