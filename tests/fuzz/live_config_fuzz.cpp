// Fuzz target over the live configuration reader.
#include "tests/support/fuzz_feeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_feed_live_config(data, size);
    return 0;
}
