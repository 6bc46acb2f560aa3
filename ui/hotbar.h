// The toolbar: the slot table the hotbar reads (filled by the server's tool
// list or an offline place's tools), one slot's view for drawing and the hit
// test of the bar and its More panel. The equipped tool, which also asks the
// character, is avatar/tools.h's.
#pragma once

#include <cstdint>

constexpr int TOOLBAR_SLOTS = 32;

struct ToolbarSlot {
    char name[32];
    uint8_t present;                 // filled from a tool list
    uint32_t texture;                // icon, 0 none
    int32_t width, height;           // icon size
    float cooldown, cooldown_length; // seconds left, seconds
    int32_t icon_id, mesh_id;
};

struct Toolbar {
    ToolbarSlot slots[TOOLBAR_SLOTS];
    int32_t count;                   // slots 0..count-1 are the hotbar
    int32_t selected;                // 1-based, 0 none
};

struct HotbarSlotView {
    const char *name;                // the slot's own text
    uint32_t texture;
    int32_t width, height;
    uint8_t selected;
    float cooldown;                  // remaining / length, 0..1
    float opacity;
};

Toolbar *toolbar();                          // the one table
int toolbar_visible_slots(bool touch_layout); // 3 on a touch layout, else 9
HotbarSlotView hotbar_slot_view(int slot);   // slot 0..count-1; an empty view outside

struct Hud;
// Slot index under a framebuffer point, or -1. visible: 3 with touch controls,
// else 9; music_show: the music widget's show factor (0 hidden), which lifts the bar.
int toolbar_hit_test(const Hud *hud, int visible, float music_show, float fb_w, float fb_h, float x, float y,
                     int *over_more, int *in_more_panel);
