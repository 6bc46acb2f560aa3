// Screen-space stages of the 3D frame: ambient occlusion inside the world pass,
// and the post pass that resolves the scene, adds the glow bloom and composites
// it with fog into the output: the only path from the scene target to the window.
#include "render/post.h"

#include <GL/glew.h>

#include <cmath>

#include "render/gl_util.h"
#include "render/renderer.h"
#include "world/entity.h"

// Slots in r->ssao_locs, so the order here has to match the order in which that array is filled.
// AO_COUNT is the slot of the sample-count uniform, not the length of the list.
enum { AO_DEPTH, AO_NOISE, AO_PROJ, AO_INV_PROJ, AO_NOISE_SCALE, AO_SAMPLES, AO_COUNT, AO_RADIUS, AO_BIAS };
// Slots in r->ssao_blur_locs. One program does two jobs by BL_MODE: 0 blurs the occlusion, 1 lays
// it over the scene.
enum { BL_SSAO, BL_DEPTH, BL_INV_PROJ, BL_MODE };
enum {
    FOG_COLOR, FOG_DEPTH, FOG_FOG_DEPTH, FOG_CLEAR, FOG_ZENITH, FOG_HORIZON, FOG_GROUND, FOG_INV_VP, FOG_NEAR,
    FOG_FAR, FOG_START, FOG_END, FOG_FXAA, FOG_LINEAR
};

static const float kBloomThreshold = 0.01f;  // blur tails below this stay out of the composite

// The bias shrinks as the target grows: 540 rows give 12/540 + 0.06, about 0.082. At 80 rows the
// formula yields 0.15 + 0.06 = 0.21, so the constant below that joins without a jump and also
// keeps a zero height out of the division.
float post_ssao_bias(int h) { return h > 80 ? 12.0f / (float)h + 0.06f : 0.21f; }

// A count outside 4 to 12 becomes 12 rather than the nearest bound: 8 stays 8, but 3 and 13 both
// give 12.
int post_ssao_sample_count(int n) { return n >= 4 && n <= 12 ? n : 12; }

// With fog off the range is pushed past the far plane instead of being disabled, so start stays
// below end for any positive far_z. For far_z 1000 that is 420 to 1000 with fog and 8000 to 9000
// without.
void post_fog_range(bool fog_on, float far_z, float *start, float *end)
{
    *start = fog_on ? 0.42f * far_z : 8.0f * far_z;
    *end = fog_on ? far_z : 9.0f * far_z;
}

// Fewer than three indices cannot form a triangle, so such a mesh is skipped however strongly it
// glows.
bool post_glow_counts(float glow, int64_t index_count) { return glow >= 0.05f && index_count > 2; }

// These setters write to the program in use, so shader_use comes first. A negative location means
// the program has no such active uniform, and the call is skipped.
static void set_i(GLint loc, int v)
{
    if (loc >= 0) glUniform1i(loc, v);
}
static void set_f(GLint loc, float v)
{
    if (loc >= 0) glUniform1f(loc, v);
}
static void set_2f(GLint loc, float a, float b)
{
    if (loc >= 0) glUniform2f(loc, a, b);
}

static void bind_unit(int unit, uint32_t tex)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, tex);
}

// Counts down so that unit 0 is the active one afterwards.
static void unbind_units(int top)
{
    for (int u = top; u >= 0; u--) bind_unit(u, 0);
}

// Each dimension falls back on its own to the full size when no scaled size is set.
static void scaled_size(const Renderer *r, int *w, int *h)
{
    *w = r->scaled_width > 0 ? r->scaled_width : r->width;
    *h = r->scaled_height > 0 ? r->scaled_height : r->height;
}

// ---- ambient occlusion ----------------------------------------------------------------

