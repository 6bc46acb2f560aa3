// The toolbar reads the rest of the client makes: the equipped tool's name,
// which needs a selected, present, named slot and a live, standing character,
// and a slot's view with its borrowed icon and cooldown share.
#include "avatar/character.h"
#include "avatar/ragdoll.h"
#include "avatar/tools.h"
#include "ui/hotbar.h"
#include "ui/hotbar_layout.h"
#include "ui/hud.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct Hotbar : ::testing::Test {
    void SetUp() override
    {
        *toolbar() = Toolbar{};
        *character_local() = CharacterController{};
        ragdoll_destroy(ragdoll_local());
    }
    void TearDown() override { SetUp(); }
    static void put(int i, const char *name, uint8_t present = 1)
    {
        std::snprintf(toolbar()->slots[i].name, sizeof toolbar()->slots[i].name, "%s", name);
        toolbar()->slots[i].present = present;
    }
};

TEST_F(Hotbar, EquippedToolName)
{
    struct Case {
        const char *what;
        int selected;
        const char *name;
        uint8_t present, dead, ragdoll;
        const char *want;
    } cases[] = {
        {"selected and named", 2, "Sword", 1, 0, 0, "Sword"},
        {"nothing selected", 0, "Sword", 1, 0, 0, nullptr},
        {"selection past the count", 3, "Sword", 1, 0, 0, nullptr},
        {"slot not present", 2, "Sword", 0, 0, 0, nullptr},
        {"slot without a name", 2, "", 1, 0, 0, nullptr},
        {"character dead", 2, "Sword", 1, 1, 0, nullptr},
        {"ragdoll active", 2, "Sword", 1, 0, 1, nullptr},
    };
    for (const Case &k : cases) {
        SetUp();
        put(0, "Torch");
        put(1, k.name, k.present);
        toolbar()->count = 2;
        toolbar()->selected = k.selected;
        character_local()->dead = k.dead;
        if (k.ragdoll) avatar_ragdoll_start(ragdoll_local(), nullptr, nullptr, 0, nullptr, nullptr);
        const char *got = hotbar_equipped_tool_name();
        if (k.want) EXPECT_STREQ(got, k.want) << k.what;
        else EXPECT_EQ(got, nullptr) << k.what;
    }
}

TEST_F(Hotbar, SlotViewBorrowsTheIconOfASlotOfTheSameName)
{
    put(0, "Sword");
    put(1, "Bow");
    put(2, "Sword");
    Toolbar *t = toolbar();
    t->count = 3;
    t->selected = 3;
    t->slots[0].texture = 42;
    t->slots[0].width = 64;
    t->slots[0].height = 32;
    t->slots[2].cooldown = 0.25f;
    t->slots[2].cooldown_length = 1.0f;
    t->slots[1].cooldown = 0.5f;   // no length: no share

    HotbarSlotView v = hotbar_slot_view(2);
    EXPECT_STREQ(v.name, "Sword");
    EXPECT_EQ(v.texture, 42u);
    EXPECT_EQ(v.width, 64);
    EXPECT_EQ(t->slots[2].texture, 42u);   // kept by the slot
    EXPECT_TRUE(v.selected);
    EXPECT_FLOAT_EQ(v.cooldown, 0.25f);
    EXPECT_FLOAT_EQ(v.opacity, 1.0f);

    v = hotbar_slot_view(1);
    EXPECT_EQ(v.texture, 0u);
    EXPECT_FALSE(v.selected);
    EXPECT_FLOAT_EQ(v.cooldown, 0.0f);
    EXPECT_STREQ(hotbar_slot_view(3).name, "");   // past the count
    EXPECT_STREQ(hotbar_slot_view(-1).name, "");
}

}  // namespace

