// Online world build: turns the server's snapshot of 68-byte brick records into
// entities, bricks and bodies a little every frame within a 6 ms budget, marks
// bricks welded to anchored ones through the weld links, and completes the join
// with the spawn point when it ends. Also a brick's removal, which the build in
// progress must hear of.
#pragma once

#include <cstddef>
#include <cstdint>

#include "world/instance.h"

constexpr size_t WORLD_RECORD_SIZE = 68;
constexpr double WORLD_BUILD_BUDGET = 0.006;   // seconds per frame
constexpr float WORLD_GLOW_MAX = 100.0f;       // a record's or script's glow is held to 0 .. this: a lamp grows with it

// One brick of the snapshot (wire layout, little-endian, packed):
//  0 u32 object id   4 u8 shape|material<<3   5 u8 anchored   6 f32[3] position
// 18 f32[3] size    30 f32[3] colour   42 u8[6] surfaces   48 f32[3] rotation (degrees)
// 60 f32 glow       64 f32 opacity
struct WorldBrickRecord {
    uint32_t object_id;
    uint8_t shape_byte;
    uint8_t anchored;
    float position[3], size[3], colour[3];
    uint8_t surface[6];
    float rotation[3];
    float glow, opacity;
};


// Decoding and building one record
bool world_record_decode(const uint8_t *bytes, size_t available, WorldBrickRecord *out); // false when short
bool world_colour_finite(const float rgb[3]);  // every channel a finite number: a colour a brick may take
void world_record_split_shape(uint8_t shape_byte, uint8_t pending_material, uint8_t *shape, uint8_t *material);
int32_t world_brick_from_record(const WorldBrickRecord *rec, int32_t material_override, bool snapshot); // brick index, -1 none

// Snapshot intake (the session's message 0x01 and 0x05 handlers)
bool world_snapshot_starts_new(const uint8_t *payload, size_t length); // the chunk begins a new snapshot
void world_snapshot_start(const uint8_t *payload, size_t length);      // fresh buffer (after the world reset)
void world_snapshot_append(const uint8_t *payload, size_t length);     // more records of the snapshot
void world_stream_keep_links(const uint8_t *payload, size_t length);   // weld links received during the build

// Per frame
void world_stream_step();                      // one budgeted step of the build
void world_build_finish();                     // ends the build, applies a pending spawn
void world_build_note_removal(int32_t from, int32_t to); // brick moved from index from into to
void world_remove_brick(int32_t object_id);    // entity, body and list entries; the build hears of the move
