// Brick meshes, appearance and decals without GL: mesh normalisation, the
// download attempts and placeholders of a mesh (HTML pages, bad coordinates,
// the local site equal to the asset site), the downloads' tags (replies from
// before a reset dropped), the texture attempts, the retry rule for ids whose
// every address failed, decal repeats and face slots, appearances and decals
// that arrive before their brick, and what a mesh brick shows after its first
// frame (what changes it, and a failed decal asked for again when its wait is over).
#include "world/brick_mesh.h"

#include "platform/request_tag.h"
#include "platform/retry.h"
#include "tests/support/fetch_recorder.h"
#include "tests/support/shown_decals.h"
#include "tests/support/world_fixture.h"
#include "world/instance.h"
#include "world/world_lookups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *g_base = "http://cdn.test";
const char *g_local = "http://local.test";
std::vector<std::pair<int32_t, int>> g_texture_requests;
double g_clock;   // the retry rule's clock, seconds

double test_clock() { return g_clock; }

const char *base() { return g_base; }
const char *local() { return g_local; }
const char *service() { return "http://site.test"; }
void texture_request(int32_t id, int attempt) { g_texture_requests.push_back({id, attempt}); }

struct BrickMeshes : ::testing::Test {
    WorldFixture w;
    void SetUp() override
    {
        // Whatever an earlier test of the program left waiting (a mesh download
        // never answered) is gone before this one starts.
        brick_mesh_cache_clear();
        appearance_clear();
        g_base = "http://cdn.test";
        g_local = "http://local.test";
        g_texture_requests.clear();
        brick_mesh_cache_clear();   // whatever an earlier test of the program left asked for
        appearance_clear();
        g_clock = 100;
        retry_set_clock(test_clock);
        fetch_recorder_install();
        WorldCallbacks c = {};
        c.fetch = record_fetch;
        c.asset_base = base;
        c.local_site = local;
        c.decal_site = service;
        c.request_mesh_texture = texture_request;
        world_set_callbacks(&c);
    }
    void TearDown() override
    {
        brick_mesh_cache_clear();
        appearance_clear();
        world_set_callbacks(nullptr);
        fetch_recorder_remove();
        retry_set_clock(nullptr);
    }
    // Answers the newest request and gives the URL asked for next ("" none).
    std::string answer(const std::string &body)
    {
        size_t before = g_fetches.size();
        testing::internal::CaptureStderr();
        fetch_recorder_answer(g_fetches.back(), body);
        testing::internal::GetCapturedStderr();
        return g_fetches.size() > before ? g_fetches.back().url : "";
    }
};

TEST(MeshNormalise, FitsAUnitBoxKeepingProportions)
{
    Mesh m = {};
    ASSERT_TRUE(mesh_alloc(&m, 2, 0, false, false, false));
    const float pts[6] = {0, 0, 0, 10, 2, 4};
    std::memcpy(m.positions, pts, sizeof pts);
    ASSERT_TRUE(mesh_normalise(&m));
    float lo[3], hi[3];
    mesh_bounds(&m, lo, hi);
    const float want_lo[3] = {-0.5f, -0.1f, -0.2f}, want_hi[3] = {0.5f, 0.1f, 0.2f};
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(lo[k], want_lo[k], 1e-6) << k;
        EXPECT_NEAR(hi[k], want_hi[k], 1e-6) << k;
    }
    // A single point stays a point at the origin (scale 1 below 1e-6).
    const float one[6] = {3, 3, 3, 3, 3, 3};
    std::memcpy(m.positions, one, sizeof one);
    ASSERT_TRUE(mesh_normalise(&m));
    for (int i = 0; i < 6; i++) EXPECT_EQ(m.positions[i], 0.0f);
    // Coordinates at the float range stay finite; NaN and infinity fail.
    const float huge[6] = {-3e38f, 0, 0, 3e38f, 1, 1};
    std::memcpy(m.positions, huge, sizeof huge);
    ASSERT_TRUE(mesh_normalise(&m));
    for (int i = 0; i < 6; i++) EXPECT_TRUE(std::isfinite(m.positions[i])) << i;
    m.positions[4] = NAN;
    EXPECT_FALSE(mesh_normalise(&m));
    m.positions[4] = INFINITY;
    EXPECT_FALSE(mesh_normalise(&m));
    mesh_free(&m);
}

