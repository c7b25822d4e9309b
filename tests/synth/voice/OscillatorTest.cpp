// Oscillator: pitch and parameter conversions, the averaged triangle-saw and pulse against
// the exact average of the ideal waveform, sine, FM, noise, aux inputs, ring modulation and
// the ways of combining with the work buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"
#include "synth/voice/Oscillator.h"

namespace {

uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

constexpr double CYCLE = 4294967296.0;
constexpr int FRAME = 128;

// mode, ring modulation, transpose, detune, color, gain
struct Params {
    float mode = OSC_OFF, ring = 0, transpose = 64, detune = 64, color = 64, gain = 128;
};

// Exact average of the ideal triangle-saw or pulse with peak g over [lo, hi] (fractions of a
// cycle, lo may be below 0 where the interval crosses the cycle's start).
double idealAverage(int32_t mode, double c, double g, double lo, double hi)
{
    auto primitive = [&](double x) {
        if (mode == OSC_PULSE)
            return x < c ? g * x : g * c - g * (x - c);
        // The rising part's area is 0.
        if (x < c)
            return -g * x + g * x * x / c;
        return g * (x - c) - g * (x - c) * (x - c) / (1 - c);
    };
    if (hi == lo)
        return mode == OSC_PULSE ? (hi < c ? g : -g)
                                 : (hi < c ? -g + 2 * g * hi / c : g - 2 * g * (hi - c) / (1 - c));
    const double area = lo < 0 ? primitive(1) - primitive(1 + lo) + primitive(hi)
                               : primitive(hi) - primitive(lo);
    return area / (hi - lo);
}

// The ideal waveform at one phase.
double idealPoint(int32_t mode, double c, double g, double p)
{
    return idealAverage(mode, c, g, p, p);
}

class OscillatorTest : public ::testing::Test {
protected:
    void SetUp() override { setSampleRate(44100); }
    void TearDown() override { setSampleRate(44100); }

    static Oscillator make(const Params& p, float note = 60, int index = 0)
    {
        Oscillator osc;
        osc.init(index);
        osc.note = note;
        set(osc, p);
        return osc;
    }

    static void set(Oscillator& osc, const Params& p)
    {
        const float block[OSCILLATOR_PARAM_COUNT] = {p.mode,   p.ring,  p.transpose,
                                                     p.detune, p.color, p.gain};
        osc.setParams(block);
    }

    // Renders in frames of `frame` samples into `buffer` (whose contents are the input).
    static void run(Oscillator& osc, std::vector<float>& buffer, int frame = FRAME,
                    const float* auxA = nullptr, const float* auxB = nullptr)
    {
        for (size_t start = 0; start < buffer.size(); start += size_t(frame)) {
            const int count = int(std::min(buffer.size() - start, size_t(frame)));
            osc.render(buffer.data() + start, count, auxA, auxB);
        }
    }

