// Stand-in for brick meshes and decals until that module lands: the lookups
// the instance store, bodies and world build call. Delete with it.
#pragma once

#include <cstdint>

struct GpuMesh;

GpuMesh *brick_mesh_get(int32_t mesh_id);              // downloaded mesh: none here
void decal_placements_remove(int32_t object_id);      // decal placements of a removed brick: none here
void pending_appearance_apply(int32_t object_id);      // early decals: none here
