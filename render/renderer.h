// The 3D renderer: its one record (programs, targets, shadow and voxel
// resources, per-frame queues, quality fields), GPU meshes and their draws,
// frame set-up, the world pass and the per-part draw. Only render/ calls GL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vecmath.h"
#include "render/shader.h"
#include "render/shadow.h"
#include "render/resize.h"
#include "render/texture.h"
#include "world/gpu.h"

struct Mesh;
struct SceneEntity;
struct EntityPool;

// ---- records -----------------------------------------------------------------

struct RenderLight {
    double position[3];
    double colour[3];
    float radius;
    float intensity;
};

struct SunShadowCascade {
    uint32_t fbo, color_map, depth_tex, id_map;   // id_map: caster ids (R32UI)
    Mat4 view, projection, light_space;
    float depth_span;
};

struct ShadowCasterEntry {
    GpuMesh *mesh;
    Mat4 model;
};

enum {
    RENDER_EFFECT_LIGHTS = 8, RENDER_GLOW_LIGHTS = 24, RENDER_GLOW_SET = 128, RENDER_MAX_LIGHTS = 32,
    RENDER_CASTERS = 512, RENDER_INSTANCE_FLOATS = 24, RENDER_INSTANCE_BYTES = RENDER_INSTANCE_FLOATS * 4,
    RENDER_INSTANCE_CHUNK = 256,         // instances the stream buffer is first created for; the world pass grows it
    RENDER_SSAO_KERNEL = 12,
};

enum RenderVariant { RV_WORLD, RV_FAST_LIT, RV_INSTANCED, RV_FAST_INSTANCED, RV_BATCH, RV_COUNT };
enum GlowProgram { GP_HALO, GP_OUTLINE, GP_FILL, GP_BLOOM, GP_COUNT };

