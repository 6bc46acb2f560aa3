// Fuzz target over the script value reader: arbitrary bytes from the server
// decoded one value after another, each written again within its 512 bytes.
#include "tests/support/script_value_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    script_value_feed(data, size);
    return 0;
}
