// Explosions: a deterministic burst per explosion (seeded from its position and
// radius), the per-frame motion of particles and debris, their sorted draw with
// the world program, the effect lights of live emitters and the screen flash.
#include "render/fx.h"

#include <GL/glew.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/audio.h"
#include "render/gl_util.h"
#include "render/renderer.h"
#include "world/mesh.h"

// One vertex of the particle batch, as the world program reads it (see batch_add).
struct FxVertex {
    float position[3], normal[3], uv[2], colour[3];
    float fx[4];   // glow, untextured, blend (1 blended, 2 additive), opacity
};
enum { FX_BATCH_VERTICES = FX_DRAW_RECORDS * 36 };   // a debris box is 12 triangles

// The live emitters and the flash, this frame's particle records, their meshes, and the calls up.
static struct {
    EffectEmitter emitters[FX_EMITTERS];
    float flash;
    ParticleDrawRecord records[FX_DRAW_RECORDS];
    int32_t record_count;
    Mesh debris_cpu, quad_cpu;        // the debris box and the billboard quad the batch is made of
    uint8_t debris_ready, quad_ready;
    uint8_t layered[FX_DRAW_RECORDS]; // this frame's records drawn into the layer target
    float area[FX_DRAW_RECORDS];      // their estimated screen pixels
    FxLayerStats layer;               // what the last frame did with them
    FxVertex vertices[FX_BATCH_VERTICES];
    int32_t vertex_count;             // of the batch being made
    uint32_t batch_vao, batch_vbo;
    uint32_t layer_fbo, layer_depth;  // the reduced-size target of their three results:
    uint32_t layer_color, layer_black, layer_white;   // over the scene's copy, over black, over white
    uint32_t layer_base, base_fbo;    // the reduced scene before them, and its target
    ShaderProgram layer_world;        // the world's program writing all three at once
    ShaderProgram layer_program;      // "fx_layer": what they made, onto the scene
    int32_t layer_locs[6];            // u_layer, u_base, u_black, u_white, u_extent, u_origin
    uint32_t warmed_program;          // world program the draws below were last made ready for
    uint32_t warmed_flash;            // the HUD program the flash was last made ready for
    int32_t layer_width, layer_height;
    int32_t direct_budget, layer_budget;   // pixels; 0: the defaults
    FxHost host;
} g_fx;

void fx_set_host(const FxHost *host) { g_fx.host = host ? *host : FxHost{}; }

bool fx_init_resources()
{
    // Kept on the CPU: each frame's particles are made of their triangles.
    if (!g_fx.debris_ready && mesh_make_box(&g_fx.debris_cpu, 0.5f, 0.5f, 0.5f)) g_fx.debris_ready = 1;
    if (!g_fx.quad_ready && mesh_make_quad(&g_fx.quad_cpu)) g_fx.quad_ready = 1;
    // Without the layer's program the large particles draw at full size (capped).
    if (!g_fx.layer_program.id && shader_load_simple(&g_fx.layer_program, "fx_layer")) {
        const char *names[6] = {"u_layer", "u_base", "u_black", "u_white", "u_extent", "u_origin"};
        for (int i = 0; i < 6; i++) g_fx.layer_locs[i] = glGetUniformLocation(g_fx.layer_program.id, names[i]);
    }
    if (!g_fx.layer_world.id && !shader_load(&g_fx.layer_world, "world", "#define QG_FX_LAYER 1\n#define QG_NO_GLOW_SHADOWS 1\n"))
        std::memset(&g_fx.layer_world, 0, sizeof g_fx.layer_world);
    return g_fx.debris_ready && g_fx.quad_ready;
}

static void release_layer_target()
{
    gl_delete_framebuffer(&g_fx.layer_fbo);
    gl_delete_framebuffer(&g_fx.base_fbo);
    uint32_t *textures[4] = {&g_fx.layer_color, &g_fx.layer_black, &g_fx.layer_white, &g_fx.layer_base};
    for (uint32_t *t : textures) gl_delete_texture(t);
    gl_delete_renderbuffer(&g_fx.layer_depth);
    g_fx.layer_width = g_fx.layer_height = 0;
}

void fx_release_resources()
{
    release_layer_target();
    shader_destroy(&g_fx.layer_program);
    shader_destroy(&g_fx.layer_world);
    g_fx.warmed_program = g_fx.warmed_flash = 0;
    if (g_fx.batch_vao) glDeleteVertexArrays(1, &g_fx.batch_vao);
    if (g_fx.batch_vbo) glDeleteBuffers(1, &g_fx.batch_vbo);
    g_fx.batch_vao = g_fx.batch_vbo = 0;
    mesh_free(&g_fx.debris_cpu);
    mesh_free(&g_fx.quad_cpu);
    g_fx.debris_ready = g_fx.quad_ready = 0;
}

void fx_reset()
{
    std::memset(g_fx.emitters, 0, sizeof g_fx.emitters);
    g_fx.flash = 0.0f;
    g_fx.record_count = 0;
}

const EffectEmitter *fx_emitters() { return g_fx.emitters; }
float fx_flash_intensity() { return g_fx.flash; }
int fx_record_count() { return g_fx.record_count; }
FxLayerStats fx_layer_stats() { return g_fx.layer; }

void fx_set_fill_budgets(int32_t direct, int32_t layer)
{
    g_fx.direct_budget = direct > 0 ? direct : 0;
    g_fx.layer_budget = layer > 0 ? layer : 0;
}

static double budget_of(int32_t set, int32_t fallback) { return set > 0 ? (double)set : (double)fallback; }

// ---- random numbers and colours -----------------------------------------------------------

float fx_random(uint32_t *s)
{
    *s = 1664525u * *s + 1013904223u;
    return (float)((*s >> 8) / 16777216.0);
}

Vec3 fx_random_unit_vector(uint32_t *s)
{
    double y = 2.0 * fx_random(s) - 1.0, phi = 2.0 * M_PI * fx_random(s);
    double r = std::sqrt(std::fmax(0.0, 1.0 - y * y));
    return {std::cos(phi) * r, y, std::sin(phi) * r};
}

void fx_fire_color(double x, double out[3])
{
    double t;
    if (x < 0.18) {
        t = x / 0.18;
        out[0] = 1, out[1] = 1 - 0.12 * t, out[2] = 0.72 - 0.45 * t;
    } else if (x < 0.55) {
        t = (x - 0.18) / 0.37;
        out[0] = 1, out[1] = 0.88 - 0.48 * t, out[2] = 0.27 - 0.18 * t;
    } else {
        t = (x - 0.55) / 0.45;
        out[0] = 1 - 0.35 * t, out[1] = 0.4 - 0.28 * t, out[2] = 0.09 - 0.04 * t;
    }
}

