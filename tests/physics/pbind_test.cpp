// Binding tests on real simulated scenes: resting, pushing, rejected pairs, shapes'
// mass properties, reference counts, stale ids, ray hits and constraints.
#include "tests/physics/pbind_scene.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace {
using namespace pbtest;

// The floor's centre is at y = -0.5 with half-height 0.5, so its top is y = 0 and a box of
// half-height 1 comes to rest with its centre at 1. Sizes passed to box are half extents: 1, 1, 1
// is a cube of side 2, volume 8, hence the expected mass of 8000.
TEST(PhysicsBinding, BoxDroppedOnBaseplateRestsOnIt) {
    Scene s;
    s.box(PbVec3{0, -0.5f, 0, 0}, PbVec3{50, 0.5f, 50, 0}, PB_STATIC, 0);
    uint32_t b = s.box(PbVec3{0, 5, 0, 0}, PbVec3{1, 1, 1, 0}, PB_DYNAMIC, 1);
    // Steps run at 60 to the second, as the timed checks further down rely on, so this is 4 s:
    // enough to fall 4 units (about 0.9 s) and settle.
    s.run(240);
    EXPECT_NEAR(s.pos(b).y, 1.0f, 0.03f);
    EXPECT_LT(fabsf(pbind_body_interface_get_linear_velocity(s.bi, b).y), 0.05f);
    // A default body weighs density x volume.
    EXPECT_NEAR(pbind_body_interface_get_mass(s.bi, b), 1000.0f * 8.0f, 1.0f);
}

TEST(PhysicsBinding, KinematicBodyPushesDynamicOne) {
    Scene s;
    s.box(PbVec3{0, -0.5f, 0, 0}, PbVec3{50, 0.5f, 50, 0}, PB_STATIC, 0);
    uint32_t pusher = s.box(PbVec3{-3, 1, 0, 0}, PbVec3{1, 1, 1, 0}, PB_KINEMATIC, 1);
    uint32_t crate = s.box(PbVec3{0, 0.5f, 0, 0}, PbVec3{0.5f, 0.5f, 0.5f, 0}, PB_DYNAMIC, 1);
    pbind_body_interface_set_linear_velocity(s.bi, pusher, PbVec3{4, 0, 0, 0});
    // 90 steps are 1.5 s, so the pusher travels 4 x 1.5 = 6, from -3 to 3. Its leading face is
    // then at x = 4, which puts a crate of half-width 0.5 at about 4.5; the bound of 3.5 leaves
    // room for contact slop.
    s.run(90);
    EXPECT_NEAR(s.pos(pusher).x, 3.0f, 0.05f);   // kinematic bodies follow their velocity
    EXPECT_GT(s.pos(crate).x, 3.5f);             // and shove what is in the way
}

// Layers 1 and 2 both meet the floor's layer 0 but not each other. If they did meet, the upper box
// would stop on the lower one at y = 1.5 instead of reaching 0.5, so the final height alone tells
// the two cases apart.
TEST(PhysicsBinding, LayersThatMustNotMeetPassThrough) {
    Scene s;
    s.box(PbVec3{0, -0.5f, 0, 0}, PbVec3{50, 0.5f, 50, 0}, PB_STATIC, 0);
    uint32_t low = s.box(PbVec3{0, 0.5f, 0, 0}, PbVec3{1, 0.5f, 1, 0}, PB_DYNAMIC, 1);
    uint32_t high = s.box(PbVec3{0, 3, 0, 0}, PbVec3{1, 0.5f, 1, 0}, PB_DYNAMIC, 2);
    s.run(120);
    EXPECT_NEAR(s.pos(low).y, 0.5f, 0.03f);
    EXPECT_NEAR(s.pos(high).y, 0.5f, 0.03f);   // fell through the other box onto the floor
}

// State shared between a test and its contact callbacks, reached through the user pointer. The ids
// a and b name the pair to refuse while on is set, and added counts new contacts. A negative
// restitution means leave the solver's value alone, because 0 is itself a value a test wants to
// force.
struct Reject { uint32_t a = 0, b = 0; bool on = false; int added = 0; float restitution = -1; };
// Refuses the contact only when on is set and the two bodies are the chosen pair. The ids are
// compared both ways round, so the result does not depend on which body is passed first. It also
// checks that the contact result names the same second body as the pointer does.
PbValidateResult reject_validate(void *u, const PbBody *b1, const PbBody *b2, PbVec3, const PbContactResult *r) {
    Reject *rj = (Reject *)u;
    uint32_t i1 = pbind_body_get_id(b1), i2 = pbind_body_get_id(b2);
    EXPECT_EQ(r->body_id2, i2);
    bool pair = (i1 == rj->a && i2 == rj->b) || (i1 == rj->b && i2 == rj->a);
    return rj->on && pair ? PB_REJECT_ALL : PB_ACCEPT_ALL;
}
// Counts each call and, when the test has asked for a value of 0 or more, overwrites the combined
// restitution in the settings passed in, which is how a callback changes the response of that one
// contact.
void count_added(void *u, const PbBody *, const PbBody *, const PbContactManifold *, PbContactSettings *s) {
    Reject *rj = (Reject *)u;
    rj->added++;
    if (rj->restitution >= 0) s->combined_restitution = rj->restitution;
}

