// Hotbar geometry: the bar centred on the bottom edge above the reserve, slot
// hits with their tolerance and the pop of the selected slot, the More panel's
// items and its consumed margin, and the music widget's height.
#include "ui/hotbar_layout.h"

#include <gtest/gtest.h>

namespace {

// A bar of n slots is n * 64 + (n - 1) * 6 wide at scale 1. Three slots take 204 of the 800
// pixels, so x0 is 298, and y0 is 600 - 10 - 77.6 = 512.4.
TEST(HotbarLayout, BarSitsCentredAboveTheReserve)
{
    Hud hud{};
    HotbarLayout l;
    hud_hotbar_layout(&hud, 3, 800, 600, &l, 0);
    EXPECT_FLOAT_EQ(l.x0, (800 - (2 * 6 + 3 * 64)) / 2.0f);
    EXPECT_FLOAT_EQ(l.y0, 600 - 10 - 77.6f);
    hud_hotbar_layout(&hud, 0, 800, 600, &l, -50);
    EXPECT_EQ(l.count, 1) << "count is at least one";
    EXPECT_FLOAT_EQ(l.x0, (800 - 64) / 2.0f);
    EXPECT_FLOAT_EQ(l.y0, 600 - 10 - 77.6f) << "a negative reserve keeps nothing free";
    hud.ui_scale = 2;
    // At scale 2 the margin and the bar height double to 20 and 155.2 while the 40 of reserve stay
    // as passed, so y0 is 384.8.
    hud_hotbar_layout(&hud, 1, 800, 600, &l, 40);
    EXPECT_FLOAT_EQ(l.x0, (800 - 128) / 2.0f);
    EXPECT_FLOAT_EQ(l.y0, 600 - 20 - 155.2f - 40) << "the reserve is in pixels, the rest scaled";
}

// The result is 1 for the first slot and 0 for a miss. Slots start 70 apart (64 and a gap of 6),
// so the point at x0 + 67 lies in the gap, 3 past the first slot and 3 before the second.
TEST(HotbarLayout, SlotHits)
{
    Hud hud{};
    HotbarLayout l;
    hud_hotbar_layout(&hud, 3, 800, 600, &l, 0);
    float mid = l.y0 + 32;
    struct Case {
        const char *what;
        float x, y;
        int want;
    } cases[] = {
        {"first slot", l.x0 + 1, mid, 1},
        {"third slot", l.x0 + 2 * 70 + 32, mid, 3},
        {"inside the left tolerance", l.x0 - 3, mid, 1},
        {"past the left tolerance", l.x0 - 4, mid, 0},
        {"gap between slots goes to the first", l.x0 + 64 + 3, mid, 1},
        {"past the last slot", l.x0 + 3 * 70 + 4, mid, 0},
        {"above the bar's band", l.x0 + 1, l.y0 - 27, 0},
        {"below the bar's band", l.x0 + 1, l.y0 + 75, 0},
        {"top tolerance of a resting slot", l.x0 + 1, l.y0 - 10, 1},
        {"above a resting slot", l.x0 + 1, l.y0 - 12, 0},
    };
    for (const Case &k : cases) EXPECT_EQ(hud_hotbar_slot_at(&hud, 3, 800, 600, k.x, k.y, 0), k.want) << k.what;
    EXPECT_EQ(hud_hotbar_slot_at(&hud, 0, 800, 600, l.x0 + 1, mid, 0), 0) << "no slots";
    // slot_pop counts from 0 while the hit result counts from 1, so index 1 is the slot reported
    // as 2. Its unpopped neighbour still misses at the same height.
    hud.slot_pop[1] = 1;
    EXPECT_EQ(hud_hotbar_slot_at(&hud, 3, 800, 600, l.x0 + 70 + 1, l.y0 - 24, 0), 2) << "a popped slot is hit higher";
    EXPECT_EQ(hud_hotbar_slot_at(&hud, 3, 800, 600, l.x0 + 1, l.y0 - 24, 0), 0);
}

TEST(HotbarLayout, MorePanel)
{
    Hud hud{};
    HotbarLayout l;
    hud_hotbar_layout(&hud, 4, 800, 600, &l, 0);
    // Closed panel: nothing.
    EXPECT_EQ(hud_more_slot_at(&hud, 6, 4, 800, 600, l.x0 + 1, 200, 0), 0);
    hud.more_open = 1;
    hud.more_anim = 1;
    MorePanelLayout p;
    // Six items in four columns fill from the bottom row up: 1 to 4 below, 5 and 6 above. Rows are
    // 83.6 apart, the 77.6 of a slot and a gap of 6.
    hud_more_panel_layout(&hud, 6, 4, 800, 600, 0, &p);
    EXPECT_EQ(p.rows, 2);
    EXPECT_FLOAT_EQ(p.bottom_y, l.y0 - 46 - 77.6f);
    struct Case {
        const char *what;
        float x, y;
        int want;
    } cases[] = {
        {"item 1 bottom left", p.x0 + 1, p.bottom_y + 32, 1},
        {"item 4 bottom right", p.x0 + 3 * 70 + 32, p.bottom_y + 32, 4},
        {"item 5 on the second row", p.x0 + 1, p.bottom_y - 83.6f + 32, 5},
        {"empty cell of the top row is consumed", p.x0 + 3 * 70 + 32, p.bottom_y - 83.6f + 32, -1},
        {"margin of the panel is consumed", p.rect.x - 9, p.bottom_y + 32, -1},
        {"outside the panel", p.rect.x - 12, p.bottom_y + 32, 0},
    };
    // A result of -1 takes the press without choosing an item, while 0 leaves it to whatever lies
    // behind the panel.
    for (const Case &k : cases) EXPECT_EQ(hud_more_slot_at(&hud, 6, 4, 800, 600, k.x, k.y, 0), k.want) << k.what;
    hud.more_open = 0;
    hud.more_anim = 0.5f;
    EXPECT_EQ(hud_more_slot_at(&hud, 6, 4, 800, 600, p.x0 + 1, p.bottom_y + 32, 0), 1) << "still hit while closing";
}

// The height is 50 times the factor plus 16, with the factor held between 0.4 and 1.5: 0.1 gives
// 36 and 3 gives 91. ui_scale then multiplies the whole, the 16 included.
TEST(HotbarLayout, MusicWidgetHeight)
{
    Hud hud{};
    EXPECT_FLOAT_EQ(hud_music_widget_height(&hud, 1), 66);
    EXPECT_FLOAT_EQ(hud_music_widget_height(&hud, 0.1f), 50 * 0.4f + 16);
    EXPECT_FLOAT_EQ(hud_music_widget_height(&hud, 3), 50 * 1.5f + 16);
    hud.ui_scale = 2;
    EXPECT_FLOAT_EQ(hud_music_widget_height(&hud, 1), 132);
}

} // namespace
