// Level measurement of an interleaved stereo block: decaying peak or mean square.
#pragma once

#include <bit>

namespace tallisk {

// 0.9998999834060669: the peak level's fall per sample.
inline const float METER_DECAY = std::bit_cast<float>(0x3F7FF972u);

// mode 0: levels follow the peak, decaying once per sample; otherwise they become the mean
// square of this block (no root). levels: left, right.
void measureLevels(const float* buffer, int count, int mode, float levels[2]);

}  // namespace tallisk
