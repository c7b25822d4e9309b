// The detector is chosen once per block and sweeps the block into the level scratch; the
// gain loop then runs once per side over the same look-ahead positions.
#include "synth/effects/Compressor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "synth/voice/DspMath.h"

namespace {

const float PEAK_DECAY = std::bit_cast<float>(0x3F7FF2E5u);        // 0.9998
const float RMS_WINDOW_SCALE = std::bit_cast<float>(0x3C3504F3u);  // 1 / sqrt(RMS_WINDOW)
// Look-ahead samples per unit of the parameter: 44.1 as a float, the same at every sample rate.
constexpr float LOOKAHEAD_SCALE = 44.099998474121094f;
constexpr int32_t RMS_MASK = RMS_WINDOW - 1;

// Nearest integer, ties to even.
inline int32_t roundToInt(float v) { return int32_t(std::lrint(v)); }

inline float larger(float a, float b) { return a > b ? a : b; }

// Once large squares leave the window, rounding can leave a running sum slightly below zero.
// Its root reads as 0: the sum itself runs on unchanged, but a NaN level would stick in the
// gain for good.
inline float rootOfSum(float sum) { return std::sqrt(sum < 0.0f ? 0.0f : sum); }

void detectPeakLinked(Compressor& c, const float* in, int count)
{
    const float invThreshold = c.invThreshold;
    float peak = c.peakLeft;
    float* levels = c.levels;
    for (int i = 0; i < count; ++i) {
        const float m = (in[2 * i] + in[2 * i + 1]) * 0.5f;
        peak = larger(std::fabs(m), peak * PEAK_DECAY + DENORMAL_BIAS);
        const float level = peak * invThreshold;
        levels[2 * i] = level;
        levels[2 * i + 1] = level;
    }
    c.peakLeft = peak;
}

void detectRmsLinked(Compressor& c, const float* in, int count)
{
    const float invThreshold = c.invThreshold;
    float sum = c.rmsSumLeft;
    int32_t pos = c.rmsPos;
    float* window = c.rmsBuffer;
    float* levels = c.levels;
    for (int i = 0; i < count; ++i) {
        // The bias goes into the sample here, unlike the stereo detector.
        const float m = (in[2 * i] + in[2 * i + 1]) * 0.5f + DENORMAL_BIAS;
        const float square = m * m;
        sum = sum - window[pos] + square;
        window[pos] = square;
        const float level = rootOfSum(sum) * RMS_WINDOW_SCALE * invThreshold;
        levels[2 * i] = level;
        levels[2 * i + 1] = level;
        pos = (pos + 1) & RMS_MASK;
    }
    c.rmsSumLeft = sum;
    c.rmsPos = pos;
}

void detectPeakStereo(Compressor& c, const float* in, int count)
{
    const float invThreshold = c.invThreshold;
    float peakLeft = c.peakLeft;
    float peakRight = c.peakRight;
    float* levels = c.levels;
    for (int i = 0; i < count; ++i) {
        peakLeft = larger(std::fabs(in[2 * i]), peakLeft * PEAK_DECAY + DENORMAL_BIAS);
        peakRight = larger(std::fabs(in[2 * i + 1]), peakRight * PEAK_DECAY + DENORMAL_BIAS);
        levels[2 * i] = peakLeft * invThreshold;
        levels[2 * i + 1] = peakRight * invThreshold;
    }
    c.peakLeft = peakLeft;
    c.peakRight = peakRight;
}

void detectRmsStereo(Compressor& c, const float* in, int count)
{
    const float invThreshold = c.invThreshold;
    float sumLeft = c.rmsSumLeft;
    float sumRight = c.rmsSumRight;
    int32_t pos = c.rmsPos;
    float* window = c.rmsBuffer;
    float* levels = c.levels;
    for (int i = 0; i < count; ++i) {
        // The bias is added to the sums and never taken out again: their floor creeps up.
        const float left = in[2 * i];
        const float squareLeft = left * left;
        sumLeft = sumLeft - window[2 * pos] + DENORMAL_BIAS + squareLeft;
        window[2 * pos] = squareLeft;
        levels[2 * i] = rootOfSum(sumLeft) * RMS_WINDOW_SCALE * invThreshold;
        const float right = in[2 * i + 1];
        const float squareRight = right * right;
        sumRight = sumRight - window[2 * pos + 1] + DENORMAL_BIAS + squareRight;
        window[2 * pos + 1] = squareRight;
        levels[2 * i + 1] = rootOfSum(sumRight) * RMS_WINDOW_SCALE * invThreshold;
        pos = (pos + 1) & RMS_MASK;
    }
    c.rmsSumLeft = sumLeft;
    c.rmsSumRight = sumRight;
    c.rmsPos = pos;
}

// One side; returns the look-ahead position reached, which the other side reaches too.
template <int SIDE>
int32_t gainStage(Compressor& c, float* buffer, int count, float& gain)
{
    const float invThreshold = c.invThreshold;
    const float ratio = c.ratio;
    const float outputGain = c.outputGain;
    const float attack = c.attack;
    const float release = c.release;
    const int32_t length = c.lookAheadLength;
    const float* levels = c.levels;
    float* delay = c.lookAheadBuffer;
    int32_t pos = c.lookAheadPos;
    float g = gain;
    for (int i = 0; i < count; ++i) {
        const float x = buffer[2 * i + SIDE];
        const float d = delay[2 * pos + SIDE];
        delay[2 * pos + SIDE] = x * invThreshold;
        // A position left beyond a shortened length still lies inside the buffer and wraps here.
        pos = pos + 1;
        if (pos > length)
            pos = 0;
        const float level = levels[2 * i + SIDE];
        const float target = level < 1.0f ? 1.0f : 1.0f / ((level - 1.0f) * ratio + 1.0f);
        const float k = target < g ? attack : release;
        g = g + (target - g) * k;
        buffer[2 * i + SIDE] = d * outputGain * g;
    }
    gain = g;
    return pos;
}

} // namespace

