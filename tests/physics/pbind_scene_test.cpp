// Binding tests on small simulated scenes for the less common pieces: capsule, triangle and
// plane shapes, mutable compounds, shape casts and collisions with their collectors,
// collision groups, sub-shape filters, the activation listener and debug lines.
#include "tests/physics/pbind_scene.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace {
using namespace pbtest;

PbVec3 v3(float x, float y, float z) { return PbVec3{x, y, z, 0}; }

PbShape *box_shape(PbVec3 half, uint64_t user = 0) {
    PbBoxShapeSettings bs;
    pbind_box_shape_settings_init(&bs);
    bs.user_data = user;
    bs.mHalfExtent = half;
    bs.mConvexRadius = 0.01f;
    PbShape *sh = nullptr;
    EXPECT_TRUE(pbind_box_shape_create(&bs, &sh, nullptr));
    return sh;
}
PbShape *plane_shape() {
    PbPlaneShapeSettings ps;
    pbind_plane_shape_settings_init(&ps);
    PbShape *sh = nullptr;
    EXPECT_TRUE(pbind_plane_shape_create(&ps, &sh, nullptr));
    return sh;
}
// A compound of the given children (each a box of half size 0.5) at the given positions.
PbShape *compound(bool is_mutable, std::vector<PbVec3> at) {
    std::vector<PbSubShapeSettings> subs(at.size());
    for (size_t i = 0; i < at.size(); i++) {
        pbind_compound_sub_shape_init(&subs[i]);
        subs[i].mShape = box_shape(v3(0.5f, 0.5f, 0.5f));
        subs[i].mPosition = at[i];
        subs[i].mUserData = (uint32_t)(100 + i);
    }
    PbCompoundShapeSettings cs;
    pbind_static_compound_shape_settings_init(&cs);
    cs.sub_shapes = subs.data();
    cs.num_sub_shapes = subs.size();
    PbShape *sh = nullptr;
    EXPECT_TRUE(is_mutable ? pbind_mutable_compound_shape_create(&cs, &sh, nullptr) : pbind_static_compound_shape_create(&cs, &sh, nullptr));
    for (PbSubShapeSettings &s : subs) pbind_shape_release(s.mShape);
    return sh;
}
void identity_at(float m[16], PbVec3 p) {
    for (int i = 0; i < 16; i++) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    m[12] = p.x;
    m[13] = p.y;
    m[14] = p.z;
}
bool ray(Scene &s, PbVec3 from, PbVec3 dir, PbRayCastQuery *q, PbShapeFilter *f = nullptr) {
    *q = PbRayCastQuery{};
    q->origin = from;
    q->direction = dir;
    q->shape_filter = f;
    return pbind_narrow_phase_query_cast_ray(pbind_physics_system_get_narrow_phase_query(s.sys), q);
}

TEST(PhysicsScenes, CapsuleLiesOnAPlaneAtItsRadius) {
    Scene s;
    s.body(plane_shape(), v3(0, 0, 0), PB_STATIC, 0);
    PbCapsuleShapeSettings cs;
    pbind_capsule_shape_settings_init(&cs);
    cs.mRadius = 0.5f;
    cs.mHalfHeightOfCylinder = 1.0f;
    PbShape *cap = nullptr;
    ASSERT_TRUE(pbind_capsule_shape_create(&cs, &cap, nullptr));
    EXPECT_NEAR(pbind_shape_get_volume(cap), 3.14159f * 0.25f * 2.0f + 4.0f / 3.0f * 3.14159f * 0.125f, 1e-3f);
    // Lying on its side (its axis turned from Y to X) it rests at its radius.
    PbBodyCreationSettings bc;
    pbind_body_creation_settings_init(&bc);
    bc.mPosition = v3(0, 3, 0);
    bc.mRotation = PbQuat{0, 0, 0.70710678f, 0.70710678f};
    bc.mObjectLayer = 1;
    bc.shape = cap;
    uint32_t id = pbind_body_interface_create_and_add_body(s.bi, &bc, PB_ACTIVATE);
    pbind_shape_release(cap);
    s.run(240);
    EXPECT_NEAR(s.pos(id).y, 0.5f, 0.03f);
    EXPECT_NEAR(s.pos(id).x, 0.0f, 0.05f);

    // The plane is solid below: a ray from beneath starts inside it; one from above hits its top.
    PbRayCastQuery q;
    ASSERT_TRUE(ray(s, v3(20, 4, 0), v3(0, -8, 0), &q));
    EXPECT_NEAR(q.fraction, 0.5f, 4e-3f);   // within a few centimetres on a plane 2 km wide
    ASSERT_TRUE(ray(s, v3(20, -1, 0), v3(0, -8, 0), &q));
    EXPECT_EQ(q.fraction, 0.0f);
}

TEST(PhysicsScenes, TriangleFloorHoldsWhatLandsOnItAndNothingBeside) {
    Scene s;
    PbTriangleShapeSettings ts;
    pbind_triangle_shape_settings_init(&ts);
    ts.mV1 = v3(-4, 0, -4);
    ts.mV2 = v3(-4, 0, 8);
    ts.mV3 = v3(8, 0, -4);
    PbShape *tri = nullptr;
    ASSERT_TRUE(pbind_triangle_shape_create(&ts, &tri, nullptr));
    PbVec3 c = pbind_shape_get_center_of_mass(tri);
    EXPECT_NEAR(c.x, 0.0f, 1e-5f);
    EXPECT_NEAR(c.z, 0.0f, 1e-5f);
    s.body(tri, v3(0, 0, 0), PB_STATIC, 0);
    uint32_t on = s.box(v3(0, 2, 0), v3(0.5f, 0.5f, 0.5f), PB_DYNAMIC, 1);
    uint32_t beside = s.box(v3(6, 2, 6), v3(0.5f, 0.5f, 0.5f), PB_DYNAMIC, 1);   // past the long edge
    s.run(120);
    EXPECT_NEAR(s.pos(on).y, 0.5f, 0.03f);
    EXPECT_LT(s.pos(beside).y, -2.0f);
}

