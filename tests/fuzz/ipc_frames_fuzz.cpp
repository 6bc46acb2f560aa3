// Fuzz target over the chat client's IPC frames: arbitrary bytes from the
// socket through the frame reader and the message handler.
#include "tests/support/fuzz_feeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_feed_ipc_frames(data, size);
    return 0;
}
