// Joints and welded assemblies on real scenes at the game's gravity: welds merging into
// one compound body and splitting again, hinges, motors, balls, sliders, rods, ropes and
// springs, no-collide pairs, which jointed pairs may touch, and the refusals.
#include "physics/pbind.h"
#include "physics/physics.h"
#include "tests/physics/physics_scene.h"
#include <gtest/gtest.h>
#include <cfloat>
#include <cmath>
#include <vector>

PbValidateResult physics_on_contact_validate(void *user, const PbBody *b1, const PbBody *b2, PbVec3 base, const PbContactResult *r);

namespace {

ConnectorDesc joint_desc(uint8_t kind, float lo = 0, float hi = 0) {
    ConnectorDesc d = {};
    d.kind = kind;
    d.axis[1] = 1;
    d.limits_min = lo;
    d.limits_max = hi;
    return d;
}

uint32_t body_id(World &t, int h) { return physics_slot(t.w, h)->body_id; }
double dist(Vec3 a, Vec3 b) { return vec3_length(vec3_sub(a, b)); }

TEST(Joints, WeldedDynamicBricksBecomeOneBodyAndMoveAsOne) {
    World t;
    int a = t.box(Vec3{0, 10, 0}, Vec3{1, 1, 1}), b = t.box(Vec3{2, 10, 0}, Vec3{1, 1, 1});
    int weld = physics_joint_create(t.w, a, b, nullptr);
    ASSERT_NE(weld, 0);
    EXPECT_EQ(body_id(t, a), body_id(t, b));   // merged at once, outside a batch
    EXPECT_TRUE(physics_same_assembly(t.w, a, b));
    EXPECT_TRUE(physics_joined(t.w, a, b));
    EXPECT_EQ(physics_is_assembly_member(t.w, a), 1);
    EXPECT_EQ(physics_joint_create(t.w, b, a, nullptr), weld);   // the same pair again: the first id
    EXPECT_EQ(t.w->joint_count, 1);
    uint32_t compound = body_id(t, a);
    physics_assemblies_apply(t.w);   // a group merged as it stands is left alone
    EXPECT_EQ(body_id(t, a), compound);
    physics_set_linear_velocity(t.w, b, Vec3{5, 0, 0});
    t.run(30);
    EXPECT_NEAR(dist(t.pos(a), t.pos(b)), 2.0, 1e-4);
    EXPECT_GT(t.pos(a).x, 2.3);   // pushed along with b, less what the damping takes
    EXPECT_NEAR(physics_get_linear_velocity(t.w, a).x, physics_get_linear_velocity(t.w, b).x, 1e-5);
}

TEST(Joints, WeldToAnAnchoredBrickMergesNothingAndStopsTheBounce) {
    World t;
    int post = t.box(Vec3{0, 1, 0}, Vec3{1, 1, 1}, PHYS_STATIC, 0.5f), b = t.box(Vec3{2, 1, 0}, Vec3{1, 1, 1}, PHYS_DYNAMIC, 0.5f);
    EXPECT_NE(physics_joint_create(t.w, post, b, nullptr), 0);
    EXPECT_NE(body_id(t, post), body_id(t, b));
    EXPECT_FALSE(physics_same_assembly(t.w, post, b));
    EXPECT_EQ(physics_is_assembly_member(t.w, b), 0);
    EXPECT_TRUE(physics_joined(t.w, post, b));
    EXPECT_EQ(pbind_body_interface_get_restitution(t.w->body_interface, body_id(t, post)), 0.0f);
    EXPECT_EQ(pbind_body_interface_get_restitution(t.w->body_interface, body_id(t, b)), 0.0f);
    int other = t.box(Vec3{6, 1, 0}, Vec3{1, 1, 1}, PHYS_STATIC);
    EXPECT_EQ(physics_joint_create(t.w, post, other, nullptr), 0);   // two anchored bricks
    // A merged pair welded on to an anchored brick comes apart again.
    int c = t.box(Vec3{-2, 1, 0}, Vec3{1, 1, 1}), d = t.box(Vec3{-4, 1, 0}, Vec3{1, 1, 1});
    physics_joint_create(t.w, c, d, nullptr);
    EXPECT_TRUE(physics_same_assembly(t.w, c, d));
    physics_joint_create(t.w, post, c, nullptr);
    EXPECT_FALSE(physics_same_assembly(t.w, c, d));
    EXPECT_EQ(physics_is_assembly_member(t.w, c) + physics_is_assembly_member(t.w, d), 0);
    EXPECT_TRUE(physics_joined(t.w, c, d));   // still one weld group
}

TEST(Joints, RemovingTheOnlyWeldSplitsWithTheCompoundsVelocity) {
    World t;
    int a = t.box(Vec3{0, 10, 0}, Vec3{1, 1, 1}), b = t.box(Vec3{2, 10, 0}, Vec3{1, 1, 1});
    int weld = physics_joint_create(t.w, a, b, nullptr);
    physics_set_linear_velocity(t.w, a, Vec3{3, 4, 0});
    physics_joint_remove(t.w, weld);
    EXPECT_NE(body_id(t, a), body_id(t, b));
    EXPECT_EQ(physics_is_assembly_member(t.w, a), 0);
    EXPECT_FALSE(physics_joined(t.w, a, b));
    for (int h : {a, b}) {
        Vec3 v = physics_get_linear_velocity(t.w, h);
        EXPECT_NEAR(v.x, 3, 1e-4);
        EXPECT_NEAR(v.y, 4, 1e-4);
    }
    EXPECT_NEAR(t.pos(b).x, 2, 1e-4);   // each where it was in the compound
}

TEST(Joints, HingeInsideACompoundGetsItsConstraintWhenTheWeldGoes) {
    World t;
    int a = t.box(Vec3{0, 10, 0}, Vec3{1, 1, 1}), b = t.box(Vec3{2, 10, 0}, Vec3{1, 1, 1});
    int weld = physics_joint_create(t.w, a, b, nullptr);
    ConnectorDesc d = joint_desc(PHYS_JOINT_HINGE);
    int hinge = physics_joint_create(t.w, a, b, &d);
    ASSERT_NE(hinge, 0);
    EXPECT_EQ(physics_joint_get(t.w, hinge)->constraint, nullptr);   // both in one body: nothing to hold
    EXPECT_TRUE(physics_has_moving_joint(t.w, a));
    physics_joint_remove(t.w, weld);
    EXPECT_NE(physics_joint_get(t.w, hinge)->constraint, nullptr);
    physics_joint_remove(t.w, hinge);
    EXPECT_FALSE(physics_joint_exists(t.w, hinge));
    EXPECT_EQ(t.w->joint_count, 0);
}

// A door on a hinge about Y beside an anchored post, spun hard one way and then the other.
struct HingeCase { float lo, hi, expect_max; };
TEST(Joints, HingeLimitsHoldOnlyWhenMaxExceedsMin) {
    const HingeCase cases[] = {{-45, 45, 0.785f}, {10, 10, 3.1416f}, {20, -20, 3.1416f}};
    for (const HingeCase &c : cases) {
        World t;
        int post = t.box(Vec3{0, 5, 0}, Vec3{0.5, 2, 0.5}, PHYS_STATIC), door = t.box(Vec3{2.5, 5, 0}, Vec3{2, 2, 0.1});
        ConnectorDesc d = joint_desc(PHYS_JOINT_HINGE, c.lo, c.hi);
        d.point[0] = 0.5;
        d.point[1] = 5;
        d.has_point = 1;
        int j = physics_joint_create(t.w, post, door, &d);
        PbConstraint *k = physics_joint_get(t.w, j)->constraint;
        ASSERT_NE(k, nullptr);
        EXPECT_NEAR(pbind_hinge_constraint_get_limits_max(k), c.expect_max, 1e-3);
        EXPECT_NEAR(pbind_hinge_constraint_get_limits_min(k), -c.expect_max, 1e-3);
        float widest = 0;
        for (float spin : {4.0f, -4.0f}) {
            for (int i = 0; i < 60; i++) {
                physics_set_angular_velocity(t.w, door, Vec3{0, spin, 0});
                t.run(1);
                widest = std::max(widest, fabsf(pbind_hinge_constraint_get_current_angle(k)));
            }
        }
        if (c.expect_max < 1) EXPECT_LT(widest, c.expect_max + 0.1f);
        else EXPECT_GT(widest, 1.5f);
        EXPECT_NEAR(dist(t.pos(door), Vec3{0.5, 5, 0}), 2.0, 0.1);   // the door stays on its hinge
    }
}

// A motor of 90 degrees a second: torque 0 means the strong default, a small torque
// turns the heavy door only slowly.
TEST(Joints, MotorTurnsADoorWithinItsTorque) {
    const struct { float torque; double min_speed, max_speed; } cases[] = {{0, 1.45, 1.7}, {0.5f, 0.0, 0.4}};
    for (const auto &c : cases) {
        World t;
        int post = t.box(Vec3{0, 5, 0}, Vec3{0.5, 2, 0.5}, PHYS_STATIC), door = t.box(Vec3{2.5, 5, 0}, Vec3{2, 2, 0.1});
        ConnectorDesc d = joint_desc(PHYS_JOINT_HINGE);
        d.point[0] = 0.5;
        d.point[1] = 5;
        d.has_point = 1;
        d.motor = 90;
        d.torque = c.torque;
        physics_joint_create(t.w, post, door, &d);
        t.run(60);
        double speed = fabs(physics_get_angular_velocity(t.w, door).y);
        EXPECT_GE(speed, c.min_speed) << c.torque;
        EXPECT_LE(speed, c.max_speed) << c.torque;
        if (c.torque == 0) EXPECT_GT(fabs(t.pos(door).z), 1.0);   // swung round from the X axis
    }
}

TEST(Joints, RodKeepsItsStartDistanceAndRopeIsSlackBelowItsLength) {
    World t;
    int hook = t.box(Vec3{0, 20, 0}, Vec3{0.5, 0.5, 0.5}, PHYS_STATIC);
    int rod_end = t.box(Vec3{4, 20, 0}, Vec3{0.5, 0.5, 0.5});
    int rope_end = t.box(Vec3{0, 18, 4}, Vec3{0.5, 0.5, 0.5});
    ConnectorDesc rod = joint_desc(PHYS_JOINT_ROD), rope = joint_desc(PHYS_JOINT_ROPE, 0, 8);
    int jr = physics_joint_create(t.w, hook, rod_end, &rod), jp = physics_joint_create(t.w, hook, rope_end, &rope);
    EXPECT_NEAR(pbind_distance_constraint_get_max_distance(physics_joint_get(t.w, jr)->constraint), 4, 1e-4);
    EXPECT_NEAR(pbind_distance_constraint_get_min_distance(physics_joint_get(t.w, jr)->constraint), 4, 1e-4);
    EXPECT_EQ(pbind_distance_constraint_get_min_distance(physics_joint_get(t.w, jp)->constraint), 0);
    t.run(10);   // the rope end falls freely while the rope is slack
    EXPECT_LT(physics_get_linear_velocity(t.w, rope_end).y, -2);   // gravity less the falling drag
    EXPECT_LT(dist(t.pos(hook), t.pos(rope_end)), 7.9);
    t.run(240);
    EXPECT_NEAR(dist(t.pos(hook), t.pos(rod_end)), 4, 0.1);
    EXPECT_NEAR(dist(t.pos(hook), t.pos(rope_end)), 8, 0.15);   // holds at its length
    EXPECT_LT(t.pos(rod_end).y, 17);                             // the rod swung down
}

// The length: limits max when above 0.05, else the distance at creation, at least 0.05; a
// rope's minimum only when between 0 and the length.
struct LengthCase { uint8_t kind; float lo, hi; double apart; float min_d, max_d; };
TEST(Joints, DistanceLengthsAndRopeMinimum) {
    const LengthCase cases[] = {
        {PHYS_JOINT_ROD, 0, 0, 3, 3, 3},        {PHYS_JOINT_ROD, 0, 7, 3, 7, 7},      {PHYS_JOINT_ROD, 0, 0.04f, 0, 0.05f, 0.05f},
        {PHYS_JOINT_ROPE, 2, 7, 3, 2, 7},       {PHYS_JOINT_ROPE, 9, 7, 3, 0, 7},     {PHYS_JOINT_ROPE, -1, 0, 3, 0, 3},
        {PHYS_JOINT_SPRING, 1, 5, 3, 5, 5},
    };
    for (const LengthCase &c : cases) {
        World t;
        int a = t.box(Vec3{0, 0, 0}, Vec3{0.5, 0.5, 0.5}), b = t.box(Vec3{c.apart, 0, 0}, Vec3{0.5, 0.5, 0.5});
        ConnectorDesc d = joint_desc(c.kind, c.lo, c.hi);
        PbConstraint *k = physics_joint_get(t.w, physics_joint_create(t.w, a, b, &d))->constraint;
        ASSERT_NE(k, nullptr);
        EXPECT_NEAR(pbind_distance_constraint_get_min_distance(k), c.min_d, 1e-4) << (int)c.kind << " " << c.lo << " " << c.hi;
        EXPECT_NEAR(pbind_distance_constraint_get_max_distance(k), c.max_d, 1e-4) << (int)c.kind << " " << c.lo << " " << c.hi;
    }
}

TEST(Joints, SpringSettlesBelowItsLength) {
    World t;
    int hook = t.box(Vec3{0, 20, 0}, Vec3{0.5, 0.5, 0.5}, PHYS_STATIC), weight = t.box(Vec3{0, 16, 0}, Vec3{0.5, 0.5, 0.5});
    ConnectorDesc d = joint_desc(PHYS_JOINT_SPRING, 0, 4);   // stiffness and damping 0: 2 Hz, 0.2
    physics_joint_create(t.w, hook, weight, &d);
    t.run(600);
    double sag = dist(t.pos(hook), t.pos(weight)) - 4;
    EXPECT_GT(sag, 0.1);    // gravity stretches it by about g / (2 pi 2)^2 = 0.25
    EXPECT_LT(sag, 0.5);
    EXPECT_LT(vec3_length(physics_get_linear_velocity(t.w, weight)), 0.3);
}

TEST(Joints, SliderKeepsItsAxisAndLimits) {
    World t;
    int rail = t.box(Vec3{0, 10, 0}, Vec3{0.5, 0.5, 0.5}, PHYS_STATIC), car = t.box(Vec3{0, 10, 0}, Vec3{0.5, 0.5, 0.5});
    ConnectorDesc d = joint_desc(PHYS_JOINT_SLIDER, -2, 2);
    d.axis[0] = 1, d.axis[1] = 0;
    physics_joint_create(t.w, rail, car, &d);
    for (float push : {10.0f, -10.0f}) {
        double widest = 0;
        for (int i = 0; i < 60; i++) {
            physics_set_linear_velocity(t.w, car, Vec3{push, 0, 0});
            t.run(1);
            widest = std::max(widest, fabs(t.pos(car).x));
        }
        EXPECT_LT(widest, 2.2);
        EXPECT_GT(widest, 1.5);
        EXPECT_NEAR(t.pos(car).y, 10, 0.1);   // gravity does not pull it off the axis
        EXPECT_NEAR(t.pos(car).z, 0, 0.1);
    }
}

TEST(Joints, BallHoldsItsPointAndLetsTheBodyTurn) {
    World t;
    int hook = t.box(Vec3{0, 20, 0}, Vec3{0.5, 0.5, 0.5}, PHYS_STATIC), bob = t.box(Vec3{3, 20, 0}, Vec3{0.5, 0.5, 0.5});
    ConnectorDesc d = joint_desc(PHYS_JOINT_BALL);
    d.point[1] = 20, d.has_point = 1;   // at the hook
    physics_joint_create(t.w, hook, bob, &d);
    t.run(120);
    EXPECT_NEAR(dist(t.pos(hook), t.pos(bob)), 3, 0.1);
    EXPECT_LT(t.pos(bob).y, 18.5);
}

// Which pairs may touch: welded, hinged, balled, slid and no-collide pairs never do;
// rods, springs and ropes let their bodies meet.
TEST(Joints, ContactsOfJointedPairsFollowTheirKind) {
    const struct { uint8_t kind; PbValidateResult expect; } cases[] = {
        {PHYS_JOINT_WELD, PB_REJECT_ALL},  {PHYS_JOINT_HINGE, PB_REJECT_ALL},  {PHYS_JOINT_BALL, PB_REJECT_ALL},
        {PHYS_JOINT_SLIDER, PB_REJECT_ALL}, {PHYS_JOINT_ROD, PB_ACCEPT_ALL},   {PHYS_JOINT_SPRING, PB_ACCEPT_ALL},
        {PHYS_JOINT_ROPE, PB_ACCEPT_ALL},   {PHYS_JOINT_NO_COLLIDE, PB_REJECT_ALL},
    };
    for (const auto &c : cases) {
        World t;
        int a = t.box(Vec3{0, 0, 0}, Vec3{1, 1, 1}, PHYS_STATIC), b = t.box(Vec3{5, 0, 0}, Vec3{1, 1, 1});
        ConnectorDesc d = joint_desc(c.kind);
        ASSERT_NE(physics_joint_create(t.w, a, b, &d), 0);
        PbBodyLockInterface *li = pbind_physics_system_get_body_lock_interface(t.w->system);
        PbBodyLock *la = pbind_body_lock_read_create(li, body_id(t, a)), *lb = pbind_body_lock_read_create(li, body_id(t, b));
        EXPECT_EQ(physics_on_contact_validate(t.w, pbind_body_lock_read_get_body(la), pbind_body_lock_read_get_body(lb), PbVec3{}, nullptr),
                  c.expect)
            << (int)c.kind;
        pbind_body_lock_read_destroy(la);
        pbind_body_lock_read_destroy(lb);
    }
}

TEST(Joints, NoCollidePairPassesThrough) {
    World t;
    int floor = t.box(Vec3{0, 0, 0}, Vec3{5, 0.5, 5}, PHYS_STATIC);
    int ghost = t.box(Vec3{-2, 3, 0}, Vec3{1, 1, 1}), solid = t.box(Vec3{2, 3, 0}, Vec3{1, 1, 1});
    ConnectorDesc d = joint_desc(PHYS_JOINT_NO_COLLIDE);
    physics_joint_create(t.w, floor, ghost, &d);
    t.run(60);
    EXPECT_LT(t.pos(ghost).y, -2);
    EXPECT_NEAR(t.pos(solid).y, 1.5, 0.05);
}

// A group far beyond 255 bricks merges all the same and stays whole on the ground.
TEST(Joints, LargeWeldedGroupStaysOneBody) {
    World t;
    t.plate();
    std::vector<int> bricks;
    for (int i = 0; i < 300; i++) bricks.push_back(t.box(Vec3{(i % 20) * 2.0, 2 + (i / 20) * 1.0, 0}, Vec3{1, 0.5, 1}));
    physics_batch_begin(t.w);
    for (int i = 1; i < 300; i++) physics_joint_create(t.w, bricks[i - 1], bricks[i], nullptr);
    EXPECT_NE(body_id(t, bricks[0]), body_id(t, bricks[299]));   // inside the batch nothing merged yet
    physics_batch_end(t.w);
    for (int h : bricks) EXPECT_EQ(body_id(t, h), body_id(t, bricks[0]));
    Vec3 span = vec3_sub(t.pos(bricks[299]), t.pos(bricks[0]));
    t.run(120);
    Vec3 after = vec3_sub(t.pos(bricks[299]), t.pos(bricks[0]));
    EXPECT_NEAR(dist(span, after), 0, 1e-2);   // float rounding over a 40-stud span
    EXPECT_NEAR(t.pos(bricks[0]).y, 0.5, 0.1);   // landed whole
    EXPECT_EQ(physics_count_bodies(t.w), 301);
}

// A member whose shape cannot be built keeps a body of its own outside the compound.
TEST(Joints, MemberWithoutAShapeStaysSeparate) {
    World t;
    int a = t.box(Vec3{0, 10, 0}, Vec3{1, 1, 1}), b = t.box(Vec3{2, 10, 0}, Vec3{1, 1, 1}), c = t.box(Vec3{4, 10, 0}, Vec3{1, 1, 1});
    PhysicsBodySlot *sc = physics_slot(t.w, c);
    sc->shape_kind = PHYS_HULL;   // three points make no hull
    sc->hull_point_count = 3;
    uint32_t own = sc->body_id;
    physics_batch_begin(t.w);
    physics_joint_create(t.w, a, b, nullptr);
    physics_joint_create(t.w, b, c, nullptr);
    physics_batch_end(t.w);
    EXPECT_EQ(body_id(t, a), body_id(t, b));
    EXPECT_EQ(body_id(t, c), own);
    EXPECT_EQ(physics_is_assembly_member(t.w, c), 0);
    EXPECT_TRUE(pbind_body_interface_is_added(t.w->body_interface, own));
}

// Values that are not numbers never reach the simulation.
TEST(Joints, NonFiniteDescriptionsAreRefused) {
    World t;
    int a = t.box(Vec3{0, 0, 0}, Vec3{1, 1, 1}), b = t.box(Vec3{3, 0, 0}, Vec3{1, 1, 1});
    for (int field = 0; field < 12; field++) {
        ConnectorDesc d = joint_desc(PHYS_JOINT_HINGE, -10, 10);
        double *v3s = field < 3 ? &d.axis[field] : field < 6 ? &d.point[field - 3] : nullptr;
        float *fs[6] = {&d.limits_min, &d.limits_max, &d.stiffness, &d.damping, &d.motor, &d.torque};
        if (v3s) *v3s = NAN;
        else *fs[field - 6] = field % 2 ? INFINITY : NAN;
        EXPECT_EQ(physics_joint_create(t.w, a, b, &d), 0) << field;
    }
    ConnectorDesc bad_kind = joint_desc(9);
    EXPECT_EQ(physics_joint_create(t.w, a, b, &bad_kind), 0);
    EXPECT_EQ(physics_joint_create(t.w, a, a, nullptr), 0);   // one body twice
    EXPECT_EQ(physics_joint_create(t.w, a, 999, nullptr), 0);
    EXPECT_EQ(physics_joint_create(nullptr, a, b, nullptr), 0);
    EXPECT_EQ(t.w->joint_count, 0);
}

// The anchor: the point given, or the bodies' midpoint when no point came and it is zero.
TEST(Joints, AnchorIsTheMidpointOnlyWithoutAPoint) {
    World t;
    int a = t.box(Vec3{0, 0, 0}, Vec3{1, 1, 1}), b = t.box(Vec3{4, 0, 0}, Vec3{1, 1, 1});
    physics_set_rotation(t.w, a, Vec3{0, 90, 0});
    ConnectorDesc none = joint_desc(PHYS_JOINT_BALL), origin = none, tiny = none;
    origin.has_point = 1;
    tiny.point[0] = 1e-9;
    const JointRecord &r1 = *physics_joint_get(t.w, physics_joint_create(t.w, a, b, &none));
    EXPECT_NEAR(r1.anchor_b[0], -2, 1e-5);   // midpoint (2, 0, 0)
    EXPECT_NEAR(r1.anchor_a[2], 2, 1e-5);    // in a's frame, turned 90 about Y
    const JointRecord &r2 = *physics_joint_get(t.w, physics_joint_create(t.w, a, b, &origin));
    EXPECT_NEAR(r2.anchor_b[0], -4, 1e-5);   // the given point (0, 0, 0)
    const JointRecord &r3 = *physics_joint_get(t.w, physics_joint_create(t.w, a, b, &tiny));
    EXPECT_NEAR(r3.anchor_b[0], -2, 1e-5);
    const JointRecord &r4 = *physics_joint_get(t.w, physics_joint_create(t.w, a, b, nullptr));
    EXPECT_EQ(r4.weld, 1);
}

// List walks stop after 256 steps: a hinge pushed behind 300 newer joints is not found.
TEST(Joints, ListWalksStopAt256) {
    World t;
    int hub = t.box(Vec3{0, 0, 0}, Vec3{1, 1, 1}, PHYS_STATIC), first = t.box(Vec3{0, 5, 0}, Vec3{1, 1, 1});
    ConnectorDesc hinge = joint_desc(PHYS_JOINT_HINGE), none = joint_desc(PHYS_JOINT_NO_COLLIDE);
    physics_joint_create(t.w, hub, first, &hinge);
    EXPECT_TRUE(physics_has_moving_joint(t.w, hub));
    std::vector<int> rest;
    for (int i = 0; i < 300; i++) {
        int o = t.box(Vec3{3.0 * (i % 20), 5, 3.0 * (i / 20) + 3}, Vec3{1, 1, 1});
        rest.push_back(o);
        physics_joint_create(t.w, hub, o, &none);
    }
    EXPECT_FALSE(physics_has_moving_joint(t.w, hub));
    EXPECT_TRUE(physics_has_moving_joint(t.w, first));    // its own list is short
    EXPECT_NE(physics_joint_find(t.w, first, hub), 0);
    EXPECT_NE(physics_joint_find(t.w, hub, rest.back()), 0);
    EXPECT_EQ(physics_body_remove_joints(t.w, hub), 301);
    EXPECT_EQ(t.w->joint_count, 0);
    EXPECT_EQ(physics_slot(t.w, first)->first_joint, 0);
}

// Removing a member's body, clearing every joint and explosions leave whole bodies.
TEST(Joints, BodyRemovalAndClearingSplitCompounds) {
    World t;
    int a = t.box(Vec3{0, 10, 0}, Vec3{1, 1, 1}), b = t.box(Vec3{2, 10, 0}, Vec3{1, 1, 1}), c = t.box(Vec3{4, 10, 0}, Vec3{1, 1, 1});
    int d = t.box(Vec3{8, 10, 0}, Vec3{1, 1, 1});
    physics_batch_begin(t.w);
    physics_joint_create(t.w, a, b, nullptr);
    physics_joint_create(t.w, b, c, nullptr);
    ConnectorDesc rope = joint_desc(PHYS_JOINT_ROPE, 0, 6);
    int jr = physics_joint_create(t.w, c, d, &rope);
    physics_batch_end(t.w);
    EXPECT_NE(physics_joint_get(t.w, jr)->constraint, nullptr);   // from the compound to d
    physics_body_destroy(t.w, a);                     // b and c stay welded
    EXPECT_TRUE(physics_same_assembly(t.w, b, c));
    EXPECT_EQ(body_id(t, b), body_id(t, c));
    EXPECT_NE(physics_joint_get(t.w, jr)->constraint, nullptr);   // rebuilt on the new compound
    t.run(5);
    EXPECT_EQ(physics_joints_break_in_radius(t.w, 1.5f, t.pos(c)), 1);   // the b-c weld; the rope is centred further off
    EXPECT_NE(body_id(t, b), body_id(t, c));
    physics_joints_clear(t.w);
    EXPECT_EQ(t.w->joint_count, 0);
    EXPECT_FALSE(physics_joint_exists(t.w, jr));
    t.run(5);
}

// Bodies removed one after another leave what they were welded to as it was until
// the next step or assembly query merges what is left once; a handle reused
// meanwhile is in no assembly of the body that had it; a compound whose members are
// all gone leaves no body behind.
TEST(Joints, RemovalsMergeWhatTheyLeaveOnceAtTheNextStepOrQuery) {
    World t;
    int a = t.box(Vec3{0, 10, 0}, Vec3{1, 1, 1}), b = t.box(Vec3{2, 10, 0}, Vec3{1, 1, 1});
    int c = t.box(Vec3{4, 10, 0}, Vec3{1, 1, 1}), d = t.box(Vec3{6, 10, 0}, Vec3{1, 1, 1});
    int e = t.box(Vec3{8, 10, 0}, Vec3{1, 1, 1});
    physics_batch_begin(t.w);
    physics_joint_create(t.w, a, b, nullptr);
    physics_joint_create(t.w, b, c, nullptr);
    physics_joint_create(t.w, c, d, nullptr);
    physics_joint_create(t.w, d, e, nullptr);
    physics_batch_end(t.w);
    uint32_t compound = body_id(t, a);
    ASSERT_EQ(body_id(t, e), compound);
    uint32_t bodies = pbind_physics_system_get_num_bodies(t.w->system);
    physics_body_destroy(t.w, a);
    physics_body_destroy(t.w, b);
    for (int h : {c, d, e}) EXPECT_EQ(body_id(t, h), compound) << "merged again at a removal";
    EXPECT_TRUE(t.w->assemblies_dirty);
    EXPECT_NEAR(t.pos(e).x, 8.0, 1e-4);
    EXPECT_EQ(physics_raycast(t.w, 20, Vec3{0, 10, -10}, Vec3{0, 0, 1}).hit, 0) << "a removed body's shape is hit";
    EXPECT_FALSE(t.w->assemblies_dirty);
    EXPECT_NE(body_id(t, c), compound);
    int fresh = t.box(Vec3{0, 20, 0}, Vec3{1, 1, 1});
    EXPECT_EQ(fresh, a);   // the lowest free handle
    EXPECT_FALSE(physics_joined(t.w, fresh, c));
    EXPECT_TRUE(physics_joined(t.w, c, e));
    EXPECT_EQ(body_id(t, c), body_id(t, e));
    EXPECT_EQ(pbind_physics_system_get_num_bodies(t.w->system), bodies + 1) << "the new compound and the fresh body";
    physics_body_destroy(t.w, c);   // d and e: merged by the step
    t.run(1);
    EXPECT_EQ(physics_slot(t.w, d)->assembly_member, 1);
    EXPECT_EQ(body_id(t, d), body_id(t, e));
    EXPECT_NE(body_id(t, d), body_id(t, fresh));
    physics_body_destroy(t.w, d);
    physics_body_destroy(t.w, e);
    t.run(1);
    EXPECT_EQ(pbind_physics_system_get_num_bodies(t.w->system), 1u) << "the fresh body alone";
}

// An id kept past its joint names nothing, though a later joint takes the same slot:
// whichever way the joint went (removed, with its body, by an explosion, all cleared).
TEST(Joints, IdOfAGoneJointNeverNamesALaterOne) {
    World t;
    const ConnectorDesc hinge = joint_desc(PHYS_JOINT_HINGE);
    enum Way { REMOVED, BODY_DESTROYED, EXPLOSION, CLEARED };
    for (Way way : {REMOVED, BODY_DESTROYED, EXPLOSION, CLEARED}) {
        int a = t.box(Vec3{0, 10, 0}, Vec3{1, 1, 1}), b = t.box(Vec3{3, 10, 0}, Vec3{1, 1, 1});
        int old = physics_joint_create(t.w, a, b, &hinge);
        ASSERT_NE(old, 0) << way;
        if (way == REMOVED) physics_joint_remove(t.w, old);
        if (way == BODY_DESTROYED) physics_body_destroy(t.w, a);
        if (way == EXPLOSION) EXPECT_EQ(physics_joints_break_in_radius(t.w, 4, physics_joint_midpoint(t.w, old)), 1);
        if (way == CLEARED) physics_joints_clear(t.w);
        EXPECT_FALSE(physics_joint_exists(t.w, old)) << way;
        EXPECT_EQ(physics_joint_get(t.w, old), nullptr) << way;
        int c = t.box(Vec3{0, 20, 0}, Vec3{1, 1, 1}), d = t.box(Vec3{3, 20, 0}, Vec3{1, 1, 1});
        int fresh = physics_joint_create(t.w, c, d, &hinge);
        ASSERT_NE(fresh, 0) << way;
        EXPECT_EQ(fresh % PHYS_MAX_JOINTS, old % PHYS_MAX_JOINTS) << "the slot is reused";
        EXPECT_NE(fresh, old) << way;
        EXPECT_EQ(physics_joint_find(t.w, c, d), fresh);
        physics_joint_remove(t.w, old);   // the stale id removes nothing
        EXPECT_FALSE(physics_joint_exists(t.w, old)) << way;
        ASSERT_TRUE(physics_joint_exists(t.w, fresh)) << way;
        EXPECT_EQ(physics_joint_get(t.w, fresh)->body_a, c);
        EXPECT_NE(physics_joint_get(t.w, fresh)->constraint, nullptr);
        EXPECT_EQ(physics_joint_at(t.w, fresh % PHYS_MAX_JOINTS), fresh);
        physics_joint_remove(t.w, fresh);
        EXPECT_EQ(physics_joint_at(t.w, fresh % PHYS_MAX_JOINTS), 0);
        EXPECT_EQ(t.w->joint_count, 0) << way;
        for (int h : {a, b, c, d})
            if (physics_slot(t.w, h)) physics_body_destroy(t.w, h);
    }
}

}  // namespace
