// Private records of the physics binding, shared by its pbind_*.cpp files only:
// how shapes, bodies, constraints and the system sit on the rigid-body library.
// Nothing outside physics/pbind_*.cpp includes this header.
#pragma once
#include "physics/pbind.h"
#include <btBulletDynamicsCommon.h>
#include <atomic>
#include <vector>

struct PbErrorText { char *text; };
PbErrorText *pb_error(const char *msg);                 // heap copy for a builder's failure

struct PbShape {
    std::atomic<uint32_t> refs;
    PbShapeKind kind;
    uint64_t user_data;
    btCollisionShape *bt;              // the library shape, centred on the centre of mass
    btVector3 com;                     // centre of mass relative to the shape's own origin
    float volume, density;
    btVector3 inertia_unit;            // principal moments for a mass of 1
    float inner_radius;                // radius of the largest sphere inside (sleep and sweep tests)
    float outer_radius;                // bounding radius about the centre of mass
    std::vector<btVector4> planes;     // hull: outward face planes (normal, -distance) in the centred frame
    std::vector<btVector3> mesh_verts; // mesh: owned copy of the vertices
    std::vector<int> mesh_tris;        // mesh: owned copy of the triangles, 3 indices each
    btTriangleIndexVertexArray *mesh_array;
    std::vector<PbShape *> children;   // compound: one reference each
    std::vector<btTransform> child_tf; // compound: child pose in the centred frame
    std::vector<uint32_t> child_user;
    std::vector<btTransform> child_pose; // compound: child pose as given, in the shape's own frame
    bool mutable_compound;
    btVector3 plane_normal;            // plane: unit normal; solid where normal . p + plane_constant < 0,
    float plane_constant, plane_half;  // down to 2 plane_half below (p in the shape's own frame)
};

struct PbPhysicsSystem;
struct PbBody {
    PbPhysicsSystem *sys;
    btRigidBody *rb;                   // transform at the centre of mass
    PbShape *shape;                    // one reference
    uint32_t id;
    uint64_t user_data;
    uint16_t layer;
    PbMotionType motion;
    bool added, allow_sleeping, allow_dyn_or_kin, kin_vs_nondyn, is_sensor, manifold_reduction;
    uint8_t motion_quality;
    uint8_t allowed_dofs;              // translation X, Y, Z = 1, 2, 4; rotation X, Y, Z = 8, 16, 32
    float friction, restitution, lin_damping, ang_damping, max_lin, max_ang, gravity_factor, inertia_mult;
    uint32_t vel_steps, pos_steps;
    PbCollisionGroup group;            // the filter holds one reference for the body
    bool reported_active;              // last state the activation listener heard of
    uint8_t hold;                      // PB_HOLD_*: whether the step moves it (dynamic bodies only)
    uint32_t held_at;                  // the system's step count when it was last held
};

// A dynamic body the step does not move: held, because the pairs or contacts it needs did
// not fit in the step (it waits, awake, for room), or parked, asleep. Either kind stands
// in the library as a fixed body: it joins no island, is solved as immovable by the bodies
// that do move, and is not woken by the library's islands; the binding wakes it instead.
enum : uint8_t { PB_HOLD_NONE = 0, PB_HOLD_HELD = 1, PB_HOLD_PARKED = 2 };

struct PbBroadPhaseLayerInterface { void *user; uint32_t (*count)(void *); uint8_t (*map)(void *, uint16_t); };
struct PbObjectVsBroadPhaseLayerFilter { void *user; bool (*filter)(void *, uint16_t, uint8_t); };
struct PbObjectLayerPairFilter { void *user; bool (*filter)(void *, uint16_t, uint16_t); };
struct PbObjectLayerFilter { void *user; bool (*filter)(void *, uint16_t); };
struct PbBroadPhaseLayerFilter { void *user; bool (*filter)(void *, uint8_t); };
struct PbBodyFilter { void *user; bool (*by_id)(void *, uint32_t); bool (*locked)(void *, const PbBody *); };
struct PbContactListener { void *user; PbContactCallbacks cb; };
struct PbShapeFilter {
    void *user;
    bool (*one)(void *, const PbShape *, uint32_t);
    bool (*two)(void *, const PbShape *, uint32_t, const PbShape *, uint32_t);
};
struct PbSimShapeFilter { void *user; bool (*filter)(void *, const PbBody *, const PbShape *, uint32_t, const PbBody *, const PbShape *, uint32_t); };
struct PbGroupFilter { std::atomic<uint32_t> refs; void *user; bool (*can_collide)(void *, PbCollisionGroup, PbCollisionGroup); };
struct PbBodyActivationListener { void *user; void (*activated)(void *, uint32_t, uint64_t); void (*deactivated)(void *, uint32_t, uint64_t); };

