// The reverb's conversions, its silent and settling cases, its structure and its underflow reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"
#include "synth/effects/Reverb.h"

using namespace tallisk;

namespace {

constexpr int FRAME = 128;
constexpr int SECOND = int(DEFAULT_SAMPLE_RATE);

const float COMB_BASE[REVERB_COMBS] = {
    std::bit_cast<float>(0x3F7764FBu), std::bit_cast<float>(0x3F754BB4u),
    std::bit_cast<float>(0x3F742B2Fu), std::bit_cast<float>(0x3F73705Bu)};
const float ALLPASS_BASE[REVERB_ALLPASSES] = {std::bit_cast<float>(0x3F7E87D4u),
                                              std::bit_cast<float>(0x3F7F7FDCu)};

struct Settings {
    float time, highCut, lowCut, volume;
};

std::unique_ptr<Reverb> makeReverb(const Settings& s)
{
    auto reverb = std::make_unique<Reverb>();
    reverb->init();
    const float block[REVERB_PARAM_COUNT] = {s.time, s.highCut, s.lowCut, s.volume};
    reverb->setParams(block);
    return reverb;
}

std::vector<float> noise(int count, float amplitude, uint32_t seed)
{
    std::vector<float> samples(static_cast<size_t>(count));
    for (float& x : samples) {
        seed = nextNoise(seed);
        x = float(int32_t(seed)) * 0x1p-31f * amplitude;
    }
    return samples;
}

// Adds the reverb of bus onto out (interleaved, two floats per bus sample), in pieces of
// the given sizes, cycled.
void run(Reverb& reverb, const std::vector<float>& bus, std::vector<float>& out,
         const std::vector<int>& pieces = {FRAME})
{
    const int total = int(bus.size());
    size_t piece = 0;
    for (int i = 0; i < total;) {
        const int n = std::min(pieces[piece++ % pieces.size()], total - i);
        reverb.process(bus.data() + i, out.data() + 2 * i, n);
        i += n;
    }
}

std::vector<float> run(Reverb& reverb, const std::vector<float>& bus)
{
    std::vector<float> out(2 * bus.size(), 0.0f);
    run(reverb, bus, out);
    return out;
}

std::vector<uint32_t> bitsOf(const std::vector<float>& values)
{
    std::vector<uint32_t> bits;
    for (float v : values)
        bits.push_back(std::bit_cast<uint32_t>(v));
    return bits;
}

// Everything reset clears, as raw bits.
std::vector<uint32_t> signalState(const Reverb& r)
{
    std::vector<uint32_t> bits;
    for (int32_t p : r.positions)
        bits.push_back(uint32_t(p));
    for (float v : r.combState)
        bits.push_back(std::bit_cast<uint32_t>(v));
    for (float v : r.lowCutState)
        bits.push_back(std::bit_cast<uint32_t>(v));
    for (float v : r.lines)
        bits.push_back(std::bit_cast<uint32_t>(v));
    return bits;
}

bool signalStateIsZero(const Reverb& r)
{
    for (uint32_t b : signalState(r))
        if (b != 0)
            return false;
    return true;
}

std::vector<uint32_t> coefficients(const Reverb& r)
{
    std::vector<float> values(std::begin(r.combGain), std::end(r.combGain));
    values.insert(values.end(), std::begin(r.allpassGain), std::end(r.allpassGain));
    values.push_back(r.inputGain);
    values.push_back(r.damping);
    values.push_back(r.lowCut);
    return bitsOf(values);
}

class ReverbTest : public ::testing::Test {
protected:
    void SetUp() override { setSampleRate(44100); }
    void TearDown() override { setSampleRate(44100); }
};

TEST_F(ReverbTest, TimeSetsCombAndAllpassGains)
{
    // Relative tolerance: the reference figures are given to four digits, two for time 0.
    struct Case {
        float time;
        float comb[REVERB_COMBS];
        float allpass[REVERB_ALLPASSES];
        float tolerance;
    };
    const Case cases[] = {
        {63, {COMB_BASE[0], COMB_BASE[1], COMB_BASE[2], COMB_BASE[3]},
         {ALLPASS_BASE[0], ALLPASS_BASE[1]}, 0.0f},
        {127, {0.9915f, 0.9894f, 0.9882f, 0.9875f}, {0.9986f, 0.9995f}, 6e-5f},
        {36, {0.9028f, 0.8800f, 0.8680f, 0.8603f}, {0.9829f, 0.9942f}, 6e-5f},
        // 4096 times the logarithm lies far below the smallest float: exact zeros.
        {0, {0.0f, 0.0f, 0.0f, 0.0f}, {5.8e-11f, 0.00033f}, 1e-2f},
    };
    for (const Case& c : cases) {
        auto reverb = makeReverb({c.time, 64, 64, 64});
        for (int i = 0; i < REVERB_COMBS; ++i)
            EXPECT_NEAR(reverb->combGain[i], c.comb[i], c.tolerance * c.comb[i])
                << "time " << c.time << " comb " << i + 1;
        for (int j = 0; j < REVERB_ALLPASSES; ++j)
            EXPECT_NEAR(reverb->allpassGain[j], c.allpass[j], c.tolerance * c.allpass[j])
                << "time " << c.time << " all-pass " << j + 1;
    }
}

TEST_F(ReverbTest, ConversionsScaleWithTheSampleRate)
{
    struct Case {
        int32_t rate;
        Settings settings;
        double exponent;  // of the base gains
        float damping, lowCut, inputGain;
    };
    const float rs48 = 0.918749988079071f;  // rateScale at 48000 Hz
    const Case cases[] = {
        {44100, {127, 127, 127, 127}, 0.25, 0.9921875f, float(260144641.0 / 268435456.0),
         0.9921875f},
        {44100, {63, 0, 0, 0}, 1.0, 0.0f, 0.0f, 0.0f},
        // The volume is not scaled; the delay lengths are not either.
        {48000, {63, 64, 64, 64}, double(rs48), 0.5f * rs48, 0.0625f * rs48, 0.5f},
    };
    for (const Case& c : cases) {
        setSampleRate(c.rate);
        auto reverb = makeReverb(c.settings);
        EXPECT_EQ(reverb->damping, c.damping) << c.rate;
        EXPECT_EQ(reverb->lowCut, c.lowCut) << c.rate;
        EXPECT_EQ(reverb->inputGain, c.inputGain) << c.rate;
        for (int i = 0; i < REVERB_COMBS; ++i) {
            const double want = std::pow(double(COMB_BASE[i]), c.exponent);
            EXPECT_NEAR(reverb->combGain[i], want, 1e-6 * want) << c.rate << " comb " << i + 1;
        }
        for (int j = 0; j < REVERB_ALLPASSES; ++j) {
            const double want = std::pow(double(ALLPASS_BASE[j]), c.exponent);
            EXPECT_NEAR(reverb->allpassGain[j], want, 1e-6 * want) << c.rate << " all-pass " << j + 1;
        }
    }
}

// Below 44100 Hz a high damping setting would scale past 1.0; inside the combs' feedback that
// lifts the top of the band until the loop diverges (the whole mix became NaN at 22050 Hz).
TEST_F(ReverbTest, DampingStaysStableAtLowRates)
{
    for (int32_t rate : {22050, 11025}) {
        setSampleRate(rate);
        auto reverb = makeReverb({127, 127, 0, 127});
        EXPECT_EQ(reverb->damping, 1.0f) << rate;
        const std::vector<float> bus = noise(rate, 0.5f, 7);
        std::vector<float> out(2 * bus.size(), 0.0f);
        run(*reverb, bus, out);
        float peak = 0.0f;
        for (float y : out)
            peak = std::isfinite(y) ? std::max(peak, std::fabs(y)) : INFINITY;
        EXPECT_LT(peak, 64.0f) << rate;
    }
}

TEST_F(ReverbTest, SilentCasesAddExactlyNothing)
{
    struct Case {
        const char* name;
        bool configured;
        Settings settings;
    };
    const Case cases[] = {
        {"after init, before setParams", false, {}},
        {"high cut 0", true, {63, 0, 32, 127}},
        // Combs 1 and 3 cancel combs 2 and 4 exactly when their gains are 0.
        {"time 0", true, {0, 64, 0, 127}},
        {"time 0, high cut 127, low cut 32", true, {0, 127, 32, 127}},
    };
    const std::vector<float> bus = noise(SECOND / 2, 1.0f, 11);
    const std::vector<float> mix = noise(SECOND, 0.5f, 12);
    for (const Case& c : cases) {
        std::unique_ptr<Reverb> reverb;
        if (c.configured) {
            reverb = makeReverb(c.settings);
        } else {
            reverb = std::make_unique<Reverb>();
            reverb->init();
        }
        std::vector<float> out = mix;
        run(*reverb, bus, out);
        EXPECT_EQ(bitsOf(out), bitsOf(mix)) << c.name;
    }
}

TEST_F(ReverbTest, VolumeZeroSettlesToTheBiasThroughTheCombs)
{
    // Only the bias enters; each comb settles at +-bias / (1 - gain), the all-passes pass DC.
    // The low cut takes it away down to the point where its step (y - h) * lowCut falls
    // below half a unit in the last place of h (2^-41 here), leaving 2^-41 / lowCut.
    struct Case {
        float lowCut;
        float settled;
    };
    const Case cases[] = {
        {0, std::bit_cast<float>(0x37177D80u)},  // 9.02952161e-06
        {8, 0x1p-25f},                           // lowCut 2^-16
        {64, 0x1p-37f},                          // lowCut 2^-4
        {127, 0.0f},
    };
    const std::vector<float> bus(10 * SECOND, 0.0f);
    for (const Case& c : cases) {
        auto reverb = makeReverb({36, 64, c.lowCut, 0});
        const std::vector<float> out = run(*reverb, bus);
        for (size_t i = out.size() - 2 * FRAME; i < out.size(); ++i)
            ASSERT_EQ(out[i], c.settled) << "low cut " << c.lowCut << " at " << i;
        if (c.lowCut == 0) {
            double expected = 0;
            for (int i = 0; i < REVERB_COMBS; ++i)
                expected += (i % 2 == 0 ? 1.0 : -1.0) / (1.0 - double(reverb->combGain[i]));
            expected *= double(DENORMAL_BIAS);
            EXPECT_NEAR(c.settled, expected, 1e-5 * expected);
            // With a zero coefficient the low cut state never moves and y passes unchanged.
            EXPECT_EQ(reverb->lowCutState[0], 0.0f);
            EXPECT_EQ(reverb->lowCutState[1], 0.0f);
        }
    }
}

TEST_F(ReverbTest, TimeSetsTheLengthOfTheTail)
{
    // Level in the sixth second after a half-second burst, relative to the first second.
    struct Case {
        float time;
        double minRatio, maxRatio;
    };
    const Case cases[] = {
        {127, 0.1, 1.0},   // about 3.3 dB per second
        {63, 0.0, 0.01},   // about 11 dB per second
    };
    std::vector<float> bus = noise(SECOND / 2, 1.0f, 3);
    bus.resize(7 * SECOND, 0.0f);
    for (const Case& c : cases) {
        auto reverb = makeReverb({c.time, 64, 0, 127});
        const std::vector<float> out = run(*reverb, bus);
        auto energy = [&](int second) {
            double sum = 0;
            for (size_t i = size_t(2 * second * SECOND); i < size_t(2 * (second + 1) * SECOND); ++i)
                sum += double(out[i]) * double(out[i]);
            return sum;
        };
        const double ratio = std::sqrt(energy(6) / energy(1));
        EXPECT_GE(ratio, c.minRatio) << "time " << c.time;
        EXPECT_LE(ratio, c.maxRatio) << "time " << c.time;
    }
}

TEST_F(ReverbTest, CombsTwoAndFourTakeTheInputInverted)
{
    auto reverb = makeReverb({63, 64, 32, 127});
    const float bus = 0.5f;
    float out[2] = {};
    reverb->process(&bus, out, 1);
    const float signs[2 * REVERB_COMBS] = {1, -1, 1, -1, 1, -1, 1, -1};
    ASSERT_GT(reverb->combState[0], 0.0f);
    for (int i = 0; i < 2 * REVERB_COMBS; ++i)
        EXPECT_EQ(reverb->combState[i], signs[i] * reverb->combState[0]) << "comb state " << i;
}

TEST_F(ReverbTest, FirstEchoComesFromTheShortestCombOfEachSide)
{
    // Until a comb line comes round, the inverted combs cancel the others exactly.
    struct Case {
        int side;
        int firstSound;  // comb 1 of the side
    };
    const Case cases[] = {{0, REVERB_LENGTHS[0]}, {1, REVERB_LENGTHS[REVERB_LINES_PER_SIDE]}};
    auto reverb = makeReverb({63, 64, 32, 127});
    const std::vector<float> out = run(*reverb, noise(2000, 1.0f, 5));
    for (const Case& c : cases) {
        for (int i = 0; i < c.firstSound; ++i)
            ASSERT_EQ(out[size_t(2 * i + c.side)], 0.0f) << "side " << c.side << " sample " << i;
        EXPECT_NE(out[size_t(2 * c.firstSound + c.side)], 0.0f) << "side " << c.side;
    }
}

TEST_F(ReverbTest, BlockSizeDoesNotMatterAndOutputIsAdded)
{
    const Settings settings = {100, 90, 20, 127};
    const int total = 12345;
    const std::vector<float> bus = noise(total, 1.0f, 21);

    auto framed = makeReverb(settings);
    const std::vector<float> reference = run(*framed, bus);

    auto pieces = makeReverb(settings);
    const std::vector<float> mix = noise(2 * total, 0.25f, 22);
    std::vector<float> out = mix;
    run(*pieces, bus, out, {1, 37, 100, 280, 128, 7});
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], mix[i] + reference[i]) << i;

    // Each line wraps at its own length, independently of the block boundaries.
    for (int k = 0; k < REVERB_LINE_COUNT; ++k)
        EXPECT_EQ(pieces->positions[k], total % REVERB_LENGTHS[k]) << "line " << k;
    EXPECT_EQ(signalState(*pieces), signalState(*framed));
}

