// Character controller on real physics scenes: ground, steps and ledges, the
// jump buffer and ceilings, walls, ladders, moving platforms and resets.
#include "tests/support/character_scene.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double HH = CHARACTER_HALF_HEIGHT;

struct Scene : ::testing::Test {
    CharacterScene s = {};
    void SetUp() override { character_scene_open(&s); }
    void TearDown() override { character_scene_close(&s); }
    double feet() const { return s.ch.position[1] - HH; }
    static InputState walk()
    {
        InputState in = {};
        in.w_held = 1;
        return in;
    }
};

TEST_F(Scene, FlatGroundStaysGrounded)
{
    InputState idle = {};
    for (int i = 0; i < 60; i++) {
        character_scene_run(&s, &idle, 1);
        ASSERT_EQ(s.ch.grounded, 1) << "frame " << i;
        ASSERT_NEAR(feet(), 0.0, 0.01);
        ASSERT_EQ(s.ch.step_offset, 0.0f);
    }
    // The body and the entity follow the box: the entity stands at the feet.
    Vec3 b = physics_get_position(s.world, s.ch.body);
    EXPECT_NEAR(b.y, HH, 0.01);
    EXPECT_NEAR(entity_get(s.pool, s.ch.entity)->position[1], 0.0, 0.01);
    // Walking from the camera basis: yaw 180 makes W go along +z.
    InputState w = walk();
    character_scene_run(&s, &w, 30);
    EXPECT_NEAR(s.ch.position[2], 16.0 * 30 / 60, 0.05);
    EXPECT_NEAR(s.ch.position[0], 0.0, 1e-6);
    EXPECT_EQ(s.ch.grounded, 1);
    EXPECT_FLOAT_EQ(s.ch.move_direction[1], 1.0f);
}

TEST_F(Scene, StepUpHeights)
{
    struct Case { double height; bool climbed; } cases[] = {{0.5, true}, {1.5, true}, {1.6, false}, {3.0, false}};
    for (const Case &k : cases) {
        character_scene_close(&s);
        character_scene_open(&s);
        character_scene_box(&s, {0, k.height / 2, 18}, {20, k.height, 30});  // face at z = 3
        InputState w = walk();
        character_scene_run(&s, &w, 60);
        if (k.climbed) {
            EXPECT_NEAR(feet(), k.height, 0.01) << k.height;
            EXPECT_GT(s.ch.position[2], 5.0) << k.height;
        } else {
            EXPECT_NEAR(feet(), 0.0, 0.01) << k.height;
            EXPECT_LT(s.ch.position[2], 3.0) << k.height;
            EXPECT_GT(s.ch.position[2], 2.3) << k.height;  // walked up to the face
            EXPECT_EQ(s.ch.touched, 1) << k.height;
        }
        EXPECT_EQ(s.ch.grounded, 1) << k.height;
    }
}

// Walking along an axis, the step test's ways ahead hold that axis twice: its rays
// along the ground (from just above the feet) are each cast once a frame.
TEST_F(Scene, StepTestCastsEachRayOnce)
{
    character_scene_box(&s, {0, 0.5, 12}, {20, 1, 10});  // a step with its face at z = 7
    InputState w = walk();
    int low_rays = 0;
    for (int frame = 0; frame < 40; frame++) {
        double low = feet() + 0.05;
        character_scene_run(&s, &w, 1);
        const CharacterRay *rays;
        int n = character_rays_last_update(&rays);
        for (int i = 0; i < n; i++) {
            if (std::fabs(rays[i].origin.y - low) > 1e-9) continue;
            low_rays++;
            for (int k = 0; k < i; k++) {
                const CharacterRay &a = rays[i], &b = rays[k];
                bool same = a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.origin.z == b.origin.z &&
                            a.direction.x == b.direction.x && a.direction.z == b.direction.z && a.length == b.length;
                ASSERT_FALSE(same) << "frame " << frame << ": ray " << i << " repeats ray " << k;
            }
        }
    }
    EXPECT_GT(low_rays, 40);
    EXPECT_NEAR(feet(), 1.0, 0.01);   // it stepped up on the way
}

