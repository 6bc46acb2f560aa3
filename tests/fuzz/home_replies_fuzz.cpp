// Fuzz target over the home screen's reply readers and the thumbnail decode.
#include "tests/support/home_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_feed_home_replies(data, size);
    return 0;
}
