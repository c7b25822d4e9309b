// The bias is added and taken away again so that tails far below it flush to zero.
#include "synth/voice/DcBlocker.h"

#include "synth/voice/DspMath.h"
#include "synth/voice/RateConstants.h"

namespace {

inline float blockSample(float x, float& prevIn, float& prevOut, float r)
{
    const float t = r * prevOut - prevIn;
    const float y = ((t + x) + DENORMAL_BIAS) - DENORMAL_BIAS;
    prevIn = x;
    prevOut = y;
    return y;
}

} // namespace

void DcBlocker::processMono(const float* input, float* output, int count)
{
    const float r = rateConstants.dcCoefficient;
    float in = prevIn, out = prevOut;
    for (int i = 0; i < count; ++i)
        output[i] = blockSample(input[i], in, out, r);
    prevIn = in;
    prevOut = out;
}

namespace {

template <int Lanes>
void monoLanes(DcBlocker* const* blockers, float* const* buffers, int count)
{
    const float r = rateConstants.dcCoefficient;
    float in[Lanes], out[Lanes];
    float* buffer[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        in[l] = blockers[l]->prevIn;
        out[l] = blockers[l]->prevOut;
        buffer[l] = buffers[l];
    }
    for (int i = 0; i < count; ++i) {
#pragma GCC unroll 4
        for (int l = 0; l < Lanes; ++l)
            buffer[l][i] = blockSample(buffer[l][i], in[l], out[l], r);
    }
    for (int l = 0; l < Lanes; ++l) {
        blockers[l]->prevIn = in[l];
        blockers[l]->prevOut = out[l];
    }
}

} // namespace

void DcBlocker::processMonoInPlace(DcBlocker* const* blockers, float* const* buffers, int n, int count)
{
    int i = 0;
    for (; n - i >= 4; i += 4)
        monoLanes<4>(blockers + i, buffers + i, count);
    if (n - i == 3)
        monoLanes<3>(blockers + i, buffers + i, count);
    else if (n - i == 2)
        monoLanes<2>(blockers + i, buffers + i, count);
    else if (n - i == 1)
        blockers[i]->processMono(buffers[i], buffers[i], count);
}

void DcBlocker::processStereo(const float* input, float* output, int frames)
{
    const float r = rateConstants.dcCoefficient;
    float inL = prevIn, outL = prevOut, inR = prevInRight, outR = prevOutRight;
    for (int i = 0; i < frames; ++i) {
        output[2 * i] = blockSample(input[2 * i], inL, outL, r);
        output[2 * i + 1] = blockSample(input[2 * i + 1], inR, outR, r);
    }
    prevIn = inL;
    prevOut = outL;
    prevInRight = inR;
    prevOutRight = outR;
}

void DcBlocker::processStereoChain(DcBlocker& first, DcBlocker& second, float* buffer, int frames)
{
    const float r = rateConstants.dcCoefficient;
    float inL = first.prevIn, outL = first.prevOut, inR = first.prevInRight, outR = first.prevOutRight;
    float in2L = second.prevIn, out2L = second.prevOut, in2R = second.prevInRight, out2R = second.prevOutRight;
    for (int i = 0; i < frames; ++i) {
        const float l = blockSample(buffer[2 * i], inL, outL, r);
        const float rr = blockSample(buffer[2 * i + 1], inR, outR, r);
        buffer[2 * i] = blockSample(l, in2L, out2L, r);
        buffer[2 * i + 1] = blockSample(rr, in2R, out2R, r);
    }
    first.prevIn = inL;
    first.prevOut = outL;
    first.prevInRight = inR;
    first.prevOutRight = outR;
    second.prevIn = in2L;
    second.prevOut = out2L;
    second.prevInRight = in2R;
    second.prevOutRight = out2R;
}
