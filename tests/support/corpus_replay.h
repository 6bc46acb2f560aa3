// Replays one fuzz target's checked-in corpus (tests/fuzz/corpus/<name>: seeds
// and kept crash cases) through the target's feed, without the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>

int corpus_replay(const char *name, void (*feed)(const uint8_t *data, size_t size)); // files fed
