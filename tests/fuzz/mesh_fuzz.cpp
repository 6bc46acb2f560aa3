// Fuzz target over the OBJ readers of downloaded meshes: arbitrary bytes as a
// brick mesh, an avatar body or an attachment model (the first byte picks).
#include "tests/support/mesh_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mesh_feed(data, size);
    return 0;
}
