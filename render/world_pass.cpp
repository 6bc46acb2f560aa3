// The world pass: every visible scene part once per frame. Picks glow lamps
// and lights, culls against the view frustum, draws opaque parts (instanced
// where possible), the avatar callback, transparent parts far to near, and halos.
#include "render/renderer.h"

#include "platform/log.h"
#include "render/gl_util.h"
#include "world/entity.h"

#include <GL/glew.h>

#include <cmath>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

// Walks the entity pool once for opaque parts and once for transparent ones, with culling and
// level of detail shared through visible_part. Opaque parts are either drawn at once or stored as
// instance records that draw_instances sends out grouped by mesh; transparent ones become depth
// records that are sorted before drawing. Lights must be gathered before the glow uniforms are
// set, and halos come last because they read the glow records of the opaque walk. The scratch
// arrays are static, so only one pass can run at a time. Uniform uploads go through r->world[0],
// which is swapped for a variant and restored afterwards.
enum { MAX_GLOW_RECORDS = 256, MAX_TRANSPARENT = 49152, MAX_LAMPS = 32 };

// A glowing part competing for a light slot. The part field is its pool index, and colour already
// includes the glow strength.
struct LampCandidate {
    int32_t part;
    double pos[3], colour[3], dir[3];
    float range, score;
};

// Points into the entity pool and at the mesh level chosen this frame, so a record is usable only
// while both stay in place.
struct GlowPartRecord {
    const SceneEntity *part;
    GpuMesh *mesh;
    float model[16];
    double centre[3];
    float radius;
};

// One plain opaque part for the instanced draw, already in the stream layout:
// model matrix (4 columns), (r, g, b, face code), (size x, y, z, 1).
struct InstanceRecord {
    // render_world_pass writes these floats by fixed index and draw_instances reads them as six
    // vec4 attributes, so a layout change must touch both.
    float data[RENDER_INSTANCE_FLOATS];
};

struct InstanceKey {
    uint64_t mesh;    // GpuMesh pointer; first field for render_cmp_u64_key
    uint32_t record;  // index into the records, so equal meshes keep pool order
    uint32_t pad;
};

// The frame's lamp candidates, glow records, instance records and transparent parts.
static struct {
    LampCandidate lamps[MAX_LAMPS];
    GlowPartRecord glow[MAX_GLOW_RECORDS];
    InstanceRecord inst[ENTITY_MAX];
    InstanceKey keys[ENTITY_MAX];
    InstanceRecord sorted[ENTITY_MAX];        // records regrouped by mesh when they came interleaved
    TransparentRecord trans[MAX_TRANSPARENT];
    // Set once and not cleared in the pass, so the glow line is logged a single time.
    bool glow_logged;
} g_world_pass;

int render_frame_glow_count(const Renderer *r) { return r->frame_glow_parts; }

// Entries of the current frame are those below render_frame_glow_count. The check here is against
// the array's capacity, and a null part marks a slot that was never filled.
bool render_frame_glow_entry(int i, const SceneEntity **part, GpuMesh **mesh, const float **model)
{
    if (i < 0 || i >= MAX_GLOW_RECORDS) return false;
    *part = g_world_pass.glow[i].part;
    *mesh = g_world_pass.glow[i].mesh;
    *model = g_world_pass.glow[i].model;
    return *part != nullptr;
}

