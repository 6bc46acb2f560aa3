// The connector table: storing the server's records, joints only while both bricks are
// simulated here (point and axis into world space by brick A's body), breaking by kind
// and distance, the report of broken pairs and the recently broken list, on a real
// physics world with an injected clock.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/world_fixture.h"
#include "world/brick_mesh.h"
#include "world/world_build.h"
#include "world/world_lookups.h"

namespace {

struct Record {
    uint32_t a, b;
    uint8_t kind = 1, has_point = 0;
    float axis[3] = {0, 0, 0}, point[3] = {0, 0, 0};
    float params[6] = {0, 0, 0, 0, 0, 0};
};

std::vector<uint8_t> table(const std::vector<Record> &records, int announced = -1)
{
    std::vector<uint8_t> out;
    put_u16(out, (uint16_t)(announced < 0 ? records.size() : (size_t)announced));
    for (const Record &r : records) {
        put_u32(out, r.a);
        put_u32(out, r.b);
        out.push_back(r.kind);
        out.push_back(r.has_point);
        for (float v : r.axis) put_f32(out, v);
        for (float v : r.point) put_f32(out, v);
        for (float v : r.params) put_f32(out, v);
    }
    return out;
}

std::vector<std::vector<std::pair<int32_t, int32_t>>> g_sent;

void record_send(const int32_t (*pairs)[2], int32_t count)
{
    g_sent.emplace_back();
    for (int32_t i = 0; i < count; i++) g_sent.back().push_back({pairs[i][0], pairs[i][1]});
}

struct ConnectorTest : ::testing::Test {
    WorldFixture world{true};
    ConnectorTest()
    {
        g_sent.clear();
        WorldCallbacks calls = {};
        calls.send_broken_connectors = record_send;
        world_set_callbacks(&calls);
        WorldHost &h = world_ctx()->host;
        h.protocol_level = 2;
        world_set_loaded(true);
        h.quality = 3;
        h.ownership_allowed = 1;
    }
    ~ConnectorTest() override { world_set_callbacks(nullptr); }
    // A loose size x size x size brick (2 unless told) at x that this client simulates.
    int32_t brick(int32_t id, double x, bool take = true, int size = 2)
    {
        int32_t i = world.add_brick(id, "", CONTAINER_ROOT, false, size, size, size);
        SceneEntity *e = entity_get(world.pool, world.store->bricks[i].entity);
        e->position[0] = x;
        e->position[1] = 50;
        if (take) brick_make_dynamic(i, 1);
        return i;
    }
    int32_t store(const std::vector<Record> &r, int announced = -1)
    {
        std::vector<uint8_t> p = table(r, announced);
        return world_store_connectors(p.data(), (uint32_t)p.size());
    }
    int32_t body(int32_t id) { return net_instance_body(id); }
    const Connector &conn(int i) { return world.store->connectors[i]; }
    void move(int32_t id, double x) { physics_set_position(world.physics, body(id), {x, 50, 0}); }
};

TEST_F(ConnectorTest, JointsOnlyBetweenBricksSimulatedHere)
{
    brick(1, 0);
    brick(2, 4);
    brick(3, 8, false);
    Record hinge{1, 2}, other{2, 3};
    EXPECT_EQ(store({hinge, other}), 2);
    EXPECT_NE(conn(0).joint, 0);
    EXPECT_TRUE(physics_joint_exists(world.physics, conn(0).joint));
    EXPECT_EQ(conn(1).joint, 0);   // brick 3 is not simulated here
    brick_make_dynamic(brick_index_of(2), 0);
    world_update_constraints();
    EXPECT_EQ(conn(0).joint, 0);   // released: the joint goes
    EXPECT_EQ(world.physics->joint_count, 0);
}

TEST_F(ConnectorTest, PointAndAxisTurnIntoWorldSpaceByBrickA)
{
    brick(1, 0);
    brick(2, 4);
    physics_set_rotation(world.physics, body(1), {0, 90, 0});   // brick A turned about Y
    Record r{1, 2};
    r.has_point = 1;
    r.point[0] = 1;
    r.axis[0] = 2;   // not unit
    store({r});
    const JointRecord &j = *physics_joint_get(world.physics, conn(0).joint);
    EXPECT_NEAR(j.desc.point[0], 0, 1e-5);
    EXPECT_NEAR(j.desc.point[2], -1, 1e-5);   // (1, 0, 0) turned 90 about Y
    EXPECT_NEAR(j.desc.point[1], 50, 1e-5);
    EXPECT_NEAR(j.desc.axis[2], -2, 1e-5);
    EXPECT_NEAR(j.axis_a[0], 1, 1e-5);        // back in A's frame, normalised
}

// The payloads the table refuses or cuts, and when it is not this client's to keep.
TEST_F(ConnectorTest, StoreRulesAndLimits)
{
    std::vector<Record> many(3000, Record{100000, 100001});
    for (size_t i = 0; i < many.size(); i++) many[i].a = 100000 + (uint32_t)i;
    EXPECT_EQ(store(many), CONNECTOR_MAX);
    EXPECT_EQ(world.store->connector_count, CONNECTOR_MAX);
    EXPECT_EQ(store({}, 0), -1);                 // count 0
    EXPECT_EQ(store({Record{1, 2}}, 2), -1);     // shorter than announced
    EXPECT_EQ(world.store->connector_count, CONNECTOR_MAX);
    Record nan{1, 2};
    nan.params[1] = NAN;
    EXPECT_EQ(store({nan, Record{3, 4}}), 1);    // a record that is not a number is dropped
    test_world_online(true);
    world_ctx()->host.quality = 2;
    EXPECT_EQ(store({Record{5, 6}}), -1);        // a quality that does not simulate
    world_ctx()->host.quality = 3;
    world_ctx()->host.ownership_allowed = 0;
    EXPECT_EQ(store({Record{5, 6}}), -1);
    EXPECT_EQ(world.store->connector_count, 1);
    EXPECT_EQ(world_store_connectors(nullptr, 0), -1);
}

// Which kinds break when their bricks drift apart: 2 x 2 x 2 bricks at the floor of
// 12 studs; larger ones at half of each one's diagonal plus 8 (4 x 4 x 4: 14.93,
// a 2 and a 4: 13.20).
TEST_F(ConnectorTest, BreakingByKindAndDistance)
{
    const struct { uint8_t kind; double apart; bool breaks; int size_a = 2, size_b = 2; } cases[] = {
        {1, 11.9, false}, {1, 12.1, true}, {2, 12.1, true}, {3, 12.1, true}, {9, 12.1, true},
        {0, 30, false},   {4, 30, false},  {5, 30, false},  {6, 30, false},  {7, 30, false},
        {1, 14.8, false, 4, 4}, {1, 15.1, true, 4, 4}, {1, 13.1, false, 2, 4}, {1, 13.3, true, 4, 2},
    };
    std::vector<Record> recs;
    int32_t id = 10;
    for (const auto &c : cases) {
        brick(id, id * 100.0, true, c.size_a);
        brick(id + 1, id * 100.0 + 4, true, c.size_b);
        Record r{(uint32_t)id + 1, (uint32_t)id};   // reported lower id first
        r.kind = c.kind;
        recs.push_back(r);
        id += 2;
    }
    store(recs);
    id = 10;
    for (const auto &c : cases) {
        move(id + 1, id * 100.0 + c.apart);
        id += 2;
    }
    world_check_connectors();
    std::vector<std::pair<int32_t, int32_t>> expect;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        EXPECT_EQ(conn((int)i).active, cases[i].breaks ? 0 : 1) << (int)cases[i].kind << " " << cases[i].apart;
        if (cases[i].breaks) expect.push_back({10 + 2 * (int32_t)i, 11 + 2 * (int32_t)i});
    }
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0], expect);
}

