// First-order DC blocker, y[n] = x[n] - x[n-1] + R y[n-1], in place or not.
#pragma once

#include "dsp/DspMath.h"

class DcBlocker {
public:
    void reset() { *this = DcBlocker{}; }
    void processMono(const float* input, float* output, int count);
    // Interleaved left, right; each side with its own state.
    void processStereo(const float* input, float* output, int frames);
    // first.processStereo and then second.processStereo in place, in one pass.
    static void processStereoChain(DcBlocker& first, DcBlocker& second, float* buffer, int frames);
    // processStereoChain on `count` buffers, each with its own two blockers, side by side in
    // vector lanes: one chain alone waits on its own recurrence.
    static void processStereoChains(DcBlocker* const* first, DcBlocker* const* second, float* const* buffers,
                                    int count, int frames);

    // One sample of one side. The bias is added and taken away again so that tails far below
    // it flush to zero.
    static float step(float x, float& prevIn, float& prevOut, float r)
    {
        const float t = r * prevOut - prevIn;
        const float y = ((t + x) + DENORMAL_BIAS) - DENORMAL_BIAS;
        prevIn = x;
        prevOut = y;
        return y;
    }

    // The stereo state in locals, for block loops that run a blocker in the same pass as
    // another unit; store puts it back.
    struct Stereo {
        float inL = 0, outL = 0, inR = 0, outR = 0;

        static Stereo of(const DcBlocker& b) { return {b.prevIn, b.prevOut, b.prevInRight, b.prevOutRight}; }
        // r: rateConstants.dcCoefficient.
        void step(float& left, float& right, float r)
        {
            left = DcBlocker::step(left, inL, outL, r);
            right = DcBlocker::step(right, inR, outR, r);
        }
        void store(DcBlocker& b) const
        {
            b.prevIn = inL;
            b.prevOut = outL;
            b.prevInRight = inR;
            b.prevOutRight = outR;
        }
    };

    float prevIn = 0;    // mono, or left
    float prevOut = 0;
    float prevInRight = 0;
    float prevOutRight = 0;
};