// Compares the first 8 bytes of any record as an unsigned number. It returns a sign from
// comparisons because a 64-bit difference would not fit in an int.
int render_cmp_u64_key(const void *a, const void *b)
{
    uint64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Larger squared distance sorts first. Ties fall back to part and then face, since qsort is not
// stable and equal distances could otherwise change order between frames.
int render_cmp_depth_id(const void *a, const void *b)
{
    const TransparentRecord *x = (const TransparentRecord *)a, *y = (const TransparentRecord *)b;
    if (x->dist2 != y->dist2) return x->dist2 > y->dist2 ? -1 : 1;
    if (x->part != y->part) return x->part < y->part ? -1 : 1;
    if (x->face != y->face) return x->face < y->face ? -1 : 1;
    return 0;
}

// Returns 0 for not drawn, 1 for opaque and 2 for blended. Opacity 0.5 gives 2 and 0.995 in mode 0
// gives 1. Opacity 0 gives 0 unless the mode is 5 or the part has decal faces, which keep it in
// the blended walk.
int render_transparency_class(float o, int m, uint8_t tex_transparent, uint8_t decal_faces)
{
    if (o <= 0.01f) return (m == 5 || decal_faces) ? 2 : 0;
    if (m == 4 || (m == 5 && tex_transparent) || o < 0.99f) return 2;
    return 1;
}

// Mode 0 has a floor of 4 but no cap: glow 1 and size 2 give 26. Other modes give 12 for the same
// part, and at size 10 the value 60 is cut to 18 with fewer than 9 lamps, else to 36.
float render_lamp_range(float glow, float f, int range_mode, int max_lamps)
{
    if (range_mode < 1) return fmaxf(4.0f, (10 * glow + 3) * f);
    float cap = max_lamps < 9 ? 18.0f : 36.0f;
    return fminf(fmaxf(4.0f, (4 * glow + 2) * f), cap);
}

// Keeps the `keep` best scores of a stream (replacing the first smallest when a
// strictly greater one comes), then orders them best first, stable on ties.
int render_pick_lamps(const float *scores, int n, int keep, int *out)
{
    // With scores 3, 5, 3, 4 and keep 2, indices 0 and 1 are held, index 2 only ties and is passed
    // over, index 3 replaces 0, and the result is 1, 3. A non-empty stream needs keep to be at
    // least 1, because the search for the worst reads out[0].
    int held = 0;
    for (int i = 0; i < n; i++) {
        if (held < keep) {
            out[held++] = i;
            continue;
        }
        int worst = 0;
        for (int j = 1; j < held; j++)
            if (scores[out[j]] < scores[out[worst]]) worst = j;
        if (scores[i] > scores[out[worst]]) out[worst] = i;
    }
    for (int i = 1; i < held; i++) {   // insertion sort, stable
        int v = out[i], j = i - 1;
        while (j >= 0 && scores[out[j]] < scores[v]) {
            out[j + 1] = out[j];
            j--;
        }
        out[j + 1] = v;
    }
    return held;
}

// Pushes each channel away from the luminance to strengthen the hue, clamps it, then scales by
// glow. Colour (1, 0.5, 0.5) has luminance 0.606 and becomes (1, 0.357, 0.357), which at glow 1 is
// (3.5, 1.25, 1.25). Results above 1 are expected, and grey stays grey.
void render_lamp_colour(const double c[3], float glow, float out[3])
{
    double l = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    for (int i = 0; i < 3; i++) {
        double v = l + (c[i] - l) * 2.35;
        v = v < 0 ? 0 : v > 1 ? 1 : v;
        out[i] = (float)(v * glow * 3.5);
    }
}

// Length of a column of the column-major matrix, which is the world scale along that local axis.
static float col_len(const Mat4 &m, int c)
{
    return sqrtf(m.m[c * 4] * m.m[c * 4] + m.m[c * 4 + 1] * m.m[c * 4 + 1] + m.m[c * 4 + 2] * m.m[c * 4 + 2]);
}

// Writes to the program in r->world[0], which callers make current first because GL uniforms go to
// the program in use.
static void upload_frame_uniforms(Renderer *r, const float view[16], const float proj[16], const double cam[3])
{
    const ShaderProgram *p = &r->world[0];
    gl_uniform_mat4(p->u_view, view);
    gl_uniform_mat4(p->u_projection, proj);
    gl_uniform_vec3d(p->u_light_dir, r->light_dir);
    gl_uniform_vec3d(p->u_light_color, r->light_color);
    gl_uniform_vec3d(p->u_camera_pos, cam);
}

// When the list is full, the last slot is overwritten and the count stays at the maximum, so the
// order in which lights are added decides which ones survive.
static void add_light(Renderer *r, const double pos[3], const float col[3], float range, uint32_t entity)
{
    int i = r->light_count < RENDER_MAX_LIGHTS ? r->light_count++ : RENDER_MAX_LIGHTS - 1;
    for (int a = 0; a < 3; a++) {
        r->light_pos[i][a] = (float)pos[a];
        r->light_col[i][a] = col[a];
    }
    r->light_range[i] = range;
    r->light_entity[i] = entity;
}

// Fills the light list with the best-scored glowing parts first, then the queued glow lights, then
// the effect lights. In fast-lit mode or with no lamps allowed the list stays empty, and the
// queues are skipped as well.
static void gather_lights(Renderer *r, EntityPool *pool, const double cam[3])
{
    r->light_count = 0;
    if (r->fast_lit || r->max_glow_lamps <= 0) return;
    int keep = r->max_glow_lamps < MAX_LAMPS ? r->max_glow_lamps : MAX_LAMPS;
    static LampCandidate all[MAX_LAMPS];
    int held = 0;
    int limit = pool->count < ENTITY_MAX ? pool->count : ENTITY_MAX;
    for (int i = 0; i < limit; i++) {
        const SceneEntity &e = pool->slots[i];
        if (!e.in_use || e.glow < 0.05f) continue;
        Mat4 W;
        entity_world_matrix(&W, pool, i);
        float f = (float)fmax(e.size[0], fmax(e.size[1], e.size[2]));
        // The mesh radius can only enlarge the size: a radius of 0.87 changes nothing, while 1.5
        // raises it by half.
        if (e.mesh) f = fmaxf(f, e.mesh->radius * f);
        LampCandidate c;
        c.part = i;
        c.range = render_lamp_range(e.glow, f, r->lamp_range_mode, r->max_glow_lamps);
        // Half the world extents; the smallest one is the thickness, and ties go to the lower
        // axis.
        float h[3] = {col_len(W, 0) / 2, col_len(W, 1) / 2, col_len(W, 2) / 2};
        int axis = h[1] < h[0] ? 1 : 0;
        if (h[2] < h[axis]) axis = 2;
        float t = h[axis];
        double tr[3] = {W.m[12], W.m[13], W.m[14]};
        memcpy(c.pos, tr, sizeof tr);
        c.dir[0] = 0, c.dir[1] = 1, c.dir[2] = 0;
        // A thin part is treated as a panel and its light sits 0.12 outside the face that points
        // upward, so it is not buried in the part. With half thickness 0.1 that is 0.22 from the
        // centre.
        if (t < 0.4f) {
            float len = t * 2;
            // A collapsed axis has no usable direction; the light then stays at the centre and
            // nothing is divided by zero.
            if (len > 1e-5f) {
                for (int a = 0; a < 3; a++) c.dir[a] = W.m[axis * 4 + a] / len;
                if (c.dir[1] < 0)
                    for (double &d : c.dir) d = -d;
                for (int a = 0; a < 3; a++) c.pos[a] = tr[a] + c.dir[a] * (t + 0.12);
            }
        } else {
            c.pos[1] += 0.18;
        }
        float col[3];
        render_lamp_colour(e.colour, e.glow, col);
        for (int a = 0; a < 3; a++) c.colour[a] = col[a];
        double d[3] = {c.pos[0] - cam[0], c.pos[1] - cam[1], c.pos[2] - cam[2]};
        // Strong, wide and near lamps win. The added 1 keeps the divisor above zero at the camera:
        // glow 1, range 12 and distance 11 give 144 / 12 = 12.
        c.score = (float)(e.glow * c.range * c.range / (sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1));
        if (held < keep) {
            all[held++] = c;
            continue;
        }
        // The replacement rule of render_pick_lamps, applied while walking, so that only the held
        // candidates need storage.
        int worst = 0;
        for (int j = 1; j < held; j++)
            if (all[j].score < all[worst].score) worst = j;
        if (c.score > all[worst].score) all[worst] = c;
    }
    float scores[MAX_LAMPS];
    int order[MAX_LAMPS];
    for (int i = 0; i < held; i++) scores[i] = all[i].score;
    // Keeping all held entries leaves just the sorting step, best score first.
    int n = render_pick_lamps(scores, held, held, order);
    for (int i = 0; i < n; i++) {
        const LampCandidate &c = all[order[i]];
        float col[3] = {(float)c.colour[0], (float)c.colour[1], (float)c.colour[2]};
        // The index is shifted by one so that 0 stays free for lights that belong to no part.
        add_light(r, c.pos, col, c.range, (uint32_t)(c.part + 1));
    }
    // Intensity is folded into the colour, and lights that are practically off take no slot. The
    // tag 0x80000000 marks glow lights, which the log walk below relies on.
    auto queue = [&](const RenderLight *q, int count, uint32_t bit) {
        for (int i = 0; i < count; i++) {
            if (q[i].intensity <= 0.001f) continue;
            float col[3];
            for (int a = 0; a < 3; a++) col[a] = (float)(q[i].colour[a] * q[i].intensity);
            add_light(r, q[i].position, col, q[i].radius, bit);
        }
    };
    queue(r->glow_lights, r->glow_light_count, 0x80000000u);
    queue(r->effect_lights, r->effect_light_count, 0);
    r->glow_shadow_count = 0;
    r->glow_shadow_entity[0] = r->glow_shadow_entity[1] = 0;
    if (!g_world_pass.glow_logged && log_verbose()) {
        // Lights of parts and effect lights are looked at before the glow lights.
        for (int k = 0; k < 2 * r->light_count && !g_world_pass.glow_logged; k++) {
            // The index runs through the list twice: the first round accepts only lights without
            // the glow tag, the second only those with it.
            int i = k % r->light_count;
            bool glow_light = (r->light_entity[i] & 0x80000000u) != 0;
            if (glow_light != (k >= r->light_count)) continue;
            double d[3] = {r->light_pos[i][0] - cam[0], r->light_pos[i][1] - cam[1], r->light_pos[i][2] - cam[2]};
            double dist = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (dist > 2.5 * r->light_range[i] + 64) continue;
            const ShaderProgram *p = &r->world[0];
            log_info("[Glow] maps n=%d lamp0=(%.2f,%.2f,%.2f) r=%.1f d=%.1f cam=(%.2f,%.2f,%.2f) lights=%d pos_loc=%d "
                     "far_loc=%d count_loc=%d\n",
                     1, r->light_pos[i][0], r->light_pos[i][1], r->light_pos[i][2], r->light_range[i], dist, cam[0],
                     cam[1], cam[2], r->light_count, p->u_glow_shadow_pos, p->u_glow_shadow_far, p->u_glow_shadow_count);
            g_world_pass.glow_logged = true;
        }
    }
}

// Takes the six planes from the rows of projection times view, as row 3 plus or minus row 0, 1 or
// 2. A point is inside a plane when the result is not negative: plane 0 is w + x >= 0 and plane 1
// is w - x >= 0. While a freeze is requested, the first frame's planes are saved and later frames
// reuse them.
static void frustum_planes(Renderer *r, const float view[16], const float proj[16], float planes[6][4])
{
    if (r->freeze_requested && r->frozen_valid) {
        memcpy(planes, r->frozen_planes, sizeof r->frozen_planes);
        return;
    }
    Mat4 v, p;
    memcpy(v.m, view, 64);
    memcpy(p.m, proj, 64);
    Mat4 m = mat4_multiply(p, v);
    auto row = [&](int i, int c) { return m.m[c * 4 + i]; };
    for (int k = 0; k < 6; k++) {
        int axis = k / 2;
        float sign = (k % 2 == 0) ? 1.0f : -1.0f;
        for (int c = 0; c < 4; c++) planes[k][c] = row(3, c) + sign * row(axis, c);
        float l = sqrtf(planes[k][0] * planes[k][0] + planes[k][1] * planes[k][1] + planes[k][2] * planes[k][2]);
        // A unit normal turns the plane value into a world distance, which the sphere test in
        // culled compares with a radius.
        if (l > 0.0001f)
            for (int c = 0; c < 4; c++) planes[k][c] /= l;
    }
    if (r->freeze_requested) {
        memcpy(r->frozen_planes, planes, sizeof r->frozen_planes);
        r->frozen_valid = 1;
    }
}

// Tests the eight transformed corners when the bounds are ordered, and otherwise falls back to a
// sphere around the part's origin. The radius is written before either test because the halo size
// depends on it.
static bool culled(const GpuMesh *g, const SceneEntity &e, const Mat4 &W, float planes[6][4], float *radius_out)
{
    float s[3];
    for (int a = 0; a < 3; a++) {
        s[a] = col_len(W, a);
        // A column with almost no length falls back to the entity's own size on that axis.
        if (s[a] < 0.001f) s[a] = (float)fabs(e.size[a]);
    }
    float r2 = 0;
    // Distance from the local origin to the farthest possible corner of the bounds. A cube from
    // -0.5 to 0.5 scaled by 4, 2, 4 has reaches 2, 1, 2 and so radius 3.
    for (int a = 0; a < 3; a++) {
        float m = fmaxf(fabsf(g->min[a]), fabsf(g->max[a])) * s[a];
        r2 += m * m;
    }
    float radius = sqrtf(r2);
    if (radius < 0.001f) radius = fmaxf(s[0], fmaxf(s[1], s[2])) * g->radius;
    *radius_out = radius;
    if (g->min[0] <= g->max[0] && g->min[1] <= g->max[1] && g->min[2] <= g->max[2]) {
        float corners[8][3];
        for (int c = 0; c < 8; c++) {
            float l[3] = {(c & 1) ? g->max[0] : g->min[0], (c & 2) ? g->max[1] : g->min[1], (c & 4) ? g->max[2] : g->min[2]};
            for (int a = 0; a < 3; a++)
                corners[c][a] = W.m[a] * l[0] + W.m[4 + a] * l[1] + W.m[8 + a] * l[2] + W.m[12 + a];
        }
        // The part is dropped only when all corners lie behind the same plane. A box near a
        // frustum corner can pass although it is off screen, which costs a draw but loses nothing
        // visible.
        for (int k = 0; k < 6; k++) {
            bool all_out = true;
            for (int c = 0; c < 8 && all_out; c++)
                all_out = planes[k][0] * corners[c][0] + planes[k][1] * corners[c][1] + planes[k][2] * corners[c][2] +
                              planes[k][3] < 0;
            if (all_out) return true;
        }
        return false;
    }
    if (g->min[0] > g->max[0]) {
        for (int k = 0; k < 6; k++)
            if (planes[k][0] * W.m[12] + planes[k][1] * W.m[13] + planes[k][2] * W.m[14] + planes[k][3] < -radius)
                return true;
    }
    return false;
}

// Steps shared by the opaque and transparent walks: in use, not in the glow
// set, right class, inside the frustum and with a mesh to draw.
static GpuMesh *visible_part(Renderer *r, EntityPool *pool, int i, int want_class, float planes[6][4], Mat4 *W,
                             float *radius)
{
    // The cheap flag and class tests come before the matrix work. The two walks ask for different
    // classes, so a culled part is counted by the walk it belongs to and not by the other.
    SceneEntity &e = pool->slots[i];
    if (!e.in_use || !e.mesh || renderer_in_glow_set(r, i)) return nullptr;
    if (render_transparency_class(e.opacity, e.texture_mode, e.texture_transparent, e.decal_faces) != want_class)
        return nullptr;
    entity_world_matrix(W, pool, i);
    if (culled(e.mesh, e, *W, planes, radius)) {
        r->stat_parts_culled++;
        return nullptr;
    }
    return render_pick_shape_lod(r, &e);
}

// Key order for interleaved meshes: ascending mesh, then pool order.
static int cmp_instance_key(const void *a, const void *b)
{
    int c = render_cmp_u64_key(a, b);
    if (c) return c;
    const InstanceKey *x = (const InstanceKey *)a, *y = (const InstanceKey *)b;
    return x->record < y->record ? -1 : x->record > y->record ? 1 : 0;
}

// Groups the records by mesh; returns them in upload order (the records
// themselves when the pool already gave them grouped, the usual case).
static const InstanceRecord *group_by_mesh(int count)
{
    bool grouped = true;
    // Afterwards keys[i] describes the returned record i in both cases: unsorted keys already
    // carry their own index, and sorted keys are followed when copying. draw_instances depends on
    // this to find runs of one mesh.
    for (int i = 1; i < count && grouped; i++) grouped = g_world_pass.keys[i].mesh >= g_world_pass.keys[i - 1].mesh;
    if (grouped) return g_world_pass.inst;
    qsort(g_world_pass.keys, (size_t)count, sizeof g_world_pass.keys[0], cmp_instance_key);
    for (int i = 0; i < count; i++) g_world_pass.sorted[i] = g_world_pass.inst[g_world_pass.keys[i].record];
    return g_world_pass.sorted;
}

// Sizes the stream buffer (bound) for n instances, doubling from its last
// size; when the driver refuses the larger store the old size stays and the
// frame goes up in several uploads. Returns the instances one upload carries.
static int stream_reserve(Renderer *r, int n)
{
    if (n <= r->instance_capacity) return r->instance_capacity;
    int old = r->instance_capacity > 0 ? r->instance_capacity : RENDER_INSTANCE_CHUNK, cap = old;
    while (cap < n) cap *= 2;
    // Old errors are cleared first, so the check below reports this allocation alone. A capacity
    // of 1024 asked for 3000 instances tries 4096.
    gl_drain_errors();
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)cap * RENDER_INSTANCE_BYTES, nullptr, GL_STREAM_DRAW);
    if (glGetError() != GL_NO_ERROR) {
        cap = old;
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)cap * RENDER_INSTANCE_BYTES, nullptr, GL_STREAM_DRAW);
    }
    r->instance_capacity = cap;
    return cap;
}

