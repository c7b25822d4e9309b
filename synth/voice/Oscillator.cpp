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

using waveform::combine;

// Crossing: the case bits of the interval since the previous sample, carried from sample to
// sample. Without it each sample takes the part its phase lies in, as if nothing were crossed.
template <int32_t Mode, bool Ring, bool Crossing>
void waveLoop(Oscillator& osc, const waveform::Coefs<float>& k, uint32_t threshold, float* buffer, int count)
{
    uint32_t phase = osc.phase;
    const uint32_t step = osc.phaseStep;
    if constexpr (Crossing) {
        bool prevBelow = phase - step < threshold;
        bool wrapped = phase < step;
        for (int i = 0; i < count; ++i) {
            const bool below = phase < threshold;
            const unsigned s = 4u * prevBelow + 2u * wrapped + below;
            const float v = waveform::crossingValue<Mode>(k, s, phaseToUnit(phase));
            buffer[i] = combine<Ring, false>(buffer[i], v);
            const uint32_t next = phase + step;
            wrapped = next < phase;
            prevBelow = below;
            phase = next;
        }
    } else {
        for (int i = 0; i < count; ++i) {
            const float v = waveform::partValue<Mode>(k, phase < threshold, phaseToUnit(phase) - k.c);
            buffer[i] = combine<Ring, false>(buffer[i], v);
            phase += step;
        }
    }
    osc.phase = phase;
}

// The triangle-saw and the pulse.
template <int32_t Mode, bool Ring>
void renderWave(Oscillator& osc, float* buffer, int count)
{
    uint32_t threshold;
    const waveform::Coefs<float> k = waveform::coefsOf<Mode>(osc, threshold);
    if (k.d == 0.0f)
        waveLoop<Mode, Ring, false>(osc, k, threshold, buffer, count);
    else
        waveLoop<Mode, Ring, true>(osc, k, threshold, buffer, count);
}

template <bool Ring>
void renderSine(Oscillator& osc, float* buffer, int count)
{
    const float g = osc.gain;
    uint32_t phase = osc.phase;
    const uint32_t step = osc.phaseStep;
    for (int i = 0; i < count; ++i) {
        buffer[i] = combine<Ring, false>(buffer[i], waveform::sineValue(g, phase));
        phase += step;
    }
    osc.phase = phase;
}

template <bool Ring>
void renderNoise(Oscillator& osc, float* buffer, int count)
{
    const waveform::NoiseCoefs<float> c{osc.gain, osc.noiseFrequency, osc.noiseDamping};
    waveform::NoiseState<float, uint32_t> s{osc.noiseSeed, osc.noiseLow, osc.noiseBand};
    for (int i = 0; i < count; ++i)
        buffer[i] = combine<Ring, false>(buffer[i], waveform::noiseValue(c, s));
    osc.noiseSeed = s.seed;
    osc.noiseLow = s.low;
    osc.noiseBand = s.band;
}

template <bool Ring>
void renderFm(Oscillator& osc, float* buffer, int count)
{
    const float g = osc.gain;
    uint32_t phase = osc.phase;
    const uint32_t step = osc.phaseStep;
    for (int i = 0; i < count; ++i) {
        const float b = buffer[i];
        buffer[i] = combine<Ring, true>(b, waveform::fmValue(g, b, phase));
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
        renderWave<OSC_TRISAW, Ring>(osc, buffer, count);
        break;
    case OSC_PULSE:
        renderWave<OSC_PULSE, Ring>(osc, buffer, count);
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
