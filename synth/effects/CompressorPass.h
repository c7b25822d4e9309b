// The compressor's block loop as a template, so that the strips and the master chain can
// run their other stereo stages in the same pass: the recurrences of all of them then
// overlap instead of running one block loop after another.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "dsp/DspMath.h"
#include "synth/effects/Compressor.h"

// A stage that does nothing.
struct NoStage {
    DSP_INLINE void step(float&, float&) {}
    void store() {}
};

// Two stages, one after the other.
template <class First, class Second>
struct Then {
    First first;
    Second second;

    DSP_INLINE void step(float& left, float& right)
    {
        first.step(left, right);
        second.step(left, right);
    }
    void store()
    {
        first.store();
        second.store();
    }
};

namespace compressor_pass {

inline const float PEAK_DECAY = std::bit_cast<float>(0x3F7FF2E5u);        // 0.9998
inline const float RMS_WINDOW_SCALE = std::bit_cast<float>(0x3C3504F3u);  // 1 / sqrt(RMS_WINDOW)
constexpr int32_t RMS_MASK = RMS_WINDOW - 1;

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
// gains' recurrences overlap with each other and with the stages fused in before and after.
template <class Detector, class Before, class After>
DSP_INLINE void compress(Compressor& c, float* buffer, int count, Before& before, After& after)
{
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
        before.step(left, right);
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
        float outLeft = delayedLeft * outputGain * gainLeft;
        float outRight = delayedRight * outputGain * gainRight;
        after.step(outLeft, outRight);
        buffer[2 * i] = outLeft;
        buffer[2 * i + 1] = outRight;
    }
    detector.store(c);
    c.lookAheadPos = pos;
    c.gainLeft = gainLeft;
    c.gainRight = gainRight;
}

} // namespace compressor_pass

// Compressor::process with two other stereo stages in the same pass: before on each input
// sample, after on each result; while the compressor is off, the two stages alone. Both are
// stored back into their units at the end. A stage has step(left, right), in place, and store().
template <class Before, class After>
void compressInPass(Compressor& c, float* buffer, int count, const Before& beforeStage, const After& afterStage)
{
    using namespace compressor_pass;
    // Copies that nothing else can see, so that their states stay in registers.
    Before before = beforeStage;
    After after = afterStage;
    if (c.mode & Compressor::MODE_OFF) {
        if constexpr (!(std::is_same_v<Before, NoStage> && std::is_same_v<After, NoStage>)) {
            for (int i = 0; i < count; ++i) {
                float left = buffer[2 * i];
                float right = buffer[2 * i + 1];
                before.step(left, right);
                after.step(left, right);
                buffer[2 * i] = left;
                buffer[2 * i + 1] = right;
            }
        }
    } else {
        switch (c.mode & (Compressor::MODE_RMS | Compressor::MODE_STEREO)) {
        case 0:
            compress<PeakLinked>(c, buffer, count, before, after);
            break;
        case Compressor::MODE_RMS:
            compress<RmsLinked>(c, buffer, count, before, after);
            break;
        case Compressor::MODE_STEREO:
            compress<PeakStereo>(c, buffer, count, before, after);
            break;
        default:
            compress<RmsStereo>(c, buffer, count, before, after);
            break;
        }
    }
    before.store();
    after.store();
}
