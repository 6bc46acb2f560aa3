// Collision shapes of the physics world: box, sphere, cylinder, convex hull and cleaned
// triangle mesh, each with the density that gives the body the mass asked for, and the
// rebuild of a shape from what a body slot stored.
#include "physics/physics.h"
#include "physics/pbind.h"
#include "platform/log.h"
#include <cmath>
#include <cstdlib>
#include <cstring>

// Hulls already built, by their points and mass: finding a hull's faces is costly and a
// place holds many like wedges, so bodies of the same hull share one shape (shapes never
// change once made). The least recently asked for gives way; each entry holds a reference.
enum { HULL_CACHE_MAX = 16, HULL_CACHE_POINTS = 32 };
// An entry with a null shape is empty, whatever its other fields hold. The points are kept as
// floats, so a lookup has to narrow the caller's doubles the same way before comparing.
struct HullCacheEntry {
    PbShape *shape;
    int count;
    float mass;
    uint32_t last_use;
    float points[HULL_CACHE_POINTS][3];
};
// Static storage starts zeroed, so every entry begins empty. The clock counts cache uses, not
// time: a hit or an insertion takes the next number, and the smallest last_use marks the entry to
// evict.
static struct {
    HullCacheEntry entries[HULL_CACHE_MAX];
    uint32_t clock;
} g_shapes;

// Shared ending of the shape builders. On success it passes the shape through and leaves err
// alone; on failure it frees the error text, logged or not, and returns null, so callers need only
// test the pointer.
static PbShape *report(const char *kind, bool ok, PbShape *shape, PbErrorText *err, bool print) {
    if (ok) return shape;
    if (print) log_error("[Physics] %s: %s\n", kind, pbind_string_get(err));
    pbind_string_free(err);
    return nullptr;
}

PbShape *physics_box_shape(const double half[3], float mass, bool print) {
    PbBoxShapeSettings s;
    pbind_box_shape_settings_init(&s);
    float h[3];
    for (int i = 0; i < 3; i++) {
        h[i] = (float)fabs(half[i]);
        // Written as a negated comparison so that NaN also becomes 0.01. A flat box thus keeps
        // some thickness, and the volume that divides the mass below can't be zero.
        if (!(h[i] >= 0.01f)) h[i] = 0.01f;
    }
    s.mHalfExtent = PbVec3{h[0], h[1], h[2], 0};
    // Equal to the smallest half extent allowed above, so the rounding never exceeds the box.
    s.mConvexRadius = 0.01f;
    // Full sides are twice the half extents: halves of 1, 2 and 3 give a volume of 48, so a mass
    // of 96 gives a density of 2.
    s.mDensity = mass / (2 * h[0] * 2 * h[1] * 2 * h[2]);
    PbShape *out = nullptr;
    PbErrorText *err = nullptr;
    bool ok = pbind_box_shape_create(&s, &out, &err);
    return report("box", ok, out, err, print);
}

PbShape *physics_sphere_shape(float radius, float mass, bool print) {
    PbSphereShapeSettings s;
    pbind_sphere_shape_settings_init(&s);
    float r = radius > 0.01f ? radius : 0.01f;
    s.mRadius = r;
    // The constant is 4/3 of pi. A radius of 0.5 gives a volume of about 0.524, so a mass of 1
    // gives a density of about 1.91.
    s.mDensity = mass / (4.1887903f * r * r * r);
    PbShape *out = nullptr;
    PbErrorText *err = nullptr;
    bool ok = pbind_sphere_shape_create(&s, &out, &err);
    return report("sphere", ok, out, err, print);
}

