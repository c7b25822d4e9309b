// Filter: bit-exact bypass, coefficient conversion, settled values, impulse responses,
// the reduced modes 8 and above, and stride.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/DspMath.h"
#include "dsp/Filter.h"
#include "dsp/RateConstants.h"

namespace {

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override { setSampleRate(44100); }

    static Filter make(float mode, float cutoff, float resonance)
    {
        Filter filter;
        filter.reset();
        const float block[FILTER_PARAM_COUNT] = {mode, cutoff, resonance};
        filter.setParams(block);
        return filter;
    }

    static void set(Filter& filter, float mode, float cutoff, float resonance)
    {
        const float block[FILTER_PARAM_COUNT] = {mode, cutoff, resonance};
        filter.setParams(block);
    }

    // Runs a signal through in frames of 128, as the voice does.
    static std::vector<float> run(Filter& filter, const std::vector<float>& input)
    {
        std::vector<float> output(input.size());
        for (size_t start = 0; start < input.size(); start += 128) {
            const int count = int(std::min<size_t>(128, input.size() - start));
            filter.process(input.data() + start, output.data() + start, count);
        }
        return output;
    }

    static std::vector<float> impulse(size_t length)
    {
        std::vector<float> x(length, 0.0f);
        x[0] = 1.0f;
        return x;
    }
};

TEST_F(FilterTest, BypassIsBitExact)
{
    // Every mode whose low three bits are 0, with odd values the bias would disturb.
    const std::vector<float> input = {0.0f, -0.0f, 1e-30f, -1e-38f, 1.0f, -3.5f, 1e30f,
                                      std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::denorm_min()};
    for (float mode : {0.0f, 8.0f, 16.0f, 128.0f}) {
        Filter filter = make(mode, 100.0f, 100.0f);
        std::vector<float> output(input.size(), 7.0f);
        filter.process(input.data(), output.data(), int(input.size()));
        std::vector<float> inPlace = input;
        filter.process(inPlace.data(), inPlace.data(), int(inPlace.size()));
        for (size_t i = 0; i < input.size(); ++i) {
            EXPECT_EQ(bitsOf(output[i]), bitsOf(input[i])) << "mode " << mode << " at " << i;
            EXPECT_EQ(bitsOf(inPlace[i]), bitsOf(input[i])) << "mode " << mode << " at " << i;
        }
        EXPECT_EQ(filter.svfState.low, 0.0f);
        EXPECT_EQ(filter.ladderState.y4, 0.0f);
    }
}

TEST_F(FilterTest, StateVariableCoefficients)
{
    struct Case {
        float mode, cutoff, resonance;
        int32_t expectedMode;
        float expectedCutoff, expectedDamping;
    };
    const Case cases[] = {
        {1, 0, 0, 1, 0x1p-10f, 1.0f},
        {1, 64, 0, 1, 0x1p-5f, 1.0f},
        {3, 64, 64, 3, 0x1p-5f, 0.5f},
        {5, 128, 128, 5, 1.0f, 0.0f},  // full resonance by modulation: undamped
        {2.5f, 64, 32, 2, 0x1p-5f, 0.75f},  // the mode rounds to even
        {0, 64, 32, 0, 0x1p-5f, 0.75f},  // bypass still refreshes the coefficients
    };
    for (const Case& c : cases) {
        Filter filter = make(c.mode, c.cutoff, c.resonance);
        EXPECT_EQ(filter.mode, c.expectedMode) << c.mode;
        EXPECT_EQ(filter.svfCoefs.f, c.expectedCutoff) << c.mode << " " << c.cutoff;
        EXPECT_EQ(filter.svfCoefs.q, c.expectedDamping) << c.mode << " " << c.resonance;
        EXPECT_EQ(filter.ladderCoefs.p, 0.0f);
        EXPECT_EQ(filter.ladderCoefs.k, 0.0f);
    }
    EXPECT_NEAR(make(1, 127, 0).svfCoefs.f, 0.9473f, 1e-4f);
}

TEST_F(FilterTest, CutoffFollowsTheSampleRate)
{
    setSampleRate(48000);
    const Filter filter = make(1, 64, 0);
    EXPECT_EQ(filter.svfCoefs.f, 0x1p-5f * 0.918749988079071f);
    setSampleRate(44100);
}

