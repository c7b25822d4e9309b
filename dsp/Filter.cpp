// The filter's coefficients from its parameters, and its block loops over the recurrences.
#include "dsp/Filter.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"

namespace {

// Pole warp of the ladder's one-pole stages.
const float LADDER_WARP = std::bit_cast<float>(0x3F4CCCCDu);          // 0.8
// Resonance compensation so that the onset of self-oscillation tracks the cutoff.
const float LADDER_COMPENSATION = std::bit_cast<float>(0x40B33333u);  // 5.6

template <int Output>
void processStateVariable(Filter& filter, const float* input, float* output, int count, int stride)
{
    const StateVariable::Coefs<float> c = filter.svfCoefs;
    StateVariable::State<float> s = filter.svfState;
    for (int j = 0; j < count; ++j)
        output[j * stride] = StateVariable::output<Output>(StateVariable::step(c, s, input[j * stride]));
    filter.svfState = s;
}

template <bool HighPass>
void processLadder(Filter& filter, const float* input, float* output, int count, int stride)
{
    const Ladder::Coefs<float> c = filter.ladderCoefs;
    Ladder::State<float> s = filter.ladderState;
    for (int j = 0; j < count; ++j) {
        const float x = input[j * stride];
        const float low = Ladder::step(c, s, x);
        output[j * stride] = HighPass ? x - low : low;
    }
    filter.ladderState = s;
}

} // namespace

void Filter::reset()
{
    svfState = {};
    ladderState = {};
}

void Filter::setParams(const float* block)
{
    mode = int32_t(std::lrint(block[0]));
    // Below 44100 Hz the scaled coefficient can pass 1.0, where the state-variable loop
    // diverges; 1.0 is its ceiling at 44100 Hz, so the clamp changes nothing there.
    const float f = std::min(cutoffMemo(block[1] / 128.0f) * rateConstants.rateScale, 1.0f);
    const float res = block[2] / 128.0f;
    // The family follows the unreduced mode: from 8 on, a mode whose low bits pick bypass or
    // a state-variable output still refreshes only the ladder coefficients.
    if (mode < FILTER_LADDER_LOW) {
        svfCoefs = {f, 1.0f - res};
        return;
    }
    const float w = f * 0.5f * 0.5f;
    const float oneMinusW = 1.0f - w;
    const float poleGain = w + LADDER_WARP * w * oneMinusW;
    const float curve = w + LADDER_COMPENSATION * (oneMinusW * oneMinusW);
    ladderCoefs = {poleGain, 1.0f - 2.0f * poleGain, 4.0f * res * (1.0f + 0.5f * oneMinusW * curve)};
}

void Filter::process(const float* input, float* output, int count, int stride)
{
    const FilterMode m = processing();
    switch (m.family) {
    case FAMILY_BYPASS:
        if (input != output)
            for (int j = 0; j < count; ++j)
                output[j * stride] = input[j * stride];
        break;
    case FAMILY_STATE_VARIABLE:
        withConstant<StateVariable::OUTPUTS>(m.output, [&]<int Output>() {
            processStateVariable<Output>(*this, input, output, count, stride);
        });
        break;
    case FAMILY_LADDER:
        if (m.output != 0)
            processLadder<true>(*this, input, output, count, stride);
        else
            processLadder<false>(*this, input, output, count, stride);
        break;
    }
}
