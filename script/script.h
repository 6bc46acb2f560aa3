// Script engine contract as far as the world model and the frame use it: which
// parts scripts move or turn, which have click listeners, and the frame's tick.
#pragma once

#include <cstdint>

struct ScriptEngine;

constexpr uint32_t SCRIPT_PART_MOVED = 1u << 0;
constexpr uint32_t SCRIPT_PART_TURNED = 1u << 1;

uint32_t script_get_part_flags(ScriptEngine *engine, int32_t entity); // change bits of running tweens
bool script_part_is_clickable(ScriptEngine *engine, int32_t entity);  // Clicked listeners on the part
float script_get_camera_fov(ScriptEngine *engine);                    // degrees: 60 without scripts' own, at most 120
void script_engine_tick(ScriptEngine *engine, float dt);              // the in-game step, once per frame; null: nothing
int32_t script_engine_start_local_script(ScriptEngine *engine, int32_t part, int32_t instance,
                                         const char *source);         // script id, 0 when refused

// What the game reports to the scripts and asks of their camera.
void script_fire_message_from_server(ScriptEngine *engine, const char *name, const uint8_t *data,
                                     uint32_t len);                   // MessageFromServer(name, value)
void script_fire_purchase_finished(ScriptEngine *engine, int32_t id, bool purchased); // PromptPurchaseFinished
bool script_get_camera_override(ScriptEngine *engine, float *x, float *y, float *z, float *yaw, float *pitch,
                                float *roll, float *fov);             // false while the scripts leave the camera alone
