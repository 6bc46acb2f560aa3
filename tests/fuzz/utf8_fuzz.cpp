// Fuzz target over UTF-8 decoding, cuts, repair and escaping and the HUD's
// word wrap and chat input wrap: any bytes; a broken invariant stops the run.
#include "tests/support/utf8_feed.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!utf8_feed(data, size)) abort();
    return 0;
}