TEST_F(BrickMeshes, AddressesSkipTheLocalSiteWhenItIsTheAssetSite)
{
    struct Case { const char *local; int attempt; bool ok; const char *url; };
    const Case cases[] = {
        {"http://local.test", 0, true, "http://cdn.test/uploads/meshes/7.obj"},
        {"http://local.test", 1, true, "http://cdn.test/uploads/accessories/7.obj"},
        {"http://local.test", 2, true, "http://local.test/uploads/meshes/7.obj"},
        {"http://local.test", 3, true, "http://local.test/uploads/accessories/7.obj"},
        {"http://local.test", 4, false, ""},
        {"http://cdn.test", 2, false, ""},
        {"http://cdn.test", 3, false, ""},
    };
    for (const Case &c : cases) {
        g_local = c.local;
        char url[BRICK_MESH_URL_MAX] = "";
        EXPECT_EQ(brick_mesh_url(url, 7, c.attempt), c.ok) << c.local << " " << c.attempt;
        if (c.ok) EXPECT_STREQ(url, c.url);
    }
}

TEST_F(BrickMeshes, FailedMeshWalksItsAttemptsThenThePlaceholders)
{
    // Markup (also after a byte-order mark and blank lines), bad coordinates and
    // an empty reply all count as failures and move on.
    EXPECT_EQ(brick_mesh_get(7), nullptr);
    ASSERT_EQ(g_fetches.size(), 1u);
    EXPECT_EQ(g_fetches[0].url, "http://cdn.test/uploads/meshes/7.obj");
    EXPECT_EQ((void *)g_fetches[0].tag, brick_mesh_tag(7));
    EXPECT_EQ(request_tag_read(brick_mesh_tag(7)).kind, REQ_BRICK_MESH);
    EXPECT_TRUE(brick_mesh_entry(7)->in_flight);
    EXPECT_EQ(brick_mesh_get(7), nullptr);
    EXPECT_EQ(g_fetches.size(), 1u);   // on its way: no second download
    EXPECT_EQ(answer("<html>404</html>"), "http://cdn.test/uploads/accessories/7.obj");
    EXPECT_EQ(brick_mesh_entry(7)->attempt, 1);
    EXPECT_EQ(answer("\xEF\xBB\xBF\r\n  \n<!DOCTYPE html>"), "http://local.test/uploads/meshes/7.obj");
    EXPECT_EQ(answer("v nan 0 0\nv 1 1 1\nv 0 1 0\nf 1 2 3\n"), "http://local.test/uploads/accessories/7.obj");
    EXPECT_EQ(answer(""), "http://cdn.test/assets/deleted.obj");
    EXPECT_EQ(answer("<html>"), "assets/deleted.obj");
    for (const RecordedFetch &f : g_fetches) EXPECT_EQ((void *)f.tag, brick_mesh_tag(7)) << f.url;   // one entry, one tag
    EXPECT_EQ(answer(""), "");
    EXPECT_TRUE(brick_mesh_entry(7)->failed);
    EXPECT_FALSE(brick_mesh_entry(7)->in_flight);
    EXPECT_EQ(brick_mesh_get(7), nullptr);
    EXPECT_EQ(g_fetches.size(), 6u);   // a failed id is not asked for again

    // With the local site equal to the asset site, attempt 1 goes straight to the placeholder.
    g_local = g_base;
    brick_mesh_get(8);
    EXPECT_EQ(answer(""), "http://cdn.test/uploads/accessories/8.obj");
    EXPECT_EQ(answer(""), "http://cdn.test/assets/deleted.obj");
    EXPECT_EQ(answer(""), "assets/deleted.obj");
}

