// The per-frame conversions: pow2 at the ends of the float range, and units that keep their
// last results, which after any sequence of parameter, note and rate changes must convert
// as a fresh unit does.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/Distortion.h"
#include "dsp/DspMath.h"
#include "dsp/Filter.h"
#include "dsp/RateConstants.h"
#include "synth/voice/Envelope.h"
#include "synth/voice/Lfo.h"
#include "synth/voice/Oscillator.h"

namespace {

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

TEST(Pow2, EndsOfTheFloatRange)
{
    struct Case {
        float x;
        uint32_t expected;
    };
    const Case cases[] = {
        {-1000.0f, 0x00000000u}, {-150.0f, 0x00000000u},  // 2^-150 rounds to even, to zero
        {-149.5f, 0x00000001u},  {-149.0f, 0x00000001u},  {-140.25f, 0x000001AFu},
        {-128.0f, 0x00200000u},  {-126.5f, 0x005A827Au},  {-126.0f, 0x00800000u},
        {127.25f, 0x7F1837F0u},  {127.75f, 0x7F5744FDu},  {128.0f, 0x7F800000u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bitsOf(pow2(c.x)), c.expected) << c.x;
}

TEST(Memo, AClearedRecordHoldsNothing)
{
    // The synthesizer clears its records with memset: an all-zero entry must not answer for
    // an argument of +0.
    Memo<pow2> memo;
    std::memset(static_cast<void*>(&memo), 0, sizeof memo);
    EXPECT_EQ(memo(0.0f), 1.0f);
    EXPECT_EQ(memo(-3.0f), 0.125f);
    EXPECT_EQ(memo(0.0f), 1.0f);
    EXPECT_EQ(bitsOf(memo(-0.0f)), bitsOf(1.0f));
}

// One change a unit sees in a frame: a sample rate and its parameter block.
template <int N>
struct Step {
    int32_t rate;
    float block[N];
};

// Applies the steps in order to one unit and, after each, compares it with a fresh unit that
// saw only that step; fields(unit, block) lists what the block determines.
template <class Unit, int N, class Start, class Fields>
void expectFreshAfterEachStep(const std::vector<Step<N>>& steps, Start start, Fields fields)
{
    Unit kept{};
    start(kept);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step<N>& s = steps[i];
        setSampleRate(s.rate);
        kept.setParams(s.block);
        Unit fresh{};
        start(fresh);
        fresh.setParams(s.block);
        EXPECT_EQ(fields(kept, s.block), fields(fresh, s.block)) << "step " << i;
    }
    setSampleRate(44100);
}

TEST(FrameConversions, VoiceUnitsConvertAsAFreshUnit)
{
    const std::vector<Step<OSCILLATOR_PARAM_COUNT>> oscillatorSteps = {
        {44100, {1, 0, 64, 64, 32, 100}}, {44100, {1, 0, 64, 64, 32, 100}},
        {44100, {4, 0, 64, 70, 32, 100}}, {44100, {4, 0, 40, 70, 32, 100}},
        {48000, {4, 0, 40, 70, 32, 100}}, {44100, {1, 0, 64, 64, 32, 100}},
    };
    expectFreshAfterEachStep<Oscillator>(
        oscillatorSteps, [](Oscillator& o) {
            o.init(0);
            o.note = 60.0f;
        },
        [](const Oscillator& o, const float* block) {
            // The noise band is worked out only for the mode that reads it.
            const bool noise = block[0] == float(OSC_NOISE);
            return std::vector<uint32_t>{o.phaseStep, noise ? bitsOf(o.noise.f) : 0u, o.colorThreshold,
                                         bitsOf(o.noise.r), bitsOf(o.pitchOffset)};
        });

    const std::vector<Step<ENVELOPE_PARAM_COUNT>> envelopeSteps = {
        {44100, {10, 60, 100, 64, 50, 127}}, {44100, {10, 60, 100, 64, 50, 127}},
        {44100, {10, 61, 100, 63, 50, 127}}, {44100, {0, 0, 0, 0, 0, 0}},
        {44100, {127, 127, 127, 127, 127, 127}}, {44100, {10, 60, 100, 64, 50, 127}},
    };
    expectFreshAfterEachStep<Envelope>(
        envelopeSteps, [](Envelope& e) { e.init(); },
        [](const Envelope& e, const float*) {
            return std::vector<uint32_t>{bitsOf(e.attackStep), bitsOf(e.decayFactor),
                                         bitsOf(e.sustainFactor), bitsOf(e.releaseFactor)};
        });

    const std::vector<Step<LFO_PARAM_COUNT>> lfoSteps = {
        {44100, {3, 1, 0, 70, 0, 2, 32}}, {44100, {3, 1, 0, 70, 0, 2, 32}},
        {44100, {3, 1, 0, 71, 0, 2, 32}}, {48000, {3, 1, 0, 71, 0, 2, 32}},
        {44100, {3, 1, 0, 70, 0, 2, 32}},
    };
    expectFreshAfterEachStep<Lfo>(
        lfoSteps, [](Lfo& l) { l.init(); },
        [](const Lfo& l, const float*) { return std::vector<uint32_t>{l.phaseStep}; });

    // The state-variable family sets its two coefficients, the ladder its three.
    const auto filterFields = [](const Filter& f, const float* block) {
        if (block[0] < float(FILTER_LADDER_LOW))
            return std::vector<uint32_t>{bitsOf(f.svfCoefs.f), bitsOf(f.svfCoefs.q)};
        return std::vector<uint32_t>{bitsOf(f.ladderCoefs.p), bitsOf(f.ladderCoefs.kp), bitsOf(f.ladderCoefs.k)};
    };
    const std::vector<Step<FILTER_PARAM_COUNT>> filterSteps = {
        {44100, {1, 80, 60}}, {44100, {1, 80, 60}}, {44100, {6, 80, 60}}, {48000, {6, 80, 60}},
        {48000, {1, 80, 60}}, {44100, {1, 81, 60}}, {44100, {1, 80, 60}},
    };
    expectFreshAfterEachStep<Filter>(filterSteps, [](Filter& f) { f.reset(); }, filterFields);

    const auto distortionFields = [](const Distortion& d, const float* block) {
        std::vector<uint32_t> fields{bitsOf(d.curve.inputGain)};
        switch (int32_t(block[0])) {
        case DIST_OVERDRIVE:
            fields.insert(fields.end(), {bitsOf(d.curve.outputGain), bitsOf(d.curve.offset)});
            break;
        case DIST_DECIMATE:
            fields.push_back(d.holdStep);
            break;
        default:
            fields.insert(fields.end(), {bitsOf(d.filters[0].svfCoefs.f), bitsOf(d.filters[0].svfCoefs.q)});
            break;
        }
        return fields;
    };
    const std::vector<Step<DISTORTION_PARAM_COUNT>> distortionSteps = {
        {44100, {1, 40, 100, 64}}, {44100, {1, 40, 100, 64}}, {44100, {4, 40, 90, 0}},
        {44100, {4, 41, 91, 0}},   {44100, {6, 41, 90, 30}},  {48000, {6, 41, 90, 30}},
        {44100, {1, 40, 100, 64}},
    };
    expectFreshAfterEachStep<Distortion>(distortionSteps, [](Distortion& d) { d.init(); },
                                         distortionFields);
}

TEST(FrameConversions, OscillatorFollowsANewNote)
{
    // At note-on the voice writes the note and calls updateStep without new parameters.
    const float block[OSCILLATOR_PARAM_COUNT] = {1, 0, 64, 66, 32, 100};
    Oscillator kept{};
    kept.init(0);
    kept.note = 60.0f;
    kept.setParams(block);
    for (float note : {72.0f, 60.0f, 61.5f, 72.0f}) {
        kept.note = note;
        kept.updateStep();
        Oscillator fresh{};
        fresh.init(0);
        fresh.note = note;
        fresh.setParams(block);
        EXPECT_EQ(kept.phaseStep, fresh.phaseStep) << note;
        EXPECT_EQ(bitsOf(kept.noise.f), bitsOf(fresh.noise.f)) << note;
    }
}

} // namespace