struct PbOverlapFilter : btOverlapFilterCallback {
    PbPhysicsSystem *sys = nullptr;
    bool needBroadphaseCollision(btBroadphaseProxy *p0, btBroadphaseProxy *p1) const override;
};

// The library's broad phase with its own walk for the pairs of a body that was added, left
// its bounds or is let go: the walk stops at the first pair past the step's maximum, so a
// body in a heap of thousands costs the pairs it holds, not one look at every body it
// overlaps. A moving body turned away is held (see PbPhysicsSystem::held). Its tree of
// moving bodies stays shallow for bodies at one point (see tree_insert).
struct PbBroadphase : btDbvtBroadphase {
    PbPhysicsSystem *sys = nullptr;
    btAlignedObjectArray<const btDbvtNode *> walk;
    btAlignedObjectArray<btBroadphaseProxy *> made;   // a walk's new pairs with bodies that do not move
    uint32_t tie_bits = 0x9e3779b9u;
    using btDbvtBroadphase::btDbvtBroadphase;
    btBroadphaseProxy *createProxy(const btVector3 &lo, const btVector3 &hi, int shape_type, void *user, int group, int mask,
                                   btDispatcher *d) override;
    void setAabb(btBroadphaseProxy *proxy, const btVector3 &lo, const btVector3 &hi, btDispatcher *d) override;
    // false when a pair did not fit (a moving dynamic body is then held); was_moving: the body
    // moved in this step already, so the pairs it holds are counted
    bool offer_pairs(btDbvtProxy *p, bool was_moving);
    void restart();                    // an empty broad phase: its sequences start again
    int tie_side();
    void tree_insert(btDbvt &tree, btDbvtNode *leaf);   // the leaf keeps its node; its box is set
    void tree_remove(btDbvt &tree, btDbvtNode *leaf);   // out of the tree, its node kept
};

// The library's world with static bodies kept out of its object list: they sit in the broad
// phase only, where pairs, contacts and queries all start, so the step's walks over every
// object (kinematic state, bounding boxes, islands) visit the moving bodies alone.
struct PbWorld : btDiscreteDynamicsWorld {
    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;
    void add_body(btRigidBody *rb);      // group 1, every mask bit; a static one to the broad phase only
    void remove_body(btRigidBody *rb);   // either kind, as it was added
    void wake(btRigidBody *rb);          // the library's activate(true), also for a static body
};

enum PbConstraintKind { PB_C_HINGE, PB_C_SLIDER, PB_C_DISTANCE, PB_C_SIX_DOF, PB_C_FIXED };
struct PbConstraint {
    std::atomic<uint32_t> refs;
    PbConstraintKind kind;
    btTypedConstraint *bt;
    PbBody *b1, *b2;
    PbPhysicsSystem *sys;              // set while added
    uint64_t user_data;
    uint32_t vel_steps, pos_steps;
    PbMotorState motor;
    float target_velocity;
    float motor_min_force, motor_max_force; // force (slider) or torque (hinge) limits
    float limits_min, limits_max;
    bool enabled;
    uint32_t priority;                 // kept and read back (the library solves in its own order)
    float motor_frequency;             // position motor: spring frequency, Hz
    float target_position;             // position motor target: angle (hinge) or distance (slider)
    btJointFeedback feedback;          // impulses of the last step, as forces
    float spring_impulse;              // distance: the spring's push in the last step
    btVector3 target_velocity6, target_angular6, target_position6;   // six-DOF targets, constraint space
    btQuaternion target_orientation6;
    float max_friction6[6];
    float limit_min6[6], limit_max6[6];
};