TEST_F(BrickMeshes, NonPositiveIdsRequestNothingAndEveryOtherIdHasATagOfItsOwn)
{
    for (int32_t id : {0, -3}) {
        EXPECT_EQ(brick_mesh_get(id), nullptr) << id;
        EXPECT_EQ(decal_texture_get(id), 0) << id;
    }
    EXPECT_TRUE(g_fetches.empty());
    EXPECT_EQ(brick_mesh_tag(5), nullptr);   // not in the cache
    // Ids past 30 bits are asked for like any other (the tag names the entry, not the id).
    brick_mesh_get(0x40000000);
    brick_mesh_get(0x7FFFFFFF);
    decal_texture_get(0x7FFFFFFF);
    ASSERT_EQ(g_fetches.size(), 3u);
    EXPECT_EQ(g_fetches[1].url, "http://cdn.test/uploads/meshes/2147483647.obj");
    EXPECT_EQ(g_fetches[2].url, "http://site.test/uploads/decals/2147483647.png");
    EXPECT_NE(g_fetches[0].tag, g_fetches[1].tag);
    EXPECT_EQ(request_tag_read((void *)g_fetches[2].tag).kind, REQ_DECAL);
    EXPECT_NE(brick_mesh_tag(0x7FFFFFFF), brick_mesh_texture_tag(0x7FFFFFFF));
}

