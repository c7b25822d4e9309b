// Low shelf at 150 Hz for each channel strip: 0 to about +12 dB below the shelf.
#pragma once

#include <cstdint>

#include "dsp/DspMath.h"

constexpr int BASS_BOOST_PARAM_COUNT = 1;  // amount

class BassBoost {
public:
    // Coefficients and history to zero, as after the synthesizer's clearing.
    void init() { *this = BassBoost{}; }
    // block: the amount, 0..128, +12.04 dB * amount / 128 below the shelf. An amount that
    // rounds to 0 switches the shelf off and keeps the old coefficients.
    void setParams(const float* block);
    // Interleaved stereo, in place; untouched while off.
    void process(float* buffer, int count);

    int32_t enabled = 0;
    float a1 = 0;  // divided by a0
    float a2 = 0;
    float b0 = 0;
    float b1 = 0;
    float b2 = 0;
    float x1[2] = {};  // left, right
    float x2[2] = {};
    float y1[2] = {};
    float y2[2] = {};
    Memo<pow2> amountMemo;  // setParams's last exponential, keyed on its argument
};
