// Physics world tests on real scenes at the game's gravity: resting and stacking, layers,
// bounce rules, ray casts, the drag and guards, shapes and meshes, poses and welded members.
#include "physics/physics.h"
#include "physics/pbind.h"
#include "tests/physics/physics_scene.h"
#include "world/mesh.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(PhysicsWorld, BrickDroppedOnBaseplateRestsAndSleeps) {
    World t;
    t.plate();
    int b = t.box(Vec3{0, 6, 0}, Vec3{2, 0.5, 1});
    t.run(180);
    EXPECT_NEAR(t.pos(b).y, 0.5, 0.03);
    EXPECT_EQ(physics_count_awake(t.w), 0);
    EXPECT_EQ(physics_count_bodies(t.w), 2);
}

TEST(PhysicsWorld, ShutdownAtExitLeavesTheNextWorldWorking) {
    physics_shutdown();   // without a set-up since the last one: nothing to undo
    {
        World t;
        t.plate();
    }
    physics_shutdown();   // after the last world, as the game does at exit
    physics_shutdown();
    World t;   // a new world sets the library up again
    t.plate();
    int b = t.box(Vec3{0, 6, 0}, Vec3{2, 0.5, 1});
    t.run(120);
    EXPECT_NEAR(t.pos(b).y, 0.5, 0.03);
}

TEST(PhysicsWorld, TallStackOfBricksStands) {
    World t;
    t.plate();
    std::vector<int> bricks;
    for (int i = 0; i < 12; i++) bricks.push_back(t.box(Vec3{0, 0.5 + i * 1.0, 0}, Vec3{2, 0.5, 1}));
    t.run(300);
    // Each contact may sink by the penetration slop; the stack stands and falls asleep.
    Vec3 top = t.pos(bricks.back());
    EXPECT_NEAR(top.y, 11.5, 12 * 0.03);
    EXPECT_NEAR(top.x, 0, 0.5);
    EXPECT_NEAR(top.z, 0, 0.5);
    EXPECT_EQ(physics_count_awake(t.w), 0);
}

TEST(PhysicsWorld, LayerTableAndPassingThrough) {
    struct { uint16_t a, b; bool meet; } cases[] = {
        {0, 0, false}, {0, 1, true}, {1, 1, true}, {1, 2, false}, {2, 2, true}, {2, 3, false},
        {3, 3, true}, {3, 4, false}, {4, 4, true}, {1, 4, true}, {5, 0, false}, {5, 5, false}, {1, 5, false},
    };
    for (auto &c : cases) {
        EXPECT_EQ(physics_layers_collide(c.a, c.b), c.meet) << c.a << "," << c.b;
        EXPECT_EQ(physics_layers_collide(c.b, c.a), c.meet);
    }
    World t;
    t.plate();
    // A kinematic platform never holds a dynamic brick up.
    t.box(Vec3{0, 3, 0}, Vec3{4, 0.5, 4}, PHYS_KINEMATIC);
    int on_kin = t.box(Vec3{0, 5, 0}, Vec3{1, 0.5, 1});
    // Bricks of layers 3 and 4 fall through each other.
    int l3 = t.box(Vec3{10, 0.5, 0}, Vec3{1, 0.5, 1});
    int l4 = t.box(Vec3{10, 4, 0}, Vec3{1, 0.5, 1});
    physics_set_collision_flags(t.w, l3, 2, (uint64_t)-2);
    physics_set_collision_flags(t.w, l4, 4, (uint64_t)-4);
    t.run(120);
    EXPECT_NEAR(t.pos(on_kin).y, 0.5, 0.05);
    EXPECT_NEAR(t.pos(l4).y, 0.5, 0.05);
    EXPECT_NEAR(t.pos(l3).y, 0.5, 0.05);
}

TEST(PhysicsWorld, OnlyBouncyLayersBounce) {
    for (bool bouncy : {false, true}) {
        World t;
        t.plate();
        int b = t.box(Vec3{0, 8, 0}, Vec3{0.5, 0.5, 0.5}, PHYS_DYNAMIC, 0.9f);
        if (bouncy) physics_set_collision_flags(t.w, b, 2, (uint64_t)-2);
        double peak = 0;
        bool landed = false;
        for (int i = 0; i < 150; i++) {
            t.run(1);
            double y = t.pos(b).y;
            if (y < 0.7) landed = true;
            if (landed && y > peak) peak = y;
        }
        if (bouncy) EXPECT_GT(peak, 2.0);
        else EXPECT_LT(peak, 0.7);
    }
}

