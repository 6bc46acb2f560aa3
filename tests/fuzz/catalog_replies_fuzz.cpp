// Fuzz target over the catalog's and the game pass prompt's reply readers, the
// avatar editor's look and inventory readers and the image decode.
#include "tests/fuzz/avatar_replies_feed.h"
#include "tests/support/catalog_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_feed_catalog_replies(data, size);
    fuzz_feed_avatar_replies(data, size);
    return 0;
}
