// The audio-cookbook low shelf with slope 1; its amplitude factor A is squared below the shelf.
#include "synth/effects/BassBoost.h"

#include <cmath>

#include "dsp/DspMath.h"
#include "dsp/LaneVector.h"
#include "dsp/RateConstants.h"

namespace tallisk {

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

void BassBoost::process(float* buffer, int count)
{
    if (enabled == 0)
        return;
    // Both sides in one pass: their recurrences overlap.
    Stage k(*this);
    for (int i = 0; i < count; ++i) {
        Float2 x = load<Float2>(buffer + 2 * i);
        k.step(x);
        store(buffer + 2 * i, x);
    }
    k.store();
}

}  // namespace tallisk
