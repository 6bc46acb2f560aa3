// The physics world record: its system and layer rules, the 8191 body slots, and the
// creation and removal of bodies. Everything from outside is checked here before it can
// reach the simulation: non-finite sizes and positions are refused, huge ones clamped.
#include "physics/physics.h"
#include "physics/pbind.h"
#include "platform/log.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Whether the physics binding is set up for the process.
static struct {
    bool set_up;   // the binding's process-wide set-up ran
} g_physics_world;

// ---- layers -----------------------------------------------------------------------------
static const bool k_layer_pairs[PHYS_LAYER_COUNT][PHYS_LAYER_COUNT] = {
    /*        0      1      2      3      4      5 */
    /* 0 */ {false, true,  true,  true,  true,  false},
    /* 1 */ {true,  true,  false, true,  true,  false},
    /* 2 */ {true,  false, true,  false, false, false},
    /* 3 */ {true,  true,  false, true,  false, false},
    /* 4 */ {true,  true,  false, false, true,  false},
    /* 5 */ {false, false, false, false, false, false},
};

bool physics_layers_collide(uint16_t a, uint16_t b) {
    return a < PHYS_LAYER_COUNT && b < PHYS_LAYER_COUNT && k_layer_pairs[a][b];
}
static uint32_t bp_count(void *) { return 2; }
static uint8_t bp_map(void *, uint16_t layer) { return layer == PHYS_LAYER_STATIC || layer == PHYS_LAYER_DISABLED ? 0 : 1; }
static bool ovb_filter(void *, uint16_t layer, uint8_t bp) {
    if (layer == PHYS_LAYER_DISABLED) return false;
    if (layer == PHYS_LAYER_STATIC) return bp == 1;
    return true;
}
static bool pair_filter(void *, uint16_t a, uint16_t b) { return physics_layers_collide(a, b); }
static bool query_filter(void *, uint16_t layer) { return layer != PHYS_LAYER_DISABLED; }

// Contact call-backs live with the step.
PbValidateResult physics_on_contact_validate(void *user, const PbBody *b1, const PbBody *b2, PbVec3 base, const PbContactResult *r);
void physics_on_contact_added(void *user, const PbBody *b1, const PbBody *b2, const PbContactManifold *m, PbContactSettings *s);

static bool finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
static double clampd(double v, double lim) { return v > lim ? lim : v < -lim ? -lim : v; }

// A new world's record (its slots and their hull stores, some 25 MB) is zero pages the
// system has not handed over yet: each body's first write into its slot would take a
// page fault, and the first mapping of its page, in the middle of a frame. One write a
// page here takes them all once, when the world is made; asking the kernel to populate
// the range instead was measured to leave most of that first-touch cost in the frame.
static void world_pages_take(PhysicsWorld *w) {
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) page = 4096;
    volatile char *bytes = (volatile char *)w;
    for (size_t at = 0; at < sizeof(PhysicsWorld); at += (size_t)page) bytes[at] = 0;
}

double physics_clamp_coord(double v) { return std::isfinite(v) ? clampd(v, PHYS_MAX_COORD) : 0.0; }
double physics_clamp_extent(double v) { return !std::isfinite(v) || v < 0.0 ? 0.0 : v > PHYS_MAX_SIZE ? PHYS_MAX_SIZE : v; }
double physics_clamp_speed(double v) { return std::isfinite(v) ? clampd(v, PHYS_MAX_SPEED) : 0.0; }

