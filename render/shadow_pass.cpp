// Sun shadows on the GPU: the two cascade targets (moments, caster ids, depth),
// the caster queue, and the per-frame pass that feeds the scene parts and the
// queued casters to the planner and draws what it asks for.
#include "render/shadow.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "platform/log.h"
#include "render/gl_util.h"
#include "render/renderer.h"
#include "world/entity.h"

// Allocates the sun-shadow cascade textures, collects the frame's casters and turns the planner's
// decisions into GL draws followed by a moment blur. The pool and the casters queued during the
// frame are flattened by render_shadow_gather into a ShadowFrame, and shadow_plan_pass answers by
// calling gl_begin, gl_draw and gl_end with the Renderer as user pointer. These callbacks share
// g_shadow, which carries the current group and scissor box from gl_begin to the later two. The
// maps must exist before the pass runs, and rebuilding them clears the planner's valid flags so
// that old fits are not reused.
struct DepthFormat {
    GLint internal;
    GLenum type;
};

// 16 bits first: the depth only picks the nearest occluder of an orthographic
// light (linear depth), the moments carry the shadow.
static const DepthFormat kDepthFormats[] = {
    {GL_DEPTH_COMPONENT16, GL_UNSIGNED_SHORT},
    {GL_DEPTH_COMPONENT24, GL_UNSIGNED_INT},
    {GL_DEPTH_COMPONENT32F, GL_FLOAT},
};

// This frame's shadow casters, and the caster group and cascade box being drawn.
static struct {
    // Slot i mirrors pool slot i, because the planner's cache compares parts by index from one
    // drawn pass to the next.
    ShadowPart parts[ENTITY_MAX];
    ShadowQueued queued[RENDER_CASTERS];
    int32_t group;                 // caster group uploaded to the program
    int32_t box[4];                // scissor box of the cascade being drawn
    uint8_t boxed;                 // 0: the whole map
} g_shadow;

// Creates the texture on first use and respecifies the same name afterwards, so a resize or
// another format attempt needs no new object. The texture stays bound on return. It has a single
// level, so the filter must be one without mipmaps.
static void tex_storage(uint32_t *tex, GLint internal, GLenum format, GLenum type, int s, GLint filter)
{
    if (!*tex) glGenTextures(1, tex);
    glBindTexture(GL_TEXTURE_2D, *tex);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, s, s, 0, format, type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Allocates one cascade's textures at size s with the given formats and
// reports whether its frame buffer is complete.
static bool cascade_try(SunShadowCascade *c, int s, const ShadowColorFormat *cf, const DepthFormat *df)
{
    if (!c->fbo) glGenFramebuffers(1, &c->fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, c->fbo);
    tex_storage(&c->color_map, (GLint)cf->internal_format, cf->format, cf->type, s, GL_LINEAR);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c->color_map, 0);
    // Ids are integers that must not be averaged, and GL treats an integer texture with linear
    // filtering as incomplete, hence GL_NEAREST.
    tex_storage(&c->id_map, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, s, GL_NEAREST);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, c->id_map, 0);
    // Draw buffers belong to the frame buffer object, so routing moments and ids to two outputs
    // here saves gl_begin from repeating it.
    const GLenum bufs[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, bufs);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Clears both depth attachment points before the depth texture goes on, since a leftover
    // stencil or depth buffer could leave the frame buffer incomplete.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    tex_storage(&c->depth_tex, df->internal, GL_DEPTH_COMPONENT, df->type, s, GL_NEAREST);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, c->depth_tex, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

static void cascade_delete(SunShadowCascade *c)
{
    gl_delete_framebuffer(&c->fbo);
    gl_delete_texture(&c->color_map);
    gl_delete_texture(&c->id_map);
    gl_delete_texture(&c->depth_tex);
}

// One texel with moments (1, 1), the values gl_begin clears to when no exponent is in use, so a
// lookup at any coordinate reads an empty map. The caller owns the returned name.
uint32_t render_lit_shadow_texture()
{
    const float lit[4] = {1, 1, 0, 1};
    return gl_make_texture_2d(GL_RGBA16F, GL_RGBA, GL_FLOAT, 1, 1, lit, GL_LINEAR, GL_CLAMP_TO_EDGE);
}