TEST_F(ConnectorTest, VanishedJointBreaksAndPairsWaitTwoAndAHalfSeconds)
{
    brick(1, 0);
    brick(2, 4);
    Record rope{1, 2};
    rope.kind = 6;
    rope.params[1] = 8;
    store({rope});
    physics_joint_remove(world.physics, conn(0).joint);   // as an explosion does
    test_clock_set(101.0);
    world_check_connectors();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_TRUE(connector_recently_broken(2, 1));
    test_clock_set(102.0);
    EXPECT_EQ(store({rope}), 0);                          // still recent: not stored again
    test_clock_set(103.6);
    EXPECT_FALSE(connector_recently_broken(1, 2));
    EXPECT_EQ(store({rope}), 1);
    EXPECT_NE(conn(0).joint, 0);
    // The check runs only when connectors apply and a world is loaded.
    physics_joint_remove(world.physics, conn(0).joint);
    world_set_loaded(false);
    world_check_connectors();
    world_set_loaded(true);
    world_ctx()->host.protocol_level = 1;
    world_check_connectors();
    EXPECT_EQ(conn(0).active, 1);
    world_ctx()->host.protocol_level = 2;
    world_check_connectors();
    EXPECT_EQ(conn(0).active, 0);
    EXPECT_EQ(g_sent.size(), 2u);
}

