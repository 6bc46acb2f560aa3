// Brick ownership: which loose bricks this client simulates as dynamic bodies,
// the weld groups that decide which bricks move as one, the hand-back of local
// assemblies that grow too large, and the smoothing of replicated transforms.
// Both union-finds are over brick indices and are rebuilt, never carried across
// a removal (removal marks the weld groups dirty).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "world/world_lookups.h"
#include "world/instance.h"
#include "world/streaming.h"

// Weld groups (a union-find over brick indices with their anchoring and sizes) and
// the assembly check's scratch, with whether a check was asked for, and the frame sync's.
static struct {
    // weld groups
    int32_t parent[BRICK_MAX];
    // Like size, this means something only at a group's root, so look the root up before reading
    // either.
    uint8_t anchored[BRICK_MAX];
    int32_t size[BRICK_MAX];
    // Number of bricks the groups were built over; an index at or past it has no root until the
    // next build.
    int32_t members;
    // Starts at 1, so the first look-up builds the groups.
    uint8_t dirty;
    // assembly check
    int32_t a_parent[BRICK_MAX];
    // The tallies from here to a_volume are summed at an assembly's root and refilled by every
    // assemblies_check.
    int32_t a_count[BRICK_MAX];
    uint8_t a_local[BRICK_MAX];
    float a_min[BRICK_MAX][3], a_max[BRICK_MAX][3];
    float a_volume[BRICK_MAX];
    uint8_t check_requested;
    // the frame's sync: bodies simulated here and the binding bodies that move them,
    // sorted, so whether a loose body shares an assembly with one is a search, not a pass
    int32_t local_bodies[BRICK_MAX];
    // One entry per local body that has a mover, so an assembly with several local bodies appears
    // several times; the search does not mind.
    uint32_t local_movers[BRICK_MAX];
    int32_t local_body_count, local_mover_count;
} g_ownership = {{}, {}, {}, 0, 1, {}, {}, {}, {}, {}, {}, 0, {}, {}, 0, 0};

