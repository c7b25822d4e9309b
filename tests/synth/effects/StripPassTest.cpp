// The strip's fused passes: a DC blocker run inside the compressor's pass, the whole strip
// of blockers, compressor and bass boost in one, two blockers inside the chorus's, and the
// blockers of several strips side by side, give the samples and states of the separate
// passes; and the effects' kept
// conversions match a fresh unit after any sequence of parameter and rate changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/DcBlocker.h"
#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"
#include "synth/effects/BassBoost.h"
#include "synth/effects/Compressor.h"
#include "synth/effects/CompressorPass.h"
#include "synth/effects/ModDelay.h"

namespace {

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

constexpr int FRAME = 128;
constexpr int FRAMES = 40;

// Noise with an offset, loud and soft stretches and different sides, so that the blockers,
// the detectors and the gains all move.
std::vector<float> testSignal()
{
    std::vector<float> x(2 * size_t(FRAME * FRAMES));
    uint32_t seed = 777;
    for (size_t i = 0; i < x.size(); ++i) {
        seed = nextNoise(seed);
        const float loud = (i / 1500) % 2 == 0 ? 1.0f : 0.1f;
        x[i] = (float(int32_t(seed)) * 0x1p-31f + 0.25f) * loud * (i % 2 == 0 ? 1.0f : 0.6f);
    }
    return x;
}

void expectSameBits(const std::vector<float>& a, const std::vector<float>& b, const char* what)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(bitsOf(a[i]), bitsOf(b[i])) << what << " sample " << i;
}

void expectSameState(const DcBlocker& a, const DcBlocker& b)
{
    EXPECT_EQ(bitsOf(a.left.in), bitsOf(b.left.in));
    EXPECT_EQ(bitsOf(a.left.out), bitsOf(b.left.out));
    EXPECT_EQ(bitsOf(a.right.in), bitsOf(b.right.in));
    EXPECT_EQ(bitsOf(a.right.out), bitsOf(b.right.out));
}

TEST(StripPass, CompressorWithItsInputBlockerInOnePass)
{
    setSampleRate(44100);
    struct Case {
        const char* name;
        float detection, stereo;
    };
    const Case cases[] = {{"peak linked", 1, 0}, {"rms linked", 2, 0}, {"peak stereo", 1, 1},
                          {"rms stereo", 2, 1},  {"off", 1, 2}};
    for (const Case& c : cases) {
        // Look-ahead 10, threshold 40, ratio 0.75, short attack, slower release, gain +3 dB.
        const float block[COMPRESSOR_PARAM_COUNT] = {c.detection, c.stereo, 1, 10, 40, 96, 20, 40, 68};
        auto separate = std::make_unique<Compressor>();
        auto fused = std::make_unique<Compressor>();
        separate->init();
        fused->init();
        separate->setParams(block);
        fused->setParams(block);
        DcBlocker separateBlocker, fusedBlocker;
        std::vector<float> a = testSignal(), b = a;
        for (int f = 0; f < FRAMES; ++f) {
            float* pa = a.data() + 2 * FRAME * f;
            float* pb = b.data() + 2 * FRAME * f;
            separateBlocker.processStereo(pa, pa, FRAME);
            separate->process(pa, FRAME);
            fused->process(pb, FRAME, fusedBlocker);
        }
        expectSameBits(a, b, c.name);
        expectSameState(separateBlocker, fusedBlocker);
        EXPECT_EQ(bitsOf(separate->gainLeft), bitsOf(fused->gainLeft)) << c.name;
        EXPECT_EQ(bitsOf(separate->gainRight), bitsOf(fused->gainRight)) << c.name;
        EXPECT_EQ(separate->lookAheadPos, fused->lookAheadPos) << c.name;
    }
}

