// One of the voice's three oscillators: anti-aliased triangle-saw and pulse, sine, coloured
// noise, FM from the work buffer and the two aux-bus inputs, added, multiplied or replacing.
#pragma once

#include <bit>
#include <cstdint>

#include "dsp/DspMath.h"
#include "dsp/LaneVector.h"

constexpr int32_t OSC_OFF = 0;
constexpr int32_t OSC_TRISAW = 1;
constexpr int32_t OSC_PULSE = 2;
constexpr int32_t OSC_SINE = 3;
constexpr int32_t OSC_NOISE = 4;
constexpr int32_t OSC_FM = 5;
constexpr int32_t OSC_AUX_A = 6;
constexpr int32_t OSC_AUX_B = 7;

constexpr int OSCILLATOR_COUNT = 3;        // per voice
constexpr int OSCILLATOR_PARAM_COUNT = 6;  // mode, ring modulation, transpose, detune, color, gain

// Noise start values of oscillators 1, 2 and 3.
constexpr uint32_t OSC_SEEDS[OSCILLATOR_COUNT] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};

// 0.6: level of an aux-bus input, for the sum of its left and right.
inline const float AUX_INPUT_GAIN = std::bit_cast<float>(0x3F19999Au);

// How each mode (AND 7) renders: the oscillator's own loops and the lanes both go by this
// table.
enum OscillatorKernel : int8_t { KERNEL_OFF, KERNEL_WAVE, KERNEL_PHASE, KERNEL_NOISE, KERNEL_AUX };
struct OscillatorMode {
    OscillatorKernel kernel;
    bool replaces;  // the value replaces what the buffer holds instead of adding to it
    int8_t bus;     // the aux bus read: 0 for A, 1 for B
};
inline constexpr OscillatorMode OSC_MODES[8] = {
    {KERNEL_OFF, false, 0},    // OSC_OFF
    {KERNEL_WAVE, false, 0},   // OSC_TRISAW
    {KERNEL_WAVE, false, 0},   // OSC_PULSE
    {KERNEL_PHASE, false, 0},  // OSC_SINE
    {KERNEL_NOISE, false, 0},  // OSC_NOISE
    {KERNEL_PHASE, true, 0},   // OSC_FM
    {KERNEL_AUX, true, 0},     // OSC_AUX_A
    {KERNEL_AUX, true, 1},     // OSC_AUX_B
};
static_assert(OSC_MODES[OSC_FM].replaces && OSC_MODES[OSC_AUX_B].bus == 1);

// f.template operator()<Mode>() for mode AND 7.
template <class F>
DSP_INLINE void withOscillatorMode(int32_t mode, F&& f)
{
    withConstant<8>(mode & 7, f);
}

namespace waveform {

// The noise colouring filter's coefficients and states.
template <class T>
struct NoiseCoefs {
    T f, r;  // frequency, damping
    LANE_FIELDS(f, r)
};
template <class T, class U>
struct NoiseState {
    U seed;
    T low, band;
    LANE_FIELDS(seed, low, band)
};

} // namespace waveform

class Oscillator {
public:
    // Phase and noise filter to zero, noise seed to OSC_SEEDS[index]; index 0..2.
    void init(int index);
    // Key sync: restart the cycle; the noise state stays.
    void resetPhase();
    // block: mode, ring modulation, transpose, detune, color, gain, each 0..128. Write
    // `note` first: this ends with updateStep. Signal state stays.
    void setParams(const float* block);
    // Pitch-dependent fields from `note` and `pitchOffset`; after a new `note` at note-on.
    // noiseFrequency only in the noise mode: no other mode reads it.
    void updateStep();
    // One frame into the voice work buffer. auxBusA and auxBusB are interleaved stereo of at
    // least count frames; they are read only by the aux modes and may be null otherwise.
    void render(float* buffer, int count, const float* auxBusA, const float* auxBusB);

