// Asset requests without GL: what the decal cache and the mesh texture requests
// queue through the one fetch entry (addresses, tags, once only, the cache cap,
// the placeholders after failed downloads), and the small lookups of the session (groups, instance
// references, emote names, names compared without case).
#include "net/web/webapi.h"

#include "net/game.h"
#include "net/join.h"
#include "world/world_lookups.h"
#include "avatar/avatar.h"
#include "tests/support/fetch_recorder.h"
#include "tests/support/world_fixture.h"
#include "tests/support/saved_env.h"
#include "world/brick_mesh.h"
#include "platform/request_tag.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uintptr_t tag(const RecordedFetch &f) { return (uintptr_t)f.tag; }

struct AssetRequests : ::testing::Test {
    SavedEnv site{"QG_PRODUCTION_SITE"};
    void SetUp() override
    {
        setenv("QG_PRODUCTION_SITE", "https://site.test", 1);
        api_set_base_url("http://localhost:8000");   // a local development service
        fetch_recorder_install();
        game_register_world_callbacks();   // bricks ask the game for their textures
    }
    void TearDown() override
    {
        appearance_clear();
        brick_mesh_cache_clear();
        fetch_recorder_remove();
        api_set_base_url(nullptr);
    }
};

TEST_F(AssetRequests, DecalIsQueuedOnceThenFallsBackToThePlaceholders)
{
    EXPECT_EQ(decal_texture_get(0), 0);
    EXPECT_EQ(decal_texture_get(-4), 0);
    EXPECT_TRUE(g_fetches.empty());

    EXPECT_EQ(decal_texture_get(9), 0);
    EXPECT_EQ(decal_texture_get(9), 0);   // still on its way: no second download
    ASSERT_EQ(g_fetches.size(), 1u);
    EXPECT_EQ(g_fetches[0].url, "http://localhost:8000/uploads/decals/9.png");   // decals follow the service
    EXPECT_EQ(request_tag_read((void *)g_fetches[0].tag).kind, REQ_DECAL);

    // An empty reply: the served placeholder, then the local file, then failed;
    // each download with the entry's tag.
    const struct { const char *url; int attempt; } steps[] = {{"http://localhost:8000/assets/images/deleted.png", 1},
                                                             {"assets/images/deleted.png", 2}};
    testing::internal::CaptureStderr();
    for (const auto &st : steps) {
        fetch_recorder_answer(g_fetches.back(), "");
        EXPECT_EQ(g_fetches.back().url, st.url);
        EXPECT_EQ(tag(g_fetches.back()), tag(g_fetches[0]));
        EXPECT_EQ(decal_entry(9)->attempt, st.attempt);
    }
    size_t before = g_fetches.size();
    fetch_recorder_answer(g_fetches.back(), "");
    EXPECT_EQ(g_fetches.size(), before);
    ASSERT_NE(decal_entry(9), nullptr);
    EXPECT_TRUE(decal_entry(9)->failed);
    EXPECT_EQ(decal_texture_get(9), 0);
    EXPECT_EQ(g_fetches.size(), before);   // a failed decal is not asked for again

    // Bytes that are no image: the served placeholder once, never the local file.
    decal_texture_get(11);
    fetch_recorder_answer(g_fetches.back(), "<html>404</html>");
    EXPECT_EQ(g_fetches.back().url, "http://localhost:8000/assets/images/deleted.png");
    before = g_fetches.size();
    fetch_recorder_answer(g_fetches.back(), "<html>404</html>");
    EXPECT_EQ(g_fetches.size(), before);
    EXPECT_TRUE(decal_entry(11)->failed);

    // A download that ends after the cache was emptied leaves nothing behind.
    decal_texture_get(10);
    RecordedFetch late = g_fetches.back();
    appearance_clear();
    fetch_recorder_answer(late, "not an image");
    testing::internal::GetCapturedStderr();
    before = g_fetches.size();
    decal_texture_get(10);
    EXPECT_EQ(g_fetches.size(), before + 1);   // asked for anew: the late result made no entry
}

TEST_F(AssetRequests, DecalCacheHoldsAtMost256Ids)
{
    for (int id = 1; id <= DECAL_CACHE_MAX; id++) decal_texture_get(id);
    EXPECT_EQ(g_fetches.size(), (size_t)DECAL_CACHE_MAX);
    EXPECT_EQ(decal_texture_get(DECAL_CACHE_MAX + 1), 0);
    EXPECT_EQ(g_fetches.size(), (size_t)DECAL_CACHE_MAX);   // full: no download
    decal_texture_get(1);
    EXPECT_EQ(g_fetches.size(), (size_t)DECAL_CACHE_MAX);
    appearance_clear();
    decal_texture_get(DECAL_CACHE_MAX + 1);
    EXPECT_EQ(g_fetches.size(), (size_t)DECAL_CACHE_MAX + 1);   // room again after a reset
}

