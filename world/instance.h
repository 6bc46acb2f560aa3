// Instance store: identity and hierarchy for the world's objects. Holds the
// server bricks, the replicated models and folders, the connectors and the parts
// that local scripts create, the loose-brick list, the record of a world build
// under way, and the operations the script instance API calls. Brick bodies,
// ownership and weld groups share these tables; the modules above them (the
// build, streaming, brick meshes, look-ups) work on them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "physics/physics.h"
#include "world/entity.h"

struct GpuMesh;
struct ScriptEngine;

constexpr int BRICK_MAX = 8192;
constexpr int GROUP_MAX = 1024;
constexpr int SCRIPT_PART_MAX = 2048;
constexpr int CONNECTOR_MAX = 2048;
constexpr int LOOSE_BRICK_MAX = 64;
constexpr int PENDING_PHYSICAL_MAX = 4096;   // ids sent non-physical before their brick
constexpr int PENDING_CLICKABLE_MAX = 256;   // ids sent clickable before their brick

// Parent container of an instance: -1 workspace root, -2 none, -3 shared storage,
// 0..1023 a replicated group, -100 - i stored model or folder i.
typedef int32_t ContainerId;
constexpr ContainerId CONTAINER_ROOT = -1;
constexpr ContainerId CONTAINER_NONE = -2;
constexpr ContainerId CONTAINER_STORAGE = -3;

// What scripts receive: {0,-1,-1} none, {1,entity,-1} part or brick,
// {2,-1,container} group, {3,-1,i} stored part template i.
struct InstanceRef { int32_t kind, entity, index; };

// Replicated transform smoothing, filled by brick updates and advanced per frame.
struct BrickSmoothing {
    double target_pos[3], target_rot[3];
    double start_pos[3], start_rot[3];
    float progress;          // 1 = reached
    float duration;          // seconds
    float interval;          // observed update interval
    double last_update;
    uint8_t moving;
};

struct Brick {
    int32_t object_id;       // the server's stable key
    int32_t entity;
    uint8_t anchored;
    uint8_t welded_to_anchored;
    uint8_t shape;           // 0 box, 1 sphere, 2 cylinder, 3 wedge
    int32_t mesh_id;
    uint8_t collision_mode;
    uint8_t textured;
    int32_t texture_ids[3];
    float size[3];           // full extents, mirror of the entity's size
    BrickSmoothing smooth;
    uint8_t physical, clickable, accessory, tool, has_body, simulated_here;
    uint32_t released_at;    // millisecond clock of the last release, 0 never
    char name[32];
    ContainerId parent;
};

struct InstanceGroup {
    uint8_t in_use;
    char name[67];           // at most 63 characters written
    ContainerId parent;
};

struct ScriptPart {
    int32_t used;
    int32_t entity;          // identity for scripts; -1 when free
    char name[64];
    uint8_t shape;
    uint8_t collide;
    ContainerId parent;
    int32_t mesh_id;
    uint8_t collision_mode;
    int32_t texture_ids[3];
};

struct Connector {
    int32_t brick_a, brick_b;  // object ids
    ConnectorDesc desc;
    int32_t joint;             // joint id in the game world, 0 none
    uint8_t active;
};

// Unanchored replicated bricks whose motion the session reports and follows.
struct LooseBrick {
    int32_t object_id;
    int32_t entity;
    int32_t body;              // kept equal to the entity's body
    uint8_t present;
    uint8_t simulated_here;
    uint8_t released;          // thrown on by an ownership release; server poses wait (net/protocol/replicate_bricks.cpp)
    double position[3];        // at arrival
};

// Open-addressing map from object id to the first brick index holding it (kept in
// step with the table); twice the bricks, so a probe run stays short.
constexpr int BRICK_ID_SLOT_BITS = 14;
constexpr int BRICK_ID_SLOTS = 1 << BRICK_ID_SLOT_BITS;