// Products past the int32 range are truncated through int64 and keep their low
// 32 bits, so every position gives a defined seed.
uint32_t fx_explosion_seed(double x, double y, double z, float R)
{
    uint32_t a = render_trunc_u32((double)((float)z * 83492792.0f)) ^ render_trunc_u32((double)((float)y * 19349664.0f)) ^
                 render_trunc_u32((double)((float)x * 73856096.0f));
    uint32_t k = render_trunc_u32((double)(1009.0f * R));
    return a == k ? 1u : a ^ k;
}

// ---- starting an explosion ---------------------------------------------------------------------

void fx_emitter_add_particle(EffectEmitter *e, int kind, int variant, float start_size, float end_size, float rotation,
                             float spin, float delay, float duration, const double pos[3], const double vel[3])
{
    if (!e || e->particle_count < 0 || e->particle_count >= FX_PARTICLES) return;
    EffectParticle *p = &e->particles[e->particle_count++];
    p->kind = (uint8_t)kind, p->variant = (uint8_t)variant;
    for (int a = 0; a < 3; a++) p->position[a] = pos[a], p->velocity[a] = vel ? vel[a] : 0.0;
    p->start_size = start_size, p->end_size = end_size;
    p->rotation = rotation, p->spin = spin;
    p->delay = delay;
    p->duration = duration < 0.01f ? 0.01f : duration;
}

static EffectEmitter *free_slot()
{
    int best = 0;
    for (int i = 0; i < FX_EMITTERS; i++) {
        if (!g_fx.emitters[i].active) return &g_fx.emitters[i];
        if (g_fx.emitters[i].age > g_fx.emitters[best].age) best = i;
    }
    return &g_fx.emitters[best];
}

static Vec3 lifted(uint32_t *s, double min_y, double base, double span)
{
    Vec3 d = fx_random_unit_vector(s);
    if (d.y < min_y) d.y = base + span * fx_random(s);
    return vec3_normalize(d);
}

static void add_particles(EffectEmitter *e, const double C[3], float R, uint32_t *s)
{
    const double zero[3] = {0, 0, 0};
    for (int i = 0; i < 4; i++) {
        Vec3 d = fx_random_unit_vector(s);
        double k = (0.03 + 0.07 * fx_random(s)) * R;
        float dur = 0.42f + 0.16f * fx_random(s), delay = 0.03f * fx_random(s);
        float end = (0.62f + 0.16f * fx_random(s)) * R, start = (0.12f + 0.06f * fx_random(s)) * R;
        const double p[3] = {C[0] + k * d.x, C[1] + 0.55 * k * d.y, C[2] + k * d.z};
        fx_emitter_add_particle(e, FX_FIREBALL, i % 2, start, end, 0, 0, delay, dur, p, zero);
    }
    for (int i = 0; i < 14; i++) {
        Vec3 d = lifted(s, 0.05, 0.05, 0.4);
        double speed = (8 + 16 * fx_random(s)) * (0.45 + 0.04 * R);
        float dur = 0.22f + 0.2f * fx_random(s), delay = 0.04f * fx_random(s);
        float spin = (2 * fx_random(s) - 1) * 6, rot = (float)(2 * M_PI * fx_random(s));
        float end = (0.14f + 0.1f * fx_random(s)) * R, start = (0.06f + 0.05f * fx_random(s)) * R;
        const double v[3] = {speed * d.x, speed * d.y, speed * d.z};
        fx_emitter_add_particle(e, FX_SPARK, i % 2, start, end, rot, spin, delay, dur, C, v);
    }
    for (int i = 0; i < 7; i++) {
        Vec3 d = fx_random_unit_vector(s);
        double r = (0.08 + 0.16 * fx_random(s)) * R;
        double vx = (0.8 + 1.6 * fx_random(s)) * d.x, vy = 2 + 2.8 * fx_random(s), vz = (0.8 + 1.6 * fx_random(s)) * d.z;
        float dur = 0.7f + 0.3f * fx_random(s), delay = 0.06f + 0.1f * fx_random(s);
        float spin = (2 * fx_random(s) - 1) * 0.8f, rot = (float)(2 * M_PI * fx_random(s));
        float end = (0.7f + 0.35f * fx_random(s)) * R, start = (0.18f + 0.12f * fx_random(s)) * R;
        const double p[3] = {C[0] + r * d.x, C[1] + 0.2, C[2] + r * d.z}, v[3] = {vx, vy, vz};
        fx_emitter_add_particle(e, FX_SMOKE, 2, start, end, rot, spin, delay, dur, p, v);
    }
    float ring = (float)(2 * M_PI * fx_random(s));
    fx_emitter_add_particle(e, FX_SHOCK_RING, 3, 0.5f * R, 1.85f * R, ring, 0.12f, 0, 0.62f, C, zero);
    fx_emitter_add_particle(e, FX_CORE_GLOW, 3, 0.28f * R, 1.15f * R, 0, 0, 0, 0.42f, C, zero);
    fx_emitter_add_particle(e, FX_FLASH, 0, 0.18f * R, 0.72f * R, 0, 0, 0, 0.11f, C, zero);
}

static const double kDebrisColours[6][3] = {{0.95, 0.45, 0.08}, {0.55, 0.18, 0.06}, {0.22, 0.18, 0.16},
                                            {0.75, 0.62, 0.20}, {0.38, 0.32, 0.30}, {1.00, 0.72, 0.18}};

static void add_debris(EffectEmitter *e, const double C[3], float R, uint32_t *s)
{
    for (int j = 0; j < FX_DEBRIS; j++) {
        DebrisPiece *p = &e->debris[j];
        Vec3 d = lifted(s, 0.15, 0.15, 0.55);
        const double dv[3] = {d.x, d.y, d.z};
        double speed = (10 + 22 * fx_random(s)) * (0.45 + 0.045 * R);
        for (int a = 0; a < 3; a++) p->position[a] = C[a] + 0.35 * dv[a], p->velocity[a] = speed * dv[a];
        for (int a = 0; a < 3; a++) p->rotation[a] = 360.0 * fx_random(s);
        p->spin[0] = (2.0 * fx_random(s) - 1) * 720;
        p->spin[1] = (2.0 * fx_random(s) - 1) * 720;
        p->spin[2] = (2.0 * fx_random(s) - 1) * 480;
        p->size = 0.22f + 0.42f * fx_random(s);
        std::memcpy(p->colour, kDebrisColours[j % 6], sizeof p->colour);
    }
}