TEST_F(Scene, LedgeSnapsDownOrFalls)
{
    struct Case { double drop; bool snaps; } cases[] = {{1.4, true}, {1.6, false}};
    for (const Case &k : cases) {
        character_scene_close(&s);
        character_scene_open(&s);
        character_scene_box(&s, {0, k.drop / 2, -8}, {20, k.drop, 20});  // upper floor ends at z = 2
        character_scene_place(&s, 0, k.drop, 0);
        InputState w = walk();
        bool always_grounded = true;
        float offset_after_drop = 0;
        for (int i = 0; i < 40; i++) {
            double before = s.ch.position[1];
            character_scene_run(&s, &w, 1);
            if (!s.ch.grounded) always_grounded = false;
            if (before - s.ch.position[1] > 1.0) offset_after_drop = s.ch.step_offset;
        }
        EXPECT_EQ(always_grounded, k.snaps) << k.drop;
        EXPECT_NEAR(feet(), 0.0, 0.01) << k.drop;
        if (k.snaps) EXPECT_NEAR(offset_after_drop, 1.4f * 0.88f, 0.01);
    }
}

TEST_F(Scene, JumpBufferLastsAFractionOfASecond)
{
    const float dt = 0.02f;
    InputState idle = {};
    // Dry run: find the frame on which a drop from 4 units lands.
    character_scene_place(&s, 0, 4, 0);
    s.ch.grounded = 0;
    int landing = -1;
    for (int i = 0; i < 100 && landing < 0; i++) {
        character_scene_run(&s, &idle, 1, dt);
        if (s.ch.grounded) landing = i;
    }
    ASSERT_GT(landing, 8);

    // Pressed k frames before the frame after landing: 7 frames (0.14 s) still
    // jump, 8 frames (0.16 s) have lapsed.
    struct Case { int lead; bool jumps; } cases[] = {{1, true}, {7, true}, {8, false}};
    for (const Case &k : cases) {
        character_scene_place(&s, 0, 4, 0);
        s.ch.grounded = 0;
        s.ch.jump_pending = 0;
        for (int i = 0; i <= landing + 1; i++) {
            InputState in = {};
            in.space_pressed = (i == landing + 1 - k.lead);
            character_scene_run(&s, &in, 1, dt);
        }
        EXPECT_EQ(s.ch.grounded == 0 && s.ch.velocity[1] > 0, k.jumps) << "lead " << k.lead;
    }
}

TEST_F(Scene, CeilingStopsJump)
{
    // A moving body overhead is not a ceiling: the ray filter lets fast bodies
    // above the head go.
    struct Case { double gap; bool moving; bool jumps; } cases[] = {
        {1.0, false, false}, {2.0, false, true}, {1.0, true, true}};
    for (const Case &k : cases) {
        character_scene_close(&s);
        character_scene_open(&s);
        int ceiling = character_scene_box(&s, {0, 2 * HH + k.gap + 0.5, 0}, {20, 1, 20}, k.moving ? 2 : 0);
        if (k.moving) physics_set_linear_velocity(s.world, ceiling, {1, 0, 0});
        InputState in = {};
        in.space_pressed = 1;
        in.space_held = 1;
        character_scene_run(&s, &in, 1);
        in.space_pressed = 0;
        double highest = 0;
        for (int i = 0; i < 20; i++) {
            character_scene_run(&s, &in, 1);
            highest = std::max(highest, feet());
        }
        if (k.jumps) {
            EXPECT_GT(highest, 0.5) << k.gap;
            if (!k.moving) EXPECT_LT(highest, k.gap) << k.gap;  // the head stops at the ceiling
        } else {
            EXPECT_NEAR(highest, 0.0, 0.01) << k.gap;
            EXPECT_EQ(s.ch.jump_pending, 0);
        }
    }
}

TEST_F(Scene, HeldJumpJumpsOnEveryLanding)
{
    InputState in = {};
    in.space_held = 1;
    int takeoffs = 0;
    bool was_grounded = true;
    for (int i = 0; i < 120; i++) {
        character_scene_run(&s, &in, 1);
        if (was_grounded && !s.ch.grounded) takeoffs++;
        was_grounded = s.ch.grounded;
    }
    EXPECT_GE(takeoffs, 3);
}

