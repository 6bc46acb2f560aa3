// Feed of the script value reader, shared by its fuzz target and the replay
// of its corpus: outside bytes decoded in a real engine, then written again.
#pragma once

#include <cstddef>
#include <cstdint>

void script_value_feed(const uint8_t *data, size_t size);
