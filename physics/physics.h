// The physics world: the game's rigid-body simulation, a fixed table of 8191 body slots
// addressed by handle (1 ... 8191, 0 none) over the flat binding in pbind.h, with joints
// (8191 slots; an id is its slot and the slot's generation, 0 none) and welded assemblies
// merged into compound bodies, the game's falling drag and range guard, layer rules and
// ray casts.
// A null world makes every operation do nothing and return its empty result. Main thread only.
#pragma once
#include "platform/vecmath.h"
#include <cstdint>

struct PbPhysicsSystem;
struct PbBodyInterface;
struct PbBroadPhaseLayerInterface;
struct PbObjectVsBroadPhaseLayerFilter;
struct PbObjectLayerPairFilter;
struct PbObjectLayerFilter;
struct PbContactListener;
struct PbShape;
struct PbConstraint;
struct PbBodyCreationSettings;

constexpr int PHYS_MAX_BODIES = 8192;        // slot 0 is never used
constexpr int PHYS_MAX_JOINTS = 8192;        // joint slots; slot 0 is never used
// A joint id is its slot plus the slot's generation above these bits: the generation
// moves on when a joint goes, so an id kept past its joint never names a later one.
constexpr int PHYS_JOINT_SLOT_BITS = 13;
constexpr uint32_t PHYS_JOINT_GENERATIONS = 1u << (31 - PHYS_JOINT_SLOT_BITS);   // ids stay positive int32
constexpr int PHYS_MAX_HULL_POINTS = 128;    // kept per slot
constexpr int PHYS_MAX_DESC_HULL_POINTS = 256;   // through an external array
constexpr int PHYS_MAX_MESH_TRIANGLES = 65536;
constexpr double PHYS_MAX_COORD = 1.0e6;     // positions from outside are clamped to this
constexpr double PHYS_MAX_SIZE = 1.0e5;      // half extents and radii from outside are clamped to this
constexpr double PHYS_MAX_SPEED = 1.0e4;     // velocities from outside are clamped to this

// The clamps bodies and the entities that carry them share, for numbers from outside:
// within +-PHYS_MAX_COORD (a coordinate), 0 .. PHYS_MAX_SIZE (a half extent or radius)
// or +-PHYS_MAX_SPEED (a velocity's component); a value that is not finite gives 0.
double physics_clamp_coord(double v);
double physics_clamp_extent(double v);
double physics_clamp_speed(double v);

// Object layers and what each holds.
enum PhysLayer : uint16_t {
    PHYS_LAYER_STATIC = 0, PHYS_LAYER_DYNAMIC = 1, PHYS_LAYER_KINEMATIC = 2,   // 2: also collision flag bit 0
    PHYS_LAYER_FLAG1 = 3, PHYS_LAYER_FLAG2 = 4, PHYS_LAYER_DISABLED = 5, PHYS_LAYER_COUNT = 6,
};
enum PhysMotion : int32_t { PHYS_STATIC = 0, PHYS_DYNAMIC = 1, PHYS_KINEMATIC = 2 };
enum PhysShapeKind : int32_t { PHYS_BOX = 0, PHYS_SPHERE = 1, PHYS_HULL = 2, PHYS_CYLINDER = 3, PHYS_MESH = 4 };

// The fields the step reads for every slot come first, so its passes touch one cache line a slot.
struct PhysicsBodySlot {
    uint8_t in_use;
    uint8_t spin_lock;                // the step zeroes the angular velocity
    uint8_t assembly_member;          // part of a compound body
    uint8_t assembly_anchor;          // the member that speaks for the compound
    uint8_t drag_exempt;
    uint8_t collision_disabled;       // 1 while on layer 5
    uint16_t object_layer;            // own layer 0 ... 4
    int32_t motion_kind;              // PhysMotion
    int32_t shape_kind;               // PhysShapeKind
    uint32_t body_id;                 // binding body: its own, or its assembly's compound; 0 none
    int32_t first_joint;              // head of the body's joint list, 0 none (read by the contact rules)
    double half_extents[3];           // a cylinder's half height is [1]
    float radius;
    float mass;                       // target mass; not above 0.01 becomes 1
    float restitution;
    float friction;                   // not above 0 becomes 1
    uint64_t collision_flags;         // bits 0, 1, 2 select layers 2, 3, 4
    uint64_t collision_mask;
    uint8_t keep_awake;
    int32_t hull_point_count;
    double (*hull_points)[3];         // the slot's PHYS_MAX_HULL_POINTS points, kept in the world's hull store
    PbShape *mesh_shape;              // cleaned mesh, owned (one reference): rebuilds reuse it
    PbShape *part_shape;              // a part's shape (one reference) until its assembly takes it
    int32_t mesh_vertex_count;
    int32_t mesh_index_count;
    double mesh_scale[3];
    double local_offset[3];           // member's position in the compound's frame
    float local_rotation[4];          // x, y, z, w; identity for standalone bodies
};

