// Flat physics binding: plain functions over opaque handles and plain records,
// the only way the physics world reaches the rigid-body library. It keeps no state
// of its own: every object it makes belongs to the caller until its destroy or release.
// Units: studs (as metres), seconds, kilograms, radians. Main thread only.
#pragma once
#include <cstdint>

// ---- value types ---------------------------------------------------------------
struct alignas(16) PbVec3 { float x, y, z, w; };          // w has no meaning
struct PbQuat { float x, y, z, w; };                       // identity (0, 0, 0, 1)
struct PbFloat3 { float x, y, z; };                        // packed mesh vertex
struct PbIndexedTriangle { uint32_t idx[3]; uint32_t material; uint32_t user_data; };

constexpr uint32_t PB_INVALID_BODY = 0xffffffffu;          // body id naming no body
constexpr uint32_t PB_BODY_INDEX_MASK = 0x7fffffu;         // low 23 bits: slot; bits 24-31: sequence

enum PbActivation : uint8_t { PB_ACTIVATE = 0, PB_DONT_ACTIVATE = 1 };
enum PbMotionType : uint8_t { PB_STATIC = 0, PB_KINEMATIC = 1, PB_DYNAMIC = 2 };
enum PbValidateResult : int { PB_ACCEPT_ALL = 0, PB_ACCEPT_CONTACT = 1, PB_REJECT_CONTACT = 2, PB_REJECT_ALL = 3 };

struct PbPhysicsSystem;            // the simulation: bodies, constraints, layers, listener
struct PbBodyInterface;            // by-id body operations (the system itself)
struct PbBodyLockInterface;        // validated body lookups (the system itself)
struct PbNarrowPhaseQuery;         // ray casts (the system itself)
struct PbBody;                     // one body; use only under a lock or inside a call-back
struct PbShape;                    // reference-counted collision shape
struct PbConstraint;               // reference-counted constraint between two bodies
struct PbErrorText;                // heap copy of one error message
struct PbBodyLock;                 // single-body read or write lock
struct PbBodyLockMulti;            // multi-body write or read lock

// ---- process-wide set-up (the library needs none; kept for the call order) -----------
void pbind_register_default_allocator();  // inert
void pbind_factory_create();              // inert
void pbind_register_types();              // inert
void pbind_unregister_types();            // inert
void pbind_factory_destroy();             // inert

const char *pbind_string_get(const PbErrorText *t);    // NUL-terminated text
void pbind_string_free(PbErrorText *t);                // null ignored

// ---- call-back adapters ------------------------------------------------------------
struct PbBroadPhaseLayerInterface;
struct PbObjectVsBroadPhaseLayerFilter;
struct PbObjectLayerPairFilter;
struct PbObjectLayerFilter;
struct PbBroadPhaseLayerFilter;
struct PbBodyFilter;
struct PbContactListener;
struct PbShapeFilter;
struct PbSimShapeFilter;
struct PbGroupFilter;
struct PbDebugRenderer;
struct PbBodyActivationListener;

// Contact data handed to the validate call-back (points relative to the base offset).
struct PbContactResult {
    PbVec3 point1, point2, penetration_axis;
    float penetration_depth;
    uint32_t sub_shape_id1, sub_shape_id2, body_id2;
};
// What the added / persisted call-backs may change for a body pair's contacts.
struct PbContactSettings {
    float combined_friction, combined_restitution;
    bool is_sensor;
};
struct PbContactManifold {          // the pair's contact, as seen by the added call-back
    PbVec3 base_offset, world_normal;  // the normal points from body 1 to body 2
    float penetration_depth;
    uint32_t sub_shape_id1, sub_shape_id2;
    int num_points;                    // every contact point of the pair
    int num_relative_points;           // those of the deepest sub-shape pair, at most 4:
    PbVec3 relative_points1[4], relative_points2[4];   // on each body, relative to base_offset
};
struct PbSubShapeIdPair { uint32_t body_id1, sub_shape_id1, body_id2, sub_shape_id2; };

struct PbContactCallbacks {
    PbValidateResult (*validate)(void *user, const PbBody *b1, const PbBody *b2, PbVec3 base_offset, const PbContactResult *r);
    void (*added)(void *user, const PbBody *b1, const PbBody *b2, const PbContactManifold *m, PbContactSettings *s);
    void (*persisted)(void *user, const PbBody *b1, const PbBody *b2, const PbContactManifold *m, PbContactSettings *s);
    void (*removed)(void *user, const PbSubShapeIdPair *pair);
};

PbBroadPhaseLayerInterface *pbind_broad_phase_layer_interface_create(void *user, uint32_t (*count)(void *), uint8_t (*map)(void *, uint16_t));
void pbind_broad_phase_layer_interface_destroy(PbBroadPhaseLayerInterface *a);
PbObjectVsBroadPhaseLayerFilter *pbind_object_vs_broad_phase_layer_filter_create(void *user, bool (*filter)(void *, uint16_t, uint8_t));
void pbind_object_vs_broad_phase_layer_filter_destroy(PbObjectVsBroadPhaseLayerFilter *a);
PbObjectLayerPairFilter *pbind_object_layer_pair_filter_create(void *user, bool (*filter)(void *, uint16_t, uint16_t));
void pbind_object_layer_pair_filter_destroy(PbObjectLayerPairFilter *a);
PbObjectLayerFilter *pbind_object_layer_filter_create(void *user, bool (*filter)(void *, uint16_t));
void pbind_object_layer_filter_destroy(PbObjectLayerFilter *a);
PbBroadPhaseLayerFilter *pbind_broad_phase_layer_filter_create(void *user, bool (*filter)(void *, uint8_t));
void pbind_broad_phase_layer_filter_destroy(PbBroadPhaseLayerFilter *a);
PbBodyFilter *pbind_body_filter_create(void *user, bool (*by_id)(void *, uint32_t), bool (*locked)(void *, const PbBody *));
void pbind_body_filter_destroy(PbBodyFilter *a);
PbContactListener *pbind_contact_listener_create(void *user, PbContactCallbacks callbacks);  // null call-backs: accept all / nothing
void pbind_contact_listener_destroy(PbContactListener *a);
// Shape filters of queries: one is asked about the shape hit (ray casts), two about the
// query's shape and the shape hit (shape casts and collisions); null call-backs accept.
PbShapeFilter *pbind_shape_filter_create(void *user, bool (*one)(void *, const PbShape *shape2, uint32_t sub_shape_id2),
                                         bool (*two)(void *, const PbShape *shape1, uint32_t sub_shape_id1,
                                                     const PbShape *shape2, uint32_t sub_shape_id2));
void pbind_shape_filter_destroy(PbShapeFilter *a);
// Asked in the simulation about each pair of touching sub-shapes (the leaf shapes, sub-shape
// ids of each body's own shape); false drops their contacts. A null call-back accepts all.
PbSimShapeFilter *pbind_sim_shape_filter_create(void *user, bool (*filter)(void *, const PbBody *b1, const PbShape *s1, uint32_t sub1,
                                                                           const PbBody *b2, const PbShape *s2, uint32_t sub2));
