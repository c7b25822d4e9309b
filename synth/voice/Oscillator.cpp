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

// The sine and FM modes.
template <int32_t Mode, bool Ring>
void renderPhase(Oscillator& osc, float* buffer, int count)
{
    const float g = osc.gain;
    uint32_t phase = osc.phase;
    const uint32_t step = osc.phaseStep;
    for (int i = 0; i < count; ++i) {
        const float b = buffer[i];
        buffer[i] = combine<Ring, OSC_MODES[Mode].replaces>(b, waveform::phaseValue<Mode>(g, b, phase));
        phase += step;
    }
    osc.phase = phase;
}

template <bool Ring>
void renderNoise(Oscillator& osc, float* buffer, int count)
{
    const float g = osc.gain;
    const waveform::NoiseCoefs<float> c = osc.noise;
    waveform::NoiseState<float, uint32_t> s = osc.noiseState;
    for (int i = 0; i < count; ++i)
        buffer[i] = combine<Ring, false>(buffer[i], waveform::noiseValue(g, c, s));
    osc.noiseState = s;
}

template <int32_t Mode, bool Ring>
void renderAux(const Oscillator& osc, float* buffer, int count, const float* bus)
{
    const float g = osc.gain;
    for (int i = 0; i < count; ++i) {
        const float v = (bus[2 * i] + bus[2 * i + 1]) * g * AUX_INPUT_GAIN;
        buffer[i] = combine<Ring, OSC_MODES[Mode].replaces>(buffer[i], v);
    }
}

template <bool Ring>
void renderMode(Oscillator& osc, float* buffer, int count, const float* auxBusA,
                const float* auxBusB)
{
    withOscillatorMode(osc.mode, [&]<int32_t Mode>() {
        constexpr OscillatorMode m = OSC_MODES[Mode];
        if constexpr (m.kernel == KERNEL_WAVE)
            renderWave<Mode, Ring>(osc, buffer, count);
        else if constexpr (m.kernel == KERNEL_PHASE)
            renderPhase<Mode, Ring>(osc, buffer, count);
        else if constexpr (m.kernel == KERNEL_NOISE)
            renderNoise<Ring>(osc, buffer, count);
        else if constexpr (m.kernel == KERNEL_AUX)
            renderAux<Mode, Ring>(osc, buffer, count, m.bus != 0 ? auxBusB : auxBusA);
    });
}

} // namespace

void Oscillator::init(int index)
{
    phase = 0;
    noiseState = {OSC_SEEDS[index], 0.0f, 0.0f};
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
    noise.r = 1.0f - std::sqrt(c);
    gain = block[5] / 128.0f;
    updateStep();
}

void Oscillator::updateStep()
{
    // The noise band follows transpose and detune only, not the note. Only the noise mode
    // reads it, and a change of mode comes with setParams, which steps again.
    if (OSC_MODES[mode & 7].kernel == KERNEL_NOISE)
        noise.f = noiseBandMemo((pitchOffset + 64.0f) / 128.0f) * rateConstants.rateScale;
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