void Compressor::init()
{
    mode = MODE_STEREO;
    lastMode = 0;
    invThreshold = 0.0f;
    ratio = 0.0f;
    outputGain = 0.0f;
    attack = 0.0f;
    release = 0.0f;
    lookAheadLength = 0;
    lookAheadPos = 0;
    gainLeft = 0.0f;
    gainRight = 0.0f;
    peakLeft = 0.0f;
    peakRight = 0.0f;
    rmsPos = 0;
    rmsSumLeft = 0.0f;
    rmsSumRight = 0.0f;
    std::fill(std::begin(lookAheadBuffer), std::end(lookAheadBuffer), 0.0f);
    std::fill(std::begin(rmsBuffer), std::end(rmsBuffer), 0.0f);
    std::fill(std::begin(levels), std::end(levels), 0.0f);
}

void Compressor::setParams(const float* block)
{
    // Not range-checked: detection 3 acts as 1, 4 as 2, and a stereo value of 2 adds MODE_OFF.
    mode = ((roundToInt(block[0]) - 1) & 5) + 2 * roundToInt(block[1]);
    if (mode != lastMode) {
        lastMode = mode;
        peakLeft = 0.0f;
        peakRight = 0.0f;
        rmsSumLeft = 0.0f;
        rmsSumRight = 0.0f;
        std::fill(std::begin(rmsBuffer), std::end(rmsBuffer), 0.0f);
        gainLeft = 1.0f;
        gainRight = 1.0f;
    }

    // Positions run from 0 to lookAheadLength, so it must stay below LOOKAHEAD_FRAMES. Channel
    // values (at most 128) never get there; master bytes above 129 would, and get the longest
    // look-ahead the buffer holds.
    const float samples = block[3] * LOOKAHEAD_SCALE;
    lookAheadLength = samples < float(LOOKAHEAD_FRAMES - 1) ? std::max(roundToInt(samples), 0)
                                                            : LOOKAHEAD_FRAMES - 1;

    const float threshold = 8.0f * expRange10(block[4] / 128.0f);
    invThreshold = 1.0f / threshold;
    // Without auto gain the threshold undoes the 1/T stored in the look-ahead buffer.
    const float makeUp = roundToInt(block[2]) != 0 ? 1.0f : threshold;
    outputGain = makeUp * pow2((block[8] - 64.0f) / 16.0f);
    ratio = block[5] / 128.0f;
    attack = pow2(-12.0f * block[6] / 128.0f);
    release = pow2(-16.0f * block[7] / 128.0f);
}

void Compressor::process(float* buffer, int count)
{
    if (mode & MODE_OFF)
        return;
    switch (mode & (MODE_RMS | MODE_STEREO)) {
    case 0:
        detectPeakLinked(*this, buffer, count);
        break;
    case MODE_RMS:
        detectRmsLinked(*this, buffer, count);
        break;
    case MODE_STEREO:
        detectPeakStereo(*this, buffer, count);
        break;
    default:
        detectRmsStereo(*this, buffer, count);
        break;
    }
    gainStage<0>(*this, buffer, count, gainLeft);
    lookAheadPos = gainStage<1>(*this, buffer, count, gainRight);
}