TEST_F(AssetRequests, MeshTextureAddressesByAttempt)
{
    // With a local service the uploads come from the production site.
    struct Case { int32_t id; int attempt; const char *url; };
    const Case cases[] = {
        {5, 0, "https://site.test/uploads/meshes/5.png"},
        {5, 1, "https://site.test/uploads/accessories/5.png"},
        {6, 2, "https://site.test/uploads/meshes/6.png"},
        {7, 3, "https://site.test/uploads/accessories/7.png"},
        {0x7FFFFFFF, 2, "https://site.test/uploads/meshes/2147483647.png"},
    };
    for (const Case &c : cases) {
        brick_mesh_get(c.id);   // the cache entry whose texture it is
        g_fetches.clear();
        asset_request_mesh_texture(c.id, c.attempt);
        ASSERT_EQ(g_fetches.size(), 1u) << c.url;
        EXPECT_EQ(g_fetches[0].url, c.url);
        EXPECT_EQ((void *)g_fetches[0].tag, brick_mesh_texture_tag(c.id)) << c.url;
        EXPECT_EQ(request_tag_read((void *)g_fetches[0].tag).kind, REQ_MESH_TEXTURE);
    }
    g_fetches.clear();
    asset_request_mesh_texture(0, 0);
    asset_request_mesh_texture(5, 4);
    asset_request_mesh_texture(8, 0);   // a mesh the cache does not hold
    EXPECT_TRUE(g_fetches.empty());
}

TEST(SessionLookups, GroupsAreCutToTheirLimits)
{
    JoinTicket t = {};
    t.group_count = 40;   // more than a session keeps
    for (int i = 0; i < JOIN_GROUP_MAX; i++) {
        t.group_ids[i] = 100 + i;
        std::memset(t.group_ranks[i], 'r', sizeof t.group_ranks[i]);   // unterminated
        std::memset(t.group_tags[i], 't', sizeof t.group_tags[i]);
    }
    session_set_groups(&t);
    const SessionIdentity *id = session_identity();
    EXPECT_EQ(id->group_count, JOIN_GROUP_MAX);
    EXPECT_EQ(id->group_ids[31], 131);
    EXPECT_EQ(std::string(id->group_ranks[0]), std::string(32, 'r'));
    EXPECT_EQ(std::string(id->group_tags[31]), std::string(16, 't'));

    t = {};
    t.group_count = -3;
    t.group_ids[0] = 7;
    session_set_groups(&t);
    EXPECT_EQ(id->group_count, 0);
    EXPECT_EQ(id->group_ids[0], 0);   // nothing of the earlier groups is left
    EXPECT_STREQ(id->group_ranks[0], "");
}

TEST(SessionLookups, InstanceReferences)
{
    WorldFixture f;
    int32_t entity = f.store->bricks[f.add_brick(70)].entity;
    struct Case { int32_t ref; bool ok; int32_t entity, container; };
    const Case cases[] = {
        {70, true, entity, CONTAINER_NONE},
        {71, false, -1, CONTAINER_NONE},   // that brick has not arrived
        {0, true, -1, CONTAINER_NONE},
        {0x40000046, true, -1, CONTAINER_NONE},   // bit 30: nothing, not brick 70
        {(int32_t)0x80000003u, true, -1, 3},
    };
    for (const Case &c : cases) {
        int32_t e = 5, k = 5;
        EXPECT_EQ(net_decode_ref(c.ref, &e, &k), c.ok) << c.ref;
        EXPECT_EQ(e, c.entity) << c.ref;
        EXPECT_EQ(k, c.container) << c.ref;
    }
}

TEST(SessionLookups, EmoteNamesOfTheLocalLook)
{
    fetch_recorder_install();   // wearing the ticket's look downloads nothing here
    JoinTicket t = {};
    const int32_t ids[JOIN_EMOTES] = {100, 250, 7};
    std::memcpy(t.emotes, ids, sizeof ids);
    std::snprintf(t.emote_names[1], sizeof t.emote_names[1], "Wave");
    session_adopt_ticket(&g_game, &t);
    const int32_t worn[AVATAR_EMOTES] = {100, 250, 8, 102};   // the third and fourth changed since
    std::memcpy(avatar_local_look()->emotes, worn, sizeof worn);
    int32_t kinds[JOIN_EMOTES];
    char names[JOIN_EMOTES][32];
    emote_names_from_ids(kinds, names);
    EXPECT_EQ((std::vector<int>(kinds, kinds + 5)), (std::vector<int>{1, 0, 0, 3, 0}));
    const char *expected[] = {"Dance 1", "Wave", "#8", "Dance 3", ""};
    for (int i = 0; i < 5; i++) EXPECT_STREQ(names[i], expected[i]) << i;
    fetch_recorder_remove();
    avatar_look_reset();
}

}  // namespace
