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

// What each mode (AND 15) runs: setParams, both forms and the lanes go by this table.
enum DistortionKernel : int8_t { SHAPE_OFF, SHAPE_OVERDRIVE, SHAPE_CLIP, SHAPE_CRUSH, SHAPE_DECIMATE, SHAPE_FILTER };
struct DistortionMode {
    DistortionKernel kernel;
    int8_t filterMode;  // the filters' mode in SHAPE_FILTER
};
inline constexpr DistortionMode DIST_MODES[16] = {
    {SHAPE_OFF, 0},        // DIST_OFF
    {SHAPE_OVERDRIVE, 0},  // DIST_OVERDRIVE
    {SHAPE_CLIP, 0},       // DIST_CLIP
    {SHAPE_CRUSH, 0},      // DIST_CRUSH
    {SHAPE_DECIMATE, 0},   // DIST_DECIMATE
    // From DIST_FILTER on, filter modes 1 to 11; from 8 on the filters take their mode AND 7.
    {SHAPE_FILTER, 1}, {SHAPE_FILTER, 2}, {SHAPE_FILTER, 3}, {SHAPE_FILTER, 4},  {SHAPE_FILTER, 5}, {SHAPE_FILTER, 6},
    {SHAPE_FILTER, 7}, {SHAPE_FILTER, 8}, {SHAPE_FILTER, 9}, {SHAPE_FILTER, 10}, {SHAPE_FILTER, 11},
};
static_assert(DIST_MODES[DIST_FILTER].filterMode == FILTER_LOWPASS);

class Distortion {
public:
    // The overdrive's and the clip's gains around their curve.
    template <class T>
    struct Curve {
        T inputGain, outputGain, offset;
        LANE_FIELDS(inputGain, outputGain, offset)
    };

    // The overdrive of one value, or of one per lane.
    template <class T>
    static DSP_INLINE T overdrive(T x, const Curve<T>& c)
    {
        return arctan(x * c.inputGain + c.offset) * c.outputGain;
    }

    DistortionMode shaping() const { return DIST_MODES[mode & 15]; }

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
    Curve<float> curve{};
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
