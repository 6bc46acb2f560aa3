// World program state: the fixed texture units and samplers, material maps,
// the decal array cache built from each part's six face decals, the sun-shadow,
// voxel and glow-light uniforms, and the draw of one scene part.
#include "platform/log.h"
#include "render/renderer.h"

#include "render/gl_util.h"
#include "world/entity.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstring>

// Callers set up frame-wide uniforms and texture units first, then draw parts through
// render_draw_part, which binds the material, lets the part's own maps override it, binds decals
// and picks one of several surface paths. Redundant binds are skipped by comparing with what
// g_part_draw remembers, so code that disturbs the program or those units must call
// render_invalidate_program_state. Decal textures are copied into six-layer arrays, one layer per
// face, held in a cache that reuses its least recently used entry. Helpers generally end with
// texture unit 0 active.
enum { DECAL_CACHE = 48, DECAL_SIZE = 256 };

// One cache entry. The 18 texture ids and the material key identify it, and the entry owns its
// three GL arrays. Identity is by id, not by pixels, so a texture changed under the same id keeps
// its old copy until the cache is cleared.
struct DecalArraySet {
    int32_t albedo[6], normal[6], specular[6];
    uint8_t key;
    uint32_t arrays[3];   // albedo, normal, specular; in use when arrays[0] != 0
    // Value of the shared counter at last use; the lowest stamp is evicted first.
    int32_t stamp;
};

// Snapshot of the decal state sent to the program. It is compared byte by byte, so unused fields
// must be zeroed before filling.
struct DecalBound {
    uint32_t arrays[3];
    int32_t mask, opaque, key;
    int32_t modes[6];
    float tiles[12];
};

// The world program's material state, the decal array cache and the last decal bound.
static struct {
    // Program and material last bound. The values 0 and -1 match no real pair and so force the
    // next bind.
    uint32_t mat_program;
    int32_t mat_material;
    DecalArraySet cache[DECAL_CACHE];
    int32_t counter;
    // Six transparent 4x4 layers, bound in place of any decal array that is absent.
    uint32_t empty_array;
    // Framebuffers for layer copies: the first is the draw side, the second the read side.
    uint32_t copy_fbo[2];
    DecalBound last;
    bool last_valid;
    bool warned_no_decal_map;
} g_part_draw = {0, -1, {}, 0, 0, {}, {}, false, false};

int render_shader_face_surface(int s) { return s == 1 ? 1 : s == 2 ? 2 : 0; }

// Converts a face number in mesh index order to its slot in a part's surface array. The table is
// its own inverse: 0 swaps with 2, 1 with 3 and 4 with 5. Numbers out of range give slot 0.
int render_mesh_face_slot(int mesh_face)
{
    static const int slots[6] = {2, 3, 0, 1, 5, 4};
    return mesh_face >= 0 && mesh_face < 6 ? slots[mesh_face] : 0;
}

// Packs six surfaces into one base-3 number, mesh face 0 in the lowest digit. Surface 1 on mesh
// face 0 and 2 on mesh face 1 give 1 + 2 * 3 = 7. The maximum, 728, is exact in a float.
float render_instance_face_code(const int32_t surface[6])
{
    int code = 0, pow3 = 1;
    for (int k = 0; k < 6; k++, pow3 *= 3) {
        int s = surface[render_mesh_face_slot(k)];
        // Clamping keeps each digit within 0 to 2, so one face cannot carry into the next.
        code += (s < 0 ? 0 : s > 2 ? 2 : s) * pow3;
    }
    return (float)code;
}

// Forgets what is bound without touching GL, so the next material and decal binds upload
// everything again.
void render_invalidate_program_state()
{
    g_part_draw.mat_program = 0;
    g_part_draw.mat_material = -1;
    g_part_draw.last_valid = false;
}

// Leaves the given unit active, so callers that go on to bind elsewhere have to select unit 0
// themselves.
static void bind_unit(int unit, GLenum target, uint32_t tex)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(target, tex);
}

// Picks the main shadow map, then the fallback, then a material texture, so the shadow samplers
// have something bound before a shadow map exists.
static uint32_t shadow_unit1_texture(const Renderer *r)
{
    if (r->shadow_main.color_map) return r->shadow_main.color_map;
    if (r->shadow_fallback) return r->shadow_fallback;
    return r->mat.stud ? r->mat.stud : r->mat.inlet;
}