struct PbBodyLock { PbBody *body; };
struct PbBodyLockMulti { PbPhysicsSystem *sys; const uint32_t *ids; int count; };

struct PbPhysicsSystem {
    btDefaultCollisionConfiguration *config;
    btCollisionDispatcher *dispatcher;
    PbBroadphase *broadphase;
    btHashedOverlappingPairCache *pairs;
    btSequentialImpulseConstraintSolver *solver;
    PbWorld *world;
    PbOverlapFilter overlap;
    PbBroadPhaseLayerInterface *bpl;
    PbObjectVsBroadPhaseLayerFilter *ovb;
    PbObjectLayerPairFilter *olp;
    PbContactListener *listener;
    PbBodyActivationListener *activation;
    PbSimShapeFilter *sim_filter;
    PbPhysicsSettings settings;
    btVector3 gravity;
    float damping_dt;                  // step length the bodies' damping was converted for
    std::vector<PbBody *> bodies;      // by index; null when free
    std::vector<uint8_t> seq;          // sequence number per index
    std::vector<uint32_t> free_list;
    uint32_t max_bodies, num_bodies;
    std::vector<PbConstraint *> constraints;   // added, one reference each
    uint32_t max_body_pairs;           // pairs one step works: those with a moving body
    uint32_t pair_budget;              // the pairs a step lets in: at most either maximum
    uint32_t counted_pairs;            // pairs with a moving body, counted at the step's start, grown as pairs are made
    uint64_t broad_visits;             // tree nodes the pair walks looked at, since the system was made
    uint32_t steps;                    // updates so far
    uint32_t max_contact_constraints;  // contact manifolds the solver takes in one step
    uint32_t contact_constraints;      // taken in this step so far
    uint32_t contact_points;           // their points
    uint32_t errors;                   // PB_UPDATE_* bits since the last update returned
    std::vector<uint32_t> held;        // held bodies' ids, longest held first (stale ids are skipped)
};

PbBody *pb_lookup(const PbPhysicsSystem *s, uint32_t id);   // validated: index in range, live, same sequence
void pb_body_apply_damping(PbBody *b, float dt);
void pb_body_apply_mass(PbBody *b);                          // mass and inertia from shape and motion type
void pb_body_apply_sleeping(PbBody *b);                          // thresholds and whether it may sleep
void pb_body_free(PbPhysicsSystem *s, PbBody *b);                // out of the world, shape released, slot freed
PbBody *pb_body_create(PbPhysicsSystem *sys, const PbBodyCreationSettings *s);  // no slot, not added; null when refused
bool pb_body_assign_id(PbPhysicsSystem *sys, PbBody *b, uint32_t id);  // 0: the next free slot
void pb_body_add(PbBody *b, PbActivation a);                     // into the world (once)
void pb_body_delete(PbBody *b);                                  // a body with no slot
void pb_body_store_user_data(PbBody *b);                         // id and user data onto the library record
btVector3 pb_v(PbVec3 v);
PbVec3 pb_v(const btVector3 &v);
void pb_matrix_write(const btTransform &t, float out[16]);          // column-major 4x4
btQuaternion pb_q(PbQuat q);
PbQuat pb_q(const btQuaternion &q);
int pb_shape_contains(const PbShape *s, const btVector3 &local_from_com);  // sub-shape holding the point, -1 none
btVector3 pb_shape_local_normal(const PbShape *s, uint32_t sub_shape_id, const btVector3 &local_from_com);
void pb_constraints_prestep(PbPhysicsSystem *s, float dt);  // motors and step overrides
void pb_constraint_detach(PbConstraint *c);                  // take out of the library world
bool pb_groups_can_collide(const PbBody *a, const PbBody *b);     // the bodies' collision groups allow the pair
void pb_group_filter_release(PbGroupFilter *f);                  // null ignored
void pb_sim_shape_filter_apply(PbPhysicsSystem *s, btManifoldArray &manifolds);  // drops rejected sub-shape contacts
void pb_report_activation(PbPhysicsSystem *s);                   // sleep and wake edges since the last step
void pb_body_unhold(PbBody *b);                                  // moved by the step again (leaving the world)
const PbShape *pb_leaf_shape(const PbShape *s, uint32_t sub_shape_id);   // a compound child, else the shape
