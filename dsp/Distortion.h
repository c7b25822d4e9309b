// Waveshaper of the voice (mono) and the channel strip (stereo): overdrive, clip, bit
// crusher, decimator and the filter modes through two Filter records.
#pragma once

#include <cstdint>

#include "dsp/DspMath.h"
#include "dsp/Filter.h"

constexpr int32_t DIST_OFF = 0;
constexpr int32_t DIST_OVERDRIVE = 1;
constexpr int32_t DIST_CLIP = 2;
constexpr int32_t DIST_CRUSH = 3;
constexpr int32_t DIST_DECIMATE = 4;
constexpr int32_t DIST_FILTER = 5;  // 5 to 15: filter mode = distortion mode - 4

constexpr int DISTORTION_PARAM_COUNT = 4;  // mode, input gain, parameter 1, parameter 2
constexpr int DISTORTION_FILTER_COUNT = 2; // mono uses the first; stereo left and right

class Distortion {
public:
    // The overdrive of one value, or of one per lane.
    template <class T>
    static DSP_INLINE T overdrive(T x, T gain, T offset, T outGain)
    {
        return arctan(x * gain + offset) * outGain;
    }

    // Decimator and filter states to zero; mode and coefficients stay.
    void init();
    // block: mode, input gain, parameter 1, parameter 2, each 0..128. Sets mode and
    // input gain, then only the fields of the selected mode.
    void setParams(const float* block);
    // The buffers may be the same.
    void processMono(const float* input, float* output, int count);
    // Interleaved left, right.
    void processStereo(const float* input, float* output, int frames);

    int32_t mode = 0;  // mode AND 15 selects it
    float inputGain = 0;
    float outputGain = 0;
    float offset = 0;
    float crushScale = 0;
    int32_t crushStep = 0;
    int32_t crushXor = 0;
    uint32_t holdCounter = 0;  // a wrap of this accumulator takes a new sample
    uint32_t holdStep = 0;
    float heldLeft = 0;  // mono, or left
    float heldRight = 0;
    Filter filters[DISTORTION_FILTER_COUNT];
    // setParams's last exponentials, keyed on their arguments.
    Memo<pow2> inputGainMemo;
    Memo<expRange10> holdStepMemo;
};