struct Renderer {
    ShaderProgram world[RV_COUNT];       // world[0] always describes the variant in use
    uint8_t programs_loaded, programs_failed;   // renderer_load_programs ran; its base program failed
    ShaderProgram glow[GP_COUNT];
    int32_t fast_lit;                    // quality
    int32_t glow_mode;                   // 1 halos in the world pass, 2 post glow
    int32_t part_depth_write;
    uint32_t quad_vao, quad_vbo, instance_vbo;
    int32_t instance_capacity;           // instances the world pass last sized the stream buffer for; 0 = not yet
    int32_t halo_center, halo_right, halo_up, halo_radius, halo_extent, halo_inner, halo_box;
    int32_t outline_expand;
    int32_t bloom_tex, bloom_texel, bloom_mode, bloom_threshold, bloom_gain;
    uint32_t bloom_fbo[2], bloom_color[2];
    int32_t bloom_width, bloom_height;
    int32_t width, height;
    double light_dir[3], light_color[3];
    float clear_color[4];
    double zenith[3], horizon[3], ground[3];
    MaterialTextureSet mat;
    // sun shadows
    SunShadowCascade shadow_main, shadow_near;
    SunShadowState shadow_plan;          // fits, caster states and the entity cache (shadow_pass.cpp)
    uint32_t shadow_fallback;
    ShaderProgram shadow_program, glow_shadow_program;
    ShaderProgram shadow_blur_program;   // separable blur of the moments after a cascade is drawn
    int32_t shadow_blur_locs[2];         // u_moments, u_step
    uint32_t shadow_blur_fbo, shadow_blur_tex; // the half-way target, as large as the maps
    ShaderProgram *caster_program;       // null = the shadow program
    int32_t shadow_id_loc, caster_group_loc, evsm_c_loc, glow_far_loc, glow_lamp_loc, glow_shadow_locs[2];
    uint32_t caster_id;
    int32_t shadow_map_size;             // size the cascades hold
    int32_t shadow_map_wanted;           // size asked for; the next sun-shadow pass reallocates to it (0 none)
    int32_t shadow_map_refused;          // smallest map size the driver refused this session (0 none): never asked again
    float evsm_exponent;
    int32_t shadow_color_format, shadow_depth_format;
    float near_range;
    float published_near_range;          // set by the sun-shadow pass when it draws
    uint8_t sun_shadows_enabled, voxel_enabled;
    // voxel volume
    uint32_t voxel_tex;
    uint8_t *voxel_occ[2];
    int32_t voxel_side;
    float voxel_cell, voxel_range;
    double voxel_origin[3];
    uint8_t voxel_valid;
    uint32_t voxel_hash;                 // content hash of the last build
    int32_t shape_lod_quality;
    uint8_t fog_on;
    float shadow_range;
    int32_t shadow_mode;
    ShadowCasterEntry casters[RENDER_CASTERS];
    int32_t caster_count;
    // glow set and settings
    int32_t glow_parts[RENDER_GLOW_SET];
    int32_t glow_part_count;
    int32_t lamp_range_mode, max_glow_lamps, ssao_enabled, ssao_full_res, ssao_samples, msaa_cap, post_option;
    RenderLight effect_lights[RENDER_EFFECT_LIGHTS];
    int32_t effect_light_count;
    RenderLight glow_lights[RENDER_GLOW_LIGHTS];
    int32_t glow_light_count;
    // glow shadows (allocated by the sun-shadow code; nothing draws them)
    uint32_t glow_shadow_fbo, glow_shadow_map[2], glow_shadow_depth;
    int32_t glow_map_size, glow_shadows_on, glow_shadow_count;
    uint32_t glow_shadow_entity[2];
    // glow light arrays uploaded to the world programs
    int32_t light_count;
    float light_pos[RENDER_MAX_LIGHTS][3], light_col[RENDER_MAX_LIGHTS][3], light_range[RENDER_MAX_LIGHTS];
    uint32_t light_entity[RENDER_MAX_LIGHTS];
    float glow_ls[2][16];
    double glow_shadow_pos[2][3];
    float glow_shadow_far[2];
    double glow_shadow_axis[3];
    uint8_t glow_state;
    int32_t frame_glow_parts;            // glow records of the last world pass
    // one-draw overrides of render_mesh_draw
    float ov_glow;
    uint8_t ov_additive;
    int32_t ov_cull;
    uint8_t ov_keep_state;
    float ov_uv[4];
    // scene target
    uint8_t frame_resources_made;        // targets and material textures exist (made by the first frame)
    uint8_t scene_active, scene_has_depth;
    uint32_t scene_fbo, scene_color, scene_depth, scene_fog;
    // MSAA target
    uint32_t msaa_fbo, msaa_color, msaa_fog, msaa_depth;
    int32_t msaa_samples, msaa_requested, msaa_width, msaa_height;
    int32_t msaa_refused;                // sample count that gave no complete target (0 none): asked again when the count changes
    uint8_t msaa_drawn, msaa_textures;
    int32_t fog_mrt;
    // fog composite
    ShaderProgram fog_program;
    int32_t fog_locs[14];
    uint32_t fog_vao, fog_vbo;
    // SSAO
    ShaderProgram ssao_program;
    int32_t ssao_locs[9];
    uint32_t ssao_noise;
    float ssao_kernel[RENDER_SSAO_KERNEL][3];
    uint32_t ao_fbo, ao_tex, ao_tex2;
    int32_t ao_width, ao_height, ao_internal, ao_format, ao_type;
    ShaderProgram ssao_blur_program;
    int32_t ssao_blur_locs[4];
    // culling
    uint8_t freeze_requested, frozen_valid;
    float frozen_planes[6][4];
    // render scale
    float render_scale;
    int32_t scaled_width, scaled_height;
    uint8_t scaled_active;
    uint32_t scaled_fbo, scaled_color, scaled_depth_rb;
    // counters of the last world pass (for tests, benchmarks and the debug overlay)
    int32_t stat_draw_calls, stat_instanced_draws, stat_parts_drawn, stat_parts_culled;
    int32_t stat_shadow_map_builds;      // cascade allocations so far
    int32_t stat_target_resizes;         // scaled-size target reallocations so far
    int32_t stat_msaa_creates;           // MSAA target creations (each form and count tried) so far
    int32_t stat_voxel_builds;           // light-volume rebuilds so far
};