// Location -1 means the linked program does not have the uniform, so these setters do nothing for
// it.
static void set_int(int32_t loc, int v)
{
    if (loc >= 0) glUniform1i(loc, v);
}

static void set_float(int32_t loc, float v)
{
    if (loc >= 0) glUniform1f(loc, v);
}

static void bind_glow_shadow_units(const Renderer *r)
{
    uint32_t u1 = shadow_unit1_texture(r);
    bind_unit(5, GL_TEXTURE_2D, r->glow_shadow_map[0] ? r->glow_shadow_map[0] : u1);
    // Without a second map, unit 6 repeats the first one, and failing that the shared shadow
    // texture.
    bind_unit(6, GL_TEXTURE_2D, r->glow_shadow_map[1] ? r->glow_shadow_map[1] : r->glow_shadow_map[0] ? r->glow_shadow_map[0] : u1);
}

void render_bind_samplers(Renderer *r)
{
    const ShaderProgram *p = &r->world[0];
    // The position in this list is the texture unit number, so the order must agree with every
    // bind_unit call: the material maps are 8 to 10 and the decal arrays 11 to 13.
    const int32_t locs[14] = {p->u_texture, p->u_shadow_map, p->u_normal_map, p->u_inlet_map, p->u_voxel_map,
                              p->u_glow_shadow_map0, p->u_glow_shadow_map1, p->u_shadow_map_near, p->u_mat_albedo,
                              p->u_mat_normal, p->u_mat_specular, p->u_decal_map, p->u_decal_nml_map,
                              p->u_decal_spec_map};
    for (int i = 0; i < 14; i++) set_int(locs[i], i);
    uint32_t u1 = shadow_unit1_texture(r);
    bind_unit(0, GL_TEXTURE_2D, r->mat.black);
    bind_unit(1, GL_TEXTURE_2D, u1);
    bind_unit(7, GL_TEXTURE_2D, r->shadow_near.color_map ? r->shadow_near.color_map : u1);
    bind_unit(2, GL_TEXTURE_2D, r->mat.stud_normal);
    bind_unit(3, GL_TEXTURE_2D, r->mat.inlet);
    bind_unit(8, GL_TEXTURE_2D, r->mat.black);
    bind_unit(9, GL_TEXTURE_2D, r->mat.black);
    bind_unit(10, GL_TEXTURE_2D, r->mat.black);
    // Units 8 to 10 now hold black, so the remembered material no longer describes them and must
    // be dropped.
    g_part_draw.mat_program = 0;
    g_part_draw.mat_material = -1;
    bind_unit(4, GL_TEXTURE_3D, r->voxel_tex);
    bind_glow_shadow_units(r);
    glActiveTexture(GL_TEXTURE0);
}

void render_bind_material(Renderer *r, uint8_t material)
{
    // Material numbers from 13 up are drawn as material 0.
    int m = material >= 13 ? 0 : material;
    const ShaderProgram *p = &r->world[0];
    // On this early return u_mesh_maps keeps its earlier value; render_draw_part sets it
    // afterwards for each part.
    if (g_part_draw.mat_program == p->id && g_part_draw.mat_material == m) return;
    g_part_draw.mat_program = p->id;
    g_part_draw.mat_material = m;
    set_int(p->u_part_material, m);
    set_int(p->u_mesh_maps, 0);
    uint32_t a = material_textures_albedo(&r->mat, m), n = material_textures_normal(&r->mat, m),
             s = material_textures_specular(&r->mat, m);
    bind_unit(8, GL_TEXTURE_2D, a ? a : r->mat.black);
    bind_unit(9, GL_TEXTURE_2D, n ? n : r->mat.black);
    bind_unit(10, GL_TEXTURE_2D, s ? s : r->mat.black);
    glActiveTexture(GL_TEXTURE0);
}

// ---- decal arrays ----------------------------------------------------------------