TEST(PhysicsScenes, ShapeTypesAndRefusedSettings) {
    PbCapsuleShapeSettings cs;
    pbind_capsule_shape_settings_init(&cs);
    PbTriangleShapeSettings ts;
    pbind_triangle_shape_settings_init(&ts);
    PbPlaneShapeSettings ps;
    pbind_plane_shape_settings_init(&ps);
    ps.mNormal = v3(0, 0, 0);
    PbShape *sh = nullptr;
    PbErrorText *err = nullptr;
    EXPECT_FALSE(pbind_capsule_shape_create(&cs, &sh, &err));   // radius 0
    EXPECT_STREQ(pbind_string_get(err), "Invalid height or radius");
    pbind_string_free(err);
    EXPECT_FALSE(pbind_triangle_shape_create(&ts, &sh, nullptr));   // all corners at one point
    EXPECT_FALSE(pbind_plane_shape_create(&ps, &sh, nullptr));
    EXPECT_EQ(sh, nullptr);

    cs.mRadius = 1;
    ts.mV2 = v3(1, 0, 0);
    ts.mV3 = v3(0, 0, 1);
    PbShape *cap = nullptr, *tri = nullptr;
    ASSERT_TRUE(pbind_capsule_shape_create(&cs, &cap, nullptr));
    ASSERT_TRUE(pbind_triangle_shape_create(&ts, &tri, nullptr));
    PbShape *plane = plane_shape(), *box = box_shape(v3(1, 1, 1), 9);
    PbShape *stat = compound(false, {v3(0, 0, 0)}), *mut = compound(true, {v3(0, 0, 0), v3(3, 0, 0)});
    struct Case { PbShape *s; PbShapeType type; PbShapeSubType sub; };
    const Case cases[] = {{cap, PB_TYPE_CONVEX, PB_SUB_CAPSULE},          {tri, PB_TYPE_CONVEX, PB_SUB_TRIANGLE},
                          {plane, PB_TYPE_PLANE, PB_SUB_PLANE},           {box, PB_TYPE_CONVEX, PB_SUB_BOX},
                          {stat, PB_TYPE_COMPOUND, PB_SUB_STATIC_COMPOUND}, {mut, PB_TYPE_COMPOUND, PB_SUB_MUTABLE_COMPOUND}};
    for (const Case &c : cases) {
        EXPECT_EQ(pbind_shape_get_type(c.s), c.type);
        EXPECT_EQ(pbind_shape_get_sub_type(c.s), c.sub);
    }
    // Sub-shape queries: a compound's child and its user data; other shapes answer for themselves.
    uint32_t rest = 7;
    EXPECT_EQ(pbind_compound_shape_get_sub_shape_index(mut, 1, &rest), 1u);
    EXPECT_EQ(rest, 0u);
    EXPECT_EQ(pbind_shape_get_sub_shape_user_data(mut, 1), 101u);
    EXPECT_EQ(pbind_shape_get_sub_shape_user_data(box, 0), 9u);
    EXPECT_FALSE(pbind_shape_is_mutable_compound(stat));
    // Only mutable compounds can be edited.
    EXPECT_EQ(pbind_mutable_compound_shape_add_shape(stat, v3(1, 0, 0), PbQuat{0, 0, 0, 1}, box, 0), 0xffffffffu);
    EXPECT_EQ(pbind_compound_shape_get_num_sub_shapes(stat), 1u);
    for (const Case &c : cases) pbind_shape_release(c.s);
}

// A compound of many children, given row by row as a build is: each child is found where
// it stands (its index, by rays and by what lands on it), also after a removal
// renumbers those after it.
TEST(PhysicsScenes, ABigCompoundFindsEachChildWhereItStands) {
    Scene s;
    std::vector<PbVec3> at;
    for (int y = 0; y < 6; y++)
        for (int z = 0; z < 16; z++)
            for (int x = 0; x < 16; x++) at.push_back(v3(x * 1.0f, y * 1.0f, z * 1.0f));
    const int n = (int)at.size();
    PbShape *c = compound(true, at);
    pbind_shape_add_ref(c);
    uint32_t id = s.body(c, v3(0, 0, 0), PB_STATIC, 0);
    PbVec3 origin = s.pos(id);   // the body's origin: the children's centre
    auto top_of = [&](int x, int z, PbRayCastQuery *q) { return ray(s, v3(origin.x + x, 20, origin.z + z), v3(0, -30, 0), q); };
    auto index_at = [](int x, int y, int z) { return (uint32_t)(y * 256 + z * 16 + x); };
    PbRayCastQuery q;
    const int probes[][2] = {{0, 0}, {15, 15}, {7, 3}, {0, 15}, {15, 0}, {9, 12}};
    for (const auto &p : probes) {
        ASSERT_TRUE(top_of(p[0], p[1], &q)) << p[0] << "," << p[1];
        EXPECT_EQ(q.sub_shape_id, index_at(p[0], 5, p[1])) << p[0] << "," << p[1];
    }
    uint32_t lands = s.box(v3(origin.x + 15, origin.y + 8, origin.z + 15), v3(0.4f, 0.4f, 0.4f), PB_DYNAMIC, 1);
    s.run(120);
    EXPECT_NEAR(s.pos(lands).y, origin.y + 5.5f + 0.4f, 0.05f) << "rests on the far corner's top child";

    // The top child at (7, 3) goes; the children after it move down an index.
    PbVec3 before = pbind_shape_get_center_of_mass(c);
    pbind_mutable_compound_shape_remove_shape(c, index_at(7, 5, 3));
    pbind_body_interface_notify_shape_changed(s.bi, id, before, false, PB_DONT_ACTIVATE);
    ASSERT_EQ(pbind_compound_shape_get_num_sub_shapes(c), (uint32_t)(n - 1));
    ASSERT_TRUE(top_of(7, 3, &q));
    EXPECT_EQ(q.sub_shape_id, index_at(7, 4, 3)) << "the child below shows";
    ASSERT_TRUE(top_of(0, 15, &q));
    EXPECT_EQ(q.sub_shape_id, index_at(0, 5, 15) - 1);
    pbind_shape_release(c);
}

