// Brick meshes under a real context: a loaded mesh reaches its brick and is
// uploaded again under a new triangle budget, keeping the record bricks point
// at; a brick built after its appearance shows an already loaded mesh; a mesh
// texture is made with repeat wrapping and its opacity, and a texture reply
// nobody waits for makes no texture.
#include "platform/worker.h"
#include "world/brick_mesh.h"
#include "world/world_build.h"

#include "render/renderer.h"
#include "tests/support/fetch_recorder.h"
#include "tests/support/gl_context.h"
#include "tests/support/world_fixture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdio>
#include <string>

namespace {

void request_texture(int32_t, int) {}

struct BrickMeshGl : ::testing::Test {
    WorldFixture *w = nullptr;
    void SetUp() override
    {
        if (!test_gl_context_open()) GTEST_SKIP() << "no GL context";
        w = new WorldFixture(true);
        fetch_recorder_install();
        WorldCallbacks c = {};
        c.fetch = record_fetch;
        c.request_mesh_texture = request_texture;
        world_set_callbacks(&c);
        render_set_mesh_budget(0);
    }
    void TearDown() override
    {
        brick_mesh_cache_clear();
        appearance_clear();
        world_set_callbacks(nullptr);
        fetch_recorder_remove();
        render_set_mesh_budget(0);
        delete w;
    }
};

// A grid of n x n quads.
std::string grid_obj(int n)
{
    std::string text;
    char line[80];
    for (int j = 0; j <= n; j++)
        for (int i = 0; i <= n; i++) {
            snprintf(line, sizeof line, "v %d %d %d\n", i, (i * j) % 3, j);
            text += line;
        }
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            int a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 1, d = c + 1;
            snprintf(line, sizeof line, "f %d %d %d\nf %d %d %d\n", a, c, b, b, c, d);
            text += line;
        }
    return text;
}

std::string png(int w, int h, unsigned char alpha)
{
    std::string px;
    for (int i = 0; i < w * h; i++) px += {(char)200, (char)100, (char)50, (char)alpha};
    std::string out;
    stbi_write_png_to_func([](void *ctx, void *data, int size) { ((std::string *)ctx)->append((const char *)data, size); },
                           &out, w, h, 4, px.data(), w * 4);
    return out;
}

TEST_F(BrickMeshGl, LoadedMeshReachesItsBrickAndFollowsTheBudget)
{
    int32_t b = w->add_brick(70);
    w->store->bricks[b].collision_mode = 3;
    appearance_assign(70, 5, 0x03, 0, 0, 0, 0);
    ASSERT_EQ(g_fetches.size(), 1u);
    fetch_recorder_answer(g_fetches[0], grid_obj(40));   // 3200 triangles
    const BrickMeshCacheEntry *e = brick_mesh_entry(5);
    ASSERT_TRUE(e && e->loaded);
    const SceneEntity *ent = entity_get(w->pool, w->store->bricks[b].entity);
    EXPECT_EQ(ent->mesh, &e->render);
    EXPECT_EQ(e->render.index_count, 3200 * 3);
    float lo[3], hi[3];
    mesh_bounds(&e->cpu, lo, hi);
    EXPECT_NEAR(hi[0] - lo[0], 1.0f, 1e-5);   // the larger extent became 1
    EXPECT_NEAR(hi[1] - lo[1], 2.0f / 40, 1e-5);

    render_set_mesh_budget(400);
    brick_meshes_reupload();
    EXPECT_TRUE(e->loaded);
    EXPECT_EQ(ent->mesh, &e->render);           // the same record, uploaded again
    EXPECT_LE(e->render.index_count, 400 * 3 * 2);
    EXPECT_LT(e->render.index_count, 3200 * 3);
    EXPECT_EQ(e->cpu.index_count, 3200u * 3);   // the CPU copy keeps every triangle
    render_set_mesh_budget(0);
    brick_meshes_reupload();
    EXPECT_EQ(e->render.index_count, 3200 * 3);
}

// An appearance that comes before its brick, for a mesh already loaded: the
// brick is built showing that mesh, not its own shape.
TEST_F(BrickMeshGl, AMeshHeldForABrickNotYetBuiltShowsWhenItIsBuilt)
{
    int32_t first = w->add_brick(70);
    appearance_assign(70, 5, 0x03, 0, 0, 0, 0);
    ASSERT_EQ(g_fetches.size(), 1u);
    fetch_recorder_answer(g_fetches[0], grid_obj(4));
    const BrickMeshCacheEntry *e = brick_mesh_entry(5);
    ASSERT_TRUE(e && e->loaded);
    ASSERT_EQ(entity_get(w->pool, w->store->bricks[first].entity)->mesh, &e->render);

    appearance_assign(71, 5, 0x03, 0, 0, 0, 0);   // no brick 71 yet: held
    WorldBrickRecord r = {};
    r.object_id = 71;
    r.shape_byte = 0;
    r.anchored = 1;
    for (int k = 0; k < 3; k++) r.size[k] = 2, r.colour[k] = 1;
    r.opacity = 1;
    int32_t built = world_brick_from_record(&r, -1, false);
    ASSERT_GE(built, 0);
    EXPECT_EQ(w->store->bricks[built].mesh_id, 5);
    EXPECT_EQ(entity_get(w->pool, w->store->bricks[built].entity)->mesh, &e->render);
}

TEST_F(BrickMeshGl, MeshTextureRepeatsKnowsItsOpacityAndIsMadeOnce)
{
    int32_t b = w->add_brick(71);
    appearance_assign(71, 6, 0, 1, 0, 0, 0);
    const std::string see_through = png(4, 4, 100), solid = png(4, 4, 255);
    brick_mesh_texture_loaded("u", (const unsigned char *)see_through.data(), see_through.size(),
                              brick_mesh_texture_tag(6));
    worker_drain();   // decoded on the worker
    const BrickMeshCacheEntry *e = brick_mesh_entry(6);
    ASSERT_TRUE(e && e->texture_ready);
    EXPECT_FALSE(e->texture_opaque);
    uint32_t first = e->texture;
    GLint ws = 0, wt = 0;
    glBindTexture(GL_TEXTURE_2D, first);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &ws);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wt);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(ws, GL_REPEAT);
    EXPECT_EQ(wt, GL_REPEAT);
    const SceneEntity *ent = entity_get(w->pool, w->store->bricks[b].entity);
    EXPECT_EQ(ent->texture, (int32_t)first);   // the brick is textured from its mesh
    EXPECT_EQ(ent->texture_mode, 5);
    EXPECT_EQ(ent->texture_transparent, 1);

    // A second reply, which no download of the entry waits for, changes nothing.
    brick_mesh_texture_loaded("u", (const unsigned char *)solid.data(), solid.size(), brick_mesh_texture_tag(6));
    worker_drain();
    EXPECT_FALSE(e->texture_opaque);
    EXPECT_EQ(e->texture, first);
    EXPECT_EQ(ent->texture, (int32_t)first);
    EXPECT_EQ(ent->texture_transparent, 1);
    brick_mesh_cache_clear();
    EXPECT_FALSE(glIsTexture(first));
}

}  // namespace
