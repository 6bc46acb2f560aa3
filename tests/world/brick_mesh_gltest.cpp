// Brick meshes under a real context: a loaded mesh (read on the worker) reaches
// its brick and draws what the synchronous path drew; a new triangle budget makes
// it again on the worker and swaps it in the record bricks point at; work that
// finishes after a reset is dropped; a brick built after its appearance shows an
// already loaded mesh; a mesh texture is made with repeat wrapping and its
// opacity, and a texture reply nobody waits for makes no texture.
#include "platform/worker.h"
#include "world/brick_mesh.h"
#include "world/world_build.h"
#include "world/mesh.h"

#include "render/renderer.h"
#include "tests/support/fetch_recorder.h"
#include "tests/support/gl_context.h"
#include "tests/support/test_obj.h"
#include "tests/support/world_fixture.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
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

// The download arrives; what the worker makes of it is finished later (worker_drain).
void deliver(const RecordedFetch &f, const std::string &body)
{
    f.cb(f.url.c_str(), (const unsigned char *)body.data(), body.size(), (void *)f.tag);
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
    deliver(g_fetches[0], test_grid_obj(40));   // 3200 triangles
    const BrickMeshCacheEntry *e = brick_mesh_entry(5);
    ASSERT_TRUE(e && !e->loaded && e->in_flight) << "read on the worker";
    worker_drain();
    ASSERT_TRUE(e->loaded);
    EXPECT_FALSE(e->in_flight);
    const SceneEntity *ent = entity_get(w->pool, w->store->bricks[b].entity);
    EXPECT_EQ(ent->mesh, &e->render);
    EXPECT_EQ(e->render.index_count, 3200 * 3);
    float lo[3], hi[3];
    mesh_bounds(&e->cpu, lo, hi);
    EXPECT_NEAR(hi[0] - lo[0], 1.0f, 1e-5);   // the larger extent became 1
    EXPECT_NEAR(hi[1] - lo[1], 2.0f / 40, 1e-5);

    render_set_mesh_budget(400);
    brick_meshes_reupload();
    worker_drain();
    EXPECT_TRUE(e->loaded);
    EXPECT_EQ(ent->mesh, &e->render);           // the same record, uploaded again
    EXPECT_LE(e->render.index_count, 400 * 3 * 2);
    EXPECT_LT(e->render.index_count, 3200 * 3);
    EXPECT_EQ(e->cpu.index_count, 3200u * 3);   // the CPU copy keeps every triangle
    render_set_mesh_budget(0);
    brick_meshes_reupload();
    worker_drain();
    EXPECT_EQ(e->render.index_count, 3200 * 3);
}

// The triangles a mesh draws: each triangle's corner positions read back from
// its buffers, the set sorted (so two uploads compare whatever their vertex order).
std::vector<std::array<float, 9>> drawn_triangles(const GpuMesh &g)
{
    GLint bytes = 0;
    glBindBuffer(GL_COPY_READ_BUFFER, g.position_buffer);
    glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &bytes);
    std::vector<float> pos((size_t)bytes / 4);
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, bytes, pos.data());
    std::vector<uint32_t> idx((size_t)g.index_count);
    glBindBuffer(GL_COPY_READ_BUFFER, g.index_buffer);
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, (GLsizeiptr)idx.size() * 4, idx.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    std::vector<std::array<float, 9>> tris;
    for (size_t t = 0; t + 2 < idx.size(); t += 3) {
        std::array<float, 9> c;
        for (int k = 0; k < 3; k++)
            for (int a = 0; a < 3; a++) c[k * 3 + a] = idx[t + k] * 3 + a < pos.size() ? pos[idx[t + k] * 3 + a] : NAN;
        tris.push_back(c);
    }
    std::sort(tris.begin(), tris.end());
    return tris;
}

// What the synchronous path draws for the text under the budget in effect: parsed,
// normalised and uploaded under the budget in one call.
GpuMesh sync_upload(const std::string &text)
{
    Mesh m = {};
    GpuMesh g = {};
    EXPECT_TRUE(obj_parse(text.data(), text.size(), &m));
    EXPECT_TRUE(mesh_normalise(&m));
    EXPECT_TRUE(render_mesh_upload_lod(&m, &g));
    mesh_free(&m);
    return g;
}

void expect_same_drawing(const GpuMesh &got, const GpuMesh &want, const char *what)
{
    EXPECT_EQ(got.index_count, want.index_count) << what;
    EXPECT_EQ(got.radius, want.radius) << what;
    for (int a = 0; a < 3; a++) {
        EXPECT_EQ(got.min[a], want.min[a]) << what;
        EXPECT_EQ(got.max[a], want.max[a]) << what;
    }
    EXPECT_EQ(got.cpu_index_count, want.cpu_index_count) << what;   // colliders keep the whole mesh
    EXPECT_EQ(got.cpu_vertex_count, want.cpu_vertex_count) << what;
    EXPECT_TRUE(drawn_triangles(got) == drawn_triangles(want)) << what;
}