void pbind_sim_shape_filter_destroy(PbSimShapeFilter *a);

// Collision groups: two bodies meet unless the first one's filter (or, without one, the
// second one's) says no. The call-back sees copies whose filter pointer is cleared.
constexpr uint32_t PB_INVALID_GROUP = 0xffffffffu;
struct PbCollisionGroup { PbGroupFilter *filter; uint32_t group_id, sub_group_id; };   // none, PB_INVALID_GROUP twice
PbGroupFilter *pbind_group_filter_create(void *user, bool (*can_collide)(void *, PbCollisionGroup g1, PbCollisionGroup g2));
void pbind_group_filter_destroy(PbGroupFilter *a);      // drops the caller's reference; bodies keep theirs
void pbind_collision_group_init(PbCollisionGroup *g);

// Debug lines: colour as an RGBA word, red in the low byte.
PbDebugRenderer *pbind_debug_renderer_create(void *user, void (*line)(void *, PbVec3 from, PbVec3 to, uint32_t rgba));
void pbind_debug_renderer_destroy(PbDebugRenderer *a);

// Sleep and wake edges, reported after the step in which they happened, once each.
PbBodyActivationListener *pbind_body_activation_listener_create(void *user, void (*activated)(void *, uint32_t body_id, uint64_t user_data),
                                                                void (*deactivated)(void *, uint32_t body_id, uint64_t user_data));
void pbind_body_activation_listener_destroy(PbBodyActivationListener *a);

// ---- physics system ----------------------------------------------------------------
struct PbPhysicsSettings {
    int32_t max_in_flight_body_pairs;          // 16384 (no counterpart here)
    int32_t step_listeners_batch_size;         // 8 (no counterpart)
    int32_t step_listener_batches_per_job;     // 1 (no counterpart)
    float baumgarte;                           // 0.2: position error corrected per step by joints
    float speculative_contact_distance;        // 0.02 (no counterpart)
    float penetration_slop;                    // 0.02: depth bodies may sink into each other
    float linear_cast_threshold;               // 0.75: share of the inner radius before a fast body is swept
    float linear_cast_max_penetration;         // 0.25 (no counterpart)
    float manifold_tolerance;                  // 0.001 (no counterpart)
    float max_penetration_distance;            // 0.2 (no counterpart)
    float body_pair_cache_max_delta_position_sq;   // 1e-6 (no counterpart)
    float body_pair_cache_cos_max_delta_rotation_div2; // cos 1 degree (no counterpart)
    float contact_normal_cos_max_delta_rotation;   // cos 5 degrees (no counterpart)
    float contact_point_preserve_lambda_max_dist_sq; // 1e-4 (no counterpart)
    uint32_t num_velocity_steps;               // 10: solver iterations (see pbind_solver_iterations)
    uint32_t num_position_steps;               // 2
    float min_velocity_for_restitution;        // 1.0: approach speed below which nothing bounces
    float time_before_sleep;                   // 0.5 s
    float point_velocity_sleep_threshold;      // 0.03: speed of any body point below which it may sleep
    bool deterministic_simulation;             // true (no counterpart: always deterministic)
    bool constraint_warm_start;                // true
    bool use_body_pair_contact_cache;          // true (no counterpart)
    bool use_manifold_reduction;               // true (no counterpart)
    bool use_large_island_splitter;            // true (no counterpart)
    bool allow_sleeping;                       // true
    bool check_active_edges;                   // true (no counterpart)
};

PbPhysicsSystem *pbind_physics_system_create();                    // defaults above, gravity (0, -9.81, 0)
// At most max_body_pairs body pairs are held and at most max_contact_constraints touching
// pairs' contacts are solved in a step (0 counts as 1); past them the update leaves the
// rest out and says so in its error bits.
void pbind_physics_system_init(PbPhysicsSystem *s, uint32_t max_bodies, uint32_t num_body_mutexes, uint32_t max_body_pairs,
                               uint32_t max_contact_constraints, PbBroadPhaseLayerInterface *bpl,
                               PbObjectVsBroadPhaseLayerFilter *ovb, PbObjectLayerPairFilter *olp);
void pbind_physics_system_destroy(PbPhysicsSystem *s);             // also destroys bodies and drops constraints left in it
void pbind_physics_system_optimize_broad_phase(PbPhysicsSystem *s);   // static bodies into the fixed tree, both trees rebuilt
void pbind_physics_system_refine_broad_phase(PbPhysicsSystem *s, int passes);   // passes re-insertions per tree
// Error bits of an update: a buffer was full, and the pairs or contacts past it were left
// out of the step.
constexpr uint32_t PB_UPDATE_MANIFOLD_CACHE_FULL = 1;       // (not raised here)
constexpr uint32_t PB_UPDATE_BODY_PAIR_CACHE_FULL = 2;      // a new body pair was turned away
constexpr uint32_t PB_UPDATE_CONTACT_CONSTRAINTS_FULL = 4;  // a touching pair's contacts were left out
uint32_t pbind_physics_system_update(PbPhysicsSystem *s, float dt, int collision_steps); // -> PB_UPDATE_* bits
uint32_t pbind_physics_system_get_num_body_pairs(const PbPhysicsSystem *s);   // pairs held now (at most the maximum)
uint32_t pbind_physics_system_get_num_contact_constraints(const PbPhysicsSystem *s);   // taken by the last step
uint32_t pbind_physics_system_get_num_contact_points(const PbPhysicsSystem *s);   // their contact points
void pbind_physics_system_set_gravity(PbPhysicsSystem *s, PbVec3 g);
PbVec3 pbind_physics_system_get_gravity(const PbPhysicsSystem *s);
void pbind_physics_system_get_physics_settings(const PbPhysicsSystem *s, PbPhysicsSettings *out);  // null ignored
void pbind_physics_system_set_physics_settings(PbPhysicsSystem *s, const PbPhysicsSettings *in);   // null ignored
int pbind_solver_iterations(const PbPhysicsSettings *s);           // solver iterations the settings give
void pbind_physics_system_add_constraint(PbPhysicsSystem *s, PbConstraint *c);     // system takes a reference
void pbind_physics_system_remove_constraint(PbPhysicsSystem *s, PbConstraint *c);  // system drops its reference
void pbind_physics_system_set_contact_listener(PbPhysicsSystem *s, PbContactListener *l);  // null removes
void pbind_physics_system_set_body_activation_listener(PbPhysicsSystem *s, PbBodyActivationListener *l);  // null removes
void pbind_physics_system_set_sim_shape_filter(PbPhysicsSystem *s, PbSimShapeFilter *f);            // null removes
PbBodyInterface *pbind_physics_system_get_body_interface(PbPhysicsSystem *s);
PbBodyLockInterface *pbind_physics_system_get_body_lock_interface(PbPhysicsSystem *s);
PbNarrowPhaseQuery *pbind_physics_system_get_narrow_phase_query(PbPhysicsSystem *s);
uint32_t pbind_physics_system_get_num_bodies(const PbPhysicsSystem *s);  // bodies created and not destroyed
uint32_t pbind_physics_system_get_moving_bodies(const PbPhysicsSystem *s, bool active_only, uint32_t *ids, uint64_t *user_data,
                                                uint32_t max);   // added non-static bodies -> count; user_data may be null

