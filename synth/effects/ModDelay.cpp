// One per-sample step serves both uses; the triangle, the whole delay and the interpolation
// fraction all come out of one 32 x 32 -> 64-bit product.
#include "synth/effects/ModDelay.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"

namespace {

// 1973915.5: a step of 20.2678 Hz at 44100 Hz for the top of the rate range.
inline const float LFO_STEP_SCALE = std::bit_cast<float>(0x49F0F4DCu);
// The longest delay time plus the deepest sweep just reaches the end of a line.
constexpr float MAX_DEPTH = 1023.0f;
constexpr int32_t DEPTH_HEADROOM = 1023;

int32_t nearest(float x) { return int32_t(std::lrint(x)); }

// The block's locals: the lines, the parameters and the running position.
struct Kernel {
    float* left;
    float* right;
    int32_t mask;
    int32_t delayLeft;
    int32_t delayRight;
    uint32_t step;
    uint32_t offset;
    uint64_t depth;
    float feedback;
    int32_t w;
    uint32_t phase;

    static Kernel of(const ModDelay& m)
    {
        return {m.bufferLeft, m.bufferRight, m.mask,     m.delayLeft, m.delayRight,
                m.lfoStep,    m.phaseOffset, uint32_t(m.depth), m.feedback,
                m.writePos,   m.lfoPhase};
    }

    struct Tap {
        int32_t whole;
        float fraction;
    };

    Tap sweep(uint32_t t) const
    {
        uint32_t tri = t << 1;
        if (t >= 0x80000000u)
            tri = ~tri;
        const uint64_t p = uint64_t(tri) * depth;
        return {int32_t(p >> 32), phaseToUnit(uint32_t(p))};
    }

    static float interpolate(float a, float b, float f)
    {
        const float g = 1.0f - f;
        const float diff = b - a;
        const float scaled = g * diff;
        return a + scaled;
    }

    // Each line is read before this sample is written into it; dL and dR are the delayed
    // values. Inlined into the block loops, so that the kernel lives in registers.
    [[gnu::always_inline]] void tick(float xL, float xR, float& dL, float& dR)
    {
        const Tap tr = sweep(phase + offset);
        const int32_t r = w - (delayRight + tr.whole);
        dR = interpolate(right[(r - 1) & mask], right[r & mask], tr.fraction);
        right[w] = xR + dR * feedback;

        // One place later than the right line: with equal settings the left side leads by a
        // sample.
        const Tap tl = sweep(phase);
        const int32_t l = w - (delayLeft + tl.whole);
        dL = interpolate(left[l & mask], left[(l + 1) & mask], tl.fraction);
        left[w] = xL + dL * feedback;

        phase += step;
        w = (w + 1) & mask;
    }
};

} // namespace

void ModDelay::attach(float* left, float* right, int32_t lineMask)
{
    bufferLeft = left;
    bufferRight = right;
    mask = lineMask;
}

void ModDelay::reset()
{
    std::fill(bufferLeft, bufferLeft + mask + 1, 0.0f);
    std::fill(bufferRight, bufferRight + mask + 1, 0.0f);
    writePos = 0;
    lfoPhase = 0;
}

void ModDelay::setParams(const float* block)
{
    wet = (block[0] - 64.0f) / 64.0f;
    dry = 1.0f - std::fabs(wet);
    feedback = (block[1] - 64.0f) / 64.0f;
    // v * 8 samples on a chorus line, v * 248 on the global one.
    const float span = float(mask - DEPTH_HEADROOM);
    delayLeft = nearest(block[2] * span / 128.0f);
    delayRight = nearest(block[3] * span / 128.0f);
    const float rate = rateMemo(block[4] / 128.0f) * LFO_STEP_SCALE;
    lfoStep = uint32_t(nearest(rate * rateConstants.rateScale));
    depth = nearest(block[5] / 128.0f * MAX_DEPTH);
    // 128 gives 2^31, one past the int32 range: it wraps to the same offset as 0.
    const int64_t half = std::lrint((block[6] - 64.0f) / 128.0f * 2147483648.0f);
    phaseOffset = uint32_t(2 * half);
}

bool ModDelay::bypassed() const { return std::bit_cast<uint32_t>(wet) == 0; }

namespace {

// Blocked: the two DC blockers of a strip run on each sample first.
template <bool Blocked>
void insertBlock(ModDelay& m, float* buffer, int count, DcBlocker* first, DcBlocker* second)
{
    const float dcCoefficient = rateConstants.dcCoefficient;
    DcBlocker a = Blocked ? *first : DcBlocker{};
    DcBlocker b = Blocked ? *second : DcBlocker{};
    Kernel k = Kernel::of(m);
    const float d = m.dry, g = m.wet;
    for (int i = 0; i < count; ++i) {
        float left = buffer[2 * i], right = buffer[2 * i + 1];
        if constexpr (Blocked) {
            a.stepStereo(left, right, dcCoefficient);
            b.stepStereo(left, right, dcCoefficient);
        }
        const float xL = left + DENORMAL_BIAS;
        const float xR = right + DENORMAL_BIAS;
        float dL, dR;
        k.tick(xL, xR, dL, dR);
        buffer[2 * i] = xL * d + dL * g;
        buffer[2 * i + 1] = xR * d + dR * g;
    }
    if constexpr (Blocked) {
        *first = a;
        *second = b;
    }
    m.writePos = k.w;
    m.lfoPhase = k.phase;
}

} // namespace

void ModDelay::processInsert(float* buffer, int count)
{
    if (bypassed())
        return;
    insertBlock<false>(*this, buffer, count, nullptr, nullptr);
}

void ModDelay::processInsert(float* buffer, int count, DcBlocker& first, DcBlocker& second)
{
    if (bypassed()) {
        DcBlocker::processStereoChain(first, second, buffer, count);
        return;
    }
    insertBlock<true>(*this, buffer, count, &first, &second);
}

void ModDelay::processSend(const float* bus, float* out, int count)
{
    if (bypassed())
        return;
    Kernel k = Kernel::of(*this);
    const float g = wet;
    for (int i = 0; i < count; ++i) {
        const float x = bus[i] + DENORMAL_BIAS;
        float dL, dR;
        k.tick(x, x, dL, dR);
        out[2 * i] += dL * g;
        out[2 * i + 1] += dR * g;
    }
    writePos = k.w;
    lfoPhase = k.phase;
}
