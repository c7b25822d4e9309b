// The formant half: level gains, resonator coefficients, formant scale, the network and its ramp.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "speech/SpeechSynth.h"
#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"
#include "tests/speech/SpeechTestSupport.h"

using namespace tallisk;

namespace {

constexpr int FRAME = 128;  // samples per frame at 44100 Hz
constexpr double PI = 3.141592653589793;

double levelGain(double level) { return std::exp2((level - 70.0) / 6.0); }

// Gain G of resonator i, recovered from A = G (1 - B - C).
double resonatorGain(const float* p, int i)
{
    const double a = p[3 * i], b = p[3 * i + 1], c = p[3 * i + 2];
    return a / (1.0 - b - c);
}

double expectedB(double frequency, double bandwidth)
{
    return 2.0 * std::exp(-PI * bandwidth / DEFAULT_SAMPLE_RATE) * std::cos(2.0 * PI * frequency / DEFAULT_SAMPLE_RATE);
}

TEST_F(SpeechTest, LevelsBecomeGains)
{
    // Level 70 is unity and every 6 a factor of 2; low levels still pass a little.
    struct Case {
        const char* text;
        int param;  // a gain slot, or -1 for the nasal resonator's gain
        double level;
        double printed;
        double printedTolerance;
    };
    const Case cases[] = {
        {"", PARAM_GAIN_AV, 0, 0.000308, 5e-7},
        {"", PARAM_GAIN_AH, 0, 0.000308, 5e-7},
        {"", PARAM_GAIN_AB, -19, 3.4e-5, 5e-7},
        {"", -1, -16, 4.8e-5, 5e-7},
        {"aa", PARAM_GAIN_AV, 62, 0.397, 5e-4},
        {"s", PARAM_GAIN_AH, 32, 0.0124, 5e-5},
        {"s", PARAM_GAIN_AF, 60, 0.315, 5e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" level " + std::to_string(c.level));
        restart();
        useTexts({c.text});
        speech->tick();
        if (c.param >= 0) {
            const double gain = speech->formants.target[c.param];
            EXPECT_NEAR(gain, levelGain(c.level), 1e-6 * levelGain(c.level));
            EXPECT_NEAR(gain, c.printed, c.printedTolerance);
        } else {
            // Recovering G loses precision to the cancellation in 1 - B - C.
            const double gain = resonatorGain(speech->formants.target, 0);
            EXPECT_NEAR(gain, levelGain(c.level), 1e-3 * levelGain(c.level));
            EXPECT_NEAR(gain, c.printed, c.printedTolerance);
        }
    }
}

TEST_F(SpeechTest, InitialParametersHaveEveryResonatorAt0Hz)
{
    // The voice is reset before formantScale becomes 1: cos(0) = 1, so B = 2r and B^2 = -4C.
    EXPECT_EQ(std::memcmp(speech->formants.current, speech->formants.target, sizeof speech->formants.current), 0);
    for (int i = 0; i < SPEECH_RESONATORS; ++i) {
        const float b = speech->formants.current[3 * i + 1];
        const float c = speech->formants.current[3 * i + 2];
        EXPECT_EQ(b * b, -4.0f * c) << "resonator " << i;
    }
    EXPECT_NEAR(speech->formants.current[1], 2.0 * std::exp(-PI * 100.0 / DEFAULT_SAMPLE_RATE), 2e-7);
    speech->tick();
    EXPECT_NEAR(speech->formants.target[1], expectedB(270.0, 100.0), 2e-6);
}

TEST_F(SpeechTest, FormantScaleMovesEveryResonatorIncludingTheFixedOnes)
{
    struct Case {
        int32_t value;
        double scale;
    };
    const Case cases[] = {{0, 0.70710678}, {64, 1.0}, {127, 1.406576}};
    // The pause row: nasal 270 Hz, then the fixed 3200, 4000 and 6000 Hz resonators.
    struct Resonator {
        int index;
        double frequency, bandwidth;
    };
    const Resonator resonators[] = {{0, 270, 100}, {4, 3200, 200}, {5, 4000, 500}, {6, 6000, 800}};
    for (const Case& c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.value));
        restart();
        speech->tick();
        float before[SPEECH_PARAM_COUNT];
        std::memcpy(before, speech->formants.target, sizeof before);
        speech->controller(SPEECH_CONTROLLER_FORMANT, c.value);
        EXPECT_NEAR(speech->formants.formantScale, c.scale, 1e-5);
        if (c.value == 64) {
            EXPECT_EQ(speech->formants.formantScale, 1.0f);
        }
        EXPECT_EQ(std::memcmp(before, speech->formants.target, sizeof before), 0) << "before the next tick";
        speech->tick();
        const double scale = std::exp2((c.value - 64) / 128.0);
        for (const Resonator& r : resonators) {
            const double b = speech->formants.target[3 * r.index + 1];
            EXPECT_NEAR(b, expectedB(r.frequency * scale, r.bandwidth), 2e-6) << "resonator " << r.index;
            if (c.value != 64) {
                EXPECT_GT(std::fabs(b - expectedB(r.frequency, r.bandwidth)), 1e-4) << "resonator " << r.index;
            }
        }
    }
}

