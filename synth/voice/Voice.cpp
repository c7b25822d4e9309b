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
        ramp.panLeft = std::sqrt(1.0f - pan);
        ramp.panRight = std::sqrt(pan);
    }
    transpose = p[VOICE_TRANSPOSE] - 64.0f;
    filterRouting = int32_t(std::lrint(p[VOICE_ROUTING]));
    const float shift = (p[VOICE_BALANCE] - 64.0f) * 0.015625f;
    if (std::lrint(p[VOICE_BALANCE] - 64.0f) >= 0) {
        balance = {1.0f - shift, 1.0f};
    } else {
        balance = {1.0f, 1.0f + shift};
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
        ramp.amplitude = 0.0f;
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
    ramp.step = (envelopes[0].output * 0.0078125f - ramp.amplitude) * rateConstants.frameRecip;
}

namespace {

// One voice's stages, on the shared buffers.
struct VoicePath {
    Voice& v;
    const VoiceBuffers& b;
    int count;

    void oscillators()
    {
        for (int i = 0; i < count; ++i)
            b.work1[i] = 0.0f;
        for (Oscillator& oscillator : v.oscillators)
            oscillator.render(b.work1, count, b.auxBusA, b.auxBusB);
    }
    void filters(int stage)
    {
        const FilterStage at = filterStage(v.filterRouting, stage);
        if (at.filter >= 0)
            v.filters[at.filter].process(b.work1, at.toWork2 ? b.work2 : b.work1, count);
    }
    void parallelMix()
    {
        const FilterBalance<float> g = v.balance;
        if (v.filterRouting == ROUTING_PARALLEL)
            for (int i = 0; i < count; ++i)
                b.work1[i] = g.mix(b.work1[i], b.work2[i]);
    }
    void distortion() { v.distortion.processMono(b.work1, b.work1, count); }
    void output()
    {
        const float r = rateConstants.dcCoefficient;
        const float* s1 = b.work1;
        float* mix = b.channelBuffer;
        DcBlocker::State<float> dc = v.dcBlocker.left;
        OutputRamp<float> ramp = v.ramp;
        for (int i = 0; i < count; ++i) {
            float left, right;
            ramp.apply(DcBlocker::step(s1[i], dc, r), left, right);
            mix[2 * i] = left + mix[2 * i];
            mix[2 * i + 1] = right + mix[2 * i + 1];
        }
        v.dcBlocker.left = dc;
        v.ramp.amplitude = ramp.amplitude;
    }
};

} // namespace

void Voice::render(int count, const VoiceBuffers& b)
{
    VoicePath path{*this, b, count};
    runVoiceChain(path);
}