TEST(PhysicsWorld, RayHitsNearestBoxUnlessDisabled) {
    World t;
    int near_box = t.box(Vec3{5, 0, 0}, Vec3{1, 1, 1}, PHYS_STATIC);
    int far_box = t.box(Vec3{10, 0, 0}, Vec3{1, 1, 1}, PHYS_STATIC);
    RaycastHit h = physics_raycast(t.w, 64, Vec3{0, 0.25, 0}, Vec3{2, 0, 0});
    ASSERT_TRUE(h.hit);
    EXPECT_EQ(h.body, near_box);
    EXPECT_NEAR(h.distance, 4.0f, 1e-3f);
    EXPECT_NEAR(h.position[0], 4.0, 1e-3);
    EXPECT_NEAR(h.normal[0], -1.0, 1e-4);
    EXPECT_TRUE(physics_disable_collision(t.w, near_box));
    EXPECT_FALSE(physics_disable_collision(t.w, near_box));
    h = physics_raycast(t.w, 64, Vec3{0, 0.25, 0}, Vec3{1, 0, 0});
    EXPECT_EQ(h.body, far_box);
    physics_restore_collision(t.w, near_box);
    EXPECT_EQ(physics_raycast(t.w, 64, Vec3{0, 0.25, 0}, Vec3{1, 0, 0}).body, near_box);
    // From the other side the normal faces the other way.
    h = physics_raycast(t.w, 64, Vec3{20, 0.25, 0}, Vec3{-1, 0, 0});
    EXPECT_EQ(h.body, far_box);
    EXPECT_NEAR(h.normal[0], 1.0, 1e-4);
    h = physics_raycast(t.w, 64, Vec3{5, 0.5, 0}, Vec3{1, 0, 0});   // from inside: solid, hit at once
    EXPECT_EQ(h.body, near_box);
    EXPECT_EQ(h.distance, 0.0f);
    EXPECT_FALSE(physics_raycast(t.w, 64, Vec3{0, 0, 0}, Vec3{0, 0, 0}).hit);
    EXPECT_FALSE(physics_raycast(t.w, 3.5f, Vec3{0, 0, 0}, Vec3{1, 0, 0}).hit);
    EXPECT_FALSE(physics_raycast(t.w, 64, Vec3{NAN, 0, 0}, Vec3{1, 0, 0}).hit);
    EXPECT_FALSE(physics_raycast(nullptr, 64, Vec3{0, 0, 0}, Vec3{1, 0, 0}).hit);
}

// Rays cast together give each ray what it gets alone: hit, body, distance, point and
// normal, rays the world refuses included.
TEST(PhysicsWorld, RaysCastTogetherAnswerAsEachAlone) {
    World t;
    t.plate();
    int near_box = t.box(Vec3{5, 1, 0}, Vec3{1, 1, 1}, PHYS_STATIC);
    int off = t.box(Vec3{2, 1, 0}, Vec3{0.25, 1, 0.25}, PHYS_STATIC);
    int gone = t.box(Vec3{-2, 1, 0}, Vec3{0.25, 1, 0.25}, PHYS_STATIC);
    t.box(Vec3{-5, 1, 0}, Vec3{1, 1, 1}, PHYS_STATIC);
    t.box(Vec3{0, 3, 4}, Vec3{1, 1, 1}, PHYS_DYNAMIC);
    physics_optimize_broadphase(t.w);
    physics_disable_collision(t.w, off);
    physics_body_destroy(t.w, gone);
    const float far = 1e9f;
    const std::vector<PhysicsRay> rays = {
        {{0, 1, 0.5}, {1, 0, 0}, 20},        // through a body out of collision to the box
        {{0, 1, 0}, {-1, 0, 0}, 20},         // past a destroyed body
        {{5, 1, 0.5}, {1, 0, 0}, 5},         // from inside
        {{1, 4, 1}, {0.3, -1, 0.2}, 10},     // a slanted ray to the plate
        {{0, 6, 4}, {0, -2, 0}, 10},         // onto a moving body
        {{0, 10, 0}, {0, 1, 0}, 50},         // a miss
        {{0, 1, 0}, {0, 0, 0}, 10},          // no direction
        {{NAN, 1, 0}, {1, 0, 0}, 10},        // no start
        {{0, 1, 0}, {1, 0, 0}, -1},          // no length
        {{0, 1, 0.5}, {1, 0, 0}, far},       // past the world's reach
    };
    std::vector<RaycastHit> together(rays.size());
    physics_raycasts(t.w, rays.data(), (int)rays.size(), together.data());
    int hits = 0;
    for (size_t i = 0; i < rays.size(); i++) {
        SCOPED_TRACE("ray " + std::to_string(i));
        RaycastHit alone = physics_raycast(t.w, rays[i].max_distance, rays[i].origin, rays[i].direction);
        hits += alone.hit;
        EXPECT_EQ(together[i].hit, alone.hit);
        EXPECT_EQ(together[i].body, alone.body);
        EXPECT_EQ(together[i].distance, alone.distance);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(together[i].position[k], alone.position[k]);
            EXPECT_EQ(together[i].normal[k], alone.normal[k]);
        }
    }
    EXPECT_EQ(hits, 6);
    EXPECT_EQ(together[0].body, near_box);
    std::vector<RaycastHit> none(2, RaycastHit{1, {}, {}, 1, 1});
    physics_raycasts(nullptr, rays.data(), 2, none.data());   // no world: nothing met
    EXPECT_FALSE(none[0].hit || none[1].hit);
}