TEST(PhysicsScenes, MutableCompoundGrowsShrinksAndMovesItsCentre) {
    Scene s;
    s.box(v3(0, -0.5f, 0), v3(50, 0.5f, 50), PB_STATIC, 0);
    PbShape *c = compound(true, {v3(0, 0, 0)});
    pbind_shape_add_ref(c);
    uint32_t id = s.body(c, v3(0, 0.5f, 0), PB_DYNAMIC, 1);
    s.run(30);
    float one = pbind_body_interface_get_mass(s.bi, id);

    PbShape *extra = box_shape(v3(0.5f, 0.5f, 0.5f));
    PbVec3 before = pbind_shape_get_center_of_mass(c);
    EXPECT_EQ(pbind_mutable_compound_shape_add_shape(c, v3(2, 0, 0), PbQuat{0, 0, 0, 1}, extra, 7), 1u);
    pbind_shape_release(extra);   // the compound keeps its own reference
    EXPECT_NEAR(pbind_shape_get_center_of_mass(c).x, 0.0f, 1e-5f);   // stays until adjusted
    pbind_mutable_compound_shape_adjust_center_of_mass(c);
    EXPECT_NEAR(pbind_shape_get_center_of_mass(c).x, 1.0f, 1e-4f);
    pbind_body_interface_notify_shape_changed(s.bi, id, before, true, PB_ACTIVATE);
    EXPECT_NEAR(pbind_body_interface_get_mass(s.bi, id), 2 * one, 1.0f);
    EXPECT_NEAR(s.pos(id).x, 0.0f, 1e-3f);   // the origin stays; the centre moved
    EXPECT_NEAR(pbind_body_interface_get_center_of_mass_position(s.bi, id).x, 1.0f, 1e-3f);
    s.run(60);
    EXPECT_NEAR(s.pos(id).y, 0.5f, 0.03f);   // both children stand on the floor, level
    EXPECT_NEAR(pbind_body_interface_get_rotation(s.bi, id).w, 1.0f, 1e-3f);
    PbRayCastQuery q;
    ASSERT_TRUE(ray(s, v3(2, 5, 0), v3(0, -10, 0), &q));
    EXPECT_EQ(q.body_id, id);
    EXPECT_EQ(q.sub_shape_id, 1u);

    // Removing the first child moves the second to index 0; moving it takes the body's extent along.
    before = pbind_shape_get_center_of_mass(c);
    pbind_mutable_compound_shape_remove_shape(c, 0);
    ASSERT_EQ(pbind_compound_shape_get_num_sub_shapes(c), 1u);
    EXPECT_EQ(pbind_shape_get_sub_shape_user_data(c, 0), 7u);
    pbind_mutable_compound_shape_modify_shape(c, 0, v3(-3, 0, 0), PbQuat{0, 0, 0, 1});
    pbind_mutable_compound_shape_adjust_center_of_mass(c);
    EXPECT_NEAR(pbind_shape_get_center_of_mass(c).x, -3.0f, 1e-4f);
    pbind_body_interface_notify_shape_changed(s.bi, id, before, true, PB_ACTIVATE);
    EXPECT_NEAR(pbind_body_interface_get_mass(s.bi, id), one, 1.0f);
    EXPECT_FALSE(ray(s, v3(2, 5, 0), v3(0, -4.4f, 0), &q));
    ASSERT_TRUE(ray(s, v3(s.pos(id).x - 3, 5, 0), v3(0, -10, 0), &q));
    EXPECT_EQ(q.body_id, id);
    pbind_mutable_compound_shape_remove_shape(c, 5);   // out of range: nothing
    EXPECT_EQ(pbind_compound_shape_get_num_sub_shapes(c), 1u);
    pbind_shape_release(c);
}

// ---- shape casts and collisions ---------------------------------------------------------------
struct Hits { std::vector<PbShapeCastHit> cast; std::vector<PbContactResult> collide; int resets = 0; bool stop_first = false, narrow = false; };
void on_cast(void *u, PbCastShapeCollector *c, const PbShapeCastHit *h) {
    Hits *hs = (Hits *)u;
    hs->cast.push_back(*h);
    if (hs->stop_first) pbind_cast_shape_collector_set_early_out(c, 0);
    if (hs->narrow) pbind_cast_shape_collector_set_early_out(c, h->fraction);
}
void on_collide(void *u, PbCollideShapeCollector *c, const PbContactResult *h) {
    Hits *hs = (Hits *)u;
    hs->collide.push_back(*h);
    if (hs->stop_first) pbind_collide_shape_collector_set_early_out(c, -FLT_MAX);
}
void on_reset(void *u) { ((Hits *)u)->resets++; }

struct CastScene {
    Scene s;
    uint32_t walls[3];
    PbShape *cube = box_shape(v3(0.5f, 0.5f, 0.5f));
    PbShapeCastQuery q{};
    CastScene() {
        for (int i = 0; i < 3; i++) walls[i] = s.box(v3(5.0f + 3.0f * i, 0, 0), v3(0.5f, 2, 2), PB_STATIC, 0);
        q.shape = cube;
        identity_at(q.start, v3(0, 0, 0));
        q.direction = v3(20, 0, 0);
        pbind_shape_cast_settings_init(&q.settings);
    }
    ~CastScene() { pbind_shape_release(cube); }
    bool cast() { return pbind_narrow_phase_query_cast_shape(pbind_physics_system_get_narrow_phase_query(s.sys), &q); }
};