    static std::vector<float> render(Oscillator& osc, int samples, int frame = FRAME)
    {
        std::vector<float> buffer(size_t(samples), 0.0f);
        run(osc, buffer, frame);
        return buffer;
    }
};

TEST_F(OscillatorTest, PhaseStepAndNoiseFrequency)
{
    struct Case {
        int32_t rate;
        float note, transpose, detune;
        uint32_t step;
        float noiseFrequency;
    };
    const Case cases[] = {
        {44100, 60, 64, 64, 12740060u, 0x1p-5f},
        {44100, 72, 64, 64, 25480120u, 0x1p-5f},
        {44100, 48, 64, 64, 6370030u, 0x1p-5f},
        {44100, 61, 64, 64, 13497624u, 0x1p-5f},
        // 6012507.5 before conversion: the nearest even, not the truncation.
        {44100, 47, 64, 64, 6012508u, 0x1p-5f},
        // The oscillator transpose moves the noise band, the note does not.
        {44100, 48, 76, 64, 12740060u, expRange10(76.0f / 128.0f)},
        {44100, 124, 0, 64, 12740060u, 0x1p-10f},
        {44100, 59.5f, 64, 128, 12740060u, expRange10(64.5f / 128.0f)},
        {44100, -4, 128, 64, 12740060u, 1.0f},
        {44100, 148, 64, 64, 2054588416u, 0x1p-5f},
        // Above half a cycle per sample the step stays there.
        {44100, 149, 64, 64, 0x80000000u, 0x1p-5f},
        {44100, 190, 128, 128, 0x80000000u, expRange10(128.5f / 128.0f)},
        {48000, 60, 64, 64, 11704930u, std::bit_cast<float>(0x3CEB3333u)},
        {48000, 47, 64, 64, 5523992u, std::bit_cast<float>(0x3CEB3333u)},
    };
    for (const Case& c : cases) {
        setSampleRate(c.rate);
        Params p;
        p.mode = OSC_NOISE;
        p.transpose = c.transpose;
        p.detune = c.detune;
        const Oscillator osc = make(p, c.note);
        EXPECT_EQ(osc.phaseStep, c.step) << c.rate << " Hz, note " << c.note;
        EXPECT_EQ(bitsOf(osc.noise.f), bitsOf(c.noiseFrequency))
            << c.rate << " Hz, note " << c.note << " transpose " << c.transpose;
    }
}

TEST_F(OscillatorTest, NoiseBandOfTheCurrentPitchAfterAModeChange)
{
    // Set-ups in another mode leave the band alone; the switch to noise must not keep an
    // old one.
    Params p;
    p.mode = OSC_NOISE;
    p.transpose = 76;
    Oscillator osc = make(p);
    p.mode = OSC_SINE;
    p.transpose = 52;
    set(osc, p);
    p.mode = OSC_NOISE;
    set(osc, p);
    EXPECT_EQ(bitsOf(osc.noise.f), bitsOf(expRange10(52.0f / 128.0f)));
}

TEST_F(OscillatorTest, NoteOnStepUsesTheNewNote)
{
    Oscillator osc = make(Params{OSC_SINE}, 60);
    osc.note = 72;
    EXPECT_EQ(osc.phaseStep, 12740060u);
    osc.updateStep();
    EXPECT_EQ(osc.phaseStep, 25480120u);
}

TEST_F(OscillatorTest, ParamConversion)
{
    struct Case {
        Params params;
        int32_t mode, ringMod;
        uint32_t colorThreshold;
        float noiseDamping, gain, pitchOffset;
    };
    const Case cases[] = {
        {{1, 0, 64, 64, 64, 128}, 1, 0, 0x80000000u, std::bit_cast<float>(0x3E95F61Au), 1.0f, 0.0f},
        // int() is the nearest integer with ties to even.
        {{2.5f, 1, 0, 0, 0, 64}, 2, 1, 0, 1.0f, 0.5f, -64.5f},
        {{3.5f, 3, 127, 127, 127, 1}, 4, 3, 0xFE000000u, std::bit_cast<float>(0x3B804080u),
         0x1p-7f, 63.4921875f},
        {{0.4f, 2, 64, 32, 32, 96}, 0, 2, 0x40000000u, 0.5f, 0.75f, -0.25f},
        // 128, reachable by modulation, is a whole cycle: the same color point as 0.
        {{9, 0, 128, 128, 128, 128}, 9, 0, 0, 0.0f, 1.0f, 64.5f},
        // c * 2^31 of 1.5 and of 0.875 before rounding.
        {{1, 0, 64, 64, 0x1.8p-24f, 128}, 1, 0, 4, 1.0f - std::sqrt(0x1.8p-24f / 128.0f), 1.0f,
         0.0f},
        {{1, 0, 64, 64, 0x1.cp-25f, 128}, 1, 0, 2, 1.0f - std::sqrt(0x1.cp-25f / 128.0f), 1.0f,
         0.0f},
    };
    for (const Case& c : cases) {
        const Oscillator osc = make(c.params);
        const std::string label = "mode " + std::to_string(c.params.mode) + " color " +
                                  std::to_string(c.params.color);
        EXPECT_EQ(osc.mode, c.mode) << label;
        EXPECT_EQ(osc.ringMod, c.ringMod) << label;
        EXPECT_EQ(osc.colorThreshold, c.colorThreshold) << label;
        EXPECT_EQ(bitsOf(osc.noise.r), bitsOf(c.noiseDamping)) << label;
        EXPECT_EQ(bitsOf(osc.gain), bitsOf(c.gain)) << label;
        EXPECT_EQ(bitsOf(osc.pitchOffset), bitsOf(c.pitchOffset)) << label;
    }
}

TEST_F(OscillatorTest, SetParamsLeavesSignalState)
{
    Oscillator osc = make(Params{OSC_NOISE}, 60, 1);
    EXPECT_EQ(osc.noiseState.seed, 0xBAADF00Du);
    render(osc, 50);
    osc.phase = 0x12345678u;
    const Oscillator before = osc;
    set(osc, Params{OSC_TRISAW, 1, 10, 20, 30, 40});
    EXPECT_EQ(osc.phase, before.phase);
    EXPECT_EQ(osc.noiseState.seed, before.noiseState.seed);
    EXPECT_EQ(bitsOf(osc.noiseState.low), bitsOf(before.noiseState.low));
    EXPECT_EQ(bitsOf(osc.noiseState.band), bitsOf(before.noiseState.band));

    osc.resetPhase();
    EXPECT_EQ(osc.phase, 0u);
    EXPECT_EQ(osc.noiseState.seed, before.noiseState.seed);
    EXPECT_EQ(bitsOf(osc.noiseState.band), bitsOf(before.noiseState.band));

    osc.init(2);
    EXPECT_EQ(osc.noiseState.seed, 0xD3ADC0DEu);
    EXPECT_EQ(osc.noiseState.low, 0.0f);
    EXPECT_EQ(osc.noiseState.band, 0.0f);
}

// With 16 samples per cycle every crossing falls on a sample, so each output is an exact
// average of straight pieces.
TEST_F(OscillatorTest, AlignedWavesAreExact)
{
    constexpr float E = 1.0f / 8.0f;
    struct Case {
        const char* name;
        Params params;
        std::array<float, 16> expected;  // gain 1, from phase 0
    };
    const Case cases[] = {
        {"square at color 64", {OSC_PULSE, 0, 64, 64, 64, 128},
         {-1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1}},
        {"pulse at color 0 is constant", {OSC_PULSE, 0, 64, 64, 0, 128},
         {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"pulse at color 128 is constant", {OSC_PULSE, 0, 64, 64, 128, 128},
         {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"pulse at color 32", {OSC_PULSE, 0, 64, 64, 32, 128},
         {-1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
        {"falling saw at color 0", {OSC_TRISAW, 0, 64, 64, 0, 128},
         {-15 * E / 2, 15 * E / 2, 13 * E / 2, 11 * E / 2, 9 * E / 2, 7 * E / 2, 5 * E / 2,
          3 * E / 2, E / 2, -E / 2, -3 * E / 2, -5 * E / 2, -7 * E / 2, -9 * E / 2,
          -11 * E / 2, -13 * E / 2}},
        {"falling saw at color 128", {OSC_TRISAW, 0, 64, 64, 128, 128},
         {-15 * E / 2, 15 * E / 2, 13 * E / 2, 11 * E / 2, 9 * E / 2, 7 * E / 2, 5 * E / 2,
          3 * E / 2, E / 2, -E / 2, -3 * E / 2, -5 * E / 2, -7 * E / 2, -9 * E / 2,
          -11 * E / 2, -13 * E / 2}},
        {"triangle at color 64", {OSC_TRISAW, 0, 64, 64, 64, 128},
         {-7 * E, -7 * E, -5 * E, -3 * E, -E, E, 3 * E, 5 * E, 7 * E, 7 * E, 5 * E, 3 * E, E, -E,
          -3 * E, -5 * E}},
    };
    for (const Case& c : cases) {
        for (float gain : {128.0f, 64.0f}) {
            Params p = c.params;
            p.gain = gain;
            Oscillator osc = make(p);
            osc.phaseStep = 0x10000000u;
            const std::vector<float> out = render(osc, 48);
            for (size_t i = 0; i < out.size(); ++i)
                EXPECT_EQ(bitsOf(out[i]), bitsOf(c.expected[i % 16] * (gain / 128.0f)))
                    << c.name << ", gain " << gain << ", sample " << i;
            EXPECT_EQ(osc.phase, 0u) << c.name;
        }
    }
}

// Every sample against the exact average over the interval since the previous one, through
// frames whose pitch changes, until all six reachable cases have been met.
TEST_F(OscillatorTest, WavesMatchTheIdealAverage)
{
    // Float rounding magnified by 1/d, far below one step of a 16-bit output.
    constexpr double TOLERANCE = 1e-3;
    const float notes[] = {60, 61.3f, 96, 131, 200, 150.5f, 60, 84};
    for (int32_t mode : {OSC_TRISAW, OSC_PULSE}) {
        std::set<unsigned> seen;
        for (float color : {1.0f, 16.0f, 50.0f, 64.0f, 100.0f, 112.0f, 127.0f, 0.0f}) {
            Params p{float(mode), 0, 64, 64, color, 100};
            Oscillator osc = make(p);
            osc.phase = 0x9E3779B9u;
            const double c = phaseToUnit(osc.colorThreshold);
            const double g = osc.gain;
            for (float note : notes) {
                osc.note = note;
                set(osc, p);
                uint32_t phase = osc.phase;
                const uint32_t step = osc.phaseStep;
                const double d = phaseToUnit(step);
                std::vector<float> out(FRAME, 0.0f);
                osc.render(out.data(), FRAME, nullptr, nullptr);
                for (int i = 0; i < FRAME; ++i) {
                    const uint32_t prev = phase - step;
                    const unsigned s = 4u * (prev < osc.colorThreshold) + 2u * (phase < step) +
                                       (phase < osc.colorThreshold);
                    seen.insert(s);
                    const double pu = phaseToUnit(phase);
                    const double expected = idealAverage(mode, c, g, pu - d, pu);
                    EXPECT_NEAR(out[i], expected, TOLERANCE)
                        << "mode " << mode << " color " << color << " note " << note
                        << " sample " << i << " case " << s;
                    phase += step;
                }
                EXPECT_EQ(osc.phase, phase);
            }
        }
        EXPECT_EQ(seen, (std::set<unsigned>{0, 2, 3, 4, 5, 7})) << "mode " << mode;
    }
}

TEST_F(OscillatorTest, StationaryOscillatorHoldsItsValue)
{
    struct Case {
        int32_t mode;
        float color;
        uint32_t phase;
    };
    const Case cases[] = {
        {OSC_TRISAW, 64, 0},           {OSC_TRISAW, 64, 0x40000000u},
        {OSC_TRISAW, 64, 0x80000000u}, {OSC_TRISAW, 32, 0xC0000000u},
        {OSC_TRISAW, 0, 0},            {OSC_TRISAW, 0, 0x7FFFFFFFu},
        {OSC_TRISAW, 127, 0xFDFFFFFFu}, {OSC_PULSE, 64, 0},
        {OSC_PULSE, 64, 0x7FFFFFFFu},  {OSC_PULSE, 64, 0x80000000u},
        {OSC_PULSE, 0, 0x12345678u},
    };
    for (const Case& c : cases) {
        Oscillator osc = make(Params{float(c.mode), 0, 64, 64, c.color, 96});
        osc.phaseStep = 0;
        osc.phase = c.phase;
        const std::vector<float> out = render(osc, 2 * FRAME);
        const double expected = idealPoint(c.mode, phaseToUnit(osc.colorThreshold), osc.gain,
                                           phaseToUnit(c.phase));
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_NEAR(out[i], expected, 1e-6) << "mode " << c.mode << " phase " << c.phase;
            EXPECT_EQ(bitsOf(out[i]), bitsOf(out[0]));
        }
        EXPECT_EQ(osc.phase, c.phase);
    }
}

// A step below 2^9 reads as d = 0: each sample takes the waveform's value at its phase, even
// where the phase crosses the color point or the cycle's start. A color point below 2^9
// reads as c = 0 and gives the falling saw.
TEST_F(OscillatorTest, TinyStepOrColorNeverDividesByZero)
{
    struct Case {
        int32_t mode;
        float note, transpose, color;  // detune as transpose
        bool crossStart;               // cross the cycle's start rather than the color point
        uint32_t landing;              // the first phase at or past the crossing, over it
        uint32_t before;               // the frame starts this far before the crossing
    };
    // Note -64 (voice transpose -64) with both oscillator transposes at 0: step 238.
    const Case cases[] = {
        {OSC_TRISAW, -64, 0, 64, false, 0, 5000},  {OSC_TRISAW, -64, 0, 64, true, 0, 5000},
        {OSC_TRISAW, -64, 0, 0, true, 0, 5000},    {OSC_TRISAW, -64, 0, 127, false, 0, 5000},
        {OSC_PULSE, -64, 0, 64, false, 0, 5000},   {OSC_PULSE, -64, 0, 64, true, 0, 5000},
        {OSC_PULSE, -64, 0, 127, true, 0, 5000},
        // Color 2^-17: color point 256, and the fourth sample lands at phase 128 below it.
        {OSC_TRISAW, 60, 64, 0x1p-17f, true, 128, 3 * 12740060u},
    };
    for (const Case& c : cases) {
        Oscillator osc = make(Params{float(c.mode), 0, c.transpose, c.transpose, c.color, 128},
                              c.note);
        const bool tinyStep = osc.phaseStep < 512;
        ASSERT_EQ(tinyStep, c.note == -64);
        ASSERT_LT(uint64_t(c.before), uint64_t(FRAME) * osc.phaseStep) << "no crossing";
        const uint32_t target = c.crossStart ? 0u : osc.colorThreshold;
        const uint32_t start = target + c.landing - c.before;
        osc.phase = start;
        const std::vector<float> out = render(osc, FRAME);
        const double cu = phaseToUnit(osc.colorThreshold);
        const double du = phaseToUnit(osc.phaseStep);
        uint32_t phase = start;
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out[i])) << "mode " << c.mode << " sample " << i;
            const double pu = phaseToUnit(phase);
            if (tinyStep)
                EXPECT_NEAR(out[i], idealPoint(c.mode, cu, 1.0, pu), 1e-6)
                    << "mode " << c.mode << " color " << c.color << " sample " << i;
            else
                EXPECT_NEAR(out[i], idealAverage(c.mode, cu, 1.0, pu - du, pu), 1e-3)
                    << "mode " << c.mode << " sample " << i;
            phase += osc.phaseStep;
        }
        EXPECT_EQ(osc.phase, phase);
    }
}

TEST_F(OscillatorTest, SineFollowsThePhase)
{
    // Polynomial error 6.5e-6 plus the 23-bit phase.
    constexpr double TOLERANCE = 1e-5;
    Oscillator full = make(Params{OSC_SINE, 0, 64, 64, 64, 128});
    Oscillator half = make(Params{OSC_SINE, 0, 64, 64, 64, 64});
    const std::vector<float> out = render(full, 4 * FRAME);
    const std::vector<float> halfOut = render(half, 4 * FRAME);
    EXPECT_EQ(bitsOf(out[0]), 0u);
    EXPECT_GT(out[1], 0.0f);
    uint32_t phase = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_NEAR(out[i], std::sin(2 * std::numbers::pi * phase / CYCLE), TOLERANCE)
            << "sample " << i;
        EXPECT_EQ(bitsOf(halfOut[i]), bitsOf(out[i] * 0.5f)) << "sample " << i;
        phase += 12740060u;
    }

