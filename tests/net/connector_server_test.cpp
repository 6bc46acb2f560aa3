// Connectors against the scripted test game server on 127.0.0.1: a snapshot of loose
// bricks that this client simulates, a connector table with a weld, a hinge and a rope,
// and the broken-connector reports (0x88) the server receives, with an injected clock.
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "tests/support/game_peer.h"
#include "tests/support/world_fixture.h"
#include "world/brick_mesh.h"
#include "world/world_lookups.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr int PAIRS = 40;   // hinges broken in one check
constexpr int BRICKS = 6 + 2 * PAIRS;

// One 58-byte connector record with the axis (0, 1, 0) and no point.
std::string record(uint32_t a, uint32_t b, uint8_t kind, float limit_max = 0)
{
    return peer_le32(a) + peer_le32(b) + std::string(1, (char)kind) + std::string(1, '\0') + peer_f32s({0, 1, 0, 0, 0, 0}) +
           peer_f32s({0, limit_max, 0, 0, 0, 0});
}
std::string table(const std::vector<std::string> &records)
{
    std::string p = peer_le16((uint16_t)records.size());
    for (const std::string &r : records) p += r;
    return p;
}
int32_t store(const std::string &p) { return world_store_connectors((const uint8_t *)p.data(), (uint32_t)p.size()); }

std::string pair_bytes(uint32_t lo, uint32_t hi) { return peer_le32(lo) + peer_le32(hi); }

struct ConnectorServerTest : ::testing::Test {
    WorldFixture world{true};
    GamePeer *peer = nullptr;
    void SetUp() override
    {
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        g_game.connection.socket = -1;
        peer = game_peer_start({{PEER_EXPECT_IDENT}, {PEER_AWAIT, 0x88}, {PEER_AWAIT, 0x88}, {PEER_AWAIT, 0x88}, {PEER_GATE}});
        ASSERT_NE(peer, nullptr);
        ASSERT_TRUE(game_peer_connect(&g_game.connection, "127.0.0.1", game_peer_port(peer)));
        // The game's own report call; the other calls up stay those of a bare world.
        game_register_world_callbacks();
        WorldCallbacks calls = {};
        calls.send_broken_connectors = world_callbacks()->send_broken_connectors;
        world_set_callbacks(&calls);
    }
    void TearDown() override
    {
        world_set_callbacks(nullptr);
        if (peer) {
            game_peer_open_gate(peer);
            game_peer_stop(peer);
        }
        net_close(&g_game.connection);
    }
    void check_at(double now)
    {
        test_clock_set(now);
        world_check_connectors();
        net_flush(&g_game.connection);
    }
    std::vector<GamePeerFrame> reports()
    {
        std::vector<GamePeerFrame> out;
        for (const GamePeerFrame &f : game_peer_frames(peer))
            if (f.type == 0x88) out.push_back(f);
        return out;
    }
    int32_t body(uint32_t id) { return net_instance_body((int32_t)id); }
};