struct InstanceStore {
    Brick bricks[BRICK_MAX];
    int32_t brick_count;
    uint32_t brick_changes;    // bricks appended and removed, for state kept about the table
    int32_t model_bricks;      // bricks drawn as a tool's or an accessory's model (their flags set)
    uint32_t body_changes;     // bodies dropped, or kept ones free to go: the body upkeep looks again
    InstanceGroup groups[GROUP_MAX];
    int32_t group_count;       // highest index in use plus one
    ScriptPart parts[SCRIPT_PART_MAX];
    Connector connectors[CONNECTOR_MAX];
    int32_t connector_count;
    LooseBrick loose[LOOSE_BRICK_MAX];
    int32_t loose_count;
    int32_t pending_nonphysical[PENDING_PHYSICAL_MAX];
    int32_t pending_nonphysical_count;
    int32_t pending_clickable[PENDING_CLICKABLE_MAX];
    int32_t pending_clickable_count;
    // lookup indexes, rebuilt from the table by instance_store_reindex
    int32_t id_key[BRICK_ID_SLOTS];    // object id of the slot
    int32_t id_index[BRICK_ID_SLOTS];  // its first brick index in table order + 1, 0 empty slot
    int32_t id_ring_next[BRICK_MAX];   // ring of the bricks sharing brick i's id (i alone: i)
    int32_t id_ring_prev[BRICK_MAX];
    uint64_t id_seed;                  // the slots' seed, drawn at the first id (0 not yet)
    int32_t brick_of_entity[ENTITY_MAX]; // brick index + 1, 0 none
    uint64_t here_bits[BRICK_MAX / 64];  // bit i: brick i is simulated here
    uint64_t unanchored_bits[BRICK_MAX / 64];  // bit i: brick i is not anchored
};

// The online world build of a join: the snapshot and weld links being built
// into bricks and bodies, its phases, and the spawn it completes with.
struct WorldStreamState {
    uint8_t *buffer;           // snapshot bytes: int32 total, then records (malloc'd)
    uint64_t size;             // bytes present
    uint64_t read_offset;      // next record
    int32_t record_count;      // records expected
    int32_t records_done;
    uint8_t building;          // records phase active
    uint8_t bodies_phase;      // 1 in order (nearest the spawn first when streamed); 2 every
                               // physical brick (no spawn yet); 3 the broad phase refined
    int32_t body_index;
    int32_t refine_passes;     // broad-phase refinement passes still to run (phase 3)
    uint8_t *links_buffer;     // weld links (message 0x05) kept during the build (malloc'd)
    uint64_t links_size;
    uint8_t link_phase_active;
    int32_t link_phase;        // 1 anchored propagation, 2 final pass
    int32_t link_index;
    uint8_t spawn_pending;
    double spawn[3];
    uint8_t spawn_received;    // selects progressive body creation
    uint8_t built;
};

// What the game session tells the world model (written by the game each frame).
struct WorldHost {
    uint8_t ownership_allowed; // session lets this client own bodies
    int32_t quality;           // effective graphics quality
    int32_t protocol_level;
    int32_t local_player_id;
    int32_t equipped_head, equipped_shirt, equipped_pants;
    float facing_yaw;          // local character's facing yaw, degrees
    double character_position[3]; // the local character, focus of body streaming
    int32_t ground_body;       // body the local character stands on, 0 none
};

