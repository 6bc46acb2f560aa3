// The renderer's voxel light volume: sizes the cell grid from the tier's
// range, hashes the solid parts around the focus, and rebuilds and uploads the
// sun-visibility volume only when its origin cell or that hash changes.
#include "render/renderer.h"
#include "render/shadow.h"
#include "render/voxel_light.h"
#include "world/entity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Work is split between a rare resize and a per-update check. renderer_set_light_volume_range owns
// the two side-cubed byte buffers, occupancy in slot 0 and visibility in slot 1, and clears
// voxel_valid when it replaces them. render_update_light_volume then places the box around the
// focus, folds the nearby casters into a hash and returns early on a match; otherwise it marks
// occupancy, sweeps it along the light direction and uploads the result.
static float cell_of(Renderer *r)
{
    if (!(r->voxel_cell > 0.1f)) r->voxel_cell = 4.0f;
    return r->voxel_cell;
}

float renderer_set_light_volume_range(Renderer *r, float a)
{
    float c = cell_of(r);
    // The negated test sends NaN to the lower limit as well.
    if (!(a >= 16.0f)) a = 16.0f;
    if (a > 160.0f) a = 160.0f;
    r->voxel_range = a;
    int side = voxel_side_for(a, c);
    // A new range that yields the same side keeps the buffers and their contents.
    if (side == r->voxel_side && r->voxel_occ[0] && r->voxel_occ[1]) return a;
    r->voxel_valid = 0;
    size_t n = (size_t)side * side * side;
    uint8_t *occ = (uint8_t *)std::calloc(n, 1), *vis = (uint8_t *)std::calloc(n, 1);
    // Both buffers are obtained before the old ones are freed, so a failure returns 0 with the old
    // pair and side still matching each other.
    if (!occ || !vis) {
        std::free(occ);
        std::free(vis);
        return 0.0f;
    }
    std::free(r->voxel_occ[0]);
    std::free(r->voxel_occ[1]);
    r->voxel_occ[0] = occ;
    r->voxel_occ[1] = vis;
    r->voxel_side = side;
    return a;
}

// An FNV-1a style step taken on whole 32-bit words. The result depends on the order of the calls.
static uint32_t fold(uint32_t h, uint32_t v) { return (h ^ v) * 16777619u; }



// Rounds to 1/64 of a unit so tiny jitter does not trigger a rebuild: 1.0 and 1.005 both give 64.
static uint32_t quantised(double v) { return render_trunc_u32(std::floor(64.0 * v + 0.5)); }



// A part takes part in the volume when it is a tracked sun-shadow caster.
static bool considered(Renderer *r, const SceneEntity *e, int i)
{
    return shadow_is_tracked_caster(e, e->mesh && e->mesh->vao, renderer_in_glow_set(r, i));
}

void render_update_light_volume(Renderer *r, EntityPool *pool, Vec3 F)
{
    if (!r->voxel_enabled || !r->voxel_tex || !r->voxel_occ[0] || !r->voxel_occ[1] || !pool) return;
    int Q = r->voxel_side < 2 ? 48 : r->voxel_side;
    float c = cell_of(r);
    double E = Q * (double)c, o[3];
    voxel_origin_for(F, Q, c, o);
    int n = pool->count < ENTITY_MAX ? pool->count : ENTITY_MAX;
    uint32_t h = 0x811c9dc5u;
    for (int i = 0; i < n; i++) {
        const SceneEntity *e = &pool->slots[i];
        if (!considered(r, e, i)) continue;
        Mat4 M;
        entity_world_matrix(&M, pool, i);
        const float *m = M.m;
        double rad = render_mesh_world_radius(e->mesh, m) + 2.0, d2 = 0;
        for (int a = 0; a < 3; a++) {
            // q is the gap on this axis from the part's centre to the box, zero when inside, so d2
            // is the squared distance to the box.
            double p = m[12 + a], q = std::clamp(p, o[a], o[a] + E) - p;
            d2 += q * q;
        }
        // Casters out of reach stay out of the hash, so their movement does not force a rebuild.
        if (!(d2 <= rad * rad)) continue;
        h = fold(h, (uint32_t)e->index);
        // The translation goes in directly; the nine rotation and scale entries are condensed into
        // three weighted sums, the unequal weights telling the axes apart.
        const double terms[6] = {m[12], m[13], m[14], 3.0 * m[0] + m[1] + 7.0 * m[2], m[4] + 3.0 * m[5] + 7.0 * m[6],
                                 7.0 * m[8] + m[9] + 3.0 * m[10]};
        for (double t : terms) h = fold(h, quantised(t));
    }
    if (r->voxel_valid && h == r->voxel_hash && std::memcmp(o, r->voxel_origin, sizeof o) == 0) return;
    r->voxel_hash = h;
    r->voxel_side = Q;
    std::memcpy(r->voxel_origin, o, sizeof o);
    r->voxel_valid = 1;
    uint8_t *occ = r->voxel_occ[0], *vis = r->voxel_occ[1];
    // Marks from the previous build must go first, or parts that have moved would leave solid
    // cells behind.
    std::memset(occ, 0, (size_t)Q * Q * Q);
    for (int i = 0; i < n; i++) {
        const SceneEntity *e = &pool->slots[i];
        if (!considered(r, e, i)) continue;
        Mat4 M;
        entity_world_matrix(&M, pool, i);
        voxel_mark_part(occ, Q, o, c, &M, e->mesh->min, e->mesh->max, voxel_shape_of(e->mesh->shape_kind, e->mesh->index_count));
    }
    voxel_sweep(occ, vis, Q, {r->light_dir[0], r->light_dir[1], r->light_dir[2]});
    r->stat_voxel_builds++;

    render_upload_light_volume(r->voxel_tex, Q, vis);
}
