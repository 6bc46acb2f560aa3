// Tools: the place's tool definitions (a name with optional icon and mesh
// ids), the icons of the toolbar's slots (a decal image or the local
// "assets/tools/<name>.png"), the tools a place gives on join and the
// equipped tool. The toolbar table itself is ui/hotbar.h's; the tool models
// are avatar.h's tool meshes.
// Main thread only; downloads arrive through the one fetch entry.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlaceTool;

constexpr int TOOL_DEFINITIONS_MAX = 32;

struct ToolDefinition {
    char name[32];
    int32_t icon_id;                 // decal id of the icon image, 0 none
    int32_t mesh_id;                 // 0: the local tool asset
};

void tool_define(const char *name, int32_t icon_id, int32_t mesh_id);          // new, or the non-zero ids of a known name
void tool_define_if_named(const char *name, int32_t icon_id, int32_t mesh_id); // the same unless the name is empty
const ToolDefinition *tool_definition_find(const char *name);                  // null when not defined
int32_t tool_definition_count();
void tool_set_icon_texture(const char *name, uint32_t texture, int32_t w, int32_t h); // every slot of the name
void tool_load_icon(int slot);                   // the slot's icon: copied, from its decal or the local file
void tool_icon_loaded(const char *path, const unsigned char *bytes, size_t len, void *user); // local icon file; user: slot
void tools_refresh_icons();                      // per frame: slots whose decal icon was still loading
void tools_register_place(const PlaceTool *tools, int32_t count, bool offline); // define; offline give-on-join fill the toolbar
void tools_reset();                              // world reset: definitions, toolbar, icons this module made
void tool_meshes_reupload();                     // after a triangle budget change
// The toolbar's selected slot when it is present and named, the local
// character alive and not in ragdoll; else null.
const char *hotbar_equipped_tool_name();