// A ray that starts on a face of a solid body starts inside it, whichever way it goes,
// before and after the broad phase is optimised; a static body moved afterwards is
// found where it is now.
TEST(PhysicsWorld, RaysFromTheFacesOfABodyStartInsideIt) {
    World t;
    int box = t.box(Vec3{5, 0, 0}, Vec3{1, 1, 1}, PHYS_STATIC);
    int other = t.box(Vec3{5, 0, 8}, Vec3{1, 1, 1}, PHYS_STATIC);
    struct Case { Vec3 from, dir; } cases[] = {
        {{6, 0.25, 0}, {1, 0, 0}},   {{4, 0.25, 0}, {-1, 0, 0}}, {{5, 1, 0}, {0, 1, 0}},  {{5, 1, 0}, {0, 0, 1}},
        {{5.5, -1, 0.5}, {1, 0, 0}}, {{6, 1, 1}, {1, 1, 1}},     {{5, 0.5, 1}, {0, 0, 1}}, {{6, 0, 0}, {0, -1, 0}},
    };
    for (int pass = 0; pass < 2; pass++) {
        for (const Case &c : cases) {
            RaycastHit h = physics_raycast(t.w, 10, c.from, c.dir);
            ASSERT_TRUE(h.hit) << pass << ": " << c.from.x << "," << c.from.y << "," << c.from.z;
            EXPECT_EQ(h.body, box);
            EXPECT_EQ(h.distance, 0.0f);
        }
        physics_optimize_broadphase(t.w);
    }
    physics_set_position(t.w, box, Vec3{5, 0, 4});
    RaycastHit h = physics_raycast(t.w, 20, Vec3{5, 0.25, -3}, Vec3{0, 0, 1});
    EXPECT_EQ(h.body, box);
    EXPECT_NEAR(h.distance, 6.0f, 1e-3f);
    EXPECT_FALSE(physics_raycast(t.w, 2, Vec3{5, 0.25, -3}, Vec3{0, 0, 1}).hit);
    EXPECT_EQ(physics_raycast(t.w, 10, Vec3{5, 0.25, 7}, Vec3{0, 0, 1}).body, other);
}

TEST(PhysicsWorld, FallingDragCapsTheSpeedBySize) {
    World t;
    int brick = t.box(Vec3{0, 1000, 0}, Vec3{2, 0.5, 1});        // estimate 8: c = 2
    int big = t.box(Vec3{50, 1000, 0}, Vec3{10, 10, 10});         // estimate 250
    int exempt = t.box(Vec3{100, 1000, 0}, Vec3{2, 0.5, 1});
    physics_set_drag_exempt(t.w, exempt, 1);
    t.run(240);
    EXPECT_NEAR(physics_get_linear_velocity(t.w, brick).y, -42.0 * sqrt(2.0), 0.5);
    EXPECT_NEAR(physics_get_linear_velocity(t.w, big).y, -95.0, 1.0);
    EXPECT_LT(physics_get_linear_velocity(t.w, exempt).y, -100.0);
    EXPECT_FLOAT_EQ(physics_get_mass(t.w, brick), 8.0f);
    EXPECT_FLOAT_EQ(physics_get_mass(t.w, big), 250.0f);
}

