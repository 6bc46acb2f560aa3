// Body streaming and world queries: footprints and cells, bodies nearest the
// focus first (a budget's worth at a time), the focus cell's readiness, the per-frame upkeep's limits and
// the ray cast that passes see-through bricks.
#include "world/streaming.h"

#include "tests/support/world_fixture.h"
#include "world/instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Streaming : ::testing::Test {
    WorldFixture w{true};
    void SetUp() override { world_streaming_reset(); }
    // An anchored brick of the given size at (x, y, z).
    int32_t brick(int32_t id, double x, double y, double z, float sx = 4, float sy = 1, float sz = 4)
    {
        int32_t i = w.add_brick(id, "", CONTAINER_ROOT, true, sx, sy, sz);
        SceneEntity *e = entity_get(w.pool, w.store->bricks[i].entity);
        e->position[0] = x, e->position[1] = y, e->position[2] = z;
        e->opacity = 1;
        return i;
    }
    SceneEntity *ent(int32_t i) { return entity_get(w.pool, w.store->bricks[i].entity); }
    void focus(double x, double y, double z)
    {
        double *p = world_ctx()->host.character_position;
        p[0] = x, p[1] = y, p[2] = z;
    }
    void online()
    {
        WorldHost &h = world_ctx()->host;
        h.ownership_allowed = 1, h.quality = 3;
        test_world_online(true);
        w.stream.built = 1;
    }
};

TEST_F(Streaming, FootprintsAndCells)
{
    // 4 x 1 x 4 bricks near x = 96 from the origin, and one turned by a degree.
    struct Near { double x; float rot; bool within; } nears[] = {
        {100, 0, false}, {97, 0, true}, {98.5, 0, false}, {98.5, 1.0f, true}, {98.5, 0.5f, false},
    };
    int32_t id = 1;
    for (const Near &c : nears) {
        int32_t i = brick(id++, c.x, 0, 0);
        ent(i)->rotation[1] = c.rot;
        EXPECT_EQ(brick_near_point(i, w.store->bricks[i].entity, 0, 0, 96), c.within) << c.x << " " << c.rot;
    }
    float nx, nz;
    int32_t turned = brick(id++, 100, 0, 0, 4, 1, 2);
    ent(turned)->rotation[0] = -1.0;
    ASSERT_TRUE(brick_footprint_nearest(turned, w.store->bricks[turned].entity, 0, 0, &nx, &nz));
    EXPECT_FLOAT_EQ(nx, 100 - 2 * 1.42f);   // both half extents become 1.42 x the larger
    EXPECT_FLOAT_EQ(nz, 0);

    struct Cell { double v; int64_t cell; } cells[] = {
        {31.9, 0}, {32, 1}, {-32.1, -1}, {-32, 0}, {95.9, 1}, {96, 2}, {1e14, 1562500000000}, {-1e14, -1562500000000},
    };
    for (const Cell &c : cells) EXPECT_EQ(world_cell_of(c.v), c.cell) << c.v;
    EXPECT_EQ(world_cell_of(NAN), 0);
    EXPECT_LT(world_cell_of(-1e300), 0);
    EXPECT_GT(world_cell_of(1e300), 0);
    // The parked character's cell distance stays defined.
    EXPECT_GT(brick_cell_distance(turned, w.store->bricks[turned].entity, 1e14f, 1e14f), 1000000000);
    EXPECT_EQ(brick_cell_distance(turned, w.store->bricks[turned].entity, 99, 0), 0);
    EXPECT_EQ(brick_cell_distance(turned, w.store->bricks[turned].entity, 90, 0), 1);
}

TEST_F(Streaming, ThousandsOfBricksGetBodiesNearestFirst)
{
    // 6000 bricks on a 78 x 78 grid 8 units apart, the spawn far from the origin.
    const double sx = 400, sz = -300;
    for (int i = 0; i < 6000; i++) brick(i + 1, (i % 78) * 8.0, 2, (i / 78) * 8.0 - 600);
    int32_t plate = brick(7000, sx + 150, 0, sz, 128, 1, 128);   // a baseplate within 192
    w.stream.spawn_pending = 1;
    w.stream.spawn[0] = sx, w.stream.spawn[1] = 5, w.stream.spawn[2] = sz;
    focus(1e14, 1e14, 1e14);   // the parked character is not the focus while the spawn waits
    world_stream_bodies();
    int max_near = 0, min_far = 1 << 30, physical = 0;
    for (int32_t i = 0; i < w.store->brick_count; i++) {
        const Brick &b = w.store->bricks[i];
        const SceneEntity *e = ent(i);
        ASSERT_NE(e->body, 0) << i;
        EXPECT_EQ(b.has_body, 1);
        physical++;
        if (i == plate) continue;
        bool near = brick_near_point(i, b.entity, (float)sx, (float)sz, 96) ||
                    brick_cell_distance(i, b.entity, (float)sx, (float)sz) <= 1;
        if (near) max_near = std::max(max_near, e->body);
        else min_far = std::min(min_far, e->body);
    }
    EXPECT_EQ(physical, 6001);
    EXPECT_LT(ent(plate)->body, max_near);    // the baseplate first
    EXPECT_LT(max_near, min_far);             // then the near ring, then the rest
    EXPECT_GT(max_near, ent(plate)->body + 50);
}

