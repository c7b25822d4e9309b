// Oscillator conversions and the per-mode frame loops. The triangle-saw and pulse output the
// average of the ideal waveform since the previous sample, which removes most aliasing.
#include "synth/voice/Oscillator.h"

#include <cmath>

#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"

namespace {

// The float nearest 1/12: semitones to octaves.
const float ONE_TWELFTH = std::bit_cast<float>(0x3DAAAAABu);

// Half a cycle per sample, the highest step.
constexpr uint32_t MAX_PHASE_STEP = 0x80000000u;

template <bool Ring, bool Replace>
inline float combine(float b, float v)
{
    if constexpr (Ring)
        return b * v;
    else if constexpr (Replace)
        return v;
    else
        return b + v;
}

// Values of the triangle-saw and pulse that hold for a whole frame.
struct ShapeConstants {
    float g;     // gain
    float c;     // color point as a fraction of the cycle
    float d;     // step as a fraction of the cycle
    float invD;  // divides the crossing cases
    float a;     // slope factor of the falling part
    float b;     // slope factor of the rising part
    float p;     // pulse across the color point, then the cycle's start
    float q;     // pulse across the cycle's start, then the color point
};

template <int32_t Mode>
inline float shapeValue(const ShapeConstants& k, unsigned s, float p)
{
    const float g = k.g, c = k.c, d = k.d, invD = k.invD;
    const float u = p - c;
    if constexpr (Mode == OSC_TRISAW) {
        const float a = k.a, b = k.b;
        switch (s) {
        case 0:
        case 6:
            return g + a * (2.0f * u - d);
        case 1:
        case 5:
            return g + b * (2.0f * u - d);
        case 4: {
            const float ud = u - d;
            return g + (a * (u * u) - b * (ud * ud)) * invD;
        }
        case 3: {
            const float e = 1.0f + u - d;
            return g - (a * (e * e) - b * (u * u) + g) * invD;
        }
        case 2:
            return g - (g + a * (2.0f * u + 1.0f - d) * (1.0f - d)) * invD;
        default:
            return g - (g + b * (2.0f * u + 1.0f - d) * (1.0f - d)) * invD;
        }
    } else {
        switch (s) {
        case 0:
        case 6:
            return -g;
        case 1:
        case 5:
            return g;
        case 4:
            return 2.0f * (c - p) * g * invD + g;
        case 3:
            return 2.0f * p * g * invD - g;
        case 2:
            return k.q;
        default:
            return k.p;
        }
    }
}

// Crossing: the case bits of the interval since the previous sample, carried from sample to
// sample. Without it each sample takes the part its phase lies in, as if nothing were crossed.
template <int32_t Mode, bool Ring, bool Crossing>
void shapeLoop(Oscillator& osc, const ShapeConstants& k, uint32_t threshold, float* buffer,
               int count)
{
    uint32_t phase = osc.phase;
    const uint32_t step = osc.phaseStep;
    if constexpr (Crossing) {
        bool prevBelow = phase - step < threshold;
        bool wrapped = phase < step;
        for (int i = 0; i < count; ++i) {
            const bool below = phase < threshold;
            const unsigned s = 4u * prevBelow + 2u * wrapped + below;
            const float v = shapeValue<Mode>(k, s, phaseToUnit(phase));
            buffer[i] = combine<Ring, false>(buffer[i], v);
            const uint32_t next = phase + step;
            wrapped = next < phase;
            prevBelow = below;
            phase = next;
        }
    } else {
        for (int i = 0; i < count; ++i) {
            const unsigned s = phase < threshold ? 5u : 0u;
            const float v = shapeValue<Mode>(k, s, phaseToUnit(phase));
            buffer[i] = combine<Ring, false>(buffer[i], v);
            phase += step;
        }
    }
    osc.phase = phase;
}

template <int32_t Mode, bool Ring>
void renderShape(Oscillator& osc, float* buffer, int count)
{
    ShapeConstants k{};
    k.g = osc.gain;
    k.d = phaseToUnit(osc.phaseStep);
    k.c = phaseToUnit(osc.colorThreshold);
    uint32_t threshold = osc.colorThreshold;
    if constexpr (Mode == OSC_TRISAW) {
        k.a = -k.g / (1.0f - k.c);
        k.b = k.g / k.c;
        // A color point inside the first 2^9 of the cycle reads as c = 0, where the rising
        // part's slope is infinite: draw the plain falling saw that c = 0 stands for.
        if (k.c == 0.0f)
            threshold = 0;
    }
    // A step below 2^9 reads as d = 0: the crossing cases would divide by zero, and an
    // average over so short an interval is the waveform's value at the phase anyway.
    if (k.d == 0.0f) {
        shapeLoop<Mode, Ring, false>(osc, k, threshold, buffer, count);
        return;
    }
    k.invD = 1.0f / k.d;
    if constexpr (Mode == OSC_PULSE) {
        k.p = (2.0f * k.c - 2.0f) * k.g / k.d + k.g;
        k.q = 2.0f * k.c * k.g / k.d - k.g;
    }
    shapeLoop<Mode, Ring, true>(osc, k, threshold, buffer, count);
}

template <bool Ring>
void renderSine(Oscillator& osc, float* buffer, int count)
{
    const float g = osc.gain;
    uint32_t phase = osc.phase;
    const uint32_t step = osc.phaseStep;
    for (int i = 0; i < count; ++i) {
        // A triangle over the cycle, mapped onto -pi/2 .. pi/2, needs no range reduction.
        uint32_t t = phase + 0x40000000u;
        if (t >= 0x80000000u)
            t = ~t;
        // 1 + w, exact: w has the 23 bits below t's top bit.
        const float onePlusW = std::bit_cast<float>(0x3F800000u | (t >> 8));
        const float y = onePlusW * PI - THREE_HALF_PI;
        const float v = g * y * (1.0f + sineSeries(y * y));
        buffer[i] = combine<Ring, false>(buffer[i], v);
        phase += step;
    }
    osc.phase = phase;
}

template <bool Ring>
void renderNoise(Oscillator& osc, float* buffer, int count)
{
    const float g = osc.gain;
    const float f = osc.noiseFrequency;
    const float r = osc.noiseDamping;
    uint32_t seed = osc.noiseSeed;
    float low = osc.noiseLow;
    float band = osc.noiseBand;
    for (int i = 0; i < count; ++i) {
        seed = nextNoise(seed);
        const float n = 2.0f * phaseToUnit(seed) - 1.0f;
        low = low + f * band;
        const float h = n - r * band - low;
        band = band + f * h;
        const float v = g * ((h + low) * r + band);
        buffer[i] = combine<Ring, false>(buffer[i], v);
    }
    osc.noiseSeed = seed;
    osc.noiseLow = low;
    osc.noiseBand = band;
}

template <bool Ring>
void renderFm(Oscillator& osc, float* buffer, int count)
{
    const float g = osc.gain;
    uint32_t phase = osc.phase;
    const uint32_t step = osc.phaseStep;
    for (int i = 0; i < count; ++i) {
        const float b = buffer[i];
        // 1 + p keeps the argument positive for inputs down to -0.5.
        const float v = g * sine((b * 2.0f + (1.0f + phaseToUnit(phase))) * TWO_PI);
        buffer[i] = combine<Ring, true>(b, v);
        phase += step;
    }
    osc.phase = phase;
}

template <bool Ring>
void renderAux(const Oscillator& osc, float* buffer, int count, const float* bus)
{
    const float g = osc.gain;
    for (int i = 0; i < count; ++i) {
        const float v = (bus[2 * i] + bus[2 * i + 1]) * g * AUX_INPUT_GAIN;
        buffer[i] = combine<Ring, true>(buffer[i], v);
    }
}

template <bool Ring>
void renderMode(Oscillator& osc, float* buffer, int count, const float* auxBusA,
                const float* auxBusB)
{
    switch (osc.mode & 7) {
    case OSC_TRISAW:
        renderShape<OSC_TRISAW, Ring>(osc, buffer, count);
        break;
    case OSC_PULSE:
        renderShape<OSC_PULSE, Ring>(osc, buffer, count);
        break;
    case OSC_SINE:
        renderSine<Ring>(osc, buffer, count);
        break;
    case OSC_NOISE:
        renderNoise<Ring>(osc, buffer, count);
        break;
    case OSC_FM:
        renderFm<Ring>(osc, buffer, count);
        break;
    case OSC_AUX_A:
        renderAux<Ring>(osc, buffer, count, auxBusA);
        break;
    case OSC_AUX_B:
        renderAux<Ring>(osc, buffer, count, auxBusB);
        break;
    default:
        break;
    }
}

} // namespace

