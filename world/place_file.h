// Place file reader: turns a place file (the editor's XML) into the world: part
// templates and their models and folders into shared storage, a scene entity with
// a physics body for every brick outside the storages, the welds and joints of its
// connectors, and the place's respawn point and tool objects for the game to use.
// A game load reads the text on a worker and builds on the main thread a little
// every frame (place_load_*); place_xml_load does the same work in one call.
#pragma once

#include <cstddef>
#include <cstdint>

struct EntityPool;
struct PhysicsWorld;

constexpr int PLACE_BODY_MAX = 8192;       // bodies a load's connectors can name
constexpr int PLACE_CONNECTOR_MAX = 8192;  // connectors a load keeps
constexpr int PLACE_TOOL_MAX = 64;         // tool objects a load keeps
constexpr size_t PLACE_FILE_MAX_BYTES = (size_t)32 << 20;   // larger place files are refused
constexpr int64_t PLACE_ELEMENT_MAX = 1 << 19;              // so are files of more elements (524,288)
constexpr double PLACE_BUILD_BUDGET = 0.006;                // seconds of building a frame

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

// Bricks created, or -1 for a missing argument, length 0, a text that is not XML,
// XML without any object element, or a text beyond the caps above. Reads exactly
// length bytes. The whole load in the calling thread (tools and tests).
int32_t place_xml_load(const char *text, size_t length, EntityPool *pool, PhysicsWorld *world);
const PlaceExtras *place_xml_extras();      // of the last load that returned 0 or more

// A load spread over frames: place_load_start copies the text and reads it on a
// worker; place_load_take does the same with a text it takes over (malloc'd; freed
// in every case, refused or not), which spares the copy. place_load_step, once a
// frame on the main thread, builds within PLACE_BUILD_BUDGET of world_now() and
// never waits for the worker.
enum PlaceLoadState : uint8_t { PLACE_LOAD_IDLE, PLACE_LOAD_READING, PLACE_LOAD_BUILDING, PLACE_LOAD_DONE, PLACE_LOAD_FAILED };
bool place_load_start(const char *text, size_t length);   // false when refused at once (see place_load_error)
bool place_load_take(char *text, size_t length);          // the same, the text taken over
PlaceLoadState place_load_step(EntityPool *pool, PhysicsWorld *world);
PlaceLoadState place_load_state();
// Drops a load under way (a worker's reading is thrown away when it ends); world is the
// one the load builds into (its open batch is closed), or null when that world is gone.
void place_load_cancel(PhysicsWorld *world);
const char *place_load_error();                // why the last load failed, "" when it did not
int32_t place_load_bricks();                   // bricks the last finished load created
double place_load_read_seconds();              // the worker's processor time reading the last load's text
