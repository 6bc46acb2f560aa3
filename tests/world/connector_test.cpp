// The connector table: storing the server's records, joints only while both bricks are
// simulated here (point and axis into world space by brick A's body), breaking by kind
// and distance, the report of broken pairs and the recently broken list, on a real
// physics world with an injected clock.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/world_fixture.h"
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
    // A loose 2 x 2 x 2 brick at x that this client simulates.
    int32_t brick(int32_t id, double x, bool take = true)
    {
        int32_t i = world.add_brick(id, "", CONTAINER_ROOT, false, 2, 2, 2);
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
    const JointRecord &j = world.physics->joints[conn(0).joint];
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

// Which kinds break when their 2 x 2 x 2 bricks drift apart (the limit is 12 studs).
TEST_F(ConnectorTest, BreakingByKindAndDistance)
{
    const struct { uint8_t kind; double apart; bool breaks; } cases[] = {
        {1, 11.9, false}, {1, 12.1, true}, {2, 12.1, true}, {3, 12.1, true}, {9, 12.1, true},
        {0, 30, false},   {4, 30, false},  {5, 30, false},  {6, 30, false},  {7, 30, false},
    };
    std::vector<Record> recs;
    int32_t id = 10;
    for (const auto &c : cases) {
        brick(id, id * 100.0);
        brick(id + 1, id * 100.0 + 4);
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

}  // namespace
