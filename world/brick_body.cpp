// Brick bodies: the physics body of each physical brick, shaped from its shape,
// size, mesh and collision mode. Bodies are created static; a brick becomes
// dynamic only while this client simulates it (ownership.cpp).
#include <cmath>
#include <cstring>

#include "world/brick_mesh.h"
#include "world/instance.h"
#include "world/streaming.h"

// Takes over from the primitive shape that primitive_desc_shape wrote earlier. The points are
// copied, so callers may pass arrays from their own stack; n stays within the 128 points of the
// largest collision mode.
static void set_hull(PhysicsPartDesc *d, const double (*pts)[3], int n)
{
    d->shape_kind = PHYS_HULL;
    for (int i = 0; i < n; i++)
        for (int k = 0; k < 3; k++) d->hull_points[i][k] = pts[i][k];
    d->hull_point_count = n;
}

// Squared distance, so thresholds compared with it are squared too: 1e-8 here means 0.0001 units
// apart.
static double dist2(const double *a, const double *b)
{
    double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}

static void vertex_scaled(double out[3], const float *pos, int64_t i, const double scale[3])
{
    for (int k = 0; k < 3; k++) out[k] = pos[i * 3 + k] * scale[k];
}

// The bits of c choose the side per axis: c = 5 (binary 101) gives high x, low y, high z.
static int box_corners(double out[][3], const double lo[3], const double hi[3])
{
    for (int c = 0; c < 8; c++) {
        out[c][0] = (c & 1) ? hi[0] : lo[0];
        out[c][1] = (c & 2) ? hi[1] : lo[1];
        out[c][2] = (c & 4) ? hi[2] : lo[2];
    }
    return 8;
}

// Samples at most limit hull points from a mesh's vertices scaled by the brick's size:
// the bounding box corners for 8, else the axis extremes plus farthest-point sampling.
int brick_hull_sample(double out[][3], int limit, const float *pos, int64_t n, const double scale[3])
{
    // Needs n of at least 1, since vertex 0 is read in any case, and room in out for 8 points even
    // when limit is smaller. The inverted start bounds make the first vertex set both ends of each
    // axis.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    int64_t ext[6] = {0, 0, 0, 0, 0, 0};  // largest x, smallest x, largest y, smallest y, largest z, smallest z
    double v[3];
    for (int64_t i = 0; i < n; i++) {
        vertex_scaled(v, pos, i, scale);
        for (int k = 0; k < 3; k++) {
            if (v[k] > hi[k]) { hi[k] = v[k]; ext[2 * k] = i; }
            if (v[k] < lo[k]) { lo[k] = v[k]; ext[2 * k + 1] = i; }
        }
    }
    if (limit <= 8) return box_corners(out, lo, hi);
    int count = 0;
    // One vertex is often the extreme of several axes, so near duplicates are skipped; this leaves
    // one to six seed points.
    for (int r = 0; r < 6; r++) {
        vertex_scaled(v, pos, ext[r], scale);
        bool near = false;
        for (int j = 0; j < count; j++) near = near || dist2(v, out[j]) < 1e-8;
        if (!near) { memcpy(out[count], v, sizeof v); count++; }
    }
    // Three points or fewer span no volume, so a degenerate mesh gets its bounding box instead.
    if (count <= 3) return box_corners(out, lo, hi);
    // Caps the work on big meshes: below 4096 vertices each one is a candidate, while 5000
    // vertices give stride 2 and 2500 candidates.
    int64_t stride = n / 2048 > 1 ? n / 2048 : 1;
    int64_t samples = (n + stride - 1) / stride;
    // best[s] holds the squared distance from candidate s to its nearest chosen point; the
    // candidate with the largest value is taken next.
    double *best = new double[(size_t)samples];
    for (int64_t s = 0; s < samples; s++) {
        vertex_scaled(v, pos, s * stride, scale);
        double m = 1e300;
        for (int j = 0; j < count; j++) m = fmin(m, dist2(v, out[j]));
        best[s] = m;
    }
    while (count < limit) {
        int64_t pick = -1;
        double far = -1;
        for (int64_t s = 0; s < samples; s++)
            if (best[s] > far) { far = best[s]; pick = s; }
        // Every candidate already coincides with a chosen point, so the hull ends with fewer
        // points than limit.
        if (pick < 0 || far < 1e-8) break;
        vertex_scaled(out[count], pos, pick * stride, scale);
        // Only the point just added can shorten a distance, so one comparison per candidate keeps
        // best current.
        for (int64_t s = 0; s < samples; s++) {
            vertex_scaled(v, pos, s * stride, scale);
            best[s] = fmin(best[s], dist2(v, out[count]));
        }
        count++;
    }
    delete[] best;
    return count;
}

