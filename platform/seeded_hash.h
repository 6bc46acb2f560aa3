// Hash tables whose keys come from outside (object ids, mesh corners) take their
// slots through a seed drawn from the system's random source and a strong 64-bit
// mix, so that keys chosen by a sender cannot be aimed at one run of a table.
#pragma once

#include <cstdint>

uint64_t seeded_hash_seed();            // a fresh seed, never 0 (the clock and an address where the system has none)
uint64_t seeded_hash_mix(uint64_t x);   // a 64-bit finalizer: every input bit reaches every output bit

// Erases slot hole of a linear-probing table of keys and values (value 0: an empty
// slot; mask: the slot count less one) and moves the entries of the run after it
// back, so every later key is still found from its home slot (home(key)).
template <class Home>
inline void seeded_table_erase(int32_t *keys, int32_t *values, uint32_t mask, uint32_t hole, Home home)
{
    values[hole] = 0;
    for (uint32_t j = hole;;) {
        j = (j + 1) & mask;
        if (!values[j]) return;
        uint32_t h = home(keys[j]);
        bool between = hole <= j ? (h > hole && h <= j) : (h > hole || h <= j);
        if (between) continue;
        keys[hole] = keys[j];
        values[hole] = values[j];
        values[j] = 0;
        hole = j;
    }
}
