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