// Debug drawing through a debug renderer's line call-back.
enum PbShapeColor : uint8_t { PB_COLOR_INSTANCE, PB_COLOR_SHAPE_TYPE, PB_COLOR_MOTION_TYPE, PB_COLOR_SLEEP, PB_COLOR_ISLAND, PB_COLOR_MATERIAL };
struct PbBodyDrawSettings {
    bool mDrawGetSupportFunction, mDrawSupportDirection, mDrawGetSupportingFace;   // no counterpart
    bool mDrawShape;                   // true: every body's shape as wire lines
    bool mDrawShapeWireframe;          // lines either way
    uint8_t mDrawShapeColor;           // PB_COLOR_MOTION_TYPE (static grey, kinematic green, dynamic orange); PB_COLOR_SLEEP
                                       // (awake red, asleep blue); the others colour by motion type
    bool mDrawBoundingBox, mDrawCenterOfMassTransform, mDrawWorldTransform, mDrawVelocity;
    bool mDrawMassAndInertia, mDrawSleepStats;                                     // no counterpart
    bool mDrawSoftBodyVertices, mDrawSoftBodyVertexVelocities, mDrawSoftBodyEdgeConstraints, mDrawSoftBodyBendConstraints,
        mDrawSoftBodyVolumeConstraints, mDrawSoftBodySkinConstraints, mDrawSoftBodyLRAConstraints, mDrawSoftBodyPredictedBounds;
    uint8_t mDrawSoftBodyConstraintColor;                                          // no soft bodies here
};
void pbind_body_draw_settings_init(PbBodyDrawSettings *s);   // shapes, by motion type, all else off
void pbind_physics_system_draw_bodies(PbPhysicsSystem *s, const PbBodyDrawSettings *settings, PbDebugRenderer *r);
void pbind_physics_system_draw_constraints(PbPhysicsSystem *s, PbDebugRenderer *r);

// ---- bodies ------------------------------------------------------------------------
struct PbBodyCreationSettings {
    PbVec3 mPosition;                  // (0, 0, 0)
    PbQuat mRotation;                  // identity
    PbVec3 mLinearVelocity;            // 0
    PbVec3 mAngularVelocity;           // 0
    uint64_t mUserData;                // 0
    uint16_t mObjectLayer;             // 0
    uint8_t mMotionType;               // PB_DYNAMIC
    uint8_t mAllowedDOFs;              // 0x3f: translation X, Y, Z = 1, 2, 4, rotation X, Y, Z = 8, 16, 32 (world axes)
    bool mAllowDynamicOrKinematic;     // false
    bool mIsSensor;                    // false
    bool mSensorDetectsStatic;         // false (kinematic vs non-dynamic contacts)
    bool mUseManifoldReduction;        // true (kept and read back; no counterpart)
    bool mApplyGyroscopicForce;        // false
    uint8_t mMotionQuality;            // 0 discrete, 1 linear cast (swept)
    bool mEnhancedInternalEdgeRemoval; // false (no counterpart)
    bool mAllowSleeping;               // true
    float mFriction;                   // 0.2
    float mRestitution;                // 0
    float mLinearDamping;              // 0.05 per second (converted to keep the same decay)
    float mAngularDamping;             // 0.05
    float mMaxLinearVelocity;          // 500
    float mMaxAngularVelocity;         // 15 pi
    float mGravityFactor;              // 1
    uint32_t mNumVelocityStepsOverride;  // 0 (kept, no per-body iterations here)
    uint32_t mNumPositionStepsOverride;  // 0
    uint8_t mOverrideMassProperties;   // 0: mass and inertia from the shape
    float mInertiaMultiplier;          // 1
    PbShape *shape;                    // set by the caller
};
void pbind_body_creation_settings_init(PbBodyCreationSettings *s);

uint32_t pbind_body_interface_create_and_add_body(PbBodyInterface *bi, const PbBodyCreationSettings *s, PbActivation a); // -> id or PB_INVALID_BODY
void pbind_body_interface_remove_body(PbBodyInterface *bi, uint32_t id);
void pbind_body_interface_destroy_body(PbBodyInterface *bi, uint32_t id);
bool pbind_body_interface_is_added(PbBodyInterface *bi, uint32_t id);
void pbind_body_interface_activate_body(PbBodyInterface *bi, uint32_t id);
bool pbind_body_interface_is_active(PbBodyInterface *bi, uint32_t id);
PbShape *pbind_body_interface_get_shape(PbBodyInterface *bi, uint32_t id);        // borrowed
void pbind_body_interface_set_shape(PbBodyInterface *bi, uint32_t id, PbShape *shape, bool update_mass, PbActivation a);
void pbind_body_interface_set_object_layer(PbBodyInterface *bi, uint32_t id, uint16_t layer);
void pbind_body_interface_set_query_layer(PbBodyInterface *bi, uint32_t id, uint16_t layer); // queries only: pairs kept until the next set_object_layer
uint16_t pbind_body_interface_get_object_layer(PbBodyInterface *bi, uint32_t id);
void pbind_body_interface_set_position_and_rotation(PbBodyInterface *bi, uint32_t id, PbVec3 p, PbQuat q, PbActivation a);
void pbind_body_interface_get_position_and_rotation(PbBodyInterface *bi, uint32_t id, PbVec3 *p, PbQuat *q);
PbVec3 pbind_body_interface_get_position(PbBodyInterface *bi, uint32_t id);
PbQuat pbind_body_interface_get_rotation(PbBodyInterface *bi, uint32_t id);
PbVec3 pbind_body_interface_get_center_of_mass_position(PbBodyInterface *bi, uint32_t id);
void pbind_body_interface_set_linear_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 v);
PbVec3 pbind_body_interface_get_linear_velocity(PbBodyInterface *bi, uint32_t id);
void pbind_body_interface_set_angular_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 w);
PbVec3 pbind_body_interface_get_angular_velocity(PbBodyInterface *bi, uint32_t id);
void pbind_body_interface_add_impulse_at_point(PbBodyInterface *bi, uint32_t id, PbVec3 impulse, PbVec3 point);
void pbind_body_interface_set_motion_type(PbBodyInterface *bi, uint32_t id, PbMotionType t, PbActivation a);
PbMotionType pbind_body_interface_get_motion_type(PbBodyInterface *bi, uint32_t id);
void pbind_body_interface_set_restitution(PbBodyInterface *bi, uint32_t id, float r);
float pbind_body_interface_get_restitution(PbBodyInterface *bi, uint32_t id);
void pbind_body_interface_set_friction(PbBodyInterface *bi, uint32_t id, float f);
void pbind_body_interface_set_gravity_factor(PbBodyInterface *bi, uint32_t id, float g);
uint64_t pbind_body_interface_get_user_data(PbBodyInterface *bi, uint32_t id);
PbVec3 pbind_body_interface_get_world_space_surface_normal(PbBodyInterface *bi, uint32_t id, uint32_t sub_shape_id, PbVec3 world_pos, bool *found); // unit; found: the body is there
float pbind_body_interface_get_mass(PbBodyInterface *bi, uint32_t id);                // 0 for static or none