// The step's own rules reach every moving body, wherever its slot lies and however it
// became one, and only those they apply to.
TEST(PhysicsWorld, StepRulesFollowEachBodysMotion) {
    World t;
    for (int i = 0; i < 300; i++) t.box(Vec3{i * 3.0, 0, 500}, Vec3{1, 0.5, 1}, PHYS_STATIC);   // slots below
    int turned = t.box(Vec3{0, 1000, 0}, Vec3{2, 0.5, 1}, PHYS_STATIC);
    int kinematic = t.box(Vec3{20, 1000, 0}, Vec3{2, 0.5, 1}, PHYS_KINEMATIC);
    int stilled = t.box(Vec3{40, 1000, 0}, Vec3{2, 0.5, 1});
    physics_make_dynamic(t.w, turned, 0);
    physics_set_linear_velocity(t.w, kinematic, Vec3{0, -100, 0});
    t.run(240);
    physics_make_static(t.w, stilled);
    EXPECT_NEAR(physics_get_linear_velocity(t.w, turned).y, -42.0 * sqrt(2.0), 0.5);
    EXPECT_NEAR(physics_get_linear_velocity(t.w, kinematic).y, -100.0, 0.01);   // no drag on kinematic bodies
    Vec3 at = t.pos(stilled);
    t.run(10);
    EXPECT_NEAR(t.pos(stilled).y, at.y, 1e-6);
    // A spin-locked body loses its spin before every step, awake or asleep.
    int spinner = t.box(Vec3{60, 1000, 0}, Vec3{1, 1, 1});
    t.plate();
    int sleeper = t.box(Vec3{80, 0.5, 0}, Vec3{1, 0.5, 1});
    t.run(120);
    ASSERT_FALSE(pbind_body_interface_is_active(t.w->body_interface, physics_slot(t.w, sleeper)->body_id));
    physics_slot(t.w, spinner)->spin_lock = 1;
    physics_slot(t.w, sleeper)->spin_lock = 1;
    physics_set_angular_velocity(t.w, spinner, Vec3{0, 5, 0});
    physics_set_angular_velocity(t.w, sleeper, Vec3{0, 5, 0});
    t.run(1);
    EXPECT_NEAR(physics_get_angular_velocity(t.w, spinner).y, 0.0, 1e-6);
    EXPECT_NEAR(physics_get_angular_velocity(t.w, sleeper).y, 0.0, 1e-6);
}

// Static bodies' bounding boxes are not refreshed by the step, only when they move:
// a moved or turned static body is met where it now is, by rays and by falling bodies.
TEST(PhysicsWorld, MovedStaticBodyIsMetWhereItNowIs) {
    World t;
    int shelf = t.box(Vec3{0, 5, 0}, Vec3{2, 0.5, 2}, PHYS_STATIC);
    t.run(30);
    physics_set_position(t.w, shelf, Vec3{30, 5, 0});
    EXPECT_FALSE(physics_raycast(t.w, 20, Vec3{0, 10, 0}, Vec3{0, -1, 0}).hit);
    RaycastHit h = physics_raycast(t.w, 20, Vec3{30, 10, 0}, Vec3{0, -1, 0});
    EXPECT_EQ(h.body, shelf);
    EXPECT_NEAR(h.distance, 4.5f, 1e-3f);
    int box = t.box(Vec3{30, 8, 0}, Vec3{0.5, 0.5, 0.5});
    t.run(120);
    EXPECT_NEAR(t.pos(box).y, 6.0, 0.05);
    // A bar turned upright reaches where it did not.
    int bar = t.box(Vec3{-30, 0, 0}, Vec3{8, 0.5, 0.5}, PHYS_STATIC);
    t.run(5);
    EXPECT_FALSE(physics_raycast(t.w, 20, Vec3{-30, 20, 0}, Vec3{0, -1, 0}).distance < 12.0f);
    physics_set_rotation(t.w, bar, Vec3{0, 0, 90});
    h = physics_raycast(t.w, 20, Vec3{-30, 20, 0}, Vec3{0, -1, 0});
    EXPECT_EQ(h.body, bar);
    EXPECT_NEAR(h.distance, 12.0f, 1e-3f);
}

// Batches nest; only the outermost end counts, and an end without a begin stays at zero.
TEST(PhysicsWorld, BatchesNest) {
    World t;
    physics_batch_end(t.w);
    EXPECT_EQ(t.w->batch_depth, 0);
    physics_batch_begin(t.w);
    physics_batch_begin(t.w);
    physics_batch_end(t.w);
    EXPECT_EQ(t.w->batch_depth, 1);
    physics_batch_end(t.w);
    EXPECT_EQ(t.w->batch_depth, 0);
    physics_batch_begin(nullptr);
    physics_batch_end(nullptr);
}

