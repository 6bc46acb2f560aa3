// Character extras on real physics: the move direction, driving bricks (the
// heavy, the already fast, the connected set), pushes from the input, the
// weight that tilts a hinged see-saw, the spawn wait over a floor and over
// nothing, and the local calibration.
#include "avatar/avatar.h"
#include "avatar/character.h"
#include "net/game.h"
#include "physics/physics.h"
#include "tests/support/world_fixture.h"
#include "world/streaming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

TEST(CharacterExtras, MoveDirection)
{
    struct Case {
        const char *what;
        float move[2], last[2];
        bool moving;
        float x, z;
    } cases[] = {
        {"standing, slow drift", {0, 0}, {0.3f, 0}, false, 0, 0},
        {"last velocity counts when no move is asked", {0, 0}, {16, 0}, true, 1, 0},
        {"the move comes first", {0.6f, 0.8f}, {0, -16}, true, 0.6f, 0.8f},
        {"a short move falls back to the velocity", {0.3f, 0}, {0, 5}, true, 0, 1},
        {"a non-finite move is no move", {NAN, 0}, {0, 5}, true, 0, 1},
        {"nothing finite", {INFINITY, 0}, {0, NAN}, false, 0, 0},
    };
    for (const Case &k : cases) {
        CharacterController c = {};
        std::memcpy(c.move_direction, k.move, sizeof k.move);
        std::memcpy(c.last_horizontal_velocity, k.last, sizeof k.last);
        float x = 7, z = 7;
        ASSERT_EQ(character_move_direction(&c, &x, &z), k.moving) << k.what;
        if (k.moving) {
            EXPECT_NEAR(x, k.x, 1e-6) << k.what;
            EXPECT_NEAR(z, k.z, 1e-6) << k.what;
        } else {
            EXPECT_EQ(x, 7.0f) << k.what;   // outputs untouched
        }
    }
}

// A world with physics, loaded offline, and a character at rest far away.
struct Extras : ::testing::Test {
    WorldFixture f{true};
    void SetUp() override
    {
        world_set_loaded(true);
        character_init(character_local(), f.pool, f.physics);
        CharacterController *c = character_local();
        c->position[0] = 500, c->position[1] = 500, c->position[2] = 500;
        physics_set_position(f.physics, c->body, {500, 500, 500});
        spawn_wait_clear();
        world_streaming_reset();
    }
    void TearDown() override
    {
        spawn_wait_clear();
        *character_local() = CharacterController{};
    }
    // A brick with a body, loose and dynamic unless anchored.
    int32_t brick(int32_t id, Vec3 at, Vec3 size, bool anchored = false)
    {
        int32_t i = f.add_brick(id, "", CONTAINER_ROOT, anchored, (float)size.x, (float)size.y, (float)size.z);
        SceneEntity *e = entity_get(f.pool, f.store->bricks[i].entity);
        e->position[0] = at.x, e->position[1] = at.y, e->position[2] = at.z;
        brick_body_create(i);
        if (!anchored) physics_make_dynamic(f.physics, e->body, 0.0f);
        return i;
    }
    int32_t body(int32_t index) { return entity_get(f.pool, f.store->bricks[index].entity)->body; }
    Vec3 velocity(int32_t index) { return physics_get_linear_velocity(f.physics, body(index)); }
    void connect(int32_t a, int32_t b, uint8_t kind)
    {
        Connector &c = f.store->connectors[f.store->connector_count++];
        c = {};
        c.brick_a = a, c.brick_b = b, c.desc.kind = kind, c.active = 1;
        weld_groups_mark_dirty();
    }
};

