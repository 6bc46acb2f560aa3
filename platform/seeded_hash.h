// Hash tables whose keys come from outside (object ids, mesh corners) take their
// slots through a seed drawn from the system's random source and a strong 64-bit
// mix, so that keys chosen by a sender cannot be aimed at one run of a table.
#pragma once

#include <cstdint>

uint64_t seeded_hash_seed();            // a fresh seed, never 0 (the clock and an address where the system has none)
uint64_t seeded_hash_mix(uint64_t x);   // a 64-bit finalizer: every input bit reaches every output bit
