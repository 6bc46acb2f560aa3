// Ragdolls of dead players: six independent part bodies (a sphere for the head, boxes
// for the rest) and a convex hull per accessory piece, each with the offset that maps
// its model space to its body, so drawing can follow the bodies. Parts and pieces sit
// on their own collision layers, kept apart from each other and from characters.
#include "avatar/ragdoll.h"

#include "physics/physics.h"
#include "platform/log.h"
#include "world/instance.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// The local player's ragdoll and the remote players'.
static struct {
    Ragdoll local;
    Ragdoll remote[AVATAR_REMOTE_MAX];
} g_ragdolls;

// Body description for one part. A box gets k_box_margin on top of size; a sphere uses its radius
// as it is.
struct RagdollPartShape {
    uint8_t sphere;
    double size[3];        // sphere: radius in [0]; box: half extents in the part's axes
    float mass, restitution, friction;
};

// Indexed by the part number that also goes to avatar_part_matrix and avatar_part_centre, so the
// row order must follow the part order.
static const RagdollPartShape k_part_shapes[AVATAR_PARTS] = {
    {1, {0.625, 0, 0}, 1.0f, 0.55f, 0.4f},       // Head
    {0, {0.5, 1.0, 0.25}, 2.0f, 0.3f, 0.8f},     // Torso
    {0, {0.25, 1.0, 0.25}, 2.0f, 0.3f, 0.8f},    // Right Arm
    {0, {0.25, 1.0, 0.25}, 2.0f, 0.3f, 0.8f},    // Left Arm
    {0, {0.25, 1.0, 0.25}, 2.0f, 0.3f, 0.8f},    // Right Leg
    {0, {0.25, 1.0, 0.25}, 2.0f, 0.3f, 0.8f},    // Left Leg
};
// An arm's 0.25 half width becomes 0.29 in the physics body.
constexpr double k_box_margin = 0.04;            // added to every box half extent
constexpr double k_head_lift = 0.6;              // the head sphere sits this far above the part centre
constexpr float k_piece_mass = 0.3f, k_piece_restitution = 0.5f, k_piece_friction = 0.35f;

Ragdoll *ragdoll_local() { return &g_ragdolls.local; }
// A slot out of range gives null, which start, update and destroy all accept and ignore.
Ragdoll *ragdoll_remote(int slot) { return slot >= 0 && slot < AVATAR_REMOTE_MAX ? &g_ragdolls.remote[slot] : nullptr; }

// Builds a pure rotation from two axes that may be scaled or not quite perpendicular. x keeps its
// direction, z is made perpendicular to both, and y is rebuilt from z and x. The axes go into the
// matrix as columns. The two inputs must not be parallel, or their cross product is zero and gives
// no direction.
Mat4 mat4_from_axes(Vec3 x_axis, Vec3 approx_y)
{
    Vec3 x = vec3_normalize(x_axis);
    Vec3 z = vec3_normalize(vec3_cross(x, vec3_normalize(approx_y)));
    Vec3 y = vec3_normalize(vec3_cross(z, x));
    Mat4 r = mat4_identity();
    const Vec3 cols[3] = {x, y, z};
    for (int c = 0; c < 3; c++) {
        r.m[c * 4 + 0] = (float)cols[c].x;
        r.m[c * 4 + 1] = (float)cols[c].y;
        r.m[c * 4 + 2] = (float)cols[c].z;
    }
    return r;
}

static Vec3 column(const Mat4 &m, int c) { return {m.m[c * 4], m.m[c * 4 + 1], m.m[c * 4 + 2]}; }

static Vec3 transform_point(const Mat4 &m, double x, double y, double z)
{
    Vec4d v = mat4_mul_vec4(m, x, y, z, 1.0);
    return {v.x, v.y, v.z};
}

// The rotation of a body's frame given as its matrix: x and y axes for the physics world.
static void apply_frame(PhysicsWorld *w, int body, const Mat4 &r)
{
    float xa[3] = {r.m[0], r.m[1], r.m[2]}, ya[3] = {r.m[4], r.m[5], r.m[6]};
    physics_set_transform(w, body, xa, ya);
}