PhysicsWorld *physics_world_create(Vec3 gravity) {
    if (!std::isfinite(gravity.x) || !std::isfinite(gravity.y) || !std::isfinite(gravity.z)) {
        log_error("[Physics] world: gravity is not finite\n");
        return nullptr;
    }
    if (!g_physics_world.set_up) {
        pbind_register_default_allocator();
        pbind_factory_create();
        pbind_register_types();
        g_physics_world.set_up = true;
    }
    PhysicsWorld *w = (PhysicsWorld *)calloc(1, sizeof(PhysicsWorld));
    if (!w) return nullptr;
    world_pages_take(w);
    w->broad_phase_layers = pbind_broad_phase_layer_interface_create(w, bp_count, bp_map);
    w->object_vs_broad_phase = pbind_object_vs_broad_phase_layer_filter_create(w, ovb_filter);
    w->object_layer_pairs = pbind_object_layer_pair_filter_create(w, pair_filter);
    w->query_filter = pbind_object_layer_filter_create(w, query_filter);
    w->system = pbind_physics_system_create();
    pbind_physics_system_init(w->system, PHYS_MAX_BODIES, 0, PHYS_MAX_BODIES, PHYS_MAX_BODIES, w->broad_phase_layers,
                              w->object_vs_broad_phase, w->object_layer_pairs);
    pbind_physics_system_set_gravity(w->system, PbVec3{(float)gravity.x, (float)gravity.y, (float)gravity.z, 0});
    w->gravity[0] = gravity.x;
    w->gravity[1] = gravity.y;
    w->gravity[2] = gravity.z;
    w->body_interface = pbind_physics_system_get_body_interface(w->system);
    w->high_water = 1;
    PbPhysicsSettings st;
    pbind_physics_system_get_physics_settings(w->system, &st);
    st.num_velocity_steps = 4;
    st.num_position_steps = 1;
    st.min_velocity_for_restitution = 2.0f;
    st.time_before_sleep = 0.2f;
    st.point_velocity_sleep_threshold = 0.05f;
    st.deterministic_simulation = false;
    st.use_large_island_splitter = false;
    pbind_physics_system_set_physics_settings(w->system, &st);
    w->contact_listener = pbind_contact_listener_create(w, PbContactCallbacks{physics_on_contact_validate, physics_on_contact_added, nullptr, nullptr});
    pbind_physics_system_set_contact_listener(w->system, w->contact_listener);
    return w;
}

void physics_world_destroy(PhysicsWorld *w) {
    if (!w) return;
    physics_joints_clear(w);
    for (int h = 1; h < PHYS_MAX_BODIES; h++)
        if (w->slots[h].in_use) physics_body_destroy(w, h);
    pbind_physics_system_set_contact_listener(w->system, nullptr);
    pbind_physics_system_destroy(w->system);
    pbind_contact_listener_destroy(w->contact_listener);
    pbind_broad_phase_layer_interface_destroy(w->broad_phase_layers);
    pbind_object_vs_broad_phase_layer_filter_destroy(w->object_vs_broad_phase);
    pbind_object_layer_pair_filter_destroy(w->object_layer_pairs);
    pbind_object_layer_filter_destroy(w->query_filter);
    free(w);
}

void physics_world_free(PhysicsWorld *w) { physics_world_destroy(w); }

void physics_shutdown() {
    if (!g_physics_world.set_up) return;
    physics_shapes_forget();
    pbind_unregister_types();
    pbind_factory_destroy();
    g_physics_world.set_up = false;
}

void physics_optimize_broadphase(PhysicsWorld *w) {
    if (!w) return;
    physics_apply_pending_assemblies(w);
    pbind_physics_system_optimize_broad_phase(w->system);
}

void physics_refine_broadphase(PhysicsWorld *w, int passes) {
    if (w) pbind_physics_system_refine_broad_phase(w->system, passes);
}

// Batches defer the assembly rebuild that welds and joint changes ask for to the end of
// the outermost batch, so a load of many welds merges the assemblies once.
void physics_batch_begin(PhysicsWorld *w) {
    if (w) w->batch_depth++;
}
void physics_batch_end(PhysicsWorld *w) {
    if (!w) return;
    w->batch_depth = w->batch_depth - 1 > 0 ? w->batch_depth - 1 : 0;
    physics_apply_pending_assemblies(w);
}
void physics_apply_pending_assemblies(PhysicsWorld *w) {
    if (!w || !w->assemblies_dirty || w->batch_depth > 0) return;
    w->assemblies_dirty = 0;
    physics_assemblies_apply(w);
}

