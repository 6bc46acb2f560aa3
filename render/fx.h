// Effects: explosions as 16 emitters of billboard particles and tumbling
// debris, their effect lights, and the full-screen flash drawn through the
// HUD's 2-D program. Fixed tables, main thread only, nothing allocated per frame.
#pragma once

#include <cstdint>

#include "platform/vecmath.h"

struct Renderer;

enum { FX_EMITTERS = 16, FX_PARTICLES = 36, FX_DEBRIS = 8, FX_DRAW_RECORDS = 704, FX_EXPLOSION_SOUND = 3 };
// A frame's particles draw at full size while their estimated screen pixels sum
// to at most FX_LAYER_FROM_SCREENS scenes; past that, the smallest draw at full
// size within FX_DIRECT_FILL_BUDGET pixels and the rest draw into a
// reduced-size copy of the scene whose size keeps their sum within
// FX_LAYER_FILL_BUDGET of its pixels, and what they changed there is composited
// onto the scene (a multisampled scene is resolved first). Without that copy (no
// scene target, no program) only the nearest FX_DIRECT_LAYER_CAP of the rest
// draw, at full size.
enum { FX_DIRECT_FILL_BUDGET = 20000, FX_LAYER_FILL_BUDGET = 20000, FX_DIRECT_LAYER_CAP = 16, FX_LAYER_FROM_SCREENS = 4 };

enum FxKind { FX_FIREBALL, FX_SPARK, FX_SMOKE, FX_SHOCK_RING, FX_FLASH, FX_CORE_GLOW };

struct EffectParticle {
    uint8_t kind, variant;         // FxKind; atlas cell 0..3
    double position[3], velocity[3];
    float start_size, end_size;    // units
    float rotation, spin;          // radians, radians per second
    float delay, duration;         // seconds after the start; at least 0.01
};

struct DebrisPiece {
    double position[3], velocity[3];
    double rotation[3], spin[3];   // degrees, degrees per second
    float size;                    // edge of the box
    double colour[3];
};

struct EffectEmitter {
    uint8_t active;
    double position[3];
    float size;                    // radius, at least 1
    float age, lifetime;           // seconds; ends when age reaches lifetime
    int32_t particle_count;
    EffectParticle particles[FX_PARTICLES];
    DebrisPiece debris[FX_DEBRIS];
};

struct ParticleDrawRecord {
    float depth;                   // squared distance from the camera
    uint8_t draw_code, is_debris, variant, additive, flat;
    double position[3], colour[3], rotation[3];
    float size, angle, opacity, glow;
};

// What the last fx_draw_particles did with the particles past the full-size budget.
struct FxLayerStats {
    int32_t layered;               // records past the budget
    int32_t width, height;         // the reduced copy they went into; 0 when none was used
    int32_t direct;                // of them drawn at full size instead (no reduced copy)
    int32_t draws;                 // draw calls the particles took
    uint32_t program;              // the reduced copy's program (0 when none was used)
};

// The HUD's 2-D program as the flash reads it (the HUD fills it at start-up).
struct Hud2dProgram {
    uint8_t ready;
    uint32_t program;
    int32_t projection, opacity, colour, extra, sampler;   // uniform locations, -1 absent
    uint32_t vao, vbo;             // quad buffer of x, y, u, v floats
    uint32_t texture;              // sampled at its centre
};

// What the effects need from above the renderer: the camera's focus (avatar/),
// the effect atlas (the web API's assets) and the HUD's program (ui/). The game
// layer registers them at start-up (game_register_calls, net/game_client.cpp).
struct FxHost {
    bool (*flash_focus)(double out[3]);      // the point the flash measures from (camera target)
    uint32_t (*atlas_texture)();             // the 2 x 2 effect atlas, 0 until loaded
    const Hud2dProgram *(*hud_program)();    // null when absent
};

void fx_set_host(const FxHost *host);                  // kept; null clears
bool fx_init_resources();                              // debris box and billboard quad; false when either fails
void fx_release_resources();
void fx_reset();                                       // no emitters, no flash (world reset)

void spawn_explosion(double x, double y, double z, double radius); // non-finite input is ignored
void fx_update_emitters(float dt);                     // advances emitters and the flash; negative dt freezes
void fx_add_effect_lights(Renderer *r);                // one light per live emitter (the queue keeps 8)
void fx_draw_particles(Renderer *r, const float view[16], const float proj[16]);
void fx_draw_screen_flash(Renderer *r);

const EffectEmitter *fx_emitters();                    // the table of FX_EMITTERS
float fx_flash_intensity();
int fx_record_count();                                 // draw records of the last fx_draw_particles
FxLayerStats fx_layer_stats();                         // the layer of the last fx_draw_particles
void fx_set_fill_budgets(int32_t direct, int32_t layer); // pixels; 0 or less: the defaults above

// Pure pieces (exposed for tests)
uint32_t fx_explosion_seed(double x, double y, double z, float radius);
float fx_random(uint32_t *seed);                       // LCG step, then (s >> 8) / 2^24
Vec3 fx_random_unit_vector(uint32_t *seed);
void fx_fire_color(double x, double out[3]);
void fx_emitter_add_particle(EffectEmitter *e, int kind, int variant, float start_size, float end_size, float rotation,
                             float spin, float delay, float duration, const double position[3], const double velocity[3]);
float fx_effect_light_intensity(float age);            // below 0: no light
int cmp_depth_then_layer(const void *a, const void *b);
bool fx_record_in_view(const ParticleDrawRecord &d, const float view[16], const float proj[16]); // its bounds meet the view
float fx_screen_radius(const ParticleDrawRecord &d, const float view[16], const float proj[16], int height); // pixels; huge with the eye inside
// Marks in layered the records past the full-size budget (the smallest stay at full size), and
// none while all of them sum to at most layer_from; their count, and their summed area in *layer_fill.
int fx_split_layer(const float *area, int n, double layer_from, double direct_budget, uint8_t *layered,
                   double *layer_fill);
int fx_layer_divisor(double layer_fill, double budget, int width, int height); // scene side / layer side, at least 2
// Where a frame's layer of lw x lh lies in the layer target: centred on a
// corner of the 64-pixel tiles.
struct LayerRegion {
    int32_t x, y;                  // lower left corner
    int32_t width, height;         // the target that holds it
};
LayerRegion fx_layer_region(int lw, int lh);
// False when a triangle (clip coordinates) makes no fragment in a target of width x height:
// every vertex ahead of the eye and no pixel centre inside its box.
bool fx_triangle_may_cover(const float clip[3][4], float width, float height);
int fx_build_records(const double camera[3], bool debris_ready, ParticleDrawRecord *out, int cap); // records, unsorted
// A record's model: its debris box (unit box, half side 0.5), or its quad (unit square
// facing +z) turned to face the eye of inv_view, or laid flat.
Mat4 fx_record_model(const ParticleDrawRecord &d, const Mat4 &inv_view);