struct PhysicsPartDesc {
    int32_t motion_kind;
    int32_t shape_kind;
    double position[3];
    double half_extents[3];
    float radius;
    float mass;
    float restitution;
    float friction;
    double hull_points[PHYS_MAX_HULL_POINTS][3];
    int32_t hull_point_count;         // more than 2 makes a hull
    const double *external_hull_points;   // x, y, z triples; replaces the inline array, up to 256 used
    const float *mesh_vertices;       // x, y, z triples, copied when the body is built
    int32_t mesh_vertex_count;
    const uint32_t *mesh_indices;     // 3 per triangle
    int32_t mesh_index_count;
    double mesh_scale[3];
};

struct BodyInfo {
    uint8_t valid;
    int32_t shape_kind;
    double position[3];
    double half_extents[3];
    float radius;
    float transform[16];
};

struct RaycastHit {
    uint8_t hit;
    double position[3];
    double normal[3];                 // unit, facing against the ray
    float distance;
    int32_t body;                     // 0 when the hit body belongs to no slot in use
};

struct ConnectorDesc {
    uint8_t kind;                     // 0 weld, 1 hinge, 2 ball, 3 slider, 4 rod, 5 spring, 6 rope, 7 no-collide
    uint8_t has_point;
    double axis[3];
    double point[3];
    float limits_min, limits_max, stiffness, damping, motor, torque;
};

struct JointRecord {
    int32_t body_a, body_b;
    uint32_t generation;              // of the slot; kept when the slot is reused
    uint8_t in_use, weld, kind;
    PbConstraint *constraint;
    ConnectorDesc desc;
    double anchor_a[3], anchor_b[3], axis_a[3];
    uint8_t has_frame;
    int32_t next_a, next_b;
};

struct PhysicsWorld {
    PbPhysicsSystem *system;
    PbBodyInterface *body_interface;
    PbBroadPhaseLayerInterface *broad_phase_layers;
    PbObjectVsBroadPhaseLayerFilter *object_vs_broad_phase;
    PbObjectLayerPairFilter *object_layer_pairs;
    PbObjectLayerFilter *query_filter;       // every layer but 5
    PhysicsBodySlot slots[PHYS_MAX_BODIES];
    uint32_t high_water;                     // one past the highest slot ever used; starts at 1
    uint32_t free_hint;                      // no slot below this is free
    uint32_t body_generations[PHYS_MAX_BODIES];   // per slot: moves on each time the slot takes a body
    double gravity[3];
    JointRecord joints[PHYS_MAX_JOINTS];
    int32_t joint_count;
    int32_t moving_joint_count;              // of kinds 1 ... 6: only these have constraints to rebuild
    int32_t joint_free_hint;                 // no joint slot below this is free (0: none known)
    int32_t assembly_ids[PHYS_MAX_BODIES];
    int32_t next_assembly_id;
    int32_t batch_depth;
    uint8_t assemblies_dirty;
    // Compounds that removed bodies left before the next apply: it splits those that
    // still hold members and destroys the others (physics_compound_left).
    uint32_t left_compounds[PHYS_MAX_BODIES];
    int32_t left_compound_count;
    PbContactListener *contact_listener;
    uint32_t step_errors;                    // the last step's PB_UPDATE_* bits (pairs or contacts left out)
    uint32_t step_errors_logged;             // bits already logged for this world: each once
    uint32_t moving_ids[PHYS_MAX_BODIES];    // the step's scratch list of moving bodies
    uint64_t moving_user_data[PHYS_MAX_BODIES];
    // Hull points per slot, apart from the slots so the step's passes over them stay small.
    double hull_store[PHYS_MAX_BODIES][PHYS_MAX_HULL_POINTS][3];
};

// ---- world ---------------------------------------------------------------------------
PhysicsWorld *physics_world_create(Vec3 gravity);       // null on failure (non-finite gravity, no memory)
void physics_world_destroy(PhysicsWorld *w);            // joints, bodies, system, adapters, record
void physics_world_free(PhysicsWorld *w);               // the same; ignores null
void physics_optimize_broadphase(PhysicsWorld *w);      // after loading: pending assemblies, then the broad phase
// A bounded share of that work, for loads spread over frames: passes re-insertions of
// leaves in each of the broad phase's trees (about a microsecond each).
void physics_refine_broadphase(PhysicsWorld *w, int passes);
void physics_shutdown();                                // once at exit, after every world is gone
bool physics_layers_collide(uint16_t a, uint16_t b);    // the object layer pair table

