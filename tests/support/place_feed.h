// Feeds raw bytes to the place reader or to shared storage, over one real
// physics world emptied before every input and no GPU uploads: shared by the
// place fuzz target and its corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>

// data[0] bit 0 set: the rest is a shared-storage message; clear: a place file.
void place_feed(const uint8_t *data, size_t size);