// The network in double precision, written as its signed sum; the noise as integers. The ramp
// runs in float as in the unit: the poles near the unit circle would turn the rounding
// differences of a double ramp into output differences of about 2e-4.
struct ReferenceNetwork {
    float p[SPEECH_PARAM_COUNT];
    double y1[8] = {}, y2[8] = {};
    double prev = 0, lowpass = 0, hp1 = 0, hp2 = 0;
    uint32_t seed = 0;
    double out[3];

    double noise()
    {
        seed = seed * 196314165u + 907633515u;
        const double u = std::bit_cast<float>((seed >> 9) | 0x40000000u);
        lowpass = lowpass * 0.75 + (u - 3.0);
        return lowpass * 0.25;
    }

    template <typename T>
    double step(int i, const T* k, double x)
    {
        const double y = k[0] * x + k[1] * y1[i] + k[2] * y2[i];
        y2[i] = y1[i];
        y1[i] = y;
        return y;
    }

    void render(const float* target, const float* in, double* o, int count)
    {
        float inc[SPEECH_PARAM_COUNT];
        for (int i = 0; i < SPEECH_PARAM_COUNT; ++i)
            inc[i] = (target[i] - p[i]) / float(count);
        for (int j = 0; j < count; ++j) {
            for (int i = 0; i < SPEECH_PARAM_COUNT; ++i)
                p[i] += inc[i];
            const double s = p[PARAM_GAIN_AV] * in[2 * j] + p[PARAM_GAIN_AH] * noise();
            const double r0 = step(0, p + 0, s), r1 = step(1, p + 3, s);
            const double n = p[PARAM_GAIN_AF] * noise() + (s - prev);
            prev = s;
            double r[7];
            for (int i = 2; i < 7; ++i)
                r[i] = step(i, p + 3 * i, n);
            const double u = p[PARAM_GAIN_AB] * n + r0 + r1 - r[2] + r[3] - r[4] + r[5] - r[6];
            const double v = u - hp1;
            hp1 += 0.012 * v;
            const double w = v - hp2;
            hp2 += 0.012 * w;
            o[j] = step(7, out, w) - w;
        }
    }
};

void fillParams(float* p, const double* frequency, const double* bandwidth, const double* gain,
                const double* gains4)
{
    for (int i = 0; i < SPEECH_RESONATORS; ++i) {
        const double r = std::exp(-PI * bandwidth[i] / DEFAULT_SAMPLE_RATE);
        const double b = 2.0 * r * std::cos(2.0 * PI * frequency[i] / DEFAULT_SAMPLE_RATE);
        const double c = -r * r;
        p[3 * i] = float(gain[i] * (1.0 - b - c));
        p[3 * i + 1] = float(b);
        p[3 * i + 2] = float(c);
    }
    for (int i = 0; i < 4; ++i)
        p[PARAM_GAIN_AV + i] = float(gains4[i]);
}