    struct Case {
        uint32_t phase;
        float expected;  // at gain 1
        double tolerance;
        uint32_t bitsAtGain100;  // the gain multiplies y before the polynomial
    };
    // The peaks keep the polynomial's own error: 0.9999935, not 1.
    const Case points[] = {
        {0x40000000u, 0.9999935f, 1e-6, 0x3F47FFABu},
        {0x80000000u, 0.0f, 1e-6, 0xB4C80000u},
        {0xC0000000u, -0.9999935f, 1e-6, 0xBF47FFABu},
        {0x20000000u, 0.70710678f, 1e-5, 0x3F0D6BDCu},
        {0xE0000000u, -0.70710678f, 1e-5, 0xBF0D6BD8u},
    };
    for (const Case& c : points) {
        for (float gain : {128.0f, 100.0f}) {
            Oscillator osc = make(Params{OSC_SINE, 0, 64, 64, 64, gain});
            osc.phase = c.phase;
            float v = 0;
            osc.render(&v, 1, nullptr, nullptr);
            if (gain == 128.0f)
                EXPECT_NEAR(v, c.expected, c.tolerance) << "phase " << c.phase;
            else
                EXPECT_EQ(bitsOf(v), c.bitsAtGain100) << "phase " << c.phase;
        }
    }
}

