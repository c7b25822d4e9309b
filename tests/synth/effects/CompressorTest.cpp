// Compressor: the mode formula and its aliases, bypass, look-ahead delay and its limit,
// parameter conversion, auto gain, linking and ratio, gain smoothing, the detectors' windows,
// floors and settling points, state clearing on a mode change, and block splitting.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "dsp/DspMath.h"
#include "synth/effects/Compressor.h"

using namespace tallisk;

namespace {

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

constexpr int FRAME = 128;
const float PEAK_DECAY = std::bit_cast<float>(0x3F7FF2E5u);
const float RMS_WINDOW_SCALE = std::bit_cast<float>(0x3C3504F3u);

// The nine parameter values; the defaults give peak stereo detection, auto gain on, no
// look-ahead, threshold 0.25, ratio 0.5, instant attack and release, unity output gain.
struct Settings {
    float detection = 1;
    float stereo = 1;
    float autoGain = 1;
    float lookAhead = 0;
    float threshold = 64;
    float ratio = 64;
    float attack = 0;
    float release = 0;
    float output = 64;
};

void apply(Compressor& c, const Settings& s)
{
    const float block[COMPRESSOR_PARAM_COUNT] = {s.detection, s.stereo,    s.autoGain,
                                                 s.lookAhead, s.threshold, s.ratio,
                                                 s.attack,    s.release,   s.output};
    c.setParams(block);
}

std::unique_ptr<Compressor> make(const Settings& s)
{
    auto c = std::make_unique<Compressor>();
    c->init();
    apply(*c, s);
    return c;
}

// In place, in frames of `frame` samples (the last one may be shorter).
void run(Compressor& c, std::vector<float>& signal, int frame = FRAME)
{
    const int total = int(signal.size() / 2);
    for (int start = 0; start < total; start += frame)
        c.process(signal.data() + 2 * start, std::min(frame, total - start));
}

// Detected levels of every sample, left and right interleaved.
std::vector<float> runLevels(Compressor& c, std::vector<float>& signal)
{
    std::vector<float> levels(signal.size());
    const int total = int(signal.size() / 2);
    for (int start = 0; start < total; start += FRAME) {
        const int n = std::min(FRAME, total - start);
        c.process(signal.data() + 2 * start, n);
        std::copy(c.levels, c.levels + 2 * n, levels.begin() + 2 * start);
    }
    return levels;
}

// Noise in loud and soft stretches, different on the two sides, peaking below the scales.
std::vector<float> noise(int samples, float leftScale, float rightScale)
{
    std::vector<float> x(2 * size_t(samples));
    uint32_t seed = 12345;
    for (int i = 0; i < samples; ++i) {
        seed = nextNoise(seed);
        const float u = float(int32_t(seed)) * 0x1p-31f;
        const float envelope = (i / 300) % 3 == 0 ? 1.0f : 0.2f;
        x[2 * i] = u * leftScale * envelope;
        x[2 * i + 1] = -u * u * rightScale * envelope;
    }
    return x;
}

TEST(CompressorTest, ModeFormulaAndItsAliases)
{
    // The four detectors as selected by in-range values; each alias must process alike.
    // A low threshold, so that the RMS detectors act within a part of their window.
    const float threshold = 16;
    const Settings canonical[4] = {{.detection = 1, .stereo = 0, .threshold = threshold},
                                   {.detection = 2, .stereo = 0, .threshold = threshold},
                                   {.detection = 1, .stereo = 1, .threshold = threshold},
                                   {.detection = 2, .stereo = 1, .threshold = threshold}};
    const std::vector<float> input = noise(1024, 0.8f, 0.5f);
    std::vector<float> reference[4];
    for (int m = 0; m < 4; ++m) {
        reference[m] = input;
        auto c = make(canonical[m]);
        EXPECT_EQ(c->mode, m);
        run(*c, reference[m]);
    }
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            ASSERT_NE(reference[a], reference[b]) << "the signal must tell detectors " << a
                                                  << " and " << b << " apart";

    struct Case {
        float detection, stereo;
        int32_t mode;
    };
    const Case cases[] = {
        // In range.
        {0, 0, 5}, {1, 0, 0}, {2, 0, 1}, {0, 1, 7}, {1, 1, 2}, {2, 1, 3},
        // Unchecked: 3 acts as 1, 4 as 2; stereo 2 adds the bypass bit; only bits 0 to 2 act.
        {3, 0, 0}, {4, 0, 1}, {3, 1, 2}, {4, 1, 3}, {5, 0, 4}, {127, 0, 4}, {128, 0, 5},
        {1, 2, 4}, {2, 2, 5}, {0, 2, 9},
        // Modulated values round to the nearest integer, ties to even.
        {0.5f, 0, 5}, {1.5f, 0, 1}, {2.5f, 0, 1}, {1, 0.5f, 0}, {1, 1.5f, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "detection " << k.detection << " stereo " << k.stereo);
        auto c = make({.detection = k.detection, .stereo = k.stereo, .threshold = threshold});
        EXPECT_EQ(c->mode, k.mode);
        std::vector<float> output = input;
        run(*c, output);
        if (k.mode & Compressor::MODE_OFF) {
            EXPECT_EQ(output, input);
        } else {
            EXPECT_EQ(output, reference[k.mode & 3]);
        }
    }
}

TEST(CompressorTest, BypassLeavesBufferAndStateAlone)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> input = {0.0f, -0.0f, 1e30f, -inf,
                                      std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::denorm_min(), 0.5f, -3.0f};
    auto c = make({.detection = 0, .lookAhead = 10});
    std::vector<float> buffer = input;
    c->process(buffer.data(), int(buffer.size() / 2));
    for (size_t i = 0; i < input.size(); ++i)
        EXPECT_EQ(bitsOf(buffer[i]), bitsOf(input[i])) << "at " << i;
    EXPECT_EQ(c->lookAheadPos, 0);
    EXPECT_EQ(c->rmsPos, 0);
    EXPECT_EQ(c->peakLeft, 0.0f);
    EXPECT_EQ(c->gainLeft, 1.0f);
    for (float v : c->lookAheadBuffer)
        ASSERT_EQ(v, 0.0f);
}

