// Fuzz target over picture decoding: any bytes as a downloaded picture, through
// the header check, the capped decode, the downscale and the mip chain; a broken
// invariant stops the run.
#include "tests/support/picture_feed.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!picture_feed(data, size)) abort();
    return 0;
}
