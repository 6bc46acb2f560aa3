// Shader loader and program cache: builds every GPU program from a pair of
// GLSL files under assets/shaders with a fixed preamble and optional defines,
// and keeps linked programs as "QGPB" program-binary files for later start-ups.
#pragma once

#include <cstdint>
#include <cstdio>

// The world-program uniforms whose locations every record caches, in order.
// Second column: 1 for arrays (looked up as "name[0]" first).
#define QG_SHADER_UNIFORMS(X) \
    X(u_model, 0) X(u_view, 0) X(u_projection, 0) X(u_color, 0) X(u_light_dir, 0) \
    X(u_light_color, 0) X(u_texture, 0) X(u_has_texture, 0) X(u_uv_rect, 0) X(u_face_mode, 0) \
    X(u_face_surf, 1) X(u_part_shape, 0) X(u_part_size, 0) X(u_decal_map, 0) X(u_decal_nml_map, 0) \
    X(u_decal_spec_map, 0) X(u_decal_mask, 0) X(u_decal_opaque, 0) X(u_decal_mode, 1) X(u_decal_tile, 1) \
    X(u_mesh_maps, 0) X(u_inlet_map, 0) X(u_mat_albedo, 0) X(u_mat_normal, 0) X(u_mat_specular, 0) \
    X(u_part_material, 0) X(u_camera_pos, 0) X(u_fog_color, 0) X(u_fog_start, 0) X(u_fog_end, 0) \
    X(u_shadow_map, 0) X(u_shadow_map_near, 0) X(u_shadow_group, 0) X(u_shadow_group_near, 0) X(u_light_space, 0) \
    X(u_light_space_near, 0) X(u_shadow_enabled, 0) X(u_shadow_soft, 0) X(u_shadow_cascades, 0) X(u_shadow_id, 0) \
    X(u_shadow_face_ids, 0) X(u_shadow_id_packed, 0) X(u_shadow_depth_bias, 0) X(u_shadow_exp, 0) X(u_shadow_range, 0) \
    X(u_fog_enabled, 0) X(u_normal_map, 0) X(u_glow, 0) X(u_alpha, 0) X(u_time, 0) \
    X(u_contact_shade, 0) X(u_glow_light_count, 0) X(u_glow_light_pos, 1) X(u_glow_light_color, 1) X(u_glow_light_range, 1) \
    X(u_glow_light_entity, 1) X(u_glow_shadow_count, 0) X(u_glow_shadow_ent, 1) X(u_glow_shadow_pos, 1) X(u_glow_shadow_far, 1) \
    X(u_glow_shadow_map0, 0) X(u_glow_shadow_map1, 0) X(u_glow_ls, 1) X(u_glow_shadow_axis, 0) X(u_voxel_map, 0) \
    X(u_voxel_enabled, 0) X(u_voxel_origin, 0) X(u_voxel_size, 0) X(u_voxel_dim, 0) X(u_voxel_range, 0)

struct ShaderProgram {
    uint32_t id;   // GL program, 0 = none
#define QG_SHADER_FIELD(name, arr) int32_t name;
    QG_SHADER_UNIFORMS(QG_SHADER_FIELD)
#undef QG_SHADER_FIELD
};

enum { SHADER_UNIFORM_COUNT = 70, SHADER_WARMUP_COUNT = 26 };
extern const char *const shader_warmup_names[SHADER_WARMUP_COUNT];

// Public surface
bool shader_load(ShaderProgram *p, const char *name, const char *defines); // compile or load from cache; id 0 on failure
bool shader_load_simple(ShaderProgram *p, const char *name);     // shader_load without defines
uint32_t shader_program_by_name(const char *name);               // program id of a plain program, 0 on failure
bool shader_warmup();                                            // loads (and stores) all 26 programs once
void shader_use(const ShaderProgram *p);                         // make current
void shader_destroy(ShaderProgram *p);                           // delete the program, id 0
void shader_cache_uniforms(ShaderProgram *p);                    // fill the 70 cached locations

// Inner operations (exposed for tests and tools)
uint32_t shader_fnv1a(const void *data, size_t len, uint32_t h); // 32-bit FNV-1a step; h = 0x811c9dc5 to start
void shader_program_key(const char *name, const char *defines, char *out, size_t size); // "name" or "name.%08x"
bool shader_compile_stage(unsigned type, const char *text, uint32_t *out);
bool shader_link_program(uint32_t vs, uint32_t fs, uint32_t *out);
char *shader_concat_source(const char *prefix, const char *text); // heap prefix + text, or null
void shader_resolve_binary_entry_points();
char *shader_read_source(const char *path);                      // heap text (QGGS restored) or null
bool shader_unscramble(char *buf, size_t len);                   // restores a "QGGS" text in place
size_t shader_scramble(const char *text, size_t len, uint8_t key, char *out, size_t cap); // writes "QGGS"; bytes or 0
FILE *shader_fopen_fallback(const char *path, size_t max_bytes); // install-root search for reading a regular file of at most max_bytes
bool shader_exe_dir(char buf[512]);
bool shader_binary_load(ShaderProgram *p, FILE *f, const char *key, const uint32_t *want_hash); // closes f; checks the stored hash when given
void shader_binary_save(uint32_t program, const char *key, uint32_t hash);
bool shader_binary_find_any(ShaderProgram *p, const char *key);
int shader_compile_count();                                      // programs compiled from GLSL so far
int shader_cache_hit_count();                                    // programs served from a binary so far