PhysicsBodySlot *physics_slot(PhysicsWorld *w, int body) {
    if (!w || body < 1 || body >= PHYS_MAX_BODIES || !w->slots[body].in_use) return nullptr;
    return &w->slots[body];
}

int physics_body_of_user_data(PhysicsWorld *w, uint64_t user_data) {
    if (!w || user_data < 1 || user_data >= (uint64_t)PHYS_MAX_BODIES) return 0;
    return w->slots[user_data].in_use ? (int)user_data : 0;
}

// ---- bodies -----------------------------------------------------------------------------
static uint16_t motion_layer(int32_t motion) {
    return motion == PHYS_STATIC ? PHYS_LAYER_STATIC : motion == PHYS_KINEMATIC ? PHYS_LAYER_KINEMATIC : PHYS_LAYER_DYNAMIC;
}
static PbMotionType motion_type(int32_t motion) {
    return motion == PHYS_STATIC ? PB_STATIC : motion == PHYS_KINEMATIC ? PB_KINEMATIC : PB_DYNAMIC;
}

// What every body of a slot is made with: its layer (5 while collision is off), motion,
// friction, restitution, sleeping, the world's damping and solver steps.
void physics_slot_body_settings(const PhysicsBodySlot *s, int body, PbBodyCreationSettings *cs) {
    pbind_body_creation_settings_init(cs);
    cs->mUserData = (uint64_t)body;
    cs->mObjectLayer = s->collision_disabled ? (uint16_t)PHYS_LAYER_DISABLED : s->object_layer;
    cs->mMotionType = motion_type(s->motion_kind);
    cs->mAllowDynamicOrKinematic = true;
    cs->mSensorDetectsStatic = true;
    cs->mAllowSleeping = !s->keep_awake;
    cs->mFriction = s->friction;
    cs->mRestitution = s->restitution;
    cs->mLinearDamping = 0.08f;
    cs->mAngularDamping = 0.15f;
    cs->mNumVelocityStepsOverride = 4;
    cs->mNumPositionStepsOverride = 1;
}

// The description as the simulation may see it: false when something is not a number.
static bool desc_sane(const PhysicsPartDesc *d) {
    if (!finite3(d->position) || !finite3(d->half_extents) || !std::isfinite(d->radius)) return false;
    if (d->shape_kind == PHYS_HULL && d->hull_point_count > 2) {
        int n = d->hull_point_count;
        const double *pts = d->external_hull_points ? d->external_hull_points : &d->hull_points[0][0];
        int cap = d->external_hull_points ? PHYS_MAX_DESC_HULL_POINTS : PHYS_MAX_HULL_POINTS;
        if (n > cap) n = cap;
        for (int i = 0; i < n * 3; i++)
            if (!std::isfinite(pts[i]) || fabs(pts[i]) > PHYS_MAX_SIZE) return false;
    }
    return true;
}

// A description's hull may hold more points than the slot keeps; everything else is built
// from the slot, as a later rebuild would.
static PbShape *build_desc_shape(PhysicsBodySlot *s, const PhysicsPartDesc *d) {
    if (s->shape_kind == PHYS_HULL && d->hull_point_count > 2) {
        const double *pts = d->external_hull_points ? d->external_hull_points : &d->hull_points[0][0];
        int cap = d->external_hull_points ? PHYS_MAX_DESC_HULL_POINTS : PHYS_MAX_HULL_POINTS;
        return physics_hull_shape(pts, d->hull_point_count < cap ? d->hull_point_count : cap, s->mass, true);
    }
    return physics_slot_shape(s, true);
}

