// Feed of the catalog's and the game pass prompt's reply readers for their
// fuzz target and the replay of its corpus: the list and item reader in both
// modes, the pass reader, the price label, the thumbnail and emblem addresses
// and the image decode, all on one input.
#pragma once

#include <cstddef>
#include <cstdint>

void fuzz_feed_catalog_replies(const uint8_t *data, size_t size);