// Writes the plain primitive first and then replaces it where something better is available, so
// each early return leaves a usable shape in d.
void brick_physics_desc(PhysicsPartDesc *d, int32_t index, float hx, float hy, float hz)
{
    const Brick *b = brick_get(index);
    primitive_desc_shape(d, b ? b->shape : 0, hx, hy, hz);
    if (!b) return;
    double corners[8][3];
    if (b->accessory || b->tool) {
        const WorldCallbacks *calls = world_callbacks();
        if (calls->model_corners && calls->model_corners(index, corners)) set_hull(d, corners, 8);
        return;
    }
    if (!b->mesh_id) return;
    // Without a loaded mesh the brick collides as its primitive, whatever its collision mode says.
    const GpuMesh *m = brick_mesh_get(b->mesh_id);
    if (!m) return;
    // Twice the half extents is the full size: on a brick 4 wide, hx is 2 and a vertex at x 0.5
    // lands at 2, the brick's face.
    const double scale[3] = {2.0 * hx, 2.0 * hy, 2.0 * hz};
    int limit = 0;
    switch (b->collision_mode) {
    case 1:
        d->shape_kind = PHYS_SPHERE;
        // The longest half extent wins: 1, 3, 2 gives radius 3, so the sphere reaches past the
        // shorter sides.
        d->radius = fmaxf(hx, fmaxf(hy, hz));
        return;
    case 2: limit = 8; break;
    case 3: limit = 32; break;
    case 4: limit = 128; break;
    default: return;
    }
    // Exact triangles are used only for anchored bricks in mode 4; a loose one goes on to a hull
    // of up to 128 points. The description borrows the mesh's arrays, so it must be used while
    // that mesh is alive.
    if (limit == 128 && b->anchored && m->cpu_index_count >= 3 && m->cpu_positions && m->cpu_indices) {
        d->shape_kind = PHYS_MESH;
        d->mesh_vertices = m->cpu_positions;
        d->mesh_vertex_count = (int32_t)m->cpu_vertex_count;
        d->mesh_indices = m->cpu_indices;
        d->mesh_index_count = (int32_t)m->cpu_index_count;
        for (int k = 0; k < 3; k++) d->mesh_scale[k] = scale[k];
        return;
    }
    if (!m->cpu_positions || m->cpu_vertex_count < 1) return;
    double pts[128][3];
    int n = brick_hull_sample(pts, limit, m->cpu_positions, m->cpu_vertex_count, scale);
    set_hull(d, pts, n);
}

bool brick_body_describe(int32_t a, PhysicsPartDesc *d)
{
    Brick *b = brick_get(a);
    SceneEntity *e = b ? world_entity(b->entity) : nullptr;
    if (!e) return false;
    float hx = b->size[0] * 0.5f, hy = b->size[1] * 0.5f, hz = b->size[2] * 0.5f;
    // Written as a negated test so that a NaN size is refused along with sides under 0.02.
    if (!(hx >= 0.01f && hy >= 0.01f && hz >= 0.01f)) return false;
    memset(d, 0, sizeof *d);
    for (int k = 0; k < 3; k++) d->position[k] = e->position[k];
    if (b->anchored) {
        d->restitution = 0.3f;
        d->friction = 1.0f;
    } else {
        // Mass is the volume held between 1 and 250: 2 x 2 x 2 weighs 8, 10 x 10 x 10 weighs 250.
        d->mass = fminf(fmaxf(b->size[0] * b->size[1] * b->size[2], 1.0f), 250.0f);
        d->friction = 0.8f;
        d->restitution = 0.0f;
    }
    d->motion_kind = PHYS_STATIC;
    brick_physics_desc(d, a, hx, hy, hz);
    return true;
}

void brick_body_create(int32_t a)
{
    WorldContext *w = world_ctx();
    Brick *b = brick_get(a);
    SceneEntity *e = b ? world_entity(b->entity) : nullptr;
    if (!e) return;
    // Calling again is harmless: an existing body is kept as it is and only the flag is brought
    // into line.
    if (e->body) { b->has_body = 1; return; }
    PhysicsPartDesc d;
    if (!brick_body_describe(a, &d)) return;
    int32_t body = physics_body_create(w->physics, &d);
    // A hull or mesh the physics refuses is tried once more as a box, with the point and mesh data
    // cleared, so the brick still collides.
    if (!body && (d.shape_kind == PHYS_HULL || d.shape_kind == PHYS_MESH)) {
        d.shape_kind = PHYS_BOX;
        d.hull_point_count = 0;
        d.mesh_vertices = nullptr; d.mesh_vertex_count = 0;
        d.mesh_indices = nullptr; d.mesh_index_count = 0;
        body = physics_body_create(w->physics, &d);
    }
    e->body = body;
    if (body) {
        if (e->rotation[0] != 0 || e->rotation[1] != 0 || e->rotation[2] != 0)
            physics_set_rotation(w->physics, body, {e->rotation[0], e->rotation[1], e->rotation[2]});
        if (!b->anchored) {
            // The loose brick table keeps its own copy of the body handle, which must match the
            // entity's; drop_body clears both.
            int32_t l = loose_brick_find(b->entity);
            if (l >= 0) w->store->loose[l].body = body;
        }
        // A welded brick stays static here even when simulated by this client.
        if (b->simulated_here && !brick_is_welded(a)) physics_make_dynamic(w->physics, body, 0.0f);
        if (b->accessory || b->tool) physics_set_drag_exempt(w->physics, body, 1);
    }
    b->has_body = body != 0;
}

