// GPU meshes: checked uploads from CPU meshes (with an optional triangle
// budget), bounds and CPU copies, the shared sphere and cylinder levels of
// detail, the single-mesh and caster draws, and debug lines, boxes and circles.
#include "platform/log.h"
#include "render/renderer.h"

#include "physics/pbind.h"
#include "render/gl_util.h"
#include "world/entity.h"
#include "world/mesh.h"
#include "world/mesh_work.h"
#include "world/streaming.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The upload budget, the shared sphere and cylinder levels of detail, and the
// debug program with its line, box and circle buffers.
static struct {
    // Triangle budget that render_mesh_upload_lod hands to mesh_lod_build; never negative.
    int32_t budget;
    GpuMesh spheres[7], cylinders[7];
    // One entry per level: bit 1 is set once its sphere is uploaded, bit 2 once its cylinder is.
    uint8_t built[7];
    ShaderProgram debug;
    int32_t u_mvp, u_debug_color;
    uint32_t box_vao, box_vbo, line_vao, line_vbo, circle_vao, circle_vbo;
    // Set after the first missing-uniform message in render_draw_caster, which would otherwise
    // repeat for each caster.
    bool caster_warned;
} g_gpu_mesh;

// Leaves the new buffer bound on purpose: attrib reads the array buffer bound at that moment, and
// an index buffer is recorded in the bound vertex array.
static uint32_t make_buffer(GLenum target, size_t bytes, const void *data)
{
    GLuint b = 0;
    glGenBuffers(1, &b);
    glBindBuffer(target, b);
    glBufferData(target, (GLsizeiptr)bytes, data, GL_STATIC_DRAW);
    return b;
}

// Points one attribute at the array buffer bound now, so it must directly follow the make_buffer
// call for that attribute. Data is tightly packed from offset 0, which makes the stride the size
// of one element, 12 bytes for three floats.
static void attrib(int index, int size, int stride)
{
    glEnableVertexAttribArray(index);
    glVertexAttribPointer(index, size, GL_FLOAT, GL_FALSE, stride, nullptr);
}

// The GL buffers alone: bounds and the CPU copy are the caller's.
static bool upload_buffers(const Mesh *mesh, GpuMesh *g)
{
    // Clears g without freeing it, so a mesh that still owns buffers must go through
    // render_mesh_free first. The early failures below therefore leave g empty.
    memset(g, 0, sizeof *g);
    if (!mesh || !mesh->positions || !mesh->indices || mesh->vertex_count == 0 || mesh->index_count == 0) return false;
    // Indices past the vertices would make the driver read outside the buffers.
    for (uint64_t i = 0; i < mesh->index_count; i++)
        if (mesh->indices[i] >= mesh->vertex_count) {
            log_error("Mesh index %u out of range (%llu vertices)\n", mesh->indices[i],
                    (unsigned long long)mesh->vertex_count);
            return false;
        }
    size_t nv = (size_t)mesh->vertex_count;
    // Errors left by earlier GL calls would otherwise be taken for a failed upload by the check at
    // the end.
    gl_drain_errors();
    g->index_count = (int64_t)mesh->index_count;
    g->has_uvs = mesh->uvs != nullptr;
    glGenVertexArrays(1, &g->vao);
    glBindVertexArray(g->vao);
    g->position_buffer = make_buffer(GL_ARRAY_BUFFER, nv * 12, mesh->positions);
    attrib(0, 3, 12);
    g->normal_buffer = make_buffer(GL_ARRAY_BUFFER, nv * 12, mesh->normals);
    attrib(1, 3, 12);
    if (mesh->uvs) {
        g->uv_buffer = make_buffer(GL_ARRAY_BUFFER, nv * 8, mesh->uvs);
        attrib(2, 2, 8);
    }
    // Attribute 3 is fed from a buffer even when the mesh has no colours: each vertex then gets
    // white. If that temporary array can't be allocated, have_colours stays false and the upload
    // is reported as failed.
    float *white = nullptr;
    if (!mesh->colours) {
        white = (float *)malloc(nv * 12);
        if (white)
            for (size_t i = 0; i < nv * 3; i++) white[i] = 1.0f;
    }
    g->colour_buffer = make_buffer(GL_ARRAY_BUFFER, nv * 12, mesh->colours ? mesh->colours : white);
    bool have_colours = mesh->colours || white;
    // glBufferData has already copied the array, so it can go at once; freeing null when the mesh
    // brought its own colours does nothing.
    free(white);
    g->has_colours = 1;
    attrib(3, 3, 12);
    // Must be bound while the vertex array is still bound, because the element buffer binding is
    // part of its state and glDrawElements later relies on it.
    g->index_buffer = make_buffer(GL_ELEMENT_ARRAY_BUFFER, (size_t)mesh->index_count * 4, mesh->indices);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    bool ok = glGetError() == GL_NO_ERROR && have_colours;
    if (!ok) {
        log_error("Mesh upload failed (%zu vertices)\n", nv);
        // Deletes the buffers made so far and zeroes g, so a failed mesh has vao 0 and the draw
        // functions skip it.
        render_mesh_free(g);
        return false;
    }
    return true;
}

