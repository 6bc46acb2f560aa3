// World reset and spawn without GL: the reset empties the scene and the
// per-place flags and makes the character anew, parked far away; the spawn
// places it beside the spawn point and completes the join; an offline place,
// loaded by the join, puts it at the place's respawn point.
#include "avatar/avatar.h"
#include "avatar/character.h"
#include "avatar/session_view.h"
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "net/join.h"
#include "tests/support/world_fixture.h"
#include "net/world_reset.h"
#include "physics/physics.h"
#include "tests/support/place_feed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(WorldReset, EmptiesTheSceneAndRemakesTheCharacter)
{
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
    world_bind(&g_game.pool, nullptr, &g_game.store, &g_game.stream);
    for (int i = 0; i < 10; i++) entity_alloc(&g_game.pool);
    world_set_loaded(true);
    g_game.session.freecam_mode = 2;
    g_game.effects.forcefield_time_local = 1.5f;
    world_reset();
    EXPECT_FALSE(world_is_loaded());
    EXPECT_EQ(g_game.session.freecam_mode, 0);
    EXPECT_EQ(g_game.effects.forcefield_time_local, 0.0f);
    CharacterController *c = character_local();
    EXPECT_EQ(c->entity, 0);   // the only entity left
    EXPECT_EQ(g_game.pool.count, 1);
    EXPECT_EQ(c->health, 100);
    EXPECT_EQ(c->dead, 0);
    EXPECT_GT(c->position[1], 1e13);

    g_game.joining = 1;
    world_set_spawn(10, 3, -4);
    EXPECT_NEAR(c->position[0], 10.1, 1e-12);
    EXPECT_EQ(c->position[1], 3.0);
    EXPECT_NEAR(c->position[2], -3.9, 1e-12);
    EXPECT_EQ(c->velocity[1], 0.0);
    EXPECT_EQ(g_game.joining, 0);
    EXPECT_TRUE(world_is_loaded());
    EXPECT_FLOAT_EQ(g_game.effects.forcefield_time_local, 2.0f);
    avatar_look_reset();   // the remade character's look asks for nothing after the test
}

// Offline place loads: the place's respawn point, and the two failures that
// empty the world and go back to the menus offline but change nothing online.
struct OfflineLoad : testing::Test {
    void SetUp() override
    {
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        g_game.physics = physics_world_create({0, -39.24, 0});
        world_bind(&g_game.pool, g_game.physics, &g_game.store, &g_game.stream);
        world_reset();
        g_game.joining = 1;
    }
    void TearDown() override
    {
        world_reset();
        avatar_look_reset();   // no look of this test's character loads in the next one
        game_scripts_stop();   // the reset made one for the next world
        world_bind(nullptr, nullptr, nullptr, nullptr);
        physics_world_destroy(g_game.physics);
        g_game.physics = nullptr;
    }
    std::string feed(const std::string &text, bool null_body = false)
    {
        std::vector<unsigned char> exact(text.begin(), text.end());
        testing::internal::CaptureStderr();
        world_xml_loaded("place.xml", null_body ? nullptr : exact.data(), exact.size(), nullptr);
        EXPECT_TRUE(place_load_wait(session_place_step));
        return testing::internal::GetCapturedStderr();
    }
};

static const char kPlace[] =
    "<place><object type=\"brick\"><w>40</w><h>1</h><l>40</l><anchored>true</anchored></object>"
    "<respawn><y>12</y></respawn><x>30</x></place>";

TEST_F(OfflineLoad, PlaceLoadsAndTheCharacterStandsAtItsRespawn)
{
    EXPECT_EQ(feed(kPlace), "");
    CharacterController *c = character_local();
    EXPECT_EQ(c->position[0], 0.0);
    EXPECT_EQ(c->position[1], 12.0);
    EXPECT_EQ(c->position[2], 0.0);
    EXPECT_TRUE(world_is_loaded());
    EXPECT_EQ(g_game.joining, 0);
    EXPECT_EQ(g_game.stream.built, 1);
    EXPECT_EQ(g_game.session.respawn_allowed, 1);
    Vec3 body = physics_get_position(g_game.physics, c->body);
    EXPECT_NEAR(body.y, 12.0, 1e-4);
}