// Returns 0 also when the entity already has a body, so a nonzero result means this call created
// it.
int32_t entity_shape_body_create(int32_t entity, int32_t shape)
{
    WorldContext *w = world_ctx();
    SceneEntity *e = world_entity(entity);
    if (!e || e->body || !w->physics) return 0;
    float hx = (float)e->size[0] * 0.5f, hy = (float)e->size[1] * 0.5f, hz = (float)e->size[2] * 0.5f;
    if (!(hx >= 0.01f && hy >= 0.01f && hz >= 0.01f)) return 0;
    e->body = primitive_static_body(e, shape, hx, hy, hz, 0.8f, 0.0f);
    return e->body;
}

// Does not reshape a body that exists, because creation stops at it; a changed shape or size needs
// brick_physics_rebuild.
void brick_physics_refresh(int32_t a)
{
    Brick *b = brick_get(a);
    if (!b) return;
    if (b->physical) brick_body_create(a);
    else b->has_body = 0;
}

// Clears the handle in the entity and the loose table together with the brick's flag, so none of
// them names a destroyed body. Both pointers must be non-null.
static void drop_body(Brick *b, SceneEntity *e)
{
    WorldContext *w = world_ctx();
    if (e->body && w->physics) physics_body_destroy(w->physics, e->body);
    e->body = 0;
    int32_t l = loose_brick_find(b->entity);
    if (l >= 0) w->store->loose[l].body = 0;
    b->has_body = 0;
    world_stream_bodies_changed();
}

// Does nothing for a brick without a body, as a later creation reads the current shape anyway.
// Otherwise the order matters: velocities are read before the old body goes, and joints return
// only once the new one is in place.
void brick_physics_rebuild(int32_t a)
{
    WorldContext *w = world_ctx();
    Brick *b = brick_get(a);
    SceneEntity *e = b ? world_entity(b->entity) : nullptr;
    if (!e || !e->body) return;
    bool here = w->physics && b->simulated_here;
    Vec3 lin = {0, 0, 0}, ang = {0, 0, 0};
    if (here) {
        lin = physics_get_linear_velocity(w->physics, e->body);
        ang = physics_get_angular_velocity(w->physics, e->body);
    }
    // the old body's joints would go with it, unseen by the connectors: they are taken
    // down first and made again on the new body, so a rebuild breaks no hinge
    bool joined = here && connectors_unjoin(b->object_id) > 0;
    drop_body(b, e);
    if (b->physical) brick_body_create(a);
    // The replacement starts without the old motion, so it is made dynamic, given the saved
    // velocities and woken.
    if (here && e->body) {
        physics_make_dynamic(w->physics, e->body, 0.0f);
        physics_set_linear_velocity(w->physics, e->body, lin);
        physics_set_angular_velocity(w->physics, e->body, ang);
        physics_wake(w->physics, e->body);
        if (b->accessory || b->tool) physics_set_drag_exempt(w->physics, e->body, 1);
    }
    if (joined) connectors_rejoin(b->object_id);
}

// May leave the body in place without reporting it, so a caller that needs to know must check the
// brick afterwards.
void world_remove_brick_physics(int32_t a)
{
    WorldContext *w = world_ctx();
    Brick *b = brick_get(a);
    if (!b) return;
    if (weld_group_holds_anchor(a) || b->simulated_here) return;   // their change tells the upkeep to look again
    SceneEntity *e = world_entity(b->entity);
    if (e && e->body && e->body == w->host.ground_body) {
        world_stream_bodies_changed();   // stood on: the upkeep tries again until the character steps off
        return;
    }
    if (e) drop_body(b, e);
    else b->has_body = 0;
}

// Returns 1 only when collision was really switched off, which tells the caller whether there is
// something to restore.
int32_t world_body_disable_collision(int32_t body)
{
    WorldContext *w = world_ctx();
    if (!body || !w->physics) return 0;
    physics_disable_collision(w->physics, body);
    return 1;
}

void world_body_restore_collision(int32_t body)
{
    WorldContext *w = world_ctx();
    if (body && w->physics) physics_restore_collision(w->physics, body);
}
