// Sun-shadow planning without GL: cascade fits with texel snapping, the reuse
// limits, the dirty spheres of moved casters and the choice between a whole,
// a scissored or no redraw. The draws go out through a ShadowDrawOps record.
#include "render/shadow.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/renderer.h"
#include "world/entity.h"

// Decides, without touching GL, which shadow cascades to redraw and how much of each.
// shadow_plan_pass drops fits made stale by a change of light, size or range, lists spheres around
// casters that changed since the last drawn pass, and lets sun_shadow_update_cascade refit, redraw
// in whole or in part, or keep each map. The baseline of that comparison is prev and cache in
// SunShadowState; remember rewrites it after the draws, and only if something was drawn, so small
// changes add up over skipped frames. The format tables at the end serve the texture allocation.
static const float kEvsmFull = 40.0f, kEvsmHalf = 5.4f;
// Limits on squared distances, as dist2 returns them: 1e-4 is a move of 0.01 units and 4e-4 one of
// 0.02.
static const double kCasterMoveEps = 1e-4, kPartMoveEps = 4e-4;
static const double kCasterNear2 = 784.0;     // 28 units around queued caster 0

static double dist2(const double a[3], const double b[3])
{
    double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}

static void copy3(double d[3], const double s[3]) { d[0] = s[0], d[1] = s[1], d[2] = s[2]; }

void shadow_state_init(SunShadowState *s)
{
    // The valid flags and the cache count start at 0, so the first pass fits and draws in full.
    // Meant for fresh state: clearing one in use would lose its cache arrays, which
    // shadow_state_free has to release first.
    memset(s, 0, sizeof *s);
    for (int i = 0; i < SHADOW_CASCADES; i++) {
        ShadowCascadeFit *c = &s->cascade[i];
        c->view = c->projection = c->light_space = mat4_identity();
        c->depth_span = i == 0 ? 400.0f : 300.0f;
    }
    s->dirty.casters_only = 1;
}

void shadow_state_free(SunShadowState *s)
{
    ShadowEntityCache *c = &s->cache;
    free(c->position);
    free(c->signature);
    free(c->radius);
    free(c->was_caster);
    free(c->mesh);
    // Null pointers and zero counts make a second call harmless and let the cache grow again from
    // nothing.
    memset(c, 0, sizeof *c);
}

// A caster needs a drawable mesh and near-full opacity: 0.995 passes, 0.98 does not. When a part
// stops qualifying, the dirty list treats it as gone and marks the place where it stood.
bool shadow_is_tracked_caster(const SceneEntity *e, bool has_vertex_array, bool in_glow_set)
{
    if (!e || !e->in_use || !e->mesh || !has_vertex_array) return false;
    if (e->texture_mode == 4) return false;
    if (e->texture_mode == 5 && e->texture_transparent) return false;
    return e->opacity >= 0.99f && !in_glow_set;
}

// The padding jumps at 1: a radius of 1 gives 8, a radius of 4 gives 9.
float shadow_pad(float r) { return r > 1 ? 0.25f * r + 8 : 8; }

// Condenses the nine rotation and scale elements into one weighted sum per column. Identity gives
// (3, 3, 3) and a half turn about y gives (-3, 3, -3). Translation is left out because positions
// are compared separately.
void shadow_signature(const float m[16], double out[3])
{
    out[0] = 3.0 * m[0] + m[1] + 7.0 * m[2];
    out[1] = m[4] + 3.0 * m[5] + 7.0 * m[6];
    out[2] = 7.0 * m[8] + m[9] + 3.0 * m[10];
}

int shadow_scissor_box(const ShadowRect *rect, int map_size, int32_t box[4])
{
    // The rectangle grows by 16 texels a side and is clamped to the map. At size 2048 a span of
    // 0.25 to 0.5 runs from texel 496 to 1040, a box side of 544.
    double S = map_size < 1 ? 2048 : map_size, margin = 16.0 / S;
    int x0 = (int)floor(fmax(0.0, rect->x0 - margin) * S), y0 = (int)floor(fmax(0.0, rect->y0 - margin) * S);
    int x1 = (int)fmin(S, ceil(fmin(1.0, rect->x1 + margin) * S));
    int y1 = (int)fmin(S, ceil(fmin(1.0, rect->y1 + margin) * S));
    if (x1 <= x0 || y1 <= y0) return 0;
    // Above 85 percent of the map a scissor saves little, so the whole map is reported and box is
    // left unwritten. The product is taken in double to avoid integer overflow.
    if ((double)(x1 - x0) * (y1 - y0) > 0.85 * S * S) return 2;
    box[0] = x0, box[1] = y0, box[2] = x1 - x0, box[3] = y1 - y0;
    return 1;
}