TEST(PhysicsBinding, RejectedPairStopsTouchingAtOnce) {
    Scene s;
    Reject rj;
    // The listener is given the address of rj, so rj has to stay alive while the listener is
    // attached. The ids in rj are filled in afterwards, which is fine because validation accepts
    // everything until on is set.
    PbContactListener *l = pbind_contact_listener_create(&rj, PbContactCallbacks{reject_validate, count_added, nullptr, nullptr});
    pbind_physics_system_set_contact_listener(s.sys, l);
    rj.a = s.box(PbVec3{0, -0.5f, 0, 0}, PbVec3{50, 0.5f, 50, 0}, PB_STATIC, 0);
    rj.b = s.box(PbVec3{0, 0.5f, 0, 0}, PbVec3{1, 0.5f, 1, 0}, PB_DYNAMIC, 1);
    s.run(60);
    EXPECT_NEAR(s.pos(rj.b).y, 0.5f, 0.03f);
    EXPECT_EQ(rj.added, 1);   // one new contact; the rest persist
    rj.on = true;
    pbind_body_interface_activate_body(s.bi, rj.b);   // sleeping pairs are not looked at
    // A single step of gravity gives 9.81 / 60 = 0.16 downwards, beyond the 0.1 checked next. A
    // contact surviving from the previous step would hold the box and leave its speed near zero.
    s.run(1);
    // With its old contacts dropped the box is in free fall from the first step.
    EXPECT_LT(pbind_body_interface_get_linear_velocity(s.bi, rj.b).y, -0.1f);
    // With the step before, this makes 31 steps, about 0.52 s of free fall. That is a drop of
    // roughly 1.3, from 0.5 to about -0.8, so the bound of -0.5 is passed with some margin.
    s.run(30);
    EXPECT_LT(s.pos(rj.b).y, -0.5f);   // fell through the floor
    // Detach first, then destroy, so the system is not left pointing at a destroyed listener. Both
    // must happen before the end of the test, where rj goes out of scope ahead of s.
    pbind_physics_system_set_contact_listener(s.sys, nullptr);
    pbind_contact_listener_destroy(l);
}

TEST(PhysicsBinding, AddedCallbackDecidesTheBounce) {
    // Both bodies are made with restitution 1, so the two outcomes can only come from the value
    // the callback writes. For 0.8 the box falls 3.5 to its rest height and should rebound about
    // 0.64 x 3.5 = 2.2, to a centre near 2.7; the bound of 1.5 is well below that.
    for (float r : {0.0f, 0.8f}) {
        Scene s;
        Reject rj;
        rj.restitution = r;
        PbContactListener *l = pbind_contact_listener_create(&rj, PbContactCallbacks{nullptr, count_added, nullptr, nullptr});
        pbind_physics_system_set_contact_listener(s.sys, l);
        s.box(PbVec3{0, -0.5f, 0, 0}, PbVec3{50, 0.5f, 50, 0}, PB_STATIC, 0, 1.0f);
        uint32_t b = s.box(PbVec3{0, 4, 0, 0}, PbVec3{0.5f, 0.5f, 0.5f, 0}, PB_DYNAMIC, 1, 1.0f);
        float peak_after = 0;
        bool landed = false;
        for (int i = 0; i < 120; i++) {
            s.run(1);
            float y = s.pos(b).y;
            // The flag latches once the centre is close to its rest height of 0.5. Without it the
            // starting height of 4 would be taken for the rebound peak, and the case with no
            // bounce would fail.
            if (y < 0.6f) landed = true;
            if (landed && y > peak_after) peak_after = y;
        }
        if (r == 0) EXPECT_LT(peak_after, 0.6f);
        else EXPECT_GT(peak_after, 1.5f);
        pbind_physics_system_set_contact_listener(s.sys, nullptr);
        pbind_contact_listener_destroy(l);
    }
}

// An id holds a slot index plus bits that change when the slot is used again. The second box takes
// the slot freed by the first, so the masked indices are equal while the whole ids differ, and a
// lookup by the old id must fail rather than return the new body.
TEST(PhysicsBinding, StaleIdFindsNothingAfterReuse) {
    Scene s;
    uint32_t a = s.box(PbVec3{0, 0, 0, 0}, PbVec3{1, 1, 1, 0}, PB_DYNAMIC, 1);
    pbind_body_interface_remove_body(s.bi, a);
    pbind_body_interface_destroy_body(s.bi, a);
    uint32_t b = s.box(PbVec3{0, 0, 0, 0}, PbVec3{1, 1, 1, 0}, PB_DYNAMIC, 1);
    EXPECT_EQ(a & PB_BODY_INDEX_MASK, b & PB_BODY_INDEX_MASK);
    EXPECT_NE(a, b);
    // Creating the lock yields an object even when the id finds no body, so success is asked
    // separately, and the lock is destroyed in the failing case too.
    PbBodyLock *l = pbind_body_lock_read_create(pbind_physics_system_get_body_lock_interface(s.sys), a);
    EXPECT_FALSE(pbind_body_lock_read_succeeded(l));
    pbind_body_lock_read_destroy(l);
    pbind_body_lock_read_destroy(nullptr);
    EXPECT_FALSE(pbind_body_interface_is_added(s.bi, a));
    EXPECT_TRUE(pbind_body_interface_is_added(s.bi, b));
    // The multi-body read lock finds the live id only, and nothing past its count.
    const uint32_t ids[3] = {a, b, PB_INVALID_BODY};
    // The results keep the order of the ids given: slot 0 is stale, slot 1 live and slot 2 the
    // invalid id. Slot 3 lies past the count and must give null as well, not read beyond the
    // array.
    PbBodyLockMulti *m = pbind_body_lock_multi_read_create(pbind_physics_system_get_body_lock_interface(s.sys), ids, 3);
    EXPECT_EQ(pbind_body_lock_multi_read_get_body(m, 0), nullptr);
    ASSERT_NE(pbind_body_lock_multi_read_get_body(m, 1), nullptr);
    EXPECT_EQ(pbind_body_get_id(pbind_body_lock_multi_read_get_body(m, 1)), b);
    EXPECT_EQ(pbind_body_lock_multi_read_get_body(m, 2), nullptr);
    EXPECT_EQ(pbind_body_lock_multi_read_get_body(m, 3), nullptr);
    pbind_body_lock_multi_read_destroy(m);
    pbind_body_lock_multi_read_destroy(nullptr);
}

