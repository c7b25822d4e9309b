// ModDelay: parameter conversion, the bypass, reset, the wrapped read positions of both line
// lengths, feedback, and the sweeps of the two sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"
#include "synth/effects/ModDelay.h"

using namespace tallisk;

namespace {

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

constexpr int FRAME = 128;

struct Settings {
    float amount = 64, feedback = 64, left = 0, right = 0, rate = 0, depth = 0, phase = 64;
};

// A unit with its two lines back to back, left first, as the synthesizer lays them out.
struct Unit {
    explicit Unit(int32_t length) : storage(2 * size_t(length))
    {
        delay.attach(storage.data(), storage.data() + length, length - 1);
        delay.reset();
    }

    void set(const Settings& s)
    {
        const float block[MOD_DELAY_PARAM_COUNT] = {s.amount, s.feedback, s.left, s.right,
                                                    s.rate,   s.depth,    s.phase};
        delay.setParams(block);
    }

    // Interleaved in place, in frames as the channel strip runs it.
    void insert(std::vector<float>& buffer)
    {
        const int samples = int(buffer.size() / 2);
        for (int i = 0; i < samples; i += FRAME)
            delay.processInsert(buffer.data() + 2 * i, std::min(FRAME, samples - i));
    }

    void send(const std::vector<float>& bus, std::vector<float>& out)
    {
        const int samples = int(bus.size());
        for (int i = 0; i < samples; i += FRAME)
            delay.processSend(bus.data() + i, out.data() + 2 * i, std::min(FRAME, samples - i));
    }