static void draw_instances(Renderer *r, int count, const float view[16], const float proj[16], const double cam[3])
{
    const InstanceRecord *recs = group_by_mesh(count);
    // The variant is placed in r->world[0] because the uniform helper reads its locations there;
    // the copy is put back at the end.
    ShaderProgram saved = r->world[0];
    r->world[0] = r->fast_lit && r->world[RV_FAST_INSTANCED].id ? r->world[RV_FAST_INSTANCED] : r->world[RV_INSTANCED];
    const ShaderProgram *p = &r->world[0];
    shader_use(p);
    upload_frame_uniforms(r, view, proj, cam);
    // Neutral values for what a single part would set, since colour and size come from the
    // instance data. A negative location means that the program lacks the uniform.
    if (p->u_color >= 0) glUniform3f(p->u_color, 1, 1, 1);
    if (p->u_glow >= 0) glUniform1f(p->u_glow, 0);
    if (p->u_alpha >= 0) glUniform1f(p->u_alpha, 1);
    if (p->u_has_texture >= 0) glUniform1i(p->u_has_texture, 0);
    if (p->u_face_mode >= 0) glUniform1i(p->u_face_mode, 1);
    if (p->u_part_shape >= 0) glUniform1i(p->u_part_shape, 0);
    if (p->u_fog_enabled >= 0) glUniform1i(p->u_fog_enabled, 0);
    if (p->u_shadow_id >= 0) glUniform1ui(p->u_shadow_id, 0);
    if (p->u_uv_rect >= 0) glUniform4f(p->u_uv_rect, 0, 0, 1, 1);
    render_bind_samplers(r);
    render_set_sun_shadow_uniforms(r);
    render_set_glow_uniforms(r);
    render_bind_material(r, 0);
    renderer_bind_decals(r, nullptr);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, r->mat.stud);
    if (p->u_texture >= 0) glUniform1i(p->u_texture, 0);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, r->mat.inlet);
    if (p->u_inlet_map >= 0) glUniform1i(p->u_inlet_map, 3);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, r->mat.stud_normal);
    if (p->u_normal_map >= 0) glUniform1i(p->u_normal_map, 2);
    glActiveTexture(GL_TEXTURE0);
    glBindBuffer(GL_ARRAY_BUFFER, r->instance_vbo);
    int cap = stream_reserve(r, count);
    int shape = -1;
    for (int base = 0; base < count; base += cap) {
        // one upload into fresh storage per batch: the previous frame's draws may still read the old one
        int n = count - base < cap ? count - base : cap;
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)cap * RENDER_INSTANCE_BYTES, nullptr, GL_STREAM_DRAW);
        glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)n * RENDER_INSTANCE_BYTES, recs + base);
        // Each run of equal mesh keys becomes one draw: A A B gives draws of 2 and 1 instances. A
        // run cut by the end of a batch continues as a separate draw in the next one.
        for (int start = base, end; start < base + n; start = end) {
            end = start + 1;
            while (end < base + n && g_world_pass.keys[end].mesh == g_world_pass.keys[start].mesh) end++;
            GpuMesh *g = (GpuMesh *)(uintptr_t)g_world_pass.keys[start].mesh;
            if (!g->vao || g->index_count <= 0) continue;
            int kind = g->shape_kind == 1 || g->shape_kind == 2 ? g->shape_kind : 0;
            // Sent only when the kind changes; the starting value -1 forces the first one through.
            if (kind != shape && p->u_part_shape >= 0) glUniform1i(p->u_part_shape, kind);
            shape = kind;
            glBindVertexArray(g->vao);
            for (int a = 0; a < 6; a++) {
                glEnableVertexAttribArray(4 + a);
                // Attributes 4 to 9 start at the run's first record, counted from the start of
                // this batch because the buffer holds only this batch. Each attribute is 16 bytes
                // further on.
                glVertexAttribPointer(4 + a, 4, GL_FLOAT, GL_FALSE, RENDER_INSTANCE_BYTES,
                                      (const void *)(uintptr_t)((start - base) * RENDER_INSTANCE_BYTES + a * 16));
                glVertexAttribDivisor(4 + a, 1);
            }
            glDrawElementsInstanced(GL_TRIANGLES, (GLsizei)g->index_count, GL_UNSIGNED_INT, nullptr, end - start);
            r->stat_draw_calls++;
            r->stat_instanced_draws++;
            // This state belongs to the mesh's vertex array, which ordinary draws use too, so the
            // divisors and arrays are reset before leaving it.
            for (int a = 0; a < 6; a++) {
                glVertexAttribDivisor(4 + a, 0);
                glDisableVertexAttribArray(4 + a);
            }
        }
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    r->world[0] = saved;
    shader_use(&r->world[0]);
    render_invalidate_program_state();
}