bool shadow_dirty_add(ShadowDirtyList *d, const double c[3], float radius)
{
    if (d->count >= SHADOW_DIRTY_MAX) {
        d->overflow = 1;
        return false;
    }
    ShadowSphere *s = &d->spheres[d->count++];
    copy3(s->centre, c);
    s->radius = radius;
    return true;
}

// ---- fit -------------------------------------------------------------------------

struct DepthSpan {
    const Mat4 *view;
    // Limits on how far a sphere may lie sideways (w) and in depth (r_lim) and still count.
    double w, r_lim;
    // Nearest and farthest depth of the counted spheres, meaningful once counted is above 0.
    double lo, hi;
    int counted;
};

static void depth_span_add(DepthSpan *d, const double c[3], float radius)
{
    Vec4d p = mat4_mul_vec4(*d->view, c[0], c[1], c[2], 1.0);
    double r = radius, r1 = r + 1;
    // The light looks along negative z. Spheres beside the cascade, wholly behind the eye or
    // beyond the depth limit are ignored, with one unit of slack, so they cannot stretch the
    // planes.
    if (fabs(p.x) > d->w + r1 || fabs(p.y) > d->w + r1 || p.z > r1 || -p.z - r1 > d->r_lim) return;
    double lo = -p.z - r, hi = -p.z + r;
    if (!d->counted || lo < d->lo) d->lo = lo;
    if (!d->counted || hi > d->hi) d->hi = hi;
    d->counted++;
}

void sun_shadow_fit_cascade(ShadowCascadeFit *c, Vec3 focus, Vec3 L, float t, int map_size, const ShadowFrame *f)
{
    // L points the way the light travels and must have unit length, so the eye sits 4t up-light of
    // the focus. For t = 50 that is 200 units, with default planes at 0.5 and 312.5.
    Vec3 eye = vec3_sub(focus, vec3_scale(L, 4.0 * t));
    // With the light nearly vertical, the y axis would be almost parallel to the view direction
    // and the look-at basis would degenerate.
    Vec3 up = fabs(L.y) > 0.92 ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
    Mat4 view = mat4_look_at(eye, focus, up);

    DepthSpan d = {&view, fmax(t, 8.0), 0, 0, 0, 0};
    d.r_lim = fmax(d.w, 7.25 * t);
    float near_z = 0.5f, far_z = 6.25f * t;
    if (f) {
        for (int i = 0; i < f->part_count; i++)
            if (f->parts[i].tracked) depth_span_add(&d, f->parts[i].position, f->parts[i].radius);
        for (int i = 0; i < f->caster_count; i++) depth_span_add(&d, f->casters[i].position, f->casters[i].radius);
    }
    if (d.counted) {
        // Slack around the casters, 14 units at t = 50. Spheres from depth 150 to 170 then give a
        // near plane of 136, while the far plane stays at 312.5 because it may grow but not
        // shrink.
        double m = 0.12 * t + 8;
        far_z = (float)fmax(6.25 * t, d.hi + m);
        near_z = (float)fmax(0.5, d.lo - m);
        // Casters that all lie near or past the default far plane would leave too thin a range, so
        // the near plane returns to 0.5.
        if (!(near_z < 6.25f * t - 2)) near_z = 0.5f;
    }

    // texel snapping keeps the cached map stable while the focus moves
    int s = map_size < 1 ? 2048 : map_size;
    // Size of one texel in world units, about 0.049 for t = 50 at 2048. Rounding the view's x and
    // y translation to multiples of it makes the map shift by whole texels.
    double u = 2.0 * t / s;
    if (u > 1e-5) {
        view.m[12] = (float)(floor(view.m[12] / u + 0.5) * u);
        view.m[13] = (float)(floor(view.m[13] / u + 0.5) * u);
    }
    c->view = view;
    c->projection = mat4_ortho(-t, t, -t, t, near_z, far_z);
    c->light_space = mat4_multiply(c->projection, c->view);
    c->near_z = near_z;
    c->far_z = far_z;
    c->depth_span = far_z - near_z;
    c->range = t;
}

