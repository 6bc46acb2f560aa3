// Stand-in for the renderer's GPU mesh contract until the renderer lands: the
// record and the upload and free operations the world model calls. Delete with it.
#pragma once

#include <cstdint>

#include "world/mesh.h"

struct GpuMesh {
    uint32_t vertex_array, position_buffer, normal_buffer, uv_buffer, colour_buffer, index_buffer;
    int64_t index_count;
    uint8_t has_uvs, has_colours;
    float radius;
    float min[3], max[3];
    uint8_t shape_kind;          // 1 sphere, 2 cylinder, 3 wedge, 0 other
    float *cpu_positions;        // 3 per vertex, or null
    uint32_t *cpu_indices;
    int64_t cpu_vertex_count;
    int64_t cpu_index_count;
};

bool render_mesh_upload_checked(const Mesh *mesh, GpuMesh *gpu);  // false: nothing uploads here
void render_mesh_free(GpuMesh *gpu);                              // zero the record