bool render_mesh_upload(const Mesh *mesh, GpuMesh *g)
{
    if (!upload_buffers(mesh, g)) return false;
    render_mesh_bounds(g, mesh->positions, (int64_t)mesh->vertex_count);
    render_mesh_keep_cpu_copy(g, mesh);
    return true;
}

bool render_mesh_upload_checked(const Mesh *mesh, GpuMesh *g)
{
    // Turns away null and empty meshes before g is touched, whereas upload_buffers would have
    // cleared it.
    if (!mesh || !g || !mesh->vertex_count || !mesh->index_count) return false;
    return render_mesh_upload(mesh, g);
}

void render_set_mesh_budget(int32_t triangles) { g_gpu_mesh.budget = triangles < 0 ? 0 : triangles; }
int32_t render_mesh_budget() { return g_gpu_mesh.budget; }

bool render_mesh_upload_prepared(const Mesh *full, const Mesh *lod, GpuMesh *keep, GpuMesh *g)
{
    if (!full || !full->vertex_count || !full->index_count) return false;
    // A missing or empty level of detail is not a failure: the full mesh is drawn instead.
    if (!lod || !lod->vertex_count || !lod->index_count) lod = full;
    if (!upload_buffers(lod, g)) return false;
    // Bounds, picking and colliders follow the whole mesh, not its level of detail.
    if (!keep) {
        render_mesh_bounds(g, full->positions, (int64_t)full->vertex_count);
        render_mesh_keep_cpu_copy(g, full);
        return true;
    }
    // With keep given, the bounds and CPU arrays worked out earlier are taken over instead of
    // being computed and copied again from full.
    g->radius = keep->radius;
    memcpy(g->min, keep->min, sizeof g->min);
    memcpy(g->max, keep->max, sizeof g->max);
    g->cpu_positions = keep->cpu_positions;
    g->cpu_indices = keep->cpu_indices;
    g->cpu_vertex_count = keep->cpu_vertex_count;
    g->cpu_index_count = keep->cpu_index_count;
    // The arrays now belong to g. Clearing keep's pointers stops a later render_mesh_free(keep)
    // from freeing them a second time. A failed upload returns before this point, so keep then
    // still owns them.
    keep->cpu_positions = nullptr;
    keep->cpu_indices = nullptr;
    keep->cpu_vertex_count = keep->cpu_index_count = 0;
    return true;
}

bool render_mesh_upload_lod(const Mesh *mesh, GpuMesh *g)
{
    Mesh lod;
    // The reduced mesh lives only for the upload: its vertices go to the GPU, while bounds and the
    // CPU copy come from mesh, and it is freed whether or not the upload worked.
    if (!mesh_lod_build(mesh, g_gpu_mesh.budget, &lod)) return false;
    bool ok = render_mesh_upload_prepared(mesh, &lod, nullptr, g);
    mesh_free(&lod);
    return ok;
}

