// The blocker's block loops: mono, stereo, and two stereo blockers in one pass.
#include "synth/voice/DcBlocker.h"

#include "synth/voice/DspMath.h"
#include "synth/voice/RateConstants.h"

// Filters blocks of samples by copying a blocker's state into locals, stepping them through the
// block and storing them at the end, so the next call carries on where this one stopped.
void DcBlocker::processMono(const float* input, float* output, int count)
{
    const float r = rateConstants.dcCoefficient;
    float in = prevIn, out = prevOut;
    for (int i = 0; i < count; ++i)
        output[i] = step(input[i], in, out, r);
    prevIn = in;
    prevOut = out;
}

void DcBlocker::processStereo(const float* input, float* output, int frames)
{
    const float r = rateConstants.dcCoefficient;
    Stereo s = Stereo::of(*this);
    for (int i = 0; i < frames; ++i) {
        // Both sides are read before either is written, so output may be the same buffer as input.
        float left = input[2 * i], right = input[2 * i + 1];
        s.step(left, right, r);
        output[2 * i] = left;
        output[2 * i + 1] = right;
    }
    s.store(*this);
}

void DcBlocker::processStereoChain(DcBlocker& first, DcBlocker& second, float* buffer, int frames)
{
    const float r = rateConstants.dcCoefficient;
    // The two blockers must be distinct objects: both states are loaded here, and the last store
    // would overwrite the other.
    Stereo a = Stereo::of(first), b = Stereo::of(second);
    for (int i = 0; i < frames; ++i) {
        float left = buffer[2 * i], right = buffer[2 * i + 1];
        a.step(left, right, r);
        b.step(left, right, r);
        buffer[2 * i] = left;
        buffer[2 * i + 1] = right;
    }
    a.store(first);
    b.store(second);
}
