// FNV-1a over the bits of rendered float samples: the golden renders' fingerprint.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

inline uint64_t sampleHash(const std::vector<float>& samples)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (float x : samples) {
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        for (int i = 0; i < 4; ++i) {
            hash ^= (bits >> (8 * i)) & 0xFF;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}