// Twelve tools on a 1280 x 720 framebuffer at HUD scale 1: nine visible slots
// and a More button in a bar of ten (x0 293, y0 632.4, slots 70 apart); the
// panel's bottom row stands 46 + 77.6 above the bar (y 508.8).
TEST_F(Hotbar, HitTestReachesTheHiddenToolsThroughTheMorePanel)
{
    for (int i = 0; i < 12; i++) put(i, "Tool");
    toolbar()->count = 12;
    Hud hud{};
    hud.ui_scale = 1;
    auto bar = [](int j) { return 293.0f + 70 * j + 32; };
    const float bar_y = 632.4f + 32, panel_y = 508.8f + 32;
    struct Case {
        const char *what;
        bool open;
        float x, y;
        int slot, over_more, in_panel;
    } cases[] = {
        {"first slot", false, bar(0), bar_y, 0, 0, 0},
        {"ninth slot", false, bar(8), bar_y, 8, 0, 0},
        {"the More button", false, bar(9), bar_y, -1, 1, 0},
        {"above the bar, panel closed", false, 293 + 32, panel_y, -1, 0, 0},
        {"tenth tool in the open panel", true, 293 + 32, panel_y, 9, 0, 0},
        {"twelfth tool", true, 293 + 2 * 70 + 32, panel_y, 11, 0, 0},
        {"the panel beside its items", true, 293 + 5 * 70 + 32, panel_y, -1, 0, 1},
        {"the bar under an open panel", true, bar(3), bar_y, 3, 0, 0},
        {"far away", true, 10, 10, -1, 0, 0},
    };
    for (const Case &k : cases) {
        hud.more_open = k.open;
        hud.more_anim = k.open ? 1.0f : 0.0f;
        int over = 7, inside = 7;
        EXPECT_EQ(toolbar_hit_test(&hud, 9, 0, 1280, 720, k.x, k.y, &over, &inside), k.slot) << k.what;
        EXPECT_EQ(over, k.over_more) << k.what;
        EXPECT_EQ(inside, k.in_panel) << k.what;
    }
}

TEST_F(Hotbar, HitTestOfAShortBarTouchLayoutAndMusicLift)
{
    Hud hud{};
    hud.ui_scale = 1;
    int over, inside;
    EXPECT_EQ(toolbar_hit_test(&hud, 9, 0, 1280, 720, 640, 664, &over, &inside), -1);   // no tools
    for (int i = 0; i < 5; i++) put(i, "Tool");
    toolbar()->count = 5;
    // five slots: x0 = (1280 - 344) / 2 = 468
    EXPECT_EQ(toolbar_hit_test(&hud, 9, 0, 1280, 720, 468 + 4 * 70 + 32, 664.4f, &over, &inside), 4);
    EXPECT_EQ(toolbar_hit_test(&hud, 9, 0, 1280, 720, 468 + 5 * 70 + 32, 664.4f, &over, &inside), -1);
    // touch layout: three slots and More in a bar of four, x0 = (1280 - 274) / 2 = 503
    EXPECT_EQ(toolbar_hit_test(&hud, 3, 0, 1280, 720, 503 + 3 * 70 + 32, 664.4f, &over, &inside), -1);
    EXPECT_EQ(over, 1);
    // A shown music widget lifts the bar as it is drawn: by 8 + 50 + 16 = 74 at
    // full show, the drawn bar then spanning 558.4 to 636.
    ASSERT_FLOAT_EQ(hud_music_reserve(&hud, 1), 74);
    struct Lift { float show, y; int slot; } lifts[] = {
        {1, 664.4f, -1}, {1, 590.4f, 0}, {1, 562, 0}, {1, 645, -1}, {0.5f, 595, 0}, {0.5f, 664.4f, 0}, {0.5f, 560, -1},
    };
    for (const Lift &k : lifts)
        EXPECT_EQ(toolbar_hit_test(&hud, 9, k.show, 1280, 720, 468 + 32, k.y, &over, &inside), k.slot) << k.show << " " << k.y;
    // the click follows the drawn slot's rectangle
    HotbarLayout l;
    hud_hotbar_layout(&hud, 5, 1280, 720, &l, hud_music_reserve(&hud, 1));
    EXPECT_EQ(toolbar_hit_test(&hud, 9, 1, 1280, 720, l.x0 + 2, l.y0 + 2, &over, &inside), 0);
    EXPECT_EQ(toolbar_hit_test(&hud, 9, 1, 1280, 720, l.x0 + 2, l.y0 + l.slot_h + 2, &over, &inside), -1);
}