void spawn_explosion(double x, double y, double z, double radius)
{
    // Server and script values: a position or radius that is not a number makes nothing.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(radius)) return;
    float R = radius > 1.0 ? (float)radius : 1.0f;
    if (!std::isfinite(R)) return;
    EffectEmitter *e = free_slot();
    uint32_t s = fx_explosion_seed(x, y, z, R);
    std::memset(e, 0, sizeof *e);
    e->active = 1;
    e->position[0] = x, e->position[1] = y, e->position[2] = z;
    e->size = R;
    e->lifetime = 1.25f;
    add_particles(e, e->position, R, &s);
    add_debris(e, e->position, R, &s);
    audio_play_at(FX_EXPLOSION_SOUND, (float)x, (float)y, (float)z);

    double L[3];
    if (!g_fx.host.flash_focus || !g_fx.host.flash_focus(L)) return;
    double dx = x - L[0], dy = y - L[1], dz = z - L[2];
    double f = 1.0 - std::sqrt(dx * dx + dy * dy + dz * dz) / std::fmax(14.0, 2.6 * R);
    if (f > 0) g_fx.flash = (float)std::fmin(0.9, g_fx.flash + 0.58 * std::fmin(f, 1.0));
}

// ---- update -----------------------------------------------------------------------------------

static void move_particle(EffectParticle *p, double h)
{
    p->rotation += (float)(p->spin * h);
    if (p->kind == FX_SHOCK_RING || p->kind == FX_FLASH || p->kind == FX_CORE_GLOW) return;
    if (p->kind == FX_SPARK) p->velocity[1] -= 42 * h;
    if (p->kind == FX_SMOKE) p->velocity[1] += 2.2 * h;
    for (int a = 0; a < 3; a++) p->position[a] += p->velocity[a] * h;
    double drag = 1.0 - (p->kind == FX_SMOKE ? 1.1 : 1.8) * h;
    p->velocity[0] *= drag;
    p->velocity[2] *= drag;
}

static void move_debris(DebrisPiece *d, double floor_y, double h)
{
    d->velocity[1] -= 78 * h;
    for (int a = 0; a < 3; a++) d->position[a] += d->velocity[a] * h;
    if (d->position[1] < floor_y && d->velocity[1] < 0) {
        d->position[1] = floor_y;
        d->velocity[0] *= 0.55;
        d->velocity[2] *= 0.55;
        d->velocity[1] *= -0.28;
    }
    for (int a = 0; a < 3; a++) d->rotation[a] += d->spin[a] * h;
}

void fx_update_emitters(float dt)
{
    float h = dt < 0 || !std::isfinite(dt) ? 0.0f : (dt > 0.1f ? 0.1f : dt);
    g_fx.flash *= std::exp(-9.0f * h);
    if (g_fx.flash < 0.002f) g_fx.flash = 0.0f;
    for (EffectEmitter &e : g_fx.emitters) {
        if (!e.active) continue;
        e.age += h;
        if (e.age >= e.lifetime) {
            e.active = 0;
            continue;
        }
        int n = e.particle_count < FX_PARTICLES ? e.particle_count : FX_PARTICLES;
        for (int i = 0; i < n; i++) move_particle(&e.particles[i], h);
        for (DebrisPiece &d : e.debris) move_debris(&d, e.position[1] - 2.4, h);
    }
}

// ---- effect lights ----------------------------------------------------------------------------

float fx_effect_light_intensity(float a)
{
    if (a < 0.08f) return 1.35f;
    if (a < 0.35f) return 1.0f - (a - 0.08f) / 0.27f * 0.55f;
    return (1.0f - (a - 0.35f) / 0.55f) * 0.45f;
}

void fx_add_effect_lights(Renderer *r)
{
    for (const EffectEmitter &e : g_fx.emitters) {
        if (!e.active) continue;
        float k = fx_effect_light_intensity(e.age);
        if (k < 0) continue;
        const double colour[3] = {k * 4.2, k * 2.1, k * 0.45};
        renderer_add_effect_light(r, (e.size > 4 ? e.size : 4.0f) * 1.65f, k, e.position, colour);
    }
}

// ---- drawing ----------------------------------------------------------------------------------

struct KindLook {
    uint8_t draw_code, additive, flat;
};
static const KindLook kKinds[6] = {{2, 1, 0}, {1, 1, 0}, {4, 0, 0}, {5, 1, 1}, {0, 1, 0}, {3, 1, 0}};

// Colour, opacity and glow of a particle kind at life fraction b.
static void kind_at(int kind, float b, double c[3], float *opacity, float *glow)
{
    float f;
    switch (kind) {
    case FX_FIREBALL:
        fx_fire_color(b, c);
        *opacity = b < 0.25f ? 0.9f : 0.9f * (1 - (b - 0.25f) / 0.75f);
        *glow = 0.65f * (1 - b);
        break;
    case FX_SPARK:
        fx_fire_color(0.7 * b, c);
        *opacity = (1 - b) * (1 - b);
        *glow = 0.9f * (1 - b);
        break;
    case FX_SMOKE:
        c[0] = 0.55, c[1] = 0.48, c[2] = 0.42;
        *opacity = 0.55f * (b < 0.2f ? b / 0.2f : 1 - (b - 0.2f) / 0.8f);
        *glow = 0;
        break;
    case FX_SHOCK_RING:
        f = b < 0.22f ? 1 : 1 - (b - 0.22f) / 0.78f;
        c[0] = 1, c[1] = 0.82, c[2] = 0.38;
        *opacity = 0.92f * f;
        *glow = 0.45f * f;
        break;
    case FX_FLASH:
        c[0] = 1, c[1] = 0.95, c[2] = 0.75;
        *opacity = 1 - b;
        *glow = 1.4f;
        break;
    default:
        f = b < 0.16f ? 1 : 1 - (b - 0.16f) / 0.84f;
        c[0] = 1, c[1] = 0.86, c[2] = 0.42;
        *opacity = 0.8f * f;
        *glow = 0.35f * f;
        break;
    }
}

static float dist2(const double a[3], const double b[3])
{
    double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return (float)(x * x + y * y + z * z);
}

