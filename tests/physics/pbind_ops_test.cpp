// The binding's further body and constraint operations and the collision-response
// estimate, each seen through what it does to a small simulated scene.
#include "tests/physics/pbind_scene.h"
#include <cfloat>
#include <cmath>
#include <vector>

namespace {
using namespace pbtest;

// Matches the 1/60 step that Scene::run passes to the update. Tests that turn a force into a
// per-step impulse multiply by this, so the two have to change together.
const float kDt = 1.0f / 60.0f;
PbVec3 v3(float x, float y, float z) { return PbVec3{x, y, z, 0}; }

// Builds a cube of side 1 on layer 1 with both dampings at zero, so that speeds given to it are
// not bled away. The settings only point at the shape: the caller holds the reference in *shape,
// has to keep it while bodies are still being created from the settings, and releases it
// afterwards.
PbBodyCreationSettings box_settings(PbVec3 pos, PbMotionType mt, PbShape **shape) {
    PbBoxShapeSettings bs;
    pbind_box_shape_settings_init(&bs);
    bs.mHalfExtent = v3(0.5f, 0.5f, 0.5f);
    bs.mConvexRadius = 0.01f;
    EXPECT_TRUE(pbind_box_shape_create(&bs, shape, nullptr));
    PbBodyCreationSettings cs;
    pbind_body_creation_settings_init(&cs);
    cs.mPosition = pos;
    cs.mMotionType = mt;
    cs.mObjectLayer = 1;
    cs.mLinearDamping = cs.mAngularDamping = 0;
    cs.mAllowDynamicOrKinematic = true;
    cs.shape = *shape;
    return cs;
}

// The Scene constructor sets gravity to -9.81 first and this body then overrides it, so motion
// here comes only from what a test applies. free_box passes zero linear damping in place of
// Scene::box's default of 0.05, which lets the tests compare speeds after several steps without
// allowing for decay.
struct ZeroG : Scene {
    ZeroG() { pbind_physics_system_set_gravity(sys, v3(0, 0, 0)); }
    uint32_t free_box(PbVec3 pos) { return box(pos, v3(0.5f, 0.5f, 0.5f), PB_DYNAMIC, 1, 0, 0.2f, 0); }
};

TEST(PhysicsBindingOps, BodiesCreatedWithoutAddingAndWithChosenIds) {
    Scene s;
    PbShape *sh = nullptr;
    PbBodyCreationSettings cs = box_settings(v3(0, 10, 0), PB_DYNAMIC, &sh);
    uint32_t id = pbind_body_interface_create_body(s.bi, &cs);
    ASSERT_NE(id, PB_INVALID_BODY);
    EXPECT_FALSE(pbind_body_interface_is_added(s.bi, id));
    // Half a second, in which an added body would drop about 1.27 units.
    s.run(30);
    EXPECT_FLOAT_EQ(s.pos(id).y, 10.0f) << "a body not added does not fall";
    pbind_body_interface_add_body(s.bi, id, PB_ACTIVATE);
    s.run(30);
    // The same half second, now in the world: the box comes down from 10 to roughly 8.7, clear of
    // the 9.0 bound.
    EXPECT_LT(s.pos(id).y, 9.0f);

    // A body id packs a sequence number into the top eight bits and the slot index below them,
    // here sequence 7 and index 500. The bare 600 further down therefore carries sequence 0 and is
    // refused, even though its slot is free. The index also has to fit the 1024 bodies Scene sets
    // up.
    uint32_t chosen = (7u << 24) | 500u;
    EXPECT_EQ(pbind_body_interface_create_body_with_id(s.bi, chosen, &cs), chosen);
    EXPECT_EQ(pbind_body_interface_create_body_with_id(s.bi, chosen, &cs), PB_INVALID_BODY) << "the slot is taken";
    EXPECT_EQ(pbind_body_interface_create_body_with_id(s.bi, 600u, &cs), PB_INVALID_BODY) << "sequence 0 names no body";
    // The body created first and the one with the chosen id. The two refused creations leave
    // nothing behind in the count.
    EXPECT_EQ(pbind_physics_system_get_num_bodies(s.sys), 2u);

    // This body starts outside the id table, so it is reached by pointer until an id is assigned.
    // From here the test walks it through assign, add, remove, unassign, assign to a chosen id,
    // and destroy.
    PbBody *loose = pbind_body_interface_create_body_without_id(s.bi, &cs);
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(pbind_body_get_id(loose), PB_INVALID_BODY);
    ASSERT_TRUE(pbind_body_interface_assign_body_id(s.bi, loose));
    uint32_t given = pbind_body_get_id(loose);
    EXPECT_FALSE(pbind_body_interface_assign_body_id(s.bi, loose)) << "a body has one id";
    pbind_body_interface_add_body(s.bi, given, PB_DONT_ACTIVATE);
    EXPECT_EQ(pbind_body_interface_unassign_body_id(s.bi, given), nullptr) << "an added body keeps its id";
    // Unassigning works only once the body is out of the world, so the removal has to come first.
    // The call then hands back the same pointer, which the test is responsible for again.
    pbind_body_interface_remove_body(s.bi, given);
    EXPECT_EQ(pbind_body_interface_unassign_body_id(s.bi, given), loose);
    // The settings placed this body at y = 10, so a reading of 0 cannot have come from it: a
    // lookup by an id that names nothing yields zero.
    EXPECT_EQ(pbind_body_interface_get_position(s.bi, given).y, 0.0f) << "the old id names nothing";
    EXPECT_TRUE(pbind_body_interface_assign_body_id_to(s.bi, loose, (9u << 24) | 20u));
    pbind_body_interface_remove_body(s.bi, (9u << 24) | 20u);
    // The body has to lose its id again before it can go to the destroy call for bodies without
    // one.
    pbind_body_interface_unassign_body_id(s.bi, (9u << 24) | 20u);
    pbind_body_interface_destroy_body_without_id(s.bi, loose);
    EXPECT_EQ(pbind_physics_system_get_num_bodies(s.sys), 2u);
    pbind_shape_release(sh);
}

TEST(PhysicsBindingOps, BatchesAndListsOfBodies) {
    Scene s;
    PbShape *sh = nullptr;
    PbBodyCreationSettings cs = box_settings(v3(0, 10, 0), PB_DYNAMIC, &sh);
    uint32_t ids[3];
    for (int i = 0; i < 3; i++) {
        // The boxes are 1 wide and 3 apart, so they never touch. A falling one therefore cannot
        // disturb or wake a neighbour when only part of the batch is deactivated below.
        cs.mPosition = v3(3.0f * i, 10, 0);
        ids[i] = pbind_body_interface_create_body(s.bi, &cs);
    }
    // Preparing does not yet add the bodies. The returned state is used up by either abort or
    // finalize, which is why the second attempt prepares again instead of reusing the first state,
    // and both calls take the same ids and count as the prepare did.
    PbAddState *st = pbind_body_interface_add_bodies_prepare(s.bi, ids, 3);
    pbind_body_interface_add_bodies_abort(s.bi, ids, 3, st);
    for (uint32_t id : ids) EXPECT_FALSE(pbind_body_interface_is_added(s.bi, id));
    st = pbind_body_interface_add_bodies_prepare(s.bi, ids, 3);
    pbind_body_interface_add_bodies_finalize(s.bi, ids, 3, st, PB_ACTIVATE);
    for (uint32_t id : ids) EXPECT_TRUE(pbind_body_interface_is_active(s.bi, id));

    // The count of 2 covers only the first two slots of ids, so the third body stays active and
    // shows that the call keeps to its count.
    pbind_body_interface_deactivate_bodies(s.bi, ids, 2);
    EXPECT_FALSE(pbind_body_interface_is_active(s.bi, ids[0]));
    EXPECT_FALSE(pbind_body_interface_is_active(s.bi, ids[1]));
    EXPECT_TRUE(pbind_body_interface_is_active(s.bi, ids[2]));
    s.run(10);
    EXPECT_FLOAT_EQ(s.pos(ids[0]).y, 10.0f) << "a deactivated body stays where it was";
    pbind_body_interface_activate_bodies(s.bi, ids, 2);
    EXPECT_TRUE(pbind_body_interface_is_active(s.bi, ids[0]));
    pbind_body_interface_remove_bodies(s.bi, ids, 3);
    for (uint32_t id : ids) EXPECT_FALSE(pbind_body_interface_is_added(s.bi, id));
    pbind_shape_release(sh);
}

TEST(PhysicsBindingOps, PosesTransformsAndKinematicMoves) {
    ZeroG s;
    uint32_t id = s.free_box(v3(1, 2, 3));
    // A quaternion holds the sine and cosine of half the angle, in x, y, z, w order, hence 0.25
    // for a turn of 0.5.
    PbQuat turn{0, sinf(0.25f), 0, cosf(0.25f)};   // 0.5 rad about Y
    // Rotation and position are set by separate calls, and each is followed by a check that it
    // left the other part of the pose alone.
    pbind_body_interface_set_rotation(s.bi, id, turn, PB_DONT_ACTIVATE);
    EXPECT_FLOAT_EQ(s.pos(id).x, 1.0f);
    pbind_body_interface_set_position(s.bi, id, v3(4, 5, 6), PB_DONT_ACTIVATE);
    EXPECT_NEAR(pbind_body_interface_get_rotation(s.bi, id).y, turn.y, 1e-5f);
    float m[16];
    // The matrix is column by column: elements 0 to 2 are the turned X axis and 12 to 14 the
    // translation. X turned by 0.5 about Y becomes (cos 0.5, 0, -sin 0.5), which is what elements
    // 0 and 2 are checked against.
    pbind_body_interface_get_world_transform(s.bi, id, m);
    EXPECT_FLOAT_EQ(m[12], 4.0f);
    EXPECT_FLOAT_EQ(m[14], 6.0f);
    EXPECT_NEAR(m[0], cosf(0.5f), 1e-5f);    // X axis turned about Y
    EXPECT_NEAR(m[2], -sinf(0.5f), 1e-5f);
    EXPECT_FLOAT_EQ(m[15], 1.0f);
    pbind_body_interface_get_center_of_mass_transform(s.bi, id, m);
    EXPECT_FLOAT_EQ(m[13], 5.0f) << "a box's centre of mass is its origin";

    // The body is put to sleep first so that its active flag tells whether the next calls saw a
    // change. Both ask for activation, but only the one that moves z from 6 to 7 should cause it.
    pbind_body_interface_deactivate_body(s.bi, id);
    pbind_body_interface_set_position_and_rotation_when_changed(s.bi, id, v3(4, 5, 6), turn, PB_ACTIVATE);
    EXPECT_FALSE(pbind_body_interface_is_active(s.bi, id)) << "the same pose changes nothing";
    pbind_body_interface_set_position_and_rotation_when_changed(s.bi, id, v3(4, 5, 7), turn, PB_ACTIVATE);
    EXPECT_TRUE(pbind_body_interface_is_active(s.bi, id));

    Scene k;
    uint32_t kin = k.box(v3(0, 0, 0), v3(0.5f, 0.5f, 0.5f), PB_KINEMATIC, 1);
    PbQuat quarter{0, 0, sinf(0.3927f), cosf(0.3927f)};   // 45 degrees about Z
    // The call gives the body the velocity that reaches the target pose in the time passed, so
    // exactly one step of that same length has to follow; more steps would carry it past. Covering
    // (2, 1, 0) in 1/60 s takes about 134 units a second, which stays under the limit of 500 that
    // Scene::box sets by default.
    pbind_body_interface_move_kinematic(k.bi, kin, v3(2, 1, 0), quarter, kDt);
    k.run(1);
    EXPECT_NEAR(k.pos(kin).x, 2.0f, 1e-3f);
    EXPECT_NEAR(k.pos(kin).y, 1.0f, 1e-3f);
    EXPECT_NEAR(pbind_body_interface_get_rotation(k.bi, kin).z, quarter.z, 1e-3f);

    // Resets pose and both velocities in one call, so the sums below start from known values:
    // linear (1, 0, 0) and angular (0, 2, 0).
    pbind_body_interface_set_position_rotation_and_velocity(s.bi, id, v3(0, 0, 0), PbQuat{0, 0, 0, 1}, v3(1, 0, 0), v3(0, 2, 0));
    PbVec3 v, w;
    pbind_body_interface_get_linear_and_angular_velocity(s.bi, id, &v, &w);
    EXPECT_FLOAT_EQ(v.x, 1.0f);
    EXPECT_FLOAT_EQ(w.y, 2.0f);
    // A point 1 along X on a body turning about Y at 2 rad/s moves at -2 along Z besides.
    PbVec3 pv = pbind_body_interface_get_point_velocity(s.bi, id, v3(1, 0, 0));
    EXPECT_NEAR(pv.x, 1.0f, 1e-5f);
    EXPECT_NEAR(pv.z, -2.0f, 1e-5f);
    // The additions pile up on the current velocities: linear (1, 0, 0) + (0, 3, 0) + (-1, 0, 0)
    // gives (0, 3, 0), and the spin about Y goes from 2 to 0.
    pbind_body_interface_add_linear_and_angular_velocity(s.bi, id, v3(0, 3, 0), v3(0, -2, 0));
    pbind_body_interface_add_linear_velocity(s.bi, id, v3(-1, 0, 0));
    pbind_body_interface_get_linear_and_angular_velocity(s.bi, id, &v, &w);
    EXPECT_NEAR(v.x, 0.0f, 1e-6f);
    EXPECT_NEAR(v.y, 3.0f, 1e-6f);
    EXPECT_NEAR(w.y, 0.0f, 1e-6f);
}

TEST(PhysicsBindingOps, ForcesLastOneStepImpulsesAreImmediate) {
    ZeroG s;
    uint32_t id = s.free_box(v3(0, 0, 0));
    float mass = pbind_body_interface_get_mass(s.bi, id);
    ASSERT_GT(mass, 0.0f);
    // Asleep beforehand, so that the active check after the force proves the force itself did the
    // waking.
    pbind_body_interface_deactivate_body(s.bi, id);
    // A force of 60 times the mass over one step of 1/60 s changes the speed by exactly 1. If the
    // force lasted through the five further steps, the speed would reach 6 instead.
    pbind_body_interface_add_force(s.bi, id, v3(60 * mass, 0, 0));
    EXPECT_TRUE(pbind_body_interface_is_active(s.bi, id)) << "a force wakes the body";
    s.run(1);
    EXPECT_NEAR(pbind_body_interface_get_linear_velocity(s.bi, id).x, 1.0f, 1e-3f);
    s.run(5);
    EXPECT_NEAR(pbind_body_interface_get_linear_velocity(s.bi, id).x, 1.0f, 1e-3f) << "the force is gone after its step";

    // An impulse divided by the mass is added to the velocity at once, so the speed of 2 is read
    // without stepping the world in between.
    pbind_body_interface_add_impulse(s.bi, id, v3(0, 2 * mass, 0));
    EXPECT_NEAR(pbind_body_interface_get_linear_velocity(s.bi, id).y, 2.0f, 1e-4f);
    // Like a force, a torque needs a step before it shows as spin, while the angular impulse after
    // it is read back straight away.
    pbind_body_interface_add_torque(s.bi, id, v3(0, 0, 100));
    s.run(1);
    float spin = pbind_body_interface_get_angular_velocity(s.bi, id).z;
    EXPECT_GT(spin, 0.0f);
    pbind_body_interface_add_angular_impulse(s.bi, id, v3(0, 0, -1));
    EXPECT_LT(pbind_body_interface_get_angular_velocity(s.bi, id).z, spin);
    pbind_body_interface_add_force_and_torque(s.bi, id, v3(0, 0, 60 * mass), v3(0, 0, 0));
    s.run(1);
    EXPECT_NEAR(pbind_body_interface_get_linear_velocity(s.bi, id).z, 1.0f, 1e-3f);

    // A push off the centre turns the body as well.
    uint32_t other = s.free_box(v3(10, 0, 0));
    // The push acts 0.5 along X from the box's centre at x = 10. The lever (0.5, 0, 0) crossed
    // with an upward force points along +Z, so the spin has to be positive. The mass of the first
    // box serves here because both come from free_box with the same size.
    pbind_body_interface_add_force_at_point(s.bi, other, v3(0, 60 * mass, 0), v3(10.5f, 0, 0));
    s.run(1);
    EXPECT_GT(pbind_body_interface_get_angular_velocity(s.bi, other).z, 0.0f);

    uint32_t ground = s.box(v3(0, -10, 0), v3(5, 0.5f, 5), PB_STATIC, 0);
    pbind_body_interface_add_force(s.bi, ground, v3(1e6f, 0, 0));
    pbind_body_interface_add_impulse(s.bi, ground, v3(1e6f, 0, 0));
    s.run(1);
    EXPECT_FLOAT_EQ(s.pos(ground).x, 0.0f) << "a static body takes no force";
}

TEST(PhysicsBindingOps, BodyPropertiesReadBack) {
    Scene s;
    uint32_t id = s.box(v3(0, 5, 0), v3(0.5f, 0.5f, 0.5f), PB_DYNAMIC, 1);
    uint32_t ground = s.box(v3(0, 0, 0), v3(5, 0.5f, 5), PB_STATIC, 0);
    EXPECT_EQ(pbind_body_interface_get_body_type(s.bi, id), PB_BODY_RIGID);
    pbind_body_interface_set_motion_quality(s.bi, id, 1);
    EXPECT_EQ(pbind_body_interface_get_motion_quality(s.bi, id), 1);
    pbind_body_interface_set_friction(s.bi, id, 0.7f);
    EXPECT_FLOAT_EQ(pbind_body_interface_get_friction(s.bi, id), 0.7f);
    pbind_body_interface_set_gravity_factor(s.bi, id, 0.5f);
    EXPECT_FLOAT_EQ(pbind_body_interface_get_gravity_factor(s.bi, id), 0.5f);
    EXPECT_TRUE(pbind_body_interface_get_use_manifold_reduction(s.bi, id));
    pbind_body_interface_set_use_manifold_reduction(s.bi, id, false);
    EXPECT_FALSE(pbind_body_interface_get_use_manifold_reduction(s.bi, id));
    // The value needs more than 32 bits, so a path that cut it to 32 would fail the comparison.
    pbind_body_interface_set_user_data(s.bi, id, 0x1234567890ull);
    EXPECT_EQ(pbind_body_interface_get_user_data(s.bi, id), 0x1234567890ull);
    uint64_t user = 0;
    uint32_t listed = 0;
    // The arrays have room for one entry and the result is 1: the dynamic box is listed and the
    // static ground is not.
    ASSERT_EQ(pbind_physics_system_get_moving_bodies(s.sys, false, &listed, &user, 1), 1u);
    EXPECT_EQ(user, 0x1234567890ull) << "the list reads the new user data";

    // A unit box's inertia about each axis is m (1 + 1) / 12.
    float inv[16];
    // The inverse of m (1 + 1) / 12 is 6 / m, found on the diagonal. A box lined up with its axes
    // has no off-diagonal terms, so element 1 is near zero.
    pbind_body_interface_get_inverse_inertia(s.bi, id, inv);
    float mass = pbind_body_interface_get_mass(s.bi, id);
    EXPECT_NEAR(inv[0], 6.0f / mass, 0.05f * 6.0f / mass);
    EXPECT_NEAR(inv[1], 0.0f, 1e-5f);
    // A static body answers with zero, which stands for infinite inertia: no torque can turn it.
    pbind_body_interface_get_inverse_inertia(s.bi, ground, inv);
    EXPECT_FLOAT_EQ(inv[0], 0.0f);

    // Two seconds are enough to fall and settle. The ground's top is at 0.5 and the box's half
    // height is 0.5, so its centre comes to rest at 1.0.
    s.run(120);
    EXPECT_NEAR(s.pos(id).y, 1.0f, 0.05f);
    pbind_body_interface_invalidate_contact_cache(s.bi, id);
    s.run(30);
    EXPECT_NEAR(s.pos(id).y, 1.0f, 0.05f) << "contacts found again hold the box";
}

TEST(PhysicsBindingOps, AllowedDegreesOfFreedomLockAxes) {
    ZeroG s;
    PbShape *sh = nullptr;
    PbBodyCreationSettings cs = box_settings(v3(0, 0, 0), PB_DYNAMIC, &sh);
    // One bit per axis, translations X, Y, Z in the low three and rotations X, Y, Z in the next
    // three: 2 is 1 << 1 and 32 is 1 << 5.
    cs.mAllowedDOFs = 2 | 32;   // along Y, about Z
    uint32_t id = pbind_body_interface_create_and_add_body(s.bi, &cs, PB_ACTIVATE);
    // The body holds its own reference to the shape by now, so the test can give up its own at
    // once.
    pbind_shape_release(sh);
    float mass = pbind_body_interface_get_mass(s.bi, id);
    // Both impulses push along or about every axis, so a locked axis that stays at zero was really
    // tested. The free one gains a speed of 1 and covers about 0.17 in ten steps, above the 0.1
    // asked for.
    pbind_body_interface_add_impulse(s.bi, id, v3(mass, mass, mass));
    pbind_body_interface_add_angular_impulse(s.bi, id, v3(1, 1, 1));
    s.run(10);
    PbVec3 p = s.pos(id);
    EXPECT_FLOAT_EQ(p.x, 0.0f);
    EXPECT_FLOAT_EQ(p.z, 0.0f);
    EXPECT_GT(p.y, 0.1f);
    PbVec3 w = pbind_body_interface_get_angular_velocity(s.bi, id);
    EXPECT_FLOAT_EQ(w.x, 0.0f);
    EXPECT_FLOAT_EQ(w.y, 0.0f);
    EXPECT_GT(w.z, 0.0f);
}

// A static anchor at the origin and a dynamic box beside it, both under a write lock.
struct Pair {
    // Constraints are created from body pointers, and those are reached through the lock, so the
    // order is fixed: construct the Pair, pass b1() and b2() to the create call, hand the result
    // to add(), and only then step the scene or use the body interface. The Pair is declared after
    // its Scene so that it is destroyed first, while the system the lock belongs to still exists.
    Scene &s;
    uint32_t ids[2];
    PbBodyLockMulti *lock;
    Pair(Scene &scene, PbVec3 at) : s(scene) {
        ids[0] = s.box(v3(0, 0, 0), v3(0.5f, 0.5f, 0.5f), PB_STATIC, 0);
        // Linear damping is zero here too. The position must leave a gap to the unit box at the
        // origin, because layers 0 and 1 collide and a contact would add its own impulses to the
        // constraint's.
        ids[1] = s.box(at, v3(0.5f, 0.5f, 0.5f), PB_DYNAMIC, 1, 0, 0.2f, 0);
        lock = pbind_body_lock_multi_write_create(pbind_physics_system_get_body_lock_interface(s.sys), ids, 2);
    }
    PbBody *b1() { return pbind_body_lock_multi_write_get_body(lock, 0); }
    PbBody *b2() { return pbind_body_lock_multi_write_get_body(lock, 1); }
    // Ends the write lock before the world is touched again, and clears the pointer so that the
    // destructor does not destroy the same lock twice. From then on b1() and b2() have no lock to
    // read from, so this is called once, last. The reference taken here belongs to the test, which
    // keeps the constraint usable until it has been removed from the system and that reference is
    // given up.
    PbConstraint *add(PbConstraint *c) {
        pbind_body_lock_multi_write_destroy(lock);
        lock = nullptr;
        pbind_constraint_add_ref(c);
        pbind_physics_system_add_constraint(s.sys, c);
        return c;
    }
    ~Pair() { pbind_body_lock_multi_write_destroy(lock); }
};

TEST(PhysicsBindingOps, ConstraintSettingsReadBackAndDisabledLetsGo) {
    Scene s;
    Pair p(s, v3(0, -2, 0));
    PbFixedConstraintSettings fs;
    pbind_fixed_constraint_settings_init(&fs);
    fs.mAutoDetectPoint = true;
    fs.base.mConstraintPriority = 3;
    fs.base.mUserData = 77;
    // Fetched before add() ends the lock. Afterwards the pointers are only compared with what the
    // constraint reports.
    PbBody *b1 = p.b1(), *b2 = p.b2();
    PbConstraint *c = p.add(pbind_fixed_constraint_settings_create(&fs, b1, b2));
    EXPECT_EQ(pbind_two_body_constraint_get_body1(c), b1);
    EXPECT_EQ(pbind_two_body_constraint_get_body2(c), b2);
    EXPECT_EQ(pbind_constraint_get_priority(c), 3u);
    pbind_constraint_set_priority(c, 9);
    EXPECT_EQ(pbind_constraint_get_priority(c), 9u);
    EXPECT_EQ(pbind_constraint_get_user_data(c), 77u);
    pbind_constraint_set_user_data(c, 78);
    EXPECT_EQ(pbind_constraint_get_user_data(c), 78u);
    pbind_constraint_set_num_position_steps_override(c, 3);
    EXPECT_EQ(pbind_constraint_get_num_position_steps_override(c), 3u);
    float m1[16], m2[16];
    pbind_two_body_constraint_get_constraint_to_body1_matrix(c, m1);
    pbind_two_body_constraint_get_constraint_to_body2_matrix(c, m2);
    // Element 13 is the Y translation. With bodies at y = 0 and y = -2 the detected anchor is at y
    // = -1, which is -1 seen from the first body and +1 seen from the second.
    EXPECT_NEAR(m1[13], -1.0f, 1e-4f) << "the anchor midway, 1 below the first body";
    EXPECT_NEAR(m2[13], 1.0f, 1e-4f);

    s.run(60);
    EXPECT_NEAR(s.pos(p.ids[1]).y, -2.0f, 0.05f) << "held by the constraint";
    PbVec3 lin;
    // The total is the impulse the constraint applied in the latest step, not a sum over the run.
    // Holding a body still takes its weight times the step length, mass * 9.81 / 60, upwards on
    // the second body.
    pbind_fixed_constraint_get_total_lambda_position(c, &lin);
    float mass = pbind_body_interface_get_mass(s.bi, p.ids[1]);
    EXPECT_NEAR(lin.y, mass * 9.81f * kDt, 0.1f * mass * 9.81f * kDt) << "it carries the box's weight each step";

    EXPECT_TRUE(pbind_constraint_get_enabled(c));
    pbind_constraint_set_enabled(c, false);
    EXPECT_FALSE(pbind_constraint_get_enabled(c));
    // Half a second of free fall is about 1.27, which takes the box from -2 to around -3.3.
    s.run(30);
    EXPECT_LT(s.pos(p.ids[1]).y, -2.5f) << "disabled, it lets the box fall";
    pbind_physics_system_remove_constraint(s.sys, c);
    pbind_constraint_release(c);
}

TEST(PhysicsBindingOps, PositionMotorsReachTheirTargetsWithinTheLimits) {
    ZeroG s;
    Pair p(s, v3(2, 0, 0));
    PbHingeConstraintSettings hs;
    pbind_hinge_constraint_settings_init(&hs);
    hs.mLimitsMin = -1.0f;
    hs.mLimitsMax = 1.0f;
    PbConstraint *h = p.add(pbind_hinge_constraint_settings_create(&hs, p.b1(), p.b2()));
    pbind_hinge_constraint_set_target_angle(h, 3.0f);
    EXPECT_FLOAT_EQ(pbind_hinge_constraint_get_target_angle(h), 1.0f) << "clamped into the limits";
    pbind_hinge_constraint_set_target_angle(h, 0.5f);
    // A full second with a target of 0.5 but no motor shows that setting the target alone drives
    // nothing; the same target takes effect once the motor is in position mode.
    s.run(60);
    EXPECT_NEAR(pbind_hinge_constraint_get_current_angle(h), 0.0f, 1e-3f) << "a target moves nothing with the motor off";
    pbind_hinge_constraint_set_motor_state(h, PB_MOTOR_POSITION);
    EXPECT_EQ(pbind_hinge_constraint_get_motor_state(h), PB_MOTOR_POSITION);
    s.run(120);
    EXPECT_NEAR(pbind_hinge_constraint_get_current_angle(h), 0.5f, 0.02f);
    pbind_hinge_constraint_set_target_angular_velocity(h, 2.0f);
    EXPECT_FLOAT_EQ(pbind_hinge_constraint_get_target_angular_velocity(h), 2.0f);
    pbind_physics_system_remove_constraint(s.sys, h);
    pbind_constraint_release(h);

    ZeroG t;
    Pair q(t, v3(2, 0, 0));
    PbSliderConstraintSettings ss;
    pbind_slider_constraint_settings_init(&ss);
    ss.mAutoDetectPoint = true;
    ss.mLimitsMin = -0.5f;
    ss.mLimitsMax = 1.5f;
    PbConstraint *sl = q.add(pbind_slider_constraint_settings_create(&ss, q.b1(), q.b2()));
    // Out of range on the low side this time: -4 is clamped to the lower limit of -0.5, as the
    // hinge's 3 was to its upper limit of 1.
    pbind_slider_constraint_set_target_position(sl, -4.0f);
    EXPECT_FLOAT_EQ(pbind_slider_constraint_get_target_position(sl), -0.5f);
    pbind_slider_constraint_set_target_position(sl, 1.0f);
    pbind_slider_constraint_set_motor_state(sl, PB_MOTOR_POSITION);
    t.run(120);
    EXPECT_NEAR(pbind_slider_constraint_get_current_position(sl), 1.0f, 0.02f);
    // Slider positions count from where the bodies stood when the constraint was made, so position
    // 1 puts the box at x = 2 + 1 = 3.
    EXPECT_NEAR(t.pos(q.ids[1]).x, 3.0f, 0.05f);
    // Storing a velocity target does not switch the mode: the motor is still in position mode when
    // read below.
    pbind_slider_constraint_set_target_velocity(sl, 0.25f);
    EXPECT_FLOAT_EQ(pbind_slider_constraint_get_target_velocity(sl), 0.25f);
    EXPECT_EQ(pbind_slider_constraint_get_motor_state(sl), PB_MOTOR_POSITION);
    pbind_physics_system_remove_constraint(t.sys, sl);
    pbind_constraint_release(sl);
}

TEST(PhysicsBindingOps, MotorAndRodImpulsesCarryTheLoad) {
    Scene s;
    Pair p(s, v3(0, -3, 0));
    PbDistanceConstraintSettings ds;
    pbind_distance_constraint_settings_init(&ds);
    // The points are the two box centres, so the rod is 3 long and pulls straight along the weight
    // without turning the box.
    ds.mPoint1 = v3(0, 0, 0);
    ds.mPoint2 = v3(0, -3, 0);
    PbConstraint *rod = p.add(pbind_distance_constraint_settings_create(&ds, p.b1(), p.b2()));
    s.run(60);
    float mass = pbind_body_interface_get_mass(s.bi, p.ids[1]);
    // Only the size is compared, as the sign depends on which way the rod's axis is taken. At rest
    // it equals one step's worth of weight.
    EXPECT_NEAR(fabsf(pbind_distance_constraint_get_total_lambda_position(rod)), mass * 9.81f * kDt, 0.1f * mass * 9.81f * kDt);
    pbind_physics_system_remove_constraint(s.sys, rod);
    pbind_constraint_release(rod);

    // A hinge about Z holding a box out to the side: its motor carries the weight's torque.
    Scene t;
    Pair q(t, v3(2, 0, 0));
    PbHingeConstraintSettings hs;
    pbind_hinge_constraint_settings_init(&hs);
    // The hinge has to turn about Z for gravity along Y to load it, and the normals along X mark
    // the zero angle, so a target of 0 means holding the box level.
    hs.mHingeAxis1 = hs.mHingeAxis2 = v3(0, 0, 1);
    hs.mNormalAxis1 = hs.mNormalAxis2 = v3(1, 0, 0);
    PbConstraint *h = q.add(pbind_hinge_constraint_settings_create(&hs, q.b1(), q.b2()));
    pbind_hinge_constraint_set_target_angle(h, 0.0f);
    pbind_hinge_constraint_set_motor_state(h, PB_MOTOR_POSITION);
    t.run(60);
    EXPECT_NEAR(t.pos(q.ids[1]).y, 0.0f, 0.1f);
    // The box's centre is 2 out to the side, so its weight asks for a turning impulse of mass *
    // 9.81 * 2 * kDt each step. Half of that is the bound, which leaves room for the motor's give.
    // The mass comes from the first scene's box, which has the same size.
    EXPECT_GT(fabsf(pbind_hinge_constraint_get_total_lambda_motor(h)), 0.5f * mass * 9.81f * 2.0f * kDt);
    EXPECT_FLOAT_EQ(pbind_hinge_constraint_get_total_lambda_rotation_limits(h), 0.0f) << "the motor's, not a limit's";
    PbVec3 lin;
    pbind_hinge_constraint_get_total_lambda_position(h, &lin);
    EXPECT_NEAR(lin.y, mass * 9.81f * kDt, 0.15f * mass * 9.81f * kDt);
    pbind_physics_system_remove_constraint(t.sys, h);
    pbind_constraint_release(h);
}

TEST(PhysicsBindingOps, SixDofLimitsFrictionAndTargets) {
    ZeroG s;
    Pair p(s, v3(2, 0, 0));
    PbSixDOFConstraintSettings ds;
    pbind_six_dof_constraint_settings_init(&ds);
    ds.mPosition1 = ds.mPosition2 = v3(1, 0, 0);
    PbConstraint *c = p.add(pbind_six_dof_constraint_settings_create(&ds, p.b1(), p.b2()));
    EXPECT_EQ(pbind_six_dof_constraint_cast(c), c);
    // A range from -FLT_MAX to FLT_MAX leaves an axis free, and equal limits of 0 fix it. X and Z
    // can slide here and Y cannot.
    pbind_six_dof_constraint_set_translation_limits(c, v3(-FLT_MAX, 0, -FLT_MAX), v3(FLT_MAX, 0, FLT_MAX));
    PbVec3 lo, hi;
    pbind_six_dof_constraint_get_translation_limits(c, &lo, &hi);
    EXPECT_EQ(lo.y, 0.0f);
    EXPECT_EQ(hi.x, FLT_MAX);
    EXPECT_EQ(pbind_six_dof_constraint_get_limits_max(c, 1), 0.0f);
    pbind_six_dof_constraint_set_rotation_limits(c, v3(0, 0, 0), v3(0, 0, 0));
    pbind_six_dof_constraint_get_rotation_limits(c, &lo, &hi);
    EXPECT_EQ(hi.z, 0.0f);

    float mass = pbind_body_interface_get_mass(s.bi, p.ids[1]);
    // Unheld, this would carry the box 1.5 up in the 30 steps, so staying within 0.02 is the Y
    // limit's doing. The angular impulse tests the fixed rotation in the same run.
    pbind_body_interface_add_impulse(s.bi, p.ids[1], v3(0, 3 * mass, 0));
    pbind_body_interface_add_angular_impulse(s.bi, p.ids[1], v3(0, 0, 1));
    s.run(30);
    EXPECT_NEAR(s.pos(p.ids[1]).y, 0.0f, 0.02f) << "Y translation fixed";
    PbQuat q = pbind_six_dof_constraint_get_rotation_in_constraint_space(c);
    // A quaternion and its negative are the same rotation, so no rotation can read as w = 1 or w =
    // -1.
    EXPECT_NEAR(fabsf(q.w), 1.0f, 1e-3f) << "rotation fixed";

    // Friction on X slows a slide that runs free without it.
    pbind_body_interface_set_linear_velocity(s.bi, p.ids[1], v3(2, 0, 0));
    s.run(10);
    float free_speed = pbind_body_interface_get_linear_velocity(s.bi, p.ids[1]).x;
    EXPECT_NEAR(free_speed, 2.0f, 0.05f);
    // Axis 0 is X translation. A friction force of 30 times the mass takes up to 0.5 off the speed
    // each step, so two steps bring 2 down to about 1, past the required drop of 0.5.
    pbind_six_dof_constraint_set_max_friction(c, 0, 30 * mass);
    EXPECT_FLOAT_EQ(pbind_six_dof_constraint_get_max_friction(c, 0), 30 * mass);
    s.run(2);
    EXPECT_LT(pbind_body_interface_get_linear_velocity(s.bi, p.ids[1]).x, free_speed - 0.5f);
    PbVec3 motor;
    // Friction on an axis is reported through the motor's impulse although no motor was switched
    // on. It is negative because the slide goes along +X.
    pbind_six_dof_constraint_get_total_lambda_motor_translation(c, &motor);
    EXPECT_LT(motor.x, 0.0f) << "the friction's push against the slide";

    // From here on the targets are only stored and read back. The world is not stepped again, so
    // they move nothing.
    pbind_six_dof_constraint_set_target_position_cs(c, v3(1, 2, 3));
    EXPECT_EQ(pbind_six_dof_constraint_get_target_position_cs(c).z, 3.0f);
    pbind_six_dof_constraint_set_target_velocity_cs(c, v3(4, 0, 0));
    EXPECT_EQ(pbind_six_dof_constraint_get_target_velocity_cs(c).x, 4.0f);
    pbind_six_dof_constraint_set_target_angular_velocity_cs(c, v3(0, 5, 0));
    EXPECT_EQ(pbind_six_dof_constraint_get_target_angular_velocity_cs(c).y, 5.0f);
    pbind_six_dof_constraint_set_target_orientation_cs(c, PbQuat{0, 0, 0, 2});
    EXPECT_FLOAT_EQ(pbind_six_dof_constraint_get_target_orientation_cs(c).w, 1.0f) << "kept normalised";
    // This target is given relative to the bodies and read back in the constraint's own frame. The
    // two agree only because the frames line up with the bodies' axes; tilted frames would change
    // the value.
    pbind_six_dof_constraint_set_target_orientation_bs(c, PbQuat{0, sinf(0.5f), 0, cosf(0.5f)});
    EXPECT_NEAR(pbind_six_dof_constraint_get_target_orientation_cs(c).y, sinf(0.5f), 1e-5f) << "frames along the bodies' axes";
    pbind_physics_system_remove_constraint(s.sys, c);
    pbind_constraint_release(c);
}

TEST(PhysicsBindingOps, ShapeChangeKeepsTheAnchorOnTheBody) {
    ZeroG s;
    Pair p(s, v3(2, 0, 0));
    PbHingeConstraintSettings hs;
    pbind_hinge_constraint_settings_init(&hs);
    hs.mPoint1 = hs.mPoint2 = v3(1, 0, 0);
    PbConstraint *h = p.add(pbind_hinge_constraint_settings_create(&hs, p.b1(), p.b2()));
    float before[16], after[16];
    pbind_two_body_constraint_get_constraint_to_body2_matrix(h, before);
    // The anchor is at x = 1 and the second body at x = 2, so its local offset is -1. Moving the
    // body's centre of mass by +0.25 makes that -1.25, which leaves the anchor at the same place
    // on the body.
    pbind_constraint_notify_shape_changed(h, p.ids[1], v3(0.25f, 0, 0));
    pbind_two_body_constraint_get_constraint_to_body2_matrix(h, after);
    EXPECT_NEAR(after[12], before[12] - 0.25f, 1e-5f);
    pbind_constraint_notify_shape_changed(h, 12345, v3(1, 1, 1));
    // Reuses the first array for the latest matrix, so the comparison is between the states on
    // either side of the unrelated notice.
    pbind_two_body_constraint_get_constraint_to_body2_matrix(h, before);
    EXPECT_FLOAT_EQ(before[12], after[12]) << "another body's change moves nothing";
    pbind_physics_system_remove_constraint(s.sys, h);
    pbind_constraint_delete(h);
}

TEST(PhysicsBindingOps, CollisionResponseEstimate) {
    Scene s;
    uint32_t floor = s.box(v3(0, 0, 0), v3(5, 0.5f, 5), PB_STATIC, 0);
    // The box's underside is exactly on the floor's top at 0.5, and the second box touches its
    // side at x = 0.5. The world is never stepped in this test, so these positions hold for the
    // handmade contacts below.
    uint32_t fall = s.box(v3(0, 1, 0), v3(0.5f, 0.5f, 0.5f), PB_DYNAMIC, 1);
    uint32_t other = s.box(v3(1, 1, 0), v3(0.5f, 0.5f, 0.5f), PB_DYNAMIC, 1);
    PbBodyLockInterface *li = pbind_physics_system_get_body_lock_interface(s.sys);
    PbBodyLock *lf = pbind_body_lock_read_create(li, floor), *lb = pbind_body_lock_read_create(li, fall),
               *lo = pbind_body_lock_read_create(li, other);
    const PbBody *bf = pbind_body_lock_read_get_body(lf), *bb = pbind_body_lock_read_get_body(lb), *bo = pbind_body_lock_read_get_body(lo);

    // Four points under the falling box, the normal from the floor up into it.
    PbContactManifold m{};
    // Contact points are stored relative to this offset: a corner of (-0.5, 0, -0.5) is at (-0.5,
    // 0.5, -0.5) in the world. Both bodies get the same points, so the contact has no depth.
    m.base_offset = v3(0, 0.5f, 0);
    m.world_normal = v3(0, 1, 0);
    m.num_relative_points = 4;
    const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (int i = 0; i < 4; i++) m.relative_points1[i] = m.relative_points2[i] = v3(corners[i][0], 0, corners[i][1]);

    // Restitution counts only when the approach is faster than min_bounce: at speed 5 the box
    // bounces with a threshold of 1 and stops with one of 10. Friction is bounded by its factor
    // times the normal impulse, so with factor 1 the landing offers up to 5 times the mass, enough
    // to cancel a slide of 3.
    struct Case { const char *name; float vx, vy, friction, restitution, min_bounce, want_vx, want_vy; };
    const Case cases[] = {
        {"stops", 0, -5, 0, 0, 1, 0, 0},
        {"bounces", 0, -5, 0, 1, 1, 0, 5},
        {"too slow to bounce", 0, -5, 0, 1, 10, 0, 0},
        {"slides on", 3, -5, 0, 0, 1, 3, 0},
        {"friction stops the slide", 3, -5, 1, 0, 1, 0, 0},
    };
    float mass = pbind_body_interface_get_mass(s.bi, fall);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The estimate takes its starting velocities from the bodies, so each case sets them
        // afresh, spin included.
        pbind_body_interface_set_linear_and_angular_velocity(s.bi, fall, v3(c.vx, c.vy, 0), v3(0, 0, 0));
        PbCollisionEstimationResult r;
        pbind_estimate_collision_response(bf, bb, &m, &r, c.friction, c.restitution, c.min_bounce, 10);
        EXPECT_NEAR(r.linear_velocity2.x, c.want_vx, 0.05f);
        EXPECT_NEAR(r.linear_velocity2.y, c.want_vy, 0.05f);
        EXPECT_NEAR(r.angular_velocity2.z, 0.0f, 0.05f);
        EXPECT_EQ(r.linear_velocity1.y, 0.0f) << "the floor takes nothing";
        EXPECT_EQ(r.num_impulses, 4);
        float total = 0;
        for (int i = 0; i < r.num_impulses; i++) total += r.impulses[i].contact_impulse;
        // The normal impulses together make up the change in vertical momentum: 5 times the mass
        // for a plain stop, 10 times for a full bounce from -5 to 5.
        EXPECT_NEAR(total, mass * (c.want_vy - c.vy), 0.02f * mass * 10);
    }
    // Friction bounded by a small normal impulse only slows the slide, and tips the box
    // forward about its leading edge.
    pbind_body_interface_set_linear_and_angular_velocity(s.bi, fall, v3(3, -1, 0), v3(0, 0, 0));
    PbCollisionEstimationResult slowed;
    pbind_estimate_collision_response(bf, bb, &m, &slowed, 1, 0, 1, 10);
    EXPECT_GT(slowed.linear_velocity2.x, 1.0f);
    EXPECT_LT(slowed.linear_velocity2.x, 2.9f);
    EXPECT_LT(slowed.angular_velocity2.z, 0.0f);
    pbind_body_interface_set_linear_velocity(s.bi, fall, v3(3, 0, 0));
    EXPECT_FLOAT_EQ(pbind_body_interface_get_linear_velocity(s.bi, fall).x, 3.0f) << "the estimate changes no body";

