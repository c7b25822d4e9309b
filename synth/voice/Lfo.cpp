// LFO conversions, waveforms and the per-frame step.
#include "synth/voice/Lfo.h"

#include <cmath>

#include "dsp/DspMath.h"
#include "dsp/NoiseSeed.h"

namespace tallisk {

namespace {

int32_t nearest(float v) { return int32_t(std::lrint(v)); }

float waveform(Lfo& lfo)
{
    const uint32_t phase = lfo.phase;
    switch (lfo.mode & 7) {
    case LFO_TRIANGLE: {
        uint32_t t = phase << 1;
        if (phase & 0x80000000u)
            t = ~t;
        return phaseToUnit(t);
    }
    case LFO_SQUARE:
        return phase < 0x80000000u ? 0.0f : phaseToUnit(0xFFFFFFFFu);
    case LFO_SINE:
        return sine(phaseToUnit(phase) * TWO_PI) * 0.5f + 0.5f;
    case LFO_SAMPLE_HOLD:
        // A phase below the last one means the cycle wrapped since the previous tick.
        if (phase < lfo.lastPhase)
            lfo.randomValue = nextNoise(lfo.randomValue);
        lfo.lastPhase = phase;
        return phaseToUnit(lfo.randomValue);
    default:
        return phaseToUnit(phase);
    }
}

} // namespace

void Lfo::init()
{
    phase = 0;
    lastPhase = 0;
    randomValue = nextSampleHoldSeed();
}

void Lfo::setParams(const float* block)
{
    mode = nearest(block[0]);
    keySync = nearest(block[1]);
    envelopeMode = nearest(block[2]);
    // 2^30 * 2^(10 (v/128 - 1)): the scalings by powers of two are exact.
    phaseStep = uint32_t(std::lrint(rateMemo(block[3] / 128.0f) * 2147483648.0f * 0.5f));
    // Phase 128 is a whole cycle, the same as 0.
    startPhase = 2u * uint32_t(std::lrint(block[4] / 128.0f * 2147483648.0f));
    const float a = block[6];
    switch (nearest(block[5])) {
    case LFO_NEGATIVE:
        amplify = -a;
        offset = 0.0f;
        break;
    case LFO_BIPOLAR:
        amplify = a;
        offset = -a / 2.0f;
        break;
    default:
        amplify = a;
        offset = 0.0f;
        break;
    }
}

void Lfo::noteOn()
{
    if (keySync != 0) {
        phase = startPhase;
        lastPhase = 0xFFFFFFFFu;
    }
}

void Lfo::tick()
{
    const float w = waveform(*this);
    output = w * amplify + offset;
    uint32_t next = phase + phaseStep;
    if (next < phase && envelopeMode != 0)
        next = LFO_HOLD_PHASE;
    phase = next;
}

}  // namespace tallisk