uint32_t render_create_layer_array(int32_t n)
{
    if (n < 1) return 0;
    // Clears older errors so that the check after the allocation reports on this texture alone.
    gl_drain_errors();
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D_ARRAY, t);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, n, n, 6, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (glGetError() != GL_NO_ERROR) {
        glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
        glDeleteTextures(1, &t);
        return 0;
    }
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Just level 0 exists for now. Limiting the range to it keeps the texture complete until
    // render_array_mipmaps raises the limit.
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    // clear to transparent through a frame buffer per layer
    render_decal_empty_array_init();
    // Texture 0 takes the copy's clearing path. The framebuffers it draws through have to exist by
    // now, which the call before ensures.
    for (int k = 0; k < 6; k++) render_copy_texture_to_layer(t, k, 0);
    return t;
}

void render_decal_empty_array_init()
{
    // Both halves are created once and kept, so repeated calls are cheap.
    if (!g_part_draw.copy_fbo[0]) glGenFramebuffers(2, g_part_draw.copy_fbo);
    if (g_part_draw.empty_array) return;
    static const unsigned char zero[4 * 4 * 6 * 4] = {0};
    glGenTextures(1, &g_part_draw.empty_array);
    glBindTexture(GL_TEXTURE_2D_ARRAY, g_part_draw.empty_array);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, 4, 4, 6, 0, GL_RGBA, GL_UNSIGNED_BYTE, zero);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
}

// Pins the texture to its base level with plain linear filtering, and hands back the old values
// for restore_filter. The target is left unbound.
static void render_texture_force_linear(GLenum target, uint32_t tex, GLint *old_min, GLint *old_max)
{
    glBindTexture(target, tex);
    glGetTexParameteriv(target, GL_TEXTURE_MIN_FILTER, old_min);
    glGetTexParameteriv(target, GL_TEXTURE_MAX_LEVEL, old_max);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(target, 0);
}

static void restore_filter(GLenum target, uint32_t tex, GLint min, GLint max)
{
    glBindTexture(target, tex);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, min);
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, max);
    glBindTexture(target, 0);
}

// Scales a texture of any size into one layer with a linear blit, or clears the layer when there
// is nothing to read. The framebuffer bindings, viewport, colour mask and scissor switch are put
// back at the end; texture units 11 and 0 are left empty.
void render_copy_texture_to_layer(uint32_t array, int32_t layer, uint32_t texture)
{
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    GLint draw_fb, read_fb, vp[4];
    GLboolean mask[4];
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    glGetIntegerv(GL_VIEWPORT, vp);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    bind_unit(11, GL_TEXTURE_2D_ARRAY, 0);
    bind_unit(0, GL_TEXTURE_2D, 0);
    // A scissor box would clip both the blit and the clear, and a colour mask could stop the clear
    // from reaching some channels.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    GLint a_min, a_max;
    render_texture_force_linear(GL_TEXTURE_2D_ARRAY, array, &a_min, &a_max);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_part_draw.copy_fbo[0]);
    glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, array, 0, layer);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glViewport(0, 0, DECAL_SIZE, DECAL_SIZE);
    bool layer_ok = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    bool copied = false;
    if (texture) {
        int32_t w = 0, h = 0;
        // When the texture module does not know the size, GL is asked for the dimensions of level
        // 0. If that also yields nothing usable, the square decal size is assumed.
        if (!texture_get_size((int32_t)texture, &w, &h)) {
            glBindTexture(GL_TEXTURE_2D, texture);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        if (w <= 0 || h <= 0) w = h = DECAL_SIZE;
        GLint t_min, t_max;
        render_texture_force_linear(GL_TEXTURE_2D, texture, &t_min, &t_max);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, g_part_draw.copy_fbo[1]);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        // Both framebuffers must be complete, because a blit with an incomplete one raises a GL
        // error and copies nothing.
        if (layer_ok && glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
            glBlitFramebuffer(0, 0, w, h, 0, 0, DECAL_SIZE, DECAL_SIZE, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            copied = true;
        }
        // Detaching matters because an attachment to an unbound framebuffer would keep the
        // texture's storage alive after its deletion.
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        restore_filter(GL_TEXTURE_2D, texture, t_min, t_max);
    }
    if (!copied && layer_ok) {
        // a missing or unreadable decal leaves its layer transparent
        GLfloat cc[4];
        // The clear colour is global GL state, so it is saved around the transparent clear.
        glGetFloatv(GL_COLOR_CLEAR_VALUE, cc);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(cc[0], cc[1], cc[2], cc[3]);
    }
    glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, 0, 0, 0);
    restore_filter(GL_TEXTURE_2D_ARRAY, array, a_min, a_max);
    // Draw and read are restored separately, since the caller may have had different framebuffers
    // on each.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)draw_fb);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)read_fb);
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    if (scissor) glEnable(GL_SCISSOR_TEST);
}