void render_mesh_noop(const Mesh *mesh, GpuMesh *g) {}

void render_mesh_free(GpuMesh *g)
{
    // Accepts null and meshes that are partly built or already freed: zero names are skipped, and
    // the final memset makes a second call harmless.
    if (!g) return;
    if (g->vao) glDeleteVertexArrays(1, &g->vao);
    uint32_t *bufs[5] = {&g->position_buffer, &g->normal_buffer, &g->uv_buffer, &g->colour_buffer, &g->index_buffer};
    for (uint32_t *b : bufs)
        if (*b) glDeleteBuffers(1, b);
    free(g->cpu_positions);
    free(g->cpu_indices);
    memset(g, 0, sizeof *g);
}

float render_mesh_world_radius(const GpuMesh *g, const float m[16])
{
    // The first three columns of m are the model's axes, and the longest gives the largest scale.
    // Axis lengths 2, 1 and 3 with a local radius of 0.5 give 1.5. Without a mesh the scale alone
    // is returned.
    float best = 0;
    for (int c = 0; c < 3; c++) {
        float l = sqrtf(m[c * 4] * m[c * 4] + m[c * 4 + 1] * m[c * 4 + 1] + m[c * 4 + 2] * m[c * 4 + 2]);
        if (l > best) best = l;
    }
    return g ? best * g->radius : best;
}

// Builds a shared shape the first time a level is asked for and returns the same mesh afterwards.
// Kind 2 is the cylinder; any other kind gives the sphere. The mesh stays owned by the table:
// freeing it elsewhere would leave its built bit set, and later callers would receive an empty
// mesh.
GpuMesh *render_get_shape_mesh(int kind, int level)
{
    bool cyl = kind == 2;
    if (level < 0) level = 0;
    if (level > 6) level = 6;
    uint8_t bit = cyl ? 2 : 1;
    GpuMesh *slot = cyl ? &g_gpu_mesh.cylinders[level] : &g_gpu_mesh.spheres[level];
    if (g_gpu_mesh.built[level] & bit) return slot;
    int segs = sphere_lod_segments(level);
    Mesh m;
    memset(&m, 0, sizeof m);
    bool ok = cyl ? mesh_make_cylinder(&m, segs, 0.5f, 1.0f) : mesh_make_sphere(&m, segs, segs / 2, 0.5f);
    // The built bit is not set on failure, so the next request for this level tries again.
    if (!ok || !m.vertex_count || !m.index_count || !render_mesh_upload(&m, slot)) {
        mesh_free(&m);
        return nullptr;
    }
    mesh_free(&m);
    g_gpu_mesh.built[level] |= bit;
    // Has to come after the upload, which zeroes the whole slot.
    slot->shape_kind = cyl ? 2 : 1;
    return slot;
}

GpuMesh *render_pick_shape_lod(Renderer *r, const SceneEntity *p)
{
    GpuMesh *g = p ? p->mesh : nullptr;
    if (!g) return nullptr;
    // Only spheres (1) and cylinders (2) with a local radius up to 1.2 are swapped for a shared
    // level; everything else keeps its own mesh.
    if ((g->shape_kind != 1 && g->shape_kind != 2) || g->radius > 1.2f) return g;
    // The level follows the half extent. A size of 2, 10, 4 gives a cylinder 4 * 0.5 = 2, since
    // its y size does not affect how round it looks, but gives a sphere 10 * 0.5 = 5.
    double d = fmax(fabs(p->size[0]), fabs(p->size[2]));
    if (g->shape_kind == 1) d = fmax(d, fabs(p->size[1]));
    int level = sphere_lod_level(r->shape_lod_quality, (float)(d * 0.5));
    GpuMesh *shared = render_get_shape_mesh(g->shape_kind, level);
    // If the shared level can't be built, the entity's own mesh is drawn.
    return shared ? shared : g;
}