PbShape *physics_cylinder_shape(float radius, float half_height, float mass) {
    PbCylinderShapeSettings s;
    pbind_cylinder_shape_settings_init(&s);
    float r = radius > 0.01f ? radius : 0.01f, h = half_height > 0.01f ? half_height : 0.01f;
    // Here a mass that is NaN or below 0.01 turns into 1, not into the nearest allowed value. The
    // box, sphere and hull builders use the mass as given.
    if (!(mass >= 0.01f)) mass = 1.0f;
    s.mRadius = r;
    s.mHalfHeight = h;
    s.mConvexRadius = 0.01f;
    s.mDensity = mass / (2.0f * 3.14159265f * r * r * h);
    PbShape *out = nullptr;
    PbErrorText *err = nullptr;
    bool ok = pbind_cylinder_shape_create(&s, &out, &err);
    return report("cylinder", ok, out, err, true);
}

// Points are compared exactly and in order, so the same corners listed in another order count as a
// different hull. The cheap count and mass tests come first.
static bool hull_entry_matches(const HullCacheEntry &e, const double *points, int count, float mass) {
    if (!e.shape || e.count != count || e.mass != mass) return false;
    for (int i = 0; i < count; i++)
        for (int k = 0; k < 3; k++)
            if (e.points[i][k] != (float)points[i * 3 + k]) return false;
    return true;
}

static PbShape *hull_cache_find(const double *points, int count, float mass) {
    if (count > HULL_CACHE_POINTS) return nullptr;
    for (HullCacheEntry &e : g_shapes.entries) {
        if (!hull_entry_matches(e, points, count, mass)) continue;
        e.last_use = ++g_shapes.clock;
        // This reference belongs to the caller, on top of the cache's own, so a later eviction
        // doesn't take the shape away from its body.
        pbind_shape_add_ref(e.shape);
        return e.shape;
    }
    return nullptr;
}

static void hull_cache_keep(const double *points, int count, float mass, PbShape *shape) {
    if (count > HULL_CACHE_POINTS) return;
    HullCacheEntry *slot = &g_shapes.entries[0];
    for (HullCacheEntry &e : g_shapes.entries) {
        // An empty entry ends the search at once, even after older filled ones; only a full cache
        // evicts the one with the smallest last_use.
        if (!e.shape) {
            slot = &e;
            break;
        }
        if (e.last_use < slot->last_use) slot = &e;
    }
    pbind_shape_release(slot->shape);
    pbind_shape_add_ref(shape);
    slot->shape = shape;
    slot->count = count;
    slot->mass = mass;
    slot->last_use = ++g_shapes.clock;
    for (int i = 0; i < count; i++)
        for (int k = 0; k < 3; k++) slot->points[i][k] = (float)points[i * 3 + k];
}

void physics_shapes_forget() {
    for (HullCacheEntry &e : g_shapes.entries) {
        pbind_shape_release(e.shape);
        e.shape = nullptr;
    }
}

// The density comes from the points' bounding box, so a hull weighs less than the mass
// asked for by the ratio of its volume to that box's.
PbShape *physics_hull_shape(const double *points, int count, float mass, bool print) {
    if (!points || count < 3) return nullptr;
    if (PbShape *known = hull_cache_find(points, count, mass)) return known;
    PbVec3 *pts = (PbVec3 *)malloc(sizeof(PbVec3) * count);
    if (!pts) return nullptr;
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (int i = 0; i < count; i++) {
        float v[3] = {(float)points[i * 3], (float)points[i * 3 + 1], (float)points[i * 3 + 2]};
        pts[i] = PbVec3{v[0], v[1], v[2], 0};
        for (int k = 0; k < 3; k++) {
            if (v[k] < lo[k]) lo[k] = v[k];
            if (v[k] > hi[k]) hi[k] = v[k];
        }
    }
    float vol = (hi[0] - lo[0]) * (hi[1] - lo[1]) * (hi[2] - lo[2]);
    // Flat or collinear points have a box of zero volume. The floor keeps the density finite: a
    // mass of 1 then gives about 1,000,000.
    if (!(vol >= 1e-6f)) vol = 1e-6f;
    PbConvexHullShapeSettings s;
    pbind_convex_hull_shape_settings_init(&s);
    s.points = pts;
    s.num_points = (uint64_t)count;
    s.mMaxConvexRadius = 0.01f;
    s.mDensity = mass / vol;
    PbShape *out = nullptr;
    PbErrorText *err = nullptr;
    bool ok = pbind_convex_hull_shape_create(&s, &out, &err);
    // The settings point into this buffer, so it can only go once the create call has returned.
    free(pts);
    if (ok) hull_cache_keep(points, count, mass, out);
    return report("hull", ok, out, err, print);
}