PbBodyLock *pbind_body_lock_read_create(PbBodyLockInterface *li, uint32_t id);   // always a lock; body may be none
bool pbind_body_lock_read_succeeded(const PbBodyLock *l);
const PbBody *pbind_body_lock_read_get_body(const PbBodyLock *l);
void pbind_body_lock_read_destroy(PbBodyLock *l);                                  // null ignored
PbBodyLock *pbind_body_lock_write_create(PbBodyLockInterface *li, uint32_t id);
bool pbind_body_lock_write_succeeded(const PbBodyLock *l);
PbBody *pbind_body_lock_write_get_body(const PbBodyLock *l);
void pbind_body_lock_write_destroy(PbBodyLock *l);
PbBodyLockMulti *pbind_body_lock_multi_write_create(PbBodyLockInterface *li, const uint32_t *ids, int count); // ids kept by address
PbBody *pbind_body_lock_multi_write_get_body(const PbBodyLockMulti *l, int index);
void pbind_body_lock_multi_write_destroy(PbBodyLockMulti *l);
PbBodyLockMulti *pbind_body_lock_multi_read_create(PbBodyLockInterface *li, const uint32_t *ids, int count); // the read twin
const PbBody *pbind_body_lock_multi_read_get_body(const PbBodyLockMulti *l, int index);
void pbind_body_lock_multi_read_destroy(PbBodyLockMulti *l);

PbMotionType pbind_body_get_motion_type(const PbBody *b);
uint16_t pbind_body_get_object_layer(const PbBody *b);
uint32_t pbind_body_get_id(const PbBody *b);
void pbind_body_set_allow_sleeping(PbBody *b, bool allow);          // allowing again restarts the sleep timer
bool pbind_body_get_allow_sleeping(const PbBody *b);
uint64_t pbind_body_get_user_data(const PbBody *b);
PbVec3 pbind_body_get_world_space_surface_normal(const PbBody *b, uint32_t sub_shape_id, PbVec3 world_pos); // unit
void pbind_body_set_collision_group(PbBody *b, const PbCollisionGroup *g);   // the body keeps a reference to the filter
void pbind_body_get_collision_group(const PbBody *b, PbCollisionGroup *out);
// Further operations by id, for callers beyond the physics world. Matrices are 4x4,
// column-major. Lists take an array of ids and a count. Forces and torques act through
// the next step only and wake the body; they and impulses apply to dynamic bodies.
struct PbAddState;                 // a prepared batch add
enum PbBodyType : uint8_t { PB_BODY_RIGID = 0, PB_BODY_SOFT = 1 };
uint32_t pbind_body_interface_create_body(PbBodyInterface *bi, const PbBodyCreationSettings *s);  // not added -> id or PB_INVALID_BODY
uint32_t pbind_body_interface_create_body_with_id(PbBodyInterface *bi, uint32_t id, const PbBodyCreationSettings *s); // that id's free slot
PbBody *pbind_body_interface_create_body_without_id(PbBodyInterface *bi, const PbBodyCreationSettings *s);  // no slot; null when refused
void pbind_body_interface_destroy_body_without_id(PbBodyInterface *bi, PbBody *b);  // only a body with no id
bool pbind_body_interface_assign_body_id(PbBodyInterface *bi, PbBody *b);          // the next free slot
bool pbind_body_interface_assign_body_id_to(PbBodyInterface *bi, PbBody *b, uint32_t id); // that id's slot when free
PbBody *pbind_body_interface_unassign_body_id(PbBodyInterface *bi, uint32_t id);  // a body not added -> it, without id
void pbind_body_interface_add_body(PbBodyInterface *bi, uint32_t id, PbActivation a);
PbAddState *pbind_body_interface_add_bodies_prepare(PbBodyInterface *bi, const uint32_t *ids, int count);
void pbind_body_interface_add_bodies_finalize(PbBodyInterface *bi, const uint32_t *ids, int count, PbAddState *st, PbActivation a);
void pbind_body_interface_add_bodies_abort(PbBodyInterface *bi, const uint32_t *ids, int count, PbAddState *st);  // nothing added
void pbind_body_interface_remove_bodies(PbBodyInterface *bi, const uint32_t *ids, int count);
void pbind_body_interface_activate_bodies(PbBodyInterface *bi, const uint32_t *ids, int count);
void pbind_body_interface_deactivate_body(PbBodyInterface *bi, uint32_t id);         // asleep now, velocities zero
void pbind_body_interface_deactivate_bodies(PbBodyInterface *bi, const uint32_t *ids, int count);
void pbind_body_interface_set_position_and_rotation_when_changed(PbBodyInterface *bi, uint32_t id, PbVec3 p, PbQuat q, PbActivation a);
void pbind_body_interface_set_position(PbBodyInterface *bi, uint32_t id, PbVec3 p, PbActivation a);
void pbind_body_interface_set_rotation(PbBodyInterface *bi, uint32_t id, PbQuat q, PbActivation a);
void pbind_body_interface_get_world_transform(PbBodyInterface *bi, uint32_t id, float out[16]);           // shape origin
void pbind_body_interface_get_center_of_mass_transform(PbBodyInterface *bi, uint32_t id, float out[16]);
void pbind_body_interface_move_kinematic(PbBodyInterface *bi, uint32_t id, PbVec3 p, PbQuat q, float dt); // there after one step of dt
void pbind_body_interface_set_linear_and_angular_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 v, PbVec3 w);
void pbind_body_interface_get_linear_and_angular_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 *v, PbVec3 *w);
void pbind_body_interface_add_linear_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 dv);
void pbind_body_interface_add_linear_and_angular_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 dv, PbVec3 dw);
PbVec3 pbind_body_interface_get_point_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 world_point);
void pbind_body_interface_set_position_rotation_and_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 p, PbQuat q, PbVec3 v, PbVec3 w);
void pbind_body_interface_add_force(PbBodyInterface *bi, uint32_t id, PbVec3 f);
void pbind_body_interface_add_force_at_point(PbBodyInterface *bi, uint32_t id, PbVec3 f, PbVec3 world_point);
void pbind_body_interface_add_torque(PbBodyInterface *bi, uint32_t id, PbVec3 t);
void pbind_body_interface_add_force_and_torque(PbBodyInterface *bi, uint32_t id, PbVec3 f, PbVec3 t);
void pbind_body_interface_add_impulse(PbBodyInterface *bi, uint32_t id, PbVec3 impulse);            // at the centre of mass
void pbind_body_interface_add_angular_impulse(PbBodyInterface *bi, uint32_t id, PbVec3 impulse);
PbBodyType pbind_body_interface_get_body_type(PbBodyInterface *bi, uint32_t id);
void pbind_body_interface_set_motion_quality(PbBodyInterface *bi, uint32_t id, uint8_t quality);   // 0 discrete, 1 linear cast
uint8_t pbind_body_interface_get_motion_quality(PbBodyInterface *bi, uint32_t id);
void pbind_body_interface_get_inverse_inertia(PbBodyInterface *bi, uint32_t id, float out[16]);    // world space; zero unless dynamic
float pbind_body_interface_get_friction(PbBodyInterface *bi, uint32_t id);
float pbind_body_interface_get_gravity_factor(PbBodyInterface *bi, uint32_t id);
void pbind_body_interface_set_use_manifold_reduction(PbBodyInterface *bi, uint32_t id, bool on);   // kept, no counterpart
bool pbind_body_interface_get_use_manifold_reduction(PbBodyInterface *bi, uint32_t id);
void pbind_body_interface_set_user_data(PbBodyInterface *bi, uint32_t id, uint64_t v);
void pbind_body_interface_invalidate_contact_cache(PbBodyInterface *bi, uint32_t id);