// Below 44100 Hz a high cutoff would scale past 1.0, where the state-variable loop grows
// without bound (the whole mix became NaN at 22050 Hz); it stops at its 44100 Hz ceiling.
TEST_F(FilterTest, CutoffStaysStableAtLowRates)
{
    for (int32_t rate : {22050, 11025, 8000}) {
        setSampleRate(rate);
        for (float mode : {1.0f, 3.0f, 6.0f}) {
            Filter filter = make(mode, 128, 0);
            EXPECT_LE(filter.svfCoefs.f, 1.0f) << rate;
            std::vector<float> noise(4096);
            uint32_t seed = 1;
            for (float& x : noise) {
                seed = nextNoise(seed);
                x = float(int32_t(seed)) * 0x1p-31f;
            }
            float peak = 0.0f;
            for (float y : run(filter, noise))
                peak = std::max(peak, std::fabs(y));
            EXPECT_LT(peak, 8.0f) << "rate " << rate << " mode " << mode;
        }
    }
    setSampleRate(44100);
}

TEST_F(FilterTest, LadderCoefficients)
{
    struct Case {
        float mode, cutoff, resonance;
        uint32_t poleGain, poleFeedback, resonanceBits;
    };
    const Case cases[] = {
        {6, 64, 0, 0x3C65999Au, 0x3F78D333u, 0x00000000u},
        {6, 64, 128, 0x3C65999Au, 0x3F78D333u, 0x416F47E1u},
        {7, 100, 50, 0x3DC5629Bu, 0x3F4EA759u, 0x40A97CE7u},
        {5.5f, 100, 50, 0x3DC5629Bu, 0x3F4EA759u, 0x40A97CE7u},  // rounds up into the ladder
    };
    for (const Case& c : cases) {
        const Filter filter = make(c.mode, c.cutoff, c.resonance);
        EXPECT_EQ(bitsOf(filter.ladderCoefs.p), c.poleGain) << c.cutoff << " " << c.resonance;
        EXPECT_EQ(bitsOf(filter.ladderCoefs.kp), c.poleFeedback) << c.cutoff << " " << c.resonance;
        EXPECT_EQ(bitsOf(filter.ladderCoefs.k), c.resonanceBits) << c.cutoff << " " << c.resonance;
        EXPECT_EQ(filter.svfCoefs.f, 0.0f);
        EXPECT_EQ(filter.svfCoefs.q, 0.0f);
    }
}

TEST_F(FilterTest, SetParamsLeavesSignalStateAlone)
{
    Filter filter = make(1, 90, 40);
    set(filter, 6, 90, 40);
    run(filter, impulse(64));
    const Filter before = filter;
    set(filter, 2, 30, 100);
    set(filter, 7, 120, 10);
    EXPECT_EQ(filter.svfState.low, before.svfState.low);
    EXPECT_EQ(filter.svfState.band, before.svfState.band);
    EXPECT_EQ(filter.ladderState.fields(), before.ladderState.fields());
}

TEST_F(FilterTest, SettlesOnConstantInput)
{
    // Text values with the tolerance of their printed digits, and the exact settled bits.
    // Cutoff 115.2 gives f = 0.49999991, the nearest the parameter comes to 0.5.
    struct Case {
        const char* name;
        float mode, cutoff, input;
        float approx, tolerance;
        uint32_t exact;
    };
    const Case cases[] = {
        {"low-pass", 1, 64, 1.0f, 0.99994f, 5e-6f, 0x3F7FFC4Fu},
        {"band-pass", 2, 64, 1.0f, 0.0f, 1e-4f, 0x38801100u},
        {"high-pass", 3, 64, 1.0f, 0.0f, 1e-5f, 0xB5800000u},
        {"notch", 4, 64, 1.0f, 1.0f, 1e-4f, 0x3F7FFC3Fu},
        {"peak", 5, 64, 1.0f, 1.0f, 1e-5f, 0x3F800020u},
        {"ladder 1.0", 6, 64, 1.0f, 0.44f, 5e-3f, 0x3EE0F634u},
        {"ladder 0.1", 6, 64, 0.1f, 0.095f, 5e-4f, 0x3DC21B33u},
        {"ladder f 0.5", 6, 115.2f, 1.0f, 0.75f, 5e-3f, 0x3F40A6B0u},
        {"ladder high f 0.5", 7, 115.2f, 1.0f, 0.25f, 5e-3f, 0x3E7D6540u},
    };
    for (const Case& c : cases) {
        Filter filter = make(c.mode, c.cutoff, 0);
        const std::vector<float> output = run(filter, std::vector<float>(40960, c.input));
        const float last = output.back();
        EXPECT_NEAR(last, c.approx, c.tolerance) << c.name;
        EXPECT_EQ(bitsOf(last), c.exact) << c.name << ": " << last;
        EXPECT_EQ(bitsOf(output[output.size() - 2]), c.exact) << c.name << " is not settled";
    }
}

