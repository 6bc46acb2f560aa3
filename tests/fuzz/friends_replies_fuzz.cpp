// Fuzz target over the friends panel's list, pending and chat readers and the
// server's friend message ops.
#include "tests/support/friends_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_feed_friends_replies(data, size);
    return 0;
}
