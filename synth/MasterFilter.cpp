// Each side runs with its own states; the low cut's output is taken before its update.
#include "synth/MasterFilter.h"

#include <bit>
#include <cstdint>

#include "dsp/LaneVector.h"
#include "synth/effects/CompressorPass.h"

namespace tallisk {

float masterFilterCoefficient(float v)
{
    const float t = (v + 1.0f) * 0.0078125f;
    return t * t;
}

namespace {

// Both filters as a stage of a fused pass, left and right as the lanes of one pair, the
// states in locals.
template <bool HighOpen>
struct FilterStage {
    MasterFilter& lowCut;
    MasterFilter& highCut;
    float lowCoefficient, highCoefficient;
    Float2 low, high;

    FilterStage(MasterFilter& lowFilter, MasterFilter& highFilter)
        : lowCut(lowFilter), highCut(highFilter), lowCoefficient(lowFilter.coefficient),
          highCoefficient(highFilter.coefficient), low{lowFilter.stateLeft, lowFilter.stateRight},
          high{highFilter.stateLeft, highFilter.stateRight}
    {
    }
    DSP_INLINE void step(Float2& x)
    {
        const Float2 d = x - low;
        low = low + d * lowCoefficient;
        if constexpr (HighOpen) {
            x = d;
        } else {
            high = high + (d - high) * highCoefficient;
            x = high;
        }
    }
    void store() const
    {
        lowCut.stateLeft = low[0];
        lowCut.stateRight = low[1];
        highCut.stateLeft = high[0];
        highCut.stateRight = high[1];
    }
};

bool highOpen(const MasterFilter& highCut) { return std::bit_cast<uint32_t>(highCut.coefficient) == 0x3F800000u; }

template <class Before>
void runStage(Before before, float* buffer, int n)
{
    for (int i = 0; i < n; ++i) {
        Float2 x = load<Float2>(buffer + 2 * i);
        before.step(x);
        store(buffer + 2 * i, x);
    }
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

}  // namespace tallisk