TEST(PhysicsScenes, BoxSweptIntoAWallStopsAtTheWall) {
    CastScene cs;
    Hits hs;
    PbCastShapeCollector *col = pbind_cast_shape_collector_create(&hs, on_reset, on_cast);
    EXPECT_FLOAT_EQ(pbind_cast_shape_collector_get_early_out(col), 1.0f + FLT_EPSILON);
    cs.q.collector = col;
    ASSERT_TRUE(cs.cast());
    ASSERT_EQ(hs.cast.size(), 3u);   // every wall on the way, each once
    float nearest = 2;
    for (const PbShapeCastHit &h : hs.cast) {
        if (h.contact.body_id2 != cs.walls[0]) continue;
        nearest = h.fraction;
        EXPECT_NEAR(h.contact.point2.x, 4.5f, 0.02f);             // on the wall's face
        EXPECT_GT(h.contact.penetration_axis.x, 0.9f);           // the wall would have to move on, along +x
    }
    EXPECT_NEAR(nearest, 4.0f / 20.0f, 2e-3f);   // the cube's face meets the wall's at x = 4.5

    // Early out: lowered to 0 by the first hit, nothing more is reported; lowered to each
    // hit's fraction, what remains is the nearest wall.
    hs = Hits{};
    hs.stop_first = true;
    pbind_cast_shape_collector_reset(col);
    EXPECT_EQ(hs.resets, 1);
    ASSERT_TRUE(cs.cast());
    EXPECT_EQ(hs.cast.size(), 1u);
    hs = Hits{};
    hs.narrow = true;
    pbind_cast_shape_collector_reset(col);
    ASSERT_TRUE(cs.cast());
    EXPECT_NEAR(pbind_cast_shape_collector_get_early_out(col), 0.2f, 2e-3f);
    // Once the early out is 0 a new query reports nothing.
    pbind_cast_shape_collector_set_early_out(col, 0);
    hs = Hits{};
    EXPECT_FALSE(cs.cast());
    EXPECT_TRUE(hs.cast.empty());

    // Without a collector only whether something is hit counts; a cast away hits nothing.
    cs.q.collector = nullptr;
    EXPECT_TRUE(cs.cast());
    cs.q.direction = v3(-20, 0, 0);
    EXPECT_FALSE(cs.cast());
    // A scale that is not uniform is refused.
    cs.q.direction = v3(20, 0, 0);
    cs.q.scale = v3(1, 2, 1);
    EXPECT_FALSE(cs.cast());
    pbind_cast_shape_collector_destroy(col);
}

TEST(PhysicsScenes, MeshBackFacesAreHitOnlyWhenAsked) {
    Scene s;
    std::vector<PbFloat3> v = {{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}};
    std::vector<PbIndexedTriangle> t = {{{0, 2, 1}, 0, 0}, {{0, 3, 2}, 0, 0}};   // facing up
    PbShape *mesh = mesh_shape(v, t);
    ASSERT_TRUE(mesh);
    s.body(mesh, v3(0, 0, 0), PB_STATIC, 0);
    PbSphereShapeSettings ss;
    pbind_sphere_shape_settings_init(&ss);
    ss.mRadius = 0.5f;
    PbShape *ball = nullptr;
    ASSERT_TRUE(pbind_sphere_shape_create(&ss, &ball, nullptr));
    PbShapeCastQuery q{};
    q.shape = ball;
    pbind_shape_cast_settings_init(&q.settings);
    Hits hs;
    PbCastShapeCollector *col = pbind_cast_shape_collector_create(&hs, nullptr, on_cast);
    q.collector = col;
    PbNarrowPhaseQuery *nq = pbind_physics_system_get_narrow_phase_query(s.sys);
    identity_at(q.start, v3(0, 3, 0));   // from above, falling onto the front faces
    q.direction = v3(0, -5, 0);
    ASSERT_TRUE(pbind_narrow_phase_query_cast_shape(nq, &q));
    EXPECT_NEAR(hs.cast[0].fraction, 2.5f / 5.0f, 0.01f);
    EXPECT_FALSE(hs.cast[0].is_back_face_hit);
    identity_at(q.start, v3(0, -3, 0));   // from below: back faces only
    q.direction = v3(0, 5, 0);
    hs = Hits{};
    EXPECT_FALSE(pbind_narrow_phase_query_cast_shape(nq, &q));
    q.settings.mBackFaceModeTriangles = true;
    ASSERT_TRUE(pbind_narrow_phase_query_cast_shape(nq, &q));
    EXPECT_TRUE(hs.cast[0].is_back_face_hit);
    pbind_cast_shape_collector_destroy(col);
    pbind_shape_release(ball);
}

bool reject_layer0(void *, uint16_t l) { return l != 0; }
bool not_first_child(void *, const PbShape *, uint32_t, const PbShape *, uint32_t sub2) { return sub2 != 0; }

TEST(PhysicsScenes, CollidingShapeReportsEachBodyItOverlapsOnce) {
    Scene s;
    uint32_t block = s.box(v3(0, 0, 0), v3(1, 1, 1), PB_STATIC, 0);
    uint32_t other = s.box(v3(2.0f, 0, 0), v3(0.5f, 0.5f, 0.5f), PB_KINEMATIC, 1);
    PbShape *probe = box_shape(v3(0.5f, 0.5f, 0.5f));
    PbCollideShapeQuery q{};
    q.shape = probe;
    identity_at(q.transform, v3(1.2f, 0, 0));   // 0.3 into the block, 0.2 into the other
    pbind_collide_shape_settings_init(&q.settings);
    Hits hs;
    PbCollideShapeCollector *col = pbind_collide_shape_collector_create(&hs, nullptr, on_collide);
    q.collector = col;
    PbNarrowPhaseQuery *nq = pbind_physics_system_get_narrow_phase_query(s.sys);
    ASSERT_TRUE(pbind_narrow_phase_query_collide_shape(nq, &q));
    ASSERT_EQ(hs.collide.size(), 2u);   // one per body however many points touch
    for (const PbContactResult &h : hs.collide) {
        if (h.body_id2 == block) {
            EXPECT_NEAR(h.penetration_depth, 0.3f, 0.02f);
            EXPECT_LT(h.penetration_axis.x, -0.25f);   // the block must move away along -x
        } else {
            EXPECT_EQ(h.body_id2, other);
            EXPECT_NEAR(h.penetration_depth, 0.2f, 0.02f);
        }
    }
    // Early out: forced by the first hit, the rest is not reported.
    hs = Hits{};
    hs.stop_first = true;
    ASSERT_TRUE(pbind_narrow_phase_query_collide_shape(nq, &q));
    EXPECT_EQ(hs.collide.size(), 1u);
    pbind_collide_shape_collector_reset(col);
    // Layer filter: the static block is left out.
    hs = Hits{};
    PbObjectLayerFilter *olf = pbind_object_layer_filter_create(nullptr, reject_layer0);
    q.object_layer_filter = olf;
    ASSERT_TRUE(pbind_narrow_phase_query_collide_shape(nq, &q));
    ASSERT_EQ(hs.collide.size(), 1u);
    EXPECT_EQ(hs.collide[0].body_id2, other);
    q.object_layer_filter = nullptr;
    // Apart by 0.2: only a separation allowance of that much reports it.
    identity_at(q.transform, v3(-1.7f, 0, 0));
    hs = Hits{};
    EXPECT_FALSE(pbind_narrow_phase_query_collide_shape(nq, &q));
    q.settings.mMaxSeparationDistance = 0.3f;
    ASSERT_TRUE(pbind_narrow_phase_query_collide_shape(nq, &q));
    ASSERT_EQ(hs.collide.size(), 1u);
    EXPECT_NEAR(hs.collide[0].penetration_depth, -0.2f, 0.02f);
    pbind_object_layer_filter_destroy(olf);
    pbind_collide_shape_collector_destroy(col);
    pbind_shape_release(probe);
}