TEST_F(SpeechTest, NetworkMatchesAReferenceAcrossRampingFrames)
{
    const double f0[7] = {300, 700, 1500, 2500, 3500, 4500, 6500};
    const double f1[7] = {250, 800, 1200, 2700, 3300, 4200, 7000};
    const double bw[7] = {100, 80, 120, 150, 200, 500, 800};
    const double g0[7] = {0.3, 0.8, 0.5, 0.4, 0.2, 0.1, 0.1};
    const double g1[7] = {0.1, 0.6, 0.7, 0.2, 0.3, 0.05, 0.2};
    const double src0[4] = {0.5, 0.02, 0.05, 0.1};
    const double src1[4] = {0.3, 0.04, 0.01, 0.2};
    float targetA[SPEECH_PARAM_COUNT], targetB[SPEECH_PARAM_COUNT];
    fillParams(speech->formants.current, f0, bw, g0, src0);
    fillParams(targetA, f1, bw, g1, src1);
    std::copy(speech->formants.current, speech->formants.current + SPEECH_PARAM_COUNT, targetB);

    ReferenceNetwork ref;
    std::copy(speech->formants.current, speech->formants.current + SPEECH_PARAM_COUNT, ref.p);
    const float* k = speechShared.outputResonator;
    std::copy(k, k + 3, ref.out);
    EXPECT_NEAR(ref.out[1], expectedB(12000, 4000), 1e-6);
    EXPECT_NEAR(ref.out[0] / (1.0 - ref.out[1] - ref.out[2]), 2.0, 1e-5);

    // Target A, held for a frame, then back: two ramps and a steady frame.
    const float* targets[] = {targetA, targetA, targetB};
    double maxError = 0;
    int t = 0;
    for (const float* target : targets) {
        float buffer[2 * FRAME];
        for (int j = 0; j < FRAME; ++j) {
            const int n = t * FRAME + j;
            buffer[2 * j] = float(0.5 * (2.0 * std::fmod(n * 200.0 / DEFAULT_SAMPLE_RATE, 1.0) - 1.0));
            buffer[2 * j + 1] = float(1000 * (n % 7));  // the right side is not an input
        }
        double expected[FRAME];
        ref.render(target, buffer, expected, FRAME);
        std::copy(target, target + SPEECH_PARAM_COUNT, speech->formants.target);
        speech->render(buffer, FRAME);
        for (int j = 0; j < FRAME; ++j) {
            ASSERT_EQ(std::bit_cast<uint32_t>(buffer[2 * j]), std::bit_cast<uint32_t>(buffer[2 * j + 1]));
            maxError = std::max(maxError, std::fabs(buffer[2 * j] - expected[j]));
        }
        for (int i = 0; i < SPEECH_PARAM_COUNT; ++i)
            EXPECT_NEAR(speech->formants.current[i], target[i], 2e-5 * std::max(1.0f, std::fabs(target[i])))
                << "frame " << t << " parameter " << i;
        ++t;
    }
    EXPECT_LT(maxError, 1e-5);
}

TEST_F(SpeechTest, UnrenderedFramesLeaveTheParametersInUse)
{
    useTexts({"aa"});
    float initial[SPEECH_PARAM_COUNT];
    std::memcpy(initial, speech->formants.current, sizeof initial);
    for (int i = 0; i < 5; ++i)
        speech->tick();
    EXPECT_EQ(std::memcmp(initial, speech->formants.current, sizeof initial), 0);
    // The next rendered frame ramps from there to the latest target.
    float buffer[2 * FRAME] = {};
    speech->render(buffer, FRAME);
    for (int i = 0; i < SPEECH_PARAM_COUNT; ++i)
        EXPECT_NEAR(speech->formants.current[i], speech->formants.target[i], 2e-5 * std::max(1.0f, std::fabs(speech->formants.target[i])))
            << "parameter " << i;
}

TEST_F(SpeechTest, FricativeSpeaksFromSilence)
{
    // A silent channel: only the two noise draws excite the network.
    auto rms = [&](const char* text) {
        restart();
        useTexts({text});
        double energy = 0;
        for (int f = 0; f < 20; ++f) {
            float buffer[2 * FRAME] = {};
            speech->tick();
            speech->render(buffer, FRAME);
            for (int j = 0; f >= 10 && j < FRAME; ++j)
                energy += double(buffer[2 * j]) * buffer[2 * j];
        }
        return std::sqrt(energy / (10 * FRAME));
    };
    const double fricative = rms("s");
    const double pause = rms("");
    EXPECT_GT(fricative, 0.01);
    EXPECT_GT(pause, 0.0);
    EXPECT_GT(fricative, 100 * pause);
}

} // namespace