// Finds the root, which is its own parent, and shortens the path as it goes by pointing each
// visited index at its grandparent. With 3 under 2, 2 under 1 and 1 under 0, a search from 3
// leaves 3 directly under 1 and returns 0. The index must lie within the range the array was set
// up for.
static int32_t uf_find(int32_t *parent, int32_t i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

static void uf_unite(int32_t *parent, int32_t a, int32_t b)
{
    int32_t ra = uf_find(parent, a), rb = uf_find(parent, b);
    // The root of a goes under the root of b, so a root found earlier may stop being one after any
    // unite.
    if (ra != rb) parent[ra] = rb;
}

void weld_groups_mark_dirty() { g_ownership.dirty = 1; }
bool weld_groups_dirty() { return g_ownership.dirty != 0; }
// Only records the wish; world_physics_update or world_physics_rebuild carries it out, so many
// requests in a frame cost one check.
void assemblies_request_check() { g_ownership.check_requested = 1; }

// Unites bricks joined by active connectors of kind 0, then gathers each group's anchoring and
// size at its root. Without a store the count is 0 and the groups are left empty.
void weld_groups_build()
{
    InstanceStore *s = world_ctx()->store;
    g_ownership.dirty = 0;
    world_stream_bodies_changed();   // a body its weld group held may go now
    int32_t n = s ? (s->brick_count < BRICK_MAX ? s->brick_count : BRICK_MAX) : 0;
    g_ownership.members = n;
    for (int32_t i = 0; i < n; i++) g_ownership.parent[i] = i;
    for (int32_t c = 0; s && c < s->connector_count && c < CONNECTOR_MAX; c++) {
        const Connector &k = s->connectors[c];
        if (!k.active || k.desc.kind != 0) continue;
        int32_t a = brick_index_of(k.brick_a), b = brick_index_of(k.brick_b);
        if (a >= 0 && b >= 0 && a < n && b < n) uf_unite(g_ownership.parent, a, b);
    }
    // Anchoring and sizes are filled only after the last unite, when the roots are final; filled
    // earlier, they could sit at an index that is no longer a root.
    memset(g_ownership.anchored, 0, (size_t)n);
    for (int32_t i = 0; i < n; i++)
        if (s->bricks[i].anchored) g_ownership.anchored[uf_find(g_ownership.parent, i)] = 1;
    for (int32_t i = 0; i < n; i++)
        if (s->bricks[i].welded_to_anchored) g_ownership.anchored[uf_find(g_ownership.parent, i)] = 1;
    memset(g_ownership.size, 0, sizeof(int32_t) * (size_t)n);
    for (int32_t i = 0; i < n; i++) g_ownership.size[uf_find(g_ownership.parent, i)]++;
}

// Rebuilds the groups first when they are dirty, so callers need not order a build themselves.
// Gives -1 for a brick added beyond the range of the last build.
static int32_t weld_root(int32_t a)
{
    if (g_ownership.dirty) weld_groups_build();
    return a < g_ownership.members ? uf_find(g_ownership.parent, a) : -1;
}

bool weld_group_holds_anchor(int32_t a)
{
    int32_t r = brick_get(a) ? weld_root(a) : -1;
    // A brick alone in its group gives false even when it is anchored itself.
    return r >= 0 && g_ownership.size[r] > 1 && g_ownership.anchored[r];
}

bool brick_is_grounded(int32_t a)
{
    const Brick *b = brick_get(a);
    return b && (b->anchored || b->welded_to_anchored);
}

static int32_t body_of_brick(const Brick *b)
{
    const SceneEntity *e = world_entity(b->entity);
    return e ? e->body : 0;
}

// True for a brick in a loose weld group of two or more, or one whose body physics counts as an
// assembly member. Grounded bricks skip the group test but can still be true through their body.
bool brick_is_welded(int32_t a)
{
    WorldContext *w = world_ctx();
    const Brick *b = brick_get(a);
    if (!b) return false;
    if (!b->anchored && !b->welded_to_anchored) {
        int32_t r = weld_root(a);
        if (r >= 0 && !g_ownership.anchored[r] && g_ownership.size[r] > 1) return true;
    }
    int32_t body = body_of_brick(b);
    return w->physics && body && physics_is_assembly_member(w->physics, body);
}

// Keeps a brick already simulated here in the right state: a grounded one is handed back, a welded
// one is left alone, and a single one has its body made dynamic again.
void brick_sync_dynamic(int32_t a)
{
    WorldContext *w = world_ctx();
    const Brick *b = brick_get(a);
    if (!b || !w->physics || !b->simulated_here) return;
    // anchored since it was taken: handed back, its body static
    if (b->anchored || b->welded_to_anchored) { brick_make_dynamic(a, 0); return; }
    if (brick_is_welded(a)) return;
    if (int32_t body = body_of_brick(b)) physics_make_dynamic(w->physics, body, 0.0f);
}

static void loose_mark(const Brick *b, uint8_t here)
{
    int32_t l = loose_brick_find(b->entity);
    // A brick missing from the loose list has no mark to keep.
    if (l >= 0) world_ctx()->store->loose[l].simulated_here = here;
}

// Stops simulating a brick here, leaving it where its body was.
static void brick_release(int32_t a)
{
    WorldContext *w = world_ctx();
    Brick *b = brick_get(a);
    brick_set_simulated_here(a, 0);
    SceneEntity *e = world_entity(b->entity);
    if (e && e->body && w->physics) {
        Vec3 p = physics_get_position(w->physics, e->body);
        Vec3 r;
        physics_get_rotation(w->physics, e->body, &r);
        // The angles from physics are brought near the entity's old ones, so that a turn does not
        // show as a jump of a full circle.
        r = euler_unwrap_towards({e->rotation[0], e->rotation[1], e->rotation[2]}, r);
        const double pv[3] = {p.x, p.y, p.z}, rv[3] = {r.x, r.y, r.z};
        bool sane = true;
        for (double v : pv) sane = sane && std::isfinite(v) && fabs(v) < 1e15;
        // A position that is not finite, or is 1e15 or more from zero on some axis, is dropped,
        // and the entity keeps its last place.
        if (sane) {
            for (int k = 0; k < 3; k++) {
                e->position[k] = pv[k];
                e->rotation[k] = rv[k];
                // Start and target both become the body's place and progress is complete, so
                // brick_smoothing_step leaves the brick there instead of pulling it back to an
                // older target.
                b->smooth.target_pos[k] = b->smooth.start_pos[k] = pv[k];
                b->smooth.target_rot[k] = b->smooth.start_rot[k] = rv[k];
            }
            b->smooth.progress = 1;
            b->smooth.moving = 1;
        }
    }
    if (e) e->has_matrix = 0;
    loose_mark(b, 0);
    assemblies_request_check();
}

// Decides whether the brick is to be simulated here, then takes it or hands it back. A nonzero
// take is only a request: it fails when this client simulates no bodies, when the brick is welded,
// or soon after a release. Grounded bricks are made static whatever was asked.
void brick_make_dynamic(int32_t a, int32_t take)
{
    WorldContext *w = world_ctx();
    Brick *b = brick_get(a);
    if (!b) return;
    bool here;
    if (!world_simulates_bodies()) here = false;
    else if (!take) here = false;
    else if (b->released_at && world_now_ms() - b->released_at < 2500) here = false;
    else here = !brick_is_welded(a);

    if (b->anchored || b->welded_to_anchored) {
        // a grounded brick never moves here: a body left dynamic becomes static again
        if (b->simulated_here) brick_release(a);
        int32_t body = body_of_brick(b);
        if (body && w->physics && physics_is_dynamic(w->physics, body)) physics_make_static(w->physics, body);
        brick_set_simulated_here(a, 0);
        return;
    }
    if (!here) {
        if (b->simulated_here) brick_release(a);
        return;
    }
    SceneEntity *e = world_entity(b->entity);
    // Already taken and with a body: only its state is refreshed, so the body is not created anew
    // and the throw below is not repeated.
    if (e && b->simulated_here && e->body) {
        brick_sync_dynamic(a);
        return;
    }
    brick_set_simulated_here(a, 1);
    if (b->physical) brick_body_create(a);
    else b->has_body = 0;
    e = world_entity(b->entity);
    if (e && e->body && w->physics) {
        Mat4 t = physics_get_transform(w->physics, e->body);
        // The scaling by the entity's size is applied first, then the body's transform.
        e->matrix = mat4_multiply(t, mat4_scaling({e->size[0], e->size[1], e->size[2]}));
        e->has_matrix = 1;
        Vec3 p = physics_get_position(w->physics, e->body);
        e->position[0] = p.x; e->position[1] = p.y; e->position[2] = p.z;
        physics_make_dynamic(w->physics, e->body, 0.0f);
        physics_wake(w->physics, e->body);
        b->has_body = 1;
        if (b->accessory || b->tool) {
            Vec3 v = physics_get_linear_velocity(w->physics, e->body);
            // Compares the squared speed, so 0.25 stands for a speed of 0.5: an accessory or tool
            // that already moves faster keeps its motion.
            if (v.x * v.x + v.y * v.y + v.z * v.z < 0.25) {
                double th = (w->host.facing_yaw - 270.0) * QG_DEG2RAD;
                // Thrown at 7 horizontally and 2.4 upwards, along the host's facing. A yaw of 270
                // makes the angle 0 and the throw (0, 2.4, 7); a yaw of 360 makes it (7, 2.4, 0).
                physics_set_linear_velocity(w->physics, e->body, {7 * sin(th), 2.4, 7 * cos(th)});
                physics_wake(w->physics, e->body);
                physics_set_drag_exempt(w->physics, e->body, 1);
            }
        }
    }
    loose_mark(b, 1);
    // Taking a brick can make an assembly local, so its limits have to be checked again.
    assemblies_request_check();
}

void brick_make_dynamic_checked(int32_t a, int32_t take)
{
    if (brick_get(a)) brick_make_dynamic(a, take);
}

// The bodies simulated here and their movers, sorted.
static void local_bodies_gather(PhysicsWorld *physics, const InstanceStore *s)
{
    g_ownership.local_body_count = g_ownership.local_mover_count = 0;
    for (int32_t i = 0; i < s->brick_count && g_ownership.local_body_count < BRICK_MAX; i++) {
        if (!s->bricks[i].simulated_here) continue;
        int32_t body = body_of_brick(&s->bricks[i]);
        if (!body) continue;
        g_ownership.local_bodies[g_ownership.local_body_count++] = body;
        if (uint32_t m = physics_assembly_of(physics, body)) g_ownership.local_movers[g_ownership.local_mover_count++] = m;
    }
    // Both lists must be sorted before shares_local_assembly runs its binary searches on them.
    std::sort(g_ownership.local_bodies, g_ownership.local_bodies + g_ownership.local_body_count);
    std::sort(g_ownership.local_movers, g_ownership.local_movers + g_ownership.local_mover_count);
}

// physics_same_assembly with some body simulated here.
static bool shares_local_assembly(PhysicsWorld *physics, int32_t body)
{
    if (std::binary_search(g_ownership.local_bodies, g_ownership.local_bodies + g_ownership.local_body_count, body)) return true;
    uint32_t m = physics_assembly_of(physics, body);
    // A body without a mover gives 0 and shares nothing here.
    return m && std::binary_search(g_ownership.local_movers, g_ownership.local_movers + g_ownership.local_mover_count, m);
}

void world_sync_dynamic_bricks()
{
    WorldContext *w = world_ctx();
    InstanceStore *s = w->store;
    if (!w->physics || !s || s->brick_count == 0) return;
    // This pass comes before the gathering because it can hand grounded bricks back, and those
    // must not count as local bodies.
    for (int32_t i = 0; i < s->brick_count; i++) brick_sync_dynamic(i);
    local_bodies_gather(w->physics, s);
    for (int32_t i = 0; i < s->brick_count; i++) {
        const Brick &b = s->bricks[i];
        // Bricks simulated here were handled by the first pass; 0 makes the loop skip them.
        int32_t body = b.simulated_here ? 0 : body_of_brick(&b);
        if (!body) continue;
        if (b.anchored || b.welded_to_anchored) {
            if (physics_is_dynamic(w->physics, body)) physics_make_static(w->physics, body);
            continue;
        }
        // Of the loose bricks not simulated here, only an unwelded one sharing an assembly with a
        // local body is left as it is; the others are held static.
        if (brick_is_welded(i) || !shares_local_assembly(w->physics, body)) physics_make_static(w->physics, body);
    }
}

// Groups bricks by links and connectors, adds up each group's brick count, bounds and volume, and
// hands back the local bricks of groups that are too large. Its union-find is separate from the
// weld groups, since it also joins bricks held by looser connectors.
void assemblies_check()
{
    WorldContext *w = world_ctx();
    InstanceStore *s = w->store;
    if (!s) return;
    int32_t n = s->brick_count;
    for (int32_t i = 0; i < n; i++) {
        g_ownership.a_parent[i] = i;
        g_ownership.a_count[i] = 0;
        g_ownership.a_local[i] = 0;
        g_ownership.a_volume[i] = 0;
        // Inverted bounds, so the first brick added replaces both ends.
        for (int k = 0; k < 3; k++) { g_ownership.a_min[i][k] = 1e30f; g_ownership.a_max[i][k] = -1e30f; }
    }
    auto unite = [&](int32_t a, int32_t b) {
        if (a < 0 || b < 0 || a >= n || b >= n) return;
        // Anchored bricks join nothing, so two assemblies hinged to the same anchored brick are
        // measured apart.
        if (s->bricks[a].anchored || s->bricks[b].anchored) return;
        uf_unite(g_ownership.a_parent, a, b);
    };
    const NetLinkList *links = net_link_list();
    auto link_brick = [](int32_t id) { return id ? brick_index_of(id) : -1; };   // 0: the pair named no brick
    for (int32_t i = 0; i < links->count; i++) unite(link_brick(links->id_a[i]), link_brick(links->id_b[i]));
    for (int32_t c = 0; c < s->connector_count && c < CONNECTOR_MAX; c++) {
        const Connector &k = s->connectors[c];
        // Every active connector joins its bricks except kind 7, whereas the weld groups take kind
        // 0 alone. A missing brick's negative index is dropped by unite.
        if (k.active && k.desc.kind != 7) unite(brick_index_of(k.brick_a), brick_index_of(k.brick_b));
    }
    for (int32_t i = 0; i < n; i++) {
        const Brick &b = s->bricks[i];
        if (b.anchored) continue;
        int32_t r = uf_find(g_ownership.a_parent, i);
        g_ownership.a_count[r]++;
        if (b.simulated_here) g_ownership.a_local[r] = 1;
        const SceneEntity *e = world_entity(b.entity);
        for (int k = 0; k < 3; k++) {
            // Bounds use the unrotated size: a brick 4 wide at 10 covers 8 to 12 however it is
            // turned. A brick without an entity counts as being at 0.
            float p = e ? (float)e->position[k] : 0.0f, h = fabsf(b.size[k]) * 0.5f;
            g_ownership.a_min[r][k] = fminf(g_ownership.a_min[r][k], p - h);
            g_ownership.a_max[r][k] = fmaxf(g_ownership.a_max[r][k], p + h);
        }
        g_ownership.a_volume[r] += fabsf(b.size[0] * b.size[1] * b.size[2]);
    }
    for (int32_t i = 0; i < n; i++) {
        const Brick &b = s->bricks[i];
        if (b.anchored || !b.simulated_here) continue;
        int32_t r = uf_find(g_ownership.a_parent, i);
        bool wide = false;
        for (int k = 0; k < 3; k++) wide = wide || g_ownership.a_max[r][k] - g_ownership.a_min[r][k] > 48.0f;
        // Bricks simulated elsewhere count too: 19 in an assembly are allowed, 20 are not. The
        // tallies were finished before this loop, so all local bricks of an oversized assembly are
        // handed back, not just enough to make it fit.
        if (g_ownership.a_local[r] && (g_ownership.a_count[r] > 19 || wide || g_ownership.a_volume[r] > 800.0f)) brick_make_dynamic(i, 0);
    }
}

void world_physics_update()
{
    WorldContext *w = world_ctx();
    if (w->physics && w->host.protocol_level > 1) world_sync_dynamic_bricks();
    if (g_ownership.check_requested) {
        // Cleared before the check, because handing a brick back requests another one; clearing it
        // afterwards would lose that request. The repeats end once no more bricks are handed back.
        g_ownership.check_requested = 0;
        assemblies_check();
        world_update_constraints();
    }
}

void world_physics_rebuild()
{
    WorldContext *w = world_ctx();
    InstanceStore *s = w->store;
    if (!s) return;
    // With no physics world there are no bodies or joints to undo, so only the marks and the
    // connector list are reset.
    if (!w->physics) {
        for (int32_t i = 0; i < s->brick_count; i++) brick_set_simulated_here(i, 0);
        s->connector_count = 0;
        return;
    }
    // Local bricks are handed back while their bodies can still be read, so each entity keeps the
    // place its body had.
    for (int32_t i = 0; i < s->brick_count; i++)
        if (s->bricks[i].simulated_here) brick_make_dynamic(i, 0);
    physics_batch_begin(w->physics);
    for (int32_t c = 0; c < s->connector_count && c < CONNECTOR_MAX; c++) {
        if (s->connectors[c].joint) physics_joint_remove(w->physics, s->connectors[c].joint);
        s->connectors[c].joint = 0;
        s->connectors[c].active = 0;
    }
    s->connector_count = 0;
    physics_batch_end(w->physics);
    // The connectors are gone, so the old groups no longer hold. This must precede the sync below,
    // which asks whether bricks are welded.
    weld_groups_mark_dirty();
    assemblies_request_check();
    if (w->host.protocol_level > 1) world_sync_dynamic_bricks();
    if (g_ownership.check_requested) {
        g_ownership.check_requested = 0;
        assemblies_check();
        world_update_constraints();
    }
}

// Moves each brick with an unfinished replicated move from its start to its target in a straight
// line over the move's duration.
void brick_smoothing_step(float dt)
{
    WorldContext *w = world_ctx();
    InstanceStore *s = w->store;
    if (!world_online() || !s) return;
    uint32_t (*marks)(int32_t) = world_callbacks()->part_script_marks;
    for (int32_t i = 0; i < s->brick_count; i++) {
        Brick &b = s->bricks[i];
        BrickSmoothing &m = b.smooth;
        if (!m.moving || m.progress >= 1.0f) continue;
        // Bricks a script has moved or turned are skipped, so that smoothing does not overwrite
        // the script's placement.
        if (marks && marks(b.entity) & (WORLD_PART_SCRIPT_MOVED | WORLD_PART_SCRIPT_TURNED)) continue;
        // A duration below 0.016 is replaced by 0.075, which also keeps the division below away
        // from zero.
        float duration = m.duration < 0.016f ? 0.075f : m.duration;
        m.progress += dt / duration;
        if (m.progress > 1.0f) m.progress = 1.0f;
        SceneEntity *e = world_entity(b.entity);
        if (!e) continue;
        for (int k = 0; k < 3; k++) {
            e->position[k] = m.start_pos[k] + (m.target_pos[k] - m.start_pos[k]) * m.progress;
            // From 350 to 10 the difference of -340 becomes 20, so the angle runs up to 370
            // instead of turning back through 180.
            double d = std::remainder(m.target_rot[k] - m.start_rot[k], 360.0);  // shortest way round
            e->rotation[k] = m.start_rot[k] + d * m.progress;
        }
        e->has_matrix = 0;
        // A body not simulated here follows its entity, with its velocities zeroed so that it does
        // not drift on between steps. A local body is left to physics.
        if (!b.simulated_here && e->body && w->physics) {
            physics_set_position(w->physics, e->body, {e->position[0], e->position[1], e->position[2]});
            physics_set_rotation(w->physics, e->body, {e->rotation[0], e->rotation[1], e->rotation[2]});
            physics_set_linear_velocity(w->physics, e->body, {0, 0, 0});
            physics_set_angular_velocity(w->physics, e->body, {0, 0, 0});
        }
    }
}
