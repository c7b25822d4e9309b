// Both filter families run twice per sample on the same input (two-times oversampling);
// the bias keeps their decaying states out of the denormal range.
#include "synth/voice/Filter.h"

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

// processStateVariable and processLadder on Lanes filters at once, each with stride 1; per
// lane the same operations in the same order.
template <int32_t Mode, int Lanes>
void stateVariableLanes(const FilterJob* jobs, int count)
{
    const float bias = DENORMAL_BIAS;
    float f[Lanes], q[Lanes], low[Lanes], band[Lanes];
    const float* in[Lanes];
    float* out[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        f[l] = jobs[l].filter->cutoff;
        q[l] = jobs[l].filter->damping;
        low[l] = jobs[l].filter->low;
        band[l] = jobs[l].filter->band;
        in[l] = jobs[l].input;
        out[l] = jobs[l].output;
    }
    for (int j = 0; j < count; ++j) {
#pragma GCC unroll 4
        for (int l = 0; l < Lanes; ++l) {
            const float x = in[l][j] + bias;
            float lo = low[l] + f[l] * band[l] - bias;
            float high = x - q[l] * band[l] - lo;
            float ba = band[l] + f[l] * high;
            lo = lo + f[l] * ba;
            high = x - q[l] * ba - lo;
            ba = ba + f[l] * high;
            low[l] = lo;
            band[l] = ba;
            float y;
            if constexpr (Mode == FILTER_LOWPASS)
                y = lo;
            else if constexpr (Mode == FILTER_BANDPASS)
                y = ba;
            else if constexpr (Mode == FILTER_HIGHPASS)
                y = high;
            else if constexpr (Mode == FILTER_NOTCH)
                y = high + lo;
            else
                y = high + ba + lo;
            out[l][j] = y;
        }
    }
    for (int l = 0; l < Lanes; ++l) {
        jobs[l].filter->low = low[l];
        jobs[l].filter->band = band[l];
    }
}

template <bool HighPass, int Lanes>
void ladderLanes(const FilterJob* jobs, int count)
{
    const float bias = DENORMAL_BIAS;
    float p[Lanes], kp[Lanes], k[Lanes], s0[Lanes], s1[Lanes], s2[Lanes], s3[Lanes], s4[Lanes];
    const float* in[Lanes];
    float* out[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        const Filter& filter = *jobs[l].filter;
        p[l] = filter.poleGain;
        kp[l] = filter.poleFeedback;
        k[l] = filter.resonance;
        s0[l] = filter.ladder[0];
        s1[l] = filter.ladder[1];
        s2[l] = filter.ladder[2];
        s3[l] = filter.ladder[3];
        s4[l] = filter.ladder[4];
        in[l] = jobs[l].input;
        out[l] = jobs[l].output;
    }
    for (int j = 0; j < count; ++j) {
#pragma GCC unroll 4
        for (int l = 0; l < Lanes; ++l) {
            const float x = in[l][j];
            for (int pass = 0; pass < 2; ++pass) {
                const float u = (x + bias) - k[l] * s4[l];
                const float y1 = p[l] * (u + s0[l]) + kp[l] * s1[l];
                const float y2 = p[l] * (s1[l] + y1) + kp[l] * s2[l];
                const float y3 = p[l] * (s2[l] + y2) + kp[l] * s3[l];
                float y4 = p[l] * (s3[l] + y3) + kp[l] * s4[l];
                y4 = y4 - y4 * y4 * y4 * SOFT_LIMIT - bias;
                s0[l] = x;
                s1[l] = y1;
                s2[l] = y2;
                s3[l] = y3;
                s4[l] = y4;
            }
            out[l][j] = HighPass ? x - s4[l] : s4[l];
        }
    }
    for (int l = 0; l < Lanes; ++l) {
        Filter& filter = *jobs[l].filter;
        filter.ladder[0] = s0[l];
        filter.ladder[1] = s1[l];
        filter.ladder[2] = s2[l];
        filter.ladder[3] = s3[l];
        filter.ladder[4] = s4[l];
    }
}

template <int Lanes>
void processLanes(int32_t mode, const FilterJob* jobs, int count)
{
    switch (mode) {
    case FILTER_LOWPASS:
        stateVariableLanes<FILTER_LOWPASS, Lanes>(jobs, count);
        break;
    case FILTER_BANDPASS:
        stateVariableLanes<FILTER_BANDPASS, Lanes>(jobs, count);
        break;
    case FILTER_HIGHPASS:
        stateVariableLanes<FILTER_HIGHPASS, Lanes>(jobs, count);
        break;
    case FILTER_NOTCH:
        stateVariableLanes<FILTER_NOTCH, Lanes>(jobs, count);
        break;
    case FILTER_PEAK:
        stateVariableLanes<FILTER_PEAK, Lanes>(jobs, count);
        break;
    case FILTER_LADDER_LOW:
        ladderLanes<false, Lanes>(jobs, count);
        break;
    case FILTER_LADDER_HIGH:
        ladderLanes<true, Lanes>(jobs, count);
        break;
    }
}

constexpr int MAX_LANES = 4;

} // namespace

void processFilterJobs(const FilterJob* jobs, int jobCount, int count)
{
    // Jobs that can share lanes are gathered by mode; the rest run on their own.
    constexpr int MAX_JOBS = 64;
    if (jobCount > MAX_JOBS) {
        for (int i = 0; i < jobCount; ++i)
            jobs[i].filter->process(jobs[i].input, jobs[i].output, count);
        return;
    }
    FilterJob group[MAX_LANES];
    bool done[MAX_JOBS] = {};
    for (int i = 0; i < jobCount; ++i) {
        if (done[i])
            continue;
        Filter& filter = *jobs[i].filter;
        const int32_t mode = filter.mode & 7;
        if (mode == FILTER_BYPASS || filter.stride != 1) {
            filter.process(jobs[i].input, jobs[i].output, count);
            continue;
        }
        int lanes = 0;
        for (int j = i; j < jobCount && lanes < MAX_LANES; ++j)
            if (!done[j] && (jobs[j].filter->mode & 7) == mode && jobs[j].filter->stride == 1) {
                group[lanes++] = jobs[j];
                done[j] = true;
            }
        switch (lanes) {
        case 4:
            processLanes<4>(mode, group, count);
            break;
        case 3:
            processLanes<3>(mode, group, count);
            break;
        case 2:
            processLanes<2>(mode, group, count);
            break;
        default:
            filter.process(jobs[i].input, jobs[i].output, count);
            break;
        }
    }
}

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
    const float f = expRange10(block[1] / 128.0f) * rateConstants.rateScale;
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
