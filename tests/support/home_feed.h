// Feed of the home screen's reply readers for its fuzz target and the replay
// of its corpus: the list, row, details, friends, banner and theme readers and
// the thumbnail decode, all on one input.
#pragma once

#include <cstddef>
#include <cstdint>

void fuzz_feed_home_replies(const uint8_t *data, size_t size);