    std::vector<float> storage;
    ModDelay delay;
};

// Multiples of 1/1024 in [-1, 1): with the bias added they stay exact through the
// interpolation at a fraction of 0.
std::vector<float> gridNoise(int count, uint32_t seed)
{
    std::vector<float> x(count);
    for (float& v : x) {
        seed = nextNoise(seed);
        v = float(int32_t(seed) >> 21) / 1024.0f;
    }
    return x;
}

std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<float> out(2 * left.size());
    for (size_t i = 0; i < left.size(); ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
    return out;
}

class ModDelayTest : public ::testing::Test {
protected:
    void SetUp() override { setSampleRate(44100); }
    void TearDown() override { setSampleRate(44100); }
};

TEST_F(ModDelayTest, ParameterConversion)
{
    struct Case {
        const char* what;
        int32_t length;
        int32_t sampleRate;
        Settings s;
        float wet, dry, feedback;
        int32_t delayLeft, delayRight;
        uint32_t lfoStep;
        int32_t depth;
        uint32_t phaseOffset;
    };
    const Case cases[] = {
        // 511.5 goes to the even neighbour.
        {"middle", CHORUS_LINE_LENGTH, 44100, {64, 64, 0, 0, 64, 64, 0},
         0.0f, 1.0f, 0.0f, 0, 0, 61685, 512, 0x80000000u},
        {"low ends", CHORUS_LINE_LENGTH, 44100, {0, 0, 127, 1, 0, 0, 64},
         -1.0f, 0.0f, -1.0f, 1016, 8, 1928, 0, 0},
        // 1.5 samples and the rate 1973915.5 both go to the even neighbour; phase 128
        // wraps to the offset of phase 0.
        {"modulated top", CHORUS_LINE_LENGTH, 44100, {128, 128, 128, 0.1875f, 128, 128, 128},
         1.0f, 0.0f, 1.0f, 1024, 2, 1973916, 1023, 0x80000000u},
        // The depth comes to exactly 2.5 samples and goes down to 2.
        {"global", GLOBAL_DELAY_LINE_LENGTH, 44100, {96, 32, 127, 0.5f, 96, 0x1.405014p-2f, 96},
         0.5f, 0.5f, -0.5f, 31496, 124, 348942, 2, 0x40000000u},
        // 0.8 samples rounds to 1, 0.5 to 0; phase 1 is 63/128 of a cycle before 0.
        {"fractions", CHORUS_LINE_LENGTH, 44100, {32, 96, 0.1f, 0.0625f, 127, 127, 1},
         -0.5f, 0.5f, 0.5f, 1, 0, 1869866, 1015, 0x82000000u},
        {"48000 Hz", CHORUS_LINE_LENGTH, 48000, {64, 64, 0, 0, 64, 64, 127},
         0.0f, 1.0f, 0.0f, 0, 0, 56673, 512, 0x7E000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setSampleRate(c.sampleRate);
        Unit u(c.length);
        u.set(c.s);
        const ModDelay& d = u.delay;
        EXPECT_EQ(bitsOf(d.wet), bitsOf(c.wet));
        EXPECT_EQ(bitsOf(d.dry), bitsOf(c.dry));
        EXPECT_EQ(bitsOf(d.feedback), bitsOf(c.feedback));
        EXPECT_EQ(d.delayLeft, c.delayLeft);
        EXPECT_EQ(d.delayRight, c.delayRight);
        EXPECT_EQ(d.lfoStep, c.lfoStep);
        EXPECT_EQ(d.depth, c.depth);
        EXPECT_EQ(d.phaseOffset, c.phaseOffset);
    }
}

TEST_F(ModDelayTest, ResetClearsExactlyBothLines)
{
    for (int32_t length : {CHORUS_LINE_LENGTH, GLOBAL_DELAY_LINE_LENGTH}) {
        SCOPED_TRACE(length);
        std::vector<float> storage(2 * size_t(length) + 1, 1.0f);
        ModDelay d;
        d.attach(storage.data(), storage.data() + length, length - 1);
        const float block[MOD_DELAY_PARAM_COUNT] = {128, 64, 10, 20, 64, 64, 0};
        d.setParams(block);
        d.writePos = 17;
        d.lfoPhase = 12345;
        d.reset();
        EXPECT_EQ(std::count(storage.begin(), storage.end() - 1, 0.0f), 2 * length);
        EXPECT_EQ(storage.back(), 1.0f);
        EXPECT_EQ(d.writePos, 0);
        EXPECT_EQ(d.lfoPhase, 0u);
        EXPECT_EQ(d.delayRight, length == CHORUS_LINE_LENGTH ? 160 : 4960);
    }
}

// Parameter changes jump the read position but never restart the LFO or clear the lines.
TEST_F(ModDelayTest, SetParamsLeavesTheRunningStateAlone)
{
    Unit u(CHORUS_LINE_LENGTH);
    u.set({128, 100, 20, 30, 96, 64, 32});
    std::vector<float> buffer = interleave(gridNoise(1000, 1), gridNoise(1000, 2));
    u.insert(buffer);
    const std::vector<float> lines = u.storage;
    const int32_t writePos = u.delay.writePos;
    const uint32_t lfoPhase = u.delay.lfoPhase;
    ASSERT_NE(lfoPhase, 0u);
    u.set({0, 0, 127, 127, 10, 127, 100});
    EXPECT_EQ(u.storage, lines);
    EXPECT_EQ(u.delay.writePos, writePos);
    EXPECT_EQ(u.delay.lfoPhase, lfoPhase);
}

// Amount 64 passes the signal bit for bit, bias included, and the unit stands still, so that
// it later resumes exactly where it stopped.
TEST_F(ModDelayTest, AmountMiddleBypassesEverything)
{
    const Settings running{20, 110, 30, 40, 100, 64, 32};
    Settings off = running;
    off.amount = 64;
    const std::vector<float> odd = {-0.0f, 1e-40f, 0.3f, -7.25f, 3.0e-6f, 0.0f};

    Unit paused(CHORUS_LINE_LENGTH), steady(CHORUS_LINE_LENGTH);
    paused.set(running);
    steady.set(running);
    std::vector<float> first = interleave(gridNoise(700, 3), gridNoise(700, 4));
    std::vector<float> copy = first;
    paused.insert(first);
    steady.insert(copy);
    const std::vector<float> lines = paused.storage;

    paused.set(off);
    std::vector<float> passing = odd;
    paused.delay.processInsert(passing.data(), int(passing.size() / 2));
    for (size_t i = 0; i < odd.size(); ++i)
        EXPECT_EQ(bitsOf(passing[i]), bitsOf(odd[i])) << i;
    EXPECT_EQ(paused.storage, lines);
    EXPECT_EQ(paused.delay.writePos, steady.delay.writePos);
    EXPECT_EQ(paused.delay.lfoPhase, steady.delay.lfoPhase);

    paused.set(running);
    std::vector<float> next = interleave(gridNoise(500, 5), gridNoise(500, 6));
    std::vector<float> nextCopy = next;
    paused.insert(next);
    steady.insert(nextCopy);
    for (size_t i = 0; i < next.size(); ++i)
        ASSERT_EQ(bitsOf(next[i]), bitsOf(nextCopy[i])) << i;

    Unit global(GLOBAL_DELAY_LINE_LENGTH);
    global.set(off);
    const std::vector<float> bus = {0.5f, -0.25f, 1.0f};
    std::vector<float> out = odd;
    global.send(bus, out);
    for (size_t i = 0; i < odd.size(); ++i)
        EXPECT_EQ(bitsOf(out[i]), bitsOf(odd[i])) << i;
    EXPECT_EQ(global.delay.writePos, 0);

    // Only an exact zero switches off: a modulated amount just above the middle runs.
    global.set({64.25f, 64, 0, 0, 0, 0, 64});
    global.send(bus, out);
    EXPECT_EQ(global.delay.writePos, int32_t(bus.size()));
}

// With delay times and depth 0 every read lands on the far end of the line: the right side
// is delayed by the whole line, the left by one sample less.
TEST_F(ModDelayTest, ZeroDelayWrapsToTheLineLength)
{
    struct Case {
        const char* what;
        int32_t length;
        bool send;
        float amount;
        float dry, wet;
    };
    const Case cases[] = {
        {"chorus wet", CHORUS_LINE_LENGTH, false, 128, 0.0f, 1.0f},
        {"chorus inverted", CHORUS_LINE_LENGTH, false, 0, 0.0f, -1.0f},
        {"chorus half", CHORUS_LINE_LENGTH, false, 96, 0.5f, 0.5f},
        {"global wet", GLOBAL_DELAY_LINE_LENGTH, true, 128, 0.0f, 1.0f},
        {"global inverted", GLOBAL_DELAY_LINE_LENGTH, true, 0, 0.0f, -1.0f},
        // The send has no dry path whatever the amount.
        {"global half", GLOBAL_DELAY_LINE_LENGTH, true, 96, 0.0f, 0.5f},
    };
    constexpr float MARK = 0.25f;  // what the main mix held before the send
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Unit u(c.length);
        u.set({c.amount, 64, 0, 0, 100, 0, 64});
        const int n = c.length + 300;
        const std::vector<float> inL = gridNoise(n, 7);
        const std::vector<float> inR = c.send ? inL : gridNoise(n, 8);
        std::vector<float> out;
        if (c.send) {
            out.assign(2 * size_t(n), MARK);
            u.send(inL, out);
        } else {
            out = interleave(inL, inR);
            u.insert(out);
        }
        const auto delayed = [](const std::vector<float>& in, int i, int by) {
            return i >= by ? in[i - by] + DENORMAL_BIAS : 0.0f;
        };
        for (int i = 0; i < n; ++i) {
            const float dL = delayed(inL, i, c.length - 1);
            const float dR = delayed(inR, i, c.length);
            const float wantL = c.send ? MARK + dL * c.wet
                                       : (inL[i] + DENORMAL_BIAS) * c.dry + dL * c.wet;
            const float wantR = c.send ? MARK + dR * c.wet
                                       : (inR[i] + DENORMAL_BIAS) * c.dry + dR * c.wet;
            ASSERT_EQ(out[2 * i], wantL) << "left " << i;
            ASSERT_EQ(out[2 * i + 1], wantR) << "right " << i;
        }
    }
}

// An impulse recirculates through the right line every 2048 samples and the left every
// 2047, multiplied by the feedback gain each time; at +1 nothing makes it decay.
TEST_F(ModDelayTest, FeedbackGainPerPass)
{
    struct Case {
        float feedback;
        float gain;
    };
    const Case cases[] = {{128, 1.0f}, {96, 0.5f}, {0, -1.0f}, {32, -0.5f}};
    constexpr int PASSES = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feedback);
        Unit u(CHORUS_LINE_LENGTH);
        u.set({128, c.feedback, 0, 0, 64, 0, 64});
        std::vector<float> buffer(2 * size_t(PASSES * CHORUS_LINE_LENGTH + 1), 0.0f);
        buffer[0] = buffer[1] = 1.0f;
        u.insert(buffer);
        for (int pass = 1; pass <= PASSES; ++pass) {
            // The bias recirculates too and adds up to a few 1e-5 over the passes.
            const float want = std::pow(c.gain, float(pass - 1));
            EXPECT_NEAR(buffer[2 * (pass * (CHORUS_LINE_LENGTH - 1))], want, 1e-4f) << pass;
            EXPECT_NEAR(buffer[2 * (pass * CHORUS_LINE_LENGTH) + 1], want, 1e-4f) << pass;
        }
    }
}