// Makes overrides last for a single render_mesh_draw. The texture rectangle returns to the whole
// texture, and ov_keep_state is left alone.
static void reset_overrides(Renderer *r)
{
    r->ov_glow = 0;
    r->ov_additive = 0;
    r->ov_cull = 0;
    r->ov_uv[0] = r->ov_uv[1] = 0;
    r->ov_uv[2] = r->ov_uv[3] = 1;
}

// A world program (the renderer's, or a variant of it) made current with what
// every draw of a frame shares.
static const ShaderProgram *use_world_program(Renderer *r, const ShaderProgram *p, const float view[16],
                                              const float proj[16])
{
    shader_use(p);
    gl_uniform_mat4(p->u_view, view);
    gl_uniform_mat4(p->u_projection, proj);
    gl_uniform_vec3d(p->u_light_dir, r->light_dir);
    gl_uniform_vec3d(p->u_light_color, r->light_color);
    if (p->u_texture >= 0) glUniform1i(p->u_texture, 0);
    if (p->u_contact_shade >= 0) glUniform1f(p->u_contact_shade, 0.0f);
    Mat4 v;
    memcpy(v.m, view, 64);
    // The inverse of the view matrix places the camera in the world, so its translation column is
    // the eye position.
    Mat4 inv = mat4_inverse(v);
    if (p->u_camera_pos >= 0) glUniform3f(p->u_camera_pos, inv.m[12], inv.m[13], inv.m[14]);
    if (p->u_fog_color >= 0) glUniform3f(p->u_fog_color, r->clear_color[0], r->clear_color[1], r->clear_color[2]);
    if (p->u_fog_start >= 0) glUniform1f(p->u_fog_start, 336.0f);
    if (p->u_fog_end >= 0) glUniform1f(p->u_fog_end, 800.0f);
    if (p->u_fog_enabled >= 0) glUniform1i(p->u_fog_enabled, 0);
    render_bind_samplers(r);
    render_set_sun_shadow_uniforms(r);
    render_set_glow_uniforms(r);
    // Uniform values stay in a program between draws, so the face and part settings are put back
    // to neutral here in case another draw changed them.
    if (p->u_shadow_face_ids >= 0) glUniform1i(p->u_shadow_face_ids, 0);
    if (p->u_face_mode >= 0) glUniform1i(p->u_face_mode, 0);
    if (p->u_part_shape >= 0) glUniform1i(p->u_part_shape, 0);
    if (p->u_part_size >= 0) glUniform3f(p->u_part_size, 1, 1, 1);
    render_bind_material(r, 0);
    renderer_bind_decals(r, nullptr);
    return p;
}

