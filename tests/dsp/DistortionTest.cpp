// Distortion: parameter conversion, the shaping curves, the crusher's integer path, the
// decimator's counter and the filter modes in both forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/Distortion.h"
#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"

namespace {

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

constexpr float UNIT = 1.0f / 32768.0f;
constexpr float INF = std::numeric_limits<float>::infinity();

class DistortionTest : public ::testing::Test {
protected:
    void SetUp() override { setSampleRate(44100); }

    static void set(Distortion& d, float mode, float gain, float p1, float p2)
    {
        const float block[DISTORTION_PARAM_COUNT] = {mode, gain, p1, p2};
        d.setParams(block);
    }

    static Distortion make(float mode, float gain, float p1, float p2)
    {
        Distortion d;
        d.init();
        set(d, mode, gain, p1, p2);
        return d;
    }

    static float one(Distortion& d, float x)
    {
        float y = 0;
        d.processMono(&x, &y, 1);
        return y;
    }

    static std::vector<float> noise(int count, uint32_t seed)
    {
        std::vector<float> x(count);
        for (float& v : x) {
            seed = nextNoise(seed);
            v = float(int32_t(seed)) * 0x1p-31f;
        }
        return x;
    }
};

TEST_F(DistortionTest, InputGain)
{
    struct Case {
        float parameter, gain;
    };
    const Case cases[] = {{0, 0.25f}, {32, 1.0f}, {64, 4.0f}, {96, 16.0f}, {128, 64.0f}};
    for (const Case& c : cases)
        EXPECT_EQ(make(DIST_OFF, c.parameter, 0, 0).curve.inputGain, c.gain) << c.parameter;
    EXPECT_NEAR(make(DIST_OFF, 127, 0, 0).curve.inputGain, 61.29f, 0.01f);
}

TEST_F(DistortionTest, SetParamsTouchesOnlyTheSelectedMode)
{
    Distortion d = make(DIST_OVERDRIVE, 32, 128, 96);
    const float outputGain = d.curve.outputGain, offset = d.curve.offset;
    set(d, DIST_CRUSH, 40, 1, 127);
    EXPECT_EQ(d.curve.outputGain, outputGain);
    EXPECT_EQ(d.curve.offset, offset);
    EXPECT_EQ(d.crushStep, 257);
    EXPECT_EQ(d.crushXor, 65024);
    set(d, DIST_DECIMATE, 50, 64, 0);
    EXPECT_EQ(d.crushStep, 257);
    EXPECT_EQ(d.holdStep, 1u << 27);
    set(d, DIST_OFF, 64, 10, 10);
    EXPECT_EQ(d.mode, DIST_OFF);
    EXPECT_EQ(d.curve.inputGain, 4.0f);
    EXPECT_EQ(d.holdStep, 1u << 27);
    EXPECT_EQ(d.curve.outputGain, outputGain);
    EXPECT_EQ(d.filters[0].mode, 0);
}

TEST_F(DistortionTest, OffPassesInputUnchanged)
{
    const std::vector<float> input = {0.0f, -0.0f, 1e-40f, 0.3f, -7.0f, INF};
    for (float mode : {0.0f, 16.0f}) {
        Distortion d = make(mode, 127, 64, 0);
        std::vector<float> mono(input.size()), stereo(input.size());
        d.processMono(input.data(), mono.data(), int(input.size()));
        d.processStereo(input.data(), stereo.data(), int(input.size() / 2));
        for (size_t i = 0; i < input.size(); ++i) {
            EXPECT_EQ(bitsOf(mono[i]), bitsOf(input[i])) << mode << " at " << i;
            EXPECT_EQ(bitsOf(stereo[i]), bitsOf(input[i])) << mode << " at " << i;
        }
    }
}

TEST_F(DistortionTest, Overdrive)
{
    // Expectations from the exact arctangent; the per-sample curve is the approximation.
    struct Case {
        float gain, p1, p2, input, expected, tolerance;
    };
    const Case cases[] = {
        {32, 128, 64, 0.0f, 0.0f, 0.0f},
        {32, 128, 64, 1.0f, 1.0f, 2e-5f},
        {32, 128, 64, -1.0f, -1.0f, 2e-5f},
        {32, 128, 64, 0.5f, 0.5903345f, 2e-5f},
        {32, 128, 96, 0.0f, 0.5903345f, 2e-5f},  // the offset through the curve
        {32, 128, 0, 0.0f, -1.0f, 2e-5f},
        {32, 64, 64, 1.0f, 0.5f, 1e-5f},
        {64, 128, 64, 0.25f, 0.5923878f, 2e-5f},
        {64, 128, 64, 1.0f, 1.0f, 2e-5f},
        {32, 128, 64, 1e9f, 2.0f, 2e-5f},  // (pi / 2) * 4 / pi
        {32, 128, 64, -1e9f, -2.0f, 2e-5f},
    };
    for (const Case& c : cases) {
        Distortion d = make(DIST_OVERDRIVE, c.gain, c.p1, c.p2);
        EXPECT_NEAR(one(d, c.input), c.expected, c.tolerance)
            << c.gain << " " << c.p1 << " " << c.p2 << " " << c.input;
    }
    // The gain uses the exact arctangent: 1 / atan(1) rounds to the float of 4 / pi.
    EXPECT_EQ(make(DIST_OVERDRIVE, 32, 128, 64).curve.outputGain, float(4.0 / 3.14159265358979323846));
}

TEST_F(DistortionTest, OverdriveNeverFallsBack)
{
    // Up to 1e10 only: past about 7e12 at the curve's input the rational form overflows
    // single precision (infinity over infinity).
    Distortion d = make(DIST_OVERDRIVE, 127, 128, 64);
    const float limit = 1.5707963267948966f * d.curve.outputGain;
    float previous = one(d, 0.0f);
    for (float x = 1e-3f; x < 1e10f; x *= 1.05f) {
        const float y = one(d, x);
        ASSERT_GE(y, previous) << x;
        ASSERT_LE(y, limit * (1.0f + 1e-6f)) << x;
        previous = y;
    }
    EXPECT_NEAR(previous, limit, 1e-5f);
}

TEST_F(DistortionTest, Clip)
{
    struct Case {
        float gain, p1, p2, input, expected;
    };
    const Case cases[] = {
        {32, 64, 64, 0.5f, 0.25f},
        {32, 64, 64, 1.0f, 0.5f},
        {32, 64, 64, 2.0f, 0.5f},
        {32, 64, 64, -2.0f, -0.5f},
        {32, 64, 64, INF, 0.5f},
        {32, 64, 64, -INF, -0.5f},
        {32, 64, 96, 0.0f, 0.25f},  // offset 0.5
        {32, 64, 96, 0.75f, 0.5f},
        {64, 128, 64, 0.125f, 0.5f},
        {64, 128, 64, 0.3f, 1.0f},
        {64, 128, 0, 1.5f, 1.0f},  // offset -4 then gain 4
        {64, 128, 0, 0.5f, -1.0f},
    };
    for (const Case& c : cases) {
        Distortion d = make(DIST_CLIP, c.gain, c.p1, c.p2);
        EXPECT_EQ(one(d, c.input), c.expected) << c.gain << " " << c.p1 << " " << c.p2 << " " << c.input;
    }
}

TEST_F(DistortionTest, Crusher)
{
    struct Case {
        float gain, p1, p2, input, expected;
    };
    const Case cases[] = {
        // p1 = 0, p2 = 0, gain 1: a 16-bit quantiser, ties to even, clamped at 32767.
        {32, 0, 0, 0.5f, 0.5f},
        {32, 0, 0, 0.7f * UNIT, UNIT},
        {32, 0, 0, 1.5f * UNIT, 2 * UNIT},
        {32, 0, 0, 2.5f * UNIT, 2 * UNIT},
        {32, 0, 0, -2.5f * UNIT, -2 * UNIT},
        {32, 0, 0, 1.0f, 32767 * UNIT},
        {32, 0, 0, -1.0f, -32767 * UNIT},
        {32, 0, 0, 5.0f, 32767 * UNIT},
        {64, 0, 0, 0.25f, 32767 * UNIT},
        // Larger steps: multiples of 257, and of 32513 at p1 = 127.
        {32, 1, 0, 0.01f, 257 * UNIT},
        {32, 127, 0, 0.0001f, 0.0f},
        {32, 127, 0, 0.6f * 32513 * UNIT, 32513 * UNIT},
        {32, 127, 0, -0.6f * 32513 * UNIT, -32513 * UNIT},
        {32, 127, 0, 0.9f, 32513 * UNIT},
        {32, 127, 0, 1.6f, 32767 * UNIT},
        // The product wraps: 16711935 * 257 = 2^32 - 1, which is -1.
        {32, 1, 0, 131072.0f, -UNIT},
        // Bits 9 to 15 flipped, even on silence.
        {32, 0, 127, 0.0f, 65024 * UNIT},
        {32, 0, 127, -UNIT, -65025 * UNIT},
        {32, 0, 1, 0.0f, 512 * UNIT},
    };
    for (const Case& c : cases) {
        Distortion d = make(DIST_CRUSH, c.gain, c.p1, c.p2);
        EXPECT_EQ(one(d, c.input), c.expected) << c.gain << " " << c.p1 << " " << c.p2 << " " << c.input;
    }
    // The scale is one division of the exact gain * 32768, not gain * (32768 / steps).
    const Distortion rounded = make(DIST_CRUSH, 33, 7, 0);
    EXPECT_EQ(rounded.crushStep, 1793);
    EXPECT_EQ(bitsOf(rounded.crushScale), 0x4198AD58u);
    const Distortion full = make(DIST_CRUSH, 32, 128, 128);
    EXPECT_EQ(full.crushStep, 32769);
    EXPECT_EQ(full.crushXor, 65536);
}

TEST_F(DistortionTest, CrusherOutOfIntegerRange)
{
    // Far outside the 32-bit range the conversion gives INT32_MIN, a multiple of 2^31,
    // whose product with the odd step is INT32_MIN again: clamped to -32767.
    for (float x : {1e20f, -1e20f, std::numeric_limits<float>::quiet_NaN()}) {
        Distortion d = make(DIST_CRUSH, 32, 0, 0);
        EXPECT_EQ(one(d, x), -32767 * UNIT) << x;
    }
}

TEST_F(DistortionTest, DecimatorStep)
{
    struct Case {
        float p1;
        uint32_t step;
    };
    const Case cases[] = {{0, 1u << 22}, {64, 1u << 27}, {127, 0xF2817700u}, {128, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(make(DIST_DECIMATE, 32, c.p1, 0).holdStep, c.step) << c.p1;
}

TEST_F(DistortionTest, DecimatorTakesEveryPeriodthInput)
{
    struct Case {
        float p1;
        int period;
    };
    const Case cases[] = {{64, 32}, {0, 1024}};
    for (const Case& c : cases) {
        Distortion d = make(DIST_DECIMATE, 32, c.p1, 0);
        const int length = 3 * c.period + 5;
        std::vector<float> input(length), output(length);
        for (int i = 0; i < length; ++i)
            input[i] = float(i + 1);
        for (int start = 0; start < length; start += 128)
            d.processMono(input.data() + start, output.data() + start, std::min(128, length - start));
        for (int i = 0; i < length; ++i) {
            // The period-th input (index period - 1) is the first one taken.
            const int taken = (i + 1) / c.period * c.period;
            const float expected = taken == 0 ? 0.0f : input[taken - 1];
            ASSERT_EQ(output[i], expected) << "p1 " << c.p1 << " at " << i;
        }
    }
}

TEST_F(DistortionTest, DecimatorHoldsAcrossModeChanges)
{
    Distortion d = make(DIST_DECIMATE, 32, 64, 0);
    std::vector<float> input(40, 0.75f), output(40);
    d.processMono(input.data(), output.data(), 40);
    EXPECT_EQ(output[39], 0.75f);
    EXPECT_EQ(d.holdCounter, 8u << 27);
    set(d, DIST_CLIP, 32, 128, 64);
    d.processMono(input.data(), output.data(), 40);
    set(d, DIST_DECIMATE, 32, 128, 0);  // step 0: the held value never changes
    std::vector<float> other(300, -0.5f);
    d.processMono(other.data(), other.data(), 300);
    for (float y : other)
        ASSERT_EQ(y, 0.75f);
    d.init();
    EXPECT_EQ(one(d, 0.25f), 0.0f);
    EXPECT_EQ(d.holdCounter, 0u);
}

TEST_F(DistortionTest, StereoDecimatorSharesOneCounter)
{
    Distortion d = make(DIST_DECIMATE, 32, 64, 0);
    const int frames = 100;
    std::vector<float> buffer(2 * frames);
    for (int i = 0; i < frames; ++i) {
        buffer[2 * i] = float(i + 1);
        buffer[2 * i + 1] = -float(i + 1);
    }
    d.processStereo(buffer.data(), buffer.data(), frames);
    for (int i = 0; i < frames; ++i) {
        const int taken = (i + 1) / 32 * 32;
        ASSERT_EQ(buffer[2 * i], float(taken)) << i;
        ASSERT_EQ(buffer[2 * i + 1], -float(taken)) << i;
    }
    EXPECT_EQ(d.heldLeft, 96.0f);
    EXPECT_EQ(d.heldRight, -96.0f);
}

TEST_F(DistortionTest, StereoShapingTreatsBothSidesAlike)
{
    // Modes 0 to 3 are the mono operation over all values in order.
    const std::vector<float> input = noise(2 * 150, 7);
    struct Case {
        float mode, gain, p1, p2;
    };
    const Case cases[] = {{0, 32, 0, 0}, {1, 80, 100, 40}, {2, 70, 90, 100}, {3, 40, 3, 5}};
    for (const Case& c : cases) {
        Distortion mono = make(c.mode, c.gain, c.p1, c.p2);
        Distortion stereo = make(c.mode, c.gain, c.p1, c.p2);
        std::vector<float> expected(input.size()), actual(input.size());
        mono.processMono(input.data(), expected.data(), int(input.size()));
        stereo.processStereo(input.data(), actual.data(), int(input.size() / 2));
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(bitsOf(actual[i]), bitsOf(expected[i])) << "mode " << c.mode << " at " << i;
    }
}

TEST_F(DistortionTest, FilterModeSetUp)
{
    struct Case {
        float mode;
        int32_t filterMode;
        bool ladder;
    };
    // Mode 21 selects mode 5, and so filter mode 1.
    const Case cases[] = {{5, 1, false}, {9, 5, false}, {10, 6, true}, {15, 11, true}, {21, 1, false}};
    for (const Case& c : cases) {
        const Distortion d = make(c.mode, 32, 64, 32);
        for (const Filter& filter : d.filters) {
            EXPECT_EQ(filter.mode, c.filterMode) << c.mode;
            EXPECT_EQ(filter.svfCoefs.f, c.ladder ? 0.0f : 0x1p-5f) << c.mode;
            EXPECT_EQ(filter.svfCoefs.q, c.ladder ? 0.0f : 0.75f) << c.mode;
            EXPECT_EQ(filter.ladderCoefs.p != 0.0f, c.ladder) << c.mode;
        }
    }
}

TEST_F(DistortionTest, FilterModesTwelveAndAboveKeepEarlierCoefficients)
{
    const std::vector<float> input = noise(200, 3);
    // Mode 13 is filter mode 9: the low-pass with the coefficients set by mode 5.
    Distortion reference = make(5, 32, 64, 40);
    Distortion reduced = make(5, 32, 64, 40);
    set(reduced, 13, 32, 110, 100);
    std::vector<float> expected(input.size()), actual(input.size());
    reference.processMono(input.data(), expected.data(), int(input.size()));
    reduced.processMono(input.data(), actual.data(), int(input.size()));
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(bitsOf(actual[i]), bitsOf(expected[i])) << i;
    // Mode 12 is filter mode 8: bypass.
    Distortion bypass = make(12, 32, 64, 40);
    bypass.processMono(input.data(), actual.data(), int(input.size()));
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(bitsOf(actual[i]), bitsOf(input[i])) << i;
}

TEST_F(DistortionTest, MonoFilterModesUseTheFirstFilterOnly)
{
    const std::vector<float> input = noise(128, 11);
    for (int mode = 5; mode <= 15; ++mode) {
        Distortion d = make(float(mode), 32, 90, 80);
        Filter alone = d.filters[0];
        std::vector<float> expected(input.size()), actual(input.size());
        alone.process(input.data(), expected.data(), int(input.size()));
        d.processMono(input.data(), actual.data(), int(input.size()));
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(bitsOf(actual[i]), bitsOf(expected[i])) << "mode " << mode << " at " << i;
        EXPECT_EQ(d.filters[1].svfState.low, 0.0f) << mode;
        EXPECT_EQ(d.filters[1].ladderState.y4, 0.0f) << mode;
    }
}

TEST_F(DistortionTest, StereoFilterModesKeepSeparateStates)
{
    // Each side of the stereo form equals a mono unit run on that side alone.
    const int frames = 300;
    const std::vector<float> left = noise(frames, 5), right = noise(frames, 9);
    std::vector<float> interleaved(2 * frames);
    for (int i = 0; i < frames; ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    for (int mode = 5; mode <= 15; ++mode) {
        Distortion stereo = make(float(mode), 32, 100, 110);
        Distortion monoLeft = make(float(mode), 32, 100, 110);
        Distortion monoRight = make(float(mode), 32, 100, 110);
        std::vector<float> buffer = interleaved, expectedLeft(frames), expectedRight(frames);
        for (int start = 0; start < frames; start += 128) {
            const int count = std::min(128, frames - start);
            stereo.processStereo(buffer.data() + 2 * start, buffer.data() + 2 * start, count);
            monoLeft.processMono(left.data() + start, expectedLeft.data() + start, count);
            monoRight.processMono(right.data() + start, expectedRight.data() + start, count);
        }
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(bitsOf(buffer[2 * i]), bitsOf(expectedLeft[i])) << "mode " << mode << " at " << i;
            ASSERT_EQ(bitsOf(buffer[2 * i + 1]), bitsOf(expectedRight[i])) << "mode " << mode << " at " << i;
        }
    }
}

TEST_F(DistortionTest, InitClearsStateOnly)
{
    Distortion d = make(DIST_DECIMATE, 32, 64, 0);
    std::vector<float> buffer(100, 0.5f);
    d.processMono(buffer.data(), buffer.data(), 100);
    set(d, 10, 32, 100, 100);
    d.processStereo(buffer.data(), buffer.data(), 50);
    d.init();
    EXPECT_EQ(d.holdCounter, 0u);
    EXPECT_EQ(d.heldLeft, 0.0f);
    EXPECT_EQ(d.heldRight, 0.0f);
    for (const Filter& filter : d.filters) {
        EXPECT_EQ(filter.ladderState.y4, 0.0f);
        EXPECT_EQ(filter.mode, 6);
    }
    EXPECT_EQ(d.mode, 10);
    EXPECT_EQ(d.holdStep, 1u << 27);
}

} // namespace
