// Feed of the friends panel's reply readers and the server's friend message
// (0x40) for its fuzz target and the replay of its corpus.
#pragma once

#include <cstddef>
#include <cstdint>

void fuzz_feed_friends_replies(const uint8_t *data, size_t size);
