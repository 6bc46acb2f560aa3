// The world's door to the GPU without a renderer: the stand-ins fail uploads,
// make no textures, still zero a deleted name and let no mesh be built;
// registered answers are the ones the world calls, and a primitive mesh that fails to upload frees the
// ones uploaded before it and leaves the set unbuilt.
#include "world/gpu.h"

#include "world/instance.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Calls { int uploads, frees, fail_at; };
Calls g_calls;

bool upload(const Mesh *, GpuMesh *g)
{
    std::memset(g, 0, sizeof *g);
    if (++g_calls.uploads >= g_calls.fail_at) return false;   // from fail_at on
    g->index_count = 3;
    return true;
}
bool upload_prepared(const Mesh *, const Mesh *, GpuMesh *, GpuMesh *g) { return upload(nullptr, g); }
int32_t budget() { return 0; }
void mesh_free(GpuMesh *g) { g_calls.frees++, std::memset(g, 0, sizeof *g); }
uint32_t texture(const unsigned char *, int, int, int) { return 7; }
uint32_t clamped(const unsigned char *, int, int) { return 8; }
void setting(uint32_t) {}
void forget(uint32_t *id) { *id = 0; }

struct WorldGpuDoor : ::testing::Test {
    WorldGpu saved = *world_gpu();
    bool ready = world_gpu_ready();
    void SetUp() override { g_calls = {}; }
    void TearDown() override { world_set_gpu(ready ? &saved : nullptr); }
};

TEST_F(WorldGpuDoor, StandInsUploadNothing)
{
    world_set_gpu(nullptr);
    const WorldGpu *gpu = world_gpu();
    GpuMesh g;
    std::memset(&g, 0, sizeof g);
    EXPECT_FALSE(gpu->mesh_upload_checked(nullptr, &g));
    EXPECT_FALSE(gpu->mesh_upload_lod(nullptr, &g));
    EXPECT_FALSE(gpu->mesh_upload_prepared(nullptr, nullptr, nullptr, &g));
    EXPECT_EQ(gpu->mesh_budget(), 0);
    gpu->mesh_free(&g);
    const unsigned char px[4] = {1, 2, 3, 4};
    EXPECT_EQ(gpu->texture_from_pixels(px, 1, 1, 4), 0u);
    EXPECT_EQ(gpu->texture_atlas(px, 1, 1, 4), 0u);
    EXPECT_EQ(gpu->texture_linear_clamped(px, 1, 1), 0u);
    gpu->texture_trilinear_aniso(5);
    gpu->texture_repeat(5);
    uint32_t name = 5;
    gpu->texture_delete(&name);
    EXPECT_EQ(name, 0u);

    EXPECT_FALSE(world_gpu_ready());   // nothing to upload to: no meshes are built
    EXPECT_EQ(primitive_mesh_get(0), nullptr);
}

TEST_F(WorldGpuDoor, FailedPrimitiveUploadFreesTheOnesBefore)
{
    const WorldGpu fake = {upload, upload, upload_prepared, budget, mesh_free, texture, texture, clamped, setting, setting, forget};
    world_set_gpu(&fake);
    EXPECT_EQ(world_gpu()->texture_from_pixels(nullptr, 1, 1, 4), 7u);   // the registered answer is the one called
    EXPECT_TRUE(world_gpu_ready());
    g_calls.fail_at = 3;   // box and sphere upload, the cylinder fails (and every later upload)
    EXPECT_FALSE(primitive_meshes_build());
    EXPECT_EQ(g_calls.uploads, 3);
    EXPECT_EQ(g_calls.frees, 3);   // the two uploaded and the failed one's record
    EXPECT_EQ(primitive_mesh_get(0), nullptr);   // still unbuilt: the next call tries again
    EXPECT_EQ(g_calls.uploads, 4);
    EXPECT_EQ(g_calls.frees, 4);
}

} // namespace