// ---- dirty list -------------------------------------------------------------------

static void sun_shadow_mark_caster(SunShadowState *s, const ShadowFrame *f, int j, int C, int P)
{
    // Queued caster 0 is the reference for the distance limit; a moved caster farther away adds no
    // sphere. With nothing queued there is no reference, and all former casters are marked.
    const double *zero = C > 0 ? f->casters[0].position : nullptr;
    if (j < C && (!zero || dist2(f->casters[j].position, zero) <= kCasterNear2)) {
        float r = f->casters[j].radius;
        shadow_dirty_add(&s->dirty, f->casters[j].position, r + shadow_pad(r));
    }
    // The place the caster left needs redrawing too, or its old shadow would stay in the map.
    if (j < P && (!zero || dist2(s->prev[j].position, zero) <= kCasterNear2)) {
        float r = s->prev[j].radius;
        shadow_dirty_add(&s->dirty, s->prev[j].position, r + shadow_pad(r));
    }
}

static bool cache_valid(const SunShadowState *s, const ShadowFrame *f)
{
    // The cache is compared slot by slot, so it is of use only while the part count is unchanged.
    // A different count leads to a whole redraw.
    return s->cache.capacity > 0 && s->cache.count > 0 && s->cache.count == f->part_count;
}

static void build_dirty_list(SunShadowState *s, const ShadowFrame *f, int C, int P)
{
    ShadowDirtyList *d = &s->dirty;
    d->count = 0;
    d->casters_only = 1;
    d->overflow = 0;
    // Casters are paired by queue position. Entries beyond the shorter list were added or removed
    // and are marked without comparison.
    int lo = C < P ? C : P, hi = C < P ? P : C;
    for (int j = 0; j < lo; j++) {
        const ShadowQueued *q = &f->casters[j];
        const ShadowCasterState *p = &s->prev[j];
        if (q->mesh != p->mesh || dist2(q->position, p->position) > kCasterMoveEps ||
            dist2(q->signature, p->signature) > kCasterMoveEps)
            sun_shadow_mark_caster(s, f, j, C, P);
    }
    for (int j = lo; j < hi; j++) sun_shadow_mark_caster(s, f, j, C, P);

    // In either case the update redraws the whole map, so listing parts would be wasted work.
    if (!cache_valid(s, f) || d->overflow) return;
    const ShadowEntityCache *c = &s->cache;
    for (int i = 0; i < f->part_count && !d->overflow; i++) {
        const ShadowPart *p = &f->parts[i];
        if (p->tracked) {
            if (c->was_caster[i]) {
                float dr = p->radius - c->radius[i];
                if (dist2(p->position, c->position[i]) > kPartMoveEps || dist2(p->signature, c->signature[i]) > kPartMoveEps ||
                    (double)dr * dr > kPartMoveEps || p->mesh != c->mesh[i]) {
                    // Both the old and the new place are marked: one to erase the shadow, the
                    // other to draw it.
                    shadow_dirty_add(d, c->position[i], c->radius[i] + shadow_pad(c->radius[i]));
                    shadow_dirty_add(d, p->position, p->radius + shadow_pad(p->radius));
                    // A changed scene part rules out a scissored redraw; the update then redraws
                    // the whole map if the spheres touch it.
                    d->casters_only = 0;
                }
            } else {
                shadow_dirty_add(d, p->position, p->radius + shadow_pad(p->radius));
                d->casters_only = 0;
            }
        } else if (c->was_caster[i]) {
            shadow_dirty_add(d, c->position[i], c->radius[i] + shadow_pad(c->radius[i]));
            d->casters_only = 0;
        }
    }
}