TEST(PhysicsScenes, ShapeFiltersSkipSubShapesInQueries) {
    Scene s;
    uint32_t id = s.body(compound(false, {v3(0, 0, 0), v3(0, -3, 0)}), v3(0, 0, 0), PB_STATIC, 0);
    PbShapeFilter *f = pbind_shape_filter_create(nullptr, [](void *, const PbShape *, uint32_t sub) { return sub != 0; }, not_first_child);
    PbRayCastQuery q;
    ASSERT_TRUE(ray(s, v3(0, 5, 0), v3(0, -10, 0), &q, f));
    EXPECT_EQ(q.body_id, id);
    EXPECT_EQ(q.sub_shape_id, 1u);
    EXPECT_NEAR(q.fraction, (5.0f - (-2.5f)) / 10.0f, 1e-3f);   // the top of the lower child
    // The two-shape form in a shape collision: the probe touches only the upper child.
    PbShape *probe = box_shape(v3(0.5f, 0.5f, 0.5f));
    PbCollideShapeQuery cq{};
    cq.shape = probe;
    identity_at(cq.transform, v3(0, 0.8f, 0));
    pbind_collide_shape_settings_init(&cq.settings);
    PbNarrowPhaseQuery *nq = pbind_physics_system_get_narrow_phase_query(s.sys);
    EXPECT_TRUE(pbind_narrow_phase_query_collide_shape(nq, &cq));
    cq.shape_filter = f;
    EXPECT_FALSE(pbind_narrow_phase_query_collide_shape(nq, &cq));
    pbind_shape_release(probe);
    pbind_shape_filter_destroy(f);
}