TEST(CompressorTest, LookAheadDelayAndLimit)
{
    // Unity path: auto gain off at a power-of-two threshold, and every level below it, so
    // each sample comes out exactly as it went in, only later.
    struct Case {
        float lookAhead;
        int32_t length;
    };
    const Case cases[] = {
        {0, 0}, {1, 44},
        {5, 220},  // 220.5 as a float: the tie goes to even
        {64, 2822}, {127, 5601},
        {128, 5645},  // the channel maximum: 5646 of the 5700 stereo samples
        {129, 5689},
        {130, 5699},  // beyond what the buffer holds: the longest look-ahead it can give
        {255, 5699},
    };
    const int samples = 100 * FRAME;
    std::vector<float> input(2 * samples);
    for (int i = 0; i < samples; ++i) {
        // Period 7919 > LOOKAHEAD_FRAMES, so no wrong delay can match; peak 0.242 < 0.25.
        input[2 * i] = float(i % 7919 + 1) * 0x1p-15f;
        input[2 * i + 1] = -float((i + 3000) % 7919 + 1) * 0x1p-15f;
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "look-ahead " << k.lookAhead);
        auto c = make({.autoGain = 0, .lookAhead = k.lookAhead});
        EXPECT_EQ(c->lookAheadLength, k.length);
        std::vector<float> output = input;
        const int delay = k.length + 1;
        for (int start = 0; start < samples; start += FRAME) {
            c->process(output.data() + 2 * start, FRAME);
            ASSERT_LE(c->lookAheadPos, c->lookAheadLength);
        }
        for (int i = 0; i < samples; ++i) {
            const float left = i < delay ? 0.0f : input[2 * (i - delay)];
            const float right = i < delay ? 0.0f : input[2 * (i - delay) + 1];
            ASSERT_EQ(bitsOf(output[2 * i]), bitsOf(left)) << "sample " << i;
            ASSERT_EQ(bitsOf(output[2 * i + 1]), bitsOf(right)) << "sample " << i;
        }
        int used = 0;
        for (int f = 0; f < LOOKAHEAD_FRAMES; ++f)
            used += c->lookAheadBuffer[2 * f] != 0.0f;
        EXPECT_EQ(used, delay);
    }
}

