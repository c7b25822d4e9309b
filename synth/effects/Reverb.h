// The global reverberator: per side four damped combs, two all-passes and a low cut, fed
// by the mono send bus and added into the interleaved stereo main mix.
#pragma once

#include <cstdint>

namespace tallisk {

constexpr int REVERB_PARAM_COUNT = 4;  // time, high cut, low cut, volume
constexpr int REVERB_COMBS = 4;        // per side
constexpr int REVERB_ALLPASSES = 2;    // per side
constexpr int REVERB_LINES_PER_SIDE = REVERB_COMBS + REVERB_ALLPASSES;
constexpr int REVERB_LINE_COUNT = 2 * REVERB_LINES_PER_SIDE;

// Samples, the same at every rate: left comb 1..4, all-pass 1, 2, then the right side.
// The right side is not an offset copy of the left: combs 2 and 4 are shorter there.
constexpr int32_t REVERB_LENGTHS[REVERB_LINE_COUNT] = {1309, 1635, 1811, 1926, 220, 74,
                                                       1327, 1631, 1833, 1901, 205, 77};

constexpr int32_t reverbStorage()
{
    int32_t total = 0;
    for (int32_t length : REVERB_LENGTHS)
        total += length;
    return total;
}

// All twelve lines back to back.
constexpr int32_t REVERB_STORAGE = reverbStorage();

class Reverb {
public:
    // Everything to zero, coefficients included: adds silence until setParams.
    void init();
    // Positions, states and lines to zero; the coefficients stay.
    void reset();
    // block: time, high cut, low cut, volume, each 0..128. Coefficients only.
    void setParams(const float* block);
    // Adds the reverb of count mono bus samples into count interleaved stereo samples of
    // out. Drops the whole tail at the end of a call in which any result underflowed.
    void process(const float* bus, float* out, int count);

    float combGain[REVERB_COMBS] = {};  // shared by both sides
    float allpassGain[REVERB_ALLPASSES] = {};
    float inputGain = 0;
    float damping = 0;  // low-pass coefficient inside the comb loops
    float lowCut = 0;   // coefficient of the output high-pass
    int32_t positions[REVERB_LINE_COUNT] = {};
    float combState[2 * REVERB_COMBS] = {};  // left combs, then right
    float lowCutState[2] = {};
    float lines[REVERB_STORAGE] = {};

private:
    // count samples in which no line wraps.
    void processRun(const float* bus, float* out, int count);
};

}  // namespace tallisk
