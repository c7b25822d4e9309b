// LFO: rate and phase conversions, polarity, waveforms, key sync, envelope mode and the
// sample-and-hold draws with a fixed seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "dsp/DspMath.h"
#include "dsp/NoiseSeed.h"
#include "synth/voice/Lfo.h"

using namespace tallisk;

namespace {

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

// mode, key sync, envelope mode, rate, phase, polarity, amplify
struct Params {
    float mode, keySync, envelopeMode, rate, phase, polarity, amplify;
};

// The largest waveform value, 1 - 2^-23, at amplify 128.
constexpr float TOP_AT_128 = 128.0f - 0x1p-16f;

class LfoTest : public ::testing::Test {
protected:
    void TearDown() override { setSampleHoldSeed(std::nullopt); }

    static Lfo make(const Params& p)
    {
        Lfo lfo;
        lfo.init();
        set(lfo, p);
        return lfo;
    }

    static void set(Lfo& lfo, const Params& p)
    {
        const float block[LFO_PARAM_COUNT] = {p.mode,  p.keySync,  p.envelopeMode, p.rate,
                                              p.phase, p.polarity, p.amplify};
        lfo.setParams(block);
    }

    static std::vector<float> run(Lfo& lfo, int frames)
    {
        std::vector<float> out;
        for (int i = 0; i < frames; ++i) {
            lfo.tick();
            out.push_back(lfo.output);
        }
        return out;
    }
};

TEST_F(LfoTest, RateToPhaseStep)
{
    struct Case {
        float rate;
        uint32_t phaseStep;
    };
    // 2^30 * 2^(10 (v/128 - 1)). The power arrives as a float, so 2^27.5 and 2^29.921875
    // keep 24 significant bits: 189812528 rather than 189812531.25, 1017142720 rather than
    // 1017142735.6. At 32, 2^22.5 becomes 5931641.5 and rounds to even.
    const Case cases[] = {{0, 1048576},     {32, 5931642},      {64, 33554432},
                          {96, 189812528},  {127, 1017142720},  {128, 1073741824}};
    for (const Case& c : cases)
        EXPECT_EQ(make({0, 0, 0, c.rate, 0, 0, 128}).phaseStep, c.phaseStep) << "rate " << c.rate;
}

TEST_F(LfoTest, StartPhase)
{
    struct Case {
        float v;
        uint32_t startPhase;
    };
    const Case cases[] = {{0, 0u},           {1, 0x02000000u},  {32, 0x40000000u},
                          {64, 0x80000000u}, {127, 0xFE000000u}, {128, 0u}};
    for (const Case& c : cases)
        EXPECT_EQ(make({0, 0, 0, 64, c.v, 0, 128}).startPhase, c.startPhase) << "phase " << c.v;
}

TEST_F(LfoTest, IntegerParametersRoundToNearestEven)
{
    struct Case {
        float v;
        int32_t expected;
    };
    const Case cases[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {3.49f, 3}, {3.5f, 4}, {127.6f, 128}};
    for (const Case& c : cases) {
        const Lfo lfo = make({c.v, c.v, c.v, 64, 0, 0, 128});
        EXPECT_EQ(lfo.mode, c.expected) << c.v;
        EXPECT_EQ(lfo.keySync, c.expected) << c.v;
        EXPECT_EQ(lfo.envelopeMode, c.expected) << c.v;
    }
}

TEST_F(LfoTest, PolarityAndAmplify)
{
    struct Case {
        float polarity, amplify;
        float expectedAmplify, expectedOffset;
    };
    const Case cases[] = {
        {0, 127, 127, 0},       {1, 127, -127, 0},   {2, 127, 127, -63.5f}, {3, 127, 127, 0},
        {127, 100, 100, 0},     {0.5f, 50, 50, 0},   {1.5f, 50, 50, -25},   {2.5f, 50, 50, -25},
        {1.4f, 50, -50, 0},     {2, 0, 0, 0},        {2, 128, 128, -64},
    };
    for (const Case& c : cases) {
        const Lfo lfo = make({0, 0, 0, 64, 0, c.polarity, c.amplify});
        EXPECT_EQ(bitsOf(lfo.amplify), bitsOf(c.expectedAmplify))
            << c.polarity << ", " << c.amplify;
        EXPECT_EQ(lfo.offset, c.expectedOffset) << c.polarity << ", " << c.amplify;
    }
}

TEST_F(LfoTest, Waveforms)
{
    struct Case {
        float mode;
        uint32_t phase;
        float expected, tolerance;  // at amplify 128, positive
    };
    const Case cases[] = {
        {LFO_SAW, 0, 0, 0},
        {LFO_SAW, 0x80000000u, 64, 0},
        {LFO_SAW, 0xFFFFFFFFu, TOP_AT_128, 0},
        {LFO_SAW, 0x000001FFu, 0, 0},  // below the 23 bits that count
        {LFO_TRIANGLE, 0, 0, 0},
        {LFO_TRIANGLE, 0x40000000u, 64, 0},
        {LFO_TRIANGLE, 0x80000000u, TOP_AT_128, 0},
        {LFO_TRIANGLE, 0xC0000000u, 64.0f - 0x1p-16f, 0},
        {LFO_TRIANGLE, 0xFFFFFFFFu, 0, 0},
        {LFO_SQUARE, 0, 0, 0},
        {LFO_SQUARE, 0x7FFFFFFFu, 0, 0},
        {LFO_SQUARE, 0x80000000u, TOP_AT_128, 0},
        {LFO_SQUARE, 0xFFFFFFFFu, TOP_AT_128, 0},
        {LFO_SINE, 0, 64, 0},
        {LFO_SINE, 0x40000000u, 128, 1e-3f},
        {LFO_SINE, 0x80000000u, 64, 1e-3f},
        {LFO_SINE, 0xC0000000u, 0, 1e-3f},
        {5, 0xC0000000u, 96, 0},
        {6, 0xC0000000u, 96, 0},
        {7, 0xC0000000u, 96, 0},
        {8, 0xC0000000u, 96, 0},  // mode AND 7
        {9, 0x40000000u, 64, 0},
        {10, 0x40000000u, 0, 0},
    };
    for (const Case& c : cases) {
        Lfo lfo = make({c.mode, 0, 0, 64, 0, 0, 128});
        lfo.phase = c.phase;
        lfo.tick();
        if (c.tolerance == 0)
            EXPECT_EQ(bitsOf(lfo.output), bitsOf(c.expected)) << c.mode << ", " << c.phase;
        else
            EXPECT_NEAR(lfo.output, c.expected, c.tolerance) << c.mode << ", " << c.phase;
    }
}

TEST_F(LfoTest, SineStartsAtHalfRising)
{
    Lfo lfo = make({LFO_SINE, 1, 0, 96, 0, 0, 128});
    lfo.noteOn();
    const std::vector<float> out = run(lfo, 3);
    EXPECT_EQ(out[0], 64.0f);
    EXPECT_GT(out[1], out[0]);
    EXPECT_GT(out[2], out[1]);
}

TEST_F(LfoTest, KeySyncedSawRisesFromItsStartPhase)
{
    struct Case {
        float keySync, startPhase;
        uint32_t runningPhase;
        std::vector<float> outputs;
    };
    // Rate 64 steps 2^25 per frame: 1/128 of a cycle, exactly 1 at amplify 128.
    const Case cases[] = {
        {1, 0, 0x12345678u, {0, 1, 2, 3}},
        {1, 64, 0x12345678u, {64, 65, 66, 67}},
        {127, 32, 0x12345678u, {32, 33, 34, 35}},
        // Without key sync the note changes nothing: the phase runs on.
        {0, 64, 0x80000000u, {64, 65, 66, 67}},
        {0, 0, 0x02000000u, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        Lfo lfo = make({LFO_SAW, c.keySync, 0, 64, c.startPhase, 0, 128});
        lfo.phase = c.runningPhase;
        lfo.noteOn();
        const std::vector<float> out = run(lfo, int(c.outputs.size()));
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(bitsOf(out[i]), bitsOf(c.outputs[i])) << c.keySync << ", tick " << i + 1;
    }
}

TEST_F(LfoTest, PolarityRanges)
{
    struct Case {
        float polarity, amplify;
        float low, high;  // the square's two values
    };
    const Case cases[] = {
        {LFO_POSITIVE, 127, 0, 127.0f - 0x1p-16f},
        {LFO_NEGATIVE, 127, 0, -127.0f + 0x1p-16f},
        {LFO_BIPOLAR, 127, -63.5f, 63.5f - 0x1p-16f},
        {LFO_BIPOLAR, 128, -64, 64.0f - 0x1p-16f},
    };
    for (const Case& c : cases) {
        Lfo lfo = make({LFO_SQUARE, 1, 0, 64, 0, c.polarity, c.amplify});
        lfo.noteOn();
        const std::vector<float> out = run(lfo, 128);
        EXPECT_EQ(bitsOf(out[0]), bitsOf(c.low)) << c.polarity;
        EXPECT_EQ(bitsOf(out[64]), bitsOf(c.high)) << c.polarity;
        for (float x : out)
            EXPECT_TRUE(x == c.low || x == c.high) << c.polarity << ": " << x;
    }
}

TEST_F(LfoTest, EnvelopeModeRunsOneCycleAndHolds)
{
    struct Case {
        float mode;
        float held, tolerance;
    };
    const Case cases[] = {
        {LFO_SAW, TOP_AT_128, 0},
        {LFO_TRIANGLE, 0, 0},
        {LFO_SQUARE, TOP_AT_128, 0},
        {LFO_SINE, 64, 1e-4f},
    };
    for (const Case& c : cases) {
        Lfo lfo = make({c.mode, 1, 1, 127, 0, 0, 128});
        lfo.noteOn();
        // Four steps of 1017142720 stay below 2^32; the fifth wraps.
        for (int i = 1; i <= 4; ++i) {
            lfo.tick();
            EXPECT_EQ(lfo.phase, uint32_t(i) * 1017142720u) << "mode " << c.mode << ", tick " << i;
        }
        lfo.tick();
        EXPECT_EQ(lfo.phase, LFO_HOLD_PHASE) << "mode " << c.mode;
        for (int i = 0; i < 20; ++i) {
            lfo.tick();
            EXPECT_EQ(lfo.phase, LFO_HOLD_PHASE) << "mode " << c.mode;
            if (c.tolerance == 0)
                EXPECT_EQ(bitsOf(lfo.output), bitsOf(c.held)) << "mode " << c.mode;
            else
                EXPECT_NEAR(lfo.output, c.held, c.tolerance) << "mode " << c.mode;
        }
        // A key-synced note restarts the cycle.
        lfo.noteOn();
        EXPECT_EQ(lfo.phase, 0u) << "mode " << c.mode;
        lfo.tick();
        EXPECT_EQ(lfo.phase, 1017142720u) << "mode " << c.mode;
    }
}

TEST_F(LfoTest, WithoutEnvelopeModeThePhaseWraps)
{
    Lfo lfo = make({LFO_SAW, 1, 0, 127, 0, 0, 128});
    lfo.noteOn();
    run(lfo, 5);
    EXPECT_EQ(lfo.phase, uint32_t(5ull * 1017142720u));
}

TEST_F(LfoTest, SampleHoldDrawsAtKeySyncAndAtEachWrap)
{
    setSampleHoldSeed(1234);
    // Rate 64: the phase wraps every 128 frames.
    Lfo lfo = make({LFO_SAMPLE_HOLD, 1, 0, 64, 0, 0, 128});
    const uint32_t seed = lfo.randomValue;
    lfo.noteOn();
    const std::vector<float> out = run(lfo, 300);
    const uint32_t first = nextNoise(seed);
    const uint32_t second = nextNoise(first);
    const uint32_t third = nextNoise(second);
    for (int i = 0; i < 300; ++i) {
        const uint32_t held = i < 128 ? first : i < 256 ? second : third;
        EXPECT_EQ(bitsOf(out[i]), bitsOf(phaseToUnit(held) * 128.0f)) << "tick " << i + 1;
    }
    EXPECT_EQ(lfo.randomValue, third);
}

TEST_F(LfoTest, SampleHoldFreeRunningHoldsTheSeedUntilTheFirstWrap)
{
    setSampleHoldSeed(99);
    Lfo lfo = make({LFO_SAMPLE_HOLD, 0, 0, 127, 0, 0, 128});
    const uint32_t seed = lfo.randomValue;
    lfo.noteOn();  // no key sync: nothing restarts
    const std::vector<float> out = run(lfo, 6);
    // The phase wraps during the fifth step, so the sixth tick draws.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(bitsOf(out[i]), bitsOf(phaseToUnit(seed) * 128.0f)) << "tick " << i + 1;
    EXPECT_EQ(bitsOf(out[5]), bitsOf(phaseToUnit(nextNoise(seed)) * 128.0f));
}

TEST_F(LfoTest, SampleHoldInEnvelopeModeKeepsItsLastValue)
{
    setSampleHoldSeed(5);
    Lfo lfo = make({LFO_SAMPLE_HOLD, 1, 1, 127, 0, 0, 128});
    const uint32_t drawn = nextNoise(lfo.randomValue);
    lfo.noteOn();
    // The end of the cycle holds the phase instead of wrapping it, so nothing more is drawn.
    for (float x : run(lfo, 30))
        EXPECT_EQ(bitsOf(x), bitsOf(phaseToUnit(drawn) * 128.0f));
    EXPECT_EQ(lfo.randomValue, drawn);
    lfo.noteOn();
    lfo.tick();
    EXPECT_EQ(lfo.randomValue, nextNoise(drawn));
}

TEST_F(LfoTest, SetParamsLeavesSignalStateAlone)
{
    setSampleHoldSeed(17);
    Lfo lfo = make({LFO_SAMPLE_HOLD, 1, 0, 127, 32, 2, 100});
    lfo.noteOn();
    run(lfo, 7);
    const Lfo before = lfo;
    set(lfo, {LFO_SINE, 0, 1, 0, 96, 1, 3});
    EXPECT_EQ(lfo.phase, before.phase);
    EXPECT_EQ(lfo.lastPhase, before.lastPhase);
    EXPECT_EQ(lfo.randomValue, before.randomValue);
    EXPECT_EQ(bitsOf(lfo.output), bitsOf(before.output));
}

TEST_F(LfoTest, InitClearsThePhases)
{
    Lfo lfo = make({LFO_SAW, 1, 0, 127, 64, 0, 128});
    lfo.noteOn();
    run(lfo, 3);
    lfo.init();
    EXPECT_EQ(lfo.phase, 0u);
    EXPECT_EQ(lfo.lastPhase, 0u);
}

TEST_F(LfoTest, FixedSeedsAreReproducibleAndDistinct)
{
    struct Case {
        uint32_t setting;
    };
    const Case cases[] = {{0}, {1}, {42}, {0xFFFFFFFFu}};
    std::vector<uint32_t> all;
    for (const Case& c : cases) {
        std::vector<uint32_t> seeds[2];
        for (std::vector<uint32_t>& run : seeds) {
            setSampleHoldSeed(c.setting);
            for (int i = 0; i < 128; ++i) {  // two LFOs in each of 64 voices
                Lfo lfo;
                lfo.init();
                run.push_back(lfo.randomValue);
            }
        }
        EXPECT_EQ(seeds[0], seeds[1]) << c.setting;
        for (size_t i = 1; i < seeds[0].size(); ++i) {
            // Not one noise sequence seen at successive offsets.
            EXPECT_NE(seeds[0][i], nextNoise(seeds[0][i - 1])) << c.setting << ", init " << i;
        }
        all.insert(all.end(), seeds[0].begin(), seeds[0].end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST_F(LfoTest, WithoutTheSettingSeedsComeFromTheCycleCounter)
{
    setSampleHoldSeed(3);
    setSampleHoldSeed(std::nullopt);
    Lfo a, b;
    a.init();
    b.init();
    EXPECT_NE(a.randomValue, b.randomValue);
}

} // namespace