TEST(CompressorTest, ShortenedLookAheadFirstDeliversWhatWasStored)
{
    auto c = make({.autoGain = 0, .lookAhead = 255, .ratio = 0});
    ASSERT_EQ(c->lookAheadLength, LOOKAHEAD_FRAMES - 1);
    std::vector<float> first(2 * 5000);
    for (int i = 0; i < 5000; ++i)
        first[2 * i] = first[2 * i + 1] = float(i + 1) * 0x1p-16f;
    run(*c, first);
    ASSERT_EQ(c->lookAheadPos, 5000);

    // Slot 5000 still holds the silence of initialisation; then the position wraps to 0, whose
    // sample has waited since the first block. What went into slot 5000 stays there.
    apply(*c, {.autoGain = 0, .lookAhead = 0, .ratio = 0});
    std::vector<float> next = {0.25f, -0.25f, 0.125f, -0.125f, 0.0f, 0.0f};
    c->process(next.data(), 3);
    const float expected[6] = {0.0f, 0.0f, 0x1p-16f, 0x1p-16f, 0.125f, -0.125f};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bitsOf(next[i]), bitsOf(expected[i])) << "at " << i;
    EXPECT_EQ(c->lookAheadPos, 0);
}

TEST(CompressorTest, ParameterConversion)
{
    struct Case {
        Settings s;
        float invThreshold, outputGain, ratio, attack, release;
        double relTolerance;  // 0: exact
    };
    const Case cases[] = {
        {{.threshold = 0, .ratio = 0, .attack = 0, .release = 0, .output = 0},
         128.0f, 0.0625f, 0.0f, 1.0f, 1.0f, 0},
        {{.threshold = 64, .ratio = 64, .attack = 64, .release = 64, .output = 64},
         4.0f, 1.0f, 0.5f, 0x1p-6f, 0x1p-8f, 0},
        {{.autoGain = 0, .threshold = 64, .output = 64}, 4.0f, 0.25f, 0.5f, 1.0f, 1.0f, 0},
        {{.autoGain = 0, .threshold = 128, .ratio = 128, .attack = 128, .release = 128},
         0.125f, 8.0f, 1.0f, 0x1p-12f, 0x1p-16f, 0},
        // Auto gain is on from a rounded 1: 0.5 rounds to 0 (off), 1.5 to 2 (on).
        {{.autoGain = 0.5f, .threshold = 0, .output = 64}, 128.0f, 0x1p-7f, 0.5f, 1.0f, 1.0f, 0},
        {{.autoGain = 1.5f, .threshold = 0, .output = 64}, 128.0f, 1.0f, 0.5f, 1.0f, 1.0f, 0},
        // T = 7.5786 (+17.6 dB), output gain 15.32 (+23.7 dB), attack 0.00026, release 1.66e-5.
        {{.threshold = 127, .ratio = 127, .attack = 127, .release = 127, .output = 127},
         float(1.0 / (8.0 * std::exp2(-0.078125))), float(std::exp2(3.9375)), 0.9921875f,
         float(std::exp2(-11.90625)), float(std::exp2(-15.875)), 2e-7},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "threshold " << k.s.threshold << " auto gain "
                                        << k.s.autoGain << " output " << k.s.output);
        auto c = make(k.s);
        const std::pair<float, float> fields[] = {{c->invThreshold, k.invThreshold},
                                                  {c->outputGain, k.outputGain},
                                                  {c->ratio, k.ratio},
                                                  {c->attack, k.attack},
                                                  {c->release, k.release}};
        for (const auto& [actual, expected] : fields) {
            if (k.relTolerance == 0) {
                EXPECT_EQ(bitsOf(actual), bitsOf(expected)) << actual << " vs " << expected;
            } else {
                EXPECT_NEAR(actual, expected, std::fabs(expected) * k.relTolerance);
            }
        }
    }
}