// ---- bodies --------------------------------------------------------------------------
int physics_body_create(PhysicsWorld *w, const PhysicsPartDesc *d);   // handle, 0 on failure
// The same body made already turned by degrees, as physics_set_rotation after it would
// leave it (non-finite degrees: not turned), without moving it in the broad phase twice.
int physics_body_create_turned(PhysicsWorld *w, const PhysicsPartDesc *d, Vec3 degrees);
void physics_body_destroy(PhysicsWorld *w, int body);   // with its joints; welded groups left merge at the next step, query or batch end
BodyInfo physics_body_info(PhysicsWorld *w, int body);
// The generation of the body a handle names now (never 0), 0 when none: a handle
// kept with its generation tells a later body that took the same slot from its own.
uint32_t physics_body_generation(PhysicsWorld *w, int body);
int physics_count_bodies(PhysicsWorld *w);
int physics_count_awake(PhysicsWorld *w);
PhysicsBodySlot *physics_slot(PhysicsWorld *w, int body);   // the slot in use, or null
void physics_slot_body_settings(const PhysicsBodySlot *s, int body, PbBodyCreationSettings *cs);   // all but pose, motion, shape

// ---- collision shapes (one caller-owned reference each) -------------------------------
PbShape *physics_box_shape(const double half[3], float mass, bool report);
PbShape *physics_sphere_shape(float radius, float mass, bool report);
PbShape *physics_cylinder_shape(float radius, float half_height, float mass);
PbShape *physics_hull_shape(const double *points, int count, float mass, bool report);
PbShape *physics_mesh_shape(const float *vertices, int vertex_count, const uint32_t *indices, int index_count, const double scale[3]);
PbShape *physics_slot_shape(const PhysicsBodySlot *slot, bool report = false);  // rebuild what a slot describes
void physics_shapes_forget();   // lets go of the hulls kept for reuse (physics_shutdown does)

// ---- poses, motion and state ----------------------------------------------------------
Vec3 physics_get_position(PhysicsWorld *w, int body);
void physics_get_rotation(PhysicsWorld *w, int body, Vec3 *out_degrees);
Mat4 physics_get_transform(PhysicsWorld *w, int body);
void physics_set_position(PhysicsWorld *w, int body, Vec3 p);
void physics_set_rotation(PhysicsWorld *w, int body, Vec3 degrees);
void physics_set_transform(PhysicsWorld *w, int body, const float x_axis[3], const float y_axis[3]);
Vec3 physics_get_linear_velocity(PhysicsWorld *w, int body);
Vec3 physics_get_angular_velocity(PhysicsWorld *w, int body);
void physics_set_linear_velocity(PhysicsWorld *w, int body, Vec3 v);
void physics_set_angular_velocity(PhysicsWorld *w, int body, Vec3 v);
void physics_add_impulse_at(PhysicsWorld *w, int body, Vec3 impulse, Vec3 point);
void physics_wake(PhysicsWorld *w, int body);
void physics_make_dynamic(PhysicsWorld *w, int body, float restitution);
void physics_make_static(PhysicsWorld *w, int body);
bool physics_is_dynamic(PhysicsWorld *w, int body);
float physics_get_mass(PhysicsWorld *w, int body);       // size-based estimate, 0.25 ... 250
void physics_set_collision_flags(PhysicsWorld *w, int body, uint64_t flags, uint64_t mask);
bool physics_disable_collision(PhysicsWorld *w, int body);   // -> whether it was switched off
void physics_restore_collision(PhysicsWorld *w, int body);
// Out of the world's queries until physics_restore_collision, which must come before the
// next step: the body's pairs are filed once, at the restore, as after a disable and restore.
bool physics_disable_collision_for_queries(PhysicsWorld *w, int body);   // -> whether it was switched off
void physics_keep_awake(PhysicsWorld *w, int body);
void physics_clear_spin_lock(PhysicsWorld *w, int body);
void physics_set_drag_exempt(PhysicsWorld *w, int body, int32_t value);
// Pose helpers shared by the world's files.
void physics_slot_world_pose(PhysicsWorld *w, const PhysicsBodySlot *s, Vec3 *pos, float q[4]);
void physics_slot_set_world_pose(PhysicsWorld *w, PhysicsBodySlot *s, Vec3 pos, const float q[4], bool activate);
void physics_quat_to_euler(const float q[4], Vec3 *deg);
void physics_euler_to_quat(Vec3 deg, float q[4]);
Vec3 physics_quat_rotate(const float q[4], Vec3 v);          // v turned by the unit quaternion q (x, y, z, w)

// ---- step, contacts, ray casts ----------------------------------------------------------
void physics_step(PhysicsWorld *w, float dt);
RaycastHit physics_raycast(PhysicsWorld *w, float max_distance, Vec3 origin, Vec3 direction);
// Rays cast together through one query of the binding, each answered as physics_raycast
// answers it alone (the world does not change between them).
struct PhysicsRay { Vec3 origin, direction; float max_distance; };
void physics_raycasts(PhysicsWorld *w, const PhysicsRay *rays, int n, RaycastHit *out);
int physics_joints_break_in_radius(PhysicsWorld *w, float radius, Vec3 centre);   // joints removed
Vec3 physics_joint_midpoint(PhysicsWorld *w, int joint);
int physics_body_of_user_data(PhysicsWorld *w, uint64_t user_data);   // handle of a slot in use, else 0