    int32_t mode = 0;     // mode AND 7 selects the waveform
    int32_t ringMod = 0;  // bit 0: multiply the buffer
    uint32_t phase = 0;   // one cycle per 2^32
    uint32_t phaseStep = 0;
    uint32_t colorThreshold = 0;  // triangle peak, end of the pulse's high part
    waveform::NoiseCoefs<float> noise{};  // noiseFrequency only in the noise mode
    float gain = 0;
    waveform::NoiseState<float, uint32_t> noiseState{};
    float note = 0;         // voice note plus voice transpose, semitones; written by the voice
    float pitchOffset = 0;  // oscillator transpose plus detune, semitones
    // updateStep's last exponentials, keyed on their arguments.
    Memo<expRange10> noiseBandMemo;
    Memo<pow2> pitchMemo;
};

// The waveforms' arithmetic, for one oscillator (T = float, U = uint32_t) or one per lane
// (T = VecF, U = VecU): the oscillator's frame loops and the lanes' both call these.
namespace waveform {

// The new value v against what the buffer holds, b: added, multiplied (ring modulation), or
// replacing it where the mode replaces.
template <bool Ring, bool Replace, class T>
DSP_INLINE T combine(T b, T v)
{
    if constexpr (Ring)
        return b * v;
    else if constexpr (Replace)
        return v;
    else
        return b + v;
}

// Values of the triangle-saw and pulse that hold for a whole frame.
template <class T>
struct Coefs {
    T g;     // gain
    T c;     // color point as a fraction of the cycle
    T d;     // step as a fraction of the cycle
    T invD;  // divides the crossing cases
    T a;     // slope factor of the falling part
    T b;     // slope factor of the rising part
    T p;     // pulse across the color point, then the cycle's start
    T q;     // pulse across the cycle's start, then the color point
    LANE_FIELDS(g, c, d, invD, a, b, p, q)
};

// The triangle-saw's or pulse's frame values, and in threshold the phase where its high or
// rising part ends.
template <int32_t Mode>
DSP_INLINE Coefs<float> coefsOf(const Oscillator& osc, uint32_t& threshold)
{
    Coefs<float> k{};
    k.g = osc.gain;
    k.d = phaseToUnit(osc.phaseStep);
    k.c = phaseToUnit(osc.colorThreshold);
    threshold = osc.colorThreshold;
    if constexpr (Mode == OSC_TRISAW) {
        k.a = -k.g / (1.0f - k.c);
        k.b = k.g / k.c;
        // A color point inside the first 2^9 of the cycle reads as c = 0, where the rising
        // part's slope is infinite: draw the plain falling saw that c = 0 stands for.
        if (k.c == 0.0f)
            threshold = 0;
    }
    // A step below 2^9 reads as d = 0: the crossing cases would divide by zero, and an
    // average over so short an interval is the waveform's value at the phase anyway. invD
    // stays 0 then.
    if (k.d != 0.0f) {
        k.invD = 1.0f / k.d;
        if constexpr (Mode == OSC_PULSE) {
            k.p = (2.0f * k.c - 2.0f) * k.g / k.d + k.g;
            k.q = 2.0f * k.c * k.g / k.d - k.g;
        }
    }
    return k;
}

// The value in the part the phase lies in, as if the interval since the previous sample
// crossed nothing; u: the phase's fraction minus c.
template <int32_t Mode, class T, class M>
DSP_INLINE T partValue(const Coefs<T>& k, M under, T u)
{
    if constexpr (Mode == OSC_TRISAW)
        return k.g + (under ? k.b : k.a) * (2.0f * u - k.d);
    else
        return under ? k.g : -k.g;
}

// The average over the interval since the previous sample for its case S, the bits
// 4 * (previous phase below the threshold) + 2 * (wrapped) + (phase below the threshold);
// pu: the phase's fraction, u = pu - c.
template <int32_t Mode, int S, class T>
DSP_INLINE T crossingCase(const Coefs<T>& k, T pu, T u)
{
    const T g = k.g, c = k.c, d = k.d, invD = k.invD;
    if constexpr (Mode == OSC_TRISAW) {
        const T a = k.a, b = k.b;
        if constexpr (S == 0 || S == 6) {
            return g + a * (2.0f * u - d);
        } else if constexpr (S == 1 || S == 5) {
            return g + b * (2.0f * u - d);
        } else if constexpr (S == 4) {
            const T ud = u - d;
            return g + (a * (u * u) - b * (ud * ud)) * invD;
        } else if constexpr (S == 3) {
            const T e = 1.0f + u - d;
            return g - (a * (e * e) - b * (u * u) + g) * invD;
        } else if constexpr (S == 2) {
            return g - (g + a * (2.0f * u + 1.0f - d) * (1.0f - d)) * invD;
        } else {
            return g - (g + b * (2.0f * u + 1.0f - d) * (1.0f - d)) * invD;
        }
    } else {
        if constexpr (S == 0 || S == 6)
            return -g;
        else if constexpr (S == 1 || S == 5)
            return g;
        else if constexpr (S == 4)
            return 2.0f * (c - pu) * g * invD + g;
        else if constexpr (S == 3)
            return 2.0f * pu * g * invD - g;
        else if constexpr (S == 2)
            return k.q;
        else
            return k.p;
    }
}

// One oscillator: only its own case is worked out.
template <int32_t Mode>
DSP_INLINE float crossingValue(const Coefs<float>& k, unsigned s, float pu)
{
    const float u = pu - k.c;
    switch (s) {
    case 0:
    case 6:
        return crossingCase<Mode, 0>(k, pu, u);
    case 1:
    case 5:
        return crossingCase<Mode, 1>(k, pu, u);
    case 4:
        return crossingCase<Mode, 4>(k, pu, u);
    case 3:
        return crossingCase<Mode, 3>(k, pu, u);
    case 2:
        return crossingCase<Mode, 2>(k, pu, u);
    default:
        return crossingCase<Mode, 7>(k, pu, u);
    }
}

// Lanes: every case, each lane picking its own.
template <int32_t Mode>
DSP_INLINE VecF crossingValue(const Coefs<VecF>& k, VecI s, VecF pu)
{
    const VecF u = pu - k.c;
    VecF v = crossingCase<Mode, 7>(k, pu, u);
    v = ((s == 0) | (s == 6)) ? crossingCase<Mode, 0>(k, pu, u) : v;
    v = ((s == 1) | (s == 5)) ? crossingCase<Mode, 1>(k, pu, u) : v;
    v = s == 4 ? crossingCase<Mode, 4>(k, pu, u) : v;
    v = s == 3 ? crossingCase<Mode, 3>(k, pu, u) : v;
    v = s == 2 ? crossingCase<Mode, 2>(k, pu, u) : v;
    return v;
}

// The sine mode: a triangle over the cycle, mapped onto -pi/2 .. pi/2, needs no range
// reduction.
template <class T, class U>
DSP_INLINE T sineValue(T g, U phase)
{
    U t = phase + 0x40000000u;
    t = t ^ (0u - (t >> 31));  // the falling half mirrored
    // 1 + w, exact: w has the 23 bits below t's top bit.
    const T onePlusW = fromBits(0x3F800000u | (t >> 8));
    const T y = onePlusW * PI - THREE_HALF_PI;
    return g * y * (1.0f + sineSeries(y * y));
}

// FM: the buffer's value b moves the phase; 1 + p keeps the argument positive for inputs
// down to -0.5.
template <class T, class U>
DSP_INLINE T fmValue(T g, T b, U phase)
{
    return g * sine((b * 2.0f + (1.0f + phaseToUnit(phase))) * TWO_PI);
}

// Coloured noise: the generator through a state-variable band filter.
template <class T, class U>
DSP_INLINE T noiseValue(T g, const NoiseCoefs<T>& c, NoiseState<T, U>& s)
{
    s.seed = nextNoise(s.seed);
    const T n = 2.0f * phaseToUnit(s.seed) - 1.0f;
    s.low = s.low + c.f * s.band;
    const T h = n - c.r * s.band - s.low;
    s.band = s.band + c.f * h;
    return g * ((h + s.low) * c.r + s.band);
}

// The sine and FM modes' value from the phase; b: what the buffer holds.
template <int32_t Mode, class T, class U>
DSP_INLINE T phaseValue(T g, T b, U phase)
{
    if constexpr (Mode == OSC_FM)
        return fmValue(g, b, phase);
    else
        return sineValue(g, phase);
}

} // namespace waveform
