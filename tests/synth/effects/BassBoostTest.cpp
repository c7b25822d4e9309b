// BassBoost: the off threshold, the shelf gains measured on sines, and the history that
// freezes while off and carries the bias.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"
#include "synth/effects/BassBoost.h"

using namespace tallisk;

namespace {

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

constexpr int FRAME = 128;

void set(BassBoost& b, float amount)
{
    const float block[BASS_BOOST_PARAM_COUNT] = {amount};
    b.setParams(block);
}

// In frames, as the channel strip runs it.
void run(BassBoost& b, std::vector<float>& buffer)
{
    const int samples = int(buffer.size() / 2);
    for (int i = 0; i < samples; i += FRAME)
        b.process(buffer.data() + 2 * i, std::min(FRAME, samples - i));
}

std::vector<float> noise(int samples, uint32_t seed)
{
    std::vector<float> x(2 * size_t(samples));
    for (float& v : x) {
        seed = nextNoise(seed);
        v = float(int32_t(seed)) * 0x1p-31f;
    }
    return x;
}

class BassBoostTest : public ::testing::Test {
protected:
    void SetUp() override { setSampleRate(44100); }
    void TearDown() override { setSampleRate(44100); }
};

TEST_F(BassBoostTest, AmountsThatRoundToZeroLeaveTheBufferAlone)
{
    struct Case {
        float amount;
        int32_t enabled;
    };
    // Ties go to even: 0.5 is off, 2.5 gives 2.
    const Case cases[] = {{0, 0},   {0.4f, 0},  {0.5f, 0},   {0.6f, 1},
                          {1.5f, 2}, {2.5f, 2}, {127, 127}, {128, 128}};
    const std::vector<float> odd = {-0.0f, 1e-40f, 0.3f, -7.25f, 0.0f, 1.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        BassBoost b;
        b.init();
        set(b, c.amount);
        EXPECT_EQ(b.enabled, c.enabled);
        std::vector<float> buffer = odd;
        b.process(buffer.data(), int(buffer.size() / 2));
        size_t unchanged = 0;
        for (size_t i = 0; i < odd.size(); ++i)
            unchanged += bitsOf(buffer[i]) == bitsOf(odd[i]);
        if (c.enabled == 0) {
            EXPECT_EQ(unchanged, odd.size());
            EXPECT_EQ(b.x1[0], 0.0f);
            EXPECT_EQ(b.b0, 0.0f);
        } else {
            EXPECT_LT(unchanged, odd.size());
        }
    }
}

// Gains measured on sines after settling, left and right alike. Below the shelf the
// stored coefficients give a little more or less than the ideal 12.04 dB * amount / 128
// (0.0564, 6.0206, 11.9471, 12.0412 dB): that gain is a ratio of two sums near 3e-4 made of
// coefficients near 2, so their single-precision rounding moves it by up to 0.008 dB.
TEST_F(BassBoostTest, ShelfGain)
{
    struct Case {
        int32_t sampleRate;
        float amount;
        double hz;
        double decibels, tolerance;
    };
    const Case cases[] = {
        {44100, 0.6f, 10, 0.0519, 0.0005},
        {44100, 64, 10, 6.0213, 0.0005},
        {44100, 127, 10, 11.9543, 0.0005},
        {44100, 128, 10, 12.0420, 0.0005},
        {48000, 64, 10, 6.0195, 0.0005},
        // Half the boost at the shelf frequency, whatever the rate.
        {44100, 64, 150, 3.0103, 0.005},
        {48000, 64, 150, 3.0103, 0.005},
        {44100, 128, 150, 6.0206, 0.005},
        {44100, 128, 5000, 0.0, 0.0005},
        {48000, 64, 5000, 0.0, 0.0005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sampleRate << " Hz, amount " << c.amount
                                          << ", " << c.hz << " Hz");
        setSampleRate(c.sampleRate);
        BassBoost b;
        b.init();
        set(b, c.amount);
        // Four seconds; the second two hold a whole number of cycles at every test frequency.
        const int n = 4 * c.sampleRate;
        std::vector<float> buffer(2 * size_t(n));
        for (int i = 0; i < n; ++i) {
            const float x = float(0.5 * std::sin(2.0 * M_PI * c.hz * i / c.sampleRate));
            buffer[2 * i] = x;
            buffer[2 * i + 1] = -0.5f * x;
        }
        const std::vector<float> input = buffer;
        run(b, buffer);
        for (int side = 0; side < 2; ++side) {
            double in = 0, out = 0;
            for (int i = n / 2; i < n; ++i) {
                in += double(input[2 * i + side]) * input[2 * i + side];
                out += double(buffer[2 * i + side]) * buffer[2 * i + side];
            }
            EXPECT_NEAR(10.0 * std::log10(out / in), c.decibels, c.tolerance) << side;
        }
    }
}

// Off keeps coefficients and history as they were, so the filter resumes as if the off
// frame had not been there.
TEST_F(BassBoostTest, OffFreezesCoefficientsAndHistory)
{
    BassBoost paused, steady;
    paused.init();
    steady.init();
    set(paused, 100);
    set(steady, 100);
    std::vector<float> first = noise(1000, 1), firstCopy = first;
    run(paused, first);
    run(steady, firstCopy);

    const BassBoost before = paused;
    set(paused, 0.4f);
    std::vector<float> passing = noise(FRAME, 2);
    const std::vector<float> original = passing;
    run(paused, passing);
    EXPECT_EQ(passing, original);
    for (const auto& [now, then] : {std::pair{paused.b0, before.b0}, {paused.b1, before.b1},
                                    {paused.b2, before.b2}, {paused.a1, before.a1},
                                    {paused.a2, before.a2}, {paused.x1[0], before.x1[0]},
                                    {paused.x2[1], before.x2[1]}, {paused.y1[0], before.y1[0]},
                                    {paused.y2[1], before.y2[1]}})
        EXPECT_EQ(bitsOf(now), bitsOf(then));

    set(paused, 100);
    std::vector<float> next = noise(1000, 3), nextCopy = next;
    run(paused, next);
    run(steady, nextCopy);
    for (size_t i = 0; i < next.size(); ++i)
        ASSERT_EQ(bitsOf(next[i]), bitsOf(nextCopy[i])) << i;
}

// The bias goes into the history with the sample, so silence leaves it there.
TEST_F(BassBoostTest, HistoryHoldsTheBias)
{
    BassBoost b;
    b.init();
    set(b, 64);
    std::vector<float> buffer(2 * 10, 0.0f);
    buffer[2 * 9] = 0.25f;
    run(b, buffer);
    EXPECT_EQ(b.x1[0], 0.25f + DENORMAL_BIAS);
    EXPECT_EQ(b.x2[0], DENORMAL_BIAS);
    EXPECT_EQ(b.x1[1], DENORMAL_BIAS);
    EXPECT_EQ(b.x2[1], DENORMAL_BIAS);
    EXPECT_GT(buffer[1], 0.0f);
}

} // namespace