void render_mesh_draw(Renderer *r, GpuMesh *g, const float model[16], uint32_t texture, int32_t mode,
                      const float view[16], float opacity, double cr, double cg, double cb, const float proj[16])
{
    if (!g || !g->vao || opacity <= 0.001f) return;
    renderer_programs_ensure(r);   // a preview in the menus may be the first 3D draw
    bool blended = false, depth_off = false, buf1_off = false;
    bool fog_target = r->scene_active && r->scene_fog;
    // The order of the cases matters. Additive wins at any opacity and, like fading, stops depth
    // writes so that surfaces behind can still be drawn. An opacity of 0.5 takes the second case.
    // Modes 4 and 5 at full opacity blend but still write depth.
    if (r->ov_additive) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        glDepthMask(GL_FALSE);
        blended = depth_off = true;
    } else if (opacity < 0.999f) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDepthMask(GL_FALSE);
        blended = depth_off = true;
    } else if (mode == 4 || mode == 5) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        blended = true;
    }
    if (depth_off && fog_target) {
        // glEnable switched blending on for every draw buffer, so this has to follow it. In a fog
        // scene, what the shader writes to the second buffer then replaces the old value instead
        // of being mixed with it.
        glDisablei(GL_BLEND, 1);
        buf1_off = true;
    }
    // ov_cull 0 hides back faces, 1 draws both sides and 2 hides front faces.
    if (r->ov_cull == 1) glDisable(GL_CULL_FACE);
    else {
        glEnable(GL_CULL_FACE);
        glCullFace(r->ov_cull == 2 ? GL_FRONT : GL_BACK);
    }
    const ShaderProgram *p = use_world_program(r, &r->world[0], view, proj);
    if (p->u_shadow_id >= 0) glUniform1ui(p->u_shadow_id, r->caster_id);
    gl_uniform_mat4(p->u_model, model);
    if (p->u_color >= 0) glUniform3f(p->u_color, (float)cr, (float)cg, (float)cb);
    // A width or height of zero or less counts as 1, so a rectangle that was never set still
    // covers the whole texture.
    if (p->u_uv_rect >= 0)
        glUniform4f(p->u_uv_rect, r->ov_uv[0], r->ov_uv[1], r->ov_uv[2] > 0 ? r->ov_uv[2] : 1, r->ov_uv[3] > 0 ? r->ov_uv[3] : 1);
    if (p->u_glow >= 0) glUniform1f(p->u_glow, r->ov_glow);
    if (p->u_alpha >= 0) glUniform1f(p->u_alpha, opacity);
    glBindVertexArray(g->vao);
    // With the array disabled, the shader reads the constant attribute value, so white stands in
    // for the missing vertex colours.
    if (!g->colour_buffer) {
        glDisableVertexAttribArray(3);
        glVertexAttrib3f(3, 1, 1, 1);
    }
    if (texture && (g->has_uvs || g->uv_buffer)) {
        if (g->uv_buffer) {
            glBindBuffer(GL_ARRAY_BUFFER, g->uv_buffer);
            glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
            glEnableVertexAttribArray(2);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        // A nonzero mode reaches the shader only with both a texture and texture coordinates;
        // otherwise it is told 0.
        if (p->u_has_texture >= 0) glUniform1i(p->u_has_texture, mode);
    } else if (p->u_has_texture >= 0) {
        glUniform1i(p->u_has_texture, 0);
    }
    glDrawElements(GL_TRIANGLES, (GLsizei)g->index_count, GL_UNSIGNED_INT, nullptr);
    r->stat_draw_calls++;
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    // With ov_keep_state set, blending, depth mask and culling stay as this draw left them, and
    // restoring them falls to the caller.
    if (!r->ov_keep_state) {
        if (blended) {
            if (depth_off) glDepthMask(GL_TRUE);
            glDisable(GL_BLEND);
            if (buf1_off) glEnablei(GL_BLEND, 1);
        }
        if (r->ov_cull != 0) {
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
        }
    }
    reset_overrides(r);
}