TEST_F(ConnectorServerTest, JointsAppearBreakAndAreReportedOnce)
{
    // Bricks 1 ... 6 in pairs 4 apart; then 40 pairs 30 apart. All loose, simulated here.
    std::vector<RecordSpec> recs(BRICKS);
    for (int i = 0; i < BRICKS; i++) {
        recs[i].id = (uint32_t)i + 1;
        recs[i].anchored = 0;
        recs[i].size[0] = recs[i].size[1] = recs[i].size[2] = 2;
        recs[i].pos[0] = i < 6 ? (float)((i / 2) * 20 + (i % 2) * 4) : (float)(100 + ((i - 6) / 2) * 100 + ((i - 6) % 2) * 30);
        recs[i].pos[1] = 50;
    }
    std::vector<uint8_t> snap = snapshot_chunk(BRICKS, recs);
    net_dispatch(game_net(), 0x01, snap.data(), (uint32_t)snap.size());
    world.run_build();
    ASSERT_EQ(world.store->brick_count, BRICKS);
    WorldHost &h = world_ctx()->host;
    test_world_online(true);
    h.ownership_allowed = 1;
    h.quality = 3;
    h.protocol_level = 2;
    world_set_loaded(true);
    for (int i = 0; i < BRICKS; i++) brick_make_dynamic(i, 1);
    ASSERT_NE(body(1), 0);

    const std::string first = table({record(1, 2, 0), record(4, 3, 1), record(5, 6, 6, 10)});
    test_clock_set(100.0);
    EXPECT_EQ(store(first), 3);
    const Connector *c = world.store->connectors;
    for (int i = 0; i < 3; i++) EXPECT_TRUE(physics_joint_exists(world.physics, c[i].joint)) << i;
    EXPECT_TRUE(physics_same_assembly(world.physics, body(1), body(2)));   // the weld made one body
    EXPECT_NE(physics_joint_get(world.physics, c[1].joint)->constraint, nullptr);
    EXPECT_NE(physics_joint_get(world.physics, c[2].joint)->constraint, nullptr);
    check_at(100.05);
    EXPECT_TRUE(reports().empty());   // nothing broke

    // A mesh arrives for brick 3, which collides by its mesh: its body is rebuilt and the
    // hinge made again on it; nothing breaks, nothing is reported (the next report is the first).
    world.store->bricks[brick_index_of(3)].collision_mode = 3;
    const int32_t hinge_before = c[1].joint;
    brick_set_mesh_appearance(3, 7, nullptr);
    EXPECT_NE(c[1].joint, hinge_before);
    EXPECT_TRUE(physics_joint_exists(world.physics, c[1].joint));
    check_at(100.07);
    EXPECT_EQ(c[1].active, 1);

    // Brick 4 is carried 20 away: the hinge breaks and the server hears of it once.
    physics_set_position(world.physics, body(4), {44, 50, 0});
    check_at(100.1);
    ASSERT_TRUE(game_peer_wait(peer, 2));
    std::vector<GamePeerFrame> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].payload, peer_le16(1) + pair_bytes(3, 4));
    EXPECT_EQ(c[1].active, 0);
    EXPECT_EQ(c[0].active + c[2].active, 2);   // the weld and the rope hold

    // The server lists it again within 2.5 s: not recreated, not reported.
    test_clock_set(101.0);
    EXPECT_EQ(store(first), 2);
    check_at(101.1);
    // After 2.5 s it is a connector again; still too far apart, it breaks and is reported.
    test_clock_set(103.0);
    EXPECT_EQ(store(first), 3);
    EXPECT_TRUE(physics_joint_exists(world.physics, c[1].joint));
    check_at(103.05);
    ASSERT_TRUE(game_peer_wait(peer, 3));
    r = reports();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].payload, peer_le16(1) + pair_bytes(3, 4));

    // 40 hinges between bricks 30 apart break in one check: one message of 32 pairs.
    std::vector<std::string> hinges;
    for (int k = 0; k < PAIRS; k++) hinges.push_back(record(7 + 2 * k, 8 + 2 * k, 1));
    test_clock_set(103.1);
    EXPECT_EQ(store(table(hinges)), PAIRS);
    check_at(103.15);
    ASSERT_TRUE(game_peer_wait(peer, 4));
    r = reports();
    ASSERT_EQ(r.size(), 3u);
    std::string expect = peer_le16(32);
    for (int k = 0; k < 32; k++) expect += pair_bytes(7 + 2 * k, 8 + 2 * k);
    EXPECT_EQ(r[2].payload, expect);
    for (int k = 0; k < PAIRS; k++) EXPECT_EQ(c[k].active, 0) << k;

    // A table of 3000 records stores 2048.
    std::vector<std::string> many(3000, record(9000, 9001, 1));
    EXPECT_EQ(store(table(many)), CONNECTOR_MAX);
    EXPECT_EQ(game_peer_error(peer), "");
}

}  // namespace