TEST(PhysicsBinding, ShapesKnowTheirVolumeAndCentre) {
    // A wedge: the triangle (0,0) (2,0) (0,2) in y-z, 2 wide in x. Volume 4, centre (1, 2/3, 2/3).
    std::vector<PbVec3> pts;
    for (float x : {0.0f, 2.0f}) {
        pts.push_back(PbVec3{x, 0, 0, 0});
        pts.push_back(PbVec3{x, 2, 0, 0});
        pts.push_back(PbVec3{x, 0, 2, 0});
    }
    PbConvexHullShapeSettings hs;
    pbind_convex_hull_shape_settings_init(&hs);
    // The settings borrow this pointer and do not copy the points at this line, so pts must not be
    // resized or destroyed before the last create call that uses hs.
    hs.points = pts.data();
    hs.num_points = pts.size();
    PbShape *hull = nullptr;
    ASSERT_TRUE(pbind_convex_hull_shape_create(&hs, &hull, nullptr));
    // The triangle has area 2 x 2 / 2 = 2 and the wedge is 2 wide, so the volume is 4.
    EXPECT_NEAR(pbind_shape_get_volume(hull), 4.0f, 1e-3f);
    PbVec3 c = pbind_shape_get_center_of_mass(hull);
    EXPECT_NEAR(c.x, 1.0f, 1e-3f);
    EXPECT_NEAR(c.y, 2.0f / 3.0f, 1e-3f);
    EXPECT_NEAR(c.z, 2.0f / 3.0f, 1e-3f);

    // Flat points: no hull, and the reason.
    for (PbVec3 &p : pts) p.z = 0;
    PbShape *flat = nullptr;
    PbErrorText *err = nullptr;
    // hs still points into pts, so this second call sees the points just flattened to z = 0. The
    // six points fall together into the four corners of a square, which encloses no volume.
    EXPECT_FALSE(pbind_convex_hull_shape_create(&hs, &flat, &err));
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(pbind_string_get(err), "Too few faces in hull");
    pbind_string_free(err);
    pbind_string_free(nullptr);

    // A compound of a 1-box and a 3-box (weights 8 and 216) is centred on their mass.
    PbBoxShapeSettings bs;
    pbind_box_shape_settings_init(&bs);
    bs.mHalfExtent = PbVec3{1, 1, 1, 0};
    PbShape *small = nullptr, *big = nullptr, *comp = nullptr;
    ASSERT_TRUE(pbind_box_shape_create(&bs, &small, nullptr));
    // The same settings are used again for the second box: half extents of 3 give a side of 6 and
    // a volume of 216, against 8 for the first.
    bs.mHalfExtent = PbVec3{3, 3, 3, 0};
    ASSERT_TRUE(pbind_box_shape_create(&bs, &big, nullptr));
    PbSubShapeSettings subs[2];
    pbind_compound_sub_shape_init(&subs[0]);
    pbind_compound_sub_shape_init(&subs[1]);
    subs[0].mShape = small;
    subs[0].mPosition = PbVec3{0, 0, 0, 0};
    subs[1].mShape = big;
    subs[1].mPosition = PbVec3{10, 0, 0, 0};
    PbCompoundShapeSettings cs;
    pbind_static_compound_shape_settings_init(&cs);
    cs.sub_shapes = subs;
    cs.num_sub_shapes = 2;
    ASSERT_TRUE(pbind_static_compound_shape_create(&cs, &comp, nullptr));
    // One reference is the caller's and one is held by the compound. That is why both boxes can be
    // released straight away while the compound goes on using them.
    EXPECT_EQ(pbind_shape_get_ref_count(small), 2u);
    pbind_shape_release(small);
    pbind_shape_release(big);
    // The small box sits at x = 0 and adds nothing to the sum, so the centre is 10 x 216 / 224 =
    // 9.64, close to the big box.
    EXPECT_NEAR(pbind_shape_get_center_of_mass(comp).x, 10.0f * 216.0f / 224.0f, 1e-3f);
    EXPECT_NEAR(pbind_shape_get_volume(comp), 224.0f, 1e-2f);

    // A body keeps its shape alive; borrowing the shape leaves the count alone.
    Scene s;
    PbBodyCreationSettings bc;
    pbind_body_creation_settings_init(&bc);
    EXPECT_FLOAT_EQ(bc.mFriction, 0.2f);
    EXPECT_FLOAT_EQ(bc.mLinearDamping, 0.05f);
    bc.shape = comp;
    bc.mPosition = PbVec3{0, 0, 0, 0};
    uint32_t id = pbind_body_interface_create_and_add_body(s.bi, &bc, PB_ACTIVATE);
    EXPECT_EQ(pbind_shape_get_ref_count(comp), 2u);
    // Gives up the caller's reference, leaving the body's as the last one. From here comp may be
    // used only while that body exists, and it must not be released again at the end of the test.
    pbind_shape_release(comp);
    EXPECT_EQ(pbind_body_interface_get_shape(s.bi, id), comp);
    EXPECT_EQ(pbind_shape_get_ref_count(comp), 1u);
    // The body's pose is the compound's origin, not its centre of mass.
    EXPECT_NEAR(s.pos(id).x, 0.0f, 1e-4f);
    EXPECT_NEAR(pbind_body_interface_get_center_of_mass_position(s.bi, id).x, 10.0f * 216.0f / 224.0f, 1e-3f);
    pbind_shape_release(hull);
}

