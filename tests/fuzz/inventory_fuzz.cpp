// Fuzz target over the avatar inventory reply reader.
#include "tests/support/fuzz_feeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_feed_inventory(data, size);
    return 0;
}