// A mesh read on the worker draws what reading and uploading it at once drew,
// under no budget, a budget it meets and one that splits it.
TEST_F(BrickMeshGl, MeshReadOnTheWorkerDrawsWhatTheSynchronousPathDrew)
{
    const std::string text = test_grid_obj(40);   // 3200 triangles
    for (int32_t budget : {0, 1500, 400}) {
        brick_mesh_cache_clear();
        g_fetches.clear();
        render_set_mesh_budget(budget);
        brick_mesh_get(5);
        ASSERT_EQ(g_fetches.size(), 1u);
        fetch_recorder_answer(g_fetches[0], text);
        worker_drain();
        const BrickMeshCacheEntry *e = brick_mesh_entry(5);
        ASSERT_TRUE(e && e->loaded) << budget;
        GpuMesh want = sync_upload(text);
        std::string what = "budget " + std::to_string(budget);
        expect_same_drawing(e->render, want, what.c_str());
        if (budget == 400) EXPECT_LT(e->render.index_count, 3200 * 3);
        render_mesh_free(&want);
    }
}

// A budget change makes each mesh again on the worker: the old level stays drawn,
// in the record bricks point at, until the new one is swapped in; a second change
// while the first is being made ends on the newest budget.
TEST_F(BrickMeshGl, BudgetChangeSwapsEachMeshWhenItsLevelIsReady)
{
    int32_t b = w->add_brick(70);
    appearance_assign(70, 5, 0x03, 0, 0, 0, 0);
    const std::string text = test_grid_obj(40);
    fetch_recorder_answer(g_fetches[0], text);
    worker_drain();
    const BrickMeshCacheEntry *e = brick_mesh_entry(5);
    ASSERT_TRUE(e && e->loaded);
    const SceneEntity *ent = entity_get(w->pool, w->store->bricks[b].entity);
    uint32_t old_vao = e->render.vao;

    render_set_mesh_budget(400);
    brick_meshes_reupload();
    EXPECT_TRUE(e->lod_busy);
    EXPECT_EQ(e->render.vao, old_vao) << "the old level is drawn meanwhile";
    EXPECT_EQ(e->render.index_count, 3200 * 3);
    brick_meshes_reupload();   // asked again while busy: still one job
    worker_drain();
    EXPECT_FALSE(e->lod_busy);
    EXPECT_EQ(ent->mesh, &e->render);
    GpuMesh want = sync_upload(text);
    expect_same_drawing(e->render, want, "budget 400");
    render_mesh_free(&want);
    EXPECT_EQ(e->cpu.index_count, 3200u * 3);

    render_set_mesh_budget(1500);
    brick_meshes_reupload();
    render_set_mesh_budget(0);   // changed again before the first is ready
    brick_meshes_reupload();
    worker_drain();
    EXPECT_FALSE(e->lod_busy);
    EXPECT_EQ(e->render.index_count, 3200 * 3);
    EXPECT_EQ(ent->mesh, &e->render);

    // A budget changed while the download is read: the mesh is made again for it.
    brick_mesh_cache_clear();
    g_fetches.clear();
    brick_mesh_get(6);
    deliver(g_fetches[0], text);
    render_set_mesh_budget(400);
    worker_drain();
    e = brick_mesh_entry(6);
    ASSERT_TRUE(e && e->loaded);
    want = sync_upload(text);
    expect_same_drawing(e->render, want, "budget changed while read");
    render_mesh_free(&want);
}

// Results the worker finishes after a reset belong to no entry, even one for the
// same id at the same index: a read mesh and a level of detail are both dropped.
TEST_F(BrickMeshGl, WorkFinishedAfterAResetIsDropped)
{
    const std::string text = test_grid_obj(20);
    brick_mesh_get(5);
    deliver(g_fetches[0], text);   // being read
    brick_mesh_cache_clear();
    brick_mesh_get(5);
    ASSERT_EQ(g_fetches.size(), 2u);
    worker_drain();
    const BrickMeshCacheEntry *e = brick_mesh_entry(5);
    EXPECT_FALSE(e->loaded);
    EXPECT_TRUE(e->in_flight) << "still waiting for its own download";
    EXPECT_EQ(e->render.vao, 0u);
    EXPECT_EQ(g_fetches.size(), 2u);

    fetch_recorder_answer(g_fetches[1], text);
    ASSERT_TRUE(e->loaded);
    render_set_mesh_budget(100);
    brick_meshes_reupload();   // being made again
    ASSERT_TRUE(e->lod_busy);
    brick_mesh_cache_clear();
    brick_mesh_get(5);
    worker_drain();
    e = brick_mesh_entry(5);
    EXPECT_FALSE(e->loaded);
    EXPECT_FALSE(e->lod_busy);
    EXPECT_EQ(e->cpu.vertex_count, 0u);
    EXPECT_EQ(e->render.vao, 0u);
}

// An appearance that comes before its brick, for a mesh already loaded: the
// brick is built showing that mesh, not its own shape.
TEST_F(BrickMeshGl, AMeshHeldForABrickNotYetBuiltShowsWhenItIsBuilt)
{
    int32_t first = w->add_brick(70);
    appearance_assign(70, 5, 0x03, 0, 0, 0, 0);
    ASSERT_EQ(g_fetches.size(), 1u);
    fetch_recorder_answer(g_fetches[0], test_grid_obj(4));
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