typedef void (*RenderDrawCallback)(void *arg);

// ---- initialisation (renderer.cpp) -------------------------------------------------
bool renderer_init(Renderer *r, int width, int height);               // programs and GL defaults; false without the base program
bool renderer_init_base(Renderer *r, int width, int height);          // GL defaults and buffers, no programs yet
bool renderer_load_programs(Renderer *r);                             // the world's programs once; false without the base program
void renderer_programs_ensure(Renderer *r);                           // loaded before the first world or preview draw
void renderer_ensure_frame_resources(Renderer *r);                     // once: material textures; scene, AO, MSAA, scaled targets at the scaled size
void renderer_shutdown(Renderer *r);                                   // deletes every GL object and buffer of the record, zeroes it
void render_ssao_kernel(float kernel[RENDER_SSAO_KERNEL][3], unsigned char noise[16 * 3]); // seeded samples and noise
int render_ao_size(int n, int full_res);                               // AO side for a scaled side

// ---- targets, MSAA and render scale (targets.cpp) ---------------------------------
int render_scaled_size(int n, float scale);                            // max(1, int(n * s + 0.5))
float render_clamp_scale(float s);                                     // 0.28 .. 1.0
void renderer_set_render_scale(Renderer *r, float scale);
void renderer_resize_scaled_target(Renderer *r, int w, int h);
void renderer_blit_scaled_scene(Renderer *r);
void renderer_bind_window(Renderer *r);
void renderer_bind_output(Renderer *r);
void renderer_bind_default_framebuffer(Renderer *r);                   // no effect
void renderer_bind_scene_target(Renderer *r);
void renderer_resolve_msaa(Renderer *r);
void renderer_create_msaa_target(Renderer *r, int w, int h, int requested);
void renderer_update_msaa_target(Renderer *r, int w, int h);
void renderer_destroy_msaa_target(Renderer *r);
bool renderer_attach_scene_target(Renderer *r, bool with_fog);
void renderer_resize_ao_targets(Renderer *r, int w, int h);
int render_msaa_samples_for(int requested, int max_samples);           // the clamp rule for a driver maximum
int render_clamp_msaa_samples(int requested);                          // with GL_MAX_SAMPLES
bool render_msaa_try_renderbuffer(uint32_t rb, int samples, unsigned internal_format, int w, int h, int *obtained);
const char *render_fbo_status_name(unsigned status);
void renderer_set_active(Renderer *r);                                  // renderer that window-size changes go to
void renderer_forget_active(Renderer *r);                               // window-size changes stop reaching r

// ---- GPU meshes and drawing (gpu_mesh.cpp) ---------------------------------------
bool render_mesh_upload(const Mesh *mesh, GpuMesh *g);                 // false when the upload or the indices are bad
bool render_mesh_upload_checked(const Mesh *mesh, GpuMesh *g);         // needs vertices and indices
bool render_mesh_upload_lod(const Mesh *mesh, GpuMesh *g);             // decimated under the triangle budget
bool render_mesh_upload_prepared(const Mesh *full, const Mesh *lod, GpuMesh *keep, GpuMesh *g); // lod drawn
                                        // (full when lod is empty); bounds and CPU copy of full taken from keep
                                        // when given (made beside the frame), else made here
