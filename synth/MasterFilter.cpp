// Each side runs with its own states; the low cut's output is taken before its update.
#include "synth/MasterFilter.h"

#include <bit>
#include <cstdint>

#include "synth/effects/CompressorPass.h"

float masterFilterCoefficient(float v)
{
    const float t = (v + 1.0f) * 0.0078125f;
    return t * t;
}

namespace {

// Both filters of both sides as a stage of a fused pass, the states in locals.
template <bool HighOpen>
struct FilterStage {
    MasterFilter& lowCut;
    MasterFilter& highCut;
    float lowCoefficient, highCoefficient;
    float lowLeft, lowRight, highLeft, highRight;

    FilterStage(MasterFilter& low, MasterFilter& high)
        : lowCut(low), highCut(high), lowCoefficient(low.coefficient), highCoefficient(high.coefficient),
          lowLeft(low.stateLeft), lowRight(low.stateRight), highLeft(high.stateLeft), highRight(high.stateRight)
    {
    }
    DSP_INLINE float side(float x, float& low, float& high) const
    {
        const float d = x - low;
        low = low + d * lowCoefficient;
        if constexpr (HighOpen)
            return d;
        high = high + (d - high) * highCoefficient;
        return high;
    }
    DSP_INLINE void step(float& left, float& right)
    {
        left = side(left, lowLeft, highLeft);
        right = side(right, lowRight, highRight);
    }
    void store() const
    {
        lowCut.stateLeft = lowLeft;
        lowCut.stateRight = lowRight;
        highCut.stateLeft = highLeft;
        highCut.stateRight = highRight;
    }
};

bool highOpen(const MasterFilter& highCut) { return std::bit_cast<uint32_t>(highCut.coefficient) == 0x3F800000u; }

template <class Before>
void runStage(Before before, float* buffer, int n)
{
    for (int i = 0; i < n; ++i)
        before.step(buffer[2 * i], buffer[2 * i + 1]);
    before.store();
}

template <bool HighOpen>
void masterBus(DcBlocker& blocker, MasterFilter& lowCut, MasterFilter& highCut, Compressor& compressor,
               float* buffer, int n)
{
    Then<DcBlocker::Stage, FilterStage<HighOpen>> before{DcBlocker::Stage(blocker),
                                                          FilterStage<HighOpen>(lowCut, highCut)};
    NoStage none;
    compressInPass(compressor, buffer, n, before, none);
}

} // namespace

void processMasterFilters(MasterFilter& lowCut, MasterFilter& highCut, float* buffer, int n)
{
    if (highOpen(highCut))
        runStage(FilterStage<true>(lowCut, highCut), buffer, n);
    else
        runStage(FilterStage<false>(lowCut, highCut), buffer, n);
}

void processMasterBus(DcBlocker& blocker, MasterFilter& lowCut, MasterFilter& highCut, Compressor& compressor,
                      float* buffer, int n)
{
    if (highOpen(highCut))
        masterBus<true>(blocker, lowCut, highCut, compressor, buffer, n);
    else
        masterBus<false>(blocker, lowCut, highCut, compressor, buffer, n);
}