TEST_F(FilterTest, ImpulseResponses)
{
    // Cutoff 100, resonance 90: first four outputs and the last of one frame.
    struct Case {
        float mode;
        uint32_t expected[5];
    };
    const size_t at[5] = {0, 1, 2, 3, 127};
    const Case cases[] = {
        {1, {0x3D45638Du, 0x3E5E9FFCu, 0x3EA6869Du, 0x3EB81B92u, 0xB7A9F77Eu}},
        {2, {0x3ED40F32u, 0x3E924413u, 0x3DF753B1u, 0xBD3ABCDAu, 0x38C4A94Cu}},
        {3, {0x3F62FACAu, 0xBEA58551u, 0xBEC5C4FDu, 0xBEBD873Au, 0xB68713E0u}},
        {4, {0x3F6F5103u, 0xBDD8D54Cu, 0xBD79F300u, 0xBC2D7500u, 0xB7CBBC76u}},
        {5, {0x3FACAC4Eu, 0x3E381D80u, 0x3D74B460u, 0xBD661A18u, 0x3891BA2Eu}},
        {6, {0x3A384F00u, 0x3BF0D3C2u, 0x3CC57F9Fu, 0x3D3C22BBu, 0xBEC67665u}},
        {7, {0x3F7FD1ECu, 0xBBF0D3C2u, 0xBCC57F9Fu, 0xBD3C22BBu, 0x3EC67665u}},
    };
    for (const Case& c : cases) {
        Filter filter = make(c.mode, 100, 90);
        const std::vector<float> output = run(filter, impulse(128));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(bitsOf(output[at[i]]), c.expected[i])
                << "mode " << c.mode << " at " << at[i] << ": " << output[at[i]];
    }
}

TEST_F(FilterTest, NoiseResponses)
{
    // 2048 samples of noise, pinned by the last output and a hash of all outputs. The quiet
    // cases sit near the bias, where the order of the bias operations shows in the bits.
    struct Case {
        float mode, cutoff, resonance, scale;
        uint32_t last, hash;
    };
    const Case cases[] = {
        {1, 40, 100, 0x1p-16f, 0xB83CE78Eu, 0x81544946u},
        {2, 40, 100, 0x1p-16f, 0x39705F6Fu, 0x026D3907u},
        {3, 40, 100, 0x1p-16f, 0xB71BC08Cu, 0xDA5A135Cu},
        {4, 40, 100, 0x1p-16f, 0xB863D7B1u, 0xF6032078u},
        {5, 40, 100, 0x1p-16f, 0x39376982u, 0x20286ADEu},
        {6, 80, 60, 0x1p-16f, 0xB71DFA58u, 0xF1ED9FF0u},
        {7, 80, 60, 0x1p-16f, 0x35C19F40u, 0xFFE41B19u},
        {6, 20, 70, 0x1p-16f, 0x3A023F46u, 0xF6A2F7EFu},
        {7, 20, 70, 0x1p-16f, 0xBA045660u, 0x1AEC43B8u},
        {6, 40, 100, 1.0f, 0x3E02657Bu, 0x40C7AA41u},
        {7, 40, 100, 1.0f, 0xBF265FCFu, 0x8A8DB423u},
    };
    for (const Case& c : cases) {
        std::vector<float> input(2048);
        uint32_t seed = 1;
        for (float& x : input) {
            seed = nextNoise(seed);
            x = float(int32_t(seed)) * 0x1p-31f * c.scale;
        }
        Filter filter = make(c.mode, c.cutoff, c.resonance);
        const std::vector<float> output = run(filter, input);
        uint32_t hash = 0x811C9DC5u;  // FNV-1a over the output bits
        for (float y : output)
            hash = (hash ^ bitsOf(y)) * 0x01000193u;
        EXPECT_EQ(bitsOf(output.back()), c.last) << "mode " << c.mode << " cutoff " << c.cutoff;
        EXPECT_EQ(hash, c.hash) << "mode " << c.mode << " cutoff " << c.cutoff;
    }
}

TEST_F(FilterTest, ModesEightAndAboveUseTheLowThreeBits)
{
    // Modes 9 to 13 run a state-variable output with the coefficients of the last mode below 6,
    // while their own block refreshes the ladder coefficients.
    const std::vector<float> input = impulse(300);
    for (int mode = 1; mode <= 5; ++mode) {
        Filter reference = make(float(mode), 64, 20);
        Filter reduced = make(float(mode), 64, 20);
        set(reduced, float(mode + 8), 110, 90);
        const Filter ladder = make(6, 110, 90);
        EXPECT_EQ(reduced.svfCoefs.f, reference.svfCoefs.f) << mode;
        EXPECT_EQ(reduced.svfCoefs.q, reference.svfCoefs.q) << mode;
        EXPECT_EQ(reduced.ladderCoefs.p, ladder.ladderCoefs.p) << mode;
        EXPECT_EQ(reduced.ladderCoefs.k, ladder.ladderCoefs.k) << mode;
        const std::vector<float> expected = run(reference, input);
        const std::vector<float> actual = run(reduced, input);
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(bitsOf(actual[i]), bitsOf(expected[i])) << "mode " << mode + 8 << " at " << i;
    }
    for (int mode = 6; mode <= 7; ++mode) {
        Filter reference = make(float(mode), 100, 90);
        Filter reduced = make(float(mode + 8), 100, 90);
        const std::vector<float> expected = run(reference, input);
        const std::vector<float> actual = run(reduced, input);
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(bitsOf(actual[i]), bitsOf(expected[i])) << "mode " << mode + 8 << " at " << i;
    }
}