// Draws loose triangles from a ready vertex array with the world program. It sets no blend, depth
// or culling state and ignores the ov_ overrides, so the caller has to arrange that state
// beforehand.
void render_draw_world_batch(Renderer *r, const ShaderProgram *program, uint32_t vao, int32_t vertices,
                             uint32_t texture, int32_t mode, const float view[16], const float proj[16])
{
    if (!r || !vao || vertices <= 0) return;
    renderer_programs_ensure(r);
    // The shared uniform setters write through world[0]'s locations: another
    // variant of the world program (the effect layer's) stands in its place meanwhile.
    const bool stand_in = program && program != &r->world[0] && program->id != r->world[0].id;
    ShaderProgram saved;
    // Saved by value, since the entry is overwritten whole; it must be put back before returning
    // or later world draws would use the variant.
    if (stand_in) saved = r->world[0], r->world[0] = *program;
    const ShaderProgram *p = use_world_program(r, &r->world[0], view, proj);
    if (p->u_shadow_id >= 0) glUniform1ui(p->u_shadow_id, r->caster_id);
    // The batch has no transform or tint of its own: positions must already be in world space, and
    // colour, glow and opacity uniforms stay neutral.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    gl_uniform_mat4(p->u_model, identity);
    if (p->u_color >= 0) glUniform3f(p->u_color, 1, 1, 1);
    if (p->u_uv_rect >= 0) glUniform4f(p->u_uv_rect, 0, 0, 1, 1);
    if (p->u_glow >= 0) glUniform1f(p->u_glow, 0);
    if (p->u_alpha >= 0) glUniform1f(p->u_alpha, 1);
    if (p->u_has_texture >= 0) glUniform1i(p->u_has_texture, texture ? mode : 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindVertexArray(vao);
    glDrawArrays(GL_TRIANGLES, 0, vertices);
    r->stat_draw_calls++;
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Drawing from an enabled array may leave the attribute's current value undefined.
    glVertexAttrib4f(10, 0, 0, 0, 1);
    if (stand_in) r->world[0] = saved;
}

void render_mesh_draw_opaque(Renderer *r, GpuMesh *g, const float model[16], uint32_t texture, int32_t mode,
                             const float view[16], double cr, double cg, double cb, const float proj[16])
{
    // Full opacity avoids the fading case, but an additive override or mode 4 or 5 still blends.
    render_mesh_draw(r, g, model, texture, mode, view, 1.0f, cr, cg, cb, proj);
}

// Takes effect at the next render_mesh_draw, which clears it once it has drawn, so it must be set
// again for each mesh.
void renderer_set_draw_overrides(Renderer *r, int additive, int32_t cull, float glow)
{
    r->ov_additive = additive ? 1 : 0;
    r->ov_cull = cull;
    r->ov_glow = glow;
}

void renderer_set_uv_rect(Renderer *r, float u, float v, float du, float dv)
{
    r->ov_uv[0] = u;
    r->ov_uv[1] = v;
    r->ov_uv[2] = du;
    r->ov_uv[3] = dv;
}

void render_draw_caster(Renderer *r, GpuMesh *g, const float model[16])
{
    if (!g || !g->vao || g->index_count <= 0) return;
    // The chosen program is not made current here. The uniform calls below write to whichever
    // program is in use, so the caller must have selected this one already.
    ShaderProgram *p = r->caster_program ? r->caster_program : &r->shadow_program;
    if (p->u_model < 0) {
        if (!g_gpu_mesh.caster_warned) log_print("[Glow] shadow shader missing u_model \u2014 casters cannot write\n");
        g_gpu_mesh.caster_warned = true;
        return;
    }
    if (p->u_shadow_id >= 0) glUniform1ui(p->u_shadow_id, r->caster_id);
    gl_uniform_mat4(p->u_model, model);
    glBindVertexArray(g->vao);
    glDrawElements(GL_TRIANGLES, (GLsizei)g->index_count, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
}

// ---- debug drawing -------------------------------------------------------------

static uint32_t make_line_vao(uint32_t *vbo, const float *data, size_t bytes, GLenum usage)
{
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, vbo);
    glBindBuffer(GL_ARRAY_BUFFER, *vbo);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)bytes, data, usage);
    attrib(0, 3, 12);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return vao;
}

bool render_debug_ready() { return g_gpu_mesh.debug.id != 0; }

void render_debug_init()
{
    // Can be called repeatedly: a loaded program and existing buffers are kept, and while the
    // program is missing each call tries to load it again.
    if (!g_gpu_mesh.debug.id && !shader_load_simple(&g_gpu_mesh.debug, "debug_line")) return;
    g_gpu_mesh.u_mvp = glGetUniformLocation(g_gpu_mesh.debug.id, "u_mvp");
    g_gpu_mesh.u_debug_color = glGetUniformLocation(g_gpu_mesh.debug.id, "u_debug_color");
    if (g_gpu_mesh.box_vao) return;
    // Twelve edges of two points with three floats each make 72. The loops write the bottom and
    // top squares, then the four uprights. Corners lie at -1 and 1, so a model matrix scales half
    // extents: a scale of 2 draws a box 4 wide.
    float box[72];
    int k = 0;
    const float sq[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int y = -1; y <= 1; y += 2)
        for (int e = 0; e < 4; e++) {
            // The remainder closes the square: edge 3 runs from corner 3 back to corner 0.
            const float *a = sq[e], *b = sq[(e + 1) % 4];
            float v[6] = {a[0], (float)y, a[1], b[0], (float)y, b[1]};
            memcpy(box + k, v, sizeof v);
            k += 6;
        }
    for (int e = 0; e < 4; e++) {
        float v[6] = {sq[e][0], -1, sq[e][1], sq[e][0], 1, sq[e][1]};
        memcpy(box + k, v, sizeof v);
        k += 6;
    }
    g_gpu_mesh.box_vao = make_line_vao(&g_gpu_mesh.box_vbo, box, sizeof box, GL_STATIC_DRAW);
    // 24 bytes hold the two end points of one line; render_debug_line rewrites them for each line.
    g_gpu_mesh.line_vao = make_line_vao(&g_gpu_mesh.line_vbo, nullptr, 24, GL_DYNAMIC_DRAW);
}

