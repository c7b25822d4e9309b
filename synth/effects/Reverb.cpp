// Two Schroeder networks sharing one set of coefficients, run side by side. The bias keeps the loops out of
// the denormal range; should a result underflow anyway, the tail is dropped after the block.
#include "synth/effects/Reverb.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <iterator>

#include "dsp/DspMath.h"
#include "dsp/LaneVector.h"
#include "dsp/RateConstants.h"

namespace tallisk {

namespace {

// Feedback gains at time 63, where the time exponent is 1.
const float COMB_BASE[REVERB_COMBS] = {
    std::bit_cast<float>(0x3F7764FBu),  // 0.9663845896720886
    std::bit_cast<float>(0x3F754BB4u),  // 0.9581863880157471
    std::bit_cast<float>(0x3F742B2Fu),  // 0.9537839293479919
    std::bit_cast<float>(0x3F73705Bu),  // 0.9509331583976746
};
const float ALLPASS_BASE[REVERB_ALLPASSES] = {
    std::bit_cast<float>(0x3F7E87D4u),  // 0.9942600727081299
    std::bit_cast<float>(0x3F7F7FDCu),  // 0.9980447292327881
};

constexpr std::array<int32_t, REVERB_LINE_COUNT> lineOffsets()
{
    std::array<int32_t, REVERB_LINE_COUNT> offsets{};
    int32_t offset = 0;
    for (int k = 0; k < REVERB_LINE_COUNT; ++k) {
        offsets[k] = offset;
        offset += REVERB_LENGTHS[k];
    }
    return offsets;
}

constexpr std::array<int32_t, REVERB_LINE_COUNT> LINE_OFFSETS = lineOffsets();

inline void memoryBarrier() { asm volatile("" ::: "memory"); }

// A left, right pair in both halves of a vector.
inline Float4 twice(float left, float right) { return Float4{left, right, left, right}; }

#if defined(__wasm__)
// WebAssembly keeps no floating-point status flags. Only a product can underflow here (a sum
// of floats too small to be normal is exact), so each product is checked as x86 raises the
// flag: tiny after rounding to 24 bits with an unbounded exponent, and inexact. One flag for
// the module, which runs on one thread.
bool underflowed = false;

void clearUnderflow() { underflowed = false; }
bool testUnderflow() { return underflowed; }

DSP_INLINE float product(float a, float b)
{
    const float p = a * b;
    const double exact = double(a) * double(b);
    if (std::fabs(float(exact * 0x1p64)) < 0x1p-62f && double(p) != exact)
        underflowed = true;
    return p;
}

DSP_INLINE Float4 product(Float4 a, Float4 b)
{
    Float4 p;
    for (int l = 0; l < 4; ++l)
        p[l] = product(a[l], b[l]);
    return p;
}
#else
void clearUnderflow() { std::feclearexcept(FE_UNDERFLOW); }
bool testUnderflow() { return std::fetestexcept(FE_UNDERFLOW) != 0; }

template <class T>
DSP_INLINE T product(T a, T b)
{
    return a * b;
}
#endif

DSP_INLINE Float4 product(Float4 a, float b) { return product(a, Float4{b, b, b, b}); }
DSP_INLINE Float4 product(float a, Float4 b) { return product(Float4{a, a, a, a}, b); }

} // namespace

void Reverb::init()
{
    std::fill(std::begin(combGain), std::end(combGain), 0.0f);
    std::fill(std::begin(allpassGain), std::end(allpassGain), 0.0f);
    inputGain = 0.0f;
    damping = 0.0f;
    lowCut = 0.0f;
    reset();
}

void Reverb::reset()
{
    std::fill(std::begin(positions), std::end(positions), 0);
    std::fill(std::begin(combState), std::end(combState), 0.0f);
    std::fill(std::begin(lowCutState), std::end(lowCutState), 0.0f);
    std::fill(std::begin(lines), std::end(lines), 0.0f);
}

void Reverb::setParams(const float* block)
{
    const float scale = rateConstants.rateScale;
    const float ratio = 64.0f / (block[0] + 1.0f);
    const float t = ratio * ratio * scale;
    for (int i = 0; i < REVERB_COMBS; ++i)
        combGain[i] = power(COMB_BASE[i], t);
    for (int j = 0; j < REVERB_ALLPASSES; ++j)
        allpassGain[j] = power(ALLPASS_BASE[j], t);
    // The damping sits inside each comb's feedback loop: above 1.0 (a high setting below
    // 44100 Hz) it lifts the top of the band and the loop diverges. Its 44100 Hz values stay.
    damping = std::min(block[1] / 128.0f * scale, 1.0f);
    const float cut = block[2] / 128.0f;
    lowCut = cut * cut * cut * cut * scale;
    inputGain = block[3] / 128.0f;
}

void Reverb::process(const float* bus, float* out, int count)
{
    // Every result of the block ends in memory, and the barriers keep the loads and stores
    // between the flag calls even where a compiler expands those calls inline.
    clearUnderflow();
    memoryBarrier();
    for (int done = 0; done < count;) {
        // Up to the next place where a line wraps, every line moves on by one sample.
        int run = count - done;
        for (int k = 0; k < REVERB_LINE_COUNT; ++k)
            run = std::min(run, REVERB_LENGTHS[k] - positions[k]);
        processRun(bus + done, out + 2 * done, run);
        for (int k = 0; k < REVERB_LINE_COUNT; ++k) {
            positions[k] += run;
            if (positions[k] == REVERB_LENGTHS[k])
                positions[k] = 0;
        }
        done += run;
    }
    memoryBarrier();
    if (testUnderflow())
        reset();
}

// The two sides share only the input and the coefficients: their eight combs run as the
// lanes of two vectors and their all-passes and low cuts as pairs, each lane with the
// scalar steps of its line, so that the results are those of one side after the other.
void Reverb::processRun(const float* bus, float* out, int count)
{
    const auto line = [this](int k) { return lines + LINE_OFFSETS[k] + positions[k]; };
    // Lanes of the combs: comb 1 left, comb 1 right, comb 2 left, comb 2 right in the first
    // vector, combs 3 and 4 likewise in the second.
    float* const c1L = line(0);
    float* const c1R = line(6);
    float* const c2L = line(1);
    float* const c2R = line(7);
    float* const c3L = line(2);
    float* const c3R = line(8);
    float* const c4L = line(3);
    float* const c4R = line(9);
    float* const a1L = line(4);
    float* const a1R = line(10);
    float* const a2L = line(5);
    float* const a2R = line(11);

    Float4 s12 = {combState[0], combState[4], combState[1], combState[5]};
    Float4 s34 = {combState[2], combState[6], combState[3], combState[7]};
    Float4 h = twice(lowCutState[0], lowCutState[1]);
    const Float4 g12 = {combGain[0], combGain[0], combGain[1], combGain[1]};
    const Float4 g34 = {combGain[2], combGain[2], combGain[3], combGain[3]};
    const float ap1 = allpassGain[0], ap2 = allpassGain[1];
    const float gain = inputGain;
    const float d = damping;
    const float cut = lowCut;

    for (int n = 0; n < count; ++n) {
        const float x = product(bus[n], gain) + DENORMAL_BIAS;
        // Alternating polarity: combs of equal gain cancel instead of piling up at DC.
        const Float4 input = {x, x, -x, -x};
        const Float4 v12 = product(Float4{c1L[n], c1R[n], c2L[n], c2R[n]}, g12) + input;
        const Float4 v34 = product(Float4{c3L[n], c3R[n], c4L[n], c4R[n]}, g34) + input;
        s12 = s12 + product(v12 - s12, d);
        s34 = s34 + product(v34 - s34, d);
        c1L[n] = s12[0];
        c1R[n] = s12[1];
        c2L[n] = s12[2];
        c2R[n] = s12[3];
        c3L[n] = s34[0];
        c3R[n] = s34[1];
        c4L[n] = s34[2];
        c4R[n] = s34[3];
        // From here on each side is in two lanes: a spare lane computes what its twin does, so
        // that it raises the underflow flag only when the twin does.
        Float4 y = s12 + __builtin_shufflevector(s12, s12, 2, 3, 0, 1);
        y = y + __builtin_shufflevector(s34, s34, 0, 1, 0, 1);
        y = y + __builtin_shufflevector(s34, s34, 2, 3, 2, 3);

        const Float4 b1 = twice(a1L[n], a1R[n]);
        const Float4 w1 = y + product(ap1, b1);
        a1L[n] = w1[0];
        a1R[n] = w1[1];
        y = b1 - product(ap1, w1);
        const Float4 b2 = twice(a2L[n], a2R[n]);
        const Float4 w2 = y + product(ap2, b2);
        a2L[n] = w2[0];
        a2R[n] = w2[1];
        y = b2 - product(ap2, w2);

        h = h + product(y - h, cut);
        const Float4 result = y - h;
        out[2 * n] = out[2 * n] + result[0];
        out[2 * n + 1] = out[2 * n + 1] + result[1];
    }

    for (int side = 0; side < 2; ++side) {
        combState[4 * side] = s12[side];
        combState[4 * side + 1] = s12[2 + side];
        combState[4 * side + 2] = s34[side];
        combState[4 * side + 3] = s34[2 + side];
        lowCutState[side] = h[side];
    }
}

}  // namespace tallisk
