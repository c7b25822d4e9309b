// Low shelf at 150 Hz for each channel strip: 0 to about +12 dB below the shelf.
#pragma once

#include <cstdint>

#include "dsp/DspMath.h"

namespace tallisk {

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

    // The filter with its coefficients and history in locals, left and right as the lanes
    // of one pair, for the block loop and for a fused pass of the strip.
    struct Stage {
        BassBoost& unit;
        float b0, b1, b2, a1, a2;
        Float2 x1, x2, y1, y2;

        explicit Stage(BassBoost& b)
            : unit(b), b0(b.b0), b1(b.b1), b2(b.b2), a1(b.a1), a2(b.a2), x1{b.x1[0], b.x1[1]},
              x2{b.x2[0], b.x2[1]}, y1{b.y1[0], b.y1[1]}, y2{b.y2[0], b.y2[1]}
        {
        }
        // The bias keeps a decaying history out of denormals; it stays in x1.
        DSP_INLINE void step(Float2& input)
        {
            const Float2 x = input + DENORMAL_BIAS;
            const Float2 y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            input = y;
        }
        void store() const
        {
            for (int s = 0; s < 2; ++s) {
                unit.x1[s] = x1[s];
                unit.x2[s] = x2[s];
                unit.y1[s] = y1[s];
                unit.y2[s] = y2[s];
            }
        }
    };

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

}  // namespace tallisk
