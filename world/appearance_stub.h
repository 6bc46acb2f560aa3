// Stand-in for brick meshes, appearance and decals until that module lands:
// the lookups and assignments the instance store, bodies and world build call.
// Delete with it.
#pragma once

#include <cstdint>

struct GpuMesh;

GpuMesh *brick_mesh_get(int32_t mesh_id);              // downloaded mesh: none here
void appearance_assign(int32_t object_id, int32_t asset_id, uint8_t flags, uint8_t textured,
                       int32_t t1, int32_t t2, int32_t t3); // ids onto the brick, or held until it arrives
void decal_placements_remove(int32_t object_id);      // decal placements of a removed brick: none here
void pending_appearance_apply(int32_t object_id);      // early decals: none here
bool brick_model_corners(int32_t index, double out[8][3]); // accessory or tool model box (avatar/accessory_bricks.cpp)