TEST_F(OscillatorTest, PeriodAtPitch60)
{
    Oscillator osc = make(Params{OSC_SINE});
    ASSERT_EQ(osc.phaseStep, 12740060u);
    const std::vector<float> out = render(osc, 40000);
    std::vector<double> rises;
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i - 1] <= 0.0f && out[i] > 0.0f)
            rises.push_back(double(i - 1) + out[i - 1] / (out[i - 1] - out[i]));
    ASSERT_GT(rises.size(), 100u);
    const double period = (rises.back() - rises.front()) / double(rises.size() - 1);
    EXPECT_NEAR(period, 337.12, 0.01);
    EXPECT_NEAR(44100.0 / period, 130.81, 0.01);
}

TEST_F(OscillatorTest, FmPhaseFollowsTheBuffer)
{
    struct Case {
        float input;  // constant buffer before the oscillator
        double sign;  // of the resulting sine against the plain one
    };
    // 0.25 shifts by half a cycle, 0.5 by a whole one.
    const Case cases[] = {{0.0f, 1.0}, {0.25f, -1.0}, {0.5f, 1.0}, {-0.25f, -1.0}};
    for (const Case& c : cases) {
        Oscillator osc = make(Params{OSC_FM, 0, 64, 64, 64, 128});
        std::vector<float> buffer(2 * FRAME, c.input);
        run(osc, buffer);
        uint32_t phase = 0;
        for (size_t i = 0; i < buffer.size(); ++i) {
            EXPECT_NEAR(buffer[i], c.sign * std::sin(2 * std::numbers::pi * phase / CYCLE), 1e-5)
                << "input " << c.input << " sample " << i;
            phase += osc.phaseStep;
        }
        EXPECT_EQ(osc.phase, phase);
    }

    // As oscillator 1 it sees silence: a plain sine from 0, rising, as the sine mode.
    Oscillator fm = make(Params{OSC_FM});
    Oscillator plain = make(Params{OSC_SINE});
    const std::vector<float> fmOut = render(fm, 2 * FRAME);
    const std::vector<float> sineOut = render(plain, 2 * FRAME);
    EXPECT_EQ(fmOut[0], 0.0f);
    EXPECT_GT(fmOut[1], 0.0f);
    for (size_t i = 0; i < fmOut.size(); ++i)
        EXPECT_NEAR(fmOut[i], sineOut[i], 2e-5) << "sample " << i;
}

