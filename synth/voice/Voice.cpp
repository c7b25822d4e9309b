// The voice's per-frame set-up and its render; only the amplitude moves per sample.
#include "synth/voice/Voice.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"

FilterStage filterStage(int32_t routing, int stage)
{
    switch (routing) {
    case ROUTING_PARALLEL:
        // Filter 2 reads the oscillators before filter 1 overwrites them.
        return stage == 0 ? FilterStage{1, true} : FilterStage{0, false};
    case ROUTING_SINGLE:
        return stage == 0 ? FilterStage{0, false} : FilterStage{-1, false};
    default:
        return FilterStage{stage, false};
    }
}

void Voice::init()
{
    for (int i = 0; i < OSCILLATOR_COUNT; ++i)
        oscillators[i].init(i);
    for (Envelope& envelope : envelopes)
        envelope.init();
    for (Filter& filter : filters)
        filter.reset();
    for (Lfo& lfo : lfos)
        lfo.init();
    distortion.init();
    dcBlocker.reset();
    appliedValid = false;
}

namespace {

inline bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

} // namespace

void Voice::setParams(const float* p)
{
    // A new sample rate changes the coefficients of unchanged blocks too.
    const bool fresh = !appliedValid || !sameBits(appliedRateScale, rateConstants.rateScale) ||
                       !sameBits(appliedPitchScale, rateConstants.pitchScale);
    const auto changed = [&](int first, int count) {
        return fresh || std::memcmp(p + first, applied + first, sizeof(float) * size_t(count)) != 0;
    };

    if (changed(VOICE_PANNING, 1)) {
        const float pan = p[VOICE_PANNING] / 128.0f;
        panLeft = std::sqrt(1.0f - pan);
        panRight = std::sqrt(pan);
    }
    transpose = p[VOICE_TRANSPOSE] - 64.0f;
    filterRouting = int32_t(std::lrint(p[VOICE_ROUTING]));
    const float balance = (p[VOICE_BALANCE] - 64.0f) * 0.015625f;
    if (std::lrint(p[VOICE_BALANCE] - 64.0f) >= 0) {
        filter1Gain = 1.0f - balance;
        filter2Gain = 1.0f;
    } else {
        filter1Gain = 1.0f;
        filter2Gain = 1.0f + balance;
    }
    keySync = int32_t(std::lrint(p[VOICE_KEY_SYNC]));

    const float oscillatorNote = float(note) + transpose;
    for (int i = 0; i < OSCILLATOR_COUNT; ++i) {
        Oscillator& oscillator = oscillators[i];
        const int first = VOICE_OSCILLATORS + OSCILLATOR_PARAM_COUNT * i;
        if (changed(first, OSCILLATOR_PARAM_COUNT)) {
            oscillator.note = oscillatorNote;
            oscillator.setParams(p + first);
        } else if (!sameBits(oscillator.note, oscillatorNote)) {
            // Only the pitch moved; note-on has already stepped for its own note.
            oscillator.note = oscillatorNote;
            oscillator.updateStep();
        }
    }
    for (int i = 0; i < 2; ++i) {
        const int first = VOICE_ENVELOPES + ENVELOPE_PARAM_COUNT * i;
        if (changed(first, ENVELOPE_PARAM_COUNT))
            envelopes[i].setParams(p + first);
    }
    for (int i = 0; i < 2; ++i) {
        const int first = VOICE_FILTERS + FILTER_PARAM_COUNT * i;
        if (changed(first, FILTER_PARAM_COUNT))
            filters[i].setParams(p + first);
    }
    for (int i = 0; i < 2; ++i) {
        const int first = VOICE_LFOS + LFO_PARAM_COUNT * i;
        if (changed(first, LFO_PARAM_COUNT))
            lfos[i].setParams(p + first);
    }
    if (changed(VOICE_DISTORTION, DISTORTION_PARAM_COUNT))
        distortion.setParams(p + VOICE_DISTORTION);

    std::memcpy(applied, p, sizeof applied);
    appliedValid = true;
    appliedRateScale = rateConstants.rateScale;
    appliedPitchScale = rateConstants.pitchScale;
}

void Voice::noteOn(int32_t n, int32_t v)
{
    note = n;
    for (Oscillator& oscillator : oscillators)
        oscillator.note = float(n) + transpose;
    velocity = float(v);
    gate = 1;
    const bool fullSync = keySync == 2;
    for (Envelope& envelope : envelopes)
        envelope.noteOn(fullSync);
    if (keySync != 0)
        for (Oscillator& oscillator : oscillators)
            oscillator.resetPhase();
    if (fullSync) {
        amplitude = 0.0f;
        for (int i = 0; i < OSCILLATOR_COUNT; ++i)
            oscillators[i].init(i);
        for (Filter& filter : filters)
            filter.reset();
        distortion.init();
    }
    for (Oscillator& oscillator : oscillators)
        oscillator.updateStep();
    for (Lfo& lfo : lfos)
        lfo.noteOn();
    dcBlocker.reset();
}

void Voice::tick()
{
    envelopes[0].tick(gate != 0);
    envelopes[1].tick(gate != 0);
    lfos[0].tick();
    lfos[1].tick();
    // A straight line to envelope 1's new level across the next frame.
    amplitudeStep = (envelopes[0].output * 0.0078125f - amplitude) * rateConstants.frameRecip;
}

void Voice::render(int count, const VoiceBuffers& b)
{
    float* s1 = b.work1;
    float* s2 = b.work2;
    for (int i = 0; i < count; ++i)
        s1[i] = 0.0f;
    for (Oscillator& oscillator : oscillators)
        oscillator.render(s1, count, b.auxBusA, b.auxBusB);
    for (int stage = 0; stage < 2; ++stage) {
        const FilterStage at = filterStage(filterRouting, stage);
        if (at.filter >= 0)
            filters[at.filter].process(s1, at.toWork2 ? s2 : s1, count);
    }
    if (filterRouting == ROUTING_PARALLEL)
        for (int i = 0; i < count; ++i)
            s1[i] = parallelMix(s1[i], s2[i], filter1Gain, filter2Gain);
    distortion.processMono(s1, s1, count);
    dcBlocker.processMono(s1, s1, count);
    mixInto(count, b);
}

void Voice::mixInto(int count, const VoiceBuffers& b)
{
    const float* s1 = b.work1;
    float* mix = b.channelBuffer;
    OutputRamp<float> ramp{amplitude, amplitudeStep, panLeft, panRight};
    for (int i = 0; i < count; ++i) {
        float left, right;
        ramp.apply(s1[i], left, right);
        mix[2 * i] = left + mix[2 * i];
        mix[2 * i + 1] = right + mix[2 * i + 1];
    }
    amplitude = ramp.amplitude;
}