void render_set_mesh_budget(int32_t triangles);                        // triangle budget of LOD uploads; 0 none
int32_t render_mesh_budget();                                           // the budget in effect
void render_mesh_noop(const Mesh *mesh, GpuMesh *g);
void render_mesh_free(GpuMesh *g);
float render_mesh_world_radius(const GpuMesh *g, const float m[16]);
GpuMesh *render_get_shape_mesh(int kind, int level);                   // shared sphere / cylinder LODs
GpuMesh *render_pick_shape_lod(Renderer *r, const SceneEntity *part);
void render_mesh_draw(Renderer *r, GpuMesh *g, const float model[16], uint32_t texture, int32_t mode,
                      const float view[16], float opacity, double cr, double cg, double cb, const float proj[16]);
// Triangles already in world space (model identity, colour and uv rect neutral) from a
// vertex array laid out as the world program reads it, the look of each in its
// attribute 10, drawn with program (a variant of the world's; null: the world's own);
// the caller sets blend, depth and cull.
void render_draw_world_batch(Renderer *r, const ShaderProgram *program, uint32_t vao, int32_t vertices,
                             uint32_t texture, int32_t mode, const float view[16], const float proj[16]);
void render_mesh_draw_opaque(Renderer *r, GpuMesh *g, const float model[16], uint32_t texture, int32_t mode,
                             const float view[16], double cr, double cg, double cb, const float proj[16]);
void renderer_set_draw_overrides(Renderer *r, int additive, int32_t cull, float glow);
void renderer_set_uv_rect(Renderer *r, float u, float v, float du, float dv);
void render_draw_caster(Renderer *r, GpuMesh *g, const float model[16]);
void render_debug_init();
void render_debug_line(Renderer *r, const float view[16], const float proj[16], const double a[3], const double b[3],
                       const double colour[3]);
void render_debug_box(Renderer *r, const float model[16], const float view[16], const float proj[16], const double colour[3]);
void render_debug_circle(Renderer *r, const float view[16], const float proj[16], float radius, const double centre[3],
                         const double colour[3]);
bool render_debug_ready();                                             // debug program loaded
// Debug-line call-back for the physics binding's debug renderer: user is a RenderDebugView
// naming the renderer and the frame's camera; the colour word has red in its low byte.
struct PbVec3;
struct RenderDebugView { Renderer *r; const float *view, *proj; };
void render_physics_debug_line(void *user, PbVec3 from, PbVec3 to, uint32_t rgba);
void debug_draw_cell_grid(Renderer *r, const float view[16], const float projection[16]); // the streaming cells around the focus
// The renderer's answers to what the world asks of the GPU (world/gpu.h): registered
// by the game layer at start-up, and by tests and benchmarks when their context opens.
void render_serve_world();

// ---- frame set-up, queues and projection tests (frame.cpp) ------------------------
void renderer_begin_frame(Renderer *r);
void renderer_begin_scene(Renderer *r);
void renderer_set_caster_group(Renderer *r, uint32_t id);
void renderer_clear_lights(Renderer *r);
void renderer_add_effect_light(Renderer *r, float radius, float intensity, const double pos[3], const double colour[3]);
void renderer_add_glow_light(Renderer *r, float radius, float intensity, const double pos[3], const double colour[3]);
void renderer_clear_glow_set(Renderer *r);
void renderer_add_glow_part(Renderer *r, int32_t index);
bool renderer_in_glow_set(const Renderer *r, int32_t index);
void renderer_reset_scene(Renderer *r);
void renderer_set_freeze_culling(Renderer *r, uint8_t on);
uint8_t renderer_get_freeze_culling(const Renderer *r);
void renderer_resize_sun_shadow(Renderer *r, int32_t size);           // first maps now; later sizes at the next shadow pass
int32_t renderer_sun_shadow_size(const Renderer *r);                   // the size asked for last
uint32_t render_trunc_u32(double v);                                   // toward zero through int64 (saturating), low 32 bits
bool render_project_sphere_rect(const Mat4 *m, float extent, float radius, const double c[3], float *x0, float *y0,
                                float *x1, float *y1);
