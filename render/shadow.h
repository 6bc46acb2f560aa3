// Sun-shadow planning: fits the two light cascades around the focus, compares
// this frame's casters with the last drawn frame and decides what to redraw, and
// hands the draws to a small interface (GL in render/shadow_pass.cpp, a recorder in tests).
#pragma once

#include <cstdint>

#include "platform/vecmath.h"

struct SceneEntity;

enum {
    SHADOW_CASTER_MAX = 512,      // queued casters per frame
    SHADOW_DIRTY_MAX = 192,       // spheres in the dirty list
    SHADOW_CASCADES = 2,          // 0 main, 1 near
    SHADOW_GROUP_SCENE = 0,       // caster group of scene parts
    SHADOW_GROUP_QUEUED = 1,      // caster group of queued (avatar) casters
};

// One cascade as fitted: matrices, planes and the fit's centre and range.
struct ShadowCascadeFit {
    Mat4 view, projection, light_space;
    double centre[3];             // focus point of the last full fit
    float range;                  // half-extent used at the last fit
    float near_z, far_z, depth_span;
    uint8_t valid;                // cleared to force a full refit and redraw
};

struct ShadowCasterState {        // a queued caster as it was at the last drawn pass
    double position[3], signature[3];
    float radius;
    const void *mesh;
};

struct ShadowEntityCache {        // every scene part as it was at the last drawn pass
    double (*position)[3];
    double (*signature)[3];
    float *radius;
    uint8_t *was_caster;
    const void **mesh;
    uint32_t capacity;
    int32_t count;                // pool count when filled; 0 = no valid cache
};

struct ShadowSphere {
    double centre[3];
    float radius;
};

struct ShadowDirtyList {
    ShadowSphere spheres[SHADOW_DIRTY_MAX];
    int32_t count;
    uint8_t casters_only;         // 1 until a scene part changed
    uint8_t overflow;             // a sphere was refused for want of room
};

struct ShadowRect {               // map units 0..1; the projection tests of the renderer fill it
    float x0, y0, x1, y1;
    uint8_t valid;
};

// Persistent planning state (one per renderer).
struct SunShadowState {
    ShadowCascadeFit cascade[SHADOW_CASCADES];
    ShadowCasterState prev[SHADOW_CASTER_MAX];
    int32_t prev_count;
    ShadowEntityCache cache;
    ShadowDirtyList dirty;
    double last_dir[3];
    int32_t last_size;
    uint32_t pass_counter;        // its low bit is the frame parity
};

// A scene part as the planner sees it this frame (built from the entity pool).
struct ShadowPart {
    const void *mesh;             // GPU mesh (compared by identity)
    Mat4 model;                   // world matrix
    double position[3], signature[3];
    float radius;
    uint32_t caster_id;           // index field + 1, 0 for none
    uint8_t tracked;              // a tracked caster
    uint8_t drawn;                // tracked and not batched
};

struct ShadowQueued {             // a queued caster this frame
    const void *mesh;
    Mat4 model;
    double position[3], signature[3];
    float radius;
};

struct ShadowFrame {
    const ShadowPart *parts;
    int32_t part_count;           // the pool count
    const ShadowQueued *casters;
    int32_t caster_count;
    Vec3 light_dir;               // any length; normalised by the pass
    Vec3 focus;
    int32_t map_size;             // below 1 read as 2048
    float main_range;             // not above 1 read as 50
    float near_range;
    uint8_t near_available;       // near cascade targets exist
};

// The draw interface: a cascade is opened (whole map when box is null, else
// scissored to box = x, y, w, h in texels), its casters drawn, and closed.
struct ShadowDrawOps {
    void *user;
    void (*begin)(void *user, int cascade, const ShadowCascadeFit *fit, const int32_t *box);
    void (*draw)(void *user, int group, uint32_t caster_id, const void *mesh, const Mat4 *model);
    void (*end)(void *user, int cascade);
};

// Planning (pure)
void shadow_state_init(SunShadowState *s);                 // zeroed, identity matrices, default spans
void shadow_state_free(SunShadowState *s);                 // frees the entity cache
int shadow_plan_pass(SunShadowState *s, const ShadowFrame *f, const ShadowDrawOps *ops); // bit 0 main drawn, bit 1 near
bool shadow_is_tracked_caster(const SceneEntity *e, bool has_vertex_array, bool in_glow_set);
float shadow_pad(float r);                                 // 0.25 r + 8 above 1, else 8
void shadow_signature(const float m[16], double out[3]);   // rotation-and-scale fingerprint of a matrix
void sun_shadow_fit_cascade(ShadowCascadeFit *c, Vec3 focus, Vec3 light_dir, float t, int map_size,
                        const ShadowFrame *f);             // view, planes, snapped projection
int shadow_scissor_box(const ShadowRect *rect, int map_size, int32_t box[4]); // 0 empty, 1 box, 2 whole map
bool shadow_dirty_add(ShadowDirtyList *d, const double c[3], float radius); // false (and overflow) when full

// Map formats: moments in two channels, chosen by map size (caster ids live apart in 32-bit integers).
struct ShadowColorFormat {
    uint32_t internal_format, format, type;
    int32_t bytes_per_texel;
    float evsm_c;                 // the exponent the format can hold
};
int shadow_color_formats(int map_size, const ShadowColorFormat **out); // candidates in order of preference