// After a mutable compound under the body changed: keeps the shape origin's pose, moves
// the body's centre of mass from previous_com (the shape's before the change) to the new one.
void pbind_body_interface_notify_shape_changed(PbBodyInterface *bi, uint32_t id, PbVec3 previous_com, bool update_mass, PbActivation a);

// ---- shapes ------------------------------------------------------------------------
struct PbSphereShapeSettings { uint64_t user_data; float mDensity; float mRadius; };
struct PbBoxShapeSettings { uint64_t user_data; float mDensity; PbVec3 mHalfExtent; float mConvexRadius; };
struct PbCylinderShapeSettings { uint64_t user_data; float mDensity; float mHalfHeight; float mRadius; float mConvexRadius; };
struct PbConvexHullShapeSettings {
    uint64_t user_data; float mDensity;
    const PbVec3 *points; uint64_t num_points;       // 16-byte vectors, borrowed
    float mMaxConvexRadius; float mMaxErrorConvexRadius; float mHullTolerance;
};
struct PbMeshShapeSettings {
    uint64_t user_data;
    const PbFloat3 *vertices; uint64_t num_vertices;               // borrowed; the builder copies
    const PbIndexedTriangle *triangles; uint64_t num_triangles;
};
struct PbSubShapeSettings { PbShape *mShape; PbVec3 mPosition; PbQuat mRotation; uint32_t mUserData; };
struct PbCompoundShapeSettings { uint64_t user_data; const PbSubShapeSettings *sub_shapes; uint64_t num_sub_shapes; };
struct PbCapsuleShapeSettings { uint64_t user_data; float mDensity; float mRadius; float mHalfHeightOfCylinder; };  // along Y
struct PbTriangleShapeSettings { uint64_t user_data; float mDensity; PbVec3 mV1, mV2, mV3; float mConvexRadius; };
// Points p with normal . p + constant = 0; below the plane is solid, within half extent of
// the point nearest the origin along the plane and twice that below it. Static bodies only.
struct PbPlaneShapeSettings { uint64_t user_data; PbVec3 mNormal; float mConstant; float mHalfExtent; };  // (0, 1, 0), 0, 1000

// Mutable compounds are PB_SHAPE_COMPOUND too (pbind_shape_is_mutable_compound tells them apart).
enum PbShapeKind : uint8_t { PB_SHAPE_SPHERE, PB_SHAPE_BOX, PB_SHAPE_CYLINDER, PB_SHAPE_HULL, PB_SHAPE_MESH, PB_SHAPE_COMPOUND,
                             PB_SHAPE_CAPSULE, PB_SHAPE_TRIANGLE, PB_SHAPE_PLANE };
enum PbShapeType : uint8_t { PB_TYPE_CONVEX = 0, PB_TYPE_COMPOUND = 1, PB_TYPE_DECORATED = 2, PB_TYPE_MESH = 3, PB_TYPE_PLANE = 4 };
enum PbShapeSubType : uint8_t {
    PB_SUB_SPHERE, PB_SUB_BOX, PB_SUB_TRIANGLE, PB_SUB_CAPSULE, PB_SUB_CYLINDER, PB_SUB_CONVEX_HULL,
    PB_SUB_STATIC_COMPOUND, PB_SUB_MUTABLE_COMPOUND, PB_SUB_MESH, PB_SUB_PLANE,
};

void pbind_sphere_shape_settings_init(PbSphereShapeSettings *s);
void pbind_box_shape_settings_init(PbBoxShapeSettings *s);
void pbind_cylinder_shape_settings_init(PbCylinderShapeSettings *s);
void pbind_convex_hull_shape_settings_init(PbConvexHullShapeSettings *s);
void pbind_mesh_shape_settings_init(PbMeshShapeSettings *s);
void pbind_compound_sub_shape_init(PbSubShapeSettings *s);
void pbind_static_compound_shape_settings_init(PbCompoundShapeSettings *s);
void pbind_mutable_compound_shape_settings_init(PbCompoundShapeSettings *s);
void pbind_capsule_shape_settings_init(PbCapsuleShapeSettings *s);
void pbind_triangle_shape_settings_init(PbTriangleShapeSettings *s);
void pbind_plane_shape_settings_init(PbPlaneShapeSettings *s);
// Builders: true and one caller-owned reference in *out, or false and (when err) the reason.
bool pbind_sphere_shape_create(const PbSphereShapeSettings *s, PbShape **out, PbErrorText **err);
bool pbind_box_shape_create(const PbBoxShapeSettings *s, PbShape **out, PbErrorText **err);
bool pbind_cylinder_shape_create(const PbCylinderShapeSettings *s, PbShape **out, PbErrorText **err);
bool pbind_convex_hull_shape_create(const PbConvexHullShapeSettings *s, PbShape **out, PbErrorText **err);
bool pbind_mesh_shape_create(const PbMeshShapeSettings *s, PbShape **out, PbErrorText **err);   // owns copies, sanitised
bool pbind_static_compound_shape_create(const PbCompoundShapeSettings *s, PbShape **out, PbErrorText **err); // re-centred
bool pbind_mutable_compound_shape_create(const PbCompoundShapeSettings *s, PbShape **out, PbErrorText **err); // re-centred; may be empty
bool pbind_capsule_shape_create(const PbCapsuleShapeSettings *s, PbShape **out, PbErrorText **err);
bool pbind_triangle_shape_create(const PbTriangleShapeSettings *s, PbShape **out, PbErrorText **err);      // centred on its centroid
bool pbind_plane_shape_create(const PbPlaneShapeSettings *s, PbShape **out, PbErrorText **err);
void pbind_shape_add_ref(PbShape *s);
void pbind_shape_release(PbShape *s);                    // deletes at zero; null ignored
uint32_t pbind_shape_get_ref_count(const PbShape *s);
uint64_t pbind_shape_get_user_data(const PbShape *s);
void pbind_shape_set_user_data(PbShape *s, uint64_t v);
PbShapeKind pbind_shape_get_kind(const PbShape *s);
PbVec3 pbind_shape_get_center_of_mass(const PbShape *s);   // relative to the shape's origin
float pbind_shape_get_volume(const PbShape *s);
float pbind_shape_get_density(const PbShape *s);
uint32_t pbind_mesh_shape_get_triangle_count(const PbShape *s);  // after sanitising
uint32_t pbind_compound_shape_get_num_sub_shapes(const PbShape *s);
PbShape *pbind_compound_shape_get_sub_shape(const PbShape *s, uint32_t index);  // borrowed
PbShapeType pbind_shape_get_type(const PbShape *s);
PbShapeSubType pbind_shape_get_sub_type(const PbShape *s);
bool pbind_shape_is_mutable_compound(const PbShape *s);
uint64_t pbind_shape_get_sub_shape_user_data(const PbShape *s, uint32_t sub_shape_id);  // a compound child's, else the shape's
uint32_t pbind_compound_shape_get_sub_shape_index(const PbShape *s, uint32_t sub_shape_id, uint32_t *remainder); // children are leaves: remainder 0