// ---- drawing ------------------------------------------------------------------------

static void sun_shadow_draw_cascade(SunShadowState *s, const ShadowFrame *f, int k, const ShadowRect *rect, const ShadowDrawOps *ops)
{
    const ShadowCascadeFit *c = &s->cascade[k];
    int32_t box[4];
    const ShadowRect *clip = nullptr;
    if (rect) {
        // A box that covers nearly everything leaves clip null, so the cascade is opened and drawn
        // as a whole map.
        int kind = shadow_scissor_box(rect, f->map_size, box);
        if (kind == 0) return;
        if (kind == 1) clip = rect;
    }
    float h = c->range;
    if (ops->begin) ops->begin(ops->user, k, c, clip ? box : nullptr);
    bool cover = cache_valid(s, f);
    for (int i = 0; i < f->part_count; i++) {
        const ShadowPart *p = &f->parts[i];
        if (!p->drawn) continue;
        if (clip) {
            // A part also qualifies when its cached place touches the box. This reads the cache of
            // the last drawn pass, so remember must not run before the draws.
            bool hit = cover && s->cache.was_caster[i] &&
                       render_rect_overlaps(&c->light_space, clip, s->cache.radius[i] + 4, h, s->cache.position[i]);
            if (!hit && !render_rect_overlaps(&c->light_space, clip, p->radius + 3, h, p->position)) continue;
        }
        // The box test applies to whole redraws as well and skips parts outside the cascade's
        // width or depth planes.
        if (!render_view_box_test(&c->view, p->radius, h, c->near_z, c->far_z, p->position)) continue;
        if (ops->draw) ops->draw(ops->user, SHADOW_GROUP_SCENE, p->caster_id, p->mesh, &p->model);
    }
    for (int i = 0; i < f->caster_count; i++) {
        const ShadowQueued *q = &f->casters[i];
        if (clip && !render_rect_overlaps(&c->light_space, clip, q->radius + 3, h, q->position)) continue;
        if (!render_view_box_test(&c->view, q->radius, h, c->near_z, c->far_z, q->position)) continue;
        if (ops->draw) ops->draw(ops->user, SHADOW_GROUP_QUEUED, 0, q->mesh, &q->model);
    }
    if (ops->end) ops->end(ops->user, k);
}

// Returns true when the cascade was drawn (whole or in part).
static bool sun_shadow_update_cascade(SunShadowState *s, const ShadowFrame *f, int k, float t, bool reuse, bool odd, Vec3 L,
                           const ShadowDrawOps *ops, int C)
{
    ShadowCascadeFit *c = &s->cascade[k];
    // The focus of this fit is stored as the centre from which later passes measure how far they
    // may drift before refitting.
    if (!reuse) {
        sun_shadow_fit_cascade(c, f->focus, L, t, f->map_size, f);
        c->centre[0] = f->focus.x, c->centre[1] = f->focus.y, c->centre[2] = f->focus.z;
        c->valid = 1;
        sun_shadow_draw_cascade(s, f, k, nullptr, ops);
        return true;
    }
    const ShadowDirtyList *d = &s->dirty;
    // Without a usable comparison the change cannot be located, so everything is redrawn, but with
    // the existing fit.
    if (!cache_valid(s, f) || d->overflow) {
        sun_shadow_draw_cascade(s, f, k, nullptr, ops);
        return true;
    }
    if (d->count == 0) return false;
    float p0 = c->projection.m[0];
    // An orthographic projection of -t to t has 1/t in its first element, so the inverse gives
    // back the half-extent the map was fitted with.
    float h = p0 != 0 ? 1.0f / fabsf(p0) : t;
    ShadowRect rect = {0, 0, 0, 0, 0};
    for (int i = 0; i < d->count; i++) render_rect_union(&rect, &c->light_space, h, d->spheres[i].radius, d->spheres[i].centre);
    // The changes lie outside this cascade, so its map stays as it is.
    if (!rect.valid) return false;
    if (!d->casters_only) {
        sun_shadow_draw_cascade(s, f, k, nullptr, ops);
        return true;
    }
    float w = rect.x1 - rect.x0, hh = rect.y1 - rect.y0;
    // A side may reach 0.55 of the map and the area 0.2, so 0.5 by 0.5 is too large with 0.25. In
    // that case the box shrinks to a radius of 10 around the current and the previous first
    // caster.
    if (!(w <= 0.55f && hh <= 0.55f && w * hh <= 0.2f)) {
        rect = {0, 0, 0, 0, 0};
        if (C > 0) render_rect_union(&rect, &c->light_space, h, 10, f->casters[0].position);
        if (s->prev_count > 0) render_rect_union(&rect, &c->light_space, h, 10, s->prev[0].position);
        if (!rect.valid) return false;
    }
    // Redraws caused by queued casters alone run on every second pass. When neither cascade draws,
    // the baseline is kept and the next pass still sees the movement.
    if (odd) return false;
    sun_shadow_draw_cascade(s, f, k, &rect, ops);
    return true;
}