TEST(CompressorTest, AutoGainBelowThreshold)
{
    // Every level stays below the threshold, so the gain stays 1 and only the output scale
    // differs: T * 1/T without auto gain, 1/T with it.
    struct Case {
        float threshold, autoGain, output, amplitude;
        float factor;
        double relTolerance;  // 0: exact
    };
    const Case cases[] = {
        {64, 0, 64, 0.2f, 1.0f, 0},    {64, 1, 64, 0.2f, 4.0f, 0},
        {64, 1, 0, 0.2f, 0.25f, 0},    {64, 0, 0, 0.2f, 0.0625f, 0},
        {128, 0, 64, 7.0f, 1.0f, 0},   {128, 1, 64, 7.0f, 0.125f, 0},
        // T is no power of two here: T * (1/T) is 1 only within two roundings.
        {127, 0, 64, 7.0f, 1.0f, 4e-7},
        {127, 1, 64, 7.0f, float(1.0 / (8.0 * std::exp2(-0.078125))), 4e-7},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "threshold " << k.threshold << " auto gain "
                                        << k.autoGain << " output " << k.output);
        auto c = make({.autoGain = k.autoGain, .threshold = k.threshold, .output = k.output});
        const std::vector<float> input = noise(512, k.amplitude, k.amplitude);
        std::vector<float> output = input;
        run(*c, output);
        EXPECT_EQ(c->gainLeft, 1.0f);
        EXPECT_EQ(c->gainRight, 1.0f);
        for (size_t i = 2; i < output.size(); ++i) {
            const float expected = input[i - 2] * k.factor;
            const double tolerance = std::fabs(expected) * k.relTolerance;
            if (k.relTolerance == 0) {
                ASSERT_EQ(bitsOf(output[i]), bitsOf(expected)) << "at " << i;
            } else {
                ASSERT_NEAR(output[i], expected, tolerance) << "at " << i;
            }
        }
    }
}

TEST(CompressorTest, LinkingAndRatio)
{
    // Constant input above the threshold (0.25, 1/T = 4) with instant attack: the gain is the
    // target at once, 1 / ((level - 1) * ratio + 1).
    struct Case {
        float stereo, ratio, left, right;
        float outLeft, outRight;
    };
    const float linked = 1.0f / 1.125f;  // mono mix 0.3125: level 1.25, ratio 0.5
    const Case cases[] = {
        {1, 64, 0.5f, 0.125f, 2.0f * (1.0f / 1.5f), 0.5f},  // each side its own level
        {0, 64, 0.5f, 0.125f, 2.0f * linked, 0.5f * linked},
        {1, 0, 0.5f, 0.125f, 2.0f, 0.5f},    // ratio 0: only delay and output gain
        {1, 0, 100.0f, 0.0f, 400.0f, 0.0f},
        {1, 128, 0.5f, 0.25f, 1.0f, 1.0f},   // ratio 1: held at the threshold, full scale
        {1, 128, 64.0f, -2.0f, 1.0f, -1.0f},
        {1, 127, 0.5f, 0.25f, 2.0f * (1.0f / 1.9921875f), 1.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "stereo " << k.stereo << " ratio " << k.ratio
                                        << " input " << k.left << ", " << k.right);
        auto c = make({.stereo = k.stereo, .ratio = k.ratio});
        std::vector<float> buffer(2 * FRAME);
        for (int i = 0; i < FRAME; ++i) {
            buffer[2 * i] = k.left;
            buffer[2 * i + 1] = k.right;
        }
        run(*c, buffer);
        EXPECT_EQ(buffer[0], 0.0f);
        EXPECT_EQ(buffer[1], 0.0f);
        for (int i = 1; i < FRAME; ++i) {
            ASSERT_EQ(bitsOf(buffer[2 * i]), bitsOf(k.outLeft)) << "sample " << i;
            ASSERT_EQ(bitsOf(buffer[2 * i + 1]), bitsOf(k.outRight)) << "sample " << i;
        }
    }
}