// Of the five triangles only the first two survive: they make a 10 by 10 square at y = 0 with
// their winding facing up. The third lists the first one's corners starting from another corner,
// the fourth has no area and the fifth names vertex 9 of 4.
TEST(PhysicsBinding, MeshOwnsItsArraysAndDropsBadTriangles) {
    std::vector<PbFloat3> v = {{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}};
    std::vector<PbIndexedTriangle> t = {
        {{0, 2, 1}, 0, 0}, {{0, 3, 2}, 0, 0}, {{2, 1, 0}, 0, 0} /* repeat of the first */,
        {{0, 0, 1}, 0, 0} /* repeated index */, {{0, 1, 9}, 0, 0} /* out of range */};
    PbShape *mesh = mesh_shape(v, t);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(pbind_mesh_shape_get_triangle_count(mesh), 2u);
    // The vertices are overwritten before the storage is given up. A mesh still reading the
    // caller's array would then see points far away and the box would miss the floor, instead of
    // passing by luck on old values left in freed memory.
    v.assign(4, PbFloat3{1e9f, 1e9f, 1e9f});   // the caller's arrays may go away
    v.clear();
    v.shrink_to_fit();
    Scene s;
    PbBodyCreationSettings bc;
    pbind_body_creation_settings_init(&bc);
    bc.shape = mesh;
    bc.mMotionType = PB_STATIC;
    s.box(PbVec3{0, -100, 0, 0}, PbVec3{1, 1, 1, 0}, PB_STATIC, 0);
    pbind_body_interface_create_and_add_body(s.bi, &bc, PB_DONT_ACTIVATE);
    pbind_shape_release(mesh);
    uint32_t b = s.box(PbVec3{0, 3, 0, 0}, PbVec3{0.5f, 0.5f, 0.5f, 0}, PB_DYNAMIC, 1);
    s.run(120);
    EXPECT_NEAR(s.pos(b).y, 0.5f, 0.05f);
}

// Static bodies sit in the broad phase only, not in the library's list of objects: each
// change of one (taken out, turned dynamic, made static in mid-air, moved to another layer,
// destroyed) must leave collisions and ray hits as they would be for any other body.
TEST(PhysicsBinding, StaticBodiesStaySolidThroughEveryChange) {
    Scene s;
    s.box(PbVec3{0, -0.5f, 0, 0}, PbVec3{50, 0.5f, 50, 0}, PB_STATIC, 0);
    // Four stations stand at x = -6, 0, 6 and 12. A slab reaches 1.5 to each side, so neighbours
    // stay 3 apart and cannot disturb one another. A cube resting on a slab has its centre 0.25 +
    // 0.5 = 0.75 above the slab's, hence 3.75 over a slab at 3.
    PbVec3 slab{1.5f, 0.25f, 1.5f, 0}, cube{0.5f, 0.5f, 0.5f, 0};
    uint32_t shelf = s.box(PbVec3{-6, 3, 0, 0}, slab, PB_STATIC, 0);
    uint32_t held = s.box(PbVec3{-6, 3.75f, 0, 0}, cube, PB_DYNAMIC, 1);
    uint32_t loose = s.box(PbVec3{0, 3, 0, 0}, slab, PB_STATIC, 0);
    uint32_t frozen = s.box(PbVec3{6, 3, 0, 0}, slab, PB_DYNAMIC, 1);
    uint32_t relayered = s.box(PbVec3{12, 3, 0, 0}, slab, PB_STATIC, 0);
    uint32_t rider = s.box(PbVec3{12, 3.75f, 0, 0}, cube, PB_DYNAMIC, 1);
    // Ten steps let the dynamic slab at x = 6 fall about 0.15, to roughly 2.85, so that it is made
    // static while moving, with a downward velocity that must not carry on.
    s.run(10);
    pbind_body_interface_set_motion_type(s.bi, frozen, PB_STATIC, PB_DONT_ACTIVATE);
    PbVec3 frozen_at = s.pos(frozen);
    ASSERT_LT(frozen_at.y, 2.9f);   // caught falling
    uint32_t dropped = s.box(PbVec3{6, frozen_at.y + 2, 0, 0}, cube, PB_DYNAMIC, 1);
    pbind_body_interface_remove_body(s.bi, shelf);
    // The cube may have fallen asleep on the shelf, so it is woken explicitly and the test does
    // not depend on the removal doing it.
    pbind_body_interface_activate_body(s.bi, held);
    pbind_body_interface_set_motion_type(s.bi, loose, PB_DYNAMIC, PB_ACTIVATE);
    pbind_body_interface_set_object_layer(s.bi, loose, 1);   // layer 0 never meets the floor's
    pbind_body_interface_set_object_layer(s.bi, relayered, 3);
    s.run(120);
    EXPECT_NEAR(s.pos(held).y, 0.5f, 0.03f);    // the shelf taken out holds nothing
    EXPECT_NEAR(s.pos(loose).y, 0.25f, 0.03f);  // the static turned dynamic fell to the floor
    EXPECT_NEAR(s.pos(frozen).y, frozen_at.y, 1e-5f);
    EXPECT_NEAR(s.pos(dropped).y, frozen_at.y + 0.75f, 0.03f);   // the body made static holds what lands on it
    EXPECT_NEAR(s.pos(rider).y, 3.75f, 0.03f);   // a static on a new layer still holds
    // Rays find the bodies in the broad phase, and not the shelf taken out.
    PbNarrowPhaseQuery *nq = pbind_physics_system_get_narrow_phase_query(s.sys);
    // Each ray starts at y = 10 and reaches down to -10, meeting the topmost body of its column
    // first. At x = -6 the shelf's top would be at 3.25 and the cube's is now at 1, so a shelf
    // still found by rays would be hit before the cube.
    float x[3] = {-6, 6, 12};
    uint32_t hit[3] = {held, dropped, rider};
    for (int i = 0; i < 3; i++) {
        PbRayCastQuery q{};
        q.origin = PbVec3{x[i], 10, 0.2f, 0};
        q.direction = PbVec3{0, -20, 0, 0};
        q.body_id = PB_INVALID_BODY;
        // The fraction goes in as the farthest hit wanted and comes out as the nearest found.
        // Starting above 1 keeps hits at the very end of the ray in range.
        q.fraction = 1.1f;
        ASSERT_TRUE(pbind_narrow_phase_query_cast_ray(nq, &q));
        EXPECT_EQ(q.body_id, hit[i]);
    }
    // A static body destroyed while something rests on it: the rider, woken, falls to the floor.
    pbind_body_interface_destroy_body(s.bi, relayered);
    // The shelf was taken out earlier but not destroyed, while the body before it is still in the
    // world. Destroying has to work from both states.
    pbind_body_interface_destroy_body(s.bi, shelf);
    pbind_body_interface_activate_body(s.bi, rider);
    s.run(90);
    EXPECT_NEAR(s.pos(rider).y, 0.5f, 0.03f);
}

