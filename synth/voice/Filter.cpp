// Both filter families run twice per sample on the same input (two-times oversampling);
// the bias keeps their decaying states out of the denormal range.
#include "synth/voice/Filter.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "synth/voice/DspMath.h"
#include "synth/voice/RateConstants.h"

namespace {

// Pole warp of the ladder's one-pole stages.
const float LADDER_WARP = std::bit_cast<float>(0x3F4CCCCDu);          // 0.8
// Resonance compensation so that the onset of self-oscillation tracks the cutoff.
const float LADDER_COMPENSATION = std::bit_cast<float>(0x40B33333u);  // 5.6
// Cubic soft limit inside the last stage.
const float SOFT_LIMIT = std::bit_cast<float>(0x3E2AAAABu);           // nearest float to 1/6

template <int32_t Mode>
void processStateVariable(Filter& filter, const float* input, float* output, int count)
{
    const float f = filter.cutoff;
    const float q = filter.damping;
    const int stride = filter.stride;
    const float bias = DENORMAL_BIAS;
    float low = filter.low;
    float band = filter.band;
    for (int j = 0; j < count; ++j) {
        const float x = input[j * stride] + bias;
        low = low + f * band - bias;
        float high = x - q * band - low;
        band = band + f * high;
        low = low + f * band;
        high = x - q * band - low;
        band = band + f * high;
        float y;
        if constexpr (Mode == FILTER_LOWPASS)
            y = low;
        else if constexpr (Mode == FILTER_BANDPASS)
            y = band;
        else if constexpr (Mode == FILTER_HIGHPASS)
            y = high;
        else if constexpr (Mode == FILTER_NOTCH)
            y = high + low;
        else
            y = high + band + low;
        output[j * stride] = y;
    }
    filter.low = low;
    filter.band = band;
}

template <bool HighPass>
void processLadder(Filter& filter, const float* input, float* output, int count)
{
    const float p = filter.poleGain;
    const float kp = filter.poleFeedback;
    const float k = filter.resonance;
    const int stride = filter.stride;
    const float bias = DENORMAL_BIAS;
    float s0 = filter.ladder[0], s1 = filter.ladder[1], s2 = filter.ladder[2];
    float s3 = filter.ladder[3], s4 = filter.ladder[4];
    for (int j = 0; j < count; ++j) {
        const float x = input[j * stride];
        for (int pass = 0; pass < 2; ++pass) {
            const float u = (x + bias) - k * s4;
            const float y1 = p * (u + s0) + kp * s1;
            const float y2 = p * (s1 + y1) + kp * s2;
            const float y3 = p * (s2 + y2) + kp * s3;
            float y4 = p * (s3 + y3) + kp * s4;
            y4 = y4 - y4 * y4 * y4 * SOFT_LIMIT - bias;
            // The first stage's zero sees the plain input, without bias or feedback.
            s0 = x;
            s1 = y1;
            s2 = y2;
            s3 = y3;
            s4 = y4;
        }
        output[j * stride] = HighPass ? x - s4 : s4;
    }
    filter.ladder[0] = s0;
    filter.ladder[1] = s1;
    filter.ladder[2] = s2;
    filter.ladder[3] = s3;
    filter.ladder[4] = s4;
}

} // namespace

void Filter::reset()
{
    low = 0;
    band = 0;
    for (float& s : ladder)
        s = 0;
    stride = 1;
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

void Filter::process(const float* input, float* output, int count)
{
    switch (mode & 7) {
    case FILTER_BYPASS:
        if (input != output)
            for (int j = 0; j < count; ++j)
                output[j * stride] = input[j * stride];
        break;
    case FILTER_LOWPASS:
        processStateVariable<FILTER_LOWPASS>(*this, input, output, count);
        break;
    case FILTER_BANDPASS:
        processStateVariable<FILTER_BANDPASS>(*this, input, output, count);
        break;
    case FILTER_HIGHPASS:
        processStateVariable<FILTER_HIGHPASS>(*this, input, output, count);
        break;
    case FILTER_NOTCH:
        processStateVariable<FILTER_NOTCH>(*this, input, output, count);
        break;
    case FILTER_PEAK:
        processStateVariable<FILTER_PEAK>(*this, input, output, count);
        break;
    case FILTER_LADDER_LOW:
        processLadder<false>(*this, input, output, count);
        break;
    case FILTER_LADDER_HIGH:
        processLadder<true>(*this, input, output, count);
        break;
    }
}
