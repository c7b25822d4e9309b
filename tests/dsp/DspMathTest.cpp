// Worked values of the shared helpers and the rate constants.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "dsp/DcBlocker.h"
#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"

using namespace tallisk;

namespace {

TEST(RateConstants, AtTheTwoReferenceRates)
{
    struct Case {
        int32_t rate;
        float pitchScale, rateScale, shelfSin, shelfCos;
        int32_t frameLength;
        float frameRecip, dcCoefficient;
    };
    const Case cases[] = {
        {44100, 12740060.0f, 1.0f, 0.021369751542806625f, 0.9997716546058655f, 128, 0.0078125f,
         0.9971428513526917f},
        {48000, 11704930.0f, 0.918749988079071f, 0.019633693620562553f, 0.9998072385787964f, 140,
         0.0071428571827709675f, 0.9973750114440918f},
    };
    for (const Case& c : cases) {
        setSampleRate(c.rate);
        const RateConstants& k = rateConstants;
        EXPECT_EQ(k.pitchScale, c.pitchScale) << c.rate;
        EXPECT_EQ(k.rateScale, c.rateScale) << c.rate;
        EXPECT_EQ(k.shelfSin, c.shelfSin) << c.rate;
        EXPECT_EQ(k.shelfCos, c.shelfCos) << c.rate;
        EXPECT_EQ(k.frameLength, c.frameLength) << c.rate;
        EXPECT_EQ(k.frameRecip, c.frameRecip) << c.rate;
        EXPECT_EQ(k.dcCoefficient, c.dcCoefficient) << c.rate;
    }
}

TEST(RateConstants, FrameLengths)
{
    struct Case {
        int32_t rate, frameLength;
    };
    const Case cases[] = {{22050, 64}, {32000, 93}, {44100, 128}, {88200, 256}, {96000, 279}, {96468, 280}};
    for (const Case& c : cases)
        EXPECT_EQ(frameLengthFor(c.rate), c.frameLength) << c.rate;
    EXPECT_GT(frameLengthFor(MAX_SAMPLE_RATE + 1), MAX_FRAME_LENGTH);
}

TEST(DspMath, Powers)
{
    EXPECT_NEAR(pow2(-2.5f), 0.1767767f, 1e-7f);
    EXPECT_EQ(pow2(-3.0f), 0.125f);
    EXPECT_EQ(pow2(10.0f), 1024.0f);
    EXPECT_EQ(expRange10(0.0f), std::ldexp(1.0f, -10));
    EXPECT_EQ(expRange10(1.0f), 1.0f);
    EXPECT_EQ(expRange11(0.0f), std::ldexp(1.0f, -11));
    EXPECT_NEAR(expRange10(127.0f / 128.0f), 0.9473f, 1e-4f);
    EXPECT_NEAR(power(10.0f, 0.5f), 3.1622777f, 1e-6f);
    EXPECT_EQ(power(2.0f, 3.0f), 8.0f);
}

TEST(DspMath, Sine)
{
    const float pi = 3.14159265f;
    EXPECT_NEAR(sine(pi / 2), 0.9999935f, 1e-7f);
    EXPECT_NEAR(sine(-3 * pi / 2), 1.0f, 1e-5f);
    // Negative arguments equal the argument plus a multiple of 2 pi.
    for (float x : {-0.5f, -2.0f, -4.0f, -10.0f, -100.0f})
        EXPECT_NEAR(sine(x), sine(x + 32 * pi), 1e-4f) << x;
    for (float x = -7.0f; x < 7.0f; x += 0.01f)
        ASSERT_NEAR(sine(x), std::sin(x), 1e-5f) << x;
}

TEST(DspMath, Arctangent)
{
    EXPECT_NEAR(arctan(1.0f), 0.785395f, 1e-6f);
    EXPECT_NEAR(arctan(61.5f), 1.55454f, 1e-5f);
    EXPECT_NEAR(arctan(100.0f), 1.56080f, 1e-5f);
    EXPECT_EQ(arctan(-2.0f), -arctan(2.0f));
    // Far out the curve reaches pi/2 and stays there, also where x * x overflows.
    const float halfPi = float(1.5707963267948966);
    for (float x : {4294967296.0f, 4.0e9f, 1e13f, 3e38f, INFINITY})
        EXPECT_EQ(arctan(x), halfPi) << x;
    EXPECT_EQ(arctan(-INFINITY), -halfPi);
    for (float x = -20.0f; x < 20.0f; x += 0.01f)
        ASSERT_NEAR(arctan(x), std::atan(x), 1.6e-5f) << x;
}

TEST(DspMath, PhaseAndNoise)
{
    EXPECT_EQ(phaseToUnit(0xFFFFFFFFu), 1.0f - std::ldexp(1.0f, -23));
    EXPECT_EQ(phaseToUnit(0x80000000u), 0.5f);
    EXPECT_EQ(phaseToUnit(0x1FFu), 0.0f);
    EXPECT_EQ(nextNoise(0), NOISE_INCREMENT);
    EXPECT_EQ(nextNoise(1), NOISE_MULTIPLIER + NOISE_INCREMENT);
    EXPECT_EQ(nextNoise(0xFFFFFFFFu), NOISE_INCREMENT - NOISE_MULTIPLIER);
}

TEST(DcBlocker, ConstantSettlesToZeroAndSilenceStaysExact)
{
    setSampleRate(44100);
    // A constant settles to within the rounding of its own size.
    struct Case {
        float constant;
        float tolerance;
    };
    const Case cases[] = {{0.5f, 1e-5f}, {-1.0f, 2e-5f}, {0.001f, 1e-7f}};
    for (const Case& c : cases) {
        DcBlocker mono;
        mono.reset();
        float block[256];
        for (int frame = 0; frame < 200; ++frame) {
            for (float& x : block)
                x = c.constant;
            mono.processMono(block, block, 256);
        }
        EXPECT_LE(std::fabs(block[255]), c.tolerance) << c.constant;
    }

    // A decaying tail stays on the bias's grid and never becomes denormal.
    DcBlocker tail;
    float x = 0.5f;
    for (int i = 0; i < 100000; ++i) {
        float y;
        tail.processMono(&x, &y, 1);
        x = 0.0f;
        ASSERT_TRUE(y == 0.0f || std::fabs(y) >= std::ldexp(1.0f, -41)) << i << " " << y;
    }

    DcBlocker stereo;
    stereo.reset();
    float silence[2 * 128] = {};
    stereo.processStereo(silence, silence, 128);
    for (float x : silence)
        ASSERT_EQ(std::bit_cast<uint32_t>(x), 0u);
}

TEST(DcBlocker, StereoSidesKeepTheirOwnState)
{
    setSampleRate(44100);
    float left[64], stereo[128];
    for (int i = 0; i < 64; ++i) {
        left[i] = float(i % 7) * 0.1f;
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = -1.0f;
    }
    DcBlocker mono, both;
    float out[64];
    mono.processMono(left, out, 64);
    both.processStereo(stereo, stereo, 64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(stereo[2 * i], out[i]) << i;
    EXPECT_EQ(stereo[1], -1.0f);  // the first output of a step is the step itself
}

} // namespace