int fx_build_records(const double cam[3], bool debris_ready, ParticleDrawRecord *out, int cap)
{
    int n = 0;
    for (const EffectEmitter &e : g_fx.emitters) {
        if (!e.active || n >= cap) continue;
        float t = e.lifetime > 0.001f ? e.age / e.lifetime : 1.0f;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        int pc = e.particle_count < FX_PARTICLES ? e.particle_count : FX_PARTICLES;
        for (int i = 0; i < pc && n < cap; i++) {
            const EffectParticle &p = e.particles[i];
            float b = (e.age - p.delay) / p.duration;
            if (!(b > 0 && b < 1)) continue;
            ParticleDrawRecord &d = out[n++];
            d = ParticleDrawRecord{};
            std::memcpy(d.position, p.position, sizeof d.position);
            d.variant = p.variant;
            float q = 1 - b;
            d.size = p.start_size + (p.end_size - p.start_size) * (1 - q * q * q);
            d.angle = p.rotation;
            int kind = p.kind < 6 ? (int)p.kind : (int)FX_CORE_GLOW;
            kind_at(kind, b, d.colour, &d.opacity, &d.glow);
            d.draw_code = kKinds[kind].draw_code;
            d.additive = kKinds[kind].additive;
            d.flat = kKinds[kind].flat;
            d.depth = dist2(d.position, cam);
        }
        float fade = (1 - t) * (1 - t);
        if (!debris_ready || !(fade > 0.02f)) continue;
        for (const DebrisPiece &p : e.debris) {
            if (n >= cap) break;
            ParticleDrawRecord &d = out[n++];
            d = ParticleDrawRecord{};
            std::memcpy(d.position, p.position, sizeof d.position);
            std::memcpy(d.rotation, p.rotation, sizeof d.rotation);
            std::memcpy(d.colour, p.colour, sizeof d.colour);
            d.size = p.size;
            d.opacity = 0.98f * fade;
            d.glow = 0.12f;
            d.is_debris = 1;
            d.draw_code = 3;
            d.depth = dist2(d.position, cam);
        }
    }
    return n;
}

// Farther records first; within 4 squared units a higher draw code first, then the farther.
int cmp_depth_then_layer(const void *pa, const void *pb)
{
    const ParticleDrawRecord *a = (const ParticleDrawRecord *)pa, *b = (const ParticleDrawRecord *)pb;
    if (std::fabs(a->depth - b->depth) > 4.0f) return a->depth > b->depth ? -1 : 1;
    if (a->draw_code != b->draw_code) return a->draw_code > b->draw_code ? -1 : 1;
    if (a->depth != b->depth) return a->depth > b->depth ? -1 : 1;
    return 0;
}

static Mat4 debris_model(const ParticleDrawRecord &d)
{
    Mat4 m = mat4_translation({d.position[0], d.position[1], d.position[2]});
    m = mat4_multiply(m, mat4_rotation_y((float)d.rotation[1]));
    m = mat4_multiply(m, mat4_rotation_x((float)d.rotation[0]));
    m = mat4_multiply(m, mat4_rotation_z((float)d.rotation[2]));
    return mat4_multiply(m, mat4_scaling({d.size, d.size, d.size}));
}

static Mat4 particle_model(const ParticleDrawRecord &d, const Mat4 &inv_view, Vec3 cam)
{
    Vec3 p = {d.position[0], d.position[1], d.position[2]};
    if (d.flat) {
        Mat4 m = mat4_translation(vec3_add(p, {0, 0.08, 0}));
        m = mat4_multiply(m, mat4_rotation_y((float)(d.angle * 180.0 / M_PI)));
        m = mat4_multiply(m, mat4_rotation_x(90.0f));
        return mat4_multiply(m, mat4_scaling({d.size, d.size, 1}));
    }
    const float *v = inv_view.m;
    Vec3 r = vec3_normalize({v[0], v[1], v[2]}), u = vec3_normalize({v[4], v[5], v[6]});
    double c = std::cos(d.angle), s = std::sin(d.angle);
    Vec3 R = vec3_add(vec3_scale(r, c), vec3_scale(u, s)), U = vec3_sub(vec3_scale(u, c), vec3_scale(r, s));
    Vec3 N = vec3_scale(vec3_cross(R, U), -1.0);
    Vec3 to_cam = vec3_normalize(vec3_sub(cam, p));
    Vec3 t = vec3_add(p, vec3_scale(to_cam, 0.2));
    Mat4 m = mat4_identity();
    const Vec3 cols[4] = {vec3_scale(R, -d.size), vec3_scale(U, d.size), N, t};
    for (int k = 0; k < 4; k++) m.m[4 * k] = (float)cols[k].x, m.m[4 * k + 1] = (float)cols[k].y, m.m[4 * k + 2] = (float)cols[k].z;
    return m;
}

// ---- the particle layer ----------------------------------------------------------------------
//
// Inside a big explosion most particles cover the whole screen, and each one
// blended at full size costs a full screen of the world program. The frame's
// particles are therefore split by their estimated screen pixels: when they
// sum to more than a few screens, the smallest draw at full size while their
// sum stays within the full-size budget; the larger rest (smooth sprites
// magnified far beyond their 128 pixels, or debris right at the eye) draw over
// a reduced-size copy of the scene, colour and depth, and are composited onto
// the scene once (see draw_layer). The copy's size is chosen so their sum fills
// at most the layer budget of its pixels, whatever the radius. No particle is
// dropped.

float fx_screen_radius(const ParticleDrawRecord &d, const float view[16], const float proj[16], int height)
{
    // The bounding sphere of the quad (half side 0.5 x size, to a corner) or the debris box.
    double rad = (d.is_debris ? 0.867 : 0.7072) * d.size;
    const double *p = d.position;
    double z = -(view[2] * p[0] + view[6] * p[1] + view[10] * p[2] + view[14]);   // distance ahead of the eye
    double x = view[0] * p[0] + view[4] * p[1] + view[8] * p[2] + view[12];
    double y = view[1] * p[0] + view[5] * p[1] + view[9] * p[2] + view[13];
    if (std::sqrt(x * x + y * y + z * z) <= rad + 0.2) return 1e9f;   // the eye is inside it
    if (z + rad <= 0) return 0;                                       // wholly behind the eye
    double near_z = z - rad > 0.1 ? z - rad : 0.1;
    return (float)(rad * std::fabs(proj[5]) * 0.5 * height / near_z);
}

// Planes (a, b, c, d; inside where a x + b y + c z + d >= 0) of the view frustum.
static void frustum_planes(const float view[16], const float proj[16], double planes[6][4])
{
    Mat4 v, p;
    std::memcpy(v.m, view, sizeof v.m);
    std::memcpy(p.m, proj, sizeof p.m);
    Mat4 m = mat4_multiply(p, v);
    for (int k = 0; k < 6; k++) {
        int axis = k / 2;
        double sign = k % 2 == 0 ? 1.0 : -1.0;
        for (int c = 0; c < 4; c++) planes[k][c] = m.m[c * 4 + 3] + sign * m.m[c * 4 + axis];
    }
}