// ---- triangle meshes --------------------------------------------------------------------
struct WeldSlot { int32_t index; int32_t key[3]; };

// Rounds to the nearest thousandth: 1.2344 becomes 1234 and 1.2346 becomes 1235. Points that share
// a cell weld, while close points on either side of a cell's edge, such as 0.0004 and 0.0006, stay
// apart.
static int32_t quantise(float v) { return (int32_t)lround((double)v * 1000.0); }

// Cleans a mesh before the simulation sees it: at most 65,536 source triangles spread over
// the mesh, scaled, welded on a 1/1000 grid, degenerate ones dropped, both windings kept.
PbShape *physics_mesh_shape(const float *vertices, int vertex_count, const uint32_t *indices, int index_count, const double scale_in[3]) {
    if (!vertices || !indices || vertex_count < 3 || index_count < 3) return nullptr;
    uint64_t tri_total = (uint64_t)index_count / 3;
    uint64_t taken = tri_total < (uint64_t)PHYS_MAX_MESH_TRIANGLES ? tri_total : (uint64_t)PHYS_MAX_MESH_TRIANGLES;
    double scale[3];
    // Each axis is judged alone: a missing, non-finite, negative or tiny factor becomes 1, so -2
    // gives 1 and not 2.
    for (int i = 0; i < 3; i++) scale[i] = scale_in && std::isfinite(scale_in[i]) && scale_in[i] >= 1e-5 ? scale_in[i] : 1.0;
    // The table size is a power of two, so a mask can wrap the probe, and at least twice the
    // vertex count: 100 vertices give 256 slots. A source vertex has just one key, so the table
    // stays at most half full and welded can't overflow.
    uint64_t p = 16;
    while (p < (uint64_t)vertex_count * 2) p <<= 1;
    float *welded = (float *)malloc(sizeof(float) * 3 * (size_t)vertex_count);
    PbIndexedTriangle *tris = (PbIndexedTriangle *)malloc(sizeof(PbIndexedTriangle) * 2 * (size_t)taken);
    WeldSlot *table = (WeldSlot *)malloc(sizeof(WeldSlot) * (size_t)p);
    PbShape *shape = nullptr;
    if (!welded || !tris || !table) goto done;
    {
        for (uint64_t i = 0; i < p; i++) table[i].index = -1;
        int nweld = 0;
        uint64_t ntris = 0;
        for (uint64_t t = 0; t < taken; t++) {
            // Above the limit, triangles are picked at even steps across the whole list: with
            // twice the limit, t = 3 takes triangle 6.
            uint64_t src = tri_total <= (uint64_t)PHYS_MAX_MESH_TRIANGLES ? t : tri_total * t / PHYS_MAX_MESH_TRIANGLES;
            const uint32_t *ix = &indices[src * 3];
            if (ix[0] >= (uint32_t)vertex_count || ix[1] >= (uint32_t)vertex_count || ix[2] >= (uint32_t)vertex_count) continue;
            float c[3][3];
            bool finite = true;
            for (int k = 0; k < 3; k++)
                for (int a = 0; a < 3; a++) {
                    c[k][a] = (float)(vertices[ix[k] * 3 + a] * scale[a]);
                    finite = finite && std::isfinite(c[k][a]) && fabsf(c[k][a]) < (float)PHYS_MAX_COORD;
                }
            if (!finite) continue;   // a vertex that is not a number would poison the simulation
            float e1[3] = {c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
            float e2[3] = {c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
            float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            // The cross product's length is twice the area, so this drops slivers before they
            // enter the weld table. Small triangles that pass can still collapse when welded and
            // are caught further down.
            if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] < 1e-16f) continue;
            uint32_t w3[3];
            for (int k = 0; k < 3; k++) {
                int32_t key[3] = {quantise(c[k][0]), quantise(c[k][1]), quantise(c[k][2])};
                uint32_t hash = ((uint32_t)key[0] * 73856093u) ^ ((uint32_t)key[1] * 19349663u) ^ ((uint32_t)key[2] * 83492791u);
                int32_t found = -1;
                for (uint64_t probe = 0; probe < p; probe++) {
                    WeldSlot &ws = table[(hash + probe) & (p - 1)];
                    // A free slot means a new vertex. It is given index nweld here while found
                    // stays -1, which makes the code after the loop store the corner at that same
                    // index and advance the count.
                    if (ws.index < 0) {
                        ws.index = nweld;
                        memcpy(ws.key, key, sizeof(key));
                        break;
                    }
                    if (memcmp(ws.key, key, sizeof(key)) == 0) {
                        found = ws.index;
                        break;
                    }
                }
                if (found < 0) {
                    // The first corner to reach a cell keeps its exact position for all later
                    // ones; the grid decides only what merges.
                    memcpy(&welded[nweld * 3], c[k], sizeof(float) * 3);
                    found = nweld++;
                }
                w3[k] = (uint32_t)found;
            }
            // With sides of 0.0003 the area test passes, yet all corners may round to one cell and
            // leave no triangle.
            if (w3[0] == w3[1] || w3[1] == w3[2] || w3[0] == w3[2]) continue;
            if (ntris + 2 > 2 * taken) break;
            tris[ntris++] = PbIndexedTriangle{{w3[0], w3[1], w3[2]}, 0, 0};
            // Swapping two corners turns the face around, so the mesh is solid from either side;
            // this is why tris has room for two per source triangle.
            tris[ntris++] = PbIndexedTriangle{{w3[0], w3[2], w3[1]}, 0, 0};
        }
        if (ntris >= 1 && nweld > 2) {
            PbMeshShapeSettings ms;
            pbind_mesh_shape_settings_init(&ms);
            ms.vertices = (const PbFloat3 *)welded;
            ms.num_vertices = (uint64_t)nweld;
            ms.triangles = tris;
            ms.num_triangles = ntris;
            PbErrorText *err = nullptr;
            bool ok = pbind_mesh_shape_create(&ms, &shape, &err);
            shape = report("mesh", ok, shape, err, true);
        }
    }
done:
    // Reached after success, an empty result or a failed allocation alike; free accepts the null
    // pointers of the last case.
    free(welded);
    free(tris);
    free(table);
    return shape;
}

PbShape *physics_slot_shape(const PhysicsBodySlot *s, bool print) {
    if (!s) return nullptr;
    switch (s->shape_kind) {
    case PHYS_SPHERE: return physics_sphere_shape(s->radius, s->mass, print);
    case PHYS_CYLINDER: return physics_cylinder_shape(s->radius, (float)fabs(s->half_extents[1]), s->mass);
    case PHYS_HULL:
        // Fewer than three stored points fall back to the box of the half extents. A hull that
        // fails to build returns null instead.
        if (s->hull_point_count > 2) return physics_hull_shape(&s->hull_points[0][0], s->hull_point_count, s->mass, print);
        return physics_box_shape(s->half_extents, s->mass, print);
    case PHYS_MESH:
        if (s->mesh_shape) {   // the cleaned mesh keeps its own copies: rebuilding reuses it
            // The slot keeps its own reference, so the caller releases this result like a newly
            // built shape.
            pbind_shape_add_ref(s->mesh_shape);
            return s->mesh_shape;
        }
        return physics_box_shape(s->half_extents, s->mass, print);
    default: return physics_box_shape(s->half_extents, s->mass, print);
    }
}