void render_array_mipmaps(uint32_t array)
{
    glBindTexture(GL_TEXTURE_2D_ARRAY, array);
    // The limit was 0 since creation, and mipmap generation stops at the limit, so it has to be
    // raised first. Run this after the layers are written, as the smaller levels are computed from
    // level 0.
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAX_LEVEL, 1000);
    glGenerateMipmap(GL_TEXTURE_2D_ARRAY);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
}

static void free_entry(DecalArraySet *e)
{
    // Zeroing the entry after the deletes makes arrays[0] zero, which is how the cache recognises
    // a free slot.
    for (uint32_t &a : e->arrays) gl_delete_texture(&a);
    memset(e, 0, sizeof *e);
}

void render_decal_cache_clear()
{
    for (DecalArraySet &e : g_part_draw.cache) free_entry(&e);
    // GL may hand out a deleted name again, so an old record could wrongly match a new array and
    // skip its bind.
    g_part_draw.last_valid = false;
}

int render_decal_cache_used()
{
    int n = 0;
    for (const DecalArraySet &e : g_part_draw.cache) n += e.arrays[0] != 0;
    return n;
}

// Returns the entry for these textures and this material, building it on a miss. ids holds albedo
// in 0 to 5, normal in 6 to 11 and specular in 12 to 17, six faces each. A hit renews the stamp;
// null means the albedo array could not be created.
static DecalArraySet *decal_lookup(const int32_t ids[18], uint8_t key)
{
    for (DecalArraySet &e : g_part_draw.cache)
        if (e.arrays[0] && e.key == key && !memcmp(e.albedo, ids, 6 * 4) && !memcmp(e.normal, ids + 6, 6 * 4) &&
            !memcmp(e.specular, ids + 12, 6 * 4)) {
            e.stamp = ++g_part_draw.counter;
            return &e;
        }
    // Free slots are used before anything is evicted.
    DecalArraySet *victim = nullptr;
    for (DecalArraySet &e : g_part_draw.cache)
        if (!e.arrays[0]) {
            victim = &e;
            break;
        }
    if (!victim) {
        victim = &g_part_draw.cache[0];
        for (DecalArraySet &e : g_part_draw.cache)
            if (e.stamp < victim->stamp) victim = &e;
    }
    for (int k = 0; k < 3; k++)
        if (!victim->arrays[k]) victim->arrays[k] = render_create_layer_array(DECAL_SIZE);
    // Albedo is required, but a missing normal or specular array is tolerated and replaced by the
    // empty one at bind time.
    if (!victim->arrays[0]) {
        free_entry(victim);
        return nullptr;
    }
    victim->key = key;
    memcpy(victim->albedo, ids, 6 * 4);
    memcpy(victim->normal, ids + 6, 6 * 4);
    memcpy(victim->specular, ids + 12, 6 * 4);
    for (int k = 0; k < 3; k++) {
        if (!victim->arrays[k]) continue;
        for (int slot = 0; slot < 6; slot++)
            render_copy_texture_to_layer(victim->arrays[k], slot, (uint32_t)ids[k * 6 + slot]);
        // Mipmaps wait until all six layers have been copied, so one pass covers the whole array.
        render_array_mipmaps(victim->arrays[k]);
    }
    victim->stamp = ++g_part_draw.counter;
    return victim;
}

