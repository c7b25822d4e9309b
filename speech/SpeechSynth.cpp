// The speech synthesizer: text reading, transitions between rows, and the formant network.
#include "speech/SpeechSynth.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp/DspMath.h"

SpeechShared speechShared;

namespace {

constexpr char EMPTY_TEXT[] = "";
constexpr double TWO_PI_DOUBLE = 6.283185307179586;

constexpr int32_t MAX_RANK_GAP = 8;  // a larger jump in rank skips the transition
// Keeps rows * 64 frames per step far inside int32 however many digits a text holds.
constexpr int32_t MAX_LENGTH_MULTIPLIER = 1000000;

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

inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Digits (if any) and then the terminating zero: nothing is left to read.
bool atTextEnd(const char* p)
{
    while (isDigit(static_cast<unsigned char>(*p)))
        ++p;
    return *p == 0;
}

// Length of `name` when the text at `p` starts with it, letter case aside; 0 otherwise.
int32_t matchName(const char* name, const char* p)
{
    int32_t i = 0;
    for (; i < PHONEME_NAME_LENGTH && name[i] != 0; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == 0 || (c | 0x20) != (static_cast<unsigned char>(name[i]) | 0x20))
            return 0;
    }
    return i;
}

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

void SpeechSynth::setSampleRate(uint32_t rate)
{
    speechShared.twoPiOverRate = float(TWO_PI_DOUBLE / double(rate));
    speechShared.negPiOverRate = -0.5f * speechShared.twoPiOverRate;
}

void SpeechSynth::init()
{
    decodePhonemeFrames(speechShared.phonemeFrames);
    // formantScale is still 0 from the clearing, so this first parameter set has every
    // resonator at 0 Hz until the first tick gives a target and a render ramps to it.
    resetVoice();
    formantScale = 1.0f;
    frameDivider = 3;
    textStart = cursor = texts[0] != nullptr ? texts[0] : EMPTY_TEXT;
    srcPrev = 0.0f;
    resonatorCoefficients(speechShared.outputResonator, OUTPUT_FREQUENCY, OUTPUT_BANDWIDTH, OUTPUT_GAIN);
}

void SpeechSynth::setTexts(const char* const* newTexts)
{
    for (int i = 0; i < SPEECH_TEXT_COUNT; ++i)
        texts[i] = newTexts[i];
    // No fallback to the empty text here: a null first text halts the reader.
    textStart = cursor = texts[0];
}

void SpeechSynth::controller(int32_t number, int32_t value)
{
    if (number == SPEECH_CONTROLLER_TEXT) {
        if (uint32_t(value) < uint32_t(SPEECH_SELECTABLE_TEXTS)) {
            // The step counters stay: the new text starts when the current row has run out.
            resetVoice();
            textStart = cursor = texts[value] != nullptr ? texts[value] : EMPTY_TEXT;
        } else {
            frameDivider = value - SPEECH_SELECTABLE_TEXTS;
        }
    } else if (number == SPEECH_CONTROLLER_FORMANT) {
        formantScale = pow2(float(value - 64) / 128.0f);
    }
}

void SpeechSynth::resetVoice()
{
    for (int i = 0; i < SPEECH_RESONATORS; ++i)
        resonators[i].coefficients = current + RESONATOR_COEFFICIENTS * i;
    outputResonator.coefficients = speechShared.outputResonator;
    setTarget(PAUSE_ROW, PAUSE_ROW, 0.0f);
    std::copy(target, target + SPEECH_PARAM_COUNT, current);
    prevRow = curRow = PAUSE_ROW;
    subIndex = PHONEME_ENTRY_ROWS;
}

void SpeechSynth::tick()
{
    if (waitNoteOff != 0 || waitNoteOn != 0 || cursor == nullptr)
        return;  // the target stays: the last sound holds
    // Controller 4 value 63 leaves a divider of 0, which has no weight; it steps as 1.
    const int32_t divider = frameDivider > 0 ? frameDivider : 1;
    if (stepCounter <= 0) {
        stepCounter = divider;
        if (stepsLeft > 0)
            --stepsLeft;
        else if (!nextRow(divider))
            return;
    }

    --stepCounter;
    const int32_t k = stepsLeft * divider + stepCounter;
    const float x = float(k) * invRowFrames;
    const float rankPrev = speechShared.phonemeFrames[prevRow][COLUMN_RANK];
    const float rankCur = speechShared.phonemeFrames[curRow][COLUMN_RANK];
    const float t = x == 0.0f ? 0.0f : power(x, rankPrev / rankCur);
    const float gap = rankCur - rankPrev;
    const int32_t from = gap > MAX_RANK_GAP || gap < -MAX_RANK_GAP ? curRow : prevRow;
    setTarget(curRow, from, t);
}

bool SpeechSynth::nextRow(int32_t divider)
{
    ++subIndex;
    if (subIndex >= PHONEME_ENTRY_ROWS || PHONEME_NAMES[entry].rows[subIndex] < 0)
        if (!readToken())
            return false;

    prevRow = curRow;
    curRow = PHONEME_NAMES[entry].rows[subIndex];
    const float length = float(lengthMultiplier) * speechShared.phonemeFrames[curRow][COLUMN_DUR];
    int32_t steps = int32_t(std::lrint(length));
    if (steps == 0)
        steps = 1;
    invRowFrames = 1.0f / float(steps * divider);
    stepsLeft = steps - 1;
    return true;
}

bool SpeechSynth::readToken()
{
    const char c = *cursor;
    if (c == '!' || c == '_') {
        (c == '!' ? waitNoteOn : waitNoteOff) = 1;
        ++cursor;
        stepsLeft = 0;
        stepCounter = 0;
        return false;
    }
    // Trailing digits end the text too, so the reader never steps over the zero.
    if (atTextEnd(cursor))
        jumpBack();
    else
        readPhoneme();
    return true;
}

void SpeechSynth::jumpBack()
{
    cursor = textStart;
    lengthMultiplier = 1;
    stepCounter = 1;  // one frame, not a step: this row is frameDivider - 1 frames shorter
    entry = PAUSE_ENTRY;
    subIndex = 0;
    // A mark at the start stays unread until the pause row has played.
    const char c = *cursor;
    if (c == '!' || c == '_' || atTextEnd(cursor))
        return;
    readPhoneme();
}

void SpeechSynth::readPhoneme()
{
    int32_t value = 0;
    for (; isDigit(static_cast<unsigned char>(*cursor)); ++cursor)
        value = std::min(value * 10 + (*cursor - '0'), MAX_LENGTH_MULTIPLIER);
    lengthMultiplier = value > 0 ? value : 1;

    entry = PAUSE_ENTRY;
    int32_t length = 1;
    for (int32_t e = 0; e < PAUSE_ENTRY; ++e) {
        const int32_t n = matchName(PHONEME_NAMES[e].name, cursor);
        if (n > 0) {
            entry = e;
            length = n;
            break;
        }
    }
    cursor += length;
    subIndex = 0;
}

void SpeechSynth::setTarget(int32_t cur, int32_t from, float t)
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

void SpeechSynth::render(float* buffer, int32_t count)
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
