// Two Schroeder networks sharing one set of coefficients. The bias keeps the loops out of
// the denormal range; should a result underflow anyway, the tail is dropped after the block.
#include "synth/effects/Reverb.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfenv>
#include <iterator>

#include "dsp/DspMath.h"
#include "dsp/RateConstants.h"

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

// Comb with a one-pole low-pass in its loop; returns the new state.
inline float combStep(float* line, int32_t& pos, int32_t length, float& state, float gain,
                      float input, float d)
{
    const float v = line[pos] * gain + input;
    state = state + (v - state) * d;
    line[pos] = state;
    if (++pos == length)
        pos = 0;
    return state;
}

inline float allpassStep(float* line, int32_t& pos, int32_t length, float gain, float input)
{
    const float b = line[pos];
    const float w = input + gain * b;
    line[pos] = w;
    if (++pos == length)
        pos = 0;
    return b - gain * w;
}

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
    std::feclearexcept(FE_UNDERFLOW);
    memoryBarrier();
    processSide<0>(bus, out, count);
    processSide<1>(bus, out + 1, count);
    memoryBarrier();
    if (std::fetestexcept(FE_UNDERFLOW))
        reset();
}

// The sides share nothing but the input and the coefficients, so each runs over the whole
// block on its own; the results are those of an interleaved run. The side is a template
// parameter so that line lengths and places are constants of the loop.
template <int Side>
void Reverb::processSide(const float* bus, float* out, int count)
{
    constexpr int first = Side * REVERB_LINES_PER_SIDE;
    constexpr const int32_t* length = REVERB_LENGTHS + first;
    float* const c1 = lines + LINE_OFFSETS[first];
    float* const c2 = lines + LINE_OFFSETS[first + 1];
    float* const c3 = lines + LINE_OFFSETS[first + 2];
    float* const c4 = lines + LINE_OFFSETS[first + 3];
    float* const a1 = lines + LINE_OFFSETS[first + 4];
    float* const a2 = lines + LINE_OFFSETS[first + 5];
    int32_t p1 = positions[first], p2 = positions[first + 1], p3 = positions[first + 2];
    int32_t p4 = positions[first + 3], q1 = positions[first + 4], q2 = positions[first + 5];
    float* const comb = combState + Side * REVERB_COMBS;
    float s1 = comb[0], s2 = comb[1], s3 = comb[2], s4 = comb[3];
    float h = lowCutState[Side];

    const float g1 = combGain[0], g2 = combGain[1], g3 = combGain[2], g4 = combGain[3];
    const float ap1 = allpassGain[0], ap2 = allpassGain[1];
    const float gain = inputGain;
    const float d = damping;
    const float cut = lowCut;

    for (int n = 0; n < count; ++n) {
        const float x = bus[n] * gain + DENORMAL_BIAS;
        // Alternating polarity: combs of equal gain cancel instead of piling up at DC.
        float y = combStep(c1, p1, length[0], s1, g1, x, d);
        y = y + combStep(c2, p2, length[1], s2, g2, -x, d);
        y = y + combStep(c3, p3, length[2], s3, g3, x, d);
        y = y + combStep(c4, p4, length[3], s4, g4, -x, d);
        y = allpassStep(a1, q1, length[4], ap1, y);
        y = allpassStep(a2, q2, length[5], ap2, y);
        h = h + (y - h) * cut;
        out[2 * n] = out[2 * n] + (y - h);
    }

    positions[first] = p1;
    positions[first + 1] = p2;
    positions[first + 2] = p3;
    positions[first + 3] = p4;
    positions[first + 4] = q1;
    positions[first + 5] = q2;
    comb[0] = s1;
    comb[1] = s2;
    comb[2] = s3;
    comb[3] = s4;
    lowCutState[Side] = h;
}