TEST_F(Scene, ScriptedMovementKeepsItsVelocity)
{
    InputState w = walk();
    s.ch.scripted = 1;
    s.ch.velocity[0] = 6;
    character_scene_run(&s, &w, 30);
    EXPECT_NEAR(s.ch.position[0], 3.0, 1e-3);
    EXPECT_NEAR(s.ch.position[2], 0.0, 1e-9);
    EXPECT_FLOAT_EQ(s.ch.facing_yaw, 270);
    EXPECT_EQ(s.ch.grounded, 1);
}

TEST_F(Scene, WallsBlockFacingMovesOnly)
{
    // A wall across the path stops the character at touching distance.
    int wall = character_scene_box(&s, {0, 3, 5}, {20, 6, 0.2});
    InputState w = walk();
    character_scene_run(&s, &w, 60);
    EXPECT_NEAR(s.ch.position[2], 5 - 0.1 - 0.5, 0.05);
    EXPECT_EQ(s.ch.touched_body, wall);
    EXPECT_EQ(s.ch.velocity[2], 0.0);

    // Thin walls along the path, one beside the box and one closing in on it
    // at 10 degrees, do not stop the walk; the second pushes the box aside.
    struct Case { double x, z, yaw; } cases[] = {{1.07, 8, 0}, {1.6, 8, -10}};
    for (const Case &k : cases) {
        character_scene_close(&s);
        character_scene_open(&s);
        character_scene_box(&s, {k.x, 3, k.z}, {0.1, 6, 12}, 0, k.yaw);
        character_scene_run(&s, &w, 60);
        EXPECT_GT(s.ch.position[2], 15.0) << k.yaw;
        EXPECT_LT(s.ch.position[0], k.yaw == 0 ? 0.01 : -0.2) << k.yaw;
    }
}

TEST_F(Scene, DepenetratesOutOfABox)
{
    character_scene_box(&s, {1.45, 3, 0}, {1, 6, 6});  // overlaps the right side by 0.05
    InputState idle = {};
    character_scene_run(&s, &idle, 5);
    EXPECT_LT(s.ch.position[0], -0.049);
    EXPECT_GT(s.ch.position[0], -0.5);
    double out = s.ch.position[0];
    character_scene_run(&s, &idle, 5);
    EXPECT_EQ(s.ch.position[0], out);  // once clear it stays put
}

TEST_F(Scene, RungLadderClimbedHeadOnOnly)
{
    // Four rungs 0.2 thick with gaps of 1.5, from 0.55 to 5.85 above the floor.
    auto ladder = [&]() {
        for (int i = 0; i < 4; i++) character_scene_box(&s, {0, 0.65 + 1.7 * i, 4}, {4, 0.2, 0.3});
    };
    struct Case { double yaw; bool climbs; } cases[] = {{180, true}, {180 - 75, false}};
    for (const Case &k : cases) {
        character_scene_close(&s);
        character_scene_open(&s);
        ladder();
        s.cam.yaw = (float)k.yaw;
        InputState w = walk();
        bool climbed = false;
        double highest = 0;
        for (int i = 0; i < 90; i++) {
            character_scene_run(&s, &w, 1);
            climbed = climbed || s.ch.climbing;
            highest = std::max(highest, feet());
        }
        EXPECT_EQ(climbed, k.climbs) << k.yaw;
        if (k.climbs) {
            EXPECT_GT(highest, 4.0);
            EXPECT_LT(highest, 5.85 + 0.35 + 0.25);  // let go once the feet pass the top rung
        } else {
            EXPECT_LT(highest, 0.01);
        }
    }
}

TEST_F(Scene, LadderJumpOffAndClimbDown)
{
    for (int i = 0; i < 4; i++) character_scene_box(&s, {0, 0.65 + 1.7 * i, 4}, {4, 0.2, 0.3});
    InputState w = walk();
    for (int i = 0; i < 40 && !s.ch.climbing; i++) character_scene_run(&s, &w, 1);
    ASSERT_EQ(s.ch.climbing, 1);
    EXPECT_NEAR(s.ch.climb_normal[2], -1.0, 1e-6);
    character_scene_run(&s, &w, 6);  // up for a tenth of a second
    ASSERT_EQ(s.ch.climbing, 1);
    double raised = feet();
    EXPECT_GT(raised, 1.0);

    // Holding nothing hangs in place; S climbs down and stands on the floor.
    InputState idle = {};
    character_scene_run(&s, &idle, 5);
    EXPECT_NEAR(feet(), raised, 1e-9);
    InputState down = {};
    down.s_held = 1;
    for (int i = 0; i < 60 && s.ch.climbing; i++) character_scene_run(&s, &down, 1);
    EXPECT_EQ(s.ch.climbing, 0);
    EXPECT_EQ(s.ch.grounded, 1);
    EXPECT_NEAR(feet(), 0.0, 0.01);

    // Jumping off pushes away from the ladder.
    for (int i = 0; i < 40 && !s.ch.climbing; i++) character_scene_run(&s, &w, 1);
    ASSERT_EQ(s.ch.climbing, 1);
    InputState jump = {};
    jump.space_pressed = 1;
    character_scene_run(&s, &jump, 1);
    EXPECT_EQ(s.ch.climbing, 0);
    EXPECT_NEAR(s.ch.velocity[2], -4.0, 1e-6);
    EXPECT_GT(s.ch.velocity[1], 0.0);
}

