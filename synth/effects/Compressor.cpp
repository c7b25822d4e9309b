// The parameter conversions; the block loop lives in CompressorPass.h, where the strips and
// the master chain run it with their other stages.
#include "synth/effects/Compressor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "dsp/DspMath.h"
#include "synth/effects/CompressorPass.h"

namespace tallisk {

namespace {

// Look-ahead samples per unit of the parameter: 44.1 as a float, the same at every sample rate.
constexpr float LOOKAHEAD_SCALE = 44.099998474121094f;

// Nearest integer, ties to even.
inline int32_t roundToInt(float v) { return int32_t(std::lrint(v)); }

} // namespace

void Compressor::init()
{
    mode = MODE_STEREO;
    lastMode = 0;
    invThreshold = 0.0f;
    ratio = 0.0f;
    outputGain = 0.0f;
    attack = 0.0f;
    release = 0.0f;
    lookAheadLength = 0;
    lookAheadPos = 0;
    gainLeft = 0.0f;
    gainRight = 0.0f;
    peakLeft = 0.0f;
    peakRight = 0.0f;
    rmsPos = 0;
    rmsSumLeft = 0.0f;
    rmsSumRight = 0.0f;
    std::fill(std::begin(lookAheadBuffer), std::end(lookAheadBuffer), 0.0f);
    std::fill(std::begin(rmsBuffer), std::end(rmsBuffer), 0.0f);
    std::fill(std::begin(levels), std::end(levels), 0.0f);
}

void Compressor::setParams(const float* block)
{
    // Not range-checked: detection 3 acts as 1, 4 as 2, and a stereo value of 2 adds MODE_OFF.
    mode = ((roundToInt(block[0]) - 1) & 5) + 2 * roundToInt(block[1]);
    if (mode != lastMode) {
        lastMode = mode;
        peakLeft = 0.0f;
        peakRight = 0.0f;
        rmsSumLeft = 0.0f;
        rmsSumRight = 0.0f;
        std::fill(std::begin(rmsBuffer), std::end(rmsBuffer), 0.0f);
        gainLeft = 1.0f;
        gainRight = 1.0f;
    }

    // Positions run from 0 to lookAheadLength, so it must stay below LOOKAHEAD_FRAMES. Channel
    // values (at most 128) never get there; master bytes above 129 would, and get the longest
    // look-ahead the buffer holds.
    const float samples = block[3] * LOOKAHEAD_SCALE;
    lookAheadLength = samples < float(LOOKAHEAD_FRAMES - 1) ? std::max(roundToInt(samples), 0)
                                                            : LOOKAHEAD_FRAMES - 1;

    const float threshold = 8.0f * thresholdMemo(block[4] / 128.0f);
    invThreshold = 1.0f / threshold;
    // Without auto gain the threshold undoes the 1/T stored in the look-ahead buffer.
    const float makeUp = roundToInt(block[2]) != 0 ? 1.0f : threshold;
    outputGain = makeUp * outputGainMemo((block[8] - 64.0f) / 16.0f);
    ratio = block[5] / 128.0f;
    attack = attackMemo(-12.0f * block[6] / 128.0f);
    release = releaseMemo(-16.0f * block[7] / 128.0f);
}

void Compressor::process(float* buffer, int count)
{
    NoStage none;
    compressInPass(*this, buffer, count, none, none);
}

void Compressor::process(float* buffer, int count, DcBlocker& inputBlocker)
{
    DcBlocker::Stage blocker(inputBlocker);
    NoStage none;
    compressInPass(*this, buffer, count, blocker, none);
}

}  // namespace tallisk