TEST_F(Extras, DriveSkipsTheHeavyAndTheFastEnough)
{
    int32_t light = brick(1, {0, 50, 0}, {2, 2, 2});
    int32_t fast = brick(2, {20, 50, 0}, {2, 2, 2});
    physics_set_linear_velocity(f.physics, body(fast), {0.62 * 16, 0, 0});
    // two welded 250-unit bricks move as one body of 500
    int32_t heavy_a = brick(3, {40, 50, 0}, {10, 5, 5}), heavy_b = brick(4, {50, 50, 0}, {10, 5, 5});
    ASSERT_NE(physics_joint_create(f.physics, body(heavy_a), body(heavy_b), nullptr), 0);
    ASSERT_GT(physics_get_mass(f.physics, body(heavy_a)), 280.0f);
    int32_t anchored = brick(5, {60, 50, 0}, {2, 2, 2}, true);

    for (int32_t i : {light, fast, heavy_a, anchored}) brick_drive_local(i, 1, 0);
    EXPECT_GT(velocity(light).x, 1.0);                    // pushed along +x
    EXPECT_NEAR(velocity(light).z, 0.0, 1e-6);
    EXPECT_NEAR(velocity(fast).x, 0.62 * 16, 1e-3);       // already fast enough
    EXPECT_NEAR(velocity(heavy_a).x, 0.0, 1e-6);          // too heavy
    EXPECT_FALSE(physics_is_dynamic(f.physics, body(anchored)));

    Vec3 before = velocity(light);
    brick_drive_local(light, NAN, 0);                     // a non-finite direction drives nothing
    brick_drive_local(light, 0, INFINITY);
    EXPECT_EQ(velocity(light).x, before.x);
}

TEST_F(Extras, DriveGrowsAlongCollidingConnectors)
{
    int32_t a = brick(1, {0, 50, 0}, {2, 2, 2}), b = brick(2, {3, 50, 0}, {2, 2, 2});
    int32_t c = brick(3, {6, 50, 0}, {2, 2, 2}), apart = brick(4, {0, 50, 6}, {2, 2, 2});
    int32_t post = brick(5, {-3, 50, 0}, {2, 2, 2}, true);
    connect(1, 2, PHYS_JOINT_HINGE);   // a - b - c by hinge and ball
    connect(3, 2, PHYS_JOINT_BALL);
    connect(1, 4, 7);                  // no-collide pairs do not carry the drive
    connect(5, 1, PHYS_JOINT_HINGE);   // nor does an anchored brick move
    brick_drive_local(a, 0, 1);
    for (int32_t i : {a, b, c}) EXPECT_GT(velocity(i).z, 1.0) << i;
    EXPECT_NEAR(velocity(apart).z, 0.0, 1e-6);
    EXPECT_FALSE(physics_is_dynamic(f.physics, body(post)));
}

TEST_F(Extras, PushFromInputTakesOnlyLooseUnweldedBricks)
{
    int32_t loose = brick(1, {0, 50, 0}, {2, 2, 2});
    int32_t w1 = brick(2, {10, 50, 0}, {2, 2, 2}), w2 = brick(3, {12, 50, 0}, {2, 2, 2});
    connect(2, 3, PHYS_JOINT_WELD);
    weld_groups_build();
    struct Case {
        const char *what;
        int32_t id;
        float x, z;
        int32_t moved;   // brick index expected to move, -1 none
    } cases[] = {
        {"object id 0", 0, 1, 0, -1},
        {"a direction shorter than 0.4", 1, 0.3f, 0.2f, -1},
        {"a non-finite direction", 1, NAN, 1, -1},
        {"a welded brick", 2, 1, 0, -1},
        {"an unknown id", 77, 1, 0, -1},
        {"a loose brick, the direction normalised", 1, 0, -3, loose},
    };
    for (const Case &k : cases) {
        brick_push_from_input(k.id, k.x, k.z);
        for (int32_t i : {loose, w1, w2}) {
            double speed = vec3_length(velocity(i));
            if (i == k.moved) EXPECT_GT(speed, 1.0) << k.what;
            else EXPECT_LT(speed, 1e-6) << k.what << " brick " << i;
        }
    }
    EXPECT_LT(velocity(loose).z, -1.0);
}

