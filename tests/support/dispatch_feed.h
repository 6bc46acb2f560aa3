// Feeds raw server bytes through the real receive buffer and dispatcher with
// no socket: shared by the fuzz target and its corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>

// data[0] picks the state (bit 0 world loaded, bit 1 preview, bit 2 level 2);
// the rest is the byte stream from the server.
void dispatch_feed(const uint8_t *data, size_t size);