// Mutable compound editing. Positions are in the shape's own frame (as in its settings);
// the centre of mass stays where it is until adjust_center_of_mass, which moves it to the
// children's. Indices after a removed child move down by one. Bodies on the shape are told
// with pbind_body_interface_notify_shape_changed.
uint32_t pbind_mutable_compound_shape_add_shape(PbShape *c, PbVec3 pos, PbQuat rot, PbShape *child, uint32_t user_data); // -> index
void pbind_mutable_compound_shape_remove_shape(PbShape *c, uint32_t index);
void pbind_mutable_compound_shape_modify_shape(PbShape *c, uint32_t index, PbVec3 pos, PbQuat rot);
void pbind_mutable_compound_shape_modify_shape2(PbShape *c, uint32_t index, PbVec3 pos, PbQuat rot, PbShape *child);
void pbind_mutable_compound_shape_adjust_center_of_mass(PbShape *c);

// ---- constraints -------------------------------------------------------------------
struct PbConstraintSettings {
    bool mEnabled;                       // true
    uint32_t mConstraintPriority;        // 0 (no counterpart)
    uint32_t mNumVelocityStepsOverride;  // 0: the system's
    uint32_t mNumPositionStepsOverride;  // 0
    float mDrawConstraintSize;           // 1 (no counterpart)
    uint64_t mUserData;                  // 0
    uint32_t mSpace;                     // 1 world space, 0 relative to each body's centre of mass
};
struct PbSpringSettings { uint8_t mMode; float mFrequency; float mDamping; };  // all 0: rigid
struct PbMotorSettings { PbSpringSettings mSpring; float mMinForceLimit, mMaxForceLimit, mMinTorqueLimit, mMaxTorqueLimit; };
struct PbHingeConstraintSettings {
    PbConstraintSettings base;
    PbVec3 mPoint1, mHingeAxis1, mNormalAxis1, mPoint2, mHingeAxis2, mNormalAxis2;
    float mLimitsMin, mLimitsMax;        // -pi .. pi
    PbSpringSettings mLimitsSpringSettings;
    float mMaxFrictionTorque;
    PbMotorSettings mMotorSettings;
};
struct PbSliderConstraintSettings {
    PbConstraintSettings base;
    bool mAutoDetectPoint;
    PbVec3 mPoint1, mSliderAxis1, mNormalAxis1, mPoint2, mSliderAxis2, mNormalAxis2;
    float mLimitsMin, mLimitsMax;        // -FLT_MAX .. FLT_MAX
    PbSpringSettings mLimitsSpringSettings;
    float mMaxFrictionForce;
    PbMotorSettings mMotorSettings;
};
struct PbDistanceConstraintSettings {
    PbConstraintSettings base;
    PbVec3 mPoint1, mPoint2;
    float mMinDistance, mMaxDistance;    // negative: the distance at build time
    PbSpringSettings mLimitsSpringSettings;  // all 0: rigid limits
};
struct PbSixDOFConstraintSettings {
    PbConstraintSettings base;
    PbVec3 mPosition1, mAxisX1, mAxisY1, mPosition2, mAxisX2, mAxisY2;
    float mMaxFriction[6];
    float mLimitMin[6], mLimitMax[6];    // translation X, Y, Z then rotation X, Y, Z; min >= max fixes the axis
};
struct PbFixedConstraintSettings {
    PbConstraintSettings base;
    bool mAutoDetectPoint;
    PbVec3 mPoint1, mAxisX1, mAxisY1, mPoint2, mAxisX2, mAxisY2;
};
enum PbMotorState : uint32_t { PB_MOTOR_OFF = 0, PB_MOTOR_VELOCITY = 1, PB_MOTOR_POSITION = 2 };

void pbind_constraint_settings_init(PbConstraintSettings *s);
void pbind_spring_settings_init(PbSpringSettings *s);
void pbind_motor_settings_init(PbMotorSettings *s);
void pbind_hinge_constraint_settings_init(PbHingeConstraintSettings *s);
void pbind_slider_constraint_settings_init(PbSliderConstraintSettings *s);
void pbind_distance_constraint_settings_init(PbDistanceConstraintSettings *s);
void pbind_six_dof_constraint_settings_init(PbSixDOFConstraintSettings *s);
void pbind_fixed_constraint_settings_init(PbFixedConstraintSettings *s);
// Builders take two bodies held under the caller's write lock; the result has 0 references.
PbConstraint *pbind_hinge_constraint_settings_create(const PbHingeConstraintSettings *s, PbBody *b1, PbBody *b2);
PbConstraint *pbind_slider_constraint_settings_create(const PbSliderConstraintSettings *s, PbBody *b1, PbBody *b2);
PbConstraint *pbind_distance_constraint_settings_create(const PbDistanceConstraintSettings *s, PbBody *b1, PbBody *b2);
PbConstraint *pbind_six_dof_constraint_settings_create(const PbSixDOFConstraintSettings *s, PbBody *b1, PbBody *b2);
PbConstraint *pbind_fixed_constraint_settings_create(const PbFixedConstraintSettings *s, PbBody *b1, PbBody *b2);
void pbind_constraint_add_ref(PbConstraint *c);
void pbind_constraint_release(PbConstraint *c);            // deletes at zero; null ignored
uint32_t pbind_constraint_get_ref_count(const PbConstraint *c);
void pbind_constraint_set_num_velocity_steps_override(PbConstraint *c, uint8_t n);  // 0: the system's
void pbind_constraint_set_num_position_steps_override(PbConstraint *c, uint8_t n);
uint32_t pbind_constraint_get_num_velocity_steps_override(const PbConstraint *c);
void pbind_hinge_constraint_set_motor_state(PbConstraint *c, PbMotorState st);
void pbind_hinge_constraint_set_target_angular_velocity(PbConstraint *c, float rad_per_s);
float pbind_hinge_constraint_get_current_angle(const PbConstraint *c);
float pbind_hinge_constraint_get_limits_min(const PbConstraint *c);
float pbind_hinge_constraint_get_limits_max(const PbConstraint *c);
void pbind_slider_constraint_set_motor_state(PbConstraint *c, PbMotorState st);
void pbind_slider_constraint_set_target_velocity(PbConstraint *c, float v);
float pbind_slider_constraint_get_current_position(const PbConstraint *c);
float pbind_distance_constraint_get_min_distance(const PbConstraint *c);
float pbind_distance_constraint_get_max_distance(const PbConstraint *c);