TEST_F(Scene, MovingPlatformCarries)
{
    int platform = character_scene_box(&s, {0, 2.5, 0}, {8, 1, 8}, 2);
    character_scene_place(&s, 0, 4, 0);
    InputState idle = {};
    character_scene_run(&s, &idle, 2);
    ASSERT_EQ(s.ch.ground_body, platform);
    for (int i = 1; i <= 30; i++) {
        physics_set_position(s.world, platform, {0.1 * i, 2.5 + 0.02 * i, 0});
        character_scene_run(&s, &idle, 1);
    }
    EXPECT_NEAR(s.ch.position[0], 3.0, 1e-3);
    EXPECT_NEAR(feet(), 3.6, 1e-3);
    EXPECT_EQ(s.ch.grounded, 1);
    // A jump of more than 4 units in one frame is not followed.
    physics_set_position(s.world, platform, {20, 2.5, 0});
    character_scene_run(&s, &idle, 1);
    EXPECT_NEAR(s.ch.position[0], 3.0, 1e-3);
}

// The body stood on goes (the brick under the character is removed): the character
// is not carried to where the freed handle now points, nor by a body given it next.
TEST_F(Scene, GroundThatGoesCarriesNoOne)
{
    struct Case { const char *what; bool handle_taken; } cases[] = {
        {"gone", false},
        {"its handle taken by a box 3 studs over", true},
    };
    InputState idle = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int platform = character_scene_box(&s, {1, 2.5, 0}, {8, 1, 8}, 2);
        character_scene_place(&s, 0, 3, 0);
        character_scene_run(&s, &idle, 2);
        ASSERT_EQ(s.ch.ground_body, platform);
        physics_body_destroy(s.world, platform);
        if (c.handle_taken) ASSERT_EQ(character_scene_box(&s, {4, 2.5, 0}, {8, 1, 8}, 2), platform);
        character_scene_run(&s, &idle, 1);
        EXPECT_NEAR(s.ch.position[0], 0.0, 1e-9);
        if (c.handle_taken) physics_body_destroy(s.world, platform);
    }
}

TEST_F(Scene, RunawayPositionResets)
{
    const double bad[][3] = {{2e15, 0, 0}, {0, -1e15, 0}, {NAN, 3, 0}, {0, INFINITY, 0}};
    InputState idle = {};
    for (const auto &p : bad) {
        for (int i = 0; i < 3; i++) s.ch.position[i] = p[i];
        s.ch.velocity[1] = -500;
        character_scene_run(&s, &idle, 1);
        EXPECT_EQ(s.ch.position[0], 0.0);
        EXPECT_EQ(s.ch.position[2], 0.0);
        EXPECT_NEAR(s.ch.position[1], 10.0, 0.2);
        Vec3 b = physics_get_position(s.world, s.ch.body);
        EXPECT_NEAR(b.y, s.ch.position[1], 1e-4);
    }
}

TEST_F(Scene, FrozenAndDeadHoldStill)
{
    InputState w = walk();
    s.ch.frozen = 1;
    character_scene_run(&s, &w, 10);
    EXPECT_EQ(s.ch.position[2], 0.0);
    EXPECT_EQ(s.ch.grounded, 1);
    s.ch.frozen = 0;
    character_set_health(&s.ch, 0);
    character_scene_run(&s, &w, 10);
    EXPECT_EQ(s.ch.position[2], 0.0);
}

}  // namespace
