// Feeds raw bytes to the place reader or to shared storage, over one real
// physics world emptied before every input and no GPU uploads: shared by the
// place fuzz target and its corpus replay test. Also the tests' wait for a
// place load spread over frames.
#pragma once

#include <cstddef>
#include <cstdint>

// data[0] bit 0 set: the rest is a shared-storage message; clear: a place file.
void place_feed(const uint8_t *data, size_t size);

// Calls step (one frame's work of the game or of the loader) until the place load
// under way has ended, giving the worker time between frames; false when it has
// not ended after about ten seconds. frames, when given, counts the calls.
bool place_load_wait(void (*step)(), int *frames = nullptr);