// The near box's face is at x = 4 and the ray is 20 long, so the hit is at 4 / 20 = 0.2. The box
// behind it has its face at x = 9 and would give 0.45. The ray is parallel to X, so the face looks
// back along it with normal x = -1.
TEST(PhysicsBinding, RayFindsTheNearestBoxWithItsNormal) {
    Scene s;
    uint32_t near_box = s.box(PbVec3{5, 0, 0, 0}, PbVec3{1, 1, 1, 0}, PB_STATIC, 0);
    s.box(PbVec3{10, 0, 0, 0}, PbVec3{1, 1, 1, 0}, PB_STATIC, 0);
    PbRayCastQuery q{};
    q.origin = PbVec3{0, 0.2f, 0.3f, 0};
    q.direction = PbVec3{20, 0, 0, 0};
    q.body_id = PB_INVALID_BODY;
    q.fraction = 1.1f;
    PbNarrowPhaseQuery *nq = pbind_physics_system_get_narrow_phase_query(s.sys);
    ASSERT_TRUE(pbind_narrow_phase_query_cast_ray(nq, &q));
    EXPECT_EQ(q.body_id, near_box);
    EXPECT_NEAR(q.fraction, 4.0f / 20.0f, 1e-4f);
    PbBodyLock *l = pbind_body_lock_read_create(pbind_physics_system_get_body_lock_interface(s.sys), q.body_id);
    // The body pointer used next is valid only if the lock succeeded, so a failure ends the test
    // here. The normal is held by value and can be checked after the lock is gone.
    ASSERT_TRUE(pbind_body_lock_read_succeeded(l));
    PbVec3 n = pbind_body_get_world_space_surface_normal(pbind_body_lock_read_get_body(l), q.sub_shape_id, PbVec3{4, 0.2f, 0.3f, 0});
    pbind_body_lock_read_destroy(l);
    EXPECT_NEAR(n.x, -1.0f, 1e-4f);
    // Missing: nothing written.
    PbRayCastQuery miss{};
    // At y = 5 the ray passes well above both boxes, whose tops are at y = 1.
    miss.origin = PbVec3{0, 5, 0, 0};
    miss.direction = PbVec3{20, 0, 0, 0};
    miss.body_id = PB_INVALID_BODY;
    miss.fraction = 1.1f;
    EXPECT_FALSE(pbind_narrow_phase_query_cast_ray(nq, &miss));
    EXPECT_EQ(miss.body_id, PB_INVALID_BODY);
    EXPECT_FLOAT_EQ(miss.fraction, 1.1f);
}

// A scene with the two bodies a constraint joins. Only the scene is set up on construction: fill
// ids before calling lock_pair, which sets b and lock. The pointers in b are meant for use while
// the lock is held, and whoever called lock_pair destroys the lock.
struct Pair { Scene s; uint32_t ids[2]; PbBody *b[2]; PbBodyLockMulti *lock; };
static void lock_pair(Pair &p) {
    p.lock = pbind_body_lock_multi_write_create(pbind_physics_system_get_body_lock_interface(p.s.sys), p.ids, 2);
    p.b[0] = pbind_body_lock_multi_write_get_body(p.lock, 0);
    p.b[1] = pbind_body_lock_multi_write_get_body(p.lock, 1);
}