TEST_F(Extras, WeightTiltsAHingedSeeSaw)
{
    int32_t base = brick(1, {0, 1, 0}, {1, 2, 1}, true);
    int32_t plank = brick(2, {0, 2.25, 0}, {12, 0.5, 2});
    ConnectorDesc d = {};
    d.kind = PHYS_JOINT_HINGE;
    d.axis[2] = 1;
    d.point[1] = 2.25;
    d.has_point = 1;
    ASSERT_NE(physics_joint_create(f.physics, body(base), body(plank), &d), 0);
    CharacterController *c = character_local();
    c->position[0] = 4, c->position[1] = 2.5 + CHARACTER_HALF_HEIGHT, c->position[2] = 0;
    physics_set_position(f.physics, c->body, {c->position[0], c->position[1], c->position[2]});
    c->grounded = 1;
    c->ground_body = body(plank);
    for (int i = 0; i < 60; i++) {
        character_weight_step(0);
        physics_step(f.physics, 1.0f / 60);
    }
    Vec3 rot;
    physics_get_rotation(f.physics, body(plank), &rot);
    EXPECT_LT(rot.z, -2.0);   // the end under the character went down
    EXPECT_NEAR(physics_get_position(f.physics, body(plank)).y, 2.25, 0.1);   // on its hinge, not falling

    // a dead character weighs nothing
    physics_set_angular_velocity(f.physics, body(plank), {0, 0, 0});
    c->dead = 1;
    character_weight_step(0);
    EXPECT_NEAR(physics_get_angular_velocity(f.physics, body(plank)).z, 0.0, 1e-9);
}

TEST_F(Extras, WeightPressesNoAnchoredBrickAndNoNonFinitePoint)
{
    int32_t floor = brick(1, {0, -0.5, 0}, {20, 1, 20}, true);
    double centre[3] = {0, CHARACTER_HALF_HEIGHT, 0};
    character_apply_weight(0, character_local()->body, centre);
    EXPECT_FALSE(physics_is_dynamic(f.physics, body(floor)));
    int32_t crate = brick(2, {10, 0.5, 0}, {2, 1, 2});
    double bad[3] = {NAN, 3, 0};
    character_apply_weight(body(crate), character_local()->body, bad);
    EXPECT_LT(vec3_length(velocity(crate)), 1e-9);
    double on_crate[3] = {10, 1 + CHARACTER_HALF_HEIGHT, 0};
    character_apply_weight(0, character_local()->body, on_crate);
    EXPECT_LT(velocity(crate).y, -0.1);   // pressed down
}

// Online, among many bodies simulated here, the brick that owns the body under a
// standing player decides whether it is pressed; a body that no brick owns is.
TEST_F(Extras, WeightOnlineFollowsTheBrickThatOwnsTheBody)
{
    test_world_online(true);
    WorldHost &h = world_ctx()->host;
    std::vector<int32_t> crates;
    for (int i = 0; i < 300; i++) {
        int32_t c = brick(100 + i, {i * 4.0, 0.5, 0}, {2, 1, 2});
        brick_set_simulated_here(c, 1);
        crates.push_back(c);
    }
    int32_t theirs = brick(20, {0, 0.5, 40}, {2, 1, 2});   // loose, simulated by the server
    int32_t welded = brick(21, {10, 0.5, 40}, {2, 1, 2}), partner = brick(22, {20, 0.5, 40}, {2, 1, 2});
    int32_t post = brick(23, {30, 0.5, 40}, {2, 1, 2}, true);
    for (int32_t i : {welded, partner, post}) brick_set_simulated_here(i, 1);
    connect(21, 22, PHYS_JOINT_WELD);
    weld_groups_build();
    PhysicsPartDesc d = {};
    d.motion_kind = PHYS_DYNAMIC;
    d.shape_kind = PHYS_BOX;
    d.position[0] = 40, d.position[1] = 0.5, d.position[2] = 40;
    d.half_extents[0] = d.half_extents[2] = 1, d.half_extents[1] = 0.5;
    d.mass = 1;
    int32_t brickless = physics_body_create(f.physics, &d);
    ASSERT_NE(brickless, 0);
    struct Case {
        const char *what;
        int32_t level;
        int32_t on;   // brick index; -1 the body without a brick
        bool pressed;
    } cases[] = {
        {"the first body simulated here", 2, crates[0], true},
        {"one in the middle", 2, crates[150], true},
        {"the last", 2, crates[299], true},
        {"welded, simulated here", 2, welded, false},
        {"anchored, simulated here", 2, post, false},
        {"the server's loose brick", 2, theirs, false},
        {"the server's loose brick at level 1", 1, theirs, true},
        {"simulated here at level 1", 1, crates[7], true},
        {"a dynamic body no brick owns", 2, -1, true},
    };
    for (const Case &k : cases) {
        h.protocol_level = k.level;
        int32_t b = k.on >= 0 ? body(k.on) : brickless;
        Vec3 at = physics_get_position(f.physics, b);
        for (int32_t i : crates) physics_set_linear_velocity(f.physics, body(i), {0, 0, 0});
        for (int32_t i : {theirs, welded, partner}) physics_set_linear_velocity(f.physics, body(i), {0, 0, 0});
        physics_set_linear_velocity(f.physics, brickless, {0, 0, 0});
        double centre[3] = {at.x, at.y + 0.5 + CHARACTER_HALF_HEIGHT, at.z};
        character_apply_weight(0, character_local()->body, centre);
        double vy = physics_get_linear_velocity(f.physics, b).y;
        if (k.pressed) EXPECT_LT(vy, -0.1) << k.what;
        else EXPECT_NEAR(vy, 0.0, 1e-9) << k.what;
    }
    h.protocol_level = 0;
    test_world_online(false);
}

