// Runs raw bytes through audio decoding as a music download goes: the decode of
// outside bytes and the resample to 48 kHz of what it gives. Shared by the fuzz
// target and its corpus replay. Returns false when a result broke an invariant
// (a refusal that left samples or a format behind, a decode outside the format
// ranges or the sample cap).
#pragma once

#include <cstddef>
#include <cstdint>

bool audio_feed(const uint8_t *data, size_t size);
