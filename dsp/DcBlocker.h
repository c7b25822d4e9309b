// First-order DC blocker, y[n] = x[n] - x[n-1] + R y[n-1], in place or not.
#pragma once

#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"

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

    // One side's state, in locals of a block loop or in vector lanes.
    template <class T>
    struct State {
        T in, out;
    };

    // One sample of one side; r: rateConstants.dcCoefficient. The bias is added and taken
    // away again so that tails far below it flush to zero.
    template <class T>
    static DSP_INLINE T step(T x, State<T>& s, float r)
    {
        const T t = r * s.out - s.in;
        const T y = ((t + x) + DENORMAL_BIAS) - DENORMAL_BIAS;
        s.in = x;
        s.out = y;
        return y;
    }

    // The stereo state in locals, for block loops that run a blocker in the same pass as
    // another unit; store puts it back.
    struct Stereo {
        State<float> left{}, right{};

        static Stereo of(const DcBlocker& b) { return {{b.prevIn, b.prevOut}, {b.prevInRight, b.prevOutRight}}; }
        // r: rateConstants.dcCoefficient.
        void step(float& l, float& r, float coefficient)
        {
            l = DcBlocker::step(l, left, coefficient);
            r = DcBlocker::step(r, right, coefficient);
        }
        void store(DcBlocker& b) const
        {
            b.prevIn = left.in;
            b.prevOut = left.out;
            b.prevInRight = right.in;
            b.prevOutRight = right.out;
        }
    };

    // A stereo stage of a fused pass: left and right as the lanes of one pair, the state
    // in locals while the pass runs.
    struct Stage {
        DcBlocker& unit;
        State<Float2> state;
        float coefficient;

        explicit Stage(DcBlocker& b)
            : unit(b), state{Float2{b.prevIn, b.prevInRight}, Float2{b.prevOut, b.prevOutRight}},
              coefficient(rateConstants.dcCoefficient)
        {
        }
        DSP_INLINE void step(Float2& x) { x = DcBlocker::step(x, state, coefficient); }
        void store() const
        {
            unit.prevIn = state.in[0];
            unit.prevInRight = state.in[1];
            unit.prevOut = state.out[0];
            unit.prevOutRight = state.out[1];
        }
    };

    float prevIn = 0;    // mono, or left
    float prevOut = 0;
    float prevInRight = 0;
    float prevOutRight = 0;
};