TEST_F(OscillatorTest, NoiseSequenceFromSeed)
{
    struct Case {
        float color;
        std::array<uint32_t, 3> expected;  // the first outputs, as float bits
    };
    const Case cases[] = {
        {0, {0x3EB81CDDu, 0x3E96939Au, 0xBF251356u}},
        {64, {0x3DE77B57u, 0x3DD1B834u, 0xBE3D1B1Bu}},
    };
    for (const Case& c : cases) {
        Oscillator osc = make(Params{OSC_NOISE, 0, 64, 64, c.color, 128});
        osc.phase = 777;
        const std::vector<float> out = render(osc, 4, 1);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(bitsOf(out[i]), c.expected[i]) << "color " << c.color << " sample " << i;
        EXPECT_EQ(osc.noiseState.seed, 0xE3703053u);
        EXPECT_EQ(osc.phase, 777u);
    }

    // The same run however the frames fall; another oscillator index, another sequence.
    Oscillator a = make(Params{OSC_NOISE, 0, 64, 64, 90, 128});
    Oscillator b = make(Params{OSC_NOISE, 0, 64, 64, 90, 128});
    Oscillator other = make(Params{OSC_NOISE, 0, 64, 64, 90, 128}, 60, 1);
    const std::vector<float> once = render(a, 256, 256);
    const std::vector<float> inFrames = render(b, 256, 100);
    const std::vector<float> otherOut = render(other, 256);
    int differ = 0;
    for (size_t i = 0; i < once.size(); ++i) {
        EXPECT_EQ(bitsOf(once[i]), bitsOf(inFrames[i])) << "sample " << i;
        differ += once[i] != otherOut[i];
    }
    EXPECT_EQ(differ, 256);
    a.init(0);
    const std::vector<float> again = render(a, 256);
    for (size_t i = 0; i < once.size(); ++i)
        EXPECT_EQ(bitsOf(again[i]), bitsOf(once[i])) << "sample " << i;
}

