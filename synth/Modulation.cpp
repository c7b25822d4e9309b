// Routes are applied one by one, each clamped before the next, so their order matters.
#include "synth/Modulation.h"

#include <bit>

#include "synth/Patch.h"

float ModSources::value(int source) const
{
    if (source == MOD_SRC_VELOCITY)
        return velocity;
    if (source < MOD_SRC_ENV1)
        return float(controllers[source]);
    switch (source) {
    case MOD_SRC_ENV1:
        return env1;
    case MOD_SRC_ENV2:
        return env2;
    case MOD_SRC_LFO1:
        return lfo1;
    case MOD_SRC_LFO2:
        return lfo2;
    default:
        return float((note - 48) * 2);
    }
}

namespace {

// Negative results and negative zero become +0, anything above 128 (NaN too) becomes 128.
inline float clampParam(float x)
{
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    if (bits & 0x80000000u)
        return 0.0f;
    if (bits > 0x43000000u)
        return 128.0f;
    return x;
}

} // namespace

void buildWorkingParams(const uint8_t* patch, int first, int count, const ModSources& sources, float* working)
{
    for (int i = 0; i < count; ++i)
        working[i] = float(patch[first + i]);
    const int routes = patch[MOD_COUNT_INDEX];
    const uint8_t* route = patch + PATCH_HEADER_SIZE;
    for (int r = 0; r < routes; ++r, route += MOD_ROUTE_SIZE) {
        const int destination = route[2];
        if (destination < first || destination >= first + count)
            continue;
        const float factor = (float(route[1]) - 64.0f) * 0.0078125f * 2.0f;
        const float value = sources.value(route[0]) * factor;
        float& target = working[destination - first];
        target = clampParam(target + value);
    }
}