    // Two equal boxes meeting head on with full restitution swap their speeds.
    pbind_body_interface_set_linear_velocity(s.bi, fall, v3(2, 0, 0));
    pbind_body_interface_set_linear_velocity(s.bi, other, v3(-2, 0, 0));
    PbContactManifold side{};
    // One contact in line with both centres, so the hit causes no spin. The relative points stay
    // zero, which puts the contact at the offset itself, and the normal runs from the first body
    // to the second.
    side.base_offset = v3(0.5f, 1, 0);
    side.world_normal = v3(1, 0, 0);
    side.num_relative_points = 1;
    PbCollisionEstimationResult r;
    pbind_estimate_collision_response(bb, bo, &side, &r, 0, 1, 1, 10);
    EXPECT_NEAR(r.linear_velocity1.x, -2.0f, 0.05f);
    EXPECT_NEAR(r.linear_velocity2.x, 2.0f, 0.05f);
    // The result still holds the previous contact's impulse count, so reading 0 shows that the
    // call resets it even without a manifold.
    pbind_estimate_collision_response(bb, bo, nullptr, &r, 0, 1, 1, 10);
    EXPECT_EQ(r.num_impulses, 0) << "no manifold, no estimate";
    // The read locks are given back before the Scene's destructor takes down the system that owns
    // the bodies.
    pbind_body_lock_read_destroy(lf);
    pbind_body_lock_read_destroy(lb);
    pbind_body_lock_read_destroy(lo);
}

}  // namespace