void renderer_bind_decals(Renderer *r, const SceneEntity *p)
{
    int32_t ids[18] = {0};
    DecalBound want;
    // A part without decal faces leaves most fields unset; zeroing them makes two such parts
    // compare equal.
    memset(&want, 0, sizeof want);
    if (p && p->decal_faces) {
        for (int k = 0; k < 6; k++) {
            ids[k] = p->decal_texture[k];
            ids[6 + k] = p->decal_texture2[k];
            ids[12 + k] = p->decal_texture3[k];
            want.modes[k] = p->decal_mode[k];
            // Repeats of 0.04 or less, zero included, count as unset and become 1.
            want.tiles[k * 2] = p->decal_repeat_u[k] > 0.04f ? p->decal_repeat_u[k] : 1.0f;
            want.tiles[k * 2 + 1] = p->decal_repeat_v[k] > 0.04f ? p->decal_repeat_v[k] : 1.0f;
        }
        want.mask = p->decal_faces;
        want.opaque = p->decal_opaque_faces;
    }
    want.key = p ? p->material : 0;
    render_decal_empty_array_init();
    // With no texture at all the empty array is bound directly, which spares a cache entry.
    bool any = false;
    for (int32_t id : ids) any |= id != 0;
    want.arrays[0] = want.arrays[1] = want.arrays[2] = g_part_draw.empty_array;
    if (any) {
        DecalArraySet *e = decal_lookup(ids, (uint8_t)want.key);
        if (e)
            for (int k = 0; k < 3; k++) want.arrays[k] = e->arrays[k] ? e->arrays[k] : g_part_draw.empty_array;
    }
    const ShaderProgram *sp = &r->world[0];
    // Neighbouring parts with identical decal state skip the binds and uniform uploads. The lookup
    // has already run by now, so its stamp is renewed either way.
    if (!(g_part_draw.last_valid && !memcmp(&g_part_draw.last, &want, sizeof want))) {
        for (int k = 0; k < 3; k++) bind_unit(11 + k, GL_TEXTURE_2D_ARRAY, want.arrays[k]);
        glActiveTexture(GL_TEXTURE0);
        set_int(sp->u_decal_mask, want.mask);
        set_int(sp->u_decal_opaque, want.opaque);
        if (sp->u_decal_mode >= 0) glUniform1iv(sp->u_decal_mode, 6, want.modes);
        if (sp->u_decal_tile >= 0) glUniform2fv(sp->u_decal_tile, 6, want.tiles);
        g_part_draw.last = want;
        g_part_draw.last_valid = true;
    }
    // The flag limits this message to once per run.
    if (want.mask && sp->u_decal_map < 0 && !g_part_draw.warned_no_decal_map) {
        log_error("[decal] world shader has no u_decal_map \u2014 face decals will not draw\n");
        g_part_draw.warned_no_decal_map = true;
    }
}

// ---- shadow, voxel and glow-light uniforms -----------------------------------------

void render_set_sun_shadow_uniforms(Renderer *r)
{
    const ShaderProgram *p = &r->world[0];
    // Shadows count as on when they are enabled and the framebuffer, its map and the shadow
    // program all exist.
    bool on = r->sun_shadows_enabled && r->shadow_main.fbo && r->shadow_main.color_map && r->shadow_program.id;
    set_int(p->u_shadow_enabled, on ? 1 : 0);
    set_int(p->u_shadow_soft, on ? r->shadow_mode : 0);
    gl_uniform_mat4(p->u_light_space, r->shadow_main.light_space.m);
    set_float(p->u_shadow_exp, r->evsm_exponent);
    // The published near range wins over the current one, with 32 when neither exceeds 1.
    float bias = r->published_near_range > 1 ? r->published_near_range : r->near_range > 1 ? r->near_range : 32.0f;
    set_float(p->u_shadow_depth_bias, bias);
    set_float(p->u_shadow_range, r->shadow_range > 1 ? r->shadow_range : 50.0f);
    bool near_on = on && r->shadow_near.fbo && r->shadow_near.color_map && r->near_range > 4;
    set_int(p->u_shadow_cascades, near_on ? 1 : 0);
    gl_uniform_mat4(p->u_light_space_near, r->shadow_near.light_space.m);
    uint32_t u1 = r->shadow_main.color_map ? r->shadow_main.color_map : r->shadow_fallback;
    bind_unit(1, GL_TEXTURE_2D, u1);
    set_int(p->u_shadow_map, 1);
    // Without a near cascade, unit 7 repeats the main map so its sampler still has a texture.
    bind_unit(7, GL_TEXTURE_2D, near_on ? r->shadow_near.color_map : u1);
    set_int(p->u_shadow_map_near, 7);
    glActiveTexture(GL_TEXTURE0);
    // The voxel volume stands in for the shadow map, so the two are not enabled together.
    set_int(p->u_voxel_enabled, !on && r->voxel_enabled);
    gl_uniform_vec3d(p->u_voxel_origin, r->voxel_origin);
    float c = r->voxel_cell > 0.1f ? r->voxel_cell : 4.0f;
    int n = r->voxel_side > 1 ? r->voxel_side : 48;
    set_float(p->u_voxel_size, c);
    set_int(p->u_voxel_dim, n);
    // Half the grid's width bounds the useful range, less two percent to stay inside the border.
    // With cell 4 and side 48 the half width is 96 and the limit 94.08, so a larger range is cut
    // to that.
    float R = r->voxel_range > 1 ? r->voxel_range : c * n / 2;
    float lim = 0.98f * c * n / 2;
    set_float(p->u_voxel_range, lim < R ? lim : R);
    bind_unit(4, GL_TEXTURE_3D, r->voxel_tex);
    set_int(p->u_voxel_map, 4);
    glActiveTexture(GL_TEXTURE0);
    set_int(p->u_shadow_face_ids, 1);
}