// The door's inner edge, 1.1 - 1 = 0.1, lies on the hinge line at the face of the post, so its
// centre is 1 from the line. Gravity is off so that only the motor can move it.
TEST(PhysicsBinding, HingeMotorTurnsADoor) {
    Pair p;
    pbind_physics_system_set_gravity(p.s.sys, PbVec3{0, 0, 0, 0});
    p.ids[0] = p.s.box(PbVec3{0, 2, 0, 0}, PbVec3{0.1f, 2, 0.1f, 0}, PB_STATIC, 0);
    p.ids[1] = p.s.box(PbVec3{1.1f, 2, 0, 0}, PbVec3{1, 2, 0.1f, 0}, PB_DYNAMIC, 1);
    lock_pair(p);
    PbHingeConstraintSettings hs;
    pbind_hinge_constraint_settings_init(&hs);
    EXPECT_FLOAT_EQ(hs.mLimitsMax, 3.14159265f);
    hs.mPoint1 = hs.mPoint2 = PbVec3{0.1f, 2, 0, 0};
    PbConstraint *c = pbind_hinge_constraint_settings_create(&hs, p.b[0], p.b[1]);
    pbind_body_lock_multi_write_destroy(p.lock);
    // A new constraint starts with no references. The test takes one of its own before adding it,
    // and the system takes another; so removing it from the system leaves one, and the constraint
    // is still there to be checked and released.
    EXPECT_EQ(pbind_constraint_get_ref_count(c), 0u);
    pbind_constraint_add_ref(c);
    pbind_physics_system_add_constraint(p.s.sys, c);
    EXPECT_EQ(pbind_constraint_get_ref_count(c), 2u);
    pbind_hinge_constraint_set_target_angular_velocity(c, 1.0f);
    p.s.run(30);   // motor off: the target alone does nothing
    EXPECT_NEAR(pbind_body_interface_get_angular_velocity(p.s.bi, p.ids[1]).y, 0.0f, 1e-3f);
    pbind_hinge_constraint_set_motor_state(c, PB_MOTOR_VELOCITY);
    p.s.run(60);
    EXPECT_NEAR(pbind_body_interface_get_angular_velocity(p.s.bi, p.ids[1]).y, 1.0f, 0.05f);
    PbVec3 pos = p.s.pos(p.ids[1]);   // the door turned about the hinge line, 1 rad in 1 s
    // A positive turn about Y carries +X towards -Z, so z is negated to get a positive angle.
    // After 1 rad the centre should be near x = 0.1 + 0.54 and z = -0.84.
    EXPECT_NEAR(atan2f(-(pos.z), pos.x - 0.1f), 1.0f, 0.1f);
    EXPECT_NEAR(sqrtf((pos.x - 0.1f) * (pos.x - 0.1f) + pos.z * pos.z), 1.0f, 0.02f);
    pbind_physics_system_remove_constraint(p.s.sys, c);
    EXPECT_EQ(pbind_constraint_get_ref_count(c), 1u);
    pbind_constraint_release(c);
}

TEST(PhysicsBinding, RopeIsSlackBelowItsLengthAndHoldsAtIt) {
    Pair p;
    p.ids[0] = p.s.box(PbVec3{0, 10, 0, 0}, PbVec3{0.5f, 0.5f, 0.5f, 0}, PB_STATIC, 0);
    p.ids[1] = p.s.box(PbVec3{0, 8, 0, 0}, PbVec3{0.5f, 0.5f, 0.5f, 0}, PB_DYNAMIC, 1);
    lock_pair(p);
    PbDistanceConstraintSettings ds;
    pbind_distance_constraint_settings_init(&ds);
    ds.mPoint1 = PbVec3{0, 10, 0, 0};
    ds.mPoint2 = PbVec3{0, 8, 0, 0};
    ds.mMinDistance = 0;
    // The anchors start 2 apart, so there are 3 units of slack before the rope tightens. The upper
    // body is static at y = 10, so the lower one ends up hanging at 10 - 5 = 5.
    ds.mMaxDistance = 5;
    PbConstraint *c = pbind_distance_constraint_settings_create(&ds, p.b[0], p.b[1]);
    pbind_body_lock_multi_write_destroy(p.lock);
    pbind_constraint_add_ref(c);
    pbind_physics_system_add_constraint(p.s.sys, c);
    // Free fall while slack: after 0.3 s it has fallen 0.44.
    p.s.run(18);
    EXPECT_NEAR(p.s.pos(p.ids[1]).y, 8.0f - 0.5f * 9.81f * 0.09f, 0.05f);
    p.s.run(180);
    EXPECT_NEAR(p.s.pos(p.ids[1]).y, 5.0f, 0.05f);
    pbind_physics_system_remove_constraint(p.s.sys, c);
    pbind_constraint_release(c);

    // A rod of unset length keeps the distance at build time.
    Pair r;
    pbind_physics_system_set_gravity(r.s.sys, PbVec3{0, -9.81f, 0, 0});
    r.ids[0] = r.s.box(PbVec3{0, 10, 0, 0}, PbVec3{0.5f, 0.5f, 0.5f, 0}, PB_STATIC, 0);
    r.ids[1] = r.s.box(PbVec3{3, 10, 0, 0}, PbVec3{0.5f, 0.5f, 0.5f, 0}, PB_DYNAMIC, 1);
    lock_pair(r);
    // Start again from the defaults, or the rope's limits of 0 and 5 would carry over and the rod
    // would not take its length of 3 from the two points.
    pbind_distance_constraint_settings_init(&ds);
    ds.mPoint1 = PbVec3{0, 10, 0, 0};
    ds.mPoint2 = PbVec3{3, 10, 0, 0};
    PbConstraint *rod = pbind_distance_constraint_settings_create(&ds, r.b[0], r.b[1]);
    pbind_body_lock_multi_write_destroy(r.lock);
    EXPECT_NEAR(pbind_distance_constraint_get_max_distance(rod), 3.0f, 1e-4f);
    pbind_constraint_add_ref(rod);
    pbind_physics_system_add_constraint(r.s.sys, rod);
    r.s.run(50);   // about a quarter swing
    PbVec3 q = r.s.pos(r.ids[1]);
    EXPECT_NEAR(sqrtf(q.x * q.x + (q.y - 10) * (q.y - 10) + q.z * q.z), 3.0f, 0.05f);
    EXPECT_LT(q.y, 9.0f);   // it swung down
    pbind_constraint_release(rod);   // the system still holds its own reference

    // A spring of 2 Hz, critically damped, settles stretched by g / (2 pi f)^2.
    Pair sp;
    sp.ids[0] = sp.s.box(PbVec3{0, 10, 0, 0}, PbVec3{0.5f, 0.5f, 0.5f, 0}, PB_STATIC, 0);
    sp.ids[1] = sp.s.box(PbVec3{0, 8, 0, 0}, PbVec3{0.5f, 0.5f, 0.5f, 0}, PB_DYNAMIC, 1);
    lock_pair(sp);
    pbind_distance_constraint_settings_init(&ds);
    ds.mPoint1 = PbVec3{0, 10, 0, 0};
    ds.mPoint2 = PbVec3{0, 8, 0, 0};
    // With both limits equal, the spring acts on any departure from 2, whether stretched or
    // squeezed.
    ds.mMinDistance = ds.mMaxDistance = 2;
    ds.mLimitsSpringSettings = PbSpringSettings{0, 2.0f, 1.0f};
    PbConstraint *spring = pbind_distance_constraint_settings_create(&ds, sp.b[0], sp.b[1]);
    pbind_body_lock_multi_write_destroy(sp.lock);
    pbind_constraint_add_ref(spring);
    pbind_physics_system_add_constraint(sp.s.sys, spring);
    sp.s.run(240);
    float w = 2.0f * 3.14159265f * 2.0f;
    // The body's mass cancels out, so only the frequency matters: w is 12.57, w squared 157.9, and
    // the stretch 9.81 / 157.9 = 0.062, which puts the body at about 7.94.
    EXPECT_NEAR(sp.s.pos(sp.ids[1]).y, 8.0f - 9.81f / (w * w), 0.02f);
    pbind_constraint_release(spring);
}

