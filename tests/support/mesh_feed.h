// Feeds raw bytes to the OBJ readers that a downloaded mesh body reaches, with no
// GPU: shared by the mesh fuzz target and its corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>

// data[0] % 3 picks the reader of the rest: 0 a brick mesh (read, normalised, its
// level of detail made, as on the worker), 1 an avatar body (its six parts), 2 an
// attachment or tool model (parts and glows).
void mesh_feed(const uint8_t *data, size_t size);
