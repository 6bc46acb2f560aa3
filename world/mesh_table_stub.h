// Stand-in for the world's mesh table until the brick mesh module lands: per
// downloaded asset id only its loading mark and its texture, which the mesh
// texture requests fill and bricks read. Delete with it.
#pragma once

#include <cstdint>

enum { MESH_TABLE_MAX = 1024 };

struct MeshTableEntry {
    int32_t asset_id;              // 0 free
    uint32_t texture;              // GL texture, 0 none yet
    uint8_t loading;               // a texture download is on its way
};

MeshTableEntry *mesh_table_find(int32_t asset_id);    // listed entry, or null
MeshTableEntry *mesh_table_add(int32_t asset_id);     // listed or new entry; null below 1 or when full
void mesh_table_clear();                              // textures deleted, table empty (world reset)
int32_t brick_mesh_texture(int32_t mesh_id);          // texture of a downloaded mesh, 0 none
void brick_request_mesh_texture(int32_t mesh_id);     // the mesh's own texture, once
