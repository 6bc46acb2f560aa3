// A small simulated world for the binding's scene tests: three layers, gravity, and
// helpers that build a body from a shape and step the world at 60 steps a second.
#pragma once
#include "physics/pbind.h"
#include <gtest/gtest.h>
#include <vector>

namespace pbtest {

// Layers: 0 static, 1 moving, 2 moving but never meets layer 1.
inline bool pair_ok(void *, uint16_t a, uint16_t b) {
    if (a == 0 && b == 0) return false;
    return !((a == 1 && b == 2) || (a == 2 && b == 1));
}
inline bool ovb_ok(void *, uint16_t, uint8_t) { return true; }
inline uint32_t bp_count(void *) { return 2; }
inline uint8_t bp_map(void *, uint16_t l) { return l == 0 ? 0 : 1; }

// A mesh shape of the arrays (which the shape copies); null when refused.
inline PbShape *mesh_shape(const std::vector<PbFloat3> &v, const std::vector<PbIndexedTriangle> &t) {
    PbMeshShapeSettings ms;
    pbind_mesh_shape_settings_init(&ms);
    ms.vertices = v.data();
    ms.num_vertices = v.size();
    ms.triangles = t.data();
    ms.num_triangles = t.size();
    PbShape *mesh = nullptr;
    EXPECT_TRUE(pbind_mesh_shape_create(&ms, &mesh, nullptr));
    return mesh;
}

struct Scene {
    PbBroadPhaseLayerInterface *bpl = pbind_broad_phase_layer_interface_create(nullptr, bp_count, bp_map);
    PbObjectVsBroadPhaseLayerFilter *ovb = pbind_object_vs_broad_phase_layer_filter_create(nullptr, ovb_ok);
    PbObjectLayerPairFilter *olp = pbind_object_layer_pair_filter_create(nullptr, pair_ok);
    PbPhysicsSystem *sys = pbind_physics_system_create();
    PbBodyInterface *bi;
    explicit Scene(uint32_t max_body_pairs = 1024, uint32_t max_contact_constraints = 1024) {
        pbind_physics_system_init(sys, 1024, 0, max_body_pairs, max_contact_constraints, bpl, ovb, olp);
        pbind_physics_system_set_gravity(sys, PbVec3{0, -9.81f, 0, 0});
        bi = pbind_physics_system_get_body_interface(sys);
    }
    ~Scene() {
        pbind_physics_system_destroy(sys);
        pbind_object_layer_pair_filter_destroy(olp);
        pbind_object_vs_broad_phase_layer_filter_destroy(ovb);
        pbind_broad_phase_layer_interface_destroy(bpl);
    }
    uint32_t box(PbVec3 pos, PbVec3 half, PbMotionType mt, uint16_t layer, float restitution = 0, float friction = 0.2f,
                 float lin_damping = 0.05f, float max_lin = 500.0f) {
        PbBoxShapeSettings bs;
        pbind_box_shape_settings_init(&bs);
        bs.mHalfExtent = half;
        bs.mConvexRadius = 0.01f;
        PbShape *sh = nullptr;
        EXPECT_TRUE(pbind_box_shape_create(&bs, &sh, nullptr));
        return body(sh, pos, mt, layer, restitution, friction, lin_damping, max_lin);
    }
    // A body of the shape; the caller's reference to the shape goes to the body.
    uint32_t body(PbShape *sh, PbVec3 pos, PbMotionType mt, uint16_t layer, float restitution = 0, float friction = 0.2f,
                  float lin_damping = 0.05f, float max_lin = 500.0f) {
        PbBodyCreationSettings cs;
        pbind_body_creation_settings_init(&cs);
        cs.mPosition = pos;
        cs.mMotionType = mt;
        cs.mObjectLayer = layer;
        cs.mRestitution = restitution;
        cs.mFriction = friction;
        cs.mLinearDamping = lin_damping;
        cs.mMaxLinearVelocity = max_lin;
        cs.mAllowDynamicOrKinematic = true;
        cs.shape = sh;
        uint32_t id = pbind_body_interface_create_and_add_body(bi, &cs, mt == PB_STATIC ? PB_DONT_ACTIVATE : PB_ACTIVATE);
        pbind_shape_release(sh);
        return id;
    }
    // The error bits of the steps, together.
    uint32_t run(int steps) {
        uint32_t errors = 0;
        for (int i = 0; i < steps; i++) errors |= pbind_physics_system_update(sys, 1.0f / 60.0f, 1);
        return errors;
    }
    PbVec3 pos(uint32_t id) { return pbind_body_interface_get_position(bi, id); }
};

}  // namespace pbtest