TEST_F(OscillatorTest, AuxInputs)
{
    std::vector<float> busA(2 * FRAME), busB(2 * FRAME);
    for (int i = 0; i < FRAME; ++i) {
        busA[2 * i] = 0.5f;
        busA[2 * i + 1] = 0.25f;
        busB[2 * i] = -0.25f;
        busB[2 * i + 1] = -0.5f;
    }
    struct Case {
        int32_t mode;
        float ring, gain;
        uint32_t expected;  // float bits with the buffer at 2
    };
    const Case cases[] = {
        {OSC_AUX_A, 0, 128, 0x3EE66667u},  // 0.75 * 0.6, replacing the buffer
        {OSC_AUX_A, 0, 64, 0x3E666667u},
        {OSC_AUX_A, 0, 100, 0x3EB40000u},  // (0.75 * g) * 0.6, not 0.75 * (g * 0.6)
        {OSC_AUX_B, 0, 128, 0xBEE66667u},
        {OSC_AUX_A, 1, 128, 0x3F666667u},  // multiplied by the buffer
        {OSC_AUX_B, 1, 128, 0xBF666667u},
    };
    for (const Case& c : cases) {
        Oscillator osc = make(Params{float(c.mode), c.ring, 64, 64, 64, c.gain});
        osc.phase = 99;
        std::vector<float> buffer(FRAME, 2.0f);
        osc.render(buffer.data(), FRAME, busA.data(), busB.data());
        for (int i = 0; i < FRAME; ++i)
            EXPECT_EQ(bitsOf(buffer[i]), c.expected) << "mode " << c.mode << " sample " << i;
        EXPECT_EQ(osc.phase, 99u);
    }
}