TEST(PhysicsWorld, OutsideValuesNeverReachTheSimulation) {
    World t;
    PhysicsPartDesc d;
    memset(&d, 0, sizeof(d));
    d.motion_kind = PHYS_DYNAMIC;
    d.half_extents[0] = d.half_extents[1] = d.half_extents[2] = 1;
    d.position[1] = NAN;
    EXPECT_EQ(physics_body_create(t.w, &d), 0);
    d.position[1] = 0;
    d.half_extents[0] = INFINITY;
    EXPECT_EQ(physics_body_create(t.w, &d), 0);
    d.half_extents[0] = 1;
    d.position[0] = 1e30;   // clamped, not refused
    int b = physics_body_create(t.w, &d);
    ASSERT_NE(b, 0);
    EXPECT_NEAR(t.pos(b).x, PHYS_MAX_COORD, 1.0);
    physics_set_position(t.w, b, Vec3{0, 5, 0});
    physics_set_position(t.w, b, Vec3{NAN, 0, 0});
    physics_set_linear_velocity(t.w, b, Vec3{INFINITY, 0, 0});
    physics_set_rotation(t.w, b, Vec3{NAN, 0, 0});
    physics_add_impulse_at(t.w, b, Vec3{NAN, 0, 0}, Vec3{0, 0, 0});
    EXPECT_NEAR(t.pos(b).y, 5.0, 1e-4);
    physics_set_linear_velocity(t.w, b, Vec3{1e12, 0, 0});   // capped by the body's limit
    EXPECT_LE(physics_get_linear_velocity(t.w, b).x, 500.0 + 1e-3);
    t.run(2);
    Vec3 p = t.pos(b);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    EXPECT_EQ(physics_world_create(Vec3{NAN, 0, 0}), nullptr);
}

TEST(PhysicsWorld, SlotsFillAndHandlesAreReused) {
    World t;
    int last = 0;
    for (int i = 1; i < PHYS_MAX_BODIES; i++) last = t.box(Vec3{(double)(i % 90) * 3, 0, (double)(i / 90) * 3}, Vec3{1, 0.5, 1}, PHYS_STATIC);
    EXPECT_EQ(last, PHYS_MAX_BODIES - 1);
    EXPECT_EQ(t.box(Vec3{0, 0, 0}, Vec3{1, 1, 1}), 0);   // full
    physics_body_destroy(t.w, 17);
    physics_body_destroy(t.w, 300);
    EXPECT_EQ(t.box(Vec3{0, 50, 0}, Vec3{1, 1, 1}), 17);   // the lowest free slot
    EXPECT_EQ(physics_count_bodies(t.w), PHYS_MAX_BODIES - 2);
    EXPECT_FALSE(physics_body_info(t.w, 300).valid);
    EXPECT_TRUE(physics_body_info(t.w, 17).valid);
}

TEST(PhysicsWorld, ShapeFallbacksAndMasses) {
    World t;
    PhysicsPartDesc d;
    memset(&d, 0, sizeof(d));
    d.motion_kind = PHYS_DYNAMIC;
    d.shape_kind = PHYS_SPHERE;   // radius 0, mass 0
    int s = physics_body_create(t.w, &d);
    ASSERT_NE(s, 0);
    uint32_t id = physics_slot(t.w, s)->body_id;
    EXPECT_NEAR(pbind_body_interface_get_mass(t.w->body_interface, id), 1.0f, 1e-3f);
    EXPECT_FLOAT_EQ(physics_slot(t.w, s)->mass, 1.0f);

    d.shape_kind = PHYS_MESH;   // no arrays: a box, and the slot keeps its kind
    d.half_extents[0] = d.half_extents[1] = d.half_extents[2] = 1;
    int m = physics_body_create(t.w, &d);
    ASSERT_NE(m, 0);
    EXPECT_EQ(physics_slot(t.w, m)->shape_kind, PHYS_MESH);
    EXPECT_EQ(pbind_shape_get_kind(pbind_body_interface_get_shape(t.w->body_interface, physics_slot(t.w, m)->body_id)), PB_SHAPE_BOX);

    d.shape_kind = PHYS_HULL;   // 2 points: a box of the half extents
    d.hull_point_count = 2;
    EXPECT_NE(physics_body_create(t.w, &d), 0);
    d.hull_point_count = 3;     // collinear: the hull fails and so does the body
    for (int i = 0; i < 3; i++) d.hull_points[i][0] = i;
    EXPECT_EQ(physics_body_create(t.w, &d), 0);

    double half[3] = {0, 1, 1};   // a zero half extent becomes 0.01 thick
    PbShape *thin = physics_box_shape(half, 1.0f, true);
    ASSERT_NE(thin, nullptr);
    EXPECT_NEAR(pbind_shape_get_volume(thin), 8 * 0.01f, 1e-4f);
    pbind_shape_release(thin);
}