// What the world asks of the modules above it: the scripts (part marks, clicks,
// removals), the game's spawn and session (spawn, online, joining, the 0x88 send), the
// CPU-limit screen, the avatars (accessory and tool models, model boxes) and the
// web API's assets (mesh textures, downloads, sites). The game layer registers
// them at start-up (game_register_world_callbacks, from game_register_calls in
// net/game_client.cpp); an entry left null gives the answer of a client without
// that module (no scripts, no CPU-limit prompt, no avatars, no game to complete
// a join, no session: offline, no join under way).
struct WorldCallbacks {
    uint32_t (*part_script_marks)(int32_t entity);   // bit 0 scripts move the part, bit 1 turn it
    bool (*part_script_clickable)(int32_t entity);   // scripts listen for clicks on the part
    void (*spawn)(double x, double y, double z);     // the build ended with a spawn waiting
    bool (*cpu_limit_due)();                         // the machine is too loaded to go on building
    bool (*cpu_prompt_showing)();                    // the CPU-limit prompt holds the build
    void (*cpu_prompt_raise)();
    void (*accessory_shown)(int32_t asset_id, int32_t brick); // a brick shows an accessory model (-1: one to come)
    void (*tool_brick)(int32_t brick_index);         // a brick shows a tool model
    bool (*model_corners)(int32_t brick_index, double out[8][3]); // box of the model a brick shows
    void (*request_mesh_texture)(int32_t mesh_id, int attempt); // download a mesh's texture (attempt 0..3)
    void (*fetch)(const char *url, void (*done)(const char *, const unsigned char *, size_t, void *), void *user);
                                                     // queue a download (or read a local file)
    const char *(*asset_base)();                     // site of uploaded meshes
    const char *(*local_site)();                     // the local development site
    const char *(*decal_site)();                     // site of decal images and their placeholder
    void (*send_broken_connectors)(const int32_t (*pairs)[2], int32_t count); // 0x88 when connected; 1..32 pairs
    void (*part_removed)(int32_t entity);            // a brick left the entity: scripts forget it
    bool (*online)();                                // the game is in a session on a game server
    bool (*joining)();                               // a join is under way (until its spawn is applied)
};
constexpr uint32_t WORLD_PART_SCRIPT_MOVED = 1u << 0;
constexpr uint32_t WORLD_PART_SCRIPT_TURNED = 1u << 1;

// The records the world functions work on; the game binds its own.
struct WorldContext {
    EntityPool *pool;
    PhysicsWorld *physics;
    InstanceStore *store;
    WorldStreamState *stream;
    ScriptEngine *scripts;
    WorldHost host;
    uint8_t loaded;            // a world is loaded (an online world, a place or the default one): the game runs in it
    double (*clock)();         // seconds; platform_time unless a test injects one
};

// Binding and lifecycle
WorldContext *world_ctx();                                    // the bound records
SceneEntity *world_entity(int32_t index);                     // the bound pool's entity in use, or null
void world_bind(EntityPool *pool, PhysicsWorld *physics, InstanceStore *store, WorldStreamState *stream); // host zeroed
void world_set_clock(double (*clock)());                      // null restores platform_time
void world_set_callbacks(const WorldCallbacks *calls);        // kept across binds; null clears them
const WorldCallbacks *world_callbacks();                      // never null
bool world_online();                                          // the registered answer; offline when none
// This client may simulate bodies: always offline; online when the session
// allows it (host.ownership_allowed) and the quality tier simulates (3 and up).
bool world_simulates_bodies();
double world_now();                                           // seconds on the world clock
bool world_is_loaded();                                       // a world is loaded; cleared by world_bind
void world_set_loaded(bool loaded);                           // set by the build's spawn, a place or the default world; cleared on leaving
uint32_t world_now_ms();                                      // millisecond clock
void instance_store_clear(InstanceStore *store);              // empty every table
void instance_store_reindex(InstanceStore *store);            // rebuild id and entity indexes

// Bricks by id (never keep an index across a removal)
int32_t brick_index_of(int32_t object_id);                    // brick index, -1 none
int32_t brick_index_of_entity(int32_t entity);                // brick index, -1 none
Brick *brick_get(int32_t index);                              // null when out of range
int32_t brick_append(const Brick *brick);                     // index, -1 when the table is full
void brick_set_simulated_here(int32_t index, uint8_t here);   // the flag and its index together
void brick_set_anchored(int32_t index, uint8_t anchored);      // the flag and its index together
int32_t brick_next_unanchored(int32_t from);                  // first brick index >= from not anchored, -1 none
// Passes over the brick table count the bricks they look at, so that benchmarks
// and tests can see what a frame costs in bricks.
void bricks_visited_add(int64_t n);
int64_t bricks_visited();                                     // since the program started
int32_t brick_next_simulated_here(int32_t from);              // first index >= from simulated here, -1 none
bool brick_is_baseplate_like(int32_t index);                  // large flat brick
int32_t loose_brick_find(int32_t entity);                     // loose-list index, -1 none
bool pending_take_nonphysical(int32_t object_id);             // remove from the 0x17 list
bool pending_take_clickable(int32_t object_id);               // remove from the 0x19 list