// A ramp makes the output show the delay itself: delay = n - (y - bias) / slope. The sweep
// of each side is its delay less the base (and less one place on the left).
TEST_F(ModDelayTest, SweepsOfTheTwoSides)
{
    struct Case {
        const char* what;
        float time, depth, phase;
        float baseSamples, depthSamples;
        bool mirrored;  // right sweep half a cycle behind: the two add up to the depth
    };
    const Case cases[] = {
        {"phase 64", 32, 64, 64, 256, 512, false},
        {"phase 0", 32, 64, 0, 256, 512, true},
        // Reads down to 2047 samples back, still inside the line.
        {"longest, phase 64", 128, 128, 64, 1024, 1023, false},
        {"longest, phase 0", 128, 128, 0, 1024, 1023, true},
    };
    constexpr float SLOPE = 1.0f / 1024.0f;
    constexpr int N = 9000;
    constexpr float TOLERANCE = 0.01f;  // samples
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Unit u(CHORUS_LINE_LENGTH);
        u.set({128, 64, c.time, c.time, 128, c.depth, c.phase});
        // Largest change of the sweep per sample: the triangle rises 2^33 per cycle.
        const double step = 2.0 * c.depthSamples * u.delay.lfoStep / 4294967296.0;
        std::vector<float> ramp(N);
        for (int i = 0; i < N; ++i)
            ramp[i] = float(i) * SLOPE;
        std::vector<float> buffer = interleave(ramp, ramp);
        u.insert(buffer);

        double lowest = c.depthSamples, highest = 0, previous = 0;
        for (int i = CHORUS_LINE_LENGTH; i < N; ++i) {
            const double delayL = i - double(buffer[2 * i] - DENORMAL_BIAS) / SLOPE;
            const double delayR = i - double(buffer[2 * i + 1] - DENORMAL_BIAS) / SLOPE;
            const double sweepL = delayL + 1.0 - c.baseSamples;
            const double sweepR = delayR - c.baseSamples;
            const double right = c.mirrored ? c.depthSamples - sweepL : sweepL;
            ASSERT_NEAR(sweepR, right, TOLERANCE) << i;
            ASSERT_GE(sweepL, -TOLERANCE) << i;
            ASSERT_LE(sweepL, c.depthSamples + TOLERANCE) << i;
            if (i > CHORUS_LINE_LENGTH) {
                ASSERT_LE(std::fabs(sweepL - previous), step + TOLERANCE) << i;
            }
            previous = sweepL;
            lowest = std::min(lowest, sweepL);
            highest = std::max(highest, sweepL);
        }
        EXPECT_LE(lowest, step);
        EXPECT_GE(highest, c.depthSamples - step);
    }
}

} // namespace