void render_ssao_pass(Renderer *r, const float proj[16])
{
    if (!proj || !r->scene_active || !r->scene_fbo || !r->scene_depth || !r->ssao_enabled) return;
    // ao_tex2 is not required here: without it the blur is skipped and the raw occlusion is used.
    if (!r->ssao_program.id || !r->ssao_noise || !r->fog_vao || !r->ao_fbo || !r->ao_tex || !r->ssao_blur_program.id)
        return;
    renderer_resolve_msaa(r);
    Mat4 P, Pinv;
    for (int i = 0; i < 16; i++) P.m[i] = proj[i];
    Pinv = mat4_inverse(P);

    int w, h;
    scaled_size(r, &w, &h);
    int aw = render_ao_size(w, r->ssao_full_res), ah = render_ao_size(h, r->ssao_full_res);
    renderer_resize_ao_targets(r, aw, ah);

    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glBindFramebuffer(GL_FRAMEBUFFER, r->ao_fbo);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glViewport(0, 0, aw, ah);

    const int32_t *a = r->ssao_locs;
    shader_use(&r->ssao_program);
    bind_unit(0, r->scene_depth);
    set_i(a[AO_DEPTH], 0);
    bind_unit(1, r->ssao_noise);
    set_i(a[AO_NOISE], 1);
    gl_uniform_mat4(a[AO_PROJ], P.m);
    gl_uniform_mat4(a[AO_INV_PROJ], Pinv.m);
    // One unit of noise scale covers four occlusion texels, so a 960x540 target gets 240 by 135.
    set_2f(a[AO_NOISE_SCALE], aw / 4.0f, ah / 4.0f);
    set_f(a[AO_RADIUS], 1.25f);
    set_f(a[AO_BIAS], post_ssao_bias(ah));
    if (a[AO_SAMPLES] >= 0) glUniform3fv(a[AO_SAMPLES], RENDER_SSAO_KERNEL, &r->ssao_kernel[0][0]);
    set_i(a[AO_COUNT], post_ssao_sample_count(r->ssao_samples));
    glBindVertexArray(r->fog_vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    const int32_t *b = r->ssao_blur_locs;
    uint32_t result = r->ao_tex;
    // Bound outside the branch because the composite below needs this program even when no blur
    // runs.
    shader_use(&r->ssao_blur_program);
    if (r->ao_tex2) {
        // ao_tex is about to be sampled, so the framebuffer is switched to ao_tex2 first; reading
        // a texture while drawing into it is undefined. Afterwards ao_tex is attached again, since
        // the next call's occlusion pass draws into it.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r->ao_tex2, 0);
        bind_unit(0, r->ao_tex);
        set_i(b[BL_SSAO], 0);
        bind_unit(1, r->scene_depth);
        set_i(b[BL_DEPTH], 1);
        gl_uniform_mat4(b[BL_INV_PROJ], Pinv.m);
        set_i(b[BL_MODE], 0);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r->ao_tex, 0);
        result = r->ao_tex2;
    }

    // multiply the occlusion into the scene colour, alpha kept
    glBindFramebuffer(GL_FRAMEBUFFER, r->scene_fbo);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glViewport(0, 0, w, h);
    glEnable(GL_BLEND);
    // Colour becomes source times destination: a scene value of 0.8 under occlusion 0.5 ends at
    // 0.4. The alpha factors are zero and one, which leaves the scene's alpha as it was.
    glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ZERO, GL_ONE);
    bind_unit(0, result);
    set_i(b[BL_SSAO], 0);
    bind_unit(1, r->scene_depth);
    set_i(b[BL_DEPTH], 1);
    gl_uniform_mat4(b[BL_INV_PROJ], Pinv.m);
    set_i(b[BL_MODE], 1);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    glBindVertexArray(0);
    unbind_units(1);
    // The world pass goes on after this, so its depth, culling and blend state, target and program
    // are put back. Units 0 and 1 were taken over above, hence the samplers are bound again.
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    renderer_bind_scene_target(r);
    shader_use(&r->world[0]);
    render_bind_samplers(r);
    render_set_sun_shadow_uniforms(r);
}

// ---- glow bloom -----------------------------------------------------------------------

