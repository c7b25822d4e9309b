// The process-wide sample-and-hold seed setting.
#include "dsp/NoiseSeed.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <chrono>
#endif

namespace tallisk {

namespace {

struct SeedSetting {
    bool fixed = false;
    uint32_t base = 0;
    uint32_t count = 0;  // inits since the setting was made
};

SeedSetting setting;

uint32_t cycleCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    return uint32_t(__rdtsc());
#else
    return uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// Murmur3's finaliser: a bijection that spreads neighbouring inputs far apart.
uint32_t mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

} // namespace

void setSampleHoldSeed(std::optional<uint32_t> seed)
{
    setting = SeedSetting{seed.has_value(), seed.value_or(0), 0};
}

uint32_t nextSampleHoldSeed()
{
    if (!setting.fixed)
        return cycleCounter();
    // Init k: mix(base + k * golden ratio), distinct and unlike a nextNoise-advanced chain.
    return mix(setting.base + setting.count++ * 0x9E3779B9u);
}

}  // namespace tallisk