// Bounding spheres: a quad's corner (plus its lift), a debris box's corner.
static bool record_in_planes(const ParticleDrawRecord &d, const double planes[6][4])
{
    double rad = d.is_debris ? 0.867 * d.size : 0.7072 * d.size + 0.2;
    for (int k = 0; k < 6; k++) {
        const double *q = planes[k];
        double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        if (len <= 0) continue;
        if (q[0] * d.position[0] + q[1] * d.position[1] + q[2] * d.position[2] + q[3] < -rad * len) return false;
    }
    return true;
}

bool fx_record_in_view(const ParticleDrawRecord &d, const float view[16], const float proj[16])
{
    double planes[6][4];
    frustum_planes(view, proj, planes);
    return record_in_planes(d, planes);
}

static const float *g_sort_area;   // what cmp_area orders by, for the one qsort below

static int cmp_area(const void *pa, const void *pb)
{
    float a = g_sort_area[*(const int16_t *)pa], b = g_sort_area[*(const int16_t *)pb];
    return a < b ? -1 : (a > b ? 1 : 0);
}

int fx_split_layer(const float *area, int n, double layer_from, double direct_budget, uint8_t *layered,
                   double *layer_fill)
{
    static int16_t order[FX_DRAW_RECORDS];
    int m = 0;
    *layer_fill = 0;
    for (int i = 0; i < n && i < FX_DRAW_RECORDS; i++) {
        layered[i] = 0;
        order[m++] = (int16_t)i;
    }
    double total = 0;
    for (int k = 0; k < m; k++) total += area[order[k]];
    if (total <= layer_from) return 0;
    g_sort_area = area;
    std::qsort(order, (size_t)m, sizeof order[0], cmp_area);
    double direct = 0;
    int count = 0;
    for (int k = 0; k < m; k++) {
        int i = order[k];
        if (!count && direct + area[i] <= direct_budget) {
            direct += area[i];
            continue;
        }
        layered[i] = 1;
        *layer_fill += area[i];
        count++;
    }
    return count;
}

int fx_layer_divisor(double layer_fill, double budget, int width, int height)
{
    double d = budget > 0 ? std::ceil(std::sqrt(layer_fill / budget)) : 2;
    if (!(d >= 2)) d = 2;
    int longest = width > height ? width : height;
    return d > longest ? (longest > 1 ? longest : 1) : (int)d;
}

// The reduced copy: one target holds the layered particles over a copy of
// the scene, over black and over white (three colour attachments, one copy of
// the scene's depth); a second holds the copy of the scene's colour alone.
// Both are made once at the largest size a frame uses.
static uint32_t layer_texture(int w, int h)
{
    // The scene's colour format, so that the blends clamp alike.
    return gl_make_texture_2d(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, w, h, nullptr, GL_LINEAR, GL_CLAMP_TO_EDGE);
}

static bool ensure_layer_target(int w, int h)
{
    if (g_fx.layer_fbo && g_fx.layer_width == w && g_fx.layer_height == h) return true;
    release_layer_target();
    glGenRenderbuffers(1, &g_fx.layer_depth);
    glBindRenderbuffer(GL_RENDERBUFFER, g_fx.layer_depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);   // the scene depth's format, for the copy
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    uint32_t *colours[3] = {&g_fx.layer_color, &g_fx.layer_black, &g_fx.layer_white};
    glGenFramebuffers(1, &g_fx.layer_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, g_fx.layer_fbo);
    bool ok = true;
    for (int k = 0; k < 3; k++) {
        *colours[k] = layer_texture(w, h);
        ok = ok && *colours[k];
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + k, GL_TEXTURE_2D, *colours[k], 0);
    }
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, g_fx.layer_depth);
    const GLenum three[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
    glDrawBuffers(3, three);
    ok = ok && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    g_fx.layer_base = layer_texture(w, h);
    glGenFramebuffers(1, &g_fx.base_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, g_fx.base_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_fx.layer_base, 0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    ok = ok && g_fx.layer_base && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) {
        release_layer_target();
        return false;
    }
    g_fx.layer_width = w, g_fx.layer_height = h;
    return true;
}

// A software rasterizer splits a target into 64-pixel tiles and gives each tile
// to one thread, so a small layer inside one tile is drawn by one thread: the
// frame's lw x lh is centred on a tile corner, which lets four threads share it.
LayerRegion fx_layer_region(int lw, int lh)
{
    auto half_tiles = [](int side, int32_t *corner, int32_t *extent) {
        int half = (side + 1) / 2 > 1 ? (side + 1) / 2 : 1;
        int up = (half + 63) / 64 * 64;
        *corner = up - half, *extent = 2 * up;
    };
    LayerRegion g{};
    half_tiles(lw, &g.x, &g.width);
    half_tiles(lh, &g.y, &g.height);
    return g;
}

// ---- the frame's draw -----------------------------------------------------------------------------
//
// Every particle of a draw goes into one vertex batch, already in world space,
// with its colour, glow, opacity and blend in its vertices, and the batch is one
// draw of the world program: a frame of hundreds of particles costs one draw's
// setup. Culling is done here per triangle (sprites keep their back faces, as
// their mirrored billboards need, debris boxes their front faces), so that the
// draw itself culls nothing.

static void put_vertex(FxVertex *v, const Mat4 &m, const float *p, const float *n, float u, float w,
                       const ParticleDrawRecord &d, const float fx[4])
{
    const float *a = m.m;
    for (int k = 0; k < 3; k++) {
        v->position[k] = a[k] * p[0] + a[4 + k] * p[1] + a[8 + k] * p[2] + a[12 + k];
        v->normal[k] = a[k] * n[0] + a[4 + k] * n[1] + a[8 + k] * n[2];
        v->colour[k] = (float)d.colour[k];
    }
    float len = std::sqrt(v->normal[0] * v->normal[0] + v->normal[1] * v->normal[1] + v->normal[2] * v->normal[2]);
    for (int k = 0; k < 3 && len > 0; k++) v->normal[k] /= len;
    v->uv[0] = u, v->uv[1] = w;
    std::memcpy(v->fx, fx, sizeof v->fx);
}

