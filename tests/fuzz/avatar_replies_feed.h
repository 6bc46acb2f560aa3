// Feeds of the avatar editor's reply readers, for the fuzz target over the
// service's replies and the replay of their corpus (tests/fuzz/corpus/catalog_replies).
#pragma once

#include <cstddef>
#include <cstdint>

void fuzz_feed_avatar_look(const uint8_t *data, size_t size);       // the look reply into an open editor
void fuzz_feed_avatar_inventory(const uint8_t *data, size_t size);  // the inventory reply into an open editor
void fuzz_feed_avatar_replies(const uint8_t *data, size_t size);    // both, on one input
