// The compressor's block loop as a template, so that the strips and the master chain can
// run their other stereo stages in the same pass: the recurrences of all of them then
// overlap instead of running one block loop after another. Left and right travel as the
// two lanes of one pair, each lane with the scalar steps of its side.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "dsp/DspMath.h"
#include "dsp/LaneVector.h"
#include "synth/effects/Compressor.h"

namespace tallisk {

// A stage that does nothing.
struct NoStage {
    DSP_INLINE void step(Float2&) {}
    void store() {}
};

// Two stages, one after the other.
template <class First, class Second>
struct Then {
    First first;
    Second second;

    DSP_INLINE void step(Float2& x)
    {
        first.step(x);
        second.step(x);
    }
    void store()
    {
        first.store();
        second.store();
    }
};

namespace compressor_pass {

typedef uint32_t Uint2 __attribute__((vector_size(8)));
typedef int32_t Int2 __attribute__((vector_size(8)));

inline const float PEAK_DECAY = std::bit_cast<float>(0x3F7FF2E5u);        // 0.9998
inline const float RMS_WINDOW_SCALE = std::bit_cast<float>(0x3C3504F3u);  // 1 / sqrt(RMS_WINDOW)
constexpr int32_t RMS_MASK = RMS_WINDOW - 1;

DSP_INLINE Float2 pair(float v) { return Float2{v, v}; }

DSP_INLINE float larger(float a, float b) { return a > b ? a : b; }
DSP_INLINE Float2 larger(Float2 a, Float2 b) { return a > b ? a : b; }

// std::fabs of each lane.
DSP_INLINE Float2 magnitude(Float2 x) { return (Float2)((Uint2)x & 0x7FFFFFFFu); }

// Once large squares leave the window, rounding can leave a running sum slightly below zero.
// Its root reads as 0: the sum itself runs on unchanged, but a NaN level would stick in the
// gain for good.
DSP_INLINE float rootOfSum(float sum) { return std::sqrt(sum < 0.0f ? 0.0f : sum); }

// The detectors: a mode's state in locals. step takes one stereo sample and gives the
// levels the gain of each side follows.
struct PeakLinked {
    float peak;

    explicit PeakLinked(const Compressor& c) : peak(c.peakLeft) {}
    DSP_INLINE Float2 step(Float2 x, float invThreshold)
    {
        const float m = (x[0] + x[1]) * 0.5f;
        peak = larger(std::fabs(m), peak * PEAK_DECAY + DENORMAL_BIAS);
        return pair(peak * invThreshold);
    }
    void store(Compressor& c) const { c.peakLeft = peak; }
};

struct RmsLinked {
    float sum;
    int32_t pos;
    float* window;

    explicit RmsLinked(Compressor& c) : sum(c.rmsSumLeft), pos(c.rmsPos), window(c.rmsBuffer) {}
    DSP_INLINE Float2 step(Float2 x, float invThreshold)
    {
        // The bias goes into the sample here, unlike the stereo detector.
        const float m = (x[0] + x[1]) * 0.5f + DENORMAL_BIAS;
        const float square = m * m;
        sum = sum - window[pos] + square;
        window[pos] = square;
        pos = (pos + 1) & RMS_MASK;
        return pair(rootOfSum(sum) * RMS_WINDOW_SCALE * invThreshold);
    }
    void store(Compressor& c) const
    {
        c.rmsSumLeft = sum;
        c.rmsPos = pos;
    }
};

struct PeakStereo {
    Float2 peak;

    explicit PeakStereo(const Compressor& c) : peak{c.peakLeft, c.peakRight} {}
    DSP_INLINE Float2 step(Float2 x, float invThreshold)
    {
        peak = larger(magnitude(x), peak * PEAK_DECAY + DENORMAL_BIAS);
        return peak * invThreshold;
    }
    void store(Compressor& c) const
    {
        c.peakLeft = peak[0];
        c.peakRight = peak[1];
    }
};

struct RmsStereo {
    Float2 sum;
    int32_t pos;
    float* window;

    explicit RmsStereo(Compressor& c) : sum{c.rmsSumLeft, c.rmsSumRight}, pos(c.rmsPos), window(c.rmsBuffer) {}
    DSP_INLINE Float2 step(Float2 x, float invThreshold)
    {
        // The bias is added to the sums and never taken out again: their floor creeps up.
        const Float2 square = x * x;
        sum = sum - load<Float2>(window + 2 * pos) + DENORMAL_BIAS + square;
        tallisk::store(window + 2 * pos, square);
        pos = (pos + 1) & RMS_MASK;
        const Float2 root = {rootOfSum(sum[0]), rootOfSum(sum[1])};
        return root * RMS_WINDOW_SCALE * invThreshold;
    }
    void store(Compressor& c) const
    {
        c.rmsSumLeft = sum[0];
        c.rmsSumRight = sum[1];
        c.rmsPos = pos;
    }
};

struct GainLaw {
    float ratio, attack, release;

    // The gains the levels ask for.
    DSP_INLINE Float2 target(Float2 level) const
    {
        // Worked out for every level, so that the loop does not branch on the signal; below
        // 1 the quotient is not used.
        const Float2 reduced = pair(1.0f) / ((level - 1.0f) * ratio + 1.0f);
        return level < pair(1.0f) ? pair(1.0f) : reduced;
    }
    // Each side's gain moved towards its target.
    DSP_INLINE Float2 next(Float2 target, Float2 g) const
    {
        const Float2 k = target < g ? pair(attack) : pair(release);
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
    Float2 gain = {c.gainLeft, c.gainRight};
    for (int i = 0; i < count; ++i) {
        Float2 x = load<Float2>(buffer + 2 * i);
        before.step(x);
        const Float2 level = detector.step(x, invThreshold);
        store(levels + 2 * i, level);
        const Float2 delayed = load<Float2>(delay + 2 * pos);
        store(delay + 2 * pos, x * invThreshold);
        // A position left beyond a shortened length still lies inside the buffer and wraps here.
        pos = pos + 1;
        if (pos > length)
            pos = 0;
        // Linked levels are equal, and so are their targets.
        gain = law.next(law.target(level), gain);
        Float2 out = delayed * outputGain * gain;
        after.step(out);
        store(buffer + 2 * i, out);
    }
    detector.store(c);
    c.lookAheadPos = pos;
    c.gainLeft = gain[0];
    c.gainRight = gain[1];
}

} // namespace compressor_pass

// Compressor::process with two other stereo stages in the same pass: before on each input
// sample, after on each result; while the compressor is off, the two stages alone. Both are
// stored back into their units at the end. A stage has step(pair), in place, and store().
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
                Float2 x = load<Float2>(buffer + 2 * i);
                before.step(x);
                after.step(x);
                store(buffer + 2 * i, x);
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

}  // namespace tallisk
