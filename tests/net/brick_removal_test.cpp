// Bricks removed by the server, one way or another (0x04, 0x1E kind 0, a world
// reset): the next brick on the same entity starts clean (no script handlers,
// change marks or tweens, not simulated here, no loose-list entry of the old
// one) and takes the server's moves; and a reset leaves no weld group of the
// old place for an ownership message to read while the next place loads.
#include "avatar/character.h"
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "net/world_reset.h"
#include "physics/physics.h"
#include "script/engine.h"
#include "script/script.h"
#include "tests/support/game_peer.h"
#include "tests/support/script_fixture.h"
#include "tests/support/world_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kLocalPlayer = 7;

struct BrickRemoval : testing::Test {
    void SetUp() override
    {
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        g_game.physics = physics_world_create({0, -39.24, 0});
        world_bind(&g_game.pool, g_game.physics, &g_game.store, &g_game.stream);
        game_register_world_callbacks();
        world_reset();   // the character, and a script engine for the world
        g_game.session.protocol_level = 2;
        g_game.session.local_player_id = kLocalPlayer;
        WorldHost &h = world_ctx()->host;
        h.protocol_level = 2;
        h.quality = 3;
        h.ownership_allowed = 1;
        h.local_player_id = kLocalPlayer;
    }
    void TearDown() override
    {
        world_reset();
        game_scripts_stop();
        world_set_callbacks(nullptr);
        world_bind(nullptr, nullptr, nullptr, nullptr);
        physics_world_destroy(g_game.physics);
        g_game.physics = nullptr;
    }
    void send(uint8_t type, const std::string &p) { net_dispatch(game_net(), type, (const uint8_t *)p.data(), (uint32_t)p.size()); }
    // A loose physical brick from the server (0x02); its entity.
    int32_t add(int32_t id)
    {
        std::vector<uint8_t> rec;
        RecordSpec r;
        r.id = (uint32_t)id;
        r.anchored = 0;
        r.pos[1] = 20;
        put_record(rec, r);
        send(0x02, std::string(rec.begin(), rec.end()));
        Brick *b = brick_get(brick_index_of(id));
        return b ? b->entity : -1;
    }
    void own(int32_t id) { send(0x1C, peer_le16(1) + peer_le32((uint32_t)id) + peer_le32(kLocalPlayer)); }
    ScriptEngine *scripts() { return world_ctx()->scripts; }
    std::string run(const std::string &chunk) { return test_lua_run(scripts()->state, chunk); }
    std::string eval(const std::string &expr) { return test_lua_eval(scripts()->state, expr); }
    // Local scripts hold the part: a click handler, a position and colour write, a running tween.
    void hold_with_scripts(int32_t entity)
    {
        script_push_obj(scripts()->state, entity);
        lua_setglobal(scripts()->state, "p");
        ASSERT_EQ(run("p.Clicked:Connect(function() stale = true end)\n"
                      "p.Position = {x = 1}\n"
                      "p.Color = {r = 1}\n"
                      "t = TweenModule:Tween(p, {Size = {x = 9}}, 5)"),
                  "");
        ASSERT_NE(script_get_part_flags(scripts(), entity), 0u);
        ASSERT_GE(script_part_events_find(scripts(), entity), 0);
    }
    // The next brick on the entity inherits nothing and takes the server's moves.
    void expect_clean(int32_t entity, int32_t id)
    {
        Brick *b = brick_get(brick_index_of(id));
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->entity, entity);
        EXPECT_EQ(script_get_part_flags(scripts(), entity), 0u) << "change marks and tweens";
        EXPECT_EQ(script_part_events_find(scripts(), entity), -1) << "handlers";
        EXPECT_FALSE(script_part_is_clickable(scripts(), entity));
        script_fire_clicked(scripts(), entity);
        EXPECT_EQ(eval("stale"), "nil");
        EXPECT_EQ(b->simulated_here, 0);
        int32_t l = loose_brick_find(entity);
        ASSERT_GE(l, 0);
        EXPECT_EQ(g_game.store.loose[l].object_id, id) << "the new brick's own loose entry";
        EXPECT_EQ(g_game.store.loose[l].simulated_here, 0);
        int32_t entries = 0;
        for (int32_t i = 0; i < g_game.store.loose_count; i++) entries += g_game.store.loose[i].entity == entity;
        EXPECT_EQ(entries, 1);
        send(0x03, peer_le32((uint32_t)id) + peer_f32s({5, 20, 0, 0, 0, 0, 0.5f, 0.5f, 0.5f}));
        EXPECT_EQ(b->smooth.target_pos[0], 5.0) << "the server's move is taken";
        EXPECT_EQ(entity_get(&g_game.pool, entity)->colour[0], 0.5) << "and its colour";
    }
};

TEST_F(BrickRemoval, NextBrickOnTheEntityStartsCleanWhateverRemovedTheOld)
{
    struct Case {
        const char *name;
        std::string message;
        uint8_t type;   // 0: a world reset
    } cases[] = {
        {"0x04", peer_le32(42), 0x04},
        {"0x1E kind 0", peer_le16(1) + peer_le32(42) + std::string(1, '\0'), 0x1E},
        {"reset", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t entity = add(42);
        ASSERT_GE(entity, 0);
        own(42);
        ASSERT_EQ(brick_get(brick_index_of(42))->simulated_here, 1);
        hold_with_scripts(entity);
        if (c.type) {
            send(c.type, c.message);
        } else {
            world_reset();
        }
        ASSERT_EQ(brick_index_of(42), -1);
        EXPECT_EQ(add(43), entity) << "the freed entity is taken again";
        expect_clean(entity, 43);
        world_reset();
    }
}

TEST_F(BrickRemoval, ResetLeavesNoWeldGroupForTheNextPlaceToRead)
{
    // the old place: two loose bricks welded to each other, the groups built
    add(42);
    add(43);
    Connector &k = g_game.store.connectors[g_game.store.connector_count++];
    k.brick_a = 42, k.brick_b = 43, k.desc.kind = 0, k.active = 1;
    weld_groups_mark_dirty();
    weld_groups_build();
    ASSERT_TRUE(brick_is_welded(brick_index_of(42)));

    // the next place is loading (no in-game frame yet) when the server hands a brick over
    world_reset();
    g_game.joining = 1;
    add(50);
    add(51);
    ASSERT_EQ(brick_index_of(50), 0);
    ASSERT_EQ(brick_index_of(51), 1);
    EXPECT_FALSE(brick_is_welded(0));
    EXPECT_FALSE(brick_is_welded(1));
    own(50);
    EXPECT_EQ(brick_get(0)->simulated_here, 1) << "taken: nothing of the old place's welds holds it";
}

}  // namespace