TEST(StripPass, BlockersCompressorAndBassBoostInOnePass)
{
    setSampleRate(44100);
    struct Case {
        const char* name;
        float detection, stereo, boost;
    };
    const Case cases[] = {{"peak linked", 1, 0, 0},   {"rms linked, boosted", 2, 0, 90},
                          {"peak stereo, boosted", 1, 1, 40}, {"rms stereo", 2, 1, 0},
                          {"off, boosted", 1, 2, 128},  {"off", 1, 2, 0}};
    for (const Case& c : cases) {
        const float block[COMPRESSOR_PARAM_COUNT] = {c.detection, c.stereo, 0, 20, 30, 110, 10, 50, 60};
        const float boostBlock[BASS_BOOST_PARAM_COUNT] = {c.boost};
        auto separate = std::make_unique<Compressor>();
        auto fused = std::make_unique<Compressor>();
        BassBoost separateBoost, fusedBoost;
        for (Compressor* unit : {separate.get(), fused.get()}) {
            unit->init();
            unit->setParams(block);
        }
        for (BassBoost* unit : {&separateBoost, &fusedBoost}) {
            unit->init();
            unit->setParams(boostBlock);
        }
        DcBlocker separateIn, separateOut, fusedIn, fusedOut;
        std::vector<float> a = testSignal(), b = a;
        for (int f = 0; f < FRAMES; ++f) {
            float* pa = a.data() + 2 * FRAME * f;
            float* pb = b.data() + 2 * FRAME * f;
            separateIn.processStereo(pa, pa, FRAME);
            separate->process(pa, FRAME);
            separateBoost.process(pa, FRAME);
            separateOut.processStereo(pa, pa, FRAME);
            DcBlocker::Stage in(fusedIn);
            if (c.boost != 0) {
                const Then<BassBoost::Stage, DcBlocker::Stage> after{BassBoost::Stage(fusedBoost),
                                                                     DcBlocker::Stage(fusedOut)};
                compressInPass(*fused, pb, FRAME, in, after);
            } else {
                compressInPass(*fused, pb, FRAME, in, DcBlocker::Stage(fusedOut));
            }
        }
        expectSameBits(a, b, c.name);
        expectSameState(separateIn, fusedIn);
        expectSameState(separateOut, fusedOut);
        for (int s = 0; s < 2; ++s) {
            EXPECT_EQ(bitsOf(separateBoost.x1[s]), bitsOf(fusedBoost.x1[s])) << c.name;
            EXPECT_EQ(bitsOf(separateBoost.x2[s]), bitsOf(fusedBoost.x2[s])) << c.name;
            EXPECT_EQ(bitsOf(separateBoost.y1[s]), bitsOf(fusedBoost.y1[s])) << c.name;
            EXPECT_EQ(bitsOf(separateBoost.y2[s]), bitsOf(fusedBoost.y2[s])) << c.name;
        }
        EXPECT_EQ(bitsOf(separate->gainLeft), bitsOf(fused->gainLeft)) << c.name;
        EXPECT_EQ(bitsOf(separate->gainRight), bitsOf(fused->gainRight)) << c.name;
        EXPECT_EQ(bitsOf(separate->peakLeft), bitsOf(fused->peakLeft)) << c.name;
        EXPECT_EQ(bitsOf(separate->rmsSumRight), bitsOf(fused->rmsSumRight)) << c.name;
    }
}

// A chorus unit with its own two lines.
struct Chorus {
    Chorus() : lines(2 * size_t(CHORUS_LINE_LENGTH))
    {
        delay.attach(lines.data(), lines.data() + CHORUS_LINE_LENGTH, CHORUS_LINE_LENGTH - 1);
        delay.reset();
    }
    std::vector<float> lines;
    ModDelay delay;
};

TEST(StripPass, ChorusAfterTwoBlockersInOnePass)
{
    setSampleRate(44100);
    struct Case {
        const char* name;
        float amount;
    };
    // Amount 64 gives a wet gain of exactly 0: the unit is bypassed and only the blockers run.
    const Case cases[] = {{"chorus", 90}, {"flanger", 30}, {"bypassed", 64}};
    for (const Case& c : cases) {
        const float block[MOD_DELAY_PARAM_COUNT] = {c.amount, 80, 20, 30, 60, 50, 96};
        Chorus separate, fused;
        separate.delay.setParams(block);
        fused.delay.setParams(block);
        DcBlocker separateFirst, separateSecond, fusedFirst, fusedSecond;
        std::vector<float> a = testSignal(), b = a;
        for (int f = 0; f < FRAMES; ++f) {
            float* pa = a.data() + 2 * FRAME * f;
            float* pb = b.data() + 2 * FRAME * f;
            DcBlocker::processStereoChain(separateFirst, separateSecond, pa, FRAME);
            separate.delay.processInsert(pa, FRAME);
            fused.delay.processInsert(pb, FRAME, fusedFirst, fusedSecond);
        }
        expectSameBits(a, b, c.name);
        expectSameBits(separate.lines, fused.lines, c.name);
        expectSameState(separateFirst, fusedFirst);
        expectSameState(separateSecond, fusedSecond);
        EXPECT_EQ(separate.delay.writePos, fused.delay.writePos) << c.name;
        EXPECT_EQ(separate.delay.lfoPhase, fused.delay.lfoPhase) << c.name;
    }
}