void render_set_glow_uniforms(Renderer *r)
{
    const ShaderProgram *p = &r->world[0];
    // The count sizes the array uploads below, so it is clamped to 0 up to RENDER_MAX_LIGHTS
    // first.
    int n = r->light_count < 0 ? 0 : r->light_count > RENDER_MAX_LIGHTS ? RENDER_MAX_LIGHTS : r->light_count;
    set_int(p->u_glow_light_count, n);
    if (n > 0) {
        if (p->u_glow_light_pos >= 0) glUniform3fv(p->u_glow_light_pos, n, &r->light_pos[0][0]);
        if (p->u_glow_light_color >= 0) glUniform3fv(p->u_glow_light_color, n, &r->light_col[0][0]);
        if (p->u_glow_light_range >= 0) glUniform1fv(p->u_glow_light_range, n, r->light_range);
        if (p->u_glow_light_entity >= 0) glUniform1uiv(p->u_glow_light_entity, n, r->light_entity);
    }
    set_int(p->u_glow_shadow_count, r->glow_shadow_count > 0 ? r->glow_shadow_count : 0);
    if (p->u_glow_shadow_ent >= 0) glUniform1uiv(p->u_glow_shadow_ent, 2, r->glow_shadow_entity);
    if (p->u_glow_shadow_pos >= 0) {
        float pos[6];
        // Flattens two positions to floats: i / 3 picks the light and i % 3 the axis, so i = 4 is
        // the second light's y.
        for (int i = 0; i < 6; i++) pos[i] = (float)r->glow_shadow_pos[i / 3][i % 3];
        glUniform3fv(p->u_glow_shadow_pos, 2, pos);
    }
    if (p->u_glow_shadow_far >= 0) {
        // A far distance of at least 2 keeps an unused slot from sending zero.
        float far[2] = {r->glow_shadow_far[0] > 2 ? r->glow_shadow_far[0] : 2.0f,
                        r->glow_shadow_far[1] > 2 ? r->glow_shadow_far[1] : 2.0f};
        glUniform1fv(p->u_glow_shadow_far, 2, far);
    }
    gl_uniform_vec3d(p->u_glow_shadow_axis, r->glow_shadow_axis);
    if (p->u_glow_ls >= 0) glUniformMatrix4fv(p->u_glow_ls, 2, GL_FALSE, &r->glow_ls[0][0]);
    set_int(p->u_glow_shadow_map0, 5);
    set_int(p->u_glow_shadow_map1, 6);
    bind_glow_shadow_units(r);
    glActiveTexture(GL_TEXTURE0);
}

// ---- one part ----------------------------------------------------------------------

void render_draw_face_or_all(const GpuMesh *g, int32_t face, int64_t count)
{
    // A face is six consecutive indices, two triangles, at 4 bytes each: face 2 starts at byte 48.
    // Any face outside 0 to 5, or beyond the mesh's indices, draws count indices from the start.
    if (face >= 0 && face <= 5 && g->index_count >= 6 * face + 6)
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, (const void *)(uintptr_t)(face * 6 * 4));
    else
        glDrawElements(GL_TRIANGLES, (GLsizei)count, GL_UNSIGNED_INT, nullptr);
}