void Oscillator::init(int index)
{
    phase = 0;
    noiseLow = 0.0f;
    noiseBand = 0.0f;
    noiseSeed = OSC_SEEDS[index];
}

void Oscillator::resetPhase() { phase = 0; }

void Oscillator::setParams(const float* block)
{
    mode = int32_t(std::lrint(block[0]));
    ringMod = int32_t(std::lrint(block[1]));
    const float transpose = block[2] - 64.0f;
    const float detune = (block[3] - 64.0f) / 128.0f;
    pitchOffset = transpose + detune;
    const float c = block[4] / 128.0f;
    // Color 128 is a whole cycle, the same as 0.
    colorThreshold = uint32_t(2 * std::llrint(c * 2147483648.0f));
    noiseDamping = 1.0f - std::sqrt(c);
    gain = block[5] / 128.0f;
    updateStep();
}

void Oscillator::updateStep()
{
    // The noise band follows transpose and detune only, not the note. Only the noise mode
    // reads it, and a change of mode comes with setParams, which steps again.
    if ((mode & 7) == OSC_NOISE)
        noiseFrequency = noiseBandMemo((pitchOffset + 64.0f) / 128.0f) * rateConstants.rateScale;
    const float octaves = (note + pitchOffset - 60.0f) * ONE_TWELFTH;
    const float step = pitchMemo(octaves) * rateConstants.pitchScale;
    phaseStep = step >= 2147483648.0f ? MAX_PHASE_STEP : uint32_t(std::llrint(step));
}

void Oscillator::render(float* buffer, int count, const float* auxBusA, const float* auxBusB)
{
    if (ringMod & 1)
        renderMode<true>(*this, buffer, count, auxBusA, auxBusB);
    else
        renderMode<false>(*this, buffer, count, auxBusA, auxBusB);
}
