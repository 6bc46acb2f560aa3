// Fuzz target over the message dispatcher: arbitrary server bytes through the
// receive buffer, the length checks and every handler.
#include "tests/support/dispatch_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    dispatch_feed(data, size);
    return 0;
}
