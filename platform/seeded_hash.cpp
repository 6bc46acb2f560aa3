// Seeds and the mix of the tables keyed by outside values.
#include "platform/seeded_hash.h"

#include <sys/random.h>
#include <time.h>

// Scrambles a 64-bit key by xor-shifts and odd multiplications, each reversible, so distinct
// inputs never share a result; the seed function reuses it only when getrandom cannot deliver all
// eight bytes at once.
uint64_t seeded_hash_mix(uint64_t x)
{
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

uint64_t seeded_hash_seed()
{
    uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != (ssize_t)sizeof seed) {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        seed = seeded_hash_mix((uint64_t)t.tv_nsec ^ (uint64_t)t.tv_sec << 32 ^ (uint64_t)(uintptr_t)&seed);
    }
    return seed ? seed : 1;
}