// Further constraint operations, for callers beyond the physics world. Priority is kept and
// read back (the library orders its solving itself). Accumulated impulses are those of the
// last step, on body 2, in world space; a hinge's impulse about its axis (a slider's along
// it) is the motor's while its motor runs and the limit's otherwise. A position motor
// (PB_MOTOR_POSITION) drives a hinge to its target angle, a slider to its target position.
void pbind_constraint_delete(PbConstraint *c);             // whatever its references; null ignored
uint32_t pbind_constraint_get_priority(const PbConstraint *c);
void pbind_constraint_set_priority(PbConstraint *c, uint32_t priority);
uint32_t pbind_constraint_get_num_position_steps_override(const PbConstraint *c);
bool pbind_constraint_get_enabled(const PbConstraint *c);
void pbind_constraint_set_enabled(PbConstraint *c, bool on);
uint64_t pbind_constraint_get_user_data(const PbConstraint *c);
void pbind_constraint_set_user_data(PbConstraint *c, uint64_t v);
void pbind_constraint_notify_shape_changed(PbConstraint *c, uint32_t body_id, PbVec3 delta_com);  // that body's anchor stays put
PbBody *pbind_two_body_constraint_get_body1(const PbConstraint *c);
PbBody *pbind_two_body_constraint_get_body2(const PbConstraint *c);
void pbind_two_body_constraint_get_constraint_to_body1_matrix(const PbConstraint *c, float out[16]);  // in body 1's centre-of-mass space
void pbind_two_body_constraint_get_constraint_to_body2_matrix(const PbConstraint *c, float out[16]);
void pbind_fixed_constraint_get_total_lambda_position(const PbConstraint *c, PbVec3 *out);
void pbind_fixed_constraint_get_total_lambda_rotation(const PbConstraint *c, PbVec3 *out);
float pbind_distance_constraint_get_total_lambda_position(const PbConstraint *c);   // along the line, spring included
PbMotorState pbind_hinge_constraint_get_motor_state(const PbConstraint *c);
float pbind_hinge_constraint_get_target_angular_velocity(const PbConstraint *c);
void pbind_hinge_constraint_set_target_angle(PbConstraint *c, float angle);        // clamped into the limits when limited
float pbind_hinge_constraint_get_target_angle(const PbConstraint *c);
void pbind_hinge_constraint_get_total_lambda_position(const PbConstraint *c, PbVec3 *out);
void pbind_hinge_constraint_get_total_lambda_rotation(const PbConstraint *c, PbVec3 *out);   // across the axis
float pbind_hinge_constraint_get_total_lambda_rotation_limits(const PbConstraint *c);
float pbind_hinge_constraint_get_total_lambda_motor(const PbConstraint *c);
PbMotorState pbind_slider_constraint_get_motor_state(const PbConstraint *c);
float pbind_slider_constraint_get_target_velocity(const PbConstraint *c);
void pbind_slider_constraint_set_target_position(PbConstraint *c, float pos);      // clamped into the limits when limited
float pbind_slider_constraint_get_target_position(const PbConstraint *c);
void pbind_slider_constraint_get_total_lambda_position(const PbConstraint *c, PbVec3 *out);  // across the axis
float pbind_slider_constraint_get_total_lambda_position_limits(const PbConstraint *c);
void pbind_slider_constraint_get_total_lambda_rotation(const PbConstraint *c, PbVec3 *out);
float pbind_slider_constraint_get_total_lambda_motor(const PbConstraint *c);
// Six degrees of freedom: axes 0-2 translation X, Y, Z, 3-5 rotation X, Y, Z of body 1's
// constraint frame. Friction holds an axis with at most that force or torque. The motor
// targets are kept and read back; no motor state is offered, so they move nothing.
PbConstraint *pbind_six_dof_constraint_cast(PbConstraint *c);   // the handle itself
void pbind_six_dof_constraint_set_translation_limits(PbConstraint *c, PbVec3 lo, PbVec3 hi);
void pbind_six_dof_constraint_get_translation_limits(const PbConstraint *c, PbVec3 *lo, PbVec3 *hi);
void pbind_six_dof_constraint_set_rotation_limits(PbConstraint *c, PbVec3 lo, PbVec3 hi);
void pbind_six_dof_constraint_get_rotation_limits(const PbConstraint *c, PbVec3 *lo, PbVec3 *hi);
float pbind_six_dof_constraint_get_limits_min(const PbConstraint *c, int axis);
float pbind_six_dof_constraint_get_limits_max(const PbConstraint *c, int axis);
void pbind_six_dof_constraint_set_max_friction(PbConstraint *c, int axis, float friction);
float pbind_six_dof_constraint_get_max_friction(const PbConstraint *c, int axis);
PbQuat pbind_six_dof_constraint_get_rotation_in_constraint_space(const PbConstraint *c);  // body 2's frame relative to body 1's
void pbind_six_dof_constraint_set_target_velocity_cs(PbConstraint *c, PbVec3 v);
PbVec3 pbind_six_dof_constraint_get_target_velocity_cs(const PbConstraint *c);
void pbind_six_dof_constraint_set_target_angular_velocity_cs(PbConstraint *c, PbVec3 w);
PbVec3 pbind_six_dof_constraint_get_target_angular_velocity_cs(const PbConstraint *c);
void pbind_six_dof_constraint_set_target_position_cs(PbConstraint *c, PbVec3 p);
PbVec3 pbind_six_dof_constraint_get_target_position_cs(const PbConstraint *c);
void pbind_six_dof_constraint_set_target_orientation_cs(PbConstraint *c, PbQuat q);
PbQuat pbind_six_dof_constraint_get_target_orientation_cs(const PbConstraint *c);
void pbind_six_dof_constraint_set_target_orientation_bs(PbConstraint *c, PbQuat q);       // given in body space
void pbind_six_dof_constraint_get_total_lambda_position(const PbConstraint *c, PbVec3 *out);
void pbind_six_dof_constraint_get_total_lambda_rotation(const PbConstraint *c, PbVec3 *out);
void pbind_six_dof_constraint_get_total_lambda_motor_translation(const PbConstraint *c, PbVec3 *out);
void pbind_six_dof_constraint_get_total_lambda_motor_rotation(const PbConstraint *c, PbVec3 *out);