// Outside the build, the bodies come a budget's worth at a time, the calls of one
// frame sharing it, nearest the focus first: no far brick has a body while a
// near one lacks its own, the near rings read as pending until theirs are all
// made, and the calls go on where they stopped until every brick has its body.
TEST_F(Streaming, BodiesComeABudgetAtATimeNearestFirst)
{
    for (int i = 0; i < 600; i++) brick(i + 1, (i % 30) * 12.0, 2, (i / 30) * 12.0);
    focus(0, 5, 0);
    test_clock_set(100.0, 0.0005);
    auto is_near = [&](int32_t i) {
        int32_t e = w.store->bricks[i].entity;
        return brick_near_point(i, e, 0, 0, 96) || brick_cell_distance(i, e, 0, 0) <= 1;
    };
    int calls = 0, bodies = 0, most_in_a_call = 0;
    bool near_was_pending = false;
    while (bodies < 600 && calls < 2000) {
        world_stream_bodies();
        calls++;
        int now = 0, near_missing = 0, far_made = 0;
        for (int32_t i = 0; i < 600; i++) {
            bool made = ent(i)->body != 0;
            now += made;
            if (is_near(i) && !made) near_missing++;
            if (!is_near(i) && made) far_made++;
        }
        if (near_missing) EXPECT_EQ(far_made, 0) << calls;
        EXPECT_EQ(world_stream_near_pending(), near_missing > 0) << calls;
        near_was_pending = near_was_pending || near_missing > 0;
        most_in_a_call = std::max(most_in_a_call, now - bodies);
        bodies = now;
    }
    test_clock_set(100.0);
    EXPECT_EQ(bodies, 600);
    EXPECT_TRUE(near_was_pending);
    EXPECT_LT(most_in_a_call, 150) << "more than a budget's worth in one call";
    EXPECT_GT(calls, 4);
    for (int32_t i = 0; i < 600; i++) EXPECT_EQ(w.store->bricks[i].has_body, 1) << i;
}

TEST_F(Streaming, FocusCellIsPendingUntilOneOfItsBricksHasABody)
{
    focus(10, 0, 10);
    EXPECT_FALSE(world_cell_bodies_pending());   // empty cell
    int32_t a = brick(1, 5, 0, 5), b = brick(2, 20, 0, 20);
    brick(3, 100, 0, 0);                         // another cell
    int32_t plate = brick(4, 0, -1, 0, 100, 1, 100);
    brick_body_create(plate);                    // baseplates do not count
    EXPECT_TRUE(world_cell_bodies_pending());
    brick_body_create(b);
    EXPECT_FALSE(world_cell_bodies_pending());
    (void)a;
}

TEST_F(Streaming, UpkeepKeepsToItsLimitsAndSleepsAfterAQuietPass)
{
    online();
    focus(0, 0, 0);
    int32_t first = brick(1, 0, 0, 0);
    brick_body_create(first);                    // the focus cell is ready
    for (int i = 0; i < 40; i++) brick(i + 2, 500 + i * 8.0, 0, 0);
    auto bodies = [&] {
        int n = 0;
        for (int32_t i = 0; i < w.store->brick_count; i++) n += ent(i)->body != 0;
        return n;
    };
    world_update_nearby_physics();
    EXPECT_EQ(bodies(), 1 + 16);                 // at most 16 changes a call
    world_update_nearby_physics();
    world_update_nearby_physics();
    EXPECT_EQ(bodies(), 41);
    // A brick that turned non-physical loses its body.
    w.store->bricks[5].physical = 0;
    world_update_nearby_physics();
    EXPECT_EQ(ent(5)->body, 0);
    // A quiet pass: the next 16 calls do nothing, even for a new brick.
    world_update_nearby_physics();
    int32_t late = brick(99, 700, 0, 0);
    for (int i = 0; i < 16; i++) world_update_nearby_physics();
    EXPECT_EQ(ent(late)->body, 0);
    world_update_nearby_physics();
    EXPECT_NE(ent(late)->body, 0);

    // The clock is read every eighth brick; past 1 ms the call stops.
    world_streaming_reset();
    for (int i = 0; i < 40; i++) w.store->bricks[i + 1].physical = 0;
    test_clock_set(100.0, 0.0006);
    world_update_nearby_physics();
    EXPECT_LE(test_clock_reads(), 4);
    test_clock_set(100.0);

    // Offline, below quality 3 or during the build's bodies phase nothing happens.
    world_streaming_reset();
    for (int i = 0; i < 40; i++) w.store->bricks[i + 1].physical = 1;
    world_ctx()->host.quality = 2;
    world_update_nearby_physics();
    world_ctx()->host.quality = 3;
    w.stream.bodies_phase = 1;
    world_update_nearby_physics();
    w.stream.bodies_phase = 0;
    test_world_online(false);
    world_update_nearby_physics();
    int none = 0;
    for (int i = 0; i < 40; i++) none += ent(i + 1)->body == 0;
    EXPECT_GT(none, 0);
}

