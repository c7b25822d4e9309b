// The detector is chosen once per block; one pass then detects, delays and applies the gain
// of both sides, keeping the detected levels in the scratch.
#include "synth/effects/Compressor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "dsp/DspMath.h"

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

// The detectors: a mode's state in locals. step takes one stereo sample and gives the
// levels the gain of each side follows.
struct PeakLinked {
    static constexpr bool LINKED = true;  // both levels always equal
    float peak;

    explicit PeakLinked(const Compressor& c) : peak(c.peakLeft) {}
    void step(float left, float right, float invThreshold, float& levelLeft, float& levelRight)
    {
        const float m = (left + right) * 0.5f;
        peak = larger(std::fabs(m), peak * PEAK_DECAY + DENORMAL_BIAS);
        levelLeft = levelRight = peak * invThreshold;
    }
    void store(Compressor& c) const { c.peakLeft = peak; }
};

struct RmsLinked {
    static constexpr bool LINKED = true;
    float sum;
    int32_t pos;
    float* window;

    explicit RmsLinked(Compressor& c) : sum(c.rmsSumLeft), pos(c.rmsPos), window(c.rmsBuffer) {}
    void step(float left, float right, float invThreshold, float& levelLeft, float& levelRight)
    {
        // The bias goes into the sample here, unlike the stereo detector.
        const float m = (left + right) * 0.5f + DENORMAL_BIAS;
        const float square = m * m;
        sum = sum - window[pos] + square;
        window[pos] = square;
        levelLeft = levelRight = rootOfSum(sum) * RMS_WINDOW_SCALE * invThreshold;
        pos = (pos + 1) & RMS_MASK;
    }
    void store(Compressor& c) const
    {
        c.rmsSumLeft = sum;
        c.rmsPos = pos;
    }
};

struct PeakStereo {
    static constexpr bool LINKED = false;
    float peakLeft, peakRight;

    explicit PeakStereo(const Compressor& c) : peakLeft(c.peakLeft), peakRight(c.peakRight) {}
    void step(float left, float right, float invThreshold, float& levelLeft, float& levelRight)
    {
        peakLeft = larger(std::fabs(left), peakLeft * PEAK_DECAY + DENORMAL_BIAS);
        peakRight = larger(std::fabs(right), peakRight * PEAK_DECAY + DENORMAL_BIAS);
        levelLeft = peakLeft * invThreshold;
        levelRight = peakRight * invThreshold;
    }
    void store(Compressor& c) const
    {
        c.peakLeft = peakLeft;
        c.peakRight = peakRight;
    }
};

struct RmsStereo {
    static constexpr bool LINKED = false;
    float sumLeft, sumRight;
    int32_t pos;
    float* window;

    explicit RmsStereo(Compressor& c)
        : sumLeft(c.rmsSumLeft), sumRight(c.rmsSumRight), pos(c.rmsPos), window(c.rmsBuffer)
    {
    }
    void step(float left, float right, float invThreshold, float& levelLeft, float& levelRight)
    {
        // The bias is added to the sums and never taken out again: their floor creeps up.
        const float squareLeft = left * left;
        sumLeft = sumLeft - window[2 * pos] + DENORMAL_BIAS + squareLeft;
        window[2 * pos] = squareLeft;
        levelLeft = rootOfSum(sumLeft) * RMS_WINDOW_SCALE * invThreshold;
        const float squareRight = right * right;
        sumRight = sumRight - window[2 * pos + 1] + DENORMAL_BIAS + squareRight;
        window[2 * pos + 1] = squareRight;
        levelRight = rootOfSum(sumRight) * RMS_WINDOW_SCALE * invThreshold;
        pos = (pos + 1) & RMS_MASK;
    }
    void store(Compressor& c) const
    {
        c.rmsSumLeft = sumLeft;
        c.rmsSumRight = sumRight;
        c.rmsPos = pos;
    }
};

struct GainLaw {
    float ratio, attack, release;

    // The gain a level asks for.
    float target(float level) const
    {
        // Worked out for every level, so that the loop does not branch on the signal; below
        // 1 the quotient is not used.
        const float reduced = 1.0f / ((level - 1.0f) * ratio + 1.0f);
        return level < 1.0f ? 1.0f : reduced;
    }
    // One side's gain moved towards its target.
    float next(float target, float g) const
    {
        const float k = target < g ? attack : release;
        return g + (target - g) * k;
    }
};

