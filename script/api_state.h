// What the game API modules keep inside the engine record (part tweens, the
// camera tween); the engine's own files never read it.
#pragma once

#include <cstdint>

struct ScriptApiState {
    int32_t reserved;
};