// Takes a free slot and fills it from the description, with its shape built (one
// reference, the caller's); the slot has no body yet. 0 when no slot or no shape.
int physics_slot_take(PhysicsWorld *w, const PhysicsPartDesc *d, PbShape **shape_out) {
    *shape_out = nullptr;
    if (!w || !d) return 0;
    if (!desc_sane(d)) {
        log_error("[Physics] body: size or position is not a number\n");
        return 0;
    }
    int h = w->free_hint > 1 ? (int)w->free_hint : 1;
    while (h < PHYS_MAX_BODIES && w->slots[h].in_use) h++;
    w->free_hint = (uint32_t)h;
    if (h >= PHYS_MAX_BODIES) return 0;
    PhysicsBodySlot *s = &w->slots[h];
    memset(s, 0, sizeof(*s));
    if (++w->body_generations[h] == 0) w->body_generations[h] = 1;
    s->hull_points = w->hull_store[h];
    s->in_use = 1;
    s->motion_kind = d->motion_kind == PHYS_STATIC || d->motion_kind == PHYS_KINEMATIC ? d->motion_kind : PHYS_DYNAMIC;
    s->shape_kind = d->shape_kind;
    for (int i = 0; i < 3; i++) s->half_extents[i] = clampd(d->half_extents[i], PHYS_MAX_SIZE);
    s->radius = (float)clampd(d->radius, PHYS_MAX_SIZE);
    s->mass = std::isfinite(d->mass) && d->mass > 0.01f ? d->mass : 1.0f;
    s->restitution = std::isfinite(d->restitution) ? d->restitution : 0.0f;
    s->friction = std::isfinite(d->friction) && d->friction > 0 ? d->friction : 1.0f;
    s->collision_mask = ~0ull;
    s->object_layer = motion_layer(s->motion_kind);
    s->local_rotation[3] = 1.0f;
    if (d->hull_point_count > 2) {
        const double *pts = d->external_hull_points ? d->external_hull_points : &d->hull_points[0][0];
        int n = d->hull_point_count < PHYS_MAX_HULL_POINTS ? d->hull_point_count : PHYS_MAX_HULL_POINTS;
        memcpy(s->hull_points, pts, sizeof(double) * 3 * n);
        s->hull_point_count = n;
    }
    if (s->shape_kind == PHYS_MESH && d->mesh_vertices && d->mesh_indices) {
        s->mesh_vertex_count = d->mesh_vertex_count;
        s->mesh_index_count = d->mesh_index_count;
        for (int i = 0; i < 3; i++) s->mesh_scale[i] = d->mesh_scale[i];
        s->mesh_shape = physics_mesh_shape(d->mesh_vertices, d->mesh_vertex_count, d->mesh_indices, d->mesh_index_count, d->mesh_scale);
        if (!s->mesh_shape) s->shape_kind = PHYS_BOX;
    }
    PbShape *shape = build_desc_shape(s, d);
    if (!shape) {
        physics_slot_give_back(w, h);
        return 0;
    }
    if ((uint32_t)h + 1 > w->high_water) w->high_water = (uint32_t)h + 1;
    *shape_out = shape;
    return h;
}

// A slot taken and never given a body: free again.
void physics_slot_give_back(PhysicsWorld *w, int h) {
    PhysicsBodySlot *s = &w->slots[h];
    pbind_shape_release(s->mesh_shape);
    pbind_shape_release(s->part_shape);
    memset(s, 0, sizeof(*s));
    if ((uint32_t)h < w->free_hint) w->free_hint = (uint32_t)h;
}

static int body_create(PhysicsWorld *w, const PhysicsPartDesc *d, const float q[4]) {
    PbShape *shape;
    int h = physics_slot_take(w, d, &shape);
    if (!h) return 0;
    PhysicsBodySlot *s = &w->slots[h];
    PbBodyCreationSettings cs;
    physics_slot_body_settings(s, h, &cs);
    cs.mPosition = PbVec3{(float)physics_clamp_coord(d->position[0]), (float)physics_clamp_coord(d->position[1]),
                          (float)physics_clamp_coord(d->position[2]), 0};
    cs.mRotation = PbQuat{q[0], q[1], q[2], q[3]};
    cs.shape = shape;
    uint32_t id = pbind_body_interface_create_and_add_body(w->body_interface, &cs, s->motion_kind == PHYS_STATIC ? PB_DONT_ACTIVATE : PB_ACTIVATE);
    pbind_shape_release(shape);
    if (id == PB_INVALID_BODY) {
        physics_slot_give_back(w, h);
        return 0;
    }
    s->body_id = id;
    return h;
}