// Detection, look-ahead and both gains in one pass, so that the detector's and the two
// gains' recurrences overlap; with Blocked, a DC blocker runs on the input first.
template <class Detector, bool Blocked>
void compress(Compressor& c, float* buffer, int count, DcBlocker* blocker)
{
    const float dcCoefficient = rateConstants.dcCoefficient;
    DcBlocker::Stereo dc = Blocked ? DcBlocker::Stereo::of(*blocker) : DcBlocker::Stereo{};
    Detector detector(c);
    const float invThreshold = c.invThreshold;
    const float outputGain = c.outputGain;
    const GainLaw law{c.ratio, c.attack, c.release};
    const int32_t length = c.lookAheadLength;
    float* delay = c.lookAheadBuffer;
    float* levels = c.levels;
    int32_t pos = c.lookAheadPos;
    float gainLeft = c.gainLeft, gainRight = c.gainRight;
    for (int i = 0; i < count; ++i) {
        float left = buffer[2 * i];
        float right = buffer[2 * i + 1];
        if constexpr (Blocked)
            dc.step(left, right, dcCoefficient);
        float levelLeft, levelRight;
        detector.step(left, right, invThreshold, levelLeft, levelRight);
        levels[2 * i] = levelLeft;
        levels[2 * i + 1] = levelRight;
        const float delayedLeft = delay[2 * pos];
        const float delayedRight = delay[2 * pos + 1];
        delay[2 * pos] = left * invThreshold;
        delay[2 * pos + 1] = right * invThreshold;
        // A position left beyond a shortened length still lies inside the buffer and wraps here.
        pos = pos + 1;
        if (pos > length)
            pos = 0;
        const float targetLeft = law.target(levelLeft);
        // Linked levels are equal, and so are their targets.
        const float targetRight = Detector::LINKED ? targetLeft : law.target(levelRight);
        gainLeft = law.next(targetLeft, gainLeft);
        gainRight = law.next(targetRight, gainRight);
        buffer[2 * i] = delayedLeft * outputGain * gainLeft;
        buffer[2 * i + 1] = delayedRight * outputGain * gainRight;
    }
    if constexpr (Blocked)
        dc.store(*blocker);
    detector.store(c);
    c.lookAheadPos = pos;
    c.gainLeft = gainLeft;
    c.gainRight = gainRight;
}

template <bool Blocked>
void processMode(Compressor& c, float* buffer, int count, DcBlocker* blocker)
{
    switch (c.mode & (Compressor::MODE_RMS | Compressor::MODE_STEREO)) {
    case 0:
        compress<PeakLinked, Blocked>(c, buffer, count, blocker);
        break;
    case Compressor::MODE_RMS:
        compress<RmsLinked, Blocked>(c, buffer, count, blocker);
        break;
    case Compressor::MODE_STEREO:
        compress<PeakStereo, Blocked>(c, buffer, count, blocker);
        break;
    default:
        compress<RmsStereo, Blocked>(c, buffer, count, blocker);
        break;
    }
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

    const float threshold = 8.0f * thresholdMemo(block[4] / 128.0f);
    invThreshold = 1.0f / threshold;
    // Without auto gain the threshold undoes the 1/T stored in the look-ahead buffer.
    const float makeUp = roundToInt(block[2]) != 0 ? 1.0f : threshold;
    outputGain = makeUp * outputGainMemo((block[8] - 64.0f) / 16.0f);
    ratio = block[5] / 128.0f;
    attack = attackMemo(-12.0f * block[6] / 128.0f);
    release = releaseMemo(-16.0f * block[7] / 128.0f);
}

void Compressor::process(float* buffer, int count)
{
    if (mode & MODE_OFF)
        return;
    processMode<false>(*this, buffer, count, nullptr);
}

void Compressor::process(float* buffer, int count, DcBlocker& inputBlocker)
{
    if (mode & MODE_OFF) {
        inputBlocker.processStereo(buffer, buffer, count);
        return;
    }
    processMode<true>(*this, buffer, count, &inputBlocker);
}
