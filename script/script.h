// Script engine contract as far as the world model uses it: which parts scripts
// move or turn, and which have click listeners.
#pragma once

#include <cstdint>

struct ScriptEngine;

constexpr uint32_t SCRIPT_PART_MOVED = 1u << 0;
constexpr uint32_t SCRIPT_PART_TURNED = 1u << 1;

uint32_t script_get_part_flags(ScriptEngine *engine, int32_t entity); // change bits of running tweens
bool script_part_is_clickable(ScriptEngine *engine, int32_t entity);  // Clicked listeners on the part
float script_get_camera_fov(ScriptEngine *engine);                    // degrees: 60 without scripts' own, at most 120
