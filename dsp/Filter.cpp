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

template <int32_t Mode>
void processStateVariable(Filter& filter, const float* input, float* output, int count, int stride)
{
    const StateVariable::Coefs<float> c{filter.cutoff, filter.damping};
    StateVariable::State<float> s{filter.low, filter.band};
    for (int j = 0; j < count; ++j) {
        const StateVariable::Outputs<float> o = StateVariable::step(c, s, input[j * stride]);
        float y;
        if constexpr (Mode == FILTER_LOWPASS)
            y = o.low;
        else if constexpr (Mode == FILTER_BANDPASS)
            y = o.band;
        else if constexpr (Mode == FILTER_HIGHPASS)
            y = o.high;
        else if constexpr (Mode == FILTER_NOTCH)
            y = StateVariable::notch(o);
        else
            y = StateVariable::peak(o);
        output[j * stride] = y;
    }
    filter.low = s.low;
    filter.band = s.band;
}

template <bool HighPass>
void processLadder(Filter& filter, const float* input, float* output, int count, int stride)
{
    const Ladder::Coefs<float> c{filter.poleGain, filter.poleFeedback, filter.resonance};
    float* state = filter.ladder;
    Ladder::State<float> s{state[0], state[1], state[2], state[3], state[4]};
    for (int j = 0; j < count; ++j) {
        const float x = input[j * stride];
        const float low = Ladder::step(c, s, x);
        output[j * stride] = HighPass ? x - low : low;
    }
    state[0] = s.x1;
    state[1] = s.y1;
    state[2] = s.y2;
    state[3] = s.y3;
    state[4] = s.y4;
}

} // namespace

void Filter::reset()
{
    low = 0;
    band = 0;
    for (float& s : ladder)
        s = 0;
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
        damping = 1.0f - res;
        cutoff = f;
        return;
    }
    const float w = f * 0.5f * 0.5f;
    const float oneMinusW = 1.0f - w;
    poleGain = w + LADDER_WARP * w * oneMinusW;
    poleFeedback = 1.0f - 2.0f * poleGain;
    const float curve = w + LADDER_COMPENSATION * (oneMinusW * oneMinusW);
    resonance = 4.0f * res * (1.0f + 0.5f * oneMinusW * curve);
}

void Filter::process(const float* input, float* output, int count, int stride)
{
    switch (mode & 7) {
    case FILTER_BYPASS:
        if (input != output)
            for (int j = 0; j < count; ++j)
                output[j * stride] = input[j * stride];
        break;
    case FILTER_LOWPASS:
        processStateVariable<FILTER_LOWPASS>(*this, input, output, count, stride);
        break;
    case FILTER_BANDPASS:
        processStateVariable<FILTER_BANDPASS>(*this, input, output, count, stride);
        break;
    case FILTER_HIGHPASS:
        processStateVariable<FILTER_HIGHPASS>(*this, input, output, count, stride);
        break;
    case FILTER_NOTCH:
        processStateVariable<FILTER_NOTCH>(*this, input, output, count, stride);
        break;
    case FILTER_PEAK:
        processStateVariable<FILTER_PEAK>(*this, input, output, count, stride);
        break;
    case FILTER_LADDER_LOW:
        processLadder<false>(*this, input, output, count, stride);
        break;
    case FILTER_LADDER_HIGH:
        processLadder<true>(*this, input, output, count, stride);
        break;
    }
}