// Draws a camera-facing quad for each glow record, added to the colour already in the target.
// Depth is tested but not written, so nearer geometry hides a halo while halos do not hide each
// other.
static void draw_halos(Renderer *r, int glow_count, const float view[16], const float proj[16])
{
    bool fog_target = r->scene_active && r->scene_fog;
    // With the fog target bound, halos write to the first attachment only; both are selected again
    // at the end when fog_mrt is set.
    if (fog_target) glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glEnable(GL_BLEND);
    // Colours add up while the target's alpha is left as it was.
    glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    const ShaderProgram *h = &r->glow[GP_HALO];
    shader_use(h);
    gl_uniform_mat4(h->u_view, view);
    gl_uniform_mat4(h->u_projection, proj);
    if (r->halo_box >= 0) glUniform1i(r->halo_box, 0);
    glDisable(GL_CULL_FACE);
    glBindVertexArray(r->quad_vao);
    // The first two rows of the view matrix are the camera's right and up axes in world space.
    float right[3] = {view[0], view[4], view[8]}, up[3] = {view[1], view[5], view[9]};
    for (float *v : {right, up}) {
        float l = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (l > 1e-5f)
            for (int a = 0; a < 3; a++) v[a] /= l;
    }
    for (int i = 0; i < glow_count; i++) {
        const GlowPartRecord &g = g_world_pass.glow[i];
        if (g.part->glow < 0.05f) continue;
        float gg = 0.55f * g.part->glow;
        // Glow 1 and radius 2 give gg 0.55 and a size of 2 * 2.15 * 1.4 = 6.02; small parts still
        // get 0.4.
        float size = fmaxf(0.4f, g.radius * 2.15f * (gg + 0.85f));
        if (r->halo_center >= 0) glUniform3f(r->halo_center, (float)g.centre[0], (float)g.centre[1], (float)g.centre[2]);
        if (r->halo_right >= 0) glUniform3fv(r->halo_right, 1, right);
        if (r->halo_up >= 0) glUniform3fv(r->halo_up, 1, up);
        if (r->halo_extent >= 0) glUniform2f(r->halo_extent, size, size);
        else if (r->halo_radius >= 0) glUniform1f(r->halo_radius, size);
        const double *c = g.part->colour;
        double l = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
        float col[3];
        for (int a = 0; a < 3; a++) col[a] = (float)fmin(1.0, fmax(0.0, l + (c[a] - l) * 1.65));
        if (h->u_color >= 0) glUniform3fv(h->u_color, 1, col);
        if (h->u_alpha >= 0) glUniform1f(h->u_alpha, gg + 0.55f);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        r->stat_draw_calls++;
    }
    glEnable(GL_CULL_FACE);
    glBindVertexArray(0);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    if (fog_target && r->fog_mrt) {
        const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        glDrawBuffers(2, both);
    }
    shader_use(&r->world[0]);
}

