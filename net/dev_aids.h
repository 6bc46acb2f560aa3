// Developer aids of the game view: the F1 HUD switch, the F3 debug overlay and
// its F3+C chunk view and F3+T trail recorder, the overlay line and trail label
// as HUD text, and the trail's lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vecmath.h"

struct Hud;
struct Renderer;

enum {
    DEV_TRAIL_MAX = 2048,
    DEV_KEY_F1 = 0x70, DEV_KEY_F3 = 0x72, DEV_KEY_C = 0x43, DEV_KEY_T = 0x54,
};
constexpr double DEV_TRAIL_SPACING_SQ = 0.04;      // 0.2 studs between points
constexpr double DEV_TRAIL_STEP_HEIGHT = 0.15;     // a step taller than this draws orange

// Kept across frames; cleared only at game initialisation.
struct DevAids {
    uint8_t hud_hidden, overlay, chunk_view;
    uint8_t f1_held_last, f3_held_last, f3_combo, c_held_last, t_held_last;
    uint8_t trail_recording;
    Vec3 trail[DEV_TRAIL_MAX];
    int32_t trail_count;
    Vec3 trail_last;
};

struct DevKeys { uint8_t f1, f3, c, t, blocked; }; // held this frame; blocked: a modal or text field has the keyboard

// What the overlay line shows, gathered by the frame.
struct DevOverlayValues {
    int32_t fps;
    int32_t fps_limit;                             // the platform's limit; below 1 shows "auto"
    int32_t target_fps;
    float render_scale;
    uint32_t awake, bodies;
    double x, z;                                   // the character's position
    uint8_t cull_frozen, spawn_hold;
};

DevAids *dev_aids();                                                       // the one record
void dev_aids_keys(DevAids *d, DevKeys held, Vec3 position);               // once per frame, not while typing
void dev_trail_record(DevAids *d, Vec3 position);                          // while recording
size_t dev_overlay_line(const DevAids *d, const DevOverlayValues *v, char *out, size_t size); // length; "" when off
size_t dev_trail_label(const DevAids *d, char *out, size_t size);          // length; "" without a trail
void dev_trail_label_draw(const DevAids *d, Hud *hud, int w, int h);      // under the overlay line; HUD ready, not hidden
void dev_overlay_draw(const DevAids *d, const DevOverlayValues *v, Hud *hud, int w, int h); // top left; HUD ready, not hidden
void dev_trail_draw(const DevAids *d, Renderer *r, const float view[16], const float proj[16]);