bool renderer_create_sun_shadow_maps(Renderer *r, int size)
{
    // Sizes below 16 fail before GL is touched, so the current maps survive such a call.
    if (size < 16) return false;
    const ShadowColorFormat *formats;
    int nf = shadow_color_formats(size, &formats);
    const ShadowColorFormat *cf = nullptr;
    const DepthFormat *df = nullptr;
    // Walks the moment formats in order of preference and tries the depth formats within each; the
    // first complete frame buffer wins. Two moment formats and three depth formats make at most
    // six attempts, which respecify the same textures.
    for (int i = 0; i < nf && !cf; i++)
        for (const DepthFormat &d : kDepthFormats)
            if (cascade_try(&r->shadow_main, size, &formats[i], &d)) {
                cf = &formats[i];
                df = &d;
                break;
            }
    // Refused allocations can leave GL errors queued, and a later error check would blame them on
    // unrelated code.
    gl_drain_errors();
    if (!cf) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        cascade_delete(&r->shadow_main);
        r->shadow_main.color_map = render_lit_shadow_texture();   // shaders still find a map
        log_error("Sun shadow FBO incomplete (map=%d)\n", size);
        return false;
    }
    r->shadow_color_format = (int32_t)cf->internal_format;
    r->shadow_depth_format = df->internal;
    // The near cascade must take the formats the main one settled on, because the blur target and
    // the exponent are shared. If it cannot, it is dropped and the main map serves alone.
    if (!cascade_try(&r->shadow_near, size, cf, df)) cascade_delete(&r->shadow_near);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_drain_errors();

    r->shadow_map_size = size;
    r->stat_shadow_map_builds++;
    r->evsm_exponent = cf->evsm_c;
    // The new textures hold no shadows yet, so both fits are dropped and the next pass refits and
    // draws in full the cascades it uses.
    r->shadow_plan.cascade[0].valid = r->shadow_plan.cascade[1].valid = 0;
    // Nothing draws glow-lamp shadow maps, so none are allocated: their size
    // stays 0 and the quality switch sees them as unavailable.
    r->glow_map_size = 0;
    r->glow_shadow_count = 0;
    r->glow_state = 0;
    return true;
}

// Halves a request until it lies below the smallest refused size, without going under 256. With
// 4096 refused, 8192 becomes 4096 and then 2048; with nothing refused the size comes back
// unchanged.
int renderer_sun_shadow_size_allowed(const Renderer *r, int size)
{
    while (r->shadow_map_refused > 0 && size >= r->shadow_map_refused && size / 2 >= 256) size /= 2;
    return size;
}

// A size the driver refuses is remembered for the session, so that the sizes
// the tiers keep asking for are never tried again; each refusal prints its one
// line ("Sun shadow FBO incomplete") and the next lower size is tried.
bool renderer_create_sun_shadow_maps_fitting(Renderer *r, int size)
{
    int n = renderer_sun_shadow_size_allowed(r, size);
    for (;;) {
        if (renderer_create_sun_shadow_maps(r, n)) return true;
        // Sizes under 16 failed without reaching the driver and are not recorded. The mark only
        // moves down: after 4096 and then 2048 fail, it stands at 2048.
        if (n >= 16 && (r->shadow_map_refused < 1 || n < r->shadow_map_refused)) r->shadow_map_refused = n;
        // From 512 one more step follows, to 256; a size below 512 gets no further attempt.
        if (n / 2 < 256) return false;
        n /= 2;
    }
}

// Returns the queue length, which stays the same when the caster is turned away, as it is when the
// queue is full. The matrix is copied but the mesh is kept by pointer, so it must stay alive until
// the pass has drawn it.
int renderer_queue_shadow_caster(Renderer *r, GpuMesh *mesh, const float model[16])
{
    if (!mesh || !mesh->vao || !model) return r->caster_count;
    if (!r->sun_shadows_enabled && !r->glow_shadows_on) return r->caster_count;
    if (r->caster_count < 0) r->caster_count = 0;
    if (r->caster_count >= RENDER_CASTERS) return r->caster_count;
    ShadowCasterEntry *e = &r->casters[r->caster_count++];
    e->mesh = mesh;
    memcpy(e->model.m, model, sizeof e->model.m);
    return r->caster_count;
}