TEST(CompressorTest, GainSmoothing)
{
    // Left input 0.5 (level 2) with ratio 1 asks for a gain of exactly 0.5; silence asks for 1.
    struct Case {
        Settings s;
        float input;
        float gain1, gain2;  // gainLeft after the first and the second sample
    };
    const Case cases[] = {
        {{.ratio = 128, .attack = 0, .release = 0}, 0.5f, 0.5f, 0.5f},
        {{.ratio = 128, .attack = 64, .release = 0}, 0.5f, 1.0f - 0x1p-7f,
         1.0f - 0x1p-6f + 0x1p-13f},
        // The exact second step is 1 - 2^-12 + 2^-25, a tie that rounds to even.
        {{.ratio = 128, .attack = 128, .release = 64}, 0.5f, 1.0f - 0x1p-13f, 1.0f - 0x1p-12f},
        // Peak linked is mode 0, the value lastMode already has: nothing is cleared and the
        // gains rise from 0 at the release rate.
        {{.detection = 1, .stereo = 0, .release = 64}, 0.0f, 0x1p-8f, 0x1p-7f - 0x1p-16f},
        {{.detection = 1, .stereo = 0, .release = 0}, 0.0f, 1.0f, 1.0f},
        {{.detection = 3, .stereo = 0, .release = 64}, 0.0f, 0x1p-8f, 0x1p-7f - 0x1p-16f},
        // Any other first mode starts from 1.
        {{.detection = 1, .stereo = 1, .release = 64}, 0.0f, 1.0f, 1.0f},
        {{.detection = 2, .stereo = 0, .release = 64}, 0.0f, 1.0f, 1.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "detection " << k.s.detection << " stereo "
                                        << k.s.stereo << " attack " << k.s.attack
                                        << " release " << k.s.release);
        auto c = make(k.s);
        float buffer[4] = {k.input, 0.0f, k.input, 0.0f};
        c->process(buffer, 1);
        EXPECT_EQ(bitsOf(c->gainLeft), bitsOf(k.gain1));
        c->process(buffer + 2, 1);
        EXPECT_EQ(bitsOf(c->gainLeft), bitsOf(k.gain2));
        // The first sample comes out now (1/T = 4), with the gain just computed.
        EXPECT_EQ(bitsOf(buffer[2]), bitsOf(k.input * 4.0f * k.gain2));
        if (k.input == 0.0f) {
            EXPECT_EQ(bitsOf(c->gainRight), bitsOf(k.gain2));
        }
    }
}

TEST(CompressorTest, PeakFollowersSettleOnSilence)
{
    // 2^-18 / (1 - 0.9998) is 0.019076 with the float decay. Rounding stops the follower as soon
    // as one step changes it no more; rising from 0 that happens at 0x3C9C3B85 (0.01907135),
    // after 41011 samples. Thresholds up to 16 lie below it and compress silence.
    struct Case {
        float stereo, threshold;
        bool reduced;
    };
    const Case cases[] = {{1, 16, true}, {1, 17, false}, {0, 16, true}, {0, 17, false},
                          {1, 0, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "stereo " << k.stereo << " threshold " << k.threshold);
        auto c = make({.stereo = k.stereo, .threshold = k.threshold});
        std::vector<float> silence(2 * 400 * FRAME, 0.0f);
        run(*c, silence);
        EXPECT_EQ(bitsOf(c->peakLeft), 0x3C9C3B85u);
        EXPECT_EQ(c->peakLeft * PEAK_DECAY + DENORMAL_BIAS, c->peakLeft);
        EXPECT_NEAR(c->peakLeft, 0.0191f, 5e-5f);
        EXPECT_EQ(bitsOf(c->peakRight), k.stereo != 0 ? 0x3C9C3B85u : 0u);
        if (k.reduced) {
            EXPECT_LT(c->gainLeft, 1.0f);
            EXPECT_LT(c->gainRight, 1.0f);
        } else {
            EXPECT_EQ(c->gainLeft, 1.0f);
            EXPECT_EQ(c->gainRight, 1.0f);
        }
        for (float v : silence)
            ASSERT_EQ(v, 0.0f);
    }
}

