// The audio-cookbook low shelf with slope 1; its amplitude factor A is squared below the shelf.
#include "synth/effects/BassBoost.h"

#include <cmath>

#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"

void BassBoost::setParams(const float* block)
{
    const float v = block[0];
    enabled = int32_t(std::lrint(v));
    if (enabled == 0)
        return;
    const float s = rateConstants.shelfSin;
    const float c = rateConstants.shelfCos;
    const float a = amountMemo(v / 128.0f);
    const float beta = std::sqrt(2.0f * a) * s;
    const float up = a + 1.0f;
    const float down = a - 1.0f;
    const float a0 = up + down * c + beta;
    b0 = a * (up - down * c + beta) / a0;
    b1 = 2.0f * a * (down - up * c) / a0;
    b2 = a * (up - down * c - beta) / a0;
    a1 = -2.0f * (down + up * c) / a0;
    a2 = (up + down * c - beta) / a0;
}

namespace {

struct Biquad {
    float b0, b1, b2, a1, a2;

    // The bias keeps a decaying history out of denormals; it stays in x1.
    float step(float input, float& x1, float& x2, float& y1, float& y2) const
    {
        const float x = input + DENORMAL_BIAS;
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

} // namespace

void BassBoost::process(float* buffer, int count)
{
    if (enabled == 0)
        return;
    // Both sides in one pass: their recurrences overlap.
    const Biquad k{b0, b1, b2, a1, a2};
    float lx1 = x1[0], lx2 = x2[0], ly1 = y1[0], ly2 = y2[0];
    float rx1 = x1[1], rx2 = x2[1], ry1 = y1[1], ry2 = y2[1];
    for (int i = 0; i < count; ++i) {
        buffer[2 * i] = k.step(buffer[2 * i], lx1, lx2, ly1, ly2);
        buffer[2 * i + 1] = k.step(buffer[2 * i + 1], rx1, rx2, ry1, ry2);
    }
    x1[0] = lx1;
    x2[0] = lx2;
    y1[0] = ly1;
    y2[0] = ly2;
    x1[1] = rx1;
    x2[1] = rx2;
    y1[1] = ry1;
    y2[1] = ry2;
}