// Solves body * offset = part for the starting pose, where body is the translation times the
// frame. Multiplying a body's later matrix by this offset then gives the part's matrix. Anything
// in the part matrix beyond the body's rotation and position, such as scale, is kept in the
// offset.
static Mat4 body_offset(Vec3 body_position, const Mat4 &frame, const Mat4 &part)
{
    return mat4_multiply(mat4_inverse(mat4_multiply(mat4_translation(body_position), frame)), part);
}

// Gives the body the player's velocity and a random spin. Each spin axis is a whole number from
// -spread to spread - 1, times scale: 40 and 0.08 give -3.2 to 3.12, while 100 and 0.12 give -12
// to 11.88.
static void set_motion(PhysicsWorld *w, int body, const double velocity[3], int spread, double scale)
{
    physics_set_linear_velocity(w, body, {velocity[0], velocity[1], velocity[2]});
    double ax = (rand() % (2 * spread) - spread) * scale;
    double ay = (rand() % (2 * spread) - spread) * scale;
    double az = (rand() % (2 * spread) - spread) * scale;
    physics_set_angular_velocity(w, body, {ax, ay, az});
}

static void make_loose(PhysicsWorld *w, int body, uint64_t flags)
{
    physics_keep_awake(w, body);
    physics_clear_spin_lock(w, body);
    // The negated value has every bit set from the flag upwards: 2 gives all bits except the
    // lowest, 4 all except the lowest two.
    physics_set_collision_flags(w, body, flags, (uint64_t)-(int64_t)flags);
}

// Poses the part with the avatar's own matrix, then puts a body at its centre. The offset is
// stored even without a physics world or when the body cannot be made; part_bodies then stays 0,
// which means no body.
static void start_part(Ragdoll *rd, PhysicsWorld *w, int j, const AvatarModel *model, double yaw, const double p[3],
                       const double v[3])
{
    Mat4 m;
    avatar_part_matrix(&m, model, j, yaw, 0.5, p[0], p[1], p[2]);
    Vec3 rest = avatar_part_centre(j);
    Vec3 c = transform_point(m, rest.x, rest.y, rest.z);
    const RagdollPartShape &shape = k_part_shapes[j];
    PhysicsPartDesc d;
    std::memset(&d, 0, sizeof d);
    d.motion_kind = PHYS_DYNAMIC;
    d.mass = shape.mass;
    d.restitution = shape.restitution;
    d.friction = shape.friction;
    Mat4 frame;
    if (shape.sphere) {
        // Raised before the offset is computed, so the offset takes the lift back out and the
        // drawn head does not move.
        c.y += k_head_lift;
        d.shape_kind = PHYS_SPHERE;
        d.radius = (float)shape.size[0];
        for (double &h : d.half_extents) h = shape.size[0];
        // The head's body is turned by yaw alone. The offset holds whatever other rotation the
        // part matrix has.
        frame = mat4_rotation_y((float)yaw);
    } else {
        d.shape_kind = PHYS_BOX;
        for (int a = 0; a < 3; a++) d.half_extents[a] = shape.size[a] + k_box_margin;
        // Boxes follow the posed part's axes, so a limb starts at its current angle.
        frame = mat4_from_axes(column(m, 0), column(m, 1));
    }
    rd->part_offsets[j] = body_offset(c, frame, m);
    if (!w) return;
    d.position[0] = c.x, d.position[1] = c.y, d.position[2] = c.z;
    int body = physics_body_create(w, &d);
    rd->part_bodies[j] = body;
    if (!body) return;
    // Both branches must give the body the same rotation as frame, or the stored offset would not
    // match it.
    if (shape.sphere) physics_set_rotation(w, body, {0, yaw, 0});
    else apply_frame(w, body, frame);
    make_loose(w, body, 2);
    set_motion(w, body, v, 40, 0.08);
}

// Bounds of a slot's geometry: its CPU mesh, else the box the GPU mesh kept. False when empty.
static bool slot_bounds(const AttachmentSlot *s, double lo[3], double hi[3])
{
    float l[3], h[3];
    if (s->mesh.vertex_count && s->mesh.positions) {
        mesh_bounds(&s->mesh, l, h);
    } else {
        for (int a = 0; a < 3; a++) l[a] = s->gpu.min[a], h[a] = s->gpu.max[a];
    }
    for (int a = 0; a < 3; a++) {
        if (!std::isfinite(l[a]) || !std::isfinite(h[a]) || l[a] > h[a]) return false;
        lo[a] = l[a], hi[a] = h[a];
    }
    return true;
}