// A mesh arrives for a hinged brick that collides by its mesh: its body is rebuilt and
// the joints of its connectors are made again on the new body, so nothing breaks and
// nothing is reported. A joint that had already gone stays gone and is reported.
TEST_F(ConnectorTest, BodyRebuildKeepsItsConnectorsJoined)
{
    for (int32_t id = 1; id <= 5; id++) brick(id, id * 4.0);
    world.store->bricks[brick_index_of(2)].collision_mode = 3;
    world.store->bricks[brick_index_of(4)].collision_mode = 3;
    Record hinge{1, 2}, rope{2, 3}, lost{4, 5};
    rope.kind = 6;
    rope.params[1] = 8;
    ASSERT_EQ(store({hinge, rope, lost}), 3);
    const int32_t old_hinge = conn(0).joint;
    physics_joint_remove(world.physics, conn(2).joint);   // as an explosion does, just before
    for (int32_t id : {2, 4}) brick_set_mesh_appearance(id, 7, nullptr);   // the download arrives
    ASSERT_NE(body(2), 0);
    EXPECT_TRUE(physics_is_dynamic(world.physics, body(2)));
    EXPECT_NE(conn(0).joint, old_hinge);
    for (int c = 0; c < 2; c++) {
        const JointRecord *j = physics_joint_get(world.physics, conn(c).joint);
        ASSERT_NE(j, nullptr) << c;
        EXPECT_TRUE(j->body_a == body(2) || j->body_b == body(2)) << c;
        EXPECT_NE(j->constraint, nullptr) << c;
    }
    EXPECT_EQ(world.physics->joint_count, 2);
    for (double t = 100.1; t < 100.6; t += 0.05) {
        physics_step(world.physics, 1 / 60.0f);
        test_clock_set(t);
        world_update_constraints();
        world_check_connectors();
    }
    ASSERT_EQ(g_sent.size(), 1u) << "one report, of the joint gone before";
    EXPECT_EQ(g_sent[0], (std::vector<std::pair<int32_t, int32_t>>{{4, 5}}));
    EXPECT_EQ(conn(0).active + conn(1).active, 2);
    EXPECT_EQ(conn(2).active, 0);
    EXPECT_EQ(conn(2).joint, 0);
}

// A brick removed and two others taken in one frame: the removed brick's connector
// still holds the id of its gone joint, and the new hinge may take the same slot; the
// stale id names nothing, so the frame's update leaves the new hinge standing.
TEST_F(ConnectorTest, StaleJointIdOfARemovedBrickLeavesANewJointAlone)
{
    brick(1, 0);
    brick(2, 4);
    brick(3, 20, false);
    brick(4, 24, false);
    Record later{3, 4}, first{1, 2};
    ASSERT_EQ(store({later, first}), 2);
    const int32_t gone = conn(1).joint;
    ASSERT_TRUE(physics_joint_exists(world.physics, gone));
    world_remove_brick(1);
    EXPECT_FALSE(physics_joint_exists(world.physics, gone));
    brick_make_dynamic(brick_index_of(3), 1);
    brick_make_dynamic(brick_index_of(4), 1);
    world_update_constraints();
    ASSERT_TRUE(physics_joint_exists(world.physics, conn(0).joint));
    EXPECT_NE(conn(0).joint, gone);
    EXPECT_EQ(conn(1).joint, 0);
    world_update_constraints();
    test_clock_set(100.05);
    world_check_connectors();
    EXPECT_TRUE(physics_joint_exists(world.physics, conn(0).joint));
    EXPECT_EQ(conn(0).active, 1);
    EXPECT_TRUE(g_sent.empty());
}

// A world reset forgets the pairs that broke: the same pair in the next world is joined.
TEST_F(ConnectorTest, WorldResetForgetsRecentlyBrokenPairs)
{
    brick(1, 0);
    brick(2, 4);
    store({Record{1, 2}});
    move(2, 40);
    world_check_connectors();
    ASSERT_TRUE(connector_recently_broken(1, 2));
    instance_store_clear(world.store);
    EXPECT_FALSE(connector_recently_broken(1, 2));
    brick(1, 0);
    brick(2, 4);
    EXPECT_EQ(store({Record{1, 2}}), 1);
    EXPECT_TRUE(physics_joint_exists(world.physics, conn(0).joint));
}

}  // namespace
