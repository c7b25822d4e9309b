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
