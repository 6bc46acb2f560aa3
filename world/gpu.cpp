// The world's door to the GPU: the answers registered from above, or stand-ins
// that do nothing until they are (a world without a renderer uploads nothing).
#include "world/gpu.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "world/mesh.h"

static bool no_upload(const Mesh *, GpuMesh *) { return false; }
static bool no_prepared_upload(const Mesh *, const Mesh *, GpuMesh *, GpuMesh *) { return false; }
static int32_t no_budget() { return 0; }
static void no_mesh_free(GpuMesh *) {}
static uint32_t no_texture(const unsigned char *, int, int, int) { return 0; }
static uint32_t no_clamped_texture(const unsigned char *, int, int) { return 0; }
static void no_texture_setting(uint32_t) {}
static void forget_texture(uint32_t *id) { *id = 0; }

static const WorldGpu kStandIns = {
    no_upload, no_upload, no_prepared_upload, no_budget, no_mesh_free, no_texture, no_texture, no_clamped_texture,
    no_texture_setting, no_texture_setting, forget_texture,
};

// The answers registered from above (every entry set), else the stand-ins, and
// whether they are the renderer's.
static struct {
    WorldGpu calls;
    bool ready;
} g_gpu = {kStandIns, false};

void world_set_gpu(const WorldGpu *gpu)
{
    // The table is copied, so the caller's record need not outlive the call.
    g_gpu.calls = gpu ? *gpu : kStandIns;
    g_gpu.ready = gpu != nullptr;
}

const WorldGpu *world_gpu() { return &g_gpu.calls; }

bool world_gpu_ready() { return g_gpu.ready; }

void render_mesh_bounds(GpuMesh *g, const float *p, int64_t n)
{
    float r2 = 0;
    for (int a = 0; a < 3; a++) {
        // The box starts inside out so that the first vertex sets both ends. With no vertices it
        // stays that way, with radius 0.
        g->min[a] = 1e30f;
        g->max[a] = -1e30f;
    }
    for (int64_t i = 0; p && i < n; i++) {
        const float *v = p + i * 3;
        for (int a = 0; a < 3; a++) {
            if (v[a] < g->min[a]) g->min[a] = v[a];
            if (v[a] > g->max[a]) g->max[a] = v[a];
        }
        // Squared lengths are compared and one root is taken at the end: a farthest vertex (3, 4,
        // 0) gives 25, then radius 5.
        float d = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        if (d > r2) r2 = d;
    }
    g->radius = std::sqrt(r2);
}

void render_mesh_keep_cpu_copy(GpuMesh *g, const Mesh *mesh)
{
    // The former copy is freed first, so a new record must be zeroed before its first call.
    std::free(g->cpu_positions);
    std::free(g->cpu_indices);
    g->cpu_positions = nullptr;
    g->cpu_indices = nullptr;
    g->cpu_vertex_count = g->cpu_index_count = 0;
    if (!mesh || !mesh->positions || !mesh->indices || !mesh->vertex_count || !mesh->index_count) return;
    g->cpu_positions = (float *)std::malloc(mesh->vertex_count * 12);
    g->cpu_indices = (uint32_t *)std::malloc(mesh->index_count * 4);
    // Either both copies exist or neither does; freeing the null one of the two is harmless.
    if (!g->cpu_positions || !g->cpu_indices) {
        std::free(g->cpu_positions);
        std::free(g->cpu_indices);
        g->cpu_positions = nullptr;
        g->cpu_indices = nullptr;
        return;
    }
    std::memcpy(g->cpu_positions, mesh->positions, mesh->vertex_count * 12);
    std::memcpy(g->cpu_indices, mesh->indices, mesh->index_count * 4);
    g->cpu_vertex_count = (int64_t)mesh->vertex_count;
    g->cpu_index_count = (int64_t)mesh->index_count;
}
