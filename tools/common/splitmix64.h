// splitmix64: a small, fast generator of 64-bit words with a fixed sequence per seed,
// the same on every machine and build. The model generator and the converter's
// clustering draw from it, so their outputs depend on the seed alone.
#pragma once

#include <cstdint>

struct SplitMix64 {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};