// Once a walk over every brick finds each body as its flag wants it, the upkeep
// passes over no brick a frame; a body its flag no longer wants but that the world
// keeps (simulated here) is walked for until it can go, and a brick more is seen.
TEST_F(Streaming, UpkeepPassesOverNoBrickOnceEveryBodyFollowsItsFlag)
{
    online();
    focus(0, 0, 0);
    for (int i = 0; i < 300; i++) brick_body_create(brick(i + 1, (i % 20) * 8.0, 0, (i / 20) * 8.0));
    double now = 100;
    auto calls = [&](int n) {   // frames: the body streaming, then the upkeep
        for (int i = 0; i < n; i++) {
            test_clock_set(now += 1.0 / 60);
            world_stream_bodies();
            world_update_nearby_physics();
        }
    };
    calls(1);
    ASSERT_FALSE(world_stream_bodies_pending()) << "the streaming's pass found every body made";
    calls(40);
    int64_t visited = bricks_visited();
    calls(100);
    EXPECT_EQ(bricks_visited(), visited) << "a settled upkeep walked the bricks";

    brick_set_simulated_here(7, 1);
    w.store->bricks[7].physical = 0;             // as message 0x17 turns it
    world_remove_brick_physics(7);
    ASSERT_NE(ent(7)->body, 0) << "kept while simulated here";
    calls(40);
    EXPECT_NE(ent(7)->body, 0);
    brick_set_simulated_here(7, 0);
    calls(40);
    EXPECT_EQ(ent(7)->body, 0) << "handed back: the body goes";
    visited = bricks_visited();
    calls(100);
    EXPECT_EQ(bricks_visited(), visited);

    int32_t late = brick(999, 4, 0, 4);
    w.store->bricks[late].physical = 1;
    calls(40);
    EXPECT_NE(ent(late)->body, 0) << "a brick more gets its body";
    visited = bricks_visited();
    calls(100);
    EXPECT_EQ(bricks_visited(), visited);
    test_clock_set(100.0);
}

TEST_F(Streaming, RayPassesThreeSeeThroughBricksAndTheyCollideAgain)
{
    int32_t glass[3];
    for (int k = 0; k < 3; k++) {
        glass[k] = brick(10 + k, 0, 2, 5.0 + 3 * k, 4, 4, 1);
        ent(glass[k])->opacity = 0.2f;
        brick_body_create(glass[k]);
    }
    int32_t wall = brick(20, 0, 2, 20, 4, 4, 1);
    brick_body_create(wall);
    const Vec3 origin = {0, 2, 0}, dir = {0, 0, 1};
    RaycastHit bare = physics_raycast(w.physics, 100, origin, dir);
    ASSERT_TRUE(bare.hit);
    EXPECT_EQ(bare.body, ent(glass[0])->body);
    for (bool pick : {true, false}) {
        RaycastHit hit = raycast_skip_noncollide(pick, 100, origin, dir);
        ASSERT_TRUE(hit.hit) << pick;
        EXPECT_EQ(hit.body, ent(wall)->body) << pick;
        for (int32_t g : glass) EXPECT_FALSE(physics_slot(w.physics, ent(g)->body)->collision_disabled) << pick;
    }
    RaycastHit again = physics_raycast(w.physics, 100, origin, dir);
    EXPECT_EQ(again.body, ent(glass[0])->body);
    // A clickable one stops a pick ray, not a plain one.
    w.store->bricks[glass[1]].clickable = 1;
    EXPECT_EQ(raycast_skip_noncollide(true, 100, origin, dir).body, ent(glass[1])->body);
    EXPECT_EQ(raycast_skip_noncollide(false, 100, origin, dir).body, ent(wall)->body);
    EXPECT_TRUE(body_is_translucent(ent(glass[0])->body));
    EXPECT_FALSE(body_is_translucent(ent(wall)->body));
    EXPECT_FALSE(body_is_translucent(0));
}

}  // namespace
