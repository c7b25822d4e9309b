// Peak and mean-square meters.
#include "synth/LevelMeter.h"

#include <cmath>
#include <cstdint>

namespace tallisk {

void measureLevels(const float* buffer, int n, int mode, float levels[2])
{
    if (mode == 0) {
        float left = levels[0], right = levels[1];
        for (int i = 0; i < n; ++i) {
            const float l = std::fabs(buffer[2 * i]);
            const float r = std::fabs(buffer[2 * i + 1]);
            // Both candidates decay before the compare picks one, so that the multiply need
            // not wait for it. Compared as bit patterns: a NaN sample then reads as larger
            // than any level.
            const float heldLeft = left * METER_DECAY, caughtLeft = l * METER_DECAY;
            const float heldRight = right * METER_DECAY, caughtRight = r * METER_DECAY;
            left = std::bit_cast<uint32_t>(l) > std::bit_cast<uint32_t>(left) ? caughtLeft : heldLeft;
            right = std::bit_cast<uint32_t>(r) > std::bit_cast<uint32_t>(right) ? caughtRight : heldRight;
        }
        levels[0] = left;
        levels[1] = right;
        return;
    }
    float sumLeft = 0.0f, sumRight = 0.0f;
    for (int i = 0; i < n; ++i) {
        sumLeft = sumLeft + buffer[2 * i] * buffer[2 * i];
        sumRight = sumRight + buffer[2 * i + 1] * buffer[2 * i + 1];
    }
    const float r = 1.0f / float(n);
    levels[0] = sumLeft * r;
    levels[1] = sumRight * r;
}

}  // namespace tallisk