TEST(PhysicsBinding, SettingsRoundTripAndMapToTheSolver) {
    Scene s;
    PbPhysicsSettings st;
    pbind_physics_system_get_physics_settings(s.sys, &st);
    EXPECT_EQ(st.num_velocity_steps, 10u);
    EXPECT_EQ(st.num_position_steps, 2u);
    EXPECT_FLOAT_EQ(st.min_velocity_for_restitution, 1.0f);
    EXPECT_TRUE(st.allow_sleeping);
    st.num_velocity_steps = 4;
    st.num_position_steps = 1;
    pbind_physics_system_set_physics_settings(s.sys, &st);
    // Passing null must change nothing: the values set on the line before are the ones read back
    // below.
    pbind_physics_system_set_physics_settings(s.sys, nullptr);
    PbPhysicsSettings back;
    pbind_physics_system_get_physics_settings(s.sys, &back);
    EXPECT_EQ(back.num_velocity_steps, 4u);
    EXPECT_EQ(pbind_solver_iterations(&back), 12);   // never fewer than 12
    // Only the velocity steps go back to 10; the position steps stay at the 1 read back, so 21 is
    // the result for that pair.
    back.num_velocity_steps = 10;
    EXPECT_EQ(pbind_solver_iterations(&back), 21);
}

TEST(PhysicsBinding, FrictionDampingAndSpeedCaps) {
    // Friction combines as sqrt(f1 f2): 1 and 0.25 give 0.5, so a slide slows by 0.5 g.
    Scene s;
    s.box(PbVec3{0, -0.5f, 0, 0}, PbVec3{50, 0.5f, 50, 0}, PB_STATIC, 0, 0, 1.0f);
    uint32_t slider = s.box(PbVec3{0, 0.5f, 0, 0}, PbVec3{0.5f, 0.5f, 0.5f, 0}, PB_DYNAMIC, 1, 0, 0.25f, 0);
    // Lets the contact settle before the push, so friction acts from the start of the measured
    // slide. The slider has no damping, so friction alone slows it: from 6 to 6 - 0.5 x 9.81 x 0.5
    // = 3.55 in half a second.
    s.run(10);
    pbind_body_interface_set_linear_velocity(s.bi, slider, PbVec3{6, 0, 0, 0});
    s.run(30);
    EXPECT_NEAR(pbind_body_interface_get_linear_velocity(s.bi, slider).x, 6.0f - 0.5f * 9.81f * 0.5f, 0.3f);

    // Damping keeps its per-second decay: (1 - c dt) a step, here 0.5 per second for 1 s.
    Scene z;
    pbind_physics_system_set_gravity(z.sys, PbVec3{0, 0, 0, 0});
    uint32_t d = z.box(PbVec3{0, 0, 0, 0}, PbVec3{1, 1, 1, 0}, PB_DYNAMIC, 1, 0, 0.2f, 0.5f);
    pbind_body_interface_set_linear_velocity(z.bi, d, PbVec3{10, 0, 0, 0});
    z.run(60);
    // This comes to about 6.05. The expected value is compounded step by step, as the damping is
    // applied, with c = 0.5 and dt = 1/60.
    EXPECT_NEAR(pbind_body_interface_get_linear_velocity(z.bi, d).x, 10.0f * powf(1.0f - 0.5f / 60.0f, 60.0f), 0.02f);

    // The body's speed limit holds however hard it is pushed.
    uint32_t capped = z.box(PbVec3{10, 0, 0, 0}, PbVec3{1, 1, 1, 0}, PB_DYNAMIC, 1, 0, 0.2f, 0, 10.0f);
    // The box weighs 8000, so the impulse alone would give it 1e6 / 8000 = 125, far over the limit
    // of 10. It is applied at the centre, so it causes no spin.
    pbind_body_interface_add_impulse_at_point(z.bi, capped, PbVec3{1e6f, 0, 0, 0}, PbVec3{10, 0, 0, 0});
    z.run(2);
    EXPECT_NEAR(pbind_body_interface_get_linear_velocity(z.bi, capped).x, 10.0f, 1e-3f);
}

