// Stand-in for the world's mesh table (see mesh_table_stub.h). Delete with it.
#include "world/mesh_table_stub.h"

#include "render/texture.h"
#include "world/instance.h"

#include <cstring>

// Keeps a texture name and a loading mark per asset id in a fixed array, filled front to back and
// searched from the start. Entries are not removed singly, so a returned pointer keeps its entry
// until mesh_table_clear zeroes the array.
static struct {
    MeshTableEntry entries[MESH_TABLE_MAX];
    int32_t count;
} g_meshes;

MeshTableEntry *mesh_table_find(int32_t asset_id)
{
    if (asset_id < 1) return nullptr;
    for (int32_t i = 0; i < g_meshes.count; i++)
        if (g_meshes.entries[i].asset_id == asset_id) return &g_meshes.entries[i];
    return nullptr;
}

MeshTableEntry *mesh_table_add(int32_t asset_id)
{
    if (MeshTableEntry *e = mesh_table_find(asset_id)) return e;
    if (asset_id < 1 || g_meshes.count >= MESH_TABLE_MAX) return nullptr;
    MeshTableEntry *e = &g_meshes.entries[g_meshes.count++];
    *e = {asset_id, 0, 0};
    return e;
}

void mesh_table_clear()
{
    // The textures go first, because the memset below wipes the names that texture_delete needs.
    for (int32_t i = 0; i < g_meshes.count; i++) texture_delete(&g_meshes.entries[i].texture);
    std::memset(&g_meshes, 0, sizeof g_meshes);
}

int32_t brick_mesh_texture(int32_t mesh_id)
{
    const MeshTableEntry *e = mesh_table_find(mesh_id);
    return e ? (int32_t)e->texture : 0;
}

void brick_request_mesh_texture(int32_t mesh_id)
{
    if (const WorldCallbacks *c = world_callbacks(); c->request_mesh_texture) c->request_mesh_texture(mesh_id, 0);
}