TEST(CompressorTest, RmsWindowAndFloors)
{
    // An impulse of 1.0 on the left counts for exactly RMS_WINDOW samples. Linked, the mix
    // 0.5 + 2^-18 is squared and the silence after it adds 2^-36 a sample, which the sum cannot
    // hold beside 0.25; stereo, the sum gains 2^-18 every sample and never loses it.
    struct Case {
        float stereo;
        double sumDuring, sumAfter;  // the running sums at sample 8191 and at 8192
    };
    const Case cases[] = {
        {0, 0.25 + 0x1p-18, 0x1p-36},
        {1, 1.0 + 8192 * 0x1p-18, 8193 * 0x1p-18},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "stereo " << k.stereo);
        auto c = make({.detection = 2, .stereo = k.stereo});
        std::vector<float> signal(2 * (RMS_WINDOW + FRAME), 0.0f);
        signal[0] = 1.0f;
        const std::vector<float> levels = runLevels(*c, signal);
        const float scale = RMS_WINDOW_SCALE * 4.0f;
        EXPECT_NEAR(levels[2 * (RMS_WINDOW - 1)], std::sqrt(k.sumDuring) * scale, 1e-7);
        EXPECT_NEAR(levels[2 * RMS_WINDOW], std::sqrt(k.sumAfter) * scale,
                    std::sqrt(k.sumAfter) * scale * 1e-6);
        EXPECT_EQ(c->rmsPos, FRAME);
    }

    // Over a long silence the stereo floor keeps rising (2^18 samples: a sum of exactly 1.0,
    // enough to compress silence at threshold 0), while the linked one stays at 8192 * 2^-36.
    for (float stereo : {0.0f, 1.0f}) {
        auto c = make({.detection = 2, .stereo = stereo, .threshold = 0});
        std::vector<float> silence(2 * (1 << 18), 0.0f);
        run(*c, silence);
        EXPECT_EQ(c->rmsSumLeft, stereo != 0 ? 1.0f : 0x1p-23f) << "stereo " << stereo;
        EXPECT_EQ(c->rmsSumRight, stereo != 0 ? 1.0f : 0.0f) << "stereo " << stereo;
        EXPECT_EQ(c->gainLeft < 1.0f, stereo != 0) << "stereo " << stereo;
    }
}