void render_rect_union(ShadowRect *acc, const Mat4 *m, float extent, float radius, const double c[3]);
bool render_rect_overlaps(const Mat4 *m, const ShadowRect *acc, float radius, float extent, const double c[3]);
bool render_view_box_test(const Mat4 *view, float radius, float half_width, float near_z, float far_z, const double c[3]);

// ---- world program state and the per-part draw (part_draw.cpp) --------------------
void render_bind_samplers(Renderer *r);
void render_bind_material(Renderer *r, uint8_t material);
void renderer_bind_decals(Renderer *r, const SceneEntity *part);
void render_decal_cache_clear();                                       // frees every cached array
int render_decal_cache_used();                                         // entries holding arrays
void render_set_sun_shadow_uniforms(Renderer *r);
void render_set_glow_uniforms(Renderer *r);
void render_draw_part(Renderer *r, const SceneEntity *p, const float model[16], GpuMesh *g, int32_t face, float opacity);
void render_draw_face_or_all(const GpuMesh *g, int32_t face, int64_t count);
void render_invalidate_program_state();                                // material cache and last decal set
uint32_t render_create_layer_array(int32_t n);
void render_decal_empty_array_init();
void render_copy_texture_to_layer(uint32_t array, int32_t layer, uint32_t texture);
void render_array_mipmaps(uint32_t array);
int render_shader_face_surface(int surface);                           // stored surface -> 0, 1 stud, 2 inlet
int render_mesh_face_slot(int mesh_face);                              // mesh face -> stored face slot
float render_instance_face_code(const int32_t surface[6]);             // base-3 code in mesh face order

// ---- the world pass (world_pass.cpp) ------------------------------------------
void render_world_pass(Renderer *r, EntityPool *pool, const float view[16], const float proj[16],
                       RenderDrawCallback cb, void *arg);
int render_frame_glow_count(const Renderer *r);                       // glowing parts collected by the last world pass
bool render_frame_glow_entry(int i, const SceneEntity **part, GpuMesh **mesh, const float **model); // false out of range
int render_cmp_u64_key(const void *a, const void *b);
int render_cmp_depth_id(const void *a, const void *b);
struct TransparentRecord {
    uint16_t part;
    int8_t face;
    uint8_t valid;
    float dist2;
};
int render_transparency_class(float opacity, int mode, uint8_t tex_transparent, uint8_t decal_faces); // 0 skip, 1 opaque, 2 transparent
float render_lamp_range(float glow, float f, int range_mode, int max_lamps);
int render_pick_lamps(const float *scores, int n, int keep, int *out);  // indices of the best, best first
void render_lamp_colour(const double c[3], float glow, float out[3]);

// ---- the voxel light volume (light_volume.cpp; its pieces in voxel_light.h) ---
float renderer_set_light_volume_range(Renderer *r, float range);        // range used (16..160); 0 when the grid cannot grow
void render_update_light_volume(Renderer *r, EntityPool *pool, Vec3 focus); // rebuilds for a new origin cell or content hash

// ---- sun shadows (shadow_pass.cpp; the planning in shadow.h) and screen-space passes (post.h)
bool renderer_create_sun_shadow_maps(Renderer *r, int size);        // both cascades at size (16 or more); false when the main one fails
uint32_t render_lit_shadow_texture();                                // 1x1 fully lit map for shadow units without cascades
int renderer_queue_shadow_caster(Renderer *r, GpuMesh *mesh, const float model[16]); // queue length; full or unused queues refuse
void render_sun_shadow_pass(Renderer *r, EntityPool *pool, Vec3 focus); // refits or redraws what changed
void render_shadow_gather(Renderer *r, EntityPool *pool, Vec3 focus, ShadowFrame *out); // this frame's parts and casters
int renderer_sun_shadow_size_allowed(const Renderer *r, int size);  // size, halved below a refused one (not below 256)
bool renderer_create_sun_shadow_maps_fitting(Renderer *r, int size); // the largest allowed size up to size that completes
void render_ssao_pass(Renderer *r, const float proj[16]);
