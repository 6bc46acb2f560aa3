// Fuzz target over shortcode replacement and completion on the chat input.
#include "tests/support/fuzz_feeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_feed_shortcodes(data, size);
    return 0;
}
