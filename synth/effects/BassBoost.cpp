// The audio-cookbook low shelf with slope 1; its amplitude factor A is squared below the shelf.
#include "synth/effects/BassBoost.h"

#include <cmath>

#include "synth/voice/DspMath.h"
#include "synth/voice/RateConstants.h"

void BassBoost::setParams(const float* block)
{
    const float v = block[0];
    enabled = int32_t(std::lrint(v));
    if (enabled == 0)
        return;
    const float s = rateConstants.shelfSin;
    const float c = rateConstants.shelfCos;
    const float a = pow2(v / 128.0f);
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

void BassBoost::process(float* buffer, int count)
{
    if (enabled == 0)
        return;
    for (int side = 0; side < 2; ++side) {
        float px1 = x1[side], px2 = x2[side], py1 = y1[side], py2 = y2[side];
        float* p = buffer + side;
        for (int i = 0; i < count; ++i) {
            // The bias keeps a decaying history out of denormals; it stays in x1.
            const float x = p[2 * i] + DENORMAL_BIAS;
            const float y = b0 * x + b1 * px1 + b2 * px2 - a1 * py1 - a2 * py2;
            px2 = px1;
            px1 = x;
            py2 = py1;
            py1 = y;
            p[2 * i] = y;
        }
        x1[side] = px1;
        x2[side] = px2;
        y1[side] = py1;
        y2[side] = py2;
    }
}
