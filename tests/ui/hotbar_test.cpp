// The toolbar reads the rest of the client makes: the equipped tool's name,
// which needs a selected, present, named slot and a live, standing character,
// and a slot's view with its borrowed icon and cooldown share.
#include "avatar/character.h"
#include "avatar/ragdoll.h"
#include "ui/hotbar.h"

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
