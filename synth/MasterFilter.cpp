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

inline float filterSample(float x, float& low, float lowCoefficient, float& high, float highCoefficient,
                          bool highOpen)
{
    const float d = x - low;
    low = low + d * lowCoefficient;
    if (highOpen)
        return d;
    high = high + (d - high) * highCoefficient;
    return high;
}

} // namespace

void processMasterFilters(MasterFilter& lowCut, MasterFilter& highCut, float* buffer, int n)
{
    const float lowCoefficient = lowCut.coefficient;
    const float highCoefficient = highCut.coefficient;
    const bool highOpen = std::bit_cast<uint32_t>(highCoefficient) == 0x3F800000u;
    float lowLeft = lowCut.stateLeft, lowRight = lowCut.stateRight;
    float highLeft = highCut.stateLeft, highRight = highCut.stateRight;
    for (int i = 0; i < n; ++i) {
        buffer[2 * i] = filterSample(buffer[2 * i], lowLeft, lowCoefficient, highLeft, highCoefficient, highOpen);
        buffer[2 * i + 1] =
            filterSample(buffer[2 * i + 1], lowRight, lowCoefficient, highRight, highCoefficient, highOpen);
    }
    lowCut.stateLeft = lowLeft;
    lowCut.stateRight = lowRight;
    highCut.stateLeft = highLeft;
    highCut.stateRight = highRight;
}
