// Resonant filter of the voice and the distortion unit: state-variable or four-pole ladder.
#pragma once

#include <bit>
#include <cstdint>

#include "dsp/DspMath.h"

constexpr int32_t FILTER_BYPASS = 0;
constexpr int32_t FILTER_LOWPASS = 1;
constexpr int32_t FILTER_BANDPASS = 2;
constexpr int32_t FILTER_HIGHPASS = 3;
constexpr int32_t FILTER_NOTCH = 4;
constexpr int32_t FILTER_PEAK = 5;
constexpr int32_t FILTER_LADDER_LOW = 6;
constexpr int32_t FILTER_LADDER_HIGH = 7;

constexpr int FILTER_PARAM_COUNT = 3;  // mode, cutoff, resonance

// Cubic soft limit inside the ladder's last stage: the nearest float to 1/6.
inline const float LADDER_SOFT_LIMIT = std::bit_cast<float>(0x3E2AAAABu);
// sqrt(2), where y - y^3 / 6 turns: beyond it the cubic would fold back and then run away
// through the feedback, so its argument stops there and the stage saturates at 2 sqrt(2) / 3.
inline const float LADDER_SOFT_LIMIT_KNEE = std::bit_cast<float>(0x3FB504F3u);

// The two recurrences, for one filter (T = float) or one per lane (T = VecF). Both run twice
// per sample on the same input (two-times oversampling); the bias keeps their decaying
// states out of the denormal range.
struct StateVariable {
    template <class T>
    struct Coefs {
        T f, q;  // cutoff, damping
        LANE_FIELDS(f, q)
    };
    template <class T>
    struct State {
        T low, band;
        LANE_FIELDS(low, band)
    };
    template <class T>
    struct Outputs {
        T low, band, high;
    };

    template <class T>
    static DSP_INLINE Outputs<T> step(const Coefs<T>& c, State<T>& s, T input)
    {
        const T x = input + DENORMAL_BIAS;
        T low = s.low + c.f * s.band - DENORMAL_BIAS;
        T high = x - c.q * s.band - low;
        T band = s.band + c.f * high;
        low = low + c.f * band;
        high = x - c.q * band - low;
        band = band + c.f * high;
        s.low = low;
        s.band = band;
        return {low, band, high};
    }

    enum Output { LOW, BAND, HIGH, NOTCH, PEAK, OUTPUTS };

    template <int Which, class T>
    static DSP_INLINE T output(const Outputs<T>& o)
    {
        if constexpr (Which == LOW)
            return o.low;
        else if constexpr (Which == BAND)
            return o.band;
        else if constexpr (Which == HIGH)
            return o.high;
        else if constexpr (Which == NOTCH)
            return o.high + o.low;
        else
            return o.high + o.band + o.low;
    }

    // Lanes: a step with each lane's own output, pick[k] set where it takes output k (else
    // the peak).
    template <class T, class M>
    static DSP_INLINE T step(const Coefs<T>& c, State<T>& s, T x, const M* pick)
    {
        const Outputs<T> o = step(c, s, x);
        T y = output<PEAK>(o);
        y = pick[NOTCH] ? output<NOTCH>(o) : y;
        y = pick[HIGH] ? output<HIGH>(o) : y;
        y = pick[BAND] ? output<BAND>(o) : y;
        y = pick[LOW] ? output<LOW>(o) : y;
        return y;
    }
};

struct Ladder {
    template <class T>
    struct Coefs {
        T p, kp, k;  // pole gain, pole feedback, resonance
        LANE_FIELDS(p, kp, k)
    };
    template <class T>
    struct State {
        T x1, y1, y2, y3, y4;  // previous input, then the four stage outputs
        LANE_FIELDS(x1, y1, y2, y3, y4)
    };

    // The low-pass output; the high-pass is input - low.
    template <class T>
    static DSP_INLINE T step(const Coefs<T>& c, State<T>& s, T x)
    {
        for (int pass = 0; pass < 2; ++pass) {
            const T u = (x + DENORMAL_BIAS) - c.k * s.y4;
            const T y1 = c.p * (u + s.x1) + c.kp * s.y1;
            const T y2 = c.p * (s.y1 + y1) + c.kp * s.y2;
            const T y3 = c.p * (s.y2 + y2) + c.kp * s.y3;
            T y4 = c.p * (s.y3 + y3) + c.kp * s.y4;
            const T knee = splat<T>(LADDER_SOFT_LIMIT_KNEE);
            y4 = y4 > knee ? knee : y4;
            y4 = y4 < -knee ? -knee : y4;
            y4 = y4 - y4 * y4 * y4 * LADDER_SOFT_LIMIT - DENORMAL_BIAS;
            // The first stage's zero sees the plain input, without bias or feedback.
            s = {x, y1, y2, y3, y4};
        }
        return s.y4;
    }

    // Lanes: the high-pass where pick[0] is set.
    template <class T, class M>
    static DSP_INLINE T step(const Coefs<T>& c, State<T>& s, T x, const M* pick)
    {
        const T low = step(c, s, x);
        return pick[0] ? x - low : low;
    }
};

// What each mode (AND 7) runs and which output it gives: the filter's own loops and the
// lanes both go by this table.
enum FilterFamily : int8_t { FAMILY_BYPASS, FAMILY_STATE_VARIABLE, FAMILY_LADDER };
struct FilterMode {
    FilterFamily family;
    int8_t output;  // StateVariable::Output, or for the ladder 1 for its high-pass
};
inline constexpr FilterMode FILTER_MODES[8] = {
    {FAMILY_BYPASS, 0},
    {FAMILY_STATE_VARIABLE, StateVariable::LOW},
    {FAMILY_STATE_VARIABLE, StateVariable::BAND},
    {FAMILY_STATE_VARIABLE, StateVariable::HIGH},
    {FAMILY_STATE_VARIABLE, StateVariable::NOTCH},
    {FAMILY_STATE_VARIABLE, StateVariable::PEAK},
    {FAMILY_LADDER, 0},
    {FAMILY_LADDER, 1},
};
static_assert(FILTER_MODES[FILTER_LADDER_LOW].family == FAMILY_LADDER);

class Filter {
public:
    FilterMode processing() const { return FILTER_MODES[mode & 7]; }

    // Signal states to zero; mode and coefficients stay.
    void reset();
    // block: mode, cutoff, resonance, each 0..128. Coefficients only.
    void setParams(const float* block);
    // Reads input[j * stride], writes output[j * stride]; the buffers may be the same.
    void process(const float* input, float* output, int count, int stride = 1);

    int32_t mode = 0;  // processing uses mode AND 7
    // Each family keeps its coefficients and states while the other runs.
    StateVariable::Coefs<float> svfCoefs{};
    Ladder::Coefs<float> ladderCoefs{};
    StateVariable::State<float> svfState{};
    Ladder::State<float> ladderState{};
    Memo<expRange10> cutoffMemo;  // setParams's last exponential, keyed on its argument
};
