// Brick body streaming and world queries: bodies are created nearest the focus
// (the pending spawn point, else the local character) first, kept in step with
// the bricks' physical flags a little every frame, and the focus cell answers
// whether its bodies are ready. Cells are 64-unit squares of the XZ plane; the
// cell of v is floor((v + 32) / 64), kept in 64 bits so parked positions far
// out stay defined. The ray queries that picking shares are declared in
// world/instance.h (their stop table here) and live here too.
#pragma once

#include <cstdint>

constexpr double WORLD_CELL_SIZE = 64.0;
constexpr float STREAM_BASEPLATE_RADIUS = 192.0f;
constexpr float STREAM_NEAR_RADIUS = 96.0f;
constexpr double NEARBY_PHYSICS_BUDGET = 0.001;   // seconds per call
constexpr int NEARBY_PHYSICS_CHANGES = 16;        // body changes per call
constexpr int NEARBY_PHYSICS_IDLE_CALLS = 16;     // calls skipped after a quiet pass
constexpr double STREAM_BODIES_BUDGET = 0.004;    // seconds of body streaming ...
constexpr double STREAM_BODIES_WINDOW = 0.012;    // ... in a window this long (one frame's calls share it)

int64_t world_cell_of(double v);                                      // floor((v + 32) / 64)
bool brick_footprint_nearest(int32_t index, int32_t entity, float x, float z, float *nx, float *nz); // false without entity
bool brick_near_point(int32_t index, int32_t entity, float x, float z, float radius); // footprint within radius
int64_t brick_cell_distance(int32_t index, int32_t entity, float x, float z); // Chebyshev cells to the nearest footprint point
void world_stream_focus(double out[3]);                               // pending spawn, else the character
int32_t world_stream_order(int32_t *out, int32_t max);                // physical bricks in the rings' order; count
// Every physical brick's body, nearest first, a budget's worth a frame: a call goes
// on where the last one stopped; nothing while the world build runs (it makes them),
// nor once a pass has gone over every brick, until a reset, a build or a brick more or less.
void world_stream_bodies();
bool world_stream_bodies_pending();                                   // a pass is still to go over every brick
bool world_stream_near_pending();                                     // the last pass left bricks of the near rings without a body
bool world_cell_bodies_pending();                                     // the focus cell's bricks have no body yet
// Per frame: a few body changes within 1 ms, until a walk over every brick finds
// each body as its flag wants it; then nothing, until a brick more or less or a
// body or flag the world changes (world_stream_bodies_changed).
void world_update_nearby_physics();
void world_stream_bodies_changed();                                   // a body dropped, or one kept may go: the upkeep looks again
void world_streaming_reset();                                         // world reset and spawn: cursor, idle count, cell, the budget's window
// ray_body_blocks for many bodies: one pass over the pool and one over the bricks
// fill the module's table, which then answers each body without a scan until the
// world changes (a pick fills it afresh).
void ray_stops_fill();
bool ray_stops_blocks(int32_t body);                                  // as ray_body_blocks, from the last fill
bool body_is_translucent(int32_t body);                               // the first entity of its assembly is below 0.999 opacity