TEST(PhysicsBinding, SliderBallLimitsAndFixedJoints) {
    Pair p;
    pbind_physics_system_set_gravity(p.s.sys, PbVec3{0, 0, 0, 0});
    p.ids[0] = p.s.box(PbVec3{0, 0, 0, 0}, PbVec3{0.5f, 0.5f, 0.5f, 0}, PB_STATIC, 0);
    p.ids[1] = p.s.box(PbVec3{2, 0, 0, 0}, PbVec3{0.5f, 0.5f, 0.5f, 0}, PB_DYNAMIC, 1);
    lock_pair(p);
    // A slider along X with a velocity motor and limits 0 .. 3.
    PbSliderConstraintSettings ss;
    pbind_slider_constraint_settings_init(&ss);
    ss.mPoint1 = ss.mPoint2 = PbVec3{1, 0, 0, 0};
    // The limits count from the pose at which the slider is built, where the body is at x = 2, so
    // the range 0 to 3 means x = 2 to 5.
    ss.mLimitsMin = 0;
    ss.mLimitsMax = 3;
    ss.mMotorSettings.mMinForceLimit = -1e5f;
    ss.mMotorSettings.mMaxForceLimit = 1e5f;
    PbConstraint *sl = pbind_slider_constraint_settings_create(&ss, p.b[0], p.b[1]);
    pbind_body_lock_multi_write_destroy(p.lock);
    pbind_constraint_add_ref(sl);
    pbind_physics_system_add_constraint(p.s.sys, sl);
    pbind_slider_constraint_set_motor_state(sl, PB_MOTOR_VELOCITY);
    pbind_slider_constraint_set_target_velocity(sl, 2.0f);
    pbind_body_interface_set_linear_velocity(p.s.bi, p.ids[1], PbVec3{0, 3, 0, 0});   // off-axis push is refused
    // Half a second at 2 a second takes the body from 2 to 3. The force limit of 1e5 on a mass of
    // 1000 allows an acceleration of 100, so the motor reaches its speed almost at once.
    p.s.run(30);
    PbVec3 q = p.s.pos(p.ids[1]);
    EXPECT_NEAR(q.x, 3.0f, 0.1f);
    EXPECT_NEAR(q.y, 0.0f, 0.05f);
    p.s.run(120);   // stops at the upper limit
    EXPECT_NEAR(p.s.pos(p.ids[1]).x, 5.0f, 0.1f);
    pbind_physics_system_remove_constraint(p.s.sys, sl);
    pbind_constraint_release(sl);

    // Ball joint (six-DOF, translation fixed): the anchor stays put while the body spins.
    Pair b;
    b.ids[0] = b.s.box(PbVec3{0, 10, 0, 0}, PbVec3{0.5f, 0.5f, 0.5f, 0}, PB_STATIC, 0);
    b.ids[1] = b.s.box(PbVec3{2, 10, 0, 0}, PbVec3{0.5f, 0.5f, 0.5f, 0}, PB_DYNAMIC, 1);
    lock_pair(b);
    PbSixDOFConstraintSettings ds;
    pbind_six_dof_constraint_settings_init(&ds);
    ds.mPosition1 = ds.mPosition2 = PbVec3{1, 10, 0, 0};
    // A minimum above the maximum marks an axis as fixed. Only the first three axes, the
    // translations, are set this way; the others keep their defaults, which lets the body turn
    // about the anchor.
    for (int i = 0; i < 3; i++) {
        ds.mLimitMin[i] = 3.4e38f;
        ds.mLimitMax[i] = -3.4e38f;
    }
    PbConstraint *ball = pbind_six_dof_constraint_settings_create(&ds, b.b[0], b.b[1]);
    // The id is saved because ids is about to be overwritten with the second pair.
    uint32_t hung = b.ids[1];
    // Hinge limited to +-45 degrees about Z on a second pair.
    b.ids[0] = b.s.box(PbVec3{20, 10, 0, 0}, PbVec3{0.5f, 0.5f, 0.5f, 0}, PB_STATIC, 0);
    uint32_t swing = b.s.box(PbVec3{22, 10, 0, 0}, PbVec3{1, 0.2f, 0.2f, 0}, PB_DYNAMIC, 1);
    b.ids[1] = swing;
    // lock_pair overwrites the lock member, so the first lock must be destroyed before the call or
    // nothing would be left to destroy it by. The ball joint has already been built from the first
    // pair's pointers.
    pbind_body_lock_multi_write_destroy(b.lock);
    lock_pair(b);
    PbHingeConstraintSettings hs;
    pbind_hinge_constraint_settings_init(&hs);
    hs.mPoint1 = hs.mPoint2 = PbVec3{21, 10, 0, 0};
    hs.mHingeAxis1 = hs.mHingeAxis2 = PbVec3{0, 0, 1, 0};
    hs.mNormalAxis1 = hs.mNormalAxis2 = PbVec3{1, 0, 0, 0};
    hs.mLimitsMin = -0.785f;
    hs.mLimitsMax = 0.785f;
    PbConstraint *hinge = pbind_hinge_constraint_settings_create(&hs, b.b[0], b.b[1]);
    pbind_body_lock_multi_write_destroy(b.lock);
    for (PbConstraint *c : {ball, hinge}) {
        pbind_constraint_add_ref(c);
        pbind_physics_system_add_constraint(b.s.sys, c);
    }
    b.s.run(120);
    PbVec3 bp = b.s.pos(swing);
    // The centre is 1 from the hinge at (21, 10), so at the limit of -0.785 rad it should be near
    // (21.71, 9.29). Gravity pulls it that way, and without the limit it would swing on past that
    // angle.
    EXPECT_NEAR(atan2f(bp.y - 10, bp.x - 21), -0.785f, 0.08f);   // hangs at the lower limit
    PbVec3 hp = b.s.pos(hung);   // swung down, one unit from the ball's anchor
    EXPECT_LT(hp.y, 9.5f);
    EXPECT_NEAR(sqrtf((hp.x - 1) * (hp.x - 1) + (hp.y - 10) * (hp.y - 10) + hp.z * hp.z), 1.0f, 0.03f);
    for (PbConstraint *c : {ball, hinge}) {
        pbind_physics_system_remove_constraint(b.s.sys, c);
        pbind_constraint_release(c);
    }
}

}  // namespace
