// World set-up shared by the benchmarks: the world model told that the game is
// online, the way the game's own start-up answers it, a physical brick added to
// the bound world, and the OBJ text of a bumpy grid for the mesh benchmarks.
#pragma once

#include <cstdint>
#include <string>

struct EntityPool;

void bench_world_online();   // the world's "online" answer set, its other calls up kept
// A physical box brick at (x, y, z) of that size in the bound world, with its entity
// from pool and its body made; its brick index.
int32_t bench_world_add_brick(EntityPool *pool, int32_t id, double x, double y, double z, float sx, float sy, float sz,
                              bool anchored);
std::string bench_grid_obj(int quads); // quads x quads quads (2 quads^2 triangles), no normals or uvs