// A reply that comes back after the world was reset belongs to no entry, even
// when the new place's entry for the same id sits at the same index.
TEST_F(BrickMeshes, RepliesFromBeforeAResetAreDropped)
{
    brick_mesh_get(7);
    decal_texture_get(31);
    ASSERT_EQ(g_fetches.size(), 2u);
    RecordedFetch old_mesh = g_fetches[0], old_decal = g_fetches[1];
    brick_mesh_cache_clear();
    appearance_clear();
    brick_mesh_get(7);
    decal_texture_get(31);
    ASSERT_EQ(g_fetches.size(), 4u);
    EXPECT_NE(g_fetches[2].tag, old_mesh.tag);
    EXPECT_NE(g_fetches[3].tag, old_decal.tag);
    testing::internal::CaptureStderr();
    fetch_recorder_answer(old_mesh, "");
    fetch_recorder_answer(old_decal, "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_fetches.size(), 4u) << "a stale failure walks no fallback";
    EXPECT_TRUE(brick_mesh_entry(7)->in_flight);
    EXPECT_EQ(brick_mesh_entry(7)->attempt, 0);
    EXPECT_TRUE(decal_entry(31)->in_flight);
    // The current request's failure still moves on.
    EXPECT_EQ(answer(""), "http://site.test/assets/images/deleted.png");
    // A texture reply for the mesh of the old place is dropped as well.
    void *old_texture = brick_mesh_texture_tag(7);
    brick_mesh_cache_clear();
    int32_t b = w.add_brick(40);
    appearance_assign(40, 7, 0, 1, 0, 0, 0);
    ASSERT_EQ(w.store->bricks[b].mesh_id, 7);
    ASSERT_EQ(g_texture_requests.size(), 1u);
    brick_mesh_texture_loaded("u", nullptr, 0, old_texture);
    EXPECT_TRUE(brick_mesh_entry(7)->texture_in_flight);
    EXPECT_EQ(g_texture_requests.size(), 1u);
}

// Fails every address and placeholder of mesh 7 ("" is a failed download).
static void fail_mesh_round()
{
    testing::internal::CaptureStderr();
    while (brick_mesh_entry(7)->in_flight) fetch_recorder_answer(g_fetches.back(), "");
    testing::internal::GetCapturedStderr();
}

// An id whose every address and placeholder failed is asked for again when
// something wants it, after 1 s, then 2, 4 ... up to 60 s; after 8 failed
// rounds never again. Asking meanwhile (every frame) downloads nothing.
TEST_F(BrickMeshes, AFailedIdIsAskedForAgainOnlyAfterTheRetryRulesWait)
{
    brick_mesh_get(7);
    fail_mesh_round();
    ASSERT_TRUE(brick_mesh_entry(7)->failed);
    size_t round = g_fetches.size();
    for (int failures = 1; failures < RETRY_MAX_TRIES; failures++) {
        double wait = retry_delay_seconds(failures);
        EXPECT_DOUBLE_EQ(wait, failures <= 6 ? (double)(1 << (failures - 1)) : 60.0);
        size_t before = g_fetches.size();
        g_clock += wait - 0.01;
        for (int frame = 0; frame < 5; frame++) brick_mesh_get(7);
        EXPECT_EQ(g_fetches.size(), before) << "too early after " << failures;
        g_clock += 0.01;
        brick_mesh_get(7);
        ASSERT_EQ(g_fetches.size(), before + 1) << failures;
        EXPECT_EQ(g_fetches.back().url, "http://cdn.test/uploads/meshes/7.obj");   // the first address again
        fail_mesh_round();
        EXPECT_EQ(g_fetches.size() - before, round);
    }
    size_t before = g_fetches.size();
    g_clock += 3600;
    brick_mesh_get(7);
    EXPECT_EQ(g_fetches.size(), before) << "given up after 8 rounds";

    // A decal: the same rule.
    decal_texture_get(31);
    testing::internal::CaptureStderr();
    fetch_recorder_answer(g_fetches.back(), "<html>404</html>");
    fetch_recorder_answer(g_fetches.back(), "<html>404</html>");
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(decal_entry(31)->failed);
    before = g_fetches.size();
    g_clock += 0.5;
    decal_texture_get(31);
    EXPECT_EQ(g_fetches.size(), before);
    g_clock += 0.5;
    decal_texture_get(31);
    ASSERT_EQ(g_fetches.size(), before + 1);
    EXPECT_EQ(g_fetches.back().url, "http://site.test/uploads/decals/31.png");
    EXPECT_TRUE(decal_entry(31)->in_flight);
}

TEST_F(BrickMeshes, MeshTextureRetriesToAttemptThreeForATexturedBrick)
{
    int32_t b = w.add_brick(40);
    appearance_assign(40, 9, 0, 1, 0, 0, 0);
    EXPECT_EQ(w.store->bricks[b].mesh_id, 9);
    ASSERT_EQ(g_texture_requests.size(), 1u);
    EXPECT_EQ(g_texture_requests[0], std::make_pair(9, 0));
    appearance_assign(40, 9, 0, 1, 0, 0, 0);
    EXPECT_EQ(g_texture_requests.size(), 1u);   // in flight: once
    // Replies that are no PNG move on to the next address, up to attempt 3.
    const std::string not_png = "<html>not found</html>";
    testing::internal::CaptureStderr();
    for (int attempt = 0; attempt < 4; attempt++)
        brick_mesh_texture_loaded("u", (const unsigned char *)not_png.data(), not_png.size(), brick_mesh_texture_tag(9));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_texture_requests.size(), 4u);
    for (int a = 1; a < 4; a++) EXPECT_EQ(g_texture_requests[a], std::make_pair(9, a));
    EXPECT_TRUE(brick_mesh_entry(9)->texture_failed);
    brick_mesh_texture_loaded("u", (const unsigned char *)not_png.data(), not_png.size(), brick_mesh_texture_tag(9));
    EXPECT_EQ(g_texture_requests.size(), 4u);   // a reply nobody waits for moves nothing
    appearance_assign(40, 9, 0, 1, 0, 0, 0);
    EXPECT_EQ(g_texture_requests.size(), 4u);   // failed: not again yet
    g_clock += 1;
    appearance_assign(40, 9, 0, 1, 0, 0, 0);
    ASSERT_EQ(g_texture_requests.size(), 5u);   // the retry rule's first wait is over: from the first address
    EXPECT_EQ(g_texture_requests[4], std::make_pair(9, 0));

    // An untextured brick does not ask for its mesh's texture.
    w.add_brick(41);
    appearance_assign(41, 10, 0, 0, 0, 0, 0);
    EXPECT_EQ(g_texture_requests.size(), 5u);
}

