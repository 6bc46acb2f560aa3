// What the game API modules keep inside the engine record: the part tweens,
// the camera tween, and the generations that tell a live part or ModuleScript
// from a stale reference to a reused index. The engine's own files never read it.
#pragma once

#include <cstdint>

#include "world/entity.h"

enum { SCRIPT_TWEEN_SLOTS = 128, SCRIPT_API_MODULES = 32 };

// Tween states and easings as scripts name them.
enum { TWEEN_PLAYING = 0, TWEEN_PAUSED = 1, TWEEN_COMPLETED = 2, TWEEN_CANCELLED = 3 };
enum { EASE_LINEAR = 0, EASE_SINE = 1, EASE_QUAD = 2, EASE_CUBIC = 3 };

struct TweenSlot {
    uint8_t active, paused, state, easing, mask;
    int32_t part;                      // entity
    uint32_t part_generation;          // of the part when the tween began
    int32_t generation;                // of the slot's current tween, never 0
    float elapsed, duration;
    double start_pos[3], end_pos[3], start_rot[3], end_rot[3], start_size[3], end_size[3];
    double start_colour[3], end_colour[3];
    float start_opacity, end_opacity;
    int32_t completed_ref;             // registry reference of its Completed event, -2 none
};

// The one camera tween: 0 none (or ended), 1 playing, 2 paused.
struct ScriptCamTween {
    int32_t state;
    float elapsed, duration;
    uint8_t easing;
    int32_t mask;                      // 1 position, 2 yaw, 4 pitch, 8 roll, 16 FOV
    double start_pos[3], end_pos[3];
    float start_yaw, end_yaw, start_pitch, end_pitch, start_roll, end_roll, start_fov, end_fov;
    int32_t completed_ref;             // CameraModule.Completed
};

struct ScriptApiState {
    uint8_t opened;                    // script_api_open ran
    TweenSlot tweens[SCRIPT_TWEEN_SLOTS];
    int32_t tweens_active;             // slots active: with none (and no camera tween) the tick has nothing to advance
    ScriptCamTween cam;
    uint32_t part_generation[ENTITY_MAX];      // bumped when a part dies; references keep theirs
    uint32_t module_generation[SCRIPT_API_MODULES];
};
