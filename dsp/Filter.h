// Resonant filter of the voice and the distortion unit: state-variable or four-pole ladder.
#pragma once

#include <cstdint>

#include "dsp/DspMath.h"

constexpr int32_t FILTER_BYPASS = 0;
constexpr int32_t FILTER_LOWPASS = 1;
constexpr int32_t FILTER_BANDPASS = 2;
constexpr int32_t FILTER_HIGHPASS = 3;
constexpr int32_t FILTER_NOTCH = 4;
constexpr int32_t FILTER_PEAK = 5;
constexpr int32_t FILTER_LADDER_LOW = 6;
constexpr int32_t FILTER_LADDER_HIGH = 7;

constexpr int FILTER_PARAM_COUNT = 3;  // mode, cutoff, resonance
constexpr int LADDER_STATE_COUNT = 5;  // previous input, then the four stage outputs

class Filter {
public:
    // Signal states to zero and stride to 1; mode and coefficients stay.
    void reset();
    // block: mode, cutoff, resonance, each 0..128. Coefficients only.
    void setParams(const float* block);
    // Reads input[j * stride], writes output[j * stride]; the buffers may be the same.
    void process(const float* input, float* output, int count);

    int32_t mode = 0;  // processing uses mode AND 7
    float cutoff = 0;  // state-variable f
    float damping = 0; // state-variable q
    float poleFeedback = 0;
    float poleGain = 0;
    float resonance = 0;  // ladder feedback factor
    float low = 0;
    float band = 0;
    float ladder[LADDER_STATE_COUNT] = {};
    int32_t stride = 1;
    Memo<expRange10> cutoffMemo;  // setParams's last exponential, keyed on its argument
};