// Hull points of a piece in its body's frame: every n/64-th vertex from the first (every
// vertex below 64), at most 64, and the last vertex when it was not taken; with fewer than
// three points the corners of the bounds instead.
static int piece_hull(const AttachmentSlot *s, const Mat4 &offset, const double lo[3], const double hi[3],
                      double out[][3])
{
    uint64_t n = s->mesh.positions ? s->mesh.vertex_count : 0;
    // 640 vertices give a stride of 10, so vertices 0, 10 and so on up to 630 are taken.
    uint64_t stride = n < (uint64_t)RAGDOLL_HULL_POINTS ? 1 : n / RAGDOLL_HULL_POINTS;
    int count = 0;
    uint64_t last = 0;
    for (uint64_t i = 0; i < n && count < RAGDOLL_HULL_POINTS; i += stride, count++) {
        const float *v = &s->mesh.positions[i * 3];
        Vec3 q = transform_point(offset, v[0], v[1], v[2]);
        out[count][0] = q.x, out[count][1] = q.y, out[count][2] = q.z;
        last = i;
    }
    if (count < RAGDOLL_HULL_POINTS && n > 1 && last != n - 1) {
        const float *v = &s->mesh.positions[(n - 1) * 3];
        Vec3 q = transform_point(offset, v[0], v[1], v[2]);
        out[count][0] = q.x, out[count][1] = q.y, out[count][2] = q.z;
        count++;
    }
    // The corners below overwrite any points already written, starting from index 0.
    if (count >= 3) return count;
    for (int k = 0; k < 8; k++) {
        // The bits of k choose low or high for x, y and z: k = 5 is high x, low y, high z.
        Vec3 q = transform_point(offset, k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1], k & 4 ? hi[2] : lo[2]);
        out[k][0] = q.x, out[k][1] = q.y, out[k][2] = q.z;
    }
    return 8;
}

// Makes the body for slot k of accessory a, posed by the matrix of the part it is attached to.
// Needs a physics world. When the bounds are unusable or the body cannot be made, the piece's
// entries stay cleared and the rest of the ragdoll is not affected.
static void start_piece(Ragdoll *rd, PhysicsWorld *w, int a, int k, const AttachmentSlot *s, const AvatarModel *model,
                        double yaw, const double p[3], const double v[3])
{
    double lo[3], hi[3];
    if (!slot_bounds(s, lo, hi)) return;
    Mat4 m;
    avatar_part_matrix(&m, model, s->part, yaw, 0.5, p[0], p[1], p[2]);
    double centre[3] = {0, 0, 0};
    uint64_t n = s->mesh.positions ? s->mesh.vertex_count : 0;
    for (uint64_t i = 0; i < n; i++)
        for (int c = 0; c < 3; c++) centre[c] += s->mesh.positions[i * 3 + c];
    // The body sits at the mean of the vertices, or at the middle of the bounds when the mesh has
    // no CPU positions.
    for (int c = 0; c < 3; c++) centre[c] = n ? centre[c] / (double)n : (lo[c] + hi[c]) * 0.5;
    Vec3 c = transform_point(m, centre[0], centre[1], centre[2]);
    Mat4 frame = mat4_from_axes(column(m, 0), column(m, 1));
    Mat4 offset = body_offset(c, frame, m);
    PhysicsPartDesc d;
    std::memset(&d, 0, sizeof d);
    d.motion_kind = PHYS_DYNAMIC;
    d.shape_kind = PHYS_HULL;
    d.position[0] = c.x, d.position[1] = c.y, d.position[2] = c.z;
    // The points are relative to the body, so the offset must come from the same centre and frame
    // that the body is given.
    d.hull_point_count = piece_hull(s, offset, lo, hi, d.hull_points);
    // Takes the largest distance from the body's origin on each axis; the memset above gives the
    // maximum its starting 0.
    for (int i = 0; i < d.hull_point_count; i++)
        for (int ax = 0; ax < 3; ax++) d.half_extents[ax] = std::fmax(d.half_extents[ax], std::fabs(d.hull_points[i][ax]));
    d.mass = k_piece_mass;
    d.restitution = k_piece_restitution;
    d.friction = k_piece_friction;
    int body = physics_body_create(w, &d);
    if (!body) return;
    rd->piece_bodies[a][k] = body;
    rd->piece_offsets[a][k] = offset;
    apply_frame(w, body, frame);
    make_loose(w, body, 4);
    set_motion(w, body, v, 100, 0.12);
}