// Loads the program on first use and turns the depth test off so lines show through geometry.
// After true, the caller must enable the test again; after false, it was never turned off.
static bool debug_begin(const double colour[3])
{
    if (!g_gpu_mesh.debug.id) render_debug_init();
    if (!g_gpu_mesh.debug.id) return false;
    glUseProgram(g_gpu_mesh.debug.id);
    if (g_gpu_mesh.u_debug_color >= 0) glUniform3f(g_gpu_mesh.u_debug_color, (float)colour[0], (float)colour[1], (float)colour[2]);
    glDisable(GL_DEPTH_TEST);
    return true;
}

static void debug_draw(uint32_t vao, const Mat4 &mvp, int count)
{
    gl_uniform_mat4(g_gpu_mesh.u_mvp, mvp.m);
    glBindVertexArray(vao);
    glDrawArrays(GL_LINES, 0, count);
    glBindVertexArray(0);
}

static Mat4 to_mat(const float m[16])
{
    Mat4 r;
    memcpy(r.m, m, 64);
    return r;
}

void render_debug_line(Renderer *r, const float view[16], const float proj[16], const double a[3], const double b[3],
                       const double colour[3])
{
    if (!debug_begin(colour)) return;
    const float pts[6] = {(float)a[0], (float)a[1], (float)a[2], (float)b[0], (float)b[1], (float)b[2]};
    glBindBuffer(GL_ARRAY_BUFFER, g_gpu_mesh.line_vbo);
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof pts, pts);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The end points are already in world space, so no model matrix takes part.
    debug_draw(g_gpu_mesh.line_vao, mat4_multiply(to_mat(proj), to_mat(view)), 2);
    glEnable(GL_DEPTH_TEST);
}

void render_physics_debug_line(void *user, PbVec3 from, PbVec3 to, uint32_t rgba)
{
    const RenderDebugView *v = (const RenderDebugView *)user;
    if (!v || !v->view || !v->proj) return;
    const double a[3] = {from.x, from.y, from.z}, b[3] = {to.x, to.y, to.z};
    // Red is the lowest byte and the top byte is ignored: 0x00ff8000 gives red 0, green 128 / 255,
    // about 0.5, and blue 1.
    const double c[3] = {(rgba & 0xff) / 255.0, ((rgba >> 8) & 0xff) / 255.0, ((rgba >> 16) & 0xff) / 255.0};
    render_debug_line(v->r, v->view, v->proj, a, b, c);
}

void render_debug_box(Renderer *r, const float model[16], const float view[16], const float proj[16], const double colour[3])
{
    if (!debug_begin(colour)) return;
    debug_draw(g_gpu_mesh.box_vao, mat4_multiply(mat4_multiply(to_mat(proj), to_mat(view)), to_mat(model)), 24);
    glEnable(GL_DEPTH_TEST);
}