TEST_F(BrickMeshes, AppearanceFlagsAndCollisionModes)
{
    struct Case { uint8_t flags; uint8_t accessory, tool, mode, textured; };
    const Case cases[] = {
        {0x03, 0, 0, 3, 1}, {0x05, 0, 0, 0, 1}, {0x3F, 0, 0, 0, 1}, {0x82, 1, 0, 2, 0}, {0x44, 0, 1, 4, 0},
    };
    int32_t id = 100;
    for (const Case &c : cases) {
        int32_t b = w.add_brick(++id);
        appearance_assign(id, 12, c.flags, 1, 3, 4, 5);
        const Brick &br = w.store->bricks[b];
        EXPECT_EQ(br.accessory, c.accessory) << (int)c.flags;
        EXPECT_EQ(br.tool, c.tool) << (int)c.flags;
        EXPECT_EQ(br.collision_mode, c.mode) << (int)c.flags;
        EXPECT_EQ(br.textured, c.textured) << (int)c.flags;
    }
    // An asset id of 0 is ignored unless it names a tool.
    int32_t b = w.add_brick(200);
    appearance_assign(200, 0, 0, 1, 0, 0, 0);
    EXPECT_EQ(w.store->bricks[b].mesh_id, 0);
    appearance_assign(200, 0, 0x40, 1, 6, 0, 0);
    EXPECT_EQ(w.store->bricks[b].tool, 1);
    EXPECT_EQ(w.store->bricks[b].texture_ids[0], 6);
}

TEST_F(BrickMeshes, DecalRepeatsAndFaceSlots)
{
    int32_t b = w.add_brick(50);
    struct Case { uint8_t face; float u, v; int slot; float want_u, want_v; };
    const Case cases[] = {
        {4, 0.01f, 100.0f, 5, 1.0f, 64.0f}, {5, 0.05f, 64.0f, 4, 0.05f, 64.0f}, {0, 2.0f, 3.0f, 0, 2.0f, 3.0f},
        {2, NAN, -1.0f, 2, 1.0f, 1.0f},     {9, 1.0f, 1.0f, 0, 1.0f, 1.0f},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(decal_face_slot(c.face), c.slot) << (int)c.face;
        decal_place(50, 77, 1, c.face, 0, 0, c.u, c.v);
        const DecalPlacement *p = decal_placement_find(50, c.face);
        ASSERT_NE(p, nullptr) << (int)c.face;
        EXPECT_FLOAT_EQ(p->repeat_u, c.want_u) << (int)c.face;
        EXPECT_FLOAT_EQ(p->repeat_v, c.want_v) << (int)c.face;
    }
    decal_place(50, 78, 0, 4, 0, 0, 1, 1);   // the same face again: the placement is reused
    EXPECT_EQ(decal_placement_find(50, 4)->decal_id, 78);
    // The image is not there yet: nothing shows on the entity.
    EXPECT_EQ(entity_get(w.pool, w.store->bricks[b].entity)->decal_faces, 0);
    world_remove_brick(50);
    EXPECT_EQ(decal_placement_find(50, 4), nullptr);
}

TEST_F(BrickMeshes, EarlyAppearanceAndDecalsApplyWhenTheBrickIsBuilt)
{
    appearance_assign(60, 12, 0x02, 1, 0, 21, 0);
    decal_place(60, 31, 1, 4, 0, 0, 0.01f, 2.0f);
    decal_place(60, 32, 0, 1, 0, 0, 1, 1);
    EXPECT_EQ(pending_decal_count(), 2);
    // The mesh and the images are requested before the brick is there.
    std::vector<std::string> urls;
    for (const RecordedFetch &f : g_fetches) urls.push_back(f.url);
    EXPECT_NE(std::find(urls.begin(), urls.end(), "http://cdn.test/uploads/meshes/12.obj"), urls.end());
    EXPECT_NE(std::find(urls.begin(), urls.end(), "http://site.test/uploads/decals/31.png"), urls.end());
    EXPECT_NE(std::find(urls.begin(), urls.end(), "http://site.test/uploads/decals/21.png"), urls.end());

    RecordSpec r;
    r.id = 60;
    std::vector<uint8_t> chunk = snapshot_chunk(1, {r});
    world_snapshot_start(chunk.data(), chunk.size());
    w.run_build();
    int32_t b = brick_index_of(60);
    ASSERT_GE(b, 0);
    const Brick &br = w.store->bricks[b];
    EXPECT_EQ(br.mesh_id, 12);
    EXPECT_EQ(br.collision_mode, 2);
    EXPECT_EQ(br.texture_ids[1], 21);
    EXPECT_EQ(pending_decal_count(), 0);
    ASSERT_NE(decal_placement_find(60, 4), nullptr);
    EXPECT_FLOAT_EQ(decal_placement_find(60, 4)->repeat_u, 1.0f);
    EXPECT_NE(decal_placement_find(60, 1), nullptr);
    int32_t t1, t2, t3, asset;
    uint8_t flags, textured;
    EXPECT_FALSE(net_take_pending_spawn_state(60, &asset, &flags, &textured, &t1, &t2, &t3));   // taken

    // A world reset drops what waits for bricks of the old place.
    appearance_assign(61, 12, 0, 1, 0, 0, 0);
    decal_place(61, 31, 1, 4, 0, 0, 1, 1);
    appearance_clear();
    EXPECT_EQ(pending_decal_count(), 0);
    EXPECT_FALSE(net_take_pending_spawn_state(61, &asset, &flags, &textured, &t1, &t2, &t3));
}

