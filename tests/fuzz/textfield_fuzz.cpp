// Fuzz target over the text field's editing core: bytes and edit scripts on
// fields of 64, 128 and 200 bytes; a broken invariant stops the run.
#include "tests/support/textfield_feed.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!textfield_feed(data, size)) abort();
    return 0;
}