// Turns the pose at this moment into loose bodies. A ragdoll that is already active is left alone,
// so it must be destroyed before it can start again. A null position or velocity counts as zero; a
// non-finite input is refused before rd is changed.
void avatar_ragdoll_start(Ragdoll *rd, const AvatarModel *model, const AttachmentModel accessories[AVATAR_ACCESSORIES],
                          double yaw, const double position[3], const double velocity[3])
{
    if (!rd || rd->active) return;
    static const double zero[3] = {0, 0, 0};
    const double *p = position ? position : zero, *v = velocity ? velocity : zero;
    bool finite = std::isfinite(yaw);
    for (int a = 0; a < 3; a++) finite = finite && std::isfinite(p[a]) && std::isfinite(v[a]);
    if (!finite) {
        log_error("[Ragdoll] start: position, velocity or yaw is not a number\n");
        return;
    }
    *rd = Ragdoll{};
    // Active even without a physics world: the lifetime still runs and the part offsets are set,
    // but there are no bodies.
    rd->active = 1;
    rd->lifetime = RAGDOLL_LIFETIME;
    PhysicsWorld *w = world_ctx()->physics;
    for (int j = 0; j < AVATAR_PARTS; j++) start_part(rd, w, j, model, yaw, p, v);
    if (!w || !accessories) return;
    for (int a = 0; a < AVATAR_ACCESSORIES; a++) {
        if (!accessories[a].loaded) continue;
        for (int k = 0; k < ATTACHMENT_SLOTS; k++) {
            const AttachmentSlot *s = &accessories[a].slots[k];
            if (s->uploaded && s->part >= 0 && s->part < AVATAR_PARTS) start_piece(rd, w, a, k, s, model, yaw, p, v);
        }
    }
}

// Called with the time step while the ragdoll lives. It ends when its lifetime runs out, or at
// once when keep is false.
void ragdoll_update(Ragdoll *rd, bool keep, float dt)
{
    if (!rd || !rd->active) return;
    rd->lifetime -= dt;
    // Written as a negated test so that a NaN lifetime also ends the ragdoll.
    if (!(rd->lifetime > 0.0f) || !keep) {
        ragdoll_destroy(rd);
        return;
    }
    PhysicsWorld *w = world_ctx()->physics;
    if (!w) return;
    // The accessory table is one contiguous block, so both groups can be walked as flat arrays.
    int32_t *bodies[2] = {rd->part_bodies, &rd->piece_bodies[0][0]};
    int counts[2] = {AVATAR_PARTS, AVATAR_ACCESSORIES * ATTACHMENT_SLOTS};
    for (int g = 0; g < 2; g++)
        for (int i = 0; i < counts[g]; i++) {
            if (!bodies[g][i]) continue;
            Vec3 vel = physics_get_linear_velocity(w, bodies[g][i]);
            // Adds to the downward speed in proportion to dt, so the extra fall does not depend on
            // the frame rate.
            vel.y -= RAGDOLL_EXTRA_FALL * dt;
            physics_set_linear_velocity(w, bodies[g][i], vel);
        }
}

// Destroys the bodies and then clears the whole ragdoll, so a second call finds no handles and
// does nothing. It does not check active, so an idle ragdoll can be passed too.
void ragdoll_destroy(Ragdoll *rd)
{
    if (!rd) return;
    PhysicsWorld *w = world_ctx()->physics;
    for (int32_t b : rd->part_bodies)
        if (b) physics_body_destroy(w, b);
    for (auto &row : rd->piece_bodies)
        for (int32_t b : row)
            if (b) physics_body_destroy(w, b);
    *rd = Ragdoll{};
}

// Body handles belong to the world that made them, so call this while that physics world still
// exists.
void ragdoll_destroy_all()
{
    ragdoll_destroy(&g_ragdolls.local);
    for (Ragdoll &r : g_ragdolls.remote) ragdoll_destroy(&r);
}