bool fx_triangle_may_cover(const float clip[3][4], float width, float height)
{
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    const float size[2] = {width, height};
    for (int c = 0; c < 3; c++) {
        if (!(clip[c][3] > 1e-6f)) return true;   // reaches the eye's plane: clipping decides
        for (int k = 0; k < 2; k++) {
            float win = (clip[c][k] / clip[c][3] * 0.5f + 0.5f) * size[k];
            lo[k] = win < lo[k] ? win : lo[k];
            hi[k] = win > hi[k] ? win : hi[k];
        }
    }
    // A fragment is made where a pixel centre (i + 0.5) lies inside: none lies inside a
    // box that holds none of the target's centres.
    for (int k = 0; k < 2; k++) {
        float first = std::ceil(lo[k] - 0.5f), last = std::floor(hi[k] - 0.5f);
        if (first < 0) first = 0;
        if (last > size[k] - 1) last = size[k] - 1;
        if (first > last) return false;
    }
    return true;
}

// How a batch is drawn: the camera, and the target it is drawn into.
struct BatchView {
    Mat4 inv_view, view_proj;
    Vec3 eye;
    float width, height;           // the target's pixels
    bool keep_all;                 // no triangle left out (the warm-up's, drawn behind the eye)
};

static BatchView batch_view(const float view[16], const float proj[16], int width, int height)
{
    BatchView b;
    Mat4 v, p;
    std::memcpy(v.m, view, sizeof v.m);
    std::memcpy(p.m, proj, sizeof p.m);
    b.inv_view = mat4_inverse(v);
    b.view_proj = mat4_multiply(p, v);
    b.eye = {b.inv_view.m[12], b.inv_view.m[13], b.inv_view.m[14]};
    b.width = (float)width, b.height = (float)height;
    b.keep_all = false;
    return b;
}

Mat4 fx_record_model(const ParticleDrawRecord &d, const Mat4 &inv_view)
{
    const Vec3 eye = {inv_view.m[12], inv_view.m[13], inv_view.m[14]};
    return d.is_debris ? debris_model(d) : particle_model(d, inv_view, eye);
}

// Appends the record's triangles that face the way its draw keeps and that
// can make a fragment in the target (most debris seen at the layer's size make none).
static void batch_add(const ParticleDrawRecord &d, const BatchView &bv)
{
    const Mesh *mesh = d.is_debris ? &g_fx.debris_cpu : &g_fx.quad_cpu;
    float uv[4] = {0, 0, 1, 1};
    float fx[4] = {d.glow, 0, d.additive ? 2.0f : 1.0f, d.opacity};
    Mat4 m = fx_record_model(d, bv.inv_view);
    if (d.is_debris) {
        fx[1] = 1;   // untextured
    } else {
        int c = d.variant < 3 ? d.variant : 3;
        uv[0] = (c % 2) * 0.5f + 1.0f / 128, uv[1] = (c / 2) * 0.5f + 1.0f / 128, uv[2] = uv[3] = 0.484375f;
    }
    float keep = d.is_debris ? 1.0f : -1.0f;   // the sign of the facing a draw keeps
    const float *vp = bv.view_proj.m;
    for (uint64_t t = 0; t + 2 < mesh->index_count; t += 3) {
        if (g_fx.vertex_count + 3 > FX_BATCH_VERTICES) return;
        FxVertex *v = &g_fx.vertices[g_fx.vertex_count];
        float clip[3][4];
        for (int c = 0; c < 3; c++) {
            uint32_t i = mesh->indices[t + c];
            const float *tc = &mesh->uvs[2 * i];
            put_vertex(&v[c], m, &mesh->positions[3 * i], &mesh->normals[3 * i], uv[0] + tc[0] * uv[2], uv[1] + tc[1] * uv[3], d, fx);
            const float *q = v[c].position;
            for (int k = 0; k < 4; k++) clip[c][k] = vp[k] * q[0] + vp[4 + k] * q[1] + vp[8 + k] * q[2] + vp[12 + k];
        }
        double e1[3], e2[3], to_eye[3];
        const double eye[3] = {bv.eye.x, bv.eye.y, bv.eye.z};
        for (int k = 0; k < 3; k++) {
            e1[k] = (double)v[1].position[k] - v[0].position[k];
            e2[k] = (double)v[2].position[k] - v[0].position[k];
            to_eye[k] = eye[k] - v[0].position[k];
        }
        double facing = (e1[1] * e2[2] - e1[2] * e2[1]) * to_eye[0] + (e1[2] * e2[0] - e1[0] * e2[2]) * to_eye[1] +
                        (e1[0] * e2[1] - e1[1] * e2[0]) * to_eye[2];
        if (bv.keep_all || (facing * keep > 0 && fx_triangle_may_cover(clip, bv.width, bv.height))) g_fx.vertex_count += 3;
    }
}