// A batch of rays gives each ray the answer it gets cast alone: the same body, fraction and
// sub-shape, through the same filters, for rays near one another (one shared walk) and for a
// batch spread too far for one (each ray its own walk).
struct Asked { uint32_t rejected = PB_INVALID_BODY; std::vector<uint32_t> by_id; };
TEST(PhysicsScenes, RayBatchGivesEachRayItsOwnAnswer) {
    Scene s;
    s.box(v3(0, -0.5f, 0), v3(20, 0.5f, 20), PB_STATIC, 0);
    uint32_t wall = s.box(v3(5, 1, 0), v3(0.5f, 1, 2), PB_STATIC, 0);
    uint32_t hidden = s.box(v3(2, 1, 0), v3(0.25f, 1, 0.25f), PB_STATIC, 0);     // refused by the body filter
    s.box(v3(-2, 1, 0), v3(0.25f, 1, 0.25f), PB_STATIC, 3);                        // on a layer the filter refuses
    uint32_t back = s.box(v3(-5, 1, 0), v3(0.5f, 1, 2), PB_STATIC, 0);
    uint32_t removed = s.box(v3(0, 1, 3), v3(0.25f, 1, 0.25f), PB_STATIC, 0);
    uint32_t far = s.box(v3(0, 1, 6), v3(0.25f, 1, 0.25f), PB_STATIC, 0);
    uint32_t destroyed = s.box(v3(0, 1, -3), v3(0.25f, 1, 0.25f), PB_STATIC, 0);
    uint32_t behind = s.box(v3(0, 1, -6), v3(0.25f, 1, 0.25f), PB_STATIC, 0);
    PbShape *two = compound(false, {v3(0, 0, 0), v3(0, -3, 0)});
    pbind_shape_set_user_data(pbind_compound_shape_get_sub_shape(two, 0), 7);   // the child the shape filter refuses
    uint32_t parts = s.body(two, v3(10, 5, 0), PB_STATIC, 0);
    uint32_t tie[2] = {s.box(v3(0, 1, 10), v3(0.5f, 0.5f, 0.5f), PB_STATIC, 0), 0};
    for (int i = 0; i < 40; i++) s.box(v3(-20.0f + i, 0.5f, 30), v3(0.3f, 0.3f, 0.3f), PB_STATIC, 0);   // a field past the floor
    pbind_physics_system_optimize_broad_phase(s.sys);   // the static bodies into the fixed tree
    tie[1] = s.box(v3(0, 1, 10), v3(0.5f, 0.5f, 0.5f), PB_KINEMATIC, 1);   // the same place, in the moving bodies' tree
    pbind_body_interface_remove_body(s.bi, removed);
    pbind_body_interface_destroy_body(s.bi, destroyed);
    for (uint32_t id : {wall, back, far, behind, parts, tie[0], tie[1]}) pbind_body_interface_set_user_data(s.bi, id, 1000 + id);

    Asked asked;
    asked.rejected = hidden;
    PbBodyFilter *bodies = pbind_body_filter_create(
        &asked,
        [](void *u, uint32_t id) {
            Asked *a = (Asked *)u;
            a->by_id.push_back(id);
            return id != a->rejected;
        },
        [](void *, const PbBody *) { return true; });
    PbObjectLayerFilter *layers = pbind_object_layer_filter_create(nullptr, [](void *, uint16_t l) { return l != 3; });
    PbShapeFilter *lower =
        pbind_shape_filter_create(nullptr, [](void *, const PbShape *sh, uint32_t) { return pbind_shape_get_user_data(sh) != 7; }, nullptr);
    struct Case { PbVec3 from, dir; uint32_t body; float fraction; };   // fraction < 0: not checked
    const uint32_t ANY = PB_INVALID_BODY - 1, NONE = PB_INVALID_BODY;
    const std::vector<Case> cases = {
        {v3(0, 1.5f, 0.5f), v3(10, 0, 0), wall, 0.45f},         // a hit
        {v3(0, 1, 0), v3(10, 0, 0), wall, 0.45f},                // through a body the filter refuses
        {v3(0, 1, 0), v3(-10, 0, 0), back, 0.45f},               // through a layer the filter refuses
        {v3(5, 1, 0.5f), v3(3, 0, 0), wall, 0.0f},               // starting inside
        {v3(0, 1, 0), v3(0, 0, 7), far, 5.75f / 7},              // past a removed body
        {v3(0, 1, 0), v3(0, 0, -10), behind, 0.575f},            // past a destroyed one
        {v3(0, 10, 0), v3(0, 10, 0), NONE, -1},                  // a miss
        {v3(1, 3, 1), v3(0, -5, 0), ANY, 0.6f},                  // the floor
        {v3(0, 1, 8), v3(0, 0, 4), ANY, 1.5f / 4},               // two bodies at one place: the same one each time
        {v3(10, 8, 0), v3(0, -8, 0), parts, -1},                 // a compound's child
    };
    PbNarrowPhaseQuery *nq = pbind_physics_system_get_narrow_phase_query(s.sys);
    for (PbShapeFilter *shapes : {(PbShapeFilter *)nullptr, lower}) {
        for (bool spread : {false, true}) {
            SCOPED_TRACE(std::string(shapes ? "shape filter" : "no shape filter") + (spread ? ", spread" : ", near"));
            std::vector<Case> rays = cases;
            if (spread) rays.push_back(Case{v3(-21, 0.5f, 30), v3(42, 0, 0), ANY, 0.7f / 42});   // along the field
            std::vector<PbVec3> from, dir;
            for (const Case &c : rays) from.push_back(c.from), dir.push_back(c.dir);
            std::vector<PbRayCastHit> hits(rays.size());
            PbRayCastBatch b{from.data(), dir.data(), (uint32_t)rays.size(), nullptr, layers, bodies, shapes, hits.data()};
            asked.by_id.clear();
            uint32_t n = pbind_narrow_phase_query_cast_rays(nq, &b);
            std::vector<uint32_t> asked_batch = asked.by_id;
            uint32_t expected_hits = 0;
            for (size_t i = 0; i < rays.size(); i++) {
                SCOPED_TRACE("ray " + std::to_string(i));
                PbRayCastQuery q{};
                q.origin = rays[i].from;
                q.direction = rays[i].dir;
                q.body_id = PB_INVALID_BODY;
                q.fraction = 1.1f;
                q.object_layer_filter = layers;
                q.body_filter = bodies;
                q.shape_filter = shapes;
                bool hit = pbind_narrow_phase_query_cast_ray(nq, &q);
                // The row holds what it is meant to.
                if (rays[i].body == NONE) EXPECT_FALSE(hit);
                else if (rays[i].body != ANY) EXPECT_EQ(q.body_id, rays[i].body);
                if (hit && rays[i].fraction >= 0) EXPECT_NEAR(q.fraction, rays[i].fraction, 1e-3f);
                if (rays[i].body == parts) EXPECT_EQ(q.sub_shape_id, shapes ? 1u : 0u);
                // The batch's answer is the single ray's.
                expected_hits += hit;
                EXPECT_EQ(hits[i].hit, hit);
                EXPECT_EQ(hits[i].body_id, hit ? q.body_id : NONE);
                EXPECT_EQ(hits[i].fraction, hit ? q.fraction : 1.0f);
                if (!hit) continue;
                EXPECT_EQ(hits[i].sub_shape_id, q.sub_shape_id);
                EXPECT_EQ(hits[i].user_data, pbind_body_interface_get_user_data(s.bi, q.body_id));
            }
            EXPECT_EQ(n, expected_hits);
            // Rays near one another ask the filters once about each body they may meet.
            if (!spread) {
                std::vector<uint32_t> once = asked_batch;
                std::sort(once.begin(), once.end());
                EXPECT_TRUE(std::adjacent_find(once.begin(), once.end()) == once.end());
                EXPECT_FALSE(once.empty());
            }
        }
    }
    pbind_shape_filter_destroy(lower);
    pbind_object_layer_filter_destroy(layers);
    pbind_body_filter_destroy(bodies);
}

// ---- simulation filters -------------------------------------------------------------------------
struct GroupSeen { int calls = 0; bool filter_cleared = true; };
bool other_groups_only(void *u, PbCollisionGroup a, PbCollisionGroup b) {
    GroupSeen *g = (GroupSeen *)u;
    g->calls++;
    if (a.filter || b.filter) g->filter_cleared = false;
    return a.group_id != b.group_id;
}

TEST(PhysicsScenes, GroupFilterLetsBodiesOfOneGroupPassThroughEachOther) {
    Scene s;
    GroupSeen seen;
    PbGroupFilter *gf = pbind_group_filter_create(&seen, other_groups_only);
    s.box(v3(0, -0.5f, 0), v3(50, 0.5f, 50), PB_STATIC, 0);
    uint32_t low = s.box(v3(0, 0.5f, 0), v3(1, 0.5f, 1), PB_DYNAMIC, 1);
    uint32_t high = s.box(v3(0, 3, 0), v3(1, 0.5f, 1), PB_DYNAMIC, 1);
    uint32_t apart = s.box(v3(5, 3, 0), v3(1, 0.5f, 1), PB_DYNAMIC, 1);
    uint32_t under = s.box(v3(5, 0.5f, 0), v3(1, 0.5f, 1), PB_DYNAMIC, 1);
    const uint32_t ids[4] = {low, high, apart, under};
    const uint32_t groups[4] = {5, 5, 5, 6};
    PbBodyLockMulti *lock = pbind_body_lock_multi_write_create(pbind_physics_system_get_body_lock_interface(s.sys), ids, 4);
    for (int i = 0; i < 4; i++) {
        PbCollisionGroup g{gf, groups[i], 0};
        pbind_body_set_collision_group(pbind_body_lock_multi_write_get_body(lock, i), &g);
    }
    PbCollisionGroup got;
    pbind_body_get_collision_group(pbind_body_lock_multi_write_get_body(lock, 0), &got);
    EXPECT_EQ(got.group_id, 5u);
    pbind_body_lock_multi_write_destroy(lock);
    pbind_group_filter_destroy(gf);   // the bodies keep it alive
    s.run(120);
    EXPECT_NEAR(s.pos(high).y, 0.5f, 0.03f);   // fell through its own group's box
    EXPECT_NEAR(s.pos(apart).y, 1.5f, 0.03f);  // and another group's box holds
    EXPECT_GT(seen.calls, 0);
    EXPECT_TRUE(seen.filter_cleared);
}