void render_debug_circle(Renderer *r, const float view[16], const float proj[16], float radius, const double c[3],
                         const double colour[3])
{
    if (!debug_begin(colour)) return;
    // Built on first use as 24 separate segments of 15 degrees, which gives 48 points or 144
    // floats. The radius is 1, so one buffer serves every size through the scaling matrix.
    if (!g_gpu_mesh.circle_vao) {
        float pts[144];
        for (int k = 0; k < 24; k++) {
            float a0 = k * 15.0f * QG_DEG2RAD, a1 = (k + 1) * 15.0f * QG_DEG2RAD;
            float v[6] = {cosf(a0), sinf(a0), 0, cosf(a1), sinf(a1), 0};
            memcpy(pts + k * 6, v, sizeof v);
        }
        g_gpu_mesh.circle_vao = make_line_vao(&g_gpu_mesh.circle_vbo, pts, sizeof pts, GL_STATIC_DRAW);
    }
    Mat4 pv = mat4_multiply(to_mat(proj), to_mat(view));
    Mat4 t = mat4_translation({c[0], c[1], c[2]}), s = mat4_scaling({radius, radius, radius});
    // Three circles outline a sphere. The stored one lies in the xy plane; a quarter turn about x
    // lays it in xz, and one about y stands it in yz. The scale applies first and the translation
    // last, so the centre stays at c.
    debug_draw(g_gpu_mesh.circle_vao, mat4_multiply(mat4_multiply(pv, t), s), 48);
    debug_draw(g_gpu_mesh.circle_vao, mat4_multiply(mat4_multiply(mat4_multiply(pv, t), mat4_rotation_x(90)), s), 48);
    debug_draw(g_gpu_mesh.circle_vao, mat4_multiply(mat4_multiply(mat4_multiply(pv, t), mat4_rotation_y(90)), s), 48);
    glEnable(GL_DEPTH_TEST);
}

// The streaming cells around the focus: the near ring and the far ring in their own colours.
void debug_draw_cell_grid(Renderer *r, const float view[16], const float projection[16])
{
    double f[3];
    world_stream_focus(f);
    const int64_t cx = world_cell_of(f[0]), cz = world_cell_of(f[2]);
    static const double far_ring[3] = {1.0, 0.7, 0.15}, near_ring[3] = {0.2, 0.95, 1.0};
    for (int i = -3; i <= 3; i++) {
        for (int j = -3; j <= 3; j++) {
            // The ring is the larger of the two offsets, so rings form squares: 0 and 1 are the
            // near 3 x 3 cells, 2 is the 16 around them, and 3 is skipped. That leaves 25 cells of
            // 12 lines, each its own draw call.
            int ring = std::max(std::abs(i), std::abs(j));
            if (ring >= 3) continue;
            // Cells are 64 units wide and centred on multiples of 64, so cell 0 spans -32 to 32. j
            // steps along x and i along z. The box reaches from 8 below the focus to 48 above it.
            double lo[3] = {(double)(cx + j) * 64.0 - 32.0, f[1] - 8.0, (double)(cz + i) * 64.0 - 32.0};
            double hi[3] = {lo[0] + 64.0, f[1] + 48.0, lo[2] + 64.0};
            const double *colour = ring == 2 ? far_ring : near_ring;
            for (int a = 0; a < 3; a++) {          // the four edges along axis a
                for (int c = 0; c < 4; c++) {
                    double p[3], q[3];
                    // u and v are the other two axes; bit 0 of c picks the side along u and bit 1
                    // the side along v. For a = 1, u is z and v is x, so c = 1 gives the upright
                    // at high z and low x.
                    int u = (a + 1) % 3, v = (a + 2) % 3;
                    p[a] = lo[a], q[a] = hi[a];
                    p[u] = q[u] = (c & 1) ? hi[u] : lo[u];
                    p[v] = q[v] = (c & 2) ? hi[v] : lo[v];
                    render_debug_line(r, view, projection, p, q, colour);
                }
            }
        }
    }
}

void render_serve_world()
{
    // The entries fill WorldGpu by position, so their order must match its members. Being static,
    // the table outlives this call and a pointer to it stays valid.
    static const WorldGpu gpu = {
        render_mesh_upload_checked, render_mesh_upload_lod, render_mesh_upload_prepared, render_mesh_budget,
        render_mesh_free, texture_create_from_pixels,
        texture_create_atlas, texture_create_linear_clamped, texture_set_trilinear_aniso, texture_set_repeat,
        texture_delete,
    };
    world_set_gpu(&gpu);
}
