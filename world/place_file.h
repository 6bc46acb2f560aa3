// Place file reader: turns a place file (the editor's XML) into the world: part
// templates and their models and folders into shared storage, a scene entity with
// a physics body for every brick outside the storages, the welds and joints of its
// connectors, and the place's respawn point and tool objects for the game to use.
// Needs the entity pool, the physics world and pugixml. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct EntityPool;
struct PhysicsWorld;

constexpr int PLACE_BODY_MAX = 8192;       // bodies a load's connectors can name
constexpr int PLACE_CONNECTOR_MAX = 8192;  // connectors a load keeps
constexpr int PLACE_TOOL_MAX = 64;         // tool objects a load keeps

// A tool object of the place, for the game to register. The name is the tool's
// name: the preset's name unless the object is not a preset, then its own name
// (or the preset's when it has none); a custom tool carries its icon and mesh ids.
struct PlaceTool {
    char name[32];
    char preset[32];
    uint8_t is_preset;       // isPreset does not begin with F or f
    int32_t icon_id, mesh_id;  // 0 for presets
    uint8_t enabled;         // enabled does not begin with F or f
    uint8_t give_on_join;    // giveOnJoin does not begin with F or f
};

// What a load read besides the world itself; replaced by every load.
struct PlaceExtras {
    double respawn[3];       // (0, 5, 0) unless the file has a respawn element
    PlaceTool tools[PLACE_TOOL_MAX];
    int32_t tool_count;
    int32_t connectors_seen; // connectors whose a and b name bodies of the load
    int32_t joints_made;     // joints created for them
};

// Bricks created, or -1 for a missing argument, length 0, a text that is not XML
// or XML without any object element. Reads exactly length bytes.
int32_t place_xml_load(const char *text, size_t length, EntityPool *pool, PhysicsWorld *world);
const PlaceExtras *place_xml_extras();      // of the last load that returned 0 or more