TEST_F(OfflineLoad, FailuresOfflineGoBackToTheMenus)
{
    struct { const char *what; std::string text; bool null_body; const char *line; } cases[] = {
        {"no file", "", true, "World load failed\n"},
        {"empty file", "", false, "World load failed\n"},
        {"not a place", "<html><body>502 Bad Gateway</body></html>", false, "Failed to parse XML\n"},
    };
    for (const auto &c : cases) {
        TearDown();   // a fresh game state for each case
        SetUp();
        feed(kPlace);
        g_game.joining = 1;
        EXPECT_EQ(feed(c.text, c.null_body), c.line) << c.what;
        EXPECT_EQ(g_game.joining, 0) << c.what;
        EXPECT_FALSE(world_is_loaded()) << c.what;
        EXPECT_EQ(g_game.mode.in_menus, 1) << c.what;
        EXPECT_EQ(g_game.pool.count, 1) << c.what << ": only the character is left";
    }
}

TEST_F(OfflineLoad, FailuresOnlineOrInTheMenusChangeNothingMore)
{
    feed(kPlace);
    int32_t entities = g_game.pool.count;
    g_game.session.online = 1;
    EXPECT_EQ(feed("<broken"), "Failed to parse XML\n");
    EXPECT_EQ(feed("", true), "World load failed\n");
    g_game.session.online = 0;
    g_game.mode.in_menus = 1;
    EXPECT_EQ(feed("", true), "World load failed\n");
    EXPECT_TRUE(world_is_loaded());
    EXPECT_EQ(g_game.pool.count, entities);
}

// A snapshot that starts anew empties the world first: the place's bricks and
// entities go, the character is made again, and the chunk's records wait for the build.
TEST_F(OfflineLoad, ANewSnapshotResetsTheWorldBeforeItsRecords)
{
    feed(kPlace);
    std::vector<uint8_t> added;
    RecordSpec old;
    old.id = 40;
    put_record(added, old);
    net_dispatch(game_net(), 0x02, added.data(), (uint32_t)added.size());
    ASSERT_EQ(g_game.store.brick_count, 1);
    ASSERT_GE(g_game.pool.count, 3) << "the character, the place's floor and the added brick";
    g_game.session.protocol_level = 3;
    g_game.session.local_player_id = 4;
    std::vector<RecordSpec> recs(2);
    recs[0].id = 50, recs[1].id = 51;
    std::vector<uint8_t> chunk = snapshot_chunk(4, recs);
    net_dispatch(game_net(), 0x01, chunk.data(), (uint32_t)chunk.size());
    EXPECT_FALSE(world_is_loaded());
    EXPECT_EQ(g_game.store.brick_count, 0);
    EXPECT_EQ(g_game.pool.count, 1) << "only the new character";
    EXPECT_EQ(g_game.session.protocol_level, 3) << "the same server: what it told stays";
    EXPECT_EQ(g_game.session.local_player_id, 4);
    EXPECT_GT(character_local()->position[1], 1e13) << "parked until the spawn";
    EXPECT_EQ(g_game.stream.record_count, 4);
    EXPECT_EQ(g_game.stream.size, 4u + 2 * WORLD_RECORD_SIZE);
    // The next chunk of the same snapshot is appended, not a second reset.
    recs[0].id = 52, recs[1].id = 53;
    chunk = snapshot_chunk(4, recs);
    net_dispatch(game_net(), 0x01, chunk.data(), (uint32_t)chunk.size());
    EXPECT_EQ(g_game.stream.size, 4u + 4 * WORLD_RECORD_SIZE);
}

// A previewer's spawn hides the local avatar behind the free camera; the next
// world reset shows it again and clears the free camera's flags.
TEST_F(OfflineLoad, PreviewSpawnHidesTheAvatarUntilTheReset)
{
    feed(kPlace);
    g_game.session.preview = 1;
    std::vector<uint8_t> spawn;
    put_f32(spawn, 1);
    put_f32(spawn, 2);
    put_f32(spawn, 3);
    FreeCamera *fc = &session_view()->freecam;
    // While the build still runs the spawn is held, and so is the free camera.
    g_game.stream.building = 1;
    net_dispatch(game_net(), 0x22, spawn.data(), (uint32_t)spawn.size());
    EXPECT_EQ(g_game.session.freecam_mode, 0);
    EXPECT_FLOAT_EQ(fc->hide, 0.0f);
    g_game.stream.building = 0;
    net_dispatch(game_net(), 0x22, spawn.data(), (uint32_t)spawn.size());
    EXPECT_EQ(g_game.session.freecam_mode, 1);
    EXPECT_FLOAT_EQ(fc->hide, 1.0f);
    fc->player_controls = fc->look_at = fc->follow = 1;
    world_reset();
    EXPECT_EQ(g_game.session.freecam_mode, 0);
    EXPECT_FLOAT_EQ(fc->hide, 0.0f);
    EXPECT_EQ(fc->player_controls + fc->look_at + fc->follow, 0);
}