// A buffer as the earlier oscillators might leave it.
std::vector<float> earlierOutput()
{
    std::vector<float> b(2 * FRAME);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = 0.6f * std::sin(0.05f * float(i) + 0.3f) + 0.1f;
    return b;
}

std::vector<float> auxBus(float scale)
{
    std::vector<float> bus(4 * FRAME);
    for (size_t i = 0; i < bus.size(); ++i)
        bus[i] = scale * std::cos(0.07f * float(i));
    return bus;
}

TEST_F(OscillatorTest, GainZeroAddsNothingOrClears)
{
    struct Case {
        float mode;
        bool replaces;
    };
    const Case cases[] = {{OSC_TRISAW, false}, {OSC_PULSE, false}, {OSC_SINE, false},
                          {OSC_NOISE, false},  {OSC_FM, true},     {OSC_AUX_A, true},
                          {OSC_AUX_B, true},   {OSC_OFF, false}};
    const std::vector<float> auxA = auxBus(0.7f), auxB = auxBus(-0.4f);
    for (const Case& c : cases) {
        for (float color : {0.0f, 64.0f}) {
            Oscillator osc = make(Params{c.mode, 0, 64, 64, color, 0});
            const std::vector<float> before = earlierOutput();
            std::vector<float> buffer = before;
            run(osc, buffer, FRAME, auxA.data(), auxB.data());
            for (size_t i = 0; i < buffer.size(); ++i) {
                if (c.replaces)
                    EXPECT_EQ(buffer[i], 0.0f) << "mode " << c.mode << " sample " << i;
                else
                    EXPECT_EQ(bitsOf(buffer[i]), bitsOf(before[i]))
                        << "mode " << c.mode << " color " << color << " sample " << i;
            }
        }
    }

    // Off leaves the buffer and the phase at any gain, with or without ring modulation.
    for (float ring : {0.0f, 1.0f}) {
        Oscillator osc = make(Params{OSC_OFF, ring, 64, 64, 64, 128});
        const std::vector<float> before = earlierOutput();
        std::vector<float> buffer = before;
        run(osc, buffer);
        for (size_t i = 0; i < buffer.size(); ++i)
            EXPECT_EQ(bitsOf(buffer[i]), bitsOf(before[i])) << "ring " << ring;
        EXPECT_EQ(osc.phase, 0u);
    }
}