TEST(PhysicsWorld, MeshesAreCleanedAndOwned) {
    double one[3] = {1, 1, 1}, zero_scale[3] = {0, 1, 1};
    // Two triangles sharing an edge through corners 0.0003 apart: 4 welded vertices, 4 triangles.
    float v[] = {0, 0, 0, 1, 0, 0, 1, 0, 1, 1.0003f, 0, 0.0002f, 1.0001f, 0, 1.0003f, 0, 0, 1};
    uint32_t ix[] = {0, 1, 2, 3, 4, 5};
    PbShape *s = physics_mesh_shape(v, 6, ix, 6, one);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(pbind_mesh_shape_get_triangle_count(s), 4u);
    pbind_shape_release(s);
    s = physics_mesh_shape(v, 6, ix, 6, zero_scale);   // a zero scale counts as 1
    ASSERT_NE(s, nullptr);
    pbind_shape_release(s);
    // Only bad triangles (an index equal to the vertex count, collinear corners): no shape.
    float line[] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
    uint32_t bad[] = {0, 1, 3, 0, 1, 2};
    EXPECT_EQ(physics_mesh_shape(line, 3, bad, 6, one), nullptr);

    // 200,000 triangles build from 65,536 of them.
    std::vector<float> gv;
    std::vector<uint32_t> gi;
    for (int i = 0; i < 200000; i++) {
        float x = (float)(i % 500), z = (float)(i / 500);
        uint32_t base = (uint32_t)gv.size() / 3;
        float tri[] = {x, 0, z, x + 0.5f, 0, z, x, 0, z + 0.5f};
        gv.insert(gv.end(), tri, tri + 9);
        gi.insert(gi.end(), {base, base + 1, base + 2});
    }
    s = physics_mesh_shape(gv.data(), (int)gv.size() / 3, gi.data(), (int)gi.size(), one);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(pbind_mesh_shape_get_triangle_count(s), 2u * 65536u);
    pbind_shape_release(s);

    // A body keeps working after the caller's mesh is freed, and through a rebuild.
    World t;
    t.box(Vec3{0, -100, 0}, Vec3{1, 1, 1}, PHYS_STATIC);
    Mesh plane = {};
    ASSERT_TRUE(mesh_make_box(&plane, 20, 0.5f, 20));
    PhysicsPartDesc d;
    memset(&d, 0, sizeof(d));
    d.motion_kind = PHYS_STATIC;
    d.shape_kind = PHYS_MESH;
    d.half_extents[0] = d.half_extents[2] = 20;
    d.half_extents[1] = 0.5;
    d.position[1] = -0.5;
    d.mesh_vertices = plane.positions;
    d.mesh_vertex_count = (int)plane.vertex_count;
    d.mesh_indices = plane.indices;
    d.mesh_index_count = (int)plane.index_count;
    d.mesh_scale[0] = d.mesh_scale[1] = d.mesh_scale[2] = 1;
    int ground = physics_body_create(t.w, &d);
    mesh_free(&plane);
    ASSERT_NE(ground, 0);
    PbShape *again = physics_slot_shape(physics_slot(t.w, ground));
    EXPECT_EQ(pbind_shape_get_kind(again), PB_SHAPE_MESH);
    pbind_shape_release(again);
    int b = t.box(Vec3{0, 4, 0}, Vec3{1, 0.5, 1});
    t.run(120);
    EXPECT_NEAR(t.pos(b).y, 0.5, 0.05);
    // Made dynamic, a mesh body becomes a box of its half extents.
    physics_make_dynamic(t.w, ground, 0);
    EXPECT_EQ(physics_slot(t.w, ground)->shape_kind, PHYS_BOX);
    EXPECT_TRUE(physics_is_dynamic(t.w, ground));
    physics_make_static(t.w, ground);
    EXPECT_FALSE(physics_is_dynamic(t.w, ground));
    EXPECT_EQ(physics_get_linear_velocity(t.w, ground).y, 0.0);
}