static bool bloom_targets(Renderer *r, int w, int h)
{
    // Targets are created on first use, and storage is redefined only when a target is new or the
    // size changed.
    for (int i = 0; i < 2; i++) {
        bool fresh = !r->bloom_fbo[i] || !r->bloom_color[i];
        if (!r->bloom_fbo[i]) glGenFramebuffers(1, &r->bloom_fbo[i]);
        if (!r->bloom_color[i]) glGenTextures(1, &r->bloom_color[i]);
        if (fresh || w != r->bloom_width || h != r->bloom_height) {
            gl_define_texture_2d(r->bloom_color[i], GL_RGBA16F, GL_RGBA, GL_FLOAT, w, h, nullptr, GL_LINEAR, GL_CLAMP_TO_EDGE);
            glBindFramebuffer(GL_FRAMEBUFFER, r->bloom_fbo[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r->bloom_color[i], 0);
        }
    }
    // Stored only after the loop: updating the size inside it would make the second target look
    // current and keep its old storage.
    r->bloom_width = w;
    r->bloom_height = h;
    for (int i = 0; i < 2; i++) {
        glBindFramebuffer(GL_FRAMEBUFFER, r->bloom_fbo[i]);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    }
    return true;
}

// src and dst must differ, or the pass would sample its own target. The caller has already set the
// bloom program, quad, viewport and blur mode; tx and ty are the step in texture coordinates, one
// of them zero for each direction.
static void bloom_blur(Renderer *r, int src, int dst, float tx, float ty)
{
    glBindFramebuffer(GL_FRAMEBUFFER, r->bloom_fbo[dst]);
    bind_unit(0, r->bloom_color[src]);
    set_2f(r->bloom_texel, tx, ty);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

static void post_bloom(Renderer *r, const float view[16], const float proj[16])
{
    int n = render_frame_glow_count(r);
    if (r->glow_mode <= 1 || n <= 0 || !r->glow[GP_FILL].id || !r->glow[GP_BLOOM].id || !r->scene_fbo || !r->scene_color ||
        !r->quad_vao || !view || !proj)
        return;
    int w, h;
    scaled_size(r, &w, &h);
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    if (!bloom_targets(r, w, h)) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }

    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glBindFramebuffer(GL_FRAMEBUFFER, r->bloom_fbo[0]);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    bool depth = false;
    if (r->scene_depth) {
        // Borrowing the scene's depth hides glow behind nearer surfaces. If the combination is
        // incomplete it is detached and the glow is drawn without a depth test. Depth writes are
        // off and only colour is cleared, so the scene's depth is not altered.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, r->scene_depth, 0);
        depth = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (!depth) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    }
    if (depth) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        // A glowing part already in the depth buffer is drawn again at the same depth; the small
        // pull towards the viewer, with GL_LEQUAL, keeps rounding from rejecting it.
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(-1, -1);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    glViewport(0, 0, w, h);
    // The target must start at zero because its content is later added to the scene; the caller's
    // clear colour is saved around that.
    float prev[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, prev);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(prev[0], prev[1], prev[2], prev[3]);

    const ShaderProgram *fill = &r->glow[GP_FILL];
    shader_use(fill);
    gl_uniform_mat4(fill->u_view, view);
    gl_uniform_mat4(fill->u_projection, proj);
    for (int i = 0; i < n; i++) {
        const SceneEntity *part;
        GpuMesh *mesh;
        const float *model;
        if (!render_frame_glow_entry(i, &part, &mesh, &model) || !mesh || !mesh->vao) continue;
        if (!post_glow_counts(part->glow, mesh->index_count)) continue;
        gl_uniform_mat4(fill->u_model, model);
        gl_uniform_vec3d(fill->u_color, part->colour);
        set_f(fill->u_glow, part->glow);
        glBindVertexArray(mesh->vao);
        glDrawElements(GL_TRIANGLES, (GLsizei)mesh->index_count, GL_UNSIGNED_INT, nullptr);
    }
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDepthFunc(GL_LESS);
    // Must happen while bloom_fbo[0] is still bound, as the detach acts on the bound framebuffer.
    if (depth) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);

    shader_use(&r->glow[GP_BLOOM]);
    set_i(r->bloom_tex, 0);
    glBindVertexArray(r->quad_vao);
    set_i(r->bloom_mode, 1);
    set_f(r->bloom_gain, 1.0f);
    set_f(r->bloom_threshold, kBloomThreshold);
    // Each round blurs across into target 1 and back down into target 0, so the result always ends
    // in target 0, which the composite reads. At 1280x720 the steps are 1/1280 and 1/720.
    for (int pass = 0; pass < 2; pass++) {
        bloom_blur(r, 0, 1, 1.0f / w, 0);
        bloom_blur(r, 1, 0, 0, 1.0f / h);
    }

    glBindFramebuffer(GL_FRAMEBUFFER, r->scene_fbo);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glViewport(0, 0, w, h);
    glEnable(GL_BLEND);
    // Adds the bloom to the scene colour and keeps the scene's alpha. The threshold set before the
    // blur still holds, since uniforms stay with their program.
    glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
    bind_unit(0, r->bloom_color[0]);
    set_i(r->bloom_mode, 2);
    set_f(r->bloom_gain, 1.55f);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_CULL_FACE);
    glBindVertexArray(0);
}