TEST_F(OscillatorTest, RingModulationMultiplies)
{
    struct Case {
        float mode;
        bool replaces;  // the plain signal depends on the buffer or replaces it
    };
    const Case cases[] = {{OSC_TRISAW, false}, {OSC_PULSE, false}, {OSC_SINE, false},
                          {OSC_NOISE, false},  {OSC_FM, true},     {OSC_AUX_A, true},
                          {OSC_AUX_B, true}};
    const std::vector<float> auxA = auxBus(0.7f), auxB = auxBus(-0.4f);
    for (const Case& c : cases) {
        const std::vector<float> b = earlierOutput();
        // The oscillator's own signal: from silence, or replacing this buffer.
        Oscillator plain = make(Params{c.mode, 2, 64, 64, 40, 110});
        std::vector<float> v(b.size(), 0.0f);
        if (c.replaces)
            v = b;
        run(plain, v, FRAME, auxA.data(), auxB.data());

        for (float ring : {1.0f, 3.0f}) {
            Oscillator osc = make(Params{c.mode, ring, 64, 64, 40, 110});
            std::vector<float> buffer = b;
            run(osc, buffer, FRAME, auxA.data(), auxB.data());
            for (size_t i = 0; i < buffer.size(); ++i)
                EXPECT_EQ(buffer[i], b[i] * v[i])
                    << "mode " << c.mode << " ring " << ring << " sample " << i;

            // As oscillator 1 the buffer is silent, and so is the product.
            Oscillator first = make(Params{c.mode, ring, 64, 64, 40, 110});
            std::vector<float> silent(b.size(), 0.0f);
            run(first, silent, FRAME, auxA.data(), auxB.data());
            for (size_t i = 0; i < silent.size(); ++i)
                EXPECT_EQ(silent[i], 0.0f) << "mode " << c.mode << " sample " << i;
        }
    }
}

// Case bits carried inside a frame and recomputed at its start give the same samples, and
// only the low three bits of the mode count.
TEST_F(OscillatorTest, FramesJoinAndModeBitsMask)
{
    struct Case {
        float mode, sameAs;
    };
    const Case cases[] = {{OSC_TRISAW, OSC_TRISAW}, {OSC_PULSE, OSC_PULSE}, {OSC_SINE, OSC_SINE},
                          {OSC_FM, OSC_FM},         {9, OSC_TRISAW},        {10, OSC_PULSE},
                          {13, OSC_FM},             {8, OSC_OFF}};
    for (const Case& c : cases) {
        Oscillator once = make(Params{c.mode, 0, 64, 64, 40, 128}, 110);
        Oscillator split = make(Params{c.mode, 0, 64, 64, 40, 128}, 110);
        Oscillator reference = make(Params{c.sameAs, 0, 64, 64, 40, 128}, 110);
        once.phase = split.phase = reference.phase = 0xFFFF0000u;
        const std::vector<float> a = render(once, 256, 256);
        const std::vector<float> b = render(split, 256, 37);
        const std::vector<float> r = render(reference, 256);
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(bitsOf(a[i]), bitsOf(b[i])) << "mode " << c.mode << " sample " << i;
            EXPECT_EQ(bitsOf(a[i]), bitsOf(r[i])) << "mode " << c.mode << " sample " << i;
        }
        EXPECT_EQ(once.phase, split.phase);
    }
}

} // namespace