TEST_F(FilterTest, ReducedModesWithoutStateVariableCoefficients)
{
    // A filter that never had a mode below 6 runs with f = q = 0: the band stays 0 and
    // the low state loses one bias per sample, so silence drifts by exact steps.
    struct Case {
        float mode;
        float perSample;  // output after n samples of silence is n * perSample
        float constant;
    };
    const float bias = DENORMAL_BIAS;
    const Case cases[] = {
        {9, -bias, 0.0f},   // low
        {10, 0.0f, 0.0f},   // band
        {11, bias, bias},   // high = input + bias - low
        {12, 0.0f, bias},   // notch = high + low
    };
    for (const Case& c : cases) {
        Filter filter = make(c.mode, 64, 0);
        const std::vector<float> output = run(filter, std::vector<float>(256, 0.0f));
        for (size_t i = 0; i < output.size(); ++i)
            ASSERT_EQ(output[i], float(i + 1) * c.perSample + c.constant) << "mode " << c.mode << " at " << i;
    }
}

TEST_F(FilterTest, StrideProcessesOneSideOfAStereoBuffer)
{
    const int frames = 200;
    std::vector<float> left(frames), right(frames), stereo(2 * frames);
    uint32_t seed = 1;
    for (int i = 0; i < frames; ++i) {
        seed = nextNoise(seed);
        left[i] = float(int32_t(seed)) * 0x1p-31f;
        seed = nextNoise(seed);
        right[i] = float(int32_t(seed)) * 0x1p-31f;
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = right[i];
    }
    for (int mode = 0; mode <= 7; ++mode) {
        Filter mono = make(float(mode), 96, 100);
        Filter side = make(float(mode), 96, 100);
        std::vector<float> expected(frames);
        mono.process(left.data(), expected.data(), frames);
        std::vector<float> buffer = stereo;
        side.process(buffer.data(), buffer.data(), frames, 2);
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(bitsOf(buffer[2 * i]), bitsOf(expected[i])) << "mode " << mode << " at " << i;
            ASSERT_EQ(bitsOf(buffer[2 * i + 1]), bitsOf(right[i])) << "mode " << mode << " at " << i;
        }
    }
}

TEST_F(FilterTest, FamiliesKeepTheirOwnStates)
{
    Filter filter = make(1, 80, 60);
    run(filter, impulse(50));
    const float low = filter.svfState.low, band = filter.svfState.band;
    set(filter, 6, 80, 60);
    run(filter, std::vector<float>(50, 0.5f));
    EXPECT_EQ(filter.svfState.low, low);
    EXPECT_EQ(filter.svfState.band, band);
    const float s4 = filter.ladderState.y4;
    EXPECT_NE(s4, 0.0f);
    set(filter, 3, 80, 60);
    run(filter, std::vector<float>(50, 0.5f));
    EXPECT_EQ(filter.ladderState.y4, s4);
}

TEST_F(FilterTest, ResetClearsSignalStateOnly)
{
    Filter filter = make(1, 80, 60);
    run(filter, impulse(50));
    set(filter, 7, 90, 70);
    run(filter, impulse(50));
    const Filter before = filter;
    filter.reset();
    EXPECT_EQ(filter.svfState.low, 0.0f);
    EXPECT_EQ(filter.svfState.band, 0.0f);
    std::apply([](auto... s) { EXPECT_TRUE(((bitsOf(s) == 0u) && ...)); }, filter.ladderState.fields());
    EXPECT_EQ(filter.mode, before.mode);
    EXPECT_EQ(filter.svfCoefs.f, before.svfCoefs.f);
    EXPECT_EQ(filter.svfCoefs.q, before.svfCoefs.q);
    EXPECT_EQ(filter.ladderCoefs.p, before.ladderCoefs.p);
    EXPECT_EQ(filter.ladderCoefs.kp, before.ladderCoefs.kp);
    EXPECT_EQ(filter.ladderCoefs.k, before.ladderCoefs.k);
}

} // namespace