// ---- the GL side of the draw interface -------------------------------------------------

static SunShadowCascade *cascade_of(Renderer *r, int k) { return k == 0 ? &r->shadow_main : &r->shadow_near; }

static void gl_begin(void *user, int k, const ShadowCascadeFit *fit, const int32_t *box)
{
    Renderer *r = (Renderer *)user;
    SunShadowCascade *c = cascade_of(r, k);
    int S = r->shadow_map_size < 1 ? 2048 : r->shadow_map_size;
    glBindFramebuffer(GL_FRAMEBUFFER, c->fbo);
    glViewport(0, 0, S, S);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // Clearing depth obeys the depth mask, so writes must be on before the clear below and not
    // just for the draws.
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The planner's end call carries no box, so it is kept here for the blur in gl_end.
    g_shadow.boxed = box != nullptr;
    if (box) {
        memcpy(g_shadow.box, box, sizeof g_shadow.box);
        glEnable(GL_SCISSOR_TEST);
        // The scissor limits the clears below as well as the draws, which is what preserves the
        // rest of the map in a partial redraw.
        glScissor(box[0], box[1], box[2], box[3]);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
    float ec = r->evsm_exponent;
    // Empty texels get the moments of depth 1: e^c and its square e^(2c). For the half-float
    // exponent 5.4 that is about 221 and 49021, which still fits the format.
    const float clear[4] = {ec > 0.5f ? expf(ec) : 1.0f, ec > 0.5f ? expf(2 * ec) : 1.0f, 0, 1};
    const GLuint no_id[4] = {0, 0, 0, 0};
    const float far_depth = 1.0f;
    glClearBufferfv(GL_COLOR, 0, clear);
    // Id 0 means no caster, which is why scene parts carry their index plus one. An integer
    // attachment needs the unsigned clear call.
    if (c->id_map) glClearBufferuiv(GL_COLOR, 1, no_id);
    glClearBufferfv(GL_DEPTH, 0, &far_depth);

    shader_use(&r->shadow_program);
    gl_uniform_mat4(r->shadow_program.u_view, fit->view.m);
    gl_uniform_mat4(r->shadow_program.u_projection, fit->projection.m);
    if (r->evsm_c_loc >= 0) glUniform1f(r->evsm_c_loc, ec);
    if (r->glow_far_loc >= 0) glUniform1f(r->glow_far_loc, 0.0f);
    if (r->caster_group_loc >= 0) glUniform1i(r->caster_group_loc, 0);
    // Must agree with the uniform just set, or gl_draw would skip an upload it needs.
    g_shadow.group = 0;
    // The cascade keeps the matrices its map was drawn with. A frame that skips the redraw changes
    // neither, so matrices and texels stay matched.
    c->view = fit->view;
    c->projection = fit->projection;
    c->light_space = fit->light_space;
    c->depth_span = fit->depth_span;
}

// The planner sends scene parts first and queued casters after them, so the group uniform changes
// at most once per cascade.
static void gl_draw(void *user, int group, uint32_t id, const void *mesh, const Mat4 *model)
{
    Renderer *r = (Renderer *)user;
    if (group != g_shadow.group) {
        if (r->caster_group_loc >= 0) glUniform1i(r->caster_group_loc, group);
        g_shadow.group = group;
    }
    // render_draw_caster takes no id argument, so the id is left in the renderer before the call.
    // Queued casters arrive with 0.
    r->caster_id = id;
    render_draw_caster(r, (GpuMesh *)mesh, model->m);
}

// ---- moment blur ---------------------------------------------------------------------------

enum { BLUR_RADIUS = 4 };   // texels each side of the 9-tap kernel

// The half-way target of the blur: a moments texture as large as the maps.
static bool blur_target(Renderer *r, int S)
{
    // The existing texture is asked for its size and format, so no separate record can go stale.
    // With no texture both stay 0 and the mismatch below creates one.
    GLint w = 0, f = 0;
    if (r->shadow_blur_tex) {
        glBindTexture(GL_TEXTURE_2D, r->shadow_blur_tex);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &f);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    if (w != S || f != r->shadow_color_format) {
        GLenum type = r->shadow_color_format == GL_RG16F ? GL_HALF_FLOAT : GL_FLOAT;
        tex_storage(&r->shadow_blur_tex, r->shadow_color_format, GL_RG, type, S, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    if (!r->shadow_blur_fbo) glGenFramebuffers(1, &r->shadow_blur_fbo);
    return r->shadow_blur_tex != 0;
}

// Runs one direction of the blur, with (sx, sy) a step of one texel along that axis. The caller
// sets frame buffer, program, vertex array and scissor. src and dst must differ, since sampling
// the texture being rendered to is undefined.
static void blur_into(Renderer *r, uint32_t src, uint32_t dst, float sx, float sy)
{
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dst, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src);
    if (r->shadow_blur_locs[1] >= 0) glUniform2f(r->shadow_blur_locs[1], sx, sy);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Blurs the moments of a cascade just drawn, across x and then y, inside the
// redrawn box (the first pass also covers the rows the second one reads).
static void blur_cascade(Renderer *r, SunShadowCascade *c, const int32_t *box)
{
    int S = r->shadow_map_size < 1 ? 2048 : r->shadow_map_size;
    // If the program, the vertex array or the target is missing, the moments stay as drawn,
    // without blur.
    if (!r->shadow_blur_program.id || !r->fog_vao || !c->color_map || !blur_target(r, S)) return;
    int32_t b[4] = {0, 0, S, S};
    if (box) b[0] = box[0], b[1] = box[1], b[2] = box[2], b[3] = box[3];
    glBindFramebuffer(GL_FRAMEBUFFER, r->shadow_blur_fbo);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glViewport(0, 0, S, S);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glEnable(GL_SCISSOR_TEST);
    shader_use(&r->shadow_blur_program);
    if (r->shadow_blur_locs[0] >= 0) glUniform1i(r->shadow_blur_locs[0], 0);
    glBindVertexArray(r->fog_vao);
    float t = 1.0f / (float)S;
    // The second pass reads four rows above and below each texel, so the first must fill them. A
    // box at y 200 with height 300 is widened to y 196 and height 308. For the whole map y becomes
    // -4, which glScissor accepts.
    glScissor(b[0], b[1] - BLUR_RADIUS, b[2], b[3] + 2 * BLUR_RADIUS);
    blur_into(r, c->color_map, r->shadow_blur_tex, t, 0.0f);
    glScissor(b[0], b[1], b[2], b[3]);
    blur_into(r, r->shadow_blur_tex, c->color_map, 0.0f, t);
    // Detaches the cascade's map, so the blur frame buffer keeps no hold on a texture that a
    // resize may respecify or delete.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
}

static void gl_end(void *user, int k)
{
    glDisable(GL_SCISSOR_TEST);
    Renderer *r = (Renderer *)user;
    blur_cascade(r, cascade_of(r, k), g_shadow.boxed ? g_shadow.box : nullptr);
}

// Fills the static arrays and points the frame at them, so the result is good until the next
// gather overwrites it.
void render_shadow_gather(Renderer *r, EntityPool *pool, Vec3 focus, ShadowFrame *out)
{
    int n = pool ? (pool->count < ENTITY_MAX ? pool->count : ENTITY_MAX) : 0;
    for (int i = 0; i < n; i++) {
        const SceneEntity *e = &pool->slots[i];
        ShadowPart *p = &g_shadow.parts[i];
        bool vao = e->mesh && e->mesh->vao;
        if (!shadow_is_tracked_caster(e, vao, renderer_in_glow_set(r, i))) {
            // The other fields may be left from an earlier frame; the planner tests tracked or
            // drawn before it reads them.
            p->tracked = p->drawn = 0;
            p->mesh = nullptr;
            continue;
        }
        entity_world_matrix(&p->model, pool, i);
        p->mesh = e->mesh;
        // Elements 12 to 14 of the column-major matrix are its translation.
        p->position[0] = p->model.m[12], p->position[1] = p->model.m[13], p->position[2] = p->model.m[14];
        shadow_signature(p->model.m, p->signature);
        p->radius = render_mesh_world_radius(e->mesh, p->model.m);
        p->caster_id = e->index < 0 ? 0 : (uint32_t)e->index + 1;
        p->tracked = 1;
        // A batched part still counts for the depth fit and the dirty list, but the planner issues
        // no draw for it.
        p->drawn = !e->batched;
    }
    int C = r->caster_count < 0 ? 0 : r->caster_count > RENDER_CASTERS ? RENDER_CASTERS : r->caster_count;
    for (int j = 0; j < C; j++) {
        const ShadowCasterEntry *e = &r->casters[j];
        ShadowQueued *q = &g_shadow.queued[j];
        q->mesh = e->mesh;
        q->model = e->model;
        q->position[0] = e->model.m[12], q->position[1] = e->model.m[13], q->position[2] = e->model.m[14];
        shadow_signature(e->model.m, q->signature);
        q->radius = render_mesh_world_radius(e->mesh, e->model.m);
    }
    ShadowFrame &f = *out;
    f = ShadowFrame{};
    f.parts = g_shadow.parts;
    f.part_count = n;
    f.casters = g_shadow.queued;
    f.caster_count = C;
    f.light_dir = {r->light_dir[0], r->light_dir[1], r->light_dir[2]};
    f.focus = focus;
    f.map_size = r->shadow_map_size;
    f.main_range = r->shadow_range;
    f.near_range = r->near_range;
    f.near_available = r->shadow_near.fbo && r->shadow_near.color_map && r->shadow_near.depth_tex;
}

// A size asked for since the last pass: reallocate now, at the largest size up
// to it that the driver takes (the old size among them when it was smaller).
static void apply_wanted_size(Renderer *r)
{
    int n = r->shadow_map_wanted, old = r->shadow_map_size;
    // Cleared first, so a request is handled once whether or not it succeeds.
    r->shadow_map_wanted = 0;
    if (n < 1 || n == old) return;
    if (renderer_create_sun_shadow_maps_fitting(r, n)) return;
    // Halving from n need not land on the old size: 3000 goes to 1500, 750 and 375 and skips 1024.
    // A smaller old size is therefore asked for separately, though the refusals just recorded can
    // lower it. If that fails too, sun shadows are switched off.
    if (old < 1 || old >= n || !renderer_create_sun_shadow_maps_fitting(r, old)) r->sun_shadows_enabled = 0;
}

void render_sun_shadow_pass(Renderer *r, EntityPool *pool, Vec3 focus)
{
    if (!r->sun_shadows_enabled || !r->shadow_main.fbo || !r->shadow_main.color_map || !r->shadow_program.id) return;
    apply_wanted_size(r);
    // Tested again because a failed reallocation can switch the shadows off or take the frame
    // buffer away.
    if (!r->sun_shadows_enabled || !r->shadow_main.fbo) return;
    ShadowFrame f;
    render_shadow_gather(r, pool, focus, &f);
    const ShadowDrawOps ops = {r, gl_begin, gl_draw, gl_end};
    int drawn = shadow_plan_pass(&r->shadow_plan, &f, &ops);
    // The same condition as near_on in shadow_plan_pass, negated. gl_begin does not run for an
    // unused near cascade, so it gets the main matrix here.
    if (!f.near_available || !(f.near_range > 4)) r->shadow_near.light_space = r->shadow_main.light_space;
    // Updated only with a fresh near map, because the planner may cap the requested range, to 27.5
    // for a main range of 50, and an older map keeps the range it was drawn with.
    if (drawn & 2) r->published_near_range = r->shadow_plan.cascade[1].range;
    // None of the draw callbacks ran, so there is no state of theirs to put back.
    if (!drawn) return;

    r->caster_id = 0;
    glBindVertexArray(0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(r->clear_color[0], r->clear_color[1], r->clear_color[2], 1.0f);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    // The callbacks leave a shadow or blur frame buffer bound, so the scene target has to be bound
    // again before further drawing.
    renderer_bind_scene_target(r);
}
