// Brick ownership: weld groups, taking and releasing local simulation, the
// hand-back of oversized assemblies, the sync that keeps grounded bricks static,
// and the smoothing of replicated transforms.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/world_fixture.h"

static void weld(InstanceStore *s, int32_t a, int32_t b, uint8_t kind = 0)
{
    Connector &c = s->connectors[s->connector_count++];
    memset(&c, 0, sizeof c);
    c.brick_a = a;
    c.brick_b = b;
    c.desc.kind = kind;
    c.active = 1;
    weld_groups_mark_dirty();
}

TEST(Ownership, WeldGroupsDecideWhatIsWelded)
{
    WorldFixture f;
    for (int32_t id = 1; id <= 6; id++) f.add_brick(id, "", CONTAINER_ROOT, id == 5);
    weld(f.store, 1, 2);     // two loose bricks: welded
    weld(f.store, 4, 5);     // loose brick welded to an anchored one: grounded through the group
    weld(f.store, 3, 6, 1);  // a hinge is no weld
    const struct { int32_t id; bool welded; bool holds_anchor; } expect[] = {
        {1, true, false}, {2, true, false}, {3, false, false}, {4, false, true}, {5, false, true}, {6, false, false}};
    for (auto &e : expect) {
        int32_t i = brick_index_of(e.id);
        EXPECT_EQ(brick_is_welded(i), e.welded) << e.id;
        EXPECT_EQ(weld_group_holds_anchor(i), e.holds_anchor) << e.id;
    }
    // a removal moves bricks: the groups follow the ids, not the old indices
    world_remove_brick(1);
    EXPECT_FALSE(brick_is_welded(brick_index_of(2)));
    EXPECT_TRUE(weld_group_holds_anchor(brick_index_of(4)));
    EXPECT_FALSE(brick_is_welded(99));
}

TEST(Ownership, SmoothingInterpolatesTheShortWayRound)
{
    WorldFixture f;
    f.add_brick(1, "", CONTAINER_ROOT, false);
    Brick &b = f.store->bricks[0];
    b.smooth.start_pos[0] = 0;
    b.smooth.target_pos[0] = 10;
    b.smooth.start_rot[1] = 350;
    b.smooth.target_rot[1] = 10;
    b.smooth.duration = 0.01f;  // below 0.016: moves over 0.075 s instead
    b.smooth.moving = 1;
    brick_smoothing_step(0.0375f);
    const SceneEntity *e = entity_get(f.pool, b.entity);
    EXPECT_DOUBLE_EQ(e->position[0], 0.0) << "offline nothing moves";
    test_world_online(true);
    brick_smoothing_step(0.0375f);
    EXPECT_NEAR(b.smooth.progress, 0.5f, 1e-6);
    EXPECT_NEAR(e->position[0], 5.0, 1e-5);
    EXPECT_NEAR(e->rotation[1], 360.0, 1e-4) << "350 to 10 turns through 20 degrees";
    brick_smoothing_step(1.0f);
    EXPECT_FLOAT_EQ(b.smooth.progress, 1.0f);
    EXPECT_NEAR(e->rotation[1], 370.0, 1e-4);
    EXPECT_DOUBLE_EQ(e->position[0], 10.0);
}
