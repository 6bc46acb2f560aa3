// What the world asks of the GPU: the record of an uploaded mesh (entities and
// the brick caches point at it), and the uploads, textures and frees of the
// primitive meshes, brick meshes and decals. The renderer answers: the game
// layer registers its answers (render_serve_world) at start-up, once the window
// and its GL context exist; tests that draw do so when their context opens.
// Until then every entry stands in doing nothing: uploads fail, textures are 0,
// and the world builds no meshes (world_gpu_ready).
#pragma once

#include <cstdint>

struct Mesh;

struct GpuMesh {
    uint32_t vao, position_buffer, normal_buffer, uv_buffer, colour_buffer, index_buffer;
    int64_t index_count;
    uint8_t has_uvs, has_colours;
    float radius;
    float min[3], max[3];
    uint8_t shape_kind;          // 1 sphere, 2 cylinder, 3 wedge, 0 other
    float *cpu_positions;
    uint32_t *cpu_indices;
    int64_t cpu_vertex_count, cpu_index_count;
};

struct WorldGpu {
    bool (*mesh_upload_checked)(const Mesh *mesh, GpuMesh *g);  // needs vertices and indices; false when refused
    bool (*mesh_upload_lod)(const Mesh *mesh, GpuMesh *g);      // decimated under the triangle budget
    bool (*mesh_upload_prepared)(const Mesh *full, const Mesh *lod, GpuMesh *keep, GpuMesh *g); // a level of detail
                                                                // made beforehand, keep's bounds and CPU copy moved in
    int32_t (*mesh_budget)();                                   // the triangle budget in effect (0 none)
    void (*mesh_free)(GpuMesh *g);                              // zeroes the record
    uint32_t (*texture_from_pixels)(const unsigned char *pixels, int w, int h, int channels); // mipmapped, repeat; 0 on failure
    uint32_t (*texture_atlas)(const unsigned char *pixels, int w, int h, int channels);       // within the atlas limit; 0 on failure
    uint32_t (*texture_linear_clamped)(const unsigned char *rgba, int w, int h);            // no mipmaps; 0 on failure
    void (*texture_trilinear_aniso)(uint32_t id);
    void (*texture_repeat)(uint32_t id);
    void (*texture_delete)(uint32_t *id);                       // deletes and zeroes the name (0 ignored)
};

// The CPU side of an uploaded mesh, on any thread (no GL)
void render_mesh_bounds(GpuMesh *g, const float *positions, int64_t n);   // box and radius about the origin
void render_mesh_keep_cpu_copy(GpuMesh *g, const Mesh *mesh);             // positions and indices copied (none without memory)

void world_set_gpu(const WorldGpu *gpu);   // copied, every entry set; null restores the stand-ins
const WorldGpu *world_gpu();               // never null, every entry set
bool world_gpu_ready();                    // the renderer's answers are registered: meshes can be uploaded
