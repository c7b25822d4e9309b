// First-order DC blocker, y[n] = x[n] - x[n-1] + R y[n-1], in place or not.
#pragma once

#include "dsp/DspMath.h"
#include "dsp/LaneVector.h"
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
        T in, out;  // the previous input and output
        LANE_FIELDS(in, out)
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

    // One stereo frame, for block loops that run a blocker (a copy in locals) in the same
    // pass as another unit; r: rateConstants.dcCoefficient.
    DSP_INLINE void stepStereo(float& l, float& r, float coefficient)
    {
        l = step(l, left, coefficient);
        r = step(r, right, coefficient);
    }

    // A stereo stage of a fused pass: left and right as the lanes of one pair, the state
    // in locals while the pass runs.
    struct Stage {
        DcBlocker& unit;
        State<Float2> state;
        float coefficient;

        explicit Stage(DcBlocker& b)
            : unit(b), state(b.pairState()), coefficient(rateConstants.dcCoefficient)
        {
        }
        DSP_INLINE void step(Float2& x) { x = DcBlocker::step(x, state, coefficient); }
        void store() const { unit.storePair(state, 0); }
    };

    // Both sides as lanes first and first + 1 of a vector state, and back.
    template <class V>
    DSP_INLINE void putPair(State<V>& lanes, int first) const
    {
        putLane(lanes, first, left);
        putLane(lanes, first + 1, right);
    }
    template <class V>
    DSP_INLINE void storePair(const State<V>& lanes, int first)
    {
        takeLane(lanes, first, left);
        takeLane(lanes, first + 1, right);
    }
    DSP_INLINE State<Float2> pairState() const
    {
        State<Float2> s;
        putPair(s, 0);
        return s;
    }

    State<float> left{};  // the mono form's
    State<float> right{};
};
