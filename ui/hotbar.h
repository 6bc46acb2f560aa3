// The toolbar: the slot table the hotbar reads (empty until the server's tool
// list is handled), the equipped tool's name and one slot's view for drawing.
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
const char *hotbar_equipped_tool_name();     // selected, present and named, character alive, no ragdoll; else null
HotbarSlotView hotbar_slot_view(int slot);   // slot 0..count-1; an empty view outside
