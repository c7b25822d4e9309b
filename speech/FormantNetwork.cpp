// The formant network: resonator coefficients, the parameter ramp and the network itself.
#include "speech/FormantNetwork.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "speech/PhonemeTables.h"
#include "dsp/DspMath.h"

namespace tallisk {

namespace {

constexpr double TWO_PI_DOUBLE = 6.283185307179586;

// 0.012, the same in both output high-pass stages at every rate.
const float HIGH_PASS_COEFFICIENT = std::bit_cast<float>(0x3C449BA6u);

constexpr float OUTPUT_FREQUENCY = 12000.0f;
constexpr float OUTPUT_BANDWIDTH = 4000.0f;
constexpr float OUTPUT_GAIN = 2.0f;

constexpr float NASAL_BANDWIDTH = 100.0f;
constexpr float R4_FREQUENCY = 3200.0f;
constexpr float R4_BANDWIDTH = 200.0f;
constexpr float R5_FREQUENCY = 4000.0f;
constexpr float R5_BANDWIDTH = 500.0f;
constexpr float R6_FREQUENCY = 6000.0f;
constexpr float R6_BANDWIDTH = 800.0f;

inline float levelGain(float level) { return pow2((level - 70.0f) / 6.0f); }

// A resonator with unity gain at 0 Hz, times gain.
void resonatorCoefficients(float* out, float frequency, float bandwidth, float gain)
{
    const float r = float(std::exp(double(speechShared.negPiOverRate * bandwidth)));
    const float b = 2.0f * r * float(std::cos(double(speechShared.twoPiOverRate * frequency)));
    const float c = -(r * r);
    out[0] = gain * (1.0f - b - c);
    out[1] = b;
    out[2] = c;
}

inline float resonate(const float* k, float x, float& y1, float& y2)
{
    const float y = k[0] * x + k[1] * y1 + k[2] * y2;
    y2 = y1;
    y1 = y;
    return y;
}

} // namespace

void FormantNetwork::setSampleRate(uint32_t rate)
{
    speechShared.twoPiOverRate = float(TWO_PI_DOUBLE / double(rate));
    speechShared.negPiOverRate = -0.5f * speechShared.twoPiOverRate;
}

void FormantNetwork::init()
{
    formantScale = 1.0f;
    srcPrev = 0.0f;
    resonatorCoefficients(speechShared.outputResonator, OUTPUT_FREQUENCY, OUTPUT_BANDWIDTH, OUTPUT_GAIN);
}

void FormantNetwork::reset()
{
    for (int i = 0; i < SPEECH_RESONATORS; ++i)
        resonators[i].coefficients = current + RESONATOR_COEFFICIENTS * i;
    outputResonator.coefficients = speechShared.outputResonator;
    setTarget(PAUSE_ROW, PAUSE_ROW, 0.0f);
    std::copy(target, target + SPEECH_PARAM_COUNT, current);
}

void FormantNetwork::setFormantScale(int32_t value) { formantScale = pow2(float(value - 64) / 128.0f); }

void FormantNetwork::setTarget(int32_t cur, int32_t from, float t)
{
    const float* c = speechShared.phonemeFrames[cur];
    const float* f = speechShared.phonemeFrames[from];
    auto lerp = [&](int column) { return c[column] + (f[column] - c[column]) * t; };
    const float scale = formantScale;

    float* p = target;
    resonatorCoefficients(p + 0, lerp(COLUMN_FN) * scale, NASAL_BANDWIDTH, levelGain(lerp(COLUMN_AN)));
    resonatorCoefficients(p + 3, lerp(COLUMN_F1) * scale, lerp(COLUMN_B1), levelGain(lerp(COLUMN_A1)));
    resonatorCoefficients(p + 6, lerp(COLUMN_F2) * scale, lerp(COLUMN_B2), levelGain(lerp(COLUMN_A2)));
    resonatorCoefficients(p + 9, lerp(COLUMN_F3) * scale, lerp(COLUMN_B3), levelGain(lerp(COLUMN_A3)));
    resonatorCoefficients(p + 12, R4_FREQUENCY * scale, R4_BANDWIDTH, levelGain(lerp(COLUMN_A4)));
    const float gain56 = levelGain(lerp(COLUMN_A56));
    resonatorCoefficients(p + 15, R5_FREQUENCY * scale, R5_BANDWIDTH, gain56);
    resonatorCoefficients(p + 18, R6_FREQUENCY * scale, R6_BANDWIDTH, gain56);
    p[PARAM_GAIN_AV] = levelGain(lerp(COLUMN_AV));
    p[PARAM_GAIN_AH] = levelGain(lerp(COLUMN_AH));
    p[PARAM_GAIN_AF] = levelGain(lerp(COLUMN_AF));
    p[PARAM_GAIN_AB] = levelGain(lerp(COLUMN_AB));
}

void FormantNetwork::render(float* buffer, int32_t count)
{
    float* increment = speechShared.increments;
    const float samples = float(uint32_t(count));
    for (int i = 0; i < SPEECH_PARAM_COUNT; ++i)
        increment[i] = (target[i] - current[i]) / samples;

    // The ramp runs on local copies, a whole number of vectors long, so that it takes a few
    // vector adds per sample; the resonators read their coefficients from it.
    constexpr int RAMP_LENGTH = (SPEECH_PARAM_COUNT + 7) / 8 * 8;
    alignas(32) float ramp[RAMP_LENGTH] = {};
    alignas(32) float rampStep[RAMP_LENGTH] = {};
    std::copy(current, current + SPEECH_PARAM_COUNT, ramp);
    std::copy(increment, increment + SPEECH_PARAM_COUNT, rampStep);

    const float* k[SPEECH_RESONATORS];
    float y1[SPEECH_RESONATORS];
    float y2[SPEECH_RESONATORS];
    for (int i = 0; i < SPEECH_RESONATORS; ++i) {
        k[i] = ramp + RESONATOR_COEFFICIENTS * i;
        y1[i] = resonators[i].y1;
        y2[i] = resonators[i].y2;
    }
    const float* outK = outputResonator.coefficients;
    float outY1 = outputResonator.y1;
    float outY2 = outputResonator.y2;
    float prev = srcPrev;
    uint32_t seed = noiseSeed;
    float lowpass = noiseLowpass;
    float hp1 = highPass1;
    float hp2 = highPass2;

    auto noise = [&] {
        seed = nextNoise(seed);
        const float u = std::bit_cast<float>((seed >> 9) | 0x40000000u);  // [2, 4)
        lowpass = lowpass * 0.75f + (u - 3.0f);
        return lowpass * 0.25f;
    };

    for (int32_t j = 0; j < count; ++j) {
        // Ramp first, so that the last sample runs on the target.
        for (int i = 0; i < RAMP_LENGTH; ++i)
            ramp[i] += rampStep[i];
        const float x = buffer[2 * j];
        const float s = ramp[PARAM_GAIN_AV] * x + ramp[PARAM_GAIN_AH] * noise();
        float acc = resonate(k[0], s, y1[0], y2[0]) + resonate(k[1], s, y1[1], y2[1]);
        const float n = ramp[PARAM_GAIN_AF] * noise() + (s - prev);
        prev = s;
        for (int i = 2; i < SPEECH_RESONATORS; ++i)
            acc = resonate(k[i], n, y1[i], y2[i]) - acc;
        const float u = ramp[PARAM_GAIN_AB] * n - acc;
        const float v = u - hp1;
        hp1 = hp1 + HIGH_PASS_COEFFICIENT * v;
        const float w = v - hp2;
        hp2 = hp2 + HIGH_PASS_COEFFICIENT * w;
        const float o = resonate(outK, w, outY1, outY2) - w;
        buffer[2 * j] = o;
        buffer[2 * j + 1] = o;
    }

    std::copy(ramp, ramp + SPEECH_PARAM_COUNT, current);
    for (int i = 0; i < SPEECH_RESONATORS; ++i) {
        resonators[i].y1 = y1[i];
        resonators[i].y2 = y2[i];
    }
    outputResonator.y1 = outY1;
    outputResonator.y2 = outY2;
    srcPrev = prev;
    noiseSeed = seed;
    noiseLowpass = lowpass;
    highPass1 = hp1;
    highPass2 = hp2;
}

}  // namespace tallisk