struct SimSeen { const PbShape *lower; bool leaf_ok = false; };
bool no_lower_child(void *u, const PbBody *b1, const PbShape *s1, uint32_t sub1, const PbBody *b2, const PbShape *s2, uint32_t sub2) {
    SimSeen *seen = (SimSeen *)u;
    bool lower = (pbind_body_get_motion_type(b1) == PB_DYNAMIC && sub1 == 1) || (pbind_body_get_motion_type(b2) == PB_DYNAMIC && sub2 == 1);
    if (lower && (s1 == seen->lower || s2 == seen->lower)) seen->leaf_ok = true;
    return !lower;
}

TEST(PhysicsScenes, SimShapeFilterDropsTheContactsOfOneChild) {
    for (bool filtered : {false, true}) {
        Scene s;
        s.box(v3(0, -0.5f, 0), v3(50, 0.5f, 50), PB_STATIC, 0);
        PbShape *c = compound(false, {v3(0, 0, 0), v3(0, -2, 0)});
        SimSeen seen{pbind_compound_shape_get_sub_shape(c, 1)};
        PbSimShapeFilter *f = pbind_sim_shape_filter_create(&seen, no_lower_child);
        if (filtered) pbind_physics_system_set_sim_shape_filter(s.sys, f);
        uint32_t id = s.body(c, v3(0, 4, 0), PB_DYNAMIC, 1);
        s.run(180);
        // Unfiltered the lower child stands on the floor; filtered it sinks in and the upper one lands.
        EXPECT_NEAR(s.pos(id).y, filtered ? 0.5f : 2.5f, 0.05f);
        EXPECT_EQ(seen.leaf_ok, filtered);
        pbind_physics_system_set_sim_shape_filter(s.sys, nullptr);
        pbind_sim_shape_filter_destroy(f);
    }
}

// ---- activation listener ------------------------------------------------------------------------
struct Edges { std::vector<std::pair<uint32_t, bool>> seen; uint64_t user = 0; };
void woke(void *u, uint32_t id, uint64_t ud) {
    ((Edges *)u)->seen.push_back({id, true});
    ((Edges *)u)->user = ud;
}
void slept(void *u, uint32_t id, uint64_t) { ((Edges *)u)->seen.push_back({id, false}); }

TEST(PhysicsScenes, ActivationListenerHearsEachSleepAndWakeOnce) {
    Scene s;
    Edges e;
    PbBodyActivationListener *l = pbind_body_activation_listener_create(&e, woke, slept);
    pbind_physics_system_set_body_activation_listener(s.sys, l);
    s.box(v3(0, -0.5f, 0), v3(50, 0.5f, 50), PB_STATIC, 0);
    PbBodyCreationSettings bc;
    pbind_body_creation_settings_init(&bc);
    bc.mPosition = v3(0, 1.5f, 0);
    bc.mObjectLayer = 1;
    bc.mUserData = 42;
    bc.shape = box_shape(v3(0.5f, 0.5f, 0.5f));
    uint32_t id = pbind_body_interface_create_and_add_body(s.bi, &bc, PB_ACTIVATE);
    pbind_shape_release(bc.shape);
    s.run(1);
    ASSERT_EQ(e.seen.size(), 1u);
    EXPECT_EQ(e.seen[0], std::make_pair(id, true));
    EXPECT_EQ(e.user, 42u);
    s.run(600);   // lands, settles and falls asleep
    ASSERT_EQ(e.seen.size(), 2u);
    EXPECT_EQ(e.seen[1], std::make_pair(id, false));
    EXPECT_FALSE(pbind_body_interface_is_active(s.bi, id));
    s.run(60);
    EXPECT_EQ(e.seen.size(), 2u);   // asleep stays unreported
    pbind_body_interface_activate_body(s.bi, id);
    s.run(1);
    ASSERT_EQ(e.seen.size(), 3u);
    EXPECT_EQ(e.seen[2], std::make_pair(id, true));
    // Taken out of the simulation it counts as asleep.
    pbind_body_interface_remove_body(s.bi, id);
    s.run(1);
    ASSERT_EQ(e.seen.size(), 4u);
    EXPECT_EQ(e.seen[3], std::make_pair(id, false));
    // Without a listener nothing is reported; a new one hears nothing of bodies already awake.
    pbind_physics_system_set_body_activation_listener(s.sys, nullptr);
    uint32_t other = s.box(v3(5, 3, 0), v3(0.5f, 0.5f, 0.5f), PB_DYNAMIC, 1);
    s.run(10);
    EXPECT_EQ(e.seen.size(), 4u);
    pbind_physics_system_set_body_activation_listener(s.sys, l);
    s.run(600);
    ASSERT_EQ(e.seen.size(), 5u);
    EXPECT_EQ(e.seen[4], std::make_pair(other, false));
    pbind_physics_system_set_body_activation_listener(s.sys, nullptr);
    pbind_body_activation_listener_destroy(l);
}

// ---- debug lines ----------------------------------------------------------------------------------
struct Lines { std::vector<PbVec3> ends; std::vector<uint32_t> colours; };
void on_line(void *u, PbVec3 a, PbVec3 b, uint32_t rgba) {
    Lines *l = (Lines *)u;
    l->ends.push_back(a);
    l->ends.push_back(b);
    l->colours.push_back(rgba);
}

