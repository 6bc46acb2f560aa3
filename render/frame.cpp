// Frame set-up: the per-frame GL reset and target choice, the scene target
// clear, the light queues and glow set, culling freeze, the sun-shadow map
// size request, and the projection tests of the shadow passes.
#include "platform/log.h"
#include "render/renderer.h"

#include "render/gl_util.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

void renderer_begin_frame(Renderer *r)
{
    renderer_ensure_frame_resources(r);
    r->scene_active = 0;
    r->scaled_active = r->render_scale < 0.999f && r->scaled_fbo;
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    renderer_bind_scene_target(r);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glDisable(GL_BLEND);
    glClearColor(r->clear_color[0], r->clear_color[1], r->clear_color[2], r->clear_color[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    r->stat_draw_calls = r->stat_instanced_draws = r->stat_parts_drawn = r->stat_parts_culled = 0;
}

static void depth_defaults()
{
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glDisable(GL_BLEND);
}

void renderer_begin_scene(Renderer *r)
{
    if (!r->scene_fbo) {
        r->scene_active = 0;
        renderer_bind_scene_target(r);
        depth_defaults();
        glClear(GL_DEPTH_BUFFER_BIT);
        return;
    }
    r->scene_active = 1;
    r->scene_has_depth = r->scene_depth != 0;
    glDisable(GL_SCISSOR_TEST);
    int w = r->scaled_width > 0 ? r->scaled_width : r->width, h = r->scaled_height > 0 ? r->scaled_height : r->height;
    renderer_update_msaa_target(r, w, h);
    r->msaa_drawn = r->msaa_fbo && r->msaa_width == w && r->msaa_height == h;
    renderer_bind_scene_target(r);
    if (r->msaa_drawn) glEnable(GL_MULTISAMPLE);
    depth_defaults();
    glClearColor(r->clear_color[0], r->clear_color[1], r->clear_color[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!r->msaa_drawn && r->fog_mrt) {
        const float zero[4] = {0, 0, 0, 0};
        glClearBufferfv(GL_COLOR, 1, zero);
    }
}

void renderer_set_caster_group(Renderer *r, uint32_t id) { r->caster_id = id; }

void renderer_clear_lights(Renderer *r)
{
    r->effect_light_count = 0;
    r->glow_light_count = 0;
}

static void add_light(RenderLight *queue, int32_t *count, int cap, float radius, float intensity, const double pos[3],
                      const double colour[3])
{
    if (intensity <= 0.001f || radius <= 0.01f || *count >= cap) return;
    RenderLight &l = queue[(*count)++];
    memcpy(l.position, pos, sizeof l.position);
    memcpy(l.colour, colour, sizeof l.colour);
    l.radius = radius;
    l.intensity = intensity;
}

void renderer_add_effect_light(Renderer *r, float radius, float intensity, const double pos[3], const double colour[3])
{
    add_light(r->effect_lights, &r->effect_light_count, RENDER_EFFECT_LIGHTS, radius, intensity, pos, colour);
}

void renderer_add_glow_light(Renderer *r, float radius, float intensity, const double pos[3], const double colour[3])
{
    add_light(r->glow_lights, &r->glow_light_count, RENDER_GLOW_LIGHTS, radius, intensity, pos, colour);
}

void renderer_clear_glow_set(Renderer *r) { r->glow_part_count = 0; }

// The glow set is kept in ascending order: the passes ask about every entity of
// the world each frame, so a lookup costs a binary search, not a walk of the set.
bool renderer_in_glow_set(const Renderer *r, int32_t index)
{
    const int32_t *end = r->glow_parts + r->glow_part_count;
    const int32_t *at = std::lower_bound(r->glow_parts, end, index);
    return at != end && *at == index;
}

void renderer_add_glow_part(Renderer *r, int32_t index)
{
    if (index == -1 || renderer_in_glow_set(r, index) || r->glow_part_count >= RENDER_GLOW_SET) return;
    int32_t *end = r->glow_parts + r->glow_part_count;
    int32_t *at = std::upper_bound(r->glow_parts, end, index);
    std::copy_backward(at, end, end + 1);
    *at = index;
    r->glow_part_count++;
}

void renderer_reset_scene(Renderer *r)
{
    renderer_clear_lights(r);
    memset(r->effect_lights, 0, sizeof r->effect_lights);
    memset(r->glow_lights, 0, sizeof r->glow_lights);
    r->glow_shadow_count = 0;
    r->glow_state = 0;
    render_decal_cache_clear();   // the decal textures of the old world are gone
}

void renderer_set_freeze_culling(Renderer *r, uint8_t on)
{
    r->freeze_requested = on ? 1 : 0;
    if (!on) r->frozen_valid = 0;
}

uint8_t renderer_get_freeze_culling(const Renderer *r) { return r->freeze_requested; }

// The first maps are made at once (the quality switch then sees that sun
// shadows can run); a later size is only noted, and the next sun-shadow pass
// reallocates to it, so a size changed and changed back before any pass
// allocates nothing.
// A size the driver refused this session is not asked for again: the next
// lower one stands for it.
void renderer_resize_sun_shadow(Renderer *r, int32_t size)
{
    int n = renderer_sun_shadow_size_allowed(r, size < 256 ? 256 : size > 4096 ? 4096 : size);
    if (r->shadow_main.fbo) {
        r->shadow_map_wanted = r->shadow_main.color_map && n != r->shadow_map_size ? n : 0;
        return;
    }
    r->shadow_map_wanted = 0;
    if (r->shadow_program.id) {
        if (renderer_create_sun_shadow_maps_fitting(r, n)) r->sun_shadows_enabled = 1;
        return;
    }
    r->shadow_map_size = n;
}

int32_t renderer_sun_shadow_size(const Renderer *r)
{
    return r->shadow_map_wanted > 0 ? r->shadow_map_wanted : r->shadow_map_size;
}

uint32_t render_trunc_u32(double v)
{
    int64_t t;
    if (!(v == v)) t = 0;
    else if (v >= 9223372036854775807.0) t = INT64_MAX;
    else if (v <= -9223372036854775808.0) t = INT64_MIN;
    else t = (int64_t)v;
    return (uint32_t)(uint64_t)t;
}

bool render_project_sphere_rect(const Mat4 *m, float extent, float radius, const double c[3], float *x0, float *y0,
                                float *x1, float *y1)
{
    Vec4d p = mat4_mul_vec4(*m, c[0], c[1], c[2], 1.0);
    if (fabs(p.w) < 1e-8) return false;
    float u = (float)(p.x / p.w * 0.5 + 0.5), v = (float)(p.y / p.w * 0.5 + 0.5);
    float h = (radius + 4) / ((extent > 1 ? extent : 1) * 2);
    if (h < 0.008f) h = 0.008f;
    *x0 = u - h;
    *y0 = v - h;
    *x1 = u + h;
    *y1 = v + h;
    return *x1 > 0 && *x0 < 1 && *y1 > 0 && *y0 < 1;
}

void render_rect_union(ShadowRect *acc, const Mat4 *m, float extent, float radius, const double c[3])
{
    float x0, y0, x1, y1;
    if (!render_project_sphere_rect(m, extent, radius + 6, c, &x0, &y0, &x1, &y1)) return;
    if (!acc->valid) {
        *acc = {x0, y0, x1, y1, 1};
        return;
    }
    acc->x0 = fminf(acc->x0, x0);
    acc->y0 = fminf(acc->y0, y0);
    acc->x1 = fmaxf(acc->x1, x1);
    acc->y1 = fmaxf(acc->y1, y1);
}

bool render_rect_overlaps(const Mat4 *m, const ShadowRect *acc, float radius, float extent, const double c[3])
{
    if (!acc || !acc->valid) return true;
    float x0, y0, x1, y1;
    if (!render_project_sphere_rect(m, extent, radius, c, &x0, &y0, &x1, &y1)) return false;
    return acc->x1 > x0 && x1 > acc->x0 && acc->y1 > y0 && y1 > acc->y0;
}

bool render_view_box_test(const Mat4 *view, float radius, float half_width, float near_z, float far_z, const double c[3])
{
    Vec4d p = mat4_mul_vec4(*view, c[0], c[1], c[2], 1.0);
    double r = radius + 0.5, b = half_width + r;
    return fabs(p.x) <= b && fabs(p.y) <= b && near_z - r <= -p.z && -p.z <= far_z + r;
}