TEST_F(ReverbTest, ParametersAndResetKeepTheirOwnFields)
{
    auto reverb = makeReverb({80, 70, 20, 100});
    run(*reverb, noise(SECOND / 4, 1.0f, 31));
    const std::vector<uint32_t> tail = signalState(*reverb);
    ASSERT_FALSE(signalStateIsZero(*reverb));

    const float other[REVERB_PARAM_COUNT] = {20, 120, 60, 10};
    reverb->setParams(other);
    EXPECT_EQ(signalState(*reverb), tail) << "a parameter change keeps the tail";
    const std::vector<uint32_t> changed = coefficients(*reverb);

    reverb->reset();
    EXPECT_TRUE(signalStateIsZero(*reverb));
    EXPECT_EQ(coefficients(*reverb), changed) << "reset keeps the coefficients";

    run(*reverb, noise(SECOND / 4, 1.0f, 32));
    reverb->init();
    EXPECT_TRUE(signalStateIsZero(*reverb));
    EXPECT_EQ(coefficients(*reverb), std::vector<uint32_t>(9, 0u)) << "init clears them";
}

TEST_F(ReverbTest, UnderflowInABlockDropsTheTailAfterIt)
{
    // Just above the smallest normal float: half of it is subnormal and inexact.
    const float tiny = std::bit_cast<float>(0x00800001u);
    {
        volatile float a = tiny, b = 0.5f;
        std::feclearexcept(FE_ALL_EXCEPT);
        volatile float product = a * b;
        (void)product;
        ASSERT_TRUE(std::fetestexcept(FE_UNDERFLOW)) << "the premise of this test";
    }

    struct Case {
        const char* name;
        bool tinySample;
        bool flagRaisedBefore;
        bool dropsTail;
    };
    const Case cases[] = {
        {"a bus sample whose scaled value underflows", true, false, true},
        {"a flag raised before the block", false, true, false},
    };
    const Settings settings = {127, 64, 8, 64};
    const std::vector<float> burst = noise(SECOND / 2, 1.0f, 41);
    for (const Case& c : cases) {
        auto tested = makeReverb(settings);
        auto reference = makeReverb(settings);
        run(*tested, burst);
        run(*reference, burst);

        // The tiny sample only vanishes in the bias: both see the same x.
        std::vector<float> bus(FRAME, 0.0f);
        const std::vector<float> quiet = bus;
        if (c.tinySample)
            bus[5] = tiny;
        std::vector<float> out(2 * FRAME, 0.0f), referenceOut(2 * FRAME, 0.0f);
        if (c.flagRaisedBefore)
            std::feraiseexcept(FE_UNDERFLOW);
        tested->process(bus.data(), out.data(), FRAME);
        reference->process(quiet.data(), referenceOut.data(), FRAME);

        EXPECT_EQ(bitsOf(out), bitsOf(referenceOut)) << c.name << ": the block stays as computed";
        EXPECT_NE(out[0], 0.0f) << c.name;
        EXPECT_EQ(signalStateIsZero(*tested), c.dropsTail) << c.name;
        EXPECT_FALSE(signalStateIsZero(*reference)) << c.name << ": no underflow of its own";
        EXPECT_EQ(coefficients(*tested), coefficients(*reference)) << c.name;

        const std::vector<float> next = run(*tested, quiet);
        const std::vector<float> silence(2 * FRAME, 0.0f);
        EXPECT_EQ(bitsOf(next) == bitsOf(silence), c.dropsTail) << c.name << ": the next block";
    }
}

} // namespace
