// Stand-in for the parts of tools and vehicles that the server's messages
// reach until their module lands: tool definitions, tool icons and the brick
// push of the drive input. Delete with it.
#pragma once

#include <cstdint>

void tool_define_if_named(const char *name, int32_t icon_id, int32_t mesh_id); // a tool of a named slot
void tool_load_icon(int slot);                                                 // the slot's hotbar icon
void brick_push_from_input(int32_t object_id, float x, float z);               // push the touched brick