int physics_body_create(PhysicsWorld *w, const PhysicsPartDesc *d) {
    const float identity[4] = {0, 0, 0, 1};
    return body_create(w, d, identity);
}

int physics_body_create_turned(PhysicsWorld *w, const PhysicsPartDesc *d, Vec3 degrees) {
    float q[4] = {0, 0, 0, 1};
    if (std::isfinite(degrees.x) && std::isfinite(degrees.y) && std::isfinite(degrees.z)) {
        physics_euler_to_quat(degrees, q);
        float l = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (int c = 0; c < 4; c++) q[c] = l < 1e-8f ? (c == 3 ? 1.0f : 0.0f) : q[c] / l;
    }
    return body_create(w, d, q);
}

void physics_body_destroy(PhysicsWorld *w, int body) {
    PhysicsBodySlot *s = physics_slot(w, body);
    if (!s) return;
    // The body's welds go with it, but the groups they leave are merged again only
    // once for every removal before the next step, query or batch end: many bricks
    // removed in one frame cost one assembly pass, not one each. Its compound stays
    // for the other members until then (and goes then when none is left).
    w->batch_depth++;
    physics_body_remove_joints(w, body);
    w->batch_depth--;
    s->first_joint = 0;
    if (s->assembly_member && physics_compound_left(w, s->body_id)) s->body_id = 0;
    else if (s->assembly_member) physics_assembly_split(w, s->body_id);
    if (s->body_id) {
        // Only members of a compound share a body; a lone body is never shared.
        bool shared = false;
        for (uint32_t i = 1; s->assembly_member && i < w->high_water && !shared; i++)
            shared = (int)i != body && w->slots[i].in_use && w->slots[i].body_id == s->body_id;
        if (!shared && pbind_body_interface_is_added(w->body_interface, s->body_id)) {
            pbind_body_interface_remove_body(w->body_interface, s->body_id);
            pbind_body_interface_destroy_body(w->body_interface, s->body_id);
        }
        s->body_id = 0;
    }
    pbind_shape_release(s->mesh_shape);
    s->mesh_shape = nullptr;
    pbind_shape_release(s->part_shape);
    s->part_shape = nullptr;
    for (int i = 0; i < 3; i++) s->local_offset[i] = 0;
    s->assembly_member = s->assembly_anchor = 0;
    s->in_use = 0;
    if ((uint32_t)body < w->free_hint) w->free_hint = (uint32_t)body;
    s->local_rotation[0] = s->local_rotation[1] = s->local_rotation[2] = 0;
    s->local_rotation[3] = 1.0f;
}

BodyInfo physics_body_info(PhysicsWorld *w, int body) {
    BodyInfo info;
    memset(&info, 0, sizeof(info));
    PhysicsBodySlot *s = physics_slot(w, body);
    if (!s) return info;
    info.valid = 1;
    info.shape_kind = s->shape_kind;
    Vec3 p = physics_get_position(w, body);
    info.position[0] = p.x;
    info.position[1] = p.y;
    info.position[2] = p.z;
    for (int i = 0; i < 3; i++) info.half_extents[i] = s->half_extents[i];
    info.radius = s->radius;
    Mat4 m = physics_get_transform(w, body);
    memcpy(info.transform, m.m, sizeof(info.transform));
    return info;
}

uint32_t physics_body_generation(PhysicsWorld *w, int body) {
    return physics_slot(w, body) ? w->body_generations[body] : 0;
}

int physics_count_bodies(PhysicsWorld *w) {
    if (!w) return 0;
    int n = 0;
    for (uint32_t i = 1; i < w->high_water; i++) n += w->slots[i].in_use ? 1 : 0;
    return n;
}

int physics_count_awake(PhysicsWorld *w) {
    if (!w) return 0;
    int n = 0;
    for (uint32_t i = 1; i < w->high_water; i++)
        if (w->slots[i].in_use && w->slots[i].body_id && pbind_body_interface_is_active(w->body_interface, w->slots[i].body_id)) n++;
    return n;
}