// What a mesh brick shows follows what changes after its first frame: a colour
// written over its texture (by a writer that marks the entity) shows white again
// at the next frame, an untextured mesh brick keeps the colour, and a new decal
// id shows the new picture at once.
TEST_F(BrickMeshes, AMeshBrickFollowsWhatChangesAfterItsFirstFrame)
{
    shown_decals_begin();
    const uint32_t first = shown_decal_load(21), second = shown_decal_load(22);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    int32_t textured = w.add_brick(70), plain = w.add_brick(71);
    appearance_assign(70, 12, 0, 1, 21, 0, 0);
    appearance_assign(71, 12, 0, 0, 0, 0, 0);
    SceneEntity *t = entity_get(w.pool, w.store->bricks[textured].entity);
    SceneEntity *p = entity_get(w.pool, w.store->bricks[plain].entity);
    bricks_apply_appearance();
    EXPECT_EQ(t->texture, (int32_t)first);
    EXPECT_EQ(t->texture_mode, 5);
    EXPECT_EQ(p->texture, 0);
    for (int32_t i : {textured, plain}) {
        SceneEntity *e = entity_get(w.pool, w.store->bricks[i].entity);
        e->colour[0] = 0.9, e->colour[1] = 0.1, e->colour[2] = 0.1;
        brick_appearance_mark(w.store->bricks[i].entity);
    }
    bricks_apply_appearance();
    EXPECT_EQ(t->colour[1], 1.0) << "a texture shows white";
    EXPECT_EQ(p->colour[1], 0.1) << "without one the colour shows";
    bricks_apply_appearance();
    EXPECT_EQ(t->texture, (int32_t)first);
    appearance_assign(70, 12, 0, 1, 22, 0, 0);
    EXPECT_EQ(t->texture, (int32_t)second);
    shown_decals_end();
}

// A mesh brick whose decal failed at every address asks for it again, with no
// message about it, in the first frame after the retry rule's wait, not before,
// and once.
TEST_F(BrickMeshes, AMeshBricksFailedDecalIsAskedForAgainWhenItsWaitIsOver)
{
    w.add_brick(70);
    appearance_assign(70, 12, 0, 1, 31, 0, 0);
    auto decal_asks = [] {
        int n = 0;
        for (const RecordedFetch &f : g_fetches) n += f.url == "http://site.test/uploads/decals/31.png";
        return n;
    };
    auto fail_decal = [] {
        testing::internal::CaptureStderr();
        while (decal_entry(31)->in_flight)
            for (size_t i = g_fetches.size(); i-- > 0;)
                if (request_tag_read((void *)g_fetches[i].tag).kind == REQ_DECAL) {
                    fetch_recorder_answer(RecordedFetch(g_fetches[i]), "");
                    break;
                }
        testing::internal::GetCapturedStderr();
    };
    fail_decal();
    ASSERT_TRUE(decal_entry(31)->failed);
    for (int failures = 1; failures <= 3; failures++) {
        const int asked = decal_asks();
        g_clock += retry_delay_seconds(failures) - 0.01;
        for (int frame = 0; frame < 5; frame++) bricks_apply_appearance();
        EXPECT_EQ(decal_asks(), asked) << "too early after " << failures;
        g_clock += 0.01;
        bricks_apply_appearance();
        EXPECT_EQ(decal_asks(), asked + 1) << failures;
        for (int frame = 0; frame < 5; frame++) bricks_apply_appearance();
        EXPECT_EQ(decal_asks(), asked + 1) << "once";
        fail_decal();
    }
}

}  // namespace