static bool grow_cache(ShadowEntityCache *c, int32_t need)
{
    if ((int64_t)c->capacity >= need) return true;
    // The new capacity is the largest of 256, the need and twice the old one: from 256, a need of
    // 300 gives 512 and a need of 1000 gives 1000.
    int64_t cap = 256;
    if (need > cap) cap = need;
    if (2 * (int64_t)c->capacity > cap) cap = 2 * (int64_t)c->capacity;
    // Each result is stored at once, because a successful realloc has already released the old
    // block. If a later one fails, the arrays may be larger than capacity says, which does no
    // harm.
    void *p[5] = {realloc(c->position, cap * sizeof *c->position), nullptr, nullptr, nullptr, nullptr};
    if (p[0]) c->position = (double(*)[3])p[0];
    p[1] = realloc(c->signature, cap * sizeof *c->signature);
    if (p[1]) c->signature = (double(*)[3])p[1];
    p[2] = realloc(c->radius, cap * sizeof *c->radius);
    if (p[2]) c->radius = (float *)p[2];
    p[3] = realloc(c->was_caster, cap * sizeof *c->was_caster);
    if (p[3]) c->was_caster = (uint8_t *)p[3];
    p[4] = realloc(c->mesh, cap * sizeof *c->mesh);
    if (p[4]) c->mesh = (const void **)p[4];
    if (!p[0] || !p[1] || !p[2] || !p[3] || !p[4]) return false;
    int64_t old = c->capacity, n = cap - old;
    // Clears just the added slots and raises capacity last, when all five arrays have reached the
    // new size.
    memset(c->position + old, 0, n * sizeof *c->position);
    memset(c->signature + old, 0, n * sizeof *c->signature);
    memset(c->radius + old, 0, n * sizeof *c->radius);
    memset(c->was_caster + old, 0, n * sizeof *c->was_caster);
    memset(c->mesh + old, 0, n * sizeof *c->mesh);
    c->capacity = (uint32_t)cap;
    return true;
}

static void remember(SunShadowState *s, const ShadowFrame *f, int C)
{
    for (int j = 0; j < C; j++) {
        const ShadowQueued *q = &f->casters[j];
        ShadowCasterState *p = &s->prev[j];
        copy3(p->position, q->position);
        copy3(p->signature, q->signature);
        p->radius = q->radius;
        p->mesh = q->mesh;
    }
    s->prev_count = C;
    ShadowEntityCache *c = &s->cache;
    if (!grow_cache(c, f->part_count)) {
        // A count of 0 marks the cache as unusable, so the next pass falls back to whole redraws.
        c->count = 0;
        return;
    }
    for (int i = 0; i < f->part_count; i++) {
        const ShadowPart *p = &f->parts[i];
        // For an untracked part the old position, signature and radius stay in place; was_caster
        // is 0 and readers test it first.
        c->was_caster[i] = p->tracked;
        if (p->tracked) {
            copy3(c->position[i], p->position);
            copy3(c->signature[i], p->signature);
            c->radius[i] = p->radius;
            c->mesh[i] = p->mesh;
        } else {
            c->mesh[i] = nullptr;
        }
    }
    c->count = f->part_count;
}

