// Runs an edit script of raw bytes on a text field: shared by the fuzz target
// and its corpus replay. data[0] picks the capacity (64, 128 or 200 bytes); the
// rest is operations with their arguments. Returns false when the field broke
// an invariant (NUL-terminated, under capacity, valid UTF-8, caret and anchor
// on character boundaries).
#pragma once

#include <cstddef>
#include <cstdint>

bool textfield_feed(const uint8_t *data, size_t size);
