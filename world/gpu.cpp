// The world's door to the GPU: the answers registered from above, or stand-ins
// that do nothing until they are (a world without a renderer uploads nothing).
#include "world/gpu.h"

static bool no_upload(const Mesh *, GpuMesh *) { return false; }
static void no_mesh_free(GpuMesh *) {}
static uint32_t no_texture(const unsigned char *, int, int, int) { return 0; }
static uint32_t no_clamped_texture(const unsigned char *, int, int) { return 0; }
static void no_texture_setting(uint32_t) {}
static void forget_texture(uint32_t *id) { *id = 0; }

static const WorldGpu kStandIns = {
    no_upload, no_upload, no_mesh_free, no_texture, no_texture, no_clamped_texture,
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
    g_gpu.calls = gpu ? *gpu : kStandIns;
    g_gpu.ready = gpu != nullptr;
}

const WorldGpu *world_gpu() { return &g_gpu.calls; }

bool world_gpu_ready() { return g_gpu.ready; }
