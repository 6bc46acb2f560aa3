// Stand-in for brick meshes and decals until that module lands: no downloaded
// meshes and no decal placements. Delete with it.
#include "world/appearance_stub.h"


GpuMesh *brick_mesh_get(int32_t mesh_id) { return nullptr; }
void decal_placements_remove(int32_t object_id) {}
void pending_appearance_apply(int32_t object_id) {}