// Table queries
int32_t instance_list_parts(int32_t *out, int32_t max);       // script parts then bricks
int32_t instance_list_parts_checked(int32_t *out, int32_t max); // 0 for null or max < 1
int32_t instance_brick_object_id(int32_t entity);             // 0 none
int32_t instance_entity_of_object(int32_t object_id);         // -1 none
const char *instance_brick_name(int32_t entity);              // null when empty or none
ContainerId instance_get_parent(int32_t entity);              // -2 when unknown
ContainerId instance_group_parent(ContainerId container);
const char *instance_group_name(ContainerId container);
InstanceRef instance_find_child(ContainerId container, const char *name);
InstanceRef instance_find_descendant(ContainerId container, const char *name);
int32_t instance_get_children(ContainerId container, InstanceRef *out, int32_t max);

// Script parts
int32_t instance_part_create();                               // entity, -1 when full
ScriptPart *instance_script_part(int32_t entity);             // the part on an entity, or null
void instance_part_destroy(int32_t entity);
int32_t instance_is_script_part(int32_t entity);
const char *instance_part_name(int32_t entity);               // "Part" when empty; null when none
void instance_part_set_name(int32_t entity, const char *text);
void instance_part_set_collide(int32_t entity, int32_t flag);
void instance_part_set_shape(int32_t entity, int32_t shape);   // a script part's or a brick's: its drawn mesh and its body follow
void instance_part_set_parent(int32_t entity, ContainerId container);
int32_t instance_set_collision_mode(int32_t entity, const char *text); // 1 when a part
int32_t instance_clone_part(int32_t entity);                  // new entity, -1 on failure
int32_t instance_clone_stored_part(int32_t stored_index);     // new entity, -1 on failure

// Parts and bricks alike
int32_t instance_get_mesh_id(int32_t entity);
int32_t instance_get_texture1(int32_t entity);
int32_t instance_get_texture2(int32_t entity);
int32_t instance_get_texture3(int32_t entity);
const char *instance_get_collision_mode(int32_t entity);      // "cube" when neither
int32_t instance_get_bounds(int32_t entity, float *x, float *y, float *z, float *hx, float *hy, float *hz);
int32_t instance_get_velocity(int32_t entity, float *x, float *y, float *z);
int32_t instance_get_angular_velocity(int32_t entity, float *x, float *y, float *z);
void instance_set_velocity(int32_t entity, float x, float y, float z);
void instance_set_angular_velocity(int32_t entity, float x, float y, float z);
void instance_clear_dirty(int32_t entity);                    // clear static/batched, call the hook
void instance_push_transform(int32_t entity);                 // body and smoothing follow the entity
void instance_sync(int32_t entity);                           // after property changes
int32_t instance_raycast_parts(float *distance, int32_t *entity, int32_t opaque_only,
                               float ox, float oy, float oz, float dx, float dy, float dz, float max_distance);
bool ray_intersect_box(float *distance, float max_distance, const float origin[3], const float dir[3],
                       const float centre[3], const float half[3]);

// Removal and primitives
int32_t brick_remove_at(int32_t index);                       // the last brick moves into index: where it came from, -1 none
bool primitive_meshes_build();                                // once; false while the renderer cannot upload
GpuMesh *primitive_mesh_get(int32_t shape);                   // box, sphere, cylinder, wedge; null when unbuilt
void static_batch_hook();                                     // static batching is not done: empty

// Brick bodies
void primitive_desc_shape(PhysicsPartDesc *desc, int32_t shape, float hx, float hy, float hz); // box, sphere, cylinder, wedge hull
int32_t primitive_static_body(const SceneEntity *e, int32_t shape, float hx, float hy, float hz, float friction,
                              float restitution);       // a static body of that shape at the entity's pose; 0 none
