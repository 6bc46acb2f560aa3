// Runs raw bytes through the UTF-8 module and the wrap and cut functions of
// the HUD, the friends chat and the catalog cards: shared by the fuzz target and its corpus replay. Returns false
// when a result broke an invariant (a line over its buffer, a cut inside a
// character, repaired text that is not valid, a control byte left unescaped).
#pragma once

#include <cstddef>
#include <cstdint>

bool utf8_feed(const uint8_t *data, size_t size);
