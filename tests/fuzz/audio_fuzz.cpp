// Fuzz target over audio decoding: any bytes as downloaded music, through the
// decode and the resample to 48 kHz; a broken invariant stops the run.
#include "tests/support/audio_feed.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!audio_feed(data, size)) abort();
    return 0;
}