// ---- queries -----------------------------------------------------------------------
// How two bodies would leave a contact of the manifold (its relative points and normal):
// their velocities after the contact's impulses, and each point's impulses along the
// normal and the two tangents. Nothing is changed; static and kinematic bodies take no impulse.
struct PbCollisionImpulse { float contact_impulse, friction_impulse1, friction_impulse2; };
struct PbCollisionEstimationResult {
    PbVec3 linear_velocity1, angular_velocity1, linear_velocity2, angular_velocity2;
    PbVec3 tangent1, tangent2;
    int num_impulses;
    PbCollisionImpulse impulses[4];
};
void pbind_estimate_collision_response(const PbBody *b1, const PbBody *b2, const PbContactManifold *m, PbCollisionEstimationResult *out,
                                       float combined_friction, float combined_restitution, float min_velocity_for_restitution,
                                       uint32_t iterations);

struct PbRayCastQuery {
    PbVec3 origin;                       // in: start, world space
    PbVec3 direction;                    // in: the whole ray (end = origin + direction)
    uint32_t body_id;                    // out on a hit
    float fraction;                      // out on a hit: 0 at the origin, 1 at the end
    uint32_t sub_shape_id;               // out on a hit
    PbBroadPhaseLayerFilter *broad_phase_layer_filter;  // in, null accepts all
    PbObjectLayerFilter *object_layer_filter;
    PbBodyFilter *body_filter;
    PbShapeFilter *shape_filter;         // its one-shape call-back, null accepts all
};
bool pbind_narrow_phase_query_cast_ray(PbNarrowPhaseQuery *q, PbRayCastQuery *r);  // closest hit; front faces only

// Closest-hit rays cast together, all with one set of filters. Rays that lie near one
// another share one walk of the broad phase: the bodies they may meet are gathered once,
// each one's filters asked once, and each ray is tested against those alone. A hit carries
// its body's user data. Every ray's answer (hit or not, body, fraction, sub-shape) is the
// one pbind_narrow_phase_query_cast_ray gives it alone, ties and rays starting inside included.
struct PbRayCastHit {
    bool hit;
    uint32_t body_id;                    // PB_INVALID_BODY on a miss
    float fraction;                      // 0 at the origin, 1 at the end; 1 on a miss
    uint32_t sub_shape_id;
    uint64_t user_data;                  // the body's; 0 on a miss
};
struct PbRayCastBatch {
    const PbVec3 *origins;               // count starts, world space
    const PbVec3 *directions;            // count whole rays (end = origin + direction)
    uint32_t count;
    PbBroadPhaseLayerFilter *broad_phase_layer_filter;  // null accepts all
    PbObjectLayerFilter *object_layer_filter;
    PbBodyFilter *body_filter;
    PbShapeFilter *shape_filter;         // its one-shape call-back, null accepts all
    PbRayCastHit *hits;                  // out: count answers, in the rays' order
};
uint32_t pbind_narrow_phase_query_cast_rays(PbNarrowPhaseQuery *q, const PbRayCastBatch *b);  // -> rays that hit

// Shape casts and shape collisions. Hits go to a collector's call-back; a null collector
// keeps only the closest. Each returns whether anything was hit. Only convex shapes can be
// cast; the query shape's scale must be uniform.
struct PbShapeCastSettings {
    bool mActiveEdgeMode;                // collide only with active edges (no counterpart)
    bool mCollectFacesMode;              // no counterpart
    float mCollisionTolerance;           // 1e-4 (no counterpart)
    float mPenetrationTolerance;         // 1e-4 (no counterpart)
    PbVec3 mActiveEdgeMovementDirection; // no counterpart
    bool mBackFaceModeTriangles;         // false: back faces of mesh triangles are not hit
    bool mBackFaceModeConvex;            // false (convex shapes are hit from outside only here)
    bool mUseShrunkenShapeAndConvexRadius, mReturnDeepestPoint;  // no counterpart
};
struct PbCollideShapeSettings {
    bool mActiveEdgeMode, mCollectFacesMode;
    float mCollisionTolerance, mPenetrationTolerance;
    PbVec3 mActiveEdgeMovementDirection;
    float mMaxSeparationDistance;        // 0: touching only; more reports shapes apart by up to this
    bool mBackFaceMode;                  // no counterpart
};
// One shape-cast hit: contact points relative to the base offset, fraction along the cast.
struct PbShapeCastHit { PbContactResult contact; float fraction; bool is_back_face_hit; };
struct PbCastShapeCollector;
struct PbCollideShapeCollector;
struct PbShapeCastQuery {
    const PbShape *shape;
    PbVec3 scale;                        // (1, 1, 1) when zero
    float start[16];                     // column-major transform of the shape origin at the start
    PbVec3 direction;                    // the whole cast: fraction 1 at start + direction
    PbShapeCastSettings settings;
    PbVec3 base_offset;
    PbCastShapeCollector *collector;     // null: closest hit only
    PbBroadPhaseLayerFilter *broad_phase_layer_filter;
    PbObjectLayerFilter *object_layer_filter;
    PbBodyFilter *body_filter;
    PbShapeFilter *shape_filter;
};
struct PbCollideShapeQuery {
    const PbShape *shape;
    PbVec3 scale;
    float transform[16];
    PbCollideShapeSettings settings;
    PbVec3 base_offset;
    PbCollideShapeCollector *collector;
    PbBroadPhaseLayerFilter *broad_phase_layer_filter;
    PbObjectLayerFilter *object_layer_filter;
    PbBodyFilter *body_filter;
    PbShapeFilter *shape_filter;
};
void pbind_shape_cast_settings_init(PbShapeCastSettings *s);
void pbind_collide_shape_settings_init(PbCollideShapeSettings *s);
bool pbind_narrow_phase_query_cast_shape(PbNarrowPhaseQuery *q, const PbShapeCastQuery *c);
bool pbind_narrow_phase_query_collide_shape(PbNarrowPhaseQuery *q, const PbCollideShapeQuery *c);
// Collectors: a hit is handed over only while its fraction (a collision's: minus its
// penetration depth) is below the early-out, which a hit call-back may lower.
PbCastShapeCollector *pbind_cast_shape_collector_create(void *user, void (*reset)(void *),
                                                        void (*hit)(void *, PbCastShapeCollector *, const PbShapeCastHit *));  // early out 1 + FLT_EPSILON
PbCollideShapeCollector *pbind_collide_shape_collector_create(void *user, void (*reset)(void *),
                                                              void (*hit)(void *, PbCollideShapeCollector *, const PbContactResult *)); // FLT_MAX
void pbind_cast_shape_collector_destroy(PbCastShapeCollector *c);
void pbind_collide_shape_collector_destroy(PbCollideShapeCollector *c);
void pbind_cast_shape_collector_set_early_out(PbCastShapeCollector *c, float fraction);
void pbind_collide_shape_collector_set_early_out(PbCollideShapeCollector *c, float fraction);
float pbind_cast_shape_collector_get_early_out(const PbCastShapeCollector *c);
void pbind_cast_shape_collector_reset(PbCastShapeCollector *c);        // early out back to its start, then reset(user)
void pbind_collide_shape_collector_reset(PbCollideShapeCollector *c);