TEST(PhysicsScenes, DebugRendererDrawsBodiesAsLines) {
    Scene s;
    uint32_t fixed = s.box(v3(0, 0, 0), v3(1, 2, 3), PB_STATIC, 0);
    Lines lines;
    PbDebugRenderer *r = pbind_debug_renderer_create(&lines, on_line);
    PbBodyDrawSettings ds;
    pbind_body_draw_settings_init(&ds);
    EXPECT_TRUE(ds.mDrawShape);
    EXPECT_EQ(ds.mDrawShapeColor, PB_COLOR_MOTION_TYPE);
    EXPECT_FALSE(ds.mDrawBoundingBox);
    pbind_physics_system_draw_bodies(s.sys, &ds, r);
    ASSERT_EQ(lines.colours.size(), 12u);   // the box's edges, on its corners, in the static grey
    for (const PbVec3 &p : lines.ends) {
        EXPECT_NEAR(fabsf(p.x), 1.0f, 1e-4f);
        EXPECT_NEAR(fabsf(p.y), 2.0f, 1e-4f);
        EXPECT_NEAR(fabsf(p.z), 3.0f, 1e-4f);
    }
    for (uint32_t c : lines.colours) EXPECT_EQ(c, 0xff808080u);
    // A dynamic body in orange, with its bounding box as well.
    lines = Lines{};
    uint32_t id = s.box(v3(10, 5, 0), v3(0.5f, 0.5f, 0.5f), PB_DYNAMIC, 1);
    ds.mDrawBoundingBox = true;
    pbind_physics_system_draw_bodies(s.sys, &ds, r);
    EXPECT_EQ(lines.colours.size(), 48u);
    EXPECT_EQ(std::count(lines.colours.begin(), lines.colours.end(), 0xff0080ffu), 24);

    // Constraints draw their frames and limits.
    lines = Lines{};
    pbind_physics_system_draw_constraints(s.sys, r);
    EXPECT_TRUE(lines.colours.empty());
    uint32_t ids[2] = {fixed, id};
    PbBodyLockMulti *lock = pbind_body_lock_multi_write_create(pbind_physics_system_get_body_lock_interface(s.sys), ids, 2);
    PbHingeConstraintSettings hs;
    pbind_hinge_constraint_settings_init(&hs);
    hs.mPoint1 = hs.mPoint2 = v3(10, 6, 0);
    PbConstraint *c = pbind_hinge_constraint_settings_create(&hs, pbind_body_lock_multi_write_get_body(lock, 0),
                                                             pbind_body_lock_multi_write_get_body(lock, 1));
    pbind_body_lock_multi_write_destroy(lock);
    pbind_physics_system_add_constraint(s.sys, c);
    pbind_physics_system_draw_constraints(s.sys, r);
    EXPECT_GT(lines.colours.size(), 3u);
    pbind_debug_renderer_destroy(r);
}

// Three boxes resting apart on a floor, with room for two of their pairs or two of their
// contacts: the third is left out (it sinks), the update says which buffer was full, and
// once a kept box is gone the one left out is held again.
TEST(PhysicsScenes, PairsAndContactsPastTheirMaximumAreLeftOutUntilThereIsRoom) {
    struct Case { uint32_t max_pairs, max_contacts, bit; };
    const Case cases[] = {
        {2, 1024, PB_UPDATE_BODY_PAIR_CACHE_FULL},
        {1024, 2, PB_UPDATE_CONTACT_CONSTRAINTS_FULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bit);
        Scene s(c.max_pairs, c.max_contacts);
        s.box(v3(0, -5, 0), v3(20, 5, 20), PB_STATIC, 0);
        uint32_t boxes[3];
        for (int i = 0; i < 3; i++) boxes[i] = s.box(v3(-4.0f + 4.0f * i, 0.5f, 0), v3(0.5f, 0.5f, 0.5f), PB_DYNAMIC, 1);
        EXPECT_LE(pbind_physics_system_get_num_body_pairs(s.sys), c.max_pairs);
        EXPECT_EQ(s.run(10), c.bit);
        EXPECT_LE(pbind_physics_system_get_num_body_pairs(s.sys), c.max_pairs);
        EXPECT_LE(pbind_physics_system_get_num_contact_constraints(s.sys), c.max_contacts);
        EXPECT_LE(pbind_physics_system_get_num_contact_points(s.sys), 4 * std::min(c.max_pairs, c.max_contacts));
        int sinking = -1, held = 0;
        for (int i = 0; i < 3; i++) {
            if (s.pos(boxes[i]).y < 0.45f) sinking = i;
            else held++;
        }
        ASSERT_GE(sinking, 0);
        EXPECT_EQ(held, 2);
        // Room frees: the box left out is offered again and comes back to rest on the floor.
        uint32_t kept = boxes[sinking == 0 ? 1 : 0];
        pbind_body_interface_remove_body(s.bi, kept);
        pbind_body_interface_destroy_body(s.bi, kept);
        EXPECT_EQ(s.run(1), 0u);
        EXPECT_EQ(s.run(60), 0u);
        EXPECT_NEAR(s.pos(boxes[sinking]).y, 0.5f, 0.1f);
    }
    // Within the maximum, nothing is reported.
    Scene s(4, 3);
    s.box(v3(0, -5, 0), v3(20, 5, 20), PB_STATIC, 0);
    for (int i = 0; i < 3; i++) s.box(v3(-4.0f + 4.0f * i, 0.5f, 0), v3(0.5f, 0.5f, 0.5f), PB_DYNAMIC, 1);
    EXPECT_EQ(s.run(10), 0u);
    EXPECT_EQ(pbind_physics_system_get_num_body_pairs(s.sys), 3u);
    EXPECT_EQ(pbind_physics_system_get_num_contact_constraints(s.sys), 3u);
    EXPECT_EQ(pbind_physics_system_get_num_contact_points(s.sys), 12u);   // a box's four corners on the floor
}

}  // namespace