TEST(CompressorTest, RmsRoundingResidueReadsAsZero)
{
    // A square too small to count beside a large one is still subtracted when it leaves the
    // window, after the large one has gone: the running sum ends below zero.
    struct Case {
        float stereo, loud, quiet;
    };
    const Case cases[] = {{0, 1.0f, 1e-4f}, {1, 64.0f, 0.01f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "stereo " << k.stereo);
        auto c = make({.detection = 2, .stereo = k.stereo, .attack = 64, .release = 64});
        // Stops right after the residue appears: the stereo floor would lift it again.
        std::vector<float> signal(2 * (RMS_WINDOW + 2), 0.0f);
        signal[0] = signal[1] = k.loud;
        signal[2] = signal[3] = k.quiet;
        const std::vector<float> levels = runLevels(*c, signal);
        EXPECT_EQ(levels[2 * (RMS_WINDOW + 1)], 0.0f);
        EXPECT_LT(c->rmsSumLeft, 0.0f);
        EXPECT_TRUE(std::isfinite(c->gainLeft));
        EXPECT_TRUE(std::isfinite(c->gainRight));
        for (float v : signal)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(CompressorTest, ModeChangeClearsDetectorsAndGainsOnly)
{
    const Settings rmsStereo = {.detection = 2, .stereo = 1, .lookAhead = 1, .threshold = 0,
                                .attack = 64};
    auto c = make(rmsStereo);
    std::vector<float> loud = noise(3 * FRAME + 17, 0.9f, 0.9f);
    run(*c, loud);
    ASSERT_LT(c->gainLeft, 1.0f);
    ASSERT_GT(c->rmsSumLeft, 0.0f);
    const float gainLeft = c->gainLeft, sumLeft = c->rmsSumLeft;
    const int32_t rmsPos = c->rmsPos, lookAheadPos = c->lookAheadPos;
    const std::vector<float> stored(std::begin(c->lookAheadBuffer), std::end(c->lookAheadBuffer));

    apply(*c, rmsStereo);  // the same mode: nothing moves
    EXPECT_EQ(c->gainLeft, gainLeft);
    EXPECT_EQ(c->rmsSumLeft, sumLeft);

    apply(*c, {.detection = 1, .stereo = 1, .lookAhead = 1, .attack = 64});
    EXPECT_EQ(c->gainLeft, 1.0f);
    EXPECT_EQ(c->gainRight, 1.0f);
    EXPECT_EQ(c->rmsSumLeft, 0.0f);
    EXPECT_EQ(c->rmsSumRight, 0.0f);
    EXPECT_EQ(c->peakLeft, 0.0f);
    for (float v : c->rmsBuffer)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(c->rmsPos, rmsPos);
    EXPECT_EQ(c->lookAheadPos, lookAheadPos);
    EXPECT_EQ(std::vector<float>(std::begin(c->lookAheadBuffer), std::end(c->lookAheadBuffer)),
              stored);

    // Switching off is a change of mode too.
    std::vector<float> more = noise(FRAME, 0.9f, 0.9f);
    run(*c, more);
    ASSERT_GT(c->peakLeft, 0.0f);
    ASSERT_LT(c->gainLeft, 1.0f);
    apply(*c, {.detection = 0, .stereo = 1});
    EXPECT_EQ(c->peakLeft, 0.0f);
    EXPECT_EQ(c->gainLeft, 1.0f);
}

TEST(CompressorTest, ThresholdChangeMeetsWaitingSamples)
{
    // Stored at 1/T = 4, read out after a change to T = 2^-7 without auto gain: 32 times softer.
    auto c = make({.autoGain = 0, .lookAhead = 1, .threshold = 64, .ratio = 0});
    std::vector<float> first(2 * 45, 0.1f);
    run(*c, first);
    apply(*c, {.autoGain = 0, .lookAhead = 1, .threshold = 0, .ratio = 0});
    std::vector<float> next(2 * 46, 0.0f);
    run(*c, next);
    for (int i = 0; i < 45; ++i)
        ASSERT_EQ(bitsOf(next[2 * i]), bitsOf(0.1f * 0x1p-5f)) << "sample " << i;
    EXPECT_EQ(next[2 * 45], 0.0f);
}

TEST(CompressorTest, BlockSplitsGiveTheSameSamples)
{
    const Settings detectors[] = {
        {.detection = 1, .stereo = 0, .lookAhead = 3, .attack = 40, .release = 60},
        {.detection = 2, .stereo = 0, .lookAhead = 3, .attack = 40, .release = 60},
        {.detection = 1, .stereo = 1, .lookAhead = 3, .attack = 40, .release = 60},
        {.detection = 2, .stereo = 1, .lookAhead = 3, .attack = 40, .release = 60},
    };
    const std::vector<float> input = noise(3000, 0.9f, 0.7f);
    for (const Settings& s : detectors) {
        SCOPED_TRACE(testing::Message() << "detection " << s.detection << " stereo " << s.stereo);
        std::vector<float> whole = input, pieces = input;
        auto a = make(s);
        run(*a, whole, MAX_FRAME_LENGTH);
        auto b = make(s);
        run(*b, pieces, 7);
        EXPECT_EQ(whole, pieces);
        EXPECT_EQ(a->lookAheadPos, b->lookAheadPos);
        EXPECT_EQ(a->rmsPos, b->rmsPos);
    }
}

} // namespace
