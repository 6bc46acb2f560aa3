// Brick meshes, appearance and decals: the cache of downloaded OBJ meshes (each
// read on the worker and normalised into a unit box) with their textures, the
// decal image cache, the decal placements on brick faces, and the appearances
// and decals the server sends before their brick, applied when it arrives.
// Downloads go through the game's fetch and address callbacks (WorldCallbacks);
// failed ones fall back to the "deleted" placeholders, and an id for which even
// those failed is asked for again, when something wants it, no sooner than the
// retry rule allows. A script part's look from its mesh and texture ids is made
// here too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/http.h"
#include "platform/retry.h"
#include "world/gpu.h"
#include "world/mesh.h"

constexpr int BRICK_MESH_CACHE_MAX = 256;
constexpr int DECAL_CACHE_MAX = 256;
constexpr int DECAL_PLACEMENT_MAX = 2048;
constexpr int PENDING_DECAL_MAX = 4096;
constexpr int BRICK_MESH_URL_MAX = 256;
// Pictures of the world (mesh textures, decals): refused above 4096 a side, kept at
// most 2048 a side (the atlas limit).
enum { WORLD_PICTURE_MAX_SIDE = 4096, WORLD_PICTURE_FIT = 2048 };

struct BrickMeshCacheEntry {
    int32_t mesh_id;
    GpuMesh render;                // what bricks draw; entities point into this record
    Mesh cpu;                      // normalised copy kept for budget changes (with the worker while lod_busy)
    uint32_t texture;              // GL texture, 0 none
    uint8_t loaded, failed, in_flight;
    uint8_t texture_ready, texture_failed, texture_in_flight;
    uint8_t texture_opaque;        // 1 until a texture says otherwise
    uint8_t lod_busy;              // a level of detail for a new budget is being made
    uint8_t attempt, texture_attempt; // the address the download out is for (0..3)
    uint32_t generation;           // the entry's downloads carry it: replies from before a reset are dropped
    RetryState retry, texture_retry; // when an id whose every address failed is asked for again
};

struct DecalCacheEntry {
    int32_t decal_id;
    uint32_t texture;              // mipmapped, repeating
    uint32_t flipped;              // rows flipped, clamped, linear (tool icons)
    uint8_t loaded, failed, in_flight;
    uint8_t opaque;                // every alpha at least 250
    uint8_t attempt;               // 0 the decal, 1 the served placeholder, 2 the local one
    int32_t width, height;
    uint32_t generation;           // as for meshes
    RetryState retry;
};

struct DecalPlacement {
    int32_t object_id, decal_id, texture2_id, texture3_id;
    uint8_t mode, face;
    float repeat_u, repeat_v;
    uint8_t active;
};

// Download tags (platform/request_tag.h): the cache entry's index and generation
void *brick_mesh_tag(int32_t mesh_id);                         // the mesh download's user value; null without an entry
void *brick_mesh_texture_tag(int32_t mesh_id);                 // the same for the mesh's texture

// Mesh cache
GpuMesh *brick_mesh_get(int32_t mesh_id);                      // loaded mesh; null while loading, failed or for id <= 0 (starts the download)
bool brick_mesh_url(char *out, int32_t mesh_id, int attempt);  // attempt 0..3 (256-byte buffer); false when none is left
bool mesh_text_not_markup(const char *data, size_t length);    // false for text whose first non-blank is '<'
bool mesh_normalise(Mesh *mesh);                               // into a unit box, proportions kept; false for non-finite points
void brick_mesh_loaded(const char *url, const unsigned char *data, size_t length, void *user);         // HttpCallback
void brick_mesh_texture_loaded(const char *url, const unsigned char *data, size_t length, void *user); // HttpCallback
const BrickMeshCacheEntry *brick_mesh_entry(int32_t mesh_id);  // cache entry, or null
void brick_request_mesh_texture(int32_t mesh_id);              // once, when a textured brick or pending entry uses it
void brick_set_mesh_appearance(int32_t object_id, int32_t mesh_id, GpuMesh *render); // mesh onto the brick, colliders rebuilt
void brick_meshes_reupload();                                  // after a budget change: each mesh made again on the worker
void brick_mesh_cache_clear();                                 // world reset: meshes and textures freed

// Decal cache
int32_t decal_texture_get(int32_t decal_id);                   // texture; 0 for id <= 0, while loading or failed (starts the download)
const DecalCacheEntry *decal_entry(int32_t decal_id);          // cache entry, or null
void decal_texture_loaded(const char *url, const unsigned char *data, size_t length, void *user); // HttpCallback

// Appearance and decals on bricks
int decal_face_slot(int face);                                 // face code -> entity face slot
void brick_apply_appearance(int32_t index);                    // entity textures from the brick's ids
// Each frame: the same for the mesh bricks (no accessory or tool model) marked since
// the last frame, and for those whose failed decal may now be asked for again.
void bricks_apply_appearance();
// A writer of a brick entity's colour outside this module marks the entity, so that
// its brick shows its appearance again (a texture shows white) at the next frame.
void brick_appearance_mark(int32_t entity);
void appearance_assign(int32_t object_id, int32_t asset_id, uint8_t flags, uint8_t textured,
                       int32_t t1, int32_t t2, int32_t t3);    // onto the brick, or held until it arrives
void decal_place(int32_t object_id, int32_t decal_id, uint8_t mode, uint8_t face, int32_t t2, int32_t t3,
                 float repeat_u, float repeat_v);              // onto the brick's face, or held until it arrives
void pending_appearance_apply(int32_t object_id);              // the decals held for a brick that arrived
void decal_placements_remove(int32_t object_id);               // a removed brick's placements
const DecalPlacement *decal_placement_find(int32_t object_id, int face); // active placement, or null
int32_t pending_decal_count();
void appearance_clear();                                       // world reset: decals, placements, pending appearances and decals
void instance_set_mesh_id(int32_t entity, int32_t id);         // a script part's mesh id, and its look anew
void instance_set_texture1(int32_t entity, int32_t id);        // a script part's first texture id, and its look anew
void instance_set_texture2(int32_t entity, int32_t id);        // its second
void instance_set_texture3(int32_t entity, int32_t id);        // its third