TEST(PhysicsWorld, EulerAnglesAndTransforms) {
    World t;
    int b = t.box(Vec3{1, 2, 3}, Vec3{1, 1, 1}, PHYS_STATIC);
    struct { Vec3 in, out; } cases[] = {
        {{0, 90, 0}, {0, 90, 0}}, {{30, 0, 0}, {30, 0, 0}}, {{0, 0, -45}, {0, 0, -45}}, {{10, 20, 30}, {10, 20, 30}},
    };
    for (auto &c : cases) {
        physics_set_rotation(t.w, b, c.in);
        Vec3 r;
        physics_get_rotation(t.w, b, &r);
        EXPECT_NEAR(r.x, c.out.x, 1e-2);
        EXPECT_NEAR(r.y, c.out.y, 1e-2);
        EXPECT_NEAR(r.z, c.out.z, 1e-2);
    }
    EXPECT_NEAR(t.pos(b).z, 3.0, 1e-5);   // rotating keeps the position
    float x[3] = {0, 0, -1}, y[3] = {0, 1, 0};   // X along -Z: 90 degrees about Y
    physics_set_transform(t.w, b, x, y);
    Mat4 m = physics_get_transform(t.w, b);
    EXPECT_NEAR(m.m[0], 0, 1e-5);
    EXPECT_NEAR(m.m[2], -1, 1e-5);
    EXPECT_NEAR(m.m[12], 1, 1e-5);
    EXPECT_NEAR(m.m[14], 3, 1e-5);
    Mat4 none = physics_get_transform(t.w, 999);
    EXPECT_EQ(none.m[0], 1.0f);
    EXPECT_EQ(none.m[12], 0.0f);
}

TEST(PhysicsWorld, WeldedMemberPosesFollowTheCompound) {
    World t;
    physics_set_collision_flags(t.w, 0, 0, 0);
    int a = t.box(Vec3{0, 10, 0}, Vec3{1, 1, 1});
    int b = t.box(Vec3{3, 10, 0}, Vec3{1, 1, 1});
    // Put b into a's body the way an assembly does: offset 3 along X, turned 90 about Z.
    PhysicsBodySlot *sa = physics_slot(t.w, a), *sb = physics_slot(t.w, b);
    pbind_body_interface_remove_body(t.w->body_interface, sb->body_id);
    pbind_body_interface_destroy_body(t.w->body_interface, sb->body_id);
    sb->body_id = sa->body_id;
    sa->assembly_member = sb->assembly_member = 1;
    sa->assembly_anchor = 1;
    sb->local_offset[0] = 3;
    physics_euler_to_quat(Vec3{0, 0, 90}, sb->local_rotation);
    Vec3 p = t.pos(b);
    EXPECT_NEAR(p.x, 3, 1e-5);
    Vec3 r;
    physics_get_rotation(t.w, b, &r);
    EXPECT_NEAR(r.z, 90, 1e-3);
    // Turning the compound 90 about Y swings the member round to -Z.
    physics_set_rotation(t.w, a, Vec3{0, 90, 0});
    p = t.pos(b);
    EXPECT_NEAR(p.x, 0, 1e-4);
    EXPECT_NEAR(p.z, -3, 1e-4);
    // Placing the member moves the whole compound rigidly.
    physics_set_position(t.w, b, Vec3{10, 20, 30});
    p = t.pos(b);
    EXPECT_NEAR(p.x, 10, 1e-4);
    EXPECT_NEAR(p.z, 30, 1e-4);
    Vec3 pa = t.pos(a);
    EXPECT_NEAR(pa.x, 10, 1e-4);
    EXPECT_NEAR(pa.z, 33, 1e-4);
    EXPECT_FLOAT_EQ(physics_get_mass(t.w, a), 16.0f);   // the estimate covers the assembly
    physics_body_destroy(t.w, b);   // the shared body stays with a
    EXPECT_TRUE(pbind_body_interface_is_added(t.w->body_interface, sa->body_id));
}

TEST(PhysicsWorld, SameAssemblyAndDisabledBodiesStopTouching) {
    World t;
    t.plate();
    int low = t.box(Vec3{0, 0.5, 0}, Vec3{2, 0.5, 1});
    int high = t.box(Vec3{0, 1.5, 0}, Vec3{2, 0.5, 1});
    int gone = t.box(Vec3{10, 0.5, 0}, Vec3{2, 0.5, 1});
    t.run(30);
    EXPECT_NEAR(t.pos(high).y, 1.5, 0.05);
    // Bodies of one assembly never push each other, from the next step on.
    t.w->assembly_ids[low] = t.w->assembly_ids[high] = 1;
    physics_wake(t.w, high);
    physics_disable_collision(t.w, gone);
    physics_wake(t.w, gone);
    t.run(20);
    EXPECT_LT(t.pos(high).y, 1.2);
    EXPECT_LT(t.pos(gone).y, 0.0);   // a switched-off body falls through the baseplate
    EXPECT_NEAR(t.pos(low).y, 0.5, 0.05);
}