// Draws the frame's parts into the current target, with view and projection in column-major order.
// The callback may be null, and r->world[0] is the same on return as on entry.
void render_world_pass(Renderer *r, EntityPool *pool, const float view[16], const float proj[16],
                       RenderDrawCallback cb, void *arg)
{
    ShaderProgram saved = r->world[0];
    bool swapped = r->fast_lit && r->world[RV_FAST_LIT].id;
    if (swapped) r->world[0] = r->world[RV_FAST_LIT];
    // This points at the slot and is not a copy, so it is valid again once draw_instances has
    // restored the slot.
    const ShaderProgram *p = &r->world[0];
    shader_use(p);
    render_invalidate_program_state();
    r->part_depth_write = 1;
    Mat4 v;
    memcpy(v.m, view, 64);
    Mat4 inv = mat4_inverse(v);
    // The translation of the inverse view matrix is the camera's world position.
    const double cam[3] = {inv.m[12], inv.m[13], inv.m[14]};
    upload_frame_uniforms(r, view, proj, cam);
    if (p->u_fog_color >= 0) glUniform3f(p->u_fog_color, r->clear_color[0], r->clear_color[1], r->clear_color[2]);
    if (p->u_fog_start >= 0) glUniform1f(p->u_fog_start, 336.0f);
    if (p->u_face_mode >= 0) glUniform1i(p->u_face_mode, 0);
    if (p->u_part_shape >= 0) glUniform1i(p->u_part_shape, 0);
    if (p->u_shadow_face_ids >= 0) glUniform1i(p->u_shadow_face_ids, 1);
    if (p->u_part_size >= 0) glUniform3f(p->u_part_size, 1, 1, 1);
    render_bind_material(r, 0);
    renderer_bind_decals(r, nullptr);
    if (p->u_fog_end >= 0) glUniform1f(p->u_fog_end, 800.0f);
    if (p->u_fog_enabled >= 0) glUniform1i(p->u_fog_enabled, 0);
    render_bind_samplers(r);
    render_set_sun_shadow_uniforms(r);

    // Must run before the glow uniforms are set below, since it resets and fills the light list
    // for this frame.
    if (pool->count) gather_lights(r, pool, cam);
    else r->light_count = 0;
    shader_use(p);
    render_set_glow_uniforms(r);
    render_bind_samplers(r);
    render_set_sun_shadow_uniforms(r);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);

    float planes[6][4];
    frustum_planes(r, view, proj, planes);
    const ShaderProgram *instanced = r->fast_lit ? &r->world[RV_FAST_INSTANCED] : &r->world[RV_INSTANCED];
    // Without the instanced program or its buffer, every opaque part takes the single-draw path.
    bool can_instance = instanced->id != 0 && r->instance_vbo != 0;

    int limit = pool->count < ENTITY_MAX ? pool->count : ENTITY_MAX;
    int n_glow = 0, n_inst = 0;
    for (int i = 0; i < limit; i++) {
        Mat4 W;
        float radius = 0;
        GpuMesh *g = visible_part(r, pool, i, 1, planes, &W, &radius);
        if (!g) continue;
        SceneEntity &e = pool->slots[i];
        // Glowing parts beyond the record limit are still drawn; they only get no record and so no
        // halo.
        if (e.glow >= 0.05f && n_glow < MAX_GLOW_RECORDS) {
            GlowPartRecord &gr = g_world_pass.glow[n_glow++];
            gr = {&e, g, {}, {W.m[12], W.m[13], W.m[14]}, radius};
            memcpy(gr.model, W.m, 64);
        }
        // Fast-lit mode accepts any surfaces for instancing, while the full shader path needs all
        // six to be 0.
        bool plain_faces = r->fast_lit != 0;
        if (!r->fast_lit) {
            plain_faces = true;
            for (int k = 0; k < 6; k++) plain_faces &= e.surface[k] == 0;
        }
        // An instance record carries only matrix, colour, face code and size. A part with a
        // texture, decals, glow, a material or reduced opacity needs uniforms of its own and is
        // drawn singly.
        if (can_instance && e.mesh->vao && e.mesh->index_count > 2 && !e.batched && e.opacity >= 0.99f &&
            e.glow < 0.05f && e.texture_mode == 0 && !e.texture && !e.decal_faces && e.material == 0 && plain_faces) {
            float *d = g_world_pass.inst[n_inst].data;
            memcpy(d, W.m, 64);
            for (int a = 0; a < 3; a++) {
                d[16 + a] = (float)e.colour[a];
                d[20 + a] = (float)fmax(0.05, fabs(e.size[a]));
            }
            d[19] = render_instance_face_code(e.surface);
            d[23] = 1.0f;
            // The key is the mesh of the chosen detail level, so equal parts at different levels
            // fall into separate draws.
            g_world_pass.keys[n_inst] = {(uint64_t)(uintptr_t)g, (uint32_t)n_inst, 0};
            n_inst++;
            r->stat_parts_drawn++;
            continue;
        }
        if (!g->vao) continue;
        render_draw_part(r, &e, W.m, g, -1, e.texture_mode == 5 ? 1.0f : e.opacity);
        r->stat_parts_drawn++;
    }
    if (n_inst > 0) draw_instances(r, n_inst, view, proj, cam);

    if (cb) {
        // The callback may bind its own program and change shared state, so the part program and
        // its frame uniforms are set again after it.
        shader_use(&r->world[0]);
        render_bind_samplers(r);
        render_set_sun_shadow_uniforms(r);
        render_set_glow_uniforms(r);
        cb(arg);
        shader_use(&r->world[0]);
        upload_frame_uniforms(r, view, proj, cam);
        render_bind_samplers(r);
        render_set_sun_shadow_uniforms(r);
        render_set_glow_uniforms(r);
        if (p->u_shadow_face_ids >= 0) glUniform1i(p->u_shadow_face_ids, 1);
    }

    r->part_depth_write = 0;
    // Runs after the opaque parts and the callback but before the blended parts, which are
    // therefore not yet in the target.
    render_ssao_pass(r, proj);
    shader_use(&r->world[0]);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Blended surfaces are tested against the opaque depth but do not write it, so they cannot cut
    // out others drawn later.
    glDepthMask(GL_FALSE);
    glEnable(GL_CULL_FACE);
    bool fog_target = r->scene_active && r->scene_fog;
    if (fog_target) glDisablei(GL_BLEND, 1);

    static const float normals[6][3] = {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};
    int n_trans = 0;
    for (int i = 0; i < limit && n_trans < MAX_TRANSPARENT; i++) {
        Mat4 W;
        float radius = 0;
        GpuMesh *g = visible_part(r, pool, i, 2, planes, &W, &radius);
        if (!g) continue;
        // A mesh with 36 indices is handled as a box of 12 triangles, and its faces are sorted one
        // by one. This lets a nearer part blend correctly between the front faces of larger ones.
        if (g->index_count == 36) {
            for (int k = 0; k < 6 && n_trans < MAX_TRANSPARENT; k++) {
                float c[3];
                for (int a = 0; a < 3; a++) c[a] = (g->min[a] + g->max[a]) * 0.5f;
                // Faces 0 and 1 lie on z, 2 and 3 on y, 4 and 5 on x, with the even one on the
                // maximum side. This must match the order of the normals table.
                int axis = k / 2 == 0 ? 2 : k / 2 == 1 ? 1 : 0;
                c[axis] = (k % 2 == 0) ? g->max[axis] : g->min[axis];
                double wc[3], wn[3], dot = 0, d2 = 0;
                for (int a = 0; a < 3; a++) {
                    wc[a] = W.m[a] * c[0] + W.m[4 + a] * c[1] + W.m[8 + a] * c[2] + W.m[12 + a];
                    wn[a] = W.m[a] * normals[k][0] + W.m[4 + a] * normals[k][1] + W.m[8 + a] * normals[k][2];
                }
                for (int a = 0; a < 3; a++) {
                    dot += wn[a] * (wc[a] - cam[a]);
                    d2 += (wc[a] - cam[a]) * (wc[a] - cam[a]);
                }
                // Only faces turned to the camera are kept. With a unit cube at the origin and the
                // camera at z 10, the +z face gives 0.5 - 10 = -9.5 and is kept with d2 90.25,
                // while the -z face gives 10.5 and is dropped.
                if (dot < 0) g_world_pass.trans[n_trans++] = {(uint16_t)i, (int8_t)k, 1, (float)d2};
            }
        } else {
            double d2 = 0;
            for (int a = 0; a < 3; a++) d2 += (W.m[12 + a] - cam[a]) * (W.m[12 + a] - cam[a]);
            // Other meshes go in whole, with face -1 and the distance measured to the part's
            // origin.
            g_world_pass.trans[n_trans++] = {(uint16_t)i, -1, 1, (float)d2};
        }
    }
    if (n_trans > 0) {
        qsort(g_world_pass.trans, (size_t)n_trans, sizeof g_world_pass.trans[0], render_cmp_depth_id);
        int cur = -1;
        Mat4 W;
        GpuMesh *g = nullptr;
        for (int t = 0; t < n_trans; t++) {
            const TransparentRecord &tr = g_world_pass.trans[t];
            // Neighbouring records of one part share the matrix and detail level. When faces of
            // other parts sort in between, both are worked out again and the part is counted
            // again.
            if (tr.part != cur) {
                cur = tr.part;
                entity_world_matrix(&W, pool, cur);
                g = render_pick_shape_lod(r, &pool->slots[cur]);
                r->stat_parts_drawn++;
            }
            glCullFace(GL_BACK);
            if (!tr.valid || !g || !g->vao) continue;
            render_draw_part(r, &pool->slots[cur], W.m, g, tr.face, pool->slots[cur].opacity);
        }
        glCullFace(GL_BACK);
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    if (fog_target) glEnablei(GL_BLEND, 1);
    glEnable(GL_CULL_FACE);
    // Published after the walk, so render_frame_glow_count matches the records filled by this
    // pass.
    r->frame_glow_parts = n_glow;
    if (n_glow > 0 && r->glow_mode == 1 && r->glow[GP_HALO].id && r->quad_vao) draw_halos(r, n_glow, view, proj);

    // Ends with these texture units empty, unit 0 active and no vertex array bound.
    for (int unit : {0, 2, 1}) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(0);
    if (swapped) r->world[0] = saved;
}