int shadow_plan_pass(SunShadowState *s, const ShadowFrame *f, const ShadowDrawOps *ops)
{
    float R = f->main_range > 1 ? f->main_range : 50.0f;
    int size = f->map_size < 1 ? 2048 : f->map_size;
    Vec3 L = vec3_normalize(f->light_dir);
    double Ld[3] = {L.x, L.y, L.z};
    // Drops both fits when the direction differs from the stored one by more than about 0.003,
    // roughly 0.18 degrees, when the map size changes, or when the range moves by more than half a
    // unit.
    if (dist2(Ld, s->last_dir) > 1e-5 || size != s->last_size || fabsf(R - s->cascade[0].range) > 0.5f)
        s->cascade[0].valid = s->cascade[1].valid = 0;

    float n = f->near_range;
    bool near_on = n > 4 && f->near_available;
    if (near_on) {
        // The near cascade is kept to 55 percent of the main range, so a main range of 50 allows
        // at most 27.5.
        if (n > 0.55f * R) n = 0.55f * R;
        if (fabsf(n - s->cascade[1].range) > 0.5f) s->cascade[1].valid = 0;
    }

    int C = f->caster_count < SHADOW_CASTER_MAX ? f->caster_count : SHADOW_CASTER_MAX;
    if (C < 0) C = 0;
    int P = s->prev_count < SHADOW_CASTER_MAX ? s->prev_count : SHADOW_CASTER_MAX;
    // A copy carries the clamped count and size to the helpers and leaves the caller's frame
    // unchanged.
    ShadowFrame fr = *f;
    fr.caster_count = C;
    fr.map_size = size;
    // Built once, before either cascade, because both compare against the same baseline.
    build_dirty_list(s, &fr, C, P);

    bool odd = (++s->pass_counter & 1u) != 0;
    double F[3] = {f->focus.x, f->focus.y, f->focus.z};
    int drawn = 0;

    ShadowCascadeFit *m = &s->cascade[0];
    // A fit is reused while the focus stays within 45 percent of the range, but at least 14 units:
    // 22.5 for a range of 50, and 14 for a near range of 27.5.
    double lim = fmax(14.0, 0.45 * R);
    bool reuse = m->valid && dist2(F, m->centre) <= lim * lim;
    if (sun_shadow_update_cascade(s, &fr, 0, R, reuse, odd, L, ops, C)) drawn |= 1;
    copy3(s->last_dir, Ld);
    s->last_size = size;

    ShadowCascadeFit *nc = &s->cascade[1];
    if (near_on) {
        double nl = fmax(14.0, 0.45 * n);
        reuse = nc->valid && dist2(F, nc->centre) <= nl * nl;
        if (sun_shadow_update_cascade(s, &fr, 1, n, reuse, odd, L, ops, C)) drawn |= 2;
    } else {
        // An unused near cascade follows the main matrix. Clearing valid forces a full fit when it
        // comes back.
        nc->light_space = m->light_space;
        nc->valid = 0;
    }
    // A pass that drew nothing keeps the old baseline. A queued caster creeping 0.004 units a
    // frame thus passes the 0.01 limit on the third frame instead of going unnoticed.
    if (drawn) remember(s, &fr, C);
    return drawn;
}

// ---- formats ----------------------------------------------------------------------------

// Two moment channels are all the world programs sample; 32-bit floats hold the
// full exponent, half floats only 5.4 (e^(2c) must stay below 65504). The largest
// maps take half floats: their finer texels matter more than the exponent.
static const ShadowColorFormat kFormatsSmall[] = {
    {GL_RG32F, GL_RG, GL_FLOAT, 8, kEvsmFull},
    {GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, kEvsmHalf},
};
// The same pair in reverse, so a driver that refuses the first still has the other. At 4096 the
// half floats take 64 MiB per map instead of 128.
static const ShadowColorFormat kFormatsLarge[] = {
    {GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, kEvsmHalf},
    {GL_RG32F, GL_RG, GL_FLOAT, 8, kEvsmFull},
};

int shadow_color_formats(int map_size, const ShadowColorFormat **out)
{
    *out = map_size > 2048 ? kFormatsLarge : kFormatsSmall;
    // Length of either table. Size 2048 itself still gets the 32-bit format first.
    return 2;
}
