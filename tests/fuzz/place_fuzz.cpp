// Fuzz target over the place reader and shared storage: arbitrary bytes as a
// place file (loaded into a real physics world and stepped once) or as the
// server's shared-storage message.
#include "tests/support/place_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    place_feed(data, size);
    return 0;
}