static bool batch_ready()
{
    if (g_fx.batch_vao) return true;
    glGenVertexArrays(1, &g_fx.batch_vao);
    glGenBuffers(1, &g_fx.batch_vbo);
    if (!g_fx.batch_vao || !g_fx.batch_vbo) return false;
    glBindVertexArray(g_fx.batch_vao);
    glBindBuffer(GL_ARRAY_BUFFER, g_fx.batch_vbo);
    const GLsizei stride = sizeof(FxVertex);
    struct {
        GLuint location;
        GLint size;
        size_t offset;
    } const attrs[5] = {{0, 3, offsetof(FxVertex, position)}, {1, 3, offsetof(FxVertex, normal)}, {2, 2, offsetof(FxVertex, uv)},
                        {3, 3, offsetof(FxVertex, colour)}, {10, 4, offsetof(FxVertex, fx)}};
    for (const auto &a : attrs) {
        glVertexAttribPointer(a.location, a.size, GL_FLOAT, GL_FALSE, stride, (const void *)a.offset);
        glEnableVertexAttribArray(a.location);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

// The batch's vertices to the GPU (a fresh store each time, so nothing waits for the last draw).
static bool batch_upload()
{
    if (!g_fx.vertex_count || !batch_ready()) return false;
    glBindBuffer(GL_ARRAY_BUFFER, g_fx.batch_vbo);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(g_fx.vertex_count * sizeof(FxVertex)), g_fx.vertices, GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

// Draws the uploaded batch into the bound target (the scene's or the layer's):
// blended, depth tested, no depth written.
static void batch_submit(Renderer *r, const ShaderProgram *program, uint32_t atlas, const float view[16],
                         const float proj[16], bool scene)
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);   // the layer's composite leaves it off
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    // The scene's fog depth takes each particle's own distance, as an unblended write.
    if (scene && r->scene_active && r->scene_fog) glDisablei(GL_BLEND, 1);
    renderer_set_caster_group(r, 0);
    render_draw_world_batch(r, program, g_fx.batch_vao, g_fx.vertex_count, atlas, 4, view, proj);
    g_fx.layer.draws++;
}

static void batch_draw(Renderer *r, uint32_t atlas, const float view[16], const float proj[16])
{
    if (batch_upload()) batch_submit(r, &r->world[0], atlas, view, proj, true);
    g_fx.vertex_count = 0;
}

// The layered records, drawn at reduced size in one draw (a) over a reduced
// copy of the scene, colour and depth, (b) over black and (c) over white.
// Composited onto the scene as
//     scene' = a + s (scene - copy),  s = c - b,
// the copy's result with the scene's own detail kept as far as the particles
// let it through: where they wash everything out (s = 0) the wash is uniform,
// where they only veil it, its detail shows by as much as the veil passes.
// False (nothing drawn) without a scene target with its depth, with a scene
// still multisampled, or without the programs or the target.
static bool layer_usable(const Renderer *r)
{
    return r->scene_active && r->scene_fbo && r->scene_depth && !r->msaa_drawn && r->fog_vao && g_fx.layer_program.id &&
           g_fx.layer_world.id;
}

static bool draw_layer(Renderer *r, uint32_t atlas, const float view[16], const float proj[16], int lw, int lh)
{
    int w = r->scaled_width > 0 ? r->scaled_width : r->width, hh = r->scaled_height > 0 ? r->scaled_height : r->height;
    LayerRegion most = fx_layer_region((w + 1) / 2, (hh + 1) / 2), g = fx_layer_region(lw, lh);
    if (!ensure_layer_target(most.width, most.height)) {
        renderer_bind_scene_target(r);
        return false;
    }
    g_fx.layer.width = lw, g_fx.layer.height = lh, g_fx.layer.program = g_fx.layer_world.id;

    glBindFramebuffer(GL_READ_FRAMEBUFFER, r->scene_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_fx.base_fbo);   // blits, not a copy: nothing waits for the world pass
    glBlitFramebuffer(0, 0, w, hh, g.x, g.y, g.x + lw, g.y + lh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g_fx.layer_fbo);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glBlitFramebuffer(0, 0, w, hh, g.x, g.y, g.x + lw, g.y + lh, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBlitFramebuffer(0, 0, w, hh, g.x, g.y, g.x + lw, g.y + lh, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, g_fx.layer_fbo);
    const GLenum three[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
    glDrawBuffers(3, three);
    glEnable(GL_SCISSOR_TEST);
    glScissor(g.x, g.y, lw, lh);
    const float black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    glClearBufferfv(GL_COLOR, 1, black);
    glClearBufferfv(GL_COLOR, 2, white);
    glViewport(g.x, g.y, lw, lh);
    if (batch_upload()) batch_submit(r, &g_fx.layer_world, atlas, view, proj, false);   // the world's, with three outputs
    g_fx.vertex_count = 0;
    glDisable(GL_SCISSOR_TEST);

    // Into the scene colour only (the fog depth stays the world's, the alpha the scene's).
    glBindFramebuffer(GL_FRAMEBUFFER, r->scene_fbo);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glViewport(0, 0, w, hh);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_SRC1_COLOR);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    shader_use(&g_fx.layer_program);
    const uint32_t textures[4] = {g_fx.layer_color, g_fx.layer_base, g_fx.layer_black, g_fx.layer_white};
    for (int k = 0; k < 4; k++) {
        glActiveTexture(GL_TEXTURE0 + k);
        glBindTexture(GL_TEXTURE_2D, textures[k]);
        if (g_fx.layer_locs[k] >= 0) glUniform1i(g_fx.layer_locs[k], k);
    }
    float tw = (float)most.width, th = (float)most.height;
    if (g_fx.layer_locs[4] >= 0) glUniform4f(g_fx.layer_locs[4], lw / tw, lh / th, 0.5f / tw, 0.5f / th);
    if (g_fx.layer_locs[5] >= 0) glUniform2f(g_fx.layer_locs[5], g.x / tw, g.y / th);
    glBindVertexArray(r->fog_vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    for (int k = 3; k >= 0; k--) {
        glActiveTexture(GL_TEXTURE0 + k);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    renderer_bind_scene_target(r);
    return true;
}

// The state the world pass expects after the particles.
static void end_batch(Renderer *r)
{
    glDisable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(0.0f, 0.0f);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    if (r->scene_active && r->scene_fog) glEnablei(GL_BLEND, 1);
}

// The records of this frame's draw (in view, sorted far to near): the ones
// below the full-size budget into the scene, the rest through the layer (or,
// without it, the nearest FX_DIRECT_LAYER_CAP of them at full size, drawn last
// over what the others would have shown).
static void draw_records(Renderer *r, uint32_t atlas, const float view[16], const float proj[16], int n, int layered,
                         double fill, bool keep_all = false)
{
    int w = r->scaled_width > 0 ? r->scaled_width : r->width, hh = r->scaled_height > 0 ? r->scaled_height : r->height;
    g_fx.vertex_count = 0;
    BatchView full = batch_view(view, proj, w, hh);
    full.keep_all = keep_all;
    // The records are sorted far to near: those at full size nearer than every
    // layered one are drawn after the layer's composite, over it; the others before.
    int nearest_layered = -1;
    for (int i = 0; i < n; i++)
        if (g_fx.layered[i]) nearest_layered = i;
    for (int i = 0; i < n && i < nearest_layered; i++)
        if (!g_fx.layered[i]) batch_add(g_fx.records[i], full);
    if (nearest_layered < 0)
        for (int i = 0; i < n; i++) batch_add(g_fx.records[i], full);
    batch_draw(r, atlas, view, proj);
    if (nearest_layered < 0) return end_batch(r);
    // A multisampled scene cannot be copied at another size: it is resolved here
    // (the post pass would do it next) and the layer works on the resolved scene.
    if (r->msaa_drawn && r->scene_fbo && r->scene_depth) renderer_resolve_msaa(r);
    bool through_layer = w > 0 && hh > 0 && layer_usable(r);
    if (through_layer) {
        int div = fx_layer_divisor(fill, budget_of(g_fx.layer_budget, FX_LAYER_FILL_BUDGET), w, hh);
        int lw = (w + div - 1) / div, lh = (hh + div - 1) / div;
        BatchView small = batch_view(view, proj, lw, lh);
        small.keep_all = keep_all;
        for (int i = 0; i < n; i++)
            if (g_fx.layered[i]) batch_add(g_fx.records[i], small);
        through_layer = draw_layer(r, atlas, view, proj, lw, lh);
    }
    g_fx.vertex_count = 0;
    if (!through_layer) {
        int skip = layered - FX_DIRECT_LAYER_CAP;
        for (int i = 0; i <= nearest_layered; i++) {
            if (!g_fx.layered[i] || skip-- > 0) continue;
            batch_add(g_fx.records[i], full);
            g_fx.layer.direct++;
        }
    }
    for (int i = nearest_layered + 1; i < n; i++) batch_add(g_fx.records[i], full);
    batch_draw(r, atlas, view, proj);
    end_batch(r);
}

// A driver builds its code for each state a program draws in, and for each
// target, at the first draw that uses it (a software rasterizer takes some
// hundreds of milliseconds). So while the world program in use is new to the
// effects, a sprite of each blend and a debris box are drawn behind the eye,
// where no pixel shows, into the scene and through the layer: the first
// explosion then costs no more than the next.
static void warm_up(Renderer *r, const Mat4 &inv, Vec3 eye, uint32_t atlas, const float view[16], const float proj[16])
{
    const float *back = &inv.m[8];   // the view's third column points behind the eye
    for (int k = 0; k < 3; k++) {
        ParticleDrawRecord &d = g_fx.records[k];
        d = ParticleDrawRecord{};
        d.position[0] = eye.x + 50 * back[0], d.position[1] = eye.y + 50 * back[1], d.position[2] = eye.z + 50 * back[2];
        d.colour[0] = d.colour[1] = d.colour[2] = 1;
        d.size = 1, d.opacity = 0.5f;
        d.additive = k == 0, d.is_debris = k == 2;
        g_fx.layered[k] = k > 0;
    }
    draw_records(r, atlas, view, proj, 3, 2, 1.0, true);   // behind the eye: the driver clips them
}

void fx_draw_particles(Renderer *r, const float view[16], const float proj[16])
{
    if (!r || !view || !proj) return;
    Mat4 v;
    std::memcpy(v.m, view, sizeof v.m);
    Mat4 inv = mat4_inverse(v);
    const double cam[3] = {inv.m[12], inv.m[13], inv.m[14]};
    uint32_t atlas = g_fx.host.atlas_texture ? g_fx.host.atlas_texture() : 0;
    if (r->world[0].id && r->world[0].id != g_fx.warmed_program && g_fx.quad_ready && g_fx.debris_ready && atlas &&
        r->scene_active) {
        warm_up(r, inv, {cam[0], cam[1], cam[2]}, atlas, view, proj);   // before this frame's records are made
        g_fx.warmed_program = r->world[0].id;
    }
    int n = fx_build_records(cam, g_fx.debris_ready != 0, g_fx.records, FX_DRAW_RECORDS);
    g_fx.record_count = n;
    g_fx.layer = FxLayerStats{};
    if (!n) return;
    std::qsort(g_fx.records, (size_t)n, sizeof g_fx.records[0], cmp_depth_then_layer);
    int scene_w = r->scaled_width > 0 ? r->scaled_width : r->width;
    int scene_h = r->scaled_height > 0 ? r->scaled_height : r->height;
    float *area = g_fx.area;
    double screen = (double)scene_w * scene_h;
    // Records that draw nothing (wholly outside the view, or a sprite too faint, too
    // small or without its atlas) are left out before the split and the draws.
    bool sprites = g_fx.quad_ready && atlas;
    double planes[6][4];
    frustum_planes(view, proj, planes);
    int kept = 0;
    for (int i = 0; i < n; i++) {
        const ParticleDrawRecord &d = g_fx.records[i];
        bool shows = (d.is_debris && d.opacity > 0.001f) || (sprites && d.opacity > 0.001f && d.size > 0.01f);
        if (shows && record_in_planes(d, planes)) g_fx.records[kept++] = d;
    }
    n = kept;
    for (int i = 0; i < n; i++) {
        const ParticleDrawRecord &d = g_fx.records[i];
        // The quad of side size (or the box's outline, about as large) is twice the
        // square of its bounding radius.
        double px = fx_screen_radius(d, view, proj, scene_h);
        double a = px > 1e5 ? screen : 2.0 * px * px;
        area[i] = (float)(a < screen ? a : screen);
    }
    double fill = 0;
    double from = g_fx.direct_budget > 0 ? 0.0 : (double)FX_LAYER_FROM_SCREENS * screen;
    int layered = fx_split_layer(area, n, from, budget_of(g_fx.direct_budget, FX_DIRECT_FILL_BUDGET), g_fx.layered, &fill);
    g_fx.layer.layered = layered;
    if (n) draw_records(r, atlas, view, proj, n, layered, fill);
}

void fx_draw_screen_flash(Renderer *r)
{
    const Hud2dProgram *h = g_fx.host.hud_program ? g_fx.host.hud_program() : nullptr;
    if (!r || !h || !h->ready || !h->program || !h->vao || !h->vbo || !h->texture) return;
    // Without a flash, one draw of no strength when the program is new, so that
    // the driver builds the blend's code now and not in an explosion's frame.
    bool warm = !(g_fx.flash > 0.01f) && g_fx.warmed_flash != h->program;
    if (!(g_fx.flash > 0.01f) && !warm) return;
    float W = (float)r->width, H = (float)r->height;
    if (W <= 0 || H <= 0) return;
    g_fx.warmed_flash = h->program;
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glUseProgram(h->program);
    const float proj[16] = {2 / W, 0, 0, 0, 0, -2 / H, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    if (h->projection >= 0) glUniformMatrix4fv(h->projection, 1, GL_FALSE, proj);
    if (h->opacity >= 0) glUniform1f(h->opacity, warm ? 0.0f : 0.5f * g_fx.flash);
    if (h->colour >= 0) glUniform4f(h->colour, 1.0f, 0.48f, 0.1f, 1.0f);
    if (h->extra >= 0) glUniform1f(h->extra, 0.0f);
    if (h->sampler >= 0) glUniform1i(h->sampler, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, h->texture);
    const float quad[24] = {0, 0, 0.5f, 0.5f, W, 0, 0.5f, 0.5f, W, H, 0.5f, 0.5f,
                            0, 0, 0.5f, 0.5f, W, H, 0.5f, 0.5f, 0, H, 0.5f, 0.5f};
    glBindVertexArray(h->vao);
    glBindBuffer(GL_ARRAY_BUFFER, h->vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_DYNAMIC_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (h->colour >= 0) glUniform4f(h->colour, 1, 1, 1, 1);
    if (h->opacity >= 0) glUniform1f(h->opacity, 1.0f);
}
