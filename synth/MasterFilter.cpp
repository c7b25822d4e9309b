// Each side runs with its own states; the low cut's output is taken before its update.
#include "synth/MasterFilter.h"

#include <bit>
#include <cstdint>

float masterFilterCoefficient(float v)
{
    const float t = (v + 1.0f) * 0.0078125f;
    return t * t;
}

namespace {

template <bool HighOpen>
inline float filterSample(float x, float& low, float lowCoefficient, float& high, float highCoefficient)
{
    const float d = x - low;
    low = low + d * lowCoefficient;
    if constexpr (HighOpen)
        return d;
    high = high + (d - high) * highCoefficient;
    return high;
}

template <bool HighOpen>
void filterBlock(MasterFilter& lowCut, MasterFilter& highCut, float* buffer, int n)
{
    const float lowCoefficient = lowCut.coefficient;
    const float highCoefficient = highCut.coefficient;
    float lowLeft = lowCut.stateLeft, lowRight = lowCut.stateRight;
    float highLeft = highCut.stateLeft, highRight = highCut.stateRight;
    for (int i = 0; i < n; ++i) {
        buffer[2 * i] = filterSample<HighOpen>(buffer[2 * i], lowLeft, lowCoefficient, highLeft, highCoefficient);
        buffer[2 * i + 1] =
            filterSample<HighOpen>(buffer[2 * i + 1], lowRight, lowCoefficient, highRight, highCoefficient);
    }
    lowCut.stateLeft = lowLeft;
    lowCut.stateRight = lowRight;
    highCut.stateLeft = highLeft;
    highCut.stateRight = highRight;
}

} // namespace

void processMasterFilters(MasterFilter& lowCut, MasterFilter& highCut, float* buffer, int n)
{
    if (std::bit_cast<uint32_t>(highCut.coefficient) == 0x3F800000u)
        filterBlock<true>(lowCut, highCut, buffer, n);
    else
        filterBlock<false>(lowCut, highCut, buffer, n);
}