int brick_hull_sample(double out[][3], int limit, const float *positions, int64_t count, const double scale[3]); // hull points
void brick_physics_desc(PhysicsPartDesc *desc, int32_t index, float hx, float hy, float hz); // shape part
bool brick_body_describe(int32_t index, PhysicsPartDesc *desc); // whole description; false for no entity or a degenerate size
int32_t entity_shape_body_create(int32_t entity, int32_t shape);  // a static body of the entity's shape, size and pose (friction 0.8), for no brick
void brick_body_create(int32_t index);                        // static body when it has none
void brick_physics_refresh(int32_t index);                    // body when physical, else has body 0
void brick_physics_rebuild(int32_t index);                    // recreate, keeping local motion
void world_remove_brick_physics(int32_t index);               // drop a body no longer needed
int32_t world_body_disable_collision(int32_t body);           // 1 when done
void world_body_restore_collision(int32_t body);

// World queries (streaming.cpp)
uint8_t body_is_see_through(int32_t body);                    // every entity of its assembly at most half opaque
bool ray_body_blocks(int32_t body);                           // a hit on it stops a pick ray
RaycastHit raycast_skip_noncollide(bool pick_mode, float max_distance, Vec3 origin, Vec3 direction); // passes see-through bodies

// Ownership, weld groups and smoothing
void brick_make_dynamic(int32_t index, int32_t take);         // take or release local simulation
void brick_make_dynamic_checked(int32_t index, int32_t take); // same for an index in range
void brick_sync_dynamic(int32_t index);                       // dynamic again when simulated here
void world_sync_dynamic_bricks();                             // per frame
void weld_groups_build();                                     // rebuild and clear the dirty mark
void weld_groups_mark_dirty();                                // connectors changed or world reset
bool weld_groups_dirty();                                     // marked since the last build
bool brick_is_welded(int32_t index);
bool brick_is_grounded(int32_t index);                        // anchored or welded to anchored
bool weld_group_holds_anchor(int32_t index);                  // in a weld group of 2+ with an anchored member
void assemblies_request_check();                              // ownership or connectors changed
void assemblies_check();                                      // hand back oversized local assemblies
void world_physics_update();                                  // per frame upkeep
void world_physics_rebuild();                                 // drop connectors, resync
void brick_smoothing_step(float dt);                          // per frame while online

// Connectors (connector.cpp)
// The server's connector table, 0x1D: u16 count (not 0), then count records of 58 bytes,
// little-endian, packed:
//  0 u32 brick A object id   4 u32 brick B object id   8 u8 kind   9 u8 has point
// 10 f32[3] axis   22 f32[3] point (both in the frame of brick A's body)
// 34 f32 limits min   38 f32 limits max   42 f32 stiffness   46 f32 damping   50 f32 motor   54 f32 torque
constexpr uint32_t CONNECTOR_RECORD_SIZE = 58;
constexpr int CONNECTOR_RECENT_MAX = 16;                      // recently broken pairs kept
constexpr double CONNECTOR_RECENT_SECONDS = 2.5;
constexpr double CONNECTOR_CHECK_INTERVAL = 0.05;             // seconds between checks
int32_t world_store_connectors(const uint8_t *payload, uint32_t length); // replace the table; records stored, -1 ignored
void world_update_constraints();                              // joints for connectors whose bricks are simulated here
void world_check_connectors();                                // the frame's check, when connectors apply
void connectors_check();                                      // break and report connectors that came apart
bool connector_recently_broken(uint32_t a, uint32_t b);       // the pair broke within 2.5 s
void connectors_reset();                                      // forget recently broken pairs and unsent reports
// A body rebuild takes down the live joints of the brick's connectors before the old body
// goes (number taken down), and joins them again on the new one.
int32_t connectors_unjoin(int32_t object_id);
void connectors_rejoin(int32_t object_id);