// ---- the post pass --------------------------------------------------------------------

void render_post_pass(Renderer *r, const float view[16], const float proj[16], float near_z, float far_z)
{
    if (!r->scene_active || !r->scene_fbo || !r->fog_program.id) return;
    renderer_resolve_msaa(r);
    // Bloom is added into the scene target, so it has to run before the composite below reads
    // scene_color.
    post_bloom(r, view, proj);

    // Ends the scene: until the flag is set again, another call of this pass or of
    // render_ssao_pass returns at once.
    r->scene_active = 0;
    glDisable(GL_SCISSOR_TEST);
    int w, h;
    scaled_size(r, &w, &h);
    // The composite goes to the scaled target at scaled size when that is active, otherwise
    // straight to the output at full size.
    if (r->scaled_active && r->scaled_fbo) {
        glBindFramebuffer(GL_FRAMEBUFFER, r->scaled_fbo);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glViewport(0, 0, w, h);
    } else {
        renderer_bind_output(r);
        glViewport(0, 0, r->width, r->height);
    }

    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const int32_t *f = r->fog_locs;
    shader_use(&r->fog_program);
    bind_unit(0, r->scene_color);
    set_i(f[FOG_COLOR], 0);
    bind_unit(1, r->scene_depth);
    set_i(f[FOG_DEPTH], 1);
    // Without a separate fog texture the scene depth fills this unit, and FOG_LINEAR below tells
    // the shader which of the two it got.
    bind_unit(2, r->scene_fog ? r->scene_fog : r->scene_depth);
    set_i(f[FOG_FOG_DEPTH], 2);
    if (f[FOG_CLEAR] >= 0) glUniform3f(f[FOG_CLEAR], r->clear_color[0], r->clear_color[1], r->clear_color[2]);
    gl_uniform_vec3d(f[FOG_ZENITH], r->zenith);
    gl_uniform_vec3d(f[FOG_HORIZON], r->horizon);
    gl_uniform_vec3d(f[FOG_GROUND], r->ground);
    // A missing matrix is taken as identity, so the inverse below can still be formed.
    Mat4 V = mat4_identity(), P = mat4_identity();
    if (view)
        for (int i = 0; i < 16; i++) V.m[i] = view[i];
    if (proj)
        for (int i = 0; i < 16; i++) P.m[i] = proj[i];
    V.m[12] = V.m[13] = V.m[14] = 0;  // directions only: the sky lookup ignores the eye position
    Mat4 inv = mat4_inverse(mat4_multiply(P, V));
    gl_uniform_mat4(f[FOG_INV_VP], inv.m);
    set_f(f[FOG_NEAR], near_z);
    set_f(f[FOG_FAR], far_z);
    float start, end;
    post_fog_range(r->fog_on != 0, far_z, &start, &end);
    set_f(f[FOG_START], start);
    set_f(f[FOG_END], end);
    // Clamped to 0 to 3: -1 becomes 0 and 7 becomes 3.
    int fxaa = r->post_option < 0 ? 0 : r->post_option > 3 ? 3 : r->post_option;
    set_i(f[FOG_FXAA], fxaa);
    set_i(f[FOG_LINEAR], r->scene_fog ? 1 : 0);
    glBindVertexArray(r->fog_vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    // Depth test, depth writes and culling are left off and alpha blending on, so code that draws
    // or clears depth next has to set its own state.
    glBindVertexArray(0);
    unbind_units(3);
    shader_use(&r->world[0]);
}