TEST(StripPass, BlockersOfSeveralBuffersSideBySide)
{
    setSampleRate(44100);
    // Odd counts leave a lane pair to a stand-in; more than eight run in groups.
    for (int count : {1, 2, 3, 7, 8, 9, 16}) {
        std::vector<std::vector<float>> separate(count), together(count);
        std::vector<DcBlocker> separateFirst(count), separateSecond(count), first(count), second(count);
        DcBlocker* firstOf[16];
        DcBlocker* secondOf[16];
        for (int k = 0; k < count; ++k) {
            separate[k] = testSignal();
            // Each buffer its own signal, so that a lane mixed up with its neighbour shows.
            std::rotate(separate[k].begin(), separate[k].begin() + 2 * 37 * k, separate[k].end());
            together[k] = separate[k];
            firstOf[k] = &first[k];
            secondOf[k] = &second[k];
        }
        for (int f = 0; f < FRAMES; ++f) {
            float* buffers[16];
            for (int k = 0; k < count; ++k) {
                DcBlocker::processStereoChain(separateFirst[k], separateSecond[k],
                                              separate[k].data() + 2 * FRAME * f, FRAME);
                buffers[k] = together[k].data() + 2 * FRAME * f;
            }
            DcBlocker::processStereoChains(firstOf, secondOf, buffers, count, FRAME);
        }
        for (int k = 0; k < count; ++k) {
            SCOPED_TRACE(testing::Message() << count << " buffers, buffer " << k);
            expectSameBits(separate[k], together[k], "side by side");
            expectSameState(separateFirst[k], first[k]);
            expectSameState(separateSecond[k], second[k]);
        }
    }
}

// Applies the blocks in order at their rates to one unit and, after each, compares what the
// block determines with a fresh unit that saw only that block.
template <int N>
struct Step {
    int32_t rate;
    float block[N];
};

template <int N, class Make, class Fields>
void expectFreshAfterEachStep(const std::vector<Step<N>>& steps, Make make, Fields fields)
{
    auto kept = make();
    for (size_t i = 0; i < steps.size(); ++i) {
        setSampleRate(steps[i].rate);
        kept->setParams(steps[i].block);
        auto fresh = make();
        fresh->setParams(steps[i].block);
        EXPECT_EQ(fields(*kept), fields(*fresh)) << "step " << i;
    }
    setSampleRate(44100);
}

TEST(FrameConversions, EffectsConvertAsAFreshUnit)
{
    // Auto gain off makes the output gain follow the threshold; turning it on must not keep
    // the old product.
    const std::vector<Step<COMPRESSOR_PARAM_COUNT>> compressorSteps = {
        {44100, {1, 1, 1, 0, 40, 64, 10, 20, 64}}, {44100, {1, 1, 1, 0, 40, 64, 10, 20, 64}},
        {44100, {1, 1, 0, 0, 40, 64, 10, 20, 64}}, {44100, {1, 1, 0, 0, 41, 64, 10, 20, 70}},
        {44100, {1, 1, 1, 0, 41, 64, 11, 21, 70}}, {44100, {1, 1, 1, 0, 40, 64, 10, 20, 64}},
    };
    expectFreshAfterEachStep(
        compressorSteps,
        [] {
            auto c = std::make_unique<Compressor>();
            c->init();
            return c;
        },
        [](const Compressor& c) {
            return std::vector<uint32_t>{bitsOf(c.invThreshold), bitsOf(c.outputGain),
                                         bitsOf(c.attack), bitsOf(c.release)};
        });

    const std::vector<Step<MOD_DELAY_PARAM_COUNT>> delaySteps = {
        {44100, {90, 80, 20, 30, 60, 50, 96}}, {44100, {90, 80, 20, 30, 60, 50, 96}},
        {48000, {90, 80, 20, 30, 60, 50, 96}}, {48000, {90, 80, 20, 30, 61, 50, 96}},
        {44100, {90, 80, 20, 30, 60, 50, 96}},
    };
    expectFreshAfterEachStep(
        delaySteps,
        [] {
            struct Unit : Chorus {
                void setParams(const float* block) { delay.setParams(block); }
            };
            return std::make_unique<Unit>();
        },
        [](const Chorus& c) { return std::vector<uint32_t>{c.delay.lfoStep}; });

    const std::vector<Step<BASS_BOOST_PARAM_COUNT>> bassSteps = {
        {44100, {40}}, {44100, {40}}, {48000, {40}}, {48000, {41}}, {44100, {40}},
    };
    expectFreshAfterEachStep(
        bassSteps,
        [] {
            auto b = std::make_unique<BassBoost>();
            b->init();
            return b;
        },
        [](const BassBoost& b) {
            return std::vector<uint32_t>{bitsOf(b.b0), bitsOf(b.b1), bitsOf(b.b2), bitsOf(b.a1),
                                         bitsOf(b.a2)};
        });
}

} // namespace
