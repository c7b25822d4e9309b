// The mode is chosen once per block; the shaping loops serve both forms.
#include "dsp/Distortion.h"

#include <cmath>
#include <cstdint>

#include "dsp/DspMath.h"

namespace {

constexpr float CRUSH_FULL_SCALE = 32768.0f;
constexpr float CRUSH_UNIT = 3.0517578125e-05f;  // 1 / 32768
constexpr int32_t CRUSH_LIMIT = 32767;
constexpr int32_t CRUSH_XOR_SHIFT = 512;  // parameter 2 flips bits 9 to 15

// Nearest integer, ties to even. Out of range or NaN gives the x86 "integer indefinite"
// value, so that extreme inputs still have one defined result.
inline int32_t roundToInt32(float v)
{
    const float r = std::nearbyint(v);
    if (!(r >= -2147483648.0f && r < 2147483648.0f))
        return INT32_MIN;
    return int32_t(r);
}

void copyBlock(const float* input, float* output, int count)
{
    if (input != output)
        for (int i = 0; i < count; ++i)
            output[i] = input[i];
}

void overdriveBlock(const Distortion& d, const float* input, float* output, int count)
{
    const Distortion::Curve<float> c = d.curve;
    for (int i = 0; i < count; ++i)
        output[i] = Distortion::overdrive(input[i], c);
}

void clipBlock(const Distortion& d, const float* input, float* output, int count)
{
    const float gain = d.curve.inputGain, offset = d.curve.offset, outGain = d.curve.outputGain;
    for (int i = 0; i < count; ++i) {
        float v = input[i] * gain + offset;
        v = v < -1.0f ? -1.0f : v;
        v = v > 1.0f ? 1.0f : v;
        output[i] = v * outGain;
    }
}

void crushBlock(const Distortion& d, const float* input, float* output, int count)
{
    const float scale = d.crushScale;
    const uint32_t step = uint32_t(d.crushStep);
    const int32_t mask = d.crushXor;
    for (int i = 0; i < count; ++i) {
        // The product wraps in 32 bits, so very loud inputs can fold back inside the limits.
        int32_t q = int32_t(uint32_t(roundToInt32(input[i] * scale)) * step);
        q = q < -CRUSH_LIMIT ? -CRUSH_LIMIT : q;
        q = q > CRUSH_LIMIT ? CRUSH_LIMIT : q;
        q = q ^ mask;
        output[i] = float(q) * CRUSH_UNIT;
    }
}

void decimateMono(Distortion& d, const float* input, float* output, int count)
{
    uint32_t counter = d.holdCounter;
    const uint32_t step = d.holdStep;
    float held = d.heldLeft;
    for (int i = 0; i < count; ++i) {
        const uint32_t next = counter + step;
        if (next < counter)  // the carry out of the accumulator
            held = input[i];
        counter = next;
        output[i] = held;
    }
    d.holdCounter = counter;
    d.heldLeft = held;
}

// One counter for both sides, so left and right are taken at the same frames.
void decimateStereo(Distortion& d, const float* input, float* output, int frames)
{
    uint32_t counter = d.holdCounter;
    const uint32_t step = d.holdStep;
    float left = d.heldLeft, right = d.heldRight;
    for (int i = 0; i < frames; ++i) {
        const uint32_t next = counter + step;
        if (next < counter) {
            left = input[2 * i];
            right = input[2 * i + 1];
        }
        counter = next;
        output[2 * i] = left;
        output[2 * i + 1] = right;
    }
    d.holdCounter = counter;
    d.heldLeft = left;
    d.heldRight = right;
}

template <bool Stereo>
void shapeBlock(Distortion& d, const float* input, float* output, int frames)
{
    // Shaping treats every value alike, so the stereo form runs it over both sides in one pass.
    const int values = Stereo ? 2 * frames : frames;
    switch (d.shaping().kernel) {
    case SHAPE_OFF:
        copyBlock(input, output, values);
        break;
    case SHAPE_OVERDRIVE:
        overdriveBlock(d, input, output, values);
        break;
    case SHAPE_CLIP:
        clipBlock(d, input, output, values);
        break;
    case SHAPE_CRUSH:
        crushBlock(d, input, output, values);
        break;
    case SHAPE_DECIMATE:
        if constexpr (Stereo)
            decimateStereo(d, input, output, frames);
        else
            decimateMono(d, input, output, frames);
        break;
    case SHAPE_FILTER:
        if constexpr (Stereo) {
            d.filters[0].process(input, output, frames, 2);
            d.filters[1].process(input + 1, output + 1, frames, 2);
        } else {
            d.filters[0].process(input, output, frames);
        }
        break;
    }
}

} // namespace

void Distortion::init()
{
    holdCounter = 0;
    heldLeft = 0;
    heldRight = 0;
    for (Filter& filter : filters)
        filter.reset();
}

void Distortion::setParams(const float* block)
{
    mode = int32_t(std::lrint(block[0]));
    const float inputGain = inputGainMemo((block[1] - 32.0f) * 0.0625f);
    curve.inputGain = inputGain;
    const float p1 = block[2];
    const float p2 = block[3];
    const DistortionMode m = shaping();
    switch (m.kernel) {
    case SHAPE_OFF:
        break;
    case SHAPE_OVERDRIVE:
        // Exact arctangent here: full p1 then maps an input of 1 to about 1.
        curve.outputGain = (p1 / 128.0f) / float(std::atan(double(inputGain)));
        curve.offset = (p2 - 64.0f) / 64.0f * inputGain;
        break;
    case SHAPE_CLIP:
        curve.outputGain = p1 / 128.0f;
        curve.offset = (p2 - 64.0f) / 64.0f * inputGain;
        break;
    case SHAPE_CRUSH: {
        const float steps = 256.0f * p1 + 1.0f;
        crushStep = int32_t(std::lrint(steps));
        crushScale = inputGain * CRUSH_FULL_SCALE / steps;
        crushXor = int32_t(std::lrint(p2)) * CRUSH_XOR_SHIFT;
        break;
    }
    case SHAPE_DECIMATE: {
        // Kept modulo 2^32: p1 = 128 gives 2^32, a step of 0, and the held value never changes.
        const int64_t half = std::llrint(holdStepMemo(p1 / 128.0f) * 2147483648.0f);
        holdStep = uint32_t(2 * half);
        break;
    }
    case SHAPE_FILTER: {
        const float filterBlock[FILTER_PARAM_COUNT] = {float(m.filterMode), p1, p2};
        for (Filter& filter : filters)
            filter.setParams(filterBlock);
        break;
    }
    }
}

void Distortion::processMono(const float* input, float* output, int count)
{
    shapeBlock<false>(*this, input, output, count);
}

void Distortion::processStereo(const float* input, float* output, int frames)
{
    shapeBlock<true>(*this, input, output, frames);
}