TEST_F(Extras, SpawnWaitLandsOnTheFloorOnTheFirstTry)
{
    brick(1, {0, -0.5, 0}, {40, 1, 40}, true);
    CharacterController *c = character_local();
    double at[3] = {1, 10, 2};
    for (int k = 0; k < 3; k++) c->position[k] = at[k];
    spawn_wait_start(at);
    EXPECT_EQ(c->frozen, 1);
    spawn_wait_physics();
    EXPECT_NEAR(c->position[1], CHARACTER_HALF_HEIGHT, 1e-3);
    EXPECT_EQ(c->position[0], 1.0);
    EXPECT_EQ(spawn_wait()->pending, 0);
    EXPECT_EQ(spawn_wait()->active, 0);
    EXPECT_EQ(c->frozen, 0);
    EXPECT_NEAR(physics_get_position(f.physics, c->body).y, CHARACTER_HALF_HEIGHT, 1e-3);
}

TEST_F(Extras, SpawnWaitWithoutGroundHoldsForFiveTries)
{
    brick(1, {0, -0.5, 0}, {40, 1, 40}, true);   // 100 below: out of the rays' reach
    CharacterController *c = character_local();
    double at[3] = {0, 100, 0};
    for (int k = 0; k < 3; k++) c->position[k] = at[k];
    spawn_wait_start(at);
    spawn_wait()->hold_time = 0;
    for (int t = 1; t <= 5; t++) {
        test_clock_set(100.0 + 0.25 * t);
        if (t < 5) c->position[1] = 90;   // drifted: the hold puts it back
        spawn_wait_physics();
        EXPECT_EQ(spawn_wait()->tries, t);
        if (t < 5) {
            EXPECT_EQ(c->frozen, 1) << t;
            EXPECT_EQ(c->position[1], 100.0) << t;
            EXPECT_GE(spawn_wait()->hold_time, SPAWN_HOLD_MIN);
        }
        test_clock_set(100.0 + 0.25 * t + 0.1);   // too soon for another try
        spawn_wait_physics();
        EXPECT_EQ(spawn_wait()->tries, t);
    }
    EXPECT_EQ(spawn_wait()->pending, 0);
    EXPECT_EQ(c->frozen, 0);
    EXPECT_EQ(c->position[1], 100.0);   // released where it was held
}