static void draw_counted(Renderer *r, const GpuMesh *g, int32_t face, int64_t count)
{
    render_draw_face_or_all(g, face, count);
    r->stat_draw_calls++;
}

void render_draw_part(Renderer *r, const SceneEntity *p, const float model[16], GpuMesh *g, int32_t face, float opacity)
{
    const ShaderProgram *sp = &r->world[0];
    gl_uniform_mat4(sp->u_model, model);
    gl_uniform_vec3d(sp->u_color, p->colour);
    if (sp->u_part_size >= 0) {
        float s[3];
        for (int a = 0; a < 3; a++) {
            // Negative sizes lose their sign, and near-zero ones become 1 so the shader does not
            // receive a degenerate size.
            s[a] = (float)(p->size[a] < 0 ? -p->size[a] : p->size[a]);
            if (s[a] < 0.0001f) s[a] = 1.0f;
        }
        glUniform3fv(sp->u_part_size, 1, s);
    }
    set_int(sp->u_part_shape, g->shape_kind == 1 || g->shape_kind == 2 ? g->shape_kind : 0);
    render_bind_material(r, p->material);
    // The part's own maps replace the material's on units 9 and 10, so this has to follow
    // render_bind_material.
    if (p->texture2) bind_unit(9, GL_TEXTURE_2D, (uint32_t)p->texture2);
    if (p->texture3) bind_unit(10, GL_TEXTURE_2D, (uint32_t)p->texture3);
    glActiveTexture(GL_TEXTURE0);
    // Bit 1 marks a map on unit 9 and bit 2 one on unit 10; both together give 3.
    set_int(sp->u_mesh_maps, (p->texture3 ? 2 : 0) + (p->texture2 ? 1 : 0));
    if (p->texture2 || p->texture3) g_part_draw.mat_material = -1;   // units 9/10 no longer hold the material's maps
    renderer_bind_decals(r, p);
    set_float(sp->u_glow, p->glow);
    set_float(sp->u_alpha, opacity);
    set_float(sp->u_contact_shade, 0.0f);
    if (sp->u_uv_rect >= 0) glUniform4f(sp->u_uv_rect, 0, 0, 1, 1);
    set_int(sp->u_texture, 0);
    glBindVertexArray(g->vao);
    // Without a colour buffer, attribute 3 is switched to a constant white so colours pass through
    // unchanged.
    if (!g->colour_buffer) {
        glDisableVertexAttribArray(3);
        glVertexAttrib3f(3, 1, 1, 1);
    }
    bool masked_fog = false, depth_on = false;
    if (p->texture_mode == 4 && r->scene_active && r->scene_fog) {
        // Keeps this part out of the second colour attachment while the others are still written.
        glColorMaski(1, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        masked_fog = true;
    }
    if (p->texture_mode == 5) {
        if (!p->texture_transparent) {
            glDepthMask(GL_TRUE);
            depth_on = true;
        }
        // The negative offset pulls the surface slightly towards the viewer, so it wins the depth
        // test against a coplanar one.
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(-0.5f, -1.0f);
    }
    uint32_t shadow_id = (uint32_t)(p->index + 1);
    // 36 indices means six faces of two triangles. Other meshes have no such face ranges, so a
    // requested face is ignored and the whole mesh is drawn.
    bool box = g->index_count == 36;
    int32_t f = box ? face : -1;
    auto upload_id = [&]() {
        if (sp->u_shadow_id >= 0) glUniform1ui(sp->u_shadow_id, shadow_id);
    };
    bool has_uv = g->has_uvs || g->uv_buffer;
    bool any_surface = false, all_equal = true;
    for (int k = 0; k < 6; k++) {
        any_surface |= p->surface[k] != 0;
        all_equal &= p->surface[k] == p->surface[0];
    }
    // The cases run in priority order: the part's own texture, a mesh without texture coordinates,
    // a part with a material or no surfaces, then per-face surfaces.
    if (p->texture && has_uv) {
        if (g->uv_buffer) {
            glBindBuffer(GL_ARRAY_BUFFER, g->uv_buffer);
            glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
            glEnableVertexAttribArray(2);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        }
        upload_id();
        set_int(sp->u_shadow_face_ids, 1);
        bind_unit(0, GL_TEXTURE_2D, (uint32_t)p->texture);
        set_int(sp->u_has_texture, p->texture_mode);
        draw_counted(r, g, f, g->index_count);
    } else if (!has_uv) {
        upload_id();
        set_int(sp->u_shadow_face_ids, 1);
        set_int(sp->u_has_texture, 0);
        draw_counted(r, g, f, g->index_count);
    } else if (p->material != 0 || !any_surface) {
        upload_id();
        if (!box || r->sun_shadows_enabled) set_int(sp->u_shadow_face_ids, 1);
        set_int(sp->u_has_texture, 0);
        bind_unit(0, GL_TEXTURE_2D, 0);
        draw_counted(r, g, f, g->index_count);
    } else if (sp->u_face_mode >= 0 && sp->u_face_surf >= 0) {
        upload_id();
        set_int(sp->u_shadow_face_ids, 1);
        set_int(sp->u_face_mode, 1);
        int surf[6], studs = 0, inlets = 0;
        for (int k = 0; k < 6; k++) {
            // The shader's array is in mesh face order, so each entry is fetched through the slot
            // table.
            surf[k] = render_shader_face_surface(p->surface[render_mesh_face_slot(k)]);
            studs += surf[k] == 1;
            inlets += surf[k] == 2;
        }
        glUniform1iv(sp->u_face_surf, 6, surf);
        set_int(sp->u_has_texture, 0);
        bind_unit(0, GL_TEXTURE_2D, r->mat.stud);
        bind_unit(3, GL_TEXTURE_2D, r->mat.inlet);
        // One draw has one normal map, so the more frequent surface decides and a tie goes to
        // studs.
        bind_unit(2, GL_TEXTURE_2D, inlets > studs ? r->mat.inlet_normal : r->mat.stud_normal);
        glActiveTexture(GL_TEXTURE0);
        set_int(sp->u_normal_map, 2);
        draw_counted(r, g, f, g->index_count);
        // Reset at once, or the next part would also be drawn with per-face surfaces.
        set_int(sp->u_face_mode, 0);
    } else {
        // A program without per-face surfaces: bind each face's texture in turn.
        upload_id();
        auto bind_surface = [&](int s) {
            uint32_t a = material_textures_surface_albedo(&r->mat, s);
            set_int(sp->u_has_texture, a ? 1 : 0);
            bind_unit(0, GL_TEXTURE_2D, a);
            bind_unit(2, GL_TEXTURE_2D, material_textures_surface_normal(&r->mat, s));
            glActiveTexture(GL_TEXTURE0);
            set_int(sp->u_normal_map, 2);
        };
        // Without six face ranges the surfaces cannot be bound one at a time, so the mesh is drawn
        // untextured.
        if (!box) {
            set_int(sp->u_has_texture, 0);
            bind_unit(0, GL_TEXTURE_2D, 0);
            draw_counted(r, g, -1, g->index_count);
        } else if (!r->sun_shadows_enabled) {
            set_int(sp->u_has_texture, 0);
            bind_unit(0, GL_TEXTURE_2D, 0);
            draw_counted(r, g, f, g->index_count);
        } else {
            set_int(sp->u_shadow_face_ids, 1);
            // Equal surfaces need a single bind and draw instead of up to six.
            if (all_equal) {
                bind_surface(p->surface[0]);
                draw_counted(r, g, f, g->index_count);
            } else {
                for (int k = 0; k < 6; k++) {
                    // A single requested face skips the other five.
                    if (f >= 0 && k != f) continue;
                    bind_surface(p->surface[render_mesh_face_slot(k)]);
                    draw_counted(r, g, k, 6);
                }
            }
        }
    }
    if (p->texture_mode == 5) {
        glDisable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(0, 0);
    }
    // Mode 5 may have forced depth writes on, so the mask goes back to what the current pass wants
    // for its parts.
    if (depth_on) glDepthMask(r->part_depth_write ? GL_TRUE : GL_FALSE);
    if (masked_fog) glColorMaski(1, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}