// ---- batches (physics_world.cpp) ------------------------------------------------------------
void physics_batch_begin(PhysicsWorld *w);
void physics_batch_end(PhysicsWorld *w);                   // the outermost end applies pending assemblies
void physics_apply_pending_assemblies(PhysicsWorld *w);    // when asked for and outside every batch

// ---- joints and welded assemblies (joints.cpp) -------------------------------------------
// Joint kinds of ConnectorDesc::kind and JointRecord::kind.
enum PhysJointKind : uint8_t {
    PHYS_JOINT_WELD = 0, PHYS_JOINT_HINGE = 1, PHYS_JOINT_BALL = 2, PHYS_JOINT_SLIDER = 3,
    PHYS_JOINT_ROD = 4, PHYS_JOINT_SPRING = 5, PHYS_JOINT_ROPE = 6, PHYS_JOINT_NO_COLLIDE = 7,
};
int physics_joint_create(PhysicsWorld *w, int a, int b, const ConnectorDesc *desc);   // id, 0 on failure; null desc: weld
void physics_joint_remove(PhysicsWorld *w, int joint);
bool physics_joint_exists(PhysicsWorld *w, int joint);
int physics_joint_find(PhysicsWorld *w, int a, int b);      // in-use joint between the two (either order), 0 none
JointRecord *physics_joint_get(PhysicsWorld *w, int joint);   // the joint's record, null once it is gone
int physics_joint_at(PhysicsWorld *w, int slot);            // id of the joint in a slot, 0 when the slot is free
int physics_body_remove_joints(PhysicsWorld *w, int body);  // number removed
void physics_joints_clear(PhysicsWorld *w);
bool physics_joined(PhysicsWorld *w, int a, int b);         // one assembly, or welded directly
bool physics_same_assembly(PhysicsWorld *w, int a, int b);  // the same handle, or merged into one compound body
uint32_t physics_assembly_of(PhysicsWorld *w, int body);    // the binding body that moves it (its own or its compound's), 0 none
uint8_t physics_is_assembly_member(PhysicsWorld *w, int body);   // part of a compound body
bool physics_has_moving_joint(PhysicsWorld *w, int body);   // a hinge, ball, slider, rod, spring or rope
// What the batch end, the step, body removal and type changes run.
void physics_assemblies_apply(PhysicsWorld *w);             // merge weld groups into compounds, split the rest
void physics_assemblies_rebuild(PhysicsWorld *w);           // assembly ids from the welds
void physics_assembly_split(PhysicsWorld *w, uint32_t body_id);   // every member of a compound its own body again
// A member of the compound is being removed: false when it must be split at once (the
// list is full); otherwise the compound stays, under the members left, till the next apply.
bool physics_compound_left(PhysicsWorld *w, uint32_t body_id);
bool physics_slot_can_merge(PhysicsWorld *w, int body);
uint32_t physics_slot_recreate_body(PhysicsWorld *w, int body, Vec3 position, const float rotation[4], Vec3 velocity,
                                    Vec3 angular_velocity);          // the slot's new binding body, 0 on failure
// A slot filled from a description with its shape built (the caller's reference) but no
// body yet, 0 when none; physics_slot_give_back frees such a slot again.
int physics_slot_take(PhysicsWorld *w, const PhysicsPartDesc *d, PbShape **shape);
void physics_slot_give_back(PhysicsWorld *w, int body);
// A weld group made at once as the one compound body the batch end would merge it into.
// physics_part_create takes a slot for a part (no body yet; at most PHYS_MAX_HULL_POINTS
// hull points kept); physics_assembly_create gives count dynamic parts at their positions
// and rotations (degrees) one compound (false when a part is not a dynamic part: nothing
// done). A part that cannot join it becomes a body of its own, or, failing that, is freed
// and its handle set to 0. The welds between them still go through physics_joint_create,
// which then finds them merged.
int physics_part_create(PhysicsWorld *w, const PhysicsPartDesc *d);
bool physics_assembly_create(PhysicsWorld *w, int *parts, const Vec3 *positions, const Vec3 *rotations, int count);
void physics_joints_rebuild_constraints(PhysicsWorld *w);   // constraints of joints whose bodies came apart
PbConstraint *physics_joint_build(PhysicsWorld *w, uint32_t id_a, uint32_t id_b, uint8_t kind, const float params[6],
                                  Vec3 pos_a, Vec3 pos_b, Vec3 anchor, Vec3 axis);   // added constraint, null none