// Online, a spawn over bricks whose bodies are still being made, a share at a
// time: the character is held until the bricks near it have theirs, then lands
// on the brick under it (the last of them in the table), not on the baseplate
// made first below it. The frames after it make the rest; once every brick has
// its body the frames of the session pass over no brick, until a brick comes.
TEST_F(Extras, SpawnWaitHoldsUntilTheBodiesNearItAreMade)
{
    test_world_online(true);
    auto place = [&](int32_t id, double x, double y, double z, float sx, float sy, float sz) {
        int32_t i = f.add_brick(id, "", CONTAINER_ROOT, true, sx, sy, sz);
        SceneEntity *e = entity_get(f.pool, f.store->bricks[i].entity);
        e->position[0] = x, e->position[1] = y, e->position[2] = z;
        return i;
    };
    place(1, 0, -0.5, 0, 256, 1, 256);   // a baseplate
    for (int i = 0; i < 300; i++) place(10 + i, 8 + (i % 20) * 4.0, 9.5, 8 + (i / 20) * 4.0, 2, 1, 2);
    int32_t under = place(400, 0, 9.5, 0, 4, 1, 4);
    CharacterController *c = character_local();
    double at[3] = {0, 12, 0};
    for (int k = 0; k < 3; k++) c->position[k] = at[k], world_ctx()->host.character_position[k] = at[k];
    spawn_wait_start(at);
    test_clock_set(100.0, 0.0005);
    int calls = 0;
    while (spawn_wait()->pending && calls < 1000) {
        spawn_wait_physics();
        calls++;
        if (spawn_wait()->pending) EXPECT_EQ(c->frozen, 1);
    }
    test_clock_set(100.0);
    EXPECT_EQ(spawn_wait()->pending, 0);
    EXPECT_GT(calls, 1) << "the bodies were made in one call";
    EXPECT_NE(entity_get(f.pool, f.store->bricks[under].entity)->body, 0);
    EXPECT_NEAR(c->position[1], 10 + CHARACTER_HALF_HEIGHT, 1e-3) << "on the brick under the spawn";
    double now = 100.0;
    auto frames = [&](int n) {
        for (int i = 0; i < n; i++) {
            now += 1.0 / 60;
            test_clock_set(now, 0.0005);
            spawn_wait_physics();
        }
        test_clock_set(now);
    };
    auto bodies = [&] {
        int made = 0;
        for (int32_t i = 0; i < f.store->brick_count; i++) made += entity_get(f.pool, f.store->bricks[i].entity)->body != 0;
        return made;
    };
    for (int i = 0; i < 1000 && world_stream_bodies_pending(); i++) frames(1);
    EXPECT_FALSE(world_stream_bodies_pending());
    EXPECT_EQ(bodies(), 302);
    int64_t visited = bricks_visited();
    frames(30);
    EXPECT_EQ(bricks_visited(), visited) << "idle frames passed over the bricks";
    place(500, 40, 9.5, 40, 2, 1, 2);   // a brick more, without its body
    EXPECT_TRUE(world_stream_bodies_pending());
    frames(1);
    EXPECT_EQ(bodies(), 303);
    EXPECT_GT(bricks_visited(), visited);
    for (int i = 0; i < 1000 && world_stream_bodies_pending(); i++) frames(1);
    // One brick gone and another come between two frames: the count is as it was,
    // and the new brick still gets its body.
    brick_remove_at(f.store->brick_count - 1);
    place(501, -40, 9.5, -40, 2, 1, 2);
    EXPECT_EQ(f.store->brick_count, 303);
    EXPECT_TRUE(world_stream_bodies_pending());
    frames(1);
    EXPECT_EQ(bodies(), 303);
    test_world_online(false);
}

TEST_F(Extras, SpawnWaitBeforeTheWorldLoadsHolds)
{
    world_set_loaded(false);
    double at[3] = {0, 10, 0};
    spawn_wait_start(at);
    spawn_wait_physics();
    EXPECT_EQ(spawn_wait()->active, 1);
    EXPECT_EQ(character_local()->frozen, 1);
    spawn_wait_clear();
    spawn_wait_physics();
    EXPECT_EQ(spawn_wait()->active, 0);
    EXPECT_EQ(character_local()->frozen, 0);
}

TEST(CharacterExtras, LocalCalibrationIsTheDefaultOnce)
{
    BodyCalibration *cal = avatar_calibration_local();
    *cal = {};
    avatar_calibration_init_local();
    EXPECT_EQ(cal->valid, 1);
    EXPECT_NEAR(cal->scale, 1.1564627f, 1e-6);
    cal->height = 2.0f;   // a valid calibration is kept
    avatar_calibration_init_local();
    EXPECT_EQ(cal->height, 2.0f);
}

} // namespace