// Out of queries for a while: rays pass it, and after the restore it is hit and
// collides again, resting on the plate through the following steps.
TEST(PhysicsWorld, BodyOutOfQueriesUntilRestored) {
    World t;
    t.plate();
    int box = t.box(Vec3{0, 1, 0}, Vec3{1, 1, 1});
    int far_box = t.box(Vec3{10, 1, 0}, Vec3{1, 1, 1}, PHYS_STATIC);
    t.run(60);
    double rest = physics_get_position(t.w, box).y;
    EXPECT_TRUE(physics_disable_collision_for_queries(t.w, box));
    EXPECT_FALSE(physics_disable_collision_for_queries(t.w, box));
    EXPECT_FALSE(physics_disable_collision(t.w, box));
    EXPECT_EQ(physics_raycast(t.w, 64, Vec3{-5, rest, 0}, Vec3{1, 0, 0}).body, far_box);
    physics_restore_collision(t.w, box);
    EXPECT_EQ(physics_raycast(t.w, 64, Vec3{-5, rest, 0}, Vec3{1, 0, 0}).body, box);
    t.run(60);
    EXPECT_NEAR(physics_get_position(t.w, box).y, rest, 0.05);
    EXPECT_FALSE(physics_disable_collision_for_queries(nullptr, 1));
}

TEST(PhysicsWorld, CollisionFlagsAndSwitches) {
    World t;
    int b = t.box(Vec3{0, 0, 0}, Vec3{1, 1, 1});
    physics_set_collision_flags(t.w, b, 2, (uint64_t)-2);
    EXPECT_EQ(physics_slot(t.w, b)->object_layer, PHYS_LAYER_FLAG1);
    physics_set_collision_flags(t.w, b, 0, 0);   // keeps the old flags
    EXPECT_EQ(physics_slot(t.w, b)->object_layer, PHYS_LAYER_FLAG1);
    uint32_t id = physics_slot(t.w, b)->body_id;
    physics_disable_collision(t.w, b);
    physics_set_collision_flags(t.w, b, 4, (uint64_t)-4);
    EXPECT_EQ(pbind_body_interface_get_object_layer(t.w->body_interface, id), PHYS_LAYER_DISABLED);
    physics_restore_collision(t.w, b);
    EXPECT_EQ(pbind_body_interface_get_object_layer(t.w->body_interface, id), PHYS_LAYER_FLAG2);
    EXPECT_FALSE(physics_is_dynamic(t.w, b));   // not on its dynamic layer
    // Kept awake, a resting body never sleeps.
    t.plate();
    int awake = t.box(Vec3{20, 0.5, 0}, Vec3{1, 0.5, 1});
    physics_keep_awake(t.w, awake);
    t.run(120);
    EXPECT_TRUE(pbind_body_interface_is_active(t.w->body_interface, physics_slot(t.w, awake)->body_id));
    // A null world does nothing.
    EXPECT_EQ(physics_body_create(nullptr, nullptr), 0);
    EXPECT_FALSE(physics_disable_collision(nullptr, 1));
    physics_step(nullptr, 1.0f / 60);
    physics_world_free(nullptr);
}

// Loose bricks made at one point overlap pairwise: the pairs the simulation holds and
// solves stay at its maximum however many there are, each step says so, and the world
// logs it once.
TEST(PhysicsWorld, BricksPiledAtOnePointKeepTheirPairsBounded) {
    World t;
    t.plate();
    for (int i = 0; i < 2000; i++) t.box(Vec3{0, 10, 0}, Vec3{2, 0.6, 1});
    EXPECT_LE(pbind_physics_system_get_num_body_pairs(t.w->system), (uint32_t)PHYS_MAX_BODIES);
    for (int i = 0; i < 3; i++) {
        t.run(1);
        EXPECT_TRUE(t.w->step_errors & PB_UPDATE_BODY_PAIR_CACHE_FULL);
        EXPECT_LE(pbind_physics_system_get_num_body_pairs(t.w->system), (uint32_t)PHYS_MAX_BODIES);
        EXPECT_LE(pbind_physics_system_get_num_contact_constraints(t.w->system), (uint32_t)PHYS_MAX_BODIES);
    }
    EXPECT_TRUE(t.w->step_errors_logged & PB_UPDATE_BODY_PAIR_CACHE_FULL);
}

}  // namespace
